/*
 * Loads a program from a source or an image, chosen by the file's name, into one result type. A
 * source is read whole, compiled in memory and then measured; an image is measured before it is
 * read. Both paths turn failures into sentences that begin with the quoted path.
 */
#include "programfile.h"

#include <algorithm>
#include <utility>

#include "image.h"
#include "program.h"
#include "readfile.h"

namespace kv {

namespace {

std::string InQuotes(const std::string& path) { return '"' + path + '"'; }

// Keeps the kind of the underlying error, so callers can still tell a refusal from a missing file.
TError CannotRead(const std::string& path, const TError& why) {
  return {why.Kind, InQuotes(path) + " cannot be read: " + why.Message};
}

TResult<TProgramFile> CompiledSource(const std::string& path, size_t maxCells) {
  TResult<std::string> text = ReadFileBytes(path, MaxSourceBytes, TOverLimit::Refuse);
  if (!text) return CannotRead(path, text.Error());
  TCompiledText compiled = CompileText(*text, TDiagnose::Yes);
  if (!compiled.Ok) {
    std::string message = InQuotes(path) + " cannot be compiled";
    // Diagnostics can hold warnings and notes too, so the first real error is picked; if there is
    // none, the message ends without a reason.
    const auto error = std::find_if(compiled.Diagnostics.begin(), compiled.Diagnostics.end(),
                                    [](const TDiagnostic& d) { return d.Severity == TSeverity::Error; });
    if (error != compiled.Diagnostics.end()) message += ": " + FormatDiagnostic(path, *error);
    return TError{TErrorKind::Damaged, std::move(message)};
  }
  // The cell count is known only after compiling, so this limit is separate from the one on source
  // bytes.
  if (compiled.Cells.size() > maxCells)
    return TError{TErrorKind::Refused, InQuotes(path) + " is too big: " + std::to_string(compiled.Cells.size()) +
                                           " cells, at most " + std::to_string(maxCells)};
  TProgramFile program;
  program.Cells = std::move(compiled.Cells);
  program.Source = true;
  program.Diagnostics = std::move(compiled.Diagnostics);
  return program;
}

}  // namespace

TResult<TProgramFile> ReadProgramFile(const std::string& path, size_t maxCells) {
  if (IsSourceName(path)) return CompiledSource(path, maxCells);
  TResult<TProgramImage> image = ReadImageFile(path, maxCells);
  if (!image) return CannotRead(path, image.Error());
  TProgramFile program;
  program.Cells = std::move(image->Cells);
  program.IgnoredBytes = image->IgnoredBytes;
  return program;
}

}  // namespace kv
