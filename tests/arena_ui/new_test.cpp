// The New Game dialog: the player list, the program and colour choices with
// their remembered dialogs, OK in its three outcomes, the limit text, Cancel.
#include <QGroupBox>
#include <QLabel>

#include "fixture.h"

using kvtest::TFixture;

class TestNew : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<TFixture> f;

  kv::TfrmNew& N() { return f->New(); }

  QStringList Names() {
    QStringList names;
    for (int i = 0; i < N().lstPlayers->count(); ++i) names << N().PlayerAt(i)->Name;
    return names;
  }

  // Delete, Choose program, Choose colour.
  QString PlayerButtons() {
    return QString("%1%2%3").arg(N().btnDeletePlayer->isEnabled()).arg(N().btnChooseProgram->isEnabled())
        .arg(N().btnChooseColor->isEnabled());
  }

 private slots:
  void init() { f = std::make_unique<TFixture>(); }
  void cleanup() {
    QCOMPARE(f->answers.Unexpected, QStringList());
    f.reset();
  }

  void startState() {
    QCOMPARE(N().lstPlayers->count(), 0);
    QCOMPARE(N().edtProgram->text(), QString("<none>"));
    QCOMPARE(N().SwatchColor(), kv::ColorWhite);
    QCOMPARE(PlayerButtons(), QString("000"));
    QVERIFY(!N().chkDUB->isChecked());
    QVERIFY(N().chkEXE->isChecked());
    QCOMPARE(N().cmbIllegal->currentText(), QString("10"));
    QCOMPARE(N().cmbIllegal->count(), 100);
    QCOMPARE(N().cmbIllegal->itemText(0), QString("1"));
    QCOMPARE(N().cmbIllegal->itemText(99), QString("100"));
    QVERIFY(N().btnOk->isDefault());
    QCOMPARE(N().size(), QSize(413, 338));
  }

  // Every non-empty name is taken as typed; an empty one (or Cancel) adds nothing.
  void addPlayer_data() {
    QTest::addColumn<QStringList>("typed");
    QTest::addColumn<QStringList>("listed");
    QTest::newRow("three blanks") << QStringList{"   "} << QStringList{"   "};
    QTest::newRow("same name twice") << QStringList{"Ann", "Ann"} << QStringList{"Ann", "Ann"};
    QTest::newRow("cancelled") << QStringList{"Ann", ""} << QStringList{"Ann"};
    QTest::newRow("long name") << QStringList{QString(300, 'x')} << QStringList{QString(300, 'x')};
  }

  void addPlayer() {
    QFETCH(QStringList, typed);
    QFETCH(QStringList, listed);
    for (const QString& name : typed) {
      f->answers.Names.push_back(name);
      N().btnAddPlayer->click();
    }
    QCOMPARE(Names(), listed);
    // The last one added is selected and shown as a new player.
    QCOMPARE(N().lstPlayers->currentRow(), listed.size() - 1);
    QCOMPARE(N().SelectedPlayer()->ProgramPath, QString("<none>"));
    QCOMPARE(N().SelectedPlayer()->Color, kv::ColorWhite);
    QCOMPARE(N().edtProgram->text(), QString("<none>"));
    QCOMPARE(N().SwatchColor(), kv::ColorWhite);
    QCOMPARE(PlayerButtons(), QString("111"));
  }

  void sixteenthPlayerIsRefused() {
    for (int i = 1; i <= 15; ++i) {
      f->answers.Names.push_back(QString("P%1").arg(i));
      N().btnAddPlayer->click();
    }
    N().btnAddPlayer->click();  // no answer prepared: the input box must not open
    QCOMPARE(N().lstPlayers->count(), 15);
    QCOMPARE(f->answers.Messages, QStringList{"information: Kravlon is limited to 15 players!"});
  }

  void deleteLeavesNothingSelected() {
    f->AddPlayer("Ann", f->Image("ann", kvtest::JumpOnSpot), 0x00FF00);
    f->AddPlayer("Bob", std::nullopt);
    N().lstPlayers->setCurrentRow(0);  // the user's selection shows Ann
    QCOMPARE(N().edtProgram->text(), N().PlayerAt(0)->ProgramPath);
    QCOMPARE(N().SwatchColor(), kv::TColor(0x00FF00));
    N().btnDeletePlayer->click();
    QCOMPARE(Names(), QStringList{"Bob"});
    QVERIFY(N().lstPlayers->selectedItems().isEmpty());
    QCOMPARE(N().edtProgram->text(), QString("<none>"));
    QCOMPARE(N().SwatchColor(), kv::ColorBlack);
    QCOMPARE(PlayerButtons(), QString("000"));
    // The handlers themselves refuse to act without a selection.
    N().btnDeletePlayerClick();
    N().btnChooseProgramClick();
    N().btnChooseColorClick();
    QCOMPARE(Names(), QStringList{"Bob"});
  }

  // Clicks that Qt would take as clearing the selection keep it.
  void selectionStays() {
    f->AddPlayer("Ann", std::nullopt);
    f->AddPlayer("Bob", std::nullopt);
    N().show();
    QVERIFY(QTest::qWaitForWindowExposed(&N()));
    QWidget* viewport = N().lstPlayers->viewport();
    const QPoint bob = N().lstPlayers->visualItemRect(N().lstPlayers->item(1)).center();
    for (auto [where, keys] : {std::pair{QPoint(10, viewport->height() - 5), Qt::KeyboardModifiers()},
                               std::pair{bob, Qt::KeyboardModifiers(Qt::ControlModifier)}}) {
      QTest::mouseClick(viewport, Qt::LeftButton, keys, where);
      QCOMPARE(N().SelectedPlayer(), N().PlayerAt(1));
      QCOMPARE(PlayerButtons(), QString("111"));
    }
    QTest::mouseClick(viewport, Qt::LeftButton, {}, N().lstPlayers->visualItemRect(N().lstPlayers->item(0)).center());
    QCOMPARE(N().SelectedPlayer(), N().PlayerAt(0));
  }

  // The file dialog starts on the file it last accepted and keeps it when
  // cancelled, so a cancel gives the last accepted file, if it still exists.
  void chooseProgram() {
    const QString a = f->Image("a", kvtest::JumpOnSpot);
    f->AddPlayer("First", std::nullopt);
    QCOMPARE(N().SelectedPlayer()->ProgramPath, QString("<none>"));
    f->AddPlayer("A", a);
    QCOMPARE(N().SelectedPlayer()->ProgramPath, a);
    QCOMPARE(N().edtProgram->text(), a);
    f->AddPlayer("B", std::nullopt);
    QCOMPARE(N().SelectedPlayer()->ProgramPath, a);
    QVERIFY(QFile::remove(a));
    f->AddPlayer("C", std::nullopt);
    QCOMPARE(N().SelectedPlayer()->ProgramPath, QString("<none>"));
    QCOMPARE(f->answers.FileStarts, QStringList({"", "", a, a}));
  }

  // The colour dialog starts on its own last accepted colour (black at
  // first), whatever the entry's colour, and a cancel keeps that colour.
  void chooseColor() {
    auto choose = [&](std::optional<kv::TColor> answer) {
      f->answers.Colors.push_back(answer);
      N().btnChooseColor->click();
      // What the swatch shows and what the entry holds, as one value.
      return N().SwatchColor() == N().SelectedPlayer()->Color ? N().SelectedPlayer()->Color : 0x1000000u;
    };
    f->AddPlayer("A", std::nullopt);
    QCOMPARE(choose(std::nullopt), kv::ColorBlack);
    f->AddPlayer("B", std::nullopt);
    QCOMPARE(choose(0xFF0000), kv::TColor(0xFF0000));
    f->AddPlayer("C", std::nullopt);
    QCOMPARE(choose(std::nullopt), kv::TColor(0xFF0000));
    QCOMPARE(f->answers.ColorStarts, QList<kv::TColor>({kv::ColorBlack, kv::ColorBlack, 0xFF0000}));
  }

  void okWithEmptyList() {
    kv::TArena& a = f->Arena();
    f->NewGame({{"Ann", kvtest::JumpOnSpot}});
    a.Players[0].Color = 0xFFFFFF;
    a.WriteCell(5, 1, 0);
    N().show();
    N().lstPlayers->setCurrentRow(0);
    N().btnDeletePlayer->click();
    N().chkDUB->setChecked(true);
    N().cmbIllegal->setEditText("77");
    N().btnOk->click();
    QVERIFY(!N().isVisible());
    QCOMPARE(f->Main().imgMem->Picture().pixel(5, 0), qRgb(0, 0, 0));
    QCOMPARE(a.Owners[5], kv::NoOwner);
    QVERIFY(!f->Main().btnPlayPause->isEnabled());
    QVERIFY(!f->Main().mnuPlay->isEnabled());
    // The table and the options stay as they were; the controls keep what was typed.
    QCOMPARE(a.PlayerCount, 1);
    QVERIFY(!a.Options.Dub);
    QCOMPARE(int(a.Options.Limit), 10);
    QVERIFY(N().chkDUB->isChecked());
    QCOMPARE(N().cmbIllegal->currentText(), QString("77"));
  }

  void okThatFails_data() {
    QTest::addColumn<QString>("program");  // "" for none chosen
    QTest::addColumn<QString>("message");
    QTest::newRow("no program") << "" << "error: \"<none>\" is not a valid Kravlon Program!";
    QTest::newRow("file gone") << "gone" << "error: \"%1\" is not a valid Kravlon Program!";
  }

  void okThatFails() {
    QFETCH(QString, program);
    QFETCH(QString, message);
    std::optional<QString> path;
    if (!program.isEmpty()) path = f->Image(program, kvtest::JumpOnSpot);
    f->AddPlayer("Ann", path);
    if (path) QVERIFY(QFile::remove(*path));
    N().show();
    N().chkDUB->setChecked(true);
    N().btnOk->click();
    QCOMPARE(f->answers.Messages, QStringList{message.contains("%1") ? message.arg(*path) : message});
    QVERIFY(N().isVisible());
    QVERIFY(!f->Arena().Options.Dub);
    QVERIFY(!f->Main().btnPlayPause->isEnabled());
    QVERIFY(f->Main().imgMem->Picture().isNull());
  }

  // The limit takes the low 8 bits of the text's value.
  void limitText_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("limit");
    QTest::newRow("10") << "10" << 10;
    QTest::newRow("100") << "100" << 100;
    QTest::newRow("255") << "255" << 255;
    QTest::newRow("256") << "256" << 0;
    QTest::newRow("300") << "300" << 44;
    QTest::newRow("0") << "0" << 0;
    QTest::newRow("-1") << "-1" << 255;
    QTest::newRow("leading blank") << " 7" << 7;
    QTest::newRow("12abc") << "12abc" << 12;
    QTest::newRow("abc") << "abc" << 0;
    QTest::newRow("empty") << "" << 0;
    QTest::newRow("hex") << "$1F" << 31;
  }

  void limitText() {
    QFETCH(QString, text);
    QFETCH(int, limit);
    f->AddPlayer("Ann", f->Image("ann", kvtest::JumpOnSpot));
    N().cmbIllegal->setEditText(text);
    N().btnOk->click();
    QCOMPARE(int(f->Arena().Options.Limit), limit);
    // Cancel shows the committed value as decimal text.
    N().btnCancel->click();
    QCOMPARE(N().cmbIllegal->currentText(), QString::number(limit));
  }

  void okCommitsOptions() {
    f->AddPlayer("Ann", f->Image("ann", kvtest::JumpOnSpot));
    N().chkDUB->setChecked(true);
    N().chkEXE->setChecked(false);
    N().show();
    N().btnOk->click();
    QVERIFY(!N().isVisible());
    QVERIFY(f->Arena().Options.Dub);
    QVERIFY(!f->Arena().Options.Exe);
    QCOMPARE(f->Arena().PlayerCount, 1);
  }

  // Cancel sets the options back; the list keeps what was done to it.
  void cancel() {
    N().show();
    N().chkEXE->setChecked(false);
    N().chkDUB->setChecked(true);
    N().cmbIllegal->setEditText("50");
    f->AddPlayer("Ann", std::nullopt);
    N().btnCancel->click();
    QVERIFY(!N().isVisible());
    QVERIFY(!N().chkDUB->isChecked());
    QVERIFY(N().chkEXE->isChecked());
    QCOMPARE(N().cmbIllegal->currentText(), QString("10"));
    QCOMPARE(Names(), QStringList{"Ann"});
    QCOMPARE(N().lstPlayers->currentRow(), 0);
  }

  void showingAgainKeepsTheList() {
    const QString a = f->Image("a", kvtest::JumpOnSpot);
    f->AddPlayer("A", a, 0x0000FF);
    f->AddPlayer("B", a, 0x00FF00);
    N().lstPlayers->setCurrentRow(0);
    f->Main().mnuNew->trigger();
    N().btnOk->click();
    f->Main().mnuNew->trigger();
    QCOMPARE(Names(), QStringList({"A", "B"}));
    QCOMPARE(N().lstPlayers->currentRow(), 0);
    QCOMPARE(N().edtProgram->text(), a);
    QCOMPARE(N().SwatchColor(), kv::TColor(0x0000FF));
  }

  // Only OK and Cancel close the dialog; Enter presses OK from a control
  // that is not a button.
  void keysAndClosing() {
    f->Main().mnuNew->trigger();
    QTest::keyClick(&N(), Qt::Key_Escape);
    QVERIFY(N().isVisible());
    QVERIFY(!N().close());
    QVERIFY(N().isVisible());
    QTest::keyClick(N().cmbIllegal, Qt::Key_Return);
    QVERIFY(!N().isVisible());  // OK with the empty list closes the dialog
    QCOMPARE(N().cmbIllegal->count(), 100);
  }
};

QTEST_MAIN(TestNew)
#include "new_test.moc"
