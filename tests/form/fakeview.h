#pragma once

// A main window without a toolkit: its fields are plain values, and what would reach the
// world outside (boxes, dialogs, opening, halting) is recorded instead.

#include "Unit1.h"
#include "errors.h"
#include "form1view.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

class FakeView : public Form1View {
public:
    std::string folder = "Edit2";
    std::string exclusions = "Memo1";
    std::string count = "100";
    bool launchAfterGenerate = true;
    bool exitAfterLaunch = true;
    std::string searchCounter = "Label5";
    std::string libraryCounter = "label7";
    bool commandsEnabled = true;
    bool windowsEnabled = true;
    // What the folder dialog answers; nothing is Cancel.
    std::optional<std::string> folderAnswer;
    // Whether opening a document works; a failure throws as the real launcher does.
    bool openFails = false;
    std::vector<std::string> events;
    // Called at every HandleEvents, to look at the window in the middle of a command.
    std::function<void()> onEvents;
    int listsChanging = 0;

    [[nodiscard]] std::string FolderText() const override { return folder; }
    void SetFolderText(const std::string& text) override { folder = text; }
    [[nodiscard]] std::string ExclusionText() const override { return exclusions; }
    void SetExclusionText(const std::string& text) override { exclusions = text; }
    [[nodiscard]] std::string CountText() const override { return count; }
    void SetCountText(const std::string& text) override { count = text; }
    [[nodiscard]] bool LaunchAfterGenerate() const override { return launchAfterGenerate; }
    [[nodiscard]] bool ExitAfterLaunch() const override { return exitAfterLaunch; }
    void SetCounterText(Counter counter, const std::string& text) override {
        (counter == Counter::Search ? searchCounter : libraryCounter) = text;
    }
    void ListChanging(List) override { ++listsChanging; }
    void ListChanged(List) override { --listsChanging; }
    void SetCommandsEnabled(bool enabled) override { commandsEnabled = enabled; }
    void SetWindowsEnabled(bool enabled) override { windowsEnabled = enabled; }
    void HandleEvents() override {
        if (onEvents) {
            onEvents();
        }
    }
    void ShowErrorBox(const std::string& caption, const std::string& text) override {
        events.push_back("error " + caption + ": " + text);
    }
    void ShowMessage(const std::string& caption, const std::string& text) override {
        events.push_back("message " + caption + ": " + text);
    }
    [[nodiscard]] std::optional<std::string> BrowseForFolder(const std::string& title,
                                                             const std::string& startFolder) override {
        events.push_back("dialog " + title + " at '" + startFolder + "'" +
                         (windowsEnabled ? " enabled" : ""));
        return folderAnswer;
    }
    void OpenDocument(const std::string& path) override {
        events.push_back("open " + path);
        if (openFails) {
            throw Error("cannot open " + path);
        }
    }
    void Halt(int exitCode) override { events.push_back("halt " + std::to_string(exitCode)); }
    void ShowAbout() override { events.push_back("about"); }
};
