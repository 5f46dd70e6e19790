// What the evolver's own files share and nobody else uses: the table of
// rates, programs read as units, the hash step, the order of fitness and
// the fitness of one program.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "evolve.h"

namespace kv::evolve {

// Every variation with a rate, in the order in which the mutations'
// chances are drawn; crossover makes a child, the others change one.
struct TRateField {
  std::string_view Name;
  double TVariationRates::*Field;
  bool Mutation = true;
};

inline constexpr std::array<TRateField, 7> RateFields{{
    {"opcode", &TVariationRates::Opcode},
    {"operand", &TVariationRates::Operand},
    {"insert", &TVariationRates::Insert},
    {"delete", &TVariationRates::Delete},
    {"duplicate", &TVariationRates::Duplicate},
    {"swap", &TVariationRates::Swap},
    {"crossover", &TVariationRates::Crossover, false},
}};

inline constexpr size_t MutationCount = [] {
  size_t n = 0;
  for (const TRateField& f : RateFields) n += f.Mutation ? 1 : 0;
  return n;
}();

inline constexpr auto Mutations = [] {
  std::array<std::string_view, MutationCount> names{};
  size_t n = 0;
  for (const TRateField& f : RateFields)
    if (f.Mutation) names[n++] = f.Name;
  return names;
}();

// A program read as a row of units: an instruction whose opcode cell holds
// an opcode and whose operands all fit in the program, or else one cell of
// data.
struct TUnit {
  int Start = 0;
  int Length = 1;
};
std::vector<TUnit> Units(std::span<const int32_t> cells);

// FNV-1a: the basis, and one step that folds the eight bytes of value
// (lowest first) into hash. The evolver's hashes of cells, shapes and runs
// are made of these steps.
inline constexpr uint64_t FnvBasis = 0xCBF29CE484222325ull;
inline constexpr uint64_t FnvPrime = 0x100000001B3ull;
constexpr uint64_t FnvFold(uint64_t hash, uint64_t value) {
  for (int k = 0; k < 8; ++k) {
    hash ^= (value >> (8 * k)) & 0xFF;
    hash *= FnvPrime;
  }
  return hash;
}

double Median(std::vector<double> values);

// Better first; equal fitness keeps the earlier one first (stable sorts).
inline bool Fitter(const TIndividual& a, const TIndividual& b) {
  return a.Fitness.PointsPerMatch > b.Fitness.PointsPerMatch;
}

// The best distinct programs of hall (the first of equal ones kept), at
// most size, best first.
void KeepBestDistinct(std::vector<TIndividual>& hall, size_t size);

// The fitness of one program, its matches played in a fixed order that
// interleaves the benchmark programs (so that early exit comes soon for a
// program that beats only some), stopping when even the best score in
// every match left could not reach threshold. stopped: cancel was seen
// (the fitness is then not to be used).
TFitness PlayFitness(TArena& arena, const TEvolveSettings& settings, const std::vector<TTourProgram>& benchmarks,
                     std::span<const int32_t> cells, uint64_t seed, double threshold,
                     const std::atomic<bool>* cancel, bool& stopped);

// Why the programs of a run cannot all be placed (Check's room part).
TResult<> CheckRoom(const TEvolveSettings& settings, const std::vector<TTourProgram>& benchmarks,
                  const std::vector<TTourProgram>& seeds);

}  // namespace kv::evolve
