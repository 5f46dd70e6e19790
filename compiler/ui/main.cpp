// KvCompiler: the compiler window and its About dialog.
#include <QApplication>

#include "showdialog.h"
#include "uAbout.h"
#include "uCompile.h"
#include "uEditor.h"

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Kravlon Comiler"));
  kv::KeepNoSettings();

  // The windows live on the stack after app, so they are destroyed before it, and the pointers
  // between them are set before the first one is shown.
  kv::TfrmCompile frmCompile;
  kv::TfrmAbout frmAbout;
  frmCompile.frmAbout = &frmAbout;
  kv::TfrmEditor frmEditor;
  frmCompile.frmEditor = &frmEditor;
  frmEditor.frmCompile = &frmCompile;

  frmCompile.show();
  return QApplication::exec();
}
