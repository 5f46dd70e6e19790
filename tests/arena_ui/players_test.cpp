// The New Game list as a player sees it: a colour swatch before each name,
// the warning lines for a colour that cannot be told apart and for a source
// chosen instead of an image, and players made from program images named on
// the command line or dropped on the list.
#include <QDir>
#include <QLabel>
#include <QUrl>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "fixture.h"
#include "swatch.h"

using kvtest::TFixture;

class TestPlayers : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<TFixture> f;

  kv::TfrmNew& N() { return f->New(); }

  QColor Swatch(int row) {
    return N().lstPlayers->item(row)->icon().pixmap(12, 12).toImage().pixelColor(6, 6);
  }

  // The warning lines as shown: "" when hidden.
  QString Warnings() {
    QStringList shown;
    for (QLabel* line : {N().lblProgramWarning, N().lblColorWarning})
      if (!line->isHidden()) shown << line->text();
    return shown.join(" | ");
  }

 private slots:
  void init() { f = std::make_unique<TFixture>(); }
  void cleanup() {
    QCOMPARE(f->answers.Unexpected, QStringList());
    f.reset();
  }

  // Each entry's swatch shows its player's colour, and follows a change.
  void swatches() {
    const QString a = f->Image("a", kvtest::JumpOnSpot);
    f->AddPlayer("Ann", a, 0x1e90ff);
    f->AddPlayer("Bob", a, 0xff4000);
    f->AddPlayer("Cid", a);  // white until chosen
    QCOMPARE(Swatch(0), QColor(0x1e90ff));
    QCOMPARE(Swatch(1), QColor(0xff4000));
    QCOMPARE(Swatch(2), QColor(Qt::white));
    f->answers.Colors.push_back(0x40ff40);
    N().btnChooseColor->click();
    QCOMPARE(Swatch(2), QColor(0x40ff40));
    // The helper draws a square of the colour with a grey border.
    QCOMPARE(kv::SwatchIcon(0x123456).pixmap(12, 12).toImage().pixelColor(5, 5), QColor(0x123456));
    QCOMPARE(kv::SwatchIcon(0x123456).pixmap(12, 12).toImage().pixelColor(0, 0), QColor(128, 128, 128));
  }

  // The colour warning names what is wrong with the selected player's
  // colour; OK still sets the match up.
  void colorWarnings_data() {
    QTest::addColumn<QList<int>>("colors");  // per player; -1 keeps white
    QTest::addColumn<int>("selected");
    QTest::addColumn<QString>("warning");
    const QString black = "Black is the colour of empty memory: this player will be invisible";
    QTest::newRow("distinct") << QList<int>{0x1e90ff, 0xff4000} << 1 << "";
    QTest::newRow("black") << QList<int>{0x1e90ff, 0x000000} << 1 << black;
    QTest::newRow("black, first") << QList<int>{0x000000, 0x1e90ff} << 0 << black;
    QTest::newRow("same as another") << QList<int>{0x1e90ff, 0xff4000, 0x1e90ff} << 2
                                     << "P0 has this colour too: the two players will look alike";
    QTest::newRow("both white") << QList<int>{-1, -1} << 0 << "P1 has this colour too: the two players will look alike";
    QTest::newRow("alone in white") << QList<int>{-1} << 0 << "";
  }

  void colorWarnings() {
    QFETCH(QList<int>, colors);
    QFETCH(int, selected);
    QFETCH(QString, warning);
    const QString image = f->Image("a", kvtest::JumpOnSpot);
    for (int i = 0; i < colors.size(); ++i)
      f->AddPlayer(QString("P%1").arg(i), image,
                   colors[i] < 0 ? std::nullopt : std::optional<kv::TColor>(kv::TColor(colors[i])));
    N().lstPlayers->setCurrentRow(selected);
    QCOMPARE(Warnings(), warning);
    N().btnOk->click();
    QVERIFY(f->Main().btnPlayPause->isEnabled());
    QCOMPARE(f->Arena().PlayerCount, int(colors.size()));
  }

  // The warning follows the list: when the player who shared the colour
  // goes (deleted as an item, as the list itself does), it goes too.
  void colorWarningAfterDelete() {
    const QString image = f->Image("a", kvtest::JumpOnSpot);
    f->AddPlayer("Ann", image, 0x1e90ff);
    f->AddPlayer("Bob", image, 0x1e90ff);
    QCOMPARE(Warnings(), QString("Ann has this colour too: the two players will look alike"));
    delete N().lstPlayers->item(0);
    N().lstPlayers->setCurrentRow(0);
    QCOMPARE(N().PlayerAt(0)->Name, QString("Bob"));
    QCOMPARE(Warnings(), QString());
  }

  // A program that looks like a source gets the warning line; OK still
  // loads whatever the file holds, as it always did.
  void sourceWarning_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("warned");
    const QByteArray image("\x12\0\0\0\0\0\0\0\x03\0\0\0", 12);  // DUB 0 3
    const QByteArray negative("\x0e\0\0\0\xfd\xff\xff\xff", 8);  // JMP -3
    QTest::newRow("image") << "crawler.kvp" << image << false;
    QTest::newRow("image with a negative cell") << "back.kvp" << negative << false;
    QTest::newRow("source name") << "crawler.kvs" << image << true;
    QTest::newRow("source name, capitals") << "CRAWLER.KVS" << image << true;
    QTest::newRow("text in an image's name") << "text.kvp" << QByteArray("DUB 0 3\n") << true;
    QTest::newRow("text with a tab") << "tab.kvp" << QByteArray("\tDUB 0 3") << true;
    QTest::newRow("not whole cells") << "odd.kvp" << image.left(10) << true;
    QTest::newRow("empty") << "empty.kvp" << QByteArray() << false;
  }

  void sourceWarning() {
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, warned);
    f->AddPlayer("Ann", f->File(name, bytes), 0x1e90ff);
    QCOMPARE(Warnings(), warned ? "This looks like a source file: compile it with KvCompiler first" : "");
    N().btnOk->click();
    QCOMPARE(f->answers.Messages, QStringList());
    QVERIFY(f->Main().btnPlayPause->isEnabled());
  }

  // A file that cannot be opened, a folder or a pipe gets no warning and
  // is not waited on: OK reports it. A pipe nobody writes would block an
  // open() that waits for a writer; if one is still waiting after two
  // seconds, the guard opens the pipe for writing to free it and the test fails.
  void unreadableProgram_data() {
    QTest::addColumn<QString>("name");
    QTest::newRow("missing") << "missing.kvp";
    QTest::newRow("folder") << "folder.kvp";
    QTest::newRow("pipe") << "pipe.kvp";
  }

  void unreadableProgram() {
    QFETCH(QString, name);
    const QString path = f->Dir() + "/" + name;
    const QByteArray native = QFile::encodeName(path);
    if (name == "folder.kvp") QVERIFY(QDir().mkdir(path));
    if (name == "pipe.kvp") QCOMPARE(::mkfifo(native.constData(), 0600), 0);
    std::atomic<bool> done{false};
    std::atomic<bool> freed{false};
    std::thread guard([&] {
      for (int i = 0; i < 200 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (done) return;
      const int fd = ::open(native.constData(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) {
        freed = true;
        ::close(fd);
      }
    });
    N().AddProgramFiles({path});
    done = true;
    guard.join();
    QVERIFY2(!freed, "waited on the pipe");
    QCOMPARE(N().lstPlayers->count(), 1);
    QCOMPARE(Warnings(), QString());
    N().btnOk->click();
    QCOMPARE(f->answers.Messages, QStringList({"error: \"" + path + "\" is not a valid Kravlon Program!"}));
    QVERIFY(!f->Main().btnPlayPause->isEnabled());
  }

  // Images named on the command line become players named after their
  // files, each in its own colour, ready for OK.
  void quickStart() {
    const QString a = f->Image("crawler", kvtest::Crawler);
    const QString b = f->Image("jumper", kvtest::JumpOnSpot);
    N().AddProgramFiles({a, b});
    QCOMPARE(N().lstPlayers->count(), 2);
    QCOMPARE(N().PlayerAt(0)->Name, QString("crawler"));
    QCOMPARE(N().PlayerAt(1)->Name, QString("jumper"));
    QCOMPARE(N().PlayerAt(1)->ProgramPath, b);
    QVERIFY(N().PlayerAt(0)->Color != N().PlayerAt(1)->Color);
    QCOMPARE(Warnings(), QString());
    N().btnOk->click();
    QCOMPARE(f->answers.Messages, QStringList());
    QCOMPARE(f->Arena().PlayerCount, 2);
    QCOMPARE(QString::fromStdString(f->Arena().Players[0].Name), QString("crawler"));
  }

  // Fifteen default colours, none black and no two alike; more players
  // than the limit get the usual message.
  void quickStartLimit() {
    QSet<kv::TColor> colors;
    for (int i = 0; i < kv::MaxGamePlayers; ++i) colors.insert(kv::DefaultPlayerColor(i));
    QCOMPARE(colors.size(), kv::MaxGamePlayers);
    QVERIFY(!colors.contains(kv::ColorBlack));
    QStringList many;
    const QString image = f->Image("a", kvtest::JumpOnSpot);
    for (int i = 0; i < 16; ++i) many << image;
    N().AddProgramFiles(many);
    QCOMPARE(N().lstPlayers->count(), kv::MaxGamePlayers);
    QCOMPARE(f->answers.Messages, QStringList({"information: Kravlon is limited to 15 players!"}));
  }

  // Files dropped on the list are added like those on the command line;
  // anything that is not a local file is refused.
  void drop() {
    const QString a = f->Image("crawler", kvtest::Crawler);
    f->AddPlayer("Ann", a, 0x1e90ff);
    QVERIFY(kvtest::Drop(N().lstPlayers->viewport(), {QUrl::fromLocalFile(a), QUrl::fromLocalFile(f->Dir() + "/bomber.kvs")}));
    QCOMPARE(N().lstPlayers->count(), 3);
    QCOMPARE(N().PlayerAt(1)->Name, QString("crawler"));
    QCOMPARE(N().PlayerAt(2)->Name, QString("bomber"));
    QCOMPARE(N().lstPlayers->currentRow(), 2);
    QCOMPARE(Warnings(), QString("This looks like a source file: compile it with KvCompiler first"));
    QVERIFY(!kvtest::Drop(N().lstPlayers->viewport(), {QUrl("https://example.org/a.kvp")}));
    QCOMPARE(N().lstPlayers->count(), 3);
  }
};

QTEST_MAIN(TestPlayers)
#include "players_test.moc"
