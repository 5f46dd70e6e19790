// Takes the pictures of going back for the player's guide from a match of
// the example programs: Run to Round plays 1500 rounds, Step Back goes back
// three of them, and the screen is grabbed with the Debug menu open on
// Step Back and the cell window beside the main window, telling who last
// wrote a cell by the spawner's first PC.
//   arena_travel_shots OUTPUT_FOLDER
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>

#include <cstdio>
#include <optional>
#include <vector>

#include "shotkit.h"
#include "compiletext.h"
#include "program.h"
#include "showdialog.h"
#include "travel.h"
#include "uCellWindow.h"
#include "uMain.h"
#include "views.h"

using shotkit::Wait;

namespace {

// Saves the part of the screen that area covers (the windows with their
// frames), not the empty screen around them.
void SaveScreen(const QString& path, const QRect& area) {
  const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
  if (!shot.save(path)) qFatal("cannot write %s", qPrintable(path));
  std::printf("saved %s\n", qPrintable(path));
}

}  // namespace

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: arena_travel_shots OUTPUT_FOLDER\n");
    return 2;
  }
  const QDir out(QString::fromLocal8Bit(argv[1]));
  kv::TArenaProgram program;
  kv::TfrmMain& main = *program.frmMain;
  kv::TViews& views = *main.findChild<kv::TViews*>();
  kv::TTravel& travel = *main.findChild<kv::TTravel*>();
  kv::TArena& arena = *program.Arena;

  const std::vector<std::pair<const char*, kv::TColor>> players = {
      {"crawler", 0xE03030}, {"spawner", 0x3070FF}, {"replicator", 0x40C040}, {"bomber", 0xFFC020}};
  std::vector<std::vector<int32_t>> images;
  for (const auto& p : players) images.push_back(shotkit::CompileExample(p.first));
  kv::TMatch match;
  for (size_t i = 0; i < players.size(); ++i)
    match.Players.push_back({players[i].first, images[i], players[i].second, players[i].first});
  match.Start = 20150;
  match.Options = {.Dub = true, .Exe = true};
  if (!arena.SetUp(match).Ok) qFatal("setup failed");
  main.ShowMatchReady();
  kv::ShowDialog(&main);
  Wait(300);
  main.move(QGuiApplication::primaryScreen()->availableGeometry().topLeft());
  Wait(300);

  main.AskRound = [](QWidget*, uint64_t) { return std::optional<uint64_t>(1500); };
  main.mnuRunTo->trigger();
  for (int i = 0; i < 3; ++i) travel.mnuStepBack->trigger();
  std::printf("at round %llu\n", static_cast<unsigned long long>(arena.Rounds));
  views.mnuInspector->trigger();
  // The first cell from the spawner's first PC on that an instruction wrote
  // before this round, so that the button to its round is on.
  int32_t cell = arena.Players[1].PC[1];
  for (int i = 0; i < 200; ++i, cell = kv::AddrAdd(cell, 1)) {
    const auto write = travel.History().LastWrite(arena, cell);
    if (write && *write && (*write)->Round < arena.Rounds) break;
  }
  views.Select(cell);
  Wait(300);
  main.activateWindow();
  main.raise();
  Wait(300);
  main.mnuDebug->popup(main.mapToGlobal(main.MainMenu1->actionGeometry(main.mnuDebug->menuAction()).bottomLeft()));
  main.mnuDebug->setActiveAction(travel.mnuStepBack);
  Wait(500);
  std::printf("last write: %s\n", qPrintable(views.frmInspector->lblLastWrite->text()));
  SaveScreen(out.filePath("arena-step-back.png"), main.frameGeometry().united(views.frmInspector->frameGeometry()));
  main.mnuDebug->hide();
  return 0;
}
