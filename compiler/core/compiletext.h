// Compiling from text: the core call behind the editor, the tournament's
// in-memory compile and the compile run's file layer. It takes a source as
// bytes and gives the cells of the program image, exactly those the compile
// run writes for the same source, plus positioned diagnostics that only
// explain: they never change a cell or the outcome.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "numtext.h"  // ReadNumber: how a token reads as a number

namespace kv {

enum class TSeverity { Note, Warning, Error };

struct TDiagnostic {
  TSeverity Severity = TSeverity::Warning;
  int32_t Line = 1;    // 1-based
  int32_t Column = 1;  // 1-based, in bytes
  int32_t Length = 0;  // source bytes from Column that it is about: the token as written, or
                       // the part after a label's ")" or from an unclosed "(" (0: a point,
                       // an empty token)
  std::string Message;
};

struct TCompiledText {
  bool Ok = false;             // CompileOk: false only for a "(" without ")"
  std::vector<int32_t> Cells;  // the image's cells (empty when !Ok)
  std::vector<TDiagnostic> Diagnostics;  // in source order
};

enum class TDiagnose { No, Yes };

// Compiles source as the compile run does; with TDiagnose::Yes also gives
// the diagnostics.
TCompiledText CompileText(std::string_view source, TDiagnose diagnose = TDiagnose::Yes);


// "FILE:LINE:COLUMN: warning: text" (note:, error:), the GCC/Clang form.
std::string FormatDiagnostic(std::string_view file, const TDiagnostic& diagnostic);

}  // namespace kv
