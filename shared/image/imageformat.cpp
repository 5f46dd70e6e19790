/*
 * Converts whole images between bytes and cells, one cell at a time, through the byte-order
 * helpers of the header.
 */
#include "imageformat.h"

namespace kv {

std::vector<int32_t> CellsFromBytes(std::string_view bytes) {
  // The division rounds down: 10 bytes give 2 cells, and the last 2 bytes are never read.
  std::vector<int32_t> cells(bytes.size() / CellBytes);
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  for (size_t i = 0; i < cells.size(); ++i) cells[i] = ReadCell(p + i * CellBytes);
  return cells;
}

std::string BytesFromCells(std::span<const int32_t> cells) {
  std::string bytes(cells.size() * CellBytes, '\0');
  auto* p = reinterpret_cast<unsigned char*>(bytes.data());
  for (size_t i = 0; i < cells.size(); ++i) WriteCellBytes(p + i * CellBytes, cells[i]);
  return bytes;
}

}  // namespace kv
