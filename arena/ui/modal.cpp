/*
 * Asks the user through modal dialogs and hands back plain values. Each question is held in a
 * replaceable function object; constructors and factories fill in the Qt versions, and the Execute
 * methods call whatever is installed, then keep the answer for next time. The Qt versions block in
 * exec() and afterwards call ReturnFocus with the parent, on cancel as well as on accept.
 */
#include "modal.h"

#include <QColorDialog>
#include <QCoreApplication>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>

#include <memory>

#include "showdialog.h"

namespace kv {

namespace {

void Box(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text) {
  QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
  // Qt would otherwise guess the format, and a text holding something like markup could be
  // rendered as rich text.
  box.setTextFormat(Qt::PlainText);
  box.exec();
  ReturnFocus(parent);
}

}  // namespace

TModalBoxes TModalBoxes::Standard() {
  TModalBoxes boxes;
  boxes.Information = [](QWidget* parent, const QString& text) {
    Box(parent, QMessageBox::Information, QCoreApplication::applicationName(), text);
  };
  boxes.Error = [](QWidget* parent, const QString& text) {
    Box(parent, QMessageBox::Critical, QStringLiteral("Error"), text);
  };
  boxes.InputBox = [](QWidget* parent, const QString& caption, const QString& prompt, const QString& initial) {
    QInputDialog dialog(parent);
    dialog.setWindowTitle(caption);
    dialog.setLabelText(prompt);
    dialog.setTextValue(initial);
    const bool accepted = dialog.exec() == QDialog::Accepted;
    ReturnFocus(parent);
    // Cancel gives a null QString, which isEmpty() also reports, so a caller testing only that
    // cannot tell it from an accepted empty field.
    return accepted ? dialog.textValue() : QString();
  };
  return boxes;
}

TModalBoxes TModalBoxes::Titled() {
  // Starting from Standard keeps its InputBox; just the two message boxes are replaced.
  TModalBoxes boxes = Standard();
  const auto titled = [](QMessageBox::Icon icon) {
    // The icon is captured by value because the returned function outlives this call. The title is
    // looked up at each showing, so it follows the window's current caption.
    return [icon](QWidget* parent, const QString& text) {
      const QString title = parent && !parent->window()->windowTitle().isEmpty() ? parent->window()->windowTitle()
                                                                                 : QCoreApplication::applicationName();
      Box(parent, icon, title, text);
    };
  };
  boxes.Information = titled(QMessageBox::Information);
  boxes.Error = titled(QMessageBox::Critical);
  return boxes;
}

QStringList QtNameFilters(const QString& filter) {
  QStringList result;
  const QStringList parts = filter.split(QLatin1Char('|'));
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    const QString& description = parts[i];
    const QString patterns = QString(parts[i + 1]).replace(QLatin1Char(';'), QLatin1Char(' '));
    // Qt reads the patterns from the last parentheses of a filter.
    result << (description.endsWith(QLatin1Char(')')) ? description
                                                       : description + QStringLiteral(" (") + patterns + QLatin1Char(')'));
  }
  return result;
}

TOpenDialog::TOpenDialog() {
  // The dialog lives as long as the window that holds it, as this question does.
  Ask = [this](QWidget* parent, const QString& filter, const QString& start) -> std::optional<QString> {
    TFileQuestion question;
    // Read through this at the time of asking, so a Caption set after construction still counts.
    question.Caption = Caption;
    question.NameFilters = QtNameFilters(filter);
    return AskFileName(parent, question, start);
  };
  AskMany = [this](QWidget* parent, const QString& filter, const QString& start) -> std::optional<QStringList> {
    TFileQuestion question;
    question.Caption = Caption;
    question.NameFilters = QtNameFilters(filter);
    // Owned here, so the dialog is deleted on either return instead of staying with its parent
    // until that goes.
    const std::unique_ptr<QFileDialog> dialog(MakeFileDialog(parent, question, start));
    dialog->setFileMode(QFileDialog::ExistingFiles);
    const bool accepted = dialog->exec() == QDialog::Accepted;
    ReturnFocus(parent);
    if (!accepted || dialog->selectedFiles().isEmpty()) return std::nullopt;
    return dialog->selectedFiles();
  };
}

bool TOpenDialog::Execute(QWidget* parent) {
  return Remember(Ask(parent, Filter, Start())).has_value();
}

std::optional<QStringList> TOpenDialog::ExecuteMany(QWidget* parent) {
  std::optional<QStringList> chosen = AskMany(parent, Filter, Start());
  // An installed AskMany may answer with an empty list; it counts as a cancel, and constLast below
  // needs at least one element.
  if (!chosen || chosen->isEmpty()) return std::nullopt;
  Remember(chosen->constLast());
  return chosen;
}

TColorDialog::TColorDialog() {
  Ask = [](QWidget* parent, TColor start) -> std::optional<TColor> {
    // TColor carries red, green and blue in its low 24 bits, while Qt's value has alpha above
    // them: 0x336699 goes in as 0xFF336699, and the mask below takes the alpha off again.
    QColorDialog dialog(QColor::fromRgb(0xFF000000u | start), parent);
    const bool accepted = dialog.exec() == QDialog::Accepted;
    ReturnFocus(parent);
    if (!accepted) return std::nullopt;
    return static_cast<TColor>(dialog.selectedColor().rgb() & 0xFFFFFFu);
  };
}

bool TColorDialog::Execute(QWidget* parent) {
  const std::optional<TColor> chosen = Ask(parent, Color);
  if (!chosen) return false;
  // Masked again because Ask can be replaced by a function that leaves higher bits set. After a
  // cancel Color keeps its old value.
  Color = *chosen & 0xFFFFFFu;
  return true;
}

}  // namespace kv
