#include "uEditor.h"

#include <QAction>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSet>
#include <QSplitter>
#include <QStatusBar>
#include <QTextBlock>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

#include "savefile.h"
#include "showdialog.h"
#include "sourceedit.h"
#include "sourcehighlighter.h"
#include "uCompile.h"
#include "windowplace.h"

namespace kv {

namespace {

// Item data of the warnings list: the compiler's own 1-based line and byte column. They are turned
// into a text position only when an item is activated.
constexpr int LineRole = Qt::UserRole;
constexpr int ColumnRole = Qt::UserRole + 1;

// The room the window opens with, in characters of the editor's font.
constexpr int ScreenfulColumns = 80;
constexpr int ScreenfulLines = 30;
// Kept free of the screen's available room for the window's frame.
constexpr int WindowFrameAllowance = 40;

// Saves a source so that a failure (a full disk, a vanished folder) leaves
// the old file as it was; an existing file keeps its permissions. Empty on
// success, else the message for the user.
QString SaveSource(const QString& path, const QByteArray& bytes) {
  const QFileInfo info(path);
  const QString failed = QStringLiteral("Cannot save \"%1\": %2.\nNothing was saved; the text stays in the editor.");
  // A source is a file: a device or a pipe would swallow it (or block).
  if (info.exists() && !info.isFile()) return failed.arg(path, QStringLiteral("it is no regular file"));
  // A file whose owner may not write it is left alone even by a user (root)
  // whom the system would let replace it.
  if (info.exists() && (!info.isWritable() || !(info.permissions() & QFileDevice::WriteOwner)))
    return failed.arg(path, QStringLiteral("the file is read-only. Use Save As to save it under another name"));
  return SaveWithMessage(path, bytes, failed);
}

}  // namespace

TfrmEditor::TfrmEditor(QWidget* parent) : QMainWindow(parent, Qt::Window) {
  setObjectName(QStringLiteral("frmEditor"));
  setAttribute(Qt::WA_QuitOnClose, false);
  CreateMenus();
  CreateLayout();
  NameForScreenReaders();
  CreateQuestions();
  Connect();
  ShowSource(TSourceText(), QString());
  SizeToScreenful();
}

void TfrmEditor::CreateMenus() {
  auto action = [this](QMenu* menu, const char* name, const QString& text, const QKeySequence& keys) {
    auto* a = menu->addAction(text);
    a->setObjectName(QString::fromLatin1(name));
    a->setShortcut(keys);
    return a;
  };
  // The platform's keys for a standard action, and the documented ones too:
  // some key schemes (plain X11) have none for Save As.
  auto standard = [&action](QMenu* menu, const char* name, const QString& text, QKeySequence::StandardKey key,
                            const QKeySequence& documented) {
    QAction* a = action(menu, name, text, QKeySequence());
    QList<QKeySequence> keys = QKeySequence::keyBindings(key);
    if (!keys.contains(documented)) keys.append(documented);
    a->setShortcuts(keys);
    return a;
  };
  mnuFile = menuBar()->addMenu(QStringLiteral("&File"));
  mnuFile->setObjectName(QStringLiteral("mnuFile"));
  mnuFileNew = standard(mnuFile, "mnuFileNew", QStringLiteral("&New"), QKeySequence::New, QKeySequence(QStringLiteral("Ctrl+N")));
  mnuFileOpen = standard(mnuFile, "mnuFileOpen", QStringLiteral("&Open..."), QKeySequence::Open,
                         QKeySequence(QStringLiteral("Ctrl+O")));
  mnuFileSave = standard(mnuFile, "mnuFileSave", QStringLiteral("&Save"), QKeySequence::Save,
                         QKeySequence(QStringLiteral("Ctrl+S")));
  mnuFileSaveAs = standard(mnuFile, "mnuFileSaveAs", QStringLiteral("Save &As..."), QKeySequence::SaveAs,
                           QKeySequence(QStringLiteral("Ctrl+Shift+S")));
  mnuFile->addSeparator();
  mnuFileClose = standard(mnuFile, "mnuFileClose", QStringLiteral("&Close"), QKeySequence::Close,
                          QKeySequence(QStringLiteral("Ctrl+W")));
  mnuSearch = menuBar()->addMenu(QStringLiteral("&Search"));
  mnuSearch->setObjectName(QStringLiteral("mnuSearch"));
  mnuSearchFind = standard(mnuSearch, "mnuSearchFind", QStringLiteral("&Find..."), QKeySequence::Find,
                           QKeySequence(QStringLiteral("Ctrl+F")));
  mnuSearchFindNext = standard(mnuSearch, "mnuSearchFindNext", QStringLiteral("Find &Next"), QKeySequence::FindNext,
                               QKeySequence(Qt::Key_F3));
  mnuBuild = menuBar()->addMenu(QStringLiteral("&Build"));
  mnuBuild->setObjectName(QStringLiteral("mnuBuild"));
  mnuBuildCompile = action(mnuBuild, "mnuBuildCompile", QStringLiteral("&Compile"), QKeySequence(Qt::Key_F7));
}

void TfrmEditor::CreateLayout() {
  auto* client = new QWidget(this);
  client->setObjectName(QStringLiteral("client"));
  setCentralWidget(client);
  auto* layout = new QVBoxLayout(client);
  layout->setContentsMargins(4, 4, 4, 4);

  pnlSplit = new QSplitter(Qt::Vertical, client);
  pnlSplit->setObjectName(QStringLiteral("pnlSplit"));
  pnlSplit->setChildrenCollapsible(false);
  edtSource = new TSourceEdit(pnlSplit);
  edtSource->setObjectName(QStringLiteral("edtSource"));
  // Tab moves the focus on, as everywhere else; blanks indent as well.
  edtSource->setTabChangesFocus(true);
  Highlighter = new TSourceHighlighter(edtSource->document());
  Highlighter->setObjectName(QStringLiteral("Highlighter"));

  auto* bottom = new QWidget(pnlSplit);
  bottom->setObjectName(QStringLiteral("pnlDiagnostics"));
  auto* bottomLayout = new QVBoxLayout(bottom);
  bottomLayout->setContentsMargins(0, 0, 0, 0);
  lblDiagnostics = new QLabel(QStringLiteral("&Warnings"), bottom);
  lblDiagnostics->setObjectName(QStringLiteral("lblDiagnostics"));
  lstDiagnostics = new QListWidget(bottom);
  lstDiagnostics->setObjectName(QStringLiteral("lstDiagnostics"));
  bottomLayout->addWidget(lblDiagnostics);
  bottomLayout->addWidget(lstDiagnostics);
  pnlSplit->addWidget(edtSource);
  pnlSplit->addWidget(bottom);
  pnlSplit->setStretchFactor(0, 4);
  pnlSplit->setStretchFactor(1, 1);
  layout->addWidget(pnlSplit, 1);

  auto* findRow = new QHBoxLayout;
  lblFind = new QLabel(QStringLiteral("F&ind:"), client);
  lblFind->setObjectName(QStringLiteral("lblFind"));
  edtFind = new QLineEdit(client);
  edtFind->setObjectName(QStringLiteral("edtFind"));
  btnFindNext = new QPushButton(QStringLiteral("Find &Next"), client);
  btnFindNext->setObjectName(QStringLiteral("btnFindNext"));
  btnFindNext->setAutoDefault(true);
  findRow->addWidget(lblFind);
  findRow->addWidget(edtFind, 1);
  findRow->addWidget(btnFindNext);
  layout->addLayout(findRow);

  StatusBar = new QStatusBar(this);
  StatusBar->setObjectName(QStringLiteral("StatusBar"));
  setStatusBar(StatusBar);
}

void TfrmEditor::NameForScreenReaders() {
  // The status bar reads its message.
  edtSource->setAccessibleName(QStringLiteral("Source text"));
  edtSource->setAccessibleDescription(
      QStringLiteral("The source being edited; warnings are underlined. Tab leaves the text."));
  lblDiagnostics->setBuddy(lstDiagnostics);
  lstDiagnostics->setAccessibleName(QStringLiteral("Warnings"));
  lstDiagnostics->setAccessibleDescription(QStringLiteral("Enter on a warning goes to its line"));
  lblFind->setBuddy(edtFind);
  edtFind->setAccessibleName(QStringLiteral("Find"));
  btnFindNext->setAccessibleDescription(QStringLiteral("Select the next place the find text occurs"));
  StatusBar->setAccessibleDescription(QStringLiteral("The outcome of the last file operation, search or compile run"));
  connect(StatusBar, &QStatusBar::messageChanged, StatusBar, &QWidget::setAccessibleName);

  setTabOrder(edtSource, lstDiagnostics);
  setTabOrder(lstDiagnostics, edtFind);
  setTabOrder(edtFind, btnFindNext);
}

void TfrmEditor::CreateQuestions() {
  ExecuteOpenDialog = [this](const QStringList& filters, const QString& fileName) {
    return AskFileName(this, SourceFileQuestion(QFileDialog::AcceptOpen, filters), fileName);
  };
  ExecuteSaveDialog = [this](const QStringList& filters, const QString& fileName) {
    return AskFileName(this, SourceFileQuestion(QFileDialog::AcceptSave, filters), fileName);
  };
  AskBox = [this](const QString& text, QMessageBox::StandardButtons buttons) {
    const auto answer = QMessageBox::question(this, EditorName.toString(), text, buttons);
    ReturnFocus(this);
    return answer;
  };
  ShowErrorBox = [this](const QString& message) {
    QMessageBox::critical(this, EditorName.toString(), message);
    ReturnFocus(this);
  };
  CompileSource = [](std::string_view source) { return CompileText(source, TDiagnose::Yes); };
}

void TfrmEditor::Connect() {
  diagnosticsTimer_ = new QTimer(this);
  diagnosticsTimer_->setObjectName(QStringLiteral("DiagnosticsTimer"));
  diagnosticsTimer_->setSingleShot(true);
  connect(diagnosticsTimer_, &QTimer::timeout, this, &TfrmEditor::RefreshDiagnostics);
  // Only edits of the text count: the highlighter's colours change the
  // document too, but not its revision.
  QTextDocument* document = edtSource->document();
  connect(document, &QTextDocument::contentsChanged, this, [this, document] {
    if (document->revision() == revision_) return;
    revision_ = document->revision();
    diagnosticsTimer_->start(DiagnosticsDelay());
  });
  connect(document, &QTextDocument::modificationChanged, this, &QWidget::setWindowModified);

  connect(mnuFileNew, &QAction::triggered, this, &TfrmEditor::mnuFileNewClick);
  connect(mnuFileOpen, &QAction::triggered, this, &TfrmEditor::mnuFileOpenClick);
  connect(mnuFileSave, &QAction::triggered, this, &TfrmEditor::mnuFileSaveClick);
  connect(mnuFileSaveAs, &QAction::triggered, this, &TfrmEditor::mnuFileSaveAsClick);
  connect(mnuFileClose, &QAction::triggered, this, &TfrmEditor::mnuFileCloseClick);
  connect(mnuSearchFind, &QAction::triggered, this, &TfrmEditor::mnuSearchFindClick);
  connect(mnuSearchFindNext, &QAction::triggered, this, &TfrmEditor::mnuSearchFindNextClick);
  connect(mnuBuildCompile, &QAction::triggered, this, &TfrmEditor::mnuBuildCompileClick);
  connect(btnFindNext, &QPushButton::clicked, this, &TfrmEditor::mnuSearchFindNextClick);
  connect(edtFind, &QLineEdit::returnPressed, this, &TfrmEditor::mnuSearchFindNextClick);
  connect(lstDiagnostics, &QListWidget::itemActivated, this, &TfrmEditor::lstDiagnosticsActivate);
}

void TfrmEditor::SizeToScreenful() {
  // A screenful of source: the text view asks for its room, the window
  // grows around it (menus, warnings, find row, status bar), and the screen
  // has the last word.
  const QFontMetrics metrics(edtSource->font());
  const int frame = 2 * edtSource->frameWidth() + 2 * int(edtSource->document()->documentMargin());
  const QSize text(metrics.horizontalAdvance(QLatin1Char('0')) * ScreenfulColumns + edtSource->LineNumberWidth() +
                       frame + edtSource->verticalScrollBar()->sizeHint().width(),
                   metrics.lineSpacing() * ScreenfulLines + frame);
  const QSize before = edtSource->minimumSize();
  edtSource->setMinimumSize(text);
  QSize wanted = sizeHint();
  edtSource->setMinimumSize(before);
  if (const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen()) {
    const QRect room = screen->availableGeometry();
    // The frame the window system adds is not known before the window is shown.
    wanted = wanted.boundedTo(room.size() - QSize(WindowFrameAllowance, WindowFrameAllowance));
  }
  resize(wanted);
  // The split gives the text what the warnings do not need.
  pnlSplit->setSizes({wanted.height(), lstDiagnostics->sizeHint().height() / 2});
}

bool TfrmEditor::IsModified() const { return edtSource->document()->isModified(); }

// One entry for each text block, so the index is the block number. An empty document still has one
// block and gives one empty line, just as TSourceText holds one line for an empty file.
QStringList TfrmEditor::Lines() const {
  QStringList lines;
  for (QTextBlock block = edtSource->document()->begin(); block.isValid(); block = block.next()) lines << block.text();
  return lines;
}

QString TfrmEditor::ShownName() const {
  return fileName_.isEmpty() ? QStringLiteral("untitled.kvs") : QFileInfo(fileName_).fileName();
}

void TfrmEditor::UpdateTitle() {
  setWindowTitle(QStringLiteral("%1[*] - %2").arg(ShownName(), EditorName.toString()));
  setWindowModified(IsModified());
}

// Replaces text, file name and encoding together without asking about unsaved changes; callers
// settle that first. fileName may be fileName_ itself, as it is from DiscardChanges.
void TfrmEditor::ShowSource(const TSourceText& source, const QString& fileName) {
  source_ = source;
  fileName_ = fileName;
  const QStringList lines = source_.Lines();
  // The marks go first: every text cursor in the document is moved at each
  // line the new text inserts. The labels before the text, so that it is
  // coloured once.
  edtSource->SetMarks({});
  edtSource->clear();
  QSet<QString> labels;
  for (const QString& line : lines) CollectLabels(line, labels);
  Highlighter->SetLabels(labels);
  // Each LF starts a new block, so blocks and lines of source_ correspond one to one. A file "a\n"
  // has the lines "a" and "" and shows two blocks. Setting the text also clears the undo history,
  // so undo cannot bring back the previous file.
  edtSource->setPlainText(lines.join(QLatin1Char('\n')));
  edtSource->document()->setModified(false);
  UpdateTitle();
  // Called directly so that the warnings of a new text appear at once; it also stops the timer
  // that setting the text has started.
  RefreshDiagnostics();
}

void TfrmEditor::EditFile(const QString& path) {
  // Beside the compiler window the first time, not over it nor above it.
  if (frmCompile)
    ShowToolWindow(this, frmCompile);
  else
    ShowDialog(this);
  if (path.isEmpty() || QFileInfo(path).absoluteFilePath() == fileName_) return;
  if (!MaybeSave()) return;
  LoadFile(path);
}

// An empty file is a success with zero bytes, so callers must test the optional and not the size.
// error is set only when nothing is returned.
std::optional<QByteArray> TfrmEditor::ReadFile(const QString& path, QString& error) {
  const QFileInfo info(path);
  const QString failed = QStringLiteral("Cannot open \"%1\": %2");
  if (!info.isFile()) {
    error = failed.arg(path, info.exists() ? QStringLiteral("it is no regular file.")
                                           : QStringLiteral("there is no such file."));
    return std::nullopt;
  }
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    error = failed.arg(path, file.errorString());
    return std::nullopt;
  }
  QByteArray bytes = file.readAll();
  // readAll has no failure result of its own: a read that breaks off looks like a shorter file.
  // Without this check the editor would show the part, and a save would cut the file down to it.
  if (file.error() != QFileDevice::NoError) {
    error = failed.arg(path, file.errorString());
    return std::nullopt;
  }
  return bytes;
}

bool TfrmEditor::LoadFile(const QString& path) {
  QString error;
  const std::optional<QByteArray> bytes = ReadFile(path, error);
  if (!bytes) {
    ShowErrorBox(error);
    return false;
  }
  ShowSource(TSourceText::FromBytes(*bytes), QFileInfo(path).absoluteFilePath());
  StatusBar->showMessage(source_.Encoding() == TSourceEncoding::Utf8
                             ? QStringLiteral("Opened \"%1\".").arg(ShownName())
                             : QStringLiteral("Opened \"%1\"; it is not UTF-8 text and shows as Latin-1.").arg(ShownName()));
  return true;
}

// True means the caller may drop or replace the text. A save that fails or is cancelled counts as
// false, so the changes are not lost by going on.
bool TfrmEditor::MaybeSave() {
  if (!IsModified()) return true;
  const auto answer =
      AskBox(QStringLiteral("\"%1\" has changes that are not saved. Save them?").arg(ShownName()),
             QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel);
  if (answer == QMessageBox::Save) return mnuFileSaveClick();
  return answer == QMessageBox::Discard;
}

void TfrmEditor::mnuFileNewClick() {
  if (!MaybeSave()) return;
  ShowSource(TSourceText(), QString());
  StatusBar->showMessage(QStringLiteral("New source."));
}

void TfrmEditor::mnuFileOpenClick() {
  const std::optional<QString> answer =
      openDialog_.Remember(ExecuteOpenDialog(SourceFileFilters(), openDialog_.Start(fileName_)));
  if (!answer) return;
  if (!MaybeSave()) return;
  LoadFile(*answer);
}

bool TfrmEditor::mnuFileSaveClick() { return fileName_.isEmpty() ? mnuFileSaveAsClick() : SaveTo(fileName_); }

bool TfrmEditor::mnuFileSaveAsClick() {
  const std::optional<QString> answer =
      saveDialog_.Remember(ExecuteSaveDialog(SourceFileFilters(), saveDialog_.Start(fileName_)));
  if (!answer) return false;
  return SaveTo(*answer);
}

bool TfrmEditor::SaveTo(const QString& path) {
  const QStringList lines = Lines();
  TSourceEncoding encoding = source_.Encoding();
  if (!source_.CanHold(lines)) {
    // Latin-1 has no room for them; only the whole file in UTF-8 keeps them.
    const auto answer = AskBox(
        QStringLiteral("\"%1\" was read as Latin-1, which cannot hold some of the characters typed into it. "
                       "Save the whole source as UTF-8 instead? Its other characters beyond ASCII then take two "
                       "bytes each; the compiler reads them in comments and names alike.")
            .arg(ShownName()),
        QMessageBox::Yes | QMessageBox::Cancel);
    if (answer != QMessageBox::Yes) {
      StatusBar->showMessage(QStringLiteral("Not saved."));
      return false;
    }
    encoding = TSourceEncoding::Utf8;
  }
  const QByteArray bytes = source_.Encode(lines, encoding);
  if (const QString error = SaveSource(path, bytes); !error.isEmpty()) {
    ShowErrorBox(error);
    StatusBar->showMessage(QStringLiteral("Not saved."));
    return false;
  }
  const QString shownBefore = ShownName();
  const TSourceEncoding encodingBefore = source_.Encoding();
  source_ = TSourceText::FromBytes(bytes, encoding);
  fileName_ = QFileInfo(path).absoluteFilePath();
  edtSource->document()->setModified(false);
  UpdateTitle();
  // The warnings list names the file and counts columns in the file's bytes.
  if (ShownName() != shownBefore || source_.Encoding() != encodingBefore) RefreshDiagnostics();
  StatusBar->showMessage(QStringLiteral("Saved \"%1\".").arg(ShownName()));
  return true;
}

void TfrmEditor::mnuFileCloseClick() { close(); }

void TfrmEditor::closeEvent(QCloseEvent* event) {
  // Ignoring the event makes close() return false, and by that the compiler window, which closes
  // the editor first, knows to stay open too.
  if (!MaybeSave()) {
    event->ignore();
    return;
  }
  // Still modified: the changes were discarded. The hidden window keeps the
  // file, so Edit on it again must show the file, not the dropped text.
  if (IsModified()) DiscardChanges();
  event->accept();
}

void TfrmEditor::DiscardChanges() {
  if (fileName_.isEmpty()) {
    ShowSource(TSourceText(), QString());
    return;
  }
  // A file that can no longer be read shows as it was last read or saved;
  // nobody is waiting for an error box about a window being closed.
  QString error;
  // Read from disk again rather than taken from source_, so changes made by other programs show
  // up. The encoding is then detected anew, as on opening.
  const std::optional<QByteArray> bytes = ReadFile(fileName_, error);
  ShowSource(bytes ? TSourceText::FromBytes(*bytes) : source_, fileName_);
}

void TfrmEditor::mnuSearchFindClick() {
  edtFind->setFocus(Qt::ShortcutFocusReason);
  // With the old search text selected, typing replaces it.
  edtFind->selectAll();
}

bool TfrmEditor::mnuSearchFindNextClick() {
  const QString text = edtFind->text();
  if (text.isEmpty()) {
    mnuSearchFindClick();
    return false;
  }
  // Searches from the cursor, or from the end of the selection, so repeated calls step from one
  // hit to the next. Without flags the search ignores case.
  bool found = edtSource->find(text);
  if (!found) {
    // Wrap around: search again from the top.
    const QTextCursor before = edtSource->textCursor();
    edtSource->moveCursor(QTextCursor::Start);
    found = edtSource->find(text);
    // Moving to the top has dropped the user's place and selection; a search that finds nothing
    // puts both back.
    if (!found) edtSource->setTextCursor(before);
  }
  if (found)
    StatusBar->clearMessage();
  else
    StatusBar->showMessage(QStringLiteral("\"%1\" not found.").arg(text));
  return found;
}

void TfrmEditor::mnuBuildCompileClick() {
  if (!frmCompile) return;
  // The compile run reads the file, not the editor, so the two must agree. A file deleted since it
  // was opened is written again even if the text is unchanged.
  const bool unsaved = fileName_.isEmpty() || IsModified() || !QFileInfo::exists(fileName_);
  if (unsaved && !mnuFileSaveClick()) return;
  // fileName_ is set by now: an untitled source has just gone through Save As. This also changes
  // the source chosen in the compiler window.
  frmCompile->SetSourceFile(fileName_);
  // A file error is shown over the editor, which stays on top of the
  // compiler window, and in its status bar, which would otherwise keep the
  // outcome of an earlier run.
  if (const std::optional<QString> error = frmCompile->CompileChosen()) {
    StatusBar->showMessage(*error);
    ShowErrorBox(*error);
    return;
  }
  // The text is what the warnings were computed from (or will be, after an
  // edit's pause), and the save refreshed them if it renamed the file.
  StatusBar->showMessage(frmCompile->StatusBar->currentMessage());
}

void TfrmEditor::lstDiagnosticsActivate(QListWidgetItem* item) {
  if (!item) return;
  // Blocks count from 0, compiler lines from 1. If the text has become shorter since the last
  // refresh, the line may be gone, and nothing happens.
  const QTextBlock block = edtSource->document()->findBlockByNumber(item->data(LineRole).toInt() - 1);
  if (!block.isValid()) return;
  QTextCursor cursor(block);
  // Columns count bytes, cursor positions count characters. In the UTF-8 line "é x" the "x" is at
  // column 4, because "é" takes two bytes, but at index 2. A column past the end gives the line's
  // length, so the cursor stays in this line.
  cursor.setPosition(block.position() +
                     CharIndexOfColumn(block.text(), item->data(ColumnRole).toInt(), source_.Encoding()));
  edtSource->setTextCursor(cursor);
  edtSource->ensureCursorVisible();
  edtSource->setFocus(Qt::OtherFocusReason);
}

// Milliseconds without an edit before the text is compiled: 300 up to and including 2000 lines,
// 1000 above that, as the compile runs in the window's own thread and holds up typing.
int TfrmEditor::DiagnosticsDelay() const { return edtSource->document()->blockCount() > 2000 ? 1000 : 300; }

void TfrmEditor::RefreshDiagnostics() {
  // Many callers come here directly; a timer still running from an earlier edit would only repeat
  // the same work.
  diagnosticsTimer_->stop();
  const QStringList lines = Lines();
  QSet<QString> labels;
  for (const QString& line : lines) CollectLabels(line, labels);
  Highlighter->SetLabels(labels);

  // The compiler sees the bytes a save would write now.
  const TSourceEncoding encoding = source_.Encoding();
  // Nobody is asked about the encoding here, so in a Latin-1 source a typed "€" reaches the
  // compiler as "?". SourceBytesOf counts one byte for it as well, so the columns after it still
  // fit.
  const QByteArray bytes = source_.Encode(lines);
  const TCompiledText compiled = CompileSource(std::string_view(bytes.constData(), size_t(bytes.size())));
  // Reading a Latin-1 message as UTF-8 would spoil the names it quotes: a lone byte 0xE9 is "é" in
  // the one and invalid in the other.
  auto text = [encoding](const std::string& s) {
    return encoding == TSourceEncoding::Utf8 ? QString::fromStdString(s)
                                             : QString::fromLatin1(s.data(), qsizetype(s.size()));
  };
  // The name is added as text: the message bytes are in the source's
  // encoding, the name is not.
  const QString shownName = ShownName();
  std::vector<TSourceMark> marks;
  lstDiagnostics->clear();
  QTextDocument* document = edtSource->document();
  for (const TDiagnostic& diagnostic : compiled.Diagnostics) {
    const QString line = shownName + text(FormatDiagnostic("", diagnostic));
    const QTextBlock block = document->findBlockByNumber(diagnostic.Line - 1);
    if (block.isValid()) {
      const QString blockText = block.text();
      int from = CharIndexOfColumn(blockText, diagnostic.Column, encoding);
      // The end is exclusive. A warning at the end of a line is drawn back onto its last
      // character: in "abc", column 4 with length 1 gives 3 for both, from becomes 2, and the mark
      // covers "c".
      const int to = CharIndexOfColumn(blockText, diagnostic.Column + diagnostic.Length, encoding);
      if (from >= blockText.size() && from > 0) from = int(blockText.size()) - 1;
      // The tool tip leaves out the file name and position the text shows.
      const QString message = text(FormatDiagnostic("", diagnostic)).section(QLatin1Char(' '), 1);
      // Positions count from the start of the document, hence the block's position. The length is
      // at least 1, so a warning in an empty line still gets a mark.
      marks.push_back({block.position() + from, std::max(1, to - from), diagnostic.Severity, message});
    }
    // The list owns the item. A warning whose line has no block gets no mark but is still listed.
    auto* item = new QListWidgetItem(line, lstDiagnostics);
    item->setData(LineRole, diagnostic.Line);
    item->setData(ColumnRole, diagnostic.Column);
  }
  // Hands over all marks at once, also when there are none, so that those of the previous run go
  // away.
  edtSource->SetMarks(marks);
}

}  // namespace kv
