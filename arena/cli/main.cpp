// kravlon-run: a match without a window, for scripts, tests and speed.
//
// Reads the options and the program images named on the command line, sets
// the match up exactly as the New Game dialog would (full paths, players in
// the given order), runs rounds until the match is over or the round budget
// is spent, and prints the Results dialog's lines or one JSON object.
// Exit status: 0 done, 1 setup or output failure, 2 usage error.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "arena.h"
#include "match.h"
#include "numtext.h"

namespace {

constexpr const char* Usage =
    "usage: kravlon-run [options] IMAGE...\n"
    "Runs a match of 1 to 15 program images without a window and prints the results.\n"
    "Players are taken in argument order; a player's name is its file name without\n"
    "folder and last extension.\n"
    "\n"
    "  --dub          DUB allowed (default: not allowed)\n"
    "  --no-exe       EXE not allowed (default: allowed)\n"
    "  --limit N      illegal limit 0..255 (default 10)\n"
    "  --seed N       seed of the draw of player 0's first PC (default: the clock)\n"
    "  --start A      player 0's first PC is A (0..79999), no draw\n"
    "  --rounds N     run at most N rounds, N >= 0 (default: until the match is over)\n"
    "  --dump FILE    write the final state as little-endian 32-bit integers: 80000 cells,\n"
    "                 80000 owners, the player count P, then for each player its PCCount\n"
    "                 followed by PCCount pairs (PC, Illegal) in slot order\n"
    "  --json         print one JSON object instead of text\n"
    "  --help         print this text\n";

struct TRunOptions {
  bool Dub = false;
  bool Exe = true;
  uint8_t Limit = 10;
  std::optional<uint64_t> Seed;
  std::optional<int32_t> Start;
  std::optional<uint64_t> Rounds;
  std::optional<std::string> Dump;
  bool Json = false;
  bool Help = false;
  std::vector<std::string> Images;
};

// A whole decimal number within lo..hi, nothing else.
template <typename T>
std::optional<T> Number(std::string_view text, T lo, T hi) {
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc{} || end != text.data() + text.size() || value < lo || value > hi)
    return std::nullopt;
  return value;
}

// Parses the arguments; returns the reason of a usage error, or "" when fine.
std::string Parse(int argc, char** argv, TRunOptions& options) {
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      options.Images.emplace_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    std::string_view name = arg;
    std::optional<std::string_view> inlineValue;
    if (const size_t eq = arg.find('='); eq != std::string_view::npos && arg.starts_with("--")) {
      name = arg.substr(0, eq);
      inlineValue = arg.substr(eq + 1);
    }
    auto flag = [&](bool& target, bool value) {
      if (inlineValue) return false;
      target = value;
      return true;
    };
    if (name == "--dub") {
      if (!flag(options.Dub, true)) return "--dub takes no value";
    } else if (name == "--no-exe") {
      if (!flag(options.Exe, false)) return "--no-exe takes no value";
    } else if (name == "--json") {
      if (!flag(options.Json, true)) return "--json takes no value";
    } else if (name == "--help" || name == "-h") {
      if (!flag(options.Help, true)) return "--help takes no value";
    } else if (name == "--limit" || name == "--seed" || name == "--start" || name == "--rounds" || name == "--dump") {
      std::string_view value;
      if (inlineValue) {
        value = *inlineValue;
      } else if (i + 1 < argc) {
        value = argv[++i];
      } else {
        return std::string(name) + " needs a value";
      }
      const std::string bad = "bad value for " + std::string(name) + ": '" + std::string(value) + "'";
      if (name == "--limit") {
        const auto n = Number<int>(value, 0, 255);
        if (!n) return bad + " (0..255)";
        options.Limit = static_cast<uint8_t>(*n);
      } else if (name == "--seed") {
        if (!(options.Seed = Number<uint64_t>(value, 0, UINT64_MAX))) return bad + " (a number >= 0)";
      } else if (name == "--start") {
        if (!(options.Start = Number<int32_t>(value, 0, kv::MemSize - 1))) return bad + " (0..79999)";
      } else if (name == "--rounds") {
        if (!(options.Rounds = Number<uint64_t>(value, 0, UINT64_MAX))) return bad + " (a number >= 0)";
      } else {
        if (value.empty()) return "--dump needs a file name";
        options.Dump = std::string(value);
      }
    } else {
      return "unknown option " + std::string(arg);
    }
  }
  if (options.Help) return "";
  if (options.Images.empty()) return "no program image given";
  if (options.Images.size() > static_cast<size_t>(kv::MaxGamePlayers))
    return "at most 15 program images, " + std::to_string(options.Images.size()) + " given";
  return "";
}

// The path as the New Game dialog hands it over: absolute, without "."
// parts. ".." stays, since removing it would change the meaning of a path
// through a symbolic link.
std::string FullPath(const std::string& image) {
  if (image.empty()) return image;
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(image, error);
  if (error) return image;
  std::filesystem::path clean;
  for (const auto& part : absolute)
    if (part != "." && !part.empty()) clean /= part;
  return clean.string();
}

std::string PlayerName(const std::string& image) { return std::filesystem::path(image).stem().string(); }

// JSON string text; bytes that are not UTF-8 become U+FFFD.
std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      ++i;
    } else if (c < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
      ++i;
    } else if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
    } else {
      // Length of a well-formed UTF-8 sequence starting here, or 0.
      size_t length = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
      if (length && i + length <= text.size()) {
        for (size_t k = 1; k < length; ++k)
          if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) length = 0;
        const auto c1 = length ? static_cast<unsigned char>(text[i + 1]) : 0;
        if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 > 0x9F) || (c == 0xF0 && c1 < 0x90) ||
            (c == 0xF4 && c1 > 0x8F))
          length = 0;  // overlong, surrogate or beyond U+10FFFF
      } else {
        length = 0;
      }
      if (length) {
        out.append(text.substr(i, length));
        i += length;
      } else {
        out += "\xEF\xBF\xBD";
        ++i;
      }
    }
  }
  return out + "\"";
}

void Put(std::vector<unsigned char>& out, int32_t value) {
  const auto u = static_cast<uint32_t>(value);
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<unsigned char>(u >> shift));
}

std::vector<unsigned char> DumpBytes(const kv::TArena& arena) {
  std::vector<unsigned char> out;
  out.reserve(static_cast<size_t>(2 * kv::MemSize + 1) * 4);
  for (int32_t v : arena.Cells) Put(out, v);
  for (int32_t v : arena.Owners) Put(out, v);
  Put(out, arena.PlayerCount);
  for (int k = 0; k < arena.PlayerCount; ++k) {
    const kv::TrPlayer& player = arena.Players[static_cast<size_t>(k)];
    Put(out, player.PCCount);
    for (int slot = 1; slot <= player.PCCount; ++slot) {
      Put(out, player.PC[static_cast<size_t>(slot)]);
      Put(out, player.Illegal[static_cast<size_t>(slot)]);
    }
  }
  return out;
}

bool WriteAll(int fd, const std::vector<unsigned char>& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Writes the dump so that a failure never leaves a half-written file in
// place of an earlier one: a regular file (or a new one) is written beside
// the target and renamed over it; a device or pipe is written directly.
// Returns "" or the reason of the failure.
std::string WriteDump(const std::string& path, const std::vector<unsigned char>& bytes) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    if (S_ISDIR(st.st_mode)) return std::strerror(EISDIR);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return std::strerror(errno);
    const bool ok = WriteAll(fd, bytes);
    const int saved = errno;
    if (::close(fd) != 0 && ok) return std::strerror(errno);
    return ok ? "" : std::strerror(saved);
  }
  std::string temp = path + ".XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return std::strerror(errno);
  // mkstemp makes the file private; give it the usual mode for a new file.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);
  bool ok = WriteAll(fd, bytes) && ::fsync(fd) == 0;
  int saved = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
    ok = false;
    saved = errno;
  }
  if (!ok) {
    ::unlink(temp.c_str());
    return std::strerror(saved);
  }
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  TRunOptions options;
  if (const std::string error = Parse(argc, argv, options); !error.empty()) {
    std::fprintf(stderr, "kravlon-run: %s\n%s", error.c_str(), Usage);
    return 2;
  }
  if (options.Help) {
    std::fputs(Usage, stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }

  auto arena = std::make_unique<kv::TArena>();
  arena->SetDefaults();
  std::vector<kv::TSetupEntry> entries;
  for (const std::string& image : options.Images)
    entries.push_back({PlayerName(image), FullPath(image), kv::ColorWhite});
  const kv::TSetupResult setup = arena->SetUpMatch(entries, {options.Seed, options.Start});
  if (!setup.Ok) {
    std::fprintf(stderr, "%s\n", setup.Message.c_str());
    return 1;
  }
  kv::ApplyOptions(*arena, {options.Dub, options.Exe, options.Limit});
  const kv::TMatchOutcome outcome = kv::RunMatch(*arena, options.Rounds);
  const uint64_t rounds = outcome.Rounds;
  const bool over = outcome.Over;
  arena->CountCells();

  std::string out;
  if (options.Json) {
    out = "{\"players\":[";
    for (int k = 0; k < arena->PlayerCount; ++k) {
      const kv::TrPlayer& player = arena->Players[static_cast<size_t>(k)];
      if (k) out += ',';
      out += "{\"name\":" + JsonString(player.Name) + ",\"cells\":" + kv::NumberText(player.Cells) +
             ",\"pcs\":" + kv::NumberText(player.PCCount) + "}";
    }
    out += "],\"rounds\":" + std::to_string(rounds) + ",\"over\":" + (over ? "true" : "false") + "}\n";
  } else {
    for (int k = 0; k < arena->PlayerCount; ++k) {
      out += kv::ResultLine(arena->Players[static_cast<size_t>(k)]) + '\n';
    }
    out += (over ? "Match over after " : "Stopped after ") + std::to_string(rounds) + " rounds\n";
  }
  std::fputs(out.c_str(), stdout);
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "kravlon-run: cannot write the results: %s\n", std::strerror(errno));
    return 1;
  }

  if (options.Dump) {
    if (const std::string error = WriteDump(*options.Dump, DumpBytes(*arena)); !error.empty()) {
      std::fprintf(stderr, "kravlon-run: cannot write the dump \"%s\": %s\n", options.Dump->c_str(), error.c_str());
      return 1;
    }
  }
  return 0;
}
