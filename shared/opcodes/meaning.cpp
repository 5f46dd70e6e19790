/*
 * Words a decoded instruction as a sentence for the place where it stands. Operands are first
 * turned into text, either a wrapped absolute cell or a plain number, and the opcode then picks
 * the sentence around them. The size must be positive, as addresses are taken modulo it.
 */
#include "meaning.h"

namespace kv {

std::string InstructionMeaning(const TDecoded& d, int32_t address, int32_t size) {
  if (!d.Legal) return "illegal: a PC here stays, and dies at the illegal limit";
  const auto cell = [&](int i) { return "cell " + std::to_string(OperandTarget(d, i, address, size)); };
  const std::string value = std::to_string(d.Operands[0]);
  // Added in 64 bits so the sum cannot overflow, then wrapped: address 99 with length 3 in 100
  // cells gives 2.
  const std::string next = "; next " + std::to_string((int64_t{address} + d.Length) % size);
  // The operands' meanings come from the table; the operation from the opcode.
  const std::string a = d.Kinds[0] == Operand::Address ? cell(0) : value;
  // Stays empty for a one-operand instruction; substr(5) on it would throw, so the cases that cut
  // b need two operands.
  const std::string b = d.OperandCount >= 2 ? cell(1) : std::string();
  switch (static_cast<Op>(d.Opcode)) {
    case Op::NOP: return "does nothing" + next;
    case Op::CPY_ADR:
    case Op::CPY_VAL: return b + " := " + a + next;
    case Op::ADD_ADR:
    case Op::ADD_VAL: return b + " := " + b + " + " + a + next;
    case Op::SUB_ADR:
    case Op::SUB_VAL: return b + " := " + b + " - " + a + next;
    case Op::MUL_ADR:
    case Op::MUL_VAL: return b + " := " + b + " * " + a + next;
    case Op::DIV_ADR:
    case Op::DIV_VAL: return b + " := " + b + " div " + a + " (a divisor 0 is an illegal instruction)" + next;
    case Op::MOD_ADR:
    case Op::MOD_VAL: return b + " := " + b + " mod " + a + " (a divisor 0 is an illegal instruction)" + next;
    // Cuts the five characters of "cell ", so "cell 12" becomes "12"; this depends on the prefix
    // set in the lambda above.
    case Op::JMP: return "jump to " + a.substr(5);
    case Op::JMZ_ADR: return "jump to " + b.substr(5) + " if " + a + " is 0" + next + " otherwise";
    case Op::JMN_ADR: return "jump to " + b.substr(5) + " if " + a + " is not 0" + next + " otherwise";
    case Op::EXE: return "start a new PC at " + a.substr(5) + " (when EXE is allowed)" + next;
    case Op::DUB: return "copy the instruction at " + a.substr(5) + " to " + b.substr(5) + " (when DUB is allowed)" + next;
  }
  // Reached by a legal opcode that has no case above.
  return {};
}

}  // namespace kv
