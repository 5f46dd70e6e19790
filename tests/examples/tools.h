// Helpers for tests that drive kravlon-compile and kravlon-run as programs:
// a scratch folder, running a program, and reading what the tools write.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "runprogram.h"

namespace kvtest {

namespace fs = std::filesystem;

inline std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteFile(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// A fresh folder under the system's temporary folder, removed with all its
// files when the object goes. Nothing is ever written into the source tree.
class TTempDir {
 public:
  TTempDir() {
    std::string pattern = (fs::temp_directory_path() / "kravlon-examples-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) Dir = pattern;
  }
  ~TTempDir() {
    std::error_code ignored;
    if (!Dir.empty()) fs::remove_all(Dir, ignored);
  }
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;

  const fs::path& Path() const { return Dir; }
  fs::path Path(const std::string& name) const { return Dir / name; }

 private:
  fs::path Dir;
};

inline TRunResult RunTool(const std::string& program, const std::vector<std::string>& args,
                          const TTempDir& scratch) {
  return RunProgram(program, args, scratch.Path().string());
}

// The little-endian 32-bit integers of a program image or a dump.
inline std::vector<int32_t> ReadInts(const fs::path& path) {
  const std::string bytes = ReadFile(path);
  std::vector<int32_t> values(bytes.size() / 4);
  for (size_t i = 0; i < values.size(); ++i) {
    uint32_t v = 0;
    for (int b = 3; b >= 0; --b) v = (v << 8) | static_cast<unsigned char>(bytes[4 * i + b]);
    values[i] = static_cast<int32_t>(v);
  }
  return values;
}

// A source line without its "%" comment, as the compiler reads it.
inline std::string StripComment(const std::string& line) {
  return line.substr(0, line.find('%'));
}

inline std::vector<std::string> Words(const std::string& text) {
  std::istringstream in(text);
  return {std::istream_iterator<std::string>(in), std::istream_iterator<std::string>()};
}

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

}  // namespace kvtest
