// The engine and the compiler for JavaScript: a flat C interface over the
// same sources the desktop programs and the tools are built from.
//
// Numbers cross as plain values, programs and maps as pointers into the
// module's memory, texts as NUL-terminated UTF-8 (and bytes with their size
// through kvHandedSize) whose buffer stays valid until the next call that
// hands something out. Nothing here decides a rule of the game: setup,
// rounds, the end of a match, the outcome and running sentences, the dump,
// pacing, the option table, the image format, the link format and the
// compiler's warnings all come from the engine, the compiler and their
// libraries. What is written here is only how a page's words reach them.
#include <emscripten/emscripten.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "arena.h"
#include "breakpoints.h"
#include "compiletext.h"
#include "decode.h"
#include "dump.h"
#include "imageformat.h"
#include "history.h"
#include "madeseed.h"
#include "match.h"
#include "matchlink.h"
#include "opcodes.h"
#include "meaning.h"
#include "options.h"
#include "outcome.h"
#include "pace.h"
#include "rewind.h"
#include "palette.h"
#include "sourcemarks.h"

namespace {

using json = nlohmann::ordered_json;

std::string handed;  // the last text or bytes handed out

const char* Hand(std::string s) {
  handed = std::move(s);
  return handed.c_str();
}

const char* HandJson(const json& j) { return Hand(j.dump(-1, ' ', false, json::error_handler_t::replace)); }

kv::TCompiledText compiled;
std::vector<int32_t> imageCells;  // the last image read from bytes
std::vector<int32_t> sourceMarks;  // the marks of the last source view

// The players of the match being described for the next setup or link:
// held here until kvSetUp or kvLinkPayload has taken them.
struct TPending {
  std::vector<std::string> Names;
  std::vector<std::vector<int32_t>> Images;
  std::vector<kv::TColor> Colors;
} pending;

// The rest of a match as a page gives it: player 0's first PC or every
// player's, and the options.
struct TDescription {
  int32_t Start = 0;
  std::vector<int32_t> Positions;
  bool HasPositions = false;
  kv::TMatchOptions Options;
};

// "The illegal limit takes 0..255, not '300'."
std::string BadOption(const kv::TOptionRow& row, std::string_view text) {
  return "The " + std::string(row.Help) + " takes " + kv::OptionRange(row) + ", not '" + std::string(text) + "'.";
}

// An address is a whole number 0..79999; JavaScript's numbers may be anything.
bool IsAddress(double a) { return std::isfinite(a) && a == std::floor(a) && a >= 0 && a < kv::MemSize; }

std::string BadAddress(const char* what) {
  return std::string(what) + " must be whole numbers 0.." + std::to_string(kv::MemSize - 1) + ".";
}

// Reads what kvSetUp and kvLinkPayload are given beside the players. count
// below 0: no positions, the programs start with equal gaps from start.
kv::TResult<> Describe(double start, const double* positions, int count, int dub, int exe, const char* limit,
                     TDescription& out) {
  const std::optional<int64_t> value = kv::OptionValue(kv::LimitOption, limit);
  if (!value) return kv::TResult<>::Fail(BadOption(kv::LimitOption, limit));
  kv::SetMatchOption(out.Options, kv::DubOption, dub != 0);
  kv::SetMatchOption(out.Options, kv::NoExeOption, exe == 0);
  kv::SetMatchOption(out.Options, kv::LimitOption, *value);
  out.HasPositions = count >= 0;
  if (out.HasPositions) {
    for (int k = 0; k < count; ++k) {
      if (!IsAddress(positions[k])) return kv::TResult<>::Fail(BadAddress("Positions"));
      out.Positions.push_back(static_cast<int32_t>(positions[k]));
    }
  } else {
    if (!IsAddress(start)) return kv::TResult<>::Fail(BadAddress("A start"));
    out.Start = static_cast<int32_t>(start);
  }
  return {};
}

json OptionJson(const kv::TOptionRow& option) {
  static constexpr const char* Kinds[] = {"flag", "number", "word"};
  json out{{"name", option.Name}, {"kind", Kinds[static_cast<int>(option.Kind)]}, {"help", option.Help}};
  if (option.Kind == kv::TOptionKind::Number) {
    out["min"] = option.Min;
    out["max"] = option.Max;
    out["default"] = option.Default;
    out["range"] = kv::OptionRange(option);
  }
  return out;
}

}  // namespace

extern "C" {

// The size of what the last call handed out (bytes may hold NULs).
EMSCRIPTEN_KEEPALIVE int kvHandedSize() { return static_cast<int>(handed.size()); }

// What the page shows that the engine decides, as JSON: the memory's size,
// the picture's, the most players, the speeds offered (from the fastest,
// with their names), the match options' rows and their defaults.
EMSCRIPTEN_KEEPALIVE const char* kvFacts() {
  json speeds = json::array();
  for (int perSecond : kv::OfferedSpeeds) speeds.push_back({{"perSecond", perSecond}, {"text", kv::SpeedText(perSecond)}});
  json options = json::array();
  for (const kv::TOptionRow* row : kv::MatchOptionTable) options.push_back(OptionJson(*row));
  const kv::TMatchOptions defaults;
  return HandJson({{"memSize", kv::MemSize},
                   {"picture", {{"width", kv::PicWidth}, {"height", kv::PicHeight}}},
                   {"maxPlayers", kv::MaxGamePlayers},
                   {"speeds", speeds},
                   {"options", options},
                   {"defaults", {{"dub", defaults.Dub}, {"exe", defaults.Exe}, {"limit", defaults.Limit}}}});
}

// The value of the match option named name for the text a page was given,
// as JSON {"value"} or {"error"}.
EMSCRIPTEN_KEEPALIVE const char* kvOptionValue(const char* name, const char* text) {
  const kv::TOptionRow* row = kv::FindMatchOption(name);
  if (!row) return HandJson({{"error", "There is no option " + std::string(name) + "."}});
  const std::optional<int64_t> value = kv::OptionValue(*row, text);
  if (!value) return HandJson({{"error", BadOption(*row, text)}});
  return HandJson({{"value", *value}});
}

// Compiles the UTF-8 source at source (length bytes); file names it in the
// GCC-form lines. Returns the JSON {"ok", "error", "warnings": [{"line",
// "column", "length", "severity", "message", "text"}]}; the cells wait in
// kvCompiledCells / kvCompiledSize.
EMSCRIPTEN_KEEPALIVE const char* kvCompile(const char* source, int length, const char* file) {
  compiled = kv::CompileText(std::string_view(source, static_cast<size_t>(length)), kv::TDiagnose::Yes);
  json error = nullptr;
  json warnings = json::array();
  for (const kv::TDiagnostic& d : compiled.Diagnostics) {
    const char* severity = d.Severity == kv::TSeverity::Error ? "error" : d.Severity == kv::TSeverity::Note ? "note" : "warning";
    const std::string line = kv::FormatDiagnostic(file, d);
    if (d.Severity == kv::TSeverity::Error && error.is_null()) error = line;
    warnings.push_back({{"line", d.Line}, {"column", d.Column}, {"length", d.Length}, {"severity", severity},
                        {"message", d.Message}, {"text", line}});
  }
  return HandJson({{"ok", compiled.Ok}, {"error", error}, {"warnings", warnings}});
}

EMSCRIPTEN_KEEPALIVE const int32_t* kvCompiledCells() { return compiled.Cells.data(); }
EMSCRIPTEN_KEEPALIVE int kvCompiledSize() { return static_cast<int>(compiled.Cells.size()); }

// The cells of image bytes (size of them), as the image format reads them;
// their count through kvImageCellCount.
EMSCRIPTEN_KEEPALIVE const int32_t* kvImageCells(const char* bytes, int size) {
  imageCells = kv::CellsFromBytes(std::string_view(bytes, static_cast<size_t>(std::max(size, 0))));
  return imageCells.data();
}
EMSCRIPTEN_KEEPALIVE int kvImageCellCount() { return static_cast<int>(imageCells.size()); }

// The image bytes of count cells; their size through kvHandedSize.
EMSCRIPTEN_KEEPALIVE const char* kvImageBytes(const int32_t* cells, int count) {
  handed = kv::BytesFromCells(std::span<const int32_t>(cells, static_cast<size_t>(std::max(count, 0))));
  return handed.data();
}

// Player k's default colour, as the tools draw a match.
EMSCRIPTEN_KEEPALIVE uint32_t kvDefaultColor(int k) { return kv::DefaultColor(k < 0 ? 0 : k); }

EMSCRIPTEN_KEEPALIVE kv::TArena* kvArenaNew() {
  auto* arena = new kv::TArena;
  arena->SetDefaults();
  return arena;
}

EMSCRIPTEN_KEEPALIVE void kvArenaFree(kv::TArena* arena) { delete arena; }

// A buffer of count cells in the module's memory for the caller to fill.
EMSCRIPTEN_KEEPALIVE int32_t* kvCellBuffer(int count) {
  pending.Images.emplace_back(static_cast<size_t>(count > 0 ? count : 0));
  return pending.Images.back().data();
}

// Names the player whose image the last kvCellBuffer holds.
EMSCRIPTEN_KEEPALIVE void kvPlayer(const char* name, uint32_t color) {
  pending.Names.emplace_back(name);
  pending.Colors.push_back(color & 0xFFFFFFu);
}

// Sets the described players up in arena, at count positions (each
// player's first PC, in player order) or, with count below 0, with equal
// gaps from start; limit is the illegal limit's text. Returns null, or the
// message of what was refused: the limit or an address by the option table
// and this binding, a wrong count of positions or overlapping programs by
// setup. The description is used up either way.
EMSCRIPTEN_KEEPALIVE const char* kvSetUp(kv::TArena* arena, double start, const double* positions, int count,
                                         int dub, int exe, const char* limit) {
  TPending players = std::move(pending);
  pending = {};
  TDescription d;
  if (const kv::TResult<> read = Describe(start, positions, count, dub, exe, limit, d); !read.Ok)
    return Hand(read.Message);
  kv::TMatch match;
  for (size_t k = 0; k < players.Names.size() && k < players.Images.size(); ++k)
    match.Players.push_back({players.Names[k], players.Images[k], players.Colors[k], {}});
  // Setup takes no positions as the equal gaps; a page that gives none for
  // its players has still given a count.
  if (d.HasPositions && d.Positions.size() != match.Players.size())
    return Hand(kv::PositionCountMessage(d.Positions.size(), match.Players.size()));
  match.Start = d.Start;
  match.Positions = d.Positions;
  match.Options = d.Options;
  const kv::TSetupResult setup = arena->SetUp(match);
  return setup.Ok ? nullptr : Hand(setup.Message);
}

// A seed made from 64 random bits given in two halves, as the tools make
// one: below 2^53, so that the page's number holds it exactly.
EMSCRIPTEN_KEEPALIVE double kvMadeSeed(uint32_t high, uint32_t low) {
  return static_cast<double>(kv::MadeSeed(uint64_t{high} << 32 | low));
}

// Player 0's first PC as setup draws it from a 64-bit seed given in two halves.
EMSCRIPTEN_KEEPALIVE int32_t kvDrawStart(uint32_t high, uint32_t low) {
  return kv::DrawStart(uint64_t{high} << 32 | low);
}

// Runs rounds until the match is over or until rounds have been played since
// setup (a negative until: no cap). Returns 1 when the match is over.
EMSCRIPTEN_KEEPALIVE int kvRunUntil(kv::TArena* arena, double until) {
  std::optional<uint64_t> cap;
  if (until >= 0) cap = static_cast<uint64_t>(until);
  return kv::RunMatch(*arena, cap).Over ? 1 : 0;
}

EMSCRIPTEN_KEEPALIVE double kvRounds(const kv::TArena* arena) { return static_cast<double>(arena->Rounds); }
EMSCRIPTEN_KEEPALIVE int kvOver(const kv::TArena* arena) { return arena->MatchOver() ? 1 : 0; }
EMSCRIPTEN_KEEPALIVE const int32_t* kvCells(const kv::TArena* arena) { return arena->Cells.data(); }
EMSCRIPTEN_KEEPALIVE const int32_t* kvOwners(const kv::TArena* arena) { return arena->Owners.data(); }
EMSCRIPTEN_KEEPALIVE int kvPlayerCount(const kv::TArena* arena) { return arena->PlayerCount; }
EMSCRIPTEN_KEEPALIVE int kvLivePCs(const kv::TArena* arena, int k) {
  return k >= 0 && k < arena->PlayerCount ? arena->Players[static_cast<size_t>(k)].PCCount : 0;
}
// Player k's first live PC: right after setup, where the player starts.
EMSCRIPTEN_KEEPALIVE int32_t kvFirstPC(const kv::TArena* arena, int k) {
  return k >= 0 && k < arena->PlayerCount ? arena->Players[static_cast<size_t>(k)].PC[1] : -1;
}

// Cells owned by each player now, into owned[0..PlayerCount-1].
EMSCRIPTEN_KEEPALIVE void kvOwnedCells(const kv::TArena* arena, int32_t* owned) {
  const std::vector<int32_t> counts = kv::OwnedCells(*arena);
  std::copy(counts.begin(), counts.end(), owned);
}

// The status line's sentence as JSON {"text", "player", "before", "name",
// "after"}: the named player's name cut out, so that a page can colour it,
// and the note of a breakpoint that stopped the match after it.
// While the match runs, the running sentence instead, with no player.
EMSCRIPTEN_KEEPALIVE const char* kvOutcome(const kv::TArena* arena, int running) {
  if (running) {
    const std::string t = kv::RunningText(arena->Rounds);
    return HandJson({{"text", t}, {"player", nullptr}, {"before", t}, {"name", ""}, {"after", ""}});
  }
  const kv::TOutcome outcome = kv::Outcome(*arena);
  const std::string t = outcome.Text + kv::BreakNote(*arena);
  const size_t start = std::min(outcome.NameStart, t.size());
  const size_t length = outcome.Player ? std::min(outcome.NameLength, t.size() - start) : 0;
  return HandJson({{"text", t},
                   {"player", outcome.Player ? json(*outcome.Player) : json(nullptr)},
                   {"before", t.substr(0, outcome.Player ? start : t.size())},
                   {"name", t.substr(start, length)},
                   {"after", outcome.Player ? t.substr(start + length) : std::string()}});
}

// "CPY_ADR 3 -2" for the instruction at address.
EMSCRIPTEN_KEEPALIVE const char* kvDecodeAt(const kv::TArena* arena, int32_t address) {
  const auto cellAt = [arena](int32_t a) { return arena->Cells[static_cast<size_t>(a)]; };
  return Hand(kv::InstructionText(kv::DecodeAt(cellAt, kv::Wrap(address), kv::MemSize)));
}

// The bytes kravlon-run --dump writes for the match in arena; their size
// through kvHandedSize.
EMSCRIPTEN_KEEPALIVE const char* kvDump(const kv::TArena* arena) {
  handed = kv::DumpBytes(*arena);
  return handed.data();
}

// The pace of a match played at a set speed; times are the page's clock in
// milliseconds.
EMSCRIPTEN_KEEPALIVE kv::TPace* kvPaceNew() { return new kv::TPace; }
EMSCRIPTEN_KEEPALIVE void kvPaceFree(kv::TPace* pace) { delete pace; }
EMSCRIPTEN_KEEPALIVE void kvPaceStart(kv::TPace* pace, int perSecond, double rounds, double nowMs) {
  pace->Start(perSecond, static_cast<uint64_t>(rounds), static_cast<kv::TNanos>(nowMs * 1e6));
}
// The rounds due now, with rounds played (0: wait kvPaceWait milliseconds).
EMSCRIPTEN_KEEPALIVE double kvPaceDue(kv::TPace* pace, double rounds, double nowMs) {
  return static_cast<double>(pace->RoundsDue(static_cast<uint64_t>(rounds), static_cast<kv::TNanos>(nowMs * 1e6)));
}
EMSCRIPTEN_KEEPALIVE double kvPaceWait(const kv::TPace* pace, double rounds, double nowMs) {
  return static_cast<double>(pace->UntilNext(static_cast<uint64_t>(rounds), static_cast<kv::TNanos>(nowMs * 1e6))) / 1e6;
}

// The JSON payload of a link of the described players (as for kvSetUp),
// with a round to run to (below 1: none); null with the message in
// kvHanded when the description is refused. The description is used up.
EMSCRIPTEN_KEEPALIVE const char* kvLinkPayload(double start, const double* positions, int count, int dub, int exe,
                                               const char* limit, double runTo) {
  TPending players = std::move(pending);
  pending = {};
  TDescription d;
  if (const kv::TResult<> read = Describe(start, positions, count, dub, exe, limit, d); !read.Ok) {
    Hand(read.Message);
    return nullptr;
  }
  kv::TLinkMatch link;
  for (size_t k = 0; k < players.Names.size() && k < players.Images.size(); ++k)
    link.Players.push_back({players.Names[k], players.Colors[k], std::move(players.Images[k])});
  link.Start = d.Start;
  link.Positions = d.Positions;
  link.Options = d.Options;
  if (runTo >= 1) link.RunTo = static_cast<uint64_t>(runTo);
  return Hand(kv::LinkPayload(link));
}

// The fragment ("match=...") of size bytes of a deflated payload.
EMSCRIPTEN_KEEPALIVE const char* kvLinkFragment(const char* deflated, int size) {
  return Hand(kv::LinkFragment(std::string_view(deflated, static_cast<size_t>(std::max(size, 0)))));
}

// The deflated payload of a fragment: 1 with its bytes in kvHanded (size
// kvHandedSize), 0 with the message there.
EMSCRIPTEN_KEEPALIVE int kvLinkDeflated(const char* fragment) {
  std::string deflated;
  const kv::TResult<> read = kv::ReadLinkFragment(fragment, deflated);
  handed = read.Ok ? std::move(deflated) : read.Message;
  return read.Ok ? 1 : 0;
}

EMSCRIPTEN_KEEPALIVE const char* kvHanded() { return handed.data(); }

// The message of a link whose payload does not inflate.
EMSCRIPTEN_KEEPALIVE const char* kvDamagedLink() { return Hand(kv::DamagedLinkMessage()); }

// The match in size bytes of an inflated payload, as JSON {"match":
// {"players": [{"name", "color", "cells"}], "start", "positions" (null for
// a link of before positions), "dub", "exe", "limit", "runTo" (or null)}},
// or {"error"}.
EMSCRIPTEN_KEEPALIVE const char* kvReadLink(const char* payload, int size) {
  kv::TLinkMatch link;
  const kv::TResult<> read = kv::ReadLinkPayload(std::string_view(payload, static_cast<size_t>(std::max(size, 0))), link);
  if (!read.Ok) return HandJson({{"error", read.Message}});
  json players = json::array();
  for (const kv::TLinkPlayer& p : link.Players) players.push_back({{"name", p.Name}, {"color", p.Color}, {"cells", p.Cells}});
  return HandJson({{"match",
                    {{"players", players},
                     {"start", link.Positions.empty() ? link.Start : link.Positions.front()},
                     {"positions", link.Positions.empty() ? json(nullptr) : json(link.Positions)},
                     {"dub", link.Options.Dub},
                     {"exe", link.Options.Exe},
                     {"limit", link.Options.Limit},
                     {"runTo", link.RunTo ? json(*link.RunTo) : json(nullptr)}}}});
}

// What a player's program would miss in a match with these options: a
// sentence for each of DUB and EXE that an instruction of the program (read
// from its first cell on, an instruction at a time) uses while the option
// is off, joined into one text; empty when nothing is missed. A hint, not a
// verdict: cells a program only uses as data may look like instructions.
EMSCRIPTEN_KEEPALIVE const char* kvOffInstructions(const int32_t* cells, int count, const char* name, int dub, int exe) {
  bool usesDub = false;
  bool usesExe = false;
  for (int k = 0; k < count;) {
    usesDub = usesDub || cells[k] == static_cast<int32_t>(kv::Op::DUB);
    usesExe = usesExe || cells[k] == static_cast<int32_t>(kv::Op::EXE);
    k += std::max(kv::OpLength(cells[k]), 1);
  }
  std::string text;
  if (usesDub && dub == 0)
    text += std::string(name) + " uses DUB, which this match does not allow: its DUBs copy nothing "
            "(tick \"Allow DUB instruction\", then Set up).";
  if (usesExe && exe == 0)
    text += std::string(text.empty() ? "" : " ") + name + " uses EXE, which this match does not allow: its EXEs start no PC "
            "(tick \"Allow EXE instruction\", then Set up).";
  return Hand(text);
}

// ---- the workbench: the editor's colours, the cells explained, the code
// around a cell, the PCs, breakpoints and the history of a match ----

// The coloured pieces and the diagnostics of the UTF-8 source at source
// (length bytes), for an editor that colours and underlines as the compiler
// reads: JSON {"kinds": [names], "diagnostics": [{"start", "length",
// "severity", "message", "text"}]} and the marks (start, length, kind, ...)
// through kvSourceMarks,
// every start and length in bytes of the source as given; without
// diagnose the diagnostics are left out (the marks alone cost a small part
// of a compile, for a frame of typing). The compiled cells of kvCompile
// stay as they were.
EMSCRIPTEN_KEEPALIVE const char* kvSourceView(const char* source, int length, const char* file, int diagnose) {
  const std::string_view text(source, static_cast<size_t>(std::max(length, 0)));
  std::vector<size_t> lineStart{0};
  for (size_t i = 0; i < text.size(); ++i)
    if (text[i] == '\n') lineStart.push_back(i + 1);
  sourceMarks.clear();
  for (const kv::TSourceMark& m : kv::SourceMarks(text)) {
    sourceMarks.push_back(static_cast<int32_t>(m.Start));
    sourceMarks.push_back(static_cast<int32_t>(m.Length));
    sourceMarks.push_back(static_cast<int32_t>(m.Kind));
  }
  json kinds = json::array();
  for (kv::TSourceKind k : {kv::TSourceKind::Mnemonic, kv::TSourceKind::Number, kv::TSourceKind::LabelDefinition,
                            kv::TSourceKind::LabelReference, kv::TSourceKind::Comment})
    kinds.push_back(kv::SourceKindName(k));
  json diagnostics = json::array();
  const std::vector<kv::TDiagnostic> found =
      diagnose ? kv::CompileText(text, kv::TDiagnose::Yes).Diagnostics : std::vector<kv::TDiagnostic>{};
  for (const kv::TDiagnostic& d : found) {
    const size_t line = std::clamp<size_t>(static_cast<size_t>(std::max(d.Line, 1)), 1, lineStart.size());
    const size_t start = std::min(text.size(), lineStart[line - 1] + static_cast<size_t>(std::max(d.Column, 1)) - 1);
    const char* severity = d.Severity == kv::TSeverity::Error ? "error" : d.Severity == kv::TSeverity::Note ? "note" : "warning";
    diagnostics.push_back({{"start", start}, {"length", d.Length}, {"severity", severity}, {"message", d.Message},
                           {"text", kv::FormatDiagnostic(file, d)}});
  }
  return HandJson({{"kinds", kinds}, {"diagnostics", diagnostics}});
}

// The marks of the last kvSourceView: start, length, kind for each.
EMSCRIPTEN_KEEPALIVE const int32_t* kvSourceMarks() { return sourceMarks.data(); }
EMSCRIPTEN_KEEPALIVE int kvSourceMarkCount() { return static_cast<int>(sourceMarks.size()); }

}  // extern "C"

namespace {

std::string OwnerName(const kv::TArena& arena, int32_t owner) {
  if (owner < 0 || owner >= arena.PlayerCount) return "nobody";
  return arena.Players[static_cast<size_t>(owner)].Name;
}

kv::TDecoded DecodedAt(const kv::TArena& arena, int32_t address) {
  const auto cellAt = [&arena](int32_t a) { return arena.Cells[static_cast<size_t>(a)]; };
  return kv::DecodeAt(cellAt, kv::Wrap(address), kv::MemSize);
}

json Targets(const kv::TDecoded& d, int32_t address) {
  json out = json::array();
  for (int i = 0; i < d.OperandCount; ++i)
    if (d.Kinds[static_cast<size_t>(i)] == kv::Operand::Address) out.push_back(kv::OperandTarget(d, i, address, kv::MemSize));
  return out;
}

// Every live PC of every player: [player, slot, address] in player order.
std::vector<std::array<int32_t, 3>> LivePCs(const kv::TArena& arena) {
  std::vector<std::array<int32_t, 3>> out;
  for (int k = 0; k < arena.PlayerCount; ++k) {
    const kv::TrPlayer& p = arena.Players[static_cast<size_t>(k)];
    for (int slot = 1; slot <= std::min<int>(p.PCCount, kv::MaxPCs); ++slot)
      out.push_back({k, slot, p.PC[static_cast<size_t>(slot)]});
  }
  return out;
}

const char* BreakKindNames[] = {"pc", "write", "lastpc"};

json BreakpointsJson(const kv::TArena& arena) {
  json out = json::array();
  for (const kv::TBreakpoint& b : arena.Breakpoints())
    out.push_back({{"kind", BreakKindNames[static_cast<int>(b.Kind)]}, {"address", b.Address}, {"player", b.Player},
                   {"enabled", b.Enabled}, {"playerName", b.PlayerName}});
  return out;
}

}  // namespace

extern "C" {

// The cell at address explained, as JSON {"address", "value", "owner",
// "ownerName", "text", "meaning", "targets"}.
EMSCRIPTEN_KEEPALIVE const char* kvCellInfo(const kv::TArena* arena, int32_t address) {
  const int32_t a = kv::Wrap(address);
  const kv::TDecoded d = DecodedAt(*arena, a);
  const int32_t owner = arena->Owners[static_cast<size_t>(a)];
  return HandJson({{"address", a}, {"value", arena->Cells[static_cast<size_t>(a)]}, {"owner", owner},
                   {"ownerName", OwnerName(*arena, owner)}, {"text", kv::InstructionText(d)},
                   {"meaning", kv::InstructionMeaning(d, a, kv::MemSize)}, {"targets", Targets(d, a)}});
}

// The code around address as the arena program decodes it: instructions from
// `before` cells ahead of it (the last one cut where address begins) and
// `after` instructions from address on, as JSON {"selected": the row of
// address, "rows": [{"address", "cells", "owner", "ownerName", "text",
// "runsOn", "meaning", "targets", "pcs": [[player, slot]]}]}.
EMSCRIPTEN_KEEPALIVE const char* kvCodeAround(const kv::TArena* arena, int32_t address, int before, int after) {
  const std::vector<std::array<int32_t, 3>> pcs = LivePCs(*arena);
  json rows = json::array();
  const auto row = [&](int32_t at, int length, const kv::TDecoded& d) {
    json cells = json::array();
    json here = json::array();
    for (int i = 0; i < length; ++i) {
      const int32_t c = kv::Wrap(at + i);
      cells.push_back(arena->Cells[static_cast<size_t>(c)]);
      for (const auto& pc : pcs)
        if (pc[2] == c) here.push_back({pc[0], pc[1]});
    }
    const int32_t owner = arena->Owners[static_cast<size_t>(at)];
    rows.push_back({{"address", at}, {"cells", cells}, {"owner", owner}, {"ownerName", OwnerName(*arena, owner)},
                    {"text", kv::InstructionText(d)}, {"runsOn", length < d.Length},
                    {"meaning", kv::InstructionMeaning(d, at, kv::MemSize)}, {"targets", Targets(d, at)}, {"pcs", here}});
  };
  int32_t a = kv::Wrap(int64_t{address} - std::clamp(before, 0, 64));
  for (int left = std::clamp(before, 0, 64); left > 0;) {
    const kv::TDecoded d = DecodedAt(*arena, a);
    const int length = std::min(d.Length, left);
    row(a, length, d);
    a = kv::Wrap(a + length);
    left -= length;
  }
  const size_t selected = rows.size();
  for (int i = 0; i < std::clamp(after, 1, 256); ++i) {
    const kv::TDecoded d = DecodedAt(*arena, a);
    row(a, d.Length, d);
    a = kv::Wrap(a + d.Length);
  }
  return HandJson({{"selected", selected}, {"rows", rows}});
}

// Every live PC as [player, slot, address] triples, their count of numbers
// through kvHandedSize / 4.
EMSCRIPTEN_KEEPALIVE const int32_t* kvLivePCList(const kv::TArena* arena) {
  const std::vector<std::array<int32_t, 3>> pcs = LivePCs(*arena);
  handed.assign(reinterpret_cast<const char*>(pcs.data()), pcs.size() * sizeof(pcs[0]));
  return reinterpret_cast<const int32_t*>(handed.data());
}

// Replaces the arena's breakpoints with those of the JSON list [{"kind":
// "pc"|"write"|"lastpc", "address", "player", "enabled", "playerName"
// (optional: a last-PC breakpoint follows that name into the next setup)}] through the
// engine's bookkeeping; returns the list as the arena holds it, or
// {"error"} for a list it cannot read (which changes nothing).
EMSCRIPTEN_KEEPALIVE const char* kvSetBreakpoints(kv::TArena* arena, const char* list) {
  const json given = json::parse(list, nullptr, false);
  if (!given.is_array()) return HandJson({{"error", "The breakpoints are no list."}});
  std::vector<kv::TBreakpoint> read;
  for (const json& b : given) {
    if (!b.is_object() || !b.contains("kind") || !b["kind"].is_string()) return HandJson({{"error", "A breakpoint has no kind."}});
    // A value of another type than asked is refused as out of range (the
    // module has no exceptions to throw); a missing one is 0.
    const auto number = [&b](const char* key) {
      if (!b.contains(key)) return 0.0;
      return b[key].is_number() ? b[key].get<double>() : std::nan("");
    };
    kv::TBreakpoint out;
    const std::string kind = b["kind"];
    const auto found = std::find(std::begin(BreakKindNames), std::end(BreakKindNames), kind);
    if (found == std::end(BreakKindNames)) return HandJson({{"error", "There is no breakpoint kind " + kind + "."}});
    out.Kind = static_cast<kv::TBreakKind>(found - std::begin(BreakKindNames));
    const double address = number("address");
    if (out.Kind != kv::TBreakKind::LastPc && !IsAddress(address)) return HandJson({{"error", BadAddress("Breakpoint addresses")}});
    out.Address = static_cast<int32_t>(address);
    const double player = number("player");
    if (out.Kind == kv::TBreakKind::LastPc && !(player >= 0 && player < kv::MaxGamePlayers && player == std::floor(player)))
      return HandJson({{"error", "A last-PC breakpoint names a player 0.." + std::to_string(kv::MaxGamePlayers - 1) + "."}});
    out.Player = static_cast<int>(player);
    out.Enabled = !(b.contains("enabled") && b["enabled"].is_boolean()) || b["enabled"].get<bool>();
    if (b.contains("playerName") && b["playerName"].is_string()) out.PlayerName = b["playerName"];
    read.push_back(out);
  }
  arena->SetBreakpoints({});
  for (const kv::TBreakpoint& b : read) kv::AddBreakpoint(*arena, b);
  return HandJson(BreakpointsJson(*arena));
}

// The arena's breakpoints as kvSetBreakpoints returns them.
EMSCRIPTEN_KEEPALIVE const char* kvBreakpoints(const kv::TArena* arena) { return HandJson(BreakpointsJson(*arena)); }

// A history of cells and live PCs over the rounds, sampled as the engine's
// THistory keeps it.
EMSCRIPTEN_KEEPALIVE kv::THistory* kvHistoryNew() { return new kv::THistory; }
EMSCRIPTEN_KEEPALIVE void kvHistoryFree(kv::THistory* history) { delete history; }
EMSCRIPTEN_KEEPALIVE void kvHistoryReset(kv::THistory* history, const kv::TArena* arena) {
  history->Reset(arena->PlayerCount);
}
EMSCRIPTEN_KEEPALIVE void kvHistoryAdd(kv::THistory* history, const kv::TArena* arena) {
  std::vector<int32_t> pcs;
  for (int k = 0; k < arena->PlayerCount; ++k) pcs.push_back(arena->Players[static_cast<size_t>(k)].PCCount);
  const std::vector<int32_t> cells = kv::OwnedCells(*arena);
  history->Add(arena->Rounds, cells, pcs);
}
// The samples as JSON {"step", "samples": [[round, cells..., pcs...]]}.
EMSCRIPTEN_KEEPALIVE const char* kvHistorySamples(const kv::THistory* history) {
  json samples = json::array();
  for (const kv::TSample& s : history->Samples()) {
    json row = json::array({s.Round});
    for (int32_t c : s.Cells) row.push_back(c);
    for (int32_t p : s.PCs) row.push_back(p);
    samples.push_back(row);
  }
  return HandJson({{"players", history->Players()}, {"step", history->Step()}, {"samples", samples}});
}

// The samples as the engine's CSV, the players named by the JSON list names.
EMSCRIPTEN_KEEPALIVE const char* kvHistoryCsv(const kv::THistory* history, const char* names) {
  const json given = json::parse(names, nullptr, false);
  std::vector<std::string> list;
  if (given.is_array())
    for (const json& n : given) list.push_back(n.is_string() ? n.get<std::string>() : std::string());
  return Hand(kv::HistoryCsv(*history, list));
}

// Runs the match in arena on towards round until (a negative until: no
// cap), sampling it into history (may be null) whenever it has moved on by
// the history's step, and stopping at the arena's enabled breakpoints as the
// arena program does. Returns 0 when it reached until, 1 when the match is
// over, 2 at a breakpoint (which kvLastBreak tells).
EMSCRIPTEN_KEEPALIVE int kvRunWatched(kv::TArena* arena, kv::THistory* history, double until) {
  const bool watched = std::any_of(arena->Breakpoints().begin(), arena->Breakpoints().end(),
                                   [](const kv::TBreakpoint& b) { return b.Enabled; });
  const uint64_t cap = until >= 0 ? static_cast<uint64_t>(until) : UINT64_MAX;
  arena->LastBreak = kv::TBreakHit{};
  while (!arena->MatchOver() && arena->Rounds < cap) {
    uint64_t next = cap;
    if (history) {
      const std::vector<kv::TSample>& samples = history->Samples();
      const uint64_t last = samples.empty() ? 0 : samples.back().Round;
      next = std::min(cap, std::max(arena->Rounds + 1, last + history->Step()));
    }
    if (watched) {
      arena->SetStopRound(next);
      arena->Start();
      arena->Run();
      arena->SetStopRound(std::nullopt);
    } else {
      kv::RunMatch(*arena, next);
    }
    if (history) kvHistoryAdd(history, arena);
    if (arena->LastBreak.Reason == kv::TBreakHit::TReason::Breakpoint) return 2;
  }
  return arena->MatchOver() ? 1 : 0;
}

// The last breakpoint hit as JSON {"index", "rounds", "roundsText" ("14
// rounds"), "note"} (the arena program's note for its status line), or null when the last run stopped
// for another reason.
EMSCRIPTEN_KEEPALIVE const char* kvLastBreak(const kv::TArena* arena) {
  if (arena->LastBreak.Reason != kv::TBreakHit::TReason::Breakpoint) return Hand("null");
  return HandJson({{"index", arena->LastBreak.Index}, {"rounds", arena->LastBreak.Rounds},
                   {"roundsText", kv::RoundsText(arena->LastBreak.Rounds)}, {"note", kv::BreakNote(*arena)}});
}

}  // extern "C"

// ---- going back: the engine's history of the match's states (rewind.h) ----

namespace {

json LastWriteJson(const kv::TArena& arena, int32_t address, const std::optional<kv::TLastWrite>& w) {
  json out{{"address", kv::Wrap(address)}};
  if (!w) {
    for (const char* key : {"round", "player", "slot", "pc", "instruction"}) out[key] = nullptr;
  } else {
    out["round"] = w->Round;
    out["player"] = OwnerName(arena, w->Player);
    out["slot"] = w->Slot;
    out["pc"] = w->Pc;
    out["instruction"] = kv::WriteInstructionText(*w);
  }
  out["text"] = kv::LastWriteSentence(arena, w);
  return out;
}

json RangeJson(const kv::TRewind& rewind, const kv::TArena& arena) {
  const bool follows = rewind.Follows(arena);
  return {{"follows", follows}, {"first", follows ? rewind.FirstRound() : 0},
          {"last", follows ? rewind.LastRound(arena) : 0}, {"bytes", rewind.BytesUsed()}, {"budget", rewind.Budget()}};
}

}  // namespace

extern "C" {

// A history of the match states within budget bytes (0: the engine's default).
EMSCRIPTEN_KEEPALIVE kv::TRewind* kvRewindNew(double budget) {
  return new kv::TRewind(budget > 0 ? static_cast<size_t>(budget) : kv::DefaultRewindBudget);
}
EMSCRIPTEN_KEEPALIVE void kvRewindFree(kv::TRewind* rewind) { delete rewind; }
// Begins the history of the match now set up in arena; Stop before the arena is freed.
EMSCRIPTEN_KEEPALIVE void kvRewindStart(kv::TRewind* rewind, kv::TArena* arena) { rewind->Start(*arena); }
EMSCRIPTEN_KEEPALIVE void kvRewindStop(kv::TRewind* rewind) { rewind->Stop(); }

// The rounds the history reaches and the memory its snapshots hold, as
// JSON {"follows", "first", "last", "bytes", "budget"}.
EMSCRIPTEN_KEEPALIVE const char* kvRewindRange(const kv::TRewind* rewind, const kv::TArena* arena) {
  return HandJson(RangeJson(*rewind, *arena));
}

// Puts the arena into its state after round rounds, the chart's samples
// (history, may be null) cut back to it. Returns null, or the engine's
// message when the round is not in the history (nothing changes then).
EMSCRIPTEN_KEEPALIVE const char* kvRewindGoTo(kv::TRewind* rewind, kv::TArena* arena, kv::THistory* history,
                                              double round) {
  if (!(round >= 0) || round != std::floor(round) || round > 9.007199254740992e15)
    return Hand("A round is a whole number 0 or more.");
  const kv::TResult<> gone = rewind->GoTo(*arena, static_cast<uint64_t>(round));
  if (!gone.Ok) return Hand(gone.Message);
  // A Run to round cut short left its stop round behind: play goes on from here.
  arena->SetStopRound(std::nullopt);
  if (history) {
    history->Rewind(arena->Rounds);
    kvHistoryAdd(history, arena);
  }
  return nullptr;
}

// Goes back to the latest round before this one at which a run with the
// arena's breakpoints would have stopped, as a stop there: JSON {"rounds",
// "index"} of the stop, {"none": true} (nothing changes), or {"error"}.
EMSCRIPTEN_KEEPALIVE const char* kvRewindReverse(kv::TRewind* rewind, kv::TArena* arena, kv::THistory* history) {
  const kv::TResult<std::optional<kv::TEarlierStop>> stop = rewind->ReverseContinue(*arena);
  if (!stop) return HandJson({{"error", stop.Error().Message}});
  if (!*stop) return HandJson({{"none", true}, {"text", "No breakpoint would have stopped the match before it had played " +
                                                           kv::RoundsText(arena->Rounds) + "."}});
  arena->SetStopRound(std::nullopt);
  if (history) {
    history->Rewind(arena->Rounds);
    kvHistoryAdd(history, arena);
  }
  return HandJson({{"rounds", (*stop)->Rounds}, {"index", (*stop)->Index}});
}

// Who last wrote the cell at address in the rounds played, as JSON
// {"address", "round", "player", "slot", "pc", "instruction", "text"} (the
// five null when nobody wrote it since setup; text the engine's sentence),
// or {"error"} when the history cannot tell.
EMSCRIPTEN_KEEPALIVE const char* kvRewindLastWrite(kv::TRewind* rewind, const kv::TArena* arena, int32_t address) {
  const kv::TResult<std::optional<kv::TLastWrite>> w = rewind->LastWrite(*arena, address);
  if (!w) return HandJson({{"error", w.Error().Message}});
  return HandJson(LastWriteJson(*arena, address, *w));
}

}  // extern "C"
