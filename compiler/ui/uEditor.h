// The source editor of KvCompiler: edit a source with line numbers and
// syntax colours, see the compiler's warnings underlined in the text and
// listed below it, and compile through the compiler window.
//
// The window holds one source: the file it came from (none for a new one)
// and the bytes it was read as (TSourceText), so that saving keeps what the
// user did not edit. The warnings are computed from the text in memory, a
// moment after the last edit, by the same compile-from-text call the
// compile run uses. Compile saves the file and then presses the compiler
// window's Compile on it, so its status bar, image and listing are those of
// that run.
//
// Dialogs and message boxes are reached through replaceable functions so
// that tests can answer them.
#pragma once

#include <QMainWindow>
#include <QMessageBox>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <string_view>

#include "compiletext.h"
#include "filedialog.h"
#include "sourcetext.h"

class QAction;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QMenu;
class QPushButton;
class QSplitter;
class QStatusBar;
class QTimer;

namespace kv {

class TfrmCompile;
class TSourceEdit;
class TSourceHighlighter;

// The editor's window name, its title after the file's name and the title
// of its message boxes.
inline constexpr QStringView EditorName = u"Kravlon Editor";

class TfrmEditor : public QMainWindow {
  Q_OBJECT

 public:
  explicit TfrmEditor(QWidget* parent = nullptr);

  QMenu* mnuFile;
  QAction* mnuFileNew;
  QAction* mnuFileOpen;
  QAction* mnuFileSave;
  QAction* mnuFileSaveAs;
  QAction* mnuFileClose;
  QMenu* mnuSearch;
  QAction* mnuSearchFind;
  QAction* mnuSearchFindNext;
  QMenu* mnuBuild;
  QAction* mnuBuildCompile;
  QSplitter* pnlSplit;
  TSourceEdit* edtSource;
  QLabel* lblDiagnostics;
  QListWidget* lstDiagnostics;
  QLabel* lblFind;
  QLineEdit* edtFind;
  QPushButton* btnFindNext;
  QStatusBar* StatusBar;
  TSourceHighlighter* Highlighter;

  // The compiler window whose Compile the editor runs; set at program start.
  TfrmCompile* frmCompile = nullptr;

  // Shows the file-open dialog starting on fileName and waits: the accepted
  // name, or nothing when cancelled.
  std::function<std::optional<QString>(const QStringList& nameFilters, const QString& fileName)> ExecuteOpenDialog;
  // The same for the save dialog (which asks before replacing a file).
  std::function<std::optional<QString>(const QStringList& nameFilters, const QString& fileName)> ExecuteSaveDialog;
  // Asks a question and waits for one of buttons.
  std::function<QMessageBox::StandardButton(const QString& text, QMessageBox::StandardButtons buttons)> AskBox;
  std::function<void(const QString& message)> ShowErrorBox;
  // The compile behind the warnings; tests may put their own in.
  std::function<TCompiledText(std::string_view source)> CompileSource;

  // The file being edited; empty for a new source.
  QString FileName() const { return fileName_; }
  const TSourceText& Source() const { return source_; }
  bool IsModified() const;
  // The text as the editor's lines.
  QStringList Lines() const;

  // Shows the window on path (a new source when path is empty and nothing is
  // being edited); asks first when unsaved changes would be lost.
  void EditFile(const QString& path);
  // Reads path into the editor, without asking. False, with an error box,
  // when it cannot be read.
  bool LoadFile(const QString& path);

  void mnuFileNewClick();
  void mnuFileOpenClick();
  bool mnuFileSaveClick();
  bool mnuFileSaveAsClick();
  void mnuFileCloseClick();
  void mnuSearchFindClick();
  // Selects the next match of the find text after the cursor, wrapping
  // around at the end; false when there is none.
  bool mnuSearchFindNextClick();
  void mnuBuildCompileClick();
  void lstDiagnosticsActivate(QListWidgetItem* item);

  // Computes the warnings of the text now (the editor does it by itself a
  // moment after each edit).
  void RefreshDiagnostics();
  // How long the editor waits after an edit before it computes them.
  int DiagnosticsDelay() const;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  // The parts of the constructor.
  void CreateMenus();
  void CreateLayout();
  void NameForScreenReaders();
  void CreateQuestions();
  void Connect();
  // Opens on a screenful of source, as far as the screen holds it.
  void SizeToScreenful();

  // True when nothing unsaved is lost: saved, discarded, or none.
  bool MaybeSave();
  bool SaveTo(const QString& path);
  // The bytes of path, or nothing with the message for the user in error.
  static std::optional<QByteArray> ReadFile(const QString& path, QString& error);
  // Drops the edits: the file as it is on disk again, or an empty new source.
  void DiscardChanges();
  void ShowSource(const TSourceText& source, const QString& fileName);
  void UpdateTitle();
  QString ShownName() const;

  QString fileName_;
  TSourceText source_;
  QTimer* diagnosticsTimer_;
  int revision_ = -1;  // the document's revision the timer last saw
  TRememberedFile openDialog_;
  TRememberedFile saveDialog_;
};

}  // namespace kv
