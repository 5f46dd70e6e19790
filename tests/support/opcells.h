// Programs written as cells in a test: C(Op::DUB) is the cell that holds
// the opcode, so that a program reads as its instructions.
#pragma once

#include <cstdint>

#include "opcodes.h"

namespace kvtest {

constexpr int32_t C(kv::Op op) { return static_cast<int32_t>(op); }

}  // namespace kvtest
