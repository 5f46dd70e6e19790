// Runs a program of the build with arguments and collects what it prints.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "testfiles.h"

namespace kvtest {

struct TRunResult {
  int ExitCode = -1;  // -1: did not exit normally
  std::string Out;
  std::string Err;
};

// fileSizeLimit > 0 runs the program with that file size limit (and SIGXFSZ
// ignored), so that its writes fail as on a full disk.
inline TRunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                             const TTempDir& scratch, long fileSizeLimit = 0) {
  const std::string outPath = scratch.Path(".stdout");
  const std::string errPath = scratch.Path(".stderr");
  const pid_t child = ::fork();
  if (child == 0) {
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(out, 1);
    ::dup2(err, 2);
    if (fileSizeLimit > 0) {
      std::signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{rlim_t(fileSizeLimit), rlim_t(fileSizeLimit)};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  TRunResult result;
  int status = 0;
  if (child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status)) result.ExitCode = WEXITSTATUS(status);
  result.Out = ReadFile(outPath);
  result.Err = ReadFile(errPath);
  ::unlink(outPath.c_str());
  ::unlink(errPath.c_str());
  return result;
}

}  // namespace kvtest
