/*
 * Drives the main form and TForm2 as a keyboard or screen reader user would, and checks what Qt's
 * accessibility layer reports. Most tests build a Program, bring it up through Start, then find
 * controls by object name. Keys are sent as synthetic events, and outside effects such as dialogs
 * and opened files are read back from the program's recorder. Files the program needs are written
 * before Start.
 */
#include "Unit2.h"
#include "mysys.h"
#include "qtform1.h"
#include "uitest.h"

#include <QAccessible>
#include <QAction>
#include <QLineEdit>
#include <QMenuBar>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <memory>

namespace {

// Starts the window shown and active, handling events at every step of a command.
[[nodiscard]] bool Start(Program& program) {
    Form1Setup setup = program.Setup();
    setup.options.eventInterval = std::chrono::milliseconds(0);
    // The setup is moved away here, so it has to be adjusted first. A failed start skips Show and
    // gives false.
    return program.Start(std::move(setup)) && program.Show(true);
}

// Gives null when no widget has that name, so callers test the result first. Qt keeps the
// interface in its own cache; callers must not delete it.
QAccessibleInterface* Interface(QWidget& form, const QString& name) {
    auto* control = form.findChild<QWidget*>(name);
    return control != nullptr ? QAccessible::queryAccessibleInterface(control) : nullptr;
}

// The names of the controls that the relation ties the control to.
QStringList Related(QAccessibleInterface* control, QAccessible::Relation relation) {
    QStringList names;
    // The relation is already filtered by the call, so kind goes unused. Callers compare the whole
    // list, which makes a surplus relation fail just as a missing one does.
    for (const auto& [other, kind] : control->relations(relation)) {
        names << other->object()->objectName();
    }
    return names;
}

// Shared by two rows: Label1 shows this text and Memo1 takes it as its name.
const QString exclusionLabel = "Исключаемые папки или любые символы например если добавить \"noscan\" то "
                               "исключаются все файлы или папки "
                               "в которых присутствует \"noscan\"";

} // namespace

class AccessibleTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this before each test and each data row, so work left in WorkList by one run
    // can't reach the next.
    void init() { WorkList.clear(); }
    void everyControlNamed_data();
    void everyControlNamed();
    void countersRead();
    void pickerKeys_data();
    void pickerKeys();
    void checkBoxesBySpace();
    void menuByKeys_data();
    void menuByKeys();
    void aboutClosedByEscape();
};

void AccessibleTest::everyControlNamed_data() {
    QTest::addColumn<QString>("control");
    QTest::addColumn<int>("role");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("labelledBy"); // empty: no label
    QTest::addColumn<QString>("description");

    // The control's name doubles as the row's name, so a failure tells which control it was. The
    // role travels as int to match its column.
    const auto row = [](const char* control, QAccessible::Role role, const QString& name,
                        const QString& label = {}, const QString& description = {}) {
        QTest::newRow(control) << control << int(role) << name << label << description;
    };
    row("Edit2", QAccessible::EditableText, "Сканируемая папка", "Label8", "F4: выбрать папку");
    row("SpeedButton1", QAccessible::Button, "Выбрать сканируемую папку", {}, "F4 в поле папки");
    row("Button6", QAccessible::Button, "Сохранить сканируемую папку");
    row("ListBox1", QAccessible::List, "Библиотека mp3");
    row("Button1", QAccessible::Button, "Сканирование Mp3 ");
    row("Button2", QAccessible::Button, "Сохранить библиотеку mp3");
    row("Label4", QAccessible::StaticText, "Search");
    // A counter with no number yet reads as its caption alone; countersRead covers the form with a
    // number.
    row("Label5", QAccessible::StaticText, "Search", "Label4");
    row("Label6", QAccessible::StaticText, "Scan");
    row("Label7", QAccessible::StaticText, "Scan", "Label6");
    row("Label1", QAccessible::StaticText, exclusionLabel);
    row("Memo1", QAccessible::EditableText, exclusionLabel, "Label1");
    row("Button7", QAccessible::Button, "Добавить папку");
    row("Button3", QAccessible::Button, "Сохранить исключаемые папки");
    row("Label3", QAccessible::StaticText, "Сгенерированый m3u");
    row("ListBox2", QAccessible::List, "Сгенерированый m3u");
    row("Edit1", QAccessible::EditableText, "Сколько генерировать песен", "Label2");
    row("Label2", QAccessible::StaticText, "Сколько генерировать песен");
    row("BitBtn1", QAccessible::Button, "Генерировать m3u ");
    row("Button5", QAccessible::Button, "Запустить m3u");
    row("CheckBox2", QAccessible::CheckBox, "Запустить m3u после генерации");
    row("CheckBox1", QAccessible::CheckBox, "Выйти из программы после запуска ");
}

void AccessibleTest::everyControlNamed() {
    QFETCH(QString, control);
    QFETCH(int, role);
    QFETCH(QString, name);
    QFETCH(QString, labelledBy);
    QFETCH(QString, description);

    Program program;
    QVERIFY(Start(program));
    QtForm1& form = program.Form();

    QAccessibleInterface* iface = Interface(form, control);
    QVERIFY(iface != nullptr);
    QCOMPARE(int(iface->role()), role);
    QCOMPARE(iface->text(QAccessible::Name), name);
    QCOMPARE(iface->text(QAccessible::Description), description);
    // Lists tell of their label only from the label's side.
    if (!labelledBy.isEmpty()) {
        QCOMPARE(Related(iface, QAccessible::Label), QStringList{labelledBy});
    }
    // Both directions must agree: Edit2 names Label8, and Label8 names Edit2 and nothing else. The
    // ListBox2 row has an empty labelledBy, so its label is supplied here and checked from that
    // side alone.
    if (!labelledBy.isEmpty() || control == "ListBox2") {
        QAccessibleInterface* label = Interface(form, control == "ListBox2" ? "Label3" : labelledBy);
        QVERIFY(label != nullptr);
        QCOMPARE(Related(label, QAccessible::Labelled), QStringList{control});
    }
    // Nothing drawn changed: the window's own texts are the design's.
    if (auto* button = form.findChild<QAbstractButton*>(control)) {
        // Both sides are true for Button2, Button3 and Button6 and false for the other buttons.
        // Check boxes pass through here too, being QAbstractButtons.
        QCOMPARE(button->text().startsWith("Сохранить"), name.startsWith("Сохранить"));
    }
}

void AccessibleTest::countersRead() {
    Program program;
    const QString dir = program.Path();
    const QString music = dir + "/music";
    for (int i = 0; i < 30; ++i) {
        QVERIFY(QDir().mkpath(QString("%1/%2").arg(music).arg(i)));
        QVERIFY(WriteBytes(QString("%1/%2/song.mp3").arg(music).arg(i), "x"));
    }
    // With the 30 songs this makes 31 mp3 files, and it is the one whose name holds the exclusion
    // word. The final counters are expected at 31 and 30.
    QVERIFY(WriteBytes(music + "/0/noscan.mp3", "x"));
    QVERIFY(QDir(dir).mkpath("ini"));
    // The folder to scan and the exclusion word reach the program through these two files.
    QVERIFY(WriteBytes(dir + "/ini/path.ini", (music + "\r\n").toUtf8()));
    QVERIFY(WriteBytes(dir + "/ini/iskl.ini", "noscan\r\n"));
    QVERIFY(Start(program));
    QtForm1& form = program.Form();
    auto* scan = form.findChild<QPushButton*>("Button1");
    QVERIFY(scan != nullptr);

    // The counter climbs with the walk: it is read with the number it shows meanwhile.
    auto* counter = form.findChild<QLabel*>("Label5");
    QVERIFY(counter != nullptr);
    QStringList misread;
    int looks = 0;
    // Declared after the locals its handler captures by reference, so it is destroyed before them,
    // also when a QVERIFY returns early.
    QTimer look;
    connect(&look, &QTimer::timeout, [&] {
        ++looks;
        const QString shown = counter->text();
        const QString read = Interface(form, "Label5")->text(QAccessible::Name);
        // A shown "12" must be read as "Search: 12", an empty counter as plain "Search".
        if (read != (shown.isEmpty() ? "Search" : "Search: " + shown)) {
            // Mismatches are collected, since a QVERIFY in the handler would return from the
            // handler only and let the test run on.
            misread << shown + " read as " + read;
        }
    });
    // A zero interval fires on every pass of event handling. The scan runs inside keyClick, so the
    // handler sees the counter midway only because Start makes the scan handle events at every
    // step.
    look.start(0);
    scan->setFocus();
    QTest::keyClick(scan, Qt::Key_Space);
    look.stop();

    // Without a single look the empty misread list would prove nothing.
    QVERIFY(looks > 0);
    QCOMPARE(misread, QStringList{});
    QCOMPARE(Interface(form, "Label5")->text(QAccessible::Name), QString("Search: 31"));
    QCOMPARE(Interface(form, "Label7")->text(QAccessible::Name), QString("Scan: 30"));
    QCOMPARE(program.recorder.events, QStringList{});
}

void AccessibleTest::pickerKeys_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("focused");
    QTest::addColumn<int>("dialogs");

    QTest::newRow("F4 in the folder") << int(Qt::Key_F4) << 0 << "Edit2" << 1;
    QTest::newRow("Alt+Down in the folder") << int(Qt::Key_Down) << int(Qt::AltModifier) << "Edit2" << 1;
    // The key belongs to the folder field, so from Edit1 no dialog may open.
    QTest::newRow("F4 elsewhere") << int(Qt::Key_F4) << 0 << "Edit1" << 0;
    QTest::newRow("Space on the exclusion picker") << int(Qt::Key_Space) << 0 << "Button7" << 1;
}

void AccessibleTest::pickerKeys() {
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QString, focused);
    QFETCH(int, dialogs);

    Program program;
    QVERIFY(Start(program));
    QtForm1& form = program.Form();
    auto* start = form.findChild<QWidget*>(focused);
    QVERIFY(start != nullptr);
    start->setFocus(Qt::TabFocusReason);

    // Sent to the window, not to a widget, so the focus set above decides who receives it.
    QTest::keyClick(form.windowHandle(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));

    // The list holds the word as many times as dialogs says: 0 gives an empty list, 1 gives one
    // entry.
    QCOMPARE(program.recorder.events, QStringList(dialogs, "dialog"));
    // The focus comes back where the user left it.
    QCOMPARE(QApplication::focusWidget(), start);
}

void AccessibleTest::checkBoxesBySpace() {
    Program program;
    QVERIFY(Start(program));
    QtForm1& form = program.Form();
    for (const char* name : {"CheckBox1", "CheckBox2"}) {
        auto* box = form.findChild<QCheckBox*>(name);
        QVERIFY(box != nullptr);
        box->setFocus(Qt::TabFocusReason);
        // Both boxes start checked. Two presses bring each back, which is why LaunchAfterGenerate
        // is still true at the end.
        QVERIFY(box->isChecked());
        QTest::keyClick(form.windowHandle(), Qt::Key_Space);
        QVERIFY2(!box->isChecked(), name);
        QTest::keyClick(form.windowHandle(), Qt::Key_Space);
        QVERIFY2(box->isChecked(), name);
    }
    QCOMPARE(form.LaunchAfterGenerate(), true);
}

void AccessibleTest::menuByKeys_data() {
    QTest::addColumn<int>("rights"); // Right presses after the menu bar is entered
    QTest::addColumn<bool>("about");
    QTest::newRow("help") << 0 << false;
    QTest::newRow("about") << 1 << true;
}

void AccessibleTest::menuByKeys() {
    QFETCH(int, rights);
    QFETCH(bool, about);

    Program program;
    const QString page = program.Path() + "/Read_me.htm";
    QVERIFY(WriteBytes(page, "<html></html>"));
    QVERIFY(Start(program));
    QtForm1& form = program.Form();
    // A failed check returns early, and this still closes the window. It is declared after
    // program, so it runs before the program is torn down. In the help row Form2 may be null.
    const auto forgetAbout = qScopeGuard([] {
        if (Form2 != nullptr) {
            Form2->close();
        }
    });
    auto* bar = form.findChild<QMenuBar*>("MainMenu1");
    QVERIFY(bar != nullptr);
    form.findChild<QWidget*>("Edit1")->setFocus(Qt::TabFocusReason);

    // Alt alone enters the menu bar, as on Windows.
    QTest::keyPress(QApplication::focusWidget(), Qt::Key_Alt, Qt::AltModifier);
    // The bar reacts to the release, provided the press carried the Alt modifier and no other key
    // came between.
    QTest::keyRelease(QApplication::focusWidget(), Qt::Key_Alt, Qt::NoModifier);
    // Entry lands on the first action, so 0 Right presses choose help and 1 chooses about.
    QCOMPARE(bar->activeAction(), bar->actions().front());
    for (int i = 0; i < rights; ++i) {
        QTest::keyClick(bar, Qt::Key_Right);
    }
    QTest::keyClick(bar, Qt::Key_Return);

    if (about) {
        QVERIFY(Form2 != nullptr);
        QVERIFY(QTest::qWaitForWindowActive(Form2));
        QCOMPARE(program.recorder.events, QStringList{});
    } else {
        QCOMPARE(program.recorder.events, QStringList{"open " + page});
    }
    // Choosing an entry must also leave the menu bar, or later keys would still go to it.
    QVERIFY(bar->activeAction() == nullptr);
}

void AccessibleTest::aboutClosedByEscape() {
    TForm2 about;
    about.show();
    QVERIFY(QTest::qWaitForWindowActive(&about));
    // A window with no accessible name of its own is read by its title.
    QCOMPARE(QAccessible::queryAccessibleInterface(&about)->text(QAccessible::Name),
             Designs().form2.windowTitle());
    QTest::keyClick(about.windowHandle(), Qt::Key_Escape);
    QVERIFY(!about.isVisible());
}

QTEST_MAIN(AccessibleTest)
#include "accessible_test.moc"
