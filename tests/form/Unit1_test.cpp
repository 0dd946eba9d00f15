/*
 * Tests the commands of TForm1 through a FakeView, with real files in a temporary program folder.
 * A typical test writes the settings, runs FormCreate to load them, fills the view's fields, runs
 * a command through form.Run, and then compares the view's events, the lists' rows and the bytes
 * on disk. The Worker tests drive RunOnWorker directly and use gates to fix the order between the
 * two threads. WorkList and StartFolder live outside the form, so one command can see what another
 * left in them.
 */
#include "Unit1.h"
#include "errors.h"
#include "fakeview.h"
#include "playlist.h"
#include "settings.h"
#include "testutil.h"
#include "threads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace {

using Events = std::vector<std::string>;

// A program folder with its settings written before start-up.
struct Program {
    TempDir dir;
    [[nodiscard]] std::string Path(std::string_view relative) const { return dir.Sub(relative); }
    // Has to be called before FormCreate for the form to start with these songs.
    void Library(const std::string& bytes) { WriteBytes(Path("ini/alllist.ini"), bytes); }
    [[nodiscard]] Form1Options Options() const { return {dir.slashed(), std::chrono::milliseconds(0)}; }
};

// There is a line break after the last song too, as in the text FileOf builds, so the two can be
// compared whole.
const std::string threeSongs = Native("/m/a.mp3\r\n/m/b.mp3\r\n/m/c.mp3\r\n");

// A real halt never returns: what the program did is everything up to the first one.
Events UntilHalt(const Events& events) {
    Events done;
    for (const std::string& event : events) {
        // The error's text is dropped so that a table can expect a plain "error". Tests that care
        // about the wording compare view.events directly.
        done.push_back(event.starts_with("error") ? "error" : event);
        // The halt itself is kept: "open x", "halt 0", "open y" gives the first two.
        if (event.starts_with("halt")) {
            break;
        }
    }
    return done;
}

// Copies the rows into strings, so a test can keep them and compare after the form has changed its
// lists.
std::vector<std::string> Rows(const TForm1& form, Form1View::List list) {
    std::vector<std::string> rows;
    for (std::size_t i = 0; i < form.RowCount(list); ++i) {
        rows.emplace_back(form.Row(list, i));
    }
    return rows;
}

// The text must be given as the box shows it, with any full stop that ErrorBoxText adds already in
// place.
std::string ErrorEvent(const std::string& text) {
    return "error " + AppTitle() + ": " + text;
}

// What one thread lets another go on to. The wait gives up after a long while, so that a
// routine that never opens the gate fails the test instead of hanging it.
class Gate {
public:
    void Open() {
        {
            const std::lock_guard lock(mutex_);
            open_ = true;
        }
        // Notifies after the lock is released, so the woken thread does not run straight into a
        // held mutex.
        opened_.notify_all();
    }
    [[nodiscard]] bool Wait() {
        std::unique_lock lock(mutex_);
        // The condition is checked before sleeping, so an Open that came before the Wait is not
        // lost, and a chance wake-up does not end the wait. False means that 30 seconds passed.
        return opened_.wait_for(lock, std::chrono::seconds(30), [this] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
};

// A started program over threeSongs that generates without launching or ending.
struct Generator {
    Program program;
    FakeView view;
    // The form holds on to the view and works in the program's folder, so it is declared last: it
    // is built after them and destroyed before them.
    TForm1 form{view, program.Options()};

    Generator() {
        program.Library(threeSongs);
        // Start-up reads the library, so the file has to be written first. The two switches are
        // turned off afterwards so that Generate leaves no open or halt among the events.
        form.Run(&TForm1::FormCreate);
        view.launchAfterGenerate = false;
        view.exitAfterLaunch = false;
    }
    void Generate(const std::string& count) {
        view.count = count;
        form.Run(&TForm1::BitBtn1Click);
    }
};

// The file of a library big enough that writing it takes a while.
const std::string& ManySongs() {
    // Built once, on first use, and shared by the tests that need it.
    static const std::string bytes = [] {
        std::string text;
        for (int i = 0; i < 20000; ++i) {
            // Song 301, for example, is "/music/Artist 1/Album/Track 301.mp3". The track number
            // makes each path different, while the artists repeat after 300.
            text += Native("/music/Artist " + std::to_string(i % 300) + "/Album/Track " + std::to_string(i) +
                           ".mp3\r\n");
        }
        return text;
    }();
    return bytes;
}

// A list's rows as its file holds them.
std::string FileOf(const TForm1& form, Form1View::List list) {
    std::string text;
    for (const std::string& row : Rows(form, list)) {
        text += row + "\r\n";
    }
    return text;
}

// The temporaries of unfinished replacements left beside a file.
std::vector<std::string> TemporariesBeside(const std::string& file) {
    std::vector<std::string> names;
    // Looks in the file's own folder and not below it; an empty result means that no replacement
    // was left half done.
    for (const auto& entry : std::filesystem::directory_iterator(PathOf(file).parent_path())) {
        const std::string name = TextOf(entry.path().filename());
        if (name.ends_with(".tmp")) {
            names.push_back(name);
        }
    }
    return names;
}

// The commands that write a long file on a worker: the file holds the rows of the list named.
struct LongWrite {
    const char* name;
    void (TForm1::*command)();
    // A function and not a string, because this table is filled before a test has set up its
    // program folder. The path is asked for when the test runs.
    std::string (*target)();
    Form1View::List written;
};
const LongWrite longWrites[] = {
    {"save the library", &TForm1::Button2Click, LibraryPath, Form1View::List::Library},
    {"generate", &TForm1::BitBtn1Click, PlaylistPath, Form1View::List::Playlist},
};
// More than the 20000 songs of ManySongs, so the draw has to repeat some of them.
constexpr std::size_t drawnSongs = 30000;

// A program over ManySongs, both files to be written already there with other bytes.
struct LongWriteProgram {
    Program program;
    FakeView view;
    TForm1 form{view, program.Options()};

    LongWriteProgram() {
        program.Library(ManySongs());
        form.Run(&TForm1::FormCreate);
        // Written after FormCreate, so the form has already loaded ManySongs and does not see
        // these bytes. They let a test tell an untouched file from a rewritten one.
        WriteBytes(LibraryPath(), "/old.mp3\r\n");
        WriteBytes(PlaylistPath(), "/old.mp3\r\n");
        view.launchAfterGenerate = false;
        view.exitAfterLaunch = false;
        view.count = std::to_string(drawnSongs);
    }
    [[nodiscard]] std::size_t Rows(const LongWrite& write) const {
        // How many rows the list should have: a save leaves the library at its own size, while a
        // generation draws the count typed.
        return write.written == Form1View::List::Library ? form.Library().size() : drawnSongs;
    }
};

} // namespace

// A full stop is added when the last byte is greater than '.', which is 0x2E. A slash, 0x2F,
// therefore gets one and a hyphen, 0x2D, does not. The byte 0xBE must be compared as unsigned,
// since as a negative char it would sort below the stop. Empty text has no last byte and stays
// empty.
TEST(ErrorBox, FullStopAfterACharacterThatSortsAfterIt) {
    const struct {
        const char* name;
        std::string message;
        std::string shown;
    } rows[] = {
        {"letter", "Not a directory", "Not a directory."},
        {"digit", "code 7", "code 7."},
        {"slash", "/music/", "/music/."},
        {"non-ASCII last byte", "\xd0\xbe", "\xd0\xbe."},
        {"closing quote", "file \"a\"", "file \"a\""},
        {"closing parenthesis", "List index out of bounds (0)", "List index out of bounds (0)"},
        {"full stop", "Done.", "Done."},
        {"hyphen", "a-", "a-"},
        {"space", "trailing ", "trailing "},
        {"empty", "", ""},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(ErrorBoxText(row.message), row.shown) << row.name;
    }
}

TEST(ErrorBox, CaptionIsTheExecutablesName) {
    // The name the build gave this program, as the user sees it on the boxes.
    Program program;
    FakeView view;
    TForm1 form(view, program.Options());
    form.Run([] { throw Error("Stop here"); });
    form.Run(&TForm1::N1Click);
    // Compared with the name from the build and not with AppTitle(), on which ErrorEvent rests, so
    // a wrong caption cannot pass by agreeing with itself.
    EXPECT_EQ(view.events, (Events{"error " MUZORAMA_TEST_PROGRAM ": Stop here.",
                                   "message " MUZORAMA_TEST_PROGRAM ": Нет файла Read_me.htm "}));
}

TEST(Commands, WhatEscapesACommandIsShownAndTheNextOneRuns) {
    FakeView view;
    TForm1 form(view);
    form.Run([] { throw Error("Stop here"); });
    // An int is no exception class, so this reaches the handler for unknown errors and gets its
    // general text.
    form.Run([] { throw 42; });
    // Shows that the form still takes commands after two that failed.
    form.Run([&view] { view.events.push_back("ran"); });
    EXPECT_EQ(view.events, (Events{ErrorEvent("Stop here."), ErrorEvent("Неизвестная ошибка."), "ran"}));
}

TEST(Commands, FirstStartShowsTheDefaults) {
    Program program;
    FakeView view;
    TForm1 form(view, program.Options());
    // With no settings to read, start-up has to create "ini" and fill the fields with defaults,
    // without a single box.
    form.Run(&TForm1::FormCreate);
    EXPECT_TRUE(FolderExists(program.Path("ini")));
    EXPECT_EQ(view.folder, program.dir.slashed());
    EXPECT_EQ(view.count, "100");
    EXPECT_EQ(view.exclusions, "");
    EXPECT_EQ(view.searchCounter, "");
    EXPECT_EQ(view.libraryCounter, "");
    EXPECT_TRUE(form.Library().empty());
    EXPECT_TRUE(view.events.empty());
    // The count of list updates under way must be back at zero, or a list would be left in the
    // middle of a change.
    EXPECT_EQ(view.listsChanging, 0);
}

TEST(Commands, AnUnreadableLibraryIsShownOnceAndTheOtherSavesKeepWhatTheirFilesHeld) {
    Program program;
    program.Library(threeSongs);
    WriteBytes(program.Path("ini/iskl.ini"), "noscan\r\nlive");
    WriteBytes(program.Path("ini/path.ini"), "/m\r\n");
    OpenToOthers(program.dir.path());
    // The saves run as another user where the denial binds only such a one.
    std::filesystem::permissions(program.dir.path() / "ini", std::filesystem::perms::all);
    // Held until the end of the test, so the library is refused both at start-up and while the
    // saves run.
    const Denial denial(program.Path("ini/alllist.ini"), Denial::Of::Reading);
    ASSERT_TRUE(denial.ok());
    const Form1Options options = program.Options();
    const std::string box = ErrorEvent(
        ErrorBoxText("Cannot open file \"" + program.Path("ini/alllist.ini") + "\". " + denial.Reason()));
    // The check returns its findings as text because Restricted may run it under other conditions
    // on another system; an empty text means success.
    EXPECT_EQ(Restricted([&]() -> std::string {
                  FakeView view;
                  TForm1 form(view, options);
                  form.Run(&TForm1::FormCreate);
                  form.Run(&TForm1::Button3Click);
                  form.Run(&TForm1::Button6Click);
                  std::string problems;
                  // Exactly one box for three commands: start-up reports the library, and the
                  // saves of the exclusions and the folder add nothing.
                  if (view.events != Events{box}) {
                      problems += "events:";
                      for (const std::string& event : view.events) {
                          problems += " [" + event + "]";
                      }
                      problems += "; ";
                  }
                  // The folder's line break is taken off on loading and put back on saving, while
                  // the exclusions keep their text as it was, without a final break.
                  if (view.exclusions != "noscan\r\nlive" || view.folder != "/m") {
                      problems += "fields; ";
                  }
                  if (ReadBytes(ExclusionsPath()) != "noscan\r\nlive" ||
                      ReadBytes(FolderPath()) != "/m\r\n") {
                      problems += "files; ";
                  }
                  return problems;
              }),
              "");
}

TEST(Commands, ScanDisablesTheCommandsAndCountsAsItGoes) {
    Program program;
    // The first list should reach the library, in whatever case the extension is written and
    // however deep the file lies. The second holds songs that the exclusions below take out.
    const std::vector<std::string> kept = {"music/a.mp3", "music/Loud.MP3", "music/Album/b.mp3",
                                           "music/deep/x/y/f.mp3"};
    const std::vector<std::string> dropped = {"music/NoScan/d.mp3", "music/Album/skip me.mp3"};
    for (const auto& file : kept) {
        WriteBytes(program.Path(file), "x");
    }
    for (const auto& file : dropped) {
        WriteBytes(program.Path(file), "x");
    }
    WriteBytes(program.Path("music/cover.jpg"), "x");
    FakeView view;
    TForm1 form(view, program.Options());
    form.Run(&TForm1::FormCreate);
    view.folder = program.Path("music");
    // Matching ignores case and the blanks around a line: "noscan" drops the folder NoScan and "
    // SKIP ME " drops "skip me.mp3". The blank line in the middle must exclude nothing.
    view.exclusions = "noscan\r\n  \r\n  SKIP ME ";

    std::vector<bool> enabled;
    std::vector<std::string> counts;
    // Called while the scan runs, so it sees the state a user would meet in the middle of it.
    view.onEvents = [&] {
        enabled.push_back(view.commandsEnabled);
        counts.push_back(view.searchCounter);
    };
    form.Run(&TForm1::Button1Click);

    EXPECT_TRUE(view.events.empty());
    ASSERT_FALSE(enabled.empty());
    // A single look with the commands enabled would let a second command start during the scan.
    EXPECT_EQ(std::count(enabled.begin(), enabled.end(), true), 0);
    EXPECT_TRUE(view.commandsEnabled);
    // The search counter includes the excluded songs and the library counter does not: 4 + 2 = 6
    // found and 4 kept. The .jpg is in neither.
    EXPECT_EQ(view.searchCounter, std::to_string(kept.size() + dropped.size()));
    EXPECT_EQ(view.libraryCounter, std::to_string(kept.size()));
    EXPECT_EQ(form.Library().size(), kept.size());
    // The walk's list still holds the excluded songs after the scan, 6 paths in all.
    EXPECT_EQ(WorkList.size(), kept.size() + dropped.size());
    EXPECT_TRUE(form.Library().SharesBlockWith(WorkList)) << "the library costs no second copy of the paths";
    EXPECT_EQ(view.listsChanging, 0);
    EXPECT_FALSE(form.Busy());
    // WorkList's next user leaves the library as it was.
    const std::string library = FileOf(form, Form1View::List::Library);
    form.Run(&TForm1::Button6Click);
    EXPECT_EQ(FileOf(form, Form1View::List::Library), library);
}

TEST(Commands, AScanFolderThatCannotBeEnteredIsNamedAndTheLibraryStays) {
    Program program;
    program.Library(threeSongs);
    WriteBytes(program.Path("song.mp3"), "x");
    const struct {
        const char* name;
        std::string folder;
    } cases[] = {
        {"missing", program.Path("no such folder")},
        {"a file", program.Path("song.mp3")},
    };
    // Each case starts a fresh form over the same folder, so the library is loaded from its file
    // again.
    for (const auto& c : cases) {
        FakeView view;
        TForm1 form(view, program.Options());
        form.Run(&TForm1::FormCreate);
        view.folder = c.folder;
        form.Run(&TForm1::Button1Click);
        ASSERT_EQ(view.events.size(), 1U) << c.name;
        // Only the beginning is compared, since the reason after the colon comes from the system
        // and differs between the two cases.
        EXPECT_TRUE(view.events[0].starts_with(ErrorEvent("Не удалось открыть папку \"" + c.folder + "\": ")))
            << c.name << ": " << view.events[0];
        EXPECT_EQ(FileOf(form, Form1View::List::Library), threeSongs) << c.name;
        // A scan that failed must not show a count, not even that of the library which stayed.
        EXPECT_EQ(view.libraryCounter, "") << c.name;
        EXPECT_TRUE(view.commandsEnabled) << c.name;
    }
}

TEST(Commands, ClosingTheWindowStopsTheScanAtOnce) {
    Program program;
    // Enough folders that the scan is still far from its end at the third look.
    for (int i = 0; i < 200; ++i) {
        WriteBytes(program.Path("music/d" + std::to_string(i) + "/a.mp3"), "");
    }
    FakeView view;
    TForm1 form(view, program.Options());
    form.Run(&TForm1::FormCreate);
    view.folder = program.Path("music");
    int looks = 0;
    view.onEvents = [&] {
        if (++looks == 3) {
            // Closes the form from inside its own event handling, as a click on the window's cross
            // would during a scan.
            form.FormClose();
        }
    };
    form.Run(&TForm1::Button1Click);
    EXPECT_EQ(looks, 3); // nothing more once closed
    EXPECT_TRUE(view.events.empty());
    EXPECT_TRUE(view.commandsEnabled);
    EXPECT_FALSE(form.Busy());
    EXPECT_EQ(view.listsChanging, 0);
}

// The lists are kept one entry to a line, so such a folder would be read back as two. Scanning,
// saving, and both pickers have to refuse it.
TEST(Commands, AFolderWithALineBreakIsRefusedEverywhere) {
    Program program;
    const std::string folder = program.Path("My\nMusic");
    FakeView view;
    TForm1 form(view, program.Options());
    form.Run(&TForm1::FormCreate);
    view.exclusions = "live";
    view.folder = folder;
    // The same folder is both typed in the field and chosen in the dialog, so one loop can serve
    // the four handlers.
    view.folderAnswer = folder;
    const std::string refusal = ErrorEvent("В имени папки \"" + folder +
                                           "\" есть перевод строки: такую папку нельзя сохранить в списке.");
    for (auto handler :
         {&TForm1::Button1Click, &TForm1::Button6Click, &TForm1::SpeedButton1Click, &TForm1::Button7Click}) {
        view.events.clear();
        form.Run(handler);
        ASSERT_FALSE(view.events.empty());
        // The last event is compared because the pickers record their dialog before the refusal.
        EXPECT_EQ(view.events.back(), refusal);
    }
    // Neither the exclusions nor the folder's file may have taken the refused name.
    EXPECT_EQ(view.exclusions, "live");
    EXPECT_FALSE(FileExists(FolderPath()));
}

TEST(Commands, GenerateThenLaunchThenExit) {
    const struct {
        const char* name;
        bool launch;
        bool exit;
        bool openFails;
        Events done; // "<m3u>" stands for the playlist's path
    } rows[] = {
        {"launch and exit", true, true, false, {"open <m3u>", "halt 0"}},
        {"launch only", true, false, false, {"open <m3u>"}},
        {"exit only", false, true, false, {"halt 0"}},
        {"neither", false, false, false, {}},
        {"launch fails: said, and the program stays", true, true, true, {"open <m3u>", "error"}},
    };
    for (const auto& row : rows) {
        Program program;
        program.Library(threeSongs);
        FakeView view;
        TForm1 form(view, program.Options());
        form.Run(&TForm1::FormCreate);
        view.launchAfterGenerate = row.launch;
        view.exitAfterLaunch = row.exit;
        view.openFails = row.openFails;
        // A blank before the number is accepted, and the count file keeps it as typed. Seven songs
        // out of a library of three also shows that songs may repeat.
        view.count = " 7";
        form.Run(&TForm1::BitBtn1Click);

        // The fake's halt returns, so events after it are cut off here; the real program would
        // never reach them.
        const Events done = UntilHalt(view.events);
        Events expected = row.done;
        // The playlist's path differs with each row's temporary folder, so the placeholder is
        // replaced only now.
        std::replace(expected.begin(), expected.end(), std::string("open <m3u>"), "open " + PlaylistPath());
        EXPECT_EQ(done, expected) << row.name;
        const std::vector<std::string> songs = Rows(form, Form1View::List::Playlist);
        ASSERT_EQ(songs.size(), 7U) << row.name;
        std::string file;
        for (const auto& song : songs) {
            EXPECT_NE(threeSongs.find(std::string(song)), std::string::npos) << row.name;
            // Rebuilds the file from the rows shown, so the playlist on disk must have the same
            // songs in the same order as the list.
            file += std::string(song) + "\r\n";
        }
        EXPECT_EQ(ReadBytes(PlaylistPath()), file) << row.name;
        EXPECT_EQ(ReadBytes(CountPath()), " 7\r\n") << row.name;
    }
}

TEST(Commands, APlaylistOutlivesTheLibraryItWasDrawnFrom) {
    Generator generator;
    // The names refer to the generator's own members and are no copies, so a change to view
    // reaches the form.
    auto& [program, view, form] = generator;
    generator.Generate("20");
    const std::vector<std::string> drawn = Rows(form, Form1View::List::Playlist);
    ASSERT_EQ(drawn.size(), 20U);

    view.folder = program.Path("empty");
    std::filesystem::create_directories(PathOf(view.folder));
    // Scanning an empty folder replaces the library with an empty one. The playlist's rows must
    // not depend on the paths that are let go of here.
    form.Run(&TForm1::Button1Click);
    EXPECT_EQ(form.RowCount(Form1View::List::Library), 0U);
    EXPECT_EQ(Rows(form, Form1View::List::Playlist), drawn);
    EXPECT_TRUE(view.events.empty());
    EXPECT_EQ(view.listsChanging, 0);
}

// The last library and walk are let go of on a thread of their own, or here without one.
TEST(Commands, ARescanReplacesTheLibraryWithOrWithoutAThreadToFreeTheLastOne) {
    for (const bool refused : {false, true}) {
        Program program;
        program.Library(threeSongs);
        WriteBytes(program.Path("music/new.mp3"), "x");
        FakeView view;
        TForm1 form(view, program.Options());
        form.Run(&TForm1::FormCreate);
        ASSERT_EQ(FileOf(form, Form1View::List::Library), threeSongs);
        view.folder = program.Path("music");
        // Twice: the second scan lets go of a library that shares the first one's walk.
        for (int scan = 0; scan < 2; ++scan) {
            // With 0 no further thread can be started, with -1 there is no limit. The limit is
            // lifted right after the command so that later steps and tests get their threads.
            RefuseThreadsAfter(refused ? 0 : -1);
            form.Run(&TForm1::Button1Click);
            RefuseThreadsAfter(-1);
            EXPECT_TRUE(view.events.empty()) << refused << " " << scan;
            // The library has to hold the one scanned song, with none of the three loaded at
            // start-up left over.
            ASSERT_EQ(form.RowCount(Form1View::List::Library), 1U) << refused << " " << scan;
            EXPECT_TRUE(form.Row(Form1View::List::Library, 0).ends_with("new.mp3"));
            EXPECT_EQ(view.listsChanging, 0);
        }
    }
}

TEST(Commands, LaunchSaysWhyAndNeverExitsOnAFailure) {
    for (const bool fails : {false, true}) {
        Program program;
        FakeView view;
        TForm1 form(view, program.Options());
        form.Run(&TForm1::FormCreate);
        view.openFails = fails;
        form.Run(&TForm1::Button5Click);
        // A failed launch ends with the error and no halt, so the user can read why. The full stop
        // is the one ErrorBoxText adds, as the path ends in a letter.
        const Events expected =
            fails ? Events{"open " + PlaylistPath(), ErrorEvent("cannot open " + PlaylistPath() + ".")}
                  : Events{"open " + PlaylistPath(), "halt 0"};
        EXPECT_EQ(view.events, expected);
    }
}

// A count with a blank after it is refused, although one before it is accepted. 1000001 is the
// first number above the limit. The index error keeps its text because it ends in a parenthesis.
TEST(Commands, AFailedGenerationLaunchesNothingAndKeepsTheOldPlaylist) {
    const struct {
        const char* name;
        std::string count;
        bool library;
        std::string text;
    } rows[] = {
        {"not a number", "7 ", true, "'7 ' is not a valid integer value."},
        {"empty count", "", true, "'' is not a valid integer value."},
        {"empty library", "3", false, "List index out of bounds (0)"},
        {"too many", "1000001", true,
         "Слишком много песен: '1000001'. За один раз можно сгенерировать не больше 1000000."},
    };
    for (const auto& row : rows) {
        Program program;
        if (row.library) {
            program.Library(threeSongs);
        }
        WriteBytes(program.Path("vibor.m3u"), "/old/one.mp3\r\n");
        FakeView view;
        TForm1 form(view, program.Options());
        form.Run(&TForm1::FormCreate);
        view.count = row.count;
        form.Run(&TForm1::BitBtn1Click);
        EXPECT_EQ(view.events, Events{ErrorEvent(row.text)}) << row.name;
        // The count and the library are checked before anything changes: no rows are shown, the
        // old file stays, and the bad count is not saved.
        EXPECT_EQ(form.RowCount(Form1View::List::Playlist), 0U) << row.name;
        EXPECT_EQ(ReadBytes(PlaylistPath()), "/old/one.mp3\r\n") << row.name;
        EXPECT_FALSE(FileExists(CountPath())) << row.name;
        EXPECT_EQ(view.listsChanging, 0) << row.name;
    }
}

TEST(Commands, GenerateDrawsTheCountTypedAndSavesItAsTyped) {
    const struct {
        std::string count;
        // Zero and negative counts are no error: they give an empty playlist, and the text typed
        // is still saved.
        std::size_t songs;
    } rows[] = {{" 7", 7}, {"0", 0}, {"-3", 0}};
    for (const auto& row : rows) {
        Generator generator;
        auto& [program, view, form] = generator;
        generator.Generate(row.count);
        EXPECT_TRUE(view.events.empty()) << row.count;
        EXPECT_EQ(form.RowCount(Form1View::List::Playlist), row.songs) << row.count;
        // An empty list must give an empty file, and seven songs seven lines.
        EXPECT_EQ(ReadBytes(PlaylistPath()), FileOf(form, Form1View::List::Playlist)) << row.count;
        EXPECT_EQ(ReadBytes(CountPath()), row.count + "\r\n") << row.count;
    }
}

TEST(Commands, APlaylistThatCannotBeWrittenIsStillShownAndSavesNoCount) {
    Generator generator;
    auto& [program, view, form] = generator;
    // A folder with something in it stands where the playlist should go, so no file can take its
    // place.
    std::filesystem::create_directories(PathOf(program.Path("vibor.m3u/blocker")));
    generator.Generate("5");
    ASSERT_EQ(view.events.size(), 1U);
    EXPECT_TRUE(view.events[0].starts_with(ErrorEvent("Cannot create file \"" + PlaylistPath() + "\". ")))
        << view.events[0];
    // The draw is shown even though the write failed. The count is saved only once the playlist is
    // on disk, so its file must be missing.
    EXPECT_EQ(form.RowCount(Form1View::List::Playlist), 5U);
    EXPECT_FALSE(FileExists(CountPath()));
    EXPECT_EQ(view.listsChanging, 0);
}

TEST(Commands, SaveButtonsWriteTheirFiles) {
    Program program;
    program.Library(threeSongs);
    FakeView view;
    TForm1 form(view, program.Options());
    form.Run(&TForm1::FormCreate);
    // A byte outside ASCII has to reach the file unchanged, without a conversion on the way.
    view.folder = "/music/\xfe";
    view.exclusions = "one\r\ntwo";
    form.Run(&TForm1::Button2Click);
    form.Run(&TForm1::Button3Click);
    form.Run(&TForm1::Button6Click);
    EXPECT_TRUE(view.events.empty());
    EXPECT_EQ(ReadBytes(LibraryPath()), threeSongs);
    // The exclusions are written exactly as the editor holds them, while the folder gets a line
    // break of its own.
    EXPECT_EQ(ReadBytes(ExclusionsPath()), "one\r\ntwo");
    EXPECT_EQ(ReadBytes(FolderPath()), "/music/\xfe\r\n");
}

TEST(Commands, ASaveThatCannotWriteSaysWhyAndKeepsTheOldFile) {
    const struct {
        const char* name;
        void (TForm1::*command)();
        std::string (*target)();
    } saves[] = {
        {"library", &TForm1::Button2Click, LibraryPath},
        {"exclusions", &TForm1::Button3Click, ExclusionsPath},
        {"folder", &TForm1::Button6Click, FolderPath},
    };
    constexpr unsigned long pathNotFound = 3; // ERROR_PATH_NOT_FOUND
    // Each save is tried against two obstacles: "ini" being a file, so that nothing can be created
    // in it, and a target that exists but may not be replaced.
    for (const auto& save : saves) {
        for (const bool readOnly : {false, true}) {
            const std::string name = std::string(save.name) + (readOnly ? ", refused" : ", ini is a file");
            Program program;
            OpenToOthers(program.dir.path());
            if (!readOnly) {
                WriteBytes(program.Path("ini"), "not a folder");
            }
            FakeView view;
            TForm1 form(view, program.Options());
            form.Run(&TForm1::FormCreate);
            EXPECT_TRUE(view.events.empty()) << name; // start-up says nothing when "ini" cannot be made
            view.folder = "/new";
            view.exclusions = "new";
            const std::string target = save.target();
            // The two codes describe the same failure on different systems, and SystemReason picks
            // the one that fits.
            std::string reason = SystemReason(ENOTDIR, pathNotFound);
            // A pointer, because just one of the two rounds needs a denial and it has to end
            // before the file is read back.
            std::unique_ptr<Denial> denial;
            if (readOnly) {
                // Written after FormCreate, so these bytes are known to the disk and not to the
                // form.
                WriteBytes(target, "old\r\n");
                std::filesystem::permissions(program.dir.path() / "ini", std::filesystem::perms::all);
                denial = std::make_unique<Denial>(target, Denial::Of::Replacing);
                ASSERT_TRUE(denial->ok()) << name;
                reason = denial->Reason();
            }
            const Events want{ErrorEvent(ErrorBoxText("Cannot create file \"" + target + "\". " + reason))};
            // The command runs inside the check, and its findings come back as text so that they
            // can be compared outside.
            EXPECT_EQ(Restricted([&]() -> std::string {
                          form.Run(save.command);
                          if (view.events != want) {
                              return "events: " + (view.events.empty() ? "none" : view.events[0]);
                          }
                          return view.commandsEnabled && !form.Busy() ? "" : "still busy";
                      }),
                      "")
                << name;
            // The file is held against reading too, so it must be let go of before ReadBytes can
            // look at it.
            denial.reset();
            if (readOnly) {
                EXPECT_EQ(ReadBytes(target), "old\r\n") << name;
                // A replacement that was refused has to clean up the temporary it wrote.
                EXPECT_EQ(TemporariesBeside(target), std::vector<std::string>{}) << name;
            }
        }
    }
}

TEST(Worker, TheWindowHandlesEventsWhileWorkRuns) {
    FakeView view;
    // No folder is needed, since these tests neither load nor save.
    TForm1 form(view, {{}, std::chrono::milliseconds(0)});
    Gate thirdLook;
    std::vector<bool> enabled;
    std::vector<bool> busy;
    view.onEvents = [&] {
        enabled.push_back(view.commandsEnabled);
        busy.push_back(form.Busy());
        if (enabled.size() == 3) {
            // The work below waits for this third look. If the window handled no events meanwhile,
            // the gate would stay shut and sawThreeLooks would be false after 30 seconds.
            thirdLook.Open();
        }
    };
    std::atomic<bool> sawThreeLooks = false;
    std::thread::id worker;
    // Returns only when the work has ended, so what the work wrote can be read below without a
    // lock.
    form.RunOnWorker([&] {
        worker = std::this_thread::get_id();
        sawThreeLooks = thirdLook.Wait();
    });
    EXPECT_TRUE(sawThreeLooks);
    // Proves that the work ran on another thread and was not just called in place.
    EXPECT_NE(worker, std::this_thread::get_id());
    ASSERT_GE(enabled.size(), 3U);
    EXPECT_EQ(std::count(enabled.begin(), enabled.end(), true), 0);
    EXPECT_EQ(std::count(busy.begin(), busy.end(), false), 0);
    EXPECT_TRUE(view.commandsEnabled);
    EXPECT_FALSE(form.Busy());
}

TEST(Worker, WhatWorkThrowsIsThrownOnTheWindowsThread) {
    FakeView view;
    TForm1 form(view, {{}, std::chrono::milliseconds(0)});
    // The exception must keep its type on the way between the threads, since Run chooses the box's
    // text by it.
    EXPECT_THROW(form.RunOnWorker([] { throw std::bad_alloc(); }), std::bad_alloc);
    // Inside Run the same path ends in an error box, as it would for a real command.
    form.Run([&] { form.RunOnWorker([] { throw Error("Disk on fire"); }); });
    EXPECT_EQ(view.events, Events{ErrorEvent("Disk on fire.")});
    EXPECT_TRUE(view.commandsEnabled);
    EXPECT_FALSE(form.Busy());
}

TEST(Worker, AClosedWindowHandlesNoMoreEventsButWaitsForTheWork) {
    FakeView view;
    TForm1 form(view, {{}, std::chrono::milliseconds(0)});
    Gate closed;
    int looks = 0;
    view.onEvents = [&] {
        // Closes the form at the second look and only then lets the work go on, so the work is
        // sure to end after the close.
        if (++looks == 2) {
            form.FormClose();
            closed.Open();
        }
    };
    std::atomic<bool> finished = false;
    form.RunOnWorker([&] {
        if (closed.Wait()) {
            // A routine that stopped waiting at the close would return meanwhile.
            std::this_thread::yield();
            finished = true;
        }
    });
    // RunOnWorker may not return before the work is done, because by default the work may use what
    // belongs to its caller.
    EXPECT_TRUE(finished);
    // Two looks and no third: a closed window handles no further events even while it waits.
    EXPECT_EQ(looks, 2);
    EXPECT_TRUE(view.commandsEnabled);
}

TEST(Worker, WorkLeftToItselfAtACloseEndsTheProgramWithoutIt) {
    FakeView view;
    TForm1 form(view, {{}, std::chrono::milliseconds(0)});
    view.onEvents = [&] { form.FormClose(); };
    // Like a listing on a share that stopped answering: it returns only when the test lets it.
    auto hung = std::make_shared<Gate>();
    auto ended = std::make_shared<Gate>();
    form.Run([&] {
        form.RunOnWorker(
            [hung, ended] {
                (void)hung->Wait();
                ended->Open();
            },
            TForm1::OnClose::Abandon);
    });
    // The work cannot be waited for, so the program ends instead. In the test the halt returns,
    // and the form must be usable again.
    EXPECT_EQ(view.events, Events{"halt 0"});
    EXPECT_TRUE(view.commandsEnabled);
    EXPECT_FALSE(form.Busy());
    // The work lives on: let it end before the test does.
    hung->Open();
    // Waits for the abandoned thread to get through, so it does not run on into the next test.
    EXPECT_TRUE(ended->Wait());

    // Work that ends within a moment of the stop is let end: the window closes as usual.
    FakeView quick;
    TForm1 quickForm(quick, {{}, std::chrono::milliseconds(0)});
    quick.onEvents = [&] { quickForm.FormClose(); };
    std::atomic<bool> finished = false;
    quickForm.Run([&] {
        quickForm.RunOnWorker(
            [&finished] {
                // Short enough to end within the time the form allows after a close, so no halt
                // may be recorded even with Abandon.
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                finished = true;
            },
            TForm1::OnClose::Abandon);
    });
    EXPECT_TRUE(finished);
    EXPECT_TRUE(quick.events.empty());
}

TEST(Commands, LongWritesLeaveTheWindowLiveWithTheCommandsDisabled) {
    for (const LongWrite& write : longWrites) {
        LongWriteProgram p;
        // What the window looks like at one moment of the write. The looks are gathered while it
        // runs and judged afterwards.
        struct Look {
            bool enabled;
            bool busy;
            int listsChanging;
            std::size_t rows;
        };
        std::vector<Look> looks;
        p.view.onEvents = [&] {
            looks.push_back({p.view.commandsEnabled, p.form.Busy(), p.view.listsChanging,
                             p.form.RowCount(write.written)});
        };
        p.form.Run(write.command);

        EXPECT_TRUE(p.view.events.empty()) << write.name;
        // Without a look the loop below would check nothing, which is why the files are made so
        // long.
        ASSERT_FALSE(looks.empty()) << write.name;
        for (const Look& look : looks) {
            EXPECT_FALSE(look.enabled) << write.name;
            EXPECT_TRUE(look.busy) << write.name;
            // The draw is there to be seen while it is written.
            EXPECT_EQ(look.listsChanging, 0) << write.name;
            // The rows are complete from the first look on: 20000 for the library, 30000 for the
            // playlist.
            EXPECT_EQ(look.rows, p.Rows(write)) << write.name;
        }
        EXPECT_TRUE(p.view.commandsEnabled) << write.name;
        EXPECT_FALSE(p.form.Busy()) << write.name;
        EXPECT_EQ(p.form.RowCount(write.written), p.Rows(write)) << write.name;
        EXPECT_EQ(ReadBytes(write.target()), FileOf(p.form, write.written)) << write.name;
        // Only a generation saves the count, and by now the playlist is written.
        if (write.written == Form1View::List::Playlist) {
            EXPECT_EQ(ReadBytes(CountPath()), std::to_string(drawnSongs) + "\r\n") << write.name;
        }
    }
}

TEST(Commands, ClosingTheWindowDuringALongWriteLeavesTheWholeFile) {
    for (const LongWrite& write : longWrites) {
        LongWriteProgram p;
        // The user who closed the window wants no player started, and no other way out.
        p.view.launchAfterGenerate = true;
        p.view.exitAfterLaunch = true;
        int looks = 0;
        p.view.onEvents = [&] {
            // Closes at the first look, while the worker is still writing.
            if (++looks == 1) {
                p.form.FormClose();
            }
        };
        p.form.Run(write.command);
        EXPECT_EQ(looks, 1) << write.name; // nothing more once closed
        EXPECT_TRUE(p.view.events.empty()) << write.name;
        EXPECT_TRUE(p.view.commandsEnabled) << write.name;
        // The write is carried to its end after the close, so the file holds the complete list and
        // neither a part nor the old bytes.
        EXPECT_EQ(ReadBytes(write.target()), FileOf(p.form, write.written)) << write.name;
        EXPECT_EQ(TemporariesBeside(write.target()), std::vector<std::string>{}) << write.name;
    }
}

TEST(Commands, AFailedLongWriteIsShownAndKeepsTheOldFile) {
    for (const LongWrite& write : longWrites) {
        LongWriteProgram p;
        // With both switches on, a failure that was overlooked would show up as an open or a halt
        // among the events.
        p.view.launchAfterGenerate = true;
        p.view.exitAfterLaunch = true;
        const std::string target = write.target();
        {
            // The inner block ends the denial before the old bytes are read back below.
            const Denial denial(target, Denial::Of::Replacing);
            ASSERT_TRUE(denial.ok()) << write.name;
            const std::string want =
                ErrorEvent(ErrorBoxText("Cannot create file \"" + target + "\". " + denial.Reason()));
            EXPECT_EQ(Restricted([&]() -> std::string {
                          p.form.Run(write.command);
                          std::string problems;
                          // Exactly one event is allowed, the error: nothing may be launched and
                          // the program may not halt.
                          if (p.view.events != Events{want}) {
                              problems +=
                                  "events: " + (p.view.events.empty() ? "none" : p.view.events[0]) + "; ";
                          }
                          if (!p.view.commandsEnabled || p.form.Busy()) {
                              problems += "still busy; ";
                          }
                          // ListBox2 shows the draw all the same.
                          if (p.form.RowCount(write.written) != p.Rows(write)) {
                              problems += "rows " + std::to_string(p.form.RowCount(write.written)) + "; ";
                          }
                          return problems;
                      }),
                      "")
                << write.name;
        }
        EXPECT_EQ(ReadBytes(target), "/old.mp3\r\n") << write.name;
        // Holds for both commands: saving the library does not touch the count, and a generation
        // stops before saving it.
        EXPECT_FALSE(FileExists(CountPath())) << write.name;
        EXPECT_EQ(TemporariesBeside(target), std::vector<std::string>{}) << write.name;
    }
}

// "Edit2" is what the folder field holds before a pick, as FormCreate is not run. Separators at
// the end are cut, but a root keeps its own, since "/" without it would be empty. A new exclusion
// gets a line break before it only where one is missing, so "live" and "live\r\n" end up the same.
TEST(Commands, PickersFillTheFolderOrAddARow) {
    const struct {
        const char* name;
        void (TForm1::*handler)();
        // No value stands for a cancelled dialog, which must leave both fields as they were.
        std::optional<std::string> answer;
        std::string exclusions;
        std::string folder;
        std::string exclusionsAfter;
    } rows[] = {
        {"folder, cancel", &TForm1::SpeedButton1Click, std::nullopt, "a", "Edit2", "a"},
        {"exclusion, cancel", &TForm1::Button7Click, std::nullopt, "a", "Edit2", "a"},
        {"folder, chosen", &TForm1::SpeedButton1Click, Native("/srv/Music"), "", Native("/srv/Music"), ""},
        {"folder, trailing separators", &TForm1::SpeedButton1Click, Native("/srv/Music//"), "",
         Native("/srv/Music"), ""},
        {"folder, root", &TForm1::SpeedButton1Click, ByOs<std::string>("/", "D:\\"), "",
         ByOs<std::string>("/", "D:\\"), ""},
        {"exclusion, as last row", &TForm1::Button7Click, Native("/srv/Old"), "live", "Edit2",
         "live\r\n" + Native("/srv/Old")},
        {"exclusion, after a final break", &TForm1::Button7Click, Native("/srv/Old"), "live\r\n", "Edit2",
         "live\r\n" + Native("/srv/Old")},
        {"exclusion, into an empty editor", &TForm1::Button7Click, Native("/srv/Old"), "", "Edit2",
         Native("/srv/Old")},
    };
    for (const auto& row : rows) {
        FakeView view;
        TForm1 form(view);
        view.exclusions = row.exclusions;
        view.folderAnswer = row.answer;
        form.Run(row.handler);
        // The dialog opens with no folder chosen, every window disabled; all comes back after.
        EXPECT_EQ(view.events, Events{"dialog Select Folder at ''"}) << row.name;
        EXPECT_TRUE(view.windowsEnabled) << row.name;
        // The start folder lives outside the form, so a pick must not leave its choice there for
        // the next dialog.
        EXPECT_TRUE(StartFolder.empty()) << row.name;
        EXPECT_EQ(view.folder, row.folder) << row.name;
        EXPECT_EQ(view.exclusions, row.exclusionsAfter) << row.name;
    }
}

TEST(Commands, HelpOpensThePageOrSaysItIsMissing) {
    for (const bool present : {true, false}) {
        Program program;
        // Present or not, the page is looked for when the command runs; start-up does not mention
        // it.
        if (present) {
            WriteBytes(program.Path("Read_me.htm"), "<html></html>");
        }
        FakeView view;
        TForm1 form(view, program.Options());
        form.Run(&TForm1::FormCreate);
        form.Run(&TForm1::N1Click);
        // A missing page gives a message and not an error, and its text keeps the blank at its
        // end.
        const Events expected = present ? Events{"open " + HelpPath()}
                                        : Events{"message " + AppTitle() + ": Нет файла Read_me.htm "};
        EXPECT_EQ(view.events, expected);
    }
}
