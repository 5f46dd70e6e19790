// A program image is a headerless sequence of 32-bit little-endian cells;
// a trailing part of a cell is ignored. Setup reads every file twice, once
// for its size and once to load it, and opens it for reading only. Only
// regular files are programs: a folder, a device or a pipe gets the same
// message as a file that cannot be opened (and a pipe is never waited on).
#include "filesetup.h"

#include "image.h"

namespace kv {

std::string FileOpenMessage(const std::string& path) {
  return "\"" + path + "\" is not a valid Kravlon Program!";
}

TResult SetUpMatch(TArena& arena, const std::vector<TSetupEntry>& entries, const TSetupOptions& options) {
  if (TResult count = CheckPlayerCount(entries.size()); !count.Ok) return count;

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
    const TImageSize file = ImageSize(openPath(i));
    if (!file.Ok) return TResult::Fail(FileOpenMessage(entries[static_cast<size_t>(i)].ProgramPath));
    if (file.Cells > static_cast<uint64_t>(MemSize)) return TResult::Fail(FitMessage);
    match.Players[static_cast<size_t>(i)].Size = static_cast<int64_t>(file.Cells);
  }

  match.Positions = options.Positions;
  if (match.Positions.empty()) match.Start = options.Start ? *options.Start : DrawStart(options.Seed.value_or(ClockSeed()));
  // Load pass, once the arena has reset the memory.
  match.Fetch = [&](int k, int64_t size, std::vector<int32_t>& cells) -> TResult {
    const std::string& path = entries[static_cast<size_t>(k)].ProgramPath;
    TImageRead image = ReadImageStart(openPath(k), static_cast<size_t>(size));
    if (!image.Opened) return TResult::Fail(FileOpenMessage(path));
    if (!image.Ok) return TResult::Fail("Could not read \"" + path + "\": " + image.Error);
    cells = std::move(image.Cells);
    return {};
  };
  return arena.SetUp(match);
}

}  // namespace kv
