/*
 * Runs a folder dialog, passed in as a function, while the program's windows are disabled, then
 * tidies the path it returns. The start folder reaches the dialog through the global StartFolder,
 * filled on entry and emptied on every way out.
 */
#include "selectfolder.h"

#include "bytes.h"
#include "mysys.h"

#include <QApplication>
#include <QFileDialog>
#include <QPointer>
#include <QScopeGuard>
#include <QWidget>

#include <vector>

std::string StartFolder;

QString ShowFolderDialog(QWidget* owner, const QString& title, const QString& startFolder) {
    return QFileDialog::getExistingDirectory(owner, title, startFolder, QFileDialog::ShowDirsOnly);
}

namespace {

// Disables every enabled window of the program; each one comes back when this goes away.
class DisabledWindows {
public:
    DisabledWindows() {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (window->isEnabled()) {
                // QPointer turns null if the window is deleted while the dialog runs, so the
                // destructor can skip it.
                windows_.emplace_back(window);
                window->setEnabled(false);
            }
        }
    }
    ~DisabledWindows() {
        for (const QPointer<QWidget>& window : windows_) {
            if (window) {
                window->setEnabled(true);
            }
        }
    }
    Q_DISABLE_COPY_MOVE(DisabledWindows)

private:
    std::vector<QPointer<QWidget>> windows_;
};

} // namespace

bool SelectFolder(QWidget* owner, std::string& folder, const FolderDialog& dialog) {
    StartFolder = folder;
    const auto forget = qScopeGuard([] { StartFolder.clear(); });

    QString chosen;
    {
        // Built before the dialog opens, or the dialog itself would be disabled too; the block's
        // end brings the windows back before the answer is looked at.
        const DisabledWindows disabled;
        chosen = dialog(owner, QStringLiteral("Select Folder"), FromBytes(StartFolder));
    }
    if (chosen.isEmpty()) {
        return false;
    }
    const std::string path = ToBytes(chosen);
    const std::string trimmed = DirNoSlash(path);
    // A path trimmed to nothing was the root, so its one separator is put back.
    folder = trimmed.empty() ? std::string(1, PathDelim) : trimmed;
    return true;
}
