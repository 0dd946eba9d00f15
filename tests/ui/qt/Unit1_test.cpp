#include "Unit2.h"
#include "errors.h"
#include "exclusion.h"
#include "form1controls.h"
#include "mysys.h"
#include "playlist.h"
#include "qtform1.h"
#include "uitest.h"

#include <QAction>
#include <QCheckBox>
#include <QDateTime>
#include <QDialog>
#include <QFontDatabase>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <QToolButton>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <unistd.h>

namespace {

// Types the text key by key into the control that has the focus; "\n" is Enter. QTest's own
// keyClicks only knows Latin-1, so other characters go as key events with their text.
void Type(QWidget* control, const QString& text) {
    for (const QChar ch : text) {
        if (ch == u'\n') {
            QTest::keyClick(control, Qt::Key_Return);
        } else if (ch.unicode() < 128) {
            QTest::keyClick(control, static_cast<char>(ch.unicode()));
        } else {
            QTest::sendKeyEvent(QTest::Click, control, Qt::Key_unknown, QString(ch), Qt::NoModifier);
        }
    }
}

void SelectAllAndType(QWidget* control, const QString& text) {
    control->setFocus();
    QTest::keyClick(control, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(control, Qt::Key_Delete);
    Type(control, text);
}

void ClickMenu(QMenuBar* bar, QAction* action) {
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(action).center());
}

QString ExclusionsFile(const QString& dir) {
    return dir + "/ini/iskl.ini";
}
QString LibraryFile(const QString& dir) {
    return dir + "/ini/alllist.ini";
}
QString FolderFile(const QString& dir) {
    return dir + "/ini/path.ini";
}
QString CountFile(const QString& dir) {
    return dir + "/ini/colvo.ini";
}
// Settings files written before start-up; a null array leaves the file out.
[[nodiscard]] bool WriteSettings(const QString& dir, const QByteArray& library, const QByteArray& exclusions,
                                 const QByteArray& folder, const QByteArray& count) {
    if (!QDir(dir).mkpath("ini")) {
        return false;
    }
    const std::pair<QString, QByteArray> files[] = {{LibraryFile(dir), library},
                                                    {ExclusionsFile(dir), exclusions},
                                                    {FolderFile(dir), folder},
                                                    {CountFile(dir), count}};
    for (const auto& [path, bytes] : files) {
        if (!bytes.isNull() && !WriteBytes(path, bytes)) {
            return false;
        }
    }
    return true;
}

const QString designFamily = "Liberation Sans Narrow";

const QByteArray threeSongs = "/m/a.mp3\r\n/m/b.mp3\r\n/m/c.mp3\r\n";

} // namespace

class Unit1Test : public QObject {
    Q_OBJECT

private slots:
    void init() { WorkList.clear(); }

    void firstStart();
    void designTextsFit_data();
    void designTextsFit();
    void wideFontIsCaught();
    void fitsTheScreen();
    void maximisingMovesNothing();
    void designHasTheKnownControls();
    void startupFiles_data();
    void startupFiles();
    void startupErrorLoadsTheRest();
    void scanWithExclusions();
    void scanFindingNothing();
    void closeDuringScan();
    void saveButtons_data();
    void saveButtons();
    void exclusionBytesSurvive();
    void separatorsStayInTheirRow();
    void hugeTextsKeepTheirBytes_data();
    void hugeTextsKeepTheirBytes();
    void hugeCountIsRefusedShortly();
    void longCountRoundTrip();
    void saveFailure();
    void focusOrder();
    void focusComesBack_data();
    void focusComesBack();
    void keysPressButtons_data();
    void keysPressButtons();
    void picker_data();
    void picker();
    void pickerErrorEnablesWindows();
    void about();
    void help();
};

void Unit1Test::firstStart() {
    Program p;
    QVERIFY(p.Start());
    QtForm1& form = p.Form();
    const Controls& c = p.C();

    QVERIFY(QFileInfo(p.Path() + "/ini").isDir());
    QCOMPARE(c.Edit2->text(), p.Path() + "/");
    QCOMPARE(c.Edit1->text(), QString("100"));
    QCOMPARE(c.Memo1->toPlainText(), QString());
    QCOMPARE(Rows(c.ListBox1), QStringList());
    QCOMPARE(Rows(c.ListBox2), QStringList());
    QCOMPARE(c.Label5->text(), QString());
    QCOMPARE(c.Label7->text(), QString());
    QVERIFY(c.CheckBox1->isChecked());
    QVERIFY(c.CheckBox2->isChecked());

    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    const Designs design;
    QCOMPARE(form.windowTitle(), design.form1.windowTitle());
    QCOMPARE(c.ClientArea->size(), design.form1.size());
    QCOMPARE(c.ClientArea->y(), c.MainMenu1->height());
    QCOMPARE(form.size(), form.minimumSize());
    QCOMPARE(c.MainMenu1->actions(), (QList<QAction*>{c.N1, c.N2}));
    QVERIFY(c.N1->menu() == nullptr && c.N2->menu() == nullptr);
    QVERIFY(p.recorder.events.isEmpty());
}

// The design's font when it is installed, and every font the window may take in its stead.
QStringList AllowedFamilies() {
    QStringList families = SansFamilies({});
    if (QFontDatabase::hasFamily(designFamily)) {
        families.prepend(designFamily);
    }
    return families;
}

// Puts back the counters' design texts, which start-up empties, so that they are measured too.
void ShowCounterDesignTexts(const Controls& c) {
    c.Label5->setText("Label5");
    c.Label7->setText("label7");
}

// Gives every label and button of the window the font.
void SetTextFont(QWidget& form, const QFont& font) {
    for (QWidget* control : form.findChildren<QWidget*>()) {
        if (qobject_cast<QLabel*>(control) != nullptr || qobject_cast<QAbstractButton*>(control) != nullptr) {
            control->setFont(font);
        }
    }
}

// The window's font is the design's size at the window's scale, or smaller only because a
// text would be cut a little larger.
void ShrunkOnlyAsNeeded(QtForm1& form) {
    QFont font = form.font();
    const double scaled = 8 * form.Layout().Scale();
    QVERIFY2(font.pointSizeF() <= scaled + 0.01, qPrintable(QString::number(font.pointSizeF())));
    if (font.pointSizeF() < scaled - 0.01) {
        font.setPointSizeF(font.pointSizeF() + 0.2);
        for (QWidget* control : form.findChildren<QWidget*>()) {
            if (qobject_cast<QLabel*>(control) != nullptr ||
                qobject_cast<QAbstractButton*>(control) != nullptr) {
                control->setFont(font);
            }
        }
        QVERIFY2(!form.Layout().CutTexts().isEmpty(), qPrintable(QString::number(font.pointSizeF())));
    }
}

void Unit1Test::designTextsFit_data() {
    QTest::addColumn<QString>("family"); // empty: the window's own choice
    QTest::newRow("as chosen") << QString();
    for (const QString& family : AllowedFamilies()) {
        QTest::newRow(qPrintable(family)) << family;
    }
}

void Unit1Test::designTextsFit() {
    QFETCH(QString, family);

    Program p;
    Form1Setup setup = p.Setup();
    if (!family.isEmpty()) {
        setup.fontFamilies = QStringList{family};
    }
    QVERIFY(p.Start(std::move(setup)) && p.Show());
    QtForm1& form = p.Form();
    ShowCounterDesignTexts(p.C());

    const QFontInfo taken(form.font());
    if (family.isEmpty()) {
        // The design's font when there is one; else the narrowest stand-in at which all fits.
        QVERIFY2(AllowedFamilies().contains(taken.family()), qPrintable(taken.family()));
        if (!QFontDatabase::hasFamily(designFamily)) {
            QVERIFY(!SansFamilies({}).isEmpty());
        }
    } else {
        QCOMPARE(taken.family(), family);
    }
    const QStringList clipped = ClippedTexts(form) + form.Layout().CutTexts();
    QVERIFY2(clipped.isEmpty(), qPrintable(taken.family() + " cuts off: " + clipped.join(", ")));
    ShrunkOnlyAsNeeded(form);
}

void Unit1Test::wideFontIsCaught() {
    // The font a system without the design's font would substitute: the texts the user saw
    // cut ("Сканируемая пап", "...после запу") are found cut.
    if (!QFontDatabase::hasFamily("DejaVu Sans")) {
        QSKIP("no DejaVu Sans");
    }
    Program p;
    QVERIFY(p.StartShown());
    QtForm1& form = p.Form();
    QFont wide("DejaVu Sans");
    wide.setPointSize(8);
    SetTextFont(form, wide);
    const QStringList clipped = ClippedTexts(form);
    QVERIFY2(clipped.contains("Label8") && clipped.contains("CheckBox1"), qPrintable(clipped.join(", ")));
}

void Unit1Test::fitsTheScreen() {
    Program p;
    QVERIFY(p.StartShown());
    QtForm1& form = p.Form();
    const Controls& c = p.C();
    ShowCounterDesignTexts(c);

    const QScreen* screen = form.screen();
    const QRect available = screen->availableGeometry();
    const QRect outer = form.frameGeometry();
    const QSize frame = outer.size() - form.size();
    const QString where = QString("%1x%2 at %3 dpi, window %4x%5")
                              .arg(available.width())
                              .arg(available.height())
                              .arg(screen->logicalDotsPerInch() * screen->devicePixelRatio())
                              .arg(outer.width())
                              .arg(outer.height());
    if (const QString shots = qEnvironmentVariable("MUZORAMA_SHOTS"); !shots.isEmpty()) {
        form.grab().save(QString("%1/Unit1-%2x%3-%4dpi.png")
                             .arg(shots)
                             .arg(qRound(screen->geometry().width() * screen->devicePixelRatio()))
                             .arg(qRound(screen->geometry().height() * screen->devicePixelRatio()))
                             .arg(qRound(screen->logicalDotsPerInch() * screen->devicePixelRatio())));
    }
    QVERIFY2(available.contains(outer), qPrintable(where));
    const double scale = form.Layout().Scale();
    const Designs design;
    const QSize designed = design.form1.size();
    const bool roomy = designed.width() + frame.width() <= available.width() &&
                       designed.height() + c.MainMenu1->height() + frame.height() <= available.height();
    if (roomy) {
        QCOMPARE(scale, 1.0);
        QCOMPARE(c.ClientArea->size(), designed);
    } else {
        // As large as the screen lets it be: it reaches across or down the available area.
        QVERIFY2(scale < 1, qPrintable(where));
        QVERIFY2(outer.width() >= available.width() - 3 || outer.height() >= available.height() - 30,
                 qPrintable(where));
    }
    QVERIFY2(OnScreenAsDesigned(form, QPoint(69, 23)), qPrintable(where));
    // The controls keep the design's proportions, to the screen's pixel: the last ones on each
    // side stay in place.
    QCOMPARE(c.ClientArea->width(), qRound(designed.width() * scale));
    const QRect lowest = design.form1.findChild<QWidget*>("CheckBox1")->geometry();
    const QRect rightmost = design.form1.findChild<QWidget*>("BitBtn1")->geometry();
    QVERIFY(std::abs(c.CheckBox1->geometry().bottom() + 1 - (lowest.bottom() + 1) * scale) <= 2);
    QVERIFY(std::abs(c.Button("BitBtn1")->geometry().right() + 1 - (rightmost.right() + 1) * scale) <= 2);
    const QStringList clipped = ClippedTexts(form) + form.Layout().CutTexts();
    QVERIFY2(clipped.isEmpty(), qPrintable(where + " cuts off: " + clipped.join(", ")));
    ShrunkOnlyAsNeeded(form);
}

void Unit1Test::maximisingMovesNothing() {
    Program p;
    QVERIFY(p.StartShown());
    QtForm1& form = p.Form();
    const Controls& c = p.C();
    const QSize designed = form.size();
    const auto places = [&c] {
        QStringList places;
        for (const QWidget* control : c.ClientArea->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            const QRect r = control->geometry();
            places << QString("%1 %2,%3 %4x%5")
                          .arg(control->objectName())
                          .arg(r.x())
                          .arg(r.y())
                          .arg(r.width())
                          .arg(r.height());
        }
        return places;
    };
    const QStringList before = places();
    // A window manager offers to maximise only a window it may make larger than its smallest.
    const QSize screen = form.screen()->availableGeometry().size();
    QVERIFY(form.maximumWidth() >= screen.width() && form.maximumHeight() >= screen.height());

    form.showMaximized();
    QTRY_VERIFY(form.isMaximized() && form.width() > designed.width() && form.height() > designed.height());
    QCoreApplication::processEvents();
    QCOMPARE(places(), before);
    QCOMPARE(c.ClientArea->pos(), QPoint(0, c.MainMenu1->height()));

    form.showNormal();
    QTRY_COMPARE(form.size(), designed);
    QCOMPARE(places(), before);
}

// Every control of the design is one the window knows, and every control it knows is there.
void Unit1Test::designHasTheKnownControls() {
    Program p;
    QVERIFY(p.Start());
    const Controls& c = p.C();
    std::vector<std::string> designed;
    for (const QWidget* control : c.ClientArea->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        designed.push_back(control->objectName().toStdString());
    }
    for (const QAction* item : c.MainMenu1->actions()) {
        designed.push_back(item->objectName().toStdString());
    }
    QString mismatches;
    for (const std::string& mismatch : DesignMismatches(designed)) {
        mismatches += QString::fromStdString(mismatch) + "; ";
    }
    QVERIFY2(mismatches.isEmpty(), qPrintable(mismatches));
}

void Unit1Test::startupFiles_data() {
    QTest::addColumn<QByteArray>("library");
    QTest::addColumn<QByteArray>("exclusions");
    QTest::addColumn<QByteArray>("folder");
    QTest::addColumn<QByteArray>("count");
    QTest::addColumn<QStringList>("libraryRows");
    QTest::addColumn<QString>("memo");
    QTest::addColumn<QString>("edit2"); // "<dir>" stands for the program folder
    QTest::addColumn<QString>("edit1");

    // Which file gives what, and where a file counts as missing, are the start-up's own tests;
    // here each control shows what was loaded, as it was written.
    const QByteArray none;
    QTest::newRow("library in UTF-8")
        << QByteArray("/музыка/Ёж.mp3\r\n") << none << none << none << QStringList{"/музыка/Ёж.mp3"} << ""
        << "<dir>/"
        << "100";
    QTest::newRow("exclusions, every kind of break")
        << none << QByteArray("one\ntwo\r\nthree\rfour\n\rfive") << none << none << QStringList{}
        << "one\ntwo\nthree\nfour\nfive"
        << "<dir>/"
        << "100";
    QTest::newRow("exclusions, final break")
        << none << QByteArray("noscan\r\n") << none << none << QStringList{} << "noscan\n"
        << "<dir>/"
        << "100";
    QTest::newRow("count as typed") << none << none << none << QByteArray(" 7\r\n") << QStringList{} << ""
                                    << "<dir>/"
                                    << " 7";
    QTest::newRow("all four") << threeSongs << QByteArray("live\r\n") << QByteArray("/music\r\n")
                              << QByteArray("$10\r\n") << QStringList{"/m/a.mp3", "/m/b.mp3", "/m/c.mp3"}
                              << "live\n"
                              << "/music"
                              << "$10";
}

void Unit1Test::startupFiles() {
    QFETCH(QByteArray, library);
    QFETCH(QByteArray, exclusions);
    QFETCH(QByteArray, folder);
    QFETCH(QByteArray, count);
    QFETCH(QStringList, libraryRows);
    QFETCH(QString, memo);
    QFETCH(QString, edit2);
    QFETCH(QString, edit1);

    Program p;
    QVERIFY(WriteSettings(p.Path(), library, exclusions, folder, count));
    QVERIFY(p.Start());
    const Controls& c = p.C();

    QCOMPARE(p.boxes.Boxes().size(), std::size_t{0});
    QCOMPARE(Rows(c.ListBox1), libraryRows);
    QCOMPARE(c.Memo1->toPlainText(), memo);
    QCOMPARE(c.Edit2->text(), edit2.replace("<dir>", p.Path()));
    QCOMPARE(c.Edit1->text(), edit1);
    // A loaded library leaves the counters blank until the next scan.
    QCOMPARE(c.Label5->text(), QString());
    QCOMPARE(c.Label7->text(), QString());
}

void Unit1Test::startupErrorLoadsTheRest() {
    // A library file that exists but cannot be read, even by root: reading this file fails.
    if (!QFileInfo::exists("/proc/self/mem")) {
        QSKIP("no /proc/self/mem to stand for an unreadable file");
    }
    Program p;
    QVERIFY(WriteSettings(p.Path(), {}, "live\r\n", "/music\r\n", "7\r\n"));
    QVERIFY(QFile::link("/proc/self/mem", LibraryFile(p.Path())));

    QVERIFY(p.Start());
    const Controls& c = p.C();

    QCOMPARE(p.boxes.Boxes().size(), std::size_t{1});
    const ShownBox& box = p.boxes.Boxes().front();
    QCOMPARE(box.icon, QMessageBox::Critical);
    QVERIFY2(box.text.startsWith("Cannot open file \"" + LibraryFile(p.Path()) + "\". "),
             qPrintable(box.text));
    QVERIFY(box.text.endsWith("."));
    // The other files loaded all the same.
    QCOMPARE(c.Memo1->toPlainText(), QString("live\n"));
    QCOMPARE(c.Edit2->text(), QString("/music"));
    QCOMPARE(c.Edit1->text(), QString("7"));
    QCOMPARE(Rows(c.ListBox1), QStringList());
    QCOMPARE(c.Label5->text(), QString());
    QVERIFY(QFileInfo(p.Path() + "/ini").isDir());
    QVERIFY(p.Show());
}

void Unit1Test::scanWithExclusions() {
    // What the filter itself keeps is the commands' tests' concern; here the rows typed into
    // the editor, a wrapped one among them, reach it, and the window shows the scan.
    Program p;
    const QString music = p.Path() + "/music";
    const QStringList kept = {music + "/a.mp3", music + "/Long/e.mp3", music + "/Музыка/ж.mp3"};
    const QStringList dropped = {music + "/NoScan/d.mp3", music + "/Album/skip me.mp3"};
    for (const QString& file : kept + dropped) {
        QVERIFY(QDir().mkpath(QFileInfo(file).path()));
        QVERIFY(WriteBytes(file, "x"));
    }

    Form1Setup setup = p.Setup();
    setup.options.eventInterval =
        std::chrono::milliseconds(0); // handle events at every step, so the test can look in
    QVERIFY(p.Start(std::move(setup)) && p.Show());
    const Controls& c = p.C();

    SelectAllAndType(c.Edit2, music);
    // A row long enough to wrap, whose last displayed row alone would drop Long/e.mp3: the
    // filter must take the row as typed, not as displayed.
    QString longRow = "q Long";
    bool tailAlone = false;
    for (int i = 0; i < 400 && !tailAlone; ++i) {
        longRow.prepend("q");
        c.Memo1->setPlainText(longRow);
        const QTextLayout* layout = c.Memo1->document()->firstBlock().layout();
        if (layout->lineCount() > 1) {
            const QTextLine last = layout->lineAt(layout->lineCount() - 1);
            tailAlone = longRow.mid(last.textStart(), last.textLength()) == "Long";
        }
    }
    QVERIFY(tailAlone);
    QTextCursor start(c.Memo1->document());
    c.Memo1->setTextCursor(start);
    c.Memo1->setFocus();
    Type(c.Memo1, "noscan\n  \n  SKIP ME \n");

    // Look at the window each time the scan lets it handle its events.
    QList<bool> commandsEnabled;
    QList<int> counter;
    QTimer look;
    connect(&look, &QTimer::timeout, [&] {
        for (QWidget* command : c.Commands()) {
            commandsEnabled << command->isEnabled();
        }
        counter << c.Label5->text().toInt();
    });
    look.start(0);
    QTest::mouseClick(c.Button("Button1"), Qt::LeftButton);
    look.stop();

    QStringList rows = Rows(c.ListBox1);
    rows.sort();
    QStringList expected = kept;
    expected.sort();
    QCOMPARE(rows, expected);
    QCOMPARE(c.Label5->text(), QString::number(kept.size() + dropped.size()));
    QCOMPARE(c.Label7->text(), QString::number(kept.size()));
    QCOMPARE(WorkList.size(), std::size_t(kept.size() + dropped.size()));

    QVERIFY(!commandsEnabled.isEmpty());
    QVERIFY(!commandsEnabled.contains(true));
    QVERIFY(std::is_sorted(counter.begin(), counter.end()));
    for (QWidget* command : c.Commands()) {
        QVERIFY2(command->isEnabled(), qPrintable(command->objectName()));
    }
    QVERIFY(p.recorder.events.isEmpty());
}

void Unit1Test::scanFindingNothing() {
    // The list that showed a library is emptied, and the counters show the zeros.
    Program p;
    QVERIFY(WriteSettings(p.Path(), threeSongs, {}, {}, {}));
    QVERIFY(p.Start());
    const Controls& c = p.C();
    QCOMPARE(Rows(c.ListBox1).size(), 3);

    QVERIFY(QDir().mkpath(p.Path() + "/no songs"));
    SelectAllAndType(c.Edit2, p.Path() + "/no songs");
    QTest::mouseClick(c.Button("Button1"), Qt::LeftButton);

    QCOMPARE(Rows(c.ListBox1), QStringList());
    QCOMPARE(c.Label5->text(), QString("0"));
    QCOMPARE(c.Label7->text(), QString("0"));
}

void Unit1Test::closeDuringScan() {
    Program p;
    const QString music = p.Path() + "/music";
    constexpr int folders = 50;
    constexpr int songs = 20;
    for (int folder = 0; folder < folders; ++folder) {
        const QString path = QString("%1/%2/deeper").arg(music).arg(folder);
        QVERIFY(QDir().mkpath(path));
        for (int song = 0; song < songs; ++song) {
            QVERIFY(WriteBytes(QString("%1/%2.mp3").arg(path).arg(song), "x"));
        }
    }
    QVERIFY(WriteSettings(p.Path(), threeSongs, {}, (music + "\r\n").toUtf8(), {}));
    Form1Setup setup = p.Setup();
    setup.options.eventInterval = std::chrono::milliseconds(0);
    QVERIFY(p.Start(std::move(setup)) && p.Show());
    QtForm1& form = p.Form();
    const Controls& c = p.C();
    const QDateTime libraryWritten = QFileInfo(LibraryFile(p.Path())).lastModified();

    // The program's own event loop runs the click; the user closes the window at the first
    // moment the scan lets the window handle events.
    QSignalSpy quit(qApp, &QGuiApplication::lastWindowClosed);
    bool clickReturned = false;
    QTimer::singleShot(0, &form, [&] {
        QTimer::singleShot(0, &form, &QWidget::close);
        QTest::mouseClick(c.Button("Button1"), Qt::LeftButton);
        clickReturned = true;
    });
    // Only so that a loop that would not end fails the test rather than hanging it.
    QTimer hang;
    hang.setSingleShot(true);
    connect(&hang, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    hang.start(60000);
    const int code = QApplication::exec();

    // The loop ended of itself once the click returned, with the walk cut short and nothing
    // of it shown or saved.
    QCOMPARE(code, 0);
    QVERIFY(clickReturned);
    QVERIFY(!form.isVisible());
    QCOMPARE(quit.count(), 1);
    QVERIFY(!form.Commands().Busy());
    QVERIFY2(WorkList.size() < std::size_t{folders * songs}, qPrintable(QString::number(WorkList.size())));
    QCOMPARE(Rows(c.ListBox1), (QStringList{"/m/a.mp3", "/m/b.mp3", "/m/c.mp3"}));
    QCOMPARE(QFileInfo(LibraryFile(p.Path())).lastModified(), libraryWritten);
    QCOMPARE(p.recorder.events, QStringList());
}

void Unit1Test::saveButtons_data() {
    QTest::addColumn<QByteArray>("library");
    QTest::addColumn<QByteArray>("folder");
    QTest::addColumn<QString>("control"); // typed into first, unless empty
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("file"); // relative to the program folder
    QTest::addColumn<QByteArray>("saved");

    const QByteArray notUtf8 = "/m/\xff\xfe.mp3\r\n/m/b.mp3\r\n";
    QTest::newRow("library, bytes as loaded") << notUtf8 << QByteArray() << ""
                                              << ""
                                              << "Button2"
                                              << "ini/alllist.ini" << notUtf8;
    QTest::newRow("library, empty") << QByteArray() << QByteArray() << ""
                                    << ""
                                    << "Button2"
                                    << "ini/alllist.ini" << QByteArray("");
    QTest::newRow("exclusions, rows as typed")
        << QByteArray() << QByteArray() << "Memo1"
        << "noscan\n  old \nмузыка\n"
        << "Button3"
        << "ini/iskl.ini" << QByteArray("noscan\r\n  old \r\nмузыка\r\n");
    QTest::newRow("exclusions, no final break") << QByteArray() << QByteArray() << "Memo1"
                                                << "a\nb"
                                                << "Button3"
                                                << "ini/iskl.ini" << QByteArray("a\r\nb");
    QTest::newRow("exclusions, empty") << QByteArray() << QByteArray() << ""
                                       << ""
                                       << "Button3"
                                       << "ini/iskl.ini" << QByteArray("");
    QTest::newRow("folder, bytes as loaded") << QByteArray() << QByteArray("/m/\xfe\r\n") << ""
                                             << ""
                                             << "Button6"
                                             << "ini/path.ini" << QByteArray("/m/\xfe\r\n");
    QTest::newRow("folder, typed") << QByteArray() << QByteArray("/m/\xfe\r\n") << "Edit2"
                                   << "/музыка "
                                   << "Button6"
                                   << "ini/path.ini" << QByteArray("/музыка \r\n");
}

void Unit1Test::saveButtons() {
    QFETCH(QByteArray, library);
    QFETCH(QByteArray, folder);
    QFETCH(QString, control);
    QFETCH(QString, typed);
    QFETCH(QString, button);
    QFETCH(QString, file);
    QFETCH(QByteArray, saved);

    Program p;
    QVERIFY(WriteSettings(p.Path(), library, {}, folder, {}));
    QVERIFY(p.StartShown());

    if (!control.isEmpty()) {
        SelectAllAndType(p.Form().findChild<QWidget*>(control), typed);
    }
    // The file is written by the click, not left over from the start.
    const QString path = p.Path() + "/" + file;
    QFile::remove(path);

    QTest::mouseClick(p.C().Button(button), Qt::LeftButton);

    QByteArray bytes;
    QVERIFY2(ReadBytes(path, bytes), qPrintable(path));
    QCOMPARE(bytes, saved);
    QCOMPARE(p.boxes.Boxes().size(), std::size_t{0});
}

void Unit1Test::exclusionBytesSurvive() {
    // Rows in Latin-1, as an old archive copied from elsewhere has them: "été" and "èté", which
    // the editor shows alike, with a replacement character for every byte it cannot read.
    const QByteArray ete = "\xe9t\xe9";
    const QByteArray etaShownAlike = "\xe8t\xe9";
    Program p;
    // QTemporaryDir cannot remove names that are not UTF-8.
    const auto removeSongs = qScopeGuard(
        [&] { std::filesystem::remove_all(QFile::encodeName(p.Path() + "/music").toStdString()); });
    const QByteArray music = QFile::encodeName(p.Path()) + "/music";
    const QByteArrayList dropped = {music + "/" + ete + "/a.mp3", music + "/b " + etaShownAlike + ".mp3"};
    const QByteArrayList kept = {music + "/d.mp3", music + "/ete/c.mp3"}; // sorted
    // Made by their bytes: Qt's own file names would turn what is not UTF-8 into U+FFFD.
    for (const QByteArray& file : dropped + kept) {
        const std::filesystem::path path(file.toStdString());
        std::filesystem::create_directories(path.parent_path());
        QVERIFY(std::ofstream(path).good());
    }
    QVERIFY(WriteSettings(p.Path(), {}, ete + "\r\nold\r\n" + etaShownAlike, music + "\r\n", {}));

    const auto scanned = [&] {
        QTest::mouseClick(p.C().Button("Button1"), Qt::LeftButton);
        QByteArrayList library;
        for (const std::string_view path : p.Form().Commands().Library()) {
            library << QByteArray(path.data(), static_cast<qsizetype>(path.size()));
        }
        std::sort(library.begin(), library.end());
        return library;
    };
    QVERIFY(p.StartShown());
    QCOMPARE(scanned(), kept);

    // Another row edited: "old" becomes "older".
    QPlainTextEdit* memo = p.C().Memo1;
    QTextCursor cursor(memo->document()->findBlockByNumber(1));
    cursor.movePosition(QTextCursor::EndOfBlock);
    memo->setTextCursor(cursor);
    memo->setFocus();
    Type(memo, "er");
    QTest::mouseClick(p.C().Button("Button3"), Qt::LeftButton);
    QByteArray saved;
    QVERIFY(ReadBytes(ExclusionsFile(p.Path()), saved));
    QCOMPARE(saved, ete + "\r\nolder\r\n" + etaShownAlike);

    // After a reload the rows still drop what they dropped.
    QVERIFY(p.Start());
    QCOMPARE(scanned(), kept);
    QCOMPARE(p.recorder.events, QStringList());
}

void Unit1Test::separatorsStayInTheirRow() {
    // Characters that Qt's text takes for breaks, inside names: U+2028 and U+2029, NEL, and the
    // marks a document uses for a frame's start and end.
    const QString rows[] = {QString("Live") + QChar(0x2028) + "Set", QString("a") + QChar(0x2029) + "b",
                            QString("c") + QChar(0x85) + "d",
                            QString("e") + QChar(0xFDD0) + "f" + QChar(0xFDD1)};
    QByteArray file;
    for (const QString& row : rows) {
        file += row.toUtf8() + "\r\n";
    }
    Program p;
    QVERIFY(WriteSettings(p.Path(), {}, file, {}, {}));
    p.recorder.folderAnswer = "/m/" + rows[0];
    QVERIFY(p.StartShown());
    QtForm1& form = p.Form();
    const Controls& c = p.C();
    // Four rows and the empty one after the final break.
    QCOMPARE(c.Memo1->blockCount(), 5);
    QCOMPARE(ExclusionRows(form.ExclusionText()).size(), std::size_t{4});

    // The picker adds one row; the first row is edited, which keeps its line separator;
    // Shift+Enter starts a row of its own.
    QTest::mouseClick(c.Button("Button7"), Qt::LeftButton);
    QTextCursor cursor(c.Memo1->document()->firstBlock());
    cursor.movePosition(QTextCursor::EndOfBlock);
    c.Memo1->setTextCursor(cursor);
    c.Memo1->setFocus();
    Type(c.Memo1, "s");
    QTest::keyClick(c.Memo1, Qt::Key_Return, Qt::ShiftModifier);
    Type(c.Memo1, "new");
    QTest::mouseClick(c.Button("Button3"), Qt::LeftButton);

    QByteArray saved;
    QVERIFY(ReadBytes(ExclusionsFile(p.Path()), saved));
    QByteArray expected = file;
    expected.insert(rows[0].toUtf8().size(), "s\r\nnew");
    expected += "/m/" + rows[0].toUtf8();
    QCOMPARE(saved, expected);
    QCOMPARE(p.boxes.Boxes().size(), std::size_t{0});
}

void Unit1Test::hugeTextsKeepTheirBytes_data() {
    QTest::addColumn<QString>("file"); // relative to the program folder
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("button"); // the Save that writes it back
    const QByteArray row = QByteArray(5 << 20, 'x');
    QByteArray manyRows;
    for (int i = 0; manyRows.size() < (3 << 20); ++i) {
        manyRows += "/music/row " + QByteArray::number(i) + "\r\n";
    }
    QTest::newRow("a 5 MB exclusion row") << "ini/iskl.ini"
                                          << "noscan\r\n" + row + "\r\nlive"
                                          << "Button3";
    QTest::newRow("3 MB of exclusion rows") << "ini/iskl.ini" << manyRows << "Button3";
    QTest::newRow("a 5 MB library row") << "ini/alllist.ini"
                                        << "/m/" + row + ".mp3\r\n/m/b.mp3\r\n"
                                        << "Button2";
    QTest::newRow("a 5 MB folder") << "ini/path.ini"
                                   << "/m/" + row + "\r\n"
                                   << "Button6";
}

void Unit1Test::hugeTextsKeepTheirBytes() {
    QFETCH(QString, file);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, button);
    Program p;
    QVERIFY(QDir(p.Path()).mkpath("ini"));
    const QString path = p.Path() + "/" + file;
    QVERIFY(WriteBytes(path, bytes));
    QVERIFY(p.StartShown());
    const Controls& c = p.C();

    // Nothing on screen holds a row longer than the window can lay out at once.
    const auto shortEnough = [](const QString& text) {
        for (const QString& row : text.split(QRegularExpression("[\\n\\x{2029}]"))) {
            if (static_cast<std::size_t>(row.size()) > LongestShownRow + 1) {
                return false;
            }
        }
        return true;
    };
    QVERIFY(shortEnough(c.Memo1->document()->toRawText()));
    QVERIFY(shortEnough(c.Edit2->text()));
    for (const QString& row : Rows(c.ListBox1)) {
        QVERIFY(shortEnough(row));
    }
    if (file.endsWith("iskl.ini")) {
        QVERIFY(c.Memo1->isReadOnly());
        QVERIFY(c.Memo1->toPlainText().startsWith("[Список исключений слишком велик"));
    }

    QVERIFY(QFile::remove(path));
    QTest::mouseClick(c.Button(button), Qt::LeftButton);
    QByteArray saved;
    QVERIFY(ReadBytes(path, saved));
    QVERIFY(saved == bytes);
    QCOMPARE(p.boxes.Boxes().size(), std::size_t{0});
}

void Unit1Test::hugeCountIsRefusedShortly() {
    Program p;
    QVERIFY(WriteSettings(p.Path(), threeSongs, {}, {}, QByteArray(1 << 20, '1') + "\r\n"));
    QVERIFY(p.StartShown());
    const Controls& c = p.C();
    QTest::mouseClick(c.Button("BitBtn1"), Qt::LeftButton);
    QCOMPARE(p.boxes.Boxes().size(), std::size_t{1});
    QCOMPARE(p.boxes.Boxes().front().text, "'" + QString(64, '1') + "...' is not a valid integer value.");
    QCOMPARE(Rows(c.ListBox2), QStringList());
}

void Unit1Test::longCountRoundTrip() {
    // A count of any length comes from the file through the edit and back to the file whole:
    // 2, with zeros enough to pass the edit's former limit three times over.
    const QByteArray count = QByteArray(99999, '0') + "2";
    Program p;
    QVERIFY(WriteSettings(p.Path(), threeSongs, {}, {}, count + "\r\n"));
    QVERIFY(p.Start());
    const Controls& c = p.C();
    // The edit shows the start of it, the bytes kept while it is left as it is.
    QVERIFY(c.Edit1->text().endsWith(QChar(0x2026)));
    QVERIFY(QByteArray(count).startsWith(c.Edit1->text().chopped(1).toLatin1()));
    QVERIFY(p.Show());
    QVERIFY(QFile::remove(CountFile(p.Path())));

    QTest::mouseClick(c.Button("BitBtn1"), Qt::LeftButton);

    QCOMPARE(p.boxes.Boxes().size(), std::size_t{0});
    QVERIFY(!Rows(c.ListBox2).isEmpty());
    QByteArray saved;
    QVERIFY(ReadBytes(CountFile(p.Path()), saved));
    QCOMPARE(saved, count + "\r\n");
}

void Unit1Test::saveFailure() {
    // Each save's failures are the commands' tests' concern; here the window's box for one.
    Program p;
    QVERIFY(WriteBytes(p.Path() + "/ini", "not a folder"));
    QVERIFY(p.StartShown());
    QCOMPARE(p.boxes.Boxes().size(), std::size_t{0}); // start-up says nothing when "ini" cannot be made

    QTest::mouseClick(p.C().Button("Button2"), Qt::LeftButton);

    QCOMPARE(p.boxes.Boxes().size(), std::size_t{1});
    const ShownBox& box = p.boxes.Boxes().front();
    QCOMPARE(box.text, QString("Cannot create file \"%1/ini/alllist.ini\". Not a directory.").arg(p.Path()));
    QCOMPARE(box.icon, QMessageBox::Critical);
    QCOMPARE(box.title, ExecutableName());
    QCOMPARE(box.buttons, 1);
    QVERIFY(box.hasOk);
    QVERIFY(p.Form().isEnabled());
    QVERIFY(p.recorder.events.isEmpty());
}

void Unit1Test::focusOrder() {
    Program p;
    QVERIFY(p.StartShown(true));
    const Controls& c = p.C();

    c.ListBox1->setFocus();
    QStringList order{QApplication::focusWidget()->objectName()};
    for (int i = 0; i < 14; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        order << QApplication::focusWidget()->objectName();
    }
    const QStringList expected = {"ListBox1", "Button1",   "Button2", "Memo1",     "Button3",
                                  "Edit1",    "CheckBox1", "Button5", "CheckBox2", "ListBox2",
                                  "Edit2",    "Button6",   "Button7", "BitBtn1",   "ListBox1"};
    QCOMPARE(order, expected);
}

void Unit1Test::focusComesBack_data() {
    QTest::addColumn<QString>("focused"); // the control with the focus before the command
    QTest::addColumn<QString>("command"); // pressed with Space when it has the focus, else clicked

    QTest::newRow("scan from the keyboard") << "Button1"
                                            << "Button1";
    QTest::newRow("exclusion picker from the keyboard") << "Button7"
                                                        << "Button7";
    QTest::newRow("folder picker by mouse, from the folder edit") << "Edit2"
                                                                  << "SpeedButton1";
}

void Unit1Test::focusComesBack() {
    QFETCH(QString, focused);
    QFETCH(QString, command);

    Program p;
    const QString music = p.Path() + "/music";
    for (int i = 0; i < 20; ++i) {
        QVERIFY(QDir().mkpath(QString("%1/%2").arg(music).arg(i)));
        QVERIFY(WriteBytes(QString("%1/%2/song.mp3").arg(music).arg(i), "x"));
    }
    QVERIFY(WriteSettings(p.Path(), threeSongs, "noscan", (music + "\r\n").toUtf8(), {}));
    Form1Setup setup = p.Setup();
    setup.options.eventInterval = std::chrono::milliseconds(0);
    // The toolkit's own dialog: closing a real modal window is what moves the focus.
    setup.folderDialog = ShowFolderDialog;
    QVERIFY(p.Start(std::move(setup)) && p.Show(true));
    QtForm1& form = p.Form();
    const Controls& c = p.C();
    QWindow* window = form.windowHandle();

    // The user goes on typing while the command runs; the dialog is cancelled.
    int typed = 0;
    QTimer typist;
    connect(&typist, &QTimer::timeout, [&] {
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            dialog->reject();
        } else if (command == "Button1" && form.isActiveWindow()) {
            QTest::keyClick(window, Qt::Key_X);
            ++typed;
        }
    });

    QWidget* start = form.findChild<QWidget*>(focused);
    QVERIFY(start != nullptr);
    start->setFocus(Qt::OtherFocusReason);
    QCOMPARE(QApplication::focusWidget(), start);
    const QString memo = c.Memo1->toPlainText();
    const QString folder = c.Edit2->text();
    typist.start(0);
    if (focused == command) {
        QTest::keyClick(window, Qt::Key_Space);
    } else {
        QTest::mouseClick(form.findChild<QWidget*>(command), Qt::LeftButton);
    }
    typist.stop();

    QVERIFY(QTest::qWaitForWindowActive(&form));
    QCOMPARE(QApplication::focusWidget(), start);
    QTest::keyClick(window, Qt::Key_X);
    QCOMPARE(QApplication::focusWidget(), start);
    // Neither the keys typed meanwhile nor those after went into an editor they were not meant for.
    QCOMPARE(c.Memo1->toPlainText(), memo);
    QCOMPARE(c.Edit2->text(), start == c.Edit2 ? folder + QString(typed + 1, u'x') : folder);
    if (command == "Button1") {
        QVERIFY(typed > 0);
        QCOMPARE(Rows(c.ListBox1).size(), 20);
    }
}

void Unit1Test::keysPressButtons_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");

    const std::pair<const char*, std::pair<Qt::Key, Qt::KeyboardModifiers>> keys[] = {
        {"Return", {Qt::Key_Return, Qt::NoModifier}},
        {"keypad Enter", {Qt::Key_Enter, Qt::KeypadModifier}},
        {"Space", {Qt::Key_Space, Qt::NoModifier}},
    };
    for (const char* button : {"Button1", "Button2", "Button3", "Button5", "Button6", "Button7", "BitBtn1"}) {
        for (const auto& [name, key] : keys) {
            QTest::addRow("%s, %s", button, name) << button << int(key.first) << int(key.second.toInt());
        }
    }
}

void Unit1Test::keysPressButtons() {
    QFETCH(QString, button);
    QFETCH(int, key);
    QFETCH(int, modifiers);

    Program p;
    QVERIFY(WriteSettings(p.Path(), threeSongs, {}, (p.Path() + "/none\r\n").toUtf8(), "2\r\n"));
    QVERIFY(QDir().mkpath(p.Path() + "/none"));
    QVERIFY(p.StartShown(true));
    QtForm1& form = p.Form();
    const Controls& c = p.C();

    QPushButton* pressed = c.Button(button);
    std::map<QString, std::unique_ptr<QSignalSpy>> clicks;
    for (QPushButton* each : c.buttons) {
        clicks[each->objectName()] = std::make_unique<QSignalSpy>(each, &QPushButton::clicked);
    }
    pressed->setFocus(Qt::TabFocusReason);
    QTest::keyClick(form.windowHandle(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));

    for (const auto& [name, spy] : clicks) {
        QVERIFY2(spy->count() == (name == button ? 1 : 0), qPrintable(name));
    }
    QCOMPARE(p.boxes.Boxes().size(), std::size_t{0});
}

void Unit1Test::picker_data() {
    // What each answer does to the folder or the rows is the commands' tests' concern; here
    // each button reaches its picker, the window's dialog is owned and modal, and the answer
    // comes back through the editors (a Cyrillic folder; a row added twice to the editor).
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("answer"); // empty: the user cancels
    QTest::addColumn<int>("clicks");
    QTest::addColumn<QString>("edit2");
    QTest::addColumn<QString>("memo");

    QTest::newRow("folder, cancel") << "SpeedButton1"
                                    << "" << 1 << "/music"
                                    << "noscan";
    QTest::newRow("folder, chosen") << "SpeedButton1"
                                    << "/srv/Музыка" << 1 << "/srv/Музыка"
                                    << "noscan";
    QTest::newRow("exclusion, twice") << "Button7"
                                      << "/srv/Old" << 2 << "/music"
                                      << "noscan\n/srv/Old\n/srv/Old";
}

void Unit1Test::picker() {
    QFETCH(QString, button);
    QFETCH(QString, answer);
    QFETCH(int, clicks);
    QFETCH(QString, edit2);
    QFETCH(QString, memo);

    Program p;
    QVERIFY(WriteSettings(p.Path(), {}, "noscan", "/music\r\n", {}));
    Form1Setup setup = p.Setup();
    // Note what the dialog was asked and whether the windows were disabled meanwhile.
    QStringList asked;
    TForm2 about;
    Form2 = &about;
    const auto forgetAbout = qScopeGuard([] { Form2 = nullptr; });
    bool ownedAndDisabled = true;
    setup.folderDialog = [&](QWidget* parent, const QString& title, const QString& start) {
        asked << title << start << QString::fromStdString(StartFolder);
        QtForm1* owner = &p.Form();
        ownedAndDisabled = ownedAndDisabled && parent == owner && !owner->isEnabled() && !about.isEnabled();
        return answer;
    };
    QVERIFY(p.Start(std::move(setup)) && p.Show());
    const Controls& c = p.C();

    QWidget* control = button == "SpeedButton1" ? static_cast<QWidget*>(c.SpeedButton1) : c.Button(button);
    for (int i = 0; i < clicks; ++i) {
        QTest::mouseClick(control, Qt::LeftButton);
    }

    QCOMPARE(asked.size(), 3 * clicks);
    QCOMPARE(asked.mid(0, 3), (QStringList{"Select Folder", "", ""}));
    QVERIFY(ownedAndDisabled);
    QVERIFY(StartFolder.empty());
    QVERIFY(p.Form().isEnabled());
    QVERIFY(about.isEnabled());
    QCOMPARE(c.Edit2->text(), edit2);
    QCOMPARE(c.Memo1->toPlainText(), memo);
}

void Unit1Test::pickerErrorEnablesWindows() {
    Program p;
    Form1Setup setup = p.Setup();
    setup.folderDialog = [](QWidget*, const QString&, const QString&) -> QString {
        throw std::runtime_error("no dialog today");
    };
    QVERIFY(p.Start(std::move(setup)) && p.Show());
    const Controls& c = p.C();
    const QString folder = c.Edit2->text();

    QTest::mouseClick(c.SpeedButton1, Qt::LeftButton);

    QCOMPARE(p.boxes.Boxes().size(), std::size_t{1});
    QCOMPARE(p.boxes.Boxes().front().text, QString("no dialog today."));
    QVERIFY(p.Form().isEnabled());
    QVERIFY(StartFolder.empty());
    QCOMPARE(c.Edit2->text(), folder);
}

void Unit1Test::about() {
    TForm2* made = nullptr;
    {
        Program p;
        QVERIFY(p.Start());
        QVERIFY(Form2 == nullptr); // made when first asked
        QVERIFY(p.Show(true));
        QtForm1& form = p.Form();
        const Controls& c = p.C();

        ClickMenu(c.MainMenu1, c.N2);
        made = Form2;
        QVERIFY(made != nullptr);
        QVERIFY(QTest::qWaitForWindowActive(made));
        QVERIFY(form.isEnabled()); // not modal

        form.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        ClickMenu(c.MainMenu1, c.N2);
        QVERIFY(QTest::qWaitForWindowActive(made));
        QCOMPARE(Form2, made); // the same window again, not a second one
        int shown = 0;
        for (QWidget* window : QApplication::topLevelWidgets()) {
            shown += qobject_cast<TForm2*>(window) != nullptr && window->isVisible() ? 1 : 0;
        }
        QCOMPARE(shown, 1);

        // Closing only hides it; it comes back as it was.
        made->close();
        QVERIFY(!made->isVisible());
        QVERIFY(form.isVisible());
        form.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        ClickMenu(c.MainMenu1, c.N2);
        QVERIFY(QTest::qWaitForWindowActive(made));
        QCOMPARE(Form2, made);
        QCOMPARE(made->size(), Designs().form2.size());
        QVERIFY(p.recorder.events.isEmpty());
    }
    QVERIFY(Form2 == nullptr); // gone with the main window
}

void Unit1Test::help() {
    // Both branches are the commands' tests' concern; here the window's box for the missing page.
    Program p;
    QVERIFY(p.StartShown());

    ClickMenu(p.C().MainMenu1, p.C().N1);

    QCOMPARE(p.boxes.Boxes().size(), std::size_t{1});
    const ShownBox& box = p.boxes.Boxes().front();
    QCOMPARE(box.text, QString("Нет файла Read_me.htm "));
    QCOMPARE(box.title, ExecutableName());
    QCOMPARE(box.buttons, 1);
    QVERIFY(box.hasOk);
    QCOMPARE(box.icon, QMessageBox::NoIcon);
    QVERIFY(box.plainText);
    QCOMPARE(p.recorder.events, QStringList{});
}

QTEST_MAIN(Unit1Test)
#include "Unit1_test.moc"
