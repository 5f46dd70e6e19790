// View > Inspector: the cells around the selected address as a disassembly,
// a PC to follow as the match runs or steps, and the players' table.
//
// The disassembly starts a few cells before the selected address and
// decodes forward, one row per instruction; a row that would run over the
// selected address is cut short there, so that the selected address always
// starts a row. Following a PC means following a player's PC slot: when a
// PC dies the later ones of its player move down a slot, and when the slot
// is gone the following ends with a word saying so.
#pragma once

#include <QWidget>

#include <cstdint>
#include <functional>

#include "arena.h"

class QComboBox;
class QLabel;
class QPushButton;
class QVBoxLayout;
class QSpinBox;
class QTableWidget;

namespace kv {

class TViews;

class TfrmInspector : public QWidget {
  Q_OBJECT

 public:
  TfrmInspector(TViews& views, QWidget* parent = nullptr);

  QLabel* lblAddress;
  QSpinBox* spnAddress;
  QLabel* lblFollow;
  QComboBox* cmbFollow;  // "Nothing", then every player
  QLabel* lblSlot;
  QSpinBox* spnSlot;     // the followed player's PC slot, 1..100
  QLabel* lblRounds;
  QLabel* lblCode;
  QTableWidget* tblCode;     // Address, Cells, Owner, Instruction, PCs
  QLabel* lblPlayers;
  QTableWidget* tblPlayers;  // Player, Live PCs, Cells, PCs
  QLabel* lblStatus;
  // The selected cell's last write and a button to go to its round, filled
  // by ShowLastWrite (the match's history, travel.h) after every fill of
  // the code; empty and off without one.
  QLabel* lblLastWrite;
  QPushButton* btnLastWrite;
  std::function<void(int32_t address)> ShowLastWrite;

  static constexpr int CellsBefore = 8;
  static constexpr int RowsAfter = 24;

  // Follows slot of player (1-based); slot 0 follows nothing.
  void Follow(int player, int slot);
  // Reads the arena anew: the followed PC, both tables, the rounds.
  void Refresh();
  // A new match: the players' list anew, following nothing.
  void Reset();

 private:
  // The constructor's steps: the controls, their layout, the names and tab
  // order a screen reader and the keyboard follow, and the handlers.
  void CreateControls();
  void CreateLayout();
  void NameForScreenReaders();
  void CreateConnections();
  void CreateLastWriteLine(QVBoxLayout* layout);

  void FillCode();
  // The players' rows with their names and colour swatches.
  void FillPlayerNames();
  // The players' counts and PCs.
  void FillPlayers();
  void FollowChosen();

  TViews& views_;
  int followPlayer_ = -1;
  int followSlot_ = 0;
  bool filling_ = false;
  bool refreshing_ = false;
};

}  // namespace kv
