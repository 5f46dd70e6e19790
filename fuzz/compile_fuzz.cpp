// The whole compile pipeline on arbitrary bytes as a source.
//
// Every input is compiled in memory and checked against a model that does
// each step the slow, literal way: the token list is one text with a "~"
// after every token, GetToken and SetToken walk it from its start, and the
// label pass compares every definition's name with every token. The model
// and the compiler must agree on the tokens read, on CompileOk and on every
// cell. One input in sixteen (chosen by its bytes, so a crash reproduces)
// also goes through CompileRun and a source file, and the image and listing
// it writes must hold exactly those cells.
#include "compilerun.h"
#include "numtext.h"
#include "passes.h"
#include "tokenlist.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Aborts instead of returning an error, so the fuzzer records the current input as a crash.
[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "compile_fuzz: %s\n", what);
  std::abort();
}

// The compiler, step by step as the rules state it.
class TModel {
 public:
  std::string List;  // every token followed by "~"
  bool CompileOk = true;

  // Byte 26 ends the source only where a line begins; inside a line it is kept like any other
  // character.
  void ReadSource(std::string_view source) {
    size_t pos = 0;
    while (pos < source.size() && source[pos] != 26) {
      std::string line;
      while (pos < source.size()) {
        const char c = source[pos++];
        if (c == '\n') break;
        if (c == '\r' && pos < source.size() && source[pos] == '\n') {
          ++pos;
          break;
        }
        if (c != '\r') line += c;  // a lone CR is removed
      }
      // Cutting the comment before blanks are trimmed lets a line holding only a comment become
      // empty and add no token.
      if (const size_t p = line.find('%'); p != std::string::npos) line.erase(p);
      for (char& c : line)
        if (c == '\t') c = ' ';
      while (line.find("  ") != std::string::npos) line.erase(line.find("  "), 1);
      // Runs of spaces are single by now, so removing one character at each end is enough.
      if (!line.empty() && line.front() == ' ') line.erase(0, 1);
      if (!line.empty() && line.back() == ' ') line.pop_back();
      if (line.empty()) continue;
      // The added space closes the last word, so the loop below takes every word the same way:
      // "JMP 2 " becomes "JMP~2~".
      line += ' ';
      while (line.find(' ') != std::string::npos) {
        const size_t p = line.find(' ');
        // A "~" in the source passes through and splits its word too: "A~~B" gives three tokens,
        // the middle one empty.
        List += line.substr(0, p) + "~";
        line.erase(0, p + 1);
      }
    }
  }

  int32_t TokenCount() const { return static_cast<int32_t>(std::count(List.begin(), List.end(), '~')); }

  // Tokens count from 1, and i must lie in 1..TokenCount. In "A~BC~" token 1 starts at 0 and token
  // 2 at 2.
  size_t TokenStart(int32_t i) const {
    size_t s = 0;
    for (int32_t k = 1; k < i; ++k) s = List.find('~', s) + 1;
    return s;
  }

  std::string GetToken(int32_t i) const {
    const size_t s = TokenStart(i);
    return List.substr(s, List.find('~', s) - s);
  }

  // The closing "~" stays, so token numbers hold as long as text contains no "~" itself.
  void SetToken(int32_t i, const std::string& text) {
    const size_t s = TokenStart(i);
    List.erase(s, List.find('~', s) - s);
    List.insert(s, text);
  }

  // The order is significant: TranslateMnemonics writes the index plus one, so CPY_ADR becomes 2.
  static constexpr std::array<const char*, 18> Mnemonics = {
      "NOP",     "CPY_ADR", "CPY_VAL", "ADD_ADR", "ADD_VAL", "SUB_ADR", "SUB_VAL", "MUL_ADR", "MUL_VAL",
      "DIV_ADR", "DIV_VAL", "MOD_ADR", "MOD_VAL", "JMP",     "JMZ_ADR", "JMN_ADR", "EXE",     "DUB"};

  // Matches any part of the token and respects case: "XJMP" counts, "jmp" does not.
  static bool ContainsMnemonic(const std::string& text) {
    for (const char* m : Mnemonics)
      if (text.find(m) != std::string::npos) return true;
    return false;
  }

  // Must run before TranslateMnemonics, because operands are recognised by the mnemonic text in
  // front of them. Definitions are handled in token order, and each one sees the replacements made
  // by those before it.
  void ResolveLabels() {
    const int32_t n = TokenCount();
    for (int32_t d = 1; d <= n; ++d) {
      const std::string t = GetToken(d);
      if (t.find('(') == std::string::npos) continue;
      // Stops the whole pass, but replacements already made stay, and the mnemonics are still
      // translated afterwards.
      if (t.find(')') == std::string::npos) {
        CompileOk = false;
        return;
      }
      // For "JMP(loop)" p is 4 and q is 9, so the name is "loop" and "JMP" remains as the token.
      const size_t p = t.find('(') + 1;  // 1-based positions, as the rule counts
      const size_t q = t.find(')') + 1;
      // An empty "()" or a ")" before the "(" defines nothing, and the token keeps its brackets.
      if (p + 1 >= q) continue;
      const std::string name = t.substr(p, q - p - 1);
      SetToken(d, t.substr(0, p - 1));
      for (int32_t j = 1; j <= n; ++j) {
        if (GetToken(j) != name) continue;
        // The distance counts from the mnemonic's token, not the operand's. With the definition at
        // token 1, JMP at 4 and the name at 5, the result is 1 - 5 + 1 = -3. A second operand lies
        // one token further from its mnemonic, hence the 2.
        if (j > 1 && ContainsMnemonic(GetToken(j - 1)))
          SetToken(j, kv::NumberText(d - j + 1));
        else if (j > 2 && ContainsMnemonic(GetToken(j - 2)))
          SetToken(j, kv::NumberText(d - j + 2));
      }
    }
  }

  // Here the whole token must match, in either case; the upper-case copy serves only the
  // comparison, so other tokens keep their spelling.
  void TranslateMnemonics() {
    const int32_t n = TokenCount();
    for (int32_t i = 1; i <= n; ++i) {
      std::string t = GetToken(i);
      for (char& c : t)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      for (int32_t k = 0; k < 18; ++k)
        if (t == Mnemonics[static_cast<size_t>(k)]) SetToken(i, kv::NumberText(k + 1));
    }
  }
};

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) Fail("an output of a successful run is missing");
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const std::filesystem::path& WorkDir() {
  static const std::filesystem::path dir = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "kv-compile-fuzz-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) Fail("cannot make a work folder");
    std::atexit([] { std::filesystem::remove_all(WorkDir()); });
    return std::filesystem::path(pattern);
  }();
  return dir;
}

void CheckFileRun(std::string_view source, const std::vector<int32_t>& cells, bool ok) {
  const std::filesystem::path src = WorkDir() / "prog.kvs";
  const std::filesystem::path image = WorkDir() / "prog.kvp";
  const std::filesystem::path listing = WorkDir() / "prog.kvl";
  {
    // The inner block closes the stream, so all bytes are in the file before CompileRun reads it.
    std::ofstream out(src, std::ios::binary | std::ios::trunc);
    out.write(source.data(), static_cast<std::streamsize>(source.size()));
  }
  const kv::TCompileOutcome outcome = kv::CompileRun(src.string());
  if (ReadFile(src) != source) Fail("the compile run changed its source");
  if (!ok) {
    if (outcome.Result != kv::TCompileOutcome::Kind::Failed || outcome.Status != kv::CompileFailedText)
      Fail("a label error was not reported as a failure");
    if (std::filesystem::exists(image) || std::filesystem::exists(listing)) Fail("a failed run left an output");
    return;
  }
  if (outcome.Result != kv::TCompileOutcome::Kind::Compiled) Fail("a good source did not compile");
  if (outcome.CellCount != static_cast<int32_t>(cells.size())) Fail("wrong cell count");
  if (outcome.Status != "Compiled " + kv::NumberText(outcome.CellCount) + " cells") Fail("wrong status text");
  std::string expectedImage, expectedListing;
  for (const int32_t v : cells) {
    // Cells are stored low byte first: 258 gives 02 01 00 00. The unsigned copy gives negative
    // cells their two's complement bytes, so -1 is four FF bytes.
    const auto u = static_cast<uint32_t>(v);
    for (int shift = 0; shift < 32; shift += 8) expectedImage += static_cast<char>((u >> shift) & 0xFF);
    expectedListing += kv::NumberText(v) + "\r\n";
  }
  if (ReadFile(image) != expectedImage) Fail("the image differs from the cells");
  if (ReadFile(listing) != expectedListing) Fail("the listing differs from the cells");
  // The file names are the same for every input, so outputs left here would make a later failing
  // run look as if it had written them.
  std::filesystem::remove(image);
  std::filesystem::remove(listing);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view source(reinterpret_cast<const char*>(data), size);

  TModel model;
  model.ReadSource(source);
  kv::TTokenList read;
  read.ReadSource(source);
  if (read.TokenCount() != model.TokenCount()) Fail("token counts differ after reading");
  bool labelError = false;
  for (int32_t i = 1; i <= read.TokenCount(); ++i) {
    const std::string& t = read.GetToken(i);
    if (t != model.GetToken(i)) Fail("a token differs after reading");
    // Noted from the tokens as read, since the passes may rewrite them.
    if (t.find('(') != std::string::npos && t.find(')') == std::string::npos) labelError = true;
  }

  kv::TCompiler compiler;
  compiler.Compile(source);
  model.ResolveLabels();
  model.TranslateMnemonics();
  if (compiler.CompileOk != model.CompileOk) Fail("CompileOk differs");
  // Only this direction holds. In "NOP((foo) JMP (foo" the first token defines the name "(foo", so
  // the unclosed third token is replaced by a number before the pass reaches it, and CompileOk
  // stays true.
  if (!labelError && !compiler.CompileOk) Fail("CompileOk cleared without an unclosed \"(\"");
  if (compiler.TokenList.TokenCount() != model.TokenCount()) Fail("the passes changed the token count");
  // Compared after a label error too, so the compiler must leave the same partly resolved tokens
  // as the model.
  for (int32_t i = 1; i <= model.TokenCount(); ++i)
    if (compiler.TokenList.GetToken(i) != model.GetToken(i)) Fail("a token differs after the passes");
  const std::vector<int32_t> cells = compiler.CellValues();
  if (cells.size() != static_cast<size_t>(model.TokenCount())) Fail("one cell per token");

  // Unsigned arithmetic wraps, as the hash needs. An empty input leaves the starting value, which
  // is 5 modulo 16, so it skips the file run.
  uint32_t hash = 2166136261u;
  for (size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 16777619u;
  if (hash % 16 == 0) CheckFileRun(source, cells, compiler.CompileOk);
  return 0;
}
