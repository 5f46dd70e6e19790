// What the command-line tools share on top of CLI11.
#pragma once

#include <CLI/CLI.hpp>

#include <algorithm>
#include <string>
#include <vector>

namespace kv {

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

}  // namespace kv
