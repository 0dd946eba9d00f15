/*
 * Tests what LoadStartupState makes of the settings files in the ini folder under the program
 * folder. Each test prepares a temporary folder, loads it into a StartupState and compares the
 * fields with what the files say or with the defaults: the program folder, a count of 100 and
 * empty lists. Loading also sets the globals ProgramDir and WorkList, which outlast a single test.
 */
#include "mysys.h"
#include "settings.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

namespace fs = std::filesystem;

namespace {

TEST(Startup, FirstRunInAnEmptyFolder) {
    TempDir dir;
    StartupState state;
    // Passed without its closing slash, while ProgramDir and the default folder must come back
    // with one.
    LoadStartupState(state, DirNoSlash(dir.slashed()));
    EXPECT_EQ(ProgramDir, dir.slashed());
    EXPECT_TRUE(fs::is_directory(dir.path() / "ini"));
    EXPECT_EQ(state.folder, dir.slashed());
    EXPECT_EQ(state.count, "100");
    EXPECT_TRUE(state.library.empty());
    EXPECT_TRUE(state.exclusions.empty());
    EXPECT_TRUE(WorkList.empty());
}

// Only the first line of path.ini and colvo.ini counts, and an empty first line is a value where
// an empty file is not. In the binary case the length 9 cuts the text after "tai"; the lone CR
// ends the first line, CR LF ends an empty second one, and the zero byte ends the reading.
TEST(Startup, LoadsEachSettingsFile) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> files;
        StartupState expected; // folder "" stands for the program folder
    } const cases[] = {
        {"all four",
         {{"alllist.ini", "/m/a.mp3\r\n/m/b.mp3\r\n"},
          {"iskl.ini", "live\nnoscan"},
          {"path.ini", "/m\r\nignored\r\n"},
          {"colvo.ini", "25\r\n"}},
         {"/m", "25", {"/m/a.mp3", "/m/b.mp3"}, "live\r\nnoscan"}},
        {"path.ini with an empty first line", {{"path.ini", "\r\n/m\r\n"}}, {"<empty>", "100", {}, ""}},
        {"empty path.ini counts as missing", {{"path.ini", ""}, {"colvo.ini", "9"}}, {"", "9", {}, ""}},
        {"empty colvo.ini counts as missing", {{"colvo.ini", ""}}, {"", "100", {}, ""}},
        {"settings that are folders", {{"alllist.ini/", ""}, {"path.ini/", ""}}, {"", "100", {}, ""}},
        {"binary bytes",
         {{"alllist.ini", std::string("\x01\xFF\r\r\n\0tail", 9)}},
         {"", "100", {"\x01\xFF", ""}, ""}},
    };
    for (const Case& c : cases) {
        TempDir dir;
        for (const auto& [name, bytes] : c.files) {
            // A name with a closing slash puts a folder where the settings file belongs, which
            // must count as a missing file.
            if (name.ends_with('/')) {
                fs::create_directories(dir.path() / "ini" / name);
            } else {
                WriteBytes(dir.path() / "ini" / name, bytes);
            }
        }
        StartupState state;
        ASSERT_NO_THROW(LoadStartupState(state, dir.slashed())) << c.name;
        // The temporary folder's path is not known when the table is built, so "" stands for it
        // and "<empty>" for a folder that is really empty.
        const std::string folder = c.expected.folder == "<empty>" ? ""
                                   : c.expected.folder.empty()    ? dir.slashed()
                                                                  : c.expected.folder;
        EXPECT_EQ(state.folder, folder) << c.name;
        EXPECT_EQ(state.count, c.expected.count) << c.name;
        EXPECT_EQ(state.library, c.expected.library) << c.name;
        EXPECT_EQ(state.exclusions, c.expected.exclusions) << c.name;
    }
}

TEST(Startup, TheOneEntryFilesGoThroughWorkList) {
    TempDir dir;
    WriteBytes(dir.path() / "ini/path.ini", "/m\r\n");
    WriteBytes(dir.path() / "ini/colvo.ini", "25\r\nextra\r\n");
    // Leftover content shows that loading replaces the list instead of adding to it. All lines of
    // colvo.ini stay in it, even those the count does not use.
    WorkList = {"stale"};
    StartupState state;
    LoadStartupState(state, dir.slashed());
    EXPECT_EQ(WorkList, (PathTable{"25", "extra"})) << "colvo.ini is the last one read";
}

TEST(Startup, AProgramFolderWithoutRoomForIniStartsWithTheDefaults) {
    TempDir dir;
    // A plain file named ini keeps the folder from being created, so no settings can be read or
    // saved.
    WriteBytes(dir.path() / "ini", "a file where the folder should be");
    StartupState state;
    ASSERT_NO_THROW(LoadStartupState(state, dir.slashed()));
    EXPECT_EQ(state.folder, dir.slashed());
    EXPECT_EQ(state.count, "100");
    EXPECT_TRUE(state.library.empty());
    // Loading puts up with the blocked folder, but a save must report it, or the user's choice
    // would be lost silently.
    EXPECT_THROW(SaveLines(FolderPath(), OneEntryList("/m")), Error);
    // The failed save must not remove or overwrite the file in its way.
    EXPECT_EQ(ReadBytes(dir.path() / "ini"), "a file where the folder should be");
}

} // namespace
