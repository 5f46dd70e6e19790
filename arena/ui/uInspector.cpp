/*
 * Shows one selected address of the arena as a table of decoded instructions, next to a table of
 * the players. The selection lives in the shared views object: the spin box writes to it, and its
 * SelectionChanged signal comes back to set the spin box and refill the code. Refresh first
 * settles the followed PC, which may move the selection or end the following, and only then
 * rebuilds the follow list and both tables from the arena. Follow state is a zero-based player and
 * a PC slot counted from 1, with slot 0 for nothing.
 */
#include "uInspector.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "decode.h"
#include "swatch.h"
#include "views.h"

namespace kv {

namespace {

// Starts with no rows; the fill methods size the table through SetRowCount before they touch its
// items.
QTableWidget* Table(QWidget* parent, const char* name, const QStringList& headers) {
  auto* table = new QTableWidget(0, static_cast<int>(headers.size()), parent);
  table->setObjectName(QString::fromLatin1(name));
  table->setHorizontalHeaderLabels(headers);
  table->verticalHeader()->setVisible(false);
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table->setSelectionBehavior(QAbstractItemView::SelectRows);
  table->setSelectionMode(QAbstractItemView::SingleSelection);
  table->horizontalHeader()->setStretchLastSection(true);
  // Tab then leaves the table for the next widget in the tab order instead of walking through its
  // cells.
  table->setTabKeyNavigation(false);
  return table;
}

// Gives every cell an item, since a new cell of a QTableWidget has none and the fill methods call
// item(r, c)->setText without a null test. Items already there are kept and only get new text.
void SetRowCount(QTableWidget* table, int rows) {
  table->setRowCount(rows);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < table->columnCount(); ++c)
      if (!table->item(r, c)) table->setItem(r, c, new QTableWidgetItem);
}

// Takes a zero-based player. The range test covers cells whose owner is no player, so an owner
// index may be passed in unchecked.
QString PlayerName(const TArena& arena, int player) {
  if (player < 0 || player >= arena.PlayerCount) return QStringLiteral("nobody");
  return QString::fromStdString(arena.Players[static_cast<size_t>(player)].Name);
}

}  // namespace

TfrmInspector::TfrmInspector(TViews& views, QWidget* parent) : QWidget(parent), views_(views) {
  setObjectName(QStringLiteral("frmInspector"));
  SetUpViewWindow(this, QStringLiteral("Inspector"));

  lblAddress = new QLabel(QStringLiteral("&Address:"), this);
  lblAddress->setObjectName(QStringLiteral("lblAddress"));
  spnAddress = new QSpinBox(this);
  spnAddress->setObjectName(QStringLiteral("spnAddress"));
  spnAddress->setRange(0, MemSize - 1);
  // Stepping up from MemSize - 1 goes to 0 and stepping down from 0 goes to MemSize - 1.
  spnAddress->setWrapping(true);
  spnAddress->setAccessibleName(QStringLiteral("Address"));
  lblAddress->setBuddy(spnAddress);
  lblFollow = new QLabel(QStringLiteral("&Follow:"), this);
  lblFollow->setObjectName(QStringLiteral("lblFollow"));
  cmbFollow = new QComboBox(this);
  cmbFollow->setObjectName(QStringLiteral("cmbFollow"));
  cmbFollow->setAccessibleName(QStringLiteral("Follow"));
  cmbFollow->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  lblFollow->setBuddy(cmbFollow);
  lblRounds = new QLabel(this);
  lblRounds->setObjectName(QStringLiteral("lblRounds"));
  lblRounds->setAccessibleName(QStringLiteral("Rounds"));

  lblCode = new QLabel(QStringLiteral("&Code"), this);
  lblCode->setObjectName(QStringLiteral("lblCode"));
  tblCode = Table(this, "tblCode", {"Address", "Cells", "Owner", "Instruction", "PCs"});
  tblCode->setAccessibleName(QStringLiteral("Code"));
  lblCode->setBuddy(tblCode);
  lblPlayers = new QLabel(QStringLiteral("&Players"), this);
  lblPlayers->setObjectName(QStringLiteral("lblPlayers"));
  tblPlayers = Table(this, "tblPlayers", {"Player", "Live PCs", "Cells", "PCs (address, illegal in a row)"});
  tblPlayers->setAccessibleName(QStringLiteral("Players"));
  lblPlayers->setBuddy(tblPlayers);
  lblStatus = new QLabel(this);
  lblStatus->setObjectName(QStringLiteral("lblStatus"));
  lblStatus->setAccessibleName(QStringLiteral("Status"));

  auto* top = new QGridLayout;
  top->addWidget(lblAddress, 0, 0);
  top->addWidget(spnAddress, 0, 1);
  top->addWidget(lblFollow, 0, 2);
  top->addWidget(cmbFollow, 0, 3);
  top->setColumnStretch(4, 1);
  top->addWidget(lblRounds, 0, 5);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(lblCode);
  layout->addWidget(tblCode, 3);
  layout->addWidget(lblPlayers);
  layout->addWidget(tblPlayers, 2);
  layout->addWidget(lblStatus);
  setTabOrder(spnAddress, cmbFollow);
  setTabOrder(cmbFollow, tblCode);
  setTabOrder(tblCode, tblPlayers);

  // Does not fill the table itself: the new address goes to the views, and the handler of
  // SelectionChanged below does the rest.
  connect(spnAddress, &QSpinBox::valueChanged, this, [this](int value) {
    if (!filling_) views_.Select(value);
  });
  connect(&views, &TViews::SelectionChanged, this, [this](int32_t address) {
    {
      // Without the block, setValue would emit valueChanged and send the address just received
      // back to the views.
      const QSignalBlocker block(spnAddress);
      spnAddress->setValue(address);
    }
    // A hidden window skips the decoding; Refresh fills the table whether the window is visible or
    // not.
    if (isVisible()) FillCode();
  });
  // activated comes only from a choice by the user, so the setCurrentIndex in FillFollowList does
  // not start another Follow.
  connect(cmbFollow, &QComboBox::activated, this, &TfrmInspector::FollowChosen);

  resize(720, 600);
  Refresh();
}

// A slot of 0 or less resets both fields together, so that followSlot_ > 0 alone tells whether
// something is followed. The status is cleared before Refresh because Refresh may write a new
// message there.
void TfrmInspector::Follow(int player, int slot) {
  followPlayer_ = slot > 0 ? player : -1;
  followSlot_ = slot > 0 ? slot : 0;
  lblStatus->clear();
  Refresh();
}

// Each PC entry carries the pair {player, slot} as its data. "Nothing" carries none, so its list
// is empty and ends the following.
void TfrmInspector::FollowChosen(int index) {
  const QList<QVariant> pc = cmbFollow->itemData(index).toList();
  if (pc.size() == 2)
    Follow(pc[0].toInt(), pc[1].toInt());
  else
    Follow(-1, 0);
}

void TfrmInspector::Refresh() {
  const TArena& arena = views_.Arena();
  lblRounds->setText(RoundsText(arena));
  if (followSlot_ > 0) {
    // Slots run from 1 to PCCount: with two live PCs, slot 2 is followed on and slot 3 counts as
    // gone.
    const bool alive = followPlayer_ < arena.PlayerCount &&
                       followSlot_ <= arena.Players[static_cast<size_t>(followPlayer_)].PCCount;
    if (alive) {
      const int32_t pc = arena.Players[static_cast<size_t>(followPlayer_)].PC[static_cast<size_t>(followSlot_)];
      // Must come before FillCode, which decodes around views_.Selected().
      if (pc != views_.Selected()) views_.Select(pc);
    } else {
      // Built before the two fields are reset, since it names the player and slot they hold. The
      // message stays until the next Follow.
      lblStatus->setText(QStringLiteral("%1's PC %2 is gone; following nothing.")
                             .arg(PlayerName(arena, followPlayer_))
                             .arg(followSlot_));
      followPlayer_ = -1;
      followSlot_ = 0;
    }
  }
  FillFollowList();
  FillCode();
  FillPlayers();
}

void TfrmInspector::FillFollowList() {
  const TArena& arena = views_.Arena();
  std::vector<int> counts;
  for (int k = 0; k < arena.PlayerCount; ++k) counts.push_back(arena.Players[static_cast<size_t>(k)].PCCount);
  // Rebuilt only when the live PCs change, so that an open list stays put.
  if (counts != pcCounts_ || cmbFollow->count() == 0) {
    pcCounts_ = counts;
    const QSignalBlocker block(cmbFollow);
    cmbFollow->clear();
    cmbFollow->addItem(QStringLiteral("Nothing"));
    for (int k = 0; k < arena.PlayerCount; ++k)
      for (int slot = 1; slot <= std::min(counts[static_cast<size_t>(k)], MaxPCs); ++slot)
        cmbFollow->addItem(SwatchIcon(arena.Players[static_cast<size_t>(k)].Color),
                           QStringLiteral("%1, PC %2").arg(PlayerName(arena, k)).arg(slot), QList<QVariant>{k, slot});
  }
  // findData gives -1 when the pair is not in the list; the max below turns that into row 0,
  // "Nothing".
  const int index = followSlot_ > 0 ? cmbFollow->findData(QList<QVariant>{followPlayer_, followSlot_}) : 0;
  const QSignalBlocker block(cmbFollow);
  cmbFollow->setCurrentIndex(std::max(index, 0));
}

// Collects the PC marks and the decoded rows first, then writes them to the table in one pass.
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

  // Length is the number of cells the row shows; it is less than Code.Length when the row was cut
  // short at the selected address.
  struct TRow {
    int32_t Address;
    int Length;
    TDecoded Code;
  };
  std::vector<TRow> rows;
  int32_t a = AddrAdd(selected, -CellsBefore);
  int before = CellsBefore;
  // before holds the cells left up to the selected address. With 100 selected and instructions of
  // three cells, rows start at 92, 95 and 98, and the last is cut to two cells so that the next
  // starts at 100. The loop needs a decoded length of at least 1 to end.
  while (before > 0) {
    TDecoded d = DecodeAt(at, a, MemSize);
    const int length = std::min(d.Length, before);
    rows.push_back({a, length, d});
    a = AddrAdd(a, length);
    before -= length;
  }
  // The rows so far all lie before the selected address, so their count is the index of the row
  // that starts there.
  int selectedRow = static_cast<int>(rows.size());
  for (int i = 0; i < RowsAfter; ++i) {
    TDecoded d = DecodeAt(at, a, MemSize);
    rows.push_back({a, d.Length, d});
    a = AddrAdd(a, d.Length);
  }

  // While this is set, the spin box's handler passes no value on to the views.
  filling_ = true;
  SetRowCount(tblCode, static_cast<int>(rows.size()));
  for (size_t r = 0; r < rows.size(); ++r) {
    const TRow& row = rows[r];
    QStringList cells, pcs;
    // Looks at each cell of the row, so a PC in the middle of an instruction is listed too: a row
    // of three cells at 100 also shows a PC at 102.
    for (int i = 0; i < row.Length; ++i) {
      const int32_t c = AddrAdd(row.Address, i);
      cells << QString::number(at(c));
      for (const TMark& m : marks)
        if (m.Address == c) pcs << m.Text;
    }
    QString text = QString::fromStdString(InstructionText(row.Code));
    if (row.Length < row.Code.Length) text += QStringLiteral(" (runs on)");
    // Only operands of kind Address have a target. It is worked out from the row's own address,
    // where the instruction starts, and added as in "  -> 120 340".
    QStringList targets;
    for (int i = 0; i < row.Code.OperandCount; ++i)
      if (row.Code.Kinds[static_cast<size_t>(i)] == Operand::Address)
        targets << QString::number(OperandTarget(row.Code, i, row.Address, MemSize));
    if (!targets.isEmpty()) text += QStringLiteral("  -> ") + targets.join(QLatin1Char(' '));
    const int rr = static_cast<int>(r);
    tblCode->item(rr, 0)->setText(QString::number(row.Address));
    tblCode->item(rr, 1)->setText(cells.join(QLatin1Char(' ')));
    // The owner of the first cell stands for the row, even if other players own its later cells.
    tblCode->item(rr, 2)->setText(PlayerName(arena, arena.Owners[static_cast<size_t>(row.Address)]));
    tblCode->item(rr, 3)->setText(text);
    tblCode->item(rr, 4)->setText(pcs.join(QStringLiteral(", ")));
  }
  tblCode->selectRow(selectedRow);
  filling_ = false;
}

// Each PC reads "slot: address (illegal in a row)", so two of them look like "1: 500 (2); 2: 731
// (0)".
void TfrmInspector::FillPlayers() {
  const TArena& arena = views_.Arena();
  const std::vector<int32_t>& cells = views_.Cells();
  SetRowCount(tblPlayers, arena.PlayerCount);
  for (int k = 0; k < arena.PlayerCount; ++k) {
    const TrPlayer& player = arena.Players[static_cast<size_t>(k)];
    QStringList pcs;
    for (int slot = 1; slot <= std::min<int>(player.PCCount, MaxPCs); ++slot)
      pcs << QStringLiteral("%1: %2 (%3)")
                 .arg(slot)
                 .arg(player.PC[static_cast<size_t>(slot)])
                 .arg(player.Illegal[static_cast<size_t>(slot)]);
    QTableWidgetItem* name = tblPlayers->item(k, 0);
    name->setText(PlayerName(arena, k));
    name->setIcon(SwatchIcon(player.Color));
    tblPlayers->item(k, 1)->setText(QString::number(player.PCCount));
    // The counts come from the views, not the arena; a player beyond the end of that list shows 0.
    tblPlayers->item(k, 2)->setText(QString::number(static_cast<size_t>(k) < cells.size() ? cells[static_cast<size_t>(k)] : 0));
    tblPlayers->item(k, 3)->setText(pcs.join(QStringLiteral("; ")));
  }
}

}  // namespace kv
