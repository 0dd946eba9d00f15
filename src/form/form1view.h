#pragma once

// What the window commands need of a main window. Each window (Qt on Linux, Win32 on
// Windows) implements this and nothing else; the commands are written once against it.
// All text is the engine's: its bytes, in the program's encoding.

#include "mysys.h"

#include <cstdint>
#include <optional>
#include <string>

class Form1View {
public:
    enum class List : std::uint8_t { Library, Playlist };  // ListBox1, ListBox2
    enum class Counter : std::uint8_t { Search, Library }; // Label5, Label7

    virtual ~Form1View() = default;

    [[nodiscard]] virtual std::string FolderText() const = 0; // Edit2
    virtual void SetFolderText(const std::string& text) = 0;
    // Memo1: its hard lines joined by CR LF (a row wrapped on screen stays one row).
    [[nodiscard]] virtual std::string ExclusionText() const = 0;
    virtual void SetExclusionText(const std::string& text) = 0;
    [[nodiscard]] virtual std::string CountText() const = 0; // Edit1
    virtual void SetCountText(const std::string& text) = 0;
    [[nodiscard]] virtual bool LaunchAfterGenerate() const = 0; // CheckBox2
    [[nodiscard]] virtual bool ExitAfterLaunch() const = 0;     // CheckBox1
    virtual void SetCounterText(Counter counter, const std::string& text) = 0;

    // A list the commands own is about to change, and has changed: the view must not read it
    // in between. Every ListChanging is followed by a ListChanged, also when the change fails.
    virtual void ListChanging(List list) = 0;
    virtual void ListChanged(List list) = 0;

    // Scan, generate, launch, the Save buttons and both pickers; the focus comes back to the
    // control that had it when they were disabled.
    virtual void SetCommandsEnabled(bool enabled) = 0;
    // Every window of the program, while a modal dialog of the system is open.
    virtual void SetWindowsEnabled(bool enabled) = 0;
    // Lets the window repaint and take input in the middle of a long command.
    virtual void HandleEvents() = 0;

    virtual void ShowErrorBox(const std::string& caption, const std::string& text) = 0;
    virtual void ShowMessage(const std::string& caption, const std::string& text) = 0;
    // The system's folder dialog, opening at startFolder when it is not empty; nothing on
    // cancel. Waits for the user.
    [[nodiscard]] virtual std::optional<std::string> BrowseForFolder(const std::string& title,
                                                                     const std::string& startFolder) = 0;
    // Opens the document with the program the system has for it; throws Error, saying why,
    // when nothing could open it.
    virtual void OpenDocument(const std::string& path) = 0;
    // Ends the process at once; nothing is saved.
    virtual void Halt(int exitCode) = 0;
    virtual void ShowAbout() = 0;
};
