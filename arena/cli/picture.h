// The final memory picture of a headless match: 400 x 200 pixels, one per
// cell (address 0 at the top left, row by row), black where nobody wrote,
// every player in its default colour; and its PNG bytes.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "arena.h"

namespace kv {

// Three bytes (red, green, blue) per cell, in address order: PicWidth x
// PicHeight pixels.
std::vector<unsigned char> PictureRgb(const TArena& arena);

struct TPngResult {
  bool Ok = false;
  std::string Bytes;
  std::string Error;  // libpng's words when !Ok
};

// An 8-bit RGB PNG of width x height pixels from rgb (3 bytes a pixel).
TPngResult EncodePng(int width, int height, std::span<const unsigned char> rgb);

}  // namespace kv
