// Match setup on program image paths a player can really hand over: folders,
// pipes, devices, huge sparse files, files nobody may read, and files that
// change or disappear between the size pass and the load pass. Every case
// must end with setup's own message (or success where the file is still a
// program) and never crash, hang or read a huge file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "arena.h"
#include "filesetup.h"
#include "badinput.h"

namespace {

using badinput::Cells;
using badinput::TScratch;
using badinput::WriteFile;
using kv::TArena;

// Three players; the middle one's path is the bad one.
constexpr int FirstSize = 5, MiddleSize = 7, LastSize = 4;
constexpr int32_t Start = 79000;

class SetupBadInput {
 protected:
  SetupBadInput() : Arena(std::make_unique<TArena>()) { Arena->SetDefaults(); }

  std::vector<kv::TSetupEntry> Entries(const std::string& middle) {
    WriteFile(Dir.Path("first.kvp"), Cells(std::vector<int32_t>(FirstSize, 14)));
    WriteFile(Dir.Path("last.kvp"), Cells(std::vector<int32_t>(LastSize, 1)));
    return {{"first", Dir.Path("first.kvp"), 0x0000FF}, {"middle", middle, 0x00FF00}, {"last", Dir.Path("last.kvp"), 0xFF0000}};
  }

  // A finished earlier match that a failed setup must leave in memory.
  void EarlierMatch() {
    WriteFile(Dir.Path("earlier.kvp"), Cells({3, 7, 100, 14, -3}));
    ASSERT_TRUE(kv::SetUpMatch(*Arena, {{"earlier", Dir.Path("earlier.kvp")}}, {std::nullopt, 123, {}}).Ok);
    for (int round = 0; round < 50; ++round) Arena->RunRound();
    EarlierCells = Arena->Cells;
    EarlierOwners = Arena->Owners;
  }
  bool MemoryAsEarlier() const { return Arena->Cells == EarlierCells && Arena->Owners == EarlierOwners; }

  int Owned(int player) const {
    int n = 0;
    for (const int32_t owner : Arena->Owners) n += owner == player;
    return n;
  }

  TScratch Dir;
  std::unique_ptr<TArena> Arena;
  std::array<int32_t, kv::MemSize> EarlierCells{}, EarlierOwners{};
};

// ---- paths that fail before anything is loaded ----

enum class Expect { OpenMessage, FitMessage };

struct BadPathCase {
  const char* name;
  // Makes the bad file in the scratch folder and returns its path; "" skips
  // the case (with the reason in skip).
  std::function<std::string(const TScratch&, std::string& skip)> make;
  Expect expect;
};

void PrintTo(const BadPathCase& c, std::ostream* os) { *os << c.name; }

std::string SparseFile(const TScratch& dir, off_t bytes, std::string& skip) {
  const std::string path = dir.Path("huge.kvp");
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0 || ::ftruncate(fd, bytes) != 0) {
    skip = "no sparse file of " + std::to_string(bytes) + " bytes here: " + std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return "";
  }
  ::close(fd);
  return path;
}

class SetupBadPath : public SetupBadInput, public testing::TestWithParam<BadPathCase> {};

TEST_P(SetupBadPath, FailsWithItsMessageAndLeavesTheMemory) {
  std::string skip;
  const std::string bad = GetParam().make(Dir, skip);
  if (bad.empty() && !skip.empty()) {
    GTEST_SKIP() << skip;
  }
  EarlierMatch();

  const auto readBefore = badinput::BytesReadSoFar();
  const kv::TSetupResult result = kv::SetUpMatch(*Arena, Entries(bad), {std::nullopt, Start, {}});
  const auto readAfter = badinput::BytesReadSoFar();

  EXPECT_FALSE(result.Ok);
  EXPECT_EQ(result.Message, GetParam().expect == Expect::FitMessage ? kv::FitMessage : kv::FileOpenMessage(bad));
  EXPECT_TRUE(MemoryAsEarlier());
  // A huge file is measured, never read: the whole setup reads less than a
  // megabyte (the two small programs, the test's own file reads).
  if (readBefore && readAfter) {
    EXPECT_LT(*readAfter - *readBefore, 1u << 20);
  }
}

constexpr off_t GiB = off_t{1} << 30;

INSTANTIATE_TEST_SUITE_P(
    Paths, SetupBadPath,
    testing::Values(
        BadPathCase{"Folder", [](const TScratch& d, std::string&) {
                      std::filesystem::create_directory(d.Path("folder.kvp"));
                      return d.Path("folder.kvp");
                    }, Expect::OpenMessage},
        BadPathCase{"Missing", [](const TScratch& d, std::string&) { return d.Path("missing.kvp"); }, Expect::OpenMessage},
        BadPathCase{"EmptyPath", [](const TScratch&, std::string&) { return std::string(); }, Expect::OpenMessage},
        // A pipe with no writer: setup must neither wait for one nor read it.
        BadPathCase{"Fifo", [](const TScratch& d, std::string& skip) {
                      if (::mkfifo(d.Path("pipe.kvp").c_str(), 0644) != 0) {
                        skip = "no FIFO here";
                        return std::string();
                      }
                      return d.Path("pipe.kvp");
                    }, Expect::OpenMessage},
        // Endless bytes: would fill the memory or never end if it were read.
        BadPathCase{"DeviceZero", [](const TScratch&, std::string&) { return std::string("/dev/zero"); }, Expect::OpenMessage},
        BadPathCase{"Sparse4GiB", [](const TScratch& d, std::string& s) { return SparseFile(d, 4 * GiB, s); }, Expect::FitMessage},
        BadPathCase{"Sparse4GiBAndAPartCell", [](const TScratch& d, std::string& s) { return SparseFile(d, 4 * GiB + 3, s); }, Expect::FitMessage},
        // 2^32 and 2^32 + 1 cells: a count kept in 32 bits would read 0 and 1.
        BadPathCase{"Sparse16GiB", [](const TScratch& d, std::string& s) { return SparseFile(d, 16 * GiB, s); }, Expect::FitMessage},
        BadPathCase{"Sparse16GiBAndACell", [](const TScratch& d, std::string& s) { return SparseFile(d, 16 * GiB + 4, s); }, Expect::FitMessage}),
    [](const auto& info) { return std::string(info.param.name); });

// A file its reader may not open. Root may read any file, so as root the
// setup runs in a child that has dropped to nobody; the file belongs to
// nobody but grants its owner nothing.
TEST(SetupUnreadable, FileOpenMessage) {
  TScratch dir;
  const std::string path = dir.Path("secret.kvp");
  WriteFile(path, Cells({1, 1, 1}));
  badinput::GiveToNobody(path);
  ASSERT_EQ(::chmod(path.c_str(), 0), 0);

  const badinput::TChildResult child = badinput::RunInChild(badinput::AsNobody(), [&] {
    auto arena = std::make_unique<TArena>();
    const kv::TSetupResult result = kv::SetUpMatch(*arena, {{"secret", path}}, {std::nullopt, 0, {}});
    return std::string(result.Ok ? "ok" : result.Message);
  });
  if (child.Skipped) GTEST_SKIP() << child.Output;
  ASSERT_TRUE(child.Exited);
  EXPECT_EQ(child.Output, kv::FileOpenMessage(path));
}

// ---- files that change between the size pass and the load pass ----
//
// Setup resets the memory between its two passes, and the reset asks the
// window for a fresh picture: that hook is where the test changes the file,
// exactly in the gap a player's other program could use.

struct ChangeCase {
  const char* name;
  std::function<void(const std::string& path)> change;
  bool ok;             // setup still succeeds
  int middleOwned;     // cells the middle player owns afterwards
  int lastOwned;       // cells the last player owns afterwards
};

void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.name; }

class SetupFileChanges : public SetupBadInput, public testing::TestWithParam<ChangeCase> {};

TEST_P(SetupFileChanges, BetweenThePasses) {
  const std::string middle = Dir.Path("middle.kvp");
  WriteFile(middle, Cells(std::vector<int32_t>(MiddleSize, 1)));
  const std::vector<kv::TSetupEntry> entries = Entries(middle);

  struct THook {
    std::function<void()> change;
    int calls = 0;
  } hook{[&] { GetParam().change(middle); }};
  Arena->Hooks.Context = &hook;
  Arena->Hooks.ClearPicture = [](void* context) {
    auto& h = *static_cast<THook*>(context);
    if (h.calls++ == 0) h.change();
  };

  const kv::TSetupResult result = kv::SetUpMatch(*Arena, entries, {std::nullopt, Start, {}});
  ASSERT_EQ(hook.calls, 1) << "the memory is reset once, between the passes";
  EXPECT_EQ(result.Ok, GetParam().ok);
  if (!GetParam().ok) {
    EXPECT_EQ(result.Message, kv::FileOpenMessage(middle));
  }
  EXPECT_EQ(Owned(0), FirstSize);
  EXPECT_EQ(Owned(1), GetParam().middleOwned);
  EXPECT_EQ(Owned(2), GetParam().lastOwned);
  // The places come from the size pass whatever happened later: a grown
  // file cannot spill over its neighbour.
  const int32_t gap = (kv::MemSize - FirstSize - MiddleSize - LastSize) / 3;
  EXPECT_EQ(Arena->Players[2].PC[1], kv::Wrap(int64_t{Start} + FirstSize + gap + MiddleSize + gap));
  for (int32_t i = 0; i < LastSize && result.Ok; ++i)
    EXPECT_EQ(Arena->Owners[static_cast<size_t>(kv::AddrAdd(Arena->Players[2].PC[1], i))], 2);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, SetupFileChanges,
    testing::Values(
        ChangeCase{"Vanishes", [](const std::string& p) { std::filesystem::remove(p); }, false, 0, 0},
        ChangeCase{"BecomesAFolder", [](const std::string& p) {
                     std::filesystem::remove(p);
                     std::filesystem::create_directory(p);
                   }, false, 0, 0},
        ChangeCase{"BecomesAFifo", [](const std::string& p) {
                     std::filesystem::remove(p);
                     ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0);
                   }, false, 0, 0},
        ChangeCase{"ShrinksToACellAndAHalf", [](const std::string& p) { std::filesystem::resize_file(p, 6); }, true, 1, LastSize},
        ChangeCase{"ShrinksToNothing", [](const std::string& p) { std::filesystem::resize_file(p, 0); }, true, 0, LastSize},
        ChangeCase{"Grows", [](const std::string& p) {
                     std::ofstream(p, std::ios::binary | std::ios::app) << Cells(std::vector<int32_t>(100, 18));
                   }, true, MiddleSize, LastSize}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
