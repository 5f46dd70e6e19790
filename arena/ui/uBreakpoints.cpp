/*
 * Shows the arena's breakpoints in a checkable list and turns clicks into calls on the engine,
 * keeping no copy of its own. A row number is the index into the arena's list, so adding and
 * removing are each followed by ShowBreakpoints, which rebuilds the rows in the arena's order.
 * Ticking a row goes through ItemChanged, which rebuilds only when the engine asks for it. While
 * the window is visible the main window's signals keep it current: a refresh updates the rounds
 * and the last hit, a new match the whole list. While hidden it ignores them and catches up in
 * showEvent.
 */
#include "uBreakpoints.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>

#include "formfont.h"
#include "outcome.h"
#include "swatch.h"
#include "uMain.h"
#include "views.h"
#include "windowplace.h"
#include "statuslabel.h"

namespace kv {

namespace {

// Hands the same pointer back with its own type, so that a control can be created, named and
// stored in one expression.
template <typename T>
T* Named(T* widget, const char* name) {
  widget->setObjectName(QString::fromLatin1(name));
  return widget;
}

}  // namespace

TfrmBreakpoints::TfrmBreakpoints(TArena& arena, TfrmMain& main, QWidget* parent) : QDialog(parent), arena_(arena), main_(main) {
  setObjectName(QStringLiteral("frmBreakpoints"));
  setWindowTitle(QStringLiteral("Breakpoints"));
  // A window of its own beside the main window, not kept above it.
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  setModal(false);
  setFont(FormFont());

  // The order matters: the layout, the names and the connections all use the controls, so these
  // come first. KindChanged and ShowBreakpoints then bring the controls into a state that fits the
  // arena.
  CreateControls();
  CreateLayout();
  NameForScreenReaders();
  CreateConnections();
  KindChanged();
  ShowBreakpoints();
  // Room for the round count of a long match beside the list's heading, so
  // that the count shows whole where the screen has room for it.
  const int rounds = lblRounds->fontMetrics().horizontalAdvance(QStringLiteral("Rounds since setup: 1000000000"));
  setProperty(ReadableSizeProperty, QSize(lblBreakpoints->sizeHint().width() + rounds + 48, sizeHint().height()));
}

void TfrmBreakpoints::CreateControls() {
  lblBreakpoints = Named(new QLabel(QStringLiteral("&Breakpoints (tick to turn on):"), this), "lblBreakpoints");
  lblRounds = Named(new TStatusLabel(this), "lblRounds");
  lstBreakpoints = Named(new QListWidget(this), "lstBreakpoints");
  lstBreakpoints->setMinimumSize(260, 120);
  btnRemove = Named(new QPushButton(QStringLiteral("&Remove"), this), "btnRemove");
  lblKind = Named(new QLabel(QStringLiteral("&Kind:"), this), "lblKind");
  cmbKind = Named(new QComboBox(this), "cmbKind");
  // The order of these items is fixed: KindChanged and btnAddClick tell the kinds apart by index,
  // 0 for a PC, 1 for a write and 2 for a lost last PC.
  cmbKind->addItem(QStringLiteral("Before a round with a PC at the address"));
  cmbKind->addItem(QStringLiteral("After a round that wrote the address"));
  cmbKind->addItem(QStringLiteral("After the round a player lost its last PC"));
  lblAddress = Named(new QLabel(QStringLiteral("A&ddress:"), this), "lblAddress");
  spnAddress = Named(new QSpinBox(this), "spnAddress");
  spnAddress->setRange(0, MemSize - 1);
  lblPlayer = Named(new QLabel(QStringLiteral("&Player:"), this), "lblPlayer");
  cmbPlayer = Named(new QComboBox(this), "cmbPlayer");
  btnAdd = Named(new QPushButton(QStringLiteral("&Add"), this), "btnAdd");
  lblHit = Named(new QLabel(this), "lblHit");
  lblHit->setTextFormat(Qt::PlainText);
  lblHit->setWordWrap(true);
  btnClose = Named(new QPushButton(QStringLiteral("&Close"), this), "btnClose");
}

void TfrmBreakpoints::CreateLayout() {
  // From the top: the list with the rounds beside its label, the form of a
  // new breakpoint, Remove and Add, then the last hit beside Close.
  auto* form = new QGridLayout;
  form->addWidget(lblKind, 0, 0);
  form->addWidget(cmbKind, 0, 1);
  form->addWidget(lblAddress, 1, 0);
  form->addWidget(spnAddress, 1, 1);
  form->addWidget(lblPlayer, 2, 0);
  form->addWidget(cmbPlayer, 2, 1);
  auto* listButtons = new QHBoxLayout;
  listButtons->addWidget(btnRemove);
  listButtons->addStretch(1);
  listButtons->addWidget(btnAdd);
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(lblHit, 1);
  bottom->addWidget(btnClose);
  auto* top = new QHBoxLayout;
  top->addWidget(lblBreakpoints, 1);
  top->addWidget(lblRounds);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(lstBreakpoints, 1);
  layout->addLayout(form);
  layout->addLayout(listButtons);
  layout->addLayout(bottom);
}

void TfrmBreakpoints::NameForScreenReaders() {
  // What a screen reader says: each control is named by its label.
  lblBreakpoints->setBuddy(lstBreakpoints);
  lblKind->setBuddy(cmbKind);
  lblAddress->setBuddy(spnAddress);
  lblPlayer->setBuddy(cmbPlayer);
  lblRounds->setAccessibleName(QStringLiteral("Rounds"));
  lstBreakpoints->setAccessibleName(QStringLiteral("Breakpoints"));
  lstBreakpoints->setAccessibleDescription(QStringLiteral("Space turns the selected breakpoint on or off"));
  cmbKind->setAccessibleName(QStringLiteral("Kind"));
  spnAddress->setAccessibleName(QStringLiteral("Address"));
  cmbPlayer->setAccessibleName(QStringLiteral("Player"));
  btnRemove->setAccessibleDescription(QStringLiteral("Removes the selected breakpoint"));
  btnAdd->setAccessibleDescription(QStringLiteral("Adds a breakpoint of the chosen kind"));
  lblHit->setAccessibleName(QStringLiteral("Last hit"));

  setTabOrder(lstBreakpoints, btnRemove);
  setTabOrder(btnRemove, cmbKind);
  setTabOrder(cmbKind, spnAddress);
  setTabOrder(spnAddress, cmbPlayer);
  setTabOrder(cmbPlayer, btnAdd);
  setTabOrder(btnAdd, btnClose);
}

void TfrmBreakpoints::CreateConnections() {
  connect(btnAdd, &QPushButton::clicked, this, &TfrmBreakpoints::btnAddClick);
  connect(btnRemove, &QPushButton::clicked, this, &TfrmBreakpoints::btnRemoveClick);
  // Closing only hides the window; its controls and the chosen kind and address are still there
  // when it is shown again.
  connect(btnClose, &QPushButton::clicked, this, &QDialog::hide);
  connect(lstBreakpoints, &QListWidget::itemChanged, this, &TfrmBreakpoints::ItemChanged);
  connect(cmbKind, &QComboBox::currentIndexChanged, this, &TfrmBreakpoints::KindChanged);
  // The hit, the rounds and the player names follow the match.
  connect(&main_, &TfrmMain::Refreshed, this, [this] {
    if (isVisible()) ShowHit();
  });
  connect(&main_, &TfrmMain::MatchSetUp, this, [this] {
    if (isVisible()) ShowBreakpoints();
  });
}

QString TfrmBreakpoints::Describe(const TBreakpoint& b) const {
  // The two address kinds return at once. A player kind falls out of the switch and takes the best
  // name there is: the player in this match, else the name kept in the breakpoint, else a number
  // counted from 1, so that Player 0 reads "Player 1".
  switch (b.Kind) {
    case TBreakKind::PcAt:
      return QStringLiteral("PC at %1").arg(b.Address);
    case TBreakKind::Write:
      return QStringLiteral("Write to %1").arg(b.Address);
    case TBreakKind::LastPc:
      break;
  }
  if (PlaysInMatch(arena_, b))
    return QString::fromStdString(arena_.Players[static_cast<size_t>(b.Player)].Name) + QStringLiteral(" loses its last PC");
  if (!b.PlayerName.empty())
    return QString::fromStdString(b.PlayerName) + QStringLiteral(" loses its last PC (not in this match)");
  return QStringLiteral("Player %1 loses its last PC").arg(b.Player + 1);
}

void TfrmBreakpoints::FillPlayers() {
  // Clearing the box loses the choice, so its index is kept and set again if the new match still
  // has that many players. With index 3 kept and two players now, the box stays on its first
  // entry.
  const int keep = cmbPlayer->currentIndex();
  cmbPlayer->clear();
  const int count = std::min(arena_.PlayerCount, MaxPlayers);
  for (int k = 0; k < count; ++k) {
    const TrPlayer& p = arena_.Players[static_cast<size_t>(k)];
    cmbPlayer->addItem(SwatchIcon(p.Color), QString::fromStdString(p.Name));
  }
  if (keep >= 0 && keep < count) cmbPlayer->setCurrentIndex(keep);
  // Whether Add is enabled depends on the number of players, which may just have changed from or
  // to none.
  KindChanged();
}

void TfrmBreakpoints::ShowBreakpoints() {
  FillPlayers();
  // Building a row changes its flags, tick and icon, and each change would send itemChanged.
  // Without the blocker ItemChanged would write half-built ticks back to the arena, turning
  // breakpoints off.
  const QSignalBlocker quiet(lstBreakpoints);
  const int row = lstBreakpoints->currentRow();
  lstBreakpoints->clear();
  const std::vector<TBreakpoint>& list = arena_.Breakpoints();
  for (size_t i = 0; i < list.size(); ++i) {
    auto* item = new QListWidgetItem(QStringLiteral("%1: ").arg(i + 1) + Describe(list[i]), lstBreakpoints);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(list[i].Enabled ? Qt::Checked : Qt::Unchecked);
    if (list[i].Kind == TBreakKind::LastPc && PlaysInMatch(arena_, list[i]))
      item->setIcon(SwatchIcon(arena_.Players[static_cast<size_t>(list[i].Player)].Color));
  }
  // Keeps the selection near its old place: if the last of five rows (row 4) was removed, row 3 is
  // selected. With nothing selected before, row stays -1 and nothing is selected now.
  lstBreakpoints->setCurrentRow(std::min(row, lstBreakpoints->count() - 1));
  btnRemove->setEnabled(lstBreakpoints->count() > 0);
  ShowHit();
}

void TfrmBreakpoints::ShowHit() {
  ShowRounds(lblRounds, arena_);
  const TBreakHit& hit = arena_.LastBreak;
  const std::vector<TBreakpoint>& list = arena_.Breakpoints();
  QString text = QStringLiteral("No breakpoint has stopped the match.");
  // The index is checked against the present list before it is used as a subscript.
  if (hit.Reason == TBreakHit::TReason::Breakpoint && hit.Index >= 0 && static_cast<size_t>(hit.Index) < list.size()) {
    text = QStringLiteral("Breakpoint %1 (%2) stopped the match after %3.")
               .arg(hit.Index + 1)
               .arg(Describe(list[static_cast<size_t>(hit.Index)]))
               .arg(QString::fromStdString(RoundsText(hit.Rounds)));
  } else if (hit.Reason == TBreakHit::TReason::Round) {
    text = QStringLiteral("Stopped at round count %1, as asked.").arg(hit.Rounds);
  }
  // Refreshes come often. Leaving early when the text is the same keeps them from pulling the
  // selection back to the hit row after the user has chosen another.
  if (lblHit->text() == text) return;
  lblHit->setText(text);
  lblHit->setAccessibleDescription(text);
  if (hit.Reason == TBreakHit::TReason::Breakpoint && hit.Index < lstBreakpoints->count())
    lstBreakpoints->setCurrentRow(hit.Index);
}

void TfrmBreakpoints::KindChanged() {
  // Only the field that the chosen kind uses is enabled. A player breakpoint can be added only
  // when there is a player to choose.
  const bool player = cmbKind->currentIndex() == 2;
  spnAddress->setEnabled(!player);
  cmbPlayer->setEnabled(player);
  btnAdd->setEnabled(!player || cmbPlayer->count() > 0);
}

void TfrmBreakpoints::btnAddClick() {
  TBreakpoint b;
  switch (cmbKind->currentIndex()) {
    case 0:
      b.Kind = TBreakKind::PcAt;
      b.Address = spnAddress->value();
      break;
    case 1:
      b.Kind = TBreakKind::Write;
      b.Address = spnAddress->value();
      break;
    default:
      if (cmbPlayer->currentIndex() < 0) return;
      b.Kind = TBreakKind::LastPc;
      // The box lists the players in the arena's order, so its index is the player's index.
      b.Player = cmbPlayer->currentIndex();
      break;
  }
  AddBreakpoint(arena_, b);
  ShowBreakpoints();
  // Comes after ShowBreakpoints, which puts the old selection back.
  lstBreakpoints->setCurrentRow(lstBreakpoints->count() - 1);
}

void TfrmBreakpoints::btnRemoveClick() {
  const int row = lstBreakpoints->currentRow();
  // Without a selected row there is nothing to remove; the check also keeps -1 from becoming a
  // huge size_t.
  if (row < 0) return;
  RemoveBreakpoint(arena_, static_cast<size_t>(row));
  ShowBreakpoints();
  main_.UpdateStatus();
}

void TfrmBreakpoints::ItemChanged(QListWidgetItem* item) {
  const int row = lstBreakpoints->row(item);
  if (row < 0) return;
  // A true result means the list may no longer match what is shown. Rebuilding it here would
  // delete the very item whose signal is being handled.
  const bool rebind = EnableBreakpoint(arena_, static_cast<size_t>(row), item->checkState() == Qt::Checked);
  // The list is rebuilt after this signal, not inside it.
  if (rebind) QMetaObject::invokeMethod(this, &TfrmBreakpoints::ShowBreakpoints, Qt::QueuedConnection);
}

void TfrmBreakpoints::showEvent(QShowEvent* event) {
  // A spontaneous show comes from the window system, as when a minimised window is restored. Only
  // a show by the program needs the list filled again, since a hidden window has missed the
  // refreshes.
  if (!event->spontaneous()) ShowBreakpoints();
  QDialog::showEvent(event);
}

}  // namespace kv
