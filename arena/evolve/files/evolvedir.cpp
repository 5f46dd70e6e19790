// The evolver's folder: the texts made from a snapshot, and the writes in
// an order that always leaves a state to resume from.
#include "evolvedir.h"

#include <sys/stat.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "disasm.h"
#include "placement.h"
#include "readfile.h"
#include "safewrite.h"
#include "words.h"

namespace kv {

namespace {

// A state is a few megabytes at most; anything far beyond is not one.
constexpr uint64_t MaxStateBytes = uint64_t{1} << 30;

std::string Number(double value, int digits = 4) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", digits, value);
  return text;
}

std::string Quote(const std::string& path) { return "\"" + path + "\""; }

std::string Ids(const std::vector<uint64_t>& ids) {
  std::string text;
  for (uint64_t id : ids) text += (text.empty() ? "" : " and ") + std::to_string(id);
  return text;
}

TResult<> WriteOne(const std::string& path, const std::string& bytes, const std::string& statePath) {
  if (const int error = WriteFileSafely(path, bytes); error != 0)
    return TResult<>::Fail("cannot write " + Quote(path) + ": " + std::strerror(error) + "; the last good state stays in " +
                         Quote(statePath));
  return {};
}

TResult<> MakeFolder(const std::string& path) {
  if (::mkdir(path.c_str(), 0777) == 0) return {};
  const int error = errno;
  struct stat st {};
  if (error == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
  return TResult<>::Fail("cannot make the folder " + Quote(path) + ": " +
                       (error == EEXIST ? std::string("it is not a folder") : std::strerror(error)));
}

}  // namespace

std::string ReplayCommand(const TEvolveSettings& settings, const std::vector<std::string>& benchmarkPaths,
                          const TIndividual& individual, const std::string& programPath) {
  const auto option = [](const TOptionRow& row) { return " --" + std::string(row.Name); };
  std::string command = "kravlon-tournament";
  for (const std::string& path : benchmarkPaths) command += " --against " + ShellArgument(path);
  command += " --seed " + std::to_string(individual.Fitness.Seed) + " --matches " + std::to_string(settings.Matches);
  // Both words always, so that the command stays exact whatever a later
  // tournament's defaults are.
  command += option(PlacementOption) + " " + std::string(PlacementWord(settings.Placement));
  if (settings.Placement == TPlacement::Random) command += option(MinGapOption) + " " + std::to_string(settings.MinGap);
  command += " --max-rounds " + std::to_string(settings.MaxRounds);
  if (settings.Options.Dub) command += option(DubOption);
  if (!settings.Options.Exe) command += option(NoExeOption);
  if (settings.Options.Limit != TMatchOptions{}.Limit)
    command += option(LimitOption) + " " + std::to_string(settings.Options.Limit);
  return command + " " + ShellArgument(programPath);
}

std::string ProgramSource(const TEvolveSettings& settings, const std::vector<std::string>& benchmarkPaths,
                          const TIndividual& individual, const std::string& title) {
  const TFitness& f = individual.Fitness;
  const TLineage& l = individual.Lineage;
  std::string head = "% " + title + "\n%\n";
  head += "% fitness " + Number(f.PointsPerMatch) + " points per match (95 % interval +- " + Number(f.Ci95) + ")";
  head += " over " + std::to_string(f.Played) + " of " + std::to_string(f.Planned) + " matches against " +
          std::to_string(benchmarkPaths.size()) + " benchmark program" + (benchmarkPaths.size() == 1 ? "" : "s") +
          (f.Complete ? "" : " (stopped early: a lower bound)") + "\n";
  head += "% seed " + std::to_string(f.Seed) + " (the tournament seed that replays the fitness)\n";
  head += "% lineage: program " + std::to_string(l.Id) + ", made in generation " + std::to_string(l.Generation);
  head += l.Parents.empty() ? " as " + l.Variation : " by " + l.Variation + " from " + Ids(l.Parents);
  head += "\n%\n% replay: " + ReplayCommand(settings, benchmarkPaths, individual, "PROGRAM.kvs") + "\n%\n";
  std::string source = head + Disassemble(individual.Cells, TDisasmOptions{true, {}});
  if (!source.ends_with('\n')) source += '\n';
  return source;
}

std::string HistoryCsv(const std::vector<THistoryRow>& history) {
  std::string csv = "generation,best,median,mean,diversity,evaluations,seconds\n";
  for (const THistoryRow& r : history)
    csv += std::to_string(r.Generation) + "," + Number(r.Best) + "," + Number(r.Median) + "," + Number(r.Mean) + "," +
           Number(r.Diversity) + "," + std::to_string(r.Evaluations) + "," + Number(r.Seconds, 1) + "\n";
  return csv;
}

std::string HallIndexCsv(const std::vector<TIndividual>& hall) {
  std::string csv = "file,points_per_match,ci95,generation,id,variation,parents,seed,cells\n";
  for (size_t k = 0; k < hall.size(); ++k) {
    char file[32];
    std::snprintf(file, sizeof file, "%02zu.kvs", k + 1);
    const TIndividual& i = hall[k];
    std::string parents;
    for (uint64_t p : i.Lineage.Parents) parents += (parents.empty() ? "" : " ") + std::to_string(p);
    csv += std::string(file) + "," + Number(i.Fitness.PointsPerMatch) + "," + Number(i.Fitness.Ci95) + "," +
           std::to_string(i.Lineage.Generation) + "," + std::to_string(i.Lineage.Id) + "," + i.Lineage.Variation +
           "," + parents + "," + std::to_string(i.Fitness.Seed) + "," + std::to_string(i.Cells.size()) + "\n";
  }
  return csv;
}

TResult<> SaveEvolveDir(const std::string& dir, const TEvolveSnapshot& s) {
  const std::string statePath = dir + "/state.json";
  if (TResult<> r = MakeFolder(dir); !r.Ok) return r;
  if (TResult<> r = MakeFolder(dir + "/hall"); !r.Ok) return r;
  if (TResult<> r = WriteOne(dir + "/history.csv", HistoryCsv(s.History), statePath); !r.Ok) return r;
  for (size_t k = 0; k < s.Hall.size(); ++k) {
    char name[32];
    std::snprintf(name, sizeof name, "%02zu.kvs", k + 1);
    const std::string title = "hall of fame, place " + std::to_string(k + 1);
    if (TResult<> r = WriteOne(dir + "/hall/" + name, ProgramSource(s.Settings, s.BenchmarkPaths, s.Hall[k], title),
                             statePath);
        !r.Ok)
      return r;
  }
  if (TResult<> r = WriteOne(dir + "/hall/index.csv", HallIndexCsv(s.Hall), statePath); !r.Ok) return r;
  if (!s.Hall.empty())
    if (TResult<> r = WriteOne(dir + "/best.kvs",
                             ProgramSource(s.Settings, s.BenchmarkPaths, s.Hall.front(),
                                           "best.kvs: the champion of kravlon-evolve"),
                             statePath);
        !r.Ok)
      return r;
  // The state last: every file above can be made again from it.
  if (const int error = WriteFileSafely(statePath, s.State); error != 0)
    return TResult<>::Fail("cannot write " + Quote(statePath) + ": " + std::strerror(error) +
                         "; the state written before stays");
  return {};
}

TEvolveDirRead ReadEvolveDir(const std::string& dir) {
  TEvolveDirRead read;
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) {
    if (errno == ENOENT) return read;  // a new folder
    read.Result = TResult<>::Fail("cannot read the folder " + Quote(dir) + ": " + std::strerror(errno));
    return read;
  }
  if (!S_ISDIR(st.st_mode)) {
    read.Result = TResult<>::Fail(Quote(dir) + " is not a folder");
    return read;
  }
  const std::string statePath = dir + "/state.json";
  if (::stat(statePath.c_str(), &st) != 0 && errno == ENOENT) {
    // A folder of something else is not written over.
    std::error_code error;
    const bool empty = std::filesystem::is_empty(dir, error);
    if (error) {
      read.Result = TResult<>::Fail("cannot read the folder " + Quote(dir) + ": " + error.message());
    } else if (!empty) {
      read.Result = TResult<>::Fail("the folder " + Quote(dir) +
                                  " holds no state of kravlon-evolve but is not empty: give a new or empty folder");
    }
    return read;
  }
  TResult<std::string> file = ReadFileBytes(statePath, MaxStateBytes, TOverLimit::Refuse);
  if (!file) {
    read.Result = TError{file.Error().Kind, "cannot read " + Quote(statePath) + ": " + file.Error().Message};
    return read;
  }
  read.Found = true;
  read.State = std::move(*file);
  return read;
}

TEvolveSnapshot SnapshotOf(std::span<const TEvolver* const> islands, const std::vector<std::string>& states,
                           const std::vector<std::string>& benchmarkPaths) {
  TEvolveSnapshot s;
  s.State = JoinIslandStates(states);
  if (!islands.empty()) s.Settings = islands.front()->Settings();
  s.Hall = MergedHall(islands, s.Settings.HallSize);
  s.History = MergedHistory(islands);
  s.BenchmarkPaths = benchmarkPaths;
  return s;
}

TEvolveSnapshot SnapshotOf(const TEvolver& evolver, const std::vector<std::string>& benchmarkPaths) {
  const TEvolver* const one[] = {&evolver};
  return SnapshotOf(one, {evolver.SaveState()}, benchmarkPaths);
}

TEvolveResume ResumeFromDir(const std::string& dir, TEvolver& evolver) {
  TEvolveResume resume;
  const TEvolveDirRead read = ReadEvolveDir(dir);
  if (!read.Result.Ok || !read.Found) {
    resume.Result = read.Result;
    return resume;
  }
  const std::string statePath = Quote(dir + "/state.json");
  std::vector<std::string> states;
  TResult<> r = SplitIslandStates(read.State, 1, states);
  if (r.Ok) r = evolver.LoadState(states.front());
  if (!r.Ok) {
    resume.Result = TResult<>::Fail(statePath + ": " + r.Message + "; nothing was changed");
    return resume;
  }
  resume.Resumed = true;
  return resume;
}

}  // namespace kv
