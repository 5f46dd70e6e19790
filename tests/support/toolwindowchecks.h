// Checks the tests of the tool windows (Tournament, Evolve) share: screen
// reader names, access letters, the Tab order, an access letter pressed,
// and the tables of files that are and are not programs. Header only, for Qt
// Test programs; each check names what is wrong, or nothing when all is
// well, so that the test says it with QVERIFY2.
#pragma once

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QByteArray>
#include <QCheckBox>
#include <QLabel>
#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <QtTest>

namespace kvtest {

// The controls of window the keyboard reaches that a screen reader has no
// name for (the inner line edit of a spin box counts as its box).
inline QStringList UnnamedControls(QWidget* window) {
  QStringList unnamed;
  for (QWidget* widget : window->findChildren<QWidget*>()) {
    if (widget->focusPolicy() == Qt::NoFocus || !widget->isVisibleTo(window) || widget->focusProxy()) continue;
    if (widget->parentWidget() && qobject_cast<QAbstractSpinBox*>(widget->parentWidget())) continue;
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(widget);
    if (!iface || iface->text(QAccessible::Name).trimmed().isEmpty()) unnamed << widget->objectName();
  }
  return unnamed;
}

// An access letter taken twice among the labels and buttons of window, or
// (with labelsNeedBuddies) a label with a letter that points at nothing.
inline QString AccessLetterProblem(QWidget* window, bool labelsNeedBuddies) {
  QStringList letters;
  for (QWidget* widget : window->findChildren<QWidget*>()) {
    QString text;
    if (auto* label = qobject_cast<QLabel*>(widget)) {
      text = label->text();
      if (labelsNeedBuddies && text.contains('&') && !label->buddy()) return label->objectName() + " has no buddy";
    }
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) text = button->text();
    const qsizetype at = text.indexOf(QRegularExpression(QStringLiteral("&[^&]")));
    if (at < 0) continue;
    const QString letter = text.mid(at + 1, 1).toLower();
    if (letters.contains(letter)) return "Alt+" + letter + " twice: " + text;
    letters << letter;
  }
  return {};
}

// The first of expected that Tab does not reach in its place, going round
// window's focus chain from expected's first (enabled, visible controls
// that take Tab, spin boxes' inner edits left out), with the chain met.
inline QString TabOrderProblem(QWidget* window, const QList<QWidget*>& expected) {
  QList<QWidget*> chain;
  QWidget* first = expected.front();
  QWidget* next = first;
  do {
    const bool inner = next->parentWidget() && qobject_cast<QAbstractSpinBox*>(next->parentWidget());
    if (!inner && next->isEnabled() && next->isVisibleTo(window) && next->focusPolicy() & Qt::TabFocus) chain << next;
    next = next->nextInFocusChain();
  } while (next != first);
  QStringList names;
  for (QWidget* widget : chain) names << widget->objectName();
  for (int k = 0; k < expected.size(); ++k)
    if (chain.indexOf(expected[k]) != k) return expected[k]->objectName() + " in " + names.join(", ");
  return {};
}

// Shows main (as in the program: its menu bar's letters only count while
// it is) and window, through the menu item open; presses Alt+key with the
// focus on start and checks that it reaches the control named control (a
// check box is ticked or unticked by it). Test macros: the caller stops on
// a failure.
inline void PressAccessLetter(QWidget* main, QAction* open, QWidget* window, QWidget* start, int key,
                              const QString& control) {
  main->show();
  QVERIFY(QTest::qWaitForWindowExposed(main));
  open->trigger();
  QVERIFY(QTest::qWaitForWindowActive(window));
  start->setFocus();
  QWidget* target = window->findChild<QWidget*>(control);
  QVERIFY(target);
  auto* box = qobject_cast<QCheckBox*>(target);
  const bool ticked = box && box->isChecked();
  QTest::keyClick(QApplication::focusWidget(), Qt::Key(key), Qt::AltModifier);
  if (box) QTRY_COMPARE(box->isChecked(), !ticked);
  QTRY_VERIFY2(QApplication::focusWidget() == target || target->isAncestorOf(QApplication::focusWidget()),
               qPrintable(QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : "nothing"));
}

// The columns name, bytes (null: no such file) and message, and a row for
// each kind of file that is no program, with the start of its reason after
// the quoted path, as kravlon-tournament words it.
inline void BadImageFileRows() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<QByteArray>("bytes");
  QTest::addColumn<QString>("message");
  QTest::newRow("broken source") << "open.Kvs" << QByteArray("CPY_VAL(a 1 2\n") << "cannot be compiled: ";
  QTest::newRow("missing") << "missing.kvp" << QByteArray() << "cannot be read: ";
}

// Rows in the columns of BadImageFileRows (the message empty) of files that
// are programs as kravlon-tournament and kravlon-run take them: an image
// with a part of a cell after its last whole one, a source whose name ends
// in upper case, and what no tool refuses (nothing, text under an image's
// name).
inline void GoodProgramFileRows() {
  QTest::newRow("nine bytes") << "nine.kvp" << QByteArray("\x0e\0\0\0\0\0\0\0\x07", 9) << "";
  QTest::newRow("upper-case source") << "JUMP.KVS" << QByteArray("JMP 0\n") << "";
  QTest::newRow("empty") << "empty.kvp" << QByteArray("") << "";
  QTest::newRow("text") << "notes.kvp" << QByteArray("hello world!") << "";
}

}  // namespace kvtest
