// What counts as a program, decided once for every front end (the tools,
// the windows, the page, the hill).
//
// A program image is any sequence of bytes: its program is the whole
// 32-bit cells it holds, and the bytes after the last whole cell (at most
// three) are no part of it. Nothing else is checked: an image has no mark,
// and any 32-bit value is a cell (the arena clamps it when it loads it).
// A file is a source, to be compiled, when its name ends in ".kvs" in any
// letter case; any other file is an image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace kv {

struct TProgramImage {
  std::vector<int32_t> Cells;
  size_t IgnoredBytes = 0;  // after the last whole cell, left out of Cells (0..3)
};

// The program that bytes hold as an image.
TProgramImage ProgramFromBytes(std::string_view bytes);

// Whether the file at path is a source: the name after its last "/" ends in
// ".kvs", ".KVS", ".Kvs", ... (a folder's name plays no part).
bool IsSourceName(std::string_view path);

}  // namespace kv
