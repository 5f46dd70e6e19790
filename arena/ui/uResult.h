// The Results dialog: for each player of the current match, the cells it
// owns and its live program counters.
//
// Every time the dialog goes from hidden to visible it counts the owner map
// afresh into the players' Cells and lists one line per player; its lines
// then describe that moment until the next showing.
#pragma once

#include <QDialog>
#include <QString>

#include "arena.h"

class QLabel;
class QListWidget;
class QPushButton;

namespace kv {

class TfrmResult : public QDialog {
  Q_OBJECT

 public:
  explicit TfrmResult(TArena& arena, QWidget* parent = nullptr);

  QPushButton* btnOk;
  QListWidget* lstResults;
  QLabel* lblResults;

  void btnOkClick();
  void FormShow();

 public slots:
  // Escape does nothing: only OK closes the dialog.
  void reject() override {}

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  TArena& arena_;
};

}  // namespace kv
