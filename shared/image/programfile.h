// Program files, at the edge: the one reader that every tool and window
// takes a program from. A file is a source or an image by its name
// (IsSourceName); an image's program is its whole cells (ProgramFromBytes),
// a source is compiled in memory exactly as kravlon-compile compiles it, and
// no file is written.
//
// The errors are whole sentences that start with the path as given, the
// same in every front end that shows them:
//   "PATH" cannot be read: WHY          (the system's words, or "too big: N cells, at most M")
//   "PATH" cannot be compiled: PATH:LINE:COLUMN: error: TEXT   (kind Damaged)
//   "PATH" is too big: N cells, at most M                      (a source, once compiled)
// A terminal shows them through Printable, since PATH is the user's bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "compiletext.h"
#include "result.h"

namespace kv {

// A source of more than this is refused unread: any program that fits into
// the memory is far shorter, generous comments and all.
inline constexpr uint64_t MaxSourceBytes = 64u << 20;

struct TProgramFile {
  std::vector<int32_t> Cells;
  size_t IgnoredBytes = 0;                // an image's bytes after its last whole cell, no part of the program
  bool Source = false;                    // compiled from a source
  std::vector<TDiagnostic> Diagnostics;  // a source's warnings and notes, in source order
};

// The program in the file at path, of at most maxCells cells.
TResult<TProgramFile> ReadProgramFile(const std::string& path, size_t maxCells);

}  // namespace kv
