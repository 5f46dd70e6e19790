// The rule for seeds that a program makes up itself (a tool, a window or the
// evolver given no seed): they are below 2^53, so that every JSON reader
// (JavaScript's numbers, jq) reads a printed seed exactly and a replay from
// a report is the same run. A seed that the user gives may be any 64-bit
// number.
#pragma once

#include <cstdint>

namespace kv {

inline constexpr uint64_t MaxMadeSeed = (uint64_t{1} << 53) - 1;

// A made-up seed from any 64 random bits.
constexpr uint64_t MadeSeed(uint64_t bits) { return bits & MaxMadeSeed; }

}  // namespace kv
