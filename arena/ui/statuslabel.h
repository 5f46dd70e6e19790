// A line of text that changes as a window works (a round count, a status
// holding a path or a count) and never widens its window.
//
// A plain label asks for the width of its whole text as its least width, so
// a window grows with its longest status and cannot be made narrower again.
// TStatusLabel asks for the width of its text only as the width it would
// like; its least width is a few characters, and where it is given less
// room than its text it shows the text cut with "…" (at the end, or in the
// middle for a path) and the whole text as its tool tip. A screen reader
// reads the whole text, which the label's users keep in its accessible name.
#pragma once

#include <QLabel>

namespace kv {

class TStatusLabel : public QLabel {
  Q_OBJECT

 public:
  explicit TStatusLabel(QWidget* parent = nullptr, Qt::TextElideMode elide = Qt::ElideRight);
  TStatusLabel(const QString& text, QWidget* parent, Qt::TextElideMode elide = Qt::ElideRight);

  QSize minimumSizeHint() const override;
  // The text as it is drawn in the room the label has.
  QString ShownText() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool event(QEvent* event) override;

 private:
  Qt::TextElideMode elide_;
};

}  // namespace kv
