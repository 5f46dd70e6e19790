// Sets the scene for the pictures of docs/compiler.md: the compiler window
// with a source chosen and compiled, and the editor opened on it by Edit,
// its last message selected. The windows stay up for a few seconds while
// screenshots.sh takes them from the screen with their frames.
//   editor_screenshot SOURCE [SECONDS]
#include <QApplication>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>

#include <cstdio>

#include "uCompile.h"
#include "uEditor.h"

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Kravlon Comiler"));
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: editor_screenshot SOURCE [SECONDS]\n");
    return 2;
  }
  const QString source = QString::fromLocal8Bit(argv[1]);
  const int seconds = argc == 3 ? std::atoi(argv[2]) : 5;

  kv::TfrmCompile frmCompile;
  kv::TfrmEditor frmEditor;
  frmCompile.frmEditor = &frmEditor;
  frmEditor.frmCompile = &frmCompile;
  frmCompile.ExecuteOpenDialog = [&](const QStringList&, const QString&) { return std::optional<QString>(source); };
  frmCompile.move(20, 20);
  frmCompile.show();
  frmCompile.btnChooseSourceFile->click();
  frmCompile.btnCompile->click();
  // The editor places itself beside the compiler window, as it does for a
  // player; the screen the script gives is wide enough for both.
  frmEditor.resize(640, 420);
  frmCompile.btnEdit->click();
  // The cursor on the last message, as after pressing Enter on it in the
  // list.
  if (const int last = frmEditor.lstDiagnostics->count() - 1; last >= 0) {
    frmEditor.lstDiagnostics->setCurrentRow(last);
    frmEditor.lstDiagnosticsActivate(frmEditor.lstDiagnostics->item(last));
  }
  QTimer::singleShot(seconds * 1000, [&] {
    frmEditor.hide();
    QApplication::quit();
  });
  return QApplication::exec();
}
