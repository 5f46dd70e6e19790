// The engine and the compiler for JavaScript: a flat C interface over the
// same sources the desktop programs and the tools are built from.
//
// Numbers cross as plain values, programs and maps as pointers into the
// module's memory, texts as NUL-terminated UTF-8 whose buffer stays valid
// until the next call that makes a text. Nothing here decides a rule of the
// game: setup, rounds, the end of a match, the outcome sentence, the dump and
// the compiler's warnings all come from the engine and the compiler.
#include <emscripten/emscripten.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "arena.h"
#include "compiletext.h"
#include "decode.h"
#include "dump.h"
#include "match.h"
#include "outcome.h"
#include "palette.h"

namespace {

std::string text;  // the last text handed out

const char* Hand(std::string s) {
  text = std::move(s);
  return text.c_str();
}

// JSON string literal of s (s is UTF-8 from the compiler or a player's name).
std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          static const char hex[] = "0123456789abcdef";
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

kv::TCompiledText compiled;

// The match being described for the next setup: names and images are held
// here until kvSetUp has loaded them.
struct TPending {
  std::vector<std::string> Names;
  std::vector<std::vector<int32_t>> Images;
  std::vector<kv::TColor> Colors;
} pending;

}  // namespace

extern "C" {

// Compiles the UTF-8 source at text (length bytes); file names it in the
// GCC-form lines. Returns the JSON {"ok", "error", "warnings": [{"line",
// "column", "length", "severity", "message", "text"}]}; the cells wait in
// kvCompiledCells / kvCompiledSize.
EMSCRIPTEN_KEEPALIVE const char* kvCompile(const char* source, int length, const char* file) {
  compiled = kv::CompileText(std::string_view(source, static_cast<size_t>(length)), kv::TDiagnose::Yes);
  std::string json = "{\"ok\":";
  json += compiled.Ok ? "true" : "false";
  std::string error;
  std::string warnings;
  for (const kv::TDiagnostic& d : compiled.Diagnostics) {
    const char* severity = d.Severity == kv::TSeverity::Error ? "error" : d.Severity == kv::TSeverity::Note ? "note" : "warning";
    const std::string line = kv::FormatDiagnostic(file, d);
    if (d.Severity == kv::TSeverity::Error && error.empty()) error = line;
    if (!warnings.empty()) warnings += ',';
    warnings += "{\"line\":" + std::to_string(d.Line) + ",\"column\":" + std::to_string(d.Column) +
                ",\"length\":" + std::to_string(d.Length) + ",\"severity\":\"" + severity +
                "\",\"message\":" + Quote(d.Message) + ",\"text\":" + Quote(line) + "}";
  }
  json += ",\"error\":" + (error.empty() ? std::string("null") : Quote(error));
  json += ",\"warnings\":[" + warnings + "]}";
  return Hand(std::move(json));
}

EMSCRIPTEN_KEEPALIVE const int32_t* kvCompiledCells() { return compiled.Cells.data(); }
EMSCRIPTEN_KEEPALIVE int kvCompiledSize() { return static_cast<int>(compiled.Cells.size()); }

// Player k's default colour, as the tools draw a match.
EMSCRIPTEN_KEEPALIVE uint32_t kvDefaultColor(int k) { return kv::DefaultColor(k < 0 ? 0 : k); }

// The most players a match takes, and the memory's size.
EMSCRIPTEN_KEEPALIVE int kvMaxPlayers() { return kv::MaxGamePlayers; }
EMSCRIPTEN_KEEPALIVE int kvMemSize() { return kv::MemSize; }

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

// Sets the described players up: player 0's first PC at start, the options
// as given. Returns null, or setup's message when it fails. The description
// is used up either way.
EMSCRIPTEN_KEEPALIVE const char* kvSetUp(kv::TArena* arena, int32_t start, int dub, int exe, int limit) {
  kv::TMatch match;
  for (size_t k = 0; k < pending.Names.size() && k < pending.Images.size(); ++k)
    match.Players.push_back({pending.Names[k], pending.Images[k], pending.Colors[k], {}});
  match.Start = start;
  match.Options = {dub != 0, exe != 0, static_cast<uint8_t>(limit & 0xFF)};
  const kv::TSetupResult setup = arena->SetUp(match);
  pending = {};
  return setup.Ok ? nullptr : Hand(setup.Message);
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
EMSCRIPTEN_KEEPALIVE int32_t kvFirstPC(const kv::TArena* arena, int k) {
  return k >= 0 && k < arena->PlayerCount ? arena->Players[static_cast<size_t>(k)].PC[1] : -1;
}

// Cells owned by each player now, into owned[0..PlayerCount-1].
EMSCRIPTEN_KEEPALIVE void kvOwnedCells(const kv::TArena* arena, int32_t* owned) {
  const std::vector<int32_t> counts = kv::OwnedCells(*arena);
  std::copy(counts.begin(), counts.end(), owned);
}

// The status line's sentence as JSON {"text", "player", "before", "name",
// "after"}: the named player's name cut out, so that a page can colour it.
EMSCRIPTEN_KEEPALIVE const char* kvOutcome(const kv::TArena* arena) {
  const kv::TOutcome outcome = kv::Outcome(*arena);
  const std::string& t = outcome.Text;
  const size_t start = std::min(outcome.NameStart, t.size());
  const size_t length = outcome.Player ? std::min(outcome.NameLength, t.size() - start) : 0;
  return Hand("{\"text\":" + Quote(t) + ",\"player\":" +
              (outcome.Player ? std::to_string(*outcome.Player) : std::string("null")) +
              ",\"before\":" + Quote(t.substr(0, outcome.Player ? start : t.size())) +
              ",\"name\":" + Quote(t.substr(start, length)) +
              ",\"after\":" + Quote(outcome.Player ? t.substr(start + length) : std::string()) + "}");
}

// "CPY_ADR 3 -2" for the instruction at address.
EMSCRIPTEN_KEEPALIVE const char* kvDecodeAt(const kv::TArena* arena, int32_t address) {
  const auto cellAt = [arena](int32_t a) { return arena->Cells[static_cast<size_t>(a)]; };
  return Hand(kv::InstructionText(kv::DecodeAt(cellAt, kv::Wrap(address), kv::MemSize)));
}

// The bytes kravlon-run --dump writes for the match in arena; their size
// through kvDumpSize.
EMSCRIPTEN_KEEPALIVE const char* kvDump(const kv::TArena* arena) {
  text = kv::DumpBytes(*arena);
  return text.data();
}
EMSCRIPTEN_KEEPALIVE int kvDumpSize() { return static_cast<int>(text.size()); }

}  // extern "C"
