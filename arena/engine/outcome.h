// How a match stands, in one sentence for a status line: how many rounds
// were played and, once it is over or stopped, who won or how many are left.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "arena.h"

namespace kv {

struct TOutcome {
  std::string Text;
  // The player named in Text (the winner, or the one player whose last PC
  // died), and where the name stands in Text, so that a window can show it
  // in the player's colour.
  std::optional<int> Player;
  size_t NameStart = 0;
  size_t NameLength = 0;
};

// The sentence for a stopped arena:
//   "Match over after 13338 rounds: crawler wins"
//   "Match over after 200 rounds: nobody is left"
//   "Match over after 12 rounds: crawler's last PC died"   (one-player match)
//   "Stopped after 500 rounds: 3 players alive"
// "round" stands for a count of 1; a match with no players says so.
TOutcome Outcome(const TArena& arena);

// "1 round", "2 rounds".
std::string RoundsText(uint64_t rounds);

// The sentence while a match runs: "Running: 1234 rounds played".
std::string RunningText(uint64_t rounds);

// What follows the stopped sentence when the last run stopped at a
// breakpoint: " (breakpoint 2 hit)", numbered from 1; otherwise nothing.
std::string BreakNote(const TArena& arena);

}  // namespace kv
