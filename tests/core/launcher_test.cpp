#include "errors.h"
#include "launcher.h"
#include "mysys.h"
#include "settings.h"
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
        // Asked before the assertion below, because problem() supplies the skip text in this case
        // and would otherwise turn the skip into a failure.
        if (opener.foreign()) {
            GTEST_SKIP() << opener.problem() << "; the launcher tests leave it alone";
        }
        ASSERT_EQ(opener.problem(), "");
    }

    // The message OpenOrExplain gives, or "" when it opened the document.
    static std::string Explained(const std::string& document, const std::string& folder = "") {
        try {
            // Only LaunchError becomes text; an exception of another type leaves the helper and
            // fails the test.
            OpenOrExplain(document, "", folder, 0);
        } catch (const LaunchError& e) {
            return e.what();
        }
        return "";
    }

    // Must stay above opener, which is built from its path and, by reverse destruction, goes
    // before the folder does.
    TempDir dir;
    StandInOpener opener{dir.path()};
};

TEST_F(Launcher, OpensTheDocumentInItsOwnFolder) {
    ProgramDir = DirWithSlash(dir.Sub("prog dir"));
    const std::string doc = PlaylistPath();
    WriteBytes(doc, "");
    // No folder is passed, so the record has to show the document's parent, "prog dir", as the
    // working folder.
    EXPECT_EQ(Explained(doc), "");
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
        // Drops the previous case's record, so that a start which records nothing cannot pass on
        // old data. In the first round there is nothing to remove, which is not an error.
        fs::remove(dir.path() / "record.txt");
        EXPECT_EQ(Explained(doc, dir.Sub("work")), "") << c.name;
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
        // Changes the shared opener for good, so the cases that damage it come last and the
        // earlier ones must need no damage.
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
    }
    // Checked once after the loop, so it covers all the cases together.
    EXPECT_EQ(opener.Starts(), PathTable{});
}

TEST(OpenerPolicy, TheOpenerIsFoundOnlyInAbsoluteFoldersOfThePath) {
    if (!Holds(On::Posix)) {
        GTEST_SKIP() << "the shell opens documents here";
    }
    TempDir dir;
    const std::string runnable = dir.Sub("bin/xdg-open");
    WriteBytes(runnable, "#!/bin/sh\n");
    fs::permissions(PathOf(runnable), fs::perms::owner_all);
    WriteBytes(dir.Sub("plain/xdg-open"), "not runnable\n");
    // A folder normally carries execute bits too, so a check of permissions alone would accept
    // this entry.
    fs::create_directories(PathOf(dir.Sub("folder/xdg-open")));
    const std::string bin = dir.Sub("bin");
    const struct {
        const char* name;
        std::string path;
        std::string found;
    } cases[] = {
        {"the first folder holding it", dir.Sub("none") + ":" + bin + ":/usr/bin", runnable},
        {"not runnable, a folder of that name", dir.Sub("plain") + ":" + dir.Sub("folder") + ":" + bin,
         runnable},
        {"empty and relative entries are the current folder", "::bin:./bin", ""},
        {"nowhere", dir.Sub("plain"), ""},
    };
    // From the current folder, relative entries would find the one in bin.
    const fs::path before = fs::current_path();
    // The current folder belongs to the whole process. The loop uses EXPECT, which does not return
    // early, so the restore below is reached before dir is removed.
    fs::current_path(dir.path());
    for (const auto& c : cases) {
        EXPECT_EQ(opener::FindOnPath(c.path, "xdg-open"), c.found) << c.name;
    }
    fs::current_path(before);
}

TEST(OpenerPolicy, TheOpenersEndIsTheReason) {
    const std::string head = "Не удалось открыть файл \"/m/vibor.m3u\": ";
    const struct {
        int exitCode;
        std::string said;
        std::string reason; // "" for no error
    } cases[] = {
        {0, "warning\n", ""},
        {2, "", "файл не найден"},
        {4, "", "программа xdg-open завершилась с кодом 4"},
        {3, "first\n  last words \n\n", "программа xdg-open завершилась с кодом 3: last words"},
        {137, "", "программа xdg-open завершилась с кодом 137"},
    };
    for (const auto& c : cases) {
        std::string message;
        try {
            // Code 0 must not throw even with output, and code 2 has a reason of its own. Other
            // codes are quoted with the last non-blank line, trimmed: "first\n  last words \n\n"
            // gives "last words".
            opener::ExplainEnd("/m/vibor.m3u", c.exitCode, c.said);
        } catch (const LaunchError& e) {
            message = e.what();
        }
        EXPECT_EQ(message, c.reason.empty() ? "" : head + c.reason) << c.exitCode;
    }
}

} // namespace
