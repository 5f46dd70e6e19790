// View > Chart: cells owned (solid lines, left axis) and live PCs (dashed
// lines, right axis) of every player over the rounds, in the players'
// colours, from the views' bounded history.
//
// The lines show only what was sampled: each count holds until the next
// sample and changes there in a step, never in a slope between two samples
// that would invent counts for the rounds between. Where lines of several
// players lie on each other all stay visible: the cells lines are drawn
// the wider the earlier their player, each under the next, and the PCs
// lines' dashes take turns. On a long match the rounds axis may be
// logarithmic, which spreads the early rounds where most happens; round 0
// then sits at the axis' left end, at round 1.
//
// The history takes a sample at every Refreshed; the lines are redrawn from
// it at most ten times a second while a match runs, and less often when a
// redraw is costly (laying out a chart costs far more than a sample), and
// at once when the match stops.
#pragma once

#include <QElapsedTimer>
#include <QWidget>

#include <cstdint>
#include <optional>
#include <vector>

class QCheckBox;
class QChart;
class QChartView;
class QLabel;
class QLogValueAxis;
class QAbstractAxis;
class QLineSeries;
class QPushButton;
class QValueAxis;

namespace kv {

class TViews;

class TfrmChart : public QWidget {
  Q_OBJECT

 public:
  TfrmChart(TViews& views, QWidget* parent = nullptr);

  QChartView* chvChart;
  QPushButton* btnCsv;
  QPushButton* btnPng;
  QCheckBox* chkLog;  // a logarithmic rounds axis
  QLabel* lblRounds;

  // One per player, in player order.
  std::vector<QLineSeries*> CellSeries;
  std::vector<QLineSeries*> PCSeries;

  // Rebuilds the series for the players of a new match.
  void Reset();
  // Redraws from the history; unless forced, not more often than ten times
  // a second.
  void Refresh(bool force = false);

  // The points of a stepped line through samples (round, count): each
  // count holds until the next sample's round.
  static QList<QPointF> Steps(const QList<QPointF>& samples);

  // Export as CSV and PNG through the views' file questions. False when
  // cancelled or failed (after a message).
  bool ExportCsv();
  bool ExportPng();

  // The round under a point of the chart view (its viewport's coordinates),
  // none outside the plot or without players. A click there emits
  // RoundClicked, which the match's history (travel.h) goes to.
  std::optional<uint64_t> RoundAt(QPoint point) const;

 signals:
  void RoundClicked(uint64_t round);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The constructor's steps: the chart with its axes, the controls, their
  // layout, the names and tab order a screen reader and the keyboard
  // follow, and the handlers.
  void CreateChart();
  void CreateControls();
  void CreateLayout();
  void NameForScreenReaders();
  void CreateConnections();

  void LogChanged(bool on);
  // The rounds axis in use: linear or logarithmic.
  QAbstractAxis* RoundsAxis() const;

  TViews& views_;
  QChart* chart_;
  QValueAxis* axisRounds_;
  QLogValueAxis* axisLogRounds_;
  QValueAxis* axisCells_;
  QValueAxis* axisPCs_;
  QElapsedTimer sinceDrawn_;
  qint64 nextRedraw_ = 0;  // ms after the last redraw
};

}  // namespace kv
