// A program image's program is its whole cells (program.h). Setup reads
// every file twice, once for its size and once to load it, and opens it for
// reading only. Only regular files are programs: a folder, a device or a
// pipe gets the same message as a file that cannot be opened (and a pipe is
// never waited on).
#include "filesetup.h"

#include <algorithm>
#include <chrono>

#include "image.h"

namespace kv {

std::string FileOpenMessage(const std::string& path) {
  return "\"" + path + "\" is not a valid Kravlon Program!";
}

uint64_t ClockSeed() {
  return static_cast<uint64_t>(std::chrono::high_resolution_clock::now().time_since_epoch().count());
}

TResult<> SetUpMatch(TArena& arena, const std::vector<TSetupEntry>& entries, const TSetupOptions& options) {
  if (entries.empty()) return TError{TErrorKind::Refused, NoPlayersMessage};
  if (entries.size() > static_cast<size_t>(MaxGamePlayers)) return TError{TErrorKind::Refused, PlayerLimitMessage};

  TMatch match;
  match.Options = options.Match;
  for (const TSetupEntry& entry : entries) match.Players.push_back({entry.Name, {}, entry.Color, entry.ProgramPath});
  const auto openPath = [&](int i) -> const std::string& {
    const TSetupEntry& entry = entries[static_cast<size_t>(i)];
    return entry.OpenPath.empty() ? entry.ProgramPath : entry.OpenPath;
  };

  // The table is filled before any file is checked: a failure leaves the new
  // players in place and the memory as it was.
  arena.FillPlayerTable(match);

  // Size pass. A single file larger than the memory fails here at once,
  // before the rest of the list is looked at and without being read.
  const int count = static_cast<int>(entries.size());
  for (int i = 0; i < count; ++i) {
    const TSetupEntry& entry = entries[static_cast<size_t>(i)];
    const TResult<uint64_t> cells = entry.Cells ? TResult<uint64_t>(entry.Cells->size()) : ImageSize(openPath(i));
    if (!cells) return TError{cells.Error().Kind, FileOpenMessage(entry.ProgramPath)};
    if (*cells > static_cast<uint64_t>(MemSize)) return TError{TErrorKind::Refused, FitMessage};
    match.Players[static_cast<size_t>(i)].Size = static_cast<int64_t>(*cells);
  }

  match.Positions = options.Positions;
  if (match.Positions.empty()) match.Start = options.Start ? *options.Start : DrawStart(options.Seed.value_or(ClockSeed()));
  // Load pass, once the arena has reset the memory.
  match.Fetch = [&](int k, int64_t size, std::vector<int32_t>& cells) -> TResult<> {
    const TSetupEntry& entry = entries[static_cast<size_t>(k)];
    if (entry.Cells) {
      cells.assign(entry.Cells->begin(), entry.Cells->begin() + std::min<int64_t>(size, std::ssize(*entry.Cells)));
      return {};
    }
    TImageFile file;
    if (TResult<> opened = file.Open(openPath(k)); !opened)
      return TError{opened.Error().Kind, FileOpenMessage(entry.ProgramPath)};
    TResult<TProgramImage> image = file.Read(static_cast<size_t>(size));
    if (!image) return TError{image.Error().Kind, "Could not read \"" + entry.ProgramPath + "\": " + image.Error().Message};
    cells = std::move(image->Cells);
    return {};
  };
  return arena.SetUp(match);
}

}  // namespace kv
