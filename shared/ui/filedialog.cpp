/*
 * Builds a Qt file dialog from a question's description and runs it modally. Asking goes through
 * the same builder, waits in exec(), hands the focus back and gives the first selected path.
 */
#include "filedialog.h"

#include <memory>

#include "showdialog.h"

namespace kv {

QFileDialog* MakeFileDialog(QWidget* parent, const TFileQuestion& question, const QString& start) {
  auto* dialog = new QFileDialog(parent, question.Caption);
  if (!question.ObjectName.isEmpty()) dialog->setObjectName(question.ObjectName);
  if (question.QtOwnDialog) {
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setOption(QFileDialog::HideNameFilterDetails);
  }
  dialog->setAcceptMode(question.Mode);
  // Saving needs AnyFile, because ExistingFile would refuse a name that does not exist yet.
  dialog->setFileMode(question.Mode == QFileDialog::AcceptOpen ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
  if (!question.NameFilters.isEmpty()) dialog->setNameFilters(question.NameFilters);
  if (!question.DefaultSuffix.isEmpty()) dialog->setDefaultSuffix(question.DefaultSuffix);
  if (!start.isEmpty()) dialog->selectFile(start);
  return dialog;
}

std::optional<QString> AskFileName(QWidget* parent, const TFileQuestion& question, const QString& start) {
  // Deleted on return even though parent is its Qt parent, so repeated questions do not pile up as
  // children.
  const std::unique_ptr<QFileDialog> dialog(MakeFileDialog(parent, question, start));
  const bool accepted = dialog->exec() == QDialog::Accepted;
  ReturnFocus(parent);
  if (!accepted || dialog->selectedFiles().isEmpty()) return std::nullopt;
  return dialog->selectedFiles().constFirst();
}

}  // namespace kv
