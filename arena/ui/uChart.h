// View > Chart: cells owned (solid lines, left axis) and live PCs (dashed
// lines, right axis) of every player over the rounds, in the players'
// colours, from the views' bounded history.
//
// The history takes a sample at every Refreshed; the lines are redrawn from
// it at most ten times a second while a match runs, and less often when a
// redraw is costly (laying out a chart costs far more than a sample), and
// at once when the match stops.
#pragma once

#include <QElapsedTimer>
#include <QWidget>

#include <vector>

class QChart;
class QChartView;
class QLabel;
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
  QLabel* lblRounds;

  // One per player, in player order.
  std::vector<QLineSeries*> CellSeries;
  std::vector<QLineSeries*> PCSeries;

  // Rebuilds the series for the players of a new match.
  void Reset();
  // Redraws from the history; unless forced, not more often than ten times
  // a second.
  void Refresh(bool force = false);

  // Export as CSV and PNG through the views' file questions. False when
  // cancelled or failed (after a message).
  bool ExportCsv();
  bool ExportPng();

 private:
  TViews& views_;
  QChart* chart_;
  QValueAxis* axisRounds_;
  QValueAxis* axisCells_;
  QValueAxis* axisPCs_;
  QElapsedTimer sinceDrawn_;
  qint64 nextRedraw_ = 0;  // ms after the last redraw
};

}  // namespace kv
