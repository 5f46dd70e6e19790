// A match set up from program image files: the one setup that New Game and
// kravlon-run share. It reads the files and hands the loading to the
// engine's TArena::SetUp; the engine itself opens nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "arena.h"

namespace kv {

// One player as the New Game list hands it to setup.
struct TSetupEntry {
  std::string Name;
  std::string ProgramPath;  // the full path, for the player's record and the messages
  TColor Color = ColorWhite;
  // The path to open when it differs from ProgramPath (a relative path as
  // the user gave it: a full path may be longer than the system allows).
  std::string OpenPath;
  // The program itself when it is in memory already (a source compiled by
  // kravlon-run): no file is opened for it.
  std::optional<std::vector<int32_t>> Cells;
};

struct TSetupOptions {
  std::optional<uint64_t> Seed;   // seed of the draw of player 0's first PC; default: the clock
  std::optional<int32_t> Start;   // player 0's first PC instead of a draw (wrapped into 0..79999)
  TMatchOptions Match;            // taken by the arena when the setup succeeds
  std::vector<int32_t> Positions; // every player's first PC instead of the equal gaps (Seed, Start unused)
};

// The double-quoted path followed by " is not a valid Kravlon Program!".
std::string FileOpenMessage(const std::string& path);

// A seed from the clock, different from one moment to the next.
uint64_t ClockSeed();

// Fills the arena's player table from entries (1..15), checks every file and
// the total size, places the programs with equal gaps from a random start,
// resets the memory and loads them. Paths are used as given. An empty list
// or more than 15 entries fails before anything changes; a file that fails
// its check leaves the new player table in place and the memory as it was.
TResult<> SetUpMatch(TArena& arena, const std::vector<TSetupEntry>& entries, const TSetupOptions& options = {});

}  // namespace kv
