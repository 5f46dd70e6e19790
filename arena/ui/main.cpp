// KvFrontend, the arena program.
#include <QApplication>

#include "program.h"
#include "showdialog.h"
#include "uMain.h"

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  // The name the desktop shows for the running program; the main window's
  // own caption is "Kravlon".
  QApplication::setApplicationName(QStringLiteral("Kravlon Frontend"));
  // The program ends when the main window closes, whatever dialogs are open.
  app.setQuitOnLastWindowClosed(false);

  kv::TArenaProgram program;
  kv::ShowDialog(program.frmMain.get());
  return QApplication::exec();
}
