// The Breakpoints window: the arena's breakpoints as a list that can be
// turned on and off, removed and added to, and which of them stopped the
// match last.
//
// The list is the arena's own (TArena::Breakpoints): every change here goes
// through the engine's breakpoint calls (breakpoints.h) at once, so that a
// match running in the background watches the new set from its next round.
// Player breakpoints follow their player by name from match to match (the
// engine moves them).
#pragma once

#include <QDialog>

#include "arena.h"

class QComboBox;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QSpinBox;

namespace kv {

class TfrmMain;

class TfrmBreakpoints : public QDialog {
  Q_OBJECT

 public:
  TfrmBreakpoints(TArena& arena, TfrmMain& main, QWidget* parent = nullptr);

  QLabel* lblBreakpoints;
  QLabel* lblRounds;
  QListWidget* lstBreakpoints;
  QPushButton* btnRemove;
  QLabel* lblKind;
  QComboBox* cmbKind;
  QLabel* lblAddress;
  QSpinBox* spnAddress;
  QLabel* lblPlayer;
  QComboBox* cmbPlayer;
  QPushButton* btnAdd;
  QLabel* lblHit;
  QPushButton* btnClose;

  void btnAddClick();
  void btnRemoveClick();
  // Shows the arena's breakpoints and which one hit.
  void ShowBreakpoints();

  // A breakpoint in words: "PC at 1234", "Write to 1234", "Ann loses its
  // last PC", "Ann loses its last PC (not in this match)".
  QString Describe(const TBreakpoint& breakpoint) const;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  // The constructor's steps: the controls, their layout, the names and tab
  // order a screen reader and the keyboard follow, and the handlers.
  void CreateControls();
  void CreateLayout();
  void NameForScreenReaders();
  void CreateConnections();

  void ItemChanged(QListWidgetItem* item);
  void KindChanged();
  void FillPlayers();
  void ShowHit();

  TArena& arena_;
  TfrmMain& main_;
};

}  // namespace kv
