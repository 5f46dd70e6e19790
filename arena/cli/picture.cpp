/*
 * Colours each memory cell by its owner and packs RGB rows into a PNG held in a string, touching
 * no file. PictureRgb's bytes have the layout EncodePng takes. During encoding libpng calls back
 * through one TPngSink, which Append uses to grow the result and Fail to keep the error text
 * before jumping back.
 */
#include "picture.h"

#include <png.h>

#include <csetjmp>

#include "palette.h"

namespace kv {

std::vector<unsigned char> PictureRgb(const TArena& arena) {
  std::vector<unsigned char> rgb(static_cast<size_t>(MemSize) * 3, 0);
  for (size_t address = 0; address < static_cast<size_t>(MemSize); ++address) {
    const int32_t owner = arena.Owners[address];
    // Unowned cells (-1) and owners outside the match keep their zero bytes, so they stay black.
    if (owner < 0 || owner >= arena.PlayerCount) continue;
    const TColor color = DefaultColor(owner);
    // Each cast keeps the low byte: 0x12AB34 gives 0x12, 0xAB, 0x34.
    rgb[address * 3] = static_cast<unsigned char>(color >> 16);
    rgb[address * 3 + 1] = static_cast<unsigned char>(color >> 8);
    rgb[address * 3 + 2] = static_cast<unsigned char>(color);
  }
  return rgb;
}

namespace {

struct TPngSink {
  std::string* Bytes;
  std::string* Error;
};

void Append(png_structp png, png_bytep data, png_size_t length) {
  auto* sink = static_cast<TPngSink*>(png_get_io_ptr(png));
  sink->Bytes->append(reinterpret_cast<const char*>(data), length);
}

// Not null, because libpng would then use its own flush, which treats the sink as a FILE.
void Flush(png_structp) {}

// libpng's errors end in a longjmp back into EncodePng; the text is kept.
[[noreturn]] void Fail(png_structp png, png_const_charp message) {
  auto* sink = static_cast<TPngSink*>(png_get_error_ptr(png));
  *sink->Error = message ? message : "PNG error";
  png_longjmp(png, 1);
}

void Warn(png_structp, png_const_charp) {}

}  // namespace

TPngResult EncodePng(int width, int height, std::span<const unsigned char> rgb) {
  TPngResult result;
  // Row pointers below rely on this exact size: 400 x 200 needs 240000 bytes.
  if (width <= 0 || height <= 0 || rgb.size() != static_cast<size_t>(width) * static_cast<size_t>(height) * 3) {
    result.Error = "picture size does not match its pixels";
    return result;
  }
  // Only plain data lives between setjmp and a possible longjmp: the strings
  // are reached through the sink and not read before the jump returns.
  TPngSink sink{&result.Bytes, &result.Error};
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, Fail, Warn);
  if (!png) {
    result.Error = "out of memory";
    return result;
  }
  png_infop info = png_create_info_struct(png);
  // setjmp first returns 0; a jump from Fail returns here with 1 and takes the cleanup branch.
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, info ? &info : nullptr);
    if (result.Error.empty()) result.Error = "out of memory";
    // An error midway leaves part of a PNG, which must not reach the caller.
    result.Bytes.clear();
    return result;
  }
  png_set_write_fn(png, &sink, Append, Flush);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < height; ++y)
    png_write_row(png, rgb.data() + static_cast<size_t>(y) * static_cast<size_t>(width) * 3);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  result.Ok = true;
  return result;
}

}  // namespace kv
