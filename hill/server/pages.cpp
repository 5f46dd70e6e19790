/*
 * Turns the hill's JSON answers into complete HTML pages, and a stored match into the fragment of
 * an arena link. Each page function reads its values through Str or Fixed, builds a body of
 * finished HTML from links and table cells, and hands it to Page, which adds the head, style and
 * navigation. Text from the JSON is escaped once, at the point where it enters the HTML; the
 * helpers differ in whether they take plain text or HTML. The functions keep no state. They read
 * fields of a const json with [], which requires the key to exist, so optional fields are tested
 * with contains first.
 */
#include "pages.h"

#include <cstdio>

#include "codec.h"
#include "hill.h"
#include "imageformat.h"
#include "matchlink.h"
#include "outcome.h"
#include "palette.h"
#include "placement.h"
#include "words.h"

namespace kv::hill {
namespace {

using nlohmann::json;

// Page copies this into the head of each page, so no page needs a second request for its style.
// Cells and column heads of class n are right-aligned with digits of equal width, which lines up
// the decimals of numbers printed by Fixed.
constexpr const char* Style = R"css(
body { font-family: sans-serif; margin: 1.5em auto; max-width: 60em; padding: 0 1em; color: #222; }
nav a { margin-right: 1em; }
table { border-collapse: collapse; margin: 1em 0; }
th, td { padding: 0.25em 0.75em; border-bottom: 1px solid #ddd; text-align: left; }
td.n, th.n { text-align: right; font-variant-numeric: tabular-nums; }
pre { background: #f6f6f6; padding: 1em; overflow: auto; max-height: 40em; }
iframe { width: 100%; height: 46em; border: 1px solid #ccc; }
#error { color: #a00; }
textarea { width: 100%; font-family: monospace; }
label { display: block; margin: 0.5em 0; }
)css";

// The plain text of a value, not yet escaped. A string comes without the quotes that dump would
// put around it, null becomes empty text, and other values take their JSON form: 42 gives "42",
// the floating-point 3.0 gives "3.0".
std::string Str(const json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return "";
  return v.dump();
}

// A number with a set count of decimals: 1.5 with 3 gives "1.500". Null or another non-number
// gives empty text, so a figure that does not exist yet leaves its cell blank instead of throwing.
// The result holds no character that needs escaping.
std::string Fixed(const json& v, int decimals) {
  if (!v.is_number()) return "";
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, v.get<double>());
  return buffer;
}

// title is plain text and is escaped here, twice because it stands in both the head and the
// heading; body is finished HTML and goes in as it is. A title escaped by the caller would show
// its entities to the reader.
std::string Page(const std::string& title, const std::string& body) {
  return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>" +
         Escape(title) + " - Kravlon hill</title><style>" + Style +
         "</style></head><body><nav><a href=\"/\">Standings</a><a href=\"/queue\">Queue</a>"
         "<a href=\"/submit\">Submit</a></nav>\n<h1>" +
         Escape(title) + "</h1>\n" + body + "</body></html>\n";
}

// Takes the raw id and name and returns HTML, so the result goes into a Cell or a body without
// another Escape.
std::string ProgramLink(const json& id, const json& name) {
  return "<a href=\"/programs/" + Escape(Str(id)) + "\">" + Escape(Str(name)) + "</a>";
}

// html is inserted unchanged: plain text must pass through Escape before it comes here.
std::string Cell(const std::string& html, bool number = false) {
  return number ? "<td class=\"n\">" + html + "</td>" : "<td>" + html + "</td>";
}

// How a stored match ended, in the tournament's words: "After 13338
// rounds: crawler wins (points 3 : 0)".
std::string Outcome(const json& m) {
  // The names stay raw here because the whole sentence is escaped once at the end. Names, live PCs
  // and points are all in player order, so the same index means the same player in each.
  std::vector<std::string> names;
  for (const json& p : m["players"]) names.push_back(Str(p["name"]));
  TMatchResult result;
  result.Done = true;
  result.Rounds = m["rounds"].get<uint64_t>();
  result.LivePCs = m["live_pcs"].get<std::vector<int>>();
  result.Points = m["points"].get<std::vector<double>>();
  return Escape("After " + RoundsText(result.Rounds) + ": " + OutcomeWords(names, result));
}

// Takes the placement as its stored word, so that pages compare the parsed value and not the
// spelling.
bool EqualGaps(const json& placement) { return PlacementFromWord(Str(placement)) == TPlacement::Equal; }

// Where the programs of a hill's matches start, in words.
std::string WherePlaced(const json& placement, const json& minGap) {
  // The minimum gap is told only for random placement.
  if (EqualGaps(placement)) return "the programs placed with equal gaps";
  return "the programs placed at random, at least " + Escape(Str(minGap)) + " free cells apart";
}

}  // namespace

// Each character is looked at once, so the ampersand of an entity just written is not escaped
// again. Both kinds of quotes are replaced, which lets the result stand inside a quoted attribute
// as well as between tags. Applying it twice does change the text, so each value must pass through
// it exactly once.
std::string Escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string StandingsPage(const json& standings) {
  const json& s = standings["settings"];
  // With equal gaps a pairing's matches of one player order are all one
  // match: each is played once.
  const std::string matches = EqualGaps(s["placement"]) ? "one match in each player order"
                                                        : Escape(Str(s["matches"])) + " matches";
  std::string body = "<p id=\"settings\">The best " + Escape(Str(s["size"])) + " programs; " + matches +
                     " per pairing, " + WherePlaced(s["placement"], s["min_gap"]) + ", at most " +
                     Escape(Str(s["max_rounds"])) + " rounds; DUB " + (s["dub"].get<bool>() ? "on" : "off") +
                     ", EXE " + (s["exe"].get<bool>() ? "on" : "off") + ", illegal limit " + Escape(Str(s["limit"])) +
                     ".</p>\n";
  // Comparing with true, unlike get, does not throw on a value of another type: anything but the
  // boolean true leaves the note out.
  if (s["older_version"] == true) body += "<p id=\"older\">This hill was " + Escape(OlderVersionNote) + ".</p>\n";
  body +=
      "<table id=\"standings\"><thead><tr><th class=\"n\">Rank</th><th>Name</th><th>Author</th>"
      "<th class=\"n\">Points per match</th><th class=\"n\">&plusmn; 95 %</th><th class=\"n\">Matches</th>"
      "<th class=\"n\">Age</th></tr></thead><tbody>\n";
  // Rows appear in the order of the array; the rank is printed as given and is not counted here.
  for (const json& row : standings["standings"]) {
    body += "<tr>" + Cell(Escape(Str(row["rank"])), true) + Cell(ProgramLink(row["id"], row["name"])) +
            Cell(Escape(Str(row["author"]))) + Cell(Fixed(row["points_per_match"], 3), true) +
            Cell(Fixed(row["ci95"], 3), true) + Cell(Escape(Str(row["matches"])), true) +
            Cell(Escape(Str(row["age"])), true) + "</tr>\n";
  }
  body += "</tbody></table>\n";
  if (standings["standings"].empty()) body += "<p>No program is on the hill yet: <a href=\"/submit\">submit one</a>.</p>\n";
  body += "<p>Age: the submissions played since the program entered the hill.</p>\n";
  return Page("Standings", body);
}

// p describes the program, matches is one batch of its matches. Rank, removal reason, the link to
// older matches and the withdraw form each appear only when the data calls for them.
std::string ProgramPage(const json& p, const json& matches) {
  std::string body = "<dl><dt>Author</dt><dd id=\"author\">" + Escape(Str(p["author"])) +
                     "</dd><dt>State</dt><dd id=\"state\">" + Escape(Str(p["state"])) + "</dd>";
  // A removed program keeps its page, its source and its matches; the page
  // says why it is gone.
  if (p.contains("removal") && p["removal"].is_string())
    body += "<dt>Removed by the operator</dt><dd id=\"removal\">" + Escape(Str(p["removal"])) + "</dd>";
  // A program without a rank has no standing to show, so its points, interval and match count are
  // left out along with it.
  if (!p["rank"].is_null())
    body += "<dt>Rank</dt><dd id=\"rank\">" + Escape(Str(p["rank"])) + "</dd><dt>Points per match</dt><dd>" +
            Fixed(p["points_per_match"], 3) + " &plusmn; " + Fixed(p["ci95"], 3) + " over " +
            Escape(Str(p["matches"])) + " matches</dd>";
  body += "<dt>Cells</dt><dd>" + Escape(Str(p["cells"])) + "</dd></dl>\n";
  body += "<h2>Against the others on the hill</h2>\n<table id=\"row\"><thead><tr><th>Opponent</th>"
          "<th class=\"n\">Points</th><th class=\"n\">Matches</th><th class=\"n\">Points per match</th></tr></thead>"
          "<tbody>\n";
  // The points are printed with no decimals, so a floating-point total of 300.0 shows as 300,
  // where Str would give "300.0".
  for (const json& r : p["row"])
    body += "<tr>" + Cell(ProgramLink(r["opponent"], r["name"])) + Cell(Fixed(r["points"], 0), true) +
            Cell(Escape(Str(r["matches"])), true) + Cell(Fixed(r["points_per_match"], 3), true) + "</tr>\n";
  body += "</tbody></table>\n<h2>Source</h2>\n<pre id=\"source\">" + Escape(Str(p["source"])) + "</pre>\n";
  body += "<h2>Matches</h2>\n<table id=\"matches\"><thead><tr><th>Match</th><th>Players</th>"
          "<th class=\"n\">Start</th><th class=\"n\">Rounds</th><th>Live PCs</th><th>Points</th></tr></thead><tbody>\n";
  for (const json& m : matches["matches"]) {
    std::string players, pcs, points;
    // live_pcs and points run parallel to players and must be at least as long, since the player
    // count alone bounds the loop.
    for (size_t k = 0; k < m["players"].size(); ++k) {
      const std::string sep = k ? ", " : "";
      players += sep + ProgramLink(m["players"][k]["id"], m["players"][k]["name"]);
      pcs += sep + Escape(Str(m["live_pcs"][k]));
      points += sep + Escape(Str(m["points"][k]));
    }
    body += "<tr>" + Cell("<a href=\"/matches/" + Escape(Str(m["id"])) + "\">" + Escape(Str(m["id"])) + "</a>") +
            Cell(players) + Cell(Escape(Str(m["start"])), true) + Cell(Escape(Str(m["rounds"])), true) + Cell(pcs) +
            Cell(points) + "</tr>\n";
  }
  body += "</tbody></table>\n";
  // next is there when older matches remain; the link hands it back as before, which makes it the
  // starting point of the following batch.
  if (matches.contains("next"))
    body += "<p><a id=\"older\" href=\"/programs/" + Escape(Str(p["id"])) + "?before=" + Escape(Str(matches["next"])) +
            "\">Older matches</a></p>\n";
  // A program already withdrawn or removed gets no form; in every other state the form posts the
  // token given at submission.
  if (p["state"] != "withdrawn" && p["state"] != "removed")
    body += "<h2>Withdraw</h2>\n<form id=\"withdraw\" method=\"post\" action=\"/programs/" + Escape(Str(p["id"])) +
            "/withdraw\"><label>Token <input name=\"token\" type=\"password\" autocomplete=\"off\" required></label>"
            "<button type=\"submit\">Withdraw</button></form>\n";
  return Page(Str(p["name"]), body);
}

// arenaUrl is plain text, escaped here for the src attribute. The list starts at 0 so that its
// numbers agree with the "Player 0" in the text and with the index into positions and live_pcs.
std::string MatchPage(const json& m, const std::string& arenaUrl) {
  std::string players;
  for (size_t k = 0; k < m["players"].size(); ++k) {
    const json& p = m["players"][k];
    players += "<li>Player " + std::to_string(k) + ": " + ProgramLink(p["id"], p["name"]) + ", first PC " +
               Escape(Str(m["positions"][k])) + ", live PCs at the end: " + Escape(Str(m["live_pcs"][k])) + "</li>";
  }
  std::string body = "<ol id=\"players\" start=\"0\">" + players + "</ol>\n";
  body += "<p id=\"options\">The programs placed " +
          std::string(EqualGaps(m["placement"]) ? "with equal gaps" : "at random") + "; DUB " +
          (m["dub"].get<bool>() ? "on" : "off") + ", EXE " + (m["exe"].get<bool>() ? "on" : "off") +
          ", illegal limit " + Escape(Str(m["limit"])) + ", at most " + Escape(Str(m["max_rounds"])) +
          " rounds.</p>\n";
  // Outcome returns escaped text, so it is not escaped again.
  body += "<p id=\"outcome\">" + Outcome(m) + ".</p>\n";
  body += "<iframe id=\"arena\" title=\"The match in the arena\" src=\"" + Escape(arenaUrl) + "\"></iframe>\n";
  body += "<p><em>Run to round</em> is set to " + Escape(Str(m["rounds"])) +
          ": <em>Run</em> plays the match to where the stored one ended; <em>Play</em> runs it on.</p>\n";
  // The values are given by position: DUB, EXE, limit. The conversion to uint8_t does not check
  // the range, so the stored limit must lie within 0 to 255; 256 would turn into 0.
  const TMatchOptions options{m["dub"].get<bool>(), m["exe"].get<bool>(), m["limit"].get<uint8_t>()};
  const std::vector<int32_t> positions = m["positions"].get<std::vector<int32_t>>();
  body += "<p>Replay it with <code id=\"replay\">" +
          Escape(RunCommand(positions, m["rounds"].get<uint64_t>(), options, {})) +
          "</code> and the players' images in order (<a href=\"/api/matches/" + Escape(Str(m["id"])) +
          "\">JSON</a>).</p>\n";
  return Page("Match " + Str(m["id"]), body);
}

// playing is null between evaluations, otherwise an object with the program and its progress.
std::string QueuePage(const json& q) {
  std::string body;
  if (q["playing"].is_null()) {
    body += "<p id=\"playing\">Nothing is being played.</p>\n";
  } else {
    const json& p = q["playing"];
    body += "<p id=\"playing\">Playing " + ProgramLink(p["id"], p["name"]) + ": " + Escape(Str(p["done"])) + " of " +
            Escape(Str(p["total"])) + " matches done.</p>\n";
  }
  body += "<table id=\"queue\"><thead><tr><th class=\"n\">Place</th><th>Name</th></tr></thead><tbody>\n";
  // The place is the position in the queued array, raised before it is printed, so the first
  // program shows 1.
  size_t place = 0;
  for (const json& p : q["queued"])
    body += "<tr>" + Cell(std::to_string(++place), true) + Cell(ProgramLink(p["id"], p["name"])) + "</tr>\n";
  body += "</tbody></table>\n";
  return Page("Queue", body);
}

// The field names are what the server reads from the form. maxlength and required are applied by
// the browser, so a request sent by other means need not keep to them.
std::string SubmitPage() {
  return Page("Submit a program",
              "<form method=\"post\" action=\"/submit\" enctype=\"multipart/form-data\">\n"
              "<label>Name <input name=\"name\" maxlength=\"40\" required></label>\n"
              "<label>Author <input name=\"author\" maxlength=\"40\" required></label>\n"
              "<label>Source<br><textarea name=\"source\" rows=\"20\" required></textarea></label>\n"
              "<button type=\"submit\">Submit</button>\n</form>\n"
              "<p>The source is compiled as kravlon-compile compiles it (at most 64 KB). You get a token once: keep "
              "it to withdraw the program.</p>\n");
}

// The token is printed in this answer, so the page must go to the submitter alone.
std::string SubmittedPage(const json& submitted) {
  const std::string id = Escape(Str(submitted["id"]));
  std::string body = "<p id=\"result\">Accepted as <a href=\"/programs/" + id + "\">program " + id +
                     "</a>. Your token (shown only now): <code id=\"token\">" + Escape(Str(submitted["token"])) +
                     "</code></p>\n<ul id=\"warnings\">";
  for (const json& w : submitted["warnings"]) {
    const bool placed = w["line"].get<int64_t>() > 0;
    body += "<li>" + (placed ? Escape(Str(w["line"])) + ":" + Escape(Str(w["column"])) + ": " : std::string()) +
            Escape(Str(w["message"])) + "</li>";
  }
  body += "</ul>\n<p>It is played when its turn in the <a href=\"/queue\">queue</a> comes.</p>\n";
  return Page("Submitted", body);
}

// The id is an integer, so its digits need no escaping.
std::string WithdrawnPage(int64_t id) {
  return Page("Withdrawn", "<p id=\"result\"><a href=\"/programs/" + std::to_string(id) + "\">Program " +
                               std::to_string(id) + "</a> is withdrawn: it is off the hill and out of the queue.</p>\n");
}

// message is plain text and is escaped here.
std::string ErrorPage(int status, const std::string& message) {
  return Page("Error " + std::to_string(status), "<p id=\"error\">" + Escape(message) + "</p>\n");
}

// Builds the link in player order, then serialises it, compresses it and encodes it as a fragment.
// The index k also chooses the player's default colour. An image that is not valid base64 yields a
// player with no cells instead of being skipped, so the later players keep their colours and
// positions.
std::string ArenaFragment(const json& m) {
  TLinkMatch link;
  for (size_t k = 0; k < m["players"].size(); ++k) {
    const std::optional<std::string> bytes = FromBase64(Str(m["players"][k]["image"]));
    link.Players.push_back({Str(m["players"][k]["name"]), DefaultColor(static_cast<int>(k)),
                            bytes ? CellsFromBytes(*bytes) : std::vector<int32_t>{}});
  }
  // A match stored with its positions is set up at them; one stored before
  // them started with equal gaps from its start, as its link says.
  if (m.contains("positions") && m["positions"].is_array())
    for (const json& p : m["positions"]) link.Positions.push_back(p.get<int32_t>());
  // An empty positions array counts as none, so start is read in that case too.
  if (link.Positions.empty()) link.Start = m["start"].get<int32_t>();
  link.Options = {m["dub"].get<bool>(), m["exe"].get<bool>(), m["limit"].get<uint8_t>()};
  // Run to round is filled in with the stored end: Run stops there.
  if (const auto rounds = m["rounds"].get<uint64_t>(); rounds > 0) link.RunTo = rounds;
  return LinkFragment(RawDeflate(LinkPayload(link)));
}

}  // namespace kv::hill
