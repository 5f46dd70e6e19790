// What a screen reader finds in the five windows: every control a person
// can reach has an accessible name, the named controls say what they are,
// labels are tied to the controls beside them, and the colour swatch and
// the compiler's status bar tell what they show.
#include <QAccessible>
#include <QLabel>
#include <QMetaEnum>
#include <QStatusBar>

#include "fixture.h"
#include "qtfiles.h"
#include "showdialog.h"
#include "uCompile.h"

using kvtest::TFixture;

namespace {

// The roles of controls a person operates; a screen reader reads nothing
// useful for one of these without a name.
bool Interactive(QAccessible::Role role) {
  switch (role) {
    case QAccessible::PushButton:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::ButtonMenu:
    case QAccessible::ButtonDropDown:
    case QAccessible::ComboBox:
    case QAccessible::EditableText:
    case QAccessible::SpinBox:
    case QAccessible::Slider:
    case QAccessible::List:
    case QAccessible::Table:
    case QAccessible::Tree:
    case QAccessible::PageTab:
    case QAccessible::MenuItem:
    case QAccessible::PopupMenu:
      return true;
    default:
      return false;
  }
}

QString RoleName(QAccessible::Role role) {
  const char* key = QMetaEnum::fromType<QAccessible::Role>().valueToKey(role);
  return key ? QString::fromLatin1(key) : QString::number(role);
}

// Calls visit for iface and everything below it in the accessible tree,
// with a path of roles and names that says where it is.
void Walk(QAccessibleInterface* iface, const QString& path,
          const std::function<void(QAccessibleInterface*, const QString&)>& visit, int depth = 0) {
  if (!iface || !iface->isValid() || depth > 12) return;
  const QString here = path + "/" + RoleName(iface->role()) + "(" + iface->text(QAccessible::Name) + ")";
  visit(iface, here);
  for (int i = 0; i < iface->childCount(); ++i) Walk(iface->child(i), here, visit, depth + 1);
}

QAccessibleInterface* Iface(QObject* object) { return QAccessible::queryAccessibleInterface(object); }

}  // namespace

class TestNames : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<TFixture> f;
  std::unique_ptr<kv::TfrmCompile> compiler;
  std::unique_ptr<kv::TfrmAbout> compilerAbout;

  // The five windows (the About dialog once in each program), then the
  // Breakpoints, Memory, Inspector, Chart, Tournament and Evolve windows, all shown,
  // so that what is hidden inside them is really hidden.
  QList<QWidget*> Windows() {
    QList<QWidget*> windows = {&f->Main(),     &f->New(),           &f->Result(),      &f->About(),
                               compiler.get(), compilerAbout.get(), &f->Breakpoints()};
    for (const char* name : {"frmMemory", "frmInspector", "frmChart", "frmTournament", "frmEvolve"}) {
      QWidget* window = f->Main().findChild<QWidget*>(QLatin1String(name));
      if (!window) qFatal("no window %s", name);
      windows << window;
    }
    return windows;
  }

  void ShowAll() {
    for (QWidget* window : Windows())
      if (!window->isVisible()) window->show();
  }

 private slots:
  void init() {
    f = std::make_unique<TFixture>();
    compiler = std::make_unique<kv::TfrmCompile>();
    compilerAbout = std::make_unique<kv::TfrmAbout>();
    compiler->frmAbout = compilerAbout.get();
    ShowAll();
  }

  void cleanup() {
    QCOMPARE(f->answers.Unexpected, QStringList());
    compiler.reset();
    compilerAbout.reset();
    f.reset();
  }

  // Walks every widget of each window, and everything the accessible tree
  // holds below it (menu items, the parts of the combo box), in every run
  // state of the main window: some controls only exist or show later.
  void everyInteractiveControlHasAName() {
    QStringList unnamed;
    int interactive = 0;
    auto check = [&] {
      ShowAll();
      for (QWidget* window : Windows()) {
        QList<QWidget*> widgets = window->findChildren<QWidget*>();
        widgets.prepend(window);
        for (QWidget* widget : widgets) {
          if (widget->window() != window) continue;
          Walk(Iface(widget), window->objectName() + ":" + widget->objectName(),
               [&](QAccessibleInterface* iface, const QString& path) {
                 if (!Interactive(iface->role()) || iface->state().invisible) return;
                 ++interactive;
                 if (iface->text(QAccessible::Name).trimmed().isEmpty()) unnamed << path;
               });
        }
      }
    };
    check();
    // The drop-down parts show only when opened.
    f->Main().mnuGame->popup(f->Main().mapToGlobal(QPoint(10, 10)));
    f->New().cmbIllegal->showPopup();
    check();
    f->New().cmbIllegal->hidePopup();
    f->Main().mnuGame->hide();
    f->AddPlayer("Ann", f->Image("Ann", kvtest::JumpOnSpot), 0x1e90ff);
    f->New().btnOk->click();
    check();
    QVERIFY(f->PlayWith([&] {
      check();
      f->Main().btnStop->click();
    }));
    check();
    unnamed.removeDuplicates();
    QVERIFY2(unnamed.isEmpty(), qPrintable("without a name:\n" + unnamed.join('\n')));
    // The walk reached the controls: buttons, lists, edits, menu items.
    QVERIFY2(interactive > 40, qPrintable(QString::number(interactive)));
  }

  // The names a screen reader reads, and the label each control is tied to
  // (a screen reader finds the label through the accessible relation).
  void names_data() {
    QTest::addColumn<int>("window");
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("label");
    QTest::addColumn<int>("role");
    // Window numbers as in Windows().
    QTest::newRow("play button") << 0 << "btnPlayPause" << "Start execution" << "" << int(QAccessible::PushButton);
    QTest::newRow("stop button") << 0 << "btnStop" << "Stop execution" << "" << int(QAccessible::PushButton);
    QTest::newRow("results button") << 0 << "btnResults" << "Results..." << "" << int(QAccessible::PushButton);
    QTest::newRow("memory picture") << 0 << "imgMem" << "Virtual memory" << "" << int(QAccessible::Graphic);
    QTest::newRow("player list") << 1 << "lstPlayers" << "Players in game" << "lblPlayerInGameLabel"
                                 << int(QAccessible::List);
    QTest::newRow("program") << 1 << "edtProgram" << "Program" << "lblProgramPathLabel"
                             << int(QAccessible::EditableText);
    QTest::newRow("choose color") << 1 << "btnChooseColor" << "Choose..." << "Label1" << int(QAccessible::PushButton);
    // On Linux Qt reads out a combo box's text as its name and its label
    // through the relation.
    QTest::newRow("illegal limit") << 1 << "cmbIllegal" << "10" << "Label2" << int(QAccessible::ComboBox);
    QTest::newRow("limit text") << 1 << "cmbIllegal/" << "Illegal instructions allowed until program counter dies:"
                                << "" << int(QAccessible::EditableText);
    QTest::newRow("swatch") << 1 << "pnlColor" << "Color: white" << "" << -1;
    QTest::newRow("result list") << 2 << "lstResults" << "Results" << "lblResults" << int(QAccessible::List);
    QTest::newRow("logo") << 3 << "imgLogo" << "Kravlon logo" << "" << int(QAccessible::Graphic);
    QTest::newRow("copy url") << 3 << "btnCopyURL" << "Copy URL to clipboard" << "" << int(QAccessible::PushButton);
    QTest::newRow("status line") << 0 << "stbMain" << "No match set up: Game > New... or drop program images here" << "" << int(QAccessible::StatusBar);
    QTest::newRow("breakpoint list") << 6 << "lstBreakpoints" << "Breakpoints" << "lblBreakpoints"
                                     << int(QAccessible::List);
    QTest::newRow("breakpoint kind") << 6 << "cmbKind" << "Before a round with a PC at the address" << "lblKind"
                                     << int(QAccessible::ComboBox);
    QTest::newRow("breakpoint address") << 6 << "spnAddress" << "Address" << "lblAddress" << int(QAccessible::SpinBox);
    QTest::newRow("source file") << 4 << "edtSourceFile" << "Source File" << "lblSourceFileLabel"
                                 << int(QAccessible::EditableText);
  }

  void names() {
    QFETCH(int, window);
    QFETCH(QString, control);
    QFETCH(QString, name);
    QFETCH(QString, label);
    QFETCH(int, role);
    // "name/" is the edit inside the combo box of that name.
    QWidget* w = Windows()[window]->findChild<QWidget*>(control.chopped(control.endsWith('/') ? 1 : 0));
    QVERIFY(w);
    if (control.endsWith('/')) w = static_cast<QComboBox*>(w)->lineEdit();
    QAccessibleInterface* iface = Iface(w);
    QVERIFY(iface);
    QCOMPARE(iface->text(QAccessible::Name), name);
    if (role >= 0) QCOMPARE(int(iface->role()), role);
    if (label.isEmpty()) return;
    auto* labelWidget = Windows()[window]->findChild<QLabel*>(label);
    QVERIFY(labelWidget);
    QCOMPARE(labelWidget->buddy(), w);
    // Qt names a list by its accessible name only and relates no label to it.
    if (role == QAccessible::List) return;
    bool related = false;
    for (const auto& [other, relation] : iface->relations(QAccessible::Label))
      related = related || other->object() == labelWidget;
    QVERIFY2(related, "the label is not the control's accessible label");
  }

  // The picture and the controls whose text alone says too little carry a
  // description.
  void descriptions() {
    const QString picture = Iface(f->Main().imgMem)->text(QAccessible::Description);
    for (const char* word : {"80000", "one pixel per cell", "color"})
      QVERIFY2(picture.contains(QLatin1String(word)), qPrintable(picture));
    for (QWidget* w : {static_cast<QWidget*>(f->New().btnChooseProgram), static_cast<QWidget*>(f->New().btnChooseColor),
                       static_cast<QWidget*>(f->Main().btnStop), static_cast<QWidget*>(compiler->btnChooseSourceFile)})
      QVERIFY2(!Iface(w)->text(QAccessible::Description).isEmpty(), qPrintable(w->objectName()));
  }

  // The swatch says the colour it shows, after every change.
  void swatchSaysItsColor() {
    auto swatch = [&] { return Iface(f->New().pnlColor)->text(QAccessible::Name); };
    QCOMPARE(swatch(), QString("Color: white"));
    const QList<std::pair<kv::TColor, QString>> colors = {{0x1e90ff, "Color: #1e90ff, blue"},
                                                      {0xff0000, "Color: #ff0000, red"},
                                                      {0xffa500, "Color: #ffa500, orange"},
                                                      {0xffff00, "Color: #ffff00, yellow"},
                                                      {0x00ff00, "Color: #00ff00, green"},
                                                      {0x00ffff, "Color: #00ffff, cyan"},
                                                      {0x8000ff, "Color: #8000ff, purple"},
                                                      {0xff00ff, "Color: #ff00ff, magenta"},
                                                      {0xff0040, "Color: #ff0040, red"},
                                                      {0x808080, "Color: #808080, gray"},
                                                      {0x100000, "Color: #100000, near black"},
                                                      {0x202020, "Color: #202020, near black"},
                                                      {0xffffff, "Color: white"}};
    f->AddPlayer("Ann", std::nullopt);
    for (const auto& [color, words] : colors) {
      f->answers.Colors.push_back(color);
      f->New().btnChooseColor->click();
      QCOMPARE(swatch(), words);
    }
    f->New().btnDeletePlayer->click();
    QCOMPARE(swatch(), QString("Color: black"));
  }

  // Qt paints the status bar's message; its accessible name carries it.
  void statusBarReadsItsMessage() {
    QTemporaryDir dir;
    const QString source = dir.filePath("imp.kvs");
    kvtest::WriteBytes(source, "JMP(top) top\n");
    compiler->ExecuteOpenDialog = [&](const QStringList&, const QString&) { return std::optional<QString>(source); };
    compiler->btnChooseSourceFile->click();
    QCOMPARE(Iface(compiler->StatusBar)->text(QAccessible::Name), QString("Source file \"imp.kvs\" loaded."));
    compiler->btnCompile->click();
    QCOMPARE(Iface(compiler->StatusBar)->text(QAccessible::Name), QString("Compiled 2 cells"));
  }
};

QTEST_MAIN(TestNames)
#include "names_test.moc"
