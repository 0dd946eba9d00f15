#pragma once

#include "Unit1.h"
#include "dialogs.h"
#include "form1accessible.h"
#include "form1setup.h"
#include "form1view.h"
#include "rowlist.h"
#include "window.h"

#include <array>
#include <optional>
#include <string>

// The folder dialog is the Win32 window's own.
struct Win32Form1Part {
    FolderDialog folderDialog = ShowFolderDialog;
};
using Form1Setup = Form1SetupOf<Win32Form1Part>;

// The main window on Win32: the design's controls, shown and read for the commands.
class Win32Form1 final : public Window, public Form1View {
public:
    explicit Win32Form1(Form1Setup setup = {});
    ~Win32Form1() override;
    Win32Form1(const Win32Form1&) = delete;
    Win32Form1& operator=(const Win32Form1&) = delete;

    [[nodiscard]] TForm1& Commands() { return form_; }

    [[nodiscard]] std::string FolderText() const override;
    void SetFolderText(const std::string& text) override;
    [[nodiscard]] std::string ExclusionText() const override;
    void SetExclusionText(const std::string& text) override;
    [[nodiscard]] std::string CountText() const override;
    void SetCountText(const std::string& text) override;
    [[nodiscard]] bool LaunchAfterGenerate() const override;
    [[nodiscard]] bool ExitAfterLaunch() const override;
    void SetCounterText(Counter counter, const std::string& text) override;
    void ListChanging(List list) override;
    void ListChanged(List list) override;
    void SetCommandsEnabled(bool enabled) override;
    void SetWindowsEnabled(bool enabled) override;
    void HandleEvents() override;
    void ShowErrorBox(const std::string& caption, const std::string& text) override;
    void ShowMessage(const std::string& caption, const std::string& text) override;
    [[nodiscard]] std::optional<std::string> BrowseForFolder(const std::string& title,
                                                             const std::string& startFolder) override;
    void OpenDocument(const std::string& path) override;
    void Halt(int exitCode) override;
    void ShowAbout() override;

protected:
    LRESULT WndProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    void LaidOut() override;

private:
    [[nodiscard]] RowList& Rows(List list) { return list == List::Library ? library_ : playlist_; }
    void ShowCounters();
    // Every control's name, role and rows for a screen reader; the folder picker's keys.
    void MakeAccessible();
    // Gives the focus back to focus when disabling took it away; a focus the user has moved
    // meanwhile stays where it is.
    void GiveFocusBack(HWND focus);

    Form1Setup setup_;
    TForm1 form_;
    // The counters climb with every path; they reach their labels when the window next
    // handles its messages, which is also the first moment they can be seen.
    std::array<std::string, 2> counters_; // Label5, Label7
    bool countersDue_ = false;
    CounterNews counterNews_;
    RowList library_;  // ListBox1
    RowList playlist_; // ListBox2
    HWND focusBeforeCommands_ = nullptr;
    HWND focusBeforeDialog_ = nullptr;
    HWND activeBeforeDialog_ = nullptr;
    DisabledWindows disabledWindows_;
};

extern Win32Form1* Form1;
