#include "views.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QAction>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QMessageBox>
#include <QSpinBox>
#include <QVBoxLayout>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QBuffer>
#include <QFile>

#include <climits>
#include <cstring>
#include <string_view>

#include "decode.h"
#include "outcome.h"
#include "programfiles.h"
#include "savefile.h"
#include "showdialog.h"
#include "uChart.h"
#include "uCellWindow.h"
#include "uMain.h"
#include "uMemory.h"
#include "uNew.h"
#include "windowplace.h"

namespace kv {

namespace {

// While a match runs the windows take at most about a thirtieth of its
// time, as the main window's picture does: after a refresh that took t,
// the next waits until 30 t have passed (the main window already asks at
// most once per display frame).
constexpr int TimePerRefreshCost = 30;

std::optional<QByteArray> PngBytes(const QImage& picture) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  if (!buffer.open(QIODevice::WriteOnly) || !picture.save(&buffer, "PNG")) return std::nullopt;
  return bytes;
}

}  // namespace

TSaveDialog::TSaveDialog(QString caption, QString filter, QString suffix, QString start)
    : Caption(std::move(caption)), Filter(std::move(filter)), Suffix(std::move(suffix)) {
  FileName = std::move(start);
  Ask = [](QWidget* parent, const QString& caption, const QString& filter,
           const QString& start) -> std::optional<QString> {
    TFileQuestion question;
    question.Caption = caption;
    question.NameFilters = filter.split(QStringLiteral(";;"), Qt::SkipEmptyParts);
    question.Mode = QFileDialog::AcceptSave;
    return AskFileName(parent, question, start);
  };
}

std::optional<QString> TSaveDialog::Execute(QWidget* parent) {
  std::optional<QString> path = Ask(parent, Caption, Filter, Start());
  if (!path || path->isEmpty()) return std::nullopt;
  if (!Suffix.isEmpty() && QFileInfo(*path).suffix().isEmpty()) *path += QLatin1Char('.') + Suffix;
  return Remember(path);
}

QString WriteWhole(const QString& path, const QByteArray& bytes) {
  return SaveWithMessage(path, bytes, QStringLiteral("Could not write \"%1\": %2"));
}

QString WritePng(const QString& path, const QImage& picture) {
  const std::optional<QByteArray> bytes = PngBytes(picture);
  if (!bytes) return QStringLiteral("Could not write \"%1\": the picture could not be made into a PNG").arg(path);
  return WriteWhole(path, *bytes);
}

QString PlayerName(const TArena& arena, int player) {
  if (player < 0 || player >= arena.PlayerCount) return QStringLiteral("nobody");
  return QString::fromStdString(arena.Players[static_cast<size_t>(player)].Name);
}

QStringList OperandTargets(const TDecoded& instruction, int32_t address) {
  QStringList targets;
  for (int i = 0; i < instruction.OperandCount; ++i)
    if (instruction.Kinds[static_cast<size_t>(i)] == Operand::Address)
      targets << QString::number(OperandTarget(instruction, i, address, MemSize));
  return targets;
}

QString RoundsSinceSetupText(const TArena& arena) { return QStringLiteral("Rounds since setup: %1").arg(arena.Rounds); }

void ShowRounds(QLabel* label, const TArena& arena) {
  const QString text = RoundsSinceSetupText(arena);
  if (label->text() == text) return;
  label->setText(text);
  label->setAccessibleName(text);
}

namespace {

// Set on the workbench windows: a screen reader meets each as a window of
// its own, not as a panel (which a plain top-level widget is taken for).
constexpr char ToolWindowRoleProperty[] = "kvToolWindowRole";

QAccessibleInterface* ToolWindowAccessible(const QString&, QObject* object) {
  if (!object->isWidgetType()) return nullptr;
  auto* widget = static_cast<QWidget*>(object);
  if (!widget->isWindow() || !widget->property(ToolWindowRoleProperty).toBool()) return nullptr;
  return new QAccessibleWidget(widget, QAccessible::Window);
}

}  // namespace

void SetUpViewWindow(QWidget* window, const QString& title) {
  static const bool factoryInstalled = (QAccessible::installFactory(&ToolWindowAccessible), true);
  (void)factoryInstalled;
  window->setProperty(ToolWindowRoleProperty, true);
  window->setWindowTitle(title);
  window->setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                         Qt::WindowCloseButtonHint);
  window->setAccessibleName(title);
  // Escape puts the window away, as its close box does; it stays what it
  // was (zoom, selection, follow) for the next showing.
  auto* hide = new QAction(window);
  hide->setObjectName(QStringLiteral("HideKey"));
  hide->setShortcut(QKeySequence(Qt::Key_Escape));
  hide->setShortcutContext(Qt::WindowShortcut);
  window->addAction(hide);
  QObject::connect(hide, &QAction::triggered, window, &QWidget::hide);
}

TfrmRunTo::TfrmRunTo(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("frmRunTo"));
  setWindowTitle(QStringLiteral("Run to Round"));
  lblRound = new QLabel(QStringLiteral("Run until this many rounds have been &played:"), this);
  lblRound->setObjectName(QStringLiteral("lblRound"));
  spnRound = new QSpinBox(this);
  spnRound->setObjectName(QStringLiteral("spnRound"));
  spnRound->setRange(1, INT_MAX);
  spnRound->setGroupSeparatorShown(true);
  spnRound->setAccessibleName(QStringLiteral("Rounds to have played"));
  lblRound->setBuddy(spnRound);
  lblMessage = new QLabel(this);
  lblMessage->setObjectName(QStringLiteral("lblMessage"));
  lblMessage->setTextFormat(Qt::PlainText);
  lblMessage->setWordWrap(true);
  lblMessage->setStyleSheet(QStringLiteral("color: #a00000"));
  lblMessage->hide();
  btnBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  btnBox->setObjectName(QStringLiteral("btnBox"));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(lblRound);
  layout->addWidget(spnRound);
  layout->addWidget(lblMessage);
  layout->addWidget(btnBox);
  connect(btnBox, &QDialogButtonBox::accepted, this, &TfrmRunTo::accept);
  connect(btnBox, &QDialogButtonBox::rejected, this, &TfrmRunTo::reject);
  // A refusal goes once the count is changed.
  connect(spnRound, &QSpinBox::valueChanged, lblMessage, &QLabel::hide);
}

std::optional<uint64_t> TfrmRunTo::Ask(uint64_t rounds) {
  rounds_ = rounds;
  spnRound->setValue(static_cast<int>(std::min<uint64_t>(rounds + 1, INT_MAX)));
  spnRound->selectAll();
  lblMessage->hide();
  spnRound->setFocus();
  const bool accepted = exec() == QDialog::Accepted;
  ReturnFocus(parentWidget());
  if (!accepted) return std::nullopt;
  return static_cast<uint64_t>(spnRound->value());
}

void TfrmRunTo::accept() {
  const uint64_t target = static_cast<uint64_t>(spnRound->value());
  if (target <= rounds_) {
    const QString text = QStringLiteral("The match has already played %1: choose a later round.")
                             .arg(QString::fromStdString(RoundsText(rounds_)));
    lblMessage->setText(text);
    lblMessage->setAccessibleName(text);
    lblMessage->show();
    // The dialog grows to hold the wrapped lines: a window's layout sets
    // its least width, not the height a wrapped text needs at that width.
    layout()->activate();
    if (const int needed = layout()->totalHeightForWidth(width()); needed > height()) resize(width(), needed);
    spnRound->setFocus();
    spnRound->selectAll();
    return;
  }
  QDialog::accept();
}

TViews::TViews(TfrmMain& main)
    : QObject(&main),
      PictureDialog(QStringLiteral("Save Picture"), QStringLiteral("PNG picture (*.png)"), QStringLiteral("png"),
                    QStringLiteral("memory.png")),
      CsvDialog(QStringLiteral("Export CSV"), QStringLiteral("CSV table (*.csv)"), QStringLiteral("csv"),
                QStringLiteral("chart.csv")),
      ChartPictureDialog(QStringLiteral("Export PNG"), QStringLiteral("PNG picture (*.png)"), QStringLiteral("png"),
                         QStringLiteral("chart.png")),
      main_(main),
      arena_(main.Arena()) {
  setObjectName(QStringLiteral("views"));
  history_.Reset(0);
  Sample();
  // The windows belong to the main window, so that they close with it;
  // they are windows of their own beside it (see windowplace.h).
  frmMemory = new TfrmMemory(*this, &main);
  frmInspector = new TfrmInspector(*this, &main);
  frmChart = new TfrmChart(*this, &main);
  frmRunTo = new TfrmRunTo(&main);
  main.AskRound = [this](QWidget*, uint64_t rounds) { return frmRunTo->Ask(rounds); };

  // The views see every round through the engine's message step, and pass
  // it and the other hooks on to the main window's.
  chained_ = arena_.Hooks;
  arena_.Hooks = TDisplayHooks{this, &TViews::ClearPictureHook, &TViews::RoundHook, &TViews::StoppedHook};

  // Program images dropped on the main window go to a New Game.
  main.setAcceptDrops(true);
  main.installEventFilter(this);

  QMenu* menu = main.mnuView;
  if (!menu->isEmpty()) menu->addSeparator()->setObjectName(QStringLiteral("mnuViewSep"));
  mnuMemory = menu->addAction(QStringLiteral("&Memory"));
  mnuMemory->setObjectName(QStringLiteral("mnuMemory"));
  mnuInspector = menu->addAction(QStringLiteral("&Inspector"));
  mnuInspector->setObjectName(QStringLiteral("mnuInspector"));
  mnuChart = menu->addAction(QStringLiteral("&Chart"));
  mnuChart->setObjectName(QStringLiteral("mnuChart"));
  mnuSavePicture = menu->addAction(QStringLiteral("Save Pict&ure..."));
  mnuSavePicture->setObjectName(QStringLiteral("mnuSavePicture"));

  const auto show = [this](QWidget* window) {
    ShowToolWindow(window, &main_);
    Refresh();
  };
  connect(mnuMemory, &QAction::triggered, this, [this, show] { show(frmMemory); });
  connect(mnuInspector, &QAction::triggered, this, [this, show] { show(frmInspector); });
  connect(mnuChart, &QAction::triggered, this, [this, show] { show(frmChart); });
  connect(mnuSavePicture, &QAction::triggered, this, &TViews::SavePicture);
  connect(&main, &TfrmMain::Refreshed, this, &TViews::Refresh);
  connect(&main, &TfrmMain::MatchSetUp, this, &TViews::StartMatch);
}

TViews::~TViews() {
  // The main window's destructor may have cleared the hooks already.
  if (arena_.Hooks.Context == this) arena_.Hooks = chained_;
  delete frmChart;
  delete frmInspector;
  delete frmMemory;
}

TArena& TViews::Arena() { return arena_; }

void TViews::ClearPictureHook(void* views) {
  const TDisplayHooks& next = static_cast<TViews*>(views)->chained_;
  if (next.ClearPicture) next.ClearPicture(next.Context);
}

void TViews::RoundHook(void* views) {
  auto* self = static_cast<TViews*>(views);
  self->RoundStep();
  const TDisplayHooks& next = self->chained_;
  if (next.ProcessMessages) next.ProcessMessages(next.Context);
}

void TViews::StoppedHook(void* views) {
  const TDisplayHooks& next = static_cast<TViews*>(views)->chained_;
  if (next.SetStoppedState) next.SetStoppedState(next.Context);
}

void TViews::RoundStep() {
  // One comparison per round; a count of the owner map only once the match
  // has moved on by the history's step, which doubles whenever the history
  // is thinned, so the counts of a whole match cost a few thousand passes.
  const uint64_t rounds = arena_.Rounds;
  if (rounds < counted_) counted_ = 0;  // a new match, set up without a signal yet
  // The history's cadence keeps to its own count, whatever early samples
  // come between, so that its samples stay a step apart.
  const bool due = rounds - counted_ >= history_.Step() || history_.Samples().empty();
  if (!due && rounds < NextEarly()) return;
  if (due) counted_ = rounds;
  Sample();
}

uint64_t TViews::NextEarly() const {
  if (early_.empty()) return 0;
  const uint64_t last = early_.back().Round;
  return last + std::max<uint64_t>(1, last / EarlyRatio);
}

std::vector<const TSample*> TViews::ChartSamples() const {
  const std::vector<TSample>& even = history_.Samples();
  std::vector<const TSample*> merged;
  merged.reserve(even.size() + early_.size());
  size_t i = 0, j = 0;
  while (i < even.size() || j < early_.size()) {
    const bool takeEarly = i == even.size() || (j < early_.size() && early_[j].Round <= even[i].Round);
    const TSample* next = takeEarly ? &early_[j++] : &even[i++];
    if (merged.empty() || merged.back()->Round != next->Round) merged.push_back(next);
  }
  return merged;
}

bool TViews::eventFilter(QObject* watched, QEvent* event) {
  // Only a drag or a drop looks at the main window: other events reach this
  // filter while the main window is being taken down.
  const QEvent::Type type = event->type();
  const bool dragging = type == QEvent::DragEnter || type == QEvent::DragMove || type == QEvent::Drop;
  if (watched == &main_ && dragging) {
    auto* dialog = qobject_cast<TfrmNew*>(main_.frmNew);
    const bool accepting = dialog && main_.mnuNew->isEnabled() && main_.mnuGame->menuAction()->isEnabled();
    if (TakeDroppedFiles(event, accepting, [this, dialog](const QStringList& files) {
          dialog->AddProgramFiles(files);
          main_.mnuNewClick();
        }))
      return true;
  }
  return QObject::eventFilter(watched, event);
}

void TViews::Select(int32_t address) {
  address = Wrap(address);
  if (address == selected_) return;
  selected_ = address;
  emit SelectionChanged(address);
}

void TViews::Sample() {
  const TArena& arena = Arena();
  cells_ = OwnedCells(arena);
  std::vector<int32_t> pcs;
  for (int k = 0; k < arena.PlayerCount; ++k) pcs.push_back(arena.Players[static_cast<size_t>(k)].PCCount);
  history_.Add(arena.Rounds, cells_, pcs);
  if (!early_.empty() && arena.Rounds <= early_.back().Round) {
    // The same round again, or a new match counted from 0.
    if (arena.Rounds < early_.back().Round) early_.clear(); else early_.pop_back();
  }
  if (arena.Rounds >= NextEarly()) early_.push_back(history_.Samples().back());
}

void TViews::Refresh() {
  // Every signal takes a sample (one pass over the owner map, far cheaper
  // than a redraw), so the chart's data keeps to the frame rate whatever
  // the windows cost; only the redraw waits after a costly one.
  Sample();
  const bool running = Arena().Running;
  const Clock::time_point start = Clock::now();
  if (running && start < nextRefresh_) return;
  const bool shown = frmMemory->isVisible() || frmInspector->isVisible() || frmChart->isVisible();
  if (frmMemory->isVisible()) frmMemory->Refresh();
  if (frmInspector->isVisible()) frmInspector->Refresh();
  // A stopped match gets its last sample drawn at once.
  if (frmChart->isVisible()) frmChart->Refresh(!running);
  if (running && shown) {
    // The windows repaint in the event handling that follows this signal;
    // a call queued behind their paint events measures what the whole
    // refresh cost, and the next one waits for a multiple of that.
    QMetaObject::invokeMethod(
        this, [this, start] { nextRefresh_ = start + (Clock::now() - start) * TimePerRefreshCost; },
        Qt::QueuedConnection);
  }
}

void TViews::StartMatch() {
  history_.Reset(Arena().PlayerCount);
  early_.clear();
  counted_ = Arena().Rounds;
  // Where the first player's program starts is where a player looks first.
  if (Arena().PlayerCount > 0 && Arena().Players[0].PCCount > 0) Select(Arena().Players[0].PC[1]);
  frmChart->Reset();
  frmInspector->Reset();
  Refresh();
}

void TViews::GoneBack() {
  const uint64_t rounds = Arena().Rounds;
  history_.Rewind(rounds);
  while (!early_.empty() && early_.back().Round > rounds) early_.pop_back();
  counted_ = history_.Samples().empty() ? rounds : history_.Samples().back().Round;
  Refresh();
}

bool TViews::SavePicture() {
  const QImage& picture = main_.imgMem->Picture();
  if (picture.isNull()) {
    Boxes.Information(&main_, QStringLiteral("There is no picture yet: set up a game first."));
    return false;
  }
  const std::optional<QString> path = PictureDialog.Execute(&main_);
  if (!path) return false;
  // A copy: the engine paints into the picture while a match runs.
  const QImage copy = picture.copy();
  const QString failure = WritePng(*path, copy);
  if (!failure.isEmpty()) Boxes.Error(&main_, failure);
  return failure.isEmpty();
}

TViews* InstallViewWindows(TfrmMain& main) { return new TViews(main); }

}  // namespace kv
