// The workbench windows: where the tool windows open, what the Memory window
// says about a cell and which cell a click selects at every zoom, the PC
// markers, the Inspector's disassembly, follow and players' table, the
// chart's series against kravlon-run's trace, the exports and Save Picture,
// Run to Round's question, and the round count of every window.
#include <QChartView>
#include <QGraphicsTextItem>
#include <QAccessible>
#include <QDialogButtonBox>
#include <QLogValueAxis>
#include <QMessageBox>
#include <QProcess>
#include <QScreen>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineSeries>
#include <QScrollArea>
#include <QSpinBox>
#include <QTableWidget>
#include <QValueAxis>

#include <cmath>

#include "fixture.h"
#include "history.h"
#include "showdialog.h"
#include "toolform.h"
#include "uChart.h"
#include "uCellWindow.h"
#include "uMemory.h"
#include "views.h"
#include "windowplace.h"

using kvtest::TFixture;

namespace {

constexpr kv::TColor Red = 0xE03030;
constexpr kv::TColor Blue = 0x3070FF;

QPoint Centre(kv::TMemoryView* view, int32_t address) {
  const QPointF c = view->CellCentre(address);
  return QPoint(int(c.x()), int(c.y()));
}

// The counts a stepped line shows at the rounds it was sampled: the last
// point at each round.
QList<QPointF> Sampled(const QList<QPointF>& line) {
  QList<QPointF> samples;
  for (const QPointF& p : line) {
    if (!samples.isEmpty() && samples.last().x() == p.x())
      samples.last() = p;
    else
      samples << p;
  }
  return samples;
}

// A line that only holds a count and steps: every segment is level or
// upright, never a slope that makes up counts between two samples.
bool OnlySteps(const QList<QPointF>& line) {
  for (qsizetype i = 1; i < line.size(); ++i)
    if (line[i].x() != line[i - 1].x() && line[i].y() != line[i - 1].y()) return false;
  return true;
}

// Answers the next modal dialog once it is up.
void WhenModal(const std::function<void(QWidget*)>& answer) {
  QTimer::singleShot(0, [answer] {
    QWidget* modal = QApplication::activeModalWidget();
    QVERIFY(modal);
    answer(modal);
  });
}

}  // namespace

class TestViews : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<TFixture> f;
  kv::TViews* v = nullptr;
  QTemporaryDir dir;

  // Ann jumps on the spot (JMP 0), Bob crawls (DUB 0 3); DUB is allowed.
  void Match(std::initializer_list<int32_t> bob = kvtest::Crawler) {
    f->AddPlayer("Ann", f->Image("ann", kvtest::JumpOnSpot), Red);
    f->AddPlayer("Bob", f->Image("bob", bob), Blue);
    f->New().chkDUB->setChecked(true);
    f->New().btnOk->click();
    QCOMPARE(f->Arena().PlayerCount, 2);
  }
  int32_t PC(int player, int slot = 1) { return f->Arena().Players[static_cast<size_t>(player)].PC[static_cast<size_t>(slot)]; }
  void Rounds(int n) {
    for (int i = 0; i < n; ++i) f->Arena().RunRound();
    emit f->Main().Refreshed();
  }
  void Show(QWidget* window) {
    kv::ShowDialog(window);
    v->Refresh();
  }

 private slots:
  void init() {
    f = std::make_unique<TFixture>();
    v = f->Main().findChild<kv::TViews*>();
    QVERIFY(v);
  }
  void cleanup() { f.reset(); }

  void menuItems() {
    QStringList names;
    for (QAction* a : f->Main().mnuView->actions())
      if (!a->isSeparator()) names << a->objectName();
    for (const char* name : {"mnuMemory", "mnuInspector", "mnuChart", "mnuSavePicture"}) QVERIFY(names.contains(name));
    v->mnuMemory->trigger();
    QVERIFY(v->frmMemory->isVisible());
    QVERIFY(!v->frmMemory->isModal());
    // Escape puts the window away.
    QVERIFY(QTest::qWaitForWindowActive(v->frmMemory));
    QTest::keyClick(v->frmMemory->cmbZoom, Qt::Key_Escape);
    QVERIFY(!v->frmMemory->isVisible());
  }

  // The six tool windows open beside the main window, not over it, inside
  // the screen; they are windows of their own, not kept above the main one
  // (which hid its status line and Play), yet close with it.
  void toolWindowsBeside() {
    kv::TfrmMain& main = f->Main();
    kv::ShowDialog(&main);
    main.move(QGuiApplication::primaryScreen()->availableGeometry().topLeft());
    QAction* tournament = main.findChild<QAction*>("mnuTournament");
    QAction* evolve = main.findChild<QAction*>("mnuEvolve");
    QVERIFY(tournament && evolve);
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    const QList<std::pair<QAction*, QString>> items = {{v->mnuMemory, "frmMemory"},
                                                       {v->mnuInspector, "frmInspector"},
                                                       {v->mnuChart, "frmChart"},
                                                       {main.mnuBreakpoints, "frmBreakpoints"},
                                                       {tournament, "frmTournament"},
                                                       {evolve, "frmEvolve"}};
    for (const auto& [item, name] : items) {
      item->trigger();
      QWidget* window = main.findChild<QWidget*>(name);
      QVERIFY2(window && window->isVisible(), qPrintable(name));
      QCOMPARE(window->windowType(), Qt::Window);
      QVERIFY(!(window->windowFlags() & Qt::WindowStaysOnTopHint));
      QCOMPARE(window->parentWidget(), &main);
      // A screen reader meets a window (Breakpoints: a dialog), not a panel.
      const QAccessible::Role role = QAccessible::queryAccessibleInterface(window)->role();
      QVERIFY2(role == QAccessible::Window || (role == QAccessible::Dialog && name == "frmBreakpoints"), qPrintable(name));
      QVERIFY2(!window->frameGeometry().intersects(main.frameGeometry()), qPrintable(name));
      QVERIFY2(screen.contains(window->frameGeometry()), qPrintable(name));
    }
    // Moved, put away and opened again: where the player left it.
    kv::TfrmChart* chart = v->frmChart;
    const QPoint moved = chart->pos() + QPoint(13, 17);
    chart->move(moved);
    chart->hide();
    v->mnuChart->trigger();
    QCOMPARE(chart->pos(), moved);
  }

  void placeBeside_data() {
    QTest::addColumn<QRect>("screen");
    QTest::addColumn<QRect>("main");
    QTest::addColumn<QSize>("frame");
    QTest::addColumn<QSize>("minimum");
    QTest::addColumn<QList<QRect>>("taken");
    QTest::addColumn<QRect>("expected");
    const QRect main(100, 50, 450, 400);
    const QRect wide(0, 0, 1600, 1000);
    QTest::newRow("right") << wide << main << QSize(500, 300) << QSize(200, 100) << QList<QRect>{}
                           << QRect(550, 50, 500, 300);
    QTest::newRow("right, shrunk to the room") << QRect(0, 0, 900, 1000) << main << QSize(500, 300) << QSize(200, 100)
                                               << QList<QRect>{} << QRect(550, 50, 350, 300);
    QTest::newRow("below when the right is too narrow") << QRect(0, 0, 700, 1000) << main << QSize(500, 300)
                                                        << QSize(200, 100) << QList<QRect>{} << QRect(100, 450, 500, 300);
    QTest::newRow("below, moved inside the screen") << QRect(0, 0, 700, 1000) << main << QSize(650, 300)
                                                    << QSize(200, 100) << QList<QRect>{} << QRect(50, 450, 650, 300);
    QTest::newRow("left when right and below are full") << QRect(0, 0, 600, 500) << main << QSize(90, 300)
                                                        << QSize(80, 100) << QList<QRect>{} << QRect(10, 50, 90, 300);
    QTest::newRow("beside the window already open")
        << wide << main << QSize(500, 300) << QSize(200, 100) << QList<QRect>{QRect(550, 50, 500, 300)}
        << QRect(100, 450, 500, 300);
    QTest::newRow("clear of the main window before the others")
        << QRect(0, 0, 1050, 700) << main << QSize(400, 200) << QSize(400, 200)
        << QList<QRect>{QRect(550, 50, 500, 650), QRect(100, 450, 450, 250)} << QRect(550, 50, 400, 200);
    QTest::newRow("no room: over least of it, inside the screen")
        << QRect(0, 0, 640, 480) << main << QSize(800, 500) << QSize(700, 300) << QList<QRect>{}
        << QRect(0, 0, 640, 300);
    // The main window centred, as it first opens, on the screens players
    // have; a chart (its readable size 524 x 375) and the breakpoints.
    const QSize chart(762, 505), chartLeast(524, 375), points(327, 397), pointsLeast(327, 325);
    QTest::newRow("1024x768: no room beside, over least of the main window, readable")
        << QRect(0, 0, 1024, 768) << QRect(286, 186, 451, 395) << chart << chartLeast << QList<QRect>{}
        << QRect(500, 393, 524, 375);
    QTest::newRow("1024x768: the next one over least of it and of the first")
        << QRect(0, 0, 1024, 768) << QRect(286, 186, 451, 395) << chart << chartLeast
        << QList<QRect>{QRect(500, 393, 524, 375)} << QRect(500, 0, 524, 375);
    QTest::newRow("1280x800: the breakpoints fit to the right")
        << QRect(0, 0, 1280, 800) << QRect(414, 202, 451, 395) << points << pointsLeast << QList<QRect>{}
        << QRect(865, 202, 327, 397);
    QTest::newRow("1280x800: the chart does not")
        << QRect(0, 0, 1280, 800) << QRect(414, 202, 451, 395) << chart << chartLeast << QList<QRect>{}
        << QRect(756, 425, 524, 375);
    QTest::newRow("1920x1080: the chart to the right, as wide as the room")
        << QRect(0, 0, 1920, 1080) << QRect(734, 342, 451, 395) << chart << chartLeast << QList<QRect>{}
        << QRect(1185, 342, 735, 505);
  }
  void placeBeside() {
    QFETCH(QRect, screen);
    QFETCH(QRect, main);
    QFETCH(QSize, frame);
    QFETCH(QSize, minimum);
    QFETCH(QList<QRect>, taken);
    QFETCH(QRect, expected);
    const std::vector<QRect> others(taken.begin(), taken.end());
    const QRect place = kv::PlaceBeside(main, frame, minimum, screen, others);
    QCOMPARE(place, expected);
    QVERIFY(screen.contains(place));
    QVERIFY(place.width() >= std::min(minimum.width(), screen.width()));
    QVERIFY(place.height() >= std::min(minimum.height(), screen.height()));
  }

  // A frame the window manager made larger than the guess goes back onto
  // the screen, along the edge it reached beyond, shrunk only when it is
  // larger than the screen.
  void ontoScreen_data() {
    QTest::addColumn<QRect>("frame");
    QTest::addColumn<QRect>("expected");
    QTest::newRow("title bar above the top") << QRect(261, -20, 762, 198) << QRect(261, 0, 762, 198);
    QTest::newRow("beyond the bottom right") << QRect(700, 450, 330, 325) << QRect(694, 443, 330, 325);
    QTest::newRow("on the screen") << QRect(10, 10, 300, 300) << QRect(10, 10, 300, 300);
    QTest::newRow("taller than the screen") << QRect(0, 0, 1021, 845) << QRect(0, 0, 1021, 768);
  }
  void ontoScreen() {
    QFETCH(QRect, frame);
    QFETCH(QRect, expected);
    QCOMPARE(kv::OntoScreen(frame, QRect(0, 0, 1024, 768)), expected);
  }

  // Every tool window opened from its menu item beside the main window as
  // it first opens (centred): wholly on the screen, at a size where its
  // text shows whole, beside the main window where the screen has room.
  // Run once for each screen size (arena.views.places.*).
  void toolWindowsOnScreen() {
    kv::TfrmMain& main = f->Main();
    kv::ShowDialog(&main);
    QVERIFY(QTest::qWaitForWindowExposed(&main));
    Match();
    for (int i = 0; i < 30; ++i) Rounds(500);
    const QRect screen = main.screen()->availableGeometry();
    const bool wide = screen.width() >= 1920;
    struct TItem {
      QAction* Item;
      const char* Name;
      bool ClearWhereWide;
    };
    const QList<TItem> items = {{v->mnuMemory, "frmMemory", true},
                                {v->mnuInspector, "frmInspector", true},
                                {v->mnuChart, "frmChart", true},
                                {main.mnuBreakpoints, "frmBreakpoints", true},
                                {main.findChild<QAction*>("mnuTournament"), "frmTournament", false},
                                {main.findChild<QAction*>("mnuEvolve"), "frmEvolve", false}};
    for (const TItem& item : items) {
      QVERIFY2(item.Item, item.Name);
      item.Item->trigger();
      QWidget* window = main.findChild<QWidget*>(item.Name);
      QVERIFY2(window && window->isVisible(), item.Name);
      QVERIFY(QTest::qWaitForWindowExposed(window));
      const QRect frame = window->frameGeometry();
      QVERIFY2(screen.contains(frame), qPrintable(QStringLiteral("%1 at %2,%3 %4x%5").arg(item.Name).arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height())));
      const QSize readable = window->minimumSizeHint().expandedTo(window->property(kv::ReadableSizeProperty).toSize());
      QVERIFY2(window->width() >= readable.width() && window->height() >= readable.height(), item.Name);
      if (wide && item.ClearWhereWide) QVERIFY2(!frame.intersects(main.frameGeometry()), item.Name);
    }
    // The chart's numbers and titles whole, never cut to "...".
    v->frmChart->Refresh(true);
    QTest::qWait(20);
    QStringList cut;
    for (QGraphicsItem* item : v->frmChart->chvChart->scene()->items())
      if (auto* text = dynamic_cast<QGraphicsTextItem*>(item); text && text->toPlainText().contains(QLatin1String("...")))
        cut << text->toPlainText();
    QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QStringLiteral(", "))));
  }

  // Texts that grow as a match goes on (round counts, the cell line, the
  // players' names in the status line, a tool window's status with a path)
  // never widen their window: its least width stays, and so does its width.
  void longTextsWidenNothing() {
    kv::TfrmMain& main = f->Main();
    kv::ShowDialog(&main);
    Match();
    QWidget* tournament = main.findChild<QWidget*>("frmTournament");
    QVERIFY(tournament);
    const QList<QWidget*> windows = {v->frmMemory, v->frmInspector, v->frmChart, main.frmBreakpoints, tournament};
    for (QWidget* window : windows) Show(window);
    QTest::qWait(20);
    QList<int> least, width;
    for (QWidget* window : windows) {
      least << window->minimumSizeHint().width();
      width << window->width();
    }
    const QSize mainSize = main.size();
    // A count of many digits, a long name and a long path.
    f->Arena().Rounds = 98765432109876ull;
    f->Arena().Players[1].Name = std::string(120, 'B');
    f->Main().btnStopClick();
    auto* status = tournament->findChild<QLabel*>("lblStatus");
    QVERIFY(status);
    kv::SetStatus(status, QStringLiteral("Wrote the results to ") + QString(40, 'x').repeated(8) + QStringLiteral("/final.csv"));
    v->Refresh();
    QTest::qWait(20);
    for (qsizetype i = 0; i < windows.size(); ++i) {
      QCOMPARE(windows[i]->minimumSizeHint().width(), least[i]);
      QCOMPARE(windows[i]->width(), width[i]);
    }
    QCOMPARE(main.size(), mainSize);
    QVERIFY(v->frmChart->lblRounds->text().endsWith(QStringLiteral("98765432109876")));
  }

  // A round the match has played is refused inside the question, which
  // stays open for another; the refusal counts rounds right.
  void runToRoundRefusal_data() {
    QTest::addColumn<int>("played");
    QTest::addColumn<int>("asked");
    QTest::addColumn<QString>("message");
    QTest::newRow("one") << 1 << 1 << "The match has already played 1 round: choose a later round.";
    QTest::newRow("three") << 3 << 2 << "The match has already played 3 rounds: choose a later round.";
  }
  void runToRoundRefusal() {
    QFETCH(int, played);
    QFETCH(int, asked);
    QFETCH(QString, message);
    Match();
    for (int i = 0; i < played; ++i) f->Main().mnuStep->trigger();
    QCOMPARE(f->Arena().Rounds, uint64_t(played));
    kv::TfrmRunTo* dialog = v->frmRunTo;
    bool refused = false, whole = false;
    WhenModal([&](QWidget* modal) {
      QCOMPARE(modal, dialog);
      QCOMPARE(dialog->windowTitle(), QStringLiteral("Run to Round"));
      QCOMPARE(dialog->spnRound->value(), played + 1);
      dialog->spnRound->setValue(asked);
      dialog->btnBox->button(QDialogButtonBox::Ok)->click();
      refused = dialog->isVisible() && dialog->lblMessage->isVisible() && dialog->lblMessage->text() == message;
      // Every line of the refusal shows, none cut at the top or bottom.
      QApplication::processEvents();
      QLabel* text = dialog->lblMessage;
      whole = text->height() >= text->heightForWidth(text->width()) && dialog->rect().contains(text->geometry()) &&
              text->geometry().bottom() < dialog->btnBox->geometry().top();
      dialog->spnRound->setValue(played + 5);
      QVERIFY(!dialog->lblMessage->isVisible());
      dialog->btnBox->button(QDialogButtonBox::Ok)->click();
    });
    f->Main().mnuRunTo->trigger();
    QVERIFY(refused);
    QVERIFY(whole);
    QCOMPARE(f->Arena().Rounds, uint64_t(played + 5));
    QVERIFY(f->answers.Messages.isEmpty());
  }

  // Boxes of the tool windows say which window speaks.
  void boxesNameTheirWindow() {
    Match();
    Show(v->frmChart);
    v->Boxes = kv::TModalBoxes::Titled();
    v->CsvDialog.Ask = [&](QWidget*, const QString&, const QString&, const QString&) {
      return std::optional<QString>(dir.filePath("missing/chart.csv"));
    };
    QString title;
    WhenModal([&](QWidget* modal) {
      title = modal->windowTitle();
      auto* box = qobject_cast<QMessageBox*>(modal);
      QVERIFY(box);
      QVERIFY(box->text().startsWith("Could not write"));
      box->accept();
    });
    QVERIFY(!v->frmChart->ExportCsv());
    QCOMPARE(title, QStringLiteral("Chart"));
  }

  // Program images dropped on the main window start a New Game with them.
  void dropOnMainWindow() {
    const QString ann = f->Image("ann", kvtest::JumpOnSpot);
    QVERIFY(kvtest::Drop(&f->Main(), {QUrl::fromLocalFile(ann)}));
    QVERIFY(f->New().isVisible());
    QCOMPARE(f->New().lstPlayers->count(), 1);
    QCOMPARE(f->New().lstPlayers->item(0)->text(), QStringLiteral("ann"));
    QVERIFY(!kvtest::Drop(&f->Main(), {QUrl("https://example.org/a.kvp")}));
  }

  // Every control that takes the focus has a name a screen reader says.
  void everyControlNamed() {
    Match();
    QStringList unnamed;
    for (QWidget* window : {static_cast<QWidget*>(v->frmMemory), static_cast<QWidget*>(v->frmInspector),
                            static_cast<QWidget*>(v->frmChart)}) {
      Show(window);
      QVERIFY(!QAccessible::queryAccessibleInterface(window)->text(QAccessible::Name).isEmpty());
      for (QWidget* w : window->findChildren<QWidget*>()) {
        if (!w->isVisible() || w->focusPolicy() == Qt::NoFocus || w->focusProxy()) continue;
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
        if (!iface || iface->text(QAccessible::Name).trimmed().isEmpty())
          unnamed << window->objectName() + ":" + w->objectName() + ":" + w->metaObject()->className();
      }
    }
    QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join('\n')));
  }

  void hoverAndClick_data() {
    QTest::addColumn<int>("zoom");  // index in the zoom list: 0 fit, k k-fold
    QTest::addColumn<int>("player");
    QTest::addColumn<int>("offset");  // from the player's first PC
    QTest::addColumn<QString>("instruction");
    QTest::newRow("1x jump") << 1 << 0 << 0 << "JMP 0, targets @0";
    QTest::newRow("4x jump operand") << 4 << 0 << 1 << "? 0";
    QTest::newRow("8x crawler") << 8 << 1 << 0 << "DUB 0 3, targets @0 @3";
    QTest::newRow("fit crawler") << 0 << 1 << 0 << "DUB 0 3, targets @0 @3";
    QTest::newRow("3x crawler's last cell") << 3 << 1 << 2 << "CPY_VAL 0 0, targets @2";
  }
  void hoverAndClick() {
    QFETCH(int, zoom);
    QFETCH(int, player);
    QFETCH(int, offset);
    QFETCH(QString, instruction);
    Match();
    kv::TfrmMemory* m = v->frmMemory;
    Show(m);
    m->cmbZoom->setCurrentIndex(zoom);
    QCoreApplication::processEvents();
    const int32_t pc = PC(player);
    const int32_t address = kv::AddrAdd(pc, offset);
    if (zoom > 0) QCOMPARE(m->viwMemory->size(), QSize(400 * zoom, 200 * zoom));
    else QCOMPARE(m->viwMemory->size(), m->scrMemory->viewport()->size());

    const QPoint at = Centre(m->viwMemory, address);
    QCOMPARE(m->viwMemory->AddressAt(at), address);
    m->scrMemory->ensureVisible(at.x(), at.y());
    // From outside the picture, so that the move is a move even when the
    // last test left the mouse at the same place of the window.
    QTest::mouseMove(m->lblCell, QPoint(2, 2));
    QTest::mouseMove(m->viwMemory, at);
    const QString owner = player == 0 ? "Ann" : "Bob";
    QString expected = instruction;
    for (int k = 5; k >= 0; --k) expected.replace(QStringLiteral("@%1").arg(k), QString::number(kv::AddrAdd(address, k - offset)));
    const int32_t value = f->Arena().Cells[static_cast<size_t>(address)];
    QCOMPARE(m->lblCell->text(),
             QStringLiteral("Address %1, value %2, owner %3: %4").arg(address).arg(value).arg(owner, expected));

    QTest::mouseClick(m->viwMemory, Qt::LeftButton, {}, at);
    QCOMPARE(v->Selected(), address);
    QCOMPARE(v->frmInspector->spnAddress->value(), address);
  }

  void keyboardMovesSelection() {
    Match();
    Show(v->frmMemory);
    v->Select(0);
    QTest::keyClick(v->frmMemory->viwMemory, Qt::Key_Left);
    QCOMPARE(v->Selected(), 79999);  // memory is circular
    QTest::keyClick(v->frmMemory->viwMemory, Qt::Key_Down);
    QCOMPARE(v->Selected(), 399);
    QTest::keyClick(v->frmMemory->viwMemory, Qt::Key_Right);
    QCOMPARE(v->Selected(), 400);
    QVERIFY(v->frmMemory->lblCell->text().startsWith("Address 400,"));
    // A screen reader reads the decoded cell, not only what the line is.
    QAccessibleInterface* line = QAccessible::queryAccessibleInterface(v->frmMemory->lblCell);
    QCOMPARE(line->text(QAccessible::Name), v->frmMemory->lblCell->text());
    // The focus stays on the cells, whose own name follows the line, so a
    // screen reader that follows the focus reads every cell reached.
    QAccessibleInterface* cells = QAccessible::queryAccessibleInterface(v->frmMemory->viwMemory);
    QCOMPARE(cells->text(QAccessible::Name), "Memory cells: " + v->frmMemory->lblCell->text());
    QTest::keyClick(v->frmMemory->viwMemory, Qt::Key_Right);
    QVERIFY(v->frmMemory->lblCell->text().startsWith("Address 401,"));
    QCOMPARE(cells->text(QAccessible::Name), "Memory cells: " + v->frmMemory->lblCell->text());
  }

  // A zoom keeps the selected cell in view rather than the top left corner.
  void zoomKeepsSelection_data() {
    QTest::addColumn<int>("address");
    QTest::addColumn<int>("zoom");
    QTest::newRow("last cell 8x") << 79999 << 8;
    QTest::newRow("middle 4x") << 40200 << 4;
    QTest::newRow("first cell 8x") << 0 << 8;
    QTest::newRow("right edge 2x") << 399 << 2;
  }
  void zoomKeepsSelection() {
    QFETCH(int, address);
    QFETCH(int, zoom);
    Match();
    kv::TfrmMemory* m = v->frmMemory;
    Show(m);
    m->cmbZoom->setCurrentIndex(1);
    v->Select(address);
    m->cmbZoom->setCurrentIndex(zoom);
    const QRect seen(-m->viwMemory->pos(), m->scrMemory->viewport()->size());
    QVERIFY2(seen.contains(Centre(m->viwMemory, address)), qPrintable(QStringLiteral("%1 %2").arg(seen.x()).arg(seen.y())));
  }

  void markers() {
    Match();
    kv::TfrmMemory* m = v->frmMemory;
    Show(m);
    m->cmbZoom->setCurrentIndex(1);
    // Beside Ann's PC lies a cell nobody wrote: black, unless the marker
    // (wider than a cell at 1x) covers it.
    const int32_t pc = PC(0);
    const int x = pc % 400 > 0 ? pc % 400 - 1 : pc % 400 + 2;
    const QPoint pixel(x, pc / 400);
    v->Select(kv::AddrAdd(pc, 40000));  // the selection frame elsewhere
    QCOMPARE(m->viwMemory->grab().toImage().pixelColor(pixel), QColor::fromRgb(Red));
    m->chkPCs->click();
    QCOMPARE(m->viwMemory->grab().toImage().pixelColor(pixel), QColor(Qt::black));
  }

  void inspectorRows() {
    Match();
    kv::TfrmInspector* in = v->frmInspector;
    Show(in);
    const int32_t pc = PC(0);
    // A new match opens at its first player's first PC.
    QCOMPARE(in->spnAddress->value(), pc);
    in->spnAddress->setValue(kv::AddrAdd(pc, 5));
    in->spnAddress->setValue(pc);
    QCOMPARE(v->Selected(), pc);
    QTableWidget* t = in->tblCode;
    auto row = [t](int r) {
      QStringList cells;
      for (int c = 0; c < t->columnCount(); ++c) cells << t->item(r, c)->text();
      return cells.join(" | ");
    };
    // Eight cells nobody wrote, one row each, then Ann's jump, selected.
    const int r = kv::TfrmInspector::CellsBefore;
    QCOMPARE(row(0), QStringLiteral("%1 | 0 | nobody | ? 0 | ").arg(kv::AddrAdd(pc, -8)));
    QCOMPARE(row(r), QStringLiteral("%1 | 14 0 | Ann | JMP 0  -> %1 | Ann #1").arg(pc));
    QCOMPARE(row(r + 1), QStringLiteral("%1 | 0 | nobody | ? 0 | ").arg(kv::AddrAdd(pc, 2)));
    QCOMPARE(t->currentRow(), r);
    QCOMPARE(t->rowCount(), r + kv::TfrmInspector::RowsAfter);

    // An instruction that would run over the selected cell is cut short there.
    in->spnAddress->setValue(kv::AddrAdd(pc, 1));
    QCOMPARE(row(r - 1), QStringLiteral("%1 | 14 | Ann | JMP 0 (runs on)  -> %1 | Ann #1").arg(pc));
    QCOMPARE(row(r), QStringLiteral("%1 | 0 | Ann | ? 0 | ").arg(kv::AddrAdd(pc, 1)));
  }

  void followAcrossSteps() {
    Match();
    kv::TfrmInspector* in = v->frmInspector;
    Show(in);
    // Choose Bob and his first PC.
    QCOMPARE(in->cmbFollow->count(), 3);
    QCOMPARE(in->cmbFollow->itemText(2), QStringLiteral("Bob"));
    QTest::keyClick(in->cmbFollow, Qt::Key_Down);
    QTest::keyClick(in->cmbFollow, Qt::Key_Down);
    QCOMPARE(in->spnSlot->value(), 1);
    const int32_t start = PC(1);
    QCOMPARE(v->Selected(), start);
    for (int step = 1; step <= 3; ++step) {
      Rounds(1);
      QCOMPARE(PC(1), kv::AddrAdd(start, 3 * step));
      QCOMPARE(in->spnAddress->value(), PC(1));
      // The copies behind it make rows of three cells: the selected row moves up.
      const int r = in->tblCode->currentRow();
      QCOMPARE(in->tblCode->item(r, 0)->text(), QString::number(PC(1)));
      QCOMPARE(in->tblCode->item(r, 3)->text(),
               QStringLiteral("DUB 0 3  -> %1 %2").arg(PC(1)).arg(kv::AddrAdd(PC(1), 3)));
      QCOMPARE(in->tblCode->item(r, 4)->text(), QStringLiteral("Bob #1"));
    }
  }

  void followEndsWhenThePCDies() {
    Match(kvtest::Illegal);
    kv::TfrmInspector* in = v->frmInspector;
    Show(in);
    in->Follow(1, 1);
    QCOMPARE(v->Selected(), PC(1));
    Rounds(11);  // the limit is 10 illegal instructions in a row
    QCOMPARE(int(f->Arena().Players[1].PCCount), 0);
    QCOMPARE(in->lblStatus->text(), QStringLiteral("Bob's PC 1 is gone; following nothing."));
    QCOMPARE(in->cmbFollow->currentIndex(), 0);
  }

  void playersTable() {
    Match();
    Show(v->frmInspector);
    Rounds(5);
    QTableWidget* t = v->frmInspector->tblPlayers;
    QCOMPARE(t->rowCount(), 2);
    // Ann's jump is two cells; Bob's crawler is three and copies three a round.
    const QStringList names = {"Ann", "Bob"};
    const QStringList cells = {"2", "18"};
    for (int k = 0; k < 2; ++k) {
      QCOMPARE(t->item(k, 0)->text(), names[k]);
      QVERIFY(!t->item(k, 0)->icon().isNull());
      QCOMPARE(t->item(k, 1)->text(), QStringLiteral("1"));
      QCOMPARE(t->item(k, 2)->text(), cells[k]);
      QCOMPARE(t->item(k, 3)->text(), QStringLiteral("1: %1 (0)").arg(PC(k)));
    }
    // The swatches follow the colours of the next setup.
    auto swatch = [t](int row) { return t->item(row, 0)->icon().pixmap(12, 12).toImage().pixelColor(6, 6); };
    QCOMPARE(swatch(1), QColor::fromRgb(Blue));
    f->New().lstPlayers->setCurrentRow(1);
    f->answers.Colors.push_back(Red);
    f->New().btnChooseColor->click();
    f->New().btnOk->click();
    QCOMPARE(swatch(1), QColor::fromRgb(Red));
  }

  void roundsInEveryWindow() {
    Match();
    kv::TfrmBreakpoints* b = &f->Breakpoints();
    for (QWidget* w : {static_cast<QWidget*>(v->frmMemory), static_cast<QWidget*>(v->frmInspector),
                       static_cast<QWidget*>(v->frmChart), static_cast<QWidget*>(b)})
      Show(w);
    const auto labels = {v->frmMemory->lblRounds, v->frmInspector->lblRounds, v->frmChart->lblRounds, b->lblRounds};
    Rounds(7);
    for (QLabel* l : labels) {
      QCOMPARE(l->text(), QStringLiteral("Rounds since setup: 7"));
      QCOMPARE(l->accessibleName(), l->text());  // a screen reader reads the count
    }
    // A new match counts from zero.
    f->New().btnOk->click();
    for (QLabel* l : labels) {
      QCOMPARE(l->text(), QStringLiteral("Rounds since setup: 0"));
      QCOMPARE(l->accessibleName(), l->text());
    }
  }

  void chartSeries() {
    Match();
    kv::TfrmChart* c = v->frmChart;
    Show(c);
    QCOMPARE(int(c->CellSeries.size()), 2);
    QCOMPARE(c->CellSeries[1]->pen().color(), QColor::fromRgb(Blue));
    for (int i = 0; i < 4; ++i) Rounds(10);
    c->Refresh(true);
    // Bob's cells grow by three a round; everybody keeps one PC.
    QVERIFY(OnlySteps(c->CellSeries[1]->points()));
    const QList<QPointF> bob = Sampled(c->CellSeries[1]->points());
    QCOMPARE(bob.size(), 5);
    for (int i = 0; i < 5; ++i) QCOMPARE(bob[i], QPointF(10 * i, 3 + 30 * i));
    QCOMPARE(c->PCSeries[0]->points().last(), QPointF(40, 1));

    // A long match stays within the history's bound and reaches the present.
    for (int i = 0; i < 1300; ++i) Rounds(1);
    c->Refresh(true);
    const QList<QPointF> long_ = Sampled(c->CellSeries[1]->points());
    QVERIFY(v->History().Step() > 1);  // thinned at least once
    // The history's bound, and the early samples, 1/64 of their round
    // apart: every round up to 64, then some 64 per e-fold of rounds.
    QVERIFY(long_.size() <= int(v->History().Capacity()) + int(64 * (1 + std::log(1340.0 / 64))) + 1);
    // The early rounds keep their detail however the history thinned
    // (the test's first 40 rounds were seen only every ten rounds).
    for (int round = 40; round <= 64; ++round) QCOMPARE(long_[round - 36].x(), double(round));
    QCOMPARE(long_.first().x(), 0.0);
    QCOMPARE(long_.last(), QPointF(1340, 4023));
  }

  // Run to Round goes faster than the display, yet the chart holds the
  // counts kravlon-run's trace gives at the same rounds, sampled closely
  // enough that Cid's death in round 11 shows where it happened; its lines
  // hold and step and never slope between samples. The logarithmic axis
  // draws the same counts from round 1.
  void chartFollowsRunToRoundLikeTheTrace() {
    const QString ann = f->Image("ann", kvtest::JumpOnSpot);
    const QString bob = f->Image("bob", kvtest::Crawler);
    const QString cid = f->Image("cid", kvtest::Illegal);
    f->AddPlayer("Ann", ann);
    f->AddPlayer("Bob", bob);
    f->AddPlayer("Cid", cid);
    f->New().chkDUB->setChecked(true);
    f->New().btnOk->click();
    QCOMPARE(f->Arena().PlayerCount, 3);
    const int32_t start = PC(0);
    constexpr int Target = 3000;
    WhenModal([](QWidget* modal) {
      auto* dialog = qobject_cast<kv::TfrmRunTo*>(modal);
      QVERIFY(dialog);
      dialog->spnRound->setValue(Target);
      dialog->btnBox->button(QDialogButtonBox::Ok)->click();
    });
    f->Main().mnuRunTo->trigger();
    QCOMPARE(f->Arena().Rounds, uint64_t(Target));

    QProcess run;
    const QString trace = dir.filePath("trace.csv");
    run.start(KRAVLON_RUN, {"--dub", "--start", QString::number(start), "--rounds", QString::number(Target),
                            "--trace", trace, "--trace-every", "1", ann, bob, cid});
    QVERIFY(run.waitForFinished(60000));
    QCOMPARE(run.exitCode(), 0);
    QFile file(trace);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QMap<uint64_t, QString> rows;
    for (const QString& line : QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts).mid(1))
      rows.insert(line.section(',', 0, 0).toULongLong(), line);

    const std::vector<const kv::TSample*> samples = v->ChartSamples();
    QCOMPARE(samples.front()->Round, uint64_t(0));
    QCOMPARE(samples.back()->Round, uint64_t(Target));
    // Every round at first, then never more than 1/64 of the round apart.
    for (int round = 0; round <= 64; ++round) QCOMPARE(samples[size_t(round)]->Round, uint64_t(round));
    uint64_t before = 0;
    for (const kv::TSample* p : samples) {
      const kv::TSample& s = *p;
      QStringList fields{QString::number(s.Round)};
      for (int k = 0; k < 3; ++k) fields << QString::number(s.Cells[size_t(k)]) << QString::number(s.PCs[size_t(k)]);
      QCOMPARE(fields.join(','), rows.value(s.Round));
      // Never further apart than the history's step: no stretch unseen.
      QVERIFY(s.Round - before <= v->History().Step());
      QVERIFY(s.Round - before <= std::max<uint64_t>(1, before / 64));
      before = s.Round;
    }
    QVERIFY(samples.size() > 300);

    kv::TfrmChart* c = v->frmChart;
    Show(c);
    for (bool log : {false, true}) {
      c->chkLog->setChecked(log);
      c->Refresh(true);
      const QList<QPointF> pcs = c->PCSeries[2]->points();
      QVERIFY(OnlySteps(pcs));
      QVERIFY(OnlySteps(c->CellSeries[1]->points()));
      // Cid's PCs as the trace has them: one until it dies early on, none after.
      for (const QPointF& p : Sampled(pcs)) {
        if (log && p.x() == 1.0) continue;  // rounds 0 and 1 share the left end
        QCOMPARE(p.y(), rows.value(uint64_t(p.x())).section(',', 6, 6).toDouble());
      }
      QCOMPARE(pcs.first().x(), log ? 1.0 : 0.0);
      QCOMPARE(pcs.first().y(), 1.0);
      QCOMPARE(pcs.last().y(), 0.0);
    }
    QCOMPARE(c->chvChart->chart()->axes(Qt::Horizontal).size(), 1);
    auto* axis = qobject_cast<QLogValueAxis*>(c->chvChart->chart()->axes(Qt::Horizontal).value(0));
    QVERIFY(axis);
    QCOMPARE(axis->min(), 1.0);
    QVERIFY(axis->max() >= Target);
    QVERIFY(c->CellSeries[0]->attachedAxes().contains(axis));
    QCOMPARE(c->CellSeries[0]->attachedAxes().size(), 2);
  }

  // The windows' redraw waits after a costly one, the samples do not: every
  // frame's signal while the match runs adds one, so the chart and its CSV
  // keep to the frame rate with the windows open.
  void chartSamplesEveryFrame() {
    Match();
    Show(v->frmChart);
    f->Arena().Running = true;
    for (int frame = 1; frame <= 12; ++frame) {
      Rounds(1);
      // The first redraw seems to cost 5 ms: the next ones wait 30 times that.
      if (frame == 1) QTest::qSleep(5);
      QCoreApplication::processEvents();
    }
    f->Arena().Running = false;
    QList<uint64_t> rounds;
    for (const kv::TSample& s : v->History().Samples()) rounds << s.Round;
    QCOMPARE(rounds, (QList<uint64_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
  }

  // The live PCs' axis on the right labels whole numbers only.
  void chartPcAxisTicks_data() {
    QTest::addColumn<int>("pcs");
    QTest::addColumn<QString>("ticks");
    QTest::newRow("one") << 1 << "0 1";
    QTest::newRow("two") << 2 << "0 1 2";
    QTest::newRow("three") << 3 << "0 1 2 3 4 5";
    QTest::newRow("five") << 5 << "0 1 2 3 4 5";
    QTest::newRow("seven") << 7 << "0 2 4 6 8 10";
    QTest::newRow("fifteen") << 15 << "0 5 10 15 20";
    QTest::newRow("a hundred") << 100 << "0 20 40 60 80 100";
  }
  void chartPcAxisTicks() {
    QFETCH(int, pcs);
    QFETCH(QString, ticks);
    Match();
    Show(v->frmChart);
    kv::TrPlayer& ann = f->Arena().Players[0];
    for (int slot = 2; slot <= pcs; ++slot) ann.PC[static_cast<size_t>(slot)] = ann.PC[1];
    ann.PCCount = static_cast<uint8_t>(pcs);
    v->Refresh();
    QValueAxis* axis = nullptr;
    for (QAbstractAxis* a : v->frmChart->chvChart->chart()->axes(Qt::Vertical))
      if (a->alignment() == Qt::AlignRight) axis = qobject_cast<QValueAxis*>(a);
    QVERIFY(axis);
    QStringList seen;
    for (int i = 0; i < axis->tickCount(); ++i)
      seen << QString::number(axis->min() + i * (axis->max() - axis->min()) / (axis->tickCount() - 1));
    QCOMPARE(seen.join(' '), ticks);
  }

  void exportCsv() {
    Match();
    for (int i = 0; i < 3; ++i) Rounds(2);
    std::optional<QString> answer = dir.filePath("course");
    QString started;
    v->CsvDialog.Ask = [&](QWidget*, const QString&, const QString&, const QString& start) {
      started = start;
      return answer;
    };
    QVERIFY(v->frmChart->ExportCsv());
    QCOMPARE(started, QStringLiteral("chart.csv"));
    QFile file(dir.filePath("course.csv"));  // the suffix is added
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.first(), QStringLiteral("round,Ann cells,Ann PCs,Bob cells,Bob PCs"));
    QCOMPARE(lines.size(), 5);  // the setup, then three samples
    QCOMPARE(lines.last(), QStringLiteral("6,2,1,21,1"));
    // Cancelled: the name stays for the next time.
    answer.reset();
    QVERIFY(!v->frmChart->ExportCsv());
    answer = dir.filePath("again.csv");
    QVERIFY(v->frmChart->ExportCsv());
    QCOMPARE(started, dir.filePath("course.csv"));
  }

  // On a long match the chart draws the early rounds closer than the
  // history keeps them; the table holds every sample the lines step at,
  // with the counts they show.
  void exportCsvHoldsWhatTheChartDraws() {
    Match();
    kv::TfrmChart* c = v->frmChart;
    Show(c);
    for (int i = 0; i < 1300; ++i) Rounds(1);
    QVERIFY(v->History().Step() > 1);  // the history has thinned
    c->Refresh(true);
    v->CsvDialog.Ask = [&](QWidget*, const QString&, const QString&, const QString&) {
      return std::optional<QString>(dir.filePath("long.csv"));
    };
    QVERIFY(c->ExportCsv());
    QFile file(dir.filePath("long.csv"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QStringList rows = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    rows.removeFirst();  // the header
    const QList<QPointF> drawn = Sampled(c->CellSeries[1]->points());
    QCOMPARE(rows.size(), drawn.size());
    QVERIFY(rows.size() > int(v->History().Samples().size()));
    for (qsizetype i = 0; i < rows.size(); ++i) {
      const QStringList fields = rows[i].split(',');
      QCOMPARE(fields.size(), 5);
      QCOMPARE(QPointF(fields[0].toDouble(), fields[3].toDouble()), drawn[i]);
    }
  }

  void savePicture() {
    QStringList errors, notes;
    v->Boxes.Error = [&](QWidget*, const QString& text) { errors << text; };
    v->Boxes.Information = [&](QWidget*, const QString& text) { notes << text; };
    std::optional<QString> answer = dir.filePath("memory.png");
    v->PictureDialog.Ask = [&](QWidget*, const QString&, const QString&, const QString&) { return answer; };
    // Before the first game there is nothing to save.
    QVERIFY(!v->SavePicture());
    QCOMPARE(notes, QStringList{"There is no picture yet: set up a game first."});
    Match();
    Rounds(20);
    QVERIFY(v->SavePicture());
    const QImage saved(dir.filePath("memory.png"));
    QCOMPARE(saved.convertToFormat(QImage::Format_RGB32), f->Main().imgMem->Picture());

    // A folder that does not exist: a message, and the earlier file untouched.
    answer = dir.filePath("missing/memory.png");
    QVERIFY(!v->SavePicture());
    QCOMPARE(errors.size(), 1);
    QVERIFY(errors[0].startsWith(QStringLiteral("Could not write \"%1\"").arg(*answer)));
  }

  void exportChartPicture() {
    Match();
    Show(v->frmChart);
    v->ChartPictureDialog.Ask = [&](QWidget*, const QString&, const QString&, const QString&) {
      return std::optional<QString>(dir.filePath("chart.png"));
    };
    QVERIFY(v->frmChart->ExportPng());
    QCOMPARE(QImage(dir.filePath("chart.png")).size(), v->frmChart->chvChart->grab().size());
  }

  // A real match with every window open: it runs, stops, and the windows
  // show where it stopped.
  void liveMatch() {
    Match();
    for (QWidget* w : {static_cast<QWidget*>(v->frmMemory), static_cast<QWidget*>(v->frmInspector),
                       static_cast<QWidget*>(v->frmChart)})
      Show(w);
    QTimer stop;
    stop.setSingleShot(true);
    stop.callOnTimeout([&] { f->Main().btnStop->click(); });
    QVERIFY(f->PlayWith([&] { stop.start(150); }));
    const QString rounds = QStringLiteral("Rounds since setup: %1").arg(f->Arena().Rounds);
    QVERIFY(f->Arena().Rounds > 0);
    QCOMPARE(v->frmMemory->lblRounds->text(), rounds);
    QCOMPARE(v->frmChart->lblRounds->text(), rounds);
    QCOMPARE(v->frmChart->CellSeries[0]->points().last().x(), double(f->Arena().Rounds));
  }
};

QTEST_MAIN(TestViews)
#include "views_test.moc"
