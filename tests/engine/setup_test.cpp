// Match setup from program image files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "arena.h"
#include "filesetup.h"
#include "imagebytes.h"
#include "tempdir.h"

namespace {

namespace fs = std::filesystem;
using kv::TArena;

// Tests write small program images into a temporary folder, hand their paths to Start and then
// inspect the arena itself: PCs, owners, cells and options. GoogleTest builds a new fixture for
// every test, so arena and folder are never shared, and a test that needs an earlier match must
// create it first.
class Setup : public testing::Test {
 protected:
  void SetUp() override {
    Arena = std::make_unique<TArena>();
    Arena->SetDefaults();
  }

  // Writes a program image of the given cells (plus extra trailing bytes).
  std::string Image(const std::string& name, const std::vector<int32_t>& cells, const std::string& tail = "") {
    const std::string path = (Dir / name).string();
    kvtest::WriteImage(path, cells, tail);
    return path;
  }

  // The cells count up from `first`, so a value found in memory tells which cell of the program
  // landed there: 10 cells from 100 on hold 100 to 109.
  std::string Sized(const std::string& name, int cells, int32_t first = 1) {
    std::vector<int32_t> v(static_cast<size_t>(cells));
    std::iota(v.begin(), v.end(), first);
    return Image(name, v);
  }

  // With the default start of 0 and no seed the places are fully determined. Player i is named P0,
  // P1 and so on and gets the colour 0x010101 * (i + 1), so the second one is 0x020202.
  kv::TSetupResult Start(const std::vector<std::string>& paths, std::optional<int32_t> start = 0) {
    std::vector<kv::TSetupEntry> entries;
    for (size_t i = 0; i < paths.size(); ++i)
      entries.push_back({std::string(1, 'P').append(std::to_string(i)), paths[i],
                         static_cast<kv::TColor>(0x010101 * (i + 1))});
    return kv::SetUpMatch(*Arena, entries, {std::nullopt, start, {}});
  }

  // Scans the whole memory, not just the expected range, so a cell loaded to a wrong place is
  // counted too.
  int Owned(int player) const {
    int n = 0;
    for (int32_t owner : Arena->Owners) n += owner == player;
    return n;
  }

  // Puts a recognisable earlier match into the memory.
  void EarlierMatch() {
    Arena->ResetMemory();
    // Player 5 is in no table of the tests that call this, so its cells cannot be mistaken for
    // newly loaded ones.
    for (int32_t a = 0; a < kv::MemSize; a += 7) Arena->WriteCell(a, a % 1000, 5);
  }
  // Owners are compared as well as values because some written cells hold 0: address 7000 gives
  // 7000 % 1000 = 0, which only its owner tells from an unwritten cell.
  bool EarlierMatchIntact() const {
    for (int32_t a = 0; a < kv::MemSize; ++a) {
      const bool written = a % 7 == 0;
      if (Arena->Cells[static_cast<size_t>(a)] != (written ? a % 1000 : 0)) return false;
      if (Arena->Owners[static_cast<size_t>(a)] != (written ? 5 : kv::NoOwner)) return false;
    }
    return true;
  }

  // Temp must stay declared before Dir: members are initialised in order of declaration, and Dir
  // takes its path from Temp.
  kvtest::TTempDir Temp{"kv-setup"};
  const fs::path Dir = Temp.Path();
  std::unique_ptr<TArena> Arena;
};

TEST_F(Setup, TwoProgramsWithEqualGaps) {
  ASSERT_TRUE(Start({Sized("a.kvp", 10), Sized("b.kvp", 10, 100)}, 79995).Ok);
  EXPECT_EQ(Arena->PlayerCount, 2);
  EXPECT_EQ(Arena->Players[0].PC[1], 79995);
  // The free cells are shared out equally: (80000 - 20) / 2 = 39990 after each program. The second
  // one therefore starts 10 + 39990 = 40000 cells after the first, which wraps to 39995.
  EXPECT_EQ(Arena->Players[1].PC[1], kv::Wrap(79995 + 40000));
  EXPECT_EQ(Owned(0), 10);
  EXPECT_EQ(Owned(1), 10);
  EXPECT_EQ(Arena->Cells[79995], 1);
  EXPECT_EQ(Arena->Cells[4], 10);  // wrapped past the end
  EXPECT_EQ(Arena->Cells[static_cast<size_t>(kv::Wrap(79995 + 40000))], 100);
  for (int k = 0; k < 2; ++k) {
    EXPECT_EQ(Arena->Players[static_cast<size_t>(k)].Size, 10);
    EXPECT_EQ(Arena->Players[static_cast<size_t>(k)].PCCount, 1);
  }
  EXPECT_EQ(Arena->Players[1].Name, "P1");
  EXPECT_EQ(Arena->Players[1].Color, 0x020202u);
}

TEST_F(Setup, ThreeProgramsFromTheEnd) {
  ASSERT_TRUE(Start({Sized("a.kvp", 10), Sized("b.kvp", 20), Sized("c.kvp", 30)}, 79990).Ok);
  // The gap is rounded down: (80000 - 60) / 3 = 26646. From 79990, 10 cells and one gap lead to
  // 106646, which wraps to 26646; 20 cells and another gap lead to 53312. The 2 cells left over by
  // the division lie after the last program.
  EXPECT_EQ(Arena->Players[1].PC[1], 26646);
  EXPECT_EQ(Arena->Players[2].PC[1], 53312);
  for (int32_t a = 79990; a <= 79999; ++a) EXPECT_EQ(Arena->Owners[static_cast<size_t>(a)], 0);
  // The first program ends exactly on 79999, so this guards against loading one cell too many
  // round the end.
  EXPECT_EQ(Arena->Owners[0], kv::NoOwner);
  EXPECT_EQ(Arena->Owners[26646 + 19], 1);
  EXPECT_EQ(Arena->Owners[53312 + 29], 2);
  EXPECT_EQ(Arena->Owners[53312 + 30], kv::NoOwner);
}

TEST_F(Setup, ProgramWrapsAroundTheEnd) {
  ASSERT_TRUE(Start({Sized("a.kvp", 25)}, 79990).Ok);
  for (int32_t a = 79990; a <= 79999; ++a) EXPECT_EQ(Arena->Owners[static_cast<size_t>(a)], 0);
  // Ten cells, valued 1 to 10, fit before the end, so address 0 continues with 11 and address 14
  // holds the last value, 25.
  for (int32_t a = 0; a <= 14; ++a) EXPECT_EQ(Arena->Cells[static_cast<size_t>(a)], 11 + a);
  EXPECT_EQ(Arena->Owners[15], kv::NoOwner);
}

TEST_F(Setup, ExactlyFullMemoryFits) {
  ASSERT_TRUE(Start({Sized("a.kvp", 30000), Sized("b.kvp", 50000)}, 123).Ok);
  // No cell is free, so the gap is 0 and the second program follows directly at 123 + 30000,
  // wrapping round to end at 122.
  EXPECT_EQ(Arena->Players[1].PC[1], 30123);
  EXPECT_EQ(Owned(0) + Owned(1), kv::MemSize);
}

TEST_F(Setup, OneCellTooManyLoadsNothing) {
  EarlierMatch();
  // 80001 cells for 80000 places. Each program would fit alone; only the sum is too large.
  const auto result = Start({Sized("a.kvp", 30001), Sized("b.kvp", 50000)});
  EXPECT_FALSE(result.Ok);
  EXPECT_EQ(result.Message, "Player programs do not fit into virtual memory!");
  EXPECT_TRUE(EarlierMatchIntact());
  EXPECT_EQ(Arena->PlayerCount, 2);  // the table is already the new one
}

TEST_F(Setup, HugeFileIsRefusedWithoutReading) {
  // A sparse 4 GiB file: reading it would take long; its size alone decides.
  const std::string path = (Dir / "huge.kvp").string();
  {
    // Opening the stream creates the empty file, and the end of the block closes it before
    // resize_file, which needs an existing file.
    std::ofstream out(path);
  }
  std::error_code error;
  // 4 GiB is 2^32 bytes, or 1073741824 cells. A size cut to 32 bits would come out as 0 and pass
  // for an empty program, so this also checks that the size is kept in a wider type.
  fs::resize_file(path, 4ull << 30, error);
  if (error) GTEST_SKIP() << "no sparse file here: " << error.message();
  EarlierMatch();
  // The third path does not exist, yet the expected message is the one about fitting: the
  // oversized second file decides the result.
  const auto result = Start({Sized("a.kvp", 1), path, (Dir / "missing.kvp").string()});
  EXPECT_EQ(result.Message, kv::FitMessage);
  EXPECT_TRUE(EarlierMatchIntact());
}

TEST_F(Setup, ImageBytesAndValues) {
  // 7 bytes are one cell; values are clamped when loaded; a file of 0
  // bytes is a program that occupies nothing but still has a PC.
  const std::string odd = Image("odd.kvp", {123456}, "xyz");
  const std::string values = Image("values.kvp", {INT32_MIN, -79999, 79999, -1, INT32_MAX});
  const std::string empty = Image("empty.kvp", {});
  ASSERT_TRUE(Start({odd, values, empty}, 0).Ok);
  EXPECT_EQ(Arena->Players[0].Size, 1);
  EXPECT_EQ(Arena->Cells[0], 79999);
  EXPECT_EQ(Arena->Players[2].Size, 0);
  // The sizes are 1, 5 and 0 cells, so the gap is (80000 - 6) / 3 = 26664. The second program
  // starts at 26665 and the empty third one at 26665 + 5 + 26664 = 53334.
  const int32_t gap = (kv::MemSize - 6) / 3;
  const auto at = static_cast<size_t>(1 + gap);
  EXPECT_EQ(Arena->Players[1].PC[1], 1 + gap);
  EXPECT_EQ(std::vector<int32_t>(Arena->Cells.begin() + at, Arena->Cells.begin() + at + 5),
            (std::vector<int32_t>{-79999, -79999, 79999, -1, 79999}));
  EXPECT_EQ(Arena->Players[2].PC[1], 1 + gap + 5 + gap);
  EXPECT_EQ(Arena->Players[2].PCCount, 1);
  EXPECT_EQ(Owned(2), 0);
}

TEST_F(Setup, MissingSecondFileNamedByItsPath) {
  EarlierMatch();
  const std::string missing = (Dir / "gone.kvp").string();
  const auto result = Start({Sized("a.kvp", 3), missing, Sized("c.kvp", 3)});
  EXPECT_FALSE(result.Ok);
  // The first file is good, but its cells must not be loaded either: the memory stays as it was,
  // while the player table already lists all three entries, including the one after the missing
  // file.
  EXPECT_EQ(result.Message, "\"" + missing + "\" is not a valid Kravlon Program!");
  EXPECT_EQ(Arena->PlayerCount, 3);
  EXPECT_EQ(Arena->Players[2].Name, "P2");
  EXPECT_EQ(Arena->Players[1].ProgramPath, missing);
  EXPECT_TRUE(EarlierMatchIntact());
}

TEST_F(Setup, OnlyRegularFilesArePrograms) {
  // A folder, a device and a pipe with no writer (which must not block).
  const std::string fifo = (Dir / "pipe.kvp").string();
  // Opening a FIFO for reading normally waits until a writer appears, so a setup that simply
  // opened it would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {Dir.string(), std::string("/dev/zero"), fifo, std::string("")}) {
    const auto result = Start({path});
    EXPECT_EQ(result.Message, kv::FileOpenMessage(path)) << path;
  }
}

TEST_F(Setup, UnreadableFile) {
  const std::string path = Sized("locked.kvp", 3);
  ::chmod(path.c_str(), 0);
  // Root can read a file whatever its mode bits, so the test asks for the actual access rather
  // than relying on the chmod.
  if (::access(path.c_str(), R_OK) == 0) GTEST_SKIP() << "running with rights to read any file";
  EXPECT_EQ(Start({path}).Message, kv::FileOpenMessage(path));
}

TEST_F(Setup, ListSizeOutOfRangeChangesNothing) {
  ASSERT_TRUE(Start({Sized("a.kvp", 3)}).Ok);
  const auto a = (Dir / "a.kvp").string();
  EXPECT_EQ(Start({}).Message, kv::NoPlayersMessage);
  EXPECT_EQ(Start(std::vector<std::string>(16, a)).Message, "Kravlon is limited to 15 players!");
  // Unlike a missing or oversized file, a list of the wrong length is refused before the player
  // table is replaced, so the one player of the first setup remains.
  EXPECT_EQ(Arena->PlayerCount, 1);
  // The same file may appear several times; each entry becomes a player of its own.
  EXPECT_TRUE(Start(std::vector<std::string>(15, a)).Ok);
  EXPECT_EQ(Arena->PlayerCount, 15);
}

TEST_F(Setup, SeedAndDrawOfTheFirstPC) {
  const std::vector<std::string> one = {Sized("a.kvp", 3)};
  std::vector<int32_t> drawn;
  // Seed 1 comes twice, with another draw in between, to show that the place depends on the seed
  // alone and not on earlier draws.
  for (uint64_t seed : {1ull, 2ull, 1ull, 99ull}) {
    ASSERT_TRUE(kv::SetUpMatch(*Arena, {{"A", one[0], kv::ColorWhite}}, {seed, std::nullopt, {}}).Ok);
    drawn.push_back(Arena->Players[0].PC[1]);
  }
  EXPECT_EQ(drawn[0], drawn[2]);
  EXPECT_NE(drawn[0], drawn[1]);
  EXPECT_NE(drawn[1], drawn[3]);
  // Start fixes the PC whatever the seed.
  ASSERT_TRUE(kv::SetUpMatch(*Arena, {{"A", one[0], kv::ColorWhite}}, {7, 4242, {}}).Ok);
  EXPECT_EQ(Arena->Players[0].PC[1], 4242);
}

TEST_F(Setup, NewMatchReplacesTheOldOne) {
  ASSERT_TRUE(Start({Sized("a.kvp", 3), Sized("b.kvp", 3)}).Ok);
  // These three lines dirty what a setup has to reset. Address 40 lies outside the new program's
  // 500 to 503, so it can only become 0 by clearing the memory, not by being overwritten.
  Arena->Players[0].PCCount = 17;
  Arena->Players[0].Illegal[1] = 6;
  Arena->WriteCell(40, 9, 1);
  ASSERT_TRUE(Start({Sized("c.kvp", 4)}, 500).Ok);
  EXPECT_EQ(Arena->PlayerCount, 1);
  EXPECT_EQ(Arena->Players[0].PCCount, 1);
  EXPECT_EQ(Arena->Players[0].Illegal[1], 0);
  EXPECT_EQ(Arena->Cells[40], 0);
  EXPECT_EQ(Owned(1), 0);
  EXPECT_EQ(Owned(0), 4);
}

TEST_F(Setup, FreshPictureThroughTheHook) {
  struct Window {
    int clears = 0;
  } window;
  std::vector<uint32_t> picture(kv::MemSize, 0);
  // The arena now holds raw pointers to two locals of this test, so no match may be set up or run
  // on it once the body has ended.
  Arena->Pixels = picture.data();
  Arena->Hooks.Context = &window;
  Arena->Hooks.ClearPicture = [](void* c) { ++static_cast<Window*>(c)->clears; };
  ASSERT_TRUE(Start({Sized("a.kvp", 3)}, 10).Ok);
  EXPECT_EQ(window.clears, 1);
  // The program covers 10 to 12, so 12 is its last pixel and 13 the first beyond it. A pixel is
  // the player's colour with 0xFF in the top byte.
  EXPECT_EQ(picture[12], 0xFF010101u);
  EXPECT_EQ(picture[13], 0u);
}

// The match options go in with a setup that succeeds and only then: a
// failed one leaves the options of the match before it.
TEST_F(Setup, OptionsTakenOnlyBySuccess) {
  // The values are Dub, Exe and Limit in that order, each different from what the arena has after
  // SetDefaults as far as the checks below look at it.
  const kv::TMatchOptions chosen{true, false, 3};
  const std::string a = Sized("a.kvp", 3);
  ASSERT_FALSE(kv::SetUpMatch(*Arena, {{"A", (Dir / "gone.kvp").string()}}, {std::nullopt, 0, chosen}).Ok);
  EXPECT_FALSE(Arena->Options.Dub);
  EXPECT_EQ(Arena->Options.Limit, 10);
  ASSERT_TRUE(kv::SetUpMatch(*Arena, {{"A", a}}, {std::nullopt, 0, chosen}).Ok);
  EXPECT_TRUE(Arena->Options.Dub);
  EXPECT_FALSE(Arena->Options.Exe);
  EXPECT_EQ(Arena->Options.Limit, 3);
  // Here the first file is readable and only the second fails; the options passed along are still
  // dropped and the limit of 3 stays.
  ASSERT_FALSE(kv::SetUpMatch(*Arena, {{"A", a}, {"B", (Dir / "gone.kvp").string()}}, {std::nullopt, 0, {}}).Ok);
  EXPECT_EQ(Arena->Options.Limit, 3);
}

// Images fetched after the reset keep to the places measured before it:
// more cells than measured load only the measured ones, fewer load what
// there is, and a failing fetch ends the setup with its message, keeping
// what was loaded and the options of the match before.
TEST(SetupFetch, FetchedCellsKeepToTheirMeasuredPlaces) {
  auto arena = std::make_unique<TArena>();
  arena->SetDefaults();
  kv::TMatch match;
  match.Start = 100;
  match.Options.Limit = 4;
  for (const char* name : {"grew", "shrank", "gone"}) match.Players.push_back({name, {}, kv::ColorWhite, name});
  // The players carry no cells of their own here, so these sizes are the measured ones that fix
  // the places before anything is fetched.
  match.Players[0].Size = 2;
  match.Players[1].Size = 5;
  match.Players[2].Size = 1;
  std::vector<int> asked;
  match.Fetch = [&](int k, int64_t size, std::vector<int32_t>& cells) -> kv::TResult<> {
    asked.push_back(k);
    if (k == 2) return kv::TResult<>::Fail("gone");
    // Player 0 delivers 5 cells where 2 were measured, player 1 a single cell where 5 were
    // measured.
    cells.assign(k == 0 ? static_cast<size_t>(size) + 3 : 1, 7);
    return {};
  };
  const kv::TResult<> result = arena->SetUp(match);
  EXPECT_EQ(result.Message, "gone");
  EXPECT_EQ(asked, (std::vector<int>{0, 1, 2}));
  // The gap follows from the measured 2 + 5 + 1 = 8 cells, giving 26664. The later PCs are 26766
  // and 53435, whatever number of cells was really fetched.
  const int32_t gap = (kv::MemSize - 8) / 3;
  EXPECT_EQ(arena->Players[1].PC[1], 100 + 2 + gap);
  EXPECT_EQ(arena->Players[2].PC[1], 100 + 2 + gap + 5 + gap);
  EXPECT_EQ(arena->Owners[101], 0);
  EXPECT_EQ(arena->Owners[102], kv::NoOwner);
  EXPECT_EQ(arena->Players[0].Size, 2);
  // Size ends as the number of cells loaded, not the number measured; the four places left over
  // stay without an owner.
  EXPECT_EQ(arena->Players[1].Size, 1);
  EXPECT_EQ(arena->Owners[static_cast<size_t>(100 + 2 + gap + 1)], kv::NoOwner);
  EXPECT_EQ(arena->Options.Limit, 10);
}

// A match placed at given first PCs: each program is loaded from its own
// address on; a wrong count or programs that would share a cell change
// nothing, the message naming the first two players that collide.
struct AtCase {
  // Also becomes part of the test's name, so it must be unique in the list and hold only letters
  // and digits.
  const char* name;
  // Program i is filled with the value i + 1. At most three sizes, because the test has only three
  // player names.
  std::vector<int32_t> sizes;
  std::vector<int32_t> positions;
  std::string message;  // empty: the setup works
};

// GoogleTest finds this by argument lookup and prints the short name instead of the raw bytes of
// the struct.
void PrintTo(const AtCase& c, std::ostream* os) { *os << c.name; }

class SetupAt : public testing::TestWithParam<AtCase> {};

TEST_P(SetupAt, LoadsAtThePositionsOrRefusesBeforeAnythingChanges) {
  const AtCase& c = GetParam();
  auto arena = std::make_unique<TArena>();
  arena->SetDefaults();
  arena->Cells[0] = 42;  // left from an earlier match
  std::vector<std::vector<int32_t>> images;
  for (size_t i = 0; i < c.sizes.size(); ++i) images.emplace_back(static_cast<size_t>(c.sizes[i]), static_cast<int32_t>(i + 1));
  kv::TMatch match;
  const char* names[] = {"Ann", "Bob", "Cy"};
  for (size_t i = 0; i < images.size(); ++i) match.Players.push_back({names[i], images[i], kv::ColorWhite, {}});
  match.Positions = c.positions;
  match.Options.Limit = 3;
  const kv::TResult<> result = arena->SetUp(match);
  EXPECT_EQ(result.Message, c.message);
  if (!c.message.empty()) {
    // The table is untouched too: a placement error is found before the players are taken over,
    // unlike a file that cannot be opened.
    EXPECT_EQ(arena->PlayerCount, 0);
    EXPECT_EQ(arena->Cells[0], 42);
    EXPECT_EQ(arena->Options.Limit, 10);
    return;
  }
  for (size_t i = 0; i < images.size(); ++i) {
    EXPECT_EQ(arena->Players[i].PC[1], kv::Wrap(c.positions[i])) << names[i];
    // An empty program runs no round of this loop; only its PC is checked.
    for (int32_t k = 0; k < c.sizes[i]; ++k)
      EXPECT_EQ(arena->Owners[static_cast<size_t>(kv::Wrap(int64_t{c.positions[i]} + k))], static_cast<int>(i));
  }
  EXPECT_EQ(arena->Options.Limit, 3);
}

// A program of n cells at p covers p to p + n - 1, wrapped: 10 cells at 79995 end at 4, so a
// neighbour at 5 is fine and one at 4 collides. An empty program shares no cell even inside
// another. Colliding players are named in list order, not by address: Ann at 10 comes before Bob
// at 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, SetupAt,
    testing::Values(AtCase{"Apart", {10, 20}, {5, 40000}, ""},
                    AtCase{"SideBySide", {10, 20}, {0, 10}, ""},
                    AtCase{"RoundTheEnd", {10, 20}, {79995, 5}, ""},
                    AtCase{"EmptyProgramInsideAnother", {10, 0}, {0, 5}, ""},
                    AtCase{"OneCellShared", {10, 20}, {0, 9}, kv::OverlapMessage("Ann", "Bob")},
                    AtCase{"SharedRoundTheEnd", {10, 20}, {79995, 4}, kv::OverlapMessage("Ann", "Bob")},
                    AtCase{"EarlierInsideLater", {5, 30, 5}, {10, 0, 200}, kv::OverlapMessage("Ann", "Bob")},
                    AtCase{"SamePlace", {1, 1, 1}, {0, 7, 7}, kv::OverlapMessage("Bob", "Cy")},
                    AtCase{"TooFewPositions", {1, 1}, {0}, kv::PositionCountMessage(1, 2)},
                    AtCase{"TooManyPositions", {1}, {0, 9}, kv::PositionCountMessage(2, 1)}),
    [](const testing::TestParamInfo<AtCase>& info) { return std::string(info.param.name); });

// The equal-gap placement as positions: the game's own example of three programs.
TEST(EqualPositions, AreNewGamesPlaces) {
  const std::vector<int64_t> sizes{10, 20, 30};
  EXPECT_EQ(kv::EqualPositions(sizes, 79990), (std::vector<int32_t>{79990, 26646, 53312}));
  kv::TMatch match;
  match.Start = 79990;
  const std::vector<int32_t> a(10), b(20), c(30);
  for (const auto* cells : {&a, &b, &c}) match.Players.push_back({"p", *cells, kv::ColorWhite, {}});
  // Without Positions the placement falls back to equal gaps from Start. Only the lengths of the
  // three programs matter, so their cells may all be zero.
  EXPECT_EQ(kv::PlacementOf(match), kv::EqualPositions(sizes, 79990));
  EXPECT_EQ(kv::PositionCountMessage(1, 2), "1 start address for 2 players!");
}

}  // namespace
