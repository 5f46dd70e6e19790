// The options of a match as every front end offers them: one row an option,
// with its name, its kind, the values it takes, its default and its help.
//
// The command-line tools bind these rows to CLI11 (shared/cli/optionbind.h),
// the windows build their controls from them, the browser reads them through
// its binding and the hill takes its settings with them. A front end never
// writes a range, a default or a help text of its own: a new option is one
// row here (or in the tournament's table, arena/tournament/placement.h, for
// the options of a tournament) and one line where it is applied.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "arena.h"

namespace kv {

enum class TOptionKind {
  Flag,    // given or not: "--dub"
  Number,  // a whole number Min..Max: "--limit 12"
  Word,    // one of Words: "--placement equal"
};

struct TOptionRow {
  std::string_view Name;  // the long option without its dashes: "limit"
  TOptionKind Kind = TOptionKind::Flag;
  std::string_view Value;  // the value's placeholder in a help text: "N"
  int64_t Min = 0;         // Number: the range, Max included
  int64_t Max = 0;
  std::span<const std::string_view> Words;  // Word: the values, the index is the value
  int64_t Default = 0;     // Number: the value; Word: the index; Flag: 0
  std::string_view Help;   // what it does; a flag's with its default: "illegal limit"
};

// The range a number or word takes, as the usage errors and help texts say
// it: "0..255", "a number >= 1", "random or equal". Empty for a flag.
std::string OptionRange(const TOptionRow& row);

// The option's line of help: "illegal limit 0..255 (default 10)",
// "DUB allowed (default: not allowed)".
std::string OptionHelp(const TOptionRow& row);

// The default as its value reads: "10", "random"; empty for a flag.
std::string OptionDefault(const TOptionRow& row);

// The value a word gives the option (a Number's number, a Word's index),
// or none when it is not one the option takes. Numbers are whole decimal
// numbers with no sign, no spaces and nothing after them.
std::optional<int64_t> OptionValue(const TOptionRow& row, std::string_view text);

// The rows of the match options, in the order the tools list them. Their
// defaults are TMatchOptions' own.
extern const TOptionRow DubOption;    // --dub
extern const TOptionRow NoExeOption;  // --no-exe
extern const TOptionRow LimitOption;  // --limit N
inline constexpr std::array<const TOptionRow*, 3> MatchOptionTable{&DubOption, &NoExeOption, &LimitOption};

// The row named name ("limit") among the match options, or null.
const TOptionRow* FindMatchOption(std::string_view name);

// Applies a value of one of the match options' rows to options: a flag
// given (value 1 or 0), a limit. False for a row that is not one of them or
// a value out of its range, which leaves options as they are.
bool SetMatchOption(TMatchOptions& options, const TOptionRow& row, int64_t value);

}  // namespace kv
