// kravlon-tournament: ranks programs over many matches, on every core and,
// under mpirun, over several machines.
//
// Reads the options and the programs (images, or sources compiled in
// memory), plans the tournament, resumes its journal if one is given, plays
// the matches and prints the standings and the matrix (or one JSON object).
// Exit status: 0 done; 1 a program, the journal or the output failed, or a
// process of the run was lost; 2 usage error; 128 + the signal when stopped
// by SIGINT or SIGTERM.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <CLI/CLI.hpp>

#include "clockseed.h"
#include "journal.h"
#include "printable.h"
#include "programs.h"
#include "progress.h"
#include "safewrite.h"
#include "spread.h"
#include "stopsignals.h"
#include "tournament.h"
#include "usage.h"

#ifndef KV_VERSION
#define KV_VERSION "0"
#endif

namespace {

using kv::Quoted;

using kv::ExitDone;
using kv::ExitFailed;
using kv::ExitUsage;

// Set by SIGINT and SIGTERM; the threads look at it between rounds.
std::atomic<bool>& Stop = kv::StopRequested;
using kv::StopSignal;

// The run ended by a lost process or a signal: MPI cannot end in order.
bool Broken = false;

struct TToolOptions {
  uint32_t Matches = kv::DefaultMatchesPerPairing;
  uint64_t MaxRounds = kv::DefaultMaxRounds;
  std::vector<std::string> Against;
  bool Ffa = false;
  bool Dub = false;
  bool NoExe = false;
  int Limit = 10;
  std::optional<uint64_t> Seed;
  unsigned Threads = 0;
  bool Json = false;
  bool Quiet = false;
  std::string Journal;
  std::vector<std::string> Programs;
};

constexpr const char* Description =
    "Plays a tournament between programs and ranks them.\n"
    "\n"
    "PROGRAM is a program image (*.kvp) or a source (*.kvs), compiled in memory as\n"
    "kravlon-compile would, writing no file. A program plays under its file name\n"
    "without folder and last extension.\n"
    "\n"
    "Modes: a round robin plays every pair of the programs; --against plays every\n"
    "program against each benchmark program (not ranked); --ffa puts all programs\n"
    "(2 to 15) into every match, the player order rotated from match to match.\n"
    "In a pairing of two, half of the matches have each program as player 0.\n"
    "Player 0's first PC is drawn from the seed, the pairing and the match index, so\n"
    "every match replays alone: kravlon-run --start A --rounds R with the same\n"
    "options and the images in the recorded order.\n"
    "\n"
    "Points: of two players a win scores 3, a tie (both alive at the round cap) 1,\n"
    "a loss 0; of W > 2 players each of the S alive at the end scores (W*W-1)/S.";

constexpr const char* Footer =
    "Under mpirun (mpirun -np K kravlon-tournament ...) the matches are spread over\n"
    "the processes; the output is the same as in one process.\n"
    "\n"
    "Exit status: 0 done; 1 a program cannot be read, compiled or placed, the\n"
    "journal is refused or cannot be written, or a process of the run was lost;\n"
    "2 usage error; 130 or 143 stopped by SIGINT or SIGTERM (the journal keeps\n"
    "every finished match).";

// The number options as given, read by Number after CLI11 has parsed.
struct TNumberWords {
  std::optional<std::string> Matches, MaxRounds, Limit, Seed, Threads;
};

// Reads the number options into o: "" or the usage error.
std::string ReadNumbers(const TNumberWords& words, TToolOptions& o) {
  const auto read = [](const std::optional<std::string>& word, auto& target, auto lo, auto hi, const char* name,
                       const char* range) { return kv::ReadOptionNumber(word, target, lo, hi, name, range); };
  uint64_t seed = 0;
  for (const std::string& error :
       {read(words.Matches, o.Matches, 1u, 100000000u, "--matches", "1..100000000"),
        read(words.MaxRounds, o.MaxRounds, uint64_t{0}, UINT64_MAX, "--max-rounds", "a number >= 0"),
        read(words.Limit, o.Limit, 0, 255, "--limit", "0..255"),
        read(words.Seed, seed, uint64_t{0}, UINT64_MAX, "--seed", "0..18446744073709551615"),
        read(words.Threads, o.Threads, 1u, 4096u, "--threads", "1..4096")})
    if (!error.empty()) return error;
  if (words.Seed) o.Seed = seed;
  return "";
}

// Parses the command line; returns an exit status to end with, or -1 to go on.
int Parse(int argc, char** argv, TToolOptions& o, bool print) {
  CLI::App app(Description, "kravlon-tournament");
  app.footer(Footer);
  app.set_version_flag("--version", std::string("kravlon-tournament ") + KV_VERSION);
  app.allow_extras();  // unknown options are told in this tool's words
  TNumberWords numbers;
  // A number option given twice counts with its last value.
  const auto number = [&](const char* name, std::optional<std::string>& word, const char* help, const char* type) {
    app.add_option(name, word, help)->type_name(type)->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  };
  number("--matches", numbers.Matches, "matches per pairing (default 100)", "M");
  number("--max-rounds", numbers.MaxRounds,
         "round cap of every match (default 80000); at the cap the players still alive tie", "R");
  auto* against = app.add_option("--against", o.Against, "a benchmark program to play every PROGRAM against "
                                                          "(repeatable)")->type_name("FILE")->expected(1)->take_all();
  against->allow_extra_args(false);
  app.add_flag("--ffa", o.Ffa, "free-for-all: all programs in every match")->excludes(against);
  app.add_flag("--dub", o.Dub, "DUB allowed (default: not allowed)");
  app.add_flag("--no-exe", o.NoExe, "EXE not allowed (default: allowed)");
  number("--limit", numbers.Limit, "illegal limit 0..255 (default 10)", "N");
  number("--seed", numbers.Seed, "seed of the tournament (default: from the clock; always printed)", "S");
  number("-j,--threads", numbers.Threads,
         "threads (default: one per core; never more than twice the cores nor more than the matches)", "N");
  app.add_flag("--json", o.Json, "print one JSON object with every match instead of the tables");
  app.add_option("--journal", o.Journal, "append every finished match to FILE; started again with the same "
                                         "arguments, play only the matches not in it")
      ->type_name("FILE")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app.add_flag("--quiet", o.Quiet, "no progress bar, no notes and no compiler warnings on standard error");
  app.add_option("PROGRAM", o.Programs, "the programs to rank")->type_name("");
  const auto usage = [&](const std::string& error) {
    if (print)
      std::fprintf(stderr, "kravlon-tournament: %s\nRun with --help for more information.\n", kv::Printable(error).c_str());
    return ExitUsage;
  };
  try {
    if (const std::string error = kv::ParseCommandLine(app, argc, argv, o.Programs); !error.empty()) return usage(error);
  } catch (const CLI::CallForHelp&) {
    if (print) std::fputs(app.help().c_str(), stdout);
    return std::fflush(stdout) == 0 ? ExitDone : ExitFailed;
  } catch (const CLI::CallForVersion&) {
    if (print) std::printf("kravlon-tournament %s\n", KV_VERSION);
    return std::fflush(stdout) == 0 ? ExitDone : ExitFailed;
  }
  if (const std::string error = ReadNumbers(numbers, o); !error.empty()) return usage(error);
  if (o.Programs.empty()) return usage("no program given");
  if (o.Journal.empty() && app.count("--journal")) {
    if (print) std::fprintf(stderr, "kravlon-tournament: --journal needs a file name\n");
    return ExitUsage;
  }
  return -1;
}

// Rank 0's preparation: options, programs, seed, check. Returns an exit
// status to end with, or -1 with tournament and paths filled.
int Prepare(int argc, char** argv, TToolOptions& o, kv::TTournament& t, std::vector<std::string>& paths) {
  if (const int code = Parse(argc, argv, o, true); code >= 0) return code;
  // A journal that is one of the programs (under any name or link) would
  // overwrite it.
  if (!o.Journal.empty()) {
    for (const std::vector<std::string>* files : {&o.Programs, &o.Against}) {
      for (const std::string& file : *files) {
        kv::TFileId id;
        if (!kv::FileIdOf(file, id) || !kv::IsOneOf(o.Journal, {id})) continue;
        std::fprintf(stderr, "kravlon-tournament: --journal %s is the program file %s: it would be overwritten\n",
                     kv::Quoted(o.Journal).c_str(), kv::Quoted(file).c_str());
        return ExitUsage;
      }
    }
  }
  std::vector<std::string> names;
  kvtour::TLoadedPrograms programs = kvtour::LoadPrograms(o.Programs, names);
  kvtour::TLoadedPrograms benchmarks = programs.Ok ? kvtour::LoadPrograms(o.Against, names) : kvtour::TLoadedPrograms{};
  for (const kvtour::TLoadedPrograms* loaded : {&programs, &benchmarks}) {
    // The compiler's warnings, so that a typo does not play silently.
    if (!o.Quiet)
      for (const std::string& line : loaded->Diagnostics) std::fprintf(stderr, "%s\n", line.c_str());
    if (!loaded->Ok) {
      std::fprintf(stderr, "kravlon-tournament: %s\n", loaded->Error.c_str());
      return ExitFailed;
    }
  }
  t.Programs = std::move(programs.Programs);
  t.Benchmarks = std::move(benchmarks.Programs);
  t.Mode = o.Ffa ? kv::TTourMode::FreeForAll : o.Against.empty() ? kv::TTourMode::RoundRobin : kv::TTourMode::Benchmark;
  t.MatchesPerPairing = o.Matches;
  t.MaxRounds = o.MaxRounds;
  t.Options = {o.Dub, !o.NoExe, static_cast<uint8_t>(o.Limit)};
  t.Threads = o.Threads;
  paths = o.Programs;
  paths.insert(paths.end(), o.Against.begin(), o.Against.end());

  const kv::TTourCheck check = kv::CheckTournament(t);
  if (!check.Ok) {
    if (check.Entrants.empty()) {
      std::fprintf(stderr, "kravlon-tournament: %s\nRun with --help for more information.\n", check.Message.c_str());
      return ExitUsage;
    }
    // Programs that cannot be placed together: name their files.
    std::vector<std::string> files;
    for (int e : check.Entrants)
      files.push_back(Quoted(paths[static_cast<size_t>(e)]) + " (" + std::to_string(kv::Entrant(t, e).Cells.size()) +
                      " cells)");
    std::fprintf(stderr, "kravlon-tournament: %s do not fit into the memory together (%d cells)\n",
                 kv::JoinNames(files).c_str(), kv::MemSize);
    return ExitFailed;
  }

  // The seed: given, else the journal's when it resumes one, else the clock.
  if (o.Seed) {
    t.Seed = *o.Seed;
  } else {
    std::optional<uint64_t> journalSeed;
    if (!o.Journal.empty()) {
      const kvtour::TJournalPeek peek = kvtour::PeekJournal(o.Journal);
      if (!peek.Ok) {
        std::fprintf(stderr, "kravlon-tournament: %s\n", peek.Error.c_str());
        return ExitFailed;
      }
      journalSeed = peek.Seed;
    }
    t.Seed = journalSeed.value_or(kv::ClockSeed());
  }
  return -1;
}

bool PrintAll(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "kravlon-tournament: cannot write the results: %s\n", std::strerror(errno));
    return false;
  }
  return true;
}

// The memory ran out while the matches were planned or reported.
int OutOfMemory(uint64_t matches) {
  std::fprintf(stderr, "kravlon-tournament: not enough memory for %llu matches\n",
               static_cast<unsigned long long>(matches));
  return ExitFailed;
}

// What a run got to, for the message when the memory runs out.
struct TLeadState {
  uint64_t Matches = 0;  // the tournament's, once it is known
  bool Shared = false;   // the other ranks have the tournament
};

int Lead(const kvtour::TSpread& spread, int argc, char** argv, TLeadState& state);

// Lead, with running out of memory (a plan of a hundred million matches
// takes gigabytes) ended by a message rather than an abort.
int LeadOrOutOfMemory(const kvtour::TSpread& spread, int argc, char** argv) {
  TLeadState state;
  try {
    return Lead(spread, argc, argv, state);
  } catch (const std::bad_alloc&) {
    // Before the start is shared the other ranks wait for it: they are told
    // to end with the failure. After it they may be waiting for work, and
    // MPI cannot end in order.
    if (state.Shared) {
      Broken = true;
    } else {
      int failed = ExitFailed;
      std::vector<uint8_t> none;
      kvtour::ShareStart(spread, failed, none);
    }
    return OutOfMemory(state.Matches);
  }
}

int Lead(const kvtour::TSpread& spread, int argc, char** argv, TLeadState& state) {
  TToolOptions o;
  kv::TTournament t;
  std::vector<std::string> paths;
  int code = Prepare(argc, argv, o, t, paths);
  kv::TPlan plan;
  kv::TResults results;
  std::unique_ptr<kvtour::TJournal> journal;
  if (code < 0) {
    state.Matches = kv::PlannedMatches(t);
    plan = kv::TPlan(t);
    results.Reset(plan);
    if (!o.Journal.empty()) {
      journal = std::make_unique<kvtour::TJournal>();
      if (const std::string error = journal->Open(o.Journal, t, plan, results); !error.empty()) {
        std::fprintf(stderr, "kravlon-tournament: %s\n", error.c_str());
        code = ExitFailed;
      }
    }
  }
  // The other ranks wait for the tournament, or for the status to end with.
  std::vector<uint8_t> blob = code < 0 ? kv::TournamentBytes(t) : std::vector<uint8_t>{};
  int shared = code;
  kvtour::ShareStart(spread, shared, blob);
  if (code >= 0) return code;
  state.Shared = true;

  if (journal && journal->Resumed() && !o.Quiet)
    std::fprintf(stderr, "kravlon-tournament: %llu of %zu matches already in the journal %s\n",
                 static_cast<unsigned long long>(journal->Resumed()), plan.size(), kv::Quoted(o.Journal).c_str());

  kvtour::TProgressBar bar(!o.Quiet, journal ? journal->Resumed() : 0);
  std::atomic<bool> journalFailed{false};
  kv::TTourControl control;
  control.Cancel = &Stop;
  control.Finished = [&](const kv::TMatchRecord& record, const kv::TMatchResult& result) {
    if (journal && !journal->Append(record, result)) {
      journalFailed = true;
      Stop = true;
    }
  };
  control.Progress = [&](uint64_t done, uint64_t total) { bar.Update(done, total); };
  const std::string kept = journal ? ", kept in the journal " + kv::Quoted(o.Journal) : "";
  // Said at once: after a lost process mpirun ends this one within moments.
  const auto failed = [&](const std::string& failure) {
    bar.Finish();
    const uint64_t done = journal ? journal->Held() : results.DoneCount();
    std::fprintf(stderr, "kravlon-tournament: %s\n", kv::RunFailedWords(failure, done, plan.size(), kept).c_str());
    std::fflush(stderr);
  };
  const kvtour::TSpreadOutcome outcome = kvtour::LeadRun(spread, t, plan, results, control, failed);
  bar.Finish();

  std::string journalError = journal ? journal->Close() : "";
  if (journal) {
    // Standard output or error opened on the journal's file (--journal
    // /dev/stdout > FILE) writes at its own offset: past the journal's
    // lines, not over them.
    kv::TFileId id;
    struct stat st {};
    if (kv::FileIdOf(o.Journal, id))
      for (int fd : {STDOUT_FILENO, STDERR_FILENO})
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && kv::TFileId{st.st_dev, st.st_ino} == id)
          ::lseek(fd, 0, SEEK_END);
  }
  const size_t done = results.DoneCount();
  Broken = !outcome.Complete;
  if (!outcome.Failure.empty()) return ExitFailed;  // said by failed
  // A match that could not be set up: CheckTournament rules it out, but
  // should it come, it is named and not taken for a stop.
  if (!results.Error().empty()) {
    std::fprintf(stderr, "kravlon-tournament: %s\n",
                 kv::RunFailedWords(results.Error(), done, plan.size(), kept).c_str());
    return ExitFailed;
  }
  // The journal failed: what counts as done is what it holds whole, since a
  // run resumed from it plays everything else again.
  if (journalFailed || !journalError.empty()) {
    std::fprintf(stderr, "kravlon-tournament: %s; stopped with %llu of %zu matches done\n", journalError.c_str(),
                 static_cast<unsigned long long>(journal->Held()), plan.size());
    return ExitFailed;
  }
  if (!outcome.Complete) {
    const int signal = StopSignal.load();
    std::fprintf(stderr, "kravlon-tournament: stopped by %s with %zu of %zu matches done%s\n",
                 signal == SIGTERM ? "SIGTERM" : "SIGINT", done, plan.size(), kept.c_str());
    return 128 + (signal ? signal : SIGINT);
  }
  const std::string report = o.Json ? kv::JsonReport(t, plan, results) : kv::TextReport(t, plan, results);
  return PrintAll(report) ? ExitDone : ExitFailed;
}

// A rank other than 0: the tournament comes from rank 0; only -j is its own.
int Serve(const kvtour::TSpread& spread, int argc, char** argv) {
  TToolOptions o;
  Parse(argc, argv, o, false);
  int code = -1;
  std::vector<uint8_t> blob;
  kvtour::ShareStart(spread, code, blob);
  if (code >= 0) return code;
  kv::TTournament t = kv::TournamentFromBytes(blob);
  t.Threads = o.Threads;
  try {
    code = kvtour::ServeRun(spread, t, kv::TPlan(t), Stop);
  } catch (const std::bad_alloc&) {
    Broken = true;
    return OutOfMemory(kv::PlannedMatches(t));
  }
  Broken = Stop.load() || code != 0;
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  kv::CatchStopSignals();
  const kvtour::TSpread spread = kvtour::StartSpread(&argc, &argv);
  const int code = spread.Rank == 0 ? LeadOrOutOfMemory(spread, argc, argv) : Serve(spread, argc, argv);
  kvtour::EndSpread(spread, code, !Broken);
  return code;
}
