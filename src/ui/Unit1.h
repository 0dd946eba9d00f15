#pragma once

#include "mysys.h"
#include "selectfolder.h"

#include <QElapsedTimer>
#include <QMainWindow>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace Ui {
class TForm1;
}
class PathListModel;
struct StartupState;

// Ends the process at once with the code: nothing is saved and no window is asked.
[[noreturn]] void Halt(int exitCode);

// What the main window reaches outside itself. The program takes the defaults; the tests put
// recorders here so that no player starts and the test process stays alive.
struct Form1Setup {
    std::string programDir; // empty: the executable's own folder
    std::function<bool(const std::string& document)> openDocument = [](const std::string& document) {
        return RunDocument(document, "", "", 0);
    };
    std::function<void(int exitCode)> halt = Halt;
    FolderDialog folderDialog = ShowFolderDialog;
    // During a scan the window handles its events at most once per this many milliseconds:
    // often enough to stay live, rarely enough to cost the walk next to nothing.
    int eventInterval = 30;
};

// The main window. Every command is one of its handlers, run through the error box.
class TForm1 : public QMainWindow {
    Q_OBJECT

public:
    explicit TForm1(Form1Setup setup = {}, QWidget* parent = nullptr);
    ~TForm1() override;
    Q_DISABLE_COPY_MOVE(TForm1)

private:
    void FormCreate();
    void Button1Click();
    void Button2Click();
    void Button3Click();
    void Button5Click();
    void Button6Click();
    void Button7Click();
    void SpeedButton1Click();
    void BitBtn1Click();
    void N1Click();
    void N2Click();

    // The walk with the search counter: Label5 follows the top folder's entries.
    void ScanFiles(std::string_view mask, std::string_view folder, bool recursive, StrList& list);

    void SetCommandsEnabled(bool enabled);
    [[nodiscard]] bool EventsDue() const;
    void HandleEvents();
    // Empties the list, handling events as they fall due.
    void ReleaseLive(StrList& list);

    void ShowStartupState(StartupState& state);
    void SetFolderText(const std::string& folder);
    [[nodiscard]] std::string FolderText() const;
    void SetExclusionText(const std::string& text);
    [[nodiscard]] std::string ExclusionText() const;

    std::unique_ptr<Ui::TForm1> ui_;
    Form1Setup setup_;
    PathListModel* library_;  // ListBox1
    PathListModel* playlist_; // ListBox2
    // The folder as the settings file held it: bytes that are not UTF-8 would not survive a
    // round trip through the edit, so they are kept while the edit shows the same text.
    std::string folderBytes_;
    QElapsedTimer sinceEvents_;
};

extern TForm1* Form1;
