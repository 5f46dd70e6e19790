#include "uCompile.h"

#include <QCloseEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>

#include <algorithm>

#include "compilerun.h"
#include "formfont.h"
#include "formwidgets.h"
#include "showdialog.h"
#include "uEditor.h"

namespace kv {

namespace {

// Paths travel to the compile run as the bytes the file system uses.
std::string LocalPath(const QString& path) { return QFile::encodeName(path).toStdString(); }
QString FromLocal(const std::string& text) { return QFile::decodeName(QByteArray::fromStdString(text)); }

}  // namespace

QStringList SourceFileFilters() {
  return {QStringLiteral("Kravlon Source (*.kvs) (*.kvs)"), QStringLiteral(" All Files (*.*) (*)")};
}

TFileQuestion SourceFileQuestion(QFileDialog::AcceptMode mode, const QStringList& nameFilters) {
  TFileQuestion question;
  const bool open = mode == QFileDialog::AcceptOpen;
  question.ObjectName = open ? QStringLiteral("OpenDialog") : QStringLiteral("SaveDialog");
  question.NameFilters = nameFilters;
  question.Mode = mode;
  if (!open) question.DefaultSuffix = QStringLiteral("kvs");
  question.QtOwnDialog = true;
  return question;
}

QFileDialog* MakeOpenDialog(QWidget* parent, const QStringList& nameFilters, const QString& fileName) {
  return MakeFileDialog(parent, SourceFileQuestion(QFileDialog::AcceptOpen, nameFilters), fileName);
}

TfrmCompile::TfrmCompile(QWidget* parent)
    : QMainWindow(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                              Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint) {
  setObjectName(QStringLiteral("frmCompile"));
  setWindowTitle(QStringLiteral("Kravlon"));
  setFont(FormFont());

  CreateControls();
  NameForScreenReaders();
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());
  CreateQuestions();
  CreateConnections();
  FormCreate();
}

void TfrmCompile::CreateControls() {
  auto* client = new QWidget(this);
  setCentralWidget(client);

  lblSourceFileLabel = new QLabel(QStringLiteral("Source File"), client);
  lblSourceFileLabel->setObjectName(QStringLiteral("lblSourceFileLabel"));
  lblSourceFileLabel->setGeometry(8, 8, 53, 13);
  // The label sizes itself to its text, as the platform font is wider.
  lblSourceFileLabel->resize(std::max(53, lblSourceFileLabel->sizeHint().width()), 13);

  edtSourceFile = new QLineEdit(client);
  edtSourceFile->setObjectName(QStringLiteral("edtSourceFile"));
  edtSourceFile->setGeometry(8, 24, 341, 21);
  edtSourceFile->setReadOnly(true);

  btnChooseSourceFile = MakeButton(client, "btnChooseSourceFile", {352, 24, 65, 21}, QStringLiteral("Choose..."));
  btnCompile = MakeButton(client, "btnCompile", {8, 60, 75, 25}, QStringLiteral("Compile"));
  btnInfo = MakeButton(client, "btnInfo", {264, 60, 75, 25}, QStringLiteral("Info"));
  btnClose = MakeButton(client, "btnClose", {344, 60, 75, 25}, QStringLiteral("Close"));
  // In the free room between Compile and Info; it takes no part in the tab
  // order, Alt+E presses it.
  btnEdit = MakeButton(client, "btnEdit", {88, 60, 75, 25}, QStringLiteral("&Edit..."));
  btnEdit->setFocusPolicy(Qt::NoFocus);

  StatusBar = new QStatusBar(this);
  StatusBar->setObjectName(QStringLiteral("StatusBar"));
  StatusBar->setSizeGripEnabled(false);
  StatusBar->setFixedHeight(21);
  setStatusBar(StatusBar);
  lblWarnings = new QLabel(StatusBar);
  lblWarnings->setObjectName(QStringLiteral("lblWarnings"));
  lblWarnings->setTextFormat(Qt::PlainText);
  // Clear of the window's right edge, as the status text is of its left.
  lblWarnings->setContentsMargins(0, 0, 6, 0);
  StatusBar->addPermanentWidget(lblWarnings);
  lblWarnings->hide();

  // The client area holds the controls and the status bar below them.
  setFixedSize(427, 113);
}

void TfrmCompile::NameForScreenReaders() {
  // What a screen reader says: the path box is named by its label, and the
  // status bar, which Qt paints rather than showing as text, carries the
  // outcome of the last choice or compile run as its name.
  lblSourceFileLabel->setBuddy(edtSourceFile);
  edtSourceFile->setAccessibleName(lblSourceFileLabel->text());
  btnChooseSourceFile->setAccessibleDescription(QStringLiteral("Choose the source file to compile"));
  btnEdit->setAccessibleDescription(QStringLiteral("Edit the source file in the editor (Alt+E)"));
  StatusBar->setAccessibleDescription(QStringLiteral("The outcome of the last choice or compile run"));
  connect(StatusBar, &QStatusBar::messageChanged, StatusBar, &QWidget::setAccessibleName);

  setTabOrder(btnClose, edtSourceFile);
  setTabOrder(edtSourceFile, btnChooseSourceFile);
  setTabOrder(btnChooseSourceFile, btnCompile);
  setTabOrder(btnCompile, btnInfo);
  btnClose->setFocus();
}

void TfrmCompile::CreateQuestions() {
  ExecuteOpenDialog = [this](const QStringList& nameFilters, const QString& fileName) {
    return AskFileName(this, SourceFileQuestion(QFileDialog::AcceptOpen, nameFilters), fileName);
  };
  ShowErrorBox = [this](const QString& message) {
    QMessageBox::critical(this, QGuiApplication::applicationName(), message);
    ReturnFocus(this);
  };
}

void TfrmCompile::CreateConnections() {
  connect(btnChooseSourceFile, &QPushButton::clicked, this, &TfrmCompile::btnChooseSourceFileClick);
  connect(btnCompile, &QPushButton::clicked, this, &TfrmCompile::btnCompileClick);
  connect(btnInfo, &QPushButton::clicked, this, &TfrmCompile::btnInfoClick);
  connect(btnClose, &QPushButton::clicked, this, &TfrmCompile::btnCloseClick);
  connect(btnEdit, &QPushButton::clicked, this, &TfrmCompile::btnEditClick);
}

void TfrmCompile::FormCreate() {
  SourceFileName = FromLocal(std::string(NoSourceFile));
  edtSourceFile->setText(SourceFileName);
}

void TfrmCompile::btnChooseSourceFileClick() {
  OpenDialog.Remember(ExecuteOpenDialog(SourceFileFilters(), OpenDialog.FileName));
  // Confirmed or cancelled, the dialog's file name decides; only a regular
  // file (not a folder, device or pipe) becomes the source.
  const QFileInfo file(OpenDialog.FileName);
  if (OpenDialog.FileName.isEmpty() || !file.isFile()) return;
  SourceFileName = file.absoluteFilePath();
  edtSourceFile->setText(SourceFileName);
  ShowWarnings(0);
  StatusBar->showMessage(FromLocal(SourceChosenText(LocalPath(SourceFileName))));
}

void TfrmCompile::btnCompileClick() {
  if (const std::optional<QString> error = CompileChosen()) ShowErrorBox(*error);
}

std::optional<QString> TfrmCompile::CompileChosen() {
  // The warnings only count: the run writes what it writes without them.
  const TCompileOutcome outcome = CompileRun(LocalPath(SourceFileName), {.Diagnose = TDiagnose::Yes});
  // A run that stopped half-way leaves the status bar with its last text.
  if (outcome.Result == TCompileOutcome::Kind::IoError) return FromLocal(outcome.Error);
  ShowWarnings(static_cast<int>(std::count_if(outcome.Diagnostics.begin(), outcome.Diagnostics.end(),
                                              [](const TDiagnostic& d) { return d.Severity == TSeverity::Warning; })));
  StatusBar->showMessage(QString::fromStdString(outcome.Status));
  return std::nullopt;
}

void TfrmCompile::ShowWarnings(int count) {
  const QString text = count == 0 ? QString()
                       : QStringLiteral("%1 %2: Edit... lists them")
                             .arg(count)
                             .arg(count == 1 ? QStringLiteral("warning") : QStringLiteral("warnings"));
  lblWarnings->setText(text);
  lblWarnings->setAccessibleName(text);
  lblWarnings->setVisible(count > 0);
}

void TfrmCompile::btnInfoClick() {
  if (frmAbout) ShowDialog(frmAbout);
}

void TfrmCompile::btnCloseClick() { close(); }

void TfrmCompile::btnEditClick() {
  if (!frmEditor) return;
  frmEditor->EditFile(SourceFileName == FromLocal(std::string(NoSourceFile)) ? QString() : SourceFileName);
}

void TfrmCompile::SetSourceFile(const QString& path) {
  SourceFileName = QFileInfo(path).absoluteFilePath();
  ShowWarnings(0);
  OpenDialog.FileName = SourceFileName;
  edtSourceFile->setText(SourceFileName);
}

void TfrmCompile::closeEvent(QCloseEvent* event) {
  if (frmEditor && frmEditor->isVisible() && !frmEditor->close()) {
    event->ignore();
    return;
  }
  QMainWindow::closeEvent(event);
}

}  // namespace kv
