// Helpers for tests that drive kravlon-compile and kravlon-run as programs:
// running a tool in a scratch folder, and reading what the tools write.
#pragma once

#include <cstdint>
#include <filesystem>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "filebytes.h"
#include "imagebytes.h"
#include "runprogram.h"
#include "tempdir.h"

namespace kvtest {

namespace fs = std::filesystem;

inline TRunResult RunTool(const std::string& program, const std::vector<std::string>& args,
                          const TTempDir& scratch) {
  return RunProgram(program, args, scratch.Path().string());
}

// The little-endian 32-bit integers of a program image or a dump.
inline std::vector<int32_t> ReadInts(const fs::path& path) { return CellsOfBytes(ReadFile(path)); }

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
