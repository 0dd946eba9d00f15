#pragma once

// Helpers shared by the Win32 window tests: the world outside the window stood in for, keys
// pressed through the program's own message loop, and the system's boxes answered.

#include "Unit2.h"
#include "testutil.h"
#include "win32form1.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>
#include <windows.h>

// What the program sets up before its first window; once per test process.
void StartWindowSystem();

// Handles every waiting message as the program's loop would.
void Pump();

// Presses a key, as the keyboard would, on the control that has the focus, and lets the
// program's message loop handle it. shift holds Shift down meanwhile.
// The window with the focus made the foreground one, for input to reach it.
void TakeForeground();
void PressKey(UINT key, bool shift = false);
// Handles the window's messages until the key's release, sent as input, has been handled.
void WaitForKeyUp(UINT key);

// A control's place in its window's client area.
[[nodiscard]] RECT PlaceIn(HWND window, HWND control);
[[nodiscard]] std::wstring ClassOf(HWND window);
[[nodiscard]] LONG_PTR StyleOf(HWND window);

// The design's name of a control of the window, or its class when the window has none by
// that handle: what a failed expectation should print.
[[nodiscard]] std::string NameOf(const Window& window, HWND control);

// Stands in for the world outside the main window: what would have been opened, ended or
// asked is recorded instead.
struct Recorder {
    std::vector<std::string> events;
    std::optional<std::string> folderAnswer; // what the folder dialog gives; nothing is Cancel
    std::function<void(HWND owner)> whileDialogOpen;

    [[nodiscard]] Form1Setup Setup(const std::string& programDir);
};

// Runs what on the program's next round of its message loop: in the middle of a command, the
// next time it lets the window handle its events.
void OnNextEvents(std::function<void()> what);

// Settings files written into the program folder before the windows start.
struct Settings {
    std::string library{};
    std::string exclusions{};
    std::string folder{};
    std::string count{};
    // Runs once the files are written, before the windows start.
    std::function<void(const std::string& programDir)> beforeStart{};
};

// A program folder of its own and the two windows over it, shown and active, as the program
// has them: Form1 and Form2 point at them while they live.
class Program {
public:
    explicit Program(const Settings& settings = {}, std::string_view folderName = "program",
                     std::chrono::milliseconds eventInterval = std::chrono::milliseconds(30));
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    [[nodiscard]] Win32Form1& Form() { return *form1_; }
    [[nodiscard]] TForm2& About() { return *form2_; }
    [[nodiscard]] HWND Item(std::string_view name) const { return form1_->Item(name); }
    [[nodiscard]] std::string Path(std::string_view relative) const { return dir_ + Native(relative); }
    [[nodiscard]] const std::string& Dir() const { return dir_; }
    // Clicks the control as the mouse would (BM_CLICK), or chooses the menu item.
    void Click(std::string_view name);
    void Choose(std::string_view menuItem);
    void Focus(std::string_view name);
    // The control of the main window that has the focus, with the window in the foreground:
    // a program another test started may have taken it, and the window gives its focus back
    // as it is activated again.
    [[nodiscard]] std::string Focused();

    Recorder recorder;

private:
    TempDir temp_;
    std::string dir_;
    std::unique_ptr<Win32Form1> form1_;
    std::unique_ptr<TForm2> form2_;
};

// Calls answer for every dialog of the test's thread (message boxes, the shell's folder
// dialog) that shows up while it lives, once each. Those dialogs are modal: it finds them
// from their own loop, on a timer of the thread.
class DialogWatcher {
public:
    explicit DialogWatcher(std::function<void(HWND dialog)> answer);
    ~DialogWatcher();
    DialogWatcher(const DialogWatcher&) = delete;
    DialogWatcher& operator=(const DialogWatcher&) = delete;

    [[nodiscard]] int Seen() const { return static_cast<int>(seen_.size()); }

private:
    static void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD);

    std::function<void(HWND)> answer_;
    std::vector<HWND> seen_;
    UINT_PTR timer_ = 0;
};

// What a message box showed.
struct ShownBox {
    std::wstring caption;
    std::wstring text;
    bool stopIcon = false;
    bool anyIcon = false;
    int buttons = 0;
    bool operator==(const ShownBox&) const = default;
};
[[nodiscard]] ShownBox ReadBox(HWND box);
// Presses the dialog's button of that id, as a click would.
void PressButton(HWND dialog, int id);

// Answers every message box with OK while it lives and keeps what each showed.
class BoxAnswerer {
public:
    BoxAnswerer()
        : watcher_([this](HWND box) {
              boxes.push_back(ReadBox(box));
              PressButton(box, IDOK);
          }) {}
    std::vector<ShownBox> boxes;

private:
    DialogWatcher watcher_;
};

std::ostream& operator<<(std::ostream& out, const ShownBox& box);
