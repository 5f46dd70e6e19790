#include "uMain.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>

#include <algorithm>

#include "formfont.h"
#include "showdialog.h"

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

  btnResults = new QPushButton(QStringLiteral("Results..."), boxForControl);
  btnResults->setObjectName(QStringLiteral("btnResults"));
  btnResults->setGeometry(76, 32, 65, 25);

  Label1 = new QLabel(QStringLiteral("Minimize this window for major speed up!"), boxForControl);
  Label1->setObjectName(QStringLiteral("Label1"));
  Label1->setTextFormat(Qt::PlainText);
  Label1->setWordWrap(true);
  Label1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  Label1->setGeometry(156, 36, 261, 17);

  // The window as designed: nothing to play or stop yet.
  btnPlayPause->setEnabled(false);
  btnStop->setEnabled(false);
  btnResults->setEnabled(false);
  mnuPlay->setEnabled(false);
  mnuStop->setEnabled(false);

  // Not resizable: the window is the menu bar over the fixed client area.
  layout()->setSizeConstraint(QLayout::SetFixedSize);
  layout()->activate();

  // What a screen reader says: the speed buttons show only a picture, the
  // memory picture needs words.
  btnPlayPause->setAccessibleName(btnPlayPause->toolTip());
  btnStop->setAccessibleName(btnStop->toolTip());
  btnStop->setAccessibleDescription(QStringLiteral("Stops the running match; Escape or Pause does the same"));
  // Qt names a menu after its window title, which this one has none of.
  mnuGame->setAccessibleName(QStringLiteral("Game"));
  imgMem->setAccessibleName(QStringLiteral("Virtual memory"));
  imgMem->setAccessibleDescription(
      QStringLiteral("The owner colors of the 80000 memory cells, one pixel per cell: 200 rows of 400 cells, "
                     "address 0 at the top left. Each cell has the color of the player who last wrote it; "
                     "cells nobody wrote since the last reset are black."));
  // Enter presses Results when it has the focus, as Space does.
  btnResults->setAutoDefault(true);

  // The keyboard's way to stop a match: the Game menu is disabled while one
  // runs and the speed buttons take no focus. The keys do what the Stop
  // button does and work exactly while it is enabled.
  stopKeys_ = new QAction(this);
  stopKeys_->setObjectName(QStringLiteral("StopKeys"));
  stopKeys_->setShortcuts({QKeySequence(Qt::Key_Escape), QKeySequence(Qt::Key_Pause)});
  stopKeys_->setShortcutContext(Qt::WindowShortcut);
  stopKeys_->setEnabled(false);
  addAction(stopKeys_);
  btnStop->installEventFilter(this);

  connect(mnuInfo, &QAction::triggered, this, &TfrmMain::mnuInfoClick);
  connect(mnuQuit, &QAction::triggered, this, &TfrmMain::mnuQuitClick);
  connect(mnuNew, &QAction::triggered, this, &TfrmMain::mnuNewClick);
  connect(mnuPlay, &QAction::triggered, this, &TfrmMain::mnuPlayClick);
  connect(mnuStop, &QAction::triggered, this, &TfrmMain::mnuStopClick);
  connect(btnPlayPause, &QToolButton::clicked, this, &TfrmMain::btnPlayPauseClick);
  connect(btnStop, &QToolButton::clicked, this, &TfrmMain::btnStopClick);
  connect(btnResults, &QPushButton::clicked, this, &TfrmMain::btnResultsClick);
  connect(stopKeys_, &QAction::triggered, this, &TfrmMain::btnStopClick);

  arena_.Hooks = TDisplayHooks{this, &ClearPictureHook, &ProcessMessagesHook, &SetStoppedStateHook};
  FormCreate();
}

TfrmMain::~TfrmMain() {
  // The arena outlives the window: leave it nothing that points in here.
  arena_.Running = false;
  arena_.Hooks = TDisplayHooks{};
  arena_.Pixels = nullptr;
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

void TfrmMain::btnPlayPauseClick() {
  arena_.Running = true;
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
  // The last rounds may have painted after the final repaint.
  if (arena_.PictureChanged) {
    arena_.PictureChanged = false;
    imgMem->update();
  }
}

void TfrmMain::btnStopClick() {
  arena_.Running = false;
  SetStoppedState();
}

void TfrmMain::btnResultsClick() {
  if (frmResult) ShowDialog(frmResult);
}

void TfrmMain::SetStoppedState() {
  mnuNew->setEnabled(true);
  btnPlayPause->setEnabled(true);
  btnStop->setEnabled(false);
  mnuGame->menuAction()->setEnabled(true);
  mnuInfo->setEnabled(true);
  mnuPlay->setEnabled(true);
  mnuStop->setEnabled(false);
  btnResults->setEnabled(true);
  // The last rounds may have painted since the last frame: show them now.
  if (arena_.PictureChanged) {
    arena_.PictureChanged = false;
    imgMem->update();
  }
  repaint();
  emit Refreshed();
}

void TfrmMain::ClearPicture() { arena_.Pixels = imgMem->NewBlackPicture(); }

void TfrmMain::MessageStep() {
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
  arena_.PictureChanged = false;
  imgMem->update();
  return true;
}

bool TfrmMain::eventFilter(QObject* watched, QEvent* event) {
  // Every handler that sets btnStop passes here, the New Game dialog's too.
  if (watched == btnStop && event->type() == QEvent::EnabledChange) stopKeys_->setEnabled(btnStop->isEnabled());
  return QMainWindow::eventFilter(watched, event);
}

void TfrmMain::closeEvent(QCloseEvent* event) {
  // A running match stops at the loop's next test of the flag; the Play
  // handler that runs it then returns to the event loop, which ends the
  // program. Nothing is destroyed before that.
  arena_.Running = false;
  event->accept();
  QCoreApplication::exit(0);
}

}  // namespace kv
