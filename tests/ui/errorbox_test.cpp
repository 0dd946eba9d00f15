/*
 * Tests how error messages are worded and how a failing command is reported. The first table feeds
 * messages straight to ErrorBoxText; the second makes a command throw inside RunCommand and
 * inspects the box that a BoxWatcher recorded. The last test makes sure that a command that
 * succeeds shows none.
 */
#include "errorbox.h"
#include "uitest.h"

#include <QTest>

#include <stdexcept>

class ErrorBoxTest : public QObject {
    Q_OBJECT

private slots:
    void fullStop_data();
    void fullStop();
    void commandErrors_data();
    void commandErrors();
    void commandWithoutError();
};

// Qt Test runs the function with the _data suffix first, then calls fullStop once for each row.
void ErrorBoxTest::fullStop_data() {
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");

    // The full stop goes after any character that sorts after "." (code 46).
    QTest::newRow("letter") << "Not a directory"
                            << "Not a directory.";
    QTest::newRow("digit") << "code 7"
                           << "code 7.";
    // The nearest case above the limit: "/" is code 47.
    QTest::newRow("slash") << "/music/"
                           << "/music/.";
    QTest::newRow("Cyrillic") << "Слишком много"
                              << "Слишком много.";
    QTest::newRow("closing quote") << "file \"a\""
                                   << "file \"a\"";
    QTest::newRow("closing parenthesis") << "List index out of bounds (0)"
                                         << "List index out of bounds (0)";
    QTest::newRow("full stop") << "Done."
                               << "Done.";
    // The nearest case below the limit: "-" is code 45, so nothing is added.
    QTest::newRow("hyphen") << "a-"
                            << "a-";
    QTest::newRow("comma") << "a,"
                           << "a,";
    QTest::newRow("exclamation mark") << "Stop!"
                                      << "Stop!";
    QTest::newRow("space") << "trailing "
                           << "trailing ";
    // There is no last character to look at, and the text stays empty.
    QTest::newRow("empty") << ""
                           << "";
}

void ErrorBoxTest::fullStop() {
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QCOMPARE(ErrorBoxText(message), shown);
}

void ErrorBoxTest::commandErrors_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("text");

    // The expected text ends in a full stop that the thrown one lacks, so the row passes only if
    // the box added it. ErrorBoxText leaves the expected text as it is.
    QTest::newRow("engine error, UTF-8")
        << 0 << "Cannot create file \"/<музыка>/vibor.m3u\". Not a directory.";
    // Ends in a letter, so the box must show "std::bad_alloc." with the full stop that
    // ErrorBoxText adds in the comparison.
    QTest::newRow("standard exception") << 1 << "std::bad_alloc";
    QTest::newRow("anything else") << 2 << "Неизвестная ошибка";
}

void ErrorBoxTest::commandErrors() {
    QFETCH(int, kind);
    QFETCH(QString, text);

    BoxWatcher boxes;
    RunCommand(nullptr, [&] {
        if (kind == 0) {
            throw std::runtime_error("Cannot create file \"/<музыка>/vibor.m3u\". Not a directory");
        }
        if (kind == 1) {
            throw std::bad_alloc();
        }
        // An int has no what(), so the box must fall back on a general message.
        throw 42;
    });

    // QCOMPARE leaves the test on a mismatch, so front() is not reached when no box was shown.
    QCOMPARE(boxes.Boxes().size(), std::size_t{1});
    const ShownBox& box = boxes.Boxes().front();
    QCOMPARE(box.text, ErrorBoxText(text));
    QCOMPARE(box.icon, QMessageBox::Critical);
    QCOMPARE(box.title, ExecutableName());
    // One button, and the next check says it is OK, so the box offers no other choice.
    QCOMPARE(box.buttons, 1);
    QVERIFY(box.hasOk);
    QVERIFY(box.plainText); // "<" in a path is no markup
}

void ErrorBoxTest::commandWithoutError() {
    BoxWatcher boxes;
    bool ran = false;
    RunCommand(nullptr, [&] { ran = true; });
    // Without this check the test would also pass if the command were never called.
    QVERIFY(ran);
    QCOMPARE(boxes.Boxes().size(), std::size_t{0});
}

// Supplies main. The moc output is included below because the Q_OBJECT class is declared in this
// source file, not in a header.
QTEST_MAIN(ErrorBoxTest)
#include "errorbox_test.moc"
