// The options of a tournament that every front end of one offers (the
// tools, the windows, the hill), in the rows of the match options'
// table (the engine's options.h): where the programs start.
#pragma once

#include <array>
#include <string_view>

#include "options.h"
#include "plan.h"

namespace kv {

extern const TOptionRow PlacementOption;  // --placement random|equal
extern const TOptionRow MinGapOption;     // --min-gap G
inline constexpr std::array<const TOptionRow*, 2> PlacementOptionTable{&PlacementOption, &MinGapOption};

// The placement's word ("random", "equal") and back; none for another word.
std::string_view PlacementWord(TPlacement placement);
std::optional<TPlacement> PlacementFromWord(std::string_view word);

// Applies a value of one of the rows above to tournament; false for another
// row or a value out of its range, which leaves tournament as it is.
bool SetPlacementOption(TTournament& tournament, const TOptionRow& row, int64_t value);

}  // namespace kv
