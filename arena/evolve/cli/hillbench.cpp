// The hill's programs over HTTP (cpp-httplib's client), checked field by
// field: a hill that answers something else is named, never trusted.
#include "hillbench.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "placement.h"
#include "safewrite.h"

namespace kv::evolve {

namespace {

using nlohmann::json;

std::string Quote(const std::string& text) { return "\"" + text + "\""; }

// GET path as JSON; "" or why not.
std::string GetJson(httplib::Client& client, const std::string& url, const std::string& path, json& answer) {
  // The result is empty when no answer came at all, and r.error() then says why. The status and
  // body can be read only after this check.
  const httplib::Result r = client.Get(path);
  if (!r) return "cannot reach the hill at " + Quote(url) + ": " + httplib::to_string(r.error());
  if (r->status != 200)
    return "the hill at " + Quote(url) + " answered " + std::to_string(r->status) + " to " + path;
  // With exceptions off, bad text gives a discarded value instead of a throw, so every failure
  // here comes back as a message. An array or a bare number is refused too, since the callers look
  // fields up by name.
  answer = json::parse(r->body, nullptr, false);
  if (answer.is_discarded() || !answer.is_object())
    return "the hill at " + Quote(url) + " answered " + path + " with something that is not its JSON";
  return "";
}

// A name for a file: letters, digits, '-' and '_' kept, the rest '_'.
std::string FileWord(const std::string& name) {
  std::string word;
  // The name is cut to 40 bytes and judged byte by byte: "Ann's bot/2" becomes "Ann_s_bot_2", so a
  // '/' in it adds no folder to the path. The bytes are unsigned because isalnum is undefined for
  // negative values.
  for (unsigned char c : name.substr(0, 40)) word += std::isalnum(c) || c == '-' || c == '_' ? char(c) : '_';
  return word.empty() ? "program" : word;
}

}  // namespace

// Error decides the outcome: on a failure midway Paths may already name files written, so callers
// must test Error first.
THillBenchmark FetchHillBenchmark(const std::string& url, const std::string& folder) {
  THillBenchmark hill;
  if (!url.starts_with("http://")) {
    hill.Error = "--hill takes the hill's address as http://HOST:PORT, not " + Quote(url);
    return hill;
  }
  std::string base = url;
  while (base.ends_with('/')) base.pop_back();
  httplib::Client client(base);
  client.set_connection_timeout(10);
  client.set_read_timeout(30);
  json standings;
  if ((hill.Error = GetJson(client, url, "/api/standings", standings)); !hill.Error.empty()) return hill;
  try {
    // A missing field or one of the wrong type throws, and the catch below turns it into Error
    // together with the two checks thrown by hand.
    const json& s = standings.at("settings");
    hill.Options.Dub = s.at("dub").get<bool>();
    hill.Options.Exe = s.at("exe").get<bool>();
    hill.Options.Limit = s.at("limit").get<uint8_t>();
    hill.MaxRounds = s.at("max_rounds").get<uint64_t>();
    const std::optional<TPlacement> placement = PlacementFromWord(s.at("placement").get<std::string>());
    if (!placement) throw std::runtime_error("an unknown placement");
    hill.Placement = *placement;
    hill.MinGap = s.at("min_gap").get<int32_t>();
    if (hill.MaxRounds < 1) throw std::runtime_error("a round cap of 0");
  } catch (const std::exception& e) {
    hill.Error = "the hill at " + Quote(url) + " gave settings that are not a hill's (" + e.what() + ")";
    return hill;
  }
  // mkdir makes one level only, so the parent folder must exist already. A folder left by an
  // earlier run is used again.
  if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) {
    hill.Error = "cannot make the folder " + Quote(folder) + ": " + std::strerror(errno);
    return hill;
  }
  // Missing standings count as an empty list, which ends in the error after the loop.
  const json rows = standings.value("standings", json::array());
  for (const json& row : rows) {
    if (!row.is_object() || !row.contains("id") || !row["id"].is_number_integer()) {
      hill.Error = "the hill at " + Quote(url) + " gave a standings row without an id";
      return hill;
    }
    const std::string id = std::to_string(row["id"].get<int64_t>());
    json program;
    if ((hill.Error = GetJson(client, url, "/api/programs/" + id, program)); !hill.Error.empty()) return hill;
    if (!program.contains("source") || !program["source"].is_string() || !program.contains("name") ||
        !program["name"].is_string()) {
      hill.Error = "the hill at " + Quote(url) + " gave program " + id + " without its source";
      return hill;
    }
    char number[16];
    // The number follows the standings, so the third program starts with "03-" and two programs of
    // one name still get two files.
    std::snprintf(number, sizeof number, "%02zu", hill.Paths.size() + 1);
    const std::string path = folder + "/" + number + "-" + FileWord(program["name"].get<std::string>()) + ".kvs";
    // The program's own text follows the added line unchanged, so a "% options:" line in it is
    // still found when main looks for --dub.
    const std::string source = "% " + program["name"].get<std::string>() + ": program " + id + " of the hill at " +
                               base + "\n" + program["source"].get<std::string>();
    if (const int error = WriteFileSafely(path, source)) {
      hill.Error = "cannot write " + Quote(path) + ": " + std::strerror(error);
      return hill;
    }
    hill.Paths.push_back(path);
  }
  if (hill.Paths.empty()) hill.Error = "the hill at " + Quote(url) + " has no ranked program yet to play against";
  return hill;
}

}  // namespace kv::evolve
