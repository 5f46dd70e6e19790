// A match in a link: what the browser arena's "#match=" fragment holds, so
// that a match is shared by sending its address. The hill writes these
// links for its stored matches and the page writes and reads them; this is
// the one writer and reader of the format.
//
// The fragment is "match=" followed by the base64url of the raw deflate of
// a JSON payload:
//
//   {"v":2,"positions":[100,40100],"dub":true,"exe":true,"limit":10,
//    "players":[{"name":"crawler","color":15079755,"image":"EgAAAAAAAAADAAAA"},...],
//    "runTo":13338}
//
// "positions" are every player's first PC in player order; a link of
// version 1, written before matches were set up from positions, holds
// "start" instead: player 0's first PC, the others at equal gaps. "image"
// is the base64url of the program image's bytes; "runTo", when present, the
// round the page offers to run to. Deflating is the edge's (zlib in the
// hill, the browser's own stream in the page), so this file has none: the
// payload and the fragment's text are written here, the bytes between them
// are the same deflate format on both sides.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "arena.h"
#include "result.h"

namespace kv {

struct TLinkPlayer {
  std::string Name;
  TColor Color = ColorWhite;
  std::vector<int32_t> Cells;

  bool operator==(const TLinkPlayer&) const = default;
};

struct TLinkMatch {
  std::vector<TLinkPlayer> Players;
  int32_t Start = 0;               // player 0's first PC when there are no Positions
  std::vector<int32_t> Positions;  // every player's first PC, or empty
  TMatchOptions Options;
  std::optional<uint64_t> RunTo;   // the round to run to, 1 or more
};

// The JSON payload of match: version 2 with its positions, version 1 with
// its start when it has none (so that a page of before positions opens it).
std::string LinkPayload(const TLinkMatch& match);

// The match in a payload, or why it holds none ("This link does not hold a
// match: its start or limit is out of range."). Every field is checked for
// its kind and range; whether the positions fit the players is setup's to
// say. match is left as it was on failure.
TResult<> ReadLinkPayload(std::string_view payload, TLinkMatch& match);

// "match=" and the base64url of the deflated payload.
std::string LinkFragment(std::string_view deflated);

// The deflated payload of a fragment ("match=..." without the "#"), or why
// it holds none.
TResult<> ReadLinkFragment(std::string_view fragment, std::string& deflated);

// What a fragment whose payload does not inflate, or is no JSON, holds.
std::string DamagedLinkMessage();

}  // namespace kv
