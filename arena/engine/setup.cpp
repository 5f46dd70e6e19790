// Match setup: from the players' images to a loaded memory.
//
// New Game's placement puts the programs one after another with equal
// gaps from player 0's first PC; a match may instead name every player's
// first PC, and is then refused when two programs would share a cell.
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
  x += SplitMixStep;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

uint64_t SplitMixAt(uint64_t seed, uint64_t n) { return Mix(seed + SplitMixStep * n); }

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

TResult<> CheckPlayerCount(size_t players) {
  if (players == 0) return TResult<>::Fail(NoPlayersMessage);
  if (players > static_cast<size_t>(MaxGamePlayers)) return TResult<>::Fail(PlayerLimitMessage);
  return {};
}

std::string OverlapMessage(const std::string& first, const std::string& second) {
  return "The programs of " + first + " and " + second + " would overlap in virtual memory!";
}

std::string PositionCountMessage(size_t positions, size_t players) {
  return std::to_string(positions) + (positions == 1 ? " start address for " : " start addresses for ") +
         std::to_string(players) + (players == 1 ? " player!" : " players!");
}

std::vector<int32_t> EqualPositions(std::span<const int64_t> sizes, int32_t start) {
  std::vector<int32_t> positions;
  if (sizes.empty()) return positions;
  int64_t total = 0;
  for (int64_t size : sizes) total += size;
  const int64_t gap = (MemSize - total) / static_cast<int64_t>(sizes.size());
  positions.push_back(Wrap(start));
  for (size_t j = 1; j < sizes.size(); ++j) positions.push_back(Wrap(positions.back() + sizes[j - 1] + gap));
  return positions;
}

std::optional<std::pair<int, int>> Overlapping(std::span<const int64_t> sizes, std::span<const int32_t> positions) {
  // Program j starts inside program i when it lies fewer than i's size
  // cells after i's start, going round the memory.
  const auto startsInside = [&](size_t i, size_t j) {
    return sizes[i] > 0 && sizes[j] > 0 && Wrap(int64_t{positions[j]} - positions[i]) < sizes[i];
  };
  for (size_t i = 0; i < sizes.size(); ++i)
    for (size_t j = i + 1; j < sizes.size(); ++j)
      if (startsInside(i, j) || startsInside(j, i)) return std::pair{static_cast<int>(i), static_cast<int>(j)};
  return std::nullopt;
}

namespace {

int64_t PlaceSize(const TMatch& match, const TMatchPlayer& player) {
  return match.Fetch ? std::max<int64_t>(player.Size, 0) : static_cast<int64_t>(player.Cells.size());
}

std::vector<int64_t> PlaceSizes(const TMatch& match) {
  std::vector<int64_t> sizes;
  for (const TMatchPlayer& player : match.Players) sizes.push_back(std::min<int64_t>(PlaceSize(match, player), MemSize + 1));
  return sizes;
}

}  // namespace

std::vector<int32_t> PlacementOf(const TMatch& match) {
  if (match.Positions.empty()) return EqualPositions(PlaceSizes(match), match.Start);
  std::vector<int32_t> positions;
  for (int32_t at : match.Positions) positions.push_back(Wrap(at));
  return positions;
}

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
  if (TResult<> count = CheckPlayerCount(players.size()); !count.Ok) return count;
  if (!match.Positions.empty() && match.Positions.size() != players.size())
    return TResult<>::Fail(PositionCountMessage(match.Positions.size(), players.size()));
  const std::vector<int64_t> sizes = PlaceSizes(match);
  int64_t total = 0;
  for (int64_t size : sizes) total += size;
  if (total > MemSize) return TResult<>::Fail(FitMessage);
  const std::vector<int32_t> positions = PlacementOf(match);
  if (const auto both = Overlapping(sizes, positions))
    return TResult<>::Fail(OverlapMessage(players[static_cast<size_t>(both->first)].Name,
                                        players[static_cast<size_t>(both->second)].Name));

  FillPlayerTable(match);
  const int count = PlayerCount;
  for (int i = 0; i < count; ++i) {
    TrPlayer& player = Players[static_cast<size_t>(i)];
    player.Size = static_cast<int32_t>(sizes[static_cast<size_t>(i)]);
    player.PC[1] = positions[static_cast<size_t>(i)];
  }
  ResetMemory();
  StartCount();
  std::vector<int32_t> fetched;
  for (int k = 0; k < count; ++k) {
    TrPlayer& player = Players[static_cast<size_t>(k)];
    std::span<const int32_t> cells = players[static_cast<size_t>(k)].Cells;
    if (match.Fetch) {
      fetched.clear();
      if (TResult<> got = match.Fetch(k, player.Size, fetched); !got.Ok) return got;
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
