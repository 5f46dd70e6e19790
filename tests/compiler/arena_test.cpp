// Images written by kravlon-compile play in the arena: kravlon-run loads
// them and their label offsets lead where the source says.
#include <gtest/gtest.h>

#include <string>

#include "runprogram.h"
#include "testfiles.h"

namespace {

using kvtest::WriteFile;

TEST(CompiledImages, RunInTheArena) {
  kvtest::TTempDir dir;
  // DUB copies its own three cells three cells ahead and the PC moves onto
  // the copy: three more owned cells every round.
  WriteFile(dir.Path("crawler.kvs"), "% crawls through memory\nDUB(self) self 3\n");
  // Every PC starts another at top and jumps back there, up to 100 PCs.
  WriteFile(dir.Path("spawn.kvs"), "NOP(top)\r\n\tEXE top\r\n\tJMP top\r\n");
  for (const char* name : {"crawler", "spawn"}) {
    const auto compiled = kvtest::RunProgram(KRAVLON_COMPILE, {dir.Path(std::string(name) + ".kvs")}, dir.Path().string());
    ASSERT_EQ(compiled.ExitCode, 0) << name << ": " << compiled.Out << compiled.Err;
  }

  const auto match = kvtest::RunProgram(
      KRAVLON_RUN, {"--dub", "--rounds", "200", "--start", "0", dir.Path("crawler.kvp"), dir.Path("spawn.kvp")}, dir.Path().string());
  EXPECT_EQ(match.ExitCode, 0) << match.Err;
  EXPECT_EQ(match.Out,
            "crawler owns 603 cells and has 1 active PCs\n"
            "spawn owns 5 cells and has 100 active PCs\n"
            "Stopped after 200 rounds\n");
}

}  // namespace
