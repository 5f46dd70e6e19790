// Words kravlon-tournament's parts share: a quoted, printable path, JSON
// text, and the mode's names.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "printable.h"
#include "tournament.h"

namespace kvtour {

// A path in quotes for a message, its control characters escaped.
inline std::string Quoted(const std::string& path) {
  std::string quoted(1, '"');
  quoted += kv::Printable(path);
  quoted += '"';
  return quoted;
}

// value as JSON text on one line. Names are bytes from the command line:
// bytes that are not UTF-8 are replaced rather than failing the dump.
inline std::string JsonText(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// A mode as the journal's key names it (a word that must never change, or
// old journals would be refused) and as the reports name it.
struct TModeNames {
  const char* Key;
  const char* Text;
};

inline TModeNames ModeNames(kv::TTourMode mode) {
  switch (mode) {
    case kv::TTourMode::RoundRobin: return {"round robin", "round robin"};
    case kv::TTourMode::Benchmark: return {"benchmark", "against benchmark programs"};
    case kv::TTourMode::FreeForAll: return {"free-for-all", "free-for-all"};
  }
  return {"?", "?"};
}

}  // namespace kvtour
