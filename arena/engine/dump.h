// The dump of a match: the whole state a finished match leaves, as the bytes
// kravlon-run --dump writes and the browser arena hands to scripts, so that a
// match played anywhere can be compared byte for byte.
//
// Layout, every number a 32-bit little-endian cell: the 80000 cells of the
// memory, the 80000 owners, the player count, then per player its live PC
// count followed by each live PC's address and its run of illegal
// instructions, in slot order.
#pragma once

#include <string>

#include "arena.h"

namespace kv {

std::string DumpBytes(const TArena& arena);

}  // namespace kv
