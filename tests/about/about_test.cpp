/*
 * Checks the About dialog through a single instance that all the tests share: its settings
 * footprint, window flags, texts, layout, focus order, clipboard button and ways of closing. Most
 * behaviour tests open it with kv::ShowDialog, send a click or key to a real button, then read
 * visibility, position or the clipboard. Because the instance outlives each test, its position
 * carries over, so tests that check a place first move the dialog there themselves.
 */
#include <QClipboard>
#include <QColorDialog>
#include <QDir>
#include <QFileDialog>
#include <QFrame>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include "showdialog.h"
#include "uAbout.h"

class AboutTest : public QObject {
  Q_OBJECT

 private slots:
  // Runs after each test and each data row, so the next one starts with the dialog hidden even
  // when a check failed halfway.
  void cleanup() { About.hide(); }

  // Qt's file and colour dialogs keep their history in the user's settings;
  // the programs keep nothing between runs.
  void dialogsLeaveNoSettings() {
    QTemporaryDir config;
    // Redirected before any dialog is created, so whatever Qt would save lands in the empty
    // temporary directory, where it can be seen.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    kv::KeepNoSettings();
    {
      // The inner block destroys both dialogs before the directory is listed, so anything written
      // on destruction is counted too.
      QFileDialog files;
      files.setOption(QFileDialog::DontUseNativeDialog);
      files.setDirectory(config.path());
      files.show();
      files.hide();
      QColorDialog::setCustomColor(0, Qt::red);
      QColorDialog colors;
      colors.setOption(QColorDialog::DontUseNativeDialog);
    }
    // Settings may be written from a queued event, so the queue is emptied before looking.
    QCoreApplication::processEvents();
    QCOMPARE(QDir(config.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
  }

  void windowIsAModelessStayOnTopDialogWithACloseBoxOnly() {
    QCOMPARE(About.objectName(), QStringLiteral("frmAbout"));
    QCOMPARE(About.windowTitle(), QStringLiteral("Info"));
    QCOMPARE(About.size(), QSize(425, 177));
    // Equal minimum and maximum sizes mean the user cannot resize the window.
    QCOMPARE(About.minimumSize(), About.maximumSize());
    QVERIFY(!About.isModal());
    const Qt::WindowFlags flags = About.windowFlags();
    QVERIFY(flags & Qt::WindowStaysOnTopHint);
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    // The mask is tested as a whole: a single one of these three buttons is enough to fail.
    QVERIFY(!(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint | Qt::WindowContextHelpButtonHint)));
    // An open About dialog must not keep the program running after its main window closed.
    QVERIFY(!About.testAttribute(Qt::WA_QuitOnClose));
  }

  void texts_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    QTest::newRow("version") << "lblKravlon" << "Kravlon Compiler Version 1.3 (beta)";
    // Literal texts: a row built from the label's own constant could not fail.
    QTest::newRow("notice") << "lblNotice" << "(c) 2026 the Kravlon authors";
    QTest::newRow("terms") << "lblFree" << "Free software: share it freely.";
    QTest::newRow("more info") << "lblMoreInfo" << "For more information see:";
    QTest::newRow("url") << "lblURL" << "https://kravlon.org/";
  }

  // Every label shows its text uncut on one line inside the panel.
  void texts() {
    QFETCH(QString, name);
    QFETCH(QString, text);
    auto* label = About.findChild<QLabel*>(name);
    QVERIFY(label);
    QCOMPARE(label->text(), text);
    QVERIFY(!text.isEmpty());
    QCOMPARE(label->parentWidget(), About.Panel1);
    QVERIFY2(label->fontMetrics().horizontalAdvance(text) <= label->width(), qPrintable(name + " is cut"));
    QVERIFY(About.Panel1->contentsRect().contains(label->geometry()));
  }

  void buttonsAndLogo() {
    QCOMPARE(About.btnOk->text(), QStringLiteral("OK"));
    QCOMPARE(About.btnCopyURL->text(), QStringLiteral("&Copy URL to clipboard"));
    QCOMPARE(About.btnOk->geometry(), QRect(7, 144, 75, 25));
    QCOMPARE(About.btnCopyURL->geometry(), QRect(283, 144, 134, 25));
    QCOMPARE(About.imgLogo->geometry(), QRect(8, 12, 158, 106));
    QCOMPARE(About.imgLogo->pixmap().size(), QSize(158, 106));
  }

  void onlyTheTwoButtonsTakeTheFocusInTabOrder() {
    QList<QWidget*> order;
    QWidget* w = &About;
    // The focus chain is a ring, so the walk starts at the dialog and ends on returning to it,
    // skipping widgets that Tab does not reach.
    do {
      w = w->nextInFocusChain();
      if (w != &About && (w->focusPolicy() & Qt::TabFocus)) order << w;
    } while (w != &About);
    QCOMPARE(order, (QList<QWidget*>{About.btnOk, About.btnCopyURL}));
  }

  void copyUrlPutsExactlyTheUrlOnTheClipboardAndStaysOpen() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    // Different text with a line break goes in first, so a button that copies nothing fails the
    // comparison below.
    clipboard->setText(QStringLiteral("something else\n"));
    kv::ShowDialog(&About);
    QTest::mouseClick(About.btnCopyURL, Qt::LeftButton);
    QCOMPARE(clipboard->text(), About.lblURL->text());
    QVERIFY(!clipboard->text().contains(QLatin1Char('\n')));
    QVERIFY(clipboard->mimeData()->hasText());
    QVERIFY(!clipboard->mimeData()->hasHtml());
    QVERIFY(About.isVisible());
  }

  void enterPressesTheFocusedButton_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("copied");
    QTest::addColumn<bool>("visibleAfter");
    QTest::newRow("OK") << "btnOk" << false << false;
    QTest::newRow("Copy URL") << "btnCopyURL" << true << true;
  }

  void enterPressesTheFocusedButton() {
    QFETCH(QString, button);
    QFETCH(bool, copied);
    QFETCH(bool, visibleAfter);
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    kv::ShowDialog(&About);
    auto* target = About.findChild<QPushButton*>(button);
    target->setFocus();
    QTest::keyClick(target, Qt::Key_Return);
    // The clipboard held "before", so equality with the URL can only come from this key press; for
    // OK it must stay false.
    QCOMPARE(QGuiApplication::clipboard()->text() == About.lblURL->text(), copied);
    QCOMPARE(About.isVisible(), visibleAfter);
  }

  void okAndTheCloseBoxOnlyHide_data() {
    QTest::addColumn<bool>("byCloseBox");
    QTest::newRow("OK") << false;
    QTest::newRow("close box") << true;
  }

  void okAndTheCloseBoxOnlyHide() {
    QFETCH(bool, byCloseBox);
    // QPointer turns null if the dialog is destroyed, which tells hiding from deleting.
    QPointer<kv::TfrmAbout> alive(&About);
    kv::ShowDialog(&About);
    const QPoint place(40, 30);
    About.move(place);
    if (byCloseBox)
      QVERIFY(About.close());
    else
      QTest::mouseClick(About.btnOk, Qt::LeftButton);
    QVERIFY(!About.isVisible());
    QVERIFY(alive);
    // Shown again, it comes back where the user left it.
    kv::ShowDialog(&About);
    QVERIFY(About.isVisible());
    QCOMPARE(About.pos(), place);
  }

  void showingAVisibleDialogOnlyRaisesIt() {
    kv::ShowDialog(&About);
    About.move(60, 50);
    // Read back after the move, so the second ShowDialog is compared with where the window really
    // stood.
    const QPoint place = About.pos();
    kv::ShowDialog(&About);
    QVERIFY(About.isVisible());
    QCOMPARE(About.pos(), place);
  }

 private:
  kv::TfrmAbout About;
};

QTEST_MAIN(AboutTest)
#include "about_test.moc"
