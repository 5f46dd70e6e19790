// What a decoded instruction does, in words a player reads beside its text:
// the cells it reads and writes and where its PC goes on, as the addresses
// of a circular memory, so that "CPY_ADR 3 -2" at 100 reads "cell 98 :=
// cell 103; next 103".
#pragma once

#include <cstdint>
#include <string>

#include "decode.h"

namespace kv {

// The meaning of instruction standing at address of a memory of size cells.
std::string InstructionMeaning(const TDecoded& instruction, int32_t address, int32_t size);

}  // namespace kv
