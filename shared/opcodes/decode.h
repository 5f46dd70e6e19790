// The one decoder of instructions, for everything that shows cells to a
// player as code: the arena's inspector and memory view and the
// disassembler. (The editor shows sources; it finds their mnemonics with
// MnemonicCode beside the table.) It reads only the instruction table, so a
// new instruction needs no change here.
//
// A decoded instruction keeps its operands as the cells hold them; the
// targets are the cells its address operands point at, relative to the
// instruction's own cell, in a circular memory (the arena) or in a program
// image (the disassembler, where a target may fall outside the image).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "opcodes.h"

namespace kv {

struct TDecoded {
  bool Legal = false;          // the cell holds an opcode
  int32_t Opcode = 0;          // the cell's value as read
  std::string_view Mnemonic;   // "" for an illegal instruction
  int Length = 1;              // cells, the opcode included; 1 for an illegal one
  int OperandCount = 0;        // Length - 1 for a legal instruction
  std::array<Operand, 2> Kinds{Operand::None, Operand::None};
  std::array<int32_t, 2> Operands{0, 0};
};

// Decodes the instruction whose opcode cell holds opcode and whose operand
// cells hold a and b (b is ignored for an instruction of two cells).
TDecoded Decode(int32_t opcode, int32_t a, int32_t b);

// Decodes the instruction at address of a circular memory of size cells,
// reading its cells through cellAt (address already wrapped).
TDecoded DecodeAt(const std::function<int32_t(int32_t)>& cellAt, int32_t address, int32_t size);

// "CPY_ADR 3 -2": the mnemonic and the operands in decimal; an illegal
// instruction is "?" followed by its value.
std::string InstructionText(const TDecoded& instruction);

// The absolute address operand i points at for an instruction at address in
// a circular memory of size cells. Only meaningful for Kinds[i] == Address.
constexpr int32_t OperandTarget(const TDecoded& instruction, int i, int32_t address, int32_t size) {
  int64_t t = (int64_t{address} + instruction.Operands[static_cast<size_t>(i)]) % size;
  if (t < 0) t += size;
  return static_cast<int32_t>(t);
}

// The cell of a program image of size cells that operand i points at for an
// instruction at address of the image, or -1 when it points outside the
// image (an image is not circular). Only meaningful for Kinds[i] == Address.
constexpr int64_t ImageOperandTarget(const TDecoded& instruction, int i, int64_t address, int64_t size) {
  const int64_t t = address + instruction.Operands[static_cast<size_t>(i)];
  return t >= 0 && t < size ? t : -1;
}

}  // namespace kv
