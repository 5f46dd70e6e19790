// View > Memory: the memory picture in a window of its own, zoomed 1x to 8x
// or fitted to the window, with the live PCs as markers, the cell under the
// mouse described and a click selecting the cell for the Inspector.
//
// The picture is the main window's (imgMem), which the engine paints as it
// writes; this window only scales it when it repaints, once per Refreshed.
#pragma once

#include <QString>
#include <QWidget>

#include "arena.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QScrollArea;

namespace kv {

class TViews;

// "Address 12345, value 18, owner Ann: DUB 0 3, targets 12345 12348":
// everything the memory window says about one cell.
QString CellText(const TArena& arena, int32_t address);

// The scaled picture with markers. Zoom 0 fits the picture into the widget.
class TMemoryView : public QWidget {
  Q_OBJECT

 public:
  TMemoryView(TViews& views, QWidget* parent = nullptr);

  void SetZoom(int zoom);
  bool ShowPCs = true;

  // Pixels per cell at the present size.
  double Scale() const;
  // The address under a point of the widget, or -1 outside the picture.
  int32_t AddressAt(QPointF point) const;
  // The centre of the cell at address, in widget coordinates.
  QPointF CellCentre(int32_t address) const;

 signals:
  void Hovered(int32_t address);  // -1 when the mouse left the picture

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  TViews& views_;
  int zoom_ = 2;
};

class TfrmMemory : public QWidget {
  Q_OBJECT

 public:
  TfrmMemory(TViews& views, QWidget* parent = nullptr);

  QLabel* lblZoom;
  QComboBox* cmbZoom;  // Fit, 1x .. 8x
  QCheckBox* chkPCs;
  QLabel* lblRounds;
  QScrollArea* scrMemory;
  TMemoryView* viwMemory;
  QLabel* lblCell;

  // Reads the arena anew: rounds, the described cell, the picture.
  void Refresh();

 private:
  // The constructor's steps: the controls, their layout, the names and tab
  // order a screen reader and the keyboard follow, and the handlers.
  void CreateControls();
  void CreateLayout();
  void NameForScreenReaders();
  void CreateConnections();

  void ZoomChanged(int index);
  // Scrolls the selected cell to the middle of the view, as far as the
  // picture's edges allow.
  void CentreSelected();
  void Describe();

  TViews& views_;
  int32_t hovered_ = -1;
};

}  // namespace kv
