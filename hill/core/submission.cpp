#include "submission.h"

#include "compiletext.h"
#include "imageformat.h"
#include "program.h"
#include "printable.h"

namespace kv::hill {
namespace {

// Calls f with every code point of well-formed UTF-8 text (sequences as
// the tools' Utf8SequenceAt takes them: no overlong forms, surrogates or
// code points beyond U+10FFFF); false at the first malformed one. Control
// characters (C0, DEL, C1) come to f as they are, for the caller.
template <typename F>
bool ForEachCodePoint(std::string_view text, F&& f) {
  for (size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const size_t n = lead < 0x80 ? 1 : Utf8SequenceAt(text, i);
    if (n == 0) return false;
    uint32_t cp = n == 1 ? lead : lead & (0x7Fu >> n);
    for (size_t k = 1; k < n; ++k) cp = cp << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3Fu);
    f(cp);
    i += n;
  }
  return true;
}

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
        control = control || cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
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
