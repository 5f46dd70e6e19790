// Opens every tool window of the arena from its menu item, as a player
// would, under whatever display and window manager it is started on, and
// prints where each one landed: its frame, whether it lies on the screen's
// available area, and how much of the main window it covers. The exit
// status is 1 when a window reaches beyond the screen. places.sh runs it on
// virtual screens of the sizes a player meets.
//   arena_window_places
#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QMenu>
#include <QScreen>

#include <cstdio>

#include "shotkit.h"
#include "program.h"
#include "uMain.h"

using shotkit::Wait;

namespace {

QString Text(const QRect& r) {
  return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

}  // namespace

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  app.setQuitOnLastWindowClosed(false);
  kv::TArenaProgram program;
  kv::TfrmMain& main = *program.frmMain;
  main.show();
  Wait(800);
  const QRect area = main.screen()->availableGeometry();
  std::printf("screen %s, main window %s\n", qPrintable(Text(area)), qPrintable(Text(main.frameGeometry())));
  int status = 0;
  for (const char* name : {"mnuMemory", "mnuInspector", "mnuChart", "mnuBreakpoints", "mnuTournament", "mnuEvolve"}) {
    auto* item = main.findChild<QAction*>(QString::fromLatin1(name));
    if (!item) continue;
    item->trigger();
    Wait(600);
    QWidget* window = QApplication::activeWindow();
    if (!window || window == &main) {
      std::printf("%-15s did not come up\n", name);
      status = 1;
      continue;
    }
    const QRect frame = window->frameGeometry();
    if (qEnvironmentVariableIsSet("KV_PLACES_HINTS"))
      std::printf("  minimum %dx%d, hint %dx%d, margins %d %d\n", window->minimumSizeHint().width(), window->minimumSizeHint().height(),
                  window->sizeHint().width(), window->sizeHint().height(), frame.width() - window->width(), frame.height() - window->height());
    const QRect over = frame.intersected(main.frameGeometry());
    const bool inside = area.contains(frame);
    std::printf("%-15s %-22s %s, covers %d%% of the main window\n", name, qPrintable(Text(frame)),
                inside ? "on the screen" : "OFF THE SCREEN",
                over.isEmpty() ? 0 : 100 * over.width() * over.height() / (main.frameGeometry().width() * main.frameGeometry().height()));
    if (!inside) status = 1;
  }
  return status;
}
