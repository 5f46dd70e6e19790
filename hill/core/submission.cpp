#include "submission.h"

#include "compiletext.h"
#include "imageformat.h"
#include "program.h"
#include "printable.h"

namespace kv::hill {
namespace {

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

std::string LabelProblem(std::string_view what, std::string_view text) {
  size_t chars = 0;
  bool control = false;
  if (!ForEachCodePoint(text, [&](uint32_t cp) {
        ++chars;
        control = control || IsControl(cp);
      }))
    return std::string(what) + " is not valid UTF-8";
  if (control) return std::string(what) + " holds a control character";
  if (chars == 0 || text.find_first_not_of(' ') == std::string_view::npos) return std::string(what) + " is empty";
  if (chars > MaxNameChars)
    return std::string(what) + " is longer than " + std::to_string(MaxNameChars) + " characters";
  return "";
}

TAccepted CheckSubmission(const TSubmission& submission) {
  if (std::string p = LabelProblem("the name", submission.Name); !p.empty()) return Refused(p);
  if (std::string p = LabelProblem("the author", submission.Author); !p.empty()) return Refused(p);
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
      if (d.Severity == TSeverity::Error)
        return Refused("the source does not compile: " + std::to_string(d.Line) + ":" + std::to_string(d.Column) + ": " +
                       d.Message);
      if (d.Severity == TSeverity::Warning) accepted.Warnings.push_back({d.Line, d.Column, d.Message});
    }
    if (!compiled.Ok) return Refused("the source does not compile");
    accepted.Cells = std::move(compiled.Cells);
  } else {
    const std::string& image = *submission.Image;
    if (image.size() > MaxImageBytes)
      return Refused("the image is larger than " + std::to_string(MaxImageBytes / 1024) + " KB", true);
    TProgramImage program = ProgramFromBytes(image);
    accepted.Cells = std::move(program.Cells);
    // An image's warnings have no place in a source: line and column 0.
    if (program.IgnoredBytes > 0)
      accepted.Warnings.push_back({0, 0,
                                   "the image ends in " + std::to_string(program.IgnoredBytes) +
                                       (program.IgnoredBytes == 1 ? " byte that makes" : " bytes that make") +
                                       " no whole cell: ignored"});
  }
  if (accepted.Cells.empty()) return Refused("the program is empty: it has no cell");
  if (accepted.Cells.size() > MaxProgramCells)
    return Refused("the program has " + std::to_string(accepted.Cells.size()) + " cells, at most " +
                   std::to_string(MaxProgramCells) + " fit on the hill");
  accepted.Ok = true;
  return accepted;
}

}  // namespace kv::hill
