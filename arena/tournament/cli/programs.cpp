/*
 * Loads tournament programs in path order, stopping at the first file that fails; the diagnostics
 * gathered until then still reach the caller.
 */
#include "programs.h"

#include <filesystem>

#include "arena.h"
#include "printable.h"
#include "programfile.h"
#include "tournament.h"

namespace kvtour {
namespace {

// loaded, failed with error: the programs dropped, the warnings so far kept.
TLoadedPrograms Failed(TLoadedPrograms& loaded, std::string error) {
  loaded.Ok = false;
  loaded.Error = std::move(error);
  loaded.Programs.clear();
  // The parameter is a reference, so a plain return would copy the whole struct.
  return std::move(loaded);
}

}  // namespace

TLoadedPrograms LoadPrograms(const std::vector<std::string>& paths, std::vector<std::string>& taken) {
  TLoadedPrograms loaded;
  for (const std::string& path : paths) {
    kv::TResult<kv::TProgramFile> file = kv::ReadProgramFile(path, kv::MemSize);
    if (!file) return Failed(loaded, kv::Printable(file.Error().Message));
    for (const kv::TDiagnostic& d : file->Diagnostics)
      loaded.Diagnostics.push_back(kv::Printable(kv::FormatDiagnostic(path, d)));
    kv::TTourProgram program;
    program.Cells = std::move(file->Cells);
    // The caller passes one list for programs and benchmarks alike, keeping names distinct across
    // both calls; "a/x.kvp" has the stem "x".
    program.Name = kv::UniqueName(std::filesystem::path(path).stem().string(), path, taken);
    loaded.Programs.push_back(std::move(program));
  }
  return loaded;
}

}  // namespace kvtour
