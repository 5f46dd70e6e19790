/*
 * Flattens a match into one string, converting the two memory-sized maps whole and the
 * variable-length player table cell by cell.
 */
#include "dump.h"

#include "imageformat.h"

namespace kv {
namespace {

void AppendCell(std::string& out, int32_t value) {
  unsigned char bytes[CellBytes];
  WriteCellBytes(bytes, value);
  out.append(reinterpret_cast<const char*>(bytes), CellBytes);
}

}  // namespace

std::string DumpBytes(const TArena& arena) {
  std::string out = BytesFromCells(arena.Cells) + BytesFromCells(arena.Owners);
  AppendCell(out, arena.PlayerCount);
  for (int k = 0; k < arena.PlayerCount; ++k) {
    const TrPlayer& player = arena.Players[static_cast<size_t>(k)];
    AppendCell(out, player.PCCount);
    // Live PCs sit in slots 1 to PCCount, so a player with two adds 1 + 2 * 2 = 5 cells and one
    // with none just its zero count.
    for (int slot = 1; slot <= player.PCCount; ++slot) {
      AppendCell(out, player.PC[static_cast<size_t>(slot)]);
      AppendCell(out, player.Illegal[static_cast<size_t>(slot)]);
    }
  }
  return out;
}

}  // namespace kv
