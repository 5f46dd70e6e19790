// The evolver's folder: the texts made from a snapshot, and the writes in
// an order that always leaves a state to resume from.
#include "evolvedir.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cctype>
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

// What a failed write leaves: the state written before, or, when none was
// ever written, a folder that a run started again begins afresh in.
std::string WhatStays(const std::string& statePath) {
  struct stat st {};
  if (::stat(statePath.c_str(), &st) == 0 && S_ISREG(st.st_mode))
    return "the last good state stays in " + Quote(statePath);
  return "no generation was kept yet: the same command started again begins afresh";
}

TResult<> WriteOne(const std::string& path, const std::string& bytes, const std::string& statePath) {
  if (const int error = WriteFileSafely(path, bytes); error != 0)
    return TResult<>::Fail("cannot write " + Quote(path) + ": " + std::strerror(error) + "; " + WhatStays(statePath));
  return {};
}

// The safe write's temporary names: ".kv" and six letters or digits.
bool IsTemporaryName(const std::string& name) {
  if (name.size() != 9 || !name.starts_with(".kv")) return false;
  return name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789", 3) == std::string::npos;
}

// Whether name (in the folder, or in its hall/ when inHall) is one the
// folder's own writes make: a folder holding only these and no state is
// what a first save cut short leaves, and a run begins afresh in it.
bool IsOwnName(const std::string& name, bool inHall) {
  if (IsTemporaryName(name)) return true;
  if (inHall) {
    if (name == "index.csv") return true;
    return name.size() == 6 && name.ends_with(".kvs") && std::isdigit(static_cast<unsigned char>(name[0])) &&
           std::isdigit(static_cast<unsigned char>(name[1]));
  }
  return name == "best.kvs" || name == "history.csv";
}

// Whether dir holds nothing but the files of a first save cut short.
bool OnlyOwnFiles(const std::string& dir, std::error_code& error) {
  namespace fs = std::filesystem;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir, error)) {
    const std::string name = entry.path().filename().string();
    if (name == "hall" && entry.is_directory(error) && !entry.is_symlink(error)) {
      for (const fs::directory_entry& inner : fs::directory_iterator(entry.path(), error))
        if (!IsOwnName(inner.path().filename().string(), true) || !inner.is_regular_file(error)) return false;
      continue;
    }
    // kravlon-evolve --hill's copies of the hill's programs.
    if (name == "hill" && entry.is_directory(error) && !entry.is_symlink(error)) {
      for (const fs::directory_entry& inner : fs::directory_iterator(entry.path(), error)) {
        const std::string file = inner.path().filename().string();
        if (!(IsTemporaryName(file) || file.ends_with(".kvs")) || !inner.is_regular_file(error)) return false;
      }
      continue;
    }
    if (!IsOwnName(name, false) || !entry.is_regular_file(error) || entry.is_symlink(error)) return false;
  }
  return !error;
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
  if (f.Measured) {
    char play[160];
    std::snprintf(play, sizeof play, "%% kind: %s (%.1f PCs at the end of a match, its farthest write %.0f cells from its first PC, on average)\n",
                  KindOf(f).c_str(), f.Pcs, f.Reach);
    head += play;
  }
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
  std::string csv = "file,points_per_match,ci95,generation,id,variation,parents,seed,cells,kind,pcs,reach\n";
  for (size_t k = 0; k < hall.size(); ++k) {
    char file[32];
    std::snprintf(file, sizeof file, "%02zu.kvs", k + 1);
    const TIndividual& i = hall[k];
    std::string parents;
    for (uint64_t p : i.Lineage.Parents) parents += (parents.empty() ? "" : " ") + std::to_string(p);
    csv += std::string(file) + "," + Number(i.Fitness.PointsPerMatch) + "," + Number(i.Fitness.Ci95) + "," +
           std::to_string(i.Lineage.Generation) + "," + std::to_string(i.Lineage.Id) + "," + i.Lineage.Variation +
           "," + parents + "," + std::to_string(i.Fitness.Seed) + "," + std::to_string(i.Cells.size()) + "," +
           (i.Fitness.Measured ? "\"" + KindOf(i.Fitness) + "\"" : "") + "," + (i.Fitness.Measured ? Number(i.Fitness.Pcs, 2) : "") + "," +
           (i.Fitness.Measured ? Number(i.Fitness.Reach, 1) : "") + "\n";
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
  // A hall that holds fewer programs than before (one of each kind) leaves
  // no file of an earlier one behind.
  for (size_t k = s.Hall.size(); k < 99; ++k) {
    char name[32];
    std::snprintf(name, sizeof name, "/hall/%02zu.kvs", k + 1);
    if (::unlink((dir + name).c_str()) != 0 && errno == ENOENT) break;
  }
  if (!s.Hall.empty())
    if (TResult<> r = WriteOne(dir + "/best.kvs",
                             ProgramSource(s.Settings, s.BenchmarkPaths, s.Hall.front(),
                                           "best.kvs: the champion of kravlon-evolve"),
                             statePath);
        !r.Ok)
      return r;
  // The state last: every file above can be made again from it, and a
  // folder without one is begun afresh.
  if (const int error = WriteFileSafely(statePath, s.State); error != 0)
    return TResult<>::Fail("cannot write " + Quote(statePath) + ": " + std::strerror(error) + "; " +
                         WhatStays(statePath));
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
  struct stat link {};
  if (::lstat(statePath.c_str(), &link) == 0 && S_ISLNK(link.st_mode) && ::stat(statePath.c_str(), &st) != 0 &&
      errno == ENOENT) {
    std::error_code ignored;
    const std::string target = std::filesystem::read_symlink(statePath, ignored).string();
    read.Result = TResult<>::Fail(Quote(statePath) + " is a link to " + Quote(target) +
                                  ", which does not exist: restore the state it led to, or remove the link");
    return read;
  }
  if (::stat(statePath.c_str(), &st) != 0 && errno == ENOENT) {
    // A folder of something else is not written over; one that holds only
    // what a first save cut short left is begun afresh.
    std::error_code error;
    const bool own = OnlyOwnFiles(dir, error);
    if (error) {
      read.Result = TResult<>::Fail("cannot read the folder " + Quote(dir) + ": " + error.message());
    } else if (!own) {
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

TEvolveDirLock::~TEvolveDirLock() {
  if (Fd >= 0) ::close(Fd);
}

TResult<> TEvolveDirLock::Take(const std::string& dir, bool make) {
  if (Fd >= 0) return {};
  if (make)
    if (TResult<> r = MakeFolder(dir); !r.Ok) return r;
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT && !make) return {};  // a new folder: taken when it is made
    if (errno == ENOTDIR) return TResult<>::Fail(Quote(dir) + " is not a folder");
    return TResult<>::Fail("cannot open the folder " + Quote(dir) + ": " + std::strerror(errno));
  }
  // One run per folder: a second would write its own generations over the
  // first's. The lock goes with the descriptor, also when the process is
  // killed.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
    ::close(fd);
    return TResult<>::Fail("the folder " + Quote(dir) + " is in use by another run; wait for it or give another folder");
  }
  Fd = fd;
  // Held now: what a killed run's safe writes left behind is no one's.
  namespace fs = std::filesystem;
  for (const std::string& folder : {dir, dir + "/hall", dir + "/hill"}) {
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, error))
      if (IsTemporaryName(entry.path().filename().string()) && entry.is_regular_file(error))
        fs::remove(entry.path(), error);
  }
  return {};
}

TResult<> CheckEvolveDirWritable(const std::string& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return {};  // made at the first save, which says why not
  for (const std::string& path : {dir + "/state.json", dir + "/hall/index.csv"}) {
    TSafeWrite probe(path);
    // hall/ may not be there yet; the folder that makes it is the one checked.
    if (path.ends_with("index.csv") && ::stat((dir + "/hall").c_str(), &st) != 0) continue;
    if (const int error = probe.Check(); error != 0)
      return TResult<>::Fail("cannot write into the folder " + Quote(path.substr(0, path.rfind('/'))) + ": " +
                             std::strerror(error) + "; nothing was played");
  }
  return {};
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
