#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "filebytes.h"
#include "image.h"
#include "readfile.h"
#include "safewrite.h"
#include "tempdir.h"

namespace {

namespace fs = std::filesystem;

class ReadFile : public ::testing::Test {
 protected:
  std::string Put(const std::string& name, const std::string& bytes) {
    const std::string path = (Dir / name).string();
    kvtest::WriteFile(path, bytes);
    return path;
  }

  kvtest::TTempDir Temp{"kv-readfile"};
  const fs::path Dir = Temp.Path();
};

TEST_F(ReadFile, RefusesWhatIsNoRegularFileInTheSystemsWords) {
  const std::string fifo = (Dir / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    std::string path;
    std::string message;
  } cases[] = {{(Dir / "missing").string(), "No such file or directory"},
               {Dir.string(), "Is a directory"},
               {fifo, "not a regular file"},  // without waiting for a writer
               {"/dev/null", "not a regular file"}};
  for (const auto& c : cases) {
    const kv::TFileRead read = kv::ReadRegularFile(c.path, kv::NoLimit, kv::TOverLimit::Refuse);
    EXPECT_FALSE(read.Result.Ok) << c.path;
    EXPECT_FALSE(read.Opened) << c.path;
    EXPECT_EQ(read.Result.Message, c.message) << c.path;
  }
}

TEST_F(ReadFile, RefusesALargerFileUnreadOrReadsItsStart) {
  const std::string path = Put("ten", "0123456789");
  const kv::TFileRead refused = kv::ReadRegularFile(path, 9, kv::TOverLimit::Refuse);
  EXPECT_TRUE(refused.TooBig);
  EXPECT_TRUE(refused.Bytes.empty());
  EXPECT_EQ(refused.Result.Message, "too big: 10 bytes, at most 9");

  const kv::TFileRead start = kv::ReadRegularFile(path, 4, kv::TOverLimit::ReadStart);
  EXPECT_TRUE(start.Result.Ok);
  EXPECT_EQ(start.Bytes, "0123");
  EXPECT_EQ(start.Size, 10u);

  const kv::TFileRead whole = kv::ReadRegularFile(path, 10, kv::TOverLimit::Refuse);
  EXPECT_TRUE(whole.Result.Ok);
  EXPECT_EQ(whole.Bytes, "0123456789");
}

// A file of the proc file system says it is empty and still has text.
TEST_F(ReadFile, ReadsOnToTheEndWhateverTheSizeSaid) {
  const kv::TFileRead read = kv::ReadRegularFile("/proc/self/status", kv::NoLimit, kv::TOverLimit::Refuse);
  ASSERT_TRUE(read.Result.Ok) << read.Result.Message;
  EXPECT_EQ(read.Size, 0u);
  EXPECT_NE(read.Bytes.find("Pid:"), std::string::npos);
}

TEST_F(ReadFile, KnowsTheFileUnderAnotherName) {
  const std::string path = Put("a", "x");
  fs::create_symlink(path, Dir / "link");
  kv::TRegularFile file;
  ASSERT_TRUE(file.Open(path).Ok);
  EXPECT_TRUE(kv::IsOneOf((Dir / "link").string(), {file.Id()}));
  EXPECT_FALSE(kv::IsOneOf(Put("b", "x"), {file.Id()}));
}

// Images count in cells: a trailing part of a cell neither makes a file too
// big nor reaches the cells.
TEST_F(ReadFile, ImagesCountWholeCells) {
  const std::string path = Put("three.kvp", std::string(4 * 3 + 2, '\1'));
  const kv::TImageRead fits = kv::ReadImageFile(path, 3);
  ASSERT_TRUE(fits.Ok) << fits.Error;
  EXPECT_EQ(fits.Cells.size(), 3u);
  EXPECT_EQ(fits.TrailingBytes, 2u);

  const kv::TImageRead refused = kv::ReadImageFile(path, 2);
  EXPECT_FALSE(refused.Ok);
  EXPECT_EQ(refused.Error, "too big: 3 cells, at most 2");

  const kv::TImageRead start = kv::ReadImageStart(path, 2);
  ASSERT_TRUE(start.Ok);
  EXPECT_EQ(start.Cells.size(), 2u);

  const kv::TImageSize size = kv::ImageSize(path);
  EXPECT_TRUE(size.Ok);
  EXPECT_EQ(size.Cells, 3u);
  EXPECT_EQ(kv::ImageSize(Dir.string()).Error, "Is a directory");
}

}  // namespace
