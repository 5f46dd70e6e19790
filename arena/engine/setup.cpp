// Match setup: from the list of players to a loaded memory.
//
// A program image is a headerless sequence of 32-bit little-endian cells;
// a trailing part of a cell is ignored. Setup reads every file twice, once
// for its size and once to load it, and opens it for reading only. Only
// regular files are programs: a folder, a device or a pipe gets the same
// message as a file that cannot be opened (and a pipe is never waited on).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "arena.h"
#include "image.h"

namespace kv {

std::string FileOpenMessage(const std::string& path) {
  return "\"" + path + "\" is not a valid Kravlon Program!";
}

namespace {

// An open program file, closed when it goes out of scope.
class TImageFile {
 public:
  explicit TImageFile(const std::string& path) {
    // O_NONBLOCK keeps open() from waiting for the writer of a pipe; it
    // means nothing for a regular file.
    Fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st {};
    if (Fd >= 0 && (::fstat(Fd, &st) != 0 || !S_ISREG(st.st_mode))) Close();
    if (Fd >= 0) Bytes = static_cast<int64_t>(st.st_size);
  }
  ~TImageFile() { Close(); }
  TImageFile(const TImageFile&) = delete;
  TImageFile& operator=(const TImageFile&) = delete;

  bool IsOpen() const { return Fd >= 0; }
  int64_t Cells() const { return Bytes / 4; }

  // Reads up to max whole cells into out; returns the number read, or -1
  // with Error set. A short file simply gives fewer cells.
  int64_t Read(int32_t* out, int64_t max) {
    unsigned char buffer[4096];
    size_t held = 0;  // bytes in buffer not yet made into cells
    int64_t got = 0;
    while (got < max) {
      const ssize_t n = ::read(Fd, buffer + held, sizeof buffer - held);
      if (n < 0) {
        if (errno == EINTR) continue;
        Error = std::strerror(errno);
        return -1;
      }
      if (n == 0) break;
      held += static_cast<size_t>(n);
      size_t used = 0;
      for (; held - used >= 4 && got < max; used += 4, ++got) {
        out[got] = ReadCell(buffer + used);
      }
      std::memmove(buffer, buffer + used, held - used);
      held -= used;
    }
    return got;
  }

  std::string Error;

 private:
  void Close() {
    if (Fd >= 0) ::close(Fd);
    Fd = -1;
  }

  int Fd = -1;
  int64_t Bytes = 0;
};

// splitmix64: a full 64-bit mix of the seed, so that neighbouring seeds
// (clock readings a moment apart) draw unrelated addresses.
uint64_t Mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// A uniform draw from 0..MemSize-1 (rejecting the top, uneven part of the range).
int32_t DrawAddress(uint64_t seed) {
  constexpr uint64_t range = MemSize;
  constexpr uint64_t top = UINT64_MAX - UINT64_MAX % range;
  uint64_t x = Mix(seed);
  while (x >= top) x = Mix(x);
  return static_cast<int32_t>(x % range);
}

uint64_t ClockSeed() {
  return static_cast<uint64_t>(std::chrono::high_resolution_clock::now().time_since_epoch().count());
}

}  // namespace

int32_t DrawStart(uint64_t seed) { return DrawAddress(seed); }

// Player 0's first PC at start, every other player's first PC the measured
// size of the one before it plus an equal gap further on.
void TArena::Place(int64_t total, int32_t start) {
  const int count = PlayerCount;
  const int32_t gap = static_cast<int32_t>((MemSize - total) / count);
  Players[0].PC[1] = start;
  for (int j = 1; j < count; ++j) {
    const TrPlayer& before = Players[static_cast<size_t>(j - 1)];
    Players[static_cast<size_t>(j)].PC[1] = Wrap(int64_t{before.PC[1]} + before.Size + gap);
  }
}

TSetupResult TArena::SetUpImages(const std::vector<TImageEntry>& entries, int32_t start) {
  if (entries.empty()) return {false, NoPlayersMessage};
  if (entries.size() > static_cast<size_t>(MaxGamePlayers)) return {false, PlayerLimitMessage};
  int64_t total = 0;
  for (const TImageEntry& entry : entries) total += static_cast<int64_t>(entry.Cells.size());
  if (total > MemSize) return {false, FitMessage};

  const int count = static_cast<int>(entries.size());
  PlayerCount = count;
  for (int i = 0; i < count; ++i) {
    TrPlayer& player = Players[static_cast<size_t>(i)];
    const TImageEntry& entry = entries[static_cast<size_t>(i)];
    player.Name = entry.Name;
    player.ProgramPath = entry.ProgramPath;
    player.Color = entry.Color;
    player.Size = static_cast<int32_t>(entry.Cells.size());
    player.PCCount = 1;
    player.Illegal[1] = 0;
  }
  Place(total, Wrap(start));
  ResetMemory();
  StartCount();
  for (int k = 0; k < count; ++k) {
    int32_t address = Players[static_cast<size_t>(k)].PC[1];
    for (int32_t value : entries[static_cast<size_t>(k)].Cells) {
      WriteCell(address, value, k);
      address = AddrAdd(address, 1);
    }
  }
  return {};
}

TSetupResult TArena::SetUpMatch(const std::vector<TSetupEntry>& entries, const TSetupOptions& options) {
  if (entries.empty()) return {false, NoPlayersMessage};
  if (entries.size() > static_cast<size_t>(MaxGamePlayers)) return {false, PlayerLimitMessage};

  // The table is filled before any file is checked: a failure leaves the new
  // players in place and the memory as it was.
  const int count = static_cast<int>(entries.size());
  PlayerCount = count;
  for (int i = 0; i < count; ++i) {
    TrPlayer& player = Players[static_cast<size_t>(i)];
    player.Name = entries[static_cast<size_t>(i)].Name;
    player.ProgramPath = entries[static_cast<size_t>(i)].ProgramPath;
    player.Color = entries[static_cast<size_t>(i)].Color;
    player.PCCount = 1;
    player.Illegal[1] = 0;
  }

  // Size pass. A single file larger than the memory fails here at once,
  // before the rest of the list is looked at and without being read.
  const auto openPath = [&](int i) -> const std::string& {
    const TSetupEntry& entry = entries[static_cast<size_t>(i)];
    return entry.OpenPath.empty() ? entry.ProgramPath : entry.OpenPath;
  };
  int64_t total = 0;
  for (int i = 0; i < count; ++i) {
    TrPlayer& player = Players[static_cast<size_t>(i)];
    TImageFile file(openPath(i));
    if (!file.IsOpen()) return {false, FileOpenMessage(player.ProgramPath)};
    if (file.Cells() > MemSize) return {false, FitMessage};
    player.Size = static_cast<int32_t>(file.Cells());
    total += player.Size;
  }
  if (total > MemSize) return {false, FitMessage};

  Place(total, options.Start ? Wrap(*options.Start) : DrawAddress(options.Seed.value_or(ClockSeed())));
  ResetMemory();
  StartCount();

  // Load pass. A file that grew since the size pass is loaded only up to
  // its measured size, so the programs can never overlap; one that shrank
  // loads what it still holds.
  std::vector<int32_t> image;
  for (int k = 0; k < count; ++k) {
    TrPlayer& player = Players[static_cast<size_t>(k)];
    TImageFile file(openPath(k));
    if (!file.IsOpen()) return {false, FileOpenMessage(player.ProgramPath)};
    image.resize(static_cast<size_t>(player.Size));
    const int64_t got = file.Read(image.data(), player.Size);
    if (got < 0) return {false, "Could not read \"" + player.ProgramPath + "\": " + file.Error};
    player.Size = static_cast<int32_t>(got);
    int32_t address = player.PC[1];
    for (int64_t i = 0; i < got; ++i) {
      WriteCell(address, image[static_cast<size_t>(i)], k);
      address = AddrAdd(address, 1);
    }
  }
  return {};
}

}  // namespace kv
