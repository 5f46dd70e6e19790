#include "uResult.h"

#include <QCloseEvent>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QShowEvent>

#include "formfont.h"
#include "windowhints.h"

namespace kv {

TfrmResult::TfrmResult(TArena& arena, QWidget* parent) : QDialog(parent), arena_(arena) {
  setObjectName(QStringLiteral("frmResult"));
  setWindowTitle(QStringLiteral("Results"));
  // A title bar without any buttons: only OK closes the dialog.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint);
  setModal(false);
  setFont(FormFont());
  setFixedSize(334, 290);

  btnOk = new QPushButton(QStringLiteral("Ok"), this);
  btnOk->setObjectName(QStringLiteral("btnOk"));
  btnOk->setGeometry(135, 256, 75, 25);
  btnOk->setDefault(true);

  lstResults = new QListWidget(this);
  lstResults->setObjectName(QStringLiteral("lstResults"));
  lstResults->setGeometry(8, 24, 317, 221);

  lblResults = new QLabel(QStringLiteral("Results"), this);
  lblResults->setObjectName(QStringLiteral("lblResults"));
  lblResults->setTextFormat(Qt::PlainText);
  lblResults->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  lblResults->setGeometry(8, 8, 35, 13);
  lblResults->resize(std::max(35, lblResults->fontMetrics().horizontalAdvance(lblResults->text()) + 2), 13);

  // A screen reader names the list after its label.
  lblResults->setBuddy(lstResults);
  lstResults->setAccessibleName(lblResults->text());

  setTabOrder(btnOk, lstResults);
  connect(btnOk, &QPushButton::clicked, this, &TfrmResult::btnOkClick);
}

void TfrmResult::btnOkClick() { hide(); }

void TfrmResult::FormShow() {
  lstResults->clear();
  arena_.CountCells();
  for (int i = 0; i < arena_.PlayerCount && i < MaxPlayers; ++i)
    lstResults->addItem(QString::fromStdString(ResultLine(arena_.Players[static_cast<size_t>(i)])));
}

void TfrmResult::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Spontaneous show events come from the window system (a restore after
  // minimising), not from showing the hidden dialog.
  if (event->spontaneous()) return;
  NoTitleButtons(this);
  FormShow();
}

void TfrmResult::closeEvent(QCloseEvent* event) {
  // No close box: the window manager's close request is refused too.
  event->ignore();
}

}  // namespace kv
