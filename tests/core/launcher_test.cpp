#include "errors.h"
#include "mysys.h"
#include "playlist.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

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

    // The message OpenOrExplain gives, or "" when it opened the document.
    static std::string Explained(const std::string& document, const std::string& folder = "") {
        try {
            OpenOrExplain(document, "", folder, 0);
        } catch (const LaunchError& e) {
            return e.what();
        }
        return "";
    }

    TempDir dir;
    StandInOpener opener{dir.path()};
};

TEST_F(Launcher, OpensTheDocumentInItsOwnFolder) {
    const std::string doc = dir.Sub("prog dir/vibor.m3u");
    WriteBytes(doc, "");
    EXPECT_TRUE(RunDocument(doc, "", "", 0));
    EXPECT_EQ(opener.Record(), (PathTable{dir.Sub("prog dir"), doc}));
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
        EXPECT_EQ(opener.Record(), (PathTable{dir.Sub("work"), doc})) << c.name;
        EXPECT_FALSE(fs::exists(dir.path() / "pwned")) << c.name;
    }
}

TEST_F(Launcher, EachFailureNamesTheFileAndWhyAndStartsNothing) {
    const std::string doc = dir.Sub("vibor.m3u");
    WriteBytes(doc, "");
    const std::string head = "Не удалось открыть файл \"";
    struct Case {
        const char* name;
        std::string document, folder;
        std::function<void()> breakIt;
        std::string message;
    } const cases[] = {
        {"no document", dir.Sub("missing.m3u"), "", [] {},
         head + dir.Sub("missing.m3u") + "\": файл не найден"},
        {"no working folder", doc, dir.Sub("no such folder"), [] {},
         head + doc + "\": не найдена папка \"" + dir.Sub("no such folder") + "\""},
        // Taking the opener away takes the association with it on Windows.
        {"no program for the type", doc, "", [&] { opener.Unassociate(); },
         head + doc + "\": нет программы для файлов этого типа"},
        {"no opener", doc, "", [&] { opener.Remove(); },
         head + doc +
             ByOs<std::string>("\": не найдена программа xdg-open",
                               "\": нет программы для файлов этого типа")},
    };
    for (const Case& c : cases) {
        c.breakIt();
        EXPECT_EQ(Explained(c.document, c.folder), c.message) << c.name;
        EXPECT_FALSE(RunDocument(c.document, "", c.folder, 0)) << c.name;
    }
    EXPECT_EQ(opener.Starts(), PathTable{});
}

TEST_F(Launcher, LaunchPlaylistOpensViborFromTheProgramFolder) {
    ProgramDir = dir.slashed();
    EXPECT_FALSE(LaunchPlaylist()) << "no playlist yet";
    WriteBytes(dir.path() / "vibor.m3u", "/m/a.mp3\r\n");
    EXPECT_TRUE(LaunchPlaylist());
    EXPECT_EQ(opener.Record(), (PathTable{DirNoSlash(dir.slashed()), dir.Sub("vibor.m3u")}));
}

} // namespace
