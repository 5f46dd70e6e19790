#include "history.h"

#include <algorithm>

namespace kv {

THistory::THistory(size_t capacity) : capacity_(std::max<size_t>(capacity, 4)) { samples_.reserve(capacity_ + 1); }

void THistory::Reset(int players) {
  players_ = std::max(players, 0);
  step_ = 1;
  samples_.clear();
}

void THistory::Rewind(uint64_t round) {
  while (!samples_.empty() && samples_.back().Round > round) samples_.pop_back();
}

void THistory::Add(uint64_t round, std::span<const int32_t> cells, std::span<const int32_t> pcs) {
  TSample sample;
  sample.Round = round;
  sample.Cells.assign(static_cast<size_t>(players_), 0);
  sample.PCs.assign(static_cast<size_t>(players_), 0);
  std::copy_n(cells.begin(), std::min(cells.size(), sample.Cells.size()), sample.Cells.begin());
  std::copy_n(pcs.begin(), std::min(pcs.size(), sample.PCs.size()), sample.PCs.begin());

  if (!samples_.empty() && round <= samples_.back().Round) {
    // Rounds only grow within a match; a smaller one means a restart, which
    // the caller should have told with Reset. Start over rather than draw
    // a line going back in time.
    if (round == samples_.back().Round) {
      samples_.back() = std::move(sample);
      return;
    }
    samples_.clear();
    step_ = 1;
  }
  // The newest sample is provisional while it is closer than Step to the
  // one before it: the next one takes its place.
  const size_t n = samples_.size();
  if (n >= 2 && samples_[n - 1].Round - samples_[n - 2].Round < step_) {
    samples_.back() = std::move(sample);
    return;
  }
  samples_.push_back(std::move(sample));
  if (samples_.size() > capacity_) Thin();
}

void THistory::Thin() {
  // Keep the even-numbered samples and the newest; the distance between
  // kept samples doubles, and so does the distance new ones must keep.
  const size_t n = samples_.size();
  size_t kept = 0;
  // Sample 0 stays where it is (moving it onto itself would empty it).
  for (size_t i = 2; i < n; i += 2) samples_[++kept] = std::move(samples_[i]);
  if ((n - 1) % 2 != 0) samples_[++kept] = std::move(samples_[n - 1]);
  ++kept;
  samples_.resize(kept);
  step_ *= 2;
}

namespace {

// A CSV field: quoted when it holds a comma, a quote or a line break.
std::string CsvField(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + '"';
}

}  // namespace

std::string CsvHeader(const std::vector<std::string>& names) {
  std::string out = "round";
  for (const std::string& name : names) out += ',' + CsvField(name + " cells") + ',' + CsvField(name + " PCs");
  return out + '\n';
}

std::string SamplesCsv(std::span<const TSample* const> samples, int players, const std::vector<std::string>& names) {
  std::vector<std::string> header;
  for (int p = 0; p < players; ++p) {
    const auto i = static_cast<size_t>(p);
    header.push_back(i < names.size() ? names[i] : "player " + std::to_string(p + 1));
  }
  std::string out = CsvHeader(header);
  for (const TSample* s : samples) {
    out += std::to_string(s->Round);
    for (size_t p = 0; p < s->Cells.size(); ++p)
      out += ',' + std::to_string(s->Cells[p]) + ',' + std::to_string(s->PCs[p]);
    out += '\n';
  }
  return out;
}

std::string HistoryCsv(const THistory& history, const std::vector<std::string>& names) {
  std::vector<const TSample*> samples;
  samples.reserve(history.Samples().size());
  for (const TSample& s : history.Samples()) samples.push_back(&s);
  return SamplesCsv(samples, history.Players(), names);
}

}  // namespace kv
