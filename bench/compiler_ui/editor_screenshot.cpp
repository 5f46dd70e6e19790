// Takes the picture of the editor for docs/compiler.md: the compiler window
// with a source chosen, Edit pressed, the warnings shown, then the editor
// window grabbed into a PNG. Run it on a real X server (screenshots.sh
// starts Xvfb), so that fonts and styles are those a user sees.
//   editor_screenshot SOURCE OUTPUT.png
#include <QApplication>
#include <QListWidget>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>

#include <cstdio>

#include "sourceedit.h"
#include "uCompile.h"
#include "uEditor.h"

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Kravlon Comiler"));
  if (argc != 3) {
    std::fprintf(stderr, "usage: editor_screenshot SOURCE OUTPUT.png\n");
    return 2;
  }
  const QString source = QString::fromLocal8Bit(argv[1]);
  const QString output = QString::fromLocal8Bit(argv[2]);

  kv::TfrmCompile frmCompile;
  kv::TfrmEditor frmEditor;
  frmCompile.frmEditor = &frmEditor;
  frmEditor.frmCompile = &frmCompile;
  frmCompile.ExecuteOpenDialog = [&](const QStringList&, const QString&) { return std::optional<QString>(source); };
  frmCompile.show();
  frmCompile.btnChooseSourceFile->click();
  frmCompile.btnEdit->click();
  frmEditor.resize(640, 420);
  // The cursor on the last message, as after pressing Enter on it in the
  // list.
  if (const int last = frmEditor.lstDiagnostics->count() - 1; last >= 0) {
    frmEditor.lstDiagnostics->setCurrentRow(last);
    frmEditor.lstDiagnosticsActivate(frmEditor.lstDiagnostics->item(last));
  }
  int status = 1;
  QTimer::singleShot(800, [&] {
    status = frmEditor.grab().save(output) ? 0 : 1;
    if (status != 0) std::fprintf(stderr, "cannot write %s\n", argv[2]);
    QApplication::quit();
  });
  QApplication::exec();
  return status;
}
