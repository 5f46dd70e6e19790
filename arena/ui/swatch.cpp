/*
 * Turns a player's colour into an icon or a piece of rich text, reading the low 24 bits as red,
 * green and blue.
 */
#include "swatch.h"

#include <QColor>
#include <QPainter>
#include <QPixmap>

#include <array>

#include "palette.h"

namespace kv {

QIcon SwatchIcon(TColor color, int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setPen(QColor(128, 128, 128));
  p.setBrush(QColor::fromRgb(0xFF000000u | color));
  // The outline reaches one pixel past the given width and height, so size 12 passes 11 to cover
  // pixels 0 to 11.
  p.drawRect(0, 0, size - 1, size - 1);
  p.end();
  QIcon icon;
  // The same picture when the list is disabled: the colour is the point.
  icon.addPixmap(pixmap, QIcon::Normal);
  icon.addPixmap(pixmap, QIcon::Disabled);
  icon.addPixmap(pixmap, QIcon::Selected);
  return icon;
}

TColor DefaultPlayerColor(int index) { return DefaultColor(index < 0 ? 0 : index); }

QString ColoredName(const QString& name, TColor color) {
  const QColor c = QColor::fromRgb(0xFF000000u | color);
  // value() is the largest of the three channels: 0x500000 gives 80 and a white background,
  // 0x0000FF gives 255 and a black one.
  const QString background = c.value() < 96 ? QStringLiteral("#ffffff") : QStringLiteral("#000000");
  return QStringLiteral("<span style=\"background-color:%1; color:%2\">&nbsp;%3&nbsp;</span>")
      .arg(background, c.name(QColor::HexRgb), name.toHtmlEscaped());
}

}  // namespace kv
