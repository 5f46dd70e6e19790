#include "showdialog.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QSettings>
#include <QWidget>

namespace kv {

namespace {

// Watches one dialog and, when it hides while it holds the focus, activates
// the window it was last shown from.
class TFocusReturn : public QObject {
 public:
  explicit TFocusReturn(QWidget* dialog) : QObject(dialog), dialog_(dialog) { dialog->installEventFilter(this); }

  QPointer<QWidget> Origin;

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == dialog_ && event->type() == QEvent::Hide && Origin) {
      // A dialog hidden while another window is active (never the case when
      // its own buttons hide it) leaves that window alone.
      const QWidget* active = QApplication::activeWindow();
      if (active == nullptr || active == dialog_) ReturnFocus(Origin);
    }
    return false;
  }

 private:
  QWidget* dialog_;
};

TFocusReturn* FocusReturnOf(QWidget* dialog) {
  // The watcher has no meta-object of its own, so findChild cannot tell it
  // from other children.
  for (QObject* child : dialog->children())
    if (auto* watcher = dynamic_cast<TFocusReturn*>(child)) return watcher;
  return new TFocusReturn(dialog);
}

}  // namespace

void ShowDialog(QWidget* dialog) {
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
    QWidget* origin = QApplication::activeWindow();
    if (origin == nullptr || origin == dialog)
      origin = dialog->parentWidget() ? dialog->parentWidget()->window() : nullptr;
    FocusReturnOf(dialog)->Origin = origin;
    dialog->show();
  }
  dialog->raise();
  dialog->activateWindow();
}

void ReturnFocus(QWidget* window) {
  if (window == nullptr) return;
  window = window->window();
  if (!window->isVisible() || (window->windowState() & Qt::WindowMinimized)) return;
  window->activateWindow();
}

void KeepNoSettings() {
  // A path below a device: the folder can never be made, so nothing is
  // written, and nothing is read back at the next start.
  for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
    QSettings::setPath(format, QSettings::UserScope, QStringLiteral("/dev/null/settings"));
}

}  // namespace kv
