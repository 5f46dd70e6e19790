#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "imagebytes.h"
#include "program.h"

namespace {

using kvtest::ImageBytes;

struct TBytesCase {
  const char* Name;
  std::string Bytes;
  std::vector<int32_t> Cells;
  size_t Ignored;
};
void PrintTo(const TBytesCase& c, std::ostream* os) { *os << c.Name; }

class ProgramFromBytes : public testing::TestWithParam<TBytesCase> {};

// A program is the whole cells of its bytes; what follows the last whole
// cell is no part of it but is counted, and no value is clamped.
TEST_P(ProgramFromBytes, TakesTheWholeCellsAndCountsTheRest) {
  const TBytesCase& c = GetParam();
  const kv::TProgramImage program = kv::ProgramFromBytes(c.Bytes);
  EXPECT_EQ(program.Cells, c.Cells);
  EXPECT_EQ(program.IgnoredBytes, c.Ignored);
}

const std::vector<int32_t> Jump{14, 0};
const std::vector<int32_t> BeyondTheClamp{100000, -100000, std::numeric_limits<int32_t>::min(),
                                          std::numeric_limits<int32_t>::max()};

INSTANTIATE_TEST_SUITE_P(
    Table, ProgramFromBytes,
    testing::Values(TBytesCase{"NoBytes", "", {}, 0},
                    TBytesCase{"ThreeBytes", std::string("\x0e\0\0", 3), {}, 3},
                    TBytesCase{"OneCell", ImageBytes(std::vector<int32_t>{14}), {14}, 0},
                    TBytesCase{"SevenBytes", ImageBytes(std::vector<int32_t>{14}) + "abc", {14}, 3},
                    TBytesCase{"NineBytes", ImageBytes(Jump) + "\x07", Jump, 1},
                    TBytesCase{"ValuesBeyondTheClamp", ImageBytes(BeyondTheClamp), BeyondTheClamp, 0}),
    [](const testing::TestParamInfo<TBytesCase>& info) { return std::string(info.param.Name); });

// A source is told by the end of its name in any letter case, never by a
// folder on its path.
TEST(IsSourceName, LooksAtTheEndOfTheNameInAnyCase) {
  const struct {
    const char* Path;
    bool Source;
  } cases[] = {
      {"crawler.kvs", true},       {"CRAWLER.KVS", true},         {"crawler.Kvs", true},
      {"crawler.kVs", true},       {"progs/crawler.kvs", true},   {"/abs/progs/crawler.KVS", true},
      {"crawler", false},          {"kvs", false},                {"crawler.kvp", false},
      {"crawler.kvsx", false},     {"crawler.kvs.kvp", false},    {"crawler_kvs", false},
      {"progs.kvs/crawler", false}, {"progs.kvs/crawler.kvp", false}, {"progs.kvs/", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(kv::IsSourceName(c.Path), c.Source) << c.Path;
}

}  // namespace
