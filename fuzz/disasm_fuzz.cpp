// The disassembler and the compiler's messages on arbitrary bytes.
//
// The bytes are read as a program image: its disassembly, with labels and
// without, must compile back to exactly the same cells and without a single
// message (every label it writes is used and every token is plain). The
// same bytes are also read as a source: compiling it with messages must
// give the cells of a compile without them, and every message must point
// into the source, in order.
#include "compiletext.h"
#include "disasm.h"
#include "image.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "disasm_fuzz: %s\n", what);
  std::abort();
}

void CheckImage(std::string_view bytes) {
  const std::vector<int32_t> cells = kv::CellsFromBytes(bytes);
  for (const bool labels : {true, false}) {
    kv::TDisasmOptions options;
    options.Labels = labels;
    options.Title = bytes.substr(0, 8);  // any bytes, control bytes too
    const kv::TCompiledText back = kv::CompileText(kv::Disassemble(cells, options));
    if (!back.Ok) Fail("a disassembly does not compile");
    if (back.Cells != cells) Fail("a disassembly compiles to other cells");
    if (!back.Diagnostics.empty()) Fail("a disassembly gives a message");
  }
}

void CheckSource(std::string_view source) {
  const kv::TCompiledText quiet = kv::CompileText(source, kv::TDiagnose::No);
  const kv::TCompiledText told = kv::CompileText(source, kv::TDiagnose::Yes);
  if (quiet.Ok != told.Ok || quiet.Cells != told.Cells) Fail("messages changed the compile");
  if (!quiet.Diagnostics.empty()) Fail("messages without being asked");
  // Line lengths, to check that every message points inside its line (or
  // just past its end, where an empty token after a "~" may stand).
  std::vector<int64_t> lineLength{0};
  for (const char c : source) {
    if (c == '\n') lineLength.push_back(0);
    else ++lineLength.back();
  }
  int errors = 0;
  for (size_t k = 0; k < told.Diagnostics.size(); ++k) {
    const kv::TDiagnostic& d = told.Diagnostics[k];
    errors += d.Severity == kv::TSeverity::Error;
    if (d.Line < 1 || static_cast<size_t>(d.Line) > lineLength.size()) Fail("a message's line is outside the source");
    if (d.Column < 1 || d.Length < 0 || d.Column + d.Length > lineLength[static_cast<size_t>(d.Line - 1)] + 1)
      Fail("a message's column is outside its line");
    if (d.Message.empty() || d.Message.find('\n') != std::string::npos) Fail("a message is not one line");
    if (k > 0) {
      const kv::TDiagnostic& p = told.Diagnostics[k - 1];
      if (p.Line > d.Line || (p.Line == d.Line && p.Column > d.Column)) Fail("messages out of order");
    }
  }
  if (errors != (told.Ok ? 0 : 1)) Fail("an error message without a failed compile, or the other way round");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  CheckImage(bytes);
  CheckSource(bytes);
  return 0;
}
