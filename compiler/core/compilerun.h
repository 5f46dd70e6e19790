// The compile run: from a chosen source file to a program image (*.kvp) and
// a listing (*.kvl) next to it, with the status text the compiler shows.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "compiletext.h"

namespace kv {

// The source path before any file has been chosen.
inline constexpr std::string_view NoSourceFile = "<none>";

inline constexpr std::string_view CompileFailedText = "Error - Something went wrong! Check source file!";

struct TCompileOutcome {
  enum class Kind {
    Compiled,  // outputs written; Status is "Compiled N cells"
    Failed,    // the failure text; no outputs of this run remain
    IoError,   // a read or write failed mid-run; Error names it, Status is empty
               // (the caller leaves its status text unchanged)
    WarningsFailed,  // warnings with WarningsFail: nothing written, earlier
                     // outputs left alone, Status empty
  };
  Kind Result = Kind::Failed;
  int32_t CellCount = 0;
  std::string Status;
  std::string Error;
  std::vector<TDiagnostic> Diagnostics;  // with TDiagnose::Yes, in source order
};

struct TCompileRunOptions {
  TDiagnose Diagnose = TDiagnose::No;
  bool WarningsFail = false;  // a warning fails the run before any output; the one error
                              // (a "(" without ")") keeps its own failure, notes fail nothing
};

// path with its extension (after the last "." that no "/" follows) replaced by ext.
std::string OutputFileName(std::string_view path, std::string_view ext);

// "Source file \"NAME\" loaded." with NAME the part of path after its last "/".
std::string SourceChosenText(std::string_view path);

// Compiles sourceFileName (NoSourceFile: fails without touching any file).
TCompileOutcome CompileRun(const std::string& sourceFileName, const TCompileRunOptions& options = {});

}  // namespace kv
