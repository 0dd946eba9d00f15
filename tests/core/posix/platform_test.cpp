// What only POSIX has: links, FIFOs, line breaks in names, file modes, and permission bits on
// the program folder.
#include "errors.h"
#include "mysys.h"
#include "playlist.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

TEST_F(Walk, FollowsLinksButNotLoopsAndSkipsWhatIsNeitherFileNorFolder) {
    File("music/a.mp3");
    File("other/b.mp3");
    fs::create_directory_symlink(dir.path() / "other", dir.path() / "music/link to other");
    fs::create_symlink(dir.path() / "other/b.mp3", dir.path() / "music/linked.mp3");
    fs::create_symlink(dir.path() / "nowhere.mp3", dir.path() / "music/dangling.mp3");
    fs::create_directory_symlink(dir.path() / "music", dir.path() / "music/loop");
    fs::create_directory_symlink(dir.path(), dir.path() / "other/up");
    ASSERT_EQ(::mkfifo((dir.path() / "music/fifo.mp3").c_str(), 0644), 0);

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
    File("folder\nx/inner.mp3");
    EXPECT_EQ(Scan(dir.path().string()), StrList{dir.slashed() + "ok.mp3"});
}

TEST(AtomicWrite, KeepsTheUsualFileMode) {
    TempDir dir;
    const std::string file = dir.slashed() + "vibor.m3u";
    const mode_t old = ::umask(022);
    SaveLines(file, {"a"});
    ::umask(old);
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                  fs::perms::others_read);
}

TEST(Startup, AReadOnlyProgramFolderStartsWithTheDefaults) {
    TempDir dir;
    fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
    const std::string top = dir.path().string();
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
    fs::copy_file(HelperProgram(), real / "muzorama");
    fs::create_symlink(real / "muzorama", bin / "muzorama");
    const std::string record = dir.slashed() + "record.txt";
    ASSERT_EQ(RunProgram((bin / "muzorama").string(), {"--program-dir", record}), 0);
    EXPECT_EQ(LoadLines(record), StrList{real.string() + "/"});
}

} // namespace
