// Controls placed at fixed positions, the way the windows of both programs
// are laid out. The layouts were drawn for a narrower dialog font than the
// platform's sans, so a control whose text would be cut is widened to fit;
// nothing else moves.
#pragma once

#include <QLabel>
#include <QPushButton>
#include <QRect>
#include <QString>

#include <algorithm>

namespace kv {

template <typename T>
T* Named(T* widget, const char* name, const QRect& place) {
  widget->setObjectName(QString::fromLatin1(name));
  widget->setGeometry(place);
  return widget;
}

// A plain-text label, widened where its text needs it, but never past the
// right edge of its container less a small margin.
inline QLabel* MakeLabel(QWidget* parent, const char* name, const QRect& place, const QString& text) {
  auto* label = Named(new QLabel(text, parent), name, place);
  label->setTextFormat(Qt::PlainText);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  const int needed = label->fontMetrics().horizontalAdvance(text) + 2;
  const int room = parent->width() > place.x() + 6 ? parent->width() - place.x() - 6 : needed;
  if (needed > place.width()) label->resize(std::min(needed, room), place.height());
  return label;
}

// The text a caption shows: "&" marks the access letter, "&&" is one "&".
inline QString ShownCaption(const QString& caption) {
  QString shown;
  for (qsizetype i = 0; i < caption.size(); ++i) {
    if (caption[i] == u'&' && i + 1 < caption.size()) ++i;
    shown += caption[i];
  }
  return shown;
}

// A push button that Enter presses while it has the focus, widened where the
// platform font leaves its text no margin.
inline QPushButton* MakeButton(QWidget* parent, const char* name, const QRect& place, const QString& text) {
  auto* button = Named(new QPushButton(text, parent), name, place);
  button->setAutoDefault(true);
  const int needed = button->fontMetrics().horizontalAdvance(ShownCaption(text)) + 8;
  if (needed > place.width()) button->resize(needed, place.height());
  return button;
}

}  // namespace kv
