// kravlon-evolve: breeds programs that beat a benchmark, on every core and,
// under mpirun, as islands on several machines.
//
// Reads the options, the benchmark programs and the seed programs (images,
// or sources compiled in memory), resumes the run in --out DIR if one is
// there, then runs the library's generations until the generations or
// minutes are over or a signal comes, writing DIR after every generation.
// Exit status: 0 done; 1 a program or DIR cannot be read or written, or a
// process of the run was lost; 2 usage error; 128 + the signal when stopped
// by SIGINT or SIGTERM (DIR keeps the last generation).
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "clockseed.h"
#include "evolve.h"
#include "evolvedir.h"
#include "evolvejson.h"
#include "islands.h"
#include "hillbench.h"
#include "optionbind.h"
#include "plot.h"
#include "placement.h"
#include "printable.h"
#include "programs.h"
#include "stopsignals.h"
#include "usage.h"

#ifndef KV_VERSION
#define KV_VERSION "0"
#endif

namespace {

using nlohmann::json;
using TClock = std::chrono::steady_clock;
using kv::evolve::TIslands;

using kv::ExitDone;
using kv::ExitFailed;
using kv::ExitUsage;

// Set by SIGINT and SIGTERM.
std::atomic<bool>& Stop = kv::StopRequested;
using kv::StopSignal;
// The run ended by a lost process or a signal: MPI cannot end in order.
bool Broken = false;
// Rank 0's hold on --out DIR, for the whole run.
kv::TEvolveDirLock DirLock;
// The generation DIR holds (none before the first save of a new run): what
// rank 0 says when the run ends early, never a generation not yet written.
std::optional<uint32_t> KeptGeneration;

struct TToolOptions {
  kv::TEvolveSettings Settings;
  bool PlacementGiven = false;
  std::optional<uint32_t> Generations;
  std::optional<double> Minutes;
  std::optional<uint64_t> Seed;
  std::vector<std::string> SeedPrograms;
  std::string SeedFrom;
  std::string Hill;  // --hill URL: the benchmark is that hill's ranked programs
  std::string Out;
  std::string Plot;  // --plot FILE.png: the picture of the run in the one folder given
  bool Json = false;
  bool Quiet = false;
  std::vector<std::string> Benchmarks;
};

constexpr const char* Description =
    "Breeds programs that beat a benchmark.\n"
    "\n"
    "BENCHMARK is a program image (*.kvp) or a source (*.kvs), compiled in memory as\n"
    "kravlon-compile would. A population of programs (random, or grown from the\n"
    "--seed-program files) is played against every benchmark program; the fitness of a\n"
    "program is its points per match over --matches matches against each, played as\n"
    "kravlon-tournament --against plays them (the programs placed at random, at least\n"
    "--min-gap free cells apart, unless --placement equal), so that the fitness of\n"
    "every program replays with the command written beside it. The best are varied\n"
    "(opcodes, operands, inserted, deleted, duplicated and swapped instructions,\n"
    "crossover at instruction boundaries) into the next generation.\n"
    "\n"
    "Early exit: a program whose best possible score can no longer reach the median\n"
    "of the population stops being played; its fitness is then a lower bound.\n"
    "\n"
    "Variation rates (chances 0..1 per child; --rate NAME=VALUE, repeatable):\n";

// The description with the rates' defaults, as the library has them.
std::string DescriptionWithRates() {
  const kv::TVariationRates defaults;
  std::string text = Description;
  const std::span<const std::string_view> names = kv::RateNames();
  for (size_t k = 0; k < names.size(); ++k) {
    char value[32];
    std::snprintf(value, sizeof value, "%g", kv::GetRate(defaults, names[k]));
    // Two lines: the mutations, then crossover.
    text += std::string(names[k]) + " " + value + (k + 1 == names.size() ? "." : k == 5 ? ",\n" : ", ");
  }
  return text;
}

constexpr const char* Footer =
    "--out DIR receives after every generation: state.json (to resume), best.kvs (the\n"
    "champion with its fitness, lineage and replay command), hall/ (the best distinct\n"
    "programs) and history.csv. Started again with the same DIR and arguments the run\n"
    "resumes and ends as an uninterrupted run would (--target and --patience are kept\n"
    "in the state); a state written by an older version, whose matches all started\n"
    "with equal gaps, goes on with --placement equal. One run at a time holds DIR. A\n"
    "run of other settings or benchmark programs goes on from DIR's hall of fame as a\n"
    "new run: --seed-from DIR --out NEWDIR.\n"
    "\n"
    "The run ends after --generations, --minutes, --target or --patience, whichever\n"
    "comes first, and says which.\n"
    "\n"
    "Under mpirun (mpirun -np K kravlon-evolve ...) every process is an island with its\n"
    "own population; the best migrate to the next island every --migrate-every\n"
    "generations. Rank 0 writes DIR.\n"
    "\n"
    "Exit status: 0 done; 1 a program or DIR cannot be read or written, or a process\n"
    "of the run was lost; 2 usage error; 130 or 143 stopped by SIGINT or SIGTERM (DIR\n"
    "keeps the last whole generation). Under mpirun, mpirun's own status is another\n"
    "(see docs/evolve.md).";

// The words of the options that take a number, and the table's options.
struct TOptionText {
  std::optional<std::string> Population, MaxLength, Matches, Generations, Minutes, Seed, MaxRounds, Threads, Elite,
      Batch, MigrateEvery, Migrants, Target, Patience;
  std::vector<std::string> Rates;
  bool Steady = false, NoEarlyExit = false;
  kv::TOptionWords Match, Placement;
};

using kv::BadValue;

// Whether two folder names lead to one folder, as far as can be told before
// either exists.
bool SameFolder(const std::string& a, const std::string& b) {
  std::error_code error;
  const std::filesystem::path x = std::filesystem::weakly_canonical(a, error);
  const std::filesystem::path y = std::filesystem::weakly_canonical(b, error);
  return x == y;
}

std::string ReadNumbers(const TOptionText& w, TToolOptions& o) {
  kv::TEvolveSettings& s = o.Settings;
  const auto read = [](const std::optional<std::string>& word, auto& target, auto lo, auto hi, const char* name,
                       const std::string& range) { return kv::ReadOptionNumber(word, target, lo, hi, name, range); };
  const auto span = [](uint64_t lo, uint64_t hi) { return std::to_string(lo) + ".." + std::to_string(hi); };
  uint32_t generations = 0, patience = 0;
  uint64_t seed = 0;
  for (const std::string& error :
       {read(w.Population, s.Population, 2u, kv::MaxEvolvePopulation, "--population", span(2, kv::MaxEvolvePopulation)),
        read(w.MaxLength, s.MaxLength, 1u, kv::MaxEvolveLength, "--max-length", span(1, kv::MaxEvolveLength)),
        read(w.Matches, s.Matches, 1u, 100000u, "--matches", "1..100000"),
        read(w.Generations, generations, 1u, 100000000u, "--generations", "1..100000000"),
        read(w.Seed, seed, uint64_t{0}, UINT64_MAX, "--seed", "0..18446744073709551615"),
        read(w.MaxRounds, s.MaxRounds, uint64_t{1}, UINT64_MAX, "--max-rounds", "a number >= 1"),
        read(w.Threads, s.Threads, 1u, 4096u, "--threads", "1..4096"),
        read(w.Elite, s.Elite, 0u, kv::MaxEvolvePopulation, "--elite", span(0, kv::MaxEvolvePopulation)),
        read(w.Batch, s.Batch, 1u, kv::MaxEvolvePopulation, "--batch", span(1, kv::MaxEvolvePopulation)),
        read(w.MigrateEvery, s.MigrateEvery, 1u, 100000u, "--migrate-every", "1..100000"),
        read(w.Migrants, s.Migrants, 0u, kv::MaxEvolvePopulation, "--migrants", span(0, kv::MaxEvolvePopulation)),
        read(w.Patience, patience, 1u, 100000000u, "--patience", "1..100000000")})
    if (!error.empty()) return error;
  if (w.Generations) o.Generations = generations;
  if (w.Seed) o.Seed = seed;
  if (w.Patience) s.Patience = patience;
  // A fraction ("0.5"): digits and at most one point.
  const auto fraction = [](const std::string& text, double& value) {
    char* end = nullptr;
    const bool digits = !text.empty() && text.find_first_not_of("0123456789.") == std::string::npos;
    value = digits ? std::strtod(text.c_str(), &end) : -1;
    return digits && end == text.c_str() + text.size();
  };
  if (w.Minutes) {
    double minutes = 0;
    if (!fraction(*w.Minutes, minutes) || !(minutes > 0) || minutes > 1e7)
      return BadValue("--minutes", *w.Minutes, "a number of minutes above 0");
    o.Minutes = minutes;
  }
  if (w.Target) {
    // Points per match: 3 for a win is the most there is.
    double target = 0;
    if (!fraction(*w.Target, target) || !(target > 0) || target > 3)
      return BadValue("--target", *w.Target, "points per match above 0, at most 3");
    s.Target = target;
  }
  return "";
}

// "insert=0.1": sets the rate, or says why not.
std::string ReadRate(const std::string& word, kv::TVariationRates& rates) {
  const size_t equals = word.find('=');
  std::string names;
  for (std::string_view n : kv::RateNames()) names += (names.empty() ? "" : ", ") + std::string(n);
  if (equals == std::string::npos) return BadValue("--rate", word, ("NAME=VALUE, NAME one of " + names).c_str());
  const std::string name = word.substr(0, equals);
  const std::string value = word.substr(equals + 1);
  char* end = nullptr;
  const bool digits = !value.empty() && value.find_first_not_of("0123456789.") == std::string::npos;
  const double rate = digits ? std::strtod(value.c_str(), &end) : -1;
  if (!digits || end != value.c_str() + value.size() || !kv::SetRate(rates, name, rate))
    return BadValue("--rate", word, ("NAME=VALUE, NAME one of " + names + ", VALUE 0..1").c_str());
  return "";
}

// The placement rows' values into the settings, through the tournament's
// own setter.
void ApplyPlacement(const kv::TOptionWords& words, TToolOptions& o) {
  kv::TTournament t;
  t.Placement = o.Settings.Placement;
  t.MinGap = o.Settings.MinGap;
  for (const kv::TOptionRow* row : kv::PlacementOptionTable)
    if (const std::optional<int64_t> value = words.Value(*row)) kv::SetPlacementOption(t, *row, *value);
  o.Settings.Placement = t.Placement;
  o.Settings.MinGap = t.MinGap;
  o.PlacementGiven = words.Value(kv::PlacementOption).has_value();
}

void AddOptions(CLI::App& app, TToolOptions& o, TOptionText& n) {
  const auto number = [&](const char* name, std::optional<std::string>& word, const char* help, const char* type) {
    app.add_option(name, word, help)->type_name(type)->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  };
  const auto repeatable = [&](const char* name, std::vector<std::string>& words, const char* help, const char* type) {
    app.add_option(name, words, help)->type_name(type)->expected(1)->take_all()->allow_extra_args(false);
  };
  number("--population", n.Population, "programs in the population (default 50)", "N");
  number("--max-length", n.MaxLength, "cells of a program at most (default 100)", "L");
  number("--matches", n.Matches, "matches against each benchmark program (default 20)", "M");
  number("--generations", n.Generations, "generations after the first population (default: until --minutes or Ctrl-C)",
         "G");
  number("--minutes", n.Minutes, "minutes of this run at most (whichever of --generations and --minutes ends first)",
         "T");
  number("--target", n.Target, "stop once the champion makes at least F points per match (0..3)", "F");
  number("--patience", n.Patience, "stop after N generations without a better champion", "N");
  number("--seed", n.Seed, "seed of the run (default: the resumed state's, else from the clock; always printed)", "S");
  repeatable("--seed-program", o.SeedPrograms, "a program the first population starts from (repeatable)", "FILE");
  app.add_option("--seed-from", o.SeedFrom,
                 "a new run whose first population starts from the hall of fame of the run in DIR (give another --out)")
      ->type_name("DIR")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  n.Match.Add(app, kv::MatchOptionTable);
  number("--max-rounds", n.MaxRounds, "round cap of every match (default 80000)", "R");
  n.Placement.Add(app, kv::PlacementOptionTable);
  number("-j,--threads", n.Threads, "threads (default: one per core)", "N");
  repeatable("--rate", n.Rates, "a variation rate, e.g. insert=0.1 (repeatable; see above)", "NAME=VALUE");
  app.add_flag("--steady-state", n.Steady, "steady state: each step a batch of children replaces the worst "
                                           "(default: generations with an elite)");
  number("--elite", n.Elite, "generations: the best kept unchanged (default 5)", "E");
  number("--batch", n.Batch, "steady state: children per step (default: a quarter of the population)", "B");
  app.add_flag("--no-early-exit", n.NoEarlyExit, "play every match of every program");
  number("--migrate-every", n.MigrateEvery, "islands: generations between migrations (default 10)", "G");
  number("--migrants", n.Migrants, "islands: programs sent each time (default 2)", "N");
  app.add_option("--hill", o.Hill,
                 "play against the ranked programs of the kravlon-hill at URL (http://HOST:PORT), with the hill's "
                 "match settings; they are written into DIR/hill/ (needs --out)")
      ->type_name("URL")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app.add_option("--out", o.Out, "write the run into DIR after every generation; resume from it")
      ->type_name("DIR")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app.add_flag("--json", o.Json, "print one JSON object at the end instead of the text");
  app.add_option("--plot", o.Plot,
                 "instead of a run: draw the best, median and mean fitness and the diversity of every generation of "
                 "the run in the folder given (kravlon-evolve --plot FILE.png DIR) as a PNG")
      ->type_name("FILE.png")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app.add_flag("--quiet", o.Quiet, "no progress line, no notes and no compiler warnings on standard error");
  app.add_option("BENCHMARK", o.Benchmarks, "the programs to beat")->type_name("");
}

// The settings from the words read: "" or the usage error.
std::string ReadSettings(TOptionText& n, TToolOptions& o, bool outGiven) {
  if (std::string error = ReadNumbers(n, o); !error.empty()) return error;
  for (kv::TOptionWords* words : {&n.Match, &n.Placement})
    if (std::string error = words->Read(); !error.empty()) return error;
  n.Match.ApplyTo(o.Settings.Options);
  ApplyPlacement(n.Placement, o);
  for (const std::string& word : n.Rates)
    if (std::string error = ReadRate(word, o.Settings.Rates); !error.empty()) return error;
  o.Settings.Selection = n.Steady ? kv::TSelection::SteadyState : kv::TSelection::Generations;
  o.Settings.EarlyExit = !n.NoEarlyExit;
  if (n.Steady && !n.Elite) o.Settings.Elite = 0;
  if (o.Out.empty() && outGiven) return "--out needs a folder name";
  if (!o.Plot.empty()) {
    if (o.Benchmarks.size() != 1) return "--plot FILE.png takes one folder of a run: kravlon-evolve --plot FILE.png DIR";
    return "";
  }
  if (!o.SeedFrom.empty() && !o.Out.empty() && SameFolder(o.SeedFrom, o.Out))
    return "--seed-from and --out name the same folder: the new run needs a folder of its own";
  if (!o.Hill.empty() && o.Out.empty()) return "--hill needs --out DIR, which keeps the hill's programs";
  if (o.Benchmarks.empty() && o.Hill.empty()) return "no benchmark program given";
  if (const kv::TResult<> check = kv::CheckSettings(o.Settings); !check.Ok) return check.Message;
  return "";
}

// -1 to go on, else the exit status (help, version, a usage error).
int Parse(int argc, char** argv, TToolOptions& o, bool print) {
  CLI::App app(DescriptionWithRates(), "kravlon-evolve");
  app.footer(Footer);
  app.set_version_flag("--version", std::string("kravlon-evolve ") + KV_VERSION);
  app.allow_extras();
  TOptionText n;
  AddOptions(app, o, n);
  const auto usage = [&](const std::string& error) {
    if (print)
      std::fprintf(stderr, "kravlon-evolve: %s\nRun with --help for more information.\n", kv::Printable(error).c_str());
    return ExitUsage;
  };
  try {
    if (const std::string error = kv::ParseCommandLine(app, argc, argv, o.Benchmarks); !error.empty())
      return usage(error);
  } catch (const CLI::CallForHelp&) {
    if (print) std::fputs(app.help().c_str(), stdout);
    return std::fflush(stdout) == 0 ? ExitDone : ExitFailed;
  } catch (const CLI::CallForVersion&) {
    if (print) std::printf("kravlon-evolve %s\n", KV_VERSION);
    return std::fflush(stdout) == 0 ? ExitDone : ExitFailed;
  }
  if (const std::string error = ReadSettings(n, o, app.count("--out") > 0); !error.empty()) return usage(error);
  return -1;
}

// The progress on standard error: on a terminal a line drawn over itself;
// elsewhere (a log of a nohup run) a plain line after a generation, at most
// one every few seconds.
class TProgressLine {
 public:
  explicit TProgressLine(bool enabled) : Enabled(enabled), Terminal(::isatty(STDERR_FILENO) == 1) {}
  // force: the end of a generation.
  void Draw(const std::string& text, bool force) {
    if (!Enabled) return;
    const auto now = TClock::now();
    if (!Terminal) {
      if (!force || (Drawn && now - Last < std::chrono::seconds(5))) return;
      Last = now;
      Drawn = true;
      std::fprintf(stderr, "kravlon-evolve: %s\n", text.c_str());
      std::fflush(stderr);
      return;
    }
    if (!force && Drawn && now - Last < std::chrono::milliseconds(100)) return;
    Last = now;
    Drawn = true;
    std::fprintf(stderr, "\r%s\x1b[K", text.c_str());
    std::fflush(stderr);
  }
  void Finish() {
    if (Drawn && Terminal) std::fputs("\r\x1b[K", stderr);
    Drawn = false;
  }

 private:
  bool Enabled;
  bool Terminal;
  bool Drawn = false;
  TClock::time_point Last;
};

std::string Clock(double seconds) {
  const auto s = static_cast<long long>(seconds + 0.5);
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
  return text;
}

// This session's clock, and the stop it sets: a signal, or the minutes
// running out, sets halt (which cancels a step); a thread looks every 20 ms.
class TStopWatch {
 public:
  explicit TStopWatch(std::optional<double> minutes) : Minutes(minutes), Begin(TClock::now()) {
    Thread = std::thread([this] {
      while (!Over.load()) {
        if (Stop.load()) Halt = true;
        if (Minutes && Seconds() >= *Minutes * 60) {
          TimeUp = true;
          Halt = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
  }
  ~TStopWatch() {
    Over = true;
    Thread.join();
  }
  double Seconds() const { return std::chrono::duration<double>(TClock::now() - Begin).count(); }
  // The seconds left of --minutes, when given.
  std::optional<double> Left() const {
    if (!Minutes) return std::nullopt;
    return std::max(0.0, *Minutes * 60 - Seconds());
  }

  std::atomic<bool> Halt{false};
  std::atomic<bool> TimeUp{false};

 private:
  std::optional<double> Minutes;
  TClock::time_point Begin;
  std::atomic<bool> Over{false};
  std::thread Thread;
};

// The progress line's words: during a step (total > 0) the generation being
// played and how far; after it (total 0) the generation just made.
class TStatusLine {
 public:
  TStatusLine(bool talk, const kv::TEvolver& evolver, const TStopWatch& clock, std::optional<uint32_t> generations)
      : Line(talk), Evolver(evolver), Watch(clock), Generations(generations),
        StartEvaluations(evolver.History().empty() ? 0 : evolver.History().back().Evaluations),
        Before(evolver.History().empty() ? 0 : evolver.History().back().Seconds) {}

  void Show(uint32_t done, uint32_t total) {
    const double seconds = Watch.Seconds();
    const kv::THistoryRow last = Evolver.History().empty() ? kv::THistoryRow{} : Evolver.History().back();
    const uint64_t evaluations = last.Evaluations - StartEvaluations + done;
    std::optional<double> remaining = Watch.Left();
    const uint32_t stepsDone = static_cast<uint32_t>(Evolver.History().size());
    if (Generations && seconds > 0 && evaluations > 0) {
      const double perProgram = seconds / static_cast<double>(evaluations);
      const double programsLeft = static_cast<double>(*Generations + 1 - std::min(*Generations + 1, stepsDone)) *
                                      static_cast<double>(Evolver.Settings().Population) -
                                  done;
      const double estimate = std::max(0.0, programsLeft) * perProgram;
      remaining = remaining ? std::min(*remaining, estimate) : estimate;
    }
    const std::string left = remaining ? Clock(*remaining) + " left" : "until Ctrl-C";
    char text[320];
    char part[64] = "";
    if (total) std::snprintf(part, sizeof part, " (%u/%u)", done, total);
    Rate.Add(seconds, evaluations);
    std::snprintf(text, sizeof text, "generation %u%s: best %.3f, median %.3f, %s, run %s, %u since a better champion, %s",
                  !Evolver.Started() ? 0 : Evolver.Generation() + (total ? 1 : 0), part, last.Best, last.Median,
                  Rate.Text().c_str(), Clock(Before + seconds).c_str(), kv::GenerationsSinceBetter(Evolver.History()),
                  left.c_str());
    Line.Draw(text, total == 0);
  }
  void Finish() { Line.Finish(); }

 private:
  TProgressLine Line;
  const kv::TEvolver& Evolver;
  const TStopWatch& Watch;

  std::optional<uint32_t> Generations;
  uint64_t StartEvaluations;
  double Before;  // the run's seconds before this session
  kv::TRecentRate Rate;
};

// What every rank runs from: the settings and the programs read.
struct TRunInputs {
  kv::TEvolveSettings Settings;
  std::vector<kv::TTourProgram> Benchmarks;
  std::vector<kv::TTourProgram> Seeds;
};

// Whether the source at path has a header line "% options: ..." that
// names --dub (the examples say so when they need DUB).
bool HeaderAsksForDub(const std::string& path) {
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    const size_t at = line.find("% options:");
    if (at == std::string::npos || line.find_first_not_of(" \t") != at) continue;
    std::istringstream words(line.substr(at + 10));
    for (std::string word; words >> word;)
      if (word == "--dub") return true;
  }
  return false;
}

// The hall of fame of the run in dir, added to seeds: false, and said,
// when there is none to take.
bool SeedsFromHall(const std::string& dir, std::vector<kv::TTourProgram>& seeds) {
  const kv::TEvolveDirRead read = kv::ReadEvolveDir(dir);
  if (!read.Result.Ok) {
    std::fprintf(stderr, "kravlon-evolve: --seed-from: %s\n", read.Result.Message.c_str());
    return false;
  }
  if (!read.Found) {
    std::fprintf(stderr, "kravlon-evolve: --seed-from: %s holds no run of kravlon-evolve (no state.json)\n",
                 kv::Quoted(dir).c_str());
    return false;
  }
  const auto hall = kv::StateHallPrograms(read.State);
  if (!hall) {
    std::fprintf(stderr, "kravlon-evolve: --seed-from: %s: %s\n", kv::Quoted(dir + "/state.json").c_str(),
                 hall.Error().Message.c_str());
    return false;
  }
  for (size_t k = 0; k < hall->size(); ++k)
    seeds.push_back({"place " + std::to_string(k + 1) + " of the hall of " + kv::Quoted(dir), (*hall)[k]});
  return true;
}

// Reads the benchmark and seed programs (every rank reads the same files
// under the same arguments); false, and said, when one cannot be read.
bool LoadInputs(TToolOptions& o, bool talk, TRunInputs& in) {
  if (!o.Hill.empty()) {
    // The folder is held before the hill's programs are written into it.
    if (const kv::TResult<> lock = DirLock.Take(o.Out, true); !lock.Ok) {
      std::fprintf(stderr, "kravlon-evolve: %s\n", lock.Message.c_str());
      return false;
    }
    const kv::evolve::THillBenchmark hill = kv::evolve::FetchHillBenchmark(o.Hill, o.Out + "/hill");
    if (!hill.Error.empty()) {
      std::fprintf(stderr, "kravlon-evolve: --hill: %s\n", kv::Printable(hill.Error).c_str());
      return false;
    }
    o.Benchmarks.insert(o.Benchmarks.end(), hill.Paths.begin(), hill.Paths.end());
    o.Settings.Options = hill.Options;
    o.Settings.MaxRounds = hill.MaxRounds;
    o.Settings.Placement = hill.Placement;
    o.Settings.MinGap = hill.MinGap;
    if (talk)
      std::fprintf(stderr,
                   "kravlon-evolve: the benchmark is the %zu ranked programs of the hill at %s, played with its "
                   "settings: DUB %s, EXE %s, limit %u, round cap %llu, placement %s%s\n",
                   hill.Paths.size(), o.Hill.c_str(), hill.Options.Dub ? "on" : "off", hill.Options.Exe ? "on" : "off",
                   unsigned{hill.Options.Limit}, static_cast<unsigned long long>(hill.MaxRounds),
                   std::string(kv::PlacementWord(hill.Placement)).c_str(),
                   hill.Placement == kv::TPlacement::Random ? (", least gap " + std::to_string(hill.MinGap)).c_str() : "");
  }
  std::vector<std::string> names;
  kv::tour::TLoadedPrograms benchmarks = kv::tour::LoadPrograms(o.Benchmarks, names);
  kv::tour::TLoadedPrograms seeds = benchmarks.Ok ? kv::tour::LoadPrograms(o.SeedPrograms, names) : kv::tour::TLoadedPrograms{};
  bool failed = false;
  for (const kv::tour::TLoadedPrograms* loaded : {&benchmarks, &seeds}) {
    if (talk)
      for (const std::string& line : loaded->Diagnostics) std::fprintf(stderr, "%s\n", line.c_str());
    if (!loaded->Ok && !failed) {
      failed = true;
      std::fprintf(stderr, "kravlon-evolve: %s\n", loaded->Error.c_str());
    }
  }
  in.Settings = o.Settings;
  in.Benchmarks = std::move(benchmarks.Programs);
  in.Seeds = std::move(seeds.Programs);
  if (!failed && !o.SeedFrom.empty() && !SeedsFromHall(o.SeedFrom, in.Seeds)) failed = true;
  if (failed || !talk) return !failed;
  for (size_t k = 0; k < in.Benchmarks.size() && k < o.Benchmarks.size(); ++k)
    if (!in.Settings.Options.Dub && HeaderAsksForDub(o.Benchmarks[k]))
      std::fprintf(stderr,
                   "kravlon-evolve: warning: the benchmark program %s asks for --dub in its header, but DUB is off: "
                   "the run is measured against it without an instruction it needs (give --dub)\n",
                   kv::Quoted(o.Benchmarks[k]).c_str());
  for (const kv::TTourProgram& seed : in.Seeds)
    if (seed.Cells.size() > in.Settings.MaxLength)
      std::fprintf(stderr,
                   "kravlon-evolve: warning: the seed program %s has %zu cells, more than --max-length %u: the first "
                   "population holds it cut to its first whole instructions within %u cells\n",
                   seed.Name.c_str(), seed.Cells.size(), in.Settings.MaxLength, in.Settings.MaxLength);
  return true;
}

// Rank 0's start of every rank: whether it failed, the seed, the placement
// and the island's state to resume (none for a fresh run). It reads DIR:
// the state's seed when --seed is not given, and a state of an older
// version goes on with the equal placement unless --placement is given.
std::vector<std::string> LeadStarts(const TIslands& islands, const TToolOptions& o, bool talk, bool& failed) {
  std::vector<std::string> states;
  std::optional<uint64_t> seed = o.Seed;
  kv::TPlacement placement = o.Settings.Placement;
  if (!failed && !o.Out.empty()) {
    const std::string statePath = kv::Quoted(o.Out + "/state.json");
    const kv::TResult<> lock = DirLock.Take(o.Out, false);
    kv::TEvolveDirRead read;
    read.Result = lock;
    if (lock.Ok) read = kv::ReadEvolveDir(o.Out);
    const kv::TResult<> writable = read.Result.Ok ? kv::CheckEvolveDirWritable(o.Out) : kv::TResult<>{};
    if (!writable.Ok) {
      std::fprintf(stderr, "kravlon-evolve: %s\n", writable.Message.c_str());
      failed = true;
    } else if (!read.Result.Ok) {
      std::fprintf(stderr, "kravlon-evolve: %s\n", read.Result.Message.c_str());
      failed = true;
    } else if (read.Found) {
      const kv::TResult<> split = kv::SplitIslandStates(read.State, static_cast<size_t>(islands.Size), states);
      if (!split.Ok) {
        std::fprintf(stderr, "kravlon-evolve: %s: %s; nothing was changed\n", statePath.c_str(), split.Message.c_str());
        failed = true;
      }
      if (!seed) seed = kv::StateSeed(read.State);
      if (split.Ok && kv::OlderState(read.State) && !o.PlacementGiven) {
        placement = kv::TPlacement::Equal;
        if (talk) std::fprintf(stderr, "kravlon-evolve: %s was %s (--placement equal)\n", statePath.c_str(), kv::OlderStateNote);
      }
    }
  }
  const uint64_t chosen = seed.value_or(kv::ClockSeed());
  std::vector<std::string> starts;
  for (int k = 0; k < islands.Size; ++k)
    starts.push_back(json{{"failed", failed},
                          {"seed", chosen},
                          {"placement", kv::PlacementWord(placement)},
                          {"state", states.empty() ? std::string() : states[static_cast<size_t>(k)]}}
                         .dump());
  return starts;
}

// Every rank's start from rank 0, into in: -1 to go on, else the exit
// status. state receives the island's state to resume (empty: none).
int ShareStart(const TIslands& islands, const TToolOptions& o, bool talk, bool failed, TRunInputs& in,
               std::string& state) {
  const bool lead = islands.Rank == 0;
  std::vector<std::string> starts;
  if (lead) starts = LeadStarts(islands, o, talk, failed);
  std::string start;
  if (!kv::evolve::Scatter(islands, starts, start, Stop)) {
    Broken = true;
    if (lead) std::fprintf(stderr, "kravlon-evolve: a process of the run was lost before it began\n");
    return ExitFailed;
  }
  const json startJson = json::parse(start, nullptr, false);
  if (!startJson.is_object()) {
    Broken = true;
    return ExitFailed;
  }
  failed = failed || startJson["failed"].get<bool>();
  bool anyFailed = failed;
  if (!kv::evolve::AnyOf(islands, failed, anyFailed, Stop) || anyFailed) return ExitFailed;
  in.Settings.Seed = startJson["seed"].get<uint64_t>();
  in.Settings.Placement = kv::PlacementFromWord(startJson["placement"].get<std::string>()).value_or(in.Settings.Placement);
  state = startJson["state"].get<std::string>();
  return -1;
}

// The evolver checked and, when there is a state, resumed on every rank:
// -1 to go on, else the exit status.
int Prepare(const TIslands& islands, const TToolOptions& o, bool talk, const std::string& state,
            kv::TEvolver& evolver) {
  if (const kv::TResult<> check = evolver.Check(); !check.Ok) {
    if (islands.Rank == 0) std::fprintf(stderr, "kravlon-evolve: %s\n", check.Message.c_str());
    return ExitFailed;
  }
  bool refused = false;
  if (!state.empty()) {
    if (const kv::TResult<> load = evolver.LoadState(state); !load.Ok) {
      refused = true;
      std::string why = load.Message;
      if (const std::optional<size_t> changed = evolver.ChangedBenchmark(state); changed && *changed < o.Benchmarks.size())
        why = "the benchmark program " + kv::Quoted(o.Benchmarks[*changed]) + " is not the one the run began with (it "
              "was changed since)";
      if (why.find("another run") != std::string::npos || evolver.ChangedBenchmark(state).has_value())
        why += "; to go on from its hall of fame as a new run, give --seed-from " + kv::Quoted(o.Out) +
               " and another --out";
      std::fprintf(stderr, "kravlon-evolve: %s: %s; nothing was changed\n", kv::Quoted(o.Out + "/state.json").c_str(),
                   why.c_str());
    }
  }
  if (evolver.Started()) KeptGeneration = evolver.Generation();
  if (!kv::evolve::AnyOf(islands, refused, refused, Stop) || refused) return ExitFailed;
  if (talk) {
    std::fprintf(stderr, "kravlon-evolve: seed %llu\n", static_cast<unsigned long long>(evolver.Settings().Seed));
    if (evolver.Started())
      std::fprintf(stderr, "kravlon-evolve: resumed at generation %u from %s\n", evolver.Generation(),
                   kv::Quoted(o.Out).c_str());
  }
  return -1;
}

// Every island as rank 0 sees it: its own evolver, the others made from
// their states.
class TIslandViews {
 public:
  TIslandViews(const TRunInputs& in, const kv::TEvolver& own, const std::vector<std::string>& states) {
    for (size_t k = 0; k < states.size(); ++k) {
      if (static_cast<int>(k) == own.Island()) {
        View.push_back(&own);
        continue;
      }
      Others.push_back(
          std::make_unique<kv::TEvolver>(in.Settings, in.Benchmarks, in.Seeds, static_cast<int>(k), own.Islands()));
      Others.back()->LoadState(states[k]);
      View.push_back(Others.back().get());
    }
  }
  std::span<const kv::TEvolver* const> All() const { return View; }

 private:
  std::vector<std::unique_ptr<kv::TEvolver>> Others;
  std::vector<const kv::TEvolver*> View;
};

kv::TIslandLinks Links(const TIslands& islands) {
  kv::TIslandLinks links;
  if (islands.Size < 2) return links;
  links.AnyOf = [&islands](bool mine) -> std::optional<bool> {
    bool any = mine;
    if (!kv::evolve::AnyOf(islands, mine, any, Stop)) return std::nullopt;
    return any;
  };
  links.Ring = [&islands](const std::string& mine) -> std::optional<std::string> {
    std::string previous;
    if (!kv::evolve::Ring(islands, mine, previous, Stop)) return std::nullopt;
    return previous;
  };
  return links;
}

// After a whole generation: rank 0 gathers every island's state and writes
// DIR; a failed write ends the run on every rank.
std::optional<kv::TRunOutcome> SaveGeneration(const TIslands& islands, const TToolOptions& o, const TRunInputs& in,
                                              const kv::TEvolver& evolver, TStatusLine& status) {
  const bool lead = islands.Rank == 0;
  // Test hook: the rank named here ends abruptly once it has played
  // generation 1, before the others hear of it, as a crashed machine would.
  if (const char* losing = std::getenv("KV_EVOLVE_TEST_LOSE_RANK");
      losing && islands.Size > 1 && std::atoi(losing) == islands.Rank && evolver.Generation() == 1)
    std::_Exit(1);
  std::vector<std::string> states;
  if (!kv::evolve::Gather(islands, evolver.SaveState(), states, Stop)) return kv::TRunOutcome{kv::TRunEnd::Lost, ""};
  kv::TRunOutcome failed{kv::TRunEnd::Failed, ""};
  if (lead && !o.Out.empty()) {
    // A folder that was not there at the start is made and held now; a
    // state another run wrote into it meanwhile is not written over.
    kv::TResult<> saved;
    if (!DirLock.Held()) {
      saved = DirLock.Take(o.Out, true);
      if (saved.Ok && kv::ReadEvolveDir(o.Out).Found)
        saved = kv::TResult<>::Fail("another run began in " + kv::Quoted(o.Out) + " meanwhile; nothing was written");
    }
    if (saved.Ok) {
      const TIslandViews views(in, evolver, states);
      saved = kv::SaveEvolveDir(o.Out, kv::SnapshotOf(views.All(), states, o.Benchmarks));
    }
    failed.Message = saved.Message;
    if (saved.Ok) KeptGeneration = evolver.Generation();
  }
  bool anyFailed = !failed.Message.empty();
  if (!kv::evolve::AnyOf(islands, anyFailed, anyFailed, Stop)) return kv::TRunOutcome{kv::TRunEnd::Lost, ""};
  if (anyFailed) return failed;
  if (lead) status.Show(0, 0);
  return std::nullopt;
}

// The exit status of a run that did not end as planned, said; -1 when it
// did (finished, or the minutes ran out).
int EndOfRun(const TIslands& islands, const TToolOptions& o, const kv::TRunOutcome& outcome, uint32_t generation) {
  const bool lead = islands.Rank == 0;
  const std::string kept = o.Out.empty() ? ""
                           : KeptGeneration
                               ? "; " + kv::Quoted(o.Out) + " keeps generation " + std::to_string(*KeptGeneration)
                               : "; " + kv::Quoted(o.Out) + " keeps no generation yet";
  // A meeting that fails after a signal came is the stop of the run: under
  // mpirun every rank gets the signal, and one that has ended already is
  // not lost.
  if (outcome.End == kv::TRunEnd::Lost && !Stop.load()) {
    Broken = true;
    const std::string what = outcome.Message.empty() ? "a process of the run was lost" : outcome.Message;
    if (lead) std::fprintf(stderr, "kravlon-evolve: %s%s\n", what.c_str(), kept.c_str());
    return ExitFailed;
  }
  if (outcome.End == kv::TRunEnd::Failed) {
    if (lead && !outcome.Message.empty()) std::fprintf(stderr, "kravlon-evolve: %s\n", outcome.Message.c_str());
    return ExitFailed;
  }
  if (Stop.load()) {
    Broken = islands.Size > 1;
    const int signal = StopSignal.load();
    // mpirun ends the processes with SIGTERM both when it is stopped and
    // when one of them ended: rank 0 cannot tell which, and says both.
    const char* why = islands.Size > 1 && signal == SIGTERM && outcome.End == kv::TRunEnd::Lost
                          ? " (mpirun sends it when it is stopped, and when a process of the run ended)"
                          : "";
    if (lead)
      std::fprintf(stderr, "kravlon-evolve: stopped by %s%s at generation %u%s\n", signal == SIGTERM ? "SIGTERM" : "SIGINT",
                   why, KeptGeneration.value_or(generation), kept.c_str());
    return 128 + (signal ? signal : SIGINT);
  }
  return -1;
}

// Why a run that ended by itself ended: a word for the JSON report and the
// words of the summary.
struct TStopWhy {
  const char* Word;
  std::string Text;
};

TStopWhy StopWhy(const kv::TRunOutcome& outcome, bool timeUp, const TToolOptions& o, const kv::TEvolver& evolver) {
  const kv::TEvolveSettings& s = evolver.Settings();
  char number[64];
  switch (outcome.Reason) {
    case kv::TRunReason::Target:
      std::snprintf(number, sizeof number, "%g", s.Target.value_or(0));
      return {"target", std::string("the champion reached the target of ") + number + " points per match (--target)"};
    case kv::TRunReason::Patience:
      return {"patience", "no better champion for " + std::to_string(s.Patience.value_or(0)) +
                              " generations (--patience)"};
    case kv::TRunReason::LastGeneration:
      return {"generations", "the last generation asked for (--generations " +
                                 std::to_string(o.Generations.value_or(evolver.Generation())) + ")"};
    default:
      break;
  }
  if (timeUp) {
    std::snprintf(number, sizeof number, "%g", o.Minutes.value_or(0));
    return {"minutes", std::string("the ") + number + " minutes of --minutes ran out"};
  }
  return {"generations", "the last generation asked for (--generations " + std::to_string(o.Generations.value_or(0)) +
                             ")"};
}

// The report on rank 0: the champion of all islands, as text or JSON.
int Report(const TIslands& islands, const TToolOptions& o, const TRunInputs& in, const kv::TEvolver& evolver,
           const TStopWhy& why, double secondsBefore, double sessionSeconds) {
  std::vector<std::string> states;
  if (!kv::evolve::Gather(islands, evolver.SaveState(), states, Stop)) {
    Broken = true;
    return ExitFailed;
  }
  if (islands.Rank != 0) return ExitDone;
  const TIslandViews views(in, evolver, states);
  const std::vector<kv::THistoryRow> history = kv::MergedHistory(views.All());
  const std::vector<kv::TIndividual> hall = kv::MergedHall(views.All(), in.Settings.HallSize);
  const kv::THistoryRow last = history.empty() ? kv::THistoryRow{} : history.back();
  const std::string championPath = o.Out.empty() ? "CHAMPION.kvs" : o.Out + "/best.kvs";
  const uint32_t generation = evolver.Generation();
  std::string report;
  if (o.Json) {
    json j{{"seed", in.Settings.Seed},       {"generation", generation}, {"islands", islands.Size},
           {"evaluations", last.Evaluations}, {"matches", last.Matches}, {"seconds", last.Seconds},
           {"stop", why.Word},                {"stop_reason", why.Text}, {"session_seconds", sessionSeconds}};
    j["champion"] = hall.empty() ? json() : kv::IndividualJson(hall.front());
    if (!hall.empty()) j["champion"]["replay"] = kv::ReplayCommand(in.Settings, o.Benchmarks, hall.front(), championPath);
    j["hall"] = json::array();
    for (const kv::TIndividual& i : hall) j["hall"].push_back(kv::IndividualJson(i));
    j["history"] = json::array();
    for (const kv::THistoryRow& r : history) j["history"].push_back(kv::HistoryJson(r));
    report = j.dump(2) + "\n";
  } else {
    char head[512];
    std::snprintf(head, sizeof head, "seed %llu, generation %u, %llu programs evaluated in %llu matches\n",
                  static_cast<unsigned long long>(in.Settings.Seed), generation,
                  static_cast<unsigned long long>(last.Evaluations), static_cast<unsigned long long>(last.Matches));
    report = head;
    // After the replay line: the words above it are the run's alone, the
    // same for a run stopped and resumed as for one never stopped.
    if (!hall.empty())
      report += "replay: " + kv::ReplayCommand(in.Settings, o.Benchmarks, hall.front(), championPath) + "\n";
    // The whole time: what the run took before this session and all of
    // this one, the step dropped at the end included.
    const double total = secondsBefore + sessionSeconds;
    report += "stopped: " + why.Text + ", after " + Clock(total) +
              (secondsBefore > 0.5 ? " (" + Clock(sessionSeconds) + " of it in this session)" : "") + "\n";
    if (!hall.empty()) {
      report += "\n";
      report += kv::ProgramSource(in.Settings, o.Benchmarks, hall.front(), "the champion of kravlon-evolve");
    }
  }
  std::fputs(report.c_str(), stdout);
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "kravlon-evolve: cannot write the results: %s\n", std::strerror(errno));
    return ExitFailed;
  }
  return ExitDone;
}

int Run(const TIslands& islands, int argc, char** argv) {
  TToolOptions o;
  if (const int code = Parse(argc, argv, o, islands.Rank == 0); code >= 0) return code;
  if (!o.Hill.empty() && islands.Size > 1) {
    if (islands.Rank == 0) std::fprintf(stderr, "kravlon-evolve: --hill runs in one process, not under mpirun\n");
    return ExitUsage;
  }
  const bool talk = islands.Rank == 0 && !o.Quiet;
  if (!o.Plot.empty()) {
    if (islands.Rank != 0) return ExitDone;
    if (const std::string error = kv::evolve::PlotHistory(o.Benchmarks.front(), o.Plot); !error.empty()) {
      std::fprintf(stderr, "kravlon-evolve: %s\n", error.c_str());
      return ExitFailed;
    }
    return ExitDone;
  }
  TRunInputs in;
  const bool loaded = LoadInputs(o, talk, in);
  std::string state;
  if (const int code = ShareStart(islands, o, talk, !loaded, in, state); code >= 0) return code;
  kv::TEvolver evolver(in.Settings, in.Benchmarks, in.Seeds, islands.Rank, islands.Size);
  if (const int code = Prepare(islands, o, talk, state, evolver); code >= 0) return code;

  const double before = evolver.History().empty() ? 0 : evolver.History().back().Seconds;
  TStopWatch watch(o.Minutes);
  TStatusLine status(talk, evolver, watch, o.Generations);
  kv::TRunControl control;
  control.Step.Cancel = &watch.Halt;
  control.Step.Elapsed = [&] { return before + watch.Seconds(); };
  if (islands.Rank == 0) control.Step.Progress = [&](uint32_t done, uint32_t total) { status.Show(done, total); };
  control.LastGeneration = o.Generations;
  control.Islands = Links(islands);
  control.OnGeneration = [&](const kv::TEvolver& e) { return SaveGeneration(islands, o, in, e, status); };
  const kv::TRunOutcome outcome = kv::RunGenerations(evolver, control);
  status.Finish();
  if (const int code = EndOfRun(islands, o, outcome, evolver.Generation()); code >= 0) return code;
  return Report(islands, o, in, evolver, StopWhy(outcome, watch.TimeUp.load(), o, evolver), before, watch.Seconds());
}

}  // namespace

int main(int argc, char** argv) {
  kv::CatchStopSignals();
  const TIslands islands = kv::evolve::StartIslands(&argc, &argv);
  int code = ExitFailed;
  try {
    code = Run(islands, argc, argv);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "kravlon-evolve: not enough memory\n");
    Broken = true;
  }
  kv::evolve::EndIslands(islands, code, !Broken);
  return code;
}
