// Speed of a match in the arena window at full speed with the Memory,
// Inspector and Chart windows open, against the same match with them
// closed. The windows read the arena once per display frame, and the chart's
// counts are taken a few hundred times per doubling of the rounds whether
// the windows are open or not, so the ratio should stay near 1 whatever the
// match.
//
// Two matches: two single-PC crawlers (DUB 0 3; cheap rounds, so the cost
// per frame shows most) and fifteen spawners that grow to 100 PCs each.
// Runs alternate between closed and open windows, so that both see the same
// machine, and the medians are compared. In the open runs the Memory window
// shows 2x, the Inspector follows player 1's first PC, the Chart draws live.
//
// Run it under an X server with a window manager
// (bench/arena_views/run_bench.sh starts Xvfb and openbox).
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

#include "bench_matches.h"
#include "program.h"
#include "showdialog.h"
#include "uChart.h"
#include "uCellWindow.h"
#include "uMain.h"
#include "uMemory.h"
#include "views.h"

namespace {

using namespace kvbench;

void Wait(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Sets the match up straight in the engine, as New Game's Ok does, and
// tells the windows.
void SetUp(kv::TArenaProgram& program, const TMatch& match) {
  kv::TArena& arena = *program.Arena;
  kv::TMatch setup;
  for (int i = 0; i < match.Players; ++i) {
    const QColor colour = QColor::fromHsv((i * 360 / match.Players) % 360, 200, 255);
    setup.Players.push_back({"P" + std::to_string(i + 1), match.Program, colour.rgb() & 0xFFFFFFu, ""});
  }
  setup.Start = 1234;
  setup.Options.Dub = match.Dub;
  if (!arena.SetUp(setup).Ok) qFatal("setup failed");
  program.frmMain->NotifyMatchSetUp();
}

// One run at full speed: Play, and Stop after the set time. Rounds per second.
double Run(kv::TArenaProgram& program) {
  kv::TfrmMain& main = *program.frmMain;
  kv::TArena& arena = *program.Arena;
  QTimer stop;
  stop.setSingleShot(true);
  stop.callOnTimeout([&] { main.btnStopClick(); });
  stop.start(static_cast<int>(SecondsPerRun * 1000));
  const uint64_t rounds0 = arena.Rounds;
  const auto t0 = Clock::now();
  main.btnPlayPauseClick();
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  return double(arena.Rounds - rounds0) / seconds;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  kv::TArenaProgram program;
  kv::TfrmMain& main = *program.frmMain;
  kv::TViews& views = *main.findChild<kv::TViews*>();
  kv::ShowDialog(&main);
  Wait(500);
  // Arguments name the windows to open (memory, inspector, chart); all three
  // without any.
  std::vector<QWidget*> windows;
  const QStringList args = QCoreApplication::arguments().mid(1);
  if (args.isEmpty() || args.contains("memory")) windows.push_back(views.frmMemory);
  if (args.isEmpty() || args.contains("inspector")) windows.push_back(views.frmInspector);
  if (args.isEmpty() || args.contains("chart")) windows.push_back(views.frmChart);
  views.frmMemory->cmbZoom->setCurrentIndex(2);

  std::printf("platform %s, %.1f s per run, median of %d runs per mode\n",
              qPrintable(QGuiApplication::platformName()), SecondsPerRun, RunsPerMode);
  std::printf("%-14s %14s %14s %8s\n", "match", "closed r/s", "open r/s", "ratio");
  bool ok = true;
  for (const TMatch& match : {TMatch{"2 crawlers", Crawler, 2, true}, TMatch{"15 spawners", Spawner, 15, false}}) {
    std::vector<double> closed, open;
    for (int run = 0; run < RunsPerMode; ++run) {
      // A fresh match each time, so that the open and closed runs play the
      // same rounds (the crawlers end their match by running into each other).
      for (QWidget* w : windows) w->hide();
      Wait(100);
      SetUp(program, match);
      closed.push_back(Run(program));
      SetUp(program, match);
      for (QWidget* w : windows) kv::ShowDialog(w);
      views.frmInspector->Follow(0, 1);
      Wait(300);
      open.push_back(Run(program));
    }
    const double c = Median(closed), o = Median(open);
    std::printf("%-14s %14.0f %14.0f %8.2f\n", match.Name, c, o, o / c);
    std::fflush(stdout);
    ok &= o >= 0.8 * c;
  }
  for (QWidget* w : windows) w->hide();
  return ok ? 0 : 1;
}
