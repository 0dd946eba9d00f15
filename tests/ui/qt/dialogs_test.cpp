/*
 * Tests the folder dialog, the disabling of windows around it and the toolkit's translation.
 * ShowFolderDialog blocks until the dialog closes, so each dialog test first creates a
 * FolderDialogAnswer, whose timer fires inside the dialog's event loop. The answer copies what it
 * sees into locals of the test, and these are checked once the call has returned.
 */
#include "dialogs.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QHeaderView>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QWidget>

#include <functional>
#include <stdexcept>

namespace {

// The folder dialog is modal: this looks at it, and answers it, from its own event loop.
class FolderDialogAnswer {
public:
    // Must be built before the dialog is opened and outlive it: the handler keeps a pointer to
    // this object.
    explicit FolderDialogAnswer(std::function<void(QFileDialog& dialog)> answer)
        : answer_(std::move(answer)) {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            // Until the dialog is up and visible the timer just tries again, every 5 milliseconds.
            if (dialog != nullptr && dialog->isVisible()) {
                // Stopped before answering, so the answer runs once even if it handles events
                // itself.
                timer_.stop();
                answer_(*dialog);
            }
        });
        timer_.start(5);
    }

private:
    std::function<void(QFileDialog& dialog)> answer_;
    QTimer timer_;
};

} // namespace

class DialogsTest : public QObject {
    Q_OBJECT

private slots:
    void windowsDisabledMeanwhile();
    void toolkitDialog_data();
    void toolkitDialog();
    void russianToolkit();
};

void DialogsTest::windowsDisabledMeanwhile() {
    QWidget first;
    QWidget second;
    QWidget alreadyDisabled;
    // Disabled before Disable runs, so Enable has a window it must leave alone.
    alreadyDisabled.setEnabled(false);
    first.show();
    second.show();

    DisabledWindows disabled;
    disabled.Disable();
    QVERIFY(!first.isEnabled() && !second.isEnabled());
    disabled.Enable();

    QVERIFY(first.isEnabled());
    QVERIFY(second.isEnabled());
    QVERIFY(!alreadyDisabled.isEnabled()); // only what was disabled here comes back
}

void DialogsTest::toolkitDialog_data() {
    QTest::addColumn<bool>("accept");
    QTest::newRow("cancel") << false;
    QTest::newRow("choose") << true;
}

void DialogsTest::toolkitDialog() {
    QFETCH(bool, accept);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkdir("Music"));
    const QString music = dir.path() + "/Music";

    QString title;
    bool foldersOnly = false;
    QString opened;
    // Nothing is verified in here, as a failed check would leave only the lambda, with the dialog
    // still open and the test blocked.
    const FolderDialogAnswer answer([&](QFileDialog& dialog) {
        title = dialog.windowTitle();
        foldersOnly =
            dialog.fileMode() == QFileDialog::Directory && dialog.testOption(QFileDialog::ShowDirsOnly);
        opened = dialog.directory().absolutePath();
        if (accept) {
            dialog.selectFile(music);
            static_cast<QDialog&>(dialog).accept(); // QFileDialog keeps its own accept protected
        } else {
            dialog.reject();
        }
    });
    QWidget owner;
    owner.show();

    const QString chosen = ShowFolderDialog(&owner, "Select Folder", dir.path());

    QCOMPARE(title, QString("Select Folder"));
    QVERIFY(foldersOnly);
    QCOMPARE(opened, dir.path());
    // Cancelling gives an empty string, choosing gives the full path of the folder.
    QCOMPARE(chosen, accept ? music : QString());
}

void DialogsTest::russianToolkit() {
    // Loaded before the dialog exists, because its texts are looked up while it is being built.
    QVERIFY(LoadToolkitTranslation(*QCoreApplication::instance()));

    QString title;
    QStringList buttons;
    QStringList columns;
    const FolderDialogAnswer answer([&](QFileDialog& dialog) {
        title = dialog.windowTitle();
        for (const QPushButton* button :
             dialog.findChild<QDialogButtonBox*>()->findChildren<QPushButton*>()) {
            buttons << button->text();
        }
        // Qt's own widget dialog gives its detail view this name; a native dialog would have no
        // such child.
        const QHeaderView* header = dialog.findChild<QTreeView*>("treeView")->header();
        for (int column = 0; column < header->count(); ++column) {
            columns << header->model()->headerData(column, Qt::Horizontal).toString();
        }
        dialog.reject();
    });
    QWidget owner;
    owner.show();

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(ShowFolderDialog(&owner, "Select Folder", dir.path()).isEmpty());

    // The program's own title stays as it is given.
    QCOMPARE(title, QString("Select Folder"));
    QVERIFY2(buttons.contains("Отмена"), qPrintable(buttons.join(", ")));
    // The text includes the mnemonic mark, and the list compares whole entries, so the ampersand
    // has to be part of the match.
    QVERIFY2(buttons.contains("&Выбрать"), qPrintable(buttons.join(", ")));
    QVERIFY2(columns.contains("Имя"), qPrintable(columns.join(", ")));
}

QTEST_MAIN(DialogsTest)
#include "dialogs_test.moc"
