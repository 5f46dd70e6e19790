#include "programs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "arena.h"
#include "compiletext.h"
#include "image.h"
#include "readfile.h"
#include "printable.h"
#include "tournament.h"

namespace kv::tour {
namespace {

using kv::Quoted;

// A source of more than this is refused unread: 80000 tokens with generous
// comments fit many times over.
constexpr uint64_t MaxSourceBytes = 64u << 20;

// Sources are told by their extension in any case, as the arena window tells them.
bool IsSource(const std::string& path) {
  std::string extension = std::filesystem::path(path).extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
  return extension == ".kvs";
}

// The whole text of a regular file, or the reason it cannot be had.
bool ReadText(const std::string& path, std::string& text, std::string& error) {
  kv::TFileRead file = kv::ReadRegularFile(path, MaxSourceBytes, kv::TOverLimit::Refuse);
  if (!file.Result.Ok) {
    error = std::move(file.Result.Message);
    return false;
  }
  text = std::move(file.Bytes);
  return true;
}

// loaded, failed with error: the programs dropped, the warnings so far kept.
TLoadedPrograms Failed(TLoadedPrograms& loaded, std::string error) {
  loaded.Ok = false;
  loaded.Error = std::move(error);
  loaded.Programs.clear();
  loaded.Images.clear();
  return std::move(loaded);
}

}  // namespace

TLoadedPrograms LoadPrograms(const std::vector<std::string>& paths, std::vector<std::string>& taken) {
  TLoadedPrograms loaded;
  for (const std::string& path : paths) {
    kv::TTourProgram program;
    if (IsSource(path)) {
      std::string text, error;
      if (!ReadText(path, text, error)) return Failed(loaded, "cannot read " + Quoted(path) + ": " + error);
      kv::TCompiledText compiled = kv::CompileText(text, kv::TDiagnose::Yes);
      if (!compiled.Ok) {
        std::string reason = "cannot compile " + Quoted(path);
        for (const kv::TDiagnostic& d : compiled.Diagnostics)
          if (d.Severity == kv::TSeverity::Error)
            return Failed(loaded, reason + ": " + kv::Printable(kv::FormatDiagnostic(path, d)));
        return Failed(loaded, reason);
      }
      for (const kv::TDiagnostic& d : compiled.Diagnostics)
        loaded.Diagnostics.push_back(kv::Printable(kv::FormatDiagnostic(path, d)));
      program.Cells = std::move(compiled.Cells);
    } else {
      kv::TImageRead image = kv::ReadImageFile(path, kv::MemSize);
      if (!image.Ok) return Failed(loaded, "cannot read " + Quoted(path) + ": " + image.Error);
      program.Cells = std::move(image.Cells);
    }
    if (program.Cells.size() > static_cast<size_t>(kv::MemSize))
      return Failed(loaded, Quoted(path) + " is too big: " + std::to_string(program.Cells.size()) + " cells, at most " +
                         std::to_string(kv::MemSize));
    program.Name = kv::UniqueName(std::filesystem::path(path).stem().string(), path, taken);
    loaded.Programs.push_back(std::move(program));
    loaded.Images.push_back(IsSource(path) ? std::filesystem::path(path).replace_extension(".kvp").string() : path);
  }
  return loaded;
}

}  // namespace kv::tour
