// kravlon-run: a match without a window, for scripts, tests and speed.
//
// Reads the options and the program files named on the command line (images,
// and sources compiled in memory as kravlon-tournament compiles them), sets
// the match up exactly as the New Game dialog would (full paths, players in
// the given order), runs rounds until the match is over or the round budget
// is spent, and prints the Results dialog's lines or one JSON object, with
// who last wrote each cell asked about (found by replaying the match from
// the snapshots a history took while it ran). The
// dump, the trace and the picture are written afterwards, each through the
// safe write; none of them may name a program image of the match.
// Exit status: 0 done, 1 setup or output failure, 2 usage error.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "arena.h"
#include "dump.h"
#include "filesetup.h"
#include "history.h"
#include "usage.h"
#include "match.h"
#include "numtext.h"
#include "optionbind.h"
#include "options.h"
#include "picture.h"
#include "printable.h"
#include "program.h"
#include "programfile.h"
#include "rewind.h"
#include "safewrite.h"

#ifndef KV_VERSION
#error "KV_VERSION must hold the project's version"
#endif

namespace {

constexpr uint64_t DefaultTraceEvery = 100;

// "0..79999": the addresses of the memory.
std::string Addresses() { return "0.." + std::to_string(kv::MemSize - 1); }

// The help text: the match options' lines come from their table, the
// figures from the engine.
std::string Usage() {
  const std::string cells = std::to_string(kv::MemSize);
  std::string text =
      "usage: kravlon-run [options] IMAGE...\n"
      "Runs a match of 1 to " + std::to_string(kv::MaxGamePlayers) +
      " program images without a window and prints the results.\n"
      "Players are taken in argument order; a player's name is its file name without\n"
      "folder and last extension. The programs follow one another with equal gaps\n"
      "from player 0's first PC, unless --at places each of them. An IMAGE whose name\n"
      "ends in .kvs (in any letter case) is a source, compiled in memory as\n"
      "kravlon-tournament compiles it; its warnings go to standard error.\n"
      "\n";
  for (const kv::TOptionRow* row : kv::MatchOptionTable) {
    std::string left = "  " + kv::OptionName(*row);
    if (!row->Value.empty()) left += " " + std::string(row->Value);
    left.resize(std::max<size_t>(left.size() + 1, 17), ' ');
    text += left + kv::OptionHelp(*row) + "\n";
  }
  return text +
         "  --seed N       seed of the draw of player 0's first PC (default: the clock)\n"
         "  --start A      player 0's first PC is A (" + Addresses() + "), no draw\n"
         "  --at A1,A2,... every player's first PC, one address " + Addresses() + " an image, in\n"
         "                 order (not with --seed or --start); programs may not overlap\n"
         "  --rounds N     run at most N rounds, N >= 0 (default: until the match is over);\n"
         "                 also --max-rounds N\n"
         "  --dump FILE    write the final state as little-endian 32-bit integers: " + cells + " cells,\n"
         "                 " + cells + " owners, the player count P, then for each player its PCCount\n"
         "                 followed by PCCount pairs (PC, Illegal) in slot order\n"
         "  --trace FILE   write CSV: a header, then the round, cells owned and live PCs of\n"
         "                 every player at round 0, every K rounds and at the end\n"
         "  --trace-every K  sample the trace every K rounds, K >= 1 (default " + std::to_string(DefaultTraceEvery) + ")\n"
         "  --png FILE     write the final memory picture (" + std::to_string(kv::PicWidth) + " x " +
         std::to_string(kv::PicHeight) + " PNG, a colour a player)\n"
         "  --last-write A after the run, tell who last wrote cell A (" + Addresses() + "): the round,\n"
         "                 player, PC slot, PC address and instruction; repeatable\n"
         "  --json         print one JSON object instead of text\n"
         "  --version      print the version\n"
         "  --help         print this text\n";
}

struct TOutput {
  const char* Option;  // "--dump"
  const char* What;    // "the dump", for messages
  std::string Path;
};

struct TRunOptions {
  kv::TMatchOptions Match;
  std::optional<uint64_t> Seed;
  std::optional<int32_t> Start;
  std::vector<int32_t> At;
  std::optional<uint64_t> MaxRounds;
  std::optional<std::string> Dump, Trace, Png;
  uint64_t TraceEvery = DefaultTraceEvery;
  std::vector<int32_t> LastWrite;
  bool Json = false;
  bool Help = false;
  bool Version = false;
  std::vector<std::string> Images;
};

// CLI11's words for an option without its value, in this tool's words.
std::string Reworded(const std::string& what) {
  if (what.starts_with("--") && what.find("required") != std::string::npos &&
      what.find("missing") != std::string::npos)
    return what.substr(0, what.find(':')) + " needs a value";
  return what;
}

// Parses the arguments; fails with the reason of a usage error.
kv::TResult<> Parse(int argc, char** argv, TRunOptions& options) {
  CLI::App app("kravlon-run", "kravlon-run");
  app.set_help_flag();  // the usage text above is the help
  app.allow_extras();   // unknown options are reported in this tool's words
  for (auto [name, target] : {std::pair{"--json", &options.Json}, {"--version", &options.Version}})
    app.add_flag(name, *target);
  kv::TOptionWords match;
  match.Add(app, kv::MatchOptionTable);
  app.add_flag("-h,--help", options.Help);
  std::optional<std::string> seed, start, at, maxRounds, every;
  for (auto [name, target] : {std::pair{"--seed", &seed}, {"--start", &start}, {"--at", &at},
                              {"--rounds,--max-rounds", &maxRounds}, {"--dump", &options.Dump},
                              {"--trace", &options.Trace}, {"--trace-every", &every}, {"--png", &options.Png}})
    app.add_option(name, *target)->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  std::vector<std::string> lastWrite;
  app.add_option("--last-write", lastWrite)->allow_extra_args(false)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  app.add_option("images", options.Images);
  if (std::string error = kv::FlagValueError(argc, argv, app); !error.empty()) return kv::TResult<>::Fail(error);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    return kv::TResult<>::Fail(Reworded(error.what()));
  }

  if (std::string error = kv::LeftoverError(app, options.Images); !error.empty()) return kv::TResult<>::Fail(error);

  const auto bad = [](const char* name, const std::string& value, const std::string& range) {
    return kv::TResult<>::Fail(kv::BadValue(name, value, range));
  };
  if (std::string error = match.Read(); !error.empty()) return kv::TResult<>::Fail(error);
  match.ApplyTo(options.Match);
  if (seed && !(options.Seed = kv::OptionNumber<uint64_t>(*seed, 0, UINT64_MAX)))
    return bad("--seed", *seed, "a number >= 0");
  if (start && !(options.Start = kv::OptionNumber<int32_t>(*start, 0, kv::MemSize - 1)))
    return bad("--start", *start, Addresses());
  if (at) {
    if (seed || start) return kv::TResult<>::Fail(std::string(seed ? "--seed" : "--start") + " and --at cannot be used together");
    std::string_view rest = *at;
    while (true) {
      const size_t comma = rest.find(',');
      const std::optional<int32_t> address = kv::OptionNumber<int32_t>(rest.substr(0, comma), 0, kv::MemSize - 1);
      if (!address) return bad("--at", *at, "addresses " + Addresses() + " separated by commas");
      options.At.push_back(*address);
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  for (const std::string& address : lastWrite) {
    const std::optional<int32_t> a = kv::OptionNumber<int32_t>(address, 0, kv::MemSize - 1);
    if (!a) return bad("--last-write", address, Addresses());
    options.LastWrite.push_back(*a);
  }
  if (maxRounds && !(options.MaxRounds = kv::OptionNumber<uint64_t>(*maxRounds, 0, UINT64_MAX)))
    return bad("--rounds", *maxRounds, "a number >= 0");
  if (every) {
    const auto k = kv::OptionNumber<uint64_t>(*every, 1, UINT64_MAX);
    if (!k) return bad("--trace-every", *every, "a number >= 1");
    if (!options.Trace) return kv::TResult<>::Fail("--trace-every needs --trace");
    options.TraceEvery = *k;
  }
  for (auto [name, path] : {std::pair{"--dump", &options.Dump}, {"--trace", &options.Trace}, {"--png", &options.Png}})
    if (*path && (*path)->empty()) return kv::TResult<>::Fail(std::string(name) + " needs a file name");

  if (options.Help || options.Version) return {};
  if (options.Images.empty()) return kv::TResult<>::Fail("no program image given");
  if (options.Images.size() > static_cast<size_t>(kv::MaxGamePlayers))
    return kv::TResult<>::Fail("at most " + std::to_string(kv::MaxGamePlayers) + " program images, " +
                             std::to_string(options.Images.size()) + " given");
  if (at && options.At.size() != options.Images.size())
    return kv::TResult<>::Fail("--at gives " + std::to_string(options.At.size()) + " addresses for " +
                             std::to_string(options.Images.size()) + " program images");
  return {};
}

// The path as the New Game dialog hands it over: absolute, without "."
// parts. ".." stays, since removing it would change the meaning of a path
// through a symbolic link. A last part "." or an ending "/" is kept, so that
// the message names what was given. The file itself is opened by the path
// as given, which may be shorter than the system's limit where this is not.
std::string FullPath(const std::string& image) {
  if (image.empty()) return image;
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(image, error);
  if (error) return image;
  std::filesystem::path clean;
  for (const auto& part : absolute)
    if (part != "." && !part.empty()) clean /= part;
  std::string full = clean.string();
  if (image.ends_with("/.")) full += "/.";
  else if (image.ends_with('/')) full += '/';
  return full;
}

std::string PlayerName(const std::string& image) { return std::filesystem::path(image).stem().string(); }

// The trace of a match: its CSV text, one row a sample.
class TTrace {
 public:
  explicit TTrace(const kv::TArena& arena) {
    std::vector<std::string> names;
    for (int k = 0; k < arena.PlayerCount; ++k) names.push_back(arena.Players[static_cast<size_t>(k)].Name);
    Text = kv::CsvHeader(names);
  }

  // A row for the arena's round, unless that round has its row already.
  void Sample(const kv::TArena& arena) {
    if (Last && *Last == arena.Rounds) return;
    Last = arena.Rounds;
    const std::vector<int32_t> cells = kv::OwnedCells(arena);
    Text += std::to_string(arena.Rounds);
    for (int k = 0; k < arena.PlayerCount; ++k) {
      Text += ',' + kv::NumberText(cells[static_cast<size_t>(k)]);
      Text += ',' + kv::NumberText(arena.Players[static_cast<size_t>(k)].PCCount);
    }
    Text += '\n';
  }

  std::string Text;

 private:
  std::optional<uint64_t> Last;
};

// Runs the match as RunMatch does, with a trace row every `every` rounds
// and once more at the end.
kv::TMatchOutcome RunTraced(kv::TArena& arena, std::optional<uint64_t> maxRounds, uint64_t every, TTrace& trace) {
  trace.Sample(arena);
  const kv::TMatchOutcome outcome = kv::RunMatchInSlices(arena, maxRounds, every, [&](const kv::TArena& a) {
    trace.Sample(a);
    return true;
  });
  trace.Sample(arena);
  return outcome;
}

// The last writes asked for, in the order asked.
using TLastWrites = std::vector<std::pair<int32_t, std::optional<kv::TLastWrite>>>;

nlohmann::ordered_json LastWriteJson(const kv::TArena& arena, int32_t address, const std::optional<kv::TLastWrite>& w) {
  nlohmann::ordered_json out;
  out["address"] = address;
  if (!w) {
    for (const char* key : {"round", "player", "slot", "pc", "instruction"}) out[key] = nullptr;
    return out;
  }
  out["round"] = w->Round;
  out["player"] = arena.Players[static_cast<size_t>(w->Player)].Name;
  out["slot"] = w->Slot;
  out["pc"] = w->Pc;
  out["instruction"] = kv::WriteInstructionText(*w);
  return out;
}

std::string ResultsJson(const kv::TArena& arena, const kv::TMatchOutcome& outcome,
                        const std::vector<int32_t>& positions, const TLastWrites& lastWrites) {
  nlohmann::ordered_json players = nlohmann::ordered_json::array();
  for (int k = 0; k < arena.PlayerCount; ++k) {
    const kv::TrPlayer& player = arena.Players[static_cast<size_t>(k)];
    players.push_back({{"name", player.Name}, {"cells", player.Cells}, {"pcs", player.PCCount}});
  }
  nlohmann::ordered_json results;
  results["players"] = std::move(players);
  results["positions"] = positions;
  results["rounds"] = outcome.Rounds;
  results["over"] = outcome.Over;
  const std::optional<int> winner = kv::Winner(arena);
  results["winner"] = winner ? nlohmann::ordered_json(arena.Players[static_cast<size_t>(*winner)].Name) : nullptr;
  // One cell asked: its object; several: their objects in the order asked.
  if (lastWrites.size() == 1) {
    results["last_write"] = LastWriteJson(arena, lastWrites[0].first, lastWrites[0].second);
  } else if (!lastWrites.empty()) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& [address, w] : lastWrites) list.push_back(LastWriteJson(arena, address, w));
    results["last_write"] = std::move(list);
  }
  // Names are file names, which need not be UTF-8: a stray byte becomes U+FFFD.
  return results.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::string ResultsText(const kv::TArena& arena, const kv::TMatchOutcome& outcome, const TLastWrites& lastWrites) {
  std::string out;
  for (int k = 0; k < arena.PlayerCount; ++k) {
    const kv::TrPlayer& player = arena.Players[static_cast<size_t>(k)];
    // The line starts with the name; only the name is made printable.
    const std::string line = kv::ResultLine(player);
    out += kv::Printable(player.Name) + line.substr(std::min(line.size(), player.Name.size())) + '\n';
  }
  out += (outcome.Over ? "Match over after " : "Stopped after ") + std::to_string(outcome.Rounds) + " rounds\n";
  for (const auto& [address, w] : lastWrites)
    out += kv::Printable("Cell " + std::to_string(address) + ": " + kv::LastWriteSentence(arena, w)) + '\n';
  return out;
}

// The problem may quote a file name or a value as given: it is shown
// printable, so that it holds to one line and sends the terminal nothing.
int UsageError(const std::string& problem) {
  std::fprintf(stderr, "kravlon-run: %s\n%s", kv::Printable(problem).c_str(), Usage().c_str());
  return 2;
}

// Prints text on standard output: 0, or 1 with a message when it cannot be written.
int PrintText(const std::string& text, const char* what) {
  std::fputs(text.c_str(), stdout);
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "kravlon-run: cannot write %s: %s\n", what, std::strerror(errno));
    return 1;
  }
  return 0;
}

// The outputs asked for, in the order they are written.
std::vector<TOutput> Outputs(const TRunOptions& options) {
  std::vector<TOutput> outputs;
  if (options.Dump) outputs.push_back({"--dump", "the dump", *options.Dump});
  if (options.Trace) outputs.push_back({"--trace", "the trace", *options.Trace});
  if (options.Png) outputs.push_back({"--png", "the picture", *options.Png});
  return outputs;
}

// An output that names a program image of the match (under any name or
// link) would destroy it; two outputs naming one file, existing or still to
// be made, would lose one.
kv::TResult<> OutputsAllowed(const std::vector<TOutput>& outputs, const std::vector<std::string>& images) {
  for (size_t i = 0; i < outputs.size(); ++i) {
    const TOutput& output = outputs[i];
    for (const std::string& image : images) {
      const kv::TResult<kv::TFileId> id = kv::FileIdOf(image);
      if (id && kv::IsOneOf(output.Path, {*id}))
        return kv::TResult<>::Fail(std::string(output.Option) + " \"" + output.Path + "\" is the program image \"" +
                                 image + "\": it would be overwritten");
    }
    const kv::TResult<kv::TDestinationId> id = kv::DestinationIdOf(output.Path);
    for (size_t j = 0; j < i; ++j) {
      const auto same = [&] {
        const kv::TResult<kv::TDestinationId> earlier = kv::DestinationIdOf(outputs[j].Path);
        return id && earlier && *earlier == *id;
      };
      if (outputs[j].Path == output.Path || same())
        return kv::TResult<>::Fail(std::string(outputs[j].Option) + " and " + output.Option + " name the same file");
    }
  }
  return {};
}

// The players in argument order; a source is compiled here, its warnings
// on standard error. False after a source that is no program, told there.
bool Entries(const std::vector<std::string>& images, std::vector<kv::TSetupEntry>& entries) {
  for (const std::string& image : images) {
    entries.push_back({PlayerName(image), FullPath(image), kv::ColorWhite, image});
    if (!kv::IsSourceName(image)) continue;
    // The setup's size check words a source that does not fit as it words an image.
    kv::TResult<kv::TProgramFile> source = kv::ReadProgramFile(image, std::numeric_limits<size_t>::max());
    if (!source) {
      std::fprintf(stderr, "%s\n", kv::Printable(source.Error().Message).c_str());
      return false;
    }
    for (const kv::TDiagnostic& d : source->Diagnostics)
      std::fprintf(stderr, "%s\n", kv::Printable(kv::FormatDiagnostic(image, d)).c_str());
    entries.back().Cells = std::move(source->Cells);
  }
  return true;
}

// Writes every output, each tried whatever became of the others: 0, or 1
// when one could not be written (told on standard error).
int WriteOutputs(const std::vector<TOutput>& outputs, const kv::TArena& arena, std::optional<TTrace>& trace) {
  int status = 0;
  for (const TOutput& output : outputs) {
    std::string bytes;
    if (output.Option == std::string_view("--dump")) {
      bytes = kv::DumpBytes(arena);
    } else if (output.Option == std::string_view("--trace")) {
      bytes = std::move(trace->Text);
    } else {
      kv::TPngResult png = kv::EncodePng(kv::PicWidth, kv::PicHeight, kv::PictureRgb(arena));
      if (!png.Ok) {
        std::fprintf(stderr, "kravlon-run: cannot write %s \"%s\": %s\n", output.What,
                     kv::Printable(output.Path).c_str(), png.Error.c_str());
        status = 1;
        continue;
      }
      bytes = std::move(png.Bytes);
    }
    if (const int error = kv::WriteFileSafely(output.Path, bytes)) {
      std::fprintf(stderr, "kravlon-run: cannot write %s \"%s\": %s\n", output.What,
                   kv::Printable(output.Path).c_str(), std::strerror(error));
      status = 1;
    }
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  TRunOptions options;
  if (const kv::TResult<> parsed = Parse(argc, argv, options); !parsed.Ok) return UsageError(parsed.Message);
  if (options.Help) return PrintText(Usage(), "the usage");
  if (options.Version) return PrintText("kravlon-run " KV_VERSION "\n", "the version");

  const std::vector<TOutput> outputs = Outputs(options);
  if (const kv::TResult<> allowed = OutputsAllowed(outputs, options.Images); !allowed.Ok) return UsageError(allowed.Message);
  // An output that cannot be written is told now, not after a long match.
  for (const TOutput& output : outputs) {
    if (const int error = kv::TSafeWrite(output.Path).Check()) {
      std::fprintf(stderr, "kravlon-run: cannot write %s \"%s\": %s\n", output.What,
                   kv::Printable(output.Path).c_str(), std::strerror(error));
      return 1;
    }
  }

  auto arena = std::make_unique<kv::TArena>();
  arena->SetDefaults();
  std::vector<kv::TSetupEntry> entries;
  if (!Entries(options.Images, entries)) return 1;
  const kv::TResult<> setup =
      kv::SetUpMatch(*arena, entries, {options.Seed, options.Start, options.Match, options.At});
  if (!setup.Ok) {
    // The message names the image as given; it holds no line break of its own.
    std::fprintf(stderr, "%s\n", kv::Printable(setup.Message).c_str());
    return 1;
  }

  std::vector<int32_t> positions;
  for (int k = 0; k < arena->PlayerCount; ++k) positions.push_back(arena->Players[static_cast<size_t>(k)].PC[1]);

  // Who wrote a cell is found by replaying from the history's snapshots.
  std::optional<kv::TRewind> rewind;
  if (!options.LastWrite.empty()) rewind.emplace().Start(*arena);

  std::optional<TTrace> trace;
  kv::TMatchOutcome outcome;
  if (options.Trace) {
    trace.emplace(*arena);
    outcome = RunTraced(*arena, options.MaxRounds, options.TraceEvery, *trace);
  } else {
    outcome = kv::RunMatch(*arena, options.MaxRounds);
  }
  arena->CountCells();
  TLastWrites lastWrites;
  for (const int32_t address : options.LastWrite) {
    kv::TResult<std::optional<kv::TLastWrite>> w = rewind->LastWrite(*arena, address);
    if (!w) {
      std::fprintf(stderr, "kravlon-run: %s\n", w.Error().Message.c_str());
      return 1;
    }
    lastWrites.emplace_back(address, *w);
  }

  if (PrintText(options.Json ? ResultsJson(*arena, outcome, positions, lastWrites)
                             : ResultsText(*arena, outcome, lastWrites),
                "the results") != 0)
    return 1;
  return WriteOutputs(outputs, *arena, trace);
}
