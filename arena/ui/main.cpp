// KvFrontend, the arena program.
//
//   KvFrontend [IMAGE.kvp ...]
//
// Program images named on the command line are added to the New Game list
// as players named after their files, and New Game opens ready for Ok.
#include <QApplication>
#include <QFile>
#include <QStringList>

#include <CLI/CLI.hpp>

#include <algorithm>
#include <string>
#include <vector>

#include "program.h"
#include "showdialog.h"
#include "uMain.h"
#include "uNew.h"

int main(int argc, char* argv[]) {
  // Qt takes its own options (-platform, -display, ...) out of argv first.
  QApplication app(argc, argv);
  // The name the desktop shows for the running program; the main window's
  // own caption is "Kravlon".
  QApplication::setApplicationName(QStringLiteral("Kravlon Frontend"));
  // The program ends when the main window closes, whatever dialogs are open.
  app.setQuitOnLastWindowClosed(false);
  kv::KeepNoSettings();

  CLI::App cli{"KvFrontend: the Kravlon arena. Program images named here become players of a new game."};
  std::vector<std::string> images;
  cli.add_option("images", images, "program images (*.kvp) to add as players; New Game opens ready for Ok");
  try {
    cli.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return cli.exit(e);
  }

  kv::TArenaProgram program;
  kv::ShowDialog(program.frmMain.get());
  if (!images.empty()) {
    QStringList paths;
    for (const std::string& image : images) paths << QFile::decodeName(image.c_str());
    program.frmNew->AddProgramFiles(paths);
    kv::ShowDialog(program.frmNew);
  }
  return QApplication::exec();
}
