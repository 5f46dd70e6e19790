// The browser arena's match links in C++: base64 in both alphabets, the
// pinned links of link_vectors.json read by the one reader and written again
// by the one writer (and by the hill's link writer), and every refusal of a
// damaged link. The page opens the same vectors in web_test.py.
#include <gtest/gtest.h>
#include <zlib.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base64.h"
#include "filebytes.h"
#include "imageformat.h"
#include "matchlink.h"
#include "pages.h"

namespace {

using nlohmann::json;

// Raw inflate, as the browser's "deflate-raw" stream reads a link.
std::string Inflate(const std::string& deflated) {
  z_stream z{};
  // Negative window bits ask zlib for raw deflate data with no header or checksum, and 15 allows
  // the full 32 KB window.
  inflateInit2(&z, -15);
  std::string out;
  char buffer[4096];
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(deflated.data()));
  z.avail_in = static_cast<uInt>(deflated.size());
  int status = Z_OK;
  // A cut-off stream can't spin here: once the input is used up and no progress is possible,
  // inflate returns Z_BUF_ERROR, which ends the loop just as Z_STREAM_END does.
  while (status == Z_OK) {
    // The buffer is used again each round, so its start and size are reset, while zlib moves
    // next_in and avail_in forward itself.
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof buffer;
    status = inflate(&z, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - z.avail_out);
  }
  inflateEnd(&z);
  // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and so don't
  // compile in a function returning a string. After a failure the caller still gets the bytes
  // inflated so far.
  EXPECT_EQ(status, Z_STREAM_END);
  return out;
}

json Vectors() { return json::parse(kvtest::ReadFile(KV_LINK_VECTORS)); }

// Builds the expected match straight from the vector's plain values, without the link reader under
// test. Players, dub, exe and limit must be present.
kv::TLinkMatch MatchOf(const json& m) {
  kv::TLinkMatch match;
  for (const json& p : m["players"])
    match.Players.push_back({p["name"].get<std::string>(), p["color"].get<kv::TColor>(), p["cells"].get<std::vector<int32_t>>()});
  // m is const, and operator[] on a const json must not be given a missing key, so each optional
  // key is looked up with contains first. An absent key leaves the field at its default.
  if (m.contains("positions")) match.Positions = m["positions"].get<std::vector<int32_t>>();
  if (m.contains("start")) match.Start = m["start"].get<int32_t>();
  match.Options = {m["dub"].get<bool>(), m["exe"].get<bool>(), m["limit"].get<uint8_t>()};
  if (m.contains("runTo")) match.RunTo = m["runTo"].get<uint64_t>();
  return match;
}

// Compares field by field without stopping, so a failure shows each field that differs.
void ExpectSameMatch(const kv::TLinkMatch& a, const kv::TLinkMatch& b) {
  EXPECT_EQ(a.Players, b.Players);
  EXPECT_EQ(a.Positions, b.Positions);
  EXPECT_EQ(a.Start, b.Start);
  EXPECT_EQ(a.Options.Dub, b.Options.Dub);
  EXPECT_EQ(a.Options.Exe, b.Options.Exe);
  EXPECT_EQ(a.Options.Limit, b.Options.Limit);
  EXPECT_EQ(a.RunTo, b.RunTo);
}

TEST(Base64, WritesAndReadsTheStandardsVectorsInBothAlphabets) {
  // RFC 4648's vectors, and bytes whose digits are the two the alphabets differ in.
  const struct {
    // A row whose bytes begin with NUL needs the explicit length 3, or the string would end up
    // empty. Its bits 000000 000001 000010 000011 are the digits A, B, C, D.
    std::string Bytes, Standard, Url;
  } cases[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
      {"\xfb\xff\xbf", "+/+/", "-_-_"},
      {std::string("\0\x10\x83", 3), "ABCD", "ABCD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Standard);
    EXPECT_EQ(kv::Base64(c.Bytes), c.Standard);
    EXPECT_EQ(kv::FromBase64(c.Standard), c.Bytes);
    EXPECT_EQ(kv::Base64Url(c.Bytes), c.Url);
    EXPECT_EQ(kv::FromBase64Url(c.Url), c.Bytes);
  }
  std::string every;
  for (int b = 0; b < 256; ++b) every += static_cast<char>(b);
  // The lengths are 0, 37, 74 and so on to 222. As 37 leaves 1 when divided by 3, they cycle
  // through texts with no padding, two signs and one.
  for (size_t n = 0; n <= every.size(); n += 37) {
    EXPECT_EQ(kv::FromBase64(kv::Base64(every.substr(0, n))), every.substr(0, n));
    EXPECT_EQ(kv::FromBase64Url(kv::Base64Url(every.substr(0, n))), every.substr(0, n));
  }
}

TEST(Base64, RefusesWhatNoBytesWrite) {
  // The standard reader takes its padding whole, in part or not at all.
  EXPECT_EQ(kv::FromBase64("Zg"), "f");
  // Z is 25 and g is 32, together 011001 100000: the first eight bits are 0x66, "f", and the last
  // four are spare.
  EXPECT_EQ(kv::FromBase64("Zg="), "f");
  // A lone digit left after whole groups of four, as in "Z" or "Zm9vY", carries six bits and can't
  // make a byte. The others have too much padding, a digit after padding, white space, the URL
  // alphabet's digits or bytes outside ASCII.
  for (const char* text : {"Z", "Zg===", "Zm9vY", "Zm9vY===", "====", "=", "Zg=A", "Zm 9v", "Zm9v\n", "-_-_", "Zg\xc3\xa9"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(kv::FromBase64(text));
  }
  // The URL reader is stricter: it refuses padding even where it would be correct, and the
  // standard alphabet's + and /.
  for (const char* text : {"Zg==", "+/+/", "Z", "Zm9vY", "Zm 9"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(kv::FromBase64Url(text));
  }
}

TEST(MatchLink, ThePinnedLinksReadAsTheirMatchesAndTheWriterWritesThemAgain) {
  const json vectors = Vectors();
  // Stops the test here if the count is wrong, since links[0] is used below as the current
  // version.
  ASSERT_EQ(vectors["links"].size(), 2u);
  for (const json& link : vectors["links"]) {
    SCOPED_TRACE(link["what"].get<std::string>());
    std::string deflated;
    ASSERT_TRUE(kv::ReadLinkFragment(link["fragment"].get<std::string>(), deflated).Ok);
    const std::string payload = Inflate(deflated);
    EXPECT_EQ(payload, link["payload"].get<std::string>());
    kv::TLinkMatch read;
    const kv::TResult<> result = kv::ReadLinkPayload(payload, read);
    ASSERT_TRUE(result.Ok) << result.Message;
    ExpectSameMatch(read, MatchOf(link["match"]));
  }
  // The current version is written byte for byte as pinned, so that the
  // page and the hill, which both write through LinkPayload, write it so.
  const json& current = vectors["links"][0];
  EXPECT_EQ(kv::LinkPayload(MatchOf(current["match"])), current["payload"].get<std::string>());
  std::string deflated;
  // These bytes are no payload, which shows that the fragment functions only encode and decode:
  // deflating and inflating are left to the caller.
  ASSERT_TRUE(kv::ReadLinkFragment(kv::LinkFragment("\x01\xfe\xff"), deflated).Ok);
  EXPECT_EQ(deflated, "\x01\xfe\xff");
}

TEST(MatchLink, TheHillWritesTheLinkOfAStoredMatch) {
  // A stored match as GET /api/matches/ID gives it, images in standard base64.
  const json current = Vectors()["links"][0];
  const kv::TLinkMatch match = MatchOf(current["match"]);
  // Taking Positions[0] and *RunTo requires the first vector to hold both positions and a round to
  // run to.
  json stored{{"start", match.Positions[0]}, {"positions", match.Positions}, {"dub", match.Options.Dub},
              {"exe", match.Options.Exe}, {"limit", match.Options.Limit}, {"rounds", *match.RunTo}};
  // The stored players carry no colour, so the payload can only match below if ArenaFragment
  // supplies the colours pinned in the vector. The first push_back turns the missing "players"
  // into an array.
  for (const kv::TLinkPlayer& p : match.Players)
    stored["players"].push_back({{"id", 1}, {"name", p.Name}, {"image", kv::Base64(kv::BytesFromCells(p.Cells))}});
  std::string deflated;
  ASSERT_TRUE(kv::ReadLinkFragment(kv::hill::ArenaFragment(stored), deflated).Ok);
  // Compared after inflating, because different deflate settings may pack the same payload into
  // different bytes.
  EXPECT_EQ(Inflate(deflated), current["payload"].get<std::string>());

  // One stored before positions starts at its start with equal gaps: a link of version 1.
  stored.erase("positions");
  ASSERT_TRUE(kv::ReadLinkFragment(kv::hill::ArenaFragment(stored), deflated).Ok);
  kv::TLinkMatch read;
  ASSERT_TRUE(kv::ReadLinkPayload(Inflate(deflated), read).Ok);
  EXPECT_TRUE(read.Positions.empty());
  EXPECT_EQ(read.Start, match.Positions[0]);
  EXPECT_EQ(read.Players, match.Players);
}

TEST(MatchLink, AMatchWithoutPositionsIsWrittenAsVersionOne) {
  kv::TLinkMatch match;
  match.Players = {{"a", 0x123456, {1, -2, 79999}}};
  // 79999 is the last address of the memory, so this also covers the upper end of the range for a
  // start.
  match.Start = 79999;
  const json plain = json::parse(kv::LinkPayload(match));
  EXPECT_EQ(plain["v"], 1);
  EXPECT_FALSE(plain.contains("positions"));
  EXPECT_FALSE(plain.contains("runTo"));
  kv::TLinkMatch read;
  // dump writes the parsed object with its keys sorted, so the reader must not depend on the order
  // in which LinkPayload writes them.
  ASSERT_TRUE(kv::ReadLinkPayload(plain.dump(), read).Ok);
  ExpectSameMatch(read, match);
}

TEST(MatchLink, ADamagedLinkSaysWhyAndLeavesTheMatchAsItWas) {
  const std::string good = Vectors()["links"][0]["payload"].get<std::string>();
  // Returns the good payload with a single value replaced or removed. Each call parses its own
  // copy, so cases don't affect one another.
  const auto with = [&](const std::string& pointer, const json& value) {
    json plain = json::parse(good);
    // Removal works for top-level keys only: erase acts on the whole object with just the last
    // part of the pointer.
    if (value.is_discarded()) plain.erase(json::json_pointer(pointer).back());
    else plain[json::json_pointer(pointer)] = value;
    return plain.dump();
  };
  // A discarded value marks removal, because null is itself a JSON value that a case could set.
  const json gone = json::value_t::discarded;
  const struct {
    // Several rows sit just past a limit: 256 after 255, 80000 after 79999, 0x1000000 after the
    // largest 24-bit colour, and 9007199254740992, which is 2^53. Why holds only the middle of the
    // message; the loop adds the fixed words around it.
    std::string Payload, Why;
  } cases[] = {
      {good.substr(0, good.size() / 2), "it is cut off or damaged"},
      {"[1,2]", "it is not a match of this version"},
      {with("/v", 3), "it is not a match of this version"},
      {with("/players", "x"), "it is not a match of this version"},
      {with("/limit", 256), "its limit is out of range"},
      {with("/limit", 2.5), "its limit is out of range"},
      {with("/positions", gone), "it holds no positions"},
      {with("/positions/1", 80000), "a position in it is out of range"},
      {with("/positions/0", -1), "a position in it is out of range"},
      {with("/dub", "yes"), "its options are damaged"},
      {with("/players/1/color", 0x1000000), "a player in it is damaged"},
      {with("/players/0/name", 7), "a player in it is damaged"},
      {with("/players/1/image", "AAAAAAA"), "the image of Zo\xc3\xab's bomber is damaged"},
      {with("/players/0/image", "AA+A"), "the image of crawler is damaged"},
      {with("/runTo", 0), "its round to run to is out of range"},
      {with("/runTo", 9007199254740992), "its round to run to is out of range"},
      {R"({"v":1,"limit":10,"players":[],"start":80000})", "its start or limit is out of range"},
      {R"({"v":1,"start":0,"players":[]})", "its start or limit is out of range"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Payload);
    kv::TLinkMatch match;
    // A marker value: a reader that stored a start before finding the damage would overwrite it.
    match.Start = 77;
    const kv::TResult<> result = kv::ReadLinkPayload(c.Payload, match);
    EXPECT_FALSE(result.Ok);
    EXPECT_EQ(result.Message, "This link does not hold a match: " + c.Why + ".");
    EXPECT_EQ(match.Start, 77);
    // When only player 1 is damaged, player 0 has nothing wrong with it, yet it must not be left
    // behind in the match.
    EXPECT_TRUE(match.Players.empty());
  }
  // A count of positions that does not fit the players is setup's to refuse, in its own words.
  kv::TLinkMatch match;
  EXPECT_TRUE(kv::ReadLinkPayload(with("/positions", json::array({5})), match).Ok);

  std::string deflated = "kept";
  // In turn: a character outside the alphabet, a leftover single digit, and padding, which the URL
  // alphabet's reader refuses.
  for (const char* fragment : {"match=Zm9v*", "match=Zm9vY", "match=Zg=="}) {
    SCOPED_TRACE(fragment);
    EXPECT_EQ(kv::ReadLinkFragment(fragment, deflated).Message, kv::DamagedLinkMessage());
  }
  // Zm9v decodes well, so it is the key before the equals sign that is refused, with a message of
  // its own.
  EXPECT_EQ(kv::ReadLinkFragment("game=Zm9v", deflated).Message, "This link does not hold a match: it holds no match.");
  // The same string went through all four refused reads, so this one check covers each of them.
  EXPECT_EQ(deflated, "kept");
}

}  // namespace
