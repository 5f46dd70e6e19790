// kravlon-hill as a child process of a test (KRAVLON_HILL names the
// program), killed when the object goes if it is still running.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

// kravlon-hill started as a child with its standard output on a pipe.
struct THillProcess {
  pid_t Pid = -1;
  int Out = -1;

  explicit THillProcess(const std::vector<std::string>& args) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    Pid = ::fork();
    if (Pid == 0) {
      ::dup2(fds[1], 1);
      ::close(fds[0]);
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 2);
      std::vector<char*> argv{const_cast<char*>(KRAVLON_HILL)};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(KRAVLON_HILL, argv.data());
      ::_exit(127);
    }
    ::close(fds[1]);
    Out = fds[0];
  }
  ~THillProcess() {
    if (Pid > 0 && ::waitpid(Pid, nullptr, WNOHANG) == 0) {
      ::kill(Pid, SIGKILL);
      ::waitpid(Pid, nullptr, 0);
    }
    if (Out >= 0) ::close(Out);
  }
  // What it printed within the time, up to its end or the time.
  std::string Read(int milliseconds) {
    std::string text;
    pollfd p{Out, POLLIN, 0};
    while (::poll(&p, 1, milliseconds) > 0) {
      char buffer[256];
      const ssize_t n = ::read(Out, buffer, sizeof buffer);
      if (n <= 0) break;
      text.append(buffer, static_cast<size_t>(n));
      if (text.find('\n') != std::string::npos) break;
    }
    return text;
  }
  // The port of the address it prints on its first line; 0 when none came
  // within the time.
  int ReadPort(int milliseconds = 10000) {
    const std::string line = Read(milliseconds);
    const size_t colon = line.rfind(':');
    return colon == std::string::npos ? 0 : std::atoi(line.c_str() + colon + 1);
  }
  // Its exit status after SIGTERM, -1 when it has not ended within the time.
  int Terminate(int milliseconds = 10000) {
    ::kill(Pid, SIGTERM);
    return Exit(milliseconds);
  }
  // Its exit status, waiting at most about milliseconds; -1 when it has not ended.
  int Exit(int milliseconds) {
    for (int waited = 0; waited <= milliseconds; waited += 10) {
      int status = 0;
      if (::waitpid(Pid, &status, WNOHANG) == Pid) {
        Pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      ::usleep(10000);
    }
    return -1;
  }
};
