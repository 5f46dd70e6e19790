// The arena: the whole state of a match and the operations on it.
//
// A TArena holds the circular memory of 80000 cells, the owner of every cell,
// the table of 100 player records with their program counters, the match
// options and the running flag. Every cell changes through WriteCell, which
// clamps the value to -79999..79999, records the owner and paints the cell's
// pixel when a picture is attached. Addresses are always wrapped into
// 0..79999, so nothing can reach outside the memory.
//
// The engine knows no window. A window attaches a picture (Pixels, 400 x 200
// 32-bit pixels in row-major order, so that address a is Pixels[a]) and a few
// hooks; without them a match runs headless.
//
// Code outside the engine reads Cells, Owners and the PCs but does not write
// them: the interpreter relies on every cell holding a clamped value and every
// live PC holding an address, so that one correction wraps PC + operand.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "breakpoints.h"
#include "result.h"

namespace kv {

inline constexpr int32_t MemSize = 80000;
inline constexpr int32_t CellMax = 79999;  // stored values lie in -CellMax..CellMax
inline constexpr int PicWidth = 400;
inline constexpr int PicHeight = 200;
static_assert(PicWidth * PicHeight == MemSize, "one pixel per cell");
inline constexpr int MaxPlayers = 100;      // records in the player table
inline constexpr int MaxGamePlayers = 15;   // players the front end allows in a match
inline constexpr int MaxPCs = 100;          // program counters per player
inline constexpr int NoOwner = -1;

// 24-bit RGB colour, 0xRRGGBB.
using TColor = uint32_t;
inline constexpr TColor ColorWhite = 0xFFFFFF;
inline constexpr TColor ColorBlack = 0x000000;

// Reduces a modulo 80000 into 0..79999 (-1 gives 79999, 80000 gives 0).
constexpr int32_t Wrap(int64_t a) {
  int64_t r = a % MemSize;
  if (r < 0) r += MemSize;
  return static_cast<int32_t>(r);
}

constexpr int32_t AddrAdd(int32_t a, int32_t b) { return Wrap(int64_t{a} + b); }

// A value as a cell holds it: limited to -CellMax..CellMax. The one clamp of
// the game, used by WriteCell and by the round's arithmetic.
constexpr int32_t Clamp(int64_t v) {
  return v < -CellMax ? -CellMax : v > CellMax ? CellMax : static_cast<int32_t>(v);
}

struct TrPlayer {
  std::string Name;
  std::string ProgramPath;
  int32_t Size = 0;
  TColor Color = 0;
  // Slots 1..MaxPCs, as the game counts them; slot 0 is unused. Slots
  // 1..PCCount are live, in the order they run.
  std::array<int32_t, MaxPCs + 1> PC{};
  std::array<int32_t, MaxPCs + 1> Illegal{};  // illegal instructions in a row, per slot
  uint8_t PCCount = 0;
  int32_t Cells = 0;  // owned cells; filled by whoever counts them (the Results dialog)
};

// What a window gives the engine. Every hook may be null.
struct TDisplayHooks {
  void* Context = nullptr;
  // Start a fresh all-black 400 x 200 picture and attach it (set Pixels).
  void (*ClearPicture)(void* context) = nullptr;
  // Handle all pending window events; called once per round by Run.
  void (*ProcessMessages)(void* context) = nullptr;
  // Put the run controls into their stopped state; called by Run at match over.
  void (*SetStoppedState)(void* context) = nullptr;
};

// The options of a match. Their defaults (DUB off, EXE on, limit 10) are
// written here and nowhere else.
struct TMatchOptions {
  bool Dub = false;   // DUB copies instructions
  bool Exe = true;    // EXE starts new PCs
  uint8_t Limit = 10; // illegal instructions in a row that end a PC; 0: never
};

// One player of a match: its image, already in memory or fetched by the
// match's Fetch.
struct TMatchPlayer {
  std::string Name;
  std::span<const int32_t> Cells;  // must outlive the setup; unused with Fetch
  TColor Color = ColorWhite;
  std::string ProgramPath;  // for the player's record only; nothing is opened
  // With Fetch: the cells the player's place is measured by, taken before
  // the setup (a file's size); at most that many are loaded.
  int64_t Size = 0;
};

// Gives player k's cells, at most size of them, once the memory has been
// reset for the new match; a failure ends the setup there with its message.
using TFetchCells = std::function<TResult<>(int k, int64_t size, std::vector<int32_t>& cells)>;

// A match as the one setup takes it: the players in order, where they
// start, the options and a round cap for whoever runs it. The programs start
// either at given addresses, one per player in player order (Positions), or
// with equal gaps from player 0's first PC (Start), New Game's placement.
struct TMatch {
  std::vector<TMatchPlayer> Players;
  int32_t Start = 0;                  // player 0's first PC (wrapped into 0..79999)
  TMatchOptions Options;
  std::optional<uint64_t> MaxRounds;  // none: until the match is over
  // Set when the images are not in memory yet (the setup from files):
  // placement then goes by each player's Size.
  TFetchCells Fetch;
  std::vector<int32_t> Positions;     // when not empty: every player's first PC (wrapped), no Start
};

// A write of a cell: the round it happened in (as Rounds counts it once the
// round is over, as Results count rounds), the player, the PC's slot and
// address at that moment and the instruction as it was read to run it.
struct TLastWrite {
  int32_t Address = 0;
  uint64_t Round = 0;
  int Player = 0;
  int Slot = 0;
  int32_t Pc = 0;
  std::array<int32_t, 3> Instruction{};
};

// A snapshot taker's hook (rewind.h). After a round of RunRound or Run that
// brings InstructionsExecuted to Due or past it, Take(Context, arena) runs,
// between rounds, and sets the next Due. With Due at its maximum this is
// one compare a round and nothing else.
class TArena;
struct TSnapshotHook {
  uint64_t Due = UINT64_MAX;
  void (*Take)(void* context, TArena& arena) = nullptr;
  void* Context = nullptr;
};

// Setup's failure texts.
inline constexpr const char* FitMessage = "Player programs do not fit into virtual memory!";
inline constexpr const char* PlayerLimitMessage = "Kravlon is limited to 15 players!";
inline constexpr const char* NoPlayersMessage = "There are no players to set up!";
// The player count a match takes, 1..15: none fails with NoPlayersMessage,
// more than 15 with PlayerLimitMessage.
TResult<> CheckPlayerCount(size_t players);
// "The programs of Ann and Bob would overlap in virtual memory!"
std::string OverlapMessage(const std::string& first, const std::string& second);
// "3 start addresses for 2 players!"
std::string PositionCountMessage(size_t positions, size_t players);

// The first PCs of programs of the given sizes placed as New Game's
// setup places them: player 0 at start (wrapped), every further player the
// size of the one before it plus an equal gap further on, the gap being the
// free cells divided by the player count. The sizes add up to at most
// MemSize.
std::vector<int32_t> EqualPositions(std::span<const int64_t> sizes, int32_t start);

// The first two players (in player order) whose programs, of the given
// sizes and starting at the given addresses, share a cell; none when no
// two do. An empty program occupies no cell.
std::optional<std::pair<int, int>> Overlapping(std::span<const int64_t> sizes, std::span<const int32_t> positions);

// Where the players of match start: match.Positions when given (wrapped),
// else the equal-gap placement from match.Start. Sizes as setup measures
// them (with Fetch, each player's Size).
std::vector<int32_t> PlacementOf(const TMatch& match);

// One player's result as the Results dialog and kravlon-run show it:
// "Ann owns 1234 cells and has 3 active PCs" (Cells as last counted).
std::string ResultLine(const TrPlayer& player);

using TSetupResult = TResult<>;

// splitmix64: a full 64-bit mix of the seed, so that neighbouring seeds
// (clock readings a moment apart) draw unrelated addresses.
uint64_t Mix(uint64_t x);

// The n-th output (from 0) of the SplitMix64 sequence that starts at seed:
// Mix of seed plus n steps of the golden-ratio increment. Neighbouring n
// give unrelated numbers; the same (seed, n) the same on every machine.
constexpr uint64_t SplitMixStep = 0x9E3779B97F4A7C15ull;
uint64_t SplitMixAt(uint64_t seed, uint64_t n);

// Player 0's first PC as setup draws it from seed: uniform over 0..79999,
// the same address for the same seed on every machine.
int32_t DrawStart(uint64_t seed);

class TArena {
 public:
  // Memory and owner map. Zero at program start (owners too, until the first reset).
  std::array<int32_t, MemSize> Cells{};
  std::array<int32_t, MemSize> Owners{};

  std::array<TrPlayer, MaxPlayers> Players{};
  int32_t PlayerCount = 0;

  // The match options and the run state.
  TMatchOptions Options;
  bool Running = false;

  // The attached picture, or null without a window. WriteCell sets
  // Pixels[address] := 0xFF000000 | colour and PictureChanged := true.
  uint32_t* Pixels = nullptr;
  bool PictureChanged = false;
  TDisplayHooks Hooks;

  // Rounds run since the last successful setup (RunRound counts them).
  uint64_t Rounds = 0;

  // Instructions executed since the arena was made (illegal ones included);
  // grows by a turn's PC count at every turn. For benchmarks and statistics.
  uint64_t InstructionsExecuted = 0;

  // Why the last run stopped at a breakpoint or a given round (Run sets it).
  TBreakHit LastBreak;

  // Setups that reset the memory since the arena was made, so that a
  // history of a match can tell that the arena now holds another one.
  uint64_t Setups = 0;

  // The last write to a watched address (a Write breakpoint's) in the last
  // watching round, if any. Only the watching round fills it.
  std::optional<TLastWrite> WatchedWrite;

  // Time travel's snapshots (rewind.h); empty when nobody keeps a history.
  TSnapshotHook SnapshotHook;

  // A history's restore of an earlier state: the PcAt report is forgotten,
  // or marked seen at the restored round when going back landed there on a
  // PcAt breakpoint (so that Play then runs the round, as after a stop).
  void Rewound(bool pcHitSeen) {
    pcHitAt_.reset();
    if (pcHitSeen) pcHitAt_ = Rounds;
  }

  // Player count 0 and the default options.
  void SetDefaults();

  // A window's side of the arena: it attaches its hooks and the pictures
  // its ClearPicture hook makes, starts and stops runs, and takes the note
  // that the picture changed when it repaints. Detach leaves the arena
  // headless and stopped.
  void Attach(const TDisplayHooks& hooks) { Hooks = hooks; }
  void AttachPicture(uint32_t* pixels) { Pixels = pixels; }
  void Detach() {
    Running = false;
    Hooks = TDisplayHooks{};
    Pixels = nullptr;
  }
  // Start marks the match running before Run plays it; Stop ends a run at
  // the loop's next test of the flag.
  void Start() { Running = true; }
  void Stop() { Running = false; }
  // Whether the picture changed since the last call.
  bool TakePictureChange() { return std::exchange(PictureChanged, false); }

  // The only way a cell changes after a reset: clamp, store, own, paint.
  void WriteCell(int32_t address, int64_t value, int player) {
    const int32_t v = Clamp(value);
    Cells[static_cast<size_t>(address)] = v;
    Owners[static_cast<size_t>(address)] = player;
    if (Pixels) {
      Pixels[address] = 0xFF000000u | Players[static_cast<size_t>(player)].Color;
      PictureChanged = true;
    }
  }

  // Every cell 0, every owner -1, then a fresh black picture (ClearPicture hook).
  void ResetMemory();

  // Counts the owner map into the Cells field: the Cells of players
  // 0..count-1 start at 0, and every owned cell adds 1 to its owner's record.
  void CountCells();

  // True when (count > 1 and fewer than two players have live PCs) or
  // (count = 1 and its player has none).
  bool MatchOver() const;

  // One round: every live PC of every player executes one instruction.
  // Breakpoints are not checked here: only Run stops at them.
  void RunRound();

  // The interpreter loop: while Running, handle pending messages, test for
  // the end of the match (then clear Running, SetStoppedState, return) and
  // run one round. May be re-entered from inside ProcessMessages.
  void Run();

  // Debugging. With no enabled breakpoint and no stop round, Run runs the
  // plain round (as RunRound always does); otherwise a watching round, which notes
  // writes to watched addresses and lost last PCs. Run then stops, as Stop
  // does (clear Running, SetStoppedState), at the first breakpoint that hits
  // or when Rounds reaches the stop round (which is then cleared). A PcAt
  // hit is reported once for a given round count, so that Play or Step after
  // it runs that round; when it falls on the stop round, the hit is what is
  // reported. A new setup forgets the report and the last hit.
  void SetBreakpoints(std::vector<TBreakpoint> breakpoints);
  const std::vector<TBreakpoint>& Breakpoints() const { return breakpoints_; }
  void SetStopRound(std::optional<uint64_t> rounds);
  std::optional<uint64_t> StopRound() const { return stopRound_; }
  bool Watching() const { return watching_; }

  // The one setup of a match: fills the player table, places the programs
  // (at match.Positions, or with equal gaps from match.Start), resets the
  // memory, loads them and takes match.Options. Fails (an empty list, more
  // than 15, not fitting, a wrong count of positions, overlapping programs)
  // before anything changes; a Fetch that fails leaves the programs loaded
  // so far and the options as they were. MaxRounds is the runner's.
  TSetupResult SetUp(const TMatch& match);

  // The first step of SetUp alone, for a setup that checks its players'
  // files after naming them: the new player table (1..15 players, each with
  // one PC), which the player breakpoints then follow. The memory and the
  // options stay as they are.
  void FillPlayerTable(const TMatch& match);

 private:
  // Setup's steps: a player's record for a new match, and its cells loaded
  // from its first PC on.
  void NewPlayer(int i, const std::string& name, const std::string& path, TColor color);
  void Load(int player, std::span<const int32_t> cells);
  // Marks the enabled breakpoints' addresses; then SetWatching.
  void Rewatch();
  // Whether the watching round is needed: a stop round or a breakpoint.
  void SetWatching();
  // The breakpoint that stops the match before the next round, if any.
  std::optional<int> PcHit();

  std::vector<TBreakpoint> breakpoints_;
  std::optional<uint64_t> stopRound_;
  std::optional<uint64_t> pcHitAt_;  // the round count of the last PcAt report

  // A new match's count: no rounds played, no breakpoint report.
  void StartCount() {
    ++Setups;
    Rounds = 0;
    pcHitAt_.reset();
    LastBreak = TBreakHit{};
  }
  // The player breakpoints find their players in a new player table (as
  // soon as it is filled: a setup that then fails keeps the new table).
  void FollowPlayers();
  bool watching_ = false;
  bool watchLastPc_ = false;
  // Per address: 1 + the index of the first enabled Write breakpoint on it,
  // or 0; empty without Write breakpoints. Likewise for PcAt.
  std::vector<uint32_t> writeWatch_;
  std::vector<uint32_t> pcWatch_;

  // Run's loop for one kind of round (interp.cpp); false asks Run to switch.
  template <bool Paint, bool Watch>
  bool RunLoop();
  // One watching round; the breakpoint it hit, if any.
  template <bool Paint>
  std::optional<int> WatchedRound();
  void StopAtBreak(TBreakHit::TReason reason, int index);
  // Calls the snapshot hook (or turns it off when it has no taker).
  void TakeSnapshot();
};

// Cells owned by each of the players 0..PlayerCount-1 now, counted from the
// owner map without touching the players' Cells fields (which only the
// Results dialog and kravlon-run's result count fill).
std::vector<int32_t> OwnedCells(const TArena& arena);

}  // namespace kv
