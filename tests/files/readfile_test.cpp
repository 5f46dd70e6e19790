/*
 * Checks how files are opened, limited in size, identified and read as program images, using real
 * files, a pipe, a device and a link. The fixture gives each test its own scratch folder, and a
 * result is first tested for success before its value or its error is looked at. Error messages
 * are compared word for word, so a change of wording in the readers shows up here. Limits count
 * bytes for plain files and whole cells for images.
 */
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
  // Returns the full path, so that a file can be written and handed on in one expression.
  std::string Put(const std::string& name, const std::string& bytes) {
    const std::string path = (Dir / name).string();
    kvtest::WriteFile(path, bytes);
    return path;
  }

  // Temp has to stand before Dir: members are initialised in the order they are declared, and Dir
  // takes its path from Temp.
  kvtest::TTempDir Temp{"kv-readfile"};
  const fs::path Dir = Temp.Path();
};

TEST_F(ReadFile, RefusesWhatIsNoRegularFileInTheSystemsWords) {
  const std::string fifo = (Dir / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    std::string path;
    kv::TErrorKind kind;
    std::string message;
  } cases[] = {{(Dir / "missing").string(), kv::TErrorKind::NotFound, "No such file or directory"},
               {Dir.string(), kv::TErrorKind::Refused, "Is a directory"},
               {fifo, kv::TErrorKind::Refused, "not a regular file"},  // without waiting for a writer
               {"/dev/null", kv::TErrorKind::Refused, "not a regular file"}};
  // The messages hold no path; whoever reports them has to add it.
  for (const auto& c : cases) {
    const kv::TResult<std::string> read = kv::ReadFileBytes(c.path, kv::NoLimit, kv::TOverLimit::Refuse);
    ASSERT_FALSE(read) << c.path;
    EXPECT_EQ(read.Error().Kind, c.kind) << c.path;
    EXPECT_EQ(read.Error().Message, c.message) << c.path;
  }
}

TEST_F(ReadFile, RefusesALargerFileUnreadOrReadsItsStart) {
  const std::string path = Put("ten", "0123456789");
  // Ten bytes are one too many for a limit of 9, while the limit of 10 further down lets the same
  // file through whole.
  const kv::TResult<std::string> refused = kv::ReadFileBytes(path, 9, kv::TOverLimit::Refuse);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.Error().Kind, kv::TErrorKind::Refused);
  EXPECT_EQ(refused.Error().Message, "too big: 10 bytes, at most 9");

  const kv::TResult<std::string> start = kv::ReadFileBytes(path, 4, kv::TOverLimit::ReadStart);
  ASSERT_TRUE(start);
  EXPECT_EQ(*start, "0123");

  const kv::TResult<std::string> whole = kv::ReadFileBytes(path, 10, kv::TOverLimit::Refuse);
  ASSERT_TRUE(whole);
  EXPECT_EQ(*whole, "0123456789");
}

// A file of the proc file system says it is empty and still has text.
TEST_F(ReadFile, ReadsOnToTheEndWhateverTheSizeSaid) {
  kv::TRegularFile file;
  ASSERT_TRUE(file.Open("/proc/self/status"));
  // The reported size must not bound the read: going by 0 would leave the bytes empty.
  EXPECT_EQ(file.Size(), 0u);
  std::string bytes;
  ASSERT_TRUE(file.ReadAll(bytes));
  EXPECT_NE(bytes.find("Pid:"), std::string::npos);
}

TEST_F(ReadFile, KnowsTheFileUnderAnotherName) {
  const std::string path = Put("a", "x");
  fs::create_symlink(path, Dir / "link");
  kv::TRegularFile file;
  ASSERT_TRUE(file.Open(path));
  // Files are compared by identity, not by name or content: the link leads to the same file, while
  // "b" holds the same "x" and is still another one.
  EXPECT_TRUE(kv::IsOneOf((Dir / "link").string(), {file.Id()}));
  EXPECT_FALSE(kv::IsOneOf(Put("b", "x"), {file.Id()}));
  EXPECT_EQ(kv::FileIdOf((Dir / "missing").string()).Error().Kind, kv::TErrorKind::NotFound);
}

// Images count in cells: a trailing part of a cell neither makes a file too
// big nor reaches the cells, and is counted also when only the start is read.
TEST_F(ReadFile, ImagesCountWholeCells) {
  // 4 * 3 + 2 = 14 bytes: three whole cells and two bytes over. A limit of 3 cells therefore fits,
  // although 14 is more than 12.
  const std::string path = Put("three.kvp", std::string(4 * 3 + 2, '\1'));
  const kv::TResult<kv::TProgramImage> fits = kv::ReadImageFile(path, 3);
  ASSERT_TRUE(fits) << fits.Error().Message;
  EXPECT_EQ(fits->Cells.size(), 3u);
  EXPECT_EQ(fits->IgnoredBytes, 2u);

  const kv::TResult<kv::TProgramImage> refused = kv::ReadImageFile(path, 2);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.Error().Message, "too big: 3 cells, at most 2");

  // Two cells are 8 of the 14 bytes. The 6 left unread are a whole cell and the odd 2, and only
  // those 2 count as ignored.
  const kv::TResult<kv::TProgramImage> start = kv::ReadImageStart(path, 2);
  ASSERT_TRUE(start);
  EXPECT_EQ(start->Cells.size(), 2u);
  EXPECT_EQ(start->IgnoredBytes, 2u);

  const kv::TResult<uint64_t> size = kv::ImageSize(path);
  ASSERT_TRUE(size);
  EXPECT_EQ(*size, 3u);
  EXPECT_EQ(kv::ImageSize(Dir.string()).Error().Message, "Is a directory");
}

}  // namespace
