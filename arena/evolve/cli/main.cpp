// kravlon-evolve: breeds programs that beat a benchmark, on every core and,
// under mpirun, as islands on several machines.
//
// Reads the options, the benchmark programs and the seed programs (images,
// or sources compiled in memory), resumes the run in --out DIR if one is
// there, then steps the evolver a generation at a time until the
// generations or minutes are over or a signal comes, writing DIR after
// every generation. Exit status: 0 done; 1 a program or DIR cannot be read
// or written, or a process of the run was lost; 2 usage error; 128 + the
// signal when stopped by SIGINT or SIGTERM (DIR keeps the last generation).
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
#include "islands.h"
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

using kv::ExitDone;
using kv::ExitFailed;
using kv::ExitUsage;

// Set by SIGINT and SIGTERM.
std::atomic<bool>& Stop = kv::StopRequested;
using kv::StopSignal;
// The run ended by a lost process or a signal: MPI cannot end in order.
bool Broken = false;

struct TToolOptions {
  kv::TEvolveSettings Settings;
  std::optional<uint32_t> Generations;
  std::optional<double> Minutes;
  std::optional<uint64_t> Seed;
  std::vector<std::string> SeedPrograms;
  std::string Out;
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
    "kravlon-tournament --against plays them, so that the fitness of every program\n"
    "replays with the command written beside it. The best are varied (opcodes,\n"
    "operands, inserted, deleted, duplicated and swapped instructions, crossover at\n"
    "instruction boundaries) into the next generation.\n"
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
    "resumes and ends as an uninterrupted run would.\n"
    "\n"
    "Under mpirun (mpirun -np K kravlon-evolve ...) every process is an island with its\n"
    "own population; the best migrate to the next island every --migrate-every\n"
    "generations. Rank 0 writes DIR.\n"
    "\n"
    "Exit status: 0 done; 1 a program or DIR cannot be read or written, or a process\n"
    "of the run was lost; 2 usage error; 130 or 143 stopped by SIGINT or SIGTERM (DIR\n"
    "keeps the last whole generation).";

struct TNumberWords {
  std::optional<std::string> Population, MaxLength, Matches, Generations, Minutes, Seed, Limit, MaxRounds, Threads,
      Elite, Batch, MigrateEvery, Migrants;
};

using kv::BadValue;

std::string ReadNumbers(const TNumberWords& w, TToolOptions& o) {
  kv::TEvolveSettings& s = o.Settings;
  const auto read = [](const std::optional<std::string>& word, auto& target, auto lo, auto hi, const char* name,
                       const char* range) { return kv::ReadOptionNumber(word, target, lo, hi, name, range); };
  uint32_t generations = 0;
  uint64_t seed = 0;
  int limit = s.Options.Limit;
  for (const std::string& error :
       {read(w.Population, s.Population, 2u, 100000u, "--population", "2..100000"),
        read(w.MaxLength, s.MaxLength, 1u, 10000u, "--max-length", "1..10000"),
        read(w.Matches, s.Matches, 1u, 100000u, "--matches", "1..100000"),
        read(w.Generations, generations, 1u, 100000000u, "--generations", "1..100000000"),
        read(w.Seed, seed, uint64_t{0}, UINT64_MAX, "--seed", "0..18446744073709551615"),
        read(w.Limit, limit, 0, 255, "--limit", "0..255"),
        read(w.MaxRounds, s.MaxRounds, uint64_t{1}, UINT64_MAX, "--max-rounds", "a number >= 1"),
        read(w.Threads, s.Threads, 1u, 4096u, "--threads", "1..4096"),
        read(w.Elite, s.Elite, 0u, 100000u, "--elite", "0..100000"),
        read(w.Batch, s.Batch, 1u, 100000u, "--batch", "1..100000"),
        read(w.MigrateEvery, s.MigrateEvery, 1u, 100000u, "--migrate-every", "1..100000"),
        read(w.Migrants, s.Migrants, 0u, 100000u, "--migrants", "0..100000")})
    if (!error.empty()) return error;
  s.Options.Limit = static_cast<uint8_t>(limit);
  if (w.Generations) o.Generations = generations;
  if (w.Seed) o.Seed = seed;
  if (w.Minutes) {
    // Minutes may be a fraction ("0.5"): digits and at most one point.
    const std::string& text = *w.Minutes;
    char* end = nullptr;
    const bool digits = !text.empty() && text.find_first_not_of("0123456789.") == std::string::npos;
    const double minutes = digits ? std::strtod(text.c_str(), &end) : 0;
    if (!digits || end != text.c_str() + text.size() || !(minutes > 0) || minutes > 1e7)
      return BadValue("--minutes", text, "a number of minutes above 0");
    o.Minutes = minutes;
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

int Parse(int argc, char** argv, TToolOptions& o, bool print) {
  CLI::App app(DescriptionWithRates(), "kravlon-evolve");
  app.footer(Footer);
  app.set_version_flag("--version", std::string("kravlon-evolve ") + KV_VERSION);
  app.allow_extras();
  TNumberWords n;
  const auto number = [&](const char* name, std::optional<std::string>& word, const char* help, const char* type) {
    app.add_option(name, word, help)->type_name(type)->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  };
  number("--population", n.Population, "programs in the population (default 50)", "N");
  number("--max-length", n.MaxLength, "cells of a program at most (default 100)", "L");
  number("--matches", n.Matches, "matches against each benchmark program (default 20)", "M");
  number("--generations", n.Generations, "generations after the first population (default: until --minutes or Ctrl-C)",
         "G");
  number("--minutes", n.Minutes, "minutes of this run at most (whichever of --generations and --minutes ends first)",
         "T");
  number("--seed", n.Seed, "seed of the run (default: the resumed state's, else from the clock; always printed)", "S");
  app.add_option("--seed-program", o.SeedPrograms, "a program the first population starts from (repeatable)")
      ->type_name("FILE")
      ->expected(1)
      ->take_all()
      ->allow_extra_args(false);
  app.add_flag("--dub", o.Settings.Options.Dub, "DUB allowed (default: not allowed)");
  bool noExe = false;
  app.add_flag("--no-exe", noExe, "EXE not allowed (default: allowed)");
  number("--limit", n.Limit, "illegal limit 0..255 (default 10)", "N");
  number("--max-rounds", n.MaxRounds, "round cap of every match (default 80000)", "R");
  number("-j,--threads", n.Threads, "threads (default: one per core)", "N");
  std::vector<std::string> rateWords;
  app.add_option("--rate", rateWords, "a variation rate, e.g. insert=0.1 (repeatable; see above)")
      ->type_name("NAME=VALUE")
      ->expected(1)
      ->take_all()
      ->allow_extra_args(false);
  bool steady = false, noEarlyExit = false;
  app.add_flag("--steady-state", steady, "steady state: each step a batch of children replaces the worst "
                                         "(default: generations with an elite)");
  number("--elite", n.Elite, "generations: the best kept unchanged (default 5)", "E");
  number("--batch", n.Batch, "steady state: children per step (default: a quarter of the population)", "B");
  app.add_flag("--no-early-exit", noEarlyExit, "play every match of every program");
  number("--migrate-every", n.MigrateEvery, "islands: generations between migrations (default 10)", "G");
  number("--migrants", n.Migrants, "islands: programs sent each time (default 2)", "N");
  app.add_option("--out", o.Out, "write the run into DIR after every generation; resume from it")
      ->type_name("DIR")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app.add_flag("--json", o.Json, "print one JSON object at the end instead of the text");
  app.add_flag("--quiet", o.Quiet, "no progress line, no notes and no compiler warnings on standard error");
  app.add_option("BENCHMARK", o.Benchmarks, "the programs to beat")->type_name("");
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
  if (const std::string error = ReadNumbers(n, o); !error.empty()) return usage(error);
  for (const std::string& word : rateWords)
    if (const std::string error = ReadRate(word, o.Settings.Rates); !error.empty()) return usage(error);
  o.Settings.Options.Exe = !noExe;
  o.Settings.Selection = steady ? kv::TSelection::SteadyState : kv::TSelection::Generations;
  o.Settings.EarlyExit = !noEarlyExit;
  if (steady && !n.Elite) o.Settings.Elite = 0;
  if (o.Out.empty() && app.count("--out")) return usage("--out needs a folder name");
  if (o.Benchmarks.empty()) return usage("no benchmark program given");
  if (const kv::TResult<> check = kv::CheckSettings(o.Settings); !check.Ok) return usage(check.Message);
  return -1;
}

json IndividualJson(const kv::TIndividual& i) {
  return {{"cells", i.Cells},
          {"points_per_match", i.Fitness.PointsPerMatch},
          {"ci95", i.Fitness.Ci95},
          {"matches", i.Fitness.Played},
          {"planned", i.Fitness.Planned},
          {"complete", i.Fitness.Complete},
          {"seed", i.Fitness.Seed},
          {"id", i.Lineage.Id},
          {"generation", i.Lineage.Generation},
          {"parents", i.Lineage.Parents},
          {"variation", i.Lineage.Variation}};
}

// The progress line on standard error, drawn only on a terminal.
class TProgressLine {
 public:
  explicit TProgressLine(bool enabled) : Shown(enabled && ::isatty(STDERR_FILENO) == 1) {}
  void Draw(const std::string& text, bool force) {
    if (!Shown) return;
    const auto now = TClock::now();
    if (!force && Drawn && now - Last < std::chrono::milliseconds(100)) return;
    Last = now;
    Drawn = true;
    std::fprintf(stderr, "\r%s\x1b[K", text.c_str());
    std::fflush(stderr);
  }
  void Finish() {
    if (Drawn) std::fputs("\r\x1b[K", stderr);
    Drawn = false;
  }

 private:
  bool Shown;
  bool Drawn = false;
  TClock::time_point Last;
};

std::string Clock(double seconds) {
  const auto s = static_cast<long long>(seconds + 0.5);
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
  return text;
}

int Run(const kvevolve::TIslands& islands, int argc, char** argv) {
  const bool lead = islands.Rank == 0;
  TToolOptions o;
  if (const int code = Parse(argc, argv, o, lead); code >= 0) return code;
  const bool talk = lead && !o.Quiet;

  // Every rank reads the programs (the same files under the same arguments).
  std::vector<std::string> names;
  kvtour::TLoadedPrograms benchmarks = kvtour::LoadPrograms(o.Benchmarks, names);
  kvtour::TLoadedPrograms seeds = benchmarks.Ok ? kvtour::LoadPrograms(o.SeedPrograms, names) : kvtour::TLoadedPrograms{};
  bool failed = false;
  for (const kvtour::TLoadedPrograms* loaded : {&benchmarks, &seeds}) {
    if (talk)
      for (const std::string& line : loaded->Diagnostics) std::fprintf(stderr, "%s\n", line.c_str());
    if (!loaded->Ok && !failed) {
      failed = true;
      std::fprintf(stderr, "kravlon-evolve: %s\n", loaded->Error.c_str());
    }
  }

  // Rank 0 reads DIR and settles the seed; every rank gets its start.
  std::vector<std::string> starts;
  if (lead && !failed) {
    std::vector<std::string> states;
    if (!o.Out.empty()) {
      const kv::TEvolveDirRead read = kv::ReadEvolveDir(o.Out);
      if (!read.Result.Ok) {
        std::fprintf(stderr, "kravlon-evolve: %s\n", read.Result.Message.c_str());
        failed = true;
      } else if (read.Found) {
        const kv::TResult<> split = kv::SplitIslandStates(read.State, static_cast<size_t>(islands.Size), states);
        if (!split.Ok) {
          std::fprintf(stderr, "kravlon-evolve: %s: %s; nothing was changed\n",
                       kv::Quoted(o.Out + "/state.json").c_str(), split.Message.c_str());
          failed = true;
        } else if (!o.Seed) {
          o.Seed = kv::StateSeed(read.State);
        }
      }
    }
    const uint64_t seed = o.Seed.value_or(kv::MadeSeed(kv::ClockBits()));
    for (int k = 0; k < islands.Size; ++k)
      starts.push_back(json{{"failed", failed},
                            {"seed", seed},
                            {"state", states.empty() ? std::string() : states[static_cast<size_t>(k)]}}
                           .dump());
  }
  std::string start;
  if (!kvevolve::Scatter(islands, starts, start, Stop)) {
    Broken = true;
    if (lead) std::fprintf(stderr, "kravlon-evolve: a process of the run was lost before it began\n");
    return ExitFailed;
  }
  json startJson = json::parse(start, nullptr, false);
  if (!startJson.is_object()) {
    Broken = true;
    return ExitFailed;
  }
  failed = failed || startJson["failed"].get<bool>();
  bool anyFailed = failed;
  if (!kvevolve::AnyOf(islands, failed, anyFailed, Stop) || anyFailed) {
    return ExitFailed;
  }
  o.Settings.Seed = startJson["seed"].get<uint64_t>();

  std::vector<std::vector<int32_t>> seedCells;
  for (const kv::TTourProgram& p : seeds.Programs) seedCells.push_back(p.Cells);
  const kv::TEvolveSettings settings = o.Settings;
  kv::TEvolver evolver(settings, benchmarks.Programs, seedCells, islands.Rank, islands.Size);
  // Every island as rank 0 sees it: its own evolver, the others made from
  // their states (kept alive in others).
  const auto allIslands = [&](const std::vector<std::string>& states,
                              std::vector<std::unique_ptr<kv::TEvolver>>& others) {
    std::vector<const kv::TEvolver*> view;
    for (size_t k = 0; k < states.size(); ++k) {
      if (static_cast<int>(k) == islands.Rank) {
        view.push_back(&evolver);
        continue;
      }
      others.push_back(
          std::make_unique<kv::TEvolver>(settings, benchmarks.Programs, seedCells, static_cast<int>(k), islands.Size));
      others.back()->LoadState(states[k]);
      view.push_back(others.back().get());
    }
    return view;
  };
  if (const kv::TResult<> check = evolver.Check(); !check.Ok) {
    if (lead) std::fprintf(stderr, "kravlon-evolve: %s\n", check.Message.c_str());
    return ExitFailed;
  }
  const std::string state = startJson["state"].get<std::string>();
  bool refused = false;
  if (!state.empty()) {
    if (const kv::TResult<> load = evolver.LoadState(state); !load.Ok) {
      refused = true;
      std::fprintf(stderr, "kravlon-evolve: %s: %s; nothing was changed\n", kv::Quoted(o.Out + "/state.json").c_str(),
                   load.Message.c_str());
    }
  }
  if (!kvevolve::AnyOf(islands, refused, refused, Stop) || refused) return ExitFailed;
  if (talk) {
    std::fprintf(stderr, "kravlon-evolve: seed %llu\n", static_cast<unsigned long long>(settings.Seed));
    if (evolver.Started())
      std::fprintf(stderr, "kravlon-evolve: resumed at generation %u from %s\n", evolver.Generation(),
                   kv::Quoted(o.Out).c_str());
  }

  // Halt cancels a step: a signal, or the minutes running out.
  const auto begin = TClock::now();
  const double before = evolver.History().empty() ? 0 : evolver.History().back().Seconds;
  const auto sinceBegin = [&] { return std::chrono::duration<double>(TClock::now() - begin).count(); };
  std::atomic<bool> halt{false}, timeUp{false}, over{false};
  std::thread watcher([&] {
    while (!over.load()) {
      if (Stop.load()) halt = true;
      if (o.Minutes && sinceBegin() >= *o.Minutes * 60) {
        timeUp = true;
        halt = true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  struct TJoin {
    std::atomic<bool>& Over;
    std::thread& Thread;
    ~TJoin() {
      Over = true;
      Thread.join();
    }
  } join{over, watcher};

  TProgressLine line(talk);
  const uint64_t startEvaluations = evolver.History().empty() ? 0 : evolver.History().back().Evaluations;
  // During a step (total > 0): the generation being played and how far;
  // after it (total 0): the generation just made.
  const auto status = [&](uint32_t done, uint32_t total) {
    const double seconds = sinceBegin();
    const uint64_t evaluations =
        (evolver.History().empty() ? 0 : evolver.History().back().Evaluations) - startEvaluations + done;
    std::string left = "until Ctrl-C";
    std::optional<double> remaining;
    if (o.Minutes) remaining = std::max(0.0, *o.Minutes * 60 - seconds);
    const uint32_t stepsDone = static_cast<uint32_t>(evolver.History().size());
    if (o.Generations && seconds > 0 && evaluations > 0) {
      const double perProgram = seconds / static_cast<double>(evaluations);
      const double programsLeft =
          static_cast<double>(*o.Generations + 1 - std::min(*o.Generations + 1, stepsDone)) *
              static_cast<double>(settings.Population) - done;
      const double estimate = std::max(0.0, programsLeft) * perProgram;
      remaining = remaining ? std::min(*remaining, estimate) : estimate;
    }
    if (remaining) left = Clock(*remaining) + " left";
    const kv::THistoryRow last = evolver.History().empty() ? kv::THistoryRow{} : evolver.History().back();
    char text[256];
    char part[64] = "";
    if (total) std::snprintf(part, sizeof part, " (%u/%u)", done, total);
    std::snprintf(text, sizeof text, "generation %u%s: best %.3f, median %.3f, %.1f evaluations/s, %s",
                  !evolver.Started() ? 0 : evolver.Generation() + (total ? 1 : 0), part, last.Best, last.Median,
                  seconds > 0 ? static_cast<double>(evaluations) / seconds : 0.0, left.c_str());
    line.Draw(text, total == 0);
  };
  kv::TStepControl control;
  control.Cancel = &halt;
  control.Elapsed = [&] { return before + sinceBegin(); };
  if (lead) control.Progress = status;

  std::string failure;     // a save failed (rank 0) or a process was lost
  bool lost = false;
  for (;;) {
    const bool finished = (o.Generations && evolver.Started() && evolver.Generation() >= *o.Generations) ||
                          timeUp.load() || Stop.load();
    bool anyFinished = finished;
    if (!kvevolve::AnyOf(islands, finished, anyFinished, Stop)) {
      lost = true;
      break;
    }
    if (anyFinished) break;
    const std::string saved = islands.Size > 1 ? evolver.SaveState() : std::string();
    const bool stepped = evolver.Step(control);
    bool anyCut = !stepped;
    if (!kvevolve::AnyOf(islands, !stepped, anyCut, Stop)) {
      lost = true;
      break;
    }
    // A step cut short on one island is taken back on all, so that every
    // island stays at the same generation.
    if (anyCut) {
      if (stepped) evolver.LoadState(saved);
      break;
    }
    if (evolver.MigrationDue()) {
      json out = json::array();
      for (const kv::TIndividual& i : evolver.Emigrants()) out.push_back(IndividualJson(i));
      std::string incoming;
      if (!kvevolve::Ring(islands, out.dump(), incoming, Stop)) {
        lost = true;
        break;
      }
      std::vector<kv::TIndividual> immigrants;
      for (const json& j : json::parse(incoming, nullptr, false)) {
        kv::TIndividual i;
        i.Cells = j.at("cells").get<std::vector<int32_t>>();
        i.Hash = kv::CellsHash(i.Cells);
        i.Fitness.PointsPerMatch = j.at("points_per_match").get<double>();
        i.Fitness.Ci95 = j.at("ci95").get<double>();
        i.Fitness.Played = j.at("matches").get<uint32_t>();
        i.Fitness.Planned = j.at("planned").get<uint32_t>();
        i.Fitness.Complete = j.at("complete").get<bool>();
        i.Fitness.Seed = j.at("seed").get<uint64_t>();
        i.Lineage.Id = j.at("id").get<uint64_t>();
        i.Lineage.Generation = j.at("generation").get<uint32_t>();
        i.Lineage.Parents = j.at("parents").get<std::vector<uint64_t>>();
        i.Lineage.Variation = j.at("variation").get<std::string>();
        i.Evaluated = true;
        immigrants.push_back(std::move(i));
      }
      evolver.Immigrate(immigrants);
    }
    std::vector<std::string> states;
    if (!kvevolve::Gather(islands, evolver.SaveState(), states, Stop)) {
      lost = true;
      break;
    }
    bool saveFailed = false;
    if (lead && !o.Out.empty()) {
      std::vector<std::unique_ptr<kv::TEvolver>> others;
      const kv::TEvolveSnapshot snapshot = kv::SnapshotOf(allIslands(states, others), states, o.Benchmarks);
      if (const kv::TResult<> saved = kv::SaveEvolveDir(o.Out, snapshot); !saved.Ok) {
        failure = saved.Message;
        saveFailed = true;
      }
    }
    // Test hook: the rank named here ends abruptly after its first
    // generation, as a crashed machine would.
    if (const char* losing = std::getenv("KV_EVOLVE_TEST_LOSE_RANK");
        losing && islands.Size > 1 && std::atoi(losing) == islands.Rank)
      std::_Exit(1);
    bool anySaveFailed = saveFailed;
    if (!kvevolve::AnyOf(islands, saveFailed, anySaveFailed, Stop)) {
      lost = true;
      break;
    }
    if (anySaveFailed) break;
    if (lead) status(0, 0);
  }
  line.Finish();

  const uint32_t generation = evolver.Generation();
  const std::string kept = o.Out.empty() ? "" : "; " + kv::Quoted(o.Out) + " keeps generation " +
                                                    std::to_string(generation);
  if (lost) {
    Broken = true;
    if (lead) std::fprintf(stderr, "kravlon-evolve: a process of the run was lost%s\n", kept.c_str());
    return ExitFailed;
  }
  if (!failure.empty()) {
    if (lead) std::fprintf(stderr, "kravlon-evolve: %s\n", failure.c_str());
    return ExitFailed;
  }
  if (Stop.load()) {
    Broken = islands.Size > 1;
    const int signal = StopSignal.load();
    if (lead)
      std::fprintf(stderr, "kravlon-evolve: stopped by %s at generation %u%s\n", signal == SIGTERM ? "SIGTERM" : "SIGINT",
                   generation, kept.c_str());
    return 128 + (signal ? signal : SIGINT);
  }

  // The report: the champion of all islands.
  std::vector<std::string> states;
  if (!kvevolve::Gather(islands, evolver.SaveState(), states, Stop)) {
    Broken = true;
    return ExitFailed;
  }
  if (!lead) return ExitDone;
  std::vector<std::unique_ptr<kv::TEvolver>> others;
  const std::vector<const kv::TEvolver*> all = allIslands(states, others);
  const std::vector<kv::THistoryRow> history = kv::MergedHistory(all);
  const std::vector<kv::TIndividual> hall = kv::MergedHall(all, settings.HallSize);
  const kv::THistoryRow last = history.empty() ? kv::THistoryRow{} : history.back();
  const std::string championPath = o.Out.empty() ? "CHAMPION.kvs" : o.Out + "/best.kvs";
  std::string report;
  if (o.Json) {
    json j{{"seed", settings.Seed},          {"generation", generation}, {"islands", islands.Size},
           {"evaluations", last.Evaluations}, {"matches", last.Matches}, {"seconds", last.Seconds}};
    j["champion"] = hall.empty() ? json() : IndividualJson(hall.front());
    if (!hall.empty()) j["champion"]["replay"] = kv::ReplayCommand(settings, o.Benchmarks, hall.front(), championPath);
    j["hall"] = json::array();
    for (const kv::TIndividual& i : hall) j["hall"].push_back(IndividualJson(i));
    j["history"] = json::array();
    for (const kv::THistoryRow& r : history)
      j["history"].push_back({{"generation", r.Generation}, {"best", r.Best}, {"median", r.Median}, {"mean", r.Mean},
                              {"diversity", r.Diversity}, {"evaluations", r.Evaluations}, {"seconds", r.Seconds}});
    report = j.dump(2) + "\n";
  } else {
    char head[512];
    std::snprintf(head, sizeof head, "seed %llu, generation %u, %llu programs evaluated in %llu matches\n",
                  static_cast<unsigned long long>(settings.Seed), generation,
                  static_cast<unsigned long long>(last.Evaluations), static_cast<unsigned long long>(last.Matches));
    report = head;
    if (!hall.empty()) {
      report += "replay: " + kv::ReplayCommand(settings, o.Benchmarks, hall.front(), championPath) + "\n\n";
      report += kv::ProgramSource(settings, o.Benchmarks, hall.front(), "the champion of kravlon-evolve");
    }
  }
  std::fputs(report.c_str(), stdout);
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "kravlon-evolve: cannot write the results: %s\n", std::strerror(errno));
    return ExitFailed;
  }
  return ExitDone;
}

}  // namespace

int main(int argc, char** argv) {
  kv::CatchStopSignals();
  const kvevolve::TIslands islands = kvevolve::StartIslands(&argc, &argv);
  int code = ExitFailed;
  try {
    code = Run(islands, argc, argv);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "kravlon-evolve: not enough memory\n");
    Broken = true;
  }
  kvevolve::EndIslands(islands, code, !Broken);
  return code;
}
