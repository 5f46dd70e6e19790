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
#include "optionbind.h"
#include "placement.h"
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
  kv::TMatchOptions Match;
  kv::TPlacement Placement = kv::TPlacement::Random;
  int32_t MinGap = kv::DefaultMinGap;
  std::optional<uint64_t> Seed;
  unsigned Threads = 0;
  bool Json = false;
  bool Quiet = false;
  std::string Journal;
  std::vector<std::string> Programs;
};

// The help's description; the most players of a match is the engine's.
std::string Description() {
  return "Plays a tournament between programs and ranks them.\n"
         "\n"
         "PROGRAM is a program image (*.kvp) or a source (*.kvs), compiled in memory as\n"
         "kravlon-compile would, writing no file. A program plays under its file name\n"
         "without folder and last extension.\n"
         "\n"
         "Modes: a round robin plays every pair of the programs; --against plays every\n"
         "program against each benchmark program (not ranked); --ffa puts all programs\n"
         "(2 to " + std::to_string(kv::MaxGamePlayers) + ") into every match, the player order rotated from match to match.\n"
         "In a pairing of two, half of the matches have each program as player 0.\n"
         "\n"
         "Placement: the memory is a ring and every address is relative, so only the\n"
         "distances between the programs tell two matches of one player order apart.\n"
         "random (the default) draws them for every match, at least --min-gap free cells\n"
         "between any two programs; equal keeps the equal gaps of kravlon-run and New\n"
         "Game, and then plays each distinct match once (one for each player order) and\n"
         "gives exact points. Every match is drawn from the seed, the pairing and the\n"
         "match index only, so it replays alone: kravlon-run --at A1,A2,... --rounds R\n"
         "with the same options and the images in the recorded order (the tables show\n"
         "the first match's command; --json gives every match's positions).\n"
         "\n"
         "Points: of two players a win scores 3, a tie (both alive at the round cap) 1,\n"
         "a loss 0; of W > 2 players each of the S alive at the end scores (W*W-1)/S.";
}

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
  std::optional<std::string> Matches, MaxRounds, Seed, Threads;
};

// Reads the number options into o: "" or the usage error.
std::string ReadNumbers(const TNumberWords& words, TToolOptions& o) {
  const auto read = [](const std::optional<std::string>& word, auto& target, auto lo, auto hi, const char* name,
                       const char* range) { return kv::ReadOptionNumber(word, target, lo, hi, name, range); };
  uint64_t seed = 0;
  for (const std::string& error :
       {read(words.Matches, o.Matches, 1u, 100000000u, "--matches", "1..100000000"),
        read(words.MaxRounds, o.MaxRounds, uint64_t{0}, UINT64_MAX, "--max-rounds", "a number >= 0"),
        read(words.Seed, seed, uint64_t{0}, UINT64_MAX, "--seed", "0..18446744073709551615"),
        read(words.Threads, o.Threads, 1u, 4096u, "--threads", "1..4096")})
    if (!error.empty()) return error;
  if (words.Seed) o.Seed = seed;
  return "";
}

// Reads the options of the table's rows (the match options and the
// placement) into o: "" or the usage error.
std::string ReadTableOptions(kv::TOptionWords& words, TToolOptions& o) {
  if (std::string error = words.Read(); !error.empty()) return error;
  words.ApplyTo(o.Match);
  kv::TTournament placed;
  for (const kv::TOptionRow* row : kv::PlacementOptionTable)
    if (const std::optional<int64_t> value = words.Value(*row)) kv::SetPlacementOption(placed, *row, *value);
  o.Placement = placed.Placement;
  o.MinGap = placed.MinGap;
  return "";
}

// The options and their help, in the order --help lists them.
void AddOptions(CLI::App& app, TToolOptions& o, TNumberWords& numbers, kv::TOptionWords& table) {
  // A number option given twice counts with its last value.
  const auto number = [&](const char* name, std::optional<std::string>& word, const std::string& help,
                          const char* type) {
    app.add_option(name, word, help)->type_name(type)->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  };
  number("--matches", numbers.Matches, "matches per pairing (default 100)", "M");
  number("--max-rounds", numbers.MaxRounds,
         "round cap of every match (default " + std::to_string(kv::DefaultMaxRounds) +
             "); at the cap the players still alive tie",
         "R");
  auto* against = app.add_option("--against", o.Against, "a benchmark program to play every PROGRAM against "
                                                          "(repeatable)")->type_name("FILE")->expected(1)->take_all();
  against->allow_extra_args(false);
  app.add_flag("--ffa", o.Ffa, "free-for-all: all programs in every match")->excludes(against);
  table.Add(app, kv::MatchOptionTable);
  table.Add(app, kv::PlacementOptionTable);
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
}

// Parses the command line; returns an exit status to end with, or -1 to go on.
int Parse(int argc, char** argv, TToolOptions& o, bool print) {
  CLI::App app(Description(), "kravlon-tournament");
  app.footer(Footer);
  app.set_version_flag("--version", std::string("kravlon-tournament ") + KV_VERSION);
  app.allow_extras();  // unknown options are told in this tool's words
  TNumberWords numbers;
  kv::TOptionWords table;
  AddOptions(app, o, numbers, table);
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
  if (const std::string error = ReadTableOptions(table, o); !error.empty()) return usage(error);
  if (o.Programs.empty()) return usage("no program given");
  if (o.Journal.empty() && app.count("--journal")) {
    if (print) std::fprintf(stderr, "kravlon-tournament: --journal needs a file name\n");
    return ExitUsage;
  }
  return -1;
}

// What rank 0 reads before the run: the tournament, and for each entrant
// the file it came from and the image kravlon-run replays it from.
struct TPrepared {
  kv::TTournament Tournament;
  std::vector<std::string> Paths, Images;
};

// A journal that is one of the programs (under any name or link) would
// overwrite it: the usage error, or "".
std::string JournalOverProgram(const TToolOptions& o) {
  if (o.Journal.empty()) return "";
  for (const std::vector<std::string>* files : {&o.Programs, &o.Against}) {
    for (const std::string& file : *files) {
      const kv::TResult<kv::TFileId> id = kv::FileIdOf(file);
      if (id && kv::IsOneOf(o.Journal, {*id}))
        return "--journal " + kv::Quoted(o.Journal) + " is the program file " + kv::Quoted(file) +
               ": it would be overwritten";
    }
  }
  return "";
}

// Reads or compiles the programs and the benchmark programs into p, saying
// the compiler's warnings; false when one failed (said too).
bool LoadAll(const TToolOptions& o, TPrepared& p) {
  std::vector<std::string> names;
  kv::tour::TLoadedPrograms programs = kv::tour::LoadPrograms(o.Programs, names);
  kv::tour::TLoadedPrograms benchmarks =
      programs.Ok ? kv::tour::LoadPrograms(o.Against, names) : kv::tour::TLoadedPrograms{};
  for (const kv::tour::TLoadedPrograms* loaded : {&programs, &benchmarks}) {
    // The compiler's warnings, so that a typo does not play silently.
    if (!o.Quiet)
      for (const std::string& line : loaded->Diagnostics) std::fprintf(stderr, "%s\n", line.c_str());
    if (!loaded->Ok) {
      std::fprintf(stderr, "kravlon-tournament: %s\n", loaded->Error.c_str());
      return false;
    }
  }
  p.Tournament.Programs = std::move(programs.Programs);
  p.Tournament.Benchmarks = std::move(benchmarks.Programs);
  p.Paths = o.Programs;
  p.Paths.insert(p.Paths.end(), o.Against.begin(), o.Against.end());
  p.Images = std::move(programs.Images);
  p.Images.insert(p.Images.end(), benchmarks.Images.begin(), benchmarks.Images.end());
  return true;
}

// Whether the tournament can be played; else the exit status, said.
int CheckPlayable(const TPrepared& p) {
  const kv::TTourCheck check = kv::CheckTournament(p.Tournament);
  if (check.Ok) return -1;
  if (check.Entrants.empty()) {
    std::fprintf(stderr, "kravlon-tournament: %s\nRun with --help for more information.\n", check.Message.c_str());
    return ExitUsage;
  }
  // Programs that cannot be placed together: named by their files.
  std::vector<std::string> files;
  for (int e : check.Entrants)
    files.push_back(Quoted(p.Paths[static_cast<size_t>(e)]) + " (" +
                    std::to_string(kv::Entrant(p.Tournament, e).Cells.size()) + " cells)");
  std::fprintf(stderr, "kravlon-tournament: %s %s\n", kv::JoinNames(files).c_str(), check.Reason.c_str());
  return ExitFailed;
}

// The seed: given, else the journal's when it resumes one, else the clock.
// False when the journal cannot be read (said).
bool SettleSeed(const TToolOptions& o, kv::TTournament& t) {
  if (o.Seed) {
    t.Seed = *o.Seed;
    return true;
  }
  std::optional<uint64_t> journalSeed;
  if (!o.Journal.empty()) {
    const kv::tour::TJournalPeek peek = kv::tour::PeekJournal(o.Journal);
    if (!peek.Ok) {
      std::fprintf(stderr, "kravlon-tournament: %s\n", peek.Error.c_str());
      return false;
    }
    journalSeed = peek.Seed;
  }
  t.Seed = journalSeed.value_or(kv::ClockSeed());
  return true;
}

// Rank 0's preparation: options, programs, check, seed. Returns an exit
// status to end with, or -1 with p filled.
int Prepare(int argc, char** argv, TToolOptions& o, TPrepared& p) {
  if (const int code = Parse(argc, argv, o, true); code >= 0) return code;
  if (const std::string error = JournalOverProgram(o); !error.empty()) {
    std::fprintf(stderr, "kravlon-tournament: %s\n", error.c_str());
    return ExitUsage;
  }
  if (!LoadAll(o, p)) return ExitFailed;
  kv::TTournament& t = p.Tournament;
  t.Mode = o.Ffa ? kv::TTourMode::FreeForAll : o.Against.empty() ? kv::TTourMode::RoundRobin : kv::TTourMode::Benchmark;
  t.MatchesPerPairing = o.Matches;
  t.MaxRounds = o.MaxRounds;
  t.Options = o.Match;
  t.Placement = o.Placement;
  t.MinGap = o.MinGap;
  t.Threads = o.Threads;
  if (const int code = CheckPlayable(p); code >= 0) return code;
  return SettleSeed(o, t) ? -1 : ExitFailed;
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

int Lead(const kv::tour::TSpread& spread, int argc, char** argv, TLeadState& state);

// Lead, with running out of memory (a plan of a hundred million matches
// takes gigabytes) ended by a message rather than an abort.
int LeadOrOutOfMemory(const kv::tour::TSpread& spread, int argc, char** argv) {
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
      kv::tour::ShareStart(spread, failed, none);
    }
    return OutOfMemory(state.Matches);
  }
}

// Rank 0's run: what it plays and where it keeps it.
struct TLeadRun {
  TToolOptions Options;
  TPrepared Prepared;
  kv::TPlan Plan;
  kv::TResults Results;
  std::unique_ptr<kv::tour::TJournal> Journal;
  std::atomic<bool> JournalFailed{false};

  const kv::TTournament& Tournament() const { return Prepared.Tournament; }
  // ", kept in the journal "FILE"" or "", for the messages of a run that stops.
  std::string Kept() const { return Journal ? ", kept in the journal " + kv::Quoted(Options.Journal) : ""; }
};

// Plans the run and opens its journal; an exit status to end with, or -1.
int OpenRun(int argc, char** argv, TLeadRun& run, TLeadState& state) {
  if (const int code = Prepare(argc, argv, run.Options, run.Prepared); code >= 0) return code;
  state.Matches = kv::PlannedMatches(run.Tournament());
  run.Plan = kv::TPlan(run.Tournament());
  run.Results.Reset(run.Plan);
  if (run.Options.Journal.empty()) return -1;
  run.Journal = std::make_unique<kv::tour::TJournal>();
  if (const std::string error = run.Journal->Open(run.Options.Journal, run.Tournament(), run.Plan, run.Results);
      !error.empty()) {
    std::fprintf(stderr, "kravlon-tournament: %s\n", error.c_str());
    return ExitFailed;
  }
  return -1;
}

// Plays every match not yet done over all ranks, with the progress bar and
// the journal; a lost rank is said the moment it is known.
kv::tour::TSpreadOutcome PlayAll(const kv::tour::TSpread& spread, TLeadRun& run) {
  kv::tour::TJournal* journal = run.Journal.get();
  if (journal && journal->Resumed() && !run.Options.Quiet)
    std::fprintf(stderr, "kravlon-tournament: %llu of %zu matches already in the journal %s\n",
                 static_cast<unsigned long long>(journal->Resumed()), run.Plan.size(),
                 kv::Quoted(run.Options.Journal).c_str());
  kv::tour::TProgressBar bar(!run.Options.Quiet, journal ? journal->Resumed() : 0);
  kv::TTourControl control;
  control.Cancel = &Stop;
  control.Finished = [&](const kv::TMatchRecord& record, const kv::TMatchResult& result) {
    if (journal && !journal->Append(record, result)) {
      run.JournalFailed = true;
      Stop = true;
    }
  };
  control.Progress = [&](uint64_t done, uint64_t total) { bar.Update(done, total); };
  // Said at once: after a lost process mpirun ends this one within moments.
  const auto failed = [&](const std::string& failure) {
    bar.Finish();
    const uint64_t done = journal ? journal->Held() : run.Results.DoneCount();
    std::fprintf(stderr, "kravlon-tournament: %s\n",
                 kv::RunFailedWords(failure, done, run.Plan.size(), run.Kept()).c_str());
    std::fflush(stderr);
  };
  const kv::tour::TSpreadOutcome outcome =
      kv::tour::LeadRun(spread, run.Tournament(), run.Plan, run.Results, control, failed);
  bar.Finish();
  return outcome;
}

// Closes the journal, leaving standard output or error opened on the
// journal's file (--journal /dev/stdout > FILE) to write at its own offset:
// past the journal's lines, not over them. "" or why the journal failed.
std::string CloseJournal(TLeadRun& run) {
  if (!run.Journal) return "";
  std::string error = run.Journal->Close();
  struct stat st {};
  if (const kv::TResult<kv::TFileId> id = kv::FileIdOf(run.Options.Journal))
    for (int fd : {STDOUT_FILENO, STDERR_FILENO})
      if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && kv::TFileId{st.st_dev, st.st_ino} == *id)
        ::lseek(fd, 0, SEEK_END);
  return error;
}

// How the run ended: the report when every match is done, else why not.
int Conclude(TLeadRun& run, const kv::tour::TSpreadOutcome& outcome, const std::string& journalError) {
  const size_t done = run.Results.DoneCount();
  const size_t total = run.Plan.size();
  Broken = !outcome.Complete;
  if (!outcome.Failure.empty()) return ExitFailed;  // said as it happened
  // A match that could not be set up: CheckTournament rules it out, but
  // should it come, it is named and not taken for a stop.
  if (!run.Results.Error().empty()) {
    std::fprintf(stderr, "kravlon-tournament: %s\n",
                 kv::RunFailedWords(run.Results.Error(), done, total, run.Kept()).c_str());
    return ExitFailed;
  }
  // The journal failed: what counts as done is what it holds whole, since a
  // run resumed from it plays everything else again.
  if (run.JournalFailed || !journalError.empty()) {
    std::fprintf(stderr, "kravlon-tournament: %s; stopped with %llu of %zu matches done\n", journalError.c_str(),
                 static_cast<unsigned long long>(run.Journal->Held()), total);
    return ExitFailed;
  }
  if (!outcome.Complete) {
    const int signal = StopSignal.load();
    std::fprintf(stderr, "kravlon-tournament: stopped by %s with %zu of %zu matches done%s\n",
                 signal == SIGTERM ? "SIGTERM" : "SIGINT", done, total, run.Kept().c_str());
    return 128 + (signal ? signal : SIGINT);
  }
  const kv::TTournament& t = run.Tournament();
  const std::string report = run.Options.Json ? kv::JsonReport(t, run.Plan, run.Results)
                                              : kv::TextReport(t, run.Plan, run.Results, run.Prepared.Images);
  return PrintAll(report) ? ExitDone : ExitFailed;
}

int Lead(const kv::tour::TSpread& spread, int argc, char** argv, TLeadState& state) {
  TLeadRun run;
  const int code = OpenRun(argc, argv, run, state);
  // The other ranks wait for the tournament, or for the status to end with.
  std::vector<uint8_t> blob = code < 0 ? kv::TournamentBytes(run.Tournament()) : std::vector<uint8_t>{};
  int shared = code;
  kv::tour::ShareStart(spread, shared, blob);
  if (code >= 0) return code;
  state.Shared = true;
  const kv::tour::TSpreadOutcome outcome = PlayAll(spread, run);
  const std::string journalError = CloseJournal(run);
  return Conclude(run, outcome, journalError);
}

// A rank other than 0: the tournament comes from rank 0; only -j is its own.
int Serve(const kv::tour::TSpread& spread, int argc, char** argv) {
  TToolOptions o;
  Parse(argc, argv, o, false);
  int code = -1;
  std::vector<uint8_t> blob;
  kv::tour::ShareStart(spread, code, blob);
  if (code >= 0) return code;
  kv::TTournament t = kv::TournamentFromBytes(blob);
  t.Threads = o.Threads;
  try {
    code = kv::tour::ServeRun(spread, t, kv::TPlan(t), Stop);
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
  const kv::tour::TSpread spread = kv::tour::StartSpread(&argc, &argv);
  const int code = spread.Rank == 0 ? LeadOrOutOfMemory(spread, argc, argv) : Serve(spread, argc, argv);
  kv::tour::EndSpread(spread, code, !Broken);
  return code;
}
