// The Results dialog: its lines, counted afresh at every showing.
#include "fixture.h"
#include "showdialog.h"

using kvtest::TFixture;

class TestResult : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<TFixture> f;

  void Show() { f->Main().btnResultsClick(); }

 private slots:
  void init() { f = std::make_unique<TFixture>(); }
  void cleanup() {
    QCOMPARE(f->answers.Unexpected, QStringList());
    f.reset();
  }

  void lines_data() {
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QList<int>>("cells");
    QTest::addColumn<QList<int>>("pcs");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("one player") << QStringList{"Ann"} << QList<int>{1234} << QList<int>{3}
                                << QStringList{"Ann owns 1234 cells and has 3 active PCs"};
    QTest::newRow("one and nothing") << QStringList{"A", "B"} << QList<int>{1, 0} << QList<int>{1, 0}
                                     << QStringList{"A owns 1 cells and has 1 active PCs",
                                                    "B owns 0 cells and has 0 active PCs"};
    QTest::newRow("index order") << QStringList{"Zed", "Amy", "Max"} << QList<int>{5, 80, 0}
                                 << QList<int>{100, 2, 7}
                                 << QStringList{"Zed owns 5 cells and has 100 active PCs",
                                                "Amy owns 80 cells and has 2 active PCs",
                                                "Max owns 0 cells and has 7 active PCs"};
  }

  void lines() {
    QFETCH(QStringList, names);
    QFETCH(QList<int>, cells);
    QFETCH(QList<int>, pcs);
    QFETCH(QStringList, expected);
    kv::TArena& a = f->Arena();
    a.ResetMemory();
    a.PlayerCount = int(names.size());
    int32_t address = 79990;  // owned cells run across the end of memory
    for (int i = 0; i < names.size(); ++i) {
      a.Players[size_t(i)].Name = names[i].toStdString();
      a.Players[size_t(i)].PCCount = uint8_t(pcs[i]);
      for (int c = 0; c < cells[i]; ++c, address = kv::Wrap(address + 1)) a.WriteCell(address, 0, i);
    }
    Show();
    QCOMPARE(f->ResultLines(), expected);
    QCOMPARE(f->Result().windowTitle(), QString("Results"));
  }

  // After New Game: each player owns the cells of its program and has one PC.
  // After a setup that failed once it had filled the table: the new names,
  // the cells still owned under their indexes and the one PC setup gave them.
  // After an empty OK: the earlier players, owning nothing.
  void afterNewGame() {
    f->NewGame({{"A", kvtest::Crawler}, {"B", kvtest::JumpOnSpot}});
    Show();
    QCOMPARE(f->ResultLines(), QStringList({"A owns 3 cells and has 1 active PCs", "B owns 2 cells and has 1 active PCs"}));
    f->Result().btnOk->click();

    kv::TfrmNew& n = f->New();
    for (int i = 0; i < 2; ++i) n.PlayerAt(i)->Name = i == 0 ? "X" : "Y";
    n.PlayerAt(1)->ProgramPath = "<none>";
    n.btnOk->click();
    QCOMPARE(f->answers.Messages.size(), 1);
    Show();
    QCOMPARE(f->ResultLines(), QStringList({"X owns 3 cells and has 1 active PCs", "Y owns 2 cells and has 1 active PCs"}));
    f->Result().btnOk->click();

    f->Arena().Players[0].PCCount = 4;
    while (n.lstPlayers->count() > 0) delete n.lstPlayers->item(0);
    n.btnOk->click();
    Show();
    QCOMPARE(f->ResultLines(), QStringList({"X owns 0 cells and has 4 active PCs", "Y owns 0 cells and has 1 active PCs"}));
  }

  // A visible dialog shown again is only raised: its lines stay those of its
  // last showing until it has been closed and shown again.
  void linesDescribeTheLastShowing() {
    f->NewGame({{"A", kvtest::Crawler}});
    Show();
    f->Arena().WriteCell(0, 1, 0);
    f->Arena().WriteCell(1, 1, 0);
    Show();
    QCOMPARE(f->ResultLines(), QStringList{"A owns 3 cells and has 1 active PCs"});
    f->Result().btnOk->click();
    QVERIFY(!f->Result().isVisible());
    QCOMPARE(f->ResultLines(), QStringList{"A owns 3 cells and has 1 active PCs"});
    Show();
    QVERIFY(f->Result().isVisible());
    QCOMPARE(f->ResultLines().size(), 1);
    const int owned = int(std::count_if(f->Arena().Owners.begin(), f->Arena().Owners.end(), [](int32_t o) { return o >= 0; }));
    QCOMPARE(f->ResultLines().constFirst(), QString("A owns %1 cells and has 1 active PCs").arg(owned));
  }

  void onlyOkCloses() {
    Show();
    QTest::keyClick(&f->Result(), Qt::Key_Escape);
    QVERIFY(!f->Result().close());
    QVERIFY(f->Result().isVisible());
    QTest::keyClick(f->Result().lstResults, Qt::Key_Return);
    QVERIFY(!f->Result().isVisible());
  }
};

QTEST_MAIN(TestResult)
#include "result_test.moc"
