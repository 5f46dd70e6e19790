// A headless match from its setup to its end: the runner that kravlon-run
// and the tournament library share (and through that library
// kravlon-tournament and the arena's Tournament window), so that a match
// run without a window is the same match wherever it is played. The arena's
// main window plays matches with TArena::Run instead, whose rounds are the
// same but which hands control to the window between them.
//
// A TMatch names its players' images in order, player 0's first PC, the
// options and a round cap. PlayMatch sets it up in an arena and runs rounds
// until the match-over test finds it over or the cap is reached; RunMatch
// and RunMatchInSlices do the second half for a match already set up
// (kravlon-run sets up from files, the tournament library checks its setup
// on its own).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "arena.h"

namespace kv {

struct TMatchOutcome {
  bool Ok = true;
  std::string Message;           // setup's failure text when !Ok
  uint64_t Rounds = 0;           // rounds run since setup
  bool Over = false;             // the match-over test ended it (not the cap)
  std::vector<int> LivePCs;      // per player, at the end
};

// The winner of the match in arena: the one player still alive when the
// match-over test finds a match of two or more players over. None when the
// match is not over, nobody is left, or it has a single player.
std::optional<int> Winner(const TArena& arena);

// Runs the match set up in arena (headless) until it is over or has run
// maxRounds rounds since setup.
TMatchOutcome RunMatch(TArena& arena, std::optional<uint64_t> maxRounds);

// Runs as RunMatch does, in slices of `every` rounds counted from setup:
// after each slice that leaves the match neither over nor at maxRounds,
// between(arena) is called, and the run stops there when it returns false.
// The slices do not change the match, only when the caller looks at it.
TMatchOutcome RunMatchInSlices(TArena& arena, std::optional<uint64_t> maxRounds, uint64_t every,
                               const std::function<bool(const TArena&)>& between);

// Sets match up in arena and runs it.
TMatchOutcome PlayMatch(TArena& arena, const TMatch& match);

}  // namespace kv
