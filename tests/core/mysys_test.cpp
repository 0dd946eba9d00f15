/*
 * Checks how folder names, line lists, the exclusion text and one-entry files go to disk and come
 * back, and how songs are drawn at random. Tests that touch the disk build a TempDir, put bytes
 * there raw or through the program's own saving, and compare what loading, ReadBytes or a folder
 * listing then gives. ProgramDir, WorkList and the random source are globals shared between tests,
 * so a test that depends on one sets it first.
 */
#include "errors.h"
#include "mysys.h"
#include "settings.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The two helpers are not inverses at the root: "/" without its slash is an empty name, and an
// empty name stays empty when a slash is asked for, so it can't turn into the root folder. A run
// of separators at the end counts as one.
TEST(DirSlash, NormalisesTrailingSeparators) {
    // '/' in a row stands for the system's separator; the rows with a drive or a backslash
    // say where they hold.
    struct Case {
        On on;
        const char *in, *noSlash, *withSlash;
    } const cases[] = {
        {On::Both, "/music", "/music", "/music/"},
        {On::Both, "/music/", "/music", "/music/"},
        {On::Both, "/music//", "/music", "/music/"},
        {On::Both, "/", "", "/"},
        {On::Both, "///", "", "/"},
        {On::Both, "", "", ""},
        {On::Both, "a b ", "a b ", "a b /"},
        {On::Both, "rel/x", "rel/x", "rel/x/"},
        {On::Posix, "a\\", "a\\", "a\\/"}, // a backslash is a plain character here
        {On::Windows, "C:/", "C:", "C:/"},
        {On::Windows, "C:", "C:", "C:/"},
        {On::Windows, "//server/share/", "//server/share", "//server/share/"},
    };
    for (const Case& c : cases) {
        if (Holds(c.on)) {
            EXPECT_EQ(DirNoSlash(Native(c.in)), Native(c.noSlash)) << c.in;
            EXPECT_EQ(DirWithSlash(Native(c.in)), Native(c.withSlash)) << c.in;
        }
    }
    // The name does not go through Native here, so its final '/' stays a plain character and a
    // backslash is still added after it.
    if (OnWindows) {
        EXPECT_EQ(DirWithSlash("C:/Music/"), "C:/Music/\\") << "'/' is no separator to the program";
    }
}

TEST(ProgramDir, IsTheExecutablesFolderWithOneSeparator) {
    struct Case {
        On on;
        const char *exe, *folder;
    } const cases[] = {
        {On::Both, "/opt/muzorama/muzorama", "/opt/muzorama/"},
        {On::Both, "/muzorama", "/"},
        {On::Both, "muzorama", ""},
        {On::Windows, "C:/Tools/Player lists/muzorama.exe", "C:/Tools/Player lists/"},
        {On::Windows, "C:/muzorama.exe", "C:/"},
    };
    for (const Case& c : cases) {
        if (Holds(c.on)) {
            EXPECT_EQ(ProgramDirOf(Native(c.exe)), Native(c.folder)) << c.exe;
        }
    }
    // InitProgramDir fills the global ProgramDir for the running test program. File names are
    // joined straight onto that text, so with no separator at its end folder and name would run
    // together.
    InitProgramDir();
    ASSERT_FALSE(ProgramDir.empty());
    EXPECT_EQ(ProgramDir.back(), PathDelim);
    EXPECT_NE(ProgramDir.substr(0, ProgramDir.size() - 1).back(), PathDelim);
    EXPECT_TRUE(fs::exists(PathOf(ProgramDir + MUZORAMA_TEST_EXE)));
}

// The process has to run from the folder under test, so the helper program is copied there and
// started with --program-dir. The folder it found comes back as the one line of record.txt, final
// separator included.
TEST(ProgramDir, IsFoundFromAFolderWithACyrillicName) {
    TempDir dir;
    const std::string folder = dir.Sub("Музыка и плеер/bin/");
    const std::string program = folder + "muzorama" + MUZORAMA_EXE_SUFFIX;
    ASSERT_TRUE(ForceDirs(folder));
    std::error_code ec;
    fs::copy_file(PathOf(HelperProgram()), PathOf(program), ec);
    ASSERT_FALSE(ec) << ec.message();
    const std::string record = dir.Sub("record.txt");
    ASSERT_EQ(RunProgram(program, {"--program-dir", record}), 0);
    EXPECT_EQ(LoadLines(record), PathTable{folder});
}

// True means that the folder is there afterwards, whether or not it had to be made. An empty name
// and the bare root give false, and so does a path that runs through a plain file.
TEST(ForceDirs, CreatesEveryMissingLevel) {
    TempDir dir;
    const std::string deep = dir.Sub("a/b c/ё");
    EXPECT_TRUE(ForceDirs(deep));
    EXPECT_TRUE(fs::is_directory(PathOf(deep)));
    EXPECT_TRUE(ForceDirs(deep + PathDelim)); // already there
    EXPECT_FALSE(ForceDirs(""));
    EXPECT_FALSE(ForceDirs(Native("/")));
    WriteBytes(dir.path() / "file", "x");
    EXPECT_FALSE(ForceDirs(dir.Sub("file/sub")));
}

// A break ends a line and does not start one, so "a\r\nb\r\n" gives two entries, not three, and a
// last line without a break still counts. Texts with a zero byte are built with a length, because
// a plain literal would be cut at the zero before ParseLines saw it.
TEST(LineList, ParsesEveryKindOfBreak) {
    struct Case {
        const char* name;
        std::string text;
        PathTable lines;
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

// The break follows the last entry too, which keeps a list of one empty entry (two bytes) apart
// from an empty list (no bytes).
TEST(LineList, WritesCrLfAfterEveryEntryAndReadsBack) {
    TempDir dir;
    const std::string file = dir.Sub("list.ini");
    const PathTable lines{" lead", "trail ", "", "/музыка/a.mp3", "\xFF\xC0 bad utf-8"};
    SaveLines(file, lines);
    EXPECT_EQ(ReadBytes(file), " lead\r\ntrail \r\n\r\n/музыка/a.mp3\r\n\xFF\xC0 bad utf-8\r\n");
    EXPECT_EQ(LoadLines(file), lines);

    SaveLines(file, {});
    EXPECT_EQ(fs::file_size(file), 0u);
    EXPECT_TRUE(LoadLines(file).empty());
}

TEST(LineList, AFileReadInSlicesSplitsAsTheWholeText) {
    // Files are read a slice at a time (64 KiB here, a mebibyte on Windows); breaks and zero
    // bytes on a slice's edge must not change the lines.
    for (const std::size_t slice : {std::size_t{64} << 10, std::size_t{1} << 20}) {
        // One byte short of a slice, so the character added after the run is the last of the first
        // slice. With "\r\nb" the CR sits at offset slice - 1 and its LF at offset slice; a reader
        // that forgot the CR in between would report an extra empty line.
        const std::string run(slice - 1, 'a');
        struct Case {
            const char* name;
            std::string text;
        } const cases[] = {
            {"cr lf across the edge", run + "\r\nb\r\n"},
            {"lone cr at the edge", run + "\rb"},
            {"cr at the edge then cr", run + "\r\rb"},
            {"line across the edge", run + "xyz\r\nb"},
            {"break right at the edge", run + "\n\r\nb"},
            {"zero byte after the edge", run + "xy" + std::string(1, '\0') + "z\r\n"},
            {"several slices", std::string(3 * slice + 5, 'q') + "\r\n" + run},
        };
        TempDir dir;
        const std::string file = dir.Sub("alllist.ini");
        for (const Case& c : cases) {
            WriteBytes(file, c.text);
            EXPECT_EQ(LoadLines(file), ParseLines(c.text)) << c.name << ", slice " << slice;
        }
        // In the loop ParseLines is the yardstick for the sliced read; here it is itself held to
        // known entries.
        EXPECT_EQ(ParseLines(run + "\r\nb"), (PathTable{run, "b"}));
    }
}

TEST(LineList, ASelectionIsWrittenAsItsOwnList) {
    // Runs short enough to be gathered and long enough to be written alone, side by side.
    PathTable source;
    // One entry in five has 900 bytes, the others 40. With the breaks, the run {1, 2} below is 42
    // bytes, {3, 7} takes in the long entry 5 and comes to 1028, and the last two are over a
    // megabyte each.
    for (int i = 0; i < 20000; ++i) {
        source.push_back(std::string(i % 5 == 0 ? 900 : 40, static_cast<char>('a' + i % 26)));
    }
    const std::vector<std::pair<std::size_t, std::size_t>> runs{{1, 2}, {3, 7}, {9, 12000}, {12001, 20000}};
    const PathTable selected = PathTable::Select(source, runs);
    TempDir dir;
    const std::string file = dir.Sub("alllist.ini");
    SaveLines(file, selected);
    std::string expected;
    for (const std::string_view entry : selected) {
        expected += std::string(entry) + "\r\n";
    }
    EXPECT_EQ(ReadBytes(file), expected);
    EXPECT_EQ(LoadLines(file), selected);
}

// Picks are indexes into the table, may repeat, and set the order of the file: 40000 lines come
// out of a table of four entries.
TEST(LineList, PicksAreWrittenInOrderWhateverTheirSize) {
    TempDir dir;
    const std::string file = dir.Sub("vibor.m3u");
    const std::string big(3 << 20, 'b');
    const PathTable lines{"a", big, "", "/м/ё.mp3"};
    std::vector<std::uint32_t> picks;
    std::string expected;
    for (std::uint32_t i = 0; i < 40000; ++i) {
        const std::uint32_t pick = (i * 7919) % 4 == 1 && i % 1000 != 0 ? 0 : (i * 7919) % 4;
        picks.push_back(pick);
        expected += lines[pick];
        expected += "\r\n";
    }
    SaveLines(file, lines, picks);
    EXPECT_EQ(ReadBytes(file), expected);
    SaveLines(file, lines, {});
    EXPECT_EQ(ReadBytes(file), "");
}

TEST(LineList, ReadingAMissingOrUnreadableFileThrowsOpenError) {
    TempDir dir;
    const std::string missing = dir.Sub("none.ini");
    try {
        (void)LoadLines(missing);
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot open file \"" + missing + "\". " + MissingReason());
    }
    const std::string locked = dir.Sub("locked.ini");
    WriteBytes(locked, "x\r\n");
    const Denial denial(locked, Denial::Of::Reading);
    ASSERT_TRUE(denial.ok());
    OpenToOthers(dir.path());
    // The outcome comes back as a string, empty when the message matches and the message itself
    // otherwise, so a mismatch shows what was reported.
    EXPECT_EQ(Restricted([&]() -> std::string {
                  try {
                      (void)LoadLines(locked);
                      return "no error";
                  } catch (const Error& e) {
                      const std::string want = "Cannot open file \"" + locked + "\". " + denial.Reason();
                      return e.what() == want ? "" : e.what();
                  }
              }),
              "");
}

TEST(AtomicWrite, AFailedWriteKeepsTheOldFileAndLeavesNoTemporary) {
    TempDir dir;
    const std::string file = dir.Sub("alllist.ini");
    SaveLines(file, {"old"});
    {
        const Denial denial(file, Denial::Of::Replacing);
        ASSERT_TRUE(denial.ok());
        EXPECT_EQ(Restricted([&]() -> std::string {
                      try {
                          SaveLines(file, {"new"});
                          return "no error";
                      } catch (const Error& e) {
                          const std::string want = "Cannot create file \"" + file + "\". " + denial.Reason();
                          return e.what() == want ? "" : e.what();
                      }
                  }),
                  "");
    }
    EXPECT_EQ(ReadBytes(file), "old\r\n");

    // A target that cannot be replaced (a folder in its place): the temporary goes away.
    const std::string blocked = dir.Sub("vibor.m3u");
    fs::create_directories(PathOf(blocked) / "x");
    EXPECT_THROW(SaveLines(blocked, {"a"}), Error);
    // Saving does not make the folder its target needs: a missing one is an error, and it must not
    // turn up in the count below.
    EXPECT_THROW(SaveText(dir.Sub("missing/iskl.ini"), "a"), Error);
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path())) {
        ++entries;
    }
    EXPECT_EQ(entries, 2u) << "only alllist.ini and the vibor.m3u folder";
}

// A directory iterator gives its entries in no set order, hence the sorting. Subfolders are listed
// by name and not entered.
std::vector<std::string> SortedNames(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(TextOf(entry.path().filename()));
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(AtomicWrite, LeftoversOfKilledSavesNeitherBlockASaveNorOutliveTheNextStart) {
    TempDir dir;
    // LibraryPath and FolderPath lead into ProgramDir, so it has to point at the temporary folder
    // before the saves and the start that clears up after them.
    ProgramDir = dir.slashed();
    ASSERT_TRUE(ForceDirs(ProgramDir + "ini"));
    // A program killed mid-save, again and again, in a pid namespace where every run has the
    // same pid: the names an earlier version would pick next are all taken.
    const std::string pid = std::to_string(ProcessId());
    // A leftover's name is a dot, the name of one of the program's files, a dot, then 16 lowercase
    // hexadecimal digits or two numbers joined by a hyphen, and ".tmp". The first number need not
    // be this process's id, as 7-3 shows.
    std::vector<std::string> leftovers;
    for (int n = 1; n <= 100; ++n) {
        leftovers.push_back("ini/.alllist.ini." + pid + "-" + std::to_string(n) + ".tmp");
    }
    leftovers.push_back(".vibor.m3u.0123456789abcdef.tmp");
    leftovers.push_back("ini/.colvo.ini.fedcba9876543210.tmp");
    leftovers.push_back("ini/.iskl.ini.7-3.tmp");
    const std::vector<std::string> others{
        "keep.tmp",
        ".vibor.m3u.tmp",
        ".vibor.m3u.0123456789abcde.tmp",   // 15 digits
        ".vibor.m3u.FEDCBA9876543210.tmp",  // not the program's digits
        ".vibor.m3u.0123456789abcdef.tmp~", // not its ending
        "vibor.m3u.0123456789abcdef.tmp",   // no dot in front
        ".notes.txt.0123456789abcdef.tmp",  // not one of its files
        "ini/.path.ini.12-x.tmp",
        "ini/.alllist.ini.-1.tmp",
    };
    const std::vector<std::string>* lists[] = {&leftovers, &others};
    for (const std::vector<std::string>* list : lists) {
        for (const std::string& name : *list) {
            WriteBytes(dir.Sub(name), "partial");
        }
    }
    SaveLines(LibraryPath(), {"a"});
    SaveLines(FolderPath(), OneEntryList("b"));
    EXPECT_EQ(ReadBytes(LibraryPath()), "a\r\n");

    StartupState state;
    LoadStartupState(state, dir.path().string());
    EXPECT_EQ(state.library, PathTable{"a"});
    // What stays in ini is the two files just saved and the names in others that belong there;
    // substr(4) takes off "ini/", because SortedNames gives bare names.
    std::vector<std::string> expected{"alllist.ini", "path.ini"};
    std::vector<std::string> expectedTop{"ini"};
    for (const std::string& name : others) {
        if (name.starts_with("ini/")) {
            expected.push_back(name.substr(4));
        } else {
            expectedTop.push_back(name);
        }
    }
    std::sort(expected.begin(), expected.end());
    std::sort(expectedTop.begin(), expectedTop.end());
    EXPECT_EQ(SortedNames(dir.path() / "ini"), expected);
    EXPECT_EQ(SortedNames(dir.path()), expectedTop);
}

TEST(AtomicWrite, StartingUpDuringASaveLeavesThatSaveItsTemporary) {
    // A second copy of the program starts while the first is writing its library.
    TempDir dir;
    ProgramDir = dir.slashed();
    ASSERT_TRUE(ForceDirs(ProgramDir + "ini"));
    // Until Commit the text stands in a temporary under ini, where the start below clears
    // leftovers. If the start took it away, Commit would have nothing to put in the library's
    // place.
    platform::ReplacementFile file(LibraryPath());
    file.Write("/m/a.mp3\r\n");
    StartupState state;
    LoadStartupState(state, dir.path().string());
    ASSERT_NO_THROW(file.Commit());
    EXPECT_EQ(ReadBytes(LibraryPath()), "/m/a.mp3\r\n");
    EXPECT_EQ(SortedNames(dir.path() / "ini"), std::vector<std::string>{"alllist.ini"});
}

// Unlike in the line lists, an LF followed by a CR is one break here. The mixed row splits from
// the left into CR, CR LF and LF CR, so three breaks come out. Saving adds nothing, not even a
// break after the last line.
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
    const std::string file = dir.Sub("iskl.ini");
    for (const Case& c : cases) {
        WriteBytes(file, c.file);
        EXPECT_EQ(LoadText(file), c.text) << c.name;
    }
    SaveText(file, "noscan\r\n  spaced  \r\nlast");
    EXPECT_EQ(ReadBytes(file), "noscan\r\n  spaced  \r\nlast");
}

TEST(OneEntryFile, GoesThroughWorkList) {
    TempDir dir;
    const std::string file = dir.Sub("colvo.ini");
    // The stale entries show that OneEntryList replaces what WorkList held; a caller that still
    // needs the old content must take it first.
    WorkList = {"stale", "entries"};
    SaveLines(file, OneEntryList(" 7"));
    EXPECT_EQ(WorkList, PathTable{" 7"});
    EXPECT_EQ(ReadBytes(file), " 7\r\n");
}

TEST(Random, ASeededDrawGivesEverySongAboutEquallyOften) {
    // Seeded, so the figure is the same on every run; the bound is the chi-square value that a
    // fair draw over 7 songs exceeds once in a thousand seeds (6 degrees of freedom).
    const PathTable library = {"a", "b", "c", "d", "e", "f", "g"};
    constexpr std::int32_t draws = 70000;
    Randomize(20240229);
    const std::vector<std::uint32_t> picks = DrawSongs(library, draws);
    ASSERT_EQ(picks.size(), std::size_t{draws});
    std::vector<double> times(library.size());
    for (const std::uint32_t pick : picks) {
        ASSERT_LT(pick, library.size());
        ++times[pick];
    }
    const double expected = double(draws) / double(library.size());
    double chiSquare = 0;
    for (const double observed : times) {
        // Each song is expected 10000 times. One drawn 10300 times adds 300 * 300 / 10000 = 9 to
        // the sum and one drawn 9700 times another 9, still under the bound; a third as far off
        // would pass it.
        chiSquare += (observed - expected) * (observed - expected) / expected;
    }
    EXPECT_LT(chiSquare, 22.46);
}

TEST(Random, EachClockSeedingStartsAnotherSequence) {
    // A seed that did not follow the clock would give this first draw every time.
    Randomize();
    const auto first = RandomSource()();
    bool another = false;
    // Two seedings close together may read the same clock value, so one equal first number is no
    // failure. The loop seeds up to 1000 times and stops at the first number that differs.
    for (int i = 0; i < 1000 && !another; ++i) {
        Randomize();
        another = RandomSource()() != first;
    }
    EXPECT_TRUE(another);
}

} // namespace
