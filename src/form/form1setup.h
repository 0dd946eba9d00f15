#pragma once

#include "Unit1.h"

#include <functional>
#include <string>

// Ends the process at once with the code: nothing is saved and no window is asked.
[[noreturn]] void Halt(int exitCode);

// Opens the document with the program the system has for it; throws Error, saying why, when
// nothing could open it.
void OpenDocumentOrFail(const std::string& document);

// What the main window reaches outside itself. The program takes the defaults; the tests put
// recorders here so that no player starts and the test process stays alive. WindowPart is
// what only one toolkit's window has, such as the type of its folder dialog.
template <class WindowPart> struct Form1SetupOf : WindowPart {
    Form1Options options;
    std::function<void(const std::string& document)> openDocument = OpenDocumentOrFail;
    std::function<void(int exitCode)> halt = Halt;
};
