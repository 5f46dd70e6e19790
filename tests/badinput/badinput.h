// Helpers for the bad-input tests: a scratch folder, whole-file reads and
// writes, and a forked child that can run without root's rights or under a
// file size limit (the way a full disk looks to a writer).
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "filebytes.h"
#include "imagebytes.h"
#include "tempdir.h"

namespace badinput {

namespace fs = std::filesystem;

// The account a root test drops to, so that file permissions count.
inline constexpr uid_t NobodyId = 65534;

inline bool IsRoot() { return ::geteuid() == 0; }

// The kit's temporary folder, which anyone may enter, so that an
// unprivileged child reaches it.
class TScratch : public kvtest::TTempDir {
 public:
  TScratch() : TTempDir("kv-badinput") {
    fs::permissions(Dir, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec |
                             fs::perms::group_read | fs::perms::others_read);
  }

  const fs::path& Dir = Path();
};

using kvtest::WriteFile;

// Not the kit's: these tests tell a file they cannot read from an empty one.
inline std::optional<std::string> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The kit's image bytes under a name that takes the cells as a braced list.
inline std::string Cells(const std::vector<int32_t>& cells) { return kvtest::ImageBytes(cells); }

// Bytes this process has read through read() and friends so far (rchar in
// /proc/self/io), or nullopt where the kernel does not tell.
inline std::optional<uint64_t> BytesReadSoFar() {
  std::ifstream io("/proc/self/io");
  std::string key;
  uint64_t value = 0;
  while (io >> key >> value)
    if (key == "rchar:") return value;
  return std::nullopt;
}

struct TChildOptions {
  bool Unprivileged = false;            // when root: run as nobody
  std::optional<rlim_t> FileSizeLimit;  // bytes; SIGXFSZ is ignored, so writes fail with EFBIG
  std::vector<gid_t> Groups;            // nobody's supplementary groups (command-line runs)
};

inline TChildOptions AsNobody(std::vector<gid_t> groups = {}) {
  TChildOptions options;
  options.Unprivileged = true;
  options.Groups = std::move(groups);
  return options;
}

inline TChildOptions WithFileSizeLimit(rlim_t bytes) {
  TChildOptions options;
  options.FileSizeLimit = bytes;
  return options;
}

struct TChildResult {
  bool Skipped = false;  // the child could not take the wanted rights; Output says why
  bool Exited = false;   // the child ended normally (no crash, no signal)
  std::string Output;    // what the body returned
};

// Runs body in a forked child with the given limits and returns what it
// produced. The child ends with _exit, so no test machinery runs twice.
inline TChildResult RunInChild(const TChildOptions& options, const std::function<std::string()>& body) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  const pid_t child = ::fork();
  if (child < 0) return {};
  if (child == 0) {
    ::close(fds[0]);
    auto finish = [&](const std::string& text, int code) {
      size_t done = 0;
      while (done < text.size()) {
        const ssize_t n = ::write(fds[1], text.data() + done, text.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
      }
      ::_exit(code);
    };
    if (options.Unprivileged && IsRoot()) {
      if (::setgroups(0, nullptr) != 0 || ::setgid(NobodyId) != 0 || ::setuid(NobodyId) != 0)
        finish("cannot drop root's rights", 77);
    }
    if (options.FileSizeLimit) {
      ::signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{*options.FileSizeLimit, *options.FileSizeLimit};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) finish("cannot set a file size limit", 77);
    }
    finish(body(), 0);
  }
  ::close(fds[1]);
  TChildResult result;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    result.Output.append(buffer, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  result.Exited = WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 77);
  result.Skipped = WIFEXITED(status) && WEXITSTATUS(status) == 77;
  return result;
}

// Gives path to nobody when we are root, so that taking the owner's rights
// away below really locks a child running as nobody out.
inline void GiveToNobody(const std::string& path) {
  if (IsRoot() && ::chown(path.c_str(), NobodyId, NobodyId) != 0) ADD_FAILURE() << "cannot chown " << path;
}

}  // namespace badinput
