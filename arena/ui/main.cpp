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
#include <string_view>
#include <vector>

#include "program.h"
#include "showdialog.h"
#include "uMain.h"
#include "uNew.h"

#ifndef KV_VERSION
#error "KV_VERSION must hold the project's version"
#endif

namespace {

// The command line after Qt took its own options out of it.
void DescribeCommandLine(CLI::App& cli, std::vector<std::string>& images) {
  cli.description("KvFrontend: the Kravlon arena. Program images named here become players of a new game.");
  cli.add_option("images", images, "program images (*.kvp) to add as players; New Game opens ready for Ok");
  cli.set_version_flag("--version", std::string("KvFrontend ") + KV_VERSION);
  cli.footer("Qt's own options, such as -platform NAME or -style NAME, come before the images.");
}

// --help and --version print their text and need no window: they are
// answered before QApplication, which aborts where there is no display.
bool AsksOnlyForText(int argc, char* argv[]) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--") return false;
    if (arg == "-h" || arg == "--help" || arg == "--version") return true;
  }
  return false;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (AsksOnlyForText(argc, argv)) {
    CLI::App cli;
    std::vector<std::string> images;
    DescribeCommandLine(cli, images);
    // Qt's options (-platform NAME, ...) are not the tool's own: help is
    // given whatever else the line holds.
    cli.allow_extras();
    try {
      cli.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
      return cli.exit(e);
    }
    return 0;
  }

  // Qt takes its own options (-platform, -display, ...) out of argv first.
  QApplication app(argc, argv);
  // The name the desktop shows for the running program; the main window's
  // own caption is "Kravlon".
  QApplication::setApplicationName(QStringLiteral("Kravlon Frontend"));
  // The program ends when the main window closes, whatever dialogs are open.
  app.setQuitOnLastWindowClosed(false);
  kv::KeepNoSettings();

  CLI::App cli;
  std::vector<std::string> images;
  DescribeCommandLine(cli, images);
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
