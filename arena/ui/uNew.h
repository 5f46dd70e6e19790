// The New Game dialog: the ordered list of up to 15 players (name, program
// image, colour) and the three match options.
//
// The list belongs to the dialog and survives between showings; nothing the
// user does here reaches the arena before OK. OK hands the list to match
// setup and, when it succeeds, commits the options and makes the main window
// ready to play. Cancel only sets the option controls back to the committed
// values. The dialog is modeless and stays usable while a match runs; its
// handlers then run inside the interpreter's message step.
//
// Beyond the design: each list entry shows a swatch of its player's colour;
// warning lines under the colour say when the selected program looks like a
// source rather than an image, and when its colour is black or another
// player's; program images named on the command line or dropped on the list
// become players named after their files. None of this changes what OK does.
#pragma once

#include <QDialog>
#include <QListWidgetItem>
#include <QString>
#include <QStringList>

#include "arena.h"
#include "modal.h"

class QCheckBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace kv {

class TfrmMain;

inline constexpr const char* NoProgram = "<none>";

class TPlayer {
 public:
  QString Name;
  QString ProgramPath = QString::fromLatin1(NoProgram);
  TColor Color = ColorWhite;
};

// An entry of lstPlayers; it owns its player, which goes with it.
class TPlayerItem : public QListWidgetItem {
 public:
  explicit TPlayerItem(TPlayer player);
  // Leaves the list before its player goes: the list's selection handlers
  // run while the item is removed and read every player still listed.
  ~TPlayerItem() override;
  TPlayer Player;
  // Shows the player's colour as the entry's swatch.
  void ShowColor();
};

class TfrmNew : public QDialog {
  Q_OBJECT

 public:
  TfrmNew(TArena& arena, TfrmMain& main, QWidget* parent = nullptr);

  QPushButton* btnOk;
  QPushButton* btnCancel;
  QGroupBox* boxPlayers;
  QLabel* lblPlayerInGameLabel;
  QListWidget* lstPlayers;
  QPushButton* btnAddPlayer;
  QPushButton* btnDeletePlayer;
  QLabel* lblProgramPathLabel;
  QLineEdit* edtProgram;
  QPushButton* btnChooseProgram;
  QLabel* Label1;
  QFrame* pnlColor;
  QPushButton* btnChooseColor;
  TColorDialog ColorDialog;
  TOpenDialog OpenDialog;
  QGroupBox* boxOptions;
  QCheckBox* chkDUB;
  QCheckBox* chkEXE;
  QLabel* Label2;
  QComboBox* cmbIllegal;
  QLabel* lblProgramWarning;
  QLabel* lblColorWarning;

  // The information, error and input boxes; tests answer them.
  TModalBoxes Boxes = TModalBoxes::Standard();

  void btnOkClick();
  void btnCancelClick();
  void btnAddPlayerClick();
  void btnDeletePlayerClick();
  void lstPlayersClick();
  void btnChooseColorClick();
  void btnChooseProgramClick();
  void FormCreate();

  // The entry at row i, and the selected one (or null).
  TPlayer* PlayerAt(int row) const;
  TPlayer* SelectedPlayer() const;
  TColor SwatchColor() const;

  // Adds a player for each program image, named after its file (without
  // the extension) and in the next default colour, up to the limit of
  // players. Nothing is opened here: OK reports a file it cannot use.
  void AddProgramFiles(const QStringList& paths);

 public slots:
  // Escape does nothing: only OK and Cancel close the dialog.
  void reject() override {}

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The constructor's steps: the two group boxes with their controls, the
  // names and tab order a screen reader and the keyboard follow, and the
  // handlers.
  void CreatePlayersBox();
  void CreateOptionsBox();
  void NameForScreenReaders();
  void CreateConnections();

  void ShowPlayer(const TPlayer& player);
  void EnablePlayerButtons(bool enabled);
  void ShowOptions();
  void AppendPlayer(TPlayer player);
  void SetSwatch(TColor color);
  void ShowWarnings(const TPlayer* player);

  TArena& arena_;
  TfrmMain& main_;
};

}  // namespace kv
