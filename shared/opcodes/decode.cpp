/*
 * Decode turns an opcode and its operand cells into a TDecoded by table lookup; DecodeAt fetches
 * those cells from circular memory first, and InstructionText prints the result.
 */
#include "decode.h"

namespace kv {

TDecoded Decode(int32_t opcode, int32_t a, int32_t b) {
  TDecoded d;
  d.Opcode = opcode;
  // An illegal value keeps the default length of 1.
  if (!IsOpcode(opcode)) return d;
  const TOpInfo& info = OpTable[static_cast<size_t>(opcode - FirstOpcode)];
  d.Legal = true;
  d.Mnemonic = info.Mnemonic;
  d.Length = info.Length;
  d.OperandCount = info.Length - 1;
  d.Kinds = {info.A, info.B};
  if (d.OperandCount >= 1) d.Operands[0] = a;
  if (d.OperandCount >= 2) d.Operands[1] = b;
  return d;
}

TDecoded DecodeAt(const std::function<int32_t(int32_t)>& cellAt, int32_t address, int32_t size) {
  auto at = [&](int64_t offset) {
    // Wraps past the end: with size 100, offset 2 from address 99 reads cell 1. size must not be
    // 0.
    int64_t t = (int64_t{address} + offset) % size;
    if (t < 0) t += size;
    return cellAt(static_cast<int32_t>(t));
  };
  const int32_t opcode = at(0);
  const int length = OpLength(opcode);
  // Reads only cells the instruction owns; an illegal opcode has length 0, so none follow.
  return Decode(opcode, length >= 2 ? at(1) : 0, length >= 3 ? at(2) : 0);
}

std::string InstructionText(const TDecoded& instruction) {
  if (!instruction.Legal) return "? " + std::to_string(instruction.Opcode);
  std::string text(instruction.Mnemonic);
  for (int i = 0; i < instruction.OperandCount; ++i)
    text += " " + std::to_string(instruction.Operands[static_cast<size_t>(i)]);
  return text;
}

}  // namespace kv
