// Match setup and a few hundred rounds on arbitrary program images.
//
// Input layout (any bytes are accepted; missing header bytes read as 0):
//   0      flags: 1 DUB allowed, 2 EXE allowed, 4 set up a second match in
//          the middle of the run (from inside the message step), 8 draw the
//          start from a seed instead of giving it
//   1      illegal limit (0..255)
//   2..5   player 0's start (any 32-bit value; setup wraps it) or the seed
//   6      players: 1 + byte % 15
//   7      rounds: 200 + byte
//   8      253, 254, 255: grow program 0 so that all programs together hold
//          79999, 80000 or 80001 cells
//   then   for every program but the last a 2-byte length and its bytes;
//          the last program takes the rest
//
// The programs are written to files and set up through kv::SetUpMatch; the match
// runs through Run, whose message step counts the rounds, checks the
// invariants after each one and stops the loop at the end. The engine is
// also compared round by round with a plain model of the rules, so a wrong
// result is found as surely as a broken invariant.
#include "arena.h"
#include "filesetup.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

[[noreturn]] void Fail(const char* what, long long a = 0, long long b = 0) {
  std::fprintf(stderr, "match_fuzz: %s (%lld, %lld)\n", what, a, b);
  std::abort();
}

// The rules in their plainest form: PCs and counters as lists, every
// address through Wrap, every value through Clamp.
struct TModel {
  std::vector<int32_t> Cells, Owners;
  struct TPlayer {
    std::vector<int32_t> PC, Illegal;
  };
  std::vector<TPlayer> Players;
  bool Dub = false, Exe = true;
  int Limit = 10;

  void Load(const kv::TArena& arena) {
    Cells.assign(arena.Cells.begin(), arena.Cells.end());
    Owners.assign(arena.Owners.begin(), arena.Owners.end());
    Players.assign(static_cast<size_t>(arena.PlayerCount), {});
    for (size_t k = 0; k < Players.size(); ++k) {
      const kv::TrPlayer& p = arena.Players[k];
      Players[k].PC.assign(p.PC.begin() + 1, p.PC.begin() + 1 + p.PCCount);
      Players[k].Illegal.assign(p.Illegal.begin() + 1, p.Illegal.begin() + 1 + p.PCCount);
    }
    Dub = arena.Options.Dub;
    Exe = arena.Options.Exe;
    Limit = arena.Options.Limit;
  }

  int32_t& At(int64_t a) { return Cells[static_cast<size_t>(kv::Wrap(a))]; }
  int64_t Value(int64_t a) { return At(a); }  // for arithmetic: 79999 * 79999 needs 64 bits
  void Write(int64_t a, int64_t v, int k) {
    At(a) = kv::Clamp(v);
    if (At(a) < -79999 || At(a) > 79999) Fail("the model's clamp", v);
    Owners[static_cast<size_t>(kv::Wrap(a))] = k;
  }

  static int Length(int64_t op) {
    if (op == 1) return 1;
    if (op == 14 || op == 17) return 2;
    if (op >= 2 && op <= 18) return 3;
    return 0;
  }

  // Returns false when the PC died.
  bool Step(int k, size_t l) {
    TPlayer& p = Players[static_cast<size_t>(k)];
    const int64_t pc = p.PC[l];
    const int64_t op = At(pc), a = At(pc + 1), b = At(pc + 2);
    int64_t next = pc + 3;
    bool legal = true;
    switch (op) {
      case 1: next = pc + 1; break;
      case 2: Write(pc + b, Value(pc + a), k); break;
      case 3: Write(pc + b, a, k); break;
      case 4: Write(pc + b, Value(pc + a) + Value(pc + b), k); break;
      case 5: Write(pc + b, Value(pc + b) + a, k); break;
      case 6: Write(pc + b, Value(pc + b) - Value(pc + a), k); break;
      case 7: Write(pc + b, Value(pc + b) - a, k); break;
      case 8: Write(pc + b, Value(pc + a) * Value(pc + b), k); break;
      case 9: Write(pc + b, Value(pc + b) * a, k); break;
      // A zero divisor is an illegal instruction.
      case 10: if (Value(pc + a) == 0) legal = false; else Write(pc + b, Value(pc + b) / Value(pc + a), k); break;
      case 11: if (a == 0) legal = false; else Write(pc + b, Value(pc + b) / a, k); break;
      case 12: if (Value(pc + a) == 0) legal = false; else Write(pc + b, Value(pc + b) % Value(pc + a), k); break;
      case 13: if (a == 0) legal = false; else Write(pc + b, Value(pc + b) % a, k); break;
      case 14: next = pc + a; break;
      case 15: if (At(pc + a) == 0) next = pc + b; break;
      case 16: if (At(pc + a) != 0) next = pc + b; break;
      case 17:
        if (Exe && p.PC.size() < 100) {
          p.PC.push_back(kv::Wrap(pc + a));
          p.Illegal.push_back(0);
        }
        next = pc + 2;
        break;
      case 18:
        if (Dub) {
          const int64_t source = pc + a;
          const int n = Length(At(source));
          for (int i = 0; i < n; ++i) Write(pc + b + i, At(source + i), k);
        }
        break;
      default: legal = false;
    }
    if (legal) {
      p.PC[l] = kv::Wrap(next);
      p.Illegal[l] = 0;
      return true;
    }
    if (++p.Illegal[l] == Limit) {
      p.PC.erase(p.PC.begin() + static_cast<std::ptrdiff_t>(l));
      p.Illegal.erase(p.Illegal.begin() + static_cast<std::ptrdiff_t>(l));
      return false;
    }
    return true;
  }

  bool MatchOver() const {
    const auto alive = std::count_if(Players.begin(), Players.end(), [](const TPlayer& p) { return !p.PC.empty(); });
    return (Players.size() > 1 && alive < 2) || (Players.size() == 1 && alive == 0);
  }

  void Round() {
    for (int k = 0; k < static_cast<int>(Players.size()); ++k) {
      size_t l = 0;
      for (size_t toRun = Players[static_cast<size_t>(k)].PC.size(); toRun > 0; --toRun)
        if (Step(k, l)) ++l;
    }
  }
};

struct TRun {
  kv::TArena Arena;
  TModel Model;
  std::vector<kv::TSetupEntry> Entries;
  std::vector<kv::TSetupEntry> SecondEntries;
  int Rounds = 0;
  int MaxRounds = 0;
  int OwnerBound = 0;  // owners lie in -1 .. OwnerBound - 1
};

// The whole-memory checks run after every round; without coverage and
// sanitizer instrumentation they cost a small part of a round instead of
// most of the run. They only read plain arrays (an instrumented helper, even
// std::array's operator[], could not be inlined into them).
#define KV_PLAIN_CHECK __attribute__((no_sanitize("address", "undefined", "coverage")))

// Every cell within -79999..79999 and every owner -1 or a player index.
// After every round this follows from the comparison with the model, whose
// cells and owners are valid by construction; the scan itself runs every
// 16th round and at the end.
KV_PLAIN_CHECK void ScanMemory(const TRun& run) {
  const int32_t* cells = run.Arena.Cells.data();
  const int32_t* owners = run.Arena.Owners.data();
  int32_t low = 0, high = 0, lowOwner = 0, highOwner = 0;
  for (int32_t a = 0; a < kv::MemSize; ++a) {
    low = cells[a] < low ? cells[a] : low;
    high = cells[a] > high ? cells[a] : high;
    lowOwner = owners[a] < lowOwner ? owners[a] : lowOwner;
    highOwner = owners[a] > highOwner ? owners[a] : highOwner;
  }
  if (low < -kv::CellMax || high > kv::CellMax) Fail("cell outside -79999..79999", low, high);
  if (lowOwner < -1 || highOwner >= run.OwnerBound) Fail("owner is no player", lowOwner, highOwner);
}

// The player table's invariants (every PCCount at most 100, every live PC an
// address, every counter below the limit) and the whole state against the model.
KV_PLAIN_CHECK void CheckInvariants(const TRun& run) {
  const kv::TArena& arena = run.Arena;
  if (run.Rounds % 16 == 0) ScanMemory(run);
  if (arena.PlayerCount < 1 || arena.PlayerCount > kv::MaxGamePlayers) Fail("player count", arena.PlayerCount);
  for (int k = 0; k < arena.PlayerCount; ++k) {
    const kv::TrPlayer& p = arena.Players.data()[k];
    const int32_t* pcs = p.PC.data();
    const int32_t* illegal = p.Illegal.data();
    if (p.PCCount > kv::MaxPCs) Fail("PCCount above 100", k, p.PCCount);
    for (int s = 1; s <= p.PCCount; ++s) {
      if (pcs[s] < 0 || pcs[s] >= kv::MemSize) Fail("live PC is no address", k, pcs[s]);
      if (illegal[s] < 0 || (arena.Options.Limit != 0 && illegal[s] >= arena.Options.Limit))
        Fail("illegal counter", k, illegal[s]);
    }
  }

  const TModel& m = run.Model;
  const size_t bytes = sizeof(int32_t) * kv::MemSize;
  if (std::memcmp(m.Cells.data(), arena.Cells.data(), bytes) != 0) Fail("cells differ from the model", run.Rounds);
  if (std::memcmp(m.Owners.data(), arena.Owners.data(), bytes) != 0) Fail("owners differ from the model", run.Rounds);
  for (int k = 0; k < arena.PlayerCount; ++k) {
    const kv::TrPlayer& p = arena.Players.data()[k];
    const TModel::TPlayer& mp = m.Players.data()[k];
    const size_t live = p.PCCount;
    if (mp.PC.size() != live) Fail("PCCount differs from the model", k, p.PCCount);
    if (std::memcmp(mp.PC.data(), p.PC.data() + 1, live * sizeof(int32_t)) != 0 ||
        std::memcmp(mp.Illegal.data(), p.Illegal.data() + 1, live * sizeof(int32_t)) != 0)
      Fail("a PC differs from the model", k);
  }
}

// Setup must place the programs as the rules say and load nothing else.
void CheckSetup(const kv::TArena& arena, const std::vector<std::vector<int32_t>>& programs, int64_t start) {
  const int n = static_cast<int>(programs.size());
  int64_t total = 0;
  for (const auto& p : programs) total += static_cast<int64_t>(p.size());
  const int64_t gap = (kv::MemSize - total) / n;
  static std::vector<int32_t> cells, owners;  // kept: a fresh mapping per input costs more than the run
  cells.assign(kv::MemSize, 0);
  owners.assign(kv::MemSize, -1);
  int64_t at = start;
  for (int k = 0; k < n; ++k) {
    const kv::TrPlayer& p = arena.Players[static_cast<size_t>(k)];
    if (p.PC[1] != kv::Wrap(at)) Fail("first PC misplaced", k, p.PC[1]);
    if (p.PCCount != 1 || p.Illegal[1] != 0) Fail("player not reset", k);
    if (p.Size != static_cast<int32_t>(programs[static_cast<size_t>(k)].size())) Fail("size", k, p.Size);
    for (const int32_t v : programs[static_cast<size_t>(k)]) {
      cells[static_cast<size_t>(kv::Wrap(at))] = kv::Clamp(v);
      owners[static_cast<size_t>(kv::Wrap(at))] = k;
      ++at;
    }
    at += gap;
  }
  if (std::memcmp(cells.data(), arena.Cells.data(), sizeof(int32_t) * kv::MemSize) != 0) Fail("loaded cells differ");
  if (std::memcmp(owners.data(), arena.Owners.data(), sizeof(int32_t) * kv::MemSize) != 0) Fail("loaded owners differ");
}

const std::filesystem::path& WorkDir() {
  static const std::filesystem::path dir = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "kv-match-fuzz-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) Fail("cannot make a work folder");
    std::atexit([] { std::filesystem::remove_all(WorkDir()); });
    return std::filesystem::path(pattern);
  }();
  return dir;
}

std::vector<int32_t> Cells(const std::string& bytes) {
  std::vector<int32_t> cells(bytes.size() / 4);
  for (size_t i = 0; i < cells.size(); ++i) {
    uint32_t u = 0;
    for (int b = 3; b >= 0; --b) u = u << 8 | static_cast<unsigned char>(bytes[i * 4 + static_cast<size_t>(b)]);
    std::memcpy(&cells[i], &u, 4);
  }
  return cells;
}

void MessageStep(void* context) {
  TRun& run = *static_cast<TRun*>(context);
  if (run.Rounds > 0) {
    run.Model.Round();
    CheckInvariants(run);
  }
  if (run.Rounds == run.MaxRounds / 2 && !run.SecondEntries.empty()) {
    // New Game confirmed while the match runs: the loop goes on with the new match.
    const kv::TSetupResult r =
        kv::SetUpMatch(run.Arena, run.SecondEntries, {std::nullopt, 12345, run.Arena.Options});
    run.OwnerBound = std::max(run.OwnerBound, static_cast<int>(run.SecondEntries.size()));
    if (r.Ok) run.OwnerBound = static_cast<int>(run.SecondEntries.size());
    run.Model.Load(run.Arena);
    CheckInvariants(run);
  }
  // Stop: the loop still finishes this repetition (one more round).
  if (++run.Rounds >= run.MaxRounds) run.Arena.Running = false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint8_t header[9] = {};
  std::memcpy(header, data, std::min(size, sizeof header));
  size_t pos = std::min(size, sizeof header);
  auto take = [&](size_t n) {
    n = std::min(n, size - pos);
    std::string bytes(reinterpret_cast<const char*>(data + pos), n);
    pos += n;
    return bytes;
  };

  const int n = 1 + header[6] % kv::MaxGamePlayers;
  std::vector<std::string> files(static_cast<size_t>(n));
  for (int i = 0; i + 1 < n; ++i) {
    size_t len = 0;
    if (size - pos >= 2) len = data[pos] | size_t{data[pos + 1]} << 8;
    take(2);
    files[static_cast<size_t>(i)] = take(len);
  }
  files.back() = take(size - pos);
  if (header[8] >= 253) {
    size_t others = 0;
    for (int i = 1; i < n; ++i) others += files[static_cast<size_t>(i)].size() / 4;
    const int64_t wanted = int64_t{kv::MemSize} - 1 + (header[8] - 253) - static_cast<int64_t>(others);
    std::string& first = files[0];
    const std::string unit = first.size() >= 4 ? first.substr(0, first.size() / 4 * 4) : std::string(4, '\0');
    if (wanted >= 0) {
      first.clear();
      while (first.size() < static_cast<size_t>(wanted) * 4) first += unit;
      first.resize(static_cast<size_t>(wanted) * 4);
    }
  }

  // One arena for the whole fuzzing run, reset to a fresh one for every
  // input (the copy is much cheaper than mapping a new one each time).
  static const auto fresh = std::make_unique<const TRun>();
  static const auto run = std::make_unique<TRun>();
  *run = *fresh;
  kv::TArena& arena = run->Arena;
  std::vector<std::vector<int32_t>> programs;
  int64_t total = 0;
  for (int i = 0; i < n; ++i) {
    const std::filesystem::path path = WorkDir() / ("p" + std::to_string(i) + ".kvp");
    std::ofstream(path, std::ios::binary | std::ios::trunc) << files[static_cast<size_t>(i)];
    run->Entries.push_back({"player " + std::to_string(i), path.string(), 0x010101u * static_cast<uint32_t>(i)});
    programs.push_back(Cells(files[static_cast<size_t>(i)]));
    total += static_cast<int64_t>(programs.back().size());
  }

  arena.SetDefaults();
  int32_t startOrSeed;
  std::memcpy(&startOrSeed, header + 2, 4);
  kv::TSetupOptions options;
  options.Match = {.Dub = (header[0] & 1) != 0, .Exe = (header[0] & 2) != 0, .Limit = header[1]};
  if (header[0] & 8)
    options.Seed = static_cast<uint32_t>(startOrSeed);
  else
    options.Start = startOrSeed;

  const kv::TSetupResult result = kv::SetUpMatch(arena, run->Entries, options);
  if (total > kv::MemSize) {
    if (result.Ok || result.Message != kv::FitMessage) Fail("programs that do not fit were accepted", total);
    static const std::vector<int32_t> zero(kv::MemSize, 0);
    if (std::memcmp(arena.Cells.data(), zero.data(), sizeof(int32_t) * kv::MemSize) != 0 ||
        std::memcmp(arena.Owners.data(), zero.data(), sizeof(int32_t) * kv::MemSize) != 0)
      Fail("a failed setup changed the memory");
    return 0;
  }
  if (!result.Ok) Fail("setup of readable files failed");
  CheckSetup(arena, programs, options.Start ? *options.Start : arena.Players[0].PC[1]);

  if (header[0] & 4) {
    run->SecondEntries = run->Entries;
    std::rotate(run->SecondEntries.begin(), run->SecondEntries.begin() + 1, run->SecondEntries.end());
    run->SecondEntries.pop_back();
    if (run->SecondEntries.empty()) run->SecondEntries.push_back(run->Entries[0]);
  }
  run->OwnerBound = n;
  run->MaxRounds = 200 + header[7];
  run->Model.Load(arena);
  CheckInvariants(*run);

  arena.Hooks.Context = run.get();
  arena.Hooks.ProcessMessages = MessageStep;
  arena.Running = true;
  arena.Run();
  // The last round ran after the step that cleared the flag (or the match ended).
  if (arena.Running) Fail("Run returned while running");
  if (!run->Model.MatchOver()) run->Model.Round();
  CheckInvariants(*run);
  ScanMemory(*run);
  return 0;
}
