#include "options.h"

#include <charconv>

namespace kv {

namespace {

constexpr TMatchOptions Defaults{};

}  // namespace

const TOptionSpec DubOption{.Name = "dub", .Kind = TOptionKind::Flag, .Help = "DUB allowed (default: not allowed)"};
const TOptionSpec NoExeOption{.Name = "no-exe", .Kind = TOptionKind::Flag, .Help = "EXE not allowed (default: allowed)"};
const TOptionSpec LimitOption{.Name = "limit",
                              .Kind = TOptionKind::Number,
                              .Value = "N",
                              .Min = 0,
                              .Max = 255,
                              .Default = Defaults.Limit,
                              .Help = "illegal limit"};

// The flags turn the defaults round, as their help texts say.
static_assert(!Defaults.Dub && Defaults.Exe);

std::string OptionRange(const TOptionSpec& spec) {
  switch (spec.Kind) {
    case TOptionKind::Flag: return "";
    case TOptionKind::Number:
      if (spec.Max == INT64_MAX) return "a number >= " + std::to_string(spec.Min);
      return std::to_string(spec.Min) + ".." + std::to_string(spec.Max);
    case TOptionKind::Word: {
      std::string words;
      for (size_t i = 0; i < spec.Words.size(); ++i) {
        if (i > 0) words += i + 1 == spec.Words.size() ? " or " : ", ";
        words += spec.Words[i];
      }
      return words;
    }
  }
  return "";
}

std::string OptionDefault(const TOptionSpec& spec) {
  switch (spec.Kind) {
    case TOptionKind::Flag: return "";
    case TOptionKind::Number: return std::to_string(spec.Default);
    case TOptionKind::Word: return std::string(spec.Words[static_cast<size_t>(spec.Default)]);
  }
  return "";
}

std::string OptionHelp(const TOptionSpec& spec) {
  if (spec.Kind == TOptionKind::Flag) return std::string(spec.Help);
  return std::string(spec.Help) + " " + OptionRange(spec) + " (default " + OptionDefault(spec) + ")";
}

std::optional<int64_t> OptionValue(const TOptionSpec& spec, std::string_view text) {
  switch (spec.Kind) {
    case TOptionKind::Flag: return std::nullopt;
    case TOptionKind::Number: {
      int64_t value = 0;
      if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
      const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
      if (error != std::errc{} || end != text.data() + text.size() || value < spec.Min || value > spec.Max)
        return std::nullopt;
      return value;
    }
    case TOptionKind::Word:
      for (size_t i = 0; i < spec.Words.size(); ++i)
        if (spec.Words[i] == text) return static_cast<int64_t>(i);
      return std::nullopt;
  }
  return std::nullopt;
}

const TOptionSpec* FindMatchOption(std::string_view name) {
  for (const TOptionSpec* spec : MatchOptionTable)
    if (spec->Name == name) return spec;
  return nullptr;
}

bool SetMatchOption(TMatchOptions& options, const TOptionSpec& spec, int64_t value) {
  if (spec.Kind == TOptionKind::Flag && value != 0 && value != 1) return false;
  if (spec.Kind == TOptionKind::Number && (value < spec.Min || value > spec.Max)) return false;
  if (&spec == &DubOption) {
    options.Dub = value != 0;
  } else if (&spec == &NoExeOption) {
    options.Exe = value == 0;
  } else if (&spec == &LimitOption) {
    options.Limit = static_cast<uint8_t>(value);
  } else {
    return false;
  }
  return true;
}

}  // namespace kv
