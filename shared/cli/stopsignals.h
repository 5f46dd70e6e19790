// SIGINT and SIGTERM for a tool that stops in order: the handler only
// records the signal, and the tool's threads look at StopRequested between
// rounds, finish what they can keep and end with 128 + StopSignal.
#pragma once

#include <signal.h>

#include <atomic>

namespace kv {

inline std::atomic<bool> StopRequested{false};
inline std::atomic<int> StopSignal{0};

extern "C" inline void OnStopSignal(int signal) {
  StopSignal.store(signal);
  StopRequested.store(true);
}

inline void CatchStopSignals() {
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

}  // namespace kv
