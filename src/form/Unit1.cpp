#include "Unit1.h"

#include "errors.h"
#include "exclusion.h"
#include "mystr.h"
#include "playlist.h"
#include "settings.h"
#include "threads.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

std::string StartFolder;

namespace {

// Ends a scan once the window is closing; no failure of the user's.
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

// A line list would store such a folder as two rows.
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
    if (form_.busy_++ == 0) {
        form_.view_.SetCommandsEnabled(false);
    }
}

TForm1::LongCommand::~LongCommand() {
    if (--form_.busy_ == 0) {
        form_.view_.SetCommandsEnabled(true);
    }
}

namespace {

// How long work left running at a close has to see the stop: closing still feels
// immediate, and a walk that is not stuck ends on its own.
constexpr std::chrono::milliseconds abandonGrace{500};

// Work on a thread of its own, and what it came to.
struct Job {
    std::function<void()> work; // let go of on the work's thread, with all it holds
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::exception_ptr error;
};

} // namespace

void TForm1::RunOnWorker(std::function<void()> work, OnClose onClose, const std::function<void()>& show) {
    const LongCommand busy(*this);
    auto job = std::make_shared<Job>();
    job->work = std::move(work);
    const auto run = [job] {
        std::exception_ptr error;
        try {
            job->work();
        } catch (...) {
            error = std::current_exception();
        }
        // What the work holds (a library let go of, say) is freed here, not on the window's thread.
        job->work = {};
        const std::lock_guard lock(job->mutex);
        job->error = error;
        job->done = true;
        job->finished.notify_all();
    };
    // Joined when done; let go of only when the work is abandoned.
    std::jthread thread;
    try {
        thread = std::jthread(run);
    } catch (const std::system_error&) {
        run();
    }
    std::unique_lock lock(job->mutex);
    const auto done = [&job] { return job->done; };
    while (!job->done) {
        lock.unlock();
        const bool live = Pace(show);
        lock.lock();
        if (!live) {
            if (onClose == OnClose::Abandon && !job->finished.wait_for(lock, abandonGrace, done)) {
                // Nothing is saved at exit, and what the work holds goes with the process.
                thread.detach();
                view_.Halt(0);
                throw ScanCancelled{};
            }
            job->finished.wait(lock, done);
            break;
        }
        job->finished.wait_until(lock, sinceEvents_ + options_.eventInterval, done);
    }
    if (job->error) {
        std::rethrow_exception(job->error);
    }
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

namespace {

// A count the work publishes and the window shows when it gets to draw, once per new value.
class Progress {
public:
    explicit Progress(std::size_t start) : count_(start), shown_(start) {}
    void Publish(std::size_t count) { count_.store(count, std::memory_order_relaxed); }
    // On the window's thread.
    template <class Show> void ShowIfNew(Show&& show) {
        const std::size_t count = count_.load(std::memory_order_relaxed);
        if (count != shown_) {
            shown_ = count;
            show(count);
        }
    }

private:
    std::atomic<std::size_t> count_;
    std::size_t shown_;
};

// Lets go of the tables on a thread of its own: unmapping a million entries takes tens of
// milliseconds. The thread is joined before the next one and when the commands end, so none
// is still freeing as the process exits. Here, when no thread is to be had.
void FreeAside(std::jthread& freeing, PathTable first, PathTable second) noexcept {
    if (freeing.joinable()) {
        freeing.join();
    }
    try {
        freeing = StartThread([first = std::move(first), second = std::move(second)]() mutable {
            first = {};
            second = {};
        });
    } catch (...) {
        // Refused, or no room for the thread's state: the tables went with the lambda, here.
    }
}

} // namespace

void TForm1::Button1Click() {
    const std::string folder = view_.FolderText();
    RefuseLineBreak(folder);
    const LongCommand busy(*this);
    PathTable found;
    const WalkReport report = ScanFiles("*.mp3", folder, true, found);
    PathTable lastWalk = std::exchange(WorkList, std::move(found));
    DetachPlaylist();
    PathTable lastLibrary;
    ChangeList(Form1View::List::Library, [&] { lastLibrary = std::exchange(library_, PathTable()); });
    // They go once the filter is done, on every path: unmapped while it ran, they took it from 18
    // to 30-45 ms at 500,000 paths (its threads map their stacks under the same lock).
    const Finally letGo([&] { FreeAside(freeing_, std::move(lastWalk), std::move(lastLibrary)); });
    // The rows are read after the walk: the editor stays live while it runs.
    auto kept = std::make_shared<Progress>(0);
    auto library = std::make_shared<PathTable>();
    RunOnWorker(
        [kept, library, paths = WorkList, rows = ExclusionRows(view_.ExclusionText()),
         stop = closing_.get_token()] {
            *library = FilterPaths(paths, rows, [&](std::size_t count) {
                kept->Publish(count);
                if (stop.stop_requested()) {
                    throw ScanCancelled{};
                }
            });
        },
        OnClose::Abandon,
        [&] {
            kept->ShowIfNew([this](std::size_t count) { ShowCount(Form1View::Counter::Library, count); });
        });
    ChangeList(Form1View::List::Library, [&] { library_ = std::move(*library); });
    ShowCount(Form1View::Counter::Library, library_.size());
    if (const std::string missed = WalkReportText(report); !missed.empty()) {
        view_.ShowMessage(AppTitle(), missed);
    }
}

WalkReport TForm1::ScanFiles(std::string_view mask, std::string_view folder, bool recursive,
                             PathTable& list) {
    auto atTopEntry = std::make_shared<Progress>(list.size());
    // The walk fills a list of its own: abandoned at a close, it must touch nothing of ours.
    auto walked = std::make_shared<std::pair<PathTable, WalkReport>>(std::move(list), WalkReport{});
    RunOnWorker(
        [walked, atTopEntry, mask = std::string(mask), folder = std::string(folder), recursive,
         stop = closing_.get_token()] {
            walked->second = FindFilesRec(
                mask, folder, recursive, walked->first,
                [&atTopEntry](const WalkStep& step) {
                    if (step.depth == 0) {
                        atTopEntry->Publish(step.found);
                    }
                },
                // The commands that could change the tree are disabled meanwhile.
                stop, 0, CallbackTouchesTree::Never, 0);
        },
        OnClose::Abandon,
        [&] {
            atTopEntry->ShowIfNew(
                [this](std::size_t count) { ShowCount(Form1View::Counter::Search, count); });
        });
    list = std::move(walked->first);
    if (closing_.stop_requested()) {
        throw ScanCancelled{};
    }
    const WalkReport& report = walked->second;
    if (report.topError != 0) {
        throw FolderOpenError(folder, report.topError);
    }
    ShowCount(Form1View::Counter::Search, list.size());
    return report;
}

void TForm1::Button2Click() {
    // The window goes on drawing ListBox1 meanwhile: the library is only read.
    RunOnWorker([this, path = LibraryPath()] { SaveLines(path, library_); });
}

void TForm1::Button3Click() {
    RunOnWorker([path = ExclusionsPath(), text = view_.ExclusionText()] { SaveText(path, text); });
}

void TForm1::Button6Click() {
    const std::string folder = view_.FolderText();
    RefuseLineBreak(folder);
    RunOnWorker([path = FolderPath(), file = OneEntryList(folder)] { SaveLines(path, file); });
}

void TForm1::BitBtn1Click() {
    const std::string count = view_.CountText();
    // ListBox2 shows the draw while it is written, and still when writing it failed.
    ChangeList(Form1View::List::Playlist, [&] {
        playlistRows_.clear();
        picks_.clear();
        picks_ = DrawPlaylist(library_, count);
    });
    RunOnWorker([&, countFile = OneEntryList(count)] { SavePlaylist(library_, picks_, countFile); });
    // The user closed the window meanwhile: the playlist is whole, and nothing is to start.
    if (closing_.stop_requested()) {
        return;
    }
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
