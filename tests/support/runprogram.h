// Runs a program of the build as a child process and collects its exit
// status and what it printed, for tests that drive the command-line tools.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "filebytes.h"

namespace kvtest {

struct TRunResult {
  int ExitCode = -1;  // -1: the program did not exit normally
  std::string Out;
  std::string Err;
};

// The child's output goes through two files in scratchDir, which are removed
// afterwards. fileSizeLimit > 0 runs the program with that file size limit
// (and SIGXFSZ ignored), so that its writes fail as on a full disk.
inline TRunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                             const std::string& scratchDir, long fileSizeLimit = 0) {
  const std::string outPath = scratchDir + "/.stdout";
  const std::string errPath = scratchDir + "/.stderr";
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

// Runs tool on ranks processes under mpirun (as root too, with more
// processes than cores), with env ("NAME=value", or "") passed to them.
// Under the sanitizers, Open MPI's allocations for the life of a process
// would be reported as leaks, from components it has already unloaded (so
// no suppression can name them): no leak check under mpirun. Every other
// test runs the tools with it.
inline TRunResult RunUnderMpirun(const std::string& mpirun, int ranks, const std::string& tool,
                                 const std::vector<std::string>& args, const std::string& scratchDir,
                                 const std::string& env = "") {
  const char* asan = std::getenv("ASAN_OPTIONS");
  std::vector<std::string> all{"--allow-run-as-root", "--oversubscribe", "-np", std::to_string(ranks), "-x",
                               std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":detect_leaks=0"};
  if (!env.empty()) all.insert(all.end(), {"-x", env});
  all.push_back(tool);
  all.insert(all.end(), args.begin(), args.end());
  return RunProgram(mpirun, all, scratchDir);
}

}  // namespace kvtest
