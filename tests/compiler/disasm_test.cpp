// The disassembler: the exact text of small images, and the round trip of
// every example and of random images back through the compiler.
#include "disasm.h"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "compiletext.h"
#include "filebytes.h"

namespace {

struct DisasmCase {
  const char* name;
  std::vector<int32_t> cells;
  bool labels;
  std::string text;  // the lines after the "% N cells" header, comments cut off
};

void PrintTo(const DisasmCase& c, std::ostream* os) { *os << c.name; }

// The code of each line without its offset comment, one line per entry.
std::string CodeOnly(const std::string& text) {
  std::string code;
  size_t pos = text.find('\n') + 1;  // past the header
  while (pos < text.size()) {
    const size_t end = text.find('\n', pos);
    std::string line = text.substr(pos, end - pos);
    line.erase(line.find('%'));
    while (!line.empty() && line.back() == ' ') line.pop_back();
    code += line + "\n";
    pos = end + 1;
  }
  return code;
}

class DisassembledText : public testing::TestWithParam<DisasmCase> {};

TEST_P(DisassembledText, IsExactly) {
  kv::TDisasmOptions options;
  options.Labels = GetParam().labels;
  const std::string text = kv::Disassemble(GetParam().cells, options);
  EXPECT_EQ(CodeOnly(text), GetParam().text) << text;
  const kv::TCompiledText back = kv::CompileText(text);
  EXPECT_EQ(back.Cells, GetParam().cells);
}

INSTANTIATE_TEST_SUITE_P(
    Images, DisassembledText,
    testing::Values(
        DisasmCase{"Empty", {}, true, ""},
        DisasmCase{"JumpOntoItself", {14, 0}, true, "JMP(L0) L0\n"},
        DisasmCase{"TargetOutsideTheImage", {18, 0, 3}, true, "DUB(L0) L0 3\n"},
        DisasmCase{"BackwardJump", {1, 14, -1}, true, "NOP(L0)\nJMP L0\n"},
        DisasmCase{"DataCellLabelled", {2, 3, 4, 0, 7}, true, "CPY_ADR L3 L4\n0(L3)\n7(L4)\n"},
        // A value operand is a number, whatever it would point at.
        DisasmCase{"ValueOperandStaysANumber", {3, 0, 2}, true, "CPY_VAL 0 L2(L2)\n"},
        DisasmCase{"OperandTargetsOwnCell", {14, 1}, true, "JMP L1(L1)\n"},
        // Cell 1 is both labelled and a reference to an earlier cell: the
        // label pass would not see the reference, so it stays a number.
        DisasmCase{"ReferenceAndLabelOnOneOperand", {2, 0, 1}, true, "CPY_ADR 0(L1) L1\n"},
        DisasmCase{"IllegalValuesAreNumbers", {0, 19, -5, INT_MIN, INT_MAX}, true,
                   "0\n19\n-5\n-2147483648\n2147483647\n"},
        DisasmCase{"InstructionPastTheEndIsNumbers", {1, 3, 5}, true, "NOP\n3\n5\n"},
        DisasmCase{"OneInstructionPerLine", {17, 2, 18, -2, 0, 1}, true, "EXE(L0) L2\nDUB(L2) L0 L2\nNOP\n"},
        DisasmCase{"NoLabels", {17, 2, 18, -2, 0, 1}, false, "EXE 2\nDUB -2 0\nNOP\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Disassemble, HeaderAndOffsets) {
  kv::TDisasmOptions options;
  options.Title = "odd\nname.kvp";
  const std::string text = kv::Disassemble(std::vector<int32_t>{14, 0, 1}, options);
  EXPECT_EQ(text,
            "% odd?name.kvp\n"
            "% 3 cells\n"
            "JMP(L0) L0                      % 0\n"
            "NOP                             % 2\n");
}

// ---- round trip ----

void ExpectRoundTrip(const std::vector<int32_t>& cells, const std::string& what) {
  for (const bool labels : {true, false}) {
    kv::TDisasmOptions options;
    options.Labels = labels;
    const std::string text = kv::Disassemble(cells, options);
    const kv::TCompiledText back = kv::CompileText(text);
    ASSERT_TRUE(back.Ok) << what << "\n" << text;
    ASSERT_EQ(back.Cells, cells) << what << (labels ? " with labels\n" : " without labels\n") << text;
    // What it writes is plain: not even a note.
    for (const kv::TDiagnostic& d : back.Diagnostics)
      ADD_FAILURE() << what << ": " << kv::FormatDiagnostic("disassembly", d) << "\n" << text;
  }
}

TEST(RoundTrip, EveryExample) {
  int examples = 0;
  for (const auto& entry : std::filesystem::directory_iterator(KV_EXAMPLES_DIR)) {
    if (entry.path().extension() != ".kvs") continue;
    const std::string source = kvtest::ReadFile(entry.path());
    const kv::TCompiledText compiled = kv::CompileText(source);
    ASSERT_TRUE(compiled.Ok) << entry.path();
    ExpectRoundTrip(compiled.Cells, entry.path().filename().string());
    ++examples;
  }
  EXPECT_GT(examples, 0) << "no examples in " << KV_EXAMPLES_DIR;
}

// Random images, dense with opcodes and short offsets so that labels land
// on instructions, operands and data alike, and with the extreme values.
TEST(RoundTrip, RandomImages) {
  std::mt19937 random(20261216);
  for (int round = 0; round < 1500; ++round) {
    std::vector<int32_t> cells(random() % 40);
    for (int32_t& c : cells) {
      switch (random() % 5) {
        case 0: c = 1 + static_cast<int32_t>(random() % 18); break;
        case 1:
        case 2: c = static_cast<int32_t>(random() % 16) - 6; break;
        case 3: c = static_cast<int32_t>(random()); break;
        default: c = random() % 2 ? INT_MIN : INT_MAX;
      }
    }
    ExpectRoundTrip(cells, "round " + std::to_string(round));
    if (HasFatalFailure()) return;
  }
}

}  // namespace
