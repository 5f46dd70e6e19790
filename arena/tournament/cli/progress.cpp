/*
 * Draws a progress line on standard error, redrawn in place, and only when that is a terminal.
 * Update and Finish share the drawing state under one lock.
 */
#include "progress.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

namespace kv::tour {

TProgressBar::TProgressBar(bool enabled, uint64_t already)
    : Shown(enabled && ::isatty(STDERR_FILENO) == 1), Already(already), Begin(std::chrono::steady_clock::now()) {}

void TProgressBar::Update(uint64_t done, uint64_t total) {
  if (!Shown) return;
  const auto now = std::chrono::steady_clock::now();
  const std::lock_guard<std::mutex> guard(Lock);
  // The first draw and the one at done == total skip the 100 ms limit, so the full bar is shown.
  if (Drawn && done < total && now - Last < std::chrono::milliseconds(100)) return;
  Last = now;
  Drawn = true;
  constexpr int width = 30;
  const double part = total ? static_cast<double>(done) / static_cast<double>(total) : 1.0;
  const int filled = static_cast<int>(part * width);
  const double seconds = std::chrono::duration<double>(now - Begin).count();
  // Resumed matches took no time in this run: with 40 of 100 resumed and 60 done after 10 s, the
  // rate is 2/s, leaving 0:00:20. The min keeps the unsigned difference from wrapping.
  const double rate = seconds > 0 ? static_cast<double>(done - std::min(done, Already)) / seconds : 0;
  std::string left = "--:--";
  if (rate > 0) {
    const auto s = static_cast<long long>(static_cast<double>(total - done) / rate + 0.5);
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    left = text;
  }
  std::fprintf(stderr, "\r[%s%s] %llu/%llu matches, %.0f/s, %s left \x1b[K", std::string(filled, '#').c_str(),
               std::string(width - filled, '.').c_str(), static_cast<unsigned long long>(done),
               static_cast<unsigned long long>(total), rate, left.c_str());
  std::fflush(stderr);
}

void TProgressBar::Finish() {
  const std::lock_guard<std::mutex> guard(Lock);
  // A repeated call prints nothing, as Drawn is then false.
  if (Drawn) std::fputs("\r\x1b[K", stderr);
  Drawn = false;
}

}  // namespace kv::tour
