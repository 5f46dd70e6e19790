#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "imagebytes.h"
#include "programfile.h"

namespace {

namespace fs = std::filesystem;

struct TProgramFileCase {
  const char* Name;
  std::string File;
  std::optional<std::string> Bytes;  // none: no such file
  std::vector<int32_t> Cells;        // when read
  size_t Ignored = 0;
  bool Source = false;
  kv::TErrorKind Kind = kv::TErrorKind::Refused;  // when refused
  std::string Says;  // when refused: the message after the quoted path, "@" standing for the path
};
void PrintTo(const TProgramFileCase& c, std::ostream* os) { *os << c.Name; }

class ReadProgramFile : public testing::TestWithParam<TProgramFileCase> {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "kv-programfile-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    Dir = pattern;
  }
  void TearDown() override { fs::remove_all(Dir); }
  fs::path Dir;
};

// Every front end takes a program through this one reader: the case of a
// source's name, a part of a cell and the limit decide alike everywhere.
TEST_P(ReadProgramFile, TakesImagesAndSourcesOrSaysWhyNot) {
  const TProgramFileCase& c = GetParam();
  const std::string path = (Dir / c.File).string();
  if (c.Bytes) std::ofstream(path, std::ios::binary) << *c.Bytes;
  const kv::TResult<kv::TProgramFile> program = kv::ReadProgramFile(path, 2);
  if (c.Says.empty()) {
    ASSERT_TRUE(program) << program.Error().Message;
    EXPECT_EQ(program->Cells, c.Cells);
    EXPECT_EQ(program->IgnoredBytes, c.Ignored);
    EXPECT_EQ(program->Source, c.Source);
  } else {
    ASSERT_FALSE(program);
    EXPECT_EQ(program.Error().Kind, c.Kind);
    std::string says = c.Says;
    for (size_t at; (at = says.find('@')) != std::string::npos;) says.replace(at, 1, path);
    EXPECT_EQ(program.Error().Message, "\"" + path + "\" " + says);
  }
}

const std::vector<int32_t> Jump{14, 0};

INSTANTIATE_TEST_SUITE_P(
    Table, ReadProgramFile,
    testing::Values(
        TProgramFileCase{"NineByteImage", "nine.kvp", kvtest::ImageBytes(Jump) + "\x07", Jump, 1},
        TProgramFileCase{"UpperCaseSource", "JUMP.KVS", "JMP 0\n", Jump, 0, true},
        // A source's text under an image's name is an image: "JMP " and two bytes over.
        TProgramFileCase{"SourceNamedLikeAnImage", "jump.kvp", "JMP 0\n", {0x20504d4a}, 2},
        TProgramFileCase{"BrokenSource", "open.Kvs", "CPY_VAL(a 1 2\n", {}, 0, false, kv::TErrorKind::Damaged,
                         "cannot be compiled: @:1:8: error: 'CPY_VAL(a' opens a label with '(' but has no ')'; "
                         "nothing is compiled"},
        TProgramFileCase{"Missing", "none.kvs", std::nullopt, {}, 0, false, kv::TErrorKind::NotFound,
                         "cannot be read: No such file or directory"},
        TProgramFileCase{"ImageTooBig", "three.kvp", kvtest::ImageBytes(std::vector<int32_t>{1, 2, 3}), {}, 0, false,
                         kv::TErrorKind::Refused, "cannot be read: too big: 3 cells, at most 2"},
        TProgramFileCase{"SourceTooBig", "three.kvs", "1 2 3", {}, 0, false, kv::TErrorKind::Refused,
                         "is too big: 3 cells, at most 2"}),
    [](const testing::TestParamInfo<TProgramFileCase>& info) { return std::string(info.param.Name); });

}  // namespace
