// The compile run and its files.
//
// Nothing is created until the source is open and known to be a regular file
// that neither output names. Each output goes through the safe write: a
// temporary file in its own folder, renamed over its final name only when it
// is complete, so a run that fails half-way (a full disk, a vanished folder)
// leaves either the earlier output or none, never a truncated image the arena
// would load.
#include "compilerun.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "numtext.h"
#include "compiletext.h"
#include "imageformat.h"
#include "readfile.h"
#include "safewrite.h"

namespace kv {

namespace {

constexpr std::string_view ImageExt = "kvp";
constexpr std::string_view ListingExt = "kvl";

std::string ErrorText(std::string_view action, const std::string& path, int error) {
  return std::string(action) + " " + path + ": " + std::strerror(error);
}

TCompileOutcome Failed(std::string reason = {}) {
  TCompileOutcome outcome;
  outcome.Result = TCompileOutcome::Kind::Failed;
  outcome.Status = CompileFailedText;
  outcome.Error = std::move(reason);
  return outcome;
}

TCompileOutcome IoError(std::string error) {
  TCompileOutcome outcome;
  outcome.Result = TCompileOutcome::Kind::IoError;
  outcome.Error = std::move(error);
  return outcome;
}

// An output may be replaced when it is not the source itself (under another
// name or through a link); the rest (a read-only file, a folder) is the safe
// write's to refuse.
bool IsSource(const std::string& path, const TRegularFile& source) { return IsOneOf(path, {source.Id()}); }

TCompileOutcome RunFiles(const std::string& sourceFileName, const TCompileRunOptions& options) {
  // Opened without waiting on a pipe; anything but a regular file fails the run.
  TRegularFile source;
  if (!source.Open(sourceFileName)) return Failed();

  TSafeWrite image(OutputFileName(sourceFileName, ImageExt));
  TSafeWrite listing(OutputFileName(sourceFileName, ListingExt));
  // A refused output fails the run with the failure text; the reason goes
  // with it for the command line.
  for (TSafeWrite* file : {&image, &listing})
    if (IsSource(file->Path(), source)) return Failed("Cannot write " + file->Path() + ": it is the source file");
  for (TSafeWrite* file : {&image, &listing})
    if (const int error = file->Open()) return Failed(ErrorText("Cannot write", file->Path(), error));

  std::string text;
  if (const TResult<> read = source.ReadAll(text); !read)
    return IoError("Cannot read " + sourceFileName + ": " + read.Error().Message);
  source.Close();

  TCompiledText compiled = CompileText(text, options.WarningsFail ? TDiagnose::Yes : options.Diagnose);
  text = std::string();
  std::vector<TDiagnostic> diagnostics = std::move(compiled.Diagnostics);
  const bool warned = std::any_of(diagnostics.begin(), diagnostics.end(),
                                  [](const TDiagnostic& d) { return d.Severity == TSeverity::Warning; });
  if (options.WarningsFail && warned) {
    TCompileOutcome outcome;
    outcome.Result = TCompileOutcome::Kind::WarningsFailed;
    outcome.Diagnostics = std::move(diagnostics);
    return outcome;
  }

  if (!compiled.Ok) {
    // No output of these names may remain, also none of an earlier run.
    image.Discard();
    listing.Discard();
    // Only files go: a device, pipe or descriptor standing in for an output
    // stays, and so does a link (its target goes, as a compile would have
    // written it).
    for (const TSafeWrite* file : {&listing, &image}) {
      const std::string& path = file->Target();
      struct stat st {};
      if (file->Straight() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      if (::unlink(path.c_str()) != 0 && errno != ENOENT) return IoError(ErrorText("Cannot delete", path, errno));
    }
    TCompileOutcome outcome = Failed();
    outcome.Diagnostics = std::move(diagnostics);
    return outcome;
  }

  const std::vector<int32_t>& cells = compiled.Cells;
  const std::string imageBytes = BytesFromCells(cells);
  std::string listingText;
  listingText.reserve(cells.size() * 8);
  for (const int32_t v : cells) {
    listingText += NumberText(v);
    listingText += "\r\n";
  }

  for (auto [file, bytes] : {std::pair{&image, std::string_view(imageBytes)}, {&listing, listingText}})
    if (const int error = file->Write(bytes)) return IoError(ErrorText("Cannot write", file->Path(), error));
  for (TSafeWrite* file : {&image, &listing})
    if (const int error = file->Commit()) return IoError(ErrorText("Cannot write", file->Path(), error));

  TCompileOutcome outcome;
  outcome.Result = TCompileOutcome::Kind::Compiled;
  outcome.CellCount = static_cast<int32_t>(cells.size());
  outcome.Status = "Compiled " + NumberText(outcome.CellCount) + " cells";
  outcome.Diagnostics = std::move(diagnostics);
  return outcome;
}

}  // namespace

std::string OutputFileName(std::string_view path, std::string_view ext) {
  size_t stemEnd = path.size();
  const size_t dot = path.rfind('.');
  if (dot != std::string_view::npos && path.find('/', dot) == std::string_view::npos) stemEnd = dot;
  std::string name(path.substr(0, stemEnd));
  name += '.';
  name += ext;
  return name;
}

std::string SourceChosenText(std::string_view path) {
  const size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return "Source file \"" + std::string(name) + "\" loaded.";
}

TCompileOutcome CompileRun(const std::string& sourceFileName, const TCompileRunOptions& options) {
  if (sourceFileName == NoSourceFile) return Failed();
  try {
    return RunFiles(sourceFileName, options);
  } catch (const std::bad_alloc&) {
    return IoError("Cannot compile " + sourceFileName + ": not enough memory");
  }
}

}  // namespace kv
