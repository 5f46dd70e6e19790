// Match setup: from the players' images to a loaded memory.
//
// The images come in memory, or one by one from the match's Fetch once the
// memory has been reset (the setup from files reads them there, so that a
// file is loaded as it is after the memory was cleared for it). Either way
// every player's place is fixed before anything is loaded, so the programs
// can never overlap.
#include <algorithm>

#include "arena.h"

namespace kv {

uint64_t Mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// A uniform draw from 0..MemSize-1 (rejecting the top, uneven part of the range).
int32_t DrawStart(uint64_t seed) {
  constexpr uint64_t range = MemSize;
  constexpr uint64_t top = UINT64_MAX - UINT64_MAX % range;
  uint64_t x = Mix(seed);
  while (x >= top) x = Mix(x);
  return static_cast<int32_t>(x % range);
}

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

namespace {

int64_t PlaceSize(const TMatch& match, const TMatchPlayer& player) {
  return match.Fetch ? std::max<int64_t>(player.Size, 0) : static_cast<int64_t>(player.Cells.size());
}

}  // namespace

void TArena::FillPlayerTable(const TMatch& match) {
  const int count = static_cast<int>(std::min<size_t>(match.Players.size(), MaxGamePlayers));
  PlayerCount = count;
  for (int i = 0; i < count; ++i) {
    const TMatchPlayer& player = match.Players[static_cast<size_t>(i)];
    NewPlayer(i, player.Name, player.ProgramPath, player.Color);
  }
  FollowPlayers();
}

TSetupResult TArena::SetUp(const TMatch& match) {
  const std::vector<TMatchPlayer>& players = match.Players;
  if (players.empty()) return TResult::Fail(NoPlayersMessage);
  if (players.size() > static_cast<size_t>(MaxGamePlayers)) return TResult::Fail(PlayerLimitMessage);
  int64_t total = 0;
  for (const TMatchPlayer& player : players) total += std::min<int64_t>(PlaceSize(match, player), MemSize + 1);
  if (total > MemSize) return TResult::Fail(FitMessage);

  FillPlayerTable(match);
  const int count = PlayerCount;
  for (int i = 0; i < count; ++i)
    Players[static_cast<size_t>(i)].Size = static_cast<int32_t>(PlaceSize(match, players[static_cast<size_t>(i)]));
  Place(total, Wrap(match.Start));
  ResetMemory();
  StartCount();
  std::vector<int32_t> fetched;
  for (int k = 0; k < count; ++k) {
    TrPlayer& player = Players[static_cast<size_t>(k)];
    std::span<const int32_t> cells = players[static_cast<size_t>(k)].Cells;
    if (match.Fetch) {
      fetched.clear();
      if (TResult got = match.Fetch(k, player.Size, fetched); !got.Ok) return got;
      // A file that grew since it was measured loads only what its place
      // holds; one that shrank loads what it still has.
      cells = std::span<const int32_t>(fetched).first(std::min<size_t>(fetched.size(), static_cast<size_t>(player.Size)));
      player.Size = static_cast<int32_t>(cells.size());
    }
    Load(k, cells);
  }
  Options = match.Options;
  return {};
}

}  // namespace kv
