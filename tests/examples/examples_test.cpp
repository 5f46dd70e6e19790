// The example programs in examples/: each compiles, keeps a PC alive when
// it plays alone under the options its header names, and a round-robin of
// all of them ends with results that add up. Who wins is never asserted:
// the programs are there to be improved.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "opcodes.h"
#include "tools.h"

namespace {

using namespace kvtest;

// ParseDump and PlayAndCheck both take the memory to be this many cells, so addresses run from 0
// to 79999 and the dump's sections are cut by it.
constexpr int32_t MemorySize = 80000;
constexpr int32_t MaxCellValue = 79999;
constexpr int32_t MaxPCs = 100;
// The limit PlayAndCheck assumes when a match's options hold no --limit.
constexpr int32_t DefaultLimit = 10;

// The examples are read here but compiled elsewhere: CompileExample works on a copy in a scratch
// folder.
const fs::path ExamplesDir = fs::path(KV_SOURCE_DIR) / "examples";

// A folder is listed in no fixed order, so the names are sorted: the pairs, and the start
// positions counted from them, stay the same from run to run.
std::vector<std::string> ExampleNames() {
  std::vector<std::string> names;
  std::error_code ignored;
  // With the error code a folder that cannot be opened gives an empty list instead of an exception
  // while the test parameters are being collected.
  for (const auto& entry : fs::directory_iterator(ExamplesDir, ignored))
    if (entry.path().extension() == ".kvs") names.push_back(entry.path().stem().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The words after "% options:" in the example's header.
std::vector<std::string> HeaderOptions(const std::string& source) {
  // The first matching line wins and the prefix is 10 characters long, so "% options: --limit 5"
  // gives "--limit" and "5". The search covers the whole source; HasItsHeader is what holds the
  // line to the header.
  for (const std::string& line : Lines(source))
    if (line.rfind("% options:", 0) == 0) return Words(line.substr(10));
  return {};
}

// Copies the example into the scratch folder and compiles it there; returns
// the image's path, or an empty path after a failure it has reported.
fs::path CompileExample(const std::string& name, const TTempDir& scratch) {
  const fs::path source = scratch.Path(name + ".kvs");
  fs::copy_file(ExamplesDir / (name + ".kvs"), source, fs::copy_options::overwrite_existing);
  const TRunResult compiled = RunTool(KRAVLON_COMPILE, {source.string()}, scratch);
  const fs::path image = scratch.Path(name + ".kvp");
  EXPECT_EQ(compiled.ExitCode, 0) << name << ": " << compiled.Out << compiled.Err;
  // The compiler's message must name the number of cells that really stand in the image, so the
  // count comes from the file.
  const size_t cells = ReadInts(image).size();
  EXPECT_EQ(compiled.Out, "Compiled " + std::to_string(cells) + " cells\n") << name;
  EXPECT_GT(cells, 0u) << name;
  // Only the exit code decides here: a wrong message or an empty image fails the test, yet the
  // path is still returned.
  return compiled.ExitCode == 0 ? image : fs::path();
}

// What --dump wrote: the memory, the owners and each player's PCs.
struct TFinalState {
  // The two vectors run in parallel: Illegal[i] is the counter of the PC at PCs[i].
  struct TPlayer {
    std::vector<int32_t> PCs;
    std::vector<int32_t> Illegal;
  };
  std::vector<int32_t> Cells;
  std::vector<int32_t> Owners;
  std::vector<TPlayer> Players;
};

// The layout is all cells, all owners, the number of players, then for each player its number of
// PCs and a pair of address and illegal counter per PC. One player with one PC makes 160000 + 1 +
// 1 + 2 = 160004 integers. After false the state may be partly filled.
bool ParseDump(const std::vector<int32_t>& v, TFinalState& state) {
  if (v.size() < 2 * MemorySize + 1) return false;
  state.Cells.assign(v.begin(), v.begin() + MemorySize);
  state.Owners.assign(v.begin() + MemorySize, v.begin() + 2 * MemorySize);
  size_t at = 2 * MemorySize;
  const int32_t count = v[at++];
  if (count < 1 || count > 15) return false;
  for (int32_t p = 0; p < count; ++p) {
    if (at >= v.size()) return false;
    const int32_t pcs = v[at++];
    // A negative count has to be refused before it is converted to size_t, and the room for all
    // pairs is checked once here, so the loop below can read without checks.
    if (pcs < 0 || pcs > MaxPCs || at + 2 * size_t(pcs) > v.size()) return false;
    TFinalState::TPlayer player;
    for (int32_t i = 0; i < pcs; ++i) {
      player.PCs.push_back(v[at++]);
      player.Illegal.push_back(v[at++]);
    }
    state.Players.push_back(player);
  }
  // Integers left over after the last player make the dump malformed too.
  return at == v.size();
}

// Options go to kravlon-run word by word as they stand; Rounds and Start become options of their
// own in PlayAndCheck.
struct TMatch {
  std::vector<std::string> Names;
  std::vector<std::string> Options;
  int Rounds = 0;
  int Start = 0;
};

struct TMatchOutcome {
  std::string Out;  // the text kravlon-run printed
  TFinalState State;
  std::vector<int64_t> AliveCounts;
};

// Plays the match and checks everything that must hold whoever wins: the
// dump is complete, every value, owner, PC and counter is in range, the
// printed cell and PC counts are the dump's, and the last line agrees with
// the number of players still alive.
TMatchOutcome PlayAndCheck(const TMatch& match, const std::map<std::string, fs::path>& images,
                           const TTempDir& scratch) {
  std::string title;
  for (const std::string& n : match.Names) title += n + " ";
  for (const std::string& o : match.Options) title += o + " ";
  title += "--start " + std::to_string(match.Start);
  // Each failure reported below carries the title, which tells the many matches of one test apart.
  SCOPED_TRACE(title);

  TMatchOutcome outcome;
  const fs::path dump = scratch.Path("state.dump");
  std::vector<std::string> args = match.Options;
  for (const std::string& a : {std::string("--rounds"), std::to_string(match.Rounds), std::string("--start"),
                               std::to_string(match.Start), std::string("--dump"), dump.string()})
    args.push_back(a);
  for (const std::string& n : match.Names) args.push_back(images.at(n).string());
  const TRunResult run = RunTool(KRAVLON_RUN, args, scratch);
  EXPECT_EQ(run.ExitCode, 0) << run.Err;
  outcome.Out = run.Out;

  TFinalState& state = outcome.State;
  // The checks below index Cells and Owners up to MemorySize, which holds only for a dump that was
  // parsed to its end.
  if (!ParseDump(ReadInts(dump), state)) {
    ADD_FAILURE() << "the dump is incomplete or malformed";
    return outcome;
  }
  const int32_t players = static_cast<int32_t>(match.Names.size());
  // The limit must be the one the match was played under: {"--limit", "5"} gives 5, and a last
  // word "--limit" without a value leaves the default.
  int32_t limit = DefaultLimit;
  const auto limitOption = std::find(match.Options.begin(), match.Options.end(), "--limit");
  if (limitOption != match.Options.end() && limitOption + 1 != match.Options.end()) limit = std::stoi(*(limitOption + 1));
  EXPECT_EQ(state.Players.size(), size_t(players));

  int64_t outOfRangeCells = 0, badOwners = 0, owned = 0;
  std::vector<int64_t> ownedBy(players, 0);
  for (int32_t a = 0; a < MemorySize; ++a) {
    if (state.Cells[a] < -MaxCellValue || state.Cells[a] > MaxCellValue) ++outOfRangeCells;
    const int32_t owner = state.Owners[a];
    // An owner is used as an index only after this range check. -1 passes it and is counted for
    // nobody: the cell has no owner.
    if (owner < -1 || owner >= players) ++badOwners;
    else if (owner >= 0) ++ownedBy[owner], ++owned;
  }
  EXPECT_EQ(outOfRangeCells, 0) << "cells outside -79999 ... 79999";
  EXPECT_EQ(badOwners, 0) << "owners that are no player";

  int alive = 0;
  for (size_t p = 0; p < state.Players.size(); ++p) {
    const auto& player = state.Players[p];
    // A player is alive as long as it has at least one PC, whatever cells it owns.
    if (!player.PCs.empty()) ++alive;
    for (size_t i = 0; i < player.PCs.size(); ++i) {
      EXPECT_GE(player.PCs[i], 0);
      EXPECT_LT(player.PCs[i], MemorySize);
      EXPECT_GE(player.Illegal[i], 0);
      // A limit of 0 or less leaves the counters without an upper bound to check.
      if (limit > 0) {
        EXPECT_LT(player.Illegal[i], limit) << "a live PC at or past the illegal limit";
      }
    }
  }

  // One line per player as the Results dialog writes it, then the end.
  const std::vector<std::string> lines = Lines(run.Out);
  EXPECT_EQ(lines.size(), size_t(players) + 1) << run.Out;
  const std::regex playerLine(R"((.+) owns (\d+) cells and has (\d+) active PCs)");
  int64_t printedTotal = 0;
  // The size checks above do not stop the function, so the loop ends at the shortest of the three
  // lists.
  for (int32_t p = 0; p < players && size_t(p) < lines.size() && size_t(p) < state.Players.size(); ++p) {
    std::smatch m;
    if (!std::regex_match(lines[p], m, playerLine)) {
      ADD_FAILURE() << "not a result line: " << lines[p];
      continue;
    }
    EXPECT_EQ(m[1].str(), match.Names[p]);
    EXPECT_EQ(std::stoll(m[2].str()), ownedBy[p]) << match.Names[p] << ": cells";
    EXPECT_EQ(std::stoll(m[3].str()), int64_t(state.Players[p].PCs.size())) << match.Names[p] << ": PCs";
    printedTotal += std::stoll(m[2].str());
  }
  // A line that is missing or was skipped adds nothing to the total, so it shows here as well if
  // its player owns cells.
  EXPECT_EQ(printedTotal, owned) << "the players' cells do not add up to the owned cells";

  if (!lines.empty()) {
    const std::string& last = lines.back();
    std::smatch m;
    // A match among several is over once fewer than two are alive, a lone player's only when it
    // has no PC left. With two players and one alive the last line must say "Match over"; one
    // player with a PC must end with "Stopped after".
    if (std::regex_match(last, m, std::regex(R"(Match over after (\d+) rounds)"))) {
      EXPECT_LE(std::stoi(m[1].str()), match.Rounds);
      EXPECT_LT(alive, players > 1 ? 2 : 1) << "over while enough players are alive";
    } else {
      EXPECT_EQ(last, "Stopped after " + std::to_string(match.Rounds) + " rounds");
      EXPECT_GE(alive, players > 1 ? 2 : 1) << "not over although too few players are alive";
    }
  }
  return outcome;
}

class Example : public ::testing::TestWithParam<std::string> {};

TEST_P(Example, HasItsHeader) {
  const std::string name = GetParam();
  const std::vector<std::string> lines = Lines(ReadFile(ExamplesDir / (name + ".kvs")));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0].rfind("% " + name + ".kvs - ", 0), 0u) << "first line: % NAME.kvs - what it is";
  int comments = 0;
  while (size_t(comments) < lines.size() && lines[comments].rfind('%', 0) == 0) ++comments;
  EXPECT_GE(comments, 5) << "the header says what it does, how it fights and which options it wants";
  int optionLines = 0;
  for (int i = 0; i < comments; ++i) optionLines += lines[i].rfind("% options:", 0) == 0;
  EXPECT_EQ(optionLines, 1) << "one line '% options: ...' in the header";
}

TEST_P(Example, KeepsAPCAliveWhenAlone) {
  const std::string name = GetParam();
  TTempDir scratch{"kv-examples"};
  const fs::path image = CompileExample(name, scratch);
  ASSERT_FALSE(image.empty());
  TMatch match{{name}, HeaderOptions(ReadFile(ExamplesDir / (name + ".kvs"))), 4000, 1234};
  const TMatchOutcome outcome = PlayAndCheck(match, {{name, image}}, scratch);
  // PlayAndCheck also returns after a dump it could not parse, so the player must be known to
  // exist before it is indexed.
  ASSERT_EQ(outcome.State.Players.size(), 1u);
  EXPECT_GE(outcome.State.Players[0].PCs.size(), 1u) << name << " has no PC left after 4000 rounds";
}

// The example's name becomes the test's name, and GoogleTest takes only letters, digits and
// underscores there: a file name with a dash would not do.
INSTANTIATE_TEST_SUITE_P(EveryExample, Example, ::testing::ValuesIn(ExampleNames()),
                         [](const auto& info) { return info.param; });

TEST(ExampleSet, UsesEveryInstruction) {
  // Comments are stripped first, so a mnemonic merely mentioned in one does not count. Words are
  // cut at "(", so "CPY_VAL(a" counts as CPY_VAL.
  std::set<std::string> used;
  for (const std::string& name : ExampleNames())
    for (const std::string& line : Lines(ReadFile(ExamplesDir / (name + ".kvs"))))
      for (std::string word : Words(StripComment(line))) used.insert(word.substr(0, word.find('(')));
  for (const kv::TOpInfo& op : kv::OpTable)
    EXPECT_TRUE(used.count(std::string(op.Mnemonic))) << op.Mnemonic << " is in no example";
}

// GoogleTest makes a new fixture for each test, so every test compiles all examples again into a
// scratch folder of its own. A fatal failure in SetUp keeps the test body from running.
class ExampleMatches : public ::testing::Test {
 protected:
  void SetUp() override {
    Names = ExampleNames();
    ASSERT_GE(Names.size(), 2u);
    for (const std::string& name : Names) {
      const fs::path image = CompileExample(name, Scratch);
      ASSERT_FALSE(image.empty()) << name;
      Images[name] = image;
    }
  }
  TTempDir Scratch{"kv-examples"};
  std::vector<std::string> Names;
  std::map<std::string, fs::path> Images;
};

// Every pair once, DUB allowed; and each match once more with the whole
// placement moved round the memory (past its end), which may change no
// result: every address is relative.
TEST_F(ExampleMatches, RoundRobinResultsAreSane) {
  int index = 0;
  for (size_t i = 0; i < Names.size(); ++i)
    for (size_t j = i + 1; j < Names.size(); ++j, ++index) {
      // The start differs from pair to pair: 0, 7919, 15838 and so on, wrapped at the memory's
      // end.
      const int start = (index * 7919) % MemorySize;
      TMatch match{{Names[i], Names[j]}, {"--dub"}, 2000, start};
      const std::string first = PlayAndCheck(match, Images, Scratch).Out;
      // Even pairs move back by 10 cells, odd ones on by 39990: pair 0 goes from 0 to 79990, pair
      // 1 from 7919 to 47909. The sum can pass the end, hence the remainder.
      match.Start = (start + 79990 - 40000 * (index % 2)) % MemorySize;
      EXPECT_EQ(PlayAndCheck(match, Images, Scratch).Out, first) << Names[i] << " against " << Names[j];
    }
}

// --at at the equal-gap places plays New Game's match, cell for cell;
// other distances between the same programs play other matches, which is
// what the tournaments' random placement relies on.
TEST_F(ExampleMatches, AtTheEqualGapsIsNewGamesMatch) {
  const auto play = [&](const std::vector<std::string>& placement, const std::vector<std::string>& names) {
    std::vector<std::string> args = placement;
    // The tool runs in the scratch folder, so the bare name at.dump lands there. Each call writes
    // it anew, which is why its bytes are returned and not its path.
    for (const std::string& a : {"--dub", "--json", "--rounds", "3000", "--dump", "at.dump"}) args.push_back(a);
    for (const std::string& n : names) args.push_back(Images.at(n).string());
    const TRunResult run = RunTool(KRAVLON_RUN, args, Scratch);
    EXPECT_EQ(run.ExitCode, 0) << run.Err;
    return std::pair{run.Out, ReadFile(Scratch.Path("at.dump"))};
  };
  const std::vector<std::string> three(Names.begin(), Names.begin() + 3);
  const auto [json, dump] = play({"--start", "79990"}, three);
  // The positions --json reports are the equal gaps' own.
  const std::smatch found = [&] {
    // The match points into json, which therefore has to outlive it. ASSERT cannot be used in a
    // lambda that returns a value; the size check after it stops the test instead.
    std::smatch m;
    EXPECT_TRUE(std::regex_search(json, m, std::regex(R"("positions":\[(\d+),(\d+),(\d+)\])"))) << json;
    return m;
  }();
  // The whole match and three groups make four; a failed search leaves none.
  ASSERT_EQ(found.size(), 4u);
  EXPECT_EQ(found[1].str(), "79990");
  const std::string at = found[1].str() + "," + found[2].str() + "," + found[3].str();
  EXPECT_EQ(play({"--at", at}, three), std::pair(json, dump));

  int differ = 0;
  for (size_t j = 1; j < Names.size(); ++j) {
    const std::vector<std::string> two{Names[0], Names[j]};
    differ += play({"--at", "0,20000"}, two).first != play({"--at", "0,50000"}, two).first;
  }
  EXPECT_GT(differ, 0) << "no distance between " << Names[0] << " and another program changes a match";
}

TEST_F(ExampleMatches, AllAgainstAllResultsAreSane) {
  // ParseDump accepts at most 15 players, so further examples are left out.
  std::vector<std::string> players(Names.begin(), Names.begin() + std::min<size_t>(Names.size(), 15));
  // Starting at the last address makes a program of more than one cell run on over the memory's
  // end.
  PlayAndCheck({players, {}, 3000, 79999}, Images, Scratch);
  PlayAndCheck({players, {"--dub", "--no-exe"}, 3000, 0}, Images, Scratch);
}

}  // namespace
