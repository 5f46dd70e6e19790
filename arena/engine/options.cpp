/*
 * Builds an option's help text from its row, reads typed text as a value and applies that value to
 * TMatchOptions. A value travels as an int64_t: the number itself, a word's index, or 0 or 1 for a
 * flag. OptionValue and SetMatchOption each check a number's range, so one that did not come from
 * text is checked too.
 */
#include "options.h"

#include <charconv>

namespace kv {

namespace {

// Taken from TMatchOptions itself, so that a limit changed there also changes the row and its help
// text.
constexpr TMatchOptions Defaults{};

}  // namespace

const TOptionRow DubOption{.Name = "dub", .Kind = TOptionKind::Flag, .Help = "DUB allowed (default: not allowed)"};
const TOptionRow NoExeOption{.Name = "no-exe", .Kind = TOptionKind::Flag, .Help = "EXE not allowed (default: allowed)"};
const TOptionRow LimitOption{.Name = "limit",
                              .Kind = TOptionKind::Number,
                              .Value = "N",
                              .Min = 0,
                              .Max = 255,
                              .Default = Defaults.Limit,
                              .Help = "illegal limit"};

// The flags turn the defaults round, as their help texts say.
static_assert(!Defaults.Dub && Defaults.Exe);

std::string OptionRange(const TOptionRow& row) {
  switch (row.Kind) {
    case TOptionKind::Flag: return "";
    case TOptionKind::Number:
      if (row.Max == INT64_MAX) return "a number >= " + std::to_string(row.Min);
      return std::to_string(row.Min) + ".." + std::to_string(row.Max);
    case TOptionKind::Word: {
      std::string words;
      for (size_t i = 0; i < row.Words.size(); ++i) {
        // The last word is joined with "or", those before it with commas: a, b, c reads "a, b or
        // c".
        if (i > 0) words += i + 1 == row.Words.size() ? " or " : ", ";
        words += row.Words[i];
      }
      return words;
    }
  }
  return "";
}

std::string OptionDefault(const TOptionRow& row) {
  switch (row.Kind) {
    case TOptionKind::Flag: return "";
    case TOptionKind::Number: return std::to_string(row.Default);
    case TOptionKind::Word: return std::string(row.Words[static_cast<size_t>(row.Default)]);
  }
  return "";
}

std::string OptionHelp(const TOptionRow& row) {
  if (row.Kind == TOptionKind::Flag) return std::string(row.Help);
  return std::string(row.Help) + " " + OptionRange(row) + " (default " + OptionDefault(row) + ")";
}

std::optional<int64_t> OptionValue(const TOptionRow& row, std::string_view text) {
  switch (row.Kind) {
    case TOptionKind::Flag: return std::nullopt;
    case TOptionKind::Number: {
      int64_t value = 0;
      // from_chars would take a leading minus, so the first character must be a digit; front()
      // needs the empty check before it.
      if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
      const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
      // Text left after the digits, as in "12x", and a number too big for int64_t are refused
      // here, not cut short.
      if (error != std::errc{} || end != text.data() + text.size() || value < row.Min || value > row.Max)
        return std::nullopt;
      return value;
    }
    case TOptionKind::Word:
      for (size_t i = 0; i < row.Words.size(); ++i)
        if (row.Words[i] == text) return static_cast<int64_t>(i);
      return std::nullopt;
  }
  return std::nullopt;
}

const TOptionRow* FindMatchOption(std::string_view name) {
  for (const TOptionRow* row : MatchOptionTable)
    if (row->Name == name) return row;
  return nullptr;
}

bool SetMatchOption(TMatchOptions& options, const TOptionRow& row, int64_t value) {
  if (row.Kind == TOptionKind::Flag && value != 0 && value != 1) return false;
  if (row.Kind == TOptionKind::Number && (value < row.Min || value > row.Max)) return false;
  // Rows are told apart by address, so a copy of a row is refused.
  if (&row == &DubOption) {
    options.Dub = value != 0;
  } else if (&row == &NoExeOption) {
    // The flag forbids EXE, so its value is stored inverted.
    options.Exe = value == 0;
  } else if (&row == &LimitOption) {
    options.Limit = static_cast<uint8_t>(value);
  } else {
    return false;
  }
  return true;
}

}  // namespace kv
