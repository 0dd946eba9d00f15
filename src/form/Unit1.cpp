#include "Unit1.h"

#include "errors.h"
#include "mystr.h"
#include "platform.h"
#include "playlist.h"

#include <future>
#include <utility>

std::string StartFolder;

namespace {

// Raised once the window is closing, when the walk has stopped or at the filter's next step:
// it ends the scan at once and is no failure of the user's.
struct ScanCancelled {};

// Runs undo when it goes out of scope, on every path.
template <class Undo> class Finally {
public:
    explicit Finally(Undo undo) : undo_(std::move(undo)) {}
    ~Finally() { undo_(); }
    Finally(const Finally&) = delete;
    Finally& operator=(const Finally&) = delete;

private:
    Undo undo_;
};

// A line-list file would store such a folder as two rows: the second a stray exclusion, or a
// folder that never scans.
void RefuseLineBreak(std::string_view folder) {
    if (HasLineBreak(folder)) {
        throw Error("В имени папки \"" + std::string(folder) +
                    "\" есть перевод строки: такую папку нельзя сохранить в списке");
    }
}

// The chosen folder without its trailing separators; a root ("/", "D:\") keeps its own.
std::string WithoutTrailingSeparator(std::string_view path) {
    std::string folder = DirNoSlash(path);
    if (folder.empty() || folder.back() == ':') {
        folder += PathDelim;
    }
    return folder;
}

} // namespace

bool SelectFolder(Form1View& owner, std::string& folder) {
    StartFolder = folder;
    const Finally forget([] { StartFolder.clear(); });
    std::optional<std::string> chosen;
    {
        owner.SetWindowsEnabled(false);
        const Finally enable([&owner] { owner.SetWindowsEnabled(true); });
        chosen = owner.BrowseForFolder("Select Folder", StartFolder);
    }
    if (!chosen || chosen->empty()) {
        return false;
    }
    RefuseLineBreak(*chosen);
    folder = WithoutTrailingSeparator(*chosen);
    return true;
}

std::string AppTitle() {
    const std::string exe = platform::ExecutablePath();
    std::string name = exe.substr(exe.find_last_of("/\\") + 1);
    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) {
        name.resize(dot);
    }
    return name;
}

std::string ErrorBoxText(std::string_view message) {
    return WithFullStop(message);
}

TForm1::TForm1(Form1View& view, Form1Options options) : view_(view), options_(std::move(options)) {}

template <class Change> void TForm1::ChangeList(Form1View::List list, Change&& change) {
    view_.ListChanging(list);
    const Finally told([this, list] { view_.ListChanged(list); });
    change();
}

void TForm1::Run(void (TForm1::*handler)()) {
    Run([this, handler] { (this->*handler)(); });
}

void TForm1::ShowError(const std::exception_ptr& error) {
    std::string message;
    try {
        std::rethrow_exception(error);
    } catch (const ScanCancelled&) {
        return;
    } catch (const std::exception& failure) {
        message = failure.what();
    } catch (...) {
        message = "Неизвестная ошибка";
    }
    view_.ShowErrorBox(AppTitle(), ErrorBoxText(message));
}

void TForm1::FormCreate() {
    view_.SetExclusionText({});
    view_.SetCounterText(Form1View::Counter::Search, {});
    view_.SetCounterText(Form1View::Counter::Library, {});
    StartupState state;
    const auto show = [&] {
        view_.SetFolderText(state.folder);
        view_.SetCountText(state.count);
        ChangeList(Form1View::List::Library, [&] { library_ = std::move(state.library); });
        view_.SetExclusionText(state.exclusions);
    };
    try {
        LoadStartupState(state, options_.programDir);
    } catch (const ProgramDirError& error) {
        // Without its own folder the program has nowhere to keep anything: it says so and ends.
        view_.ShowErrorBox(AppTitle(), ErrorBoxText(error.what()));
        view_.Halt(1);
        return;
    } catch (...) {
        // Whatever was loaded before the failure is shown all the same.
        show();
        throw;
    }
    show();
}

void TForm1::FormClose() {
    closing_.request_stop();
}

TForm1::LongCommand::LongCommand(TForm1& form) : form_(form) {
    form_.view_.SetCommandsEnabled(false);
    form_.busy_ = true;
}

TForm1::LongCommand::~LongCommand() {
    form_.busy_ = false;
    form_.view_.SetCommandsEnabled(true);
}

void TForm1::RunOnWorker(const std::function<void()>& work) {
    const LongCommand busy(*this);
    // The future of std::async waits for its thread when it goes, a throw here included: work
    // never outlives what it was given.
    std::future<void> done = std::async(std::launch::async, work);
    // Once the window is closing there is nothing left to do but wait.
    while (Pace() && done.wait_until(sinceEvents_ + options_.eventInterval) != std::future_status::ready) {
    }
    done.get();
}

bool TForm1::Pace(const std::function<void()>& show) {
    if (closing_.stop_requested()) {
        return false;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now - sinceEvents_ >= options_.eventInterval) {
        if (show) {
            show();
        }
        view_.HandleEvents();
        sinceEvents_ = std::chrono::steady_clock::now();
    }
    return !closing_.stop_requested();
}

std::size_t TForm1::RowCount(Form1View::List list) const {
    if (list == Form1View::List::Library) {
        return library_.size();
    }
    return picks_.empty() ? playlistRows_.size() : picks_.size();
}

std::string_view TForm1::Row(Form1View::List list, std::size_t row) const {
    if (list == Form1View::List::Library) {
        return library_[row];
    }
    return picks_.empty() ? playlistRows_[row] : library_[picks_[row]];
}

void TForm1::DetachPlaylist() {
    if (picks_.empty()) {
        return;
    }
    ChangeList(Form1View::List::Playlist, [this] {
        playlistRows_ = PickedEntries(library_, picks_);
        picks_ = {};
    });
}

void TForm1::ShowCount(Form1View::Counter counter, std::size_t count) {
    view_.SetCounterText(counter, std::to_string(count));
}

void TForm1::Button1Click() {
    const std::string folder = view_.FolderText();
    RefuseLineBreak(folder);
    const LongCommand busy(*this);
    WorkList.clear();
    ScanFiles("*.mp3", folder, true, WorkList);
    DetachPlaylist();
    // Its room goes too: the filter is about to take as much again.
    ChangeList(Form1View::List::Library, [this] { library_ = StrList(); });
    // The rows are read after the walk: the editor stays live while it runs.
    StrList kept = FilterPaths(WorkList, ExclusionRows(view_.ExclusionText()), [this](std::size_t count) {
        if (!Pace([&] { ShowCount(Form1View::Counter::Library, count); })) {
            throw ScanCancelled{};
        }
    });
    ChangeList(Form1View::List::Library, [&] { library_ = std::move(kept); });
    ShowCount(Form1View::Counter::Library, library_.size());
}

void TForm1::ScanFiles(std::string_view mask, std::string_view folder, bool recursive, StrList& list) {
    // The counter follows the top folder only, as a walk that counts its own entries would;
    // it is set when the window gets to draw it.
    std::size_t atTopEntry = list.size();
    std::size_t shown = atTopEntry;
    const std::function<void()> show = [&] {
        if (atTopEntry != shown) {
            shown = atTopEntry;
            ShowCount(Form1View::Counter::Search, atTopEntry);
        }
    };
    // Closing the window stops the walk before its next entry, on every thread.
    FindFilesRec(
        mask, folder, recursive, list,
        [&](const WalkStep& step) {
            if (step.depth == 0) {
                atTopEntry = step.found;
            }
            (void)Pace(show);
        },
        // The commands that could change the tree are disabled meanwhile.
        closing_.get_token(), 0, CallbackTouchesTree::Never);
    if (closing_.stop_requested()) {
        throw ScanCancelled{};
    }
    ShowCount(Form1View::Counter::Search, list.size());
}

void TForm1::Button2Click() {
    // The window goes on drawing ListBox1 meanwhile: the library is only read.
    RunOnWorker([this, path = LibraryPath()] { SaveLines(path, library_); });
}

void TForm1::Button3Click() {
    SaveText(ExclusionsPath(), view_.ExclusionText());
}

void TForm1::Button6Click() {
    const std::string folder = view_.FolderText();
    RefuseLineBreak(folder);
    SaveOneEntry(FolderPath(), folder);
}

void TForm1::BitBtn1Click() {
    const std::string count = view_.CountText();
    // ListBox2 shows the draw while it is written, and still when writing it failed.
    ChangeList(Form1View::List::Playlist, [&] {
        playlistRows_.clear();
        picks_.clear();
        picks_ = DrawPlaylist(library_, count);
    });
    // The count goes through WorkList, which only the commands touch: they are disabled meanwhile.
    RunOnWorker([&] { SavePlaylist(library_, picks_, count); });
    // A failed launch throws, so it never ends the program.
    if (view_.LaunchAfterGenerate()) {
        Button5Click();
    }
    if (view_.ExitAfterLaunch()) {
        view_.Halt(0);
    }
}

void TForm1::Button5Click() {
    view_.OpenDocument(PlaylistPath());
    if (view_.ExitAfterLaunch()) {
        view_.Halt(0);
    }
}

void TForm1::SpeedButton1Click() {
    std::string folder;
    if (SelectFolder(view_, folder)) {
        view_.SetFolderText(folder);
    }
}

void TForm1::Button7Click() {
    std::string folder;
    if (!SelectFolder(view_, folder)) {
        return;
    }
    // A new last row: after a final break the text already ends in an empty row.
    std::string text = view_.ExclusionText();
    if (!text.empty() && !text.ends_with("\r\n")) {
        text += "\r\n";
    }
    text += folder;
    view_.SetExclusionText(text);
}

void TForm1::N1Click() {
    const std::string page = HelpPath();
    if (!FileExists(page)) {
        // Opening it could only fail again: the message is all there is to say.
        view_.ShowMessage(AppTitle(), "Нет файла Read_me.htm ");
        return;
    }
    view_.OpenDocument(page);
}

void TForm1::N2Click() {
    view_.ShowAbout();
}
