// Variation: random programs, the mutations and crossover, over whole
// instructions.
//
// Every variation takes, moves or makes whole units (evolveinternal.h), so
// a program made of instructions stays made of instructions, and no
// variation leaves a program empty or longer than MaxLength. Every draw
// comes from the evolver's one generator, in an order that is part of the
// run: a change here changes every run of a seed.
#include <algorithm>

#include "evolveinternal.h"

namespace kv {

using evolve::Mutations;
using evolve::RateFields;
using evolve::TRateField;
using evolve::TUnit;
using evolve::Units;

namespace {

constexpr auto RateNameList = [] {
  std::array<std::string_view, RateFields.size()> names{};
  for (size_t k = 0; k < RateFields.size(); ++k) names[k] = RateFields[k].Name;
  return names;
}();

}  // namespace

std::vector<TUnit> evolve::Units(std::span<const int32_t> cells) {
  std::vector<TUnit> units;
  const int n = static_cast<int>(cells.size());
  for (int i = 0; i < n;) {
    int length = OpLength(cells[static_cast<size_t>(i)]);
    if (length == 0 || i + length > n) length = 1;
    units.push_back({i, length});
    i += length;
  }
  return units;
}

std::span<const std::string_view> RateNames() { return RateNameList; }

bool SetRate(TVariationRates& rates, std::string_view name, double value) {
  if (!(value >= 0 && value <= 1)) return false;
  for (const TRateField& f : RateFields)
    if (f.Name == name) {
      rates.*f.Field = value;
      return true;
    }
  return false;
}

double GetRate(const TVariationRates& rates, std::string_view name) {
  for (const TRateField& f : RateFields)
    if (f.Name == name) return rates.*f.Field;
  return 0;
}

uint64_t TEvolver::TRandom::Next() {
  const auto rotl = [](uint64_t x, int k) { return (x << k) | (x >> (64 - k)); };
  const uint64_t result = rotl(S[1] * 5, 7) * 9;
  const uint64_t t = S[1] << 17;
  S[2] ^= S[0];
  S[3] ^= S[1];
  S[1] ^= S[2];
  S[0] ^= S[3];
  S[2] ^= t;
  S[3] = rotl(S[3], 45);
  return result;
}

uint64_t TEvolver::TRandom::Below(uint64_t n) {
  // Rejection keeps every value equally likely.
  const uint64_t limit = UINT64_MAX - UINT64_MAX % n;
  for (;;) {
    const uint64_t x = Next();
    if (x < limit) return x % n;
  }
}

double TEvolver::TRandom::Unit() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }

int32_t TEvolver::RandomOperand(Operand kind) {
  const double r = Rng.Unit();
  const auto range = [&](int64_t lo, int64_t hi) {
    return static_cast<int32_t>(lo + static_cast<int64_t>(Rng.Below(static_cast<uint64_t>(hi - lo + 1))));
  };
  // Most addresses stay within about the program's own length, where its
  // own instructions are: jumps into empty memory only end a PC.
  const int64_t near = std::max<int64_t>(8, Span);
  if (kind == Operand::Address) {
    if (r < 0.6) return range(-near, near);
    if (r < 0.9) return range(-2000, 2000);
    return range(-MemSize / 2, MemSize / 2);
  }
  if (r < 0.4) return range(-10, 10);
  if (r < 0.7) return range(FirstOpcode, LastOpcode);
  return range(-MemSize / 2, MemSize / 2);
}

// Appends one random instruction of at most room cells (room >= 1), never
// one the match options leave without effect.
void TEvolver::RandomInstruction(std::vector<int32_t>& out, int room) {
  if (room < 1) return;
  std::vector<const TOpInfo*> fit;
  for (const TOpInfo& op : OpTable) {
    if (op.Length > room) continue;
    if (op.Code == Op::DUB && !Settings_.Options.Dub) continue;
    if (op.Code == Op::EXE && !Settings_.Options.Exe) continue;
    fit.push_back(&op);
  }
  const TOpInfo& op = *fit[Rng.Below(fit.size())];
  out.push_back(static_cast<int32_t>(op.Code));
  if (op.A != Operand::None) out.push_back(RandomOperand(op.A));
  if (op.B != Operand::None) out.push_back(RandomOperand(op.B));
}

std::vector<int32_t> TEvolver::RandomProgram() {
  const int longest = static_cast<int>(Settings_.MaxLength);
  const int target = 1 + static_cast<int>(Rng.Below(static_cast<uint64_t>(std::min(longest, 30))));
  Span = target;
  std::vector<int32_t> cells;
  while (static_cast<int>(cells.size()) < target) RandomInstruction(cells, longest - static_cast<int>(cells.size()));
  return cells;
}

// Cuts cells to MaxLength at the last unit boundary that fits, and gives an
// empty program one instruction.
void TEvolver::Trim(std::vector<int32_t>& cells) {
  const int longest = static_cast<int>(Settings_.MaxLength);
  if (static_cast<int>(cells.size()) > longest) {
    int keep = 0;
    for (const TUnit& u : Units(cells))
      if (u.Start + u.Length <= longest) keep = u.Start + u.Length;
    cells.resize(static_cast<size_t>(keep));
  }
  if (cells.empty()) RandomInstruction(cells, longest);
}

// A unit boundary of cells, its end included.
int TEvolver::UnitBoundary(const std::vector<int32_t>& cells) {
  const std::vector<TUnit> units = Units(cells);
  const size_t k = Rng.Below(units.size() + 1);
  return k == units.size() ? static_cast<int>(cells.size()) : units[k].Start;
}

bool TEvolver::MutateOpcode(std::vector<int32_t>& cells) {
  const std::vector<TUnit> units = Units(cells);
  const TUnit u = units[Rng.Below(units.size())];
  std::vector<int32_t> made;
  RandomInstruction(made, static_cast<int>(Settings_.MaxLength) - static_cast<int>(cells.size()) + u.Length);
  // The old operands stay where the new instruction has as many.
  for (int k = 1; k < std::min<int>(u.Length, static_cast<int>(made.size())); ++k)
    made[static_cast<size_t>(k)] = cells[static_cast<size_t>(u.Start + k)];
  cells.erase(cells.begin() + u.Start, cells.begin() + u.Start + u.Length);
  cells.insert(cells.begin() + u.Start, made.begin(), made.end());
  return true;
}

// A small step, a random value, or a value taken from another operand of
// the program.
bool TEvolver::MutateOperand(std::vector<int32_t>& cells) {
  std::vector<std::pair<int, Operand>> slots;
  for (const TUnit& u : Units(cells)) {
    if (u.Length == 1) continue;
    const TOpInfo& op = OpTable[static_cast<size_t>(cells[static_cast<size_t>(u.Start)] - 1)];
    slots.push_back({u.Start + 1, op.A});
    if (u.Length > 2) slots.push_back({u.Start + 2, op.B});
  }
  if (slots.empty()) return false;
  const auto [at, kind] = slots[Rng.Below(slots.size())];
  int32_t& cell = cells[static_cast<size_t>(at)];
  const double r = Rng.Unit();
  if (r < 0.5) {
    const int32_t step = 1 + static_cast<int32_t>(Rng.Below(8));
    cell = Rng.Below(2) ? cell + step : cell - step;
    cell = std::clamp(cell, -MemSize, MemSize);
  } else if (r < 0.75 || slots.size() < 2) {
    cell = RandomOperand(kind);
  } else {
    cell = cells[static_cast<size_t>(slots[Rng.Below(slots.size())].first)];
  }
  return true;
}

bool TEvolver::InsertUnit(std::vector<int32_t>& cells) {
  const int room = static_cast<int>(Settings_.MaxLength) - static_cast<int>(cells.size());
  if (room < 1) return false;
  const int at = UnitBoundary(cells);
  std::vector<int32_t> made;
  RandomInstruction(made, room);
  cells.insert(cells.begin() + at, made.begin(), made.end());
  return true;
}

bool TEvolver::DeleteUnit(std::vector<int32_t>& cells) {
  const std::vector<TUnit> units = Units(cells);
  if (units.size() < 2) return false;
  const TUnit u = units[Rng.Below(units.size())];
  cells.erase(cells.begin() + u.Start, cells.begin() + u.Start + u.Length);
  return true;
}

bool TEvolver::DuplicateUnit(std::vector<int32_t>& cells) {
  const std::vector<TUnit> units = Units(cells);
  const TUnit u = units[Rng.Below(units.size())];
  if (u.Length > static_cast<int>(Settings_.MaxLength) - static_cast<int>(cells.size())) return false;
  const std::vector<int32_t> copy(cells.begin() + u.Start, cells.begin() + u.Start + u.Length);
  const int at = UnitBoundary(cells);
  cells.insert(cells.begin() + at, copy.begin(), copy.end());
  return true;
}

bool TEvolver::SwapUnits(std::vector<int32_t>& cells) {
  const std::vector<TUnit> units = Units(cells);
  if (units.size() < 2) return false;
  size_t a = Rng.Below(units.size());
  size_t b = Rng.Below(units.size() - 1);
  if (b >= a) ++b;
  if (a > b) std::swap(a, b);
  std::vector<int32_t> made;
  for (size_t k = 0; k < units.size(); ++k) {
    const TUnit& u = units[k == a ? b : k == b ? a : k];
    made.insert(made.end(), cells.begin() + u.Start, cells.begin() + u.Start + u.Length);
  }
  cells = std::move(made);
  return true;
}

// False when the mutation cannot change cells (no operand to change, no
// room to grow, a single unit to delete or swap).
bool TEvolver::ApplyMutation(std::string_view name, std::vector<int32_t>& cells) {
  if (name == "opcode") return MutateOpcode(cells);
  if (name == "operand") return MutateOperand(cells);
  if (name == "insert") return InsertUnit(cells);
  if (name == "delete") return DeleteUnit(cells);
  if (name == "duplicate") return DuplicateUnit(cells);
  if (name == "swap") return SwapUnits(cells);
  return false;
}

// One mutation, picked in proportion to the rates.
std::string_view TEvolver::DrawMutation() {
  double sum = 0;
  for (std::string_view m : Mutations) sum += GetRate(Settings_.Rates, m);
  double r = Rng.Unit() * sum;
  for (std::string_view m : Mutations) {
    const double rate = GetRate(Settings_.Rates, m);
    if (rate > 0 && r < rate) return m;
    r -= rate;
  }
  return Mutations.back();
}

void TEvolver::Mutate(std::vector<int32_t>& cells, std::string& variation) {
  Span = static_cast<int>(cells.size());
  const auto note = [&](std::string_view name) {
    if (!variation.empty()) variation += '+';
    variation += name;
  };
  bool any = false;
  for (std::string_view m : Mutations)
    if (Rng.Unit() < GetRate(Settings_.Rates, m) && ApplyMutation(m, cells)) {
      note(m);
      any = true;
    }
  // No mutation drawn: one, picked in proportion to the rates, so that a
  // child is never a plain copy by chance alone.
  for (int tries = 0; !any && tries < 8; ++tries) {
    const std::string_view pick = DrawMutation();
    if (ApplyMutation(pick, cells)) {
      note(pick);
      any = true;
    }
  }
  Trim(cells);
}

TIndividual TEvolver::Child(const std::vector<TIndividual>& from) {
  const TIndividual& a = Pick(from);
  TIndividual child;
  child.Cells = a.Cells;
  child.Lineage.Parents = {a.Lineage.Id};
  if (from.size() > 1 && Rng.Unit() < Settings_.Rates.Crossover) {
    const TIndividual& b = Pick(from);
    const std::vector<TUnit> ua = Units(a.Cells);
    const std::vector<TUnit> ub = Units(b.Cells);
    const size_t ka = Rng.Below(ua.size() + 1);
    const size_t kb = Rng.Below(ub.size());
    const int cutA = ka == ua.size() ? static_cast<int>(a.Cells.size()) : ua[ka].Start;
    child.Cells.assign(a.Cells.begin(), a.Cells.begin() + cutA);
    child.Cells.insert(child.Cells.end(), b.Cells.begin() + ub[kb].Start, b.Cells.end());
    child.Lineage.Parents.push_back(b.Lineage.Id);
    child.Lineage.Variation = "crossover";
    Trim(child.Cells);
  }
  Mutate(child.Cells, child.Lineage.Variation);
  return child;
}

}  // namespace kv
