/*
 * Builds the widgets of a tool window and turns what they hold into plain values for a run. A
 * window makes its rows with TSettingsForm and its list with MakeProgramList, then passes the
 * list's events to ProgramListEvent. The Read functions collect the options, seed and programs, so
 * that a worker thread need not touch a widget. PostOnce carries the worker's news back to the
 * window's thread, and StopWorker ends the worker. List entries hold a name and a path but no
 * cells, so a file is read when it is added and again by ReadListedImages.
 */
#include "toolform.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSpinBox>
#include <QVBoxLayout>

#include "clockseed.h"
#include "formwidgets.h"
#include "placement.h"
#include "programfile.h"
#include "programfiles.h"
#include "swatch.h"
#include "uMain.h"
#include "windowplace.h"
#include "statuslabel.h"

namespace kv {

// On failure cells is left as it was, so a caller must look at the result before using it. Without
// cells the file is still read in full, as a check only.
std::optional<QString> ProgramProblem(const QString& path, std::vector<int32_t>* cells) {
  TResult<TProgramFile> program = ReadProgramFile(QFile::encodeName(path).toStdString(), MemSize);
  if (!program) return QString::fromStdString(program.Error().Message);
  if (cells) *cells = std::move(program->Cells);
  return std::nullopt;
}

// The access marks go first, then at most one colon: "&Seed:" becomes "Seed".
QString ShownText(const QString& caption) {
  QString shown = ShownCaption(caption);
  if (shown.endsWith(u':')) shown.chop(1);
  return shown;
}

QPushButton* MakeButton(QWidget* parent, const char* name, const QString& text, const QString& accessible) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(QString::fromLatin1(name));
  button->setAccessibleName(accessible);
  return button;
}

QSpinBox* MakeSpinBox(QWidget* parent, const char* name, int low, int high, int value) {
  auto* box = new QSpinBox(parent);
  box->setObjectName(QString::fromLatin1(name));
  // The range comes before the value: a new spin box allows 0 to 99 and would clamp a starting
  // value of 500 to 99.
  box->setRange(low, high);
  box->setValue(value);
  return box;
}

// The box must not have a layout yet, since the form layout installs itself on it. The widgets and
// the layout belong to the box, so this object can go once the rows are made.
TSettingsForm::TSettingsForm(QGroupBox* box) : box_(box), form_(new QFormLayout(box)) {}

void TSettingsForm::Row(const QString& text, QWidget* field, const char* labelName) {
  auto* label = new QLabel(text, box_);
  label->setObjectName(QString::fromLatin1(labelName));
  // The buddy makes the label's access letter move the focus to the field.
  label->setBuddy(field);
  field->setAccessibleName(ShownText(text));
  form_->addRow(label, field);
}

// Qt's size hint for a line edit is 17 "x" wide plus frame and margins, so taking 17 "x" off
// leaves just the frame and margins to add to the 20 digits. The validator limits only the form of
// the text: 99999999999999999999 has 20 digits and passes it, but is too large for 64 bits, which
// ReadSeed finds out.
void TSettingsForm::SeedRow(QLineEdit*& edit, QPushButton*& newSeed, const QString& newSeedText) {
  auto* seedRow = new QHBoxLayout;
  edit = new QLineEdit(box_);
  edit->setObjectName(QStringLiteral("edtSeed"));
  edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{1,20}")), edit));
  // Room for the largest seed, all 20 digits, beside the frame and margins.
  edit->setMinimumWidth(edit->fontMetrics().horizontalAdvance(QStringLiteral("18446744073709551615")) +
                        edit->sizeHint().width() - edit->fontMetrics().horizontalAdvance(QLatin1Char('x')) * 17);
  edit->setAccessibleName(QStringLiteral("Seed"));
  newSeed = MakeButton(box_, "btnNewSeed", newSeedText, QStringLiteral("New seed"));
  seedRow->addWidget(edit, 1);
  seedRow->addWidget(newSeed);
  auto* label = new QLabel(QStringLiteral("&Seed:"), box_);
  label->setObjectName(QStringLiteral("lblSeed"));
  label->setBuddy(edit);
  form_->addRow(label, seedRow);
}

void TSettingsForm::MatchOptionRows(QCheckBox*& dub, QCheckBox*& exe, QSpinBox*& limit,
                                    const TMatchOptions& defaults, const QString& exeText) {
  dub = new QCheckBox(QStringLiteral("Allow &DUB instruction"), box_);
  dub->setObjectName(QStringLiteral("chkDUB"));
  dub->setChecked(defaults.Dub);
  exe = new QCheckBox(exeText, box_);
  exe->setObjectName(QStringLiteral("chkEXE"));
  exe->setChecked(defaults.Exe);
  form_->addRow(dub);
  form_->addRow(exe);
  limit = MakeSpinBox(box_, "spnLimit", static_cast<int>(LimitOption.Min), static_cast<int>(LimitOption.Max),
                      defaults.Limit);
  Row(QStringLiteral("&Illegal instructions allowed:"), limit, "lblLimit");
}

void TSettingsForm::PlacementRows(QComboBox*& placement, QSpinBox*& minGap, const QString& placementText,
                                  const QString& minGapText) {
  placement = new QComboBox(box_);
  placement->setObjectName(QStringLiteral("cmbPlacement"));
  for (std::string_view word : PlacementOption.Words)
    placement->addItem(QString::fromUtf8(word.data(), static_cast<qsizetype>(word.size())));
  placement->setCurrentIndex(static_cast<int>(PlacementOption.Default));
  placement->setToolTip(QStringLiteral("random: the gaps between the programs are drawn for every match; equal: "
                                       "the equal gaps of New Game, each distinct match played once"));
  Row(placementText, placement, "lblPlacement");
  minGap = MakeSpinBox(box_, "spnMinGap", static_cast<int>(MinGapOption.Min), static_cast<int>(MinGapOption.Max),
                       static_cast<int>(MinGapOption.Default));
  minGap->setToolTip(QString::fromUtf8(MinGapOption.Help.data(), static_cast<qsizetype>(MinGapOption.Help.size())));
  Row(minGapText, minGap, "lblMinGap");
  // The combo box index stands for the TPlacement value, so the order of PlacementOption.Words
  // must match the enumeration.
  const auto random = [placement] { return placement->currentIndex() == static_cast<int>(TPlacement::Random); };
  // Set once by hand, because the connection below reports only later changes.
  minGap->setEnabled(random());
  QObject::connect(placement, &QComboBox::currentIndexChanged, minGap, [minGap, random] { minGap->setEnabled(random()); });
}

// The cast keeps just the low 8 bits, so the limit relies on the range MatchOptionRows gave the
// spin box.
TMatchOptions ReadMatchOptions(const QCheckBox* dub, const QCheckBox* exe, const QSpinBox* limit) {
  return TMatchOptions{dub->isChecked(), exe->isChecked(), static_cast<uint8_t>(limit->value())};
}

// The gap is handed over even while its box is disabled under equal placement.
void ReadPlacement(const QComboBox* placement, const QSpinBox* minGap, TTournament& tournament) {
  SetPlacementOption(tournament, PlacementOption, placement->currentIndex());
  SetPlacementOption(tournament, MinGapOption, minGap->value());
}

const char* const SeedError = "The seed must be a whole number from 0 to 18446744073709551615.";

// An empty field and a number above the 64-bit maximum both clear ok and give nothing, so 0 is
// returned only when 0 was typed.
std::optional<uint64_t> ReadSeed(const QLineEdit* edit) {
  bool ok = false;
  const uint64_t seed = edit->text().toULongLong(&ok);
  if (!ok) return std::nullopt;
  return seed;
}

void SetNewSeed(QLineEdit* edit) {
  edit->setText(QString::number(kv::ClockSeed()));
}

TProgramList MakeProgramList(QWidget* parent, const TProgramListTexts& texts, QObject* filter) {
  TProgramList made;
  made.Box = new QGroupBox(texts.Title, parent);
  made.Box->setObjectName(QString::fromLatin1(texts.BoxName));
  auto* inner = new QVBoxLayout(made.Box);
  auto* label = new QLabel(texts.Label, made.Box);
  label->setObjectName(QString::fromLatin1(texts.LabelName));
  made.List = new QListWidget(made.Box);
  made.List->setObjectName(QString::fromLatin1(texts.ListName));
  made.List->setAccessibleName(texts.ListAccessible);
  made.List->setAccessibleDescription(texts.ListDescription);
  made.List->setAcceptDrops(true);
  made.List->viewport()->setAcceptDrops(true);
  // Drags arrive at the viewport and key presses at the list itself, so the filter has to watch
  // both.
  made.List->viewport()->installEventFilter(filter);
  made.List->installEventFilter(filter);
  label->setBuddy(made.List);
  inner->addWidget(label);
  inner->addWidget(made.List);
  auto* buttons = new QHBoxLayout;
  made.Add = MakeButton(made.Box, "btnAdd", QStringLiteral("&Add..."), texts.AddAccessible);
  made.Remove = MakeButton(made.Box, "btnRemove", texts.RemoveText, texts.RemoveAccessible);
  buttons->addWidget(made.Add);
  buttons->addWidget(made.Remove);
  buttons->addStretch();
  inner->addLayout(buttons);
  return made;
}

// One bad file does not stop the others: its problem is collected and the loop goes on. A path
// given twice makes two entries.
QString AddImageFiles(QListWidget* list, const QStringList& paths, bool checkable) {
  QStringList refused;
  for (const QString& path : paths) {
    if (const std::optional<QString> problem = ProgramProblem(path)) {
      refused << *problem;
      continue;
    }
    const QFileInfo file(path);
    // Only the last suffix is dropped, so "a.b.kvp" is listed as "a.b". A file called just ".kvp"
    // has an empty base name and keeps its full file name.
    const QString name = file.completeBaseName().isEmpty() ? file.fileName() : file.completeBaseName();
    auto* item = new QListWidgetItem(name, list);
    item->setData(Qt::UserRole, file.absoluteFilePath());
    item->setToolTip(file.absoluteFilePath());
    if (checkable) {
      item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
      item->setCheckState(Qt::Unchecked);
    }
    list->setCurrentItem(item);
  }
  return refused.join(QLatin1Char('\n'));
}

void RemoveCurrent(QListWidget* list) {
  const int row = list->currentRow();
  // The row is -1 when nothing is current. takeItem gives up the list's ownership, so the item
  // must be deleted here.
  if (row >= 0) delete list->takeItem(row);
}

QStringList ListedPaths(const QListWidget* list) {
  QStringList paths;
  for (int i = 0; i < list->count(); ++i) paths << list->item(i)->data(Qt::UserRole).toString();
  return paths;
}

// Stops at the first problem, with images then holding the entries before it; a caller must not
// start a run on that partial list.
std::optional<QString> ReadListedImages(const QListWidget* list, std::vector<TListedImage>& images) {
  images.clear();
  // Kept across the whole loop, since names have to be unique over the list: two files of the same
  // base name may come from different folders.
  std::vector<std::string> names;
  for (int i = 0; i < list->count(); ++i) {
    const QListWidgetItem* item = list->item(i);
    TListedImage image;
    image.Path = item->data(Qt::UserRole).toString();
    if (std::optional<QString> problem = ProgramProblem(image.Path, &image.Program.Cells)) return problem;
    image.Program.Name = UniqueName(item->text().toStdString(), image.Path.toStdString(), names);
    image.Checked = (item->flags() & Qt::ItemIsUserCheckable) && item->checkState() == Qt::Checked;
    images.push_back(std::move(image));
  }
  return std::nullopt;
}

// Events that are not taken return false and go on to the widget, so painting, the mouse and other
// keys work as usual.
bool ProgramListEvent(QListWidget* list, QObject* watched, QEvent* event, bool accept, bool remove,
                      const std::function<void(const QStringList&)>& add, const std::function<void()>& removeCurrent) {
  if (watched == list->viewport()) return TakeDroppedFiles(event, accept, add);
  if (watched == list && remove && event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete) {
    removeCurrent();
    return true;
  }
  return false;
}

bool IsEnterOn(const QWidget* widget, const QObject* watched, const QEvent* event) {
  if (watched != widget || event->type() != QEvent::KeyPress) return false;
  const int key = static_cast<const QKeyEvent*>(event)->key();
  // Qt reports the main key as Return and the keypad's as Enter.
  return key == Qt::Key_Return || key == Qt::Key_Enter;
}

void AddToolWindowItem(QMenu* tools, QWidget* main, QWidget* window, const QString& text, const char* name) {
  QAction* item = tools->addAction(text);
  item->setObjectName(QString::fromLatin1(name));
  // With window as the context, the connection ends when window is destroyed. main is a bare
  // pointer in the lambda and must live as long as window.
  QObject::connect(item, &QAction::triggered, window, [window, main] { ShowToolWindow(window, main); });
}

QString Fixed(double value, int decimals) { return QString::number(value, 'f', decimals); }

bool SetUpInMainWindow(TfrmMain& main, const TTournament& t, const TMatchRecord& record,
                       const std::function<std::optional<std::string>(int entrant)>& pathOf, TModalBoxes& boxes,
                       QWidget* parent) {
  TMatch match = MatchOf(t, record);
  for (size_t k = 0; k < record.Players.size(); ++k) {
    const int entrant = record.Players[k];
    // The colour follows the entrant, not its place in the match: with Players {4, 1}, place 0
    // gets colour 4 and place 1 gets colour 1, so an entrant looks the same in each match.
    match.Players[k].Color = DefaultPlayerColor(entrant);
    if (std::optional<std::string> path = pathOf(entrant)) match.Players[k].ProgramPath = std::move(*path);
  }
  const TSetupResult setup = main.Arena().SetUp(match);
  if (!setup.Ok) {
    boxes.Error(parent, QString::fromStdString(setup.Message));
    return false;
  }
  // Reached only once the arena has accepted the match, so a refusal does not announce one as
  // ready.
  main.ShowMatchReady();
  return true;
}

QLabel* MakeStatusLabel(QWidget* parent, const QString& text) {
  // A status that names a folder is cut in the middle, keeping the end.
  auto* label = new TStatusLabel(text, parent, Qt::ElideMiddle);
  label->setObjectName(QStringLiteral("lblStatus"));
  label->setAccessibleName(text);
  return label;
}

// Both are set together: setText alone would leave a screen reader with the previous status.
void SetStatus(QLabel* label, const QString& text) {
  label->setText(text);
  label->setAccessibleName(text);
}

void EnableWhileIdle(const QList<QWidget*>& controls, QWidget* stop, bool idle) {
  for (QWidget* control : controls) control->setEnabled(idle);
  stop->setEnabled(!idle);
}

// The pairs are linked front to back, (a, b) then (b, c), because each call builds on the one
// before. Lists of none or one do nothing.
void ChainTabOrder(QWidget* window, const QList<QWidget*>& order) {
  for (qsizetype i = 0; i + 1 < order.size(); ++i) window->setTabOrder(order[i], order[i + 1]);
}

// The exchange is atomic, so just the caller that turns posted from false to true queues a call.
// The receiver must clear posted before it reads the news; clearing it afterwards would drop a
// call made in between. The queued connection returns at once, so the worker does not wait for the
// window.
void PostOnce(std::atomic<bool>& posted, QObject* target, std::function<void()> call) {
  if (!posted.exchange(true)) QMetaObject::invokeMethod(target, std::move(call), Qt::QueuedConnection);
}

// The flag goes up before the join, or the caller would wait for the whole run. A thread never
// started or already joined is skipped, so a second call does no harm. The worker must not call
// this on itself, nor wait for the thread that is blocked here.
void StopWorker(std::atomic<bool>* cancel, std::thread& worker) {
  if (cancel) *cancel = true;
  if (worker.joinable()) worker.join();
}

}  // namespace kv
