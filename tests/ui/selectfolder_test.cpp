#include "selectfolder.h"

#include <QDir>
#include <QFileDialog>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <stdexcept>

class SelectFolderTest : public QObject {
    Q_OBJECT

private slots:
    void result_data();
    void result();
    void windowsDisabledMeanwhile();
    void toolkitDialog_data();
    void toolkitDialog();
};

void SelectFolderTest::result_data() {
    QTest::addColumn<QString>("answer"); // empty: the user cancels
    QTest::addColumn<bool>("chosen");
    QTest::addColumn<QString>("folder");

    // The path goes in as /start, so a cancelled row expects that value back unchanged.
    QTest::newRow("cancel") << "" << false << "/start";
    QTest::newRow("plain") << "/srv/Music" << true << "/srv/Music";
    QTest::newRow("trailing slash") << "/srv/Music/" << true << "/srv/Music";
    QTest::newRow("several trailing slashes") << "/srv/Music//" << true << "/srv/Music";
    // Stripping has to stop at one slash here: // becomes /, not an empty path.
    QTest::newRow("root") << "/" << true << "/";
    QTest::newRow("root, doubled") << "//" << true << "/";
    QTest::newRow("spaces and Cyrillic") << "/srv/Моя музыка " << true << "/srv/Моя музыка ";
}

void SelectFolderTest::result() {
    QFETCH(QString, answer);
    QFETCH(bool, chosen);
    QFETCH(QString, folder);

    QStringList asked;
    const FolderDialog dialog = [&](QWidget*, const QString& title, const QString& start) {
        // StartFolder is noted from inside the dialog, as it is empty again once SelectFolder
        // returns.
        asked << title << start << QString::fromStdString(StartFolder);
        return answer;
    };
    std::string path = "/start";
    QCOMPARE(SelectFolder(nullptr, path, dialog), chosen);

    QCOMPARE(QString::fromStdString(path), folder);
    QCOMPARE(asked, (QStringList{"Select Folder", "/start", "/start"}));
    QVERIFY(StartFolder.empty());
}

void SelectFolderTest::windowsDisabledMeanwhile() {
    QWidget first;
    QWidget second;
    QWidget alreadyDisabled;
    alreadyDisabled.setEnabled(false);
    first.show();
    second.show();

    bool disabled = false;
    std::string path;
    const FolderDialog failing = [&](QWidget*, const QString&, const QString&) -> QString {
        disabled = !first.isEnabled() && !second.isEnabled();
        throw std::runtime_error("dialog failed");
    };
    // The throw leaves SelectFolder by unwinding, so the checks below hold only if the windows and
    // StartFolder are restored on that path too.
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, SelectFolder(&first, path, failing));

    QVERIFY(disabled);
    QVERIFY(first.isEnabled());
    QVERIFY(second.isEnabled());
    QVERIFY(!alreadyDisabled.isEnabled()); // only what was disabled here comes back
    QVERIFY(StartFolder.empty());
}

void SelectFolderTest::toolkitDialog_data() {
    QTest::addColumn<bool>("accept");
    QTest::newRow("cancel") << false;
    QTest::newRow("choose") << true;
}

void SelectFolderTest::toolkitDialog() {
    QFETCH(bool, accept);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkdir("Music"));
    const QString music = dir.path() + "/Music";

    // The dialog is modal: look at it, and answer it, from its own event loop.
    QString title;
    bool foldersOnly = false;
    QString opened;
    QTimer answer;
    connect(&answer, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr || !dialog->isVisible()) {
            return;
        }
        // Stopping at the first sighting keeps a later tick from answering the dialog twice.
        answer.stop();
        title = dialog->windowTitle();
        foldersOnly =
            dialog->fileMode() == QFileDialog::Directory && dialog->testOption(QFileDialog::ShowDirsOnly);
        opened = dialog->directory().absolutePath();
        if (accept) {
            dialog->selectFile(music);
            static_cast<QDialog*>(dialog)->accept(); // QFileDialog keeps its own accept protected
        } else {
            dialog->reject();
        }
    });
    // Started before the call below, which blocks in the dialog's event loop until this timer
    // answers it; ticks that find no visible dialog do nothing.
    answer.start(5);
    QWidget owner;
    owner.show();

    const QString chosen = ShowFolderDialog(&owner, "Select Folder", dir.path());

    QCOMPARE(title, QString("Select Folder"));
    QVERIFY(foldersOnly);
    QCOMPARE(opened, dir.path());
    QCOMPARE(chosen, accept ? music : QString());
}

QTEST_MAIN(SelectFolderTest)
#include "selectfolder_test.moc"
