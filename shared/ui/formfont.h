// The font of the windows of both programs. Their controls were laid out
// for an 8 pt dialog font about 11 pixels high; the platform's own sans font
// at that pixel size keeps the texts inside the given geometry.
#pragma once

#include <QFont>
#include <QFontDatabase>

namespace kv {

inline QFont FormFont() {
  QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(11);
  return font;
}

}  // namespace kv
