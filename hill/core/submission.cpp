/*
 * Turns a submission into program cells and warnings, or into one sentence saying why it is
 * refused. CheckSubmission tests name and author first, then that there is exactly one of source
 * and image, then the byte size before anything is compiled or decoded, and last the cell count,
 * which both routes share. The first test that fails ends the check. The text tests walk the code
 * points once and take a false result of the walk as malformed UTF-8.
 */
#include "submission.h"

#include "compiletext.h"
#include "imageformat.h"
#include "program.h"
#include "printable.h"

namespace kv::hill {
namespace {

// Ok keeps its default of false and Cells stays empty, so warnings gathered before a refusal do
// not reach the caller.
TAccepted Refused(std::string error, bool tooBig = false) {
  TAccepted a;
  a.Error = std::move(error);
  a.TooBig = tooBig;
  return a;
}

}  // namespace

bool IsUtf8(std::string_view text) {
  return ForEachCodePoint(text, [](uint32_t) {});
}

bool IsBlank(uint32_t cp) {
  // Ranges from the Unicode tables of White_Space, Default_Ignorable_Code_Point
  // and the blank fillers (Hangul fillers, the Braille blank).
  static constexpr struct {
    uint32_t First, Last;
  } Blank[] = {
      {0x0020, 0x0020},   {0x00A0, 0x00A0},   {0x00AD, 0x00AD},   {0x034F, 0x034F},   {0x061C, 0x061C},
      {0x115F, 0x1160},   {0x1680, 0x1680},   {0x17B4, 0x17B5},   {0x180B, 0x180F},   {0x2000, 0x200F},
      {0x2028, 0x202F},   {0x205F, 0x206F},   {0x2800, 0x2800},   {0x3000, 0x3000},   {0x3164, 0x3164},
      {0xFE00, 0xFE0F},   {0xFEFF, 0xFEFF},   {0xFFA0, 0xFFA0},   {0xFFF0, 0xFFFB},   {0x1BCA0, 0x1BCA3},
      {0x1D173, 0x1D17A}, {0xE0000, 0xE0FFF},
  };
  // Both ends of a range belong to it: 0x2003 lies within 0x2000 to 0x200F and is blank, while
  // 0x0041 passes every range and is not.
  for (const auto& range : Blank)
    if (cp >= range.First && cp <= range.Last) return true;
  return false;
}

namespace {

// Why text (what, in words) of 1 to limit characters cannot be shown, or "".
std::string TextProblem(std::string_view what, std::string_view text, size_t limit) {
  size_t chars = 0;
  bool control = false, shown = false;
  // One pass gathers all three facts, but they count only once the whole text has decoded, so a
  // malformed byte near the end is reported before a control character near the start. The count
  // is in code points: 40 letters of two bytes each make 80 bytes and still meet a limit of 40.
  if (!ForEachCodePoint(text, [&](uint32_t cp) {
        ++chars;
        control = control || IsControl(cp);
        shown = shown || !IsBlank(cp);
      }))
    return std::string(what) + " is not valid UTF-8";
  if (control) return std::string(what) + " holds a control character";
  // Must come before the test of shown, which is also false for an empty text and would give the
  // wrong reason.
  if (chars == 0) return std::string(what) + " is empty";
  if (!shown) return std::string(what) + " shows as nothing: it holds only spaces or invisible characters";
  if (chars > limit) return std::string(what) + " is longer than " + std::to_string(limit) + " characters";
  return "";
}

}  // namespace

std::string LabelProblem(std::string_view what, std::string_view text) { return TextProblem(what, text, MaxNameChars); }

std::string ReasonProblem(std::string_view reason) { return TextProblem("the reason", reason, MaxReasonChars); }

TAccepted CheckSubmission(const TSubmission& submission) {
  if (std::string p = LabelProblem("the name", submission.Name); !p.empty()) return Refused(p);
  if (std::string p = LabelProblem("the author", submission.Author); !p.empty()) return Refused(p);
  // Equal answers mean both or neither were given. Past this line exactly one is set, which lets
  // the else branch below read Image without a test of its own.
  if (submission.Source.has_value() == submission.Image.has_value())
    return Refused("a submission holds either a source or an image");

  TAccepted accepted;
  if (submission.Source) {
    const std::string& source = *submission.Source;
    if (source.size() > MaxSourceBytes)
      return Refused("the source is larger than " + std::to_string(MaxSourceBytes / 1024) + " KB", true);
    if (!IsUtf8(source)) return Refused("the source is not valid UTF-8");
    TCompiledText compiled = CompileText(source, TDiagnose::Yes);
    for (const TDiagnostic& d : compiled.Diagnostics) {
      // The first error in the compiler's order becomes the refusal, with its line and column.
      if (d.Severity == TSeverity::Error)
        return Refused("the source does not compile: " + std::to_string(d.Line) + ":" + std::to_string(d.Column) + ": " +
                       d.Message);
      if (d.Severity == TSeverity::Warning) accepted.Warnings.push_back({d.Line, d.Column, d.Message});
    }
    // Catches a compilation that failed without any diagnostic of severity Error, so that its
    // cells are never taken.
    if (!compiled.Ok) return Refused("the source does not compile");
    accepted.Cells = std::move(compiled.Cells);
  } else {
    const std::string& image = *submission.Image;
    if (image.size() > MaxImageBytes)
      return Refused("the image is larger than " + std::to_string(MaxImageBytes / 1024) + " KB", true);
    TProgramImage program = ProgramFromBytes(image);
    // A program cut short is not the program its player meant: it is
    // refused rather than played without its end.
    if (program.IgnoredBytes > 0)
      return Refused("the image is " + std::to_string(image.size()) + " bytes, not a whole number of cells: it ends in " +
                     std::to_string(program.IgnoredBytes) +
                     (program.IgnoredBytes == 1 ? " byte that makes" : " bytes that make") + " no cell");
    accepted.Cells = std::move(program.Cells);
  }
  // Reached by an image of no bytes as well as by a source that compiles to nothing.
  if (accepted.Cells.empty()) return Refused("the program is empty: it has no cell");
  // The byte limits above do not replace this one, which counts cells after compiling: 32768 pass
  // and 32769 are refused, with TooBig left false.
  if (accepted.Cells.size() > MaxProgramCells)
    return Refused("the program has " + std::to_string(accepted.Cells.size()) + " cells, at most " +
                   std::to_string(MaxProgramCells) + " fit on the hill");
  accepted.Ok = true;
  return accepted;
}

}  // namespace kv::hill
