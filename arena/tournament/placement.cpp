/*
 * Defines the placement and minimum gap options as table rows, and turns their values into fields
 * of a tournament. A placement's number serves both as its enumerator and as its index in the word
 * list, so words, row default and setter agree.
 */
#include "placement.h"

namespace kv {

namespace {

// In the order of TPlacement.
constexpr std::array<std::string_view, 2> PlacementWords{"random", "equal"};
static_assert(static_cast<size_t>(TPlacement::Random) == 0 && static_cast<size_t>(TPlacement::Equal) == 1);

// Must stay above the two rows: objects in one file are initialized in order, and both rows read
// their defaults from it.
const TTournament Defaults{};

}  // namespace

const TOptionRow PlacementOption{.Name = "placement",
                                  .Kind = TOptionKind::Word,
                                  .Value = "P",
                                  .Words = PlacementWords,
                                  .Default = static_cast<int64_t>(Defaults.Placement),
                                  .Help = "where the programs start:"};
const TOptionRow MinGapOption{.Name = "min-gap",
                               .Kind = TOptionKind::Number,
                               .Value = "G",
                               .Min = 0,
                               .Max = MemSize,
                               .Default = Defaults.MinGap,
                               .Help = "free cells at least between two programs placed at random"};

std::string_view PlacementWord(TPlacement placement) { return PlacementWords[static_cast<size_t>(placement)]; }

std::optional<TPlacement> PlacementFromWord(std::string_view word) {
  // The value is the word's index: "equal" gives 1, which the assertion above ties to
  // TPlacement::Equal.
  const std::optional<int64_t> value = OptionValue(PlacementOption, word);
  if (!value) return std::nullopt;
  return static_cast<TPlacement>(*value);
}

bool SetPlacementOption(TTournament& tournament, const TOptionRow& row, int64_t value) {
  // Rows are told apart by address, so a copy of a row is refused. Values 0 and 1 pass; 2 falls
  // through to false before any cast.
  if (&row == &PlacementOption && value >= 0 && static_cast<size_t>(value) < PlacementWords.size()) {
    tournament.Placement = static_cast<TPlacement>(value);
    return true;
  }
  // Both ends of the range are allowed, so a gap of 0 is valid.
  if (&row == &MinGapOption && value >= row.Min && value <= row.Max) {
    tournament.MinGap = static_cast<int32_t>(value);
    return true;
  }
  return false;
}

}  // namespace kv
