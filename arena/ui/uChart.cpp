#include "uChart.h"

#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLegendMarker>
#include <QLineSeries>
#include <QLocale>
#include <QLogValueAxis>
#include <QMouseEvent>
#include <QPushButton>
#include <QValueAxis>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "views.h"
#include "statuslabel.h"

namespace kv {

namespace {

// A redraw lays out every line anew, which takes milliseconds per line. The
// chart is redrawn at most ten times a second, and after a costly redraw
// only once twenty times its cost has passed, so that drawing keeps to
// about a twentieth of a running match's time whatever the number of
// players.
constexpr qint64 RedrawInterval = 100;  // ms
constexpr qint64 TimePerRedrawCost = 20;

// The smallest of 1, 2 and 5 times a power of ten that is at least v: axis
// ends that change seldom, since every change of an axis lays out every
// line once more.
double NiceCeil(double v) {
  double unit = 1;
  while (unit * 10 <= v) unit *= 10;
  for (double m : {1.0, 2.0, 5.0, 10.0})
    if (m * unit >= v) return m * unit;
  return 10 * unit;
}

// 0..top (a NiceCeil value) with ticks at whole, round numbers: five steps
// for a top of 1 or 5 times a power of ten, four for 2 times one; a top
// below 5 (a few PCs) gets one step per unit, since the labels are counts.
void SetNiceRange(QValueAxis* axis, double top) {
  if (axis->max() == top && axis->min() == 0) return;
  double unit = 1;
  while (unit * 10 <= top) unit *= 10;
  const int steps = top < 5 ? static_cast<int>(top) : top / unit == 2 ? 4 : 5;
  axis->setTickCount(steps + 1);
  axis->setRange(0, top);
}

// Lines of players drawn later lie on those drawn earlier: the first
// player's cells line is the widest, the last one's the narrowest, so that
// each shows along the edges of the next where their counts agree.
qreal CellsWidth(int player, int players) {
  constexpr qreal Narrowest = 2, Widest = 7;
  if (players <= 1) return Narrowest;
  return Narrowest + (Widest - Narrowest) * (players - 1 - player) / (players - 1);
}

// The PCs lines share one dash pattern, with a dash for each of up to four
// players in turn, so that lines on each other show every colour.
QPen PCsPen(const QColor& colour, int player, int players) {
  QPen pen(colour, 1.5, Qt::CustomDashLine);
  const int turns = std::clamp(players, 1, 4);
  constexpr qreal Dash = 4;  // in pen widths
  pen.setDashPattern({Dash, turns == 1 ? Dash : Dash * (turns - 1)});
  pen.setDashOffset(Dash * (player % turns));
  return pen;
}

}  // namespace

QList<QPointF> TfrmChart::Steps(const QList<QPointF>& samples) {
  QList<QPointF> points;
  points.reserve(samples.size() * 2);
  for (qsizetype i = 0; i < samples.size(); ++i) {
    if (i > 0 && samples[i].y() != samples[i - 1].y()) points.append(QPointF(samples[i].x(), samples[i - 1].y()));
    points.append(samples[i]);
  }
  return points;
}

TfrmChart::TfrmChart(TViews& views, QWidget* parent) : QWidget(parent), views_(views) {
  setObjectName(QStringLiteral("frmChart"));
  SetUpViewWindow(this, QStringLiteral("Chart"));

  CreateChart();
  CreateControls();
  CreateLayout();
  NameForScreenReaders();
  CreateConnections();
  resize(760, 480);
  Reset();
}

void TfrmChart::CreateChart() {
  chart_ = new QChart;
  chart_->setObjectName(QStringLiteral("chart"));
  // Dark, like the memory picture the players chose their colours for.
  chart_->setTheme(QChart::ChartThemeDark);
  chart_->legend()->setAlignment(Qt::AlignBottom);
  chart_->setAnimationOptions(QChart::NoAnimation);
  // Axis labels with grouped digits: "120,000".
  chart_->setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
  chart_->setLocalizeNumbers(true);
  axisRounds_ = new QValueAxis;
  axisRounds_->setTitleText(QStringLiteral("Rounds"));
  axisRounds_->setLabelFormat(QStringLiteral("%.0d"));
  axisLogRounds_ = new QLogValueAxis(this);
  axisLogRounds_->setTitleText(QStringLiteral("Rounds (logarithmic)"));
  axisLogRounds_->setLabelFormat(QStringLiteral("%.0d"));
  axisLogRounds_->setBase(10);
  axisLogRounds_->setMinorTickCount(8);
  axisCells_ = new QValueAxis;
  axisCells_->setTitleText(QStringLiteral("Cells owned"));
  axisCells_->setLabelFormat(QStringLiteral("%.0d"));
  axisPCs_ = new QValueAxis;
  axisPCs_->setTitleText(QStringLiteral("Live PCs (dashed)"));
  axisPCs_->setLabelFormat(QStringLiteral("%.0d"));
  chart_->addAxis(axisRounds_, Qt::AlignBottom);
  chart_->addAxis(axisCells_, Qt::AlignLeft);
  chart_->addAxis(axisPCs_, Qt::AlignRight);
}

void TfrmChart::CreateControls() {
  chvChart = new QChartView(chart_, this);
  chvChart->setObjectName(QStringLiteral("chvChart"));
  chvChart->setRenderHint(QPainter::Antialiasing, false);
  // Below this the chart cuts its axis numbers and titles down to "...".
  chvChart->setMinimumSize(500, 300);
  btnCsv = new QPushButton(QStringLiteral("Export &CSV..."), this);
  btnCsv->setObjectName(QStringLiteral("btnCsv"));
  btnPng = new QPushButton(QStringLiteral("Export P&NG..."), this);
  btnPng->setObjectName(QStringLiteral("btnPng"));
  chkLog = new QCheckBox(QStringLiteral("&Logarithmic rounds"), this);
  chkLog->setObjectName(QStringLiteral("chkLog"));
  chkLog->setToolTip(QStringLiteral("Spread the early rounds of a long match"));
  lblRounds = new TStatusLabel(this);
  lblRounds->setObjectName(QStringLiteral("lblRounds"));
}

void TfrmChart::CreateLayout() {
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(btnCsv);
  bottom->addWidget(btnPng);
  bottom->addWidget(chkLog);
  bottom->addStretch(1);
  bottom->addWidget(lblRounds);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(chvChart, 1);
  layout->addLayout(bottom);
}

void TfrmChart::NameForScreenReaders() {
  chvChart->setAccessibleName(QStringLiteral("Chart of cells and live PCs"));
  chvChart->setAccessibleDescription(
      QStringLiteral("Cells owned by every player (solid lines) and live PCs (dashed lines) over the rounds; "
                     "Export CSV gives the same numbers as text."));
  btnCsv->setAccessibleName(QStringLiteral("Export CSV"));
  btnPng->setAccessibleName(QStringLiteral("Export PNG"));
  chkLog->setAccessibleName(QStringLiteral("Logarithmic rounds"));
  lblRounds->setAccessibleName(QStringLiteral("Rounds"));

  setTabOrder(btnCsv, btnPng);
  setTabOrder(btnPng, chkLog);
}

void TfrmChart::CreateConnections() {
  connect(btnCsv, &QPushButton::clicked, this, &TfrmChart::ExportCsv);
  connect(btnPng, &QPushButton::clicked, this, &TfrmChart::ExportPng);
  connect(chkLog, &QCheckBox::toggled, this, &TfrmChart::LogChanged);
  chvChart->viewport()->installEventFilter(this);
}

std::optional<uint64_t> TfrmChart::RoundAt(QPoint point) const {
  if (CellSeries.empty()) return std::nullopt;
  const QPointF at = chart_->mapFromScene(chvChart->mapToScene(point));
  if (!chart_->plotArea().contains(at)) return std::nullopt;
  const double round = chart_->mapToValue(at, CellSeries.front()).x();
  // Round 0 sits at round 1 on the logarithmic axis.
  return round < 1 ? 0 : static_cast<uint64_t>(std::llround(round));
}

bool TfrmChart::eventFilter(QObject* watched, QEvent* event) {
  if (watched == chvChart->viewport() && event->type() == QEvent::MouseButtonRelease) {
    const auto* click = static_cast<QMouseEvent*>(event);
    if (click->button() == Qt::LeftButton)
      if (const std::optional<uint64_t> round = RoundAt(click->position().toPoint())) emit RoundClicked(*round);
  }
  return QWidget::eventFilter(watched, event);
}

void TfrmChart::Reset() {
  chart_->removeAllSeries();
  CellSeries.clear();
  PCSeries.clear();
  const TArena& arena = views_.Arena();
  const int players = views_.History().Players();
  for (int k = 0; k < players; ++k) {
    const TrPlayer& player = arena.Players[static_cast<size_t>(k)];
    const QColor colour = QColor::fromRgb(player.Color);
    const QString name = QString::fromStdString(player.Name);
    auto* cells = new QLineSeries;
    cells->setName(name);
    cells->setPen(QPen(colour, CellsWidth(k, players), Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
    auto* pcs = new QLineSeries;
    pcs->setName(name + QStringLiteral(" PCs"));
    pcs->setPen(PCsPen(colour, k, players));
    chart_->addSeries(cells);
    chart_->addSeries(pcs);
    cells->attachAxis(RoundsAxis());
    cells->attachAxis(axisCells_);
    pcs->attachAxis(RoundsAxis());
    pcs->attachAxis(axisPCs_);
    // One legend entry per player: the PCs line shares its colour.
    const auto markers = chart_->legend()->markers(pcs);
    for (auto* marker : markers) marker->setVisible(false);
    CellSeries.push_back(cells);
    PCSeries.push_back(pcs);
  }
  Refresh(true);
}

QAbstractAxis* TfrmChart::RoundsAxis() const {
  if (chkLog->isChecked()) return axisLogRounds_;
  return axisRounds_;
}

void TfrmChart::LogChanged(bool on) {
  // The lines first, so that the logarithmic axis never meets round 0.
  Refresh(true);
  QAbstractAxis* from = on ? static_cast<QAbstractAxis*>(axisRounds_) : axisLogRounds_;
  QAbstractAxis* to = RoundsAxis();
  if (chart_->axes(Qt::Horizontal).contains(from)) {
    chart_->removeAxis(from);
    from->setParent(this);  // the chart gives it back
  }
  chart_->addAxis(to, Qt::AlignBottom);
  for (auto* series : chart_->series()) series->attachAxis(to);
}

void TfrmChart::Refresh(bool force) {
  ShowRounds(lblRounds, views_.Arena());
  if (!force && sinceDrawn_.isValid() && sinceDrawn_.elapsed() < nextRedraw_) return;
  QElapsedTimer cost;
  cost.start();
  const std::vector<const TSample*> samples = views_.ChartSamples();
  const bool log = chkLog->isChecked();
  int32_t maxCells = 10, maxPCs = 1;
  for (size_t k = 0; k < CellSeries.size(); ++k) {
    QList<QPointF> cells, pcs;
    cells.reserve(static_cast<qsizetype>(samples.size()));
    pcs.reserve(static_cast<qsizetype>(samples.size()));
    for (const TSample* s : samples) {
      // A logarithmic axis has no 0: the setup's counts sit at its left end.
      const double round = log ? std::max(1.0, static_cast<double>(s->Round)) : static_cast<double>(s->Round);
      cells.append(QPointF(round, s->Cells[k]));
      pcs.append(QPointF(round, s->PCs[k]));
      maxCells = std::max(maxCells, s->Cells[k]);
      maxPCs = std::max(maxPCs, s->PCs[k]);
    }
    CellSeries[k]->replace(Steps(cells));
    PCSeries[k]->replace(Steps(pcs));
  }
  const double last = samples.empty() ? 0.0 : static_cast<double>(samples.back()->Round);
  const double top = NiceCeil(std::max(10.0, last));
  if (log)
    axisLogRounds_->setRange(1, top);
  else
    SetNiceRange(axisRounds_, top);
  SetNiceRange(axisCells_, NiceCeil(maxCells));
  SetNiceRange(axisPCs_, NiceCeil(maxPCs));
  nextRedraw_ = std::max(RedrawInterval, cost.elapsed() * TimePerRedrawCost);
  sinceDrawn_.start();
}

bool TfrmChart::ExportCsv() {
  const std::optional<QString> path = views_.CsvDialog.Execute(this);
  if (!path) return false;
  std::vector<std::string> names;
  for (int k = 0; k < views_.History().Players(); ++k) names.push_back(views_.Arena().Players[static_cast<size_t>(k)].Name);
  // The rows are the samples the lines are drawn through, the early ones too.
  const std::string csv = SamplesCsv(views_.ChartSamples(), views_.History().Players(), names);
  const QString failure = WriteWhole(*path, QByteArray::fromStdString(csv));
  if (!failure.isEmpty()) views_.Boxes.Error(this, failure);
  return failure.isEmpty();
}

bool TfrmChart::ExportPng() {
  const std::optional<QString> path = views_.ChartPictureDialog.Execute(this);
  if (!path) return false;
  Refresh(true);
  const QImage picture = chvChart->grab().toImage();
  const QString failure = WritePng(*path, picture);
  if (!failure.isEmpty()) views_.Boxes.Error(this, failure);
  return failure.isEmpty();
}

}  // namespace kv
