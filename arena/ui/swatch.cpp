#include "swatch.h"

#include <QColor>
#include <QPainter>
#include <QPixmap>

#include <array>

namespace kv {

QIcon SwatchIcon(TColor color, int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setPen(QColor(128, 128, 128));
  p.setBrush(QColor::fromRgb(0xFF000000u | color));
  p.drawRect(0, 0, size - 1, size - 1);
  p.end();
  QIcon icon;
  // The same picture when the list is disabled: the colour is the point.
  icon.addPixmap(pixmap, QIcon::Normal);
  icon.addPixmap(pixmap, QIcon::Disabled);
  icon.addPixmap(pixmap, QIcon::Selected);
  return icon;
}

TColor DefaultPlayerColor(int index) {
  static constexpr std::array<TColor, MaxGamePlayers> Palette = {
      0xFF4040, 0x40A0FF, 0x40FF40, 0xFFFF40, 0xFF40FF, 0x40FFFF, 0xFF9020, 0xA060FF,
      0xFFFFFF, 0x80FF80, 0xFF8080, 0x8080FF, 0xC0C000, 0x00A080, 0xC08060};
  if (index < 0) index = 0;
  return Palette[static_cast<size_t>(index) % Palette.size()];
}

QString ColoredName(const QString& name, TColor color) {
  const QColor c = QColor::fromRgb(0xFF000000u | color);
  const QString background = c.value() < 96 ? QStringLiteral("#ffffff") : QStringLiteral("#000000");
  return QStringLiteral("<span style=\"background-color:%1; color:%2\">&nbsp;%3&nbsp;</span>")
      .arg(background, c.name(QColor::HexRgb), name.toHtmlEscaped());
}

}  // namespace kv
