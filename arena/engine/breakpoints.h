// Breakpoints: what stops a running match by itself, and the bookkeeping of
// the arena's list of them (adding, removing, turning on and off, following
// a player from match to match). The Breakpoints window shows and edits the
// list only through these calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kv {

class TArena;

// A condition that stops a running match as Stop does. PcAt stops before a
// round in which a live PC of any player stands on Address; Write stops
// after a round in which any player wrote Address; LastPc stops after the
// round in which Player (0-based) lost its last PC. Disabled ones are kept
// but never checked. A LastPc breakpoint follows its player by name into a
// new match; one whose player is not in it is turned off.
enum class TBreakKind : uint8_t { PcAt, Write, LastPc };

struct TBreakpoint {
  TBreakKind Kind = TBreakKind::PcAt;
  int32_t Address = 0;  // PcAt and Write; wrapped into 0..79999 when set
  int Player = 0;       // LastPc
  bool Enabled = true;
  std::string PlayerName;  // LastPc: the player's name, taken when it is set if empty
};

// Why the last watched run stopped by itself.
struct TBreakHit {
  enum class TReason : uint8_t { None, Breakpoint, Round };
  TReason Reason = TReason::None;
  int Index = -1;       // the breakpoint, for Reason == Breakpoint
  uint64_t Rounds = 0;  // rounds played when it stopped
};

// Whether a LastPc breakpoint's player plays in the arena's match: its
// number is in the player table and, once it has a name, that player has it.
bool PlaysInMatch(const TArena& arena, const TBreakpoint& breakpoint);

// Appends a breakpoint to the arena's list (a LastPc one takes the name of
// the player it names).
void AddBreakpoint(TArena& arena, const TBreakpoint& breakpoint);

// Removes breakpoint `index`. The last hit names a breakpoint by its number:
// the removed one's hit is forgotten, a later one's moves up with it.
void RemoveBreakpoint(TArena& arena, size_t index);

// Turns breakpoint `index` on or off. A LastPc breakpoint turned on while its
// player is not in the match watches whoever plays at its number, taking
// that player's name, and stays off when nobody does. Returns whether it was
// bound to another player that way.
bool EnableBreakpoint(TArena& arena, size_t index, bool on);

}  // namespace kv
