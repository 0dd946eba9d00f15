#pragma once

#include <QString>

#include <functional>
#include <string>

class QWidget;

// The folder the dialog is to open at; set for the length of one SelectFolder call.
extern std::string StartFolder;

// Shows a modal folder dialog and returns the chosen folder, or empty text on cancel.
using FolderDialog = std::function<QString(QWidget* owner, const QString& title, const QString& startFolder)>;

// The toolkit's folder dialog: folders only, opening at startFolder when it is not empty.
[[nodiscard]] QString ShowFolderDialog(QWidget* owner, const QString& title, const QString& startFolder);

// Lets the user choose a folder, with every window of the program disabled meanwhile. On
// true, folder holds the chosen path without a trailing separator (except the root "/");
// on cancel the result is false and folder is left as it was.
bool SelectFolder(QWidget* owner, std::string& folder, const FolderDialog& dialog = ShowFolderDialog);
