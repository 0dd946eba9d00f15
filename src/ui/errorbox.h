#pragma once

#include <QString>

class QWidget;

// The caption of the program's message boxes: the executable's name.
[[nodiscard]] QString AppTitle();

// The error box's text: the message with a full stop added when its last character sorts
// after "."; an empty message stays empty.
[[nodiscard]] QString ErrorBoxText(const QString& message);

// The error box: stop icon, one OK button, the application's title. Waits for the user.
void ShowErrorBox(QWidget* parent, const QString& message);

// The simple message box: one OK button, the application's title. Waits for the user.
void ShowMessage(QWidget* parent, const QString& text);

// Shows the exception being handled in the error box; only for use inside a catch block.
void ShowCurrentError(QWidget* parent);

// Runs one command. Qt does not let an exception cross its event loop, so every command and
// the start-up go through here: whatever escapes is shown in the error box, and the state
// stays as the command left it.
template <class Command> void RunCommand(QWidget* parent, Command&& command) {
    try {
        command();
    } catch (...) {
        ShowCurrentError(parent);
    }
}
