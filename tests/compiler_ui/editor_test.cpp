// The source editor: byte-exact saving, the prompt before changes are lost,
// Compile through the compiler window, colours, underlined warnings, find,
// and saving that fails without losing anything.
#include <QDir>
#include <QFile>
#include <QHelpEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <QTimer>
#include <QScreen>
#include <QApplication>
#include <QToolTip>

#include <deque>
#include <memory>

#include "sourceedit.h"
#include "sourcehighlighter.h"
#include "sourcetext.h"
#include "qtfiles.h"
#include "uAbout.h"
#include "uCompile.h"
#include "uEditor.h"

using kv::TTokenKind;

// Lets the enum travel in a QVariant, as the values of data columns do. The macro specialises a Qt
// template and so must stand outside any namespace.
Q_DECLARE_METATYPE(kv::TTokenKind)

namespace {

using kvtest::ReadBytes;
using kvtest::WriteBytes;

// Replaces the text of line (0-based) as typing would.
void SetLine(QPlainTextEdit* edit, int line, const QString& text) {
  // The selection runs to the end of the block but leaves out the line break, so the neighbouring
  // lines stay untouched. Inserting over it counts as an edit, which sets the modified state.
  QTextCursor cursor(edit->document()->findBlockByNumber(line));
  cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
  cursor.insertText(text);
}

using TMarks = QList<std::tuple<int, int, TTokenKind>>;

}  // namespace

// Tests the editor together with the compiler window it works with, on files in a scratch folder.
// Every file dialog, question and error box is replaced by a hook that records the call and takes
// its answer from a queue, so a test first queues the answers, then acts, then compares what was
// recorded.
class EditorTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    Dir = std::make_unique<QTemporaryDir>();
    QVERIFY(Dir->isValid());
    Compile = std::make_unique<kv::TfrmCompile>();
    About = std::make_unique<kv::TfrmAbout>();
    Editor = std::make_unique<kv::TfrmEditor>();
    // The windows point at each other and own neither each other nor the dialog: Edit in the
    // compiler window needs the editor, Compile in the editor needs the compiler window.
    Compile->frmAbout = About.get();
    Compile->frmEditor = Editor.get();
    Editor->frmCompile = Compile.get();
    FileAnswers.clear();
    BoxAnswers.clear();
    Questions.clear();
    Errors.clear();
    DialogStarts.clear();
    // One hook serves the dialogs of both windows, so they share one queue: answers are used in
    // the order the dialogs open, whichever window opens them. An empty queue means a cancelled
    // dialog.
    auto dialog = [this](const QStringList&, const QString& fileName) {
      DialogStarts << fileName;
      std::optional<QString> answer;
      if (!FileAnswers.empty()) {
        answer = FileAnswers.front();
        FileAnswers.pop_front();
      }
      return answer;
    };
    Compile->ExecuteOpenDialog = dialog;
    Editor->ExecuteOpenDialog = dialog;
    Editor->ExecuteSaveDialog = dialog;
    Editor->AskBox = [this](const QString& text, QMessageBox::StandardButtons) {
      Questions << text;
      // A question no test planned for is answered with Cancel, which neither saves nor drops the
      // text.
      if (BoxAnswers.empty()) return QMessageBox::Cancel;
      const auto answer = BoxAnswers.front();
      BoxAnswers.pop_front();
      return answer;
    };
    Editor->ShowErrorBox = [this](const QString& message) { Errors << message; };
    // The prefix tells a box of the compiler window from one of the editor in the shared list.
    Compile->ShowErrorBox = [this](const QString& message) { Errors << "compiler window: " + message; };
    // Only the compiler window is shown; tests that need the editor on the screen show it
    // themselves or through Edit.
    Compile->show();
  }

  void cleanup() {
    // Nothing unsaved may hold the windows open.
    Editor->AskBox = [](const QString&, QMessageBox::StandardButtons) { return QMessageBox::Discard; };
    Editor.reset();
    Compile.reset();
    About.reset();
    Dir.reset();
  }

  void roundTrip_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("encoding");
    QTest::addColumn<QStringList>("lines");  // as shown
    const int utf8 = int(kv::TSourceEncoding::Utf8);
    const int latin1 = int(kv::TSourceEncoding::Latin1);
    QTest::newRow("LF") << QByteArray("NOP\nJMP -1\n") << utf8 << QStringList{"NOP", "JMP -1", ""};
    QTest::newRow("CR LF") << QByteArray("NOP\r\nJMP -1\r\n") << utf8 << QStringList{"NOP", "JMP -1", ""};
    QTest::newRow("mixed ends") << QByteArray("A\r\nB\nC\r\n") << utf8 << QStringList{"A", "B", "C", ""};
    QTest::newRow("no end on the last line") << QByteArray("A\nB") << utf8 << QStringList{"A", "B"};
    // A CR counts as part of a line end only right before LF. Of the two CRs before the first LF
    // the former is lone and shown as a visible sign, the latter belongs to the line end; the CR
    // after the LF is a lone one on the last line.
    QTest::newRow("lone CRs") << QByteArray("NOP\rJMP\r\r\n\r") << utf8 << QStringList{"NOP␍JMP␍", "␍"};
    QTest::newRow("empty") << QByteArray() << utf8 << QStringList{""};
    QTest::newRow("UTF-8 with a mark") << QByteArray("\xEF\xBB\xBFNOP % caf\xC3\xA9\n") << utf8
                                       << QStringList{QChar(0xFEFF) + QString::fromUtf8("NOP % café"), ""};
    // A byte E9 followed by a blank is no valid UTF-8, so the file is read as Latin-1, where each
    // byte is one character and nothing can be lost.
    QTest::newRow("Latin-1") << QByteArray("% caf\xE9 \xA0\xFF\r\nNOP\r\n") << latin1
                             << QStringList{QString::fromLatin1("% caf\xE9 \xA0\xFF"), "NOP", ""};
    // C3 without a continuation byte and an encoded surrogate are both invalid UTF-8. One such
    // place makes the whole file Latin-1, so it still comes back byte for byte.
    QTest::newRow("broken UTF-8") << QByteArray("% \xC3\x28 \xED\xA0\x80\n") << latin1
                                  << QStringList{QString::fromLatin1("% \xC3\x28 \xED\xA0\x80"), ""};
    // Qt's text document uses U+2028, U+2029 and U+FDD0 for its own structure. They are shown as
    // private-use characters, U+E028, U+E029 and U+E0D0, and must come back as the original bytes
    // on saving.
    QTest::newRow("separators of the text view") << QByteArray("A\xE2\x80\xA8 B\xE2\x80\xA9 C\xEF\xB7\x90\n") << utf8
                                                 << QStringList{QString::fromUtf8("A\uE028 B\uE029 C\uE0D0"), ""};
    // Byte 1A ends a source for the compiler, but not for the editor: the text behind it is shown
    // and saved.
    QTest::newRow("control bytes") << QByteArray("NOP\x1A\n\x1A\x01 x\n") << utf8
                                   << QStringList{"NOP\x1A", "\x1A\x01 x", ""};
  }

  // Opened and saved without an edit, a file keeps every byte.
  void roundTrip() {
    QFETCH(QByteArray, bytes);
    QFETCH(int, encoding);
    QFETCH(QStringList, lines);
    WriteBytes(Path("a.kvs"), bytes);
    QVERIFY(Editor->LoadFile(Path("a.kvs")));
    QCOMPARE(int(Editor->Source().Encoding()), encoding);
    QCOMPARE(Editor->Lines(), lines);
    QVERIFY(!Editor->IsModified());
    // Saves although nothing changed, so the bytes compared next were written by the editor and
    // not merely left alone.
    QVERIFY(Editor->mnuFileSaveClick());
    QCOMPARE(ReadBytes(Path("a.kvs")), bytes);
    QVERIFY(Errors.isEmpty());
  }

  void editOneLine_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("line");  // 0-based; -1 inserts a line after line 0
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("saved");
    QTest::newRow("CR LF") << QByteArray("A\r\nB\r\nC\r\n") << 1 << "JMP" << QByteArray("A\r\nJMP\r\nC\r\n");
    QTest::newRow("mixed: the line keeps its end") << QByteArray("A\r\nB\nC\r\n") << 1 << "X"
                                                   << QByteArray("A\r\nX\nC\r\n");
    // Two of the three lines end in CR LF, so the inserted line gets CR LF too, while B keeps its
    // LF.
    QTest::newRow("new line takes the usual end") << QByteArray("A\r\nB\nC\r\n") << -1 << "N"
                                                  << QByteArray("A\r\nN\r\nB\nC\r\n");
    QTest::newRow("lone CR elsewhere kept") << QByteArray("A\rB\nC\n") << 1 << "X" << QByteArray("A\rB\nX\n");
    // The visible sign for a lone CR is turned back into the byte 0D, also in a line that was
    // edited.
    QTest::newRow("edited line keeps its lone CR") << QByteArray("A\rB\nC\n") << 0 << "A␍BC"
                                                   << QByteArray("A\rBC\nC\n");
    QTest::newRow("Latin-1 line unedited") << QByteArray("% \xE9t\xE9\nNOP\n") << 1 << "JMP"
                                           << QByteArray("% \xE9t\xE9\nJMP\n");
    // Typed characters that Latin-1 has are written as single bytes, so the file keeps its
    // encoding.
    QTest::newRow("Latin-1 line edited") << QByteArray("% \xE9t\xE9\nNOP\n") << 0
                                         << QString::fromLatin1("% \xE9t\xE9 \xE0") << QByteArray("% \xE9t\xE9 \xE0\nNOP\n");
    QTest::newRow("last line without end") << QByteArray("A\nB") << 1 << "C" << QByteArray("A\nC");
    // B had no line end and now needs one: it gets the CR LF of the line before it, and the new
    // last line is left without.
    QTest::newRow("line after the last") << QByteArray("A\r\nB") << 2 << "C" << QByteArray("A\r\nB\r\nC");
  }

  // An edit rewrites its own line only; the others keep their bytes.
  void editOneLine() {
    QFETCH(QByteArray, bytes);
    QFETCH(int, line);
    QFETCH(QString, text);
    QFETCH(QByteArray, saved);
    WriteBytes(Path("a.kvs"), bytes);
    QVERIFY(Editor->LoadFile(Path("a.kvs")));
    // A line number of -1 adds a line after the first, and one equal to the number of lines adds a
    // line at the end; the newline in the inserted text makes the new block.
    if (line == -1) {
      QTextCursor cursor(Editor->edtSource->document()->firstBlock());
      cursor.movePosition(QTextCursor::EndOfBlock);
      cursor.insertText("\n" + text);
    } else if (line == Editor->edtSource->document()->blockCount()) {
      QTextCursor cursor(Editor->edtSource->document());
      cursor.movePosition(QTextCursor::End);
      cursor.insertText("\n" + text);
    } else {
      SetLine(Editor->edtSource, line, text);
    }
    QVERIFY(Editor->IsModified());
    QVERIFY(Editor->mnuFileSaveClick());
    QCOMPARE(ReadBytes(Path("a.kvs")), saved);
    QVERIFY(!Editor->IsModified());
    // A second save after a second edit still keeps the first one's bytes.
    Editor->edtSource->moveCursor(QTextCursor::End);
    Editor->edtSource->insertPlainText("Z");
    QVERIFY(Editor->mnuFileSaveClick());
    QCOMPARE(ReadBytes(Path("a.kvs")), saved + "Z");
  }

  void charactersLatin1CannotHold_data() {
    QTest::addColumn<int>("answer");
    QTest::addColumn<QByteArray>("saved");
    QTest::newRow("keep Latin-1: nothing saved") << int(QMessageBox::Cancel) << QByteArray("% \xE9\nNOP\n");
    // Changing the encoding concerns the whole file: the untouched first line is rewritten as
    // well, its é growing from the byte E9 to C3 A9.
    QTest::newRow("save as UTF-8") << int(QMessageBox::Yes) << QByteArray("% \xC3\xA9\nNOP \xE2\x82\xAC\n");
  }

  // A typed "€" fits no Latin-1 byte: the user chooses between UTF-8 for the
  // whole file and not saving; the text stays either way.
  void charactersLatin1CannotHold() {
    QFETCH(int, answer);
    QFETCH(QByteArray, saved);
    WriteBytes(Path("a.kvs"), "% \xE9\nNOP\n");
    QVERIFY(Editor->LoadFile(Path("a.kvs")));
    // The line that needs the larger character set is the second one, so the first shows what
    // happens to a line that was not edited.
    SetLine(Editor->edtSource, 1, QString::fromUtf8("NOP €"));
    BoxAnswers.push_back(QMessageBox::StandardButton(answer));
    // Saving reports whether the file was written, and a refused change of encoding counts as not
    // saved.
    QCOMPARE(Editor->mnuFileSaveClick(), answer == QMessageBox::Yes);
    QCOMPARE(Questions.size(), 1);
    QVERIFY(Questions[0].contains("UTF-8"));
    QCOMPARE(ReadBytes(Path("a.kvs")), saved);
    QCOMPARE(Editor->IsModified(), answer != QMessageBox::Yes);
    QCOMPARE(Editor->Lines().at(1), QString::fromUtf8("NOP €"));
  }

  void unsavedChanges_data() {
    QTest::addColumn<QString>("action");
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("goesOn");  // the action went on
    QTest::addColumn<QByteArray>("file");
    // Four actions with three answers each give twelve rows. The last column is what a.kvs holds
    // afterwards: only Save may change it.
    for (const char* action : {"close", "new", "open", "edit other"}) {
      QTest::addRow("%s, save", action) << action << int(QMessageBox::Save) << true << QByteArray("NOP changed\n");
      QTest::addRow("%s, discard", action) << action << int(QMessageBox::Discard) << true << QByteArray("NOP\n");
      QTest::addRow("%s, cancel", action) << action << int(QMessageBox::Cancel) << false << QByteArray("NOP\n");
    }
  }

  // Close, New, Open and the compiler's Edit on another file ask first;
  // Cancel leaves everything as it was.
  void unsavedChanges() {
    QFETCH(QString, action);
    QFETCH(int, answer);
    QFETCH(bool, goesOn);
    QFETCH(QByteArray, file);
    WriteBytes(Path("a.kvs"), "NOP\n");
    WriteBytes(Path("b.kvs"), "JMP 0\n");
    Editor->EditFile(Path("a.kvs"));
    QVERIFY(Editor->isVisible());
    Editor->activateWindow();
    // The shortcuts below work only in the active window, so the test waits for it.
    QVERIFY(QTest::qWaitForWindowActive(Editor.get()));
    SetLine(Editor->edtSource, 0, "NOP changed");
    BoxAnswers.push_back(QMessageBox::StandardButton(answer));
    if (action == "close") {
      Editor->mnuFileCloseClick();
      QCOMPARE(Editor->isVisible(), !goesOn);
    } else if (action == "new") {
      QTest::keyClick(Editor->edtSource, Qt::Key_N, Qt::ControlModifier);
      // A new source has no file name, so an empty name shows that New went through.
      QCOMPARE(Editor->FileName().isEmpty(), goesOn);
    } else if (action == "open") {
      FileAnswers.push_back(Path("b.kvs"));
      QTest::keyClick(Editor->edtSource, Qt::Key_O, Qt::ControlModifier);
      QCOMPARE(Editor->FileName(), goesOn ? Path("b.kvs") : Path("a.kvs"));
    } else {
      // The other way to another file: it is chosen in the compiler window, and Edit there hands
      // it to the editor, which must ask about its own changes first.
      FileAnswers.push_back(Path("b.kvs"));
      Compile->btnChooseSourceFile->click();
      Compile->btnEdit->click();
      QCOMPARE(Editor->FileName(), goesOn ? Path("b.kvs") : Path("a.kvs"));
    }
    // Exactly one question for each action, and it names the file whose changes are at stake, not
    // the one about to be opened.
    QCOMPARE(Questions.size(), 1);
    QVERIFY2(Questions[0].contains("a.kvs"), qPrintable(Questions[0]));
    QCOMPARE(ReadBytes(Path("a.kvs")), file);
    if (!goesOn) {
      QVERIFY(Editor->IsModified());
      QCOMPARE(Editor->Lines().at(0), QString("NOP changed"));
    }
    if (action == "close" && answer == QMessageBox::Discard) {
      // Edit on the same file shows the file again, not the dropped text;
      // a dropped new source comes back empty.
      Editor->EditFile(Path("a.kvs"));
      QCOMPARE(Editor->Lines(), (QStringList{"NOP", ""}));
      QVERIFY(!Editor->IsModified());
      QVERIFY(!Editor->isWindowModified());
      Editor->mnuFileNewClick();
      SetLine(Editor->edtSource, 0, "NOP typed");
      BoxAnswers.push_back(QMessageBox::Discard);
      Editor->mnuFileCloseClick();
      // An empty name asks for a source without a file.
      Editor->EditFile(QString());
      QCOMPARE(Editor->Lines(), QStringList{""});
      QVERIFY(!Editor->IsModified());
      // One question for a.kvs and one for the typed new source; opening the editor again added
      // none.
      QCOMPARE(Questions.size(), 2);
    }
  }

  // Nothing is asked when nothing would be lost, and closing the compiler
  // window asks for the editor's changes.
  void askOnlyWhenChangesWouldBeLost() {
    WriteBytes(Path("a.kvs"), "NOP\n");
    Editor->EditFile(Path("a.kvs"));
    // Goes through New, a file opened again and the same file twice, all without an edit in
    // between, so none of them may ask.
    Editor->mnuFileNewClick();
    Editor->EditFile(Path("a.kvs"));
    Editor->EditFile(Path("a.kvs"));
    QVERIFY(Questions.isEmpty());

    SetLine(Editor->edtSource, 0, "JMP 0");
    BoxAnswers.push_back(QMessageBox::Cancel);
    // The answer Cancel travels from the editor back to the compiler window, whose close is then
    // refused, and both windows stay open.
    QVERIFY(!Compile->close());
    QVERIFY(Compile->isVisible());
    QVERIFY(Editor->isVisible());
    BoxAnswers.push_back(QMessageBox::Save);
    // With Save the file is written before the window closes, and close reports success.
    QVERIFY(Compile->close());
    QCOMPARE(ReadBytes(Path("a.kvs")), QByteArray("JMP 0\n"));
    QCOMPARE(Questions.size(), 2);
  }

  // Edit opens the chosen source, or a new one when none is chosen, beside
  // the compiler window; the button changes nothing of the compiler
  // window's own layout.
  void editButton() {
    // The same size as the compiler window had without regard to the editor, so the button had to
    // fit into the free room.
    QCOMPARE(Compile->size(), QSize(427, 113));
    QCOMPARE(Compile->btnEdit->focusPolicy(), Qt::NoFocus);
    QVERIFY(!Compile->btnEdit->geometry().intersects(Compile->btnCompile->geometry()));
    QVERIFY(!Compile->btnEdit->geometry().intersects(Compile->btnInfo->geometry()));
    QVERIFY(Compile->centralWidget()->rect().contains(Compile->btnEdit->geometry()));

    // Alt+E presses it, though it takes no part in the tab order.
    Compile->activateWindow();
    // Alt+E is a shortcut and reaches only the active window.
    QVERIFY(QTest::qWaitForWindowActive(Compile.get()));
    // Sent to the Close button because the Edit button never has the focus; the shortcut is looked
    // up for the whole window.
    QTest::keyClick(Compile->btnClose, Qt::Key_E, Qt::AltModifier);
    // A button pressed by its shortcut stays down for a moment before it reports the click, hence
    // the waiting check.
    QTRY_VERIFY(Editor->isVisible());
    QVERIFY(Editor->FileName().isEmpty());
    QCOMPARE(Editor->Lines(), QStringList{""});
    // A window of its own beside the compiler window, on the screen and
    // not kept above it, so that clicking the compiler window raises it.
    QVERIFY(!(Editor->windowFlags() & Qt::WindowStaysOnTopHint));
    QCOMPARE(Editor->windowType(), Qt::Window);
    QVERIFY(QTest::qWaitForWindowExposed(Editor.get()));
    QVERIFY(Editor->screen()->availableGeometry().contains(Editor->frameGeometry()));
    // The frames are compared and not just the contents, so that the title bars do not overlap
    // either.
    QVERIFY(!Editor->frameGeometry().intersects(Compile->frameGeometry()));

    WriteBytes(Path("a.kvs"), "NOP\n");
    FileAnswers.push_back(Path("a.kvs"));
    Compile->btnChooseSourceFile->click();
    Compile->btnEdit->click();
    QCOMPARE(Editor->FileName(), Path("a.kvs"));
    QCOMPARE(Editor->Lines(), (QStringList{"NOP", ""}));
    QVERIFY(Editor->windowTitle().startsWith("a.kvs"));
  }

  void compileThroughTheCompilerWindow_data() {
    QTest::addColumn<QByteArray>("source");
    QTest::addColumn<QString>("status");
    QTest::newRow("program") << QByteArray("NOP(top) NOP JMP top\n") << "Compiled 4 cells";
    QTest::newRow("CR LF and a label") << QByteArray("JMP(top) top\r\nCPY_VAL -5 $10\r\n") << "Compiled 5 cells";
    QTest::newRow("open label") << QByteArray("NOP(x\n") << "Error - Something went wrong! Check source file!";
  }

  // F7 saves and runs the compiler window's own Compile on the file: same
  // status, image and listing as Choose and Compile there.
  void compileThroughTheCompilerWindow() {
    QFETCH(QByteArray, source);
    QFETCH(QString, status);
    QVERIFY(QDir(Dir->path()).mkdir("ref"));
    // The reference: the same bytes compiled by the compiler window alone, in a folder of their
    // own so that the two sets of outputs cannot mix.
    WriteBytes(Path("ref/p.kvs"), source);
    FileAnswers.push_back(Path("ref/p.kvs"));
    Compile->btnChooseSourceFile->click();
    Compile->btnCompile->click();
    QCOMPARE(Compile->StatusBar->currentMessage(), status);

    // The file differs in its first line, which the editor then mends.
    qsizetype firstEnd = source.indexOf('\n');
    // Steps back over the CR, so that neither the replaced text nor the text typed later contains
    // it. For "JMP(top) top" with CR LF the LF is at 13, the CR at 12, and the first 12 characters
    // are the line.
    if (source[firstEnd - 1] == '\r') --firstEnd;
    // Differs from the reference in the first line only, so the outputs can agree only if F7 saved
    // the edit before it compiled.
    WriteBytes(Path("p.kvs"), "XXX" + source.mid(firstEnd));
    Editor->EditFile(Path("p.kvs"));
    Editor->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(Editor.get()));
    SetLine(Editor->edtSource, 0, QString::fromLatin1(source.left(firstEnd)));
    QTest::keyClick(Editor->edtSource, Qt::Key_F7);
    // The mended line keeps the line end it had, so the saved file equals the reference source
    // byte for byte.
    QCOMPARE(ReadBytes(Path("p.kvs")), source);
    QCOMPARE(Compile->SourceFileName, Path("p.kvs"));
    QCOMPARE(Compile->edtSourceFile->text(), Path("p.kvs"));
    QCOMPARE(Compile->StatusBar->currentMessage(), status);
    QCOMPARE(Editor->StatusBar->currentMessage(), status);
    // In the row with the open label the reference compile failed too, and the comparison shows
    // that both runs treat their outputs alike.
    QCOMPARE(ReadBytes(Path("p.kvp")), ReadBytes(Path("ref/p.kvp")));
    QCOMPARE(ReadBytes(Path("p.kvl")), ReadBytes(Path("ref/p.kvl")));
    QVERIFY(Errors.isEmpty());
  }

  // A new source is saved through the dialog first; cancelling it compiles
  // nothing. The compiler's file dialog then starts on the editor's file.
  void compileANewSource() {
    // Text without a file name. No answer is queued, so the dialog that Compile has to open first
    // is cancelled.
    Editor->edtSource->setPlainText("JMP 0");
    Editor->mnuBuildCompileClick();
    QCOMPARE(DialogStarts.size(), 1);
    QCOMPARE(Compile->SourceFileName, QString("<none>"));
    QCOMPARE(Compile->StatusBar->currentMessage(), QString());

    FileAnswers.push_back(Path("new.kvs"));
    Editor->mnuBuildCompileClick();
    QCOMPARE(ReadBytes(Path("new.kvs")), QByteArray("JMP 0"));
    QCOMPARE(Compile->StatusBar->currentMessage(), QString("Compiled 2 cells"));
    // The length is given because the bytes contain zeros: two cells, 14 for JMP and 0.
    QCOMPARE(ReadBytes(Path("new.kvp")), QByteArray("\x0E\0\0\0\0\0\0\0", 8));
    Compile->btnChooseSourceFile->click();
    // The editor's file became the name the compiler window last accepted. This dialog is
    // cancelled, which takes that file again.
    QCOMPARE(DialogStarts.back(), Path("new.kvs"));
    QCOMPARE(Compile->SourceFileName, Path("new.kvs"));
  }

  // An image that cannot be written is reported over the editor, which stays
  // on top, and in its status bar, not as the earlier run's success.
  void compileThatCannotWrite() {
    WriteBytes(Path("a.kvs"), "JMP 0\n");
    QVERIFY(Editor->LoadFile(Path("a.kvs")));
    Editor->mnuBuildCompileClick();
    QCOMPARE(Editor->StatusBar->currentMessage(), QString("Compiled 2 cells"));
    // Writing to /dev/full fails as on a full disk, while opening it works.
    if (!QFileInfo::exists("/dev/full")) QSKIP("no /dev/full here");
    // The image of the first compile has to go, since a link cannot be made under a name that is
    // taken.
    QVERIFY(QFile::remove(Path("a.kvp")));
    QVERIFY(QFile::link("/dev/full", Path("a.kvp")));
    Editor->mnuBuildCompileClick();
    QCOMPARE(Errors.size(), 1);
    // The box of the compiler window would start with "compiler window: " in this list, so the
    // message came through the editor's own box.
    QVERIFY2(Errors[0].startsWith("Cannot write"), qPrintable(Errors[0]));
    QCOMPARE(Editor->StatusBar->currentMessage(), Errors[0]);
    // The compiler window leaves its old status standing after a failed write, so the editor must
    // not simply copy it.
    QCOMPARE(Compile->StatusBar->currentMessage(), QString("Compiled 2 cells"));
  }

  // Compile on an unchanged file does not compute the warnings again; a save
  // under another name does, since the list names the file.
  void warningsOnlyWhenTheyChange() {
    WriteBytes(Path("a.kvs"), "JMP nowhere\n");
    QVERIFY(Editor->LoadFile(Path("a.kvs")));
    int compiles = 0;
    // Set after loading, so the count leaves out the compile that filled the list at that time. It
    // passes the source on to the compiler, so the warnings stay genuine.
    Editor->CompileSource = [&](std::string_view source) {
      ++compiles;
      return kv::CompileText(source);
    };
    Editor->mnuBuildCompileClick();
    QCOMPARE(Editor->StatusBar->currentMessage(), QString("Compiled 2 cells"));
    // The list still fits the text, so Compile must leave it alone; only the compile into the
    // files takes place, and that does not go through this hook.
    QCOMPARE(compiles, 0);
    FileAnswers.push_back(Path("b.kvs"));
    QVERIFY(Editor->mnuFileSaveAsClick());
    QCOMPARE(compiles, 1);
    QVERIFY2(Editor->lstDiagnostics->item(0)->text().startsWith("b.kvs:1:5: warning:"),
             qPrintable(Editor->lstDiagnostics->item(0)->text()));
  }

  // Each row breaks the save in another way: the file may not be written, its folder is gone, or
  // the new name belongs to a folder. The message has to name the file that was asked for, which
  // for Save As is the new one.
  void saveFails_data() {
    QTest::addColumn<QString>("why");
    QTest::addColumn<QString>("file");    // the file the message names
    QTest::addColumn<QString>("reason");  // the message's words after the name
    QTest::newRow("read-only file") << "read-only" << "sub/a.kvs"
                                    << "the file is read-only. Use Save As to save it under another name.";
    QTest::newRow("folder gone") << "gone" << "sub/a.kvs" << "No such file or directory.";
    QTest::newRow("a folder of that name") << "folder" << "b.kvs" << "it is no regular file.";
  }

  // A save that cannot be done says so and loses nothing: the file keeps its
  // bytes, the editor its text and its unsaved state.
  void saveFails() {
    QFETCH(QString, why);
    QFETCH(QString, file);
    QFETCH(QString, reason);
    QVERIFY(QDir(Dir->path()).mkdir("sub"));
    WriteBytes(Path("sub/a.kvs"), "NOP\n");
    QVERIFY(Editor->LoadFile(Path("sub/a.kvs")));
    SetLine(Editor->edtSource, 0, "JMP 0");
    if (why == "read-only") {
      // Only the file loses its write permission; the folder around it stays as it was.
      QVERIFY(QFile::setPermissions(Path("sub/a.kvs"), QFile::ReadOwner | QFile::ReadGroup));
      QVERIFY(!Editor->mnuFileSaveClick());
      QCOMPARE(ReadBytes(Path("sub/a.kvs")), QByteArray("NOP\n"));
    } else if (why == "gone") {
      QVERIFY(QDir(Path("sub")).removeRecursively());
      QVERIFY(!Editor->mnuFileSaveClick());
    } else {
      QVERIFY(QDir(Dir->path()).mkdir("b.kvs"));
      FileAnswers.push_back(Path("b.kvs"));
      QVERIFY(!Editor->mnuFileSaveAsClick());
      // The editor takes over a new name only after a save that worked, or a later Save would go
      // to the wrong place.
      QCOMPARE(Editor->FileName(), Path("sub/a.kvs"));
    }
    QCOMPARE(Errors.size(), 1);
    QVERIFY2(Errors[0].contains("Nothing was saved"), qPrintable(Errors[0]));
    // Both values are put in by one call, so a percent sign inside the path cannot be taken for
    // the second marker.
    QCOMPARE(Errors[0], QStringLiteral("Cannot save \"%1\": %2\nNothing was saved; the text stays in the editor.")
                            .arg(Path(file), reason));
    QVERIFY(Editor->IsModified());
    QCOMPARE(Editor->Lines().at(0), QString("JMP 0"));
    QCOMPARE(Editor->StatusBar->currentMessage(), QString("Not saved."));
  }

  // Saving replaces the file whole and keeps its permissions; no temporary
  // file stays behind.
  void saveKeepsModeAndLeavesNoTemporaryFile() {
    WriteBytes(Path("a.kvs"), "NOP\n");
    // The execute bit is unusual for a source, so a file made anew with default permissions would
    // not pass.
    const auto mode = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ExeOwner;
    QVERIFY(QFile::setPermissions(Path("a.kvs"), mode));
    QVERIFY(Editor->LoadFile(Path("a.kvs")));
    SetLine(Editor->edtSource, 0, "JMP 0");
    QVERIFY(Editor->mnuFileSaveClick());
    QCOMPARE(ReadBytes(Path("a.kvs")), QByteArray("JMP 0\n"));
    // Qt also reports what the current user may do. Those flags follow from the others and were
    // not part of the mode set above, so they are masked out.
    QCOMPARE(QFile::permissions(Path("a.kvs")) & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser), mode);
    // A temporary file left by the save would appear here as a second name.
    QCOMPARE(QDir(Dir->path()).entryList(QDir::Files), QStringList{"a.kvs"});
  }

  // Open and Save As start on the name they last accepted; a cancelled
  // dialog changes nothing.
  void dialogsKeepTheirNames() {
    WriteBytes(Path("a.kvs"), "NOP\n");
    FileAnswers = {Path("a.kvs"), std::nullopt};
    Editor->mnuFileOpenClick();
    QCOMPARE(Editor->FileName(), Path("a.kvs"));
    SetLine(Editor->edtSource, 0, "JMP 0");
    // The text has been changed by now, but the dialog comes before the question: when it is
    // cancelled, nothing is at risk and nothing is asked.
    Editor->mnuFileOpenClick();
    QCOMPARE(DialogStarts.back(), Path("a.kvs"));
    QVERIFY(Questions.isEmpty());
    QVERIFY(Editor->IsModified());

    FileAnswers = {Path("b.kvs"), std::nullopt};
    QVERIFY(Editor->mnuFileSaveAsClick());
    // The saved copy becomes the file being edited, and the old file keeps the text it had on
    // disk.
    QCOMPARE(Editor->FileName(), Path("b.kvs"));
    QVERIFY(!Editor->mnuFileSaveAsClick());
    QCOMPARE(DialogStarts.back(), Path("b.kvs"));
    QCOMPARE(ReadBytes(Path("a.kvs")), QByteArray("NOP\n"));
    QCOMPARE(ReadBytes(Path("b.kvs")), QByteArray("JMP 0\n"));
  }

  // Each mark is a start, a length and a kind, counted in characters of the QString and expected
  // from left to right.
  void classify_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<TMarks>("marks");
    const auto M = TTokenKind::Mnemonic;
    const auto N = TTokenKind::Number;
    const auto D = TTokenKind::LabelDefinition;
    const auto R = TTokenKind::LabelReference;
    const auto C = TTokenKind::Comment;
    // The parentheses belong to the definition: (top) starts at 7 and is 5 long. The comment
    // reaches from the percent sign to the end of the line.
    QTest::newRow("instruction") << "CPY_VAL(top) -5 $1F % copy" << TMarks{{0, 7, M}, {7, 5, D}, {13, 2, N}, {16, 3, N}, {20, 6, C}};
    QTest::newRow("any case, tabs and ~") << "jmp\ttop~0x1a" << TMarks{{0, 3, M}, {4, 3, R}, {8, 4, N}};
    // A word is coloured only when all of it is valid: a comma behind JMP, a digit string ending
    // in x or a sign without digits leaves it plain.
    QTest::newRow("not whole") << "JMP, NOPE 12x 0x1G - $ top2" << TMarks{};
    QTest::newRow("hex by x") << "X1 x1f +7" << TMarks{{0, 2, N}, {3, 3, N}, {7, 2, N}};
    // Numbers have to fit 32 bits: -2147483649 is one below the smallest, while $FFFFFFFF still
    // fits and is the only one marked, at 32 and 9 characters long.
    QTest::newRow("out of range, hex word: warned, so plain") << "99999999999 xab -2147483649 xAB $FFFFFFFF"
                                                              << TMarks{{32, 9, N}};
    // The text behind a closing parenthesis gets no colour, here xyz.
    QTest::newRow("definition of a number, dropped text") << "0(flag)xyz" << TMarks{{0, 1, N}, {1, 6, D}};
    // Empty parentheses, parentheses in the wrong order and one left open define nothing.
    QTest::newRow("bare definition, no definitions") << "(data) NOP() x)(y NOP(top" << TMarks{{0, 6, D}};
    QTest::newRow("comment cuts a word") << "13%x top" << TMarks{{0, 2, N}, {2, 6, C}};
    // 12 is among the labels handed in, and a defined label wins over a number of the same
    // spelling.
    QTest::newRow("label named like a number") << "NOP 12" << TMarks{{0, 3, M}, {4, 2, R}};
    // The compiler counts bytes, the text view characters.
    QTest::newRow("after characters beyond ASCII") << QString::fromUtf8("\xC3\xA9 top NOP") << TMarks{{2, 3, R}, {6, 3, M}};
    // The emoji is four bytes in UTF-8 and two units in a QString. With the tilde behind it, NOP
    // starts at 3.
    QTest::newRow("after a surrogate pair") << QString::fromUtf8("\xF0\x9F\x98\x80~NOP 7 %\xC3\xA9")
                                            << TMarks{{3, 3, M}, {7, 1, N}, {9, 2, C}};
    QTest::newRow("definition after beyond ASCII") << QString::fromUtf8("\xC3\xA9(top) x") << TMarks{{1, 5, D}};
  }

  // The colours of one line; "top", "flag" and "12" are defined labels.
  void classify() {
    QFETCH(QString, line);
    QFETCH(TMarks, marks);
    TMarks got;
    kv::ClassifyLine(line, {"top", "flag", "12"},
                     [&](int start, int length, TTokenKind kind) { got.append({start, length, kind}); });
    QCOMPARE(got, marks);
  }

  // In the editor the formats land on the text, and a label defined on a
  // later line colours its earlier references once the editor has read it.
  void highlighterFormatsTheText() {
    Editor->edtSource->setPlainText("JMP top % back\nNOP(top)");
    // Done at once here instead of after the pause that follows typing. It reads the labels of the
    // whole text, which colouring line by line could not know for the first line.
    Editor->RefreshDiagnostics();
    QCOMPARE(Editor->Highlighter->Labels(), QSet<QString>{"top"});
    // Looks up the format the highlighter laid over one character. A column outside every range
    // gives the default format, so plain text can be checked as well.
    auto formatAt = [&](int block, int column) {
      const QTextBlock b = Editor->edtSource->document()->findBlockByNumber(block);
      for (const QTextLayout::FormatRange& range : b.layout()->formats())
        if (column >= range.start && column < range.start + range.length) return range.format;
      return QTextCharFormat();
    };
    QCOMPARE(formatAt(0, 1), Editor->Highlighter->Format(TTokenKind::Mnemonic));
    QCOMPARE(formatAt(0, 5), Editor->Highlighter->Format(TTokenKind::LabelReference));
    QCOMPARE(formatAt(0, 10), Editor->Highlighter->Format(TTokenKind::Comment));
    QCOMPARE(formatAt(1, 4), Editor->Highlighter->Format(TTokenKind::LabelDefinition));
    // Column 3 is the blank between JMP and top, which must stay without a colour.
    QVERIFY(formatAt(0, 3) == QTextCharFormat());
    for (TTokenKind kind : {TTokenKind::Mnemonic, TTokenKind::Number, TTokenKind::LabelDefinition, TTokenKind::Comment})
      QVERIFY(Editor->Highlighter->Format(kind) != QTextCharFormat());
  }

  void underline_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("line");
    QTest::addColumn<int>("column");  // bytes, as the compiler counts
    QTest::addColumn<int>("length");
    QTest::addColumn<QString>("marked");
    QTest::newRow("ASCII") << "NOP\nJMP nowhere" << 2 << 5 << 7 << "nowhere";
    // The column is in bytes: € takes 1 to 3, é takes 5 and 6, so 12x begins at 8, although it is
    // the fifth character of its line.
    QTest::newRow("after UTF-8 characters") << "NOP % é\n€ é 12x" << 2 << 8 << 3 << "12x";
    // A length of 0 behind the last character would leave nothing to underline, so the character
    // before it is marked instead.
    QTest::newRow("a point at the line end") << "NOP(x" << 1 << 6 << 0 << "x";
  }

  // Every message underlines its token, wavy, with the message as tool tip
  // and a line in the list that jumps to it.
  void underline() {
    QFETCH(QString, text);
    QFETCH(int, line);
    QFETCH(int, column);
    QFETCH(int, length);
    QFETCH(QString, marked);
    // Replaces the compiler by one fixed message, so the row alone decides the position, whatever
    // the text would really give.
    Editor->CompileSource = [&](std::string_view) {
      kv::TCompiledText compiled;
      compiled.Diagnostics.push_back({kv::TSeverity::Warning, line, column, length, "look here"});
      return compiled;
    };
    Editor->edtSource->setPlainText(text);
    Editor->RefreshDiagnostics();
    const QList<QTextEdit::ExtraSelection> selections = Editor->edtSource->extraSelections();
    QCOMPARE(selections.size(), 1);
    QCOMPARE(selections[0].cursor.selectedText(), marked);
    QCOMPARE(selections[0].format.underlineStyle(), QTextCharFormat::WaveUnderline);
    const int start = selections[0].cursor.selectionStart();
    QCOMPARE(Editor->edtSource->MessagesAt(start), QString("warning: look here"));
    // The message belongs to the token only; one position before it there is none.
    QCOMPARE(Editor->edtSource->MessagesAt(start - 1), QString());
    // The mouse resting on the token shows the message.
    Editor->show();
    QVERIFY(QTest::qWaitForWindowExposed(Editor.get()));
    QTextCursor over(Editor->edtSource->document());
    over.setPosition(start);
    // The cursor is a thin line at the left edge of the token's first character, so two pixels to
    // the right lie inside that character.
    const QPoint point = Editor->edtSource->cursorRect(over).center() + QPoint(2, 0);
    QWidget* viewport = Editor->edtSource->viewport();
    // Sent straight to the viewport, which spares the test the mouse movement and the delay before
    // a tool tip.
    QHelpEvent help(QEvent::ToolTip, point, viewport->mapToGlobal(point));
    QApplication::sendEvent(viewport, &help);
    QTRY_COMPARE(QToolTip::text(), QString("warning: look here"));
    // Hidden so that the text cannot linger and satisfy the check of the next row.
    QToolTip::hideText();
    QCOMPARE(Editor->lstDiagnostics->count(), 1);
    // A source without a file is listed as untitled.kvs, and the column stays the compiler's byte
    // count even where the cursor works in characters.
    QCOMPARE(Editor->lstDiagnostics->item(0)->text(),
             QString("untitled.kvs:%1:%2: warning: look here").arg(line).arg(column));

    // Moves the cursor away first, so that ending up in the token is the work of the list line.
    Editor->edtSource->moveCursor(QTextCursor::Start);
    Editor->lstDiagnosticsActivate(Editor->lstDiagnostics->item(0));
    const int at = Editor->edtSource->textCursor().position();
    QVERIFY2(at >= start && at <= selections[0].cursor.selectionEnd(), qPrintable(QString::number(at)));
  }

  // The warnings follow edits after a pause, not at every key.
  void warningsAfterAPause() {
    int compiles = 0;
    Editor->CompileSource = [&](std::string_view source) {
      ++compiles;
      kv::TCompiledText compiled;
      if (source.find("bad") != std::string_view::npos)
        compiled.Diagnostics.push_back({kv::TSeverity::Warning, 1, 1, 3, "bad"});
      return compiled;
    };
    Editor->show();
    QTest::keyClicks(Editor->edtSource, "bad");
    // Three keys have been typed without one compile, since the keys come faster than the pause.
    QCOMPARE(compiles, 0);
    QTRY_COMPARE(Editor->lstDiagnostics->count(), 1);
    // The three keys together cost a single compile.
    QCOMPARE(compiles, 1);
    // Leaves "ba", for which the hook reports nothing: the list must also empty itself without
    // being asked.
    QTest::keyClick(Editor->edtSource, Qt::Key_Backspace);
    QTRY_COMPARE(Editor->lstDiagnostics->count(), 0);
  }

  void realWarning_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("listed");
    QTest::newRow("ASCII") << "a.kvs" << QByteArray("JMP nowhere\n") << "a.kvs:1:5: warning:";
    // Two bytes for é, three for €, a blank, JMP and a blank are ten bytes, so the word is at 11.
    QTest::newRow("after UTF-8") << "a.kvs" << QByteArray("\xC3\xA9\xE2\x82\xAC JMP nowhere\n")
                                 << "a.kvs:1:11: warning:";
    // The column counts the bytes of the file, not those of the text as UTF-8: two Latin-1 bytes,
    // a blank, JMP and a blank make seven, so the word is at 8.
    QTest::newRow("after Latin-1") << "a.kvs" << QByteArray("\xE9\xA4 JMP nowhere\n") << "a.kvs:1:8: warning:";
    // Name and text may differ in encoding, and the name has to be listed correctly beside either
    // kind of text.
    QTest::newRow("name beyond ASCII, Latin-1 text") << QString::fromUtf8("\xC3\xA9t\xC3\xA9.kvs")
                                                     << QByteArray("\xE9 JMP nowhere\n")
                                                     << QString::fromUtf8("\xC3\xA9t\xC3\xA9.kvs:1:7: warning:");
    QTest::newRow("name beyond ASCII, UTF-8 text") << QString::fromUtf8("\xC3\xA9t\xC3\xA9.kvs")
                                                   << QByteArray("\xC3\xA9 JMP nowhere\n")
                                                   << QString::fromUtf8("\xC3\xA9t\xC3\xA9.kvs:1:8: warning:");
  }

  // With the compiler's own messages: an unknown word is underlined, also
  // behind characters of more than one byte.
  void realWarning() {
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, listed);
    WriteBytes(Path(name), bytes);
    // No refresh is called for: loading a file brings its warnings up to date by itself.
    QVERIFY(Editor->LoadFile(Path(name)));
    QStringList underlined;
    for (const auto& selection : Editor->edtSource->extraSelections()) underlined << selection.cursor.selectedText();
    // Other words, such as the é standing alone, may be underlined too, so only this one is looked
    // for.
    QVERIFY2(underlined.contains("nowhere"), qPrintable(underlined.join(',')));
    QStringList items;
    for (int i = 0; i < Editor->lstDiagnostics->count(); ++i) items << Editor->lstDiagnostics->item(i)->text();
    QVERIFY2(!items.filter(listed).isEmpty(), qPrintable(items.join('\n')));
  }

  // Ctrl+F goes to the find box; Enter finds the next match, wrapping
  // around; a missing text is said in the status bar.
  void find() {
    Editor->show();
    Editor->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(Editor.get()));
    // The matches start at 0 and 10 and differ in case, so the search has to ignore it.
    Editor->edtSource->setPlainText("JMP a\nNOP\njmp b");
    Editor->edtSource->setFocus();
    QTest::keyClick(Editor->edtSource, Qt::Key_F, Qt::ControlModifier);
    QCOMPARE(QApplication::focusWidget(), Editor->edtFind);
    QTest::keyClicks(Editor->edtFind, "jmp");
    QTest::keyClick(Editor->edtFind, Qt::Key_Return);
    QCOMPARE(Editor->edtSource->textCursor().selectionStart(), 0);
    // F3 is pressed while the find box has the focus, so the shortcut has to work for the whole
    // window.
    QTest::keyClick(Editor->edtFind, Qt::Key_F3);
    QCOMPARE(Editor->edtSource->textCursor().selectionStart(), 10);
    Editor->btnFindNext->click();
    // Nothing follows the match at 10, so the search starts over from the top.
    QCOMPARE(Editor->edtSource->textCursor().selectionStart(), 0);
    Editor->edtFind->setText("CPY");
    QVERIFY(!Editor->mnuSearchFindNextClick());
    QCOMPARE(Editor->StatusBar->currentMessage(), QString("\"CPY\" not found."));
    // A search that fails leaves the previous match selected.
    QCOMPARE(Editor->edtSource->textCursor().selectionStart(), 0);
  }

  // Every control a person can reach has a name, and Tab goes round them.
  void namesAndTabOrder() {
    for (QWidget* w : {static_cast<QWidget*>(Editor->edtSource), static_cast<QWidget*>(Editor->lstDiagnostics),
                       static_cast<QWidget*>(Editor->edtFind), static_cast<QWidget*>(Editor->btnFindNext),
                       static_cast<QWidget*>(Compile->btnEdit)}) {
      QVERIFY2(!w->accessibleName().isEmpty() || !w->property("text").toString().isEmpty(), qPrintable(w->objectName()));
      QCOMPARE(w->objectName().isEmpty(), false);
    }
    QList<QWidget*> order;
    // Takes the Tab stops in the order of the focus chain, which is a ring; with fewer than four,
    // one would appear twice.
    for (QWidget* w = Editor->edtSource; order.size() < 4; w = w->nextInFocusChain())
      if (w->focusPolicy() & Qt::TabFocus) order << w;
    QCOMPARE(order, (QList<QWidget*>{Editor->edtSource, Editor->lstDiagnostics, Editor->edtFind, Editor->btnFindNext}));
    // A text field would otherwise keep the Tab key for itself, and the keyboard could not leave
    // it that way.
    QVERIFY(Editor->edtSource->tabChangesFocus());
    // The documented keys, whatever key scheme the platform has.
    const std::pair<QAction*, QKeySequence> keys[] = {
        {Editor->mnuFileNew, QKeySequence(QStringLiteral("Ctrl+N"))},
        {Editor->mnuFileOpen, QKeySequence(QStringLiteral("Ctrl+O"))},
        {Editor->mnuFileSave, QKeySequence(QStringLiteral("Ctrl+S"))},
        {Editor->mnuFileSaveAs, QKeySequence(QStringLiteral("Ctrl+Shift+S"))},
        {Editor->mnuFileClose, QKeySequence(QStringLiteral("Ctrl+W"))},
        {Editor->mnuSearchFind, QKeySequence(QStringLiteral("Ctrl+F"))},
        {Editor->mnuSearchFindNext, QKeySequence(Qt::Key_F3)},
        {Editor->mnuBuildCompile, QKeySequence(Qt::Key_F7)}};
    // Only asks that the key is among the shortcuts, so an action may have further ones of the
    // platform.
    for (const auto& [action, key] : keys) QVERIFY2(action->shortcuts().contains(key), qPrintable(action->objectName()));
  }

  // The editor opens on a screenful of source: 80 columns and 30 lines of
  // its font, or as much of them as the screen holds.
  void opensOnAScreenfulOfSource() {
    // A window of its own, with no file loaded and no size left over from anything else.
    kv::TfrmEditor editor;
    editor.show();
    QVERIFY(QTest::qWaitForWindowExposed(&editor));
    const QFontMetrics metrics(editor.edtSource->font());
    const QRect room = editor.screen()->availableGeometry();
    QVERIFY2(room.contains(editor.frameGeometry()), "the window fits on the screen");
    // The viewport is the text area without scroll bars and frame, so this counts what can really
    // be read.
    const int columns = editor.edtSource->viewport()->width() / metrics.horizontalAdvance(QLatin1Char('0'));
    const int lines = editor.edtSource->viewport()->height() / metrics.lineSpacing();
    // On a small screen the width may fall short of 80 columns, but then the window must use the
    // screen up to 40 pixels, which leaves room for its frame.
    QVERIFY2(columns >= 80 || editor.width() >= room.width() - 40, qPrintable(QString::number(columns)));
    QVERIFY2(lines >= 30 || editor.height() >= room.height() - 40, qPrintable(QString::number(lines)));
    QVERIFY2(lines >= 15, qPrintable(QString::number(lines)));  // the warnings never take the text's room
  }

  // The editor's boxes carry its own window name, and a file that is not
  // UTF-8 is named so in plain words.
  void boxesAndMessagesInTheEditorsWords() {
    // A separate editor, because the fixture has replaced both boxes of its own; here the built-in
    // ones are opened.
    kv::TfrmEditor editor;
    QStringList titles;
    // Notes the title of the open box and closes it, which lets the blocked call return.
    auto answerBox = [&titles] {
      QWidget* box = QApplication::activeModalWidget();
      QVERIFY(box != nullptr);
      titles << box->windowTitle();
      box->close();
    };
    // Queued before the call because AskBox waits for an answer: the timer fires in the event loop
    // of the box itself.
    QTimer::singleShot(0, answerBox);
    editor.AskBox(QStringLiteral("Save?"), QMessageBox::Save | QMessageBox::Cancel);
    QTimer::singleShot(0, answerBox);
    editor.ShowErrorBox(QStringLiteral("Cannot save"));
    // Two titles also prove that both boxes really opened.
    QCOMPARE(titles, (QStringList{"Kravlon Editor", "Kravlon Editor"}));

    WriteBytes(Path("a.kvs"), QByteArray("% caf\xE9\n"));
    QVERIFY(Editor->LoadFile(Path("a.kvs")));
    QCOMPARE(Editor->StatusBar->currentMessage(),
             QStringLiteral("Opened \"a.kvs\"; it is not UTF-8 text and shows as Latin-1."));
  }

 private:
  QString Path(const QString& name) const { return Dir->filePath(name); }

  std::unique_ptr<QTemporaryDir> Dir;
  std::unique_ptr<kv::TfrmCompile> Compile;
  std::unique_ptr<kv::TfrmAbout> About;
  std::unique_ptr<kv::TfrmEditor> Editor;
  // Answers for the file dialogs of both windows; an entry without a value cancels.
  std::deque<std::optional<QString>> FileAnswers;
  // Answers to the editor's questions, one taken for each question asked.
  std::deque<QMessageBox::StandardButton> BoxAnswers;
  QStringList Questions;
  QStringList Errors;
  // The name each dialog was opened with, in order, for both windows.
  QStringList DialogStarts;
};

QTEST_MAIN(EditorTest)
#include "editor_test.moc"
