// The pace of a match played at a set speed: which rounds are due when.
//
// Round start + n is due n / speed seconds after the pace started. A match
// that falls more than PaceSlack behind (a slow handler, a busy machine)
// starts the pace afresh instead of rushing to catch up, and so does a new
// match (fewer rounds than when the pace started). Times are nanoseconds on
// whatever steady clock the caller reads; nothing here reads one.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace kv {

using TNanos = int64_t;

inline constexpr TNanos PaceSlack = 250'000'000;

// The speeds a match is offered at, as the Speed menu lists them: full
// speed (0) first, then rounds per second from the fastest down.
inline constexpr std::array<int, 6> OfferedSpeeds = {0, 10000, 1000, 100, 10, 1};

// A speed as the Speed menu names it: "Full", "1 round per second",
// "100 rounds per second".
std::string SpeedText(int roundsPerSecond);

class TPace {
 public:
  // Rounds per second from `rounds` played at now; 0: no pace (full speed).
  void Start(int roundsPerSecond, uint64_t rounds, TNanos now);
  int Speed() const { return speed_; }

  // Rounds due at now with `rounds` played: 0 while the next one is not
  // due yet; with no pace, always 1.
  uint64_t RoundsDue(uint64_t rounds, TNanos now);
  // How long until the next round is due (0 when it is).
  TNanos UntilNext(uint64_t rounds, TNanos now) const;

 private:
  TNanos DueTime(uint64_t rounds) const;

  int speed_ = 0;
  uint64_t startRounds_ = 0;
  TNanos start_ = 0;
};

}  // namespace kv
