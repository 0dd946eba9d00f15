#pragma once

#include "form1view.h"
#include "mysys.h"

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// The folder the dialog is to open at; set for the length of one SelectFolder call.
extern std::string StartFolder;

// The system's folder dialog, every window of the program disabled meanwhile. True: folder
// holds the choice without a trailing separator (a root keeps its own); false on cancel.
// Throws Error for a name a line list cannot hold.
bool SelectFolder(Form1View& owner, std::string& folder);

// The error box's text: the message with a full stop added when its last character sorts
// after "."; an empty message stays empty.
[[nodiscard]] std::string ErrorBoxText(std::string_view message);

struct Form1Options {
    std::string programDir; // empty: the executable's own folder
    // How often the window handles its events during a long command.
    std::chrono::milliseconds eventInterval{20};
};

// The main window's commands, whatever window shows them. Each handler is run through Run,
// which shows whatever escapes it in the error box and leaves the state as it stood.
class TForm1 {
public:
    explicit TForm1(Form1View& view, Form1Options options = {});
    TForm1(const TForm1&) = delete;
    TForm1& operator=(const TForm1&) = delete;

    void FormCreate();
    void Button1Click(); // scan
    void Button2Click(); // save the library
    void Button3Click(); // save the exclusions
    void Button5Click(); // launch
    void Button6Click(); // save the folder
    void Button7Click(); // add an excluded folder
    void SpeedButton1Click();
    void BitBtn1Click(); // generate
    void N1Click();      // help
    void N2Click();      // about

    // The window is being closed: a running scan stops at its next step; a file being
    // written is finished first.
    void FormClose();

    void Run(void (TForm1::*handler)());
    template <class Command> void Run(Command&& command) {
        // The window has just handled its events: the pacing counts from here.
        sinceEvents_ = std::chrono::steady_clock::now();
        try {
            command();
        } catch (...) {
            ShowError(std::current_exception());
        }
    }

    // The rows of ListBox1 or ListBox2, as the views draw them.
    [[nodiscard]] std::size_t RowCount(Form1View::List list) const;
    [[nodiscard]] std::string_view Row(Form1View::List list, std::size_t row) const;
    [[nodiscard]] const PathTable& Library() const { return library_; } // ListBox1
    // A long command is running: the commands are disabled.
    [[nodiscard]] bool Busy() const { return busy_ != 0; }

    // What becomes of work still running when the window closes.
    enum class OnClose : bool {
        Finish,  // waited for, no more events handled: a file it writes is never cut short
        Abandon, // given a moment to see the stop, then the program ends without it (a listing
                 // on a dead share may never return); such work owns all it uses
    };
    // Runs work on a thread of its own, the commands disabled, while this one handles the
    // window's events (show() first each time); what work throws is thrown here. work must
    // not touch the view. With no thread to be had, work runs here.
    void RunOnWorker(std::function<void()> work, OnClose onClose = OnClose::Finish,
                     const std::function<void()>& show = {});

private:
    // While it lives a long command runs, the commands disabled; one may hold another.
    class LongCommand {
    public:
        explicit LongCommand(TForm1& form);
        ~LongCommand();
        LongCommand(const LongCommand&) = delete;
        LongCommand& operator=(const LongCommand&) = delete;

    private:
        TForm1& form_;
    };

    // The walk off the window's thread, Label5 following the top folder's entries. Throws
    // when the top folder cannot be entered.
    [[nodiscard]] WalkReport ScanFiles(std::string_view mask, std::string_view folder, bool recursive,
                                       PathTable& list);
    void ShowError(const std::exception_ptr& error);
    void ShowCount(Form1View::Counter counter, std::size_t count);
    // Runs change between the view's ListChanging and ListChanged, also when it throws.
    template <class Change> void ChangeList(Form1View::List list, Change&& change);
    // Before the library is replaced: the playlist takes its own copy of what it drew.
    void DetachPlaylist();
    // Lets the window handle its events when they fall due, show() first; false once the
    // window is closing.
    bool Pace(const std::function<void()>& show = {});

    Form1View& view_;
    Form1Options options_;
    PathTable library_;
    // ListBox2: places in the library while it is the one drawn from, else rows of its own.
    std::vector<std::uint32_t> picks_;
    PathTable playlistRows_;
    int busy_ = 0;
    std::stop_source closing_;
    std::chrono::steady_clock::time_point sinceEvents_;
    std::jthread freeing_; // lets go of the last scan's tables
};
