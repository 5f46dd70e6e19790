/*
 * Turns a match into the JSON text a link carries and back, and turns already deflated bytes into
 * fragment text and back. Writing runs LinkPayload, the caller's deflate, then LinkFragment;
 * reading runs ReadLinkFragment, the caller's inflate, then ReadLinkPayload. The readers stop at
 * the first check that fails and return its reason as a message. No state is kept between calls,
 * and both readers assign their output only after their last check.
 */
#include "matchlink.h"

#include <nlohmann/json.hpp>

#include "base64.h"
#include "imageformat.h"
#include "options.h"

namespace kv {
namespace {

using TJson = nlohmann::ordered_json;

constexpr std::string_view Key = "match=";
// The largest whole number JavaScript's numbers hold exactly: a round to run
// to above it would not survive the page.
constexpr int64_t MaxRunTo = (int64_t{1} << 53) - 1;

// why is a clause without a capital or a full stop, since the sentence is completed here.
TResult<> NoMatch(std::string_view why) { return TResult<>::Fail("This link does not hold a match: " + std::string(why) + "."); }

// A whole number of j in lo..hi, or none. Only JSON's integers count: the
// writers never write a fraction or an exponent.
std::optional<int64_t> Whole(const TJson& j, int64_t lo, int64_t hi) {
  int64_t v = 0;
  // Unsigned is asked first because is_number_integer is also true for unsigned numbers. Read as
  // int64_t, 18446744073709551615 would turn into -1.
  if (j.is_number_unsigned()) {
    const auto u = j.get<uint64_t>();
    if (u > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    v = static_cast<int64_t>(u);
  } else if (j.is_number_integer()) {
    v = j.get<int64_t>();
  } else {
    return std::nullopt;
  }
  if (v < lo || v > hi) return std::nullopt;
  return v;
}

// A flag of the payload: absent gives the default, as links have always
// been read.
std::optional<bool> Flag(const TJson& plain, const char* key, bool fallback) {
  const auto it = plain.find(key);
  if (it == plain.end()) return fallback;
  // A key that is present with another type, such as 1 or null, gives none and not the default, so
  // the caller can refuse it.
  if (!it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

}  // namespace

std::string DamagedLinkMessage() { return NoMatch("it is cut off or damaged").Message; }

std::string LinkPayload(const TLinkMatch& match) {
  // The ordered JSON type keeps keys in the order they are assigned here.
  TJson plain;
  if (match.Positions.empty()) {
    plain["v"] = 1;
    plain["start"] = match.Start;
  } else {
    plain["v"] = 2;
    plain["positions"] = match.Positions;
  }
  plain["dub"] = match.Options.Dub;
  plain["exe"] = match.Options.Exe;
  plain["limit"] = match.Options.Limit;
  TJson players = TJson::array();
  // The mask keeps the low 24 bits, as the reader refuses a color above 0xFFFFFF: 0xFF123456 is
  // written as 0x123456.
  for (const TLinkPlayer& p : match.Players)
    players.push_back({{"name", p.Name}, {"color", p.Color & 0xFFFFFFu}, {"image", Base64Url(BytesFromCells(p.Cells))}});
  plain["players"] = std::move(players);
  if (match.RunTo) plain["runTo"] = *match.RunTo;
  // With the replace handler, a name that is not valid UTF-8 gets replacement characters; the
  // default handler would throw.
  return plain.dump(-1, ' ', false, TJson::error_handler_t::replace);
}

TResult<> ReadLinkPayload(std::string_view payload, TLinkMatch& match) {
  // The false turns exceptions off: bad JSON comes back as a discarded value.
  const TJson plain = TJson::parse(payload, nullptr, false);
  if (plain.is_discarded()) return TResult<>::Fail(DamagedLinkMessage());
  // Each [] on the const JSON needs a contains before it, because looking up a missing key there
  // is undefined.
  const auto version = plain.is_object() && plain.contains("v") ? Whole(plain["v"], 1, 2) : std::nullopt;
  if (!version || !plain.contains("players") || !plain["players"].is_array())
    return NoMatch("it is not a match of this version");

  TLinkMatch read;
  const std::optional<bool> dub = Flag(plain, "dub", TMatchOptions{}.Dub);
  const std::optional<bool> exe = Flag(plain, "exe", TMatchOptions{}.Exe);
  if (!dub || !exe) return NoMatch("its options are damaged");
  read.Options.Dub = *dub;
  read.Options.Exe = *exe;
  // A missing limit and one out of range both end as none. Each version's branch refuses that with
  // its own message, so *limit holds a value further down.
  const std::optional<int64_t> limit =
      plain.contains("limit") ? Whole(plain["limit"], LimitOption.Min, LimitOption.Max) : std::nullopt;
  if (*version == 1) {
    const std::optional<int64_t> start = plain.contains("start") ? Whole(plain["start"], 0, MemSize - 1) : std::nullopt;
    if (!start || !limit) return NoMatch("its start or limit is out of range");
    read.Start = static_cast<int32_t>(*start);
  } else {
    if (!limit) return NoMatch("its limit is out of range");
    if (!plain.contains("positions") || !plain["positions"].is_array()) return NoMatch("it holds no positions");
    for (const TJson& p : plain["positions"]) {
      const std::optional<int64_t> at = Whole(p, 0, MemSize - 1);
      if (!at) return NoMatch("a position in it is out of range");
      read.Positions.push_back(static_cast<int32_t>(*at));
    }
  }
  SetMatchOption(read.Options, LimitOption, *limit);

  for (const TJson& p : plain["players"]) {
    const auto color = p.is_object() && p.contains("color") ? Whole(p["color"], 0, 0xFFFFFF) : std::nullopt;
    if (!color || !p.contains("name") || !p["name"].is_string() || !p.contains("image") || !p["image"].is_string())
      return NoMatch("a player in it is damaged");
    const std::string name = p["name"].get<std::string>();
    const std::optional<std::string> bytes = FromBase64Url(p["image"].get<std::string>());
    // The decoded bytes must make up whole cells, so a length that leaves a remainder is refused
    // before CellsFromBytes sees it.
    if (!bytes || bytes->size() % CellBytes != 0) return NoMatch("the image of " + name + " is damaged");
    read.Players.push_back({name, static_cast<TColor>(*color), CellsFromBytes(*bytes)});
  }
  if (plain.contains("runTo")) {
    const std::optional<int64_t> runTo = Whole(plain["runTo"], 1, MaxRunTo);
    if (!runTo) return NoMatch("its round to run to is out of range");
    read.RunTo = static_cast<uint64_t>(*runTo);
  }
  match = std::move(read);
  return {};
}

std::string LinkFragment(std::string_view deflated) { return std::string(Key) + Base64Url(deflated); }

TResult<> ReadLinkFragment(std::string_view fragment, std::string& deflated) {
  if (!fragment.starts_with(Key)) return NoMatch("it holds no match");
  std::optional<std::string> bytes = FromBase64Url(fragment.substr(Key.size()));
  if (!bytes) return TResult<>::Fail(DamagedLinkMessage());
  // Only the base64url has been checked by now; bytes that do not inflate show up later, at the
  // caller.
  deflated = std::move(*bytes);
  return {};
}

}  // namespace kv
