// Match setup: from the list of players to a loaded memory.
//
// A program image is a headerless sequence of 32-bit little-endian cells;
// a trailing part of a cell is ignored. Setup reads every file twice, once
// for its size and once to load it, and opens it for reading only. Only
// regular files are programs: a folder, a device or a pipe gets the same
// message as a file that cannot be opened (and a pipe is never waited on).
#include <chrono>

#include "arena.h"
#include "image.h"

namespace kv {

std::string FileOpenMessage(const std::string& path) {
  return "\"" + path + "\" is not a valid Kravlon Program!";
}

namespace {

// A uniform draw from 0..MemSize-1 (rejecting the top, uneven part of the range).
int32_t DrawAddress(uint64_t seed) {
  constexpr uint64_t range = MemSize;
  constexpr uint64_t top = UINT64_MAX - UINT64_MAX % range;
  uint64_t x = Mix(seed);
  while (x >= top) x = Mix(x);
  return static_cast<int32_t>(x % range);
}

uint64_t ClockSeed() {
  return static_cast<uint64_t>(std::chrono::high_resolution_clock::now().time_since_epoch().count());
}

}  // namespace

uint64_t Mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

int32_t DrawStart(uint64_t seed) { return DrawAddress(seed); }

void TArena::NewPlayer(int i, const std::string& name, const std::string& path, TColor color) {
  TrPlayer& player = Players[static_cast<size_t>(i)];
  player.Name = name;
  player.ProgramPath = path;
  player.Color = color;
  player.PCCount = 1;
  player.Illegal[1] = 0;
}

void TArena::Load(int player, std::span<const int32_t> cells) {
  int32_t address = Players[static_cast<size_t>(player)].PC[1];
  for (int32_t value : cells) {
    WriteCell(address, value, player);
    address = AddrAdd(address, 1);
  }
}

// Player 0's first PC at start, every other player's first PC the measured
// size of the one before it plus an equal gap further on.
void TArena::Place(int64_t total, int32_t start) {
  const int count = PlayerCount;
  const int32_t gap = static_cast<int32_t>((MemSize - total) / count);
  Players[0].PC[1] = start;
  for (int j = 1; j < count; ++j) {
    const TrPlayer& before = Players[static_cast<size_t>(j - 1)];
    Players[static_cast<size_t>(j)].PC[1] = Wrap(int64_t{before.PC[1]} + before.Size + gap);
  }
}

TSetupResult TArena::SetUp(const TMatch& match) {
  const std::vector<TMatchPlayer>& players = match.Players;
  if (players.empty()) return TResult::Fail(NoPlayersMessage);
  if (players.size() > static_cast<size_t>(MaxGamePlayers)) return TResult::Fail(PlayerLimitMessage);
  int64_t total = 0;
  for (const TMatchPlayer& player : players) total += static_cast<int64_t>(player.Cells.size());
  if (total > MemSize) return TResult::Fail(FitMessage);

  const int count = static_cast<int>(players.size());
  PlayerCount = count;
  for (int i = 0; i < count; ++i) {
    const TMatchPlayer& player = players[static_cast<size_t>(i)];
    NewPlayer(i, player.Name, player.ProgramPath, player.Color);
    Players[static_cast<size_t>(i)].Size = static_cast<int32_t>(player.Cells.size());
  }
  FollowPlayers();
  Place(total, Wrap(match.Start));
  ResetMemory();
  StartCount();
  for (int k = 0; k < count; ++k) Load(k, players[static_cast<size_t>(k)].Cells);
  Options = match.Options;
  return {};
}

TSetupResult TArena::SetUpMatch(const std::vector<TSetupEntry>& entries, const TSetupOptions& options) {
  if (entries.empty()) return {false, NoPlayersMessage};
  if (entries.size() > static_cast<size_t>(MaxGamePlayers)) return {false, PlayerLimitMessage};

  // The table is filled before any file is checked: a failure leaves the new
  // players in place and the memory as it was.
  const int count = static_cast<int>(entries.size());
  PlayerCount = count;
  for (int i = 0; i < count; ++i) {
    const TSetupEntry& entry = entries[static_cast<size_t>(i)];
    NewPlayer(i, entry.Name, entry.ProgramPath, entry.Color);
  }
  FollowPlayers();

  // Size pass. A single file larger than the memory fails here at once,
  // before the rest of the list is looked at and without being read.
  const auto openPath = [&](int i) -> const std::string& {
    const TSetupEntry& entry = entries[static_cast<size_t>(i)];
    return entry.OpenPath.empty() ? entry.ProgramPath : entry.OpenPath;
  };
  int64_t total = 0;
  for (int i = 0; i < count; ++i) {
    TrPlayer& player = Players[static_cast<size_t>(i)];
    const TImageSize file = ImageSize(openPath(i));
    if (!file.Ok) return {false, FileOpenMessage(player.ProgramPath)};
    if (file.Cells > MemSize) return {false, FitMessage};
    player.Size = static_cast<int32_t>(file.Cells);
    total += player.Size;
  }
  if (total > MemSize) return {false, FitMessage};

  Place(total, options.Start ? Wrap(*options.Start) : DrawAddress(options.Seed.value_or(ClockSeed())));
  ResetMemory();
  StartCount();

  // Load pass. A file that grew since the size pass is loaded only up to
  // its measured size, so the programs can never overlap; one that shrank
  // loads what it still holds.
  for (int k = 0; k < count; ++k) {
    TrPlayer& player = Players[static_cast<size_t>(k)];
    const TImageRead image = ReadImageStart(openPath(k), static_cast<size_t>(player.Size));
    if (!image.Opened) return {false, FileOpenMessage(player.ProgramPath)};
    if (!image.Ok) return {false, "Could not read \"" + player.ProgramPath + "\": " + image.Error};
    player.Size = static_cast<int32_t>(image.Cells.size());
    Load(k, image.Cells);
  }
  return {};
}

}  // namespace kv
