// The compiler's only window: choose a source file, compile it, read the
// outcome in the status bar.
//
// The window holds the chosen source path and nothing else; every Compile
// hands that path to kv::CompileRun, so one source can be edited and
// compiled again and again. The file dialog and the error box are reached
// through replaceable functions so that tests can answer them.
#pragma once

#include <QMainWindow>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

#include "filedialog.h"

class QFileDialog;
class QLabel;
class QLineEdit;
class QPushButton;
class QStatusBar;

namespace kv {

class TfrmEditor;

// The two entries of the source file dialog. Qt reads the patterns from
// the last parentheses and, with details hidden, shows only what comes
// before them: "Kravlon Source (*.kvs)" and "All Files (*.*)". "*" stands for
// "*.*" because on this platform "*.*" would miss names without a dot.
QStringList SourceFileFilters();

// The source file questions of both windows: Qt's own dialog named
// "OpenDialog" or "SaveDialog", with nameFilters; saving adds ".kvs" to a
// name typed without an extension.
TFileQuestion SourceFileQuestion(QFileDialog::AcceptMode mode, const QStringList& nameFilters);

// The file-open dialog as the window shows it, set up to start on fileName
// (which may be empty).
QFileDialog* MakeOpenDialog(QWidget* parent, const QStringList& nameFilters, const QString& fileName);

class TfrmCompile : public QMainWindow {
  Q_OBJECT

 public:
  explicit TfrmCompile(QWidget* parent = nullptr);

  QLabel* lblSourceFileLabel;
  QLineEdit* edtSourceFile;
  QPushButton* btnChooseSourceFile;
  QPushButton* btnCompile;
  QPushButton* btnInfo;
  QPushButton* btnClose;
  QStatusBar* StatusBar;
  // Beside the status text, at the status bar's right end: how many
  // warnings the last compile run gave and that Edit... lists them; hidden
  // when there were none.
  QLabel* lblWarnings;
  // Opens the source editor; an addition beside the window's own controls,
  // pressed by Alt+E so that the tab order stays as it is.
  QPushButton* btnEdit;

  // The About window Info shows; set at program start, after it is created.
  QWidget* frmAbout = nullptr;
  // The source editor Edit shows; set at program start.
  TfrmEditor* frmEditor = nullptr;

  // Shows the file dialog starting on fileName and waits for it: the file
  // name the user accepted, or nothing when the dialog was cancelled.
  std::function<std::optional<QString>(const QStringList& nameFilters, const QString& fileName)> ExecuteOpenDialog;
  // Shows an error box with message and waits until it is closed.
  std::function<void(const QString& message)> ShowErrorBox;

  // The full path of the chosen source, "<none>" until one is chosen.
  QString SourceFileName;

  void FormCreate();
  void btnChooseSourceFileClick();
  void btnCompileClick();
  void btnInfoClick();
  void btnCloseClick();
  // Shows the editor on the chosen source, or on a new one.
  void btnEditClick();

  // Makes path the chosen source, as the file dialog would, without a status
  // text: the editor's Compile sets its file here and then runs
  // CompileChosen.
  void SetSourceFile(const QString& path);
  // Compile's run without its error box: compiles the chosen source and shows
  // the outcome in the status bar, or returns the message of a file error,
  // which leaves the status bar as it was.
  std::optional<QString> CompileChosen();

 protected:
  // The program ends with this window; the editor may keep it open to save
  // its changes first.
  void closeEvent(QCloseEvent* event) override;

 private:
  // The constructor's steps: the controls at their places, the names and
  // tab order a screen reader and the keyboard follow, the questions the
  // window asks, and the handlers.
  void CreateControls();
  void NameForScreenReaders();
  void CreateQuestions();
  void CreateConnections();
  // Shows count warnings in lblWarnings, or hides it for none.
  void ShowWarnings(int count);

  // What the file dialog last accepted.
  TRememberedFile OpenDialog;
};

}  // namespace kv
