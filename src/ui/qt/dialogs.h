#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QString>

#include <functional>
#include <vector>

class QCoreApplication;
class QWidget;

// A message box of the program: one OK button, plain text (a path may hold "<", which must
// not be read as markup). Waits for the user.
void ShowBox(QWidget* parent, QMessageBox::Icon icon, const QString& caption, const QString& text);

// Shows a modal folder dialog and returns the chosen folder, or empty text on cancel.
using FolderDialog = std::function<QString(QWidget* owner, const QString& title, const QString& startFolder)>;

// The toolkit's folder dialog: folders only, opening at startFolder when it is not empty.
[[nodiscard]] QString ShowFolderDialog(QWidget* owner, const QString& title, const QString& startFolder);

// Puts the toolkit's own texts, such as the folder dialog's buttons and columns, into Russian,
// the program's language, for as long as app lives. False when the translation is missing.
bool LoadToolkitTranslation(QCoreApplication& app);

// Disables every enabled window of the program; Enable gives back only those it took.
class DisabledWindows {
public:
    void Disable();
    void Enable();

private:
    std::vector<QPointer<QWidget>> windows_;
};
