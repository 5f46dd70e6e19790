// The two command-line tools on bad files: each run ends with its exit
// status and the message the window would show (or the I/O error), and
// changes no file it was not meant to write.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "arena.h"
#include "badinput.h"
#include "compilerun.h"

namespace {

using badinput::Cells;
using badinput::ReadFile;
using badinput::TScratch;
using badinput::WriteFile;

struct TProgramResult {
  std::string Skip;  // why the program could not be started as wanted
  int Code = -1;     // exit status; -1 when it died of a signal
  std::string Out, Err;
};

TProgramResult NotStarted(std::string why) {
  TProgramResult result;
  result.Skip = std::move(why);
  return result;
}

// Runs program with args in a child with the given rights and limits;
// standard output and error go to files that are read back afterwards.
TProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                          const badinput::TChildOptions& options) {
  TScratch capture;
  const std::string outPath = capture.Path("out"), errPath = capture.Path("err");
  const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0 || err < 0) return NotStarted("cannot capture the output");

  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  const pid_t child = ::fork();
  if (child < 0) return NotStarted("cannot fork");
  if (child == 0) {
    ::dup2(out, 1);
    ::dup2(err, 2);
    if (options.Unprivileged && badinput::IsRoot() &&
        (::setgroups(0, nullptr) != 0 || ::setgid(badinput::NobodyId) != 0 || ::setuid(badinput::NobodyId) != 0))
      ::_exit(125);
    if (options.FileSizeLimit) {
      ::signal(SIGXFSZ, SIG_IGN);  // kept across exec: the program sees EFBIG instead of dying
      const rlimit limit{*options.FileSizeLimit, *options.FileSizeLimit};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(125);
    }
    ::execv(program.c_str(), argv.data());
    ::_exit(126);
  }
  ::close(out);
  ::close(err);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  TProgramResult result;
  result.Code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (result.Code == 125) result.Skip = "cannot take the wanted rights or limits";
  if (result.Code == 126) result.Skip = "cannot start " + program + " (as nobody it needs rights on its folders)";
  result.Out = ReadFile(outPath).value_or("");
  result.Err = ReadFile(errPath).value_or("");
  return result;
}

// What a case expects from the program: exit status and the exact standard
// output and error; Err may instead be given as a part it must hold.
struct TExpected {
  std::vector<std::string> Args;
  int Code = 0;
  std::string Out, Err;
  std::string ErrHolds;
  // Files and the contents they must still have afterwards.
  std::vector<std::pair<std::string, std::string>> Unchanged;
  std::vector<std::string> Absent;  // files that must not exist afterwards
};

struct CliCase {
  CliCase(const char* name, std::function<TExpected(const TScratch&)> make, badinput::TChildOptions options = {})
      : name(name), make(std::move(make)), options(options) {}
  const char* name;
  std::function<TExpected(const TScratch&)> make;
  badinput::TChildOptions options;
};

void PrintTo(const CliCase& c, std::ostream* os) { *os << c.name; }

void Check(const std::string& program, const CliCase& c) {
  TScratch dir;
  const TExpected expected = c.make(dir);
  if (c.options.Unprivileged)
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.Dir))
      badinput::GiveToNobody(entry.path().string());
  const TProgramResult result = RunProgram(program, expected.Args, c.options);
  if (!result.Skip.empty()) GTEST_SKIP() << result.Skip;
  EXPECT_EQ(result.Code, expected.Code) << result.Err;
  EXPECT_EQ(result.Out, expected.Out);
  if (expected.ErrHolds.empty()) {
    EXPECT_EQ(result.Err, expected.Err);
  } else {
    EXPECT_NE(result.Err.find(expected.ErrHolds), std::string::npos) << result.Err;
  }
  for (const auto& [path, bytes] : expected.Unchanged) EXPECT_EQ(ReadFile(path), bytes) << path;
  for (const std::string& path : expected.Absent) EXPECT_FALSE(std::filesystem::exists(path)) << path;
}

// ---- kravlon-run ----

#ifdef KRAVLON_RUN

TExpected RunFails(const std::string& image, const std::string& message) {
  TExpected e;
  e.Args = {image};
  e.Code = 1;
  e.Err = message + "\n";
  return e;
}

class RunTool : public testing::TestWithParam<CliCase> {};

TEST_P(RunTool, ReportsTheSetupMessage) { Check(KRAVLON_RUN, GetParam()); }

INSTANTIATE_TEST_SUITE_P(
    Images, RunTool,
    testing::Values(
        CliCase{"Folder", [](const TScratch& d) {
                  std::filesystem::create_directory(d.Path("folder.kvp"));
                  return RunFails(d.Path("folder.kvp"), kv::FileOpenMessage(d.Path("folder.kvp")));
                }},
        CliCase{"Fifo", [](const TScratch& d) {
                  EXPECT_EQ(::mkfifo(d.Path("pipe.kvp").c_str(), 0644), 0);
                  return RunFails(d.Path("pipe.kvp"), kv::FileOpenMessage(d.Path("pipe.kvp")));
                }},
        CliCase{"Sparse4GiB", [](const TScratch& d) {
                  WriteFile(d.Path("huge.kvp"), "");
                  std::filesystem::resize_file(d.Path("huge.kvp"), uintmax_t{4} << 30);
                  TExpected e = RunFails(d.Path("huge.kvp"), kv::FitMessage);
                  e.Args.insert(e.Args.begin(), d.Path("small.kvp"));
                  WriteFile(d.Path("small.kvp"), Cells({1}));
                  return e;
                }},
        CliCase{"Unreadable", [](const TScratch& d) {
                  WriteFile(d.Path("secret.kvp"), Cells({1}));
                  ::chmod(d.Path("secret.kvp").c_str(), 0);
                  return RunFails(d.Path("secret.kvp"), kv::FileOpenMessage(d.Path("secret.kvp")));
                }, badinput::AsNobody()},
        // The dump cannot be written on a full disk: an error, and no
        // truncated dump in place of the earlier one.
        CliCase{"DumpOnAFullDisk", [](const TScratch& d) {
                  WriteFile(d.Path("prog.kvp"), Cells({14, 0}));
                  WriteFile(d.Path("state.dump"), "earlier dump");
                  TExpected e;
                  e.Args = {"--rounds=1", "--dump", d.Path("state.dump"), d.Path("prog.kvp")};
                  e.Code = 1;
                  e.Out = "prog owns 2 cells and has 1 active PCs\nStopped after 1 rounds\n";
                  e.ErrHolds = std::strerror(EFBIG);
                  e.Unchanged = {{d.Path("state.dump"), "earlier dump"}};
                  return e;
                }, badinput::WithFileSizeLimit(4096)}),
    [](const auto& info) { return std::string(info.param.name); });

#endif

// ---- kravlon-compile ----

#ifdef KRAVLON_COMPILE

TExpected CompileFails(const std::string& source) {
  TExpected e;
  e.Args = {source};
  e.Code = 1;
  e.Out = std::string(kv::CompileFailedText) + "\n";
  return e;
}

class CompileTool : public testing::TestWithParam<CliCase> {};

TEST_P(CompileTool, ReportsTheOutcome) { Check(KRAVLON_COMPILE, GetParam()); }

INSTANTIATE_TEST_SUITE_P(
    Sources, CompileTool,
    testing::Values(
        CliCase{"SourceIsAFolder", [](const TScratch& d) {
                  std::filesystem::create_directory(d.Path("prog.kvs"));
                  TExpected e = CompileFails(d.Path("prog.kvs"));
                  e.Absent = {d.Path("prog.kvp"), d.Path("prog.kvl")};
                  return e;
                }},
        CliCase{"SourceLinksToItsImage", [](const TScratch& d) {
                  WriteFile(d.Path("prog.kvp"), "NOP\n");
                  std::filesystem::create_symlink("prog.kvp", d.Path("prog.kvs"));
                  TExpected e = CompileFails(d.Path("prog.kvs"));
                  e.Unchanged = {{d.Path("prog.kvp"), "NOP\n"}};
                  e.Absent = {d.Path("prog.kvl")};
                  return e;
                }},
        CliCase{"ReadOnlyOutputFolder", [](const TScratch& d) {
                  std::filesystem::create_directory(d.Path("ro"));
                  WriteFile(d.Path("ro/prog.kvs"), "NOP\n");
                  WriteFile(d.Path("ro/prog.kvp"), "earlier image");
                  ::chmod(d.Path("ro").c_str(), 0555);
                  TExpected e = CompileFails(d.Path("ro/prog.kvs"));
                  e.Unchanged = {{d.Path("ro/prog.kvs"), "NOP\n"}, {d.Path("ro/prog.kvp"), "earlier image"}};
                  e.Absent = {d.Path("ro/prog.kvl")};
                  return e;
                }, badinput::AsNobody()},
        CliCase{"FullDisk", [](const TScratch& d) {
                  std::string source;
                  for (int i = 0; i < 1000; ++i) source += "CPY_VAL 1 2\n";
                  WriteFile(d.Path("prog.kvs"), source);
                  TExpected e;
                  e.Args = {d.Path("prog.kvs")};
                  e.Code = 1;
                  e.ErrHolds = std::strerror(EFBIG);
                  e.Unchanged = {{d.Path("prog.kvs"), source}};
                  e.Absent = {d.Path("prog.kvp"), d.Path("prog.kvl")};
                  return e;
                }, badinput::WithFileSizeLimit(4096)},
        CliCase{"TenMegabytesOnOneLine", [](const TScratch& d) {
                  std::string source;
                  while (source.size() < (10u << 20)) source += "DUB 0 3 ";
                  WriteFile(d.Path("prog.kvs"), source);
                  TExpected e;
                  e.Args = {d.Path("prog.kvs")};
                  e.Out = "Compiled " + std::to_string(source.size() / 8 * 3) + " cells\n";
                  return e;
                }}),
    [](const auto& info) { return std::string(info.param.name); });

#endif

}  // namespace
