#pragma once

// The system's own dialogs, in the program's text.

#include <functional>
#include <optional>
#include <string>
#include <vector>
#include <windows.h>

// A message box of the program with one OK button and the icon given (MB_ICONSTOP, or 0 for
// none). Waits for the user.
void ShowBox(HWND owner, const std::string& caption, const std::string& text, UINT icon);

// Shows a modal folder dialog and returns the chosen folder; nothing on cancel.
using FolderDialog = std::function<std::optional<std::string>(HWND owner, const std::string& title,
                                                              const std::string& startFolder)>;

// The shell's folder browser: file-system folders only, with an edit box for the name,
// opening at startFolder when it names one. A folder whose names the program's text cannot
// hold is given by their short names; one without a file-system path, or without such short
// names, is refused like a cancel.
[[nodiscard]] std::optional<std::string> ShowFolderDialog(HWND owner, const std::string& title,
                                                          const std::string& startFolder);

// Disables every visible, enabled top-level window of the calling thread; Enable gives back
// only those it took.
class DisabledWindows {
public:
    void Disable();
    void Enable();

private:
    std::vector<HWND> windows_;
};
