// The option table's rows bound to a CLI11 command line: every tool offers
// a match option (and a tournament's placement) through these, so that its
// name, help, range and the wording of a bad value are the table's.
#pragma once

#include <CLI/CLI.hpp>

#include <deque>
#include <optional>
#include <span>
#include <string>

#include "options.h"
#include "usage.h"

namespace kv {

// The "--limit" of a row.
inline std::string OptionName(const TOptionSpec& spec) { return "--" + std::string(spec.Name); }

// The words given for a set of rows. Add registers the rows with app (a
// repeated one counts with its last value); after app has parsed, Read
// checks them and Value gives what each was set to.
class TOptionWords {
 public:
  void Add(CLI::App& app, std::span<const TOptionSpec* const> specs) {
    for (const TOptionSpec* spec : specs) {
      TWord& word = words_.emplace_back(spec, TWord{}).second;
      const std::string help = OptionHelp(*spec);
      if (spec->Kind == TOptionKind::Flag) {
        app.add_flag(OptionName(*spec), word.Flag, help);
      } else {
        app.add_option(OptionName(*spec), word.Text, help)
            ->type_name(std::string(spec->Value))
            ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
      }
    }
  }

  // "" when every word given is one its row takes, else the usage error
  // of the first that is not: "bad value for --limit: '300' (0..255)".
  std::string Read() {
    for (auto& [spec, word] : words_) {
      if (spec->Kind == TOptionKind::Flag) {
        if (word.Flag) word.Value = 1;
        continue;
      }
      if (!word.Text) continue;
      word.Value = OptionValue(*spec, *word.Text);
      if (!word.Value) return BadValue(OptionName(*spec), *word.Text, OptionRange(*spec));
    }
    return "";
  }

  // The value given for spec (a flag's 1), or none when it was not given.
  std::optional<int64_t> Value(const TOptionSpec& spec) const {
    for (const auto& [given, word] : words_)
      if (given == &spec) return word.Value;
    return std::nullopt;
  }

  // Applies the match options given to options.
  void ApplyTo(TMatchOptions& options) const {
    for (const TOptionSpec* spec : MatchOptionTable)
      if (const std::optional<int64_t> value = Value(*spec)) SetMatchOption(options, *spec, *value);
  }

 private:
  struct TWord {
    bool Flag = false;
    std::optional<std::string> Text;
    std::optional<int64_t> Value;
  };
  // In the order added (a deque keeps the words CLI11 writes in place).
  std::deque<std::pair<const TOptionSpec*, TWord>> words_;
};

}  // namespace kv
