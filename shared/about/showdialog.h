// How every dialog of both programs is shown: modeless, centred on the
// screen the first time, where the user left it afterwards, and only raised
// when it is already visible (its show handler does not run again).
#pragma once

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace kv {

inline void ShowDialog(QWidget* dialog) {
  if (!dialog->isVisible()) {
    if (!dialog->property("kvPlaced").toBool()) {
      QScreen* screen = dialog->screen() ? dialog->screen() : QGuiApplication::primaryScreen();
      if (screen) {
        const QRect area = screen->availableGeometry();
        const QSize size = dialog->frameGeometry().size().expandedTo(dialog->size());
        dialog->move(area.center() - QPoint(size.width() / 2, size.height() / 2));
      }
      dialog->setProperty("kvPlaced", true);
    }
    dialog->show();
  }
  dialog->raise();
  dialog->activateWindow();
}

}  // namespace kv
