// The disassembler: a program image back into a source.
//
// The source it writes compiles to exactly the same cells. Each instruction
// that the instruction table's lengths let fit into the image stands on a
// line of its own, with its mnemonic in capitals and its operands; every
// other cell is a decimal number on its own line. Each line ends in a
// comment with the offset of its first cell.
//
// With labels, every cell that an address operand points at inside the
// image gets a label "L<offset>", and the operands say the label instead of
// the number. The label rules decide where that is safe (see disasm.cpp);
// where it is not, the operand stays a number.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kv {

struct TDisasmOptions {
  bool Labels = true;
  std::string_view Title;  // put in a first comment line when not empty
};

std::string Disassemble(std::span<const int32_t> cells, const TDisasmOptions& options = {});

}  // namespace kv
