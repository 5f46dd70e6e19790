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
inline std::string OptionName(const TOptionRow& row) { return "--" + std::string(row.Name); }

// The words given for a set of rows. Add registers the rows with app (a
// repeated one counts with its last value); after app has parsed, Read
// checks them and Value gives what each was set to.
class TOptionWords {
 public:
  void Add(CLI::App& app, std::span<const TOptionRow* const> rows) {
    for (const TOptionRow* row : rows) {
      TWord& word = words_.emplace_back(row, TWord{}).second;
      const std::string help = OptionHelp(*row);
      if (row->Kind == TOptionKind::Flag) {
        app.add_flag(OptionName(*row), word.Flag, help);
      } else {
        app.add_option(OptionName(*row), word.Text, help)
            ->type_name(std::string(row->Value))
            ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
      }
    }
  }

  // "" when every word given is one its row takes, else the usage error
  // of the first that is not: "bad value for --limit: '300' (0..255)".
  std::string Read() {
    for (auto& [row, word] : words_) {
      if (row->Kind == TOptionKind::Flag) {
        if (word.Flag) word.Value = 1;
        continue;
      }
      if (!word.Text) continue;
      word.Value = OptionValue(*row, *word.Text);
      if (!word.Value) return BadValue(OptionName(*row), *word.Text, OptionRange(*row));
    }
    return "";
  }

  // The value given for row (a flag's 1), or none when it was not given.
  std::optional<int64_t> Value(const TOptionRow& row) const {
    for (const auto& [given, word] : words_)
      if (given == &row) return word.Value;
    return std::nullopt;
  }

  // Applies the match options given to options.
  void ApplyTo(TMatchOptions& options) const {
    for (const TOptionRow* row : MatchOptionTable)
      if (const std::optional<int64_t> value = Value(*row)) SetMatchOption(options, *row, *value);
  }

 private:
  struct TWord {
    bool Flag = false;
    std::optional<std::string> Text;
    std::optional<int64_t> Value;
  };
  // In the order added (a deque keeps the words CLI11 writes in place).
  std::deque<std::pair<const TOptionRow*, TWord>> words_;
};

}  // namespace kv
