#include "tokenlist.h"

#include <algorithm>
#include <iterator>

namespace kv {

namespace {

constexpr char CtrlZ = 26;

}  // namespace

void StripComment(std::string& line) {
  const size_t p = line.find('%');
  if (p != std::string::npos) line.resize(p);
}

void TabsToBlanks(std::string& line) { std::replace(line.begin(), line.end(), '\t', ' '); }

void CompactBlanks(std::string& line) {
  // One pass keeps a blank only when a non-blank came before it since the
  // last kept blank; that leaves at most one blank at the end to drop.
  size_t out = 0;
  bool afterBlank = true;
  for (const char c : line) {
    if (c == ' ') {
      if (!afterBlank) line[out++] = ' ';
      afterBlank = true;
    } else {
      line[out++] = c;
      afterBlank = false;
    }
  }
  if (out > 0 && line[out - 1] == ' ') --out;
  line.resize(out);
}

void TTokenList::AddTokens(std::string_view line, int32_t lineNumber) {
  if (line.empty()) return;
  // A line of k separators gives k + 1 tokens, the texts between them.
  size_t start = 0;
  for (size_t i = 0; i <= line.size(); ++i) {
    if (i == line.size() || line[i] == ' ' || line[i] == '~') {
      Tokens.emplace_back(line.substr(start, i - start));
      TTokenPos pos{lineNumber, static_cast<int32_t>(start) + 1, static_cast<int32_t>(i - start)};
      if (i == start && start > 0 && line[start - 1] == '~') pos.Column -= 1;
      Positions.push_back(pos);
      start = i + 1;
    }
  }
}

// The clean-up and the split in one pass over the line as written: CRs are
// skipped as if they had been removed, the scan ends at the first "%", tabs
// and runs of blanks separate words, and a "~" splits its word. The tokens
// are exactly those of StripComment, TabsToBlanks, CompactBlanks and
// AddTokens on the line without its CRs; only the positions need the raw
// bytes.
void TTokenList::ScanLine(std::string_view raw, int32_t lineNumber) {
  bool inWord = false;
  size_t start = 0;  // raw index of the current token's first byte
  size_t last = 0;   // one past the raw index of its last kept byte
  auto begin = [&](size_t at) {
    Tokens.emplace_back();
    start = at;
    last = at;
  };
  auto finish = [&] {
    TTokenPos pos{lineNumber, static_cast<int32_t>(start) + 1, static_cast<int32_t>(last - start)};
    // An empty token points at a neighbouring "~": the one before it, else
    // the one that ends it (which then stands at start).
    if (last == start && start > 0 && raw[start - 1] == '~') pos.Column -= 1;
    Positions.push_back(pos);
  };
  for (size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '%') break;
    if (c == '\r') continue;
    if (c == ' ' || c == '\t') {
      if (inWord) finish();
      inWord = false;
      continue;
    }
    if (!inWord) {
      inWord = true;
      begin(i);
    }
    if (c == '~') {
      finish();
      begin(i + 1);
      continue;
    }
    if (Tokens.back().empty()) start = i;  // a CR after a "~" is not the token's start
    Tokens.back().push_back(c);
    last = i + 1;
  }
  if (inWord) finish();
}

void TTokenList::ReadSource(std::string_view source) {
  size_t pos = 0;
  int32_t lineNumber = 0;
  while (pos < source.size() && source[pos] != CtrlZ) {
    size_t end = source.find('\n', pos);
    if (end == std::string_view::npos) end = source.size();
    ScanLine(source.substr(pos, end - pos), ++lineNumber);
    pos = end + 1;
  }
}

void TTokenList::ReadSource(std::istream& source) {
  const std::string text(std::istreambuf_iterator<char>(source), {});
  ReadSource(std::string_view(text));
}

}  // namespace kv
