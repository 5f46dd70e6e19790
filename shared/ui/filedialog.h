// The file questions of both programs: one Qt file dialog, set up from a
// description, and the file name each question remembers.
//
// A question remembers the name the user last accepted for as long as the
// program runs, never in the settings: it starts on that name next time, and
// a cancelled question keeps it. Before anything was accepted it starts
// where its window says (the file being edited, say), or on Qt's default.
#pragma once

#include <QFileDialog>
#include <QString>
#include <QStringList>

#include <optional>

class QWidget;

namespace kv {

struct TFileQuestion {
  QString ObjectName;       // for tests and screen readers; may be empty
  QString Caption;          // empty: Qt's own words
  QStringList NameFilters;  // Qt's form: "PNG picture (*.png)"
  QFileDialog::AcceptMode Mode = QFileDialog::AcceptOpen;  // open an existing file, or save (asks before replacing)
  QString DefaultSuffix;    // added to a name typed without one, when saving
  // Qt's own dialog rather than the platform's, so that the filter
  // descriptions read the same everywhere.
  bool QtOwnDialog = false;
};

// The dialog of question, starting on start; the caller owns it.
QFileDialog* MakeFileDialog(QWidget* parent, const TFileQuestion& question, const QString& start);

// Asks question and waits: the accepted path, or nothing when cancelled. The
// keyboard focus goes back to parent's window.
std::optional<QString> AskFileName(QWidget* parent, const TFileQuestion& question, const QString& start);

// The name a question last accepted.
class TRememberedFile {
 public:
  QString FileName;  // empty until a name is accepted

  // Where the question starts: the name last accepted, else fallback.
  QString Start(const QString& fallback = {}) const { return FileName.isEmpty() ? fallback : FileName; }
  // Keeps an accepted name and passes the answer on.
  std::optional<QString> Remember(std::optional<QString> answer) {
    if (answer) FileName = *answer;
    return answer;
  }
};

}  // namespace kv
