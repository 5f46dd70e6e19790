// Speed of a match in the real arena window, visible and minimised, against
// the headless engine on the same programs.
//
// Two matches: two single-PC crawlers (DUB 0 3, painting three cells a
// round each), and fifteen spawners that grow to 100 PCs each and keep
// writing. Each match runs in the window by pressing Play and is stopped by
// a timer through the Stop button, alternating visible and minimised runs so
// that both see the same machine; the headless engine then runs the same
// programs without picture or message step.
//
// Run it under an X server with a window manager, so that minimising means
// something (bench/arena_ui/run_bench.sh starts Xvfb and openbox).
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QCheckBox>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "../../tests/support/imagebytes.h"
#include "bench_matches.h"
#include "filesetup.h"
#include "program.h"
#include "showdialog.h"
#include "uMain.h"
#include "uNew.h"

namespace {

using namespace kvbench;

struct TFigures {
  double Rounds = 0;        // per second
  double Instructions = 0;  // per second
  double Paints = 0;        // repaints of the picture per second
};

// Counts rounds (one message step each) and passes every hook on to the window.
struct TCounter {
  kv::TDisplayHooks Inner;
  uint64_t Rounds = 0;
};

void CountClear(void* c) {
  auto* t = static_cast<TCounter*>(c);
  if (t->Inner.ClearPicture) t->Inner.ClearPicture(t->Inner.Context);
}
void CountStep(void* c) {
  auto* t = static_cast<TCounter*>(c);
  ++t->Rounds;
  if (t->Inner.ProcessMessages) t->Inner.ProcessMessages(t->Inner.Context);
}
void CountStopped(void* c) {
  auto* t = static_cast<TCounter*>(c);
  if (t->Inner.SetStoppedState) t->Inner.SetStoppedState(t->Inner.Context);
}

class TPaintCounter : public QObject {
 public:
  int Paints = 0;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++Paints;
    return false;
  }
};

QString WriteImage(const QTemporaryDir& dir, const QString& name, const std::vector<int32_t>& cells) {
  const QString path = dir.filePath(name + ".kvp");
  QFile file(path);
  const QByteArray bytes = QByteArray::fromStdString(kvtest::ImageBytes(cells));
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) qFatal("cannot write %s", qPrintable(path));
  return path;
}

void Wait(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Waits until the window manager has carried out the change of state.
bool WaitFor(const std::function<bool()>& done) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  Wait(200);
  return done();
}

// A New Game through the dialog, its questions answered here.
void NewGame(kv::TArenaProgram& program, const QTemporaryDir& dir, const TMatch& match) {
  kv::TfrmNew& dialog = *program.frmNew;
  while (dialog.lstPlayers->count() > 0) delete dialog.lstPlayers->item(0);
  const QString path = WriteImage(dir, QString::fromLatin1(match.Name).replace(' ', '_'), match.Program);
  for (int i = 0; i < match.Players; ++i) {
    dialog.Boxes.InputBox = [i](QWidget*, const QString&, const QString&, const QString&) {
      return QStringLiteral("P%1").arg(i + 1);
    };
    dialog.OpenDialog.Ask = [path](QWidget*, const QString&, const QString&) { return std::optional<QString>(path); };
    // Distinct bright colours around the colour wheel.
    const QColor colour = QColor::fromHsv((i * 360 / match.Players) % 360, 200, 255);
    dialog.ColorDialog.Ask = [colour](QWidget*, kv::TColor) {
      return std::optional<kv::TColor>(colour.rgb() & 0xFFFFFFu);
    };
    dialog.btnAddPlayer->click();
    dialog.btnChooseProgram->click();
    dialog.btnChooseColor->click();
  }
  dialog.chkDUB->setChecked(match.Dub);
  dialog.Boxes.Error = [](QWidget*, const QString& text) { qFatal("setup failed: %s", qPrintable(text)); };
  dialog.btnOk->click();
}

// One run in the window: Play, and Stop after the set time.
TFigures RunInWindow(kv::TArenaProgram& program, TCounter& counter, TPaintCounter& paints) {
  kv::TfrmMain& main = *program.frmMain;
  kv::TArena& arena = *program.Arena;
  QTimer stop;
  stop.setSingleShot(true);
  stop.callOnTimeout([&] { main.btnStop->click(); });
  stop.start(static_cast<int>(SecondsPerRun * 1000));
  const uint64_t rounds0 = counter.Rounds;
  const uint64_t instructions0 = arena.InstructionsExecuted;
  const int paints0 = paints.Paints;
  const auto t0 = Clock::now();
  main.btnPlayPause->click();
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  return TFigures{double(counter.Rounds - rounds0) / seconds,
                  double(arena.InstructionsExecuted - instructions0) / seconds,
                  double(paints.Paints - paints0) / seconds};
}

// The same programs in a bare engine: no picture, no message step beyond a
// round count and a look at the clock every 1024 rounds.
class THeadless {
 public:
  THeadless(const QTemporaryDir& dir, const TMatch& match) : arena_(std::make_unique<kv::TArena>()) {
    arena_->SetDefaults();
    std::vector<kv::TSetupEntry> entries;
    const QString path = dir.filePath(QString::fromLatin1(match.Name).replace(' ', '_') + ".kvp");
    for (int i = 0; i < match.Players; ++i)
      entries.push_back({QStringLiteral("P%1").arg(i + 1).toStdString(), QFile::encodeName(path).toStdString(),
                         kv::ColorWhite});
    kv::TSetupOptions options;
    options.Match.Dub = match.Dub;
    if (!kv::SetUpMatch(*arena_, entries, options).Ok) qFatal("headless setup failed");
    arena_->Hooks.Context = this;
    arena_->Hooks.ProcessMessages = [](void* c) {
      auto* self = static_cast<THeadless*>(c);
      if ((++self->rounds_ & 1023) == 0 && Clock::now() >= self->deadline_) self->arena_->Running = false;
    };
  }

  TFigures Run() {
    const uint64_t rounds0 = rounds_;
    const uint64_t instructions0 = arena_->InstructionsExecuted;
    const auto t0 = Clock::now();
    deadline_ = t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(SecondsPerRun));
    arena_->Running = true;
    arena_->Run();
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    return TFigures{double(rounds_ - rounds0) / seconds, double(arena_->InstructionsExecuted - instructions0) / seconds,
                    0};
  }

 private:
  std::unique_ptr<kv::TArena> arena_;
  uint64_t rounds_ = 0;
  Clock::time_point deadline_;
};

TFigures Median(std::vector<TFigures> runs) {
  auto median = [&](double TFigures::*field) {
    std::vector<double> v;
    for (const TFigures& f : runs) v.push_back(f.*field);
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  return TFigures{median(&TFigures::Rounds), median(&TFigures::Instructions), median(&TFigures::Paints)};
}

void Print(const char* match, const char* mode, const TFigures& f, const char* note) {
  std::printf("%-22s %-10s %14.0f %16.0f %9.1f  %s\n", match, mode, f.Rounds, f.Instructions, f.Paints, note);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Kravlon Frontend"));
  QTemporaryDir dir;

  kv::TArenaProgram program;
  kv::TfrmMain& main = *program.frmMain;
  kv::ShowDialog(&main);
  if (!WaitFor([&] { return main.windowHandle() && main.windowHandle()->isExposed(); }))
    std::printf("note: the window was never exposed\n");

  TCounter counter{program.Arena->Hooks};
  program.Arena->Hooks = kv::TDisplayHooks{&counter, &CountClear, &CountStep, &CountStopped};
  TPaintCounter paints;
  main.imgMem->installEventFilter(&paints);

  std::printf("platform %s, %.1f s per run, median of %d runs per mode\n",
              qPrintable(QGuiApplication::platformName()), SecondsPerRun, RunsPerMode);
  std::printf("%-22s %-10s %14s %16s %9s\n", "match", "mode", "rounds/s", "instructions/s", "paints/s");

  const std::vector<TMatch> matches = {{"2 crawlers", Crawler, 2, true}, {"15 spawners", Spawner, 15, false}};
  for (const TMatch& match : matches) {
    NewGame(program, dir, match);
    THeadless headless(dir, match);
    std::vector<TFigures> visible;
    std::vector<TFigures> minimised;
    std::vector<TFigures> bare;
    bool minimisedForReal = true;
    for (int run = 0; run < RunsPerMode; ++run) {
      main.showNormal();
      WaitFor([&] { return main.windowHandle()->isExposed(); });
      visible.push_back(RunInWindow(program, counter, paints));
      main.showMinimized();
      minimisedForReal &= WaitFor([&] { return !main.windowHandle()->isExposed(); });
      minimised.push_back(RunInWindow(program, counter, paints));
      bare.push_back(headless.Run());
    }
    main.showNormal();
    WaitFor([&] { return main.windowHandle()->isExposed(); });
    const TFigures v = Median(visible);
    const TFigures m = Median(minimised);
    const TFigures h = Median(bare);
    char note[128];
    std::snprintf(note, sizeof note, "%.0f%% of minimised, %.0f%% of headless", 100 * v.Instructions / m.Instructions,
                  100 * v.Instructions / h.Instructions);
    Print(match.Name, "visible", v, note);
    std::snprintf(note, sizeof note, "%.0f%% of headless%s", 100 * m.Instructions / h.Instructions,
                  minimisedForReal ? "" : " (the window stayed exposed: no window manager?)");
    Print(match.Name, "minimised", m, note);
    Print(match.Name, "headless", h, "");
  }
  return 0;
}
