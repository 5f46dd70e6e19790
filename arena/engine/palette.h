// A default colour for each of the 15 players, for tools that draw a match
// without the New Game dialog's choices (kravlon-run's picture, charts).
// The colours are far apart in hue and lightness so that neighbours in the
// memory picture stay apart; none is black, the colour of empty memory.
#pragma once

#include <array>

#include "arena.h"

namespace kv {

inline constexpr std::array<TColor, MaxGamePlayers> DefaultPalette = {
    0xE6194B,  // red
    0x3CB44B,  // green
    0xFFE119,  // yellow
    0x4363D8,  // blue
    0xF58231,  // orange
    0x911EB4,  // purple
    0x42D4F4,  // cyan
    0xF032E6,  // magenta
    0xBFEF45,  // lime
    0xFABED4,  // pink
    0x469990,  // teal
    0xDCBEFF,  // lavender
    0x9A6324,  // brown
    0xFFFAC8,  // cream
    0x800000,  // maroon
};

// Player k's default colour (k in 0..14).
constexpr TColor DefaultColor(int k) { return DefaultPalette[static_cast<size_t>(k) % DefaultPalette.size()]; }

}  // namespace kv
