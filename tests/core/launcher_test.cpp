#include "mysys.h"
#include "playlist.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

// The test helper stands in for the system's opener of .m3u documents and records where and
// with what it was started.
class Launcher : public ::testing::Test {
protected:
    void SetUp() override {
        if (opener.foreign()) {
            GTEST_SKIP() << opener.problem() << "; the launcher tests leave it alone";
        }
        ASSERT_EQ(opener.problem(), "");
    }

    TempDir dir;
    StandInOpener opener{dir.path()};
};

TEST_F(Launcher, OpensTheDocumentInItsOwnFolder) {
    const std::string doc = dir.Sub("prog dir/vibor.m3u");
    WriteBytes(doc, "");
    EXPECT_TRUE(RunDocument(doc, "", "", 0));
    EXPECT_EQ(opener.Record(), (StrList{dir.Sub("prog dir"), doc}));
}

TEST_F(Launcher, HandsOddNamesOverAsOneArgumentAndHonoursTheFolder) {
    struct Case {
        const char* name;
        On on; // Windows takes no '"', '*' or '?' in a name
        std::string file;
    } const cases[] = {
        {"shell syntax", On::Posix, "$(touch pwned); 'x' \"y\" *.m3u"},
        {"spaces, punctuation and Cyrillic", On::Both, "a & b; 'x' (y) ^ ё `touch pwned`.m3u"},
    };
    fs::create_directory(dir.path() / "work");
    for (const Case& c : cases) {
        if (!Holds(c.on)) {
            continue;
        }
        const std::string doc = dir.slashed() + c.file;
        WriteBytes(doc, "");
        fs::remove(dir.path() / "record.txt");
        EXPECT_TRUE(RunDocument(doc, "", dir.Sub("work"), 0)) << c.name;
        EXPECT_EQ(opener.Record(), (StrList{dir.Sub("work"), doc})) << c.name;
        EXPECT_FALSE(fs::exists(dir.path() / "pwned")) << c.name;
    }
}

TEST_F(Launcher, FailsWithoutADocumentOrAnOpener) {
    EXPECT_FALSE(RunDocument(dir.Sub("missing.m3u"), "", "", 0));
    const std::string doc = dir.Sub("vibor.m3u");
    WriteBytes(doc, "");
    EXPECT_FALSE(RunDocument(doc, "", dir.Sub("no such folder"), 0));
    opener.Remove();
    EXPECT_FALSE(RunDocument(doc, "", "", 0));
    EXPECT_FALSE(fs::exists(dir.path() / "record.txt"));
}

TEST_F(Launcher, LaunchPlaylistOpensViborFromTheProgramFolder) {
    ProgramDir = dir.slashed();
    EXPECT_FALSE(LaunchPlaylist()) << "no playlist yet";
    WriteBytes(dir.path() / "vibor.m3u", "/m/a.mp3\r\n");
    EXPECT_TRUE(LaunchPlaylist());
    EXPECT_EQ(opener.Record(), (StrList{DirNoSlash(dir.slashed()), dir.Sub("vibor.m3u")}));
}

} // namespace
