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

#include "numtext.h"   // ReadNumber: how a token reads as a number
#include "opcodes.h"   // MnemonicCode: which tokens are mnemonics
#include "tokenlist.h"  // TTokenPos: where a token stands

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

// A token as the compiler reads it: its text and where it stands.
struct TSourceToken {
  std::string Text;
  TTokenPos Pos;
};

// The tokens of one line (no line end in it) as the compiler splits it: the
// code before the first "%", split at blanks, tabs and "~". A "~" makes
// empty tokens (Length 0), which are cells too.
std::vector<TSourceToken> LineTokens(std::string_view line);

// How a token reads as a label definition "word(name)": the "(" at Open
// and the first ")" at Close, at least two characters after it. A "(" with
// no ")" is the one error of a compile; "()" or a ")" before the "(" define
// nothing.
struct TLabelSyntax {
  enum TKind { None, Definition, Unclosed };
  TKind Kind = None;
  size_t Open = 0;
  size_t Close = 0;
};
TLabelSyntax LabelSyntaxOf(std::string_view token);

// "FILE:LINE:COLUMN: warning: text" (note:, error:), the GCC/Clang form.
std::string FormatDiagnostic(std::string_view file, const TDiagnostic& diagnostic);

}  // namespace kv
