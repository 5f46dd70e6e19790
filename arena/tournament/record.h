// The one JSON form of a tournament's settings and of a match's record and
// result: the journal's key and lines, the tournament and the finished
// matches handed between processes and the JSON report are all made of
// these.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "plan.h"
#include "results.h"

namespace kv {

// value as JSON text on one line. Names are bytes from the command line:
// bytes that are not UTF-8 are replaced rather than failing the dump.
std::string JsonText(const nlohmann::json& value);

// What decides how every match is set up and played: "dub", "exe",
// "limit", "placement" (its word) and "min_gap"; the tournament's and the
// hill's settings hold these.
nlohmann::json MatchSettingsJson(const TMatchOptions& options, TPlacement placement, int32_t minGap);

// The settings that decide every match: "mode" (its key word), "matches"
// (per pairing), "max_rounds", "dub", "exe", "limit", "placement" (its
// word), "min_gap" and "seed".
nlohmann::json SettingsJson(const TTournament& tournament);

// The settings and, in "programs" and "benchmarks", each program's name,
// size ("cells") and a hash of its cells ("hash"): what tells one
// tournament from another without the cells themselves.
nlohmann::json TournamentKey(const TTournament& tournament);

// The first field of TournamentKey in which two keys differ, in words ("the
// seed differs"); "the header differs" when none does. A key without a
// placement is an older version's, whose matches all had equal gaps.
std::string KeyDifference(const nlohmann::json& theirs, const nlohmann::json& ours);

// The whole tournament with the cells, for another process to play it, and
// back (json exceptions on a malformed one). Threads stay the receiver's.
std::vector<uint8_t> TournamentBytes(const TTournament& tournament);
TTournament TournamentFromBytes(const std::vector<uint8_t>& bytes);

// A finished match: "id", "pairing", "index", "start", "positions",
// "rounds", "pcs".
nlohmann::json MatchJson(const TMatchRecord& record, const TMatchResult& result);

// The match a MatchJson object stands for, checked against plan: its id,
// pairing, index, start and positions, as many live PCs as players, each 0..MaxPCs, and
// no more rounds than maxRounds. False for anything else.
bool MatchFromJson(const nlohmann::json& match, const TPlan& plan, uint64_t maxRounds, uint32_t& id,
                   TMatchResult& result);

// A finished match as bytes for another process: MatchJson in CBOR. Read
// back with the checks of MatchFromJson; false for bytes that are not one.
std::vector<uint8_t> MatchBytes(const TMatchRecord& record, const TMatchResult& result);
bool MatchFromBytes(const std::vector<uint8_t>& bytes, const TPlan& plan, uint64_t maxRounds, uint32_t& id,
                    TMatchResult& result);

}  // namespace kv
