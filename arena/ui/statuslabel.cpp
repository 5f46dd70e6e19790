/*
 * Draws a label's text cut to the room it has, while text() keeps the whole. The painting and the
 * tool tip both go through ShownText, so the tip appears exactly when the drawn text differs from
 * the full one.
 */
#include "statuslabel.h"

#include <QEvent>
#include <QHelpEvent>
#include <QPainter>
#include <QStyle>
#include <QToolTip>

namespace kv {

namespace {

// The least width: room for a few characters and the "…".
constexpr int LeastCharacters = 8;

}  // namespace

TStatusLabel::TStatusLabel(QWidget* parent, Qt::TextElideMode elide) : TStatusLabel(QString(), parent, elide) {}

TStatusLabel::TStatusLabel(const QString& text, QWidget* parent, Qt::TextElideMode elide)
    : QLabel(text, parent), elide_(elide) {
  // Plain text keeps a "<" in a path from being taken as markup.
  setTextFormat(Qt::PlainText);
  setWordWrap(false);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

// Lets a layout shrink the label below its text: with 7-pixel average characters and no margins
// the least width is 56.
QSize TStatusLabel::minimumSizeHint() const {
  const QMargins m = contentsMargins();
  return QSize(fontMetrics().averageCharWidth() * LeastCharacters + m.left() + m.right(),
               QLabel::minimumSizeHint().height());
}

QString TStatusLabel::ShownText() const {
  return fontMetrics().elidedText(text(), elide_, contentsRect().width());
}

void TStatusLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  style()->drawItemText(&painter, contentsRect(), static_cast<int>(alignment()), palette(), isEnabled(), ShownText(),
                        foregroundRole());
}

// A tool tip set by the user of the label wins over the automatic one.
bool TStatusLabel::event(QEvent* event) {
  // The tool tip of a cut text is the whole text.
  if (event->type() == QEvent::ToolTip && toolTip().isEmpty()) {
    if (ShownText() != text())
      QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), text(), this);
    else
      QToolTip::hideText();
    return true;
  }
  return QLabel::event(event);
}

}  // namespace kv
