/*
 * Builds the New Game dialog and turns its list of players into a match. Each entry of lstPlayers
 * owns one TPlayer; the handlers change it through SelectedPlayer, and ShowPlayer copies it to the
 * program field, the swatch and the warning lines. Players read from the arena, typed in or taken
 * from files are all added by AppendPlayer. The arena is written only from btnOkClick, by
 * SetUpMatch or, with an empty list, by ResetMemory. The dialog is hidden rather than closed, so
 * the entries and their players stay in place for the next showing.
 */
#include "uNew.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QToolButton>

#include <algorithm>
#include <array>
#include <utility>

#include "formfont.h"
#include "numtext.h"
#include "filesetup.h"
#include "formwidgets.h"
#include "programfiles.h"
#include "swatch.h"
#include "uMain.h"
#include "windowhints.h"

namespace kv {

namespace {

QString Text(const std::string& s) { return QString::fromStdString(s); }

// A rough word for a colour, so that a screen reader tells players apart:
// "white", "black", or the hex code with the nearest hue ("#1e90ff, blue").
QString ColorWords(TColor color) {
  // Only the low 24 bits, red, green and blue, take part in the comparisons; a set top byte must
  // not keep white from being recognised.
  color &= 0xFFFFFFu;
  if (color == ColorWhite) return QStringLiteral("white");
  if (color == ColorBlack) return QStringLiteral("black");
  const QColor c = QColor::fromRgb(0xFF000000u | color);
  // Hue sectors of the colour wheel: each name up to its bound in degrees.
  static constexpr std::array<std::pair<int, const char*>, 9> Hues = {{{15, "red"},
                                                                      {45, "orange"},
                                                                      {70, "yellow"},
                                                                      {165, "green"},
                                                                      {195, "cyan"},
                                                                      {255, "blue"},
                                                                      {290, "purple"},
                                                                      {340, "magenta"},
                                                                      {361, "red"}}};
  // Stays "gray" when the saturation is below 40. That also catches colours without a hue, for
  // which hsvHue() is -1 and the search below would answer "red".
  const char* hue = "gray";
  // Brightness is tested before saturation: #200000 is fully saturated, but its value is 32 of
  // 255, so it is called near black and not red.
  if (c.value() < 40) {
    hue = "near black";
  } else if (c.hsvSaturation() >= 40) {
    // Takes the first sector whose bound lies above the hue. For #1e90ff the hue is about 210: 195
    // is too low, 255 is the first bound above it, so the word is "blue". Hues run from 0 to 359,
    // so the last bound, 361, always matches and end() is never dereferenced.
    hue = std::find_if(Hues.begin(), Hues.end(), [&](const auto& sector) { return c.hsvHue() < sector.first; })->second;
  }
  return c.name(QColor::HexRgb) + QStringLiteral(", ") + QString::fromLatin1(hue);
}

}  // namespace

// The base class is initialised before the member, so the name is copied out of the parameter
// before the parameter is moved from. ShowColor then reads the member Player, not the emptied
// parameter.
TPlayerItem::TPlayerItem(TPlayer player) : QListWidgetItem(player.Name), Player(std::move(player)) { ShowColor(); }

TPlayerItem::~TPlayerItem() {
  // This body runs while Player is still alive; the base destructor, which would otherwise take
  // the entry out of the list, runs only after Player is destroyed. takeItem also detaches the
  // item, so the base destructor finds no list to remove it from.
  if (QListWidget* list = listWidget()) list->takeItem(list->row(this));
}

void TPlayerItem::ShowColor() { setIcon(SwatchIcon(Player.Color)); }

TfrmNew::TfrmNew(TArena& arena, TfrmMain& main, QWidget* parent) : QDialog(parent), arena_(arena), main_(main) {
  setObjectName(QStringLiteral("frmNew"));
  setWindowTitle(QStringLiteral("New Game"));
  // A title bar without any buttons: only OK and Cancel close the dialog.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint);
  setModal(false);
  setFont(FormFont());
  // The controls are placed at fixed coordinates without a layout, so the window must not change
  // its size.
  setFixedSize(413, 338);

  btnOk = MakeButton(this, "btnOk", QRect(7, 304, 75, 25), QStringLiteral("Ok"));
  btnCancel = MakeButton(this, "btnCancel", QRect(91, 304, 75, 25), QStringLiteral("Cancel"));
  btnOk->setDefault(true);

  // The order matters: NameForScreenReaders and CreateConnections use the controls made by the
  // first two steps, and FormCreate fills those controls last.
  CreatePlayersBox();
  CreateOptionsBox();
  NameForScreenReaders();
  CreateConnections();
  FormCreate();
}

void TfrmNew::CreatePlayersBox() {
  boxPlayers = Named(new QGroupBox(QStringLiteral(" Players "), this), "boxPlayers", QRect(8, 8, 397, 193));
  lblPlayerInGameLabel = MakeLabel(boxPlayers, "lblPlayerInGameLabel", QRect(12, 20, 74, 13), QStringLiteral("Players in game"));
  lstPlayers = Named(new QListWidget(boxPlayers), "lstPlayers", QRect(12, 40, 157, 101));
  lstPlayers->setSelectionMode(QAbstractItemView::SingleSelection);
  btnAddPlayer = MakeButton(boxPlayers, "btnAddPlayer", QRect(11, 156, 75, 25), QStringLiteral("Add Player"));
  btnDeletePlayer = MakeButton(boxPlayers, "btnDeletePlayer", QRect(95, 156, 75, 25), QStringLiteral("Delete Player"));
  lblProgramPathLabel = MakeLabel(boxPlayers, "lblProgramPathLabel", QRect(180, 24, 39, 13), QStringLiteral("Program"));
  edtProgram = Named(new QLineEdit(QString::fromLatin1(NoProgram), boxPlayers), "edtProgram", QRect(180, 40, 145, 21));
  edtProgram->setReadOnly(true);
  btnChooseProgram = MakeButton(boxPlayers, "btnChooseProgram", QRect(328, 40, 57, 21), QStringLiteral("Choose..."));
  Label1 = MakeLabel(boxPlayers, "Label1", QRect(180, 68, 24, 13), QStringLiteral("Color"));
  pnlColor = Named(new QFrame(boxPlayers), "pnlColor", QRect(180, 84, 21, 21));
  pnlColor->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  pnlColor->setLineWidth(1);
  pnlColor->setAutoFillBackground(true);
  SetSwatch(ColorWhite);
  btnChooseColor = MakeButton(boxPlayers, "btnChooseColor", QRect(204, 84, 57, 21), QStringLiteral("Choose..."));
  // The warning lines fill the free space under the colour.
  lblProgramWarning = MakeLabel(boxPlayers, "lblProgramWarning", QRect(180, 110, 205, 28), {});
  lblColorWarning = MakeLabel(boxPlayers, "lblColorWarning", QRect(180, 142, 205, 42), {});
  for (QLabel* warning : {lblProgramWarning, lblColorWarning}) {
    warning->setWordWrap(true);
    warning->setStyleSheet(QStringLiteral("color: #a00000"));
    warning->hide();
  }
  lstPlayers->setIconSize(QSize(12, 12));
  // Program images dropped on the list become players.
  lstPlayers->setAcceptDrops(true);
  lstPlayers->viewport()->setAcceptDrops(true);
  // An item view receives its drag and drop events at the viewport, not at the list itself, so the
  // filter is installed there and eventFilter compares against the viewport.
  lstPlayers->viewport()->installEventFilter(this);
  // These three act on the selected player. They stay disabled until AppendPlayer or
  // lstPlayersClick has a selection to offer them.
  btnDeletePlayer->setEnabled(false);
  btnChooseProgram->setEnabled(false);
  btnChooseColor->setEnabled(false);
}

void TfrmNew::CreateOptionsBox() {
  boxOptions = Named(new QGroupBox(QStringLiteral(" Options "), this), "boxOptions", QRect(8, 212, 397, 81));
  chkDUB = Named(new QCheckBox(QStringLiteral("Allow DUB instruction"), boxOptions), "chkDUB", QRect(12, 24, 133, 13));
  chkEXE = Named(new QCheckBox(QStringLiteral("Allow EXE instruction"), boxOptions), "chkEXE", QRect(12, 44, 133, 13));
  for (QCheckBox* box : {chkDUB, chkEXE}) {
    // Box, gap and text must fit; Qt's indicator is wider than the design's.
    const int needed = box->sizeHint().width();
    if (needed > box->width()) box->resize(needed, box->height());
    box->resize(box->width(), std::max(box->height(), box->sizeHint().height()));
  }
  Label2 = Named(new QLabel(QStringLiteral("Illegal instructions allowed until program counter dies:"), boxOptions),
                 "Label2", QRect(172, 16, 201, 41));
  Label2->setTextFormat(Qt::PlainText);
  Label2->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  Label2->setWordWrap(true);
  cmbIllegal = Named(new QComboBox(boxOptions), "cmbIllegal", QRect(172, 48, 53, 21));
  // Besides allowing limits that are not in the list, this creates the line edit: lineEdit() is
  // null for a box that is not editable, and NameForScreenReaders uses it.
  cmbIllegal->setEditable(true);
  // Typing a number and pressing Enter must not add it to the drop-down list.
  cmbIllegal->setInsertPolicy(QComboBox::NoInsert);
}

void TfrmNew::NameForScreenReaders() {
  // What a screen reader says: each control is named by the label beside
  // it, the two "Choose..." buttons tell what they choose, the swatch says
  // its colour (SetSwatch keeps that up to date).
  lblPlayerInGameLabel->setBuddy(lstPlayers);
  lblProgramPathLabel->setBuddy(edtProgram);
  Label1->setBuddy(btnChooseColor);
  Label2->setBuddy(cmbIllegal);
  lstPlayers->setAccessibleName(lblPlayerInGameLabel->text());
  edtProgram->setAccessibleName(lblProgramPathLabel->text());
  btnChooseProgram->setAccessibleDescription(QStringLiteral("Choose the program file of the selected player"));
  btnChooseColor->setAccessibleDescription(QStringLiteral("Choose the color of the selected player"));
  pnlColor->setAccessibleDescription(QStringLiteral("The color of the selected player"));
  // An editable combo box is made of several widgets: the box, its edit field and the drop-down
  // view. Each gets the name, so that it is announced whichever of them is reached.
  for (QWidget* part : {static_cast<QWidget*>(cmbIllegal), static_cast<QWidget*>(cmbIllegal->lineEdit()),
                        static_cast<QWidget*>(cmbIllegal->view())})
    part->setAccessibleName(Label2->text());

  // Each call puts its second widget right after its first. The calls form one chain, so a new
  // control has to be linked in between its two neighbours.
  setTabOrder(btnOk, btnCancel);
  setTabOrder(btnCancel, lstPlayers);
  setTabOrder(lstPlayers, btnAddPlayer);
  setTabOrder(btnAddPlayer, btnDeletePlayer);
  setTabOrder(btnDeletePlayer, edtProgram);
  setTabOrder(edtProgram, btnChooseProgram);
  setTabOrder(btnChooseProgram, btnChooseColor);
  setTabOrder(btnChooseColor, chkDUB);
  setTabOrder(chkDUB, chkEXE);
  setTabOrder(chkEXE, cmbIllegal);
}

void TfrmNew::CreateConnections() {
  connect(btnOk, &QPushButton::clicked, this, &TfrmNew::btnOkClick);
  connect(btnCancel, &QPushButton::clicked, this, &TfrmNew::btnCancelClick);
  connect(btnAddPlayer, &QPushButton::clicked, this, &TfrmNew::btnAddPlayerClick);
  connect(btnDeletePlayer, &QPushButton::clicked, this, &TfrmNew::btnDeletePlayerClick);
  // Selections made by the program block the list's signals, so this runs
  // only when the user changes the selection.
  connect(lstPlayers, &QListWidget::itemSelectionChanged, this, &TfrmNew::lstPlayersClick);
  // A colour another player had may be free again.
  connect(lstPlayers->model(), &QAbstractItemModel::rowsRemoved, this, [this] { ShowWarnings(SelectedPlayer()); });
  connect(btnChooseColor, &QPushButton::clicked, this, &TfrmNew::btnChooseColorClick);
  connect(btnChooseProgram, &QPushButton::clicked, this, &TfrmNew::btnChooseProgramClick);
}

// The cast holds because AppendPlayer adds nothing but TPlayerItem entries. The pointer leads into
// the entry and is valid only until that entry is deleted; a row outside the list gives null.
TPlayer* TfrmNew::PlayerAt(int row) const {
  auto* item = static_cast<TPlayerItem*>(lstPlayers->item(row));
  return item ? &item->Player : nullptr;
}

TPlayer* TfrmNew::SelectedPlayer() const {
  const QList<QListWidgetItem*> selected = lstPlayers->selectedItems();
  return selected.isEmpty() ? nullptr : &static_cast<TPlayerItem*>(selected.constFirst())->Player;
}

// The panel's palette is where the shown colour is kept. rgb() sets the alpha byte, which is
// masked off to get back a plain 24-bit colour.
TColor TfrmNew::SwatchColor() const { return pnlColor->palette().color(QPalette::Window).rgb() & 0xFFFFFFu; }

void TfrmNew::SetSwatch(TColor color) {
  QPalette palette = pnlColor->palette();
  // The panel fills its background from the Window role, so changing this palette entry is what
  // repaints the swatch.
  palette.setColor(QPalette::Window, QColor::fromRgb(0xFF000000u | color));
  pnlColor->setPalette(palette);
  pnlColor->setAccessibleName(QStringLiteral("Color: ") + ColorWords(color));
}

void TfrmNew::ShowPlayer(const TPlayer& player) {
  edtProgram->setText(player.ProgramPath);
  SetSwatch(player.Color);
  ShowWarnings(&player);
}

// Works out both lines anew on each call, so a warning that no longer applies disappears. A null
// player clears both.
void TfrmNew::ShowWarnings(const TPlayer* player) {
  QString program;
  QString color;
  if (player) {
    const QString& path = player->ProgramPath;
    // The cheap tests come first: a file is looked at only when the player has a path other than
    // the NoProgram marker.
    if (!path.isEmpty() && path != QLatin1String(NoProgram) && LookAtProgramFile(path) != TProgramLook::Image)
      program = QStringLiteral("This looks like a source file: compile it with KvCompiler first");
    // Black is tested first, so two black players get the warning about being invisible, not the
    // one about looking alike.
    if ((player->Color & 0xFFFFFFu) == ColorBlack) {
      color = QStringLiteral("Black is the colour of empty memory: this player will be invisible");
    } else {
      for (int i = 0; i < lstPlayers->count(); ++i) {
        const TPlayer* other = PlayerAt(i);
        // The player is told from the others by its address, not its contents. Callers must
        // therefore pass the list's own TPlayer: a copy would be reported as sharing its colour
        // with itself.
        if (other != player && (other->Color & 0xFFFFFFu) == (player->Color & 0xFFFFFFu)) {
          color = other->Name + QStringLiteral(" has this colour too: the two players will look alike");
          // One name is enough: with several players of the same colour, the first in list order
          // is shown.
          break;
        }
      }
    }
  }
  const std::pair<QLabel*, QString> lines[] = {{lblProgramWarning, program}, {lblColorWarning, color}};
  for (const auto& [label, text] : lines) {
    label->setText(text);
    label->setAccessibleName(text);
    label->setVisible(!text.isEmpty());
  }
}

void TfrmNew::EnablePlayerButtons(bool enabled) {
  btnDeletePlayer->setEnabled(enabled);
  btnChooseColor->setEnabled(enabled);
  btnChooseProgram->setEnabled(enabled);
}

void TfrmNew::ShowOptions() {
  chkDUB->setChecked(arena_.Options.Dub);
  chkEXE->setChecked(arena_.Options.Exe);
  cmbIllegal->setEditText(Text(NumberText(arena_.Options.Limit)));
}

void TfrmNew::AppendPlayer(TPlayer player) {
  auto* item = new TPlayerItem(std::move(player));
  {
    // Without the blocker, setCurrentItem would select the new entry and run lstPlayersClick. The
    // lines after this block do that work once, when the entry is fully in place.
    const QSignalBlocker programSelection(lstPlayers);
    lstPlayers->addItem(item);
    lstPlayers->setCurrentItem(item);
  }
  ShowPlayer(item->Player);
  EnablePlayerButtons(true);
}

void TfrmNew::FormCreate() {
  // Bounded by MaxPlayers as well as by the count, so that the index stays within the arena's
  // player array.
  for (int i = 0; i < arena_.PlayerCount && i < MaxPlayers; ++i) {
    const TrPlayer& record = arena_.Players[static_cast<size_t>(i)];
    // The name is UTF-8, but the path is in the file system's encoding; btnOkClick converts both
    // back the same way. Each call also selects its entry, so the last player is the one shown at
    // the end.
    AppendPlayer(TPlayer{Text(record.Name), QFile::decodeName(record.ProgramPath.c_str()), record.Color});
  }
  chkDUB->setChecked(arena_.Options.Dub);
  chkEXE->setChecked(arena_.Options.Exe);
  // Adding the first item to an empty combo box makes it current and puts its text in the edit
  // field. The committed limit must therefore be written after the loop; as free text it may also
  // lie outside 1 to 100.
  for (int32_t n = 1; n <= 100; ++n) cmbIllegal->addItem(Text(NumberText(n)));
  cmbIllegal->setEditText(Text(NumberText(arena_.Options.Limit)));
}

void TfrmNew::btnAddPlayerClick() {
  // The limit is checked before the name is asked for, so nobody types a name that cannot be used.
  if (lstPlayers->count() >= MaxGamePlayers) {
    Boxes.Information(this, QString::fromLatin1(PlayerLimitMessage));
    return;
  }
  const QString name = Boxes.InputBox(this, QStringLiteral("NewPlayer"), QStringLiteral("Insert new players name:"), {});
  if (name.isEmpty()) return;
  // Players added here all start white, so adding two in a row shows the warning about equal
  // colours at once, until one of them is changed.
  AppendPlayer(TPlayer{name, QString::fromLatin1(NoProgram), ColorWhite});
}

void TfrmNew::btnDeletePlayerClick() {
  const QList<QListWidgetItem*> selected = lstPlayers->selectedItems();
  if (selected.isEmpty()) return;
  {
    const QSignalBlocker programSelection(lstPlayers);
    // Deleting the entry runs ~TPlayerItem, which takes it out of the list. The blocker silences
    // the list widget but not its model, so the rowsRemoved handler still runs here; the
    // ShowWarnings(nullptr) below settles the final state.
    delete selected.constFirst();
    // Qt would move the selection to a neighbour; the list keeps none.
    lstPlayers->setCurrentRow(-1);
    lstPlayers->clearSelection();
  }
  edtProgram->setText(QString::fromLatin1(NoProgram));
  SetSwatch(ColorBlack);
  ShowWarnings(nullptr);
  EnablePlayerButtons(false);
}

void TfrmNew::lstPlayersClick() {
  // The list keeps its one selection, as a list box does: Qt would clear it
  // on a click into empty space or a Ctrl-click, leaving the program and
  // colour of a player shown that the buttons can no longer reach.
  if (lstPlayers->selectedItems().isEmpty()) {
    QListWidgetItem* current = lstPlayers->currentItem();
    if (!current) return;
    // Selecting the entry again would emit itemSelectionChanged and enter this handler a second
    // time.
    const QSignalBlocker programSelection(lstPlayers);
    current->setSelected(true);
  }
  const TPlayer* player = SelectedPlayer();
  if (!player) return;
  ShowPlayer(*player);
  EnablePlayerButtons(true);
}

void TfrmNew::btnChooseProgramClick() {
  TPlayer* player = SelectedPlayer();
  if (!player) return;
  OpenDialog.Filter = QStringLiteral("Kravlon Program (*.kvp)|*.kvp");
  OpenDialog.Execute(this);
  // Accepted now or earlier: the dialog's file name decides either way.
  const QFileInfo file(OpenDialog.FileName);
  // An empty name or one that is not an existing file sets the player back to NoProgram, even if
  // it had a program before. The path is stored as absolute, so it does not depend on the working
  // directory later.
  player->ProgramPath = !OpenDialog.FileName.isEmpty() && file.isFile() ? file.absoluteFilePath()
                                                                         : QString::fromLatin1(NoProgram);
  ShowPlayer(*player);
}

void TfrmNew::btnChooseColorClick() {
  TPlayer* player = SelectedPlayer();
  if (!player) return;
  ColorDialog.Execute(this);
  player->Color = ColorDialog.Color;
  // The entry's icon does not follow Player.Color by itself, and ShowPlayer updates only the
  // panel, so the icon has to be renewed after each change of colour.
  static_cast<TPlayerItem*>(lstPlayers->selectedItems().constFirst())->ShowColor();
  ShowPlayer(*player);
}

void TfrmNew::AddProgramFiles(const QStringList& paths) {
  for (const QString& path : paths) {
    // Checked for each file: the paths before the limit are added, and the rest are dropped with a
    // single message.
    if (lstPlayers->count() >= MaxGamePlayers) {
      Boxes.Information(this, QString::fromLatin1(PlayerLimitMessage));
      return;
    }
    const QFileInfo file(path);
    // The base name runs up to the last dot: "a.b.kvp" gives "a.b". For ".kvp" it is empty, so the
    // whole file name is used instead.
    const QString name = file.completeBaseName().isEmpty() ? file.fileName() : file.completeBaseName();
    // A path ending in a slash has no file name at all and serves as the name itself. The count is
    // read before the entry is added, so the first player of an empty list gets default colour 0.
    AppendPlayer(TPlayer{name.isEmpty() ? path : name, file.absoluteFilePath(), DefaultPlayerColor(lstPlayers->count())});
  }
}

bool TfrmNew::eventFilter(QObject* watched, QEvent* event) {
  // Program images dropped on the list become players.
  if (watched == lstPlayers->viewport() &&
      TakeDroppedFiles(event, true, [this](const QStringList& files) { AddProgramFiles(files); }))
    return true;
  // Events that were not taken as dropped files go on to the normal handling; the true above keeps
  // a taken one from the list's own drop code.
  return QDialog::eventFilter(watched, event);
}

void TfrmNew::btnOkClick() {
  if (lstPlayers->count() == 0) {
    if (arena_.Running) {
      // Left running, the match would go on over the blank memory with Stop
      // and the Game menu disabled and no way to stop it. It ends here.
      main_.btnStopClick();
    }
    // With no players there is nothing to play: the memory is blanked and the play and stop
    // controls are disabled, without going through SetUpMatch.
    arena_.ResetMemory();
    main_.btnPlayPause->setEnabled(false);
    main_.btnStop->setEnabled(false);
    main_.mnuPlay->setEnabled(false);
    main_.mnuStop->setEnabled(false);
    main_.repaint();
    hide();
    return;
  }

  std::vector<TSetupEntry> entries;
  for (int i = 0; i < lstPlayers->count(); ++i) {
    const TPlayer& player = *PlayerAt(i);
    entries.push_back(TSetupEntry{player.Name.toStdString(), QFile::encodeName(player.ProgramPath).toStdString(),
                                  player.Color, {}});
  }
  // The limit ends up between 0 and 255: a value of 300 is stored as 44 (300 - 256), and 256 as 0.
  TSetupOptions options;
  options.Match.Dub = chkDUB->isChecked();
  options.Match.Exe = chkEXE->isChecked();
  // The limit is one byte: the low 8 bits of the text's value.
  options.Match.Limit = static_cast<uint8_t>(TokenValue(cmbIllegal->currentText().toStdString()) & 0xFF);
  const TResult<> setup = SetUpMatch(arena_, entries, options);
  // On failure the dialog stays open with its list and options untouched, so the user can correct
  // the entry and press OK again.
  if (!setup.Ok) {
    Boxes.Error(this, Text(setup.Message));
    return;
  }
  main_.ShowMatchReady();
  hide();
}

void TfrmNew::btnCancelClick() {
  ShowOptions();
  // close() would not do here: it sends a close event, which closeEvent ignores.
  hide();
}

void TfrmNew::showEvent(QShowEvent* event) {
  // Spontaneous show events come from the window system, for example when a minimised window is
  // restored; only a showing made by the program needs the title buttons dealt with.
  if (!event->spontaneous()) NoTitleButtons(this);
  QDialog::showEvent(event);
}

void TfrmNew::closeEvent(QCloseEvent* event) {
  // No close box: the window manager's close request is refused too.
  event->ignore();
}

}  // namespace kv
