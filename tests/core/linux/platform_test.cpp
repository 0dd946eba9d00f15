// What only POSIX has: links, FIFOs, line breaks in names, file modes, permission bits on
// the program folder, and xdg-open with its exit codes, sessions and descriptors.
#include "errors.h"
#include "faultutil.h"
#include "launcher.h"
#include "mysys.h"
#include "playlist.h"
#include "settings.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <sched.h>
#include <set>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// While not 0, every fchmod of the process fails with it, as on a file system that keeps no
// modes.
std::atomic<int> modeChangeError{0};

} // namespace

// Takes the place of the C library's fchmod in the test program, so a save meets the chosen error
// without knowing of the test. With no error set it goes to the kernel by number, since a call to
// fchmod by name would come back here without end.
extern "C" int fchmod(int fd, mode_t mode) noexcept {
    if (const int err = modeChangeError.load(); err != 0) {
        errno = err;
        return -1;
    }
    return static_cast<int>(::syscall(SYS_fchmod, fd, mode));
}

namespace {

// The dangling link and the FIFO end in .mp3 just as a.mp3 does, so their names give no ground for
// leaving them out: what they are has to decide. Files behind links are expected under the link's
// path, not under the path the link leads to.
TEST_F(Walk, FollowsLinksButNotLoopsAndSkipsWhatIsNeitherFileNorFolder) {
    File("music/a.mp3");
    File("other/b.mp3");
    fs::create_directory_symlink(dir.path() / "other", dir.path() / "music/link to other");
    fs::create_symlink(dir.path() / "other/b.mp3", dir.path() / "music/linked.mp3");
    fs::create_symlink(dir.path() / "nowhere.mp3", dir.path() / "music/dangling.mp3");
    fs::create_directory_symlink(dir.path() / "music", dir.path() / "music/loop");
    fs::create_directory_symlink(dir.path(), dir.path() / "other/up");
    ASSERT_EQ(::mkfifo((dir.path() / "music/fifo.mp3").c_str(), 0644), 0);

    // Compared as a set, because the order in which a folder gives its entries is up to the file
    // system.
    const std::set<std::string> found = [&] {
        const PathTable list = Scan(dir.slashed() + "music");
        return std::set<std::string>(list.begin(), list.end());
    }();
    const std::string m = dir.slashed() + "music/";
    // loop leads back to music and other/up to the tree's root, whose music and other are
    // both open on the walk's path by then: none of them is entered again.
    const std::set<std::string> expected{m + "a.mp3", m + "link to other/b.mp3", m + "linked.mp3"};
    EXPECT_EQ(found, expected);
}

// Lists are saved one path to a line, so a path with a break could not be read back as one entry.
// inner.mp3 has a plain name, but the break in its folder's name rules it out as well.
TEST_F(Walk, LeavesOutNamesWithLineBreaks) {
    File("ok.mp3");
    File("bad\nname.mp3");
    File("bad\rname.mp3");
    File("folder\nx/inner.mp3");
    EXPECT_EQ(Scan(dir.path().string()), PathTable{dir.slashed() + "ok.mp3"});
}

TEST(AtomicWrite, KeepsTheUsualFileMode) {
    TempDir dir;
    const std::string file = dir.slashed() + "vibor.m3u";
    // The umask belongs to the whole process, so it is fixed for the save and then put back. Under
    // 022 the usual 0666 of a new file becomes 0644, the mode expected below.
    const mode_t old = ::umask(022);
    SaveLines(file, {"a"});
    ::umask(old);
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                  fs::perms::others_read);
}

TEST(AtomicWrite, KeepsTheOldFilesPermissionBits) {
    TempDir dir;
    // Under 077 a file created with 0644 comes out as 0600, so the expected bits can only come
    // from setting the old file's mode on the new one: chmod is not subject to the umask.
    const mode_t old = ::umask(077);
    // 0444 lets not even the owner write into the old file, and 0751 has execute bits that a new
    // file does not usually get. Both have to come through the save unchanged.
    for (const mode_t mode : {0600, 0640, 0644, 0444, 0751}) {
        const std::string file = dir.slashed() + "iskl.ini";
        WriteBytes(file, "old");
        ASSERT_EQ(::chmod(file.c_str(), mode), 0);
        SaveText(file, "new");
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode) << std::oct << mode;
        EXPECT_EQ(ReadBytes(file), "new");
    }
    ::umask(old);
}

// Each error stands for a file system that cannot change modes. The save may lose the mode then,
// but not the text, and it may leave no temporary beside the file.
TEST(AtomicWrite, AFileSystemThatRefusesModeChangesStillGetsEverySave) {
    for (const int err : {ENOSYS, EPERM, EOPNOTSUPP}) {
        SCOPED_TRACE(std::strerror(err));
        TempDir dir;
        const std::string file = dir.slashed() + "iskl.ini";
        modeChangeError = err;
        std::string problem;
        // The first save creates the file; the second and third find an old one whose mode they
        // would keep, so both ways through the save meet the error.
        for (const char* text : {"first", "second", "third"}) {
            // The error is caught and kept as text, not asserted here: leaving the test at this
            // point would skip the reset below, and every later fchmod of the process would go on
            // failing.
            try {
                SaveText(file, text);
            } catch (const Error& e) {
                problem = e.what();
                break;
            }
        }
        modeChangeError = 0;
        EXPECT_EQ(problem, "");
        EXPECT_EQ(ReadBytes(file), "third");
        EXPECT_EQ(NamesIn(dir.path()), "iskl.ini");
    }
}

TEST(AtomicWrite, EverySaveOnAFatDiskThroughFuseReplacesTheFile) {
    TempDir dir;
    ASSERT_TRUE(fs::create_directory(dir.path() / "fat"));
    const FatDisk disk(dir.path() / "fat.img", dir.path() / "fat");
    // Whether such a disk can be mounted depends on the machine, so the test is skipped with the
    // reason where it cannot.
    if (!disk.mounted()) {
        GTEST_SKIP() << disk.error();
    }
    const std::string program = dir.slashed() + "fat";
    StartupState state;
    // This start-up also settles the program folder, from which the paths saved to below are made;
    // it has to come before them.
    ASSERT_NO_THROW(LoadStartupState(state, program));
    // Round 0 may create the files, while rounds 1 and 2 have to replace what is there. The last
    // round leaves noscan2, /m/2 and /m/2.mp3, which the second start-up must read back.
    for (int round = 0; round < 3; ++round) {
        const std::string n = std::to_string(round);
        ASSERT_NO_THROW(SaveText(ExclusionsPath(), "noscan" + n)) << round;
        ASSERT_NO_THROW(SaveLines(FolderPath(), OneEntryList("/m/" + n))) << round;
        ASSERT_NO_THROW(SaveLines(LibraryPath(), {"/m/" + n + ".mp3"})) << round;
    }
    ASSERT_NO_THROW(LoadStartupState(state, program));
    EXPECT_EQ(state.exclusions, "noscan2");
    EXPECT_EQ(state.folder, "/m/2");
    EXPECT_EQ(state.library, PathTable{"/m/2.mp3"});
    // The exact listing also shows that no save left a temporary behind.
    EXPECT_EQ(NamesIn(dir.path() / "fat/ini"), "alllist.ini, iskl.ini, path.ini");
}

TEST(AtomicWrite, ACleanUpBesideSavesNeverTakesTheirTemporary) {
    // Another copy of the program starting up on the same folder, twice over.
    TempDir dir;
    const std::string file = dir.slashed() + "alllist.ini";
    std::atomic<bool> saving{true};
    std::vector<std::thread> cleanUps;
    // Both threads clean up without a pause while this one saves, so that a removal has many
    // chances to fall between the writing of a temporary and its renaming.
    for (int i = 0; i < 2; ++i) {
        cleanUps.emplace_back([&] {
            while (saving) {
                RemoveLeftovers({file});
            }
        });
    }
    constexpr int saves = 3000;
    int failed = 0;
    std::string first;
    // Failures are counted and the first is kept, instead of ending the test at once: returning
    // with the threads still running would destroy joinable threads, which ends the whole process.
    for (int i = 0; i < saves; ++i) {
        try {
            SaveText(file, std::to_string(i));
        } catch (const Error& e) {
            if (failed++ == 0) {
                first = e.what();
            }
        }
    }
    // Has to come before the joins, since the threads loop until they see it.
    saving = false;
    for (std::thread& cleanUp : cleanUps) {
        cleanUp.join();
    }
    EXPECT_EQ(failed, 0) << first;
    // Saves count from 0, so the last of the 3000 wrote "2999".
    EXPECT_EQ(ReadBytes(file), std::to_string(saves - 1));
    EXPECT_EQ(NamesIn(dir.path()), "alllist.ini");
}

TEST(AtomicWrite, ALinkedFileIsReplacedWhereTheLinkLeadsAndTheLinkStays) {
    struct Case {
        const char* name;
        std::string link;     // the link's text; "<shared>" is the shared folder
        std::string replaced; // relative to the test folder: the file that gets the new text
    } const cases[] = {
        {"relative link", "../../shared/iskl.ini", "shared/iskl.ini"},
        {"absolute link", "<shared>/iskl.ini", "shared/iskl.ini"},
        {"a chain of links", "../../shared/chain", "shared/iskl.ini"},
        {"a link to a name not there yet", "../../shared/new.ini", "shared/new.ini"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ASSERT_TRUE(fs::create_directories(dir.path() / "program/ini"));
        ASSERT_TRUE(fs::create_directories(dir.path() / "shared"));
        WriteBytes(dir.path() / "shared/iskl.ini", "old");
        // 0600 differs from the 0644 a new file usually gets, so the check below can tell a kept
        // mode from a default one.
        ASSERT_EQ(::chmod((dir.path() / "shared/iskl.ini").c_str(), 0600), 0);
        // chain leads to iskl.ini beside it, so a link to chain takes two steps to reach the real
        // file.
        fs::create_symlink("iskl.ini", dir.path() / "shared/chain");
        // The test folder is new for each case, so the placeholder can be filled in only here. It
        // has 8 characters: "<shared>/iskl.ini" keeps "/iskl.ini" after the folder's path.
        // Relative links stay as they are and are read from program/ini, two levels below the test
        // folder.
        std::string text = c.link;
        if (text.starts_with("<shared>")) {
            text = (dir.path() / "shared").string() + text.substr(8);
        }
        const fs::path link = dir.path() / "program/ini/iskl.ini";
        fs::create_symlink(text, link);

        SaveText(link.string(), "new");
        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_EQ(fs::read_symlink(link).string(), text);
        EXPECT_EQ(ReadBytes(dir.path() / c.replaced), "new");
        // new.ini did not exist before the save, so it has no old mode to keep; only the replaced
        // file must still have 0600.
        if (c.replaced == "shared/iskl.ini") {
            EXPECT_EQ(fs::status(dir.path() / c.replaced).permissions() & fs::perms::all,
                      fs::perms::owner_read | fs::perms::owner_write);
        }
        // Neither the link's folder nor the one it leads to may keep a temporary.
        EXPECT_EQ(NamesIn(dir.path() / "program/ini"), "iskl.ini");
        EXPECT_EQ(NamesIn(dir.path() / "shared"),
                  c.replaced == "shared/new.ini" ? "chain, iskl.ini, new.ini" : "chain, iskl.ini");
    }
}

// In these cases there is no file to replace at the link's end, so the link itself gives way. The
// loop is a link to its own path. The last case differs from a name not there yet in that its
// folder is missing too, and the listing of the test folder shows that the save does not create
// it.
TEST(AtomicWrite, ALinkToWhatIsNoFileIsReplacedByAFileAndWhatItLedToIsLeftAlone) {
    struct Case {
        const char* name;
        std::string target; // relative to the test folder
    } const cases[] = {
        {"a FIFO", "fifo"},
        {"a folder", "folder"},
        {"a loop", "program/vibor.m3u"},
        {"a name in a missing folder", "missing/vibor.m3u"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ASSERT_TRUE(fs::create_directories(dir.path() / "program"));
        ASSERT_TRUE(fs::create_directories(dir.path() / "folder"));
        ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0644), 0);
        const fs::path link = dir.path() / "program/vibor.m3u";
        fs::create_symlink(dir.path() / c.target, link);
        SaveLines(link.string(), {"/m/a.mp3"});
        EXPECT_FALSE(fs::is_symlink(link));
        // SaveLines ends the line with a carriage return and a line feed, on Linux too.
        EXPECT_EQ(ReadBytes(link), "/m/a.mp3\r\n");
        EXPECT_TRUE(fs::is_fifo(dir.path() / "fifo"));
        EXPECT_TRUE(fs::is_empty(dir.path() / "folder"));
        EXPECT_EQ(NamesIn(dir.path()), "fifo, folder, program");
        EXPECT_EQ(NamesIn(dir.path() / "program"), "vibor.m3u");
    }
}

TEST(Startup, AReadOnlyProgramFolderStartsWithTheDefaults) {
    TempDir dir;
    // Read and enter without write, mode 0505. The bits for others matter when the tests run as
    // root, as the check then runs as another user who must still get into the folder.
    fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
    const std::string top = dir.path().string();
    // The check may run in a child process, where a failed EXPECT would not reach this one, so it
    // tells its result as text and "" means all is well.
    EXPECT_EQ(AsUnprivileged([&]() -> std::string {
                  StartupState state;
                  try {
                      LoadStartupState(state, top);
                  } catch (const Error& e) {
                      return e.what();
                  }
                  if (state.folder != top + "/" || state.count != "100") {
                      return "wrong defaults";
                  }
                  // This save has to fail: it shows that the folder really was read-only for the
                  // check, without which a good start would prove nothing.
                  try {
                      SaveLines(FolderPath(), OneEntryList("/m"));
                      return "a save succeeded";
                  } catch (const Error&) {
                  }
                  return "";
              }),
              "");
}

TEST(ProgramDir, IsTheRealProgramsFolderWhenStartedThroughALink) {
    TempDir dir;
    const fs::path real = dir.path() / "opt/muzorama";
    const fs::path bin = dir.path() / "bin";
    ASSERT_TRUE(fs::create_directories(real));
    ASSERT_TRUE(fs::create_directories(bin));
    // Copied, not linked: a link to the helper would lead on to the helper's own folder, and
    // opt/muzorama would not be the real program's folder.
    fs::copy_file(HelperProgram(), real / "muzorama");
    fs::create_symlink(real / "muzorama", bin / "muzorama");
    const std::string record = dir.slashed() + "record.txt";
    ASSERT_EQ(RunProgram((bin / "muzorama").string(), {"--program-dir", record}), 0);
    EXPECT_EQ(LoadLines(record), PathTable{real.string() + "/"});
}

TEST(ProgramDir, WithoutProcTheProgramSaysItCannotFindItsFolderAndMakesNoIniElsewhere) {
    if (!RunningAsRoot()) {
        GTEST_SKIP()
            << "hiding /proc takes a mount namespace of the test's own: run the tests as root (CI does)";
    }
    TempDir dir;
    const std::string elsewhere = dir.path().string();
    // The mount namespace, the current folder and ProgramDir are all changed inside a child
    // process, so nothing has to be put back for the tests that follow.
    const std::string result = InChild([&]() -> std::string {
        // The order matters: first a namespace of its own, then private mounts, so that the empty
        // tmpfs laid over /proc does not spread to the rest of the system.
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", "/proc", "tmpfs", MS_NOSUID | MS_NODEV, "size=16k") != 0) {
            // The prefix tells a system that does not allow this from a real failure; the parent
            // cuts off its 6 characters and skips the test.
            return std::string("skip: ") + std::strerror(errno);
        }
        if (::chdir(elsewhere.c_str()) != 0) {
            return "cannot enter the test folder";
        }
        // A marker that no search for the folder would give, to show that a failed one leaves the
        // variable as it was.
        ProgramDir = "unchanged";
        try {
            InitProgramDir();
            return "no error";
        } catch (const ProgramDirError& e) {
            if (std::string(e.what()) != "Не удалось определить папку программы") {
                return e.what();
            }
        }
        if (ProgramDir != "unchanged") {
            return "ProgramDir became " + ProgramDir;
        }
        // Start-up without a given folder has to stop with the same error, and not go on in the
        // current folder.
        StartupState state;
        try {
            LoadStartupState(state);
            return "start-up went on";
        } catch (const ProgramDirError&) {
        }
        // The relative name is looked up in the test folder entered above, where a start-up with
        // an empty program folder would have put it.
        return fs::exists("ini") ? "an ini folder in the current folder" : "";
    });
    if (result.starts_with("skip: ")) {
        GTEST_SKIP() << "cannot hide /proc here: " << result.substr(6);
    }
    EXPECT_EQ(result, "");
}

TEST(ProgramDir, AProgramDeeperThanAPathMayReachSaysItCannotFindItsFolder) {
    TempDir dir;
    // 2100 times 2 bytes makes 4200, more than 4096 even before the test folder's own path is
    // added.
    constexpr int depth = 2100; // "d/" that many times: past the 4096 bytes a path may have
    const FolderChain chain(dir.path(), depth, {});
    ASSERT_TRUE(chain.built());
    int folder = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Goes down one name at a time from an open folder, so no path handed to the kernel is long.
    // The parent is closed once its child is open; a failed step gives -1, which ends the loop and
    // is caught by the assertion.
    for (int level = 0; level < depth && folder >= 0; ++level) {
        const int child = ::openat(folder, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(folder);
        folder = child;
    }
    ASSERT_GE(folder, 0);
    {
        const std::string bytes = ReadBytes(fs::path(HelperProgram()));
        // The copy is written and closed before the fork: Linux refuses to run a file that is
        // still open for writing.
        const int exe = ::openat(folder, "muzorama", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0755);
        ASSERT_GE(exe, 0);
        ASSERT_EQ(::write(exe, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        ::close(exe);
    }
    const std::string record = dir.slashed() + "record.txt";
    const pid_t child = ::fork();
    if (child == 0) {
        // The program's full path would be too long for execv as well, so it is opened relative to
        // its folder and run by descriptor.
        const int exe = ::openat(folder, "muzorama", O_RDONLY | O_CLOEXEC);
        const char* argv[] = {"muzorama", "--program-dir", record.c_str(), nullptr};
        ::fexecve(exe, const_cast<char**>(argv), environ);
        ::_exit(127);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::unlinkat(folder, "muzorama", 0);
    ::close(folder);
    ASSERT_TRUE(WIFEXITED(status));
    // 127 here would mean that the copy did not run at all, which is the child's own code for a
    // failed exec.
    EXPECT_EQ(WEXITSTATUS(status), 3);
    EXPECT_EQ(
        LoadLines(record),
        PathTable{"error: Не удалось определить папку программы: путь к ней длиннее, чем допускает система"});
}

// The order of the members counts: the opener puts its programs into dir, so dir is made first,
// and being destroyed last it is still there when the opener restores the environment.
class Opener : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(opener.problem(), "");
        WriteBytes(doc, "");
    }

    TempDir dir;
    StandInOpener opener{dir.path()};
    const std::string doc = dir.Sub("prog/vibor.m3u");
    // A held opener waits until this file appears, so a test decides when it may go on.
    const std::string hold = dir.Sub("go");
    const std::string facts = dir.Sub("facts.txt");
};

TEST_F(Opener, WhatXdgOpenSaysComesBackAsTheReason) {
    const std::string head = "Не удалось открыть файл \"" + doc + "\": ";
    const std::string noMethod = "xdg-open: no method available for opening '" + doc + "'";
    struct Case {
        const char* name;
        std::string exitCode;
        std::string said; // on its error output
        std::string reason;
    } const cases[] = {
        {"the action failed", "4", "", "программа xdg-open завершилась с кодом 4"},
        // As for a program folder whose name is not UTF-8, while a program is set for the type.
        {"no method, a program set", "3", "xdg-open: unexpected\n" + noMethod + "\n",
         "программа xdg-open завершилась с кодом 3: " + noMethod},
        {"a message without a break", "1", "  bad option",
         "программа xdg-open завершилась с кодом 1: bad option"},
        {"no such file", "2", "", "файл не найден"},
    };
    // The variables live for one round, so each case starts without the exit code and the text of
    // the one before. Of two lines said only the last comes back, leading spaces are dropped, and
    // code 2 has a reason of its own in place of the number.
    for (const Case& c : cases) {
        const ScopedEnv exitCode("MUZORAMA_TEST_EXIT", c.exitCode);
        const ScopedEnv said("MUZORAMA_TEST_SAY", c.said);
        try {
            OpenOrExplain(doc, "", "", 0);
            ADD_FAILURE() << c.name << ": no error";
        } catch (const LaunchError& e) {
            EXPECT_EQ(e.what(), head + c.reason) << c.name;
        }
    }
    // Only xdg-mime says that nothing opens the type.
    const ScopedEnv noProgram("MUZORAMA_TEST_DESKTOP_ENTRY", "");
    try {
        OpenOrExplain(doc, "", "", 0);
        ADD_FAILURE() << "no error";
    } catch (const LaunchError& e) {
        EXPECT_EQ(e.what(), head + "нет программы для файлов этого типа");
    }
}

TEST_F(Opener, AnOpenerThatCannotRunIsReportedWithTheSystemsReason) {
    const fs::path fake = dir.path() / "bin/xdg-open";
    fs::remove(fake);
    WriteBytes(fake, "not a program\n");
    // The execute bit has to be there: without it the start would fail with EACCES, not with the
    // ENOEXEC expected for a file of no known format.
    fs::permissions(fake, fs::perms::owner_all);
    try {
        OpenOrExplain(doc, "", "", 0);
        FAIL() << "no error";
    } catch (const LaunchError& e) {
        EXPECT_EQ(e.what(), "Не удалось открыть файл \"" + doc + "\": программа xdg-open не запустилась. " +
                                std::strerror(ENOEXEC));
    }
}

TEST_F(Opener, RunsInASessionOfItsOwnWithNothingOfOursOpenAndOutlivesTheProgram) {
    const ScopedEnv holdUntil("MUZORAMA_TEST_HOLD", hold);
    const ScopedEnv factsTo("MUZORAMA_TEST_FACTS", facts);
    // The program starts with a soft limit of open files below its hard one, as desktops set
    // it, and raises it for its walks: the opener gets the one the program was given.
    std::optional<FileLimit> limit;
    rlimit hard{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &hard), 0);
    // The soft limit can be lowered to 256 only with a hard one above it to raise it to again;
    // otherwise limit stays empty and the last check is left out.
    if (hard.rlim_max > 256) {
        limit.emplace(256);
        ASSERT_TRUE(limit->ok());
    }
    // The program opens the document without close-on-exec, launches it and ends; only then
    // may the opener go on.
    ASSERT_EQ(RunProgram(HelperProgram(), {"--launch", doc}), 0);
    WriteBytes(hold, "");
    EXPECT_EQ(opener.Record(), (PathTable{dir.Sub("prog"), doc}));
    const PathTable seen = LoadLines(facts);
    // The places follow ProcessFacts: session, input, descriptors, pid, open files.
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen[0], "session leader: yes");
    EXPECT_EQ(seen[1], "input: /dev/null");
    // The launching program's open document would show here as a further number, 3 or above.
    EXPECT_EQ(seen[2], "descriptors: 0 1 2");
    if (limit) {
        EXPECT_EQ(seen[4], "open files: 256");
    }
}

TEST_F(Opener, OneThatRunsOnDoesNotHoldTheWindowAndIsReapedWhenItEnds) {
    const ScopedEnv holdUntil("MUZORAMA_TEST_HOLD", hold);
    const ScopedEnv factsTo("MUZORAMA_TEST_FACTS", facts);
    // Returns while the opener still waits: it would wait for ever otherwise.
    ASSERT_NO_THROW(OpenOrExplain(doc, "", "", 0));
    // No record yet shows that the opener is still waiting, so the call above did not wait for it.
    EXPECT_FALSE(fs::exists(dir.path() / "record.txt"));
    WriteBytes(hold, "");
    ASSERT_EQ(opener.Record(), (PathTable{dir.Sub("prog"), doc}));
    const PathTable seen = LoadLines(facts);
    ASSERT_EQ(seen.size(), 5u);
    ASSERT_TRUE(seen[3].starts_with("pid: "));
    // A child that has ended but was not waited for stays in /proc as a zombie.
    const fs::path entry = "/proc/" + std::string(seen[3].substr(5));
    // The end and the reaping come some time after the record, so this looks every 10 ms, for up
    // to 3000 rounds or 30 seconds.
    for (int i = 0; i < 3000 && fs::exists(entry); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(fs::exists(entry)) << "the ended opener was never reaped";
}

} // namespace
