// One island: built without MPI.
#include "islands.h"

namespace kv::evolve {

// The defaults of TIslands already describe a single island: rank 0 of 1, without MPI. The
// arguments are left as they are.
TIslands StartIslands(int*, char***) { return {}; }
void EndIslands(const TIslands&, int, bool) {}
// The only island is rank 0, so code already holds the shared value.
bool ShareCode(const TIslands&, int&, const std::atomic<bool>&) { return true; }
bool AnyOf(const TIslands&, bool mine, bool& any, const std::atomic<bool>&) {
  any = mine;
  return true;
}
// The ring closes on itself: the island gets its own text back.
bool Ring(const TIslands&, const std::string& mine, std::string& fromPrevious, const std::atomic<bool>&) {
  fromPrevious = mine;
  return true;
}
bool Gather(const TIslands&, const std::string& mine, std::vector<std::string>& all, const std::atomic<bool>&) {
  all = {mine};
  return true;
}
bool Scatter(const TIslands&, const std::vector<std::string>& all, std::string& mine, const std::atomic<bool>&) {
  mine = all.empty() ? std::string() : all.front();
  return true;
}

}  // namespace kv::evolve
