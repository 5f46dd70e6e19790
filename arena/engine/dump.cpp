#include "dump.h"

namespace kv {
namespace {

void AppendCell(std::string& out, int32_t value) {
  const auto u = static_cast<uint32_t>(value);
  const char bytes[4] = {static_cast<char>(u), static_cast<char>(u >> 8), static_cast<char>(u >> 16),
                         static_cast<char>(u >> 24)};
  out.append(bytes, 4);
}

}  // namespace

std::string DumpBytes(const TArena& arena) {
  std::string out;
  out.reserve(static_cast<size_t>(2 * MemSize + 1) * 4);
  for (int32_t value : arena.Cells) AppendCell(out, value);
  for (int32_t owner : arena.Owners) AppendCell(out, owner);
  AppendCell(out, arena.PlayerCount);
  for (int k = 0; k < arena.PlayerCount; ++k) {
    const TrPlayer& player = arena.Players[static_cast<size_t>(k)];
    AppendCell(out, player.PCCount);
    for (int slot = 1; slot <= player.PCCount; ++slot) {
      AppendCell(out, player.PC[static_cast<size_t>(slot)]);
      AppendCell(out, player.Illegal[static_cast<size_t>(slot)]);
    }
  }
  return out;
}

}  // namespace kv
