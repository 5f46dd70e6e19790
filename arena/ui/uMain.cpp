#include "uMain.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QAction>
#include <QActionGroup>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFrame>
#include <QGroupBox>
#include <QInputDialog>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QStatusBar>
#include <QToolButton>

#include <algorithm>
#include <climits>
#include <thread>

#include "formfont.h"
#include "outcome.h"
#include "showdialog.h"
#include "swatch.h"
#include "windowplace.h"

namespace kv {

namespace {

using namespace std::chrono_literals;

// The message step reads the clock only every few rounds and handles events
// at most about once a millisecond. Skipping a step is the same as a step
// that found no pending events: Stop and every other handler still run in a
// message step, between two rounds. The picture is repainted at most once per
// display frame, since the screen cannot show more, and less often when the
// display is slow to take a frame (a busy X server answers late): the
// repaints then keep to about a thirtieth of the match's time.
constexpr int StepsPerClockCheck = 32;
constexpr auto EventInterval = 1ms;
constexpr auto FrameInterval = 16ms;
constexpr int TimePerFrameCost = 30;
// At a set speed up to this many rounds per second, every round is shown
// (the picture repainted and Refreshed emitted); faster, once per frame.
constexpr int ShownEveryRound = 60;
// What the status line adds when Play, Step or Run to Round is chosen on a
// match that is over.
constexpr char NothingToPlayNote[] = ". The match is over: Game > New... starts a new one";
// While a match runs at full speed the status line shows its count a few
// times a second.
constexpr auto StatusInterval = 200ms;
// The longest sleep between two looks at the window events while waiting.
constexpr auto PaceNap = 4ms;

enum class Glyph { Play, Stop };

// The filled shape of a 16 x 16 button picture.
void DrawGlyph(QPainter& p, Glyph glyph, QPoint offset, const QColor& colour) {
  p.setPen(Qt::NoPen);
  p.setBrush(colour);
  if (glyph == Glyph::Play) {
    // Seven columns, from 12 pixels high at the left down to 2 at the tip.
    for (int i = 0; i < 6; ++i) p.drawRect(QRect(QPoint(5 + i, 2 + i) + offset, QPoint(5 + i, 13 - i) + offset));
  } else {
    p.drawRect(QRect(QPoint(5, 3) + offset, QPoint(10, 12) + offset));
  }
}

// The normal picture (black) and the disabled one: the shape in grey over a
// white copy of it one pixel down and right, which looks pressed into the
// button face.
QIcon GlyphIcon(Glyph glyph) {
  QPixmap normal(16, 16);
  normal.fill(Qt::transparent);
  {
    QPainter p(&normal);
    DrawGlyph(p, glyph, QPoint(0, 0), Qt::black);
  }
  QPixmap disabled(16, 16);
  disabled.fill(Qt::transparent);
  {
    QPainter p(&disabled);
    DrawGlyph(p, glyph, QPoint(1, 1), Qt::white);
    DrawGlyph(p, glyph, QPoint(0, 0), QColor(128, 128, 128));
  }
  QIcon icon;
  icon.addPixmap(normal, QIcon::Normal);
  icon.addPixmap(disabled, QIcon::Disabled);
  return icon;
}

QToolButton* SpeedButton(QWidget* parent, const char* name, const QRect& place, Glyph glyph, const char* hint) {
  auto* button = new QToolButton(parent);
  button->setObjectName(QString::fromLatin1(name));
  button->setGeometry(place);
  button->setIcon(GlyphIcon(glyph));
  button->setIconSize(QSize(16, 16));
  button->setToolButtonStyle(Qt::ToolButtonIconOnly);
  button->setFocusPolicy(Qt::NoFocus);
  button->setToolTip(QString::fromLatin1(hint));
  return button;
}

QAction* MenuItem(QMenu* menu, const char* name, const char* caption) {
  QAction* action = menu->addAction(QString::fromLatin1(caption));
  action->setObjectName(QString::fromLatin1(name));
  return action;
}

QAction* Separator(QMenu* menu, const char* name) {
  QAction* action = menu->addSeparator();
  action->setObjectName(QString::fromLatin1(name));
  return action;
}

// The memory picture is read out as an image, not as an empty panel.
QAccessibleInterface* PictureAccessible(const QString& className, QObject* object) {
  if (className == QLatin1String("kv::TImage") && object->isWidgetType())
    return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Graphic);
  return nullptr;
}

TNanos Nanos(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

void ClearPictureHook(void* window) { static_cast<TfrmMain*>(window)->ClearPicture(); }

void ProcessMessagesHook(void* window) { static_cast<TfrmMain*>(window)->MessageStep(); }

void SetStoppedStateHook(void* window) { static_cast<TfrmMain*>(window)->SetStoppedState(); }

}  // namespace

TImage::TImage(QWidget* parent) : QWidget(parent) {
  static const bool factoryInstalled = (QAccessible::installFactory(&PictureAccessible), true);
  (void)factoryInstalled;
}

uint32_t* TImage::NewBlackPicture() {
  picture_ = QImage(PicWidth, PicHeight, QImage::Format_RGB32);
  picture_.fill(QColor(Qt::black));
  // Rows of 400 32-bit pixels need no padding, so address a is word a.
  Q_ASSERT(picture_.bytesPerLine() == PicWidth * 4);
  // Until now the parent's background showed through; from now on the
  // picture covers every pixel, so nothing beneath needs painting.
  setAttribute(Qt::WA_OpaquePaintEvent, true);
  update();
  return reinterpret_cast<uint32_t*>(picture_.bits());
}

void TImage::paintEvent(QPaintEvent*) {
  if (picture_.isNull()) return;
  QPainter p(this);
  p.drawImage(QPoint(0, 0), picture_);
}

TfrmMain::TfrmMain(TArena& arena, QWidget* parent) : QMainWindow(parent), arena_(arena) {
  setObjectName(QStringLiteral("frmMain"));
  setWindowTitle(QStringLiteral("Kravlon"));
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  setFont(FormFont());

  CreateControls();
  CreateMenus();
  ShowNothingToPlay();
  NameForScreenReaders();
  CreateQuestions();
  CreateConnections();
  arena_.Attach(TDisplayHooks{this, &ClearPictureHook, &ProcessMessagesHook, &SetStoppedStateHook});
  FormCreate();
  UpdateStatus();
}

void TfrmMain::CreateControls() {
  auto* client = new QWidget(this);
  client->setObjectName(QStringLiteral("client"));
  client->setFixedSize(449, 338);
  setCentralWidget(client);

  boxForMem = new QGroupBox(QStringLiteral(" Virtual Memory "), client);
  boxForMem->setObjectName(QStringLiteral("boxForMem"));
  boxForMem->setGeometry(8, 8, 433, 241);

  Bevel2 = new QFrame(boxForMem);
  Bevel2->setObjectName(QStringLiteral("Bevel2"));
  Bevel2->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  Bevel2->setLineWidth(1);
  Bevel2->setGeometry(16, 24, 402, 202);

  imgMem = new TImage(boxForMem);
  imgMem->setObjectName(QStringLiteral("imgMem"));
  imgMem->setGeometry(17, 25, 400, 200);

  boxForControl = new QGroupBox(QStringLiteral("Control && Status "), client);
  boxForControl->setObjectName(QStringLiteral("boxForControl"));
  boxForControl->setGeometry(8, 260, 433, 69);

  btnPlayPause = SpeedButton(boxForControl, "btnPlayPause", QRect(16, 32, 25, 25), Glyph::Play, "Start execution");
  btnStop = SpeedButton(boxForControl, "btnStop", QRect(44, 32, 25, 25), Glyph::Stop, "Stop execution");

  btnResults = new QPushButton(QStringLiteral("Results..."), boxForControl);
  btnResults->setObjectName(QStringLiteral("btnResults"));
  btnResults->setGeometry(76, 32, 65, 25);

  Label1 = new QLabel(QStringLiteral("Minimize this window for major speed up!"), boxForControl);
  Label1->setObjectName(QStringLiteral("Label1"));
  Label1->setTextFormat(Qt::PlainText);
  Label1->setWordWrap(true);
  Label1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  Label1->setGeometry(156, 36, 261, 17);

  // The status line sits below the designed client area, which keeps its
  // place and size; the window grows by its height.
  stbMain = new QStatusBar(this);
  stbMain->setObjectName(QStringLiteral("stbMain"));
  stbMain->setSizeGripEnabled(false);
  lblStatus = new QLabel(stbMain);
  lblStatus->setObjectName(QStringLiteral("lblStatus"));
  lblStatus->setTextFormat(Qt::RichText);
  // Long player names are cut at the window's edge: the window has a fixed
  // size, which the status line must not widen.
  lblStatus->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  stbMain->addWidget(lblStatus, 1);
  setStatusBar(stbMain);
}

void TfrmMain::CreateMenus() {
  MainMenu1 = new QMenuBar(this);
  MainMenu1->setObjectName(QStringLiteral("MainMenu1"));
  setMenuBar(MainMenu1);
  mnuGame = MainMenu1->addMenu(QStringLiteral("&Game"));
  mnuGame->setObjectName(QStringLiteral("mnuGame"));
  mnuGame->menuAction()->setObjectName(QStringLiteral("mnuGameItem"));
  mnuView = MainMenu1->addMenu(QStringLiteral("&View"));
  mnuView->setObjectName(QStringLiteral("mnuView"));
  mnuView->setAccessibleName(QStringLiteral("View"));
  mnuView->menuAction()->setObjectName(QStringLiteral("mnuViewItem"));
  mnuDebug = MainMenu1->addMenu(QStringLiteral("&Debug"));
  mnuDebug->setObjectName(QStringLiteral("mnuDebug"));
  mnuDebug->setAccessibleName(QStringLiteral("Debug"));
  mnuDebug->menuAction()->setObjectName(QStringLiteral("mnuDebugItem"));
  mnuTools = MainMenu1->addMenu(QStringLiteral("&Tools"));
  mnuTools->setObjectName(QStringLiteral("mnuTools"));
  mnuTools->setAccessibleName(QStringLiteral("Tools"));
  mnuTools->menuAction()->setObjectName(QStringLiteral("mnuToolsItem"));
  mnuInfo = MainMenu1->addAction(QStringLiteral("&Info"));
  mnuInfo->setObjectName(QStringLiteral("mnuInfo"));
  mnuNew = MenuItem(mnuGame, "mnuNew", "&New...");
  mnuSep1 = Separator(mnuGame, "mnuSep1");
  mnuPlay = MenuItem(mnuGame, "mnuPlay", "&Play");
  mnuStop = MenuItem(mnuGame, "mnuStop", "&Stop");
  mnuSep2 = Separator(mnuGame, "mnuSep2");
  mnuQuit = MenuItem(mnuGame, "mnuQuit", "&Quit");

  mnuSpeed = mnuView->addMenu(QStringLiteral("&Speed"));
  mnuSpeed->setObjectName(QStringLiteral("mnuSpeed"));
  mnuSpeed->setAccessibleName(QStringLiteral("Speed"));
  mnuSpeed->menuAction()->setObjectName(QStringLiteral("mnuSpeedItem"));
  auto* speeds = new QActionGroup(this);
  speeds->setObjectName(QStringLiteral("grpSpeed"));
  for (int perSecond : OfferedSpeeds) {
    QAction* item = perSecond == 0 ? MenuItem(mnuSpeed, "mnuSpeedFull", "&Full")
                                   : mnuSpeed->addAction(QString::fromStdString(SpeedText(perSecond)));
    if (perSecond != 0) item->setObjectName(QStringLiteral("mnuSpeed%1").arg(perSecond));
    item->setCheckable(true);
    item->setChecked(perSecond == 0);
    speeds->addAction(item);
    connect(item, &QAction::triggered, this, [this, perSecond] { SetSpeed(perSecond); });
  }
  mnuStep = MenuItem(mnuDebug, "mnuStep", "&Step");
  mnuStep->setShortcut(QKeySequence(Qt::Key_F10));
  mnuRunTo = MenuItem(mnuDebug, "mnuRunTo", "Run to &Round...");
  // The keyboard's way to stop a match: the Game menu is disabled while one
  // runs and the speed buttons take no focus. It does what the Stop button
  // does and is enabled exactly while that button is.
  mnuDebugStop = MenuItem(mnuDebug, "mnuDebugStop", "S&top");
  mnuDebugStop->setShortcuts({QKeySequence(Qt::Key_Escape), QKeySequence(Qt::Key_Pause)});
  mnuBreakpoints = MenuItem(mnuDebug, "mnuBreakpoints", "&Breakpoints...");
}

void TfrmMain::ShowNothingToPlay() {
  // The window as designed: nothing to play or stop yet.
  btnPlayPause->setEnabled(false);
  btnStop->setEnabled(false);
  btnResults->setEnabled(false);
  mnuPlay->setEnabled(false);
  mnuStop->setEnabled(false);
  mnuStep->setEnabled(false);
  mnuRunTo->setEnabled(false);
  mnuDebugStop->setEnabled(false);

  // Not resizable: the window is the menu bar over the fixed client area.
  layout()->setSizeConstraint(QLayout::SetFixedSize);
  layout()->activate();
}

void TfrmMain::NameForScreenReaders() {
  // What a screen reader says: the speed buttons show only a picture, the
  // memory picture needs words.
  btnPlayPause->setAccessibleName(btnPlayPause->toolTip());
  btnStop->setAccessibleName(btnStop->toolTip());
  btnStop->setAccessibleDescription(QStringLiteral("Stops the running match; Debug > Stop (Escape or Pause) does the same"));
  // Qt names a menu after its window title, which this one has none of.
  mnuGame->setAccessibleName(QStringLiteral("Game"));
  imgMem->setAccessibleName(QStringLiteral("Virtual memory"));
  imgMem->setAccessibleDescription(
      QStringLiteral("The owner colors of the %1 memory cells, one pixel per cell: %2 rows of %3 cells, "
                     "address 0 at the top left. Each cell has the color of the player who last wrote it; "
                     "cells nobody wrote since the last reset are black.")
          .arg(MemSize)
          .arg(PicHeight)
          .arg(PicWidth));
  // Enter presses Results when it has the focus, as Space does.
  btnResults->setAutoDefault(true);
}

void TfrmMain::CreateQuestions() {
  AskRound = [](QWidget* parent, uint64_t rounds) -> std::optional<uint64_t> {
    bool ok = false;
    const int start = static_cast<int>(std::min<uint64_t>(rounds + 1, INT_MAX));
    const int target = QInputDialog::getInt(parent, QStringLiteral("Run to Round"),
                                            QStringLiteral("Run until this many rounds have been played:"), start,
                                            1, INT_MAX, 1, &ok);
    ReturnFocus(parent);
    if (!ok) return std::nullopt;
    return static_cast<uint64_t>(target);
  };
  Information = [](QWidget* parent, const QString& text) {
    QMessageBox::information(parent, QStringLiteral("Kravlon"), text);
    ReturnFocus(parent);
  };
}

void TfrmMain::CreateConnections() {
  connect(mnuInfo, &QAction::triggered, this, &TfrmMain::mnuInfoClick);
  connect(mnuQuit, &QAction::triggered, this, &TfrmMain::mnuQuitClick);
  connect(mnuNew, &QAction::triggered, this, &TfrmMain::mnuNewClick);
  connect(mnuPlay, &QAction::triggered, this, &TfrmMain::mnuPlayClick);
  connect(mnuStop, &QAction::triggered, this, &TfrmMain::mnuStopClick);
  connect(btnPlayPause, &QToolButton::clicked, this, &TfrmMain::btnPlayPauseClick);
  connect(btnStop, &QToolButton::clicked, this, &TfrmMain::btnStopClick);
  connect(btnResults, &QPushButton::clicked, this, &TfrmMain::btnResultsClick);
  connect(mnuDebugStop, &QAction::triggered, this, &TfrmMain::btnStopClick);
  connect(mnuStep, &QAction::triggered, this, &TfrmMain::mnuStepClick);
  connect(mnuRunTo, &QAction::triggered, this, &TfrmMain::mnuRunToClick);
  connect(mnuBreakpoints, &QAction::triggered, this, &TfrmMain::mnuBreakpointsClick);
  connect(this, &TfrmMain::Refreshed, this, &TfrmMain::UpdateStatus);
  connect(this, &TfrmMain::MatchSetUp, this, [this] {
    freshSetup_ = true;
    nothingToPlay_ = false;
    UpdateStatus();
  });
  // Menu items that follow the buttons' enabled state.
  btnStop->installEventFilter(this);
  // Step and Run to Round follow Play, whoever sets it.
  btnPlayPause->installEventFilter(this);
}

TfrmMain::~TfrmMain() {
  // The arena outlives the window: leave it nothing that points in here.
  arena_.Detach();
}

void TfrmMain::FormCreate() {
  arena_.SetDefaults();
  imgMem->setFixedSize(PicWidth, PicHeight);
}

void TfrmMain::mnuInfoClick() {
  if (frmAbout) ShowDialog(frmAbout);
}

void TfrmMain::mnuQuitClick() { close(); }

void TfrmMain::mnuNewClick() {
  if (frmNew) ShowDialog(frmNew);
}

void TfrmMain::mnuPlayClick() { btnPlayPauseClick(); }

void TfrmMain::mnuStopClick() { btnStopClick(); }

void TfrmMain::btnPlayPauseClick() { StartRun(std::nullopt); }

void TfrmMain::mnuStepClick() {
  if (btnPlayPause->isEnabled()) StartRun(arena_.Rounds + 1);
}

void TfrmMain::mnuRunToClick() {
  if (!btnPlayPause->isEnabled() || !AskRound) return;
  // No round to ask for: the line says so instead.
  if (arena_.MatchOver()) {
    nothingToPlay_ = true;
    UpdateStatus();
    return;
  }
  const std::optional<uint64_t> target = AskRound(this, arena_.Rounds);
  if (!target) return;
  if (*target <= arena_.Rounds) {
    if (Information)
      Information(this, QStringLiteral("The match has already played %1.")
                            .arg(QString::fromStdString(RoundsText(arena_.Rounds))));
    return;
  }
  StartRun(*target);
}

void TfrmMain::mnuBreakpointsClick() {
  if (frmBreakpoints) ShowToolWindow(frmBreakpoints, this);
}

void TfrmMain::SetSpeed(int roundsPerSecond) {
  pace_.Start(roundsPerSecond, arena_.Rounds, Nanos(Clock::now()));
  const int speed = pace_.Speed();
  stepsToClockCheck_ = 0;
  for (QAction* item : mnuSpeed->actions())
    if (item->isCheckable()) item->setChecked(item->objectName() == (speed == 0 ? QStringLiteral("mnuSpeedFull")
                                                                              : QStringLiteral("mnuSpeed%1").arg(speed)));
}

void TfrmMain::StartRun(std::optional<uint64_t> stopRound) {
  // Play clears a stop round left by a Step or Run to Round that Stop cut short.
  arena_.SetStopRound(stopRound);
  freshSetup_ = false;
  // Play, Step and Run to Round on a finished match run its loop, which
  // ends at once: the line then says why nothing happened.
  if (arena_.MatchOver()) nothingToPlay_ = true;
  pace_.Start(pace_.Speed(), arena_.Rounds, Nanos(Clock::now()));
  arena_.Start();
  mnuNew->setEnabled(false);
  btnPlayPause->setEnabled(false);
  btnStop->setEnabled(true);
  mnuGame->menuAction()->setEnabled(false);
  mnuInfo->setEnabled(false);
  btnResults->setEnabled(false);
  repaint();
  emit Refreshed();
  // The match runs here, inside the handler; window events are handled in
  // its message steps. This may itself run inside a message step of an
  // outer Run (Play pressed again after a New Game during a match).
  arena_.Run();
  // The last rounds may have painted after the final repaint, and a Stop
  // in the message step lets one more round run after the stopped state
  // was shown: show the match as it stands now.
  if (arena_.TakePictureChange()) imgMem->update();
  if (!arena_.Running) emit Refreshed();
}

void TfrmMain::btnStopClick() {
  arena_.Stop();
  SetStoppedState();
}

void TfrmMain::btnResultsClick() {
  if (frmResult) ShowDialog(frmResult);
}

void TfrmMain::SetStoppedState() {
  // A match set up while another ran was played on by that run: the line
  // tells how it ended, not that it is ready.
  freshSetup_ = false;
  mnuNew->setEnabled(true);
  btnPlayPause->setEnabled(true);
  btnStop->setEnabled(false);
  mnuGame->menuAction()->setEnabled(true);
  mnuInfo->setEnabled(true);
  mnuPlay->setEnabled(true);
  mnuStop->setEnabled(false);
  btnResults->setEnabled(true);
  // The last rounds may have painted since the last frame: show them now.
  if (arena_.TakePictureChange()) imgMem->update();
  repaint();
  emit Refreshed();
}

void TfrmMain::ShowMatchReady() {
  btnPlayPause->setEnabled(true);
  btnStop->setEnabled(false);
  mnuPlay->setEnabled(true);
  mnuStop->setEnabled(false);
  repaint();
  NotifyMatchSetUp();
}

void TfrmMain::ClearPicture() { arena_.AttachPicture(imgMem->NewBlackPicture()); }

QString TfrmMain::StatusText() const { return stbMain->accessibleName(); }

void TfrmMain::UpdateStatus() {
  QString text;
  QString rich;
  const QString rounds = QString::fromStdString(RoundsText(arena_.Rounds));
  if (arena_.Running) {
    // The count of a match at full speed changes every frame; repainting
    // the line that often would cost the match more than the picture does.
    const Clock::time_point now = Clock::now();
    if (pace_.Speed() == 0 && now < nextStatus_ && stbMain->accessibleName().startsWith(QLatin1String("Running"))) return;
    nextStatus_ = now + StatusInterval;
    text = QString::fromStdString(RunningText(arena_.Rounds));
  } else if (!btnPlayPause->isEnabled()) {
    text = QStringLiteral("No match set up: Game > New... or drop program images here");
  } else if (freshSetup_) {
    text = QStringLiteral("Ready: ") + rounds + QStringLiteral(" played");
  } else {
    const TOutcome outcome = Outcome(arena_);
    text = QString::fromStdString(outcome.Text);
    if (outcome.Player) {
      const std::string& t = outcome.Text;
      const TrPlayer& player = arena_.Players[static_cast<size_t>(*outcome.Player)];
      rich = QString::fromStdString(t.substr(0, outcome.NameStart)).toHtmlEscaped() +
             ColoredName(QString::fromStdString(player.Name), player.Color) +
             QString::fromStdString(t.substr(outcome.NameStart + outcome.NameLength)).toHtmlEscaped();
    }
    if (arena_.LastBreak.Reason == TBreakHit::TReason::Breakpoint) {
      const QString note = QStringLiteral(" (breakpoint %1 hit)").arg(arena_.LastBreak.Index + 1);
      text += note;
      if (!rich.isEmpty()) rich += note.toHtmlEscaped();
    }
    if (nothingToPlay_ && arena_.MatchOver()) {
      const QString note = QString::fromLatin1(NothingToPlayNote);
      text += note;
      if (!rich.isEmpty()) rich += note.toHtmlEscaped();
    }
  }
  if (rich.isEmpty()) rich = text.toHtmlEscaped();
  if (text == stbMain->accessibleName()) return;
  lblStatus->setText(rich);
  lblStatus->setAccessibleName(text);
  stbMain->setAccessibleName(text);
}

void TfrmMain::SyncDebugItems() {
  mnuStep->setEnabled(btnPlayPause->isEnabled());
  mnuRunTo->setEnabled(btnPlayPause->isEnabled());
}

void TfrmMain::PacedStep() {
  Clock::time_point now = Clock::now();
  if (pace_.Speed() <= ShownEveryRound || now >= nextRefresh_) {
    if (arena_.TakePictureChange()) imgMem->update();
    nextRefresh_ = now + FrameInterval;
    emit Refreshed();
  }
  for (;;) {
    QCoreApplication::processEvents();
    // Nothing to wait for when no round follows: stopped, over, at the stop round.
    if (pace_.Speed() == 0 || !arena_.Running || arena_.MatchOver() ||
        (arena_.StopRound() && arena_.Rounds >= *arena_.StopRound()))
      return;
    const TNanos at = Nanos(Clock::now());
    // The loop runs one round per message step, so any due round ends the wait.
    if (pace_.RoundsDue(arena_.Rounds, at) > 0) return;
    std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(std::chrono::nanoseconds(pace_.UntilNext(arena_.Rounds, at)), PaceNap));
  }
}

void TfrmMain::MessageStep() {
  if (pace_.Speed() != 0) return PacedStep();
  if (--stepsToClockCheck_ > 0) return;
  stepsToClockCheck_ = StepsPerClockCheck;
  const Clock::time_point now = Clock::now();
  if (now < nextEvents_) return;
  nextEvents_ = now + EventInterval;
  const bool repainting = ShowChangedPicture(now);
  if (now >= nextRefresh_) {
    nextRefresh_ = now + FrameInterval;
    emit Refreshed();
  }
  QCoreApplication::processEvents();
  if (repainting) nextRepaint_ = now + std::max<Clock::duration>(FrameInterval, (Clock::now() - now) * TimePerFrameCost);
}

bool TfrmMain::ShowChangedPicture(Clock::time_point now) {
  if (!arena_.PictureChanged || now < nextRepaint_) return false;
  arena_.TakePictureChange();
  imgMem->update();
  return true;
}

bool TfrmMain::eventFilter(QObject* watched, QEvent* event) {
  // Every handler that sets btnStop passes here, the New Game dialog's too.
  if (watched == btnStop && event->type() == QEvent::EnabledChange) mnuDebugStop->setEnabled(btnStop->isEnabled());
  if (watched == btnPlayPause && event->type() == QEvent::EnabledChange) {
    SyncDebugItems();
    UpdateStatus();
  }
  return QMainWindow::eventFilter(watched, event);
}

void TfrmMain::closeEvent(QCloseEvent* event) {
  // A running match stops at the loop's next test of the flag; the Play
  // handler that runs it then returns to the event loop, which ends the
  // program. Nothing is destroyed before that.
  arena_.Stop();
  event->accept();
  QCoreApplication::exit(0);
}

}  // namespace kv
