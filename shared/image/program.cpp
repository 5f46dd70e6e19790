/*
 * Splits image bytes into whole cells and a leftover count, and tells sources from images by file
 * name alone.
 */
#include "program.h"

#include "imageformat.h"

namespace kv {

TProgramImage ProgramFromBytes(std::string_view bytes) {
  return {CellsFromBytes(bytes), bytes.size() % CellBytes};
}

bool IsSourceName(std::string_view path) {
  constexpr std::string_view Extension = ".kvs";
  const size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // Without this, the unsigned subtraction below would wrap for a shorter name.
  if (name.size() < Extension.size()) return false;
  const std::string_view end = name.substr(name.size() - Extension.size());
  for (size_t i = 0; i < Extension.size(); ++i) {
    // Folds ASCII letters only, whatever the locale.
    const char c = end[i] >= 'A' && end[i] <= 'Z' ? static_cast<char>(end[i] - 'A' + 'a') : end[i];
    if (c != Extension[i]) return false;
  }
  return true;
}

}  // namespace kv
