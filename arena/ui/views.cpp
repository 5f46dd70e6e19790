#include "views.h"

#include <QAction>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QBuffer>
#include <QFile>

#include <cstring>
#include <string_view>

#include "decode.h"
#include "savefile.h"
#include "showdialog.h"
#include "uChart.h"
#include "uCellView.h"
#include "uMain.h"
#include "uMemory.h"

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

QString RoundsText(const TArena& arena) { return QStringLiteral("Rounds since setup: %1").arg(arena.Rounds); }

void ShowRounds(QLabel* label, const TArena& arena) {
  const QString text = RoundsText(arena);
  if (label->text() == text) return;
  label->setText(text);
  label->setAccessibleName(text);
}

void SetUpViewWindow(QWidget* window, const QString& title) {
  window->setWindowTitle(title);
  window->setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint);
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

TViews::TViews(TfrmMain& main)
    : QObject(&main),
      PictureDialog(QStringLiteral("Save Picture"), QStringLiteral("PNG picture (*.png)"), QStringLiteral("png"),
                    QStringLiteral("memory.png")),
      CsvDialog(QStringLiteral("Export CSV"), QStringLiteral("CSV table (*.csv)"), QStringLiteral("csv"),
                QStringLiteral("chart.csv")),
      ChartPictureDialog(QStringLiteral("Export PNG"), QStringLiteral("PNG picture (*.png)"), QStringLiteral("png"),
                         QStringLiteral("chart.png")),
      main_(main) {
  setObjectName(QStringLiteral("views"));
  history_.Reset(0);
  Sample();
  // The windows belong to the main window, so that they stay above it and
  // close with it.
  frmMemory = new TfrmMemory(*this, &main);
  frmInspector = new TfrmInspector(*this, &main);
  frmChart = new TfrmChart(*this, &main);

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
    ShowDialog(window);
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
  delete frmChart;
  delete frmInspector;
  delete frmMemory;
}

TArena& TViews::Arena() { return main_.Arena(); }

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
  frmChart->Reset();
  frmInspector->Reset();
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
