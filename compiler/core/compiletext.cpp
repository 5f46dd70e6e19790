#include "compiletext.h"

#include "passes.h"

namespace kv {

TCompiledText CompileText(std::string_view source, TDiagnose) {
  TCompiledText result;
  TCompiler compiler;
  compiler.Compile(source);
  result.Ok = compiler.CompileOk;
  if (result.Ok) result.Cells = compiler.CellValues();
  return result;
}

std::string FormatDiagnostic(std::string_view file, const TDiagnostic& diagnostic) {
  const char* kind = diagnostic.Severity == TSeverity::Error     ? "error"
                     : diagnostic.Severity == TSeverity::Warning ? "warning"
                                                                 : "note";
  return std::string(file) + ":" + std::to_string(diagnostic.Line) + ":" + std::to_string(diagnostic.Column) + ": " +
         kind + ": " + diagnostic.Message;
}

}  // namespace kv
