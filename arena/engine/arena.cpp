// The arena's state operations outside the interpreter loop: defaults, the
// memory reset and the owner count.
#include "arena.h"

#include <algorithm>

#include "numtext.h"

namespace kv {

void TArena::SetDefaults() {
  PlayerCount = 0;
  Options = TMatchOptions{};
}

void TArena::ResetMemory() {
  Cells.fill(0);
  Owners.fill(NoOwner);
  if (Hooks.ClearPicture) {
    Hooks.ClearPicture(Hooks.Context);
  } else if (Pixels) {
    // A picture without its own clear: blacken it in place.
    std::fill_n(Pixels, MemSize, 0xFF000000u | ColorBlack);
  }
  PictureChanged = true;
}

std::string ResultLine(const TrPlayer& player) {
  return player.Name + " owns " + NumberText(player.Cells) + " cells and has " + NumberText(player.PCCount) +
         " active PCs";
}

void TArena::CountCells() {
  const int count = std::clamp(PlayerCount, 0, MaxPlayers);
  for (int i = 0; i < count; ++i) Players[static_cast<size_t>(i)].Cells = 0;
  // Owners at or above the count exist only after a failed setup; like any
  // other owner they are counted into their own record.
  for (int32_t owner : Owners)
    if (owner >= 0 && owner < MaxPlayers) ++Players[static_cast<size_t>(owner)].Cells;
}

std::vector<int32_t> OwnedCells(const TArena& arena) {
  const int count = std::clamp(arena.PlayerCount, 0, MaxPlayers);
  std::vector<int32_t> owned(static_cast<size_t>(count), 0);
  for (int32_t owner : arena.Owners)
    if (owner >= 0 && owner < count) ++owned[static_cast<size_t>(owner)];
  return owned;
}

}  // namespace kv
