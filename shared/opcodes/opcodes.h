// The instruction set, said once. The interpreter takes its instruction
// lengths from here (DUB copies as many cells as the instruction it copies
// is long) and the compiler its mnemonics; an opcode's number is its place
// in the table, starting at 1.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace kv {

enum class Op : int32_t {
  NOP = 1,  // 1 cell                                next: PC+1
  CPY_ADR,  // [B] := [A]                            next: PC+3
  CPY_VAL,  // [B] := A                              next: PC+3
  ADD_ADR,  // [B] := [A] + [B]                      next: PC+3
  ADD_VAL,  // [B] := [B] + A                        next: PC+3
  SUB_ADR,  // [B] := [B] - [A]                      next: PC+3
  SUB_VAL,  // [B] := [B] - A                        next: PC+3
  MUL_ADR,  // [B] := [A] * [B]                      next: PC+3
  MUL_VAL,  // [B] := [B] * A                        next: PC+3
  DIV_ADR,  // [B] := [B] div [A]                    next: PC+3
  DIV_VAL,  // [B] := [B] div A                      next: PC+3
  MOD_ADR,  // [B] := [B] mod [A]                    next: PC+3
  MOD_VAL,  // [B] := [B] mod A                      next: PC+3
  JMP,      // jump                                  next: PC+A
  JMZ_ADR,  // jump if [A] = 0                       next: PC+B or PC+3
  JMN_ADR,  // jump if [A] <> 0                      next: PC+B or PC+3
  EXE,      // start a new PC at PC+A                next: PC+2
  DUB,      // copy the instruction at PC+A to PC+B  next: PC+3
};

// What an operand means: a value taken as it is, or an address relative to
// the instruction's own cell.
enum class Operand : uint8_t { None, Value, Address };

struct TOpInfo {
  Op Code;
  std::string_view Mnemonic;
  int Length;  // cells, opcode included
  Operand A = Operand::None;
  Operand B = Operand::None;
};

inline constexpr std::array<TOpInfo, 18> OpTable{{
    {Op::NOP, "NOP", 1},
    {Op::CPY_ADR, "CPY_ADR", 3, Operand::Address, Operand::Address},
    {Op::CPY_VAL, "CPY_VAL", 3, Operand::Value, Operand::Address},
    {Op::ADD_ADR, "ADD_ADR", 3, Operand::Address, Operand::Address},
    {Op::ADD_VAL, "ADD_VAL", 3, Operand::Value, Operand::Address},
    {Op::SUB_ADR, "SUB_ADR", 3, Operand::Address, Operand::Address},
    {Op::SUB_VAL, "SUB_VAL", 3, Operand::Value, Operand::Address},
    {Op::MUL_ADR, "MUL_ADR", 3, Operand::Address, Operand::Address},
    {Op::MUL_VAL, "MUL_VAL", 3, Operand::Value, Operand::Address},
    {Op::DIV_ADR, "DIV_ADR", 3, Operand::Address, Operand::Address},
    {Op::DIV_VAL, "DIV_VAL", 3, Operand::Value, Operand::Address},
    {Op::MOD_ADR, "MOD_ADR", 3, Operand::Address, Operand::Address},
    {Op::MOD_VAL, "MOD_VAL", 3, Operand::Value, Operand::Address},
    {Op::JMP, "JMP", 2, Operand::Address},
    {Op::JMZ_ADR, "JMZ_ADR", 3, Operand::Address, Operand::Address},
    {Op::JMN_ADR, "JMN_ADR", 3, Operand::Address, Operand::Address},
    {Op::EXE, "EXE", 2, Operand::Address},
    {Op::DUB, "DUB", 3, Operand::Address, Operand::Address},
}};

inline constexpr int32_t FirstOpcode = 1;
inline constexpr int32_t LastOpcode = 18;

constexpr bool IsOpcode(int32_t value) { return value >= FirstOpcode && value <= LastOpcode; }

// Cells of the instruction whose opcode cell holds value; 0 for an illegal one.
constexpr int OpLength(int32_t value) {
  return IsOpcode(value) ? OpTable[static_cast<size_t>(value - 1)].Length : 0;
}

inline constexpr size_t LongestMnemonic = [] {
  size_t longest = 0;
  for (const TOpInfo& op : OpTable) longest = op.Mnemonic.size() > longest ? op.Mnemonic.size() : longest;
  return longest;
}();

// The opcode whose mnemonic equals text in any case (ASCII letters only), 0
// when none does: what the compiler turns a token into, and what the
// editor colours as a mnemonic.
constexpr int32_t MnemonicCode(std::string_view text) {
  if (text.empty() || text.size() > LongestMnemonic) return 0;
  for (const TOpInfo& op : OpTable) {
    if (op.Mnemonic.size() != text.size()) continue;
    bool same = true;
    for (size_t k = 0; k < text.size() && same; ++k) {
      const char c = text[k];
      same = (c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c) == op.Mnemonic[k];
    }
    if (same) return static_cast<int32_t>(op.Code);
  }
  return 0;
}
static_assert(MnemonicCode("cpy_Val") == static_cast<int32_t>(Op::CPY_VAL) && MnemonicCode("NOPE") == 0);

constexpr bool OpTableInOrder() {
  for (size_t i = 0; i < OpTable.size(); ++i)
    if (static_cast<int32_t>(OpTable[i].Code) != static_cast<int32_t>(i) + 1) return false;
  return true;
}
static_assert(OpTableInOrder(), "an opcode's number is its place in OpTable");
static_assert(OpTable.size() == LastOpcode);

constexpr bool OperandsMatchLengths() {
  for (const TOpInfo& op : OpTable) {
    const int operands = (op.A != Operand::None) + (op.B != Operand::None);
    if (operands != op.Length - 1 || (op.A == Operand::None && op.B != Operand::None)) return false;
  }
  return true;
}
static_assert(OperandsMatchLengths(), "an instruction's operands fill its cells after the opcode");

}  // namespace kv
