// What the arena window tests share: a fresh program (match state and the
// four windows) per test, program images in a temporary folder, scripted
// answers for the modal boxes, and a way to act inside a running match.
#pragma once

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDropEvent>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QtTest>

#include <deque>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <vector>

// Through its path: every folder of window tests includes this fixture.
#include "../support/imagebytes.h"
#include "program.h"
#include "uAbout.h"
#include "uBreakpoints.h"
#include "uMain.h"
#include "uNew.h"
#include "uResult.h"

namespace kvtest {

using kv::TColor;

// Tiny programs, as cells.
inline const std::initializer_list<int32_t> JumpOnSpot = {14, 0};       // JMP 0: lives for ever
inline const std::initializer_list<int32_t> Crawler = {18, 0, 3};       // DUB 0 3: moves 3 cells a round
inline const std::initializer_list<int32_t> Illegal = {0};              // dies at the limit

// Answers the modal boxes in order and records what they were asked.
// A question without a prepared answer is cancelled and noted in Unexpected.
struct TAnswers {
  QStringList Messages;                       // "information: ..." or "error: ..."
  std::deque<QString> Names;                  // input box answers; "" cancels
  std::deque<std::optional<QString>> Files;   // file dialog answers; nullopt cancels
  std::deque<std::optional<TColor>> Colors;   // colour dialog answers; nullopt cancels
  QStringList FileStarts;                     // the file name each file dialog started on
  QList<TColor> ColorStarts;                  // the colour each colour dialog started on
  QStringList Unexpected;

  // The message boxes and the program file dialog of any window with them;
  // the dialog asks with the filter given (New Game's by default).
  void Attach(kv::TModalBoxes& boxes, kv::TOpenDialog& programs,
              const QString& expectedFilter = QStringLiteral("Kravlon Program (*.kvp)|*.kvp")) {
    boxes.Information = [this](QWidget*, const QString& text) { Messages << "information: " + text; };
    boxes.Error = [this](QWidget*, const QString& text) { Messages << "error: " + text; };
    programs.Ask = [this, expectedFilter](QWidget*, const QString& filter, const QString& start) {
      if (filter != expectedFilter) Unexpected << "filter: " + filter;
      FileStarts << start;
      return Take(Files, std::optional<QString>(), "file dialog");
    };
    // A dialog that takes several files gets the next prepared answer, a
    // path or several separated by "\n".
    programs.AskMany = [this, expectedFilter](QWidget*, const QString& filter,
                                              const QString& start) -> std::optional<QStringList> {
      if (filter != expectedFilter) Unexpected << "filter: " + filter;
      FileStarts << start;
      const std::optional<QString> answer = Take(Files, std::optional<QString>(), "file dialog");
      if (!answer) return std::nullopt;
      return answer->split(QLatin1Char('\n'));
    };
  }

  void Attach(kv::TfrmNew& dialog) {
    Attach(dialog.Boxes, dialog.OpenDialog);
    dialog.Boxes.InputBox = [this](QWidget*, const QString& caption, const QString& prompt, const QString& initial) {
      if (caption != "NewPlayer" || prompt != "Insert new players name:" || !initial.isEmpty())
        Unexpected << "input box: " + caption + " / " + prompt + " / " + initial;
      return Take(Names, QString(), "input box");
    };
    dialog.ColorDialog.Ask = [this](QWidget*, TColor start) {
      ColorStarts << start;
      return Take(Colors, std::optional<TColor>(), "colour dialog");
    };
  }

 private:
  template <typename T>
  T Take(std::deque<T>& answers, T cancel, const char* what) {
    if (answers.empty()) {
      Unexpected << QString::fromLatin1(what);
      return cancel;
    }
    T answer = std::move(answers.front());
    answers.pop_front();
    return answer;
  }
};

// Drags urls onto target and drops them there, as a file manager does.
// Returns whether the drag was accepted.
inline bool Drop(QWidget* target, const QList<QUrl>& urls) {
  QMimeData data;
  data.setUrls(urls);
  QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &enter);
  QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &drop);
  return enter.isAccepted();
}

class TFixture {
 public:
  TFixture() : program_(std::make_unique<kv::TArenaProgram>()) { answers.Attach(New()); }

  kv::TArena& Arena() { return *program_->Arena; }
  kv::TfrmMain& Main() { return *program_->frmMain; }
  kv::TfrmNew& New() { return *program_->frmNew; }
  kv::TfrmResult& Result() { return *program_->frmResult; }
  kv::TfrmAbout& About() { return *program_->frmAbout; }
  kv::TfrmBreakpoints& Breakpoints() { return *program_->frmBreakpoints; }

  // The folder the images are written to.
  QString Dir() const { return dir_.path(); }

  // Writes cells as a program image (32-bit little-endian) and returns its path.
  QString Image(const QString& name, std::initializer_list<int32_t> cells) {
    const QString path = dir_.filePath(name + ".kvp");
    return File(name + ".kvp", QByteArray::fromStdString(kvtest::ImageBytes(std::vector<int32_t>(cells))));
  }

  // Writes bytes as the file name in the folder and returns its path.
  QString File(const QString& name, const QByteArray& bytes) {
    const QString path = dir_.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) qFatal("cannot write %s", qPrintable(path));
    return path;
  }

  // Adds a player through the dialog: name, then program, then colour.
  void AddPlayer(const QString& name, const std::optional<QString>& program,
                 std::optional<TColor> color = std::nullopt) {
    answers.Names.push_back(name);
    New().btnAddPlayer->click();
    answers.Files.push_back(program);
    New().btnChooseProgram->click();
    if (color) {
      answers.Colors.push_back(color);
      New().btnChooseColor->click();
    }
  }

  // A match of the given programs, confirmed with OK.
  void NewGame(std::initializer_list<std::pair<QString, std::initializer_list<int32_t>>> players) {
    for (const auto& [name, cells] : players) AddPlayer(name, Image(name, cells));
    New().btnOk->click();
  }

  // Starts the match with `press` (by default a click on Play) and runs
  // `inside` in the first message step of the match. Returns when the loop
  // has returned. A loop still running after ten seconds is stopped, so that
  // a fault fails the test instead of hanging it. Returns whether `inside`
  // ran while the match was running and the match was not stopped by the
  // time limit. An empty `inside` just plays: a short match may end before
  // its first message step.
  bool PlayWith(const std::function<void()>& inside, const std::function<void()>& press = {}) {
    bool ran = false;
    QTimer step;
    step.setSingleShot(true);
    step.callOnTimeout([&] {
      ran = Arena().Running;
      if (inside) inside();
    });
    step.start(0);
    QTimer watchdog;
    watchdog.setSingleShot(true);
    bool bitten = false;
    watchdog.callOnTimeout([&] {
      bitten = true;
      Arena().Running = false;
    });
    watchdog.start(10000);
    if (press)
      press();
    else
      Main().btnPlayPause->click();
    if (bitten) qWarning("the match did not stop by itself");
    return (ran || !inside) && !bitten;
  }

  // The run controls and the running flag, in the order of the event table.
  QString Controls() {
    kv::TfrmMain& m = Main();
    auto on = [](bool b) { return b ? '1' : '0'; };
    return QString::asprintf("run:%c play:%c stop:%c res:%c new:%c game:%c info:%c mPlay:%c mStop:%c",
                             on(Arena().Running), on(m.btnPlayPause->isEnabled()), on(m.btnStop->isEnabled()),
                             on(m.btnResults->isEnabled()), on(m.mnuNew->isEnabled()),
                             on(m.mnuGame->menuAction()->isEnabled()), on(m.mnuInfo->isEnabled()),
                             on(m.mnuPlay->isEnabled()), on(m.mnuStop->isEnabled()));
  }

  QStringList ResultLines() {
    QStringList lines;
    for (int i = 0; i < Result().lstResults->count(); ++i) lines << Result().lstResults->item(i)->text();
    return lines;
  }

  TAnswers answers;

 private:
  QTemporaryDir dir_;
  std::unique_ptr<kv::TArenaProgram> program_;
};

}  // namespace kvtest
