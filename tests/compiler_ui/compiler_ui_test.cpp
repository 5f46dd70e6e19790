/*
 * Drives the compiler window with real mouse clicks and checks its texts, its layout and the files
 * a compile leaves behind. Dialogs would block a test, so the window's two hooks are replaced: the
 * one for the file dialog takes its answers from a queue that the test fills beforehand, the one
 * for errors collects the messages. A typical test writes a source into the scratch folder,
 * chooses it, clicks Compile and compares the status bar, the image and the listing. The window
 * holds only a plain pointer to the About dialog, so the fixture owns both and ends the window
 * first.
 */
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <sys/resource.h>

#include <csignal>
#include <deque>
#include <memory>

#include "qtfiles.h"
#include "uAbout.h"
#include "uCompile.h"

namespace {

const QString FailedText = QStringLiteral("Error - Something went wrong! Check source file!");

using kvtest::ReadBytes;
using kvtest::WriteBytes;

}  // namespace

// Each test gets a fresh window and About dialog, a scratch folder, and
// scripted answers for the file dialog and the error box.
class CompilerWindowTest : public QObject {
  Q_OBJECT

 private slots:
  // Qt Test calls this before each test function and again before each data row, so no row sees
  // the files or the answers of another.
  void init() {
    Dir = std::make_unique<QTemporaryDir>();
    QVERIFY(Dir->isValid());
    Window = std::make_unique<kv::TfrmCompile>();
    About = std::make_unique<kv::TfrmAbout>();
    // A plain pointer that the window does not own here: the dialog must live until the window is
    // gone.
    Window->frmAbout = About.get();
    Answers.clear();
    DialogCalls.clear();
    ErrorBoxes.clear();
    // Records what the dialog would have been opened with, then gives the next answer. An empty
    // queue answers with no value, which the window takes as a cancelled dialog, so a click nobody
    // planned for cannot hang the test.
    Window->ExecuteOpenDialog = [this](const QStringList& filters, const QString& fileName) {
      DialogCalls.push_back({filters, fileName});
      std::optional<QString> answer;
      if (!Answers.empty()) {
        answer = std::move(Answers.front());
        Answers.pop_front();
      }
      return answer;
    };
    Window->ShowErrorBox = [this](const QString& message) { ErrorBoxes << message; };
    Window->show();
  }

  void cleanup() {
    // The window goes first because it still points to the About dialog and its hooks point into
    // this fixture. The folder goes last, when no window can use its files any more.
    Window.reset();
    About.reset();
    Dir.reset();
  }

  void windowAtStart() {
    QCOMPARE(Window->windowTitle(), QStringLiteral("Kravlon"));
    QCOMPARE(Window->size(), QSize(427, 113));
    // Equal minimum and maximum sizes are what keeps the user from resizing the window.
    QCOMPARE(Window->minimumSize(), Window->maximumSize());
    QVERIFY(Window->windowFlags() & Qt::WindowMinimizeButtonHint);
    QVERIFY(!(Window->windowFlags() & Qt::WindowMaximizeButtonHint));
    QCOMPARE(Window->edtSourceFile->text(), QStringLiteral("<none>"));
    QVERIFY(Window->edtSourceFile->isReadOnly());
    QCOMPARE(Window->SourceFileName, QStringLiteral("<none>"));
    QCOMPARE(Window->StatusBar->currentMessage(), QString());
    QVERIFY(!Window->StatusBar->isSizeGripEnabled());
    // The bar fills the bottom edge: 92 + 21 is the window height of 113.
    QCOMPARE(Window->StatusBar->geometry(), QRect(0, 92, 427, 21));
    QVERIFY(!About->isVisible());

    QList<QWidget*> order;
    // The focus chain is a ring that also holds widgets Tab does not stop at, so those are
    // skipped. With fewer than five stops the walk would come round and list one twice, and the
    // comparison would fail.
    for (QWidget* w = Window->btnClose; order.size() < 5; w = w->nextInFocusChain())
      if (w->focusPolicy() & Qt::TabFocus) order << w;
    QCOMPARE(order, (QList<QWidget*>{Window->btnClose, Window->edtSourceFile, Window->btnChooseSourceFile,
                                     Window->btnCompile, Window->btnInfo}));
  }

  // Names are Qt object names. Position and height must match exactly, while the width is only a
  // lower limit, since a control may grow to fit its text in the font in use.
  void controls_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("place");
    QTest::addColumn<QString>("text");
    QTest::newRow("label") << "lblSourceFileLabel" << QRect(8, 8, 53, 13) << "Source File";
    QTest::newRow("choose") << "btnChooseSourceFile" << QRect(352, 24, 65, 21) << "Choose...";
    QTest::newRow("compile") << "btnCompile" << QRect(8, 60, 75, 25) << "Compile";
    QTest::newRow("info") << "btnInfo" << QRect(264, 60, 75, 25) << "Info";
    QTest::newRow("close") << "btnClose" << QRect(344, 60, 75, 25) << "Close";
  }

  // Each control sits where the layout puts it and shows its text uncut.
  void controls() {
    QFETCH(QString, name);
    QFETCH(QRect, place);
    QFETCH(QString, text);
    auto* w = Window->findChild<QWidget*>(name);
    QVERIFY(w);
    // Read as a property, so that one line serves the label and the buttons alike.
    QCOMPARE(w->property("text").toString(), text);
    QCOMPARE(w->pos(), place.topLeft());
    QCOMPARE(w->height(), place.height());
    QVERIFY(w->width() >= place.width());
    QVERIFY(w->fontMetrics().horizontalAdvance(text) <= w->width());
    QVERIFY(Window->centralWidget()->rect().contains(w->geometry()));
  }

  // Any existing file is accepted whatever its extension; a folder, a missing file and a cancelled
  // dialog all leave the window as it was.
  void choose_data() {
    QTest::addColumn<QString>("answer");  // relative to the scratch folder; "-" cancels
    QTest::addColumn<bool>("chosen");
    QTest::newRow("existing file") << "prog.kvs" << true;
    QTest::newRow("file of another type") << "notes.txt" << true;
    QTest::newRow("folder") << "sub" << false;
    QTest::newRow("missing file") << "gone.kvs" << false;
    QTest::newRow("cancel before any choice") << "-" << false;
  }

  void choose() {
    QFETCH(QString, answer);
    QFETCH(bool, chosen);
    WriteBytes(Path("prog.kvs"), "NOP");
    WriteBytes(Path("notes.txt"), "x");
    QVERIFY(QDir(Dir->path()).mkdir("sub"));
    // No value stands for Cancel, which differs from a name that does not exist: gone.kvs is never
    // created but is still an answer.
    Answers.push_back(answer == "-" ? std::nullopt : std::optional<QString>(Path(answer)));

    QTest::mouseClick(Window->btnChooseSourceFile, Qt::LeftButton);

    QCOMPARE(DialogCalls.size(), size_t(1));
    QCOMPARE(DialogCalls[0].Filters, kv::SourceFileFilters());
    // Nothing was accepted before, so the dialog must open without a proposed name.
    QCOMPARE(DialogCalls[0].FileName, QString());
    const QString expectedPath = chosen ? Path(answer) : QStringLiteral("<none>");
    QCOMPARE(Window->SourceFileName, expectedPath);
    QCOMPARE(Window->edtSourceFile->text(), expectedPath);
    QCOMPARE(Window->StatusBar->currentMessage(),
             chosen ? QStringLiteral("Source file \"%1\" loaded.").arg(answer) : QString());
  }

  // A cancelled dialog keeps the name it last accepted, and that file is
  // taken again, as long as it still exists.
  void cancelTakesTheLastAcceptedFileAgain() {
    WriteBytes(Path("a.kvs"), "NOP");
    // One answer for each of the four clicks on Choose: accept, cancel, a missing file, cancel.
    Answers = {Path("a.kvs"), std::nullopt, Path("gone.kvs"), std::nullopt};
    QTest::mouseClick(Window->btnChooseSourceFile, Qt::LeftButton);
    // Compiling changes the status text, so the "loaded" message expected after the cancelled
    // dialog can only come from the file being taken again.
    QTest::mouseClick(Window->btnCompile, Qt::LeftButton);
    QCOMPARE(Window->StatusBar->currentMessage(), QStringLiteral("Compiled 1 cells"));

    QTest::mouseClick(Window->btnChooseSourceFile, Qt::LeftButton);
    QCOMPARE(DialogCalls.back().FileName, Path("a.kvs"));
    QCOMPARE(Window->SourceFileName, Path("a.kvs"));
    QCOMPARE(Window->StatusBar->currentMessage(), QStringLiteral("Source file \"a.kvs\" loaded."));

    // A name that is no file is not chosen, but the dialog keeps it.
    QTest::mouseClick(Window->btnChooseSourceFile, Qt::LeftButton);
    QTest::mouseClick(Window->btnChooseSourceFile, Qt::LeftButton);
    QCOMPARE(DialogCalls.back().FileName, Path("gone.kvs"));
    QCOMPARE(Window->SourceFileName, Path("a.kvs"));
  }

  // The dialog shows the two descriptions, and each pattern lists the files
  // it should: only sources, or every file including those without a dot.
  void dialogFiltersListTheRightFiles() {
    for (const char* name : {"a.kvs", "b.kvp", "readme"}) WriteBytes(Path(name), "x");
    std::unique_ptr<QFileDialog> dialog(kv::MakeOpenDialog(nullptr, kv::SourceFileFilters(), Path("a.kvs")));
    // fileTypeCombo and listView are object names inside Qt's own file dialog, so this test
    // depends on the dialog being built from Qt widgets.
    auto* types = dialog->findChild<QComboBox*>("fileTypeCombo");
    QVERIFY(types);
    QCOMPARE(types->count(), 2);
    QCOMPARE(types->itemText(0), QStringLiteral("Kravlon Source (*.kvs)"));
    QCOMPARE(types->itemText(1), QStringLiteral("All Files (*.*)"));

    dialog->show();
    auto* list = dialog->findChild<QListView*>("listView");
    QVERIFY(list);
    // Reads the names from the model behind the list, below the folder shown. They are sorted
    // because the order in the view is not what is tested.
    auto shownNames = [list] {
      QStringList names;
      const QModelIndex root = list->rootIndex();
      for (int row = 0; row < list->model()->rowCount(root); ++row)
        names << list->model()->index(row, 0, root).data().toString();
      names.sort();
      return names;
    };
    // The dialog's model reads the folder in the background, so the comparison is repeated until
    // it holds or times out.
    QTRY_COMPARE(shownNames(), QStringList({"a.kvs"}));
    dialog->selectNameFilter(kv::SourceFileFilters().at(1));
    QTRY_COMPARE(shownNames(), QStringList({"a.kvs", "b.kvp", "readme"}));
  }

  // The image holds cells of four bytes, lowest byte first, and the listing one decimal number per
  // line. For "JMP(top) top" these are 14 for JMP and 0 for the label, which stands at cell 0. An
  // empty source still makes both files, with nothing in them.
  void compile_data() {
    QTest::addColumn<QByteArray>("source");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QByteArray>("image");  // "<missing>" when no file may remain
    QTest::addColumn<QByteArray>("listing");
    QTest::addColumn<QString>("warnings");  // beside the status text; empty when hidden
    QTest::newRow("label and jump") << QByteArray("JMP(top) top % loop\n") << "Compiled 2 cells"
                                    << QByteArray::fromHex("0e00000000000000") << QByteArray("14\r\n0\r\n") << "";
    QTest::newRow("empty source") << QByteArray() << "Compiled 0 cells" << QByteArray() << QByteArray() << "";
    QTest::newRow("unclosed label") << QByteArray("NOP(x\n") << FailedText << QByteArray("<missing>")
                                    << QByteArray("<missing>") << "";
    // Words that are no mnemonic, label or number still compile, each with a warning.
    QTest::newRow("warnings") << QByteArray("xab zz\n") << "Compiled 2 cells" << QByteArray::fromHex("ab00000000000000")
                              << QByteArray("171\r\n0\r\n") << "2 warnings: Edit... lists them";
  }

  void compile() {
    QFETCH(QByteArray, source);
    QFETCH(QString, status);
    QFETCH(QByteArray, image);
    QFETCH(QByteArray, listing);
    QFETCH(QString, warnings);
    WriteBytes(Path("p.kvs"), source);
    // Outputs of an earlier run are replaced, or removed by a failed run.
    WriteBytes(Path("p.kvp"), "old image");
    WriteBytes(Path("p.kvl"), "old listing");
    Choose("p.kvs");

    QTest::mouseClick(Window->btnCompile, Qt::LeftButton);

    QCOMPARE(Window->StatusBar->currentMessage(), status);
    QCOMPARE(ReadBytes(Path("p.kvp")), image);
    QCOMPARE(ReadBytes(Path("p.kvl")), listing);
    QCOMPARE(ReadBytes(Path("p.kvs")), source);
    QVERIFY(ErrorBoxes.isEmpty());
    // Asks whether the label would show inside its window, whatever the state of the window on the
    // screen.
    QCOMPARE(Window->lblWarnings->isVisibleTo(Window.get()), !warnings.isEmpty());
    if (!warnings.isEmpty()) {
      QCOMPARE(Window->lblWarnings->text(), warnings);
      QCOMPARE(Window->lblWarnings->accessibleName(), warnings);
      // Both texts show whole in the window's fixed width.
      QVERIFY(Window->lblWarnings->width() >= Window->lblWarnings->sizeHint().width());
    }
    // Another source chosen: its warnings are not known yet.
    Choose("p.kvs");
    QVERIFY(!Window->lblWarnings->isVisibleTo(Window.get()));
  }

  void compileBeforeChoosingCreatesNoFile() {
    const QString home = QDir::currentPath();
    QVERIFY(QDir::setCurrent(Dir->path()));
    QTest::mouseClick(Window->btnCompile, Qt::LeftButton);
    QVERIFY(QDir::setCurrent(home));
    QCOMPARE(Window->StatusBar->currentMessage(), FailedText);
    QCOMPARE(QDir(Dir->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
  }

  // The image of p.kvp would be p.kvp itself, so a compile that went ahead would overwrite its own
  // source.
  void sourceWithTheImageExtensionStaysUnchanged() {
    const QByteArray bytes = QByteArray::fromHex("0e00000000000000");
    WriteBytes(Path("p.kvp"), bytes);
    Choose("p.kvp");
    QTest::mouseClick(Window->btnCompile, Qt::LeftButton);
    QCOMPARE(Window->StatusBar->currentMessage(), FailedText);
    QCOMPARE(ReadBytes(Path("p.kvp")), bytes);
  }

  void compilingAgainAfterAnEditReplacesBothOutputs() {
    WriteBytes(Path("p.kvs"), "NOP");
    Choose("p.kvs");
    QTest::mouseClick(Window->btnCompile, Qt::LeftButton);
    QCOMPARE(Window->StatusBar->currentMessage(), QStringLiteral("Compiled 1 cells"));
    QCOMPARE(ReadBytes(Path("p.kvp")), QByteArray::fromHex("01000000"));
    QCOMPARE(ReadBytes(Path("p.kvl")), QByteArray("1\r\n"));

    WriteBytes(Path("p.kvs"), "CPY_VAL -5 $10");
    QTest::mouseClick(Window->btnCompile, Qt::LeftButton);
    QCOMPARE(Window->StatusBar->currentMessage(), QStringLiteral("Compiled 3 cells"));
    // Three cells: 3 for CPY_VAL, -5 as two's complement fb ff ff ff, and $10, which is
    // hexadecimal and so 16 in the listing.
    QCOMPARE(ReadBytes(Path("p.kvp")), QByteArray::fromHex("03000000fbffffff10000000"));
    QCOMPARE(ReadBytes(Path("p.kvl")), QByteArray("3\r\n-5\r\n16\r\n"));
  }

  // A read or write that fails after the files opened: an error box names
  // the file and the status bar keeps its text. The read error comes from
  // /proc/self/mem (a regular file whose first page cannot be read on most
  // systems: the row is skipped where it can); the write error from a file
  // size limit, as a full disk looks to a writer.
  void ioErrorShowsAnErrorBoxAndKeepsTheStatus_data() {
    QTest::addColumn<bool>("writeError");
    QTest::newRow("read") << false;
    QTest::newRow("write") << true;
  }

  void ioErrorShowsAnErrorBoxAndKeepsTheStatus() {
    QFETCH(bool, writeError);
    if (writeError) {
      QByteArray source;
      // 3000 lines of three cells make an image of 36000 bytes, far above the limit of 4096 set
      // below. The source is written before the limit applies.
      for (int i = 0; i < 3000; ++i) source += "CPY_VAL 1 2\n";
      WriteBytes(Path("mem.kvs"), source);
    } else {
      QFile mem(QStringLiteral("/proc/self/mem"));
      if (!mem.open(QIODevice::ReadOnly)) QSKIP("/proc/self/mem cannot be opened here");
      char byte = 0;
      if (mem.read(&byte, 1) >= 0) QSKIP("/proc/self/mem can be read here");
      // The link gives the unreadable file an ordinary name in the scratch folder, which the error
      // box must then show.
      QVERIFY(QFile::link("/proc/self/mem", Path("mem.kvs")));
    }
    Choose("mem.kvs");
    const QString before = Window->StatusBar->currentMessage();
    QCOMPARE(before, QStringLiteral("Source file \"mem.kvs\" loaded."));

    rlimit saved{};
    if (writeError) {
      QCOMPARE(::getrlimit(RLIMIT_FSIZE, &saved), 0);
      // Going over the limit raises SIGXFSZ, which ends the process by default. Ignored, it lets
      // the write fail with an error, as the window has to handle it.
      std::signal(SIGXFSZ, SIG_IGN);
      // Only the soft limit is lowered. The hard limit stays, since a process without privileges
      // could not raise it again.
      const rlimit small{4096, saved.rlim_max};
      QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
    }
    QTest::mouseClick(Window->btnCompile, Qt::LeftButton);
    if (writeError) {
      ::setrlimit(RLIMIT_FSIZE, &saved);
      // Limit and signal are both restored before the first check, so that a failing check cannot
      // leave them in force for the rest of the run.
      std::signal(SIGXFSZ, SIG_DFL);
    }

    QCOMPARE(ErrorBoxes.size(), 1);
    QVERIFY2(ErrorBoxes[0].contains(Path(writeError ? "mem.kvp" : "mem.kvs")), qPrintable(ErrorBoxes[0]));
    QCOMPARE(Window->StatusBar->currentMessage(), before);
  }

  void infoShowsTheAboutDialogAndOnlyRaisesItWhenOpen() {
    QTest::mouseClick(Window->btnInfo, Qt::LeftButton);
    QVERIFY(About->isVisible());
    QVERIFY(!About->isModal());
    // Moved by hand, so that a second click that placed the dialog anew would be noticed.
    About->move(30, 20);
    const QPoint place = About->pos();
    QTest::mouseClick(Window->btnInfo, Qt::LeftButton);
    QVERIFY(About->isVisible());
    QCOMPARE(About->pos(), place);
    QCOMPARE(About->findChild<QLabel*>("lblKravlon")->text(), QStringLiteral("Kravlon Compiler Version 1.3 (beta)"));
  }

  // Close ends the program, also while the About dialog is open: the
  // application's event loop returns. The second timer only guards against
  // a loop that would never end.
  void closeEndsTheProgram() {
    QTest::mouseClick(Window->btnInfo, Qt::LeftButton);
    QVERIFY(About->isVisible());
    // Both timers are set before the event loop starts and fire inside it. The click comes in its
    // first round; the guard would end the loop with 3 instead of the expected 0.
    QTimer::singleShot(0, Window->btnClose, &QPushButton::click);
    QTimer::singleShot(10000, qApp, [] { QCoreApplication::exit(3); });
    QCOMPARE(QApplication::exec(), 0);
    QVERIFY(!Window->isVisible());
  }

 private:
  struct DialogCall {
    QStringList Filters;
    QString FileName;
  };

  QString Path(const QString& name) const { return Dir->filePath(name); }

  // Chooses a file through the button, as a user does. The file must exist, or the window keeps
  // its old name. The check leaves only this helper when it fails: the calling test runs on but is
  // counted as failed.
  void Choose(const QString& name) {
    Answers.push_back(Path(name));
    QTest::mouseClick(Window->btnChooseSourceFile, Qt::LeftButton);
    QCOMPARE(Window->SourceFileName, Path(name));
  }

  std::unique_ptr<QTemporaryDir> Dir;
  std::unique_ptr<kv::TfrmCompile> Window;
  std::unique_ptr<kv::TfrmAbout> About;
  // Answers still to be given, first in first out; an entry without a value cancels the dialog.
  std::deque<std::optional<QString>> Answers;
  std::vector<DialogCall> DialogCalls;
  QStringList ErrorBoxes;
};

// Makes the main function with a QApplication. The class is declared in a .cpp file, so the moc
// output has to be included after it.
QTEST_MAIN(CompilerWindowTest)
#include "compiler_ui_test.moc"
