// Saves and generation when the disk is full or read-only: a failed command leaves every file
// as it was and nothing behind. A small tmpfs and permission bits are POSIX's own.
#include "errors.h"
#include "faultutil.h"
#include "mysys.h"
#include "playlist.h"
#include "settings.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A read-only program folder that holds an earlier run's files, and one at the first start.
struct StartCase {
    const char* name;
    // When false, the folder stays without an ini subfolder, which changes both the expected
    // start-up state and the expected errno.
    bool earlierFiles;
};
constexpr StartCase startCases[] = {{"with earlier files", true}, {"first start", false}};

// Puts the program folder on a tmpfs of its own, so a test can fill it or make it read-only
// without touching the rest of the disk. Tests may swap the disk for another one: it is mounted at
// the same path, so ProgramDir stays right.
class SmallDiskProgramFolder : public ::testing::Test {
protected:
    void SetUp() override {
        if (!RunningAsRoot()) {
            GTEST_SKIP() << "mounting a small tmpfs as the program folder needs root; run the tests as root "
                            "(CI does) to check a full or read-only disk";
        }
        program = dir.path() / "program";
        // The mount needs an existing folder to cover.
        ASSERT_TRUE(fs::create_directory(program));
        disk = std::make_unique<SmallDisk>(program, "size=256k");
        if (!disk->mounted()) {
            GTEST_SKIP() << "cannot mount a tmpfs on " << program << " here: " << disk->error();
        }
        ProgramDir = program.string() + "/";
    }

    // Has to stay above disk: members are destroyed in reverse order, and the mount must be gone
    // before the folder under it is removed.
    TempDir dir;
    fs::path program;
    std::unique_ptr<SmallDisk> disk; // unmounted before dir goes
};

TEST_F(SmallDiskProgramFolder, EveryWriteOnAFullDiskFailsAndKeepsTheEarlierFiles) {
    struct Case {
        const char* name;
        const char* options;
        // Returns the errno that ended the filling; the lambdas capture nothing, so they convert
        // to this plain pointer.
        int (*fill)(const fs::path& program);
    } const cases[] = {
        {"no blocks left", "size=256k", [](const fs::path& program) { return FillDisk(program / "filler"); }},
        // The temporary cannot even be made.
        {"no file entries left", "size=256k,nr_inodes=32",
         [](const fs::path& program) { return FillFileTable(program); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The old disk has to go first. Assigning directly would mount the new tmpfs over the old
        // one, and the old object's destructor would then unmount the topmost, which is the new
        // one.
        disk.reset();
        disk = std::make_unique<SmallDisk>(program, c.options);
        ASSERT_TRUE(disk->mounted()) << disk->error();
        // Written while there is still room; the snapshot further down is taken after the filling
        // and so includes the filler files.
        WriteEarlierFiles(program);
        // Any other errno would mean the disk is not full, and the checks below would prove
        // nothing.
        ASSERT_EQ(c.fill(program), ENOSPC);
        const auto before = TreePicture(program);
        const auto freeBefore = FreeBlocks(program);

        // The callback gives the error text expected for a target, here the same for every one; an
        // empty result means that all the writes failed as expected.
        EXPECT_EQ(EveryWriteFails([](const std::string&) { return std::string(std::strerror(ENOSPC)); }), "");

        EXPECT_TRUE(TreePicture(program) == before)
            << "program folder: " << NamesIn(program) << "; ini: " << NamesIn(program / "ini");
        // The tree alone would not show blocks held by a file that is unlinked but still open.
        EXPECT_EQ(FreeBlocks(program), freeBefore);
        // Loaded while the disk is still full, so start-up has to manage without room for writing.
        StartupState state;
        ASSERT_NO_THROW(LoadStartupState(state, program.string()));
        EXPECT_EQ(DiffersFromEarlierFiles(state), "");
    }
}

TEST_F(SmallDiskProgramFolder, ASaveThatRunsOutOfRoomPartWayGivesTheRoomBack) {
    WriteEarlierFiles(program);
    ASSERT_EQ(FillDisk(program / "filler"), ENOSPC);
    // 64 KiB free: the big library starts to go in, then the disk is full.
    const auto fillerSize = fs::file_size(program / "filler");
    // 65536 bytes are 16 of the 4096-byte blocks that FillDisk writes.
    fs::resize_file(program / "filler", fillerSize - 65536);
    // Both saves are compared with this one state, so the second also depends on the first having
    // given its room back.
    const auto before = TreePicture(program);
    const auto freeBefore = FreeBlocks(program);

    // The library, and a draw big enough to be gathered on other threads while it is written.
    const struct {
        std::string file;
        std::function<void()> save;
    } saves[] = {
        {LibraryPath(), [] { SaveLines(LibraryPath(), BigLibrary()); }},
        {PlaylistPath(),
         [] {
             PathTable playlist;
             Generate(BigLibrary(), "300000", playlist);
         }},
    };
    for (const auto& [file, save] : saves) {
        try {
            save();
            // Records the failure without leaving the loop, so the tree and the free blocks are
            // still checked.
            ADD_FAILURE() << "no error: " << file;
        } catch (const Error& e) {
            EXPECT_EQ(e.what(), "Cannot create file \"" + file + "\". " + std::strerror(ENOSPC));
        }
        EXPECT_TRUE(TreePicture(program) == before) << NamesIn(program / "ini");
        EXPECT_EQ(FreeBlocks(program), freeBefore) << "the temporary's blocks must be given back: " << file;
    }

    // What fits still goes in.
    SaveLines(CountPath(), OneEntryList("5"));
    EXPECT_EQ(ReadBytes(CountPath()), "5\r\n");
    PathTable playlist;
    // A library of one file leaves a draw of 3 a single outcome: that path three times, each ended
    // by CRLF.
    Generate({"/m/a.mp3"}, "3", playlist);
    EXPECT_EQ(ReadBytes(PlaylistPath()), "/m/a.mp3\r\n/m/a.mp3\r\n/m/a.mp3\r\n");
}

TEST_F(SmallDiskProgramFolder, AReadOnlyDiskStartsAndEveryWriteFails) {
    for (const StartCase& c : startCases) {
        SCOPED_TRACE(c.name);
        if (c.earlierFiles) {
            WriteEarlierFiles(program);
        }
        // Comes after the earlier files are written, since nothing can be added from here on.
        ASSERT_TRUE(disk->MakeReadOnly()) << std::strerror(errno);
        const auto before = TreePicture(program);

        StartupState state;
        ASSERT_NO_THROW(LoadStartupState(state, program.string()));
        if (c.earlierFiles) {
            EXPECT_EQ(DiffersFromEarlierFiles(state), "");
        } else {
            // With nothing to read, start-up falls back on the program folder with a slash at its
            // end, a count of "100" and an empty library.
            EXPECT_EQ(state.folder, program.string() + "/");
            EXPECT_EQ(state.count, "100");
            EXPECT_TRUE(state.library.empty());
        }
        // Without an ini folder its files cannot even be looked for.
        const bool haveIni = c.earlierFiles;
        EXPECT_EQ(EveryWriteFails([&](const std::string& target) {
                      // The playlist lies in the program folder itself, which exists in both
                      // cases, so it gives EROFS each time. On a first start the other targets
                      // give ENOENT, as the folder they belong in is missing.
                      return std::string(std::strerror(target == PlaylistPath() || haveIni ? EROFS : ENOENT));
                  }),
                  "");
        EXPECT_TRUE(TreePicture(program) == before) << NamesIn(program);

        // The next case needs a writable and empty disk, and a fresh tmpfs is both. The old one is
        // unmounted first so that the two never stack.
        disk.reset();
        disk = std::make_unique<SmallDisk>(program, "size=256k");
        ASSERT_TRUE(disk->mounted()) << disk->error();
    }
}

// The same through permissions, which hold wherever the tests run.
TEST(ReadOnlyProgramFolder, StartsWithWhatIsThereAndEveryWriteFails) {
    for (const StartCase& c : startCases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path program = dir.path() / "program";
        ASSERT_TRUE(fs::create_directory(program));
        if (c.earlierFiles) {
            WriteEarlierFiles(program);
        }
        // The unprivileged run below has to get through this outer folder, or its errors would not
        // come from the program folder.
        OpenToOthers(dir.path());
        // Mode 0555: the folder can be listed and entered, but no entry can be created, renamed or
        // removed in it.
        const auto readOnly = fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                              fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec;
        fs::permissions(program, readOnly);
        if (c.earlierFiles) {
            // Permission bits are not inherited, so ini needs its own change; otherwise files in
            // it could still be replaced.
            fs::permissions(program / "ini", readOnly);
        }
        const auto before = TreePicture(program);
        const std::string top = program.string();
        const bool haveIni = c.earlierFiles;

        // Root passes over permission bits, so the work is done as an unprivileged user. Its
        // outcome comes back as text: the first problem found, or "" when start-up and all the
        // expected failures went right.
        EXPECT_EQ(AsUnprivileged([&]() -> std::string {
                      StartupState state;
                      try {
                          LoadStartupState(state, top);
                      } catch (const Error& e) {
                          // Turned into text so that a failed start-up is reported through the
                          // result like the other problems.
                          return std::string("start-up: ") + e.what();
                      }
                      if (haveIni && !DiffersFromEarlierFiles(state).empty()) {
                          return "start-up lost " + DiffersFromEarlierFiles(state);
                      }
                      if (!haveIni && (state.folder != top + "/" || state.count != "100")) {
                          return "start-up without the defaults";
                      }
                      return EveryWriteFails([&](const std::string& target) {
                          // The same split as on the read-only disk, with EACCES in place of EROFS
                          // because permission bits, not the mount, refuse the write.
                          return std::string(
                              std::strerror(target == PlaylistPath() || haveIni ? EACCES : ENOENT));
                      });
                  }),
                  "");
        EXPECT_TRUE(TreePicture(program) == before) << NamesIn(program);
    }
}

} // namespace
