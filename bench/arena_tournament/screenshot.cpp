// Plays a real tournament in the arena program's Tournament window and saves
// a picture of the window once the results are in.
//   tournament_screenshot OUT.png IMAGE.kvp...
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTimer>

#include <cstdio>

#include "program.h"
#include "uMain.h"
#include "uTournament.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const QStringList args = app.arguments();
  // The program's own name counts too, so four arguments mean an output file and at least two
  // images.
  if (args.size() < 4) {
    std::fprintf(stderr, "usage: tournament_screenshot OUT.png IMAGE.kvp IMAGE.kvp...\n");
    return 2;
  }
  kv::TArenaProgram program;
  auto* window = program.frmMain->findChild<kv::TfrmTournament*>(QStringLiteral("frmTournament"));
  // Errors go to stderr, so that no message box waits for an answer in an unattended run.
  window->Boxes.Error = [](QWidget*, const QString& text) { std::fprintf(stderr, "%s\n", qPrintable(text)); };
  window->AddProgramFiles(args.mid(2));
  window->spnMatches->setValue(10);
  window->spnRounds->setValue(8000);
  window->chkDUB->setChecked(true);
  window->edtSeed->setText(QStringLiteral("2026"));
  window->spnThreads->setValue(2);
  program.frmMain->show();
  program.frmMain->findChild<QAction*>(QStringLiteral("mnuTournament"))->trigger();
  window->resize(1000, 860);
  // Stays 1 unless the run completes and the picture is saved.
  int status = 1;
  QObject::connect(window, &kv::TfrmTournament::RunEnded, window, [&](bool complete) {
    window->tblMatrix->setCurrentCell(0, 1);
    window->tblMatches->setCurrentCell(0, 0);
    // The half second lets the event loop repaint the new selection before the grab. complete is
    // copied, since the slot's parameter is gone by then; the locals held by reference live on
    // while main is in exec.
    QTimer::singleShot(500, window, [&, complete] {
      status = complete && window->grab().save(args[1], "PNG") ? 0 : 1;
      app.quit();
    });
  });
  window->btnRun->click();
  app.exec();
  return status;
}
