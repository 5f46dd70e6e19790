// The parts the tool windows (Tournament, Evolve) build alike: a list of
// program images with Add and Remove, a settings form with labelled rows,
// the match options and the seed, the status line, and the plumbing by
// which a worker thread tells the window it has news.
//
// Each window keeps its own texts, objectNames and accessible names: these
// helpers take them as given and make the widgets the same way, so that
// the windows differ only where what they do differs.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "modal.h"
#include "tournament.h"

class QCheckBox;
class QComboBox;
class QEvent;
class QFormLayout;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QObject;
class QPushButton;
class QSpinBox;
class QWidget;

namespace kv {

class TfrmMain;

// The Add Program question's filters: what ProgramProblem takes, images and
// sources, first; a source's name in the two letter cases a system that
// tells them apart shows.
inline constexpr const char* ProgramFilesFilter =
    "Kravlon Program or Source (*.kvp *.kvs *.KVS)|*.kvp;*.kvs;*.KVS|Kravlon Program (*.kvp)|*.kvp|"
    "Kravlon Source (*.kvs)|*.kvs;*.KVS";

// Why a file cannot be a program in a tournament, in the tools' words
// ("cannot read \"PATH\": ..."), or nothing when it reads as kravlon-tournament
// reads it (ReadProgramFile: an image, or a source compiled in memory).
// cells receives the program when it does.
std::optional<QString> ProgramProblem(const QString& path, std::vector<int32_t>* cells = nullptr);

// A caption without its access-letter marks and closing colon.
QString ShownText(const QString& caption);

QPushButton* MakeButton(QWidget* parent, const char* name, const QString& text, const QString& accessible);
QSpinBox* MakeSpinBox(QWidget* parent, const char* name, int low, int high, int value);

// A settings form whose rows are a label (its buddy the field) and a field
// named for screen readers by the label's shown text.
class TSettingsForm {
 public:
  explicit TSettingsForm(QGroupBox* box);
  void Row(const QString& text, QWidget* field, const char* labelName);
  // The seed field with its New Seed button beside it, as the row "&Seed:".
  void SeedRow(QLineEdit*& edit, QPushButton*& newSeed, const QString& newSeedText);
  // Allow DUB, Allow EXE (exeText, whose access letter differs between the
  // windows) and the illegal instruction limit, from the defaults.
  void MatchOptionRows(QCheckBox*& dub, QCheckBox*& exe, QSpinBox*& limit, const TMatchOptions& defaults,
                       const QString& exeText);
  // Where the programs start: a combo box of the placement's words and a
  // spin box of the random placement's least gap, their values, ranges and
  // defaults the rows of the option table's; the gap is enabled only while
  // the placement is random. The captions are the window's, whose access
  // letters differ.
  void PlacementRows(QComboBox*& placement, QSpinBox*& minGap, const QString& placementText,
                     const QString& minGapText);
  QFormLayout* Layout() const { return form_; }

 private:
  QGroupBox* box_;
  QFormLayout* form_;
};

TMatchOptions ReadMatchOptions(const QCheckBox* dub, const QCheckBox* exe, const QSpinBox* limit);
// Sets the placement and the least gap the rows of PlacementRows show.
void ReadPlacement(const QComboBox* placement, const QSpinBox* minGap, TTournament& tournament);
// The seed the field holds, or nothing when it is not a whole number that
// fits; SeedError says so.
std::optional<uint64_t> ReadSeed(const QLineEdit* edit);
extern const char* const SeedError;
// A fresh seed below 2^53, as the tools' seeds: every JSON reader takes it exactly.
void SetNewSeed(QLineEdit* edit);

// The texts and names of a program list box.
struct TProgramListTexts {
  QString Title;
  const char* BoxName;
  QString Label;
  const char* LabelName;
  const char* ListName;
  QString ListAccessible;
  QString ListDescription;
  QString AddAccessible;
  QString RemoveText;
  QString RemoveAccessible;
};

// A group box holding a list of program images (the item's text its name,
// its UserRole data and tool tip the absolute path) with Add... and Remove
// below it. filter watches the list and its viewport, for the Delete key
// and for files dropped on it.
struct TProgramList {
  QGroupBox* Box = nullptr;
  QListWidget* List = nullptr;
  QPushButton* Add = nullptr;
  QPushButton* Remove = nullptr;
};
TProgramList MakeProgramList(QWidget* parent, const TProgramListTexts& texts, QObject* filter);

// Adds each path that reads as an image to list (checkable items start
// unticked) and makes the last one current; returns the problems of the
// others, one a line, or an empty text.
QString AddImageFiles(QListWidget* list, const QStringList& paths, bool checkable);
void RemoveCurrent(QListWidget* list);
QStringList ListedPaths(const QListWidget* list);

// A listed image as read when a run starts: its program (cells and a name
// unique among them), its path and whether its entry is ticked.
struct TListedImage {
  TTourProgram Program;
  QString Path;
  bool Checked = false;
};
// Reads every listed image, in order; the problem of the first one that
// cannot be used when one cannot.
std::optional<QString> ReadListedImages(const QListWidget* list, std::vector<TListedImage>& images);

// The program list's share of a window's event filter: files dropped on
// the viewport are added (when accept), Delete removes the current entry
// (when remove). True when the event was taken.
bool ProgramListEvent(QListWidget* list, QObject* watched, QEvent* event, bool accept, bool remove,
                      const std::function<void(const QStringList&)>& add, const std::function<void()>& removeCurrent);

// Whether event is Enter (or Return) pressed in widget, which watched is.
bool IsEnterOn(const QWidget* widget, const QObject* watched, const QEvent* event);

// A number with decimals digits after the point, as the results tables show it.
QString Fixed(double value, int decimals);

// Sets the match record of t up in main's arena, each player in its
// entrant's colour and, where pathOf gives one, with that program path;
// false, and said with boxes, when the arena refuses it.
bool SetUpInMainWindow(TfrmMain& main, const TTournament& t, const TMatchRecord& record,
                       const std::function<std::optional<std::string>(int entrant)>& pathOf, TModalBoxes& boxes,
                       QWidget* parent);

// The status line: its text is its accessible name too, so that a screen
// reader says each new one.
QLabel* MakeStatusLabel(QWidget* parent, const QString& text);
void SetStatus(QLabel* label, const QString& text);

// Puts text (objectName name) into the Tools menu: it shows window beside main.
void AddToolWindowItem(QMenu* tools, QWidget* main, QWidget* window, const QString& text, const char* name);

// What a run leaves alone while it goes (its settings, its start buttons)
// is enabled or disabled together; stop is the other way round.
void EnableWhileIdle(const QList<QWidget*>& controls, QWidget* stop, bool idle);

// Tab goes through widgets in the order given.
void ChainTabOrder(QWidget* window, const QList<QWidget*>& order);

// Queues call on target's thread unless one posted earlier still waits
// (posted is cleared by the call's receiver when it runs), so that a fast
// worker cannot flood the event queue.
void PostOnce(std::atomic<bool>& posted, QObject* target, std::function<void()> call);
// Asks a worker to stop and waits for it: before its window goes.
void StopWorker(std::atomic<bool>* cancel, std::thread& worker);

}  // namespace kv
