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
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "arena.h"
#include "filesetup.h"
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

// The tools as nobody can start them: a copy in a folder of its own under
// the temporary folder, open to everyone, removed when the tests end. The
// build folder may sit where nobody cannot enter (a checkout in a 0700
// folder made by mktemp -d), and then the case would test nothing.
class TReachableTools {
 public:
  ~TReachableTools() {
    std::error_code ignored;
    if (!Dir.empty()) std::filesystem::remove_all(Dir, ignored);
  }

  // The copy of program, or "" with why when it cannot be made.
  std::string Copy(const std::string& program, std::string& why) {
    namespace fs = std::filesystem;
    std::error_code error;
    if (Dir.empty()) {
      std::string pattern = (fs::temp_directory_path(error) / "kv-badinput-tools-XXXXXX").string();
      if (error || !::mkdtemp(pattern.data())) {
        why = "cannot make a folder for the tools under the temporary folder";
        return "";
      }
      Dir = pattern;
    }
    const fs::path copy = Dir / fs::path(program).filename();
    if (!fs::exists(copy, error)) {
      fs::copy_file(program, copy, error);
      if (!error) fs::permissions(copy, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                            fs::perms::others_read | fs::perms::others_exec, error);
      if (!error) fs::permissions(Dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                           fs::perms::others_read | fs::perms::others_exec, error);
      if (error) {
        why = "cannot copy " + program + " where nobody may start it: " + error.message();
        return "";
      }
    }
    // Every folder above the copy must let nobody through as well.
    for (fs::path folder = Dir; !folder.empty() && folder != folder.root_path(); folder = folder.parent_path())
      if ((fs::status(folder, error).permissions() & fs::perms::others_exec) == fs::perms::none) {
        why = "nobody cannot enter " + folder.string() + " to start the tools";
        return "";
      }
    return copy.string();
  }

 private:
  std::filesystem::path Dir;
};

// Runs program with args in a child with the given rights and limits;
// standard output and error go to files that are read back afterwards.
// fullStdout sends standard output to /dev/full; workDir >= 0 is the
// folder (an open descriptor) the program starts in.
TProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                          const badinput::TChildOptions& options, bool fullStdout = false, int workDir = -1) {
  static TReachableTools tools;
  std::string started = program;
  if (options.Unprivileged && badinput::IsRoot()) {
    std::string why;
    started = tools.Copy(program, why);
    if (started.empty()) return NotStarted(why);
  }
  TScratch capture;
  const std::string outPath = fullStdout ? "/dev/full" : capture.Path("out"), errPath = capture.Path("err");
  const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0 || err < 0) return NotStarted("cannot capture the output");

  std::vector<char*> argv{const_cast<char*>(started.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  const pid_t child = ::fork();
  if (child < 0) return NotStarted("cannot fork");
  if (child == 0) {
    ::dup2(out, 1);
    ::dup2(err, 2);
    if (workDir >= 0 && ::fchdir(workDir) != 0) ::_exit(125);
    if (options.Unprivileged && badinput::IsRoot() &&
        (::setgroups(options.Groups.size(), options.Groups.data()) != 0 || ::setgid(badinput::NobodyId) != 0 || ::setuid(badinput::NobodyId) != 0))
      ::_exit(125);
    if (options.FileSizeLimit) {
      ::signal(SIGXFSZ, SIG_IGN);  // kept across exec: the program sees EFBIG instead of dying
      const rlimit limit{*options.FileSizeLimit, *options.FileSizeLimit};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(125);
    }
    ::execv(started.c_str(), argv.data());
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
  if (result.Code == 126) result.Skip = "cannot start " + started;
  if (!fullStdout) result.Out = ReadFile(outPath).value_or("");
  result.Err = ReadFile(errPath).value_or("");
  return result;
}

// The group of the files that stay root's when a case runs as nobody; a
// case may give it to nobody as a supplementary group.
constexpr gid_t SharedGroup = 4242;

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
  bool FullStdout = false;           // standard output is /dev/full
  size_t OutExtraBytes = 0;          // Out is only the start of the output, this much follows
  bool OutIsStart = false;           // Out is only the start of the output, of any length
  std::function<void()> Then;        // further checks after the run
  // Run as nobody: files that stay root's, in SharedGroup (the rest goes to
  // nobody); the case needs root then.
  std::vector<std::string> RootOwned;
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
  if (c.options.Unprivileged) badinput::GiveToNobody(dir.Dir.string());
  if (c.options.Unprivileged)
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.Dir))
      badinput::GiveToNobody(entry.path().string());
  if (!expected.RootOwned.empty() && !badinput::IsRoot()) GTEST_SKIP() << "needs root to give files to nobody";
  for (const std::string& path : expected.RootOwned) EXPECT_EQ(::lchown(path.c_str(), 0, SharedGroup), 0) << path;
  const TProgramResult result = RunProgram(program, expected.Args, c.options, expected.FullStdout);
  if (!result.Skip.empty()) GTEST_SKIP() << result.Skip;
  EXPECT_EQ(result.Code, expected.Code) << result.Err;
  EXPECT_EQ(result.Out.substr(0, expected.Out.size()), expected.Out);
  if (!expected.OutIsStart) {
    EXPECT_EQ(result.Out.size(), expected.Out.size() + expected.OutExtraBytes);
  }
  if (expected.ErrHolds.empty()) {
    EXPECT_EQ(result.Err, expected.Err);
  } else {
    EXPECT_NE(result.Err.find(expected.ErrHolds), std::string::npos) << result.Err;
  }
  for (const auto& [path, bytes] : expected.Unchanged) EXPECT_EQ(ReadFile(path), bytes) << path;
  for (const std::string& path : expected.Absent) EXPECT_FALSE(std::filesystem::exists(path)) << path;
  if (expected.Then) expected.Then();
}

// A name as the tools print it: the two controls the cases below put into
// names, written out.
std::string Shown(std::string name) {
  for (size_t at = 0; (at = name.find_first_of("\n\x1b", at)) != std::string::npos;)
    name.replace(at, 1, name[at] == '\n' ? "\\n" : "\\x1b");
  return name;
}

// ---- both tools ----

// Their usage and version texts cannot be written: a failure, as for
// every other output.
class BothTools : public testing::TestWithParam<const char*> {};

TEST_P(BothTools, HelpAndVersionOnAFullDeviceFail) {
  for (const char* option : {"--help", "--version"}) {
    TExpected e;
    e.Args = {option};
    e.Code = 1;
    e.ErrHolds = std::strerror(ENOSPC);
    e.FullStdout = true;
    Check(GetParam(), CliCase{option, [&](const TScratch&) { return e; }});
  }
}

#if defined(KRAVLON_RUN) && defined(KRAVLON_COMPILE)
INSTANTIATE_TEST_SUITE_P(Tools, BothTools, testing::Values(KRAVLON_RUN, KRAVLON_COMPILE),
                         [](const auto& info) { return info.index == 0 ? "Run" : "Compile"; });
#endif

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
        // Names with a line break or an escape are printed escaped: one
        // line each, and nothing the terminal would act on.
        CliCase{"ImageNameWithALineBreak", [](const TScratch& d) {
                  return RunFails(d.Path("ev\nil.kvpX"), Shown(kv::FileOpenMessage(d.Path("ev\nil.kvpX"))));
                }},
        CliCase{"DumpFolderNameWithAnEscape", [](const TScratch& d) {
                  WriteFile(d.Path("prog.kvp"), Cells({14, 0}));
                  const std::string dump = d.Path("esc\x1b[31mred/x");
                  TExpected e;
                  e.Args = {"--rounds=1", "--dump", dump, d.Path("prog.kvp")};
                  e.Code = 1;  // told before the match: no results
                  e.Err = "kravlon-run: cannot write the dump \"" + Shown(dump) + "\": " + std::strerror(ENOENT) + "\n";
                  return e;
                }},
        CliCase{"RefusedDumpNamesEscaped", [](const TScratch& d) {
                  const std::string image = d.Path("p\x1b\n.kvp");
                  WriteFile(image, Cells({14, 0}));
                  TExpected e;
                  e.Args = {"--dump", image, image};
                  e.Code = 2;
                  e.ErrHolds = "kravlon-run: --dump \"" + Shown(image) + "\" is the program image \"" + Shown(image) +
                               "\": it would be overwritten\nusage:";
                  e.Unchanged = {{image, Cells({14, 0})}};
                  return e;
                }},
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

// ---- kravlon-run's outputs: never an input, never a lost or exposed file ----

constexpr uintmax_t DumpSize = (2 * kv::MemSize + 1 + 1 + 2) * 4;  // one player with one PC
const std::string ProgResults = "prog owns 2 cells and has 1 active PCs\nStopped after 1 rounds\n";

// A one-round match of prog.kvp (a jump on the spot) writing its dump to
// dump; by default it succeeds.
TExpected DumpRun(const TScratch& d, const std::string& dump) {
  WriteFile(d.Path("prog.kvp"), Cells({14, 0}));
  TExpected e;
  e.Args = {"--rounds=1", "--dump", dump, d.Path("prog.kvp")};
  e.Out = ProgResults;
  return e;
}

// The dump's target refused before the match: a usage error, no results,
// the image as it was.
TExpected RefusedBeforeTheMatch(TExpected e, const std::string& image) {
  e.Code = 2;
  e.Out = "";
  e.ErrHolds = "would be overwritten";
  e.Unchanged = {{image, ReadFile(image).value_or("?")}};
  return e;
}

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode;
}

mode_t CurrentUmask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

std::vector<CliCase> OutputCases() {
  std::vector<CliCase> cases;
  // The same case as root and as nobody where rights could change the outcome.
  const auto both = [&](const char* name, const char* nobodyName, std::function<TExpected(const TScratch&)> make) {
    cases.emplace_back(name, make);
    cases.emplace_back(nobodyName, make, badinput::AsNobody());
  };
  both("DumpOverItsImage", "DumpOverItsImageAsNobody", [](const TScratch& d) {
    return RefusedBeforeTheMatch(DumpRun(d, d.Path("prog.kvp")), d.Path("prog.kvp"));
  });
  cases.emplace_back("DumpOverAnImageThroughALink", [](const TScratch& d) {
    TExpected e = DumpRun(d, d.Path("link.bin"));
    std::filesystem::create_symlink("prog.kvp", d.Path("link.bin"));
    return RefusedBeforeTheMatch(e, d.Path("prog.kvp"));
  });
  cases.emplace_back("PictureOverAHardLinkOfAnImage", [](const TScratch& d) {
    TExpected e = DumpRun(d, d.Path("state.bin"));
    std::filesystem::create_hard_link(d.Path("prog.kvp"), d.Path("picture.png"));
    e.Args.insert(e.Args.begin(), {"--png", d.Path("picture.png")});
    return RefusedBeforeTheMatch(e, d.Path("prog.kvp"));
  });
  cases.emplace_back("TraceAndPictureInOneFile", [](const TScratch& d) {
    TExpected e = DumpRun(d, d.Path("state.bin"));
    e.Args.insert(e.Args.begin(), {"--trace", d.Path("out"), "--png", d.Path("out")});
    e.Code = 2;
    e.Out = "";
    e.ErrHolds = "--trace and --png name the same file";
    e.Absent = {d.Path("out"), d.Path("state.bin")};
    return e;
  });
  // Two outputs naming one file that does not exist yet, spelled apart: the
  // folder and the name decide, after links are followed as the writer does.
  struct TOneNewFile {
    const char* Name;
    const char* First;   // option and its file, relative to the scratch folder
    const char* Second;  // the other spelling
    const char* Link;    // "name=target" made first, or ""
  };
  for (const TOneNewFile one : {TOneNewFile{"TraceAndDumpInOneNewFile", "--trace=x", "--dump=./x", ""},
                                {"PictureAndDumpThroughALinkedFolder", "--png=z", "--dump=here/z", "here=."},
                                {"TraceAndPictureThroughADanglingLink", "--trace=new", "--png=link", "link=new"}}) {
    cases.emplace_back(one.Name, [one](const TScratch& d) {
      TExpected e = DumpRun(d, "unused");
      if (const std::string link = one.Link; !link.empty())
        std::filesystem::create_symlink(link.substr(link.find('=') + 1), d.Path(link.substr(0, link.find('='))));
      const auto spelled = [&d](const std::string& arg) {
        const size_t eq = arg.find('=');
        return arg.substr(0, eq + 1) + d.Dir.string() + "/" + arg.substr(eq + 1);
      };
      e.Args = {"--rounds=1", spelled(one.First), spelled(one.Second), d.Path("prog.kvp")};
      e.Code = 2;
      e.Out = "";
      e.ErrHolds = "name the same file";
      e.Absent = {d.Path("x"), d.Path("z"), d.Path("new")};
      return e;
    });
  }
  // The folder allows the rename, but the file may not be changed in place.
  cases.emplace_back("ReadOnlyDumpAsNobody", [](const TScratch& d) {
    TExpected e = DumpRun(d, d.Path("state.bin"));
    WriteFile(d.Path("state.bin"), "earlier");
    ::chmod(d.Path("state.bin").c_str(), 0444);
    e.Code = 1;
    e.Out = "";  // told before the match
    e.ErrHolds = std::strerror(EACCES);
    e.Unchanged = {{d.Path("state.bin"), "earlier"}};
    return e;
  }, badinput::AsNobody());
  both("PrivateDumpStaysPrivate", "PrivateDumpStaysPrivateAsNobody", [](const TScratch& d) {
    TExpected e = DumpRun(d, d.Path("state.bin"));
    WriteFile(d.Path("state.bin"), "earlier");
    ::chmod(d.Path("state.bin").c_str(), 0600);
    e.Then = [path = d.Path("state.bin")] {
      EXPECT_EQ(ModeOf(path) & 07777, 0600u);
      EXPECT_EQ(std::filesystem::file_size(path), DumpSize);
    };
    return e;
  });
  // Nobody may not give the new file root's owner, but may keep the group
  // it shares the file with.
  cases.emplace_back("GroupDumpStaysSharedAsNobody", [](const TScratch& d) {
    TExpected e = DumpRun(d, d.Path("state.bin"));
    WriteFile(d.Path("state.bin"), "earlier");
    ::chmod(d.Path("state.bin").c_str(), 0660);
    e.RootOwned = {d.Path("state.bin")};
    e.Then = [path = d.Path("state.bin")] {
      struct stat st {};
      ASSERT_EQ(::stat(path.c_str(), &st), 0);
      EXPECT_EQ(st.st_gid, SharedGroup);
      EXPECT_EQ(st.st_mode & 07777, 0660u);
      EXPECT_EQ(std::filesystem::file_size(path), DumpSize);
    };
    return e;
  }, badinput::AsNobody({SharedGroup}));
  cases.emplace_back("NewDumpHasTheUsualMode", [](const TScratch& d) {
    TExpected e = DumpRun(d, d.Path("state.bin"));
    e.Then = [path = d.Path("state.bin")] { EXPECT_EQ(ModeOf(path) & 07777, 0666u & ~CurrentUmask()); };
    return e;
  });
  // The link stays a link; its target gets the dump.
  cases.emplace_back("DumpThroughALink", [](const TScratch& d) {
    TExpected e = DumpRun(d, d.Path("link.bin"));
    WriteFile(d.Path("real.bin"), "earlier");
    std::filesystem::create_symlink("real.bin", d.Path("link.bin"));
    e.Then = [&d] {
      EXPECT_TRUE(S_ISLNK(ModeOf(d.Path("link.bin"))));
      EXPECT_EQ(std::filesystem::file_size(d.Path("real.bin")), DumpSize);
      EXPECT_EQ(d.Names(), (std::set<std::string>{"prog.kvp", "link.bin", "real.bin"}));
    };
    return e;
  });
  // A device is written straight into: the device node and a link to it stay.
  cases.emplace_back("DumpToALinkToDevNull", [](const TScratch& d) {
    TExpected e = DumpRun(d, d.Path("null"));
    std::filesystem::create_symlink("/dev/null", d.Path("null"));
    e.Then = [&d] {
      EXPECT_TRUE(S_ISLNK(ModeOf(d.Path("null"))));
      EXPECT_TRUE(S_ISCHR(ModeOf("/dev/null")));
    };
    return e;
  });
  // The standard output through /proc (a link that names an open file):
  // the dump follows the results in the same file.
  cases.emplace_back("DumpToTheStandardOutput", [](const TScratch& d) {
    TExpected e = DumpRun(d, "/proc/self/fd/1");
    e.OutExtraBytes = DumpSize;
    return e;
  });
  // A pipe nobody reads: an error at once, not a wait.
  cases.emplace_back("DumpToAPipeWithoutReader", [](const TScratch& d) {
    TExpected e = DumpRun(d, d.Path("pipe"));
    EXPECT_EQ(::mkfifo(d.Path("pipe").c_str(), 0644), 0);
    e.Code = 1;
    e.ErrHolds = std::strerror(ENXIO);
    e.Then = [&d] { EXPECT_TRUE(S_ISFIFO(ModeOf(d.Path("pipe")))); };
    return e;
  });
  // The temporary name is short whatever the destination's name is.
  cases.emplace_back("DumpNameOfNameMaxBytes", [](const TScratch& d) {
    TExpected e = DumpRun(d, d.Path(std::string(NAME_MAX, 'd')));
    e.Then = [&d] { EXPECT_EQ(std::filesystem::file_size(d.Path(std::string(NAME_MAX, 'd'))), DumpSize); };
    return e;
  });
  // A plain file is no folder: "file/" and "file/." fail as the system fails them.
  for (const char* tail : {"/", "/."}) {
    cases.emplace_back(*(tail + 1) ? "ImageNameWithSlashDot" : "ImageNameWithSlash", [tail](const TScratch& d) {
      WriteFile(d.Path("prog.kvp"), Cells({14, 0}));
      return RunFails(d.Path("prog.kvp") + tail, kv::FileOpenMessage(d.Path("prog.kvp") + tail));
    });
  }
  cases.emplace_back("DumpNameWithSlash", [](const TScratch& d) {
    TExpected e = DumpRun(d, d.Path("state.bin/"));
    WriteFile(d.Path("state.bin"), "earlier");
    e.Code = 1;
    e.Out = "";
    e.ErrHolds = std::strerror(ENOTDIR);
    e.Unchanged = {{d.Path("state.bin"), "earlier"}};
    return e;
  });
  return cases;
}

// A folder whose full path is longer than PATH_MAX: the image and the dump
// are used by the names given, relative to it, which the system accepts.
TEST(RunInADeepFolder, UsesThePathsAsGiven) {
  TScratch d;
  const std::string part(200, 'p');
  std::vector<int> folders{::open(d.Dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  for (size_t length = d.Dir.string().size(); length <= PATH_MAX + 200; length += part.size() + 1) {
    ASSERT_EQ(::mkdirat(folders.back(), part.c_str(), 0755), 0);
    folders.push_back(::openat(folders.back(), part.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_GE(folders.back(), 0);
  }
  const int deep = folders.back();
  const std::string image = Cells({14, 0});
  const int fd = ::openat(deep, "prog.kvp", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_EQ(::write(fd, image.data(), image.size()), static_cast<ssize_t>(image.size()));
  ::close(fd);

  const TProgramResult result = RunProgram(KRAVLON_RUN, {"--rounds=1", "--dump", "state.bin", "prog.kvp"}, {}, false, deep);
  EXPECT_EQ(result.Code, 0) << result.Err;
  EXPECT_EQ(result.Out, ProgResults);
  struct stat st {};
  EXPECT_EQ(::fstatat(deep, "state.bin", &st, 0), 0);
  EXPECT_EQ(static_cast<uintmax_t>(st.st_size), DumpSize);

  // The tree is removed by descriptors: its paths are too long for names.
  ::unlinkat(deep, "prog.kvp", 0);
  ::unlinkat(deep, "state.bin", 0);
  for (size_t i = folders.size() - 1; i > 0; --i) {
    ::close(folders[i]);
    EXPECT_EQ(::unlinkat(folders[i - 1], part.c_str(), AT_REMOVEDIR), 0);
  }
  ::close(folders[0]);
}

class RunOutputs : public testing::TestWithParam<CliCase> {};

TEST_P(RunOutputs, RefusesOrWritesSafely) { Check(KRAVLON_RUN, GetParam()); }

INSTANTIATE_TEST_SUITE_P(Files, RunOutputs, testing::ValuesIn(OutputCases()),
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

// A source whose image (12 KiB) outgrows a 4 KiB file size limit, written
// at path; the run fails and the source stays as it was.
TExpected FullDiskCompile(const std::string& path) {
  std::string source;
  for (int i = 0; i < 1000; ++i) source += "CPY_VAL 1 2\n";
  WriteFile(path, source);
  TExpected e;
  e.Args = {path};
  e.Code = 1;
  e.Unchanged = {{path, source}};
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
                  e.Err = "kravlon-compile: Cannot write " + d.Path("prog.kvp") + ": it is the source file\n";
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
                  e.Err = "kravlon-compile: Cannot write " + d.Path("ro/prog.kvp") + ": " + std::strerror(EACCES) + "\n";
                  e.Unchanged = {{d.Path("ro/prog.kvs"), "NOP\n"}, {d.Path("ro/prog.kvp"), "earlier image"}};
                  e.Absent = {d.Path("ro/prog.kvl")};
                  return e;
                }, badinput::AsNobody()},
        // The image could be replaced, the listing (another user's, in a
        // sticky folder) could not: refused before either is written.
        CliCase{"ListingOfAnotherUserInAStickyFolder", [](const TScratch& d) {
                  std::filesystem::create_directory(d.Path("tmp"));
                  WriteFile(d.Path("tmp/prog.kvs"), "NOP\n");
                  WriteFile(d.Path("tmp/prog.kvp"), "earlier image");
                  WriteFile(d.Path("tmp/prog.kvl"), "earlier listing");
                  ::chmod(d.Path("tmp/prog.kvl").c_str(), 0666);
                  TExpected e = CompileFails(d.Path("tmp/prog.kvs"));
                  e.Err = "kravlon-compile: Cannot write " + d.Path("tmp/prog.kvl") + ": " + std::strerror(EPERM) + "\n";
                  e.RootOwned = {d.Path("tmp"), d.Path("tmp/prog.kvl")};
                  e.Unchanged = {{d.Path("tmp/prog.kvp"), "earlier image"}, {d.Path("tmp/prog.kvl"), "earlier listing"}};
                  ::chmod(d.Path("tmp").c_str(), 01777);
                  e.Then = [&d] {  // no temporary file left behind
                    std::set<std::string> names;
                    for (const auto& entry : std::filesystem::directory_iterator(d.Path("tmp")))
                      names.insert(entry.path().filename().string());
                    EXPECT_EQ(names, (std::set<std::string>{"prog.kvs", "prog.kvp", "prog.kvl"}));
                  };
                  return e;
                }, badinput::AsNobody()},
        // A failed compile removes the earlier image a link leads to; the
        // link stays, for the next compile to write through.
        CliCase{"FailedCompileKeepsTheImagesLink", [](const TScratch& d) {
                  WriteFile(d.Path("prog.kvs"), "NOP(x\n");
                  WriteFile(d.Path("real.kvp"), "earlier image");
                  std::filesystem::create_symlink("real.kvp", d.Path("prog.kvp"));
                  TExpected e = CompileFails(d.Path("prog.kvs"));
                  e.ErrHolds = "error:";
                  e.Absent = {d.Path("real.kvp"), d.Path("prog.kvl")};
                  e.Then = [&d] { EXPECT_TRUE(std::filesystem::is_symlink(d.Path("prog.kvp"))); };
                  return e;
                }},
        // An image that is the standard output (sent to a file) stays a link.
        CliCase{"FailedCompileKeepsALinkToTheStandardOutput", [](const TScratch& d) {
                  WriteFile(d.Path("prog.kvs"), "NOP(x\n");
                  std::filesystem::create_symlink("/proc/self/fd/1", d.Path("prog.kvp"));
                  TExpected e = CompileFails(d.Path("prog.kvs"));
                  e.ErrHolds = "error:";
                  e.Then = [&d] { EXPECT_TRUE(std::filesystem::is_symlink(d.Path("prog.kvp"))); };
                  return e;
                }},
        CliCase{"FullDisk", [](const TScratch& d) {
                  TExpected e = FullDiskCompile(d.Path("prog.kvs"));
                  e.ErrHolds = std::strerror(EFBIG);
                  e.Absent = {d.Path("prog.kvp"), d.Path("prog.kvl")};
                  return e;
                }, badinput::WithFileSizeLimit(4096)},
        // The outputs' names are longer than the system allows: the failure
        // text, and the reason on standard error.
        CliCase{"OutputNameTooLong", [](const TScratch& d) {
                  const std::string source = d.Path(std::string(NAME_MAX, 's'));
                  WriteFile(source, "NOP\n");
                  TExpected e = CompileFails(source);
                  e.Err = "kravlon-compile: Cannot write " + source + ".kvp: " + std::strerror(ENAMETOOLONG) + "\n";
                  e.Unchanged = {{source, "NOP\n"}};
                  return e;
                }},
        // Outputs of the longest legal name: the temporary files' names are
        // short whatever the outputs are called.
        CliCase{"OutputNamesOfNameMaxBytes", [](const TScratch& d) {
                  const std::string stem = d.Path(std::string(NAME_MAX - 4, 's'));
                  WriteFile(stem + ".kvs", "NOP\n");
                  TExpected e;
                  e.Args = {stem + ".kvs"};
                  e.Out = "Compiled 1 cells\n";
                  e.Unchanged = {{stem + ".kvp", Cells({1})}, {stem + ".kvl", "1\r\n"}};
                  return e;
                }},
        // Names with a line break or an escape are printed escaped in the
        // warnings and in the I/O errors: one line each, nothing the
        // terminal would act on.
        CliCase{"WarningForASourceNamedWithControls", [](const TScratch& d) {
                  const std::string source = d.Path("ev\nil\x1b[31m.kvs");
                  WriteFile(source, "JMP 0 nowhere\n");
                  TExpected e;
                  e.Args = {source};
                  e.Out = "Compiled 3 cells\n";
                  e.Err = Shown(source) + ":1:7: warning: 'nowhere' is no mnemonic, label or number; the cell holds 0\n";
                  return e;
                }},
        CliCase{"RefusedOutputNamedWithControls", [](const TScratch& d) {
                  WriteFile(d.Path("p\n\x1b.kvp"), "NOP\n");
                  std::filesystem::create_symlink("p\n\x1b.kvp", d.Path("p\n\x1b.kvs"));
                  TExpected e = CompileFails(d.Path("p\n\x1b.kvs"));
                  e.Err = "kravlon-compile: Cannot write " + Shown(d.Path("p\n\x1b.kvp")) + ": it is the source file\n";
                  e.Unchanged = {{d.Path("p\n\x1b.kvp"), "NOP\n"}};
                  return e;
                }},
        CliCase{"FullDiskNamedWithControls", [](const TScratch& d) {
                  TExpected e = FullDiskCompile(d.Path("big\n\x1b.kvs"));
                  e.ErrHolds = "kravlon-compile: Cannot write " + Shown(d.Path("big\n\x1b.kv"));
                  return e;
                }, badinput::WithFileSizeLimit(4096)},
        CliCase{"ImageToDisassembleNamedWithControls", [](const TScratch& d) {
                  TExpected e;
                  e.Args = {"--disassemble", d.Path("no\n\x1b.kvp")};
                  e.Code = 1;
                  e.ErrHolds = "kravlon-compile: cannot read " + Shown(d.Path("no\n\x1b.kvp")) + ": ";
                  return e;
                }},
        CliCase{"PartOfACellNamedWithControls", [](const TScratch& d) {
                  WriteFile(d.Path("odd\n\x1b.kvp"), Cells({14, 0}) + "\x01");
                  TExpected e;
                  e.Args = {"--disassemble", d.Path("odd\n\x1b.kvp")};
                  // The title comment has its own stand-in for a control.
                  e.Out = "% " + d.Path("odd??.kvp") + "\n% 2 cells\n";
                  e.OutIsStart = true;
                  e.Err = "kravlon-compile: " + Shown(d.Path("odd\n\x1b.kvp")) +
                          ": warning: the last 1 byte makes no whole cell and is left out\n";
                  return e;
                }},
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
