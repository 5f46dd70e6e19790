// Reading a command line with CLI11 the way every tool does: its usage
// errors in the tools' own words, never CLI11's.
#pragma once

#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "printable.h"

namespace kv {

// Every tool's exit status: done; a file or folder could not be read or
// written (or the run failed); a usage error.
inline constexpr int ExitDone = 0;
inline constexpr int ExitFailed = 1;
inline constexpr int ExitUsage = 2;

// The usage error in what CLI11 left over after parsing app, or "" when
// there is none. CLI11 keeps the "--" that ends the options among the
// extras; without it, a file name that looks like an option ("-5", "---x")
// is an unknown option, as every other word starting with "-" but "-" alone.
inline std::string LeftoverError(const CLI::App& app, const std::vector<std::string>& files) {
  std::vector<std::string> extras = app.remaining();
  const auto separator = std::find(extras.begin(), extras.end(), "--");
  const bool optionsEnded = separator != extras.end();
  if (optionsEnded) extras.erase(separator);
  if (!extras.empty()) return "unknown option " + extras.front();
  if (!optionsEnded)
    for (const std::string& file : files)
      if (file.size() > 1 && file.front() == '-') return "unknown option " + file;
  return "";
}

// The usage error of a flag written with a value ("--dub=1", "--dub="), or
// "" when there is none, for the options registered with app. CLI11 takes an
// empty value as the flag itself, so the words are looked at before it
// parses them. The word after an option that takes a value (written without
// "=") is that value, and nothing after "--" is an option.
inline std::string FlagValueError(int argc, const char* const* argv, CLI::App& app) {
  std::vector<std::string> flags, valued;
  for (const CLI::Option* option : app.get_options()) {
    std::vector<std::string>& names = option->get_expected_max() == 0 ? flags : valued;
    for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
    for (const std::string& name : option->get_snames()) names.push_back("-" + name);
  }
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--") break;
    if (std::find(valued.begin(), valued.end(), arg) != valued.end()) {
      ++i;
      continue;
    }
    const size_t eq = arg.find('=');
    if (eq == std::string_view::npos || !arg.starts_with('-')) continue;
    const std::string_view name = arg.substr(0, eq);
    if (std::find(flags.begin(), flags.end(), name) != flags.end()) return std::string(name) + " takes no value";
  }
  return "";
}

// A number option's value: a whole decimal number within lo..hi, nothing
// else: no sign, no spaces, no wrapping ("-0" is refused like "-1", 2^64
// like 10^30).
template <typename T>
std::optional<T> OptionNumber(std::string_view text, T lo, T hi) {
  T value{};
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size() || value < lo || value > hi) return std::nullopt;
  return value;
}

// The usage error of a value that is not what its option takes:
// "bad value for --limit: '300' (0..255)".
inline std::string BadValue(std::string_view name, std::string_view value, std::string_view range) {
  return "bad value for " + std::string(name) + ": '" + Printable(value) + "' (" + std::string(range) + ")";
}

// Reads a number option's word, when one was given, into target: "" or the
// usage error.
template <typename T>
std::string ReadOptionNumber(const std::optional<std::string>& word, T& target, T lo, T hi, std::string_view name,
                             std::string_view range) {
  if (!word) return "";
  const std::optional<T> value = OptionNumber<T>(*word, lo, hi);
  if (!value) return BadValue(name, *word, range);
  target = *value;
  return "";
}

// A CLI11 parse error in the tools' words: "--seed needs a value",
// "unknown option --fast", "--ffa and --against cannot be used together".
inline std::string UsageWords(const CLI::ParseError& error) {
  const std::string what = error.what();
  const auto option = [&] { return what.substr(0, what.find(':')); };
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) && what.starts_with("-")) {
    if (what.find("missing") != std::string::npos) return option() + " needs a value";
    return option() + " takes one value";
  }
  if (dynamic_cast<const CLI::ExtrasError*>(&error)) {
    const size_t colon = what.find(": ");
    return "unknown option " + (colon == std::string::npos ? what : what.substr(colon + 2));
  }
  if (dynamic_cast<const CLI::ExcludesError*>(&error)) {
    const size_t at = what.find(" excludes ");
    if (at != std::string::npos)
      return what.substr(0, at) + " and " + what.substr(at + 10) + " cannot be used together";
  }
  std::string words = what;
  if (!words.empty() && words.front() >= 'A' && words.front() <= 'Z') words.front() = static_cast<char>(words.front() - 'A' + 'a');
  return words;
}

// Parses argv into app (made with allow_extras(), its options of one value
// with MultiOptionPolicy::TakeLast, so that the last of a repeated option
// counts) and returns the usage error in the tools' words, or "" when there
// is none. files are the words app takes as file names. CLI::CallForHelp
// and CLI::CallForVersion are thrown on, for the caller to answer. A tool
// calls it as:
//   if (std::string error = kv::ParseCommandLine(app, argc, argv, files); !error.empty()) ...
inline std::string ParseCommandLine(CLI::App& app, int argc, const char* const* argv,
                                    const std::vector<std::string>& files) {
  if (std::string error = FlagValueError(argc, argv, app); !error.empty()) return error;
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    throw;
  } catch (const CLI::CallForVersion&) {
    throw;
  } catch (const CLI::ParseError& error) {
    return UsageWords(error);
  }
  return LeftoverError(app, files);
}

}  // namespace kv
