// What only POSIX has: links, FIFOs, line breaks in names, file modes, permission bits on
// the program folder, and xdg-open with its exit codes, sessions and descriptors.
#include "errors.h"
#include "mysys.h"
#include "playlist.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <set>
#include <sys/stat.h>
#include <thread>

namespace fs = std::filesystem;

namespace {

TEST_F(Walk, FollowsLinksButNotLoopsAndSkipsWhatIsNeitherFileNorFolder) {
    File("music/a.mp3");
    File("other/b.mp3");
    fs::create_directory_symlink(dir.path() / "other", dir.path() / "music/link to other");
    // The same song is expected under two paths, through the linked folder and through this link:
    // results carry the path walked, and a file reached twice is listed twice.
    fs::create_symlink(dir.path() / "other/b.mp3", dir.path() / "music/linked.mp3");
    fs::create_symlink(dir.path() / "nowhere.mp3", dir.path() / "music/dangling.mp3");
    fs::create_directory_symlink(dir.path() / "music", dir.path() / "music/loop");
    fs::create_directory_symlink(dir.path(), dir.path() / "other/up");
    // Opening a FIFO for reading blocks until a writer appears, so a walk that opened it could
    // hang.
    ASSERT_EQ(::mkfifo((dir.path() / "music/fifo.mp3").c_str(), 0644), 0);

    // Folder listings come in no fixed order, so the paths are compared as a set.
    const std::set<std::string> found = [&] {
        const StrList list = Scan(dir.slashed() + "music");
        return std::set<std::string>(list.begin(), list.end());
    }();
    const std::string m = dir.slashed() + "music/";
    // loop leads back to music and other/up to the tree's root, whose music and other are
    // both open on the walk's path by then: none of them is entered again.
    const std::set<std::string> expected{m + "a.mp3", m + "link to other/b.mp3", m + "linked.mp3"};
    EXPECT_EQ(found, expected);
}

TEST_F(Walk, LeavesOutNamesWithLineBreaks) {
    File("ok.mp3");
    File("bad\nname.mp3");
    File("bad\rname.mp3");
    // The inner name is fine, but a break in any part of the path rules it out: lists are saved
    // one path a line, and such a path would read back as two.
    File("folder\nx/inner.mp3");
    EXPECT_EQ(Scan(dir.path().string()), StrList{dir.slashed() + "ok.mp3"});
}

TEST(AtomicWrite, KeepsTheUsualFileMode) {
    TempDir dir;
    const std::string file = dir.slashed() + "vibor.m3u";
    // The umask belongs to the whole process, so it is fixed for the save and then put back. With
    // 022 a usual file gets 0666 less 022, which is 0644; a private 0600 file would fail the test.
    const mode_t old = ::umask(022);
    SaveLines(file, {"a"});
    ::umask(old);
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                  fs::perms::others_read);
}

TEST(Startup, AReadOnlyProgramFolderStartsWithTheDefaults) {
    TempDir dir;
    // Mode 0505 leaves out the owner's write bit for a normal run. The bits for others let the
    // unprivileged user, to whom AsUnprivileged switches under root, still read and enter the
    // folder.
    fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
    const std::string top = dir.path().string();
    // Under root the lambda runs in a forked child, where a failed EXPECT would not reach this
    // process. It therefore returns its complaint as text, and "" means success.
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
                  try {
                      // Loading has set ProgramDir, so FolderPath points into the read-only
                      // folder. The save has to throw, which also proves the permissions were in
                      // force.
                      SaveOneEntry(FolderPath(), "/m");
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
    // A real copy, not a link to the helper, so that the folder to be found is opt/muzorama. A
    // program that trusted the path it was started by would report bin.
    fs::copy_file(HelperProgram(), real / "muzorama");
    fs::create_symlink(real / "muzorama", bin / "muzorama");
    const std::string record = dir.slashed() + "record.txt";
    ASSERT_EQ(RunProgram((bin / "muzorama").string(), {"--program-dir", record}), 0);
    EXPECT_EQ(LoadLines(record), StrList{real.string() + "/"});
}

// The helper program takes the place of xdg-open and is steered by environment variables, which it
// inherits. They must be set before the launch.
class Opener : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(opener.problem(), "");
        WriteBytes(doc, "");
    }

    TempDir dir;
    // Declared after dir because it uses the folder: members are built in this order and destroyed
    // in reverse.
    StandInOpener opener{dir.path()};
    const std::string doc = dir.Sub("prog/vibor.m3u");
    const std::string hold = dir.Sub("go");
    const std::string facts = dir.Sub("facts.txt");
};

TEST_F(Opener, WhatXdgOpenSaysComesBackAsTheReason) {
    const std::string head = "Не удалось открыть файл \"" + doc + "\": ";
    struct Case {
        const char* name;
        std::string exitCode;
        std::string reason;
    } const cases[] = {
        {"the action failed", "4", "программа xdg-open завершилась с кодом 4"},
        {"no method for the file", "3", "нет программы для файлов этого типа"},
        {"no such file", "2", "файл не найден"},
    };
    for (const Case& c : cases) {
        const ScopedEnv exitCode("MUZORAMA_TEST_EXIT", c.exitCode);
        try {
            OpenOrExplain(doc, "", "", 0);
            ADD_FAILURE() << c.name << ": no error";
        } catch (const LaunchError& e) {
            EXPECT_EQ(e.what(), head + c.reason) << c.name;
        }
    }
}

TEST_F(Opener, AnOpenerThatCannotRunIsReportedWithTheSystemsReason) {
    const fs::path fake = dir.path() / "bin/xdg-open";
    // Removed first, because writing through a link would change the file it points to.
    fs::remove(fake);
    // An executable file with neither a binary header nor a #! line makes exec fail with ENOEXEC.
    // The error must reach the user, so a fallback that hands the file to a shell, as execvp does,
    // would fail here.
    WriteBytes(fake, "not a program\n");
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
    // The program opens the document without close-on-exec, launches it and ends; only then
    // may the opener go on.
    ASSERT_EQ(RunProgram(HelperProgram(), {"--launch", doc}), 0);
    WriteBytes(hold, "");
    EXPECT_EQ(opener.Record(), (StrList{dir.Sub("prog"), doc}));
    const StrList seen = LoadLines(facts);
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0], "session leader: yes");
    EXPECT_EQ(seen[1], "input: /dev/null");
    // A leaked handle on the document would show up as a further number.
    EXPECT_EQ(seen[2], "descriptors: 0 1 2");
}

TEST_F(Opener, OneThatRunsOnDoesNotHoldTheWindowAndIsReapedWhenItEnds) {
    const ScopedEnv holdUntil("MUZORAMA_TEST_HOLD", hold);
    const ScopedEnv factsTo("MUZORAMA_TEST_FACTS", facts);
    // Returns while the opener still waits: it would wait for ever otherwise.
    ASSERT_TRUE(RunDocument(doc, "", "", 0));
    EXPECT_FALSE(fs::exists(dir.path() / "record.txt"));
    WriteBytes(hold, "");
    ASSERT_EQ(opener.Record(), (StrList{dir.Sub("prog"), doc}));
    const StrList seen = LoadLines(facts);
    ASSERT_EQ(seen.size(), 4u);
    ASSERT_TRUE(seen[3].starts_with("pid: "));
    // A child that has ended but was not waited for stays in /proc as a zombie.
    const fs::path entry = "/proc/" + seen[3].substr(5);
    // Reaping happens some time after the child ends, so this polls for up to 3000 times 10 ms,
    // about 30 seconds.
    for (int i = 0; i < 3000 && fs::exists(entry); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(fs::exists(entry)) << "the ended opener was never reaped";
}

} // namespace
