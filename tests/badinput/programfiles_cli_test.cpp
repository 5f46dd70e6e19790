// The tools take a program file alike: a part of a cell after the last
// whole one is no part of the program, and a source is told by its name in
// any letter case and compiled in memory. kravlon-run and kravlon-tournament
// are run here; the tool windows read through the same reader
// (tests/arena_tournament adds the same files through the window).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "badinput.h"
#include "runprogram.h"

namespace {

using badinput::Cells;
using badinput::ReadFile;
using badinput::TScratch;
using badinput::WriteFile;

class ProgramFiles : public testing::Test {
 protected:
  void SetUp() override {
    WriteFile(Nine, Cells({14, 0}) + "\x07");
    WriteFile(Source, "JMP 0\n");
    WriteFile(Broken, "CPY_VAL(a 1 2\n");
  }
  kvtest::TRunResult Run(const char* tool, const std::vector<std::string>& args) const {
    return kvtest::RunProgram(tool, args, Dir.Dir.string());
  }

  TScratch Dir;
  const std::string Nine = Dir.Path("nine.kvp");
  const std::string Source = Dir.Path("JUMP.KVS");
  const std::string Broken = Dir.Path("OPEN.KVS");
};

TEST_F(ProgramFiles, RunLoadsTheWholeCellsOfAnImageAndCompilesAnUpperCaseSource) {
  const std::string dump = Dir.Path("state.dump");
  const kvtest::TRunResult run = Run(KRAVLON_RUN, {"--rounds", "0", "--at", "0,100", "--dump", dump, Nine, Source});
  ASSERT_EQ(run.ExitCode, 0) << run.Err;
  EXPECT_EQ(run.Out, "nine owns 2 cells and has 1 active PCs\nJUMP owns 2 cells and has 1 active PCs\n"
                     "Stopped after 0 rounds\n");
  EXPECT_EQ(run.Err, "");
  const std::optional<std::string> state = ReadFile(dump);
  ASSERT_TRUE(state);
  for (const size_t first : {0, 100}) EXPECT_EQ(state->substr(first * 4, 12), Cells({14, 0, 0})) << first;
}

TEST_F(ProgramFiles, TournamentPlaysTheSameFiles) {
  const kvtest::TRunResult tour =
      Run(KRAVLON_TOURNAMENT, {"--matches", "1", "--max-rounds", "10", Nine, Source});
  ASSERT_EQ(tour.ExitCode, 0) << tour.Err;
  EXPECT_EQ(tour.Err, "");
  EXPECT_NE(tour.Out.find("  nine "), std::string::npos) << tour.Out;
  EXPECT_NE(tour.Out.find("  JUMP "), std::string::npos) << tour.Out;
}

TEST_F(ProgramFiles, BothToolsRefuseABrokenSourceInTheSameWords) {
  const std::string said = "\"" + Broken + "\" cannot be compiled: " + Broken + ":1:8: error: ";
  for (const char* tool : {KRAVLON_RUN, KRAVLON_TOURNAMENT}) {
    const kvtest::TRunResult r = Run(tool, {Nine, Broken});
    EXPECT_EQ(r.ExitCode, 1) << tool;
    EXPECT_NE(r.Err.find(said), std::string::npos) << tool << ": " << r.Err;
    EXPECT_EQ(r.Out, "") << tool;
  }
}

}  // namespace
