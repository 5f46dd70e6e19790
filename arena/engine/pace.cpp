/*
 * Works out how many rounds to play now from the time passed since a starting round and clock
 * reading. Restarting moves that point and so drops any lag. Speed 0 must be handled before
 * DueTime, which divides by it.
 */
#include "pace.h"

#include <algorithm>

namespace kv {

std::string SpeedText(int roundsPerSecond) {
  if (roundsPerSecond <= 0) return "Full";
  return std::to_string(roundsPerSecond) + (roundsPerSecond == 1 ? " round per second" : " rounds per second");
}

void TPace::Start(int roundsPerSecond, uint64_t rounds, TNanos now) {
  speed_ = std::max(roundsPerSecond, 0);
  startRounds_ = rounds;
  start_ = now;
}

TNanos TPace::DueTime(uint64_t rounds) const {
  return start_ + static_cast<TNanos>(static_cast<double>(rounds - startRounds_) / speed_ * 1e9);
}

uint64_t TPace::RoundsDue(uint64_t rounds, TNanos now) {
  if (speed_ == 0) return 1;
  // A lower count would wrap the unsigned subtraction in DueTime.
  if (rounds < startRounds_) Start(speed_, rounds, now);
  const TNanos due = DueTime(rounds);
  if (now < due) return 0;
  if (now - due > PaceSlack) {
    Start(speed_, rounds, now);
    return 1;
  }
  // Rounds startRounds_ + k are due for every k up to (now - start_) * speed.
  const auto dueSoFar = static_cast<uint64_t>(static_cast<double>(now - start_) / 1e9 * speed_);
  // At 100 rounds per second from round 0, 55 ms in with 3 played: 0 + 5 + 1 - 3 = 3.
  return std::max<uint64_t>(startRounds_ + dueSoFar + 1 - rounds, 1);
}

TNanos TPace::UntilNext(uint64_t rounds, TNanos now) const {
  if (speed_ == 0 || rounds < startRounds_) return 0;
  return std::max<TNanos>(DueTime(rounds) - now, 0);
}

}  // namespace kv
