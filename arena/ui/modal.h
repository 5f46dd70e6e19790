// The modal questions of the arena program: the information and error boxes,
// the one-line input box, the file-open dialog and the colour dialog.
//
// Each question is a std::function, so that tests can answer it without a
// person. The defaults build the windows on Qt. TOpenDialog and TColorDialog
// also keep what the user last accepted, which Qt's static helpers do not:
// the file dialog starts on the file name it last accepted and keeps it when
// cancelled; the colour dialog starts on its last accepted colour (black at
// first) and keeps it when cancelled. Every box gives the keyboard focus
// back to the window that asked once it closes.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

#include "arena.h"
#include "filedialog.h"

class QWidget;

namespace kv {

struct TModalBoxes {
  // A box with one OK button.
  std::function<void(QWidget* parent, const QString& text)> Information;
  std::function<void(QWidget* parent, const QString& text)> Error;
  // A one-line input box with OK and Cancel; Cancel gives the empty text.
  std::function<QString(QWidget* parent, const QString& caption, const QString& prompt, const QString& initial)>
      InputBox;

  // The boxes built on Qt.
  static TModalBoxes Standard();
  // The same, but the information and error boxes carry the title of the
  // window that asks (the tool windows' boxes say which window speaks).
  static TModalBoxes Titled();
};

// FileName is the file name last accepted; empty until a file is accepted.
class TOpenDialog : public TRememberedFile {
 public:
  // Filters as pairs of description and pattern, all separated by "|":
  // "Kravlon Program (*.kvp)|*.kvp".
  QString Filter;
  // The dialog's title.
  QString Caption = QStringLiteral("Open");

  // The question itself: the full path chosen, or nothing when cancelled.
  std::function<std::optional<QString>(QWidget* parent, const QString& filter, const QString& start)> Ask;

  TOpenDialog();
  // The question asks with this dialog's caption: a copy would ask with the original's.
  TOpenDialog(const TOpenDialog&) = delete;
  TOpenDialog& operator=(const TOpenDialog&) = delete;
  // Runs the dialog; returns whether a file was accepted.
  bool Execute(QWidget* parent);

  // The question that takes several files at once: every path chosen, in
  // the dialog's order, or nothing when cancelled. ExecuteMany remembers
  // the last of them as FileName.
  std::function<std::optional<QStringList>(QWidget* parent, const QString& filter, const QString& start)> AskMany;
  std::optional<QStringList> ExecuteMany(QWidget* parent);
};

class TColorDialog {
 public:
  TColor Color = ColorBlack;  // the colour last accepted

  std::function<std::optional<TColor>(QWidget* parent, TColor start)> Ask;

  TColorDialog();
  bool Execute(QWidget* parent);
};

// "Desc (*.x)|*.x|Other|*.y" as Qt's name filters.
QStringList QtNameFilters(const QString& filter);

}  // namespace kv
