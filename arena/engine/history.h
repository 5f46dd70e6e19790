// A match's course in numbers: for every player the cells it owns and its
// live program counters, sampled over the rounds, in bounded memory.
//
// THistory keeps at most Capacity samples however long the match runs. It
// takes samples at a minimum distance in rounds (Step, 1 at first). When a
// sample would exceed the capacity, every second sample is dropped and Step
// doubles, so the kept samples stay spread over the whole match: the first
// sample stays, and the newest one is always the last (it replaces the last
// sample while that one is closer than Step to the one before it).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

struct TSample {
  uint64_t Round = 0;
  std::vector<int32_t> Cells;  // per player
  std::vector<int32_t> PCs;    // live PCs per player
};

class THistory {
 public:
  // capacity below 4 is taken as 4.
  explicit THistory(size_t capacity = 600);

  // Forgets every sample and starts over for players players.
  void Reset(int players);

  // Records the state at round. cells and pcs hold one entry per player
  // (missing entries count 0, extra ones are ignored). A round not after
  // the newest sample's replaces that sample (a second look at the same
  // round, or a fresh match counted from 0 without a Reset).
  void Add(uint64_t round, std::span<const int32_t> cells, std::span<const int32_t> pcs);

  // Forgets the samples after round, for a match gone back to that round
  // (it will play the same rounds again); the step stays as it is.
  void Rewind(uint64_t round);

  const std::vector<TSample>& Samples() const { return samples_; }
  int Players() const { return players_; }
  size_t Capacity() const { return capacity_; }
  uint64_t Step() const { return step_; }

 private:
  void Thin();

  size_t capacity_;
  int players_ = 0;
  uint64_t step_ = 1;
  std::vector<TSample> samples_;
};

// The header line of a table of cells and PCs over the rounds:
// "round,NAME cells,NAME PCs,..." and a line break.
std::string CsvHeader(const std::vector<std::string>& names);

// The samples as CSV: the header (names beyond the history's players are
// ignored, missing ones are "player N"), then one line per sample.
std::string HistoryCsv(const THistory& history, const std::vector<std::string>& names);
// The same for any samples of players players, in the order given (the
// chart's: the history's and the early ones merged).
std::string SamplesCsv(std::span<const TSample* const> samples, int players, const std::vector<std::string>& names);

}  // namespace kv
