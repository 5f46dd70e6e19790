// A run of generations: the loop every front end steps its evolver with.
#include <cstdio>
#include "evolvejson.h"

namespace kv {

namespace {

std::optional<bool> AnyIsland(const TIslandLinks& links, bool mine) {
  if (!links.AnyOf) return mine;
  return links.AnyOf(mine);
}

// The migrants of a due migration sent on and the previous island's taken
// in; an outcome when that failed.
std::optional<TRunOutcome> PassMigrants(TEvolver& evolver, const TIslandLinks& links) {
  if (!evolver.MigrationDue() || !links.Ring) return std::nullopt;
  const std::optional<std::string> incoming = links.Ring(MigrantsText(evolver.Emigrants()));
  if (!incoming) return TRunOutcome{TRunEnd::Lost, ""};
  std::vector<TIndividual> immigrants;
  if (const TResult<> read = MigrantsFromText(*incoming, evolver.Settings().MaxLength, immigrants); !read.Ok)
    return TRunOutcome{TRunEnd::Lost, "the programs from the previous island came damaged: " + read.Message};
  evolver.Immigrate(immigrants);
  return std::nullopt;
}

}  // namespace

double TRecentRate::Add(double seconds, uint64_t evaluations) {
  samples_.push_back({seconds, evaluations});
  // The oldest sample kept is the last one at least a minute old.
  size_t drop = 0;
  while (samples_.size() - drop > 2 && seconds - samples_[drop + 1].first >= 60) ++drop;
  samples_.erase(samples_.begin(), samples_.begin() + static_cast<std::ptrdiff_t>(drop));
  span_ = seconds - samples_.front().first;
  rate_ = span_ > 0 ? static_cast<double>(evaluations - samples_.front().second) / span_ : 0.0;
  return rate_;
}

std::string TRecentRate::Text() const {
  char text[96];
  if (span_ >= 59.5)
    std::snprintf(text, sizeof text, "%.1f evaluations/s over the last minute", rate_);
  else
    std::snprintf(text, sizeof text, "%.1f evaluations/s over the last %.0f s", rate_, span_);
  return text;
}

uint32_t GenerationsSinceBetter(const std::vector<THistoryRow>& history) {
  if (history.empty()) return 0;
  uint32_t rose = history.front().Generation;
  double best = history.front().Best;
  for (const THistoryRow& r : history)
    if (r.Best > best) {
      best = r.Best;
      rose = r.Generation;
    }
  return history.back().Generation - rose;
}

TRunOutcome RunGenerations(TEvolver& evolver, const TRunControl& control) {
  const std::atomic<bool>* cancel = control.Step.Cancel;
  const auto cancelled = [cancel] { return cancel && cancel->load(); };
  const TEvolveSettings& settings = evolver.Settings();
  for (;;) {
    const bool started = evolver.Started();
    const bool last = control.LastGeneration && started && evolver.Generation() >= *control.LastGeneration;
    const bool target = settings.Target && started && evolver.History().back().Best >= *settings.Target;
    const bool patient =
        !settings.Patience || !started || GenerationsSinceBetter(evolver.History()) < *settings.Patience;
    const bool stop = cancelled();
    // Every island takes part in every meeting, whatever it answers.
    const std::optional<bool> anyDone = AnyIsland(control.Islands, last || stop);
    const std::optional<bool> anyTarget = AnyIsland(control.Islands, target);
    const std::optional<bool> anyPatient = AnyIsland(control.Islands, patient);
    if (!anyDone || !anyTarget || !anyPatient) return {TRunEnd::Lost, ""};
    if (*anyDone) return last || !stop ? TRunOutcome{TRunEnd::Finished, "", TRunReason::LastGeneration}
                                       : TRunOutcome{TRunEnd::Stopped, ""};
    if (*anyTarget) return {TRunEnd::Finished, "", TRunReason::Target};
    if (!*anyPatient) return {TRunEnd::Finished, "", TRunReason::Patience};

    // A step cut short on one island is taken back on all, so that every
    // island stays at the same generation.
    const std::string before = evolver.Islands() > 1 ? evolver.SaveState() : std::string();
    const bool stepped = evolver.Step(control.Step);
    const std::optional<bool> anyCut = AnyIsland(control.Islands, !stepped);
    if (!anyCut) return {TRunEnd::Lost, ""};
    if (*anyCut) {
      if (stepped) evolver.LoadState(before);
      if (!stepped && !cancelled()) return {TRunEnd::Failed, evolver.Check().Message};
      return {TRunEnd::Stopped, ""};
    }
    if (std::optional<TRunOutcome> failed = PassMigrants(evolver, control.Islands)) return *failed;
    if (control.OnGeneration)
      if (std::optional<TRunOutcome> end = control.OnGeneration(evolver)) return *end;
  }
}

}  // namespace kv
