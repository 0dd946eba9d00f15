#include "errors.h"
#include "mysys.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

TEST(DirSlash, NormalisesTrailingSeparators) {
    struct Case {
        const char *in, *noSlash, *withSlash;
    } const cases[] = {
        {"/music", "/music", "/music/"},
        {"/music/", "/music", "/music/"},
        {"/music//", "/music", "/music/"},
        {"/", "", "/"},
        {"///", "", "/"},
        {"", "", ""},
        {"a b ", "a b ", "a b /"},
        {"rel/x", "rel/x", "rel/x/"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DirNoSlash(c.in), c.noSlash) << c.in;
        EXPECT_EQ(DirWithSlash(c.in), c.withSlash) << c.in;
    }
}

TEST(ProgramDir, IsTheExecutablesFolderWithOneSeparator) {
    EXPECT_EQ(ProgramDirOf("/opt/muzorama/muzorama"), "/opt/muzorama/");
    EXPECT_EQ(ProgramDirOf("/muzorama"), "/");
    EXPECT_EQ(ProgramDirOf("muzorama"), "");
    InitProgramDir();
    ASSERT_FALSE(ProgramDir.empty());
    EXPECT_EQ(ProgramDir.back(), '/');
    EXPECT_NE(ProgramDir.substr(0, ProgramDir.size() - 1).back(), '/');
    EXPECT_TRUE(fs::exists(fs::path(ProgramDir) / "muzorama_core_tests"));
}

TEST(ForceDirs, CreatesEveryMissingLevel) {
    TempDir dir;
    const std::string deep = dir.slashed() + "a/b c/ё";
    EXPECT_TRUE(ForceDirs(deep));
    EXPECT_TRUE(fs::is_directory(deep));
    EXPECT_TRUE(ForceDirs(deep + "/")); // already there
    EXPECT_FALSE(ForceDirs(""));
    EXPECT_FALSE(ForceDirs("/"));
    WriteBytes(dir.path() / "file", "x");
    EXPECT_FALSE(ForceDirs(dir.slashed() + "file/sub"));
}

TEST(LineList, ParsesEveryKindOfBreak) {
    struct Case {
        const char* name;
        std::string text;
        StrList lines;
    } const cases[] = {
        {"empty", "", {}},
        {"crlf", "a\r\nb\r\n", {"a", "b"}},
        {"no final break", "a\r\nb", {"a", "b"}},
        {"lone lf", "a\nb\n", {"a", "b"}},
        {"lone cr", "a\rb\r", {"a", "b"}},
        {"lf cr is two breaks", "a\n\rb", {"a", "", "b"}},
        {"empty inner lines", "a\r\n\r\n\nb", {"a", "", "", "b"}},
        {"only a break", "\r\n", {""}},
        {"spaces kept", "  a \r\n\tb\t", {"  a ", "\tb\t"}},
        {"zero byte ends the text", std::string("a\r\nb\0c\r\nd", 9), {"a", "b"}},
        {"zero byte first", std::string("\0a", 2), {}},
        {"bytes that are not utf-8", "\xFF\xFE\r\n\xD0", {"\xFF\xFE", "\xD0"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ParseLines(c.text), c.lines) << c.name;
    }
}

TEST(LineList, WritesCrLfAfterEveryEntryAndReadsBack) {
    TempDir dir;
    const std::string file = dir.slashed() + "list.ini";
    const StrList lines{" lead", "trail ", "", "/музыка/a.mp3", "\xFF\xC0 bad utf-8"};
    SaveLines(file, lines);
    EXPECT_EQ(ReadBytes(file), " lead\r\ntrail \r\n\r\n/музыка/a.mp3\r\n\xFF\xC0 bad utf-8\r\n");
    EXPECT_EQ(LoadLines(file), lines);

    SaveLines(file, {});
    EXPECT_EQ(fs::file_size(file), 0u);
    EXPECT_TRUE(LoadLines(file).empty());
}

TEST(LineList, ReadingAMissingOrUnreadableFileThrowsOpenError) {
    TempDir dir;
    const std::string missing = dir.slashed() + "none.ini";
    try {
        (void)LoadLines(missing);
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot open file \"" + missing + "\". No such file or directory");
    }
    const std::string locked = dir.slashed() + "locked.ini";
    WriteBytes(locked, "x\r\n");
    fs::permissions(locked, fs::perms::none);
    OpenToOthers(dir.path());
    EXPECT_EQ(AsUnprivileged([&]() -> std::string {
                  try {
                      (void)LoadLines(locked);
                      return "no error";
                  } catch (const Error& e) {
                      const std::string want = "Cannot open file \"" + locked + "\". Permission denied";
                      return e.what() == want ? "" : e.what();
                  }
              }),
              "");
}

TEST(AtomicWrite, AFailedWriteKeepsTheOldFileAndLeavesNoTemporary) {
    TempDir dir;
    const std::string file = dir.slashed() + "alllist.ini";
    SaveLines(file, {"old"});
    fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    EXPECT_EQ(AsUnprivileged([&]() -> std::string {
                  try {
                      SaveLines(file, {"new"});
                      return "no error";
                  } catch (const Error& e) {
                      const std::string want = "Cannot create file \"" + file + "\". Permission denied";
                      return e.what() == want ? "" : e.what();
                  }
              }),
              "");
    EXPECT_EQ(ReadBytes(file), "old\r\n");

    // A target that cannot be replaced (a folder in its place): the temporary goes away.
    fs::permissions(dir.path(), fs::perms::owner_all);
    const std::string blocked = dir.slashed() + "vibor.m3u";
    fs::create_directories(fs::path(blocked) / "x");
    EXPECT_THROW(SaveLines(blocked, {"a"}), Error);
    EXPECT_THROW(SaveText(dir.slashed() + "missing/iskl.ini", "a"), Error);
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path())) {
        ++entries;
    }
    EXPECT_EQ(entries, 2u) << "only alllist.ini and the vibor.m3u folder";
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

TEST(ExclusionText, ReadsEveryBreakAsCrLfAndWritesTheTextAsItIs) {
    struct Case {
        const char* name;
        std::string file, text;
    } const cases[] = {
        {"crlf", "a\r\nb", "a\r\nb"},
        {"lf", "a\nb\n", "a\r\nb\r\n"},
        {"cr", "a\rb", "a\r\nb"},
        {"lf cr", "a\n\rb", "a\r\nb"},
        {"mixed runs", "a\r\r\n\n\rb", "a\r\n\r\n\r\nb"},
        {"zero byte ends", std::string("a\nb\0c", 5), "a\r\nb"},
        {"not utf-8", "\xFF\n", "\xFF\r\n"},
    };
    TempDir dir;
    const std::string file = dir.slashed() + "iskl.ini";
    for (const Case& c : cases) {
        WriteBytes(file, c.file);
        EXPECT_EQ(LoadText(file), c.text) << c.name;
    }
    SaveText(file, "noscan\r\n  spaced  \r\nlast");
    EXPECT_EQ(ReadBytes(file), "noscan\r\n  spaced  \r\nlast");
}

TEST(OneEntryFile, GoesThroughWorkList) {
    TempDir dir;
    const std::string file = dir.slashed() + "colvo.ini";
    WorkList = {"stale", "entries"};
    SaveOneEntry(file, " 7");
    EXPECT_EQ(WorkList, StrList{" 7"});
    EXPECT_EQ(ReadBytes(file), " 7\r\n");

    WriteBytes(file, "first\r\nsecond\r\n");
    std::string entry = "kept";
    EXPECT_TRUE(LoadFirstEntry(file, entry));
    EXPECT_EQ(entry, "first");
    EXPECT_EQ(WorkList, (StrList{"first", "second"}));

    WriteBytes(file, "");
    EXPECT_FALSE(LoadFirstEntry(file, entry));
    EXPECT_EQ(entry, "first");
}

TEST(Random, OneSeedGivesOneSequence) {
    Randomize(42);
    const auto a = RandomSource()();
    Randomize(42);
    EXPECT_EQ(RandomSource()(), a);
    Randomize();
    Randomize();
    EXPECT_NE(RandomSource()(), a);
}

} // namespace
