/*
 * Shows the code around the selected cell and the state of the players, and can follow one PC as
 * the match goes on. The selection belongs to TViews: the address box only asks it to change, and
 * the SelectionChanged signal then updates the box and the code table. Refresh moves the selection
 * to the followed PC first and fills both tables afterwards. Two flags keep these paths from
 * calling each other in circles: filling_ marks changes the window makes to its own controls,
 * refreshing_ a selection made by Refresh. Reset must run after each setup, since it rebuilds the
 * list of players to follow.
 */
#include "uCellWindow.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "decode.h"
#include "swatch.h"
#include "views.h"
#include "windowplace.h"
#include "statuslabel.h"

namespace kv {

namespace {

// Makes a read-only table without rows, in which whole rows are selected one at a time. Tab is
// kept from walking through the cells so that it goes on to the next control.
QTableWidget* Table(QWidget* parent, const char* name, const QStringList& headers) {
  auto* table = new QTableWidget(0, static_cast<int>(headers.size()), parent);
  table->setObjectName(QString::fromLatin1(name));
  table->setHorizontalHeaderLabels(headers);
  table->verticalHeader()->setVisible(false);
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table->setSelectionBehavior(QAbstractItemView::SelectRows);
  table->setSelectionMode(QAbstractItemView::SingleSelection);
  table->horizontalHeader()->setStretchLastSection(true);
  table->setTabKeyNavigation(false);
  table->setWordWrap(false);
  table->verticalHeader()->setDefaultSectionSize(table->fontMetrics().height() + 6);
  return table;
}

// Gives every cell an item, which lets the callers use item(r, c) without a null check. Items
// already there are reused, so filling a table again only changes their texts.
void SetRowCount(QTableWidget* table, int rows) {
  table->setRowCount(rows);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < table->columnCount(); ++c)
      if (!table->item(r, c)) table->setItem(r, c, new QTableWidgetItem);
}

}  // namespace

TfrmInspector::TfrmInspector(TViews& views, QWidget* parent) : QWidget(parent), views_(views) {
  setObjectName(QStringLiteral("frmInspector"));
  SetUpViewWindow(this, QStringLiteral("Inspector"));

  // CreateLayout has to run before NameForScreenReaders: it creates the last write line through
  // CreateLastWriteLine, and the tab order needs btnLastWrite. Reset comes last because it fills
  // the finished controls.
  CreateControls();
  CreateLayout();
  NameForScreenReaders();
  CreateConnections();
  resize(720, 600);
  // A screenful of code around the cell and the players' rows.
  setProperty(ReadableSizeProperty, QSize(520, 420));
  Reset();
}

void TfrmInspector::CreateControls() {
  lblAddress = new QLabel(QStringLiteral("&Address:"), this);
  lblAddress->setObjectName(QStringLiteral("lblAddress"));
  spnAddress = new QSpinBox(this);
  spnAddress->setObjectName(QStringLiteral("spnAddress"));
  spnAddress->setRange(0, MemSize - 1);
  // The arena's addresses form a ring, and the box follows it: one step up from MemSize - 1 gives
  // 0.
  spnAddress->setWrapping(true);
  lblFollow = new QLabel(QStringLiteral("&Follow:"), this);
  lblFollow->setObjectName(QStringLiteral("lblFollow"));
  cmbFollow = new QComboBox(this);
  cmbFollow->setObjectName(QStringLiteral("cmbFollow"));
  cmbFollow->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  lblSlot = new QLabel(QStringLiteral("PC &slot:"), this);
  lblSlot->setObjectName(QStringLiteral("lblSlot"));
  spnSlot = new QSpinBox(this);
  spnSlot->setObjectName(QStringLiteral("spnSlot"));
  // Slots count from 1 here as in the players' PC arrays, which leaves 0 free to mean that no slot
  // is followed.
  spnSlot->setRange(1, MaxPCs);
  lblRounds = new TStatusLabel(this);
  lblRounds->setObjectName(QStringLiteral("lblRounds"));

  lblCode = new QLabel(QStringLiteral("&Code"), this);
  lblCode->setObjectName(QStringLiteral("lblCode"));
  tblCode = Table(this, "tblCode", {"Address", "Cells", "Owner", "Instruction", "PCs"});
  for (const auto& [column, width] : {std::pair{0, 70}, {1, 110}, {2, 90}, {3, 240}}) tblCode->setColumnWidth(column, width);
  lblPlayers = new QLabel(QStringLiteral("&Players"), this);
  lblPlayers->setObjectName(QStringLiteral("lblPlayers"));
  tblPlayers = Table(this, "tblPlayers", {"Player", "Live PCs", "Cells", "PCs (address, illegal in a row)"});
  for (const auto& [column, width] : {std::pair{0, 130}, {1, 70}, {2, 70}}) tblPlayers->setColumnWidth(column, width);
  lblStatus = new TStatusLabel(this);
  lblStatus->setObjectName(QStringLiteral("lblStatus"));
}

void TfrmInspector::CreateLayout() {
  auto* top = new QGridLayout;
  top->addWidget(lblAddress, 0, 0);
  top->addWidget(spnAddress, 0, 1);
  top->addWidget(lblFollow, 0, 2);
  top->addWidget(cmbFollow, 0, 3);
  top->addWidget(lblSlot, 0, 4);
  top->addWidget(spnSlot, 0, 5);
  top->setColumnStretch(6, 1);
  top->addWidget(lblRounds, 0, 7);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  CreateLastWriteLine(layout);
  layout->addWidget(lblCode);
  layout->addWidget(tblCode, 3);
  layout->addWidget(lblPlayers);
  layout->addWidget(tblPlayers, 2);
  layout->addWidget(lblStatus);
}

void TfrmInspector::NameForScreenReaders() {
  lblAddress->setBuddy(spnAddress);
  lblFollow->setBuddy(cmbFollow);
  lblSlot->setBuddy(spnSlot);
  lblCode->setBuddy(tblCode);
  lblPlayers->setBuddy(tblPlayers);
  spnAddress->setAccessibleName(QStringLiteral("Address"));
  cmbFollow->setAccessibleName(QStringLiteral("Follow"));
  spnSlot->setAccessibleName(QStringLiteral("PC slot"));
  lblRounds->setAccessibleName(QStringLiteral("Rounds"));
  tblCode->setAccessibleName(QStringLiteral("Code"));
  tblPlayers->setAccessibleName(QStringLiteral("Players"));
  lblStatus->setAccessibleName(QStringLiteral("Status"));

  setTabOrder(spnAddress, cmbFollow);
  setTabOrder(cmbFollow, spnSlot);
  setTabOrder(spnSlot, btnLastWrite);
  setTabOrder(btnLastWrite, tblCode);
  setTabOrder(tblCode, tblPlayers);
}

void TfrmInspector::CreateLastWriteLine(QVBoxLayout* layout) {
  // Player names make the line as long as they like: it must not widen the window.
  lblLastWrite = new TStatusLabel(this);
  lblLastWrite->setObjectName(QStringLiteral("lblLastWrite"));
  lblLastWrite->setAccessibleName(QStringLiteral("Last write"));
  btnLastWrite = new QPushButton(QStringLiteral("&Go to That Round"), this);
  btnLastWrite->setObjectName(QStringLiteral("btnLastWrite"));
  btnLastWrite->setAccessibleName(QStringLiteral("Go to the round of the last write"));
  btnLastWrite->setEnabled(false);
  auto* line = new QHBoxLayout;
  line->addWidget(lblLastWrite, 1);
  line->addWidget(btnLastWrite);
  layout->addLayout(line);
}

void TfrmInspector::CreateConnections() {
  // The box does not fill the code itself. It passes the address to TViews, and the handler of
  // SelectionChanged below does the rest.
  connect(spnAddress, &QSpinBox::valueChanged, this, [this](int value) {
    if (!filling_) views_.Select(value);
  });
  connect(&views_, &TViews::SelectionChanged, this, [this](int32_t address) {
    {
      // Without the blocker, setting the box would send valueChanged and select the same address a
      // second time.
      const QSignalBlocker block(spnAddress);
      spnAddress->setValue(address);
    }
    // A Refresh that moved the selection to the followed PC fills the code
    // itself, once.
    if (isVisible() && !refreshing_) FillCode();
  });
  connect(cmbFollow, &QComboBox::currentIndexChanged, this, &TfrmInspector::FollowChosen);
  connect(spnSlot, &QSpinBox::valueChanged, this, &TfrmInspector::FollowChosen);
}

// Sets what is followed and shows it. A player or slot out of range, such as the -1 and 0 that
// Reset passes, means following nothing and is stored as exactly that pair, so Refresh need only
// test the slot.
void TfrmInspector::Follow(int player, int slot) {
  const TArena& arena = views_.Arena();
  const bool valid = player >= 0 && player < arena.PlayerCount && slot >= 1 && slot <= MaxPCs;
  followPlayer_ = valid ? player : -1;
  followSlot_ = valid ? slot : 0;
  // Changing the two controls would otherwise call FollowChosen, and through it this method again,
  // with only one of them set.
  filling_ = true;
  // Entry 0 is "Nothing", so player 2 stands at index 3; FollowChosen takes the 1 off again.
  cmbFollow->setCurrentIndex(valid ? player + 1 : 0);
  // When nothing is followed the slot box keeps its number, which then applies to the next player
  // chosen.
  if (valid) spnSlot->setValue(slot);
  filling_ = false;
  lblStatus->clear();
  Refresh();
}

void TfrmInspector::FollowChosen() {
  if (!filling_) Follow(cmbFollow->currentIndex() - 1, spnSlot->value());
}

void TfrmInspector::Reset() {
  const TArena& arena = views_.Arena();
  // Clearing and filling the box changes its index several times; the flag keeps FollowChosen from
  // acting on a list that is half built.
  filling_ = true;
  cmbFollow->clear();
  cmbFollow->addItem(QStringLiteral("Nothing"));
  for (int k = 0; k < arena.PlayerCount; ++k)
    cmbFollow->addItem(SwatchIcon(arena.Players[static_cast<size_t>(k)].Color), PlayerName(arena, k));
  filling_ = false;
  FillPlayerNames();
  Follow(-1, 0);
}

void TfrmInspector::Refresh() {
  const TArena& arena = views_.Arena();
  ShowRounds(lblRounds, arena);
  if (followSlot_ > 0) {
    // A slot is alive while it is not above the player's PCCount: with 3 PCs, slots 1 to 3 can be
    // followed and slot 4 is gone.
    const bool alive = followPlayer_ < arena.PlayerCount &&
                       followSlot_ <= arena.Players[static_cast<size_t>(followPlayer_)].PCCount;
    if (alive) {
      const int32_t pc = arena.Players[static_cast<size_t>(followPlayer_)].PC[static_cast<size_t>(followSlot_)];
      if (pc != views_.Selected()) {
        refreshing_ = true;
        views_.Select(pc);
        refreshing_ = false;
      }
    } else {
      // The text is built before Follow(-1, 0), which forgets the player and the slot, and shown
      // after it, since Follow also clears the status line.
      const QString gone = QStringLiteral("%1's PC %2 is gone; following nothing.")
                               .arg(PlayerName(arena, followPlayer_))
                               .arg(followSlot_);
      Follow(-1, 0);
      lblStatus->setText(gone);
      // Follow has already called Refresh again with nothing to follow, so both tables are filled
      // by now.
      return;
    }
  }
  FillCode();
  FillPlayers();
}

// Decodes a stretch of memory around the selected cell into rows first, then writes them to the
// table. The rows are built so that one of them starts exactly at the selected cell, wherever the
// instructions before it happen to end.
void TfrmInspector::FillCode() {
  const TArena& arena = views_.Arena();
  const int32_t selected = views_.Selected();
  const auto at = [&arena](int32_t a) { return arena.Cells[static_cast<size_t>(a)]; };

  // Which PCs stand where: a short list, looked up per row.
  struct TMark {
    int32_t Address;
    QString Text;
  };
  std::vector<TMark> marks;
  for (int k = 0; k < arena.PlayerCount; ++k) {
    const TrPlayer& player = arena.Players[static_cast<size_t>(k)];
    for (int slot = 1; slot <= std::min<int>(player.PCCount, MaxPCs); ++slot)
      marks.push_back({player.PC[static_cast<size_t>(slot)], QStringLiteral("%1 #%2").arg(PlayerName(arena, k)).arg(slot)});
  }

  struct TRow {
    int32_t Address;
    int Length;
    TDecoded Code;
  };
  std::vector<TRow> rows;
  // AddrAdd keeps the start inside the arena when the selected cell lies near address 0.
  int32_t a = AddrAdd(selected, -CellsBefore);
  int before = CellsBefore;
  while (before > 0) {
    TDecoded d = DecodeAt(at, a, MemSize);
    // Cuts an instruction that would run over the selected cell: with 2 cells left and an
    // instruction of 3, the row takes 2 and the next one starts at the selection. The loop counts
    // on DecodeAt giving a length of at least 1.
    const int length = std::min(d.Length, before);
    rows.push_back({a, length, d});
    a = AddrAdd(a, length);
    before -= length;
  }
  // The number of rows before the selection is the index of the row that starts with it. It has to
  // be taken before more rows are added.
  int selectedRow = static_cast<int>(rows.size());
  for (int i = 0; i < RowsAfter; ++i) {
    TDecoded d = DecodeAt(at, a, MemSize);
    rows.push_back({a, d.Length, d});
    a = AddrAdd(a, d.Length);
  }

  filling_ = true;
  SetRowCount(tblCode, static_cast<int>(rows.size()));
  for (size_t r = 0; r < rows.size(); ++r) {
    const TRow& row = rows[r];
    QStringList cells, pcs;
    for (int i = 0; i < row.Length; ++i) {
      const int32_t c = AddrAdd(row.Address, i);
      // PCs are looked up for each cell of the row, so one that stands in the middle of an
      // instruction is listed as well.
      cells << QString::number(at(c));
      for (const TMark& m : marks)
        if (m.Address == c) pcs << m.Text;
    }
    QString text = QString::fromStdString(InstructionText(row.Code));
    // Marks a row cut short above: the text describes the whole instruction, while the Cells
    // column shows only the part before the selected cell.
    if (row.Length < row.Code.Length) text += QStringLiteral(" (runs on)");
    const QStringList targets = OperandTargets(row.Code, row.Address);
    if (!targets.isEmpty()) text += QStringLiteral("  -> ") + targets.join(QLatin1Char(' '));
    const int rr = static_cast<int>(r);
    tblCode->item(rr, 0)->setText(QString::number(row.Address));
    tblCode->item(rr, 1)->setText(cells.join(QLatin1Char(' ')));
    // The owner shown is that of the row's first cell; the other cells may belong to someone else.
    tblCode->item(rr, 2)->setText(PlayerName(arena, arena.Owners[static_cast<size_t>(row.Address)]));
    tblCode->item(rr, 3)->setText(text);
    tblCode->item(rr, 4)->setText(pcs.join(QStringLiteral(", ")));
  }
  tblCode->selectRow(selectedRow);
  filling_ = false;
  // Called last, with the address just shown. TTravel sets this function to fill the last write
  // line; while it is unset, that line is left alone.
  if (ShowLastWrite) ShowLastWrite(selected);
}

// Fills only the first column; the numbers in the others change during a match and are left to
// FillPlayers.
void TfrmInspector::FillPlayerNames() {
  const TArena& arena = views_.Arena();
  SetRowCount(tblPlayers, arena.PlayerCount);
  for (int k = 0; k < arena.PlayerCount; ++k) {
    QTableWidgetItem* name = tblPlayers->item(k, 0);
    name->setText(PlayerName(arena, k));
    name->setIcon(SwatchIcon(arena.Players[static_cast<size_t>(k)].Color));
  }
}

void TfrmInspector::FillPlayers() {
  const TArena& arena = views_.Arena();
  const std::vector<int32_t>& cells = views_.Cells();
  // Names and colours change only with a setup, which resets the window.
  if (tblPlayers->rowCount() != arena.PlayerCount) FillPlayerNames();
  for (int k = 0; k < arena.PlayerCount; ++k) {
    const TrPlayer& player = arena.Players[static_cast<size_t>(k)];
    QStringList pcs;
    // The limit keeps the slot inside the arrays even if PCCount is above MaxPCs. A player with
    // PCs at 120 and 57, the second with 3 illegal instructions in a row, reads "1: 120 (0); 2: 57
    // (3)".
    for (int slot = 1; slot <= std::min<int>(player.PCCount, MaxPCs); ++slot)
      pcs << QStringLiteral("%1: %2 (%3)")
                 .arg(slot)
                 .arg(player.PC[static_cast<size_t>(slot)])
                 .arg(player.Illegal[static_cast<size_t>(slot)]);
    tblPlayers->item(k, 1)->setText(QString::number(player.PCCount));
    // The cell counts may hold fewer entries than there are players; a player without one shows 0.
    tblPlayers->item(k, 2)->setText(QString::number(static_cast<size_t>(k) < cells.size() ? cells[static_cast<size_t>(k)] : 0));
    tblPlayers->item(k, 3)->setText(pcs.join(QStringLiteral("; ")));
  }
}

}  // namespace kv
