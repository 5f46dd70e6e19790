// Takes the picture of the Evolve window for the player's guide from a real
// run against three of the examples: the window opens from the Tools menu
// beside the main window, breeds for some generations, and its champion is
// set up in the main window against the bomber. The frame of the window is
// printed ("frame W H X Y") for screenshots.sh, which takes the picture.
// Then it measures how long Stop takes to end runs of the real size (all
// nine examples, the default population, matches and round cap) stopped at
// a few moments, and prints the times.
//   arena_evolve_shots WORK_FOLDER
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QTableWidget>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "shotkit.h"
#include "compiletext.h"
#include "imageformat.h"
#include "program.h"
#include "showdialog.h"
#include "uEvolve.h"
#include "uMain.h"

using shotkit::Wait;

namespace {

// Waits until the window's run has ended; false after limitMs.
bool WaitForEnd(kv::TfrmEvolve& window, int limitMs) {
  QElapsedTimer t;
  t.start();
  while (window.Busy() && t.elapsed() < limitMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  QCoreApplication::processEvents();
  return !window.Busy();
}

// The example compiled into an image file in folder; its path.
QString ExampleImage(const QDir& folder, const QString& name) {
  QFile source(QStringLiteral(KV_EXAMPLES "/%1.kvs").arg(name));
  if (!source.open(QIODevice::ReadOnly)) qFatal("cannot read %s", qPrintable(source.fileName()));
  const QByteArray text = source.readAll();
  const kv::TCompiledText compiled = kv::CompileText(std::string_view(text.constData(), size_t(text.size())));
  if (!compiled.Ok) qFatal("cannot compile %s", qPrintable(name));
  const QString path = folder.filePath(name + QStringLiteral(".kvp"));
  QFile image(path);
  const std::string bytes = kv::BytesFromCells(compiled.Cells);
  if (!image.open(QIODevice::WriteOnly) || image.write(bytes.data(), qint64(bytes.size())) != qint64(bytes.size()))
    qFatal("cannot write %s", qPrintable(path));
  return path;
}

}  // namespace

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: arena_evolve_shots WORK_FOLDER\n");
    return 2;
  }
  const QDir work(QString::fromLocal8Bit(argv[1]));
  kv::TArenaProgram program;
  kv::TfrmMain& main = *program.frmMain;
  kv::ShowDialog(&main);
  Wait(300);
  main.move(QGuiApplication::primaryScreen()->availableGeometry().topLeft());
  Wait(300);
  main.findChild<QAction*>(QStringLiteral("mnuEvolve"))->trigger();
  kv::TfrmEvolve& window = *main.findChild<kv::TfrmEvolve*>(QStringLiteral("frmEvolve"));
  Wait(300);

  window.AddBenchmarkFiles({ExampleImage(work, QStringLiteral("bomber")), ExampleImage(work, QStringLiteral("scanner")),
                            ExampleImage(work, QStringLiteral("squares"))});
  window.spnPopulation->setValue(40);
  window.spnLength->setValue(40);
  window.spnMatches->setValue(6);
  window.spnGenerations->setValue(40);
  window.spnRounds->setValue(20000);
  window.chkDUB->setChecked(true);
  window.edtSeed->setText(QStringLiteral("2027"));
  window.spnThreads->setValue(2);
  window.edtFolder->setText(work.filePath(QStringLiteral("evolve-run")));
  window.btnStart->click();
  if (!WaitForEnd(window, 600000)) qFatal("the run did not end");
  window.tblHall->setCurrentCell(0, 0);
  window.cmbOpponent->setCurrentIndex(0);
  window.btnWatch->click();
  window.activateWindow();
  window.raise();
  Wait(800);
  const QRect frame = window.frameGeometry();
  std::printf("frame %d %d %d %d\n", frame.width(), frame.height(), frame.x(), frame.y());
  std::fflush(stdout);
  QElapsedTimer taken;
  taken.start();
  while (!QFile::exists(work.filePath(QStringLiteral("taken"))) && taken.elapsed() < 60000) Wait(100);

  // Stop in runs of the real size, stopped after 1, 2.5 and 4 seconds.
  QStringList all;
  for (const char* name :
       {"bomber", "crawler", "guardian", "nomad", "replicator", "scanner", "spawner", "squares", "tables"})
    all << ExampleImage(work, QString::fromLatin1(name));
  while (window.lstBenchmarks->count() > 0) delete window.lstBenchmarks->takeItem(0);
  window.AddBenchmarkFiles(all);
  const kv::TEvolveSettings defaults;
  window.spnPopulation->setValue(int(defaults.Population));
  window.spnLength->setValue(int(defaults.MaxLength));
  window.spnMatches->setValue(int(defaults.Matches));
  window.spnRounds->setValue(int(defaults.MaxRounds));
  window.spnGenerations->setValue(0);
  int worst = 0;
  for (int after : {1000, 2500, 4000}) {
    window.edtFolder->setText(work.filePath(QStringLiteral("stop-%1").arg(after)));
    window.btnStart->click();
    Wait(after);
    QElapsedTimer stop;
    stop.start();
    window.btnStop->click();
    if (!WaitForEnd(window, 60000)) qFatal("Stop did not end the run");
    const int ms = int(stop.elapsed());
    worst = std::max(worst, ms);
    std::printf("stopped after %d ms: Stop took %d ms (%s)\n", after, ms, qPrintable(window.lblStatus->text()));
  }
  std::printf("Stop took at most %d ms\n", worst);
  return 0;
}
