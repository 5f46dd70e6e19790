// Takes the pictures of the Memory, Inspector, Chart and Breakpoints windows
// for the player's guide from a real match of the example programs: the
// windows open from the View menu beside the main window, Run to Round
// plays 2500 rounds, and each window is then grabbed, and the whole screen
// with them. The match then plays on from Play until one of three
// breakpoints stops it. Last, a fresh match runs long for the chart with a
// logarithmic rounds axis.
//   arena_views_shots OUTPUT_FOLDER
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSpinBox>
#include <QTimer>
#include <QToolButton>
#include <QTableWidget>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "shotkit.h"
#include "compiletext.h"
#include "program.h"
#include "uBreakpoints.h"
#include "showdialog.h"
#include "uChart.h"
#include "uCellWindow.h"
#include "uMain.h"
#include "uMemory.h"
#include "views.h"

using shotkit::Wait;

namespace {

void Save(QWidget* window, const QString& path) {
  if (!window->grab().save(path)) qFatal("cannot write %s", qPrintable(path));
  std::printf("saved %s\n", qPrintable(path));
}

}  // namespace

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: arena_views_shots OUTPUT_FOLDER\n");
    return 2;
  }
  const QDir out(QString::fromLocal8Bit(argv[1]));
  kv::TArenaProgram program;
  kv::TfrmMain& main = *program.frmMain;
  kv::TViews& views = *main.findChild<kv::TViews*>();
  kv::TArena& arena = *program.Arena;

  struct TPlayer {
    const char* Name;
    const char* Program;
    kv::TColor Color;
  };
  const std::vector<TPlayer> players = {{"Ruby", "crawler", 0xE03030},
                                        {"Cobalt", "spawner", 0x3070FF},
                                        {"Moss", "replicator", 0x40C040},
                                        {"Amber", "bomber", 0xFFC020},
                                        {"Orchid", "scanner", 0xE040FF}};
  std::vector<std::vector<int32_t>> images;
  for (const TPlayer& p : players) images.push_back(shotkit::CompileExample(p.Program));
  kv::TMatch match;
  for (size_t i = 0; i < players.size(); ++i)
    match.Players.push_back({players[i].Name, images[i], players[i].Color, players[i].Program});
  match.Start = 20150;
  match.Options = {.Dub = true, .Exe = true};
  if (!arena.SetUp(match).Ok) qFatal("setup failed");
  main.ShowMatchReady();
  kv::ShowDialog(&main);
  Wait(300);  // the window manager's frame first
  main.move(QGuiApplication::primaryScreen()->availableGeometry().topLeft());
  Wait(300);

  views.mnuMemory->trigger();
  views.mnuInspector->trigger();
  views.mnuChart->trigger();
  views.frmMemory->cmbZoom->setCurrentIndex(2);
  views.frmInspector->Follow(2, 1);  // the replicator's first PC
  uint64_t target = 2500;
  main.AskRound = [&target](QWidget*, uint64_t) { return std::optional<uint64_t>(target); };
  main.mnuRunTo->trigger();
  Wait(300);
  views.frmChart->Refresh(true);
  // The memory window around the followed PC.
  const QPointF c = views.frmMemory->viwMemory->CellCentre(views.Selected());
  views.frmMemory->scrMemory->ensureVisible(int(c.x()), int(c.y()), 300, 150);
  views.frmMemory->Refresh();
  Wait(300);
  Save(views.frmMemory, out.filePath("arena-memory.png"));
  Save(views.frmInspector, out.filePath("arena-cells.png"));
  Save(views.frmChart, out.filePath("arena-chart.png"));
  main.activateWindow();
  main.raise();
  Wait(500);
  const QPixmap screen = QGuiApplication::primaryScreen()->grabWindow(0);
  if (!screen.save(out.filePath("arena-workbench.png"))) qFatal("cannot write the screen");
  std::printf("saved %s\n", qPrintable(out.filePath("arena-workbench.png")));

  // Three breakpoints, the first turned off: a write to a cell, the
  // replicator's first PC where it stands (Play then stops before the next
  // round), and the crawler's end.
  const int32_t replicatorPc = arena.Players[2].PC[1];
  kv::TfrmBreakpoints& breakpoints = *program.frmBreakpoints;
  main.mnuBreakpoints->trigger();
  const auto add = [&](int kind, int address, int player) {
    breakpoints.cmbKind->setCurrentIndex(kind);
    breakpoints.spnAddress->setValue(address);
    breakpoints.cmbPlayer->setCurrentIndex(player);
    breakpoints.btnAdd->click();
  };
  add(1, 68190, 0);
  breakpoints.lstBreakpoints->item(0)->setCheckState(Qt::Unchecked);
  add(0, replicatorPc, 0);
  add(2, 0, 0);
  QTimer::singleShot(10000, &main, [&] { main.btnStop->click(); });  // in case none hits
  main.SetStoppedState();  // the rounds so far were played without the controls
  main.btnPlayPause->click();
  std::printf("stopped after %llu rounds\n", static_cast<unsigned long long>(arena.Rounds));
  Wait(300);
  Save(&breakpoints, out.filePath("arena-breakpoints.png"));

  // A long match, without breakpoints, on a logarithmic rounds axis.
  while (breakpoints.lstBreakpoints->count() > 0) {
    breakpoints.lstBreakpoints->setCurrentRow(0);
    breakpoints.btnRemove->click();
  }
  breakpoints.hide();
  match.Start = 4321;
  if (!arena.SetUp(match).Ok) qFatal("setup failed");
  main.ShowMatchReady();
  target = 200000;
  main.mnuRunTo->trigger();
  std::printf("long match: %llu rounds\n", static_cast<unsigned long long>(arena.Rounds));
  views.frmChart->chkLog->setChecked(true);
  views.frmChart->Refresh(true);
  Wait(300);
  Save(views.frmChart, out.filePath("arena-chart-long.png"));
  return 0;
}
