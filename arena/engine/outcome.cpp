/*
 * Words the state of an arena for a status line. Outcome asks MatchOver first, then Winner for the
 * name to show, and otherwise counts the players that still have PCs. BreakNote is a separate
 * piece, empty unless the last stop was a breakpoint.
 */
#include "outcome.h"

#include <algorithm>

#include "match.h"

namespace kv {

std::string RoundsText(uint64_t rounds) { return std::to_string(rounds) + (rounds == 1 ? " round" : " rounds"); }

std::string RunningText(uint64_t rounds) { return "Running: " + RoundsText(rounds) + " played"; }

std::string BreakNote(const TArena& arena) {
  if (arena.LastBreak.Reason != TBreakHit::TReason::Breakpoint) return {};
  return " (breakpoint " + std::to_string(arena.LastBreak.Index + 1) + " hit)";
}

TOutcome Outcome(const TArena& arena) {
  TOutcome outcome;
  const int count = std::clamp(arena.PlayerCount, 0, MaxPlayers);
  if (count == 0) {
    outcome.Text = "No match is set up";
    return outcome;
  }
  // Records where the name falls as it joins the text: the head "Match over after 12 rounds: "
  // puts NameStart at 28, counted in bytes.
  auto named = [&](const std::string& head, int player, const std::string& tail) {
    outcome.Player = player;
    outcome.NameStart = head.size();
    outcome.NameLength = arena.Players[static_cast<size_t>(player)].Name.size();
    outcome.Text = head + arena.Players[static_cast<size_t>(player)].Name + tail;
  };
  if (arena.MatchOver()) {
    const std::string head = "Match over after " + RoundsText(arena.Rounds) + ": ";
    // Winner gives none for a single player, so that case must come first.
    if (count == 1)
      named(head, 0, "'s last PC died");
    else if (const std::optional<int> winner = Winner(arena))
      named(head, *winner, " wins");
    else
      outcome.Text = head + "nobody is left";
    return outcome;
  }
  int alive = 0;
  for (int k = 0; k < count; ++k) alive += arena.Players[static_cast<size_t>(k)].PCCount > 0 ? 1 : 0;
  outcome.Text = "Stopped after " + RoundsText(arena.Rounds) + ": " + std::to_string(alive) +
                 (alive == 1 ? " player alive" : " players alive");
  return outcome;
}

}  // namespace kv
