// The bookkeeping of the arena's breakpoint list. Checking them while a
// match runs is the interpreter's (interp.cpp); here the list changes, and
// every change goes through SetBreakpoints so that the watching is rebuilt.
#include "breakpoints.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "arena.h"

namespace kv {

namespace {

bool InTable(const TArena& arena, int k) { return k >= 0 && k < std::clamp(arena.PlayerCount, 0, MaxPlayers); }

bool Named(const TArena& arena, int k, const std::string& name) {
  return InTable(arena, k) && arena.Players[static_cast<size_t>(k)].Name == name;
}

}  // namespace

bool PlaysInMatch(const TArena& arena, const TBreakpoint& b) {
  return b.PlayerName.empty() ? InTable(arena, b.Player) : Named(arena, b.Player, b.PlayerName);
}

void TArena::SetBreakpoints(std::vector<TBreakpoint> breakpoints) {
  for (TBreakpoint& b : breakpoints) {
    b.Address = Wrap(b.Address);
    if (b.Kind == TBreakKind::LastPc && b.PlayerName.empty() && InTable(*this, b.Player))
      b.PlayerName = Players[static_cast<size_t>(b.Player)].Name;
  }
  breakpoints_ = std::move(breakpoints);
  Rewatch();
}

void TArena::FollowPlayers() {
  bool changed = false;
  for (TBreakpoint& b : breakpoints_) {
    if (b.Kind != TBreakKind::LastPc || b.PlayerName.empty() || Named(*this, b.Player, b.PlayerName)) continue;
    // Two players of one name: the first one. None: the breakpoint stays
    // listed, off, until the user turns it on for whoever plays there.
    int found = 0;
    while (InTable(*this, found) && !Named(*this, found, b.PlayerName)) ++found;
    if (InTable(*this, found)) {
      b.Player = found;
    } else {
      b.Enabled = false;
    }
    changed = true;
  }
  if (changed) Rewatch();
}

void AddBreakpoint(TArena& arena, const TBreakpoint& breakpoint) {
  std::vector<TBreakpoint> list = arena.Breakpoints();
  list.push_back(breakpoint);
  arena.SetBreakpoints(std::move(list));
}

void RemoveBreakpoint(TArena& arena, size_t index) {
  std::vector<TBreakpoint> list = arena.Breakpoints();
  if (index >= list.size()) return;
  list.erase(list.begin() + static_cast<std::ptrdiff_t>(index));
  TBreakHit& hit = arena.LastBreak;
  if (hit.Reason == TBreakHit::TReason::Breakpoint) {
    const int removed = static_cast<int>(index);
    if (hit.Index == removed)
      hit = TBreakHit{};
    else if (hit.Index > removed)
      --hit.Index;
  }
  arena.SetBreakpoints(std::move(list));
}

bool EnableBreakpoint(TArena& arena, size_t index, bool on) {
  std::vector<TBreakpoint> list = arena.Breakpoints();
  if (index >= list.size()) return false;
  TBreakpoint& b = list[index];
  b.Enabled = on;
  const bool rebind = on && b.Kind == TBreakKind::LastPc && !PlaysInMatch(arena, b);
  if (rebind) {
    if (InTable(arena, b.Player))
      b.PlayerName.clear();  // SetBreakpoints takes the name of the player there
    else
      b.Enabled = false;
  }
  arena.SetBreakpoints(std::move(list));
  return rebind;
}

}  // namespace kv
