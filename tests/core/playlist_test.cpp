#include "errors.h"
#include "mystr.h"
#include "playlist.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <set>

namespace fs = std::filesystem;

namespace {

TEST(Filter, DropsPathsHoldingAnyRowCaseBlind) {
    struct Case {
        const char* name;
        PathTable rows;
        std::string path;
        bool dropped;
    } const cases[] = {
        {"no rows keep all", {}, "/m/a.mp3", false},
        {"blank rows ignored", {"", "   ", "\t \t"}, "/m/a.mp3", false},
        {"latin case", {"noscan"}, "/m/NoScan/a.mp3", true},
        {"cyrillic case", {"музыка"}, "/МУЗЫКА/a.mp3", true},
        {"yo is not folded", {"ёлка"}, "/ЁЛКА/a.mp3", false},
        {"exact yo matches", {"ёлка"}, "/ёлка/a.mp3", true},
        {"row trimmed", {"  live\t"}, "/m/Live/a.mp3", true},
        {"inner spaces must match", {"my live"}, "/m/mylive/a.mp3", false},
        {"inner spaces match", {"my live"}, "/m/My Live/a.mp3", true},
        {"mp3 drops everything", {"mp3"}, "/m/a.Mp3", true},
        {"folder row drops its prefix twins", {"/music/old"}, "/music/oldies/b.mp3", true},
        {"any row", {"x", "y", "demo"}, "/m/Demo/a.mp3", true},
        {"overlapping rows", {"abcd", "bce"}, "/abce", true},
        {"no row occurs", {"abcd", "bce", "zz"}, "/abcf", false},
        {"not utf-8 path", {"b"}, "/\xFF\xFE/B.mp3", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ExclusionFilter(c.rows).Drops(c.path), c.dropped) << c.name;
    }
}

TEST(Filter, AgreesWithAPlainSubstringSearchOnRandomRows) {
    std::mt19937 random(7);
    const std::string alphabet = "abAB/ .ыЫ";
    const auto word = [&](std::size_t max) {
        std::string w;
        for (std::size_t n = 1 + random() % max; n > 0; --n) {
            const std::size_t at = random() % 7;
            w += at < 6 ? std::string(1, alphabet[at]) : std::string(random() % 2 ? "ы" : "Ы");
        }
        return w;
    };
    for (int round = 0; round < 50; ++round) {
        PathTable rows;
        for (int i = 0; i < 1 + round % 12; ++i) {
            rows.push_back(word(4));
        }
        const ExclusionFilter filter(rows);
        for (int i = 0; i < 200; ++i) {
            const std::string path = word(30);
            bool expected = false;
            for (const std::string_view row : rows) {
                const std::string r = TrimStr(UpStr(row));
                expected = expected || (!r.empty() && TrimStr(UpStr(path)).find(r) != std::string::npos);
            }
            ASSERT_EQ(filter.Drops(path), expected) << path;
        }
    }
}

TEST(Filter, ManyRowsAndALongListAgreeWithAPlainSearch) {
    // Rows enough that most of the automaton lies past its table, and paths enough that the list
    // is shared out between threads; a fifth of the paths hold a row somewhere inside.
    std::mt19937 random(11);
    const std::string alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJ0123456789 ._-/";
    const auto word = [&](std::size_t length) {
        std::string w;
        while (w.size() < length) {
            w += alphabet[random() % alphabet.size()];
        }
        return w;
    };
    PathTable rows;
    std::set<std::string, std::less<>> folded;
    std::size_t longest = 0;
    for (int i = 0; i < 2500; ++i) {
        rows.push_back(word(3 + random() % 13));
        const std::string row = TrimStr(UpStr(rows.back()));
        folded.insert(row);
        longest = std::max(longest, row.size());
    }
    PathTable paths;
    std::vector<std::string> folders;
    for (int i = 0; i < 300; ++i) {
        folders.push_back("/m/" + word(12) + "/" + word(8) + "/");
    }
    for (int i = 0; i < 40000; ++i) {
        std::string path = folders[static_cast<std::size_t>(i / 150 % 300)] + word(10);
        if (random() % 5 == 0) {
            path += rows[random() % rows.size()];
        }
        paths.push_back(path + word(6) + ".mp3");
    }
    PathTable expected;
    for (const std::string_view path : paths) {
        const std::string text = TrimStr(UpStr(path));
        bool dropped = false;
        for (std::size_t at = 0; at < text.size() && !dropped; ++at) {
            for (std::size_t length = 1; length <= longest && at + length <= text.size() && !dropped;
                 ++length) {
                dropped = folded.contains(std::string_view(text).substr(at, length));
            }
        }
        if (!dropped) {
            expected.push_back(path);
        }
    }
    ASSERT_GT(expected.size(), 20000u);
    ASSERT_LT(expected.size(), 38000u);
    std::size_t last = 0;
    bool rising = true;
    EXPECT_EQ(FilterPaths(paths, rows,
                          [&](std::size_t kept) {
                              rising = rising && kept >= last;
                              last = kept;
                          }),
              expected);
    EXPECT_TRUE(rising);
    EXPECT_EQ(last, expected.size());
}

TEST(Filter, AHugeRowStillWorks) {
    const std::string row(1 << 20, 'q');
    const ExclusionFilter filter({row, "other"});
    EXPECT_TRUE(filter.Drops("/x/" + row + "/a.mp3"));
    EXPECT_TRUE(filter.Drops("/x/Other/a.mp3"));
    EXPECT_FALSE(filter.Drops("/x/qqq/a.mp3"));
}

TEST(Filter, KeepsOrderAndReportsProgress) {
    PathTable paths;
    for (int i = 0; i < 10000; ++i) {
        paths.push_back("/m/" + std::to_string(i) + (i % 3 == 0 ? "/skip/a.mp3" : "/a.mp3"));
    }
    std::size_t calls = 0;
    std::size_t last = 0;
    const PathTable kept = FilterPaths(paths, {"SKIP"}, [&](std::size_t n) {
        ++calls;
        last = n;
    });
    EXPECT_EQ(kept.size(), 6666u);
    EXPECT_EQ(kept.front(), "/m/1/a.mp3");
    EXPECT_EQ(kept.back(), "/m/9998/a.mp3");
    EXPECT_EQ(last, kept.size());
    EXPECT_GE(calls, 2u);
}

TEST(ExclusionRows, AreTheHardLines) {
    EXPECT_EQ(ExclusionRows("noscan\r\n/music/old\nlive\r"), (PathTable{"noscan", "/music/old", "live"}));
    EXPECT_EQ(ExclusionRows(std::string(300, 'w')).size(), 1u) << "a long row stays one row";
    EXPECT_TRUE(ExclusionRows("").empty());
}

TEST(ScanLibrary, FillsWorkListAndFiltersIt) {
    TempDir dir;
    for (const char* f : {"keep/a.mp3", "noscan/b.mp3", "keep/NoScan c.mp3", "keep/d.ogg"}) {
        WriteBytes(dir.Sub(f), "");
    }
    WorkList = {"stale"};
    const PathTable library = ScanLibrary(dir.slashed(), {"noscan", ""});
    EXPECT_EQ(library, PathTable{dir.Sub("keep/a.mp3")});
    EXPECT_EQ(WorkList.size(), 3u) << "WorkList keeps every path found";
    EXPECT_TRUE(library.SharesBlockWith(WorkList)) << "the library costs no second copy of the paths";
    // WorkList's next user leaves the library as it was.
    WorkList.clear();
    WorkList.emplace_back("7");
    EXPECT_EQ(library, PathTable{dir.Sub("keep/a.mp3")});
}

TEST(SongCount, RefusesMoreThanAMillion) {
    EXPECT_EQ(SongCount("1000000"), 1000000);
    EXPECT_EQ(SongCount("-5"), -5);
    for (const char* text : {"1000001", "2147483647", "$FFFFF"}) {
        try {
            (void)SongCount(text);
            FAIL() << text;
        } catch (const Error& e) {
            const std::string message = e.what();
            EXPECT_NE(message.find("1000000"), std::string::npos) << message;
            EXPECT_NE(message.find(text), std::string::npos) << message;
        }
    }
    EXPECT_THROW((void)SongCount("ten"), Error);
}

TEST(DrawSongs, DrawsExactlyTheCountFromTheLibrary) {
    Randomize(1);
    const PathTable library{"a", "b", "c", "d", "e"};
    for (const int count : {0, 1, 7, 100}) {
        const std::vector<std::uint32_t> picks = DrawSongs(library, count);
        EXPECT_EQ(picks.size(), static_cast<std::size_t>(count));
        for (const std::uint32_t pick : picks) {
            EXPECT_LT(pick, library.size());
        }
    }
    EXPECT_TRUE(DrawSongs(library, -3).empty());
    const PathTable only{"only"};
    EXPECT_EQ(PickedEntries(only, DrawSongs(only, 4)), PathTable(4, "only"));
    EXPECT_TRUE(DrawSongs({}, 0).empty());
    try {
        (void)DrawSongs({}, 1);
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "List index out of bounds (0)");
    }
}

TEST(DrawSongs, EveryEntryGetsDrawnAndTheSeedDecides) {
    PathTable library;
    for (int i = 0; i < 50; ++i) {
        library.push_back(std::to_string(i));
    }
    Randomize(99);
    const std::vector<std::uint32_t> first = DrawSongs(library, 2000);
    EXPECT_EQ(std::set<std::uint32_t>(first.begin(), first.end()).size(), library.size());
    Randomize(99);
    EXPECT_EQ(DrawSongs(library, 2000), first);
    Randomize(100);
    EXPECT_NE(DrawSongs(library, 2000), first);
}

class ProgramFolder : public ::testing::Test {
protected:
    void SetUp() override {
        ProgramDir = dir.slashed();
        fs::create_directory(dir.path() / "ini");
    }
    std::string Playlist() { return ReadBytes(dir.path() / "vibor.m3u"); }
    std::string Count() { return ReadBytes(dir.path() / "ini/colvo.ini"); }
    TempDir dir;
};

TEST_F(ProgramFolder, GenerateWritesThePlaylistAndTheCountAsTyped) {
    const PathTable library{"/m/a.mp3", "/m/b.mp3"};
    PathTable playlist{"old"};
    GeneratePlaylist(library, " 7", playlist);
    EXPECT_EQ(playlist.size(), 7u);
    EXPECT_EQ(ParseLines(Playlist()), playlist);
    EXPECT_EQ(Playlist().size(), 7u * 10);
    EXPECT_EQ(Count(), " 7\r\n");

    GeneratePlaylist(library, "0", playlist);
    EXPECT_EQ(Playlist(), "");
    GeneratePlaylist(library, "-3", playlist);
    EXPECT_TRUE(playlist.empty());
    EXPECT_EQ(Playlist(), "");
    EXPECT_EQ(Count(), "-3\r\n");
}

TEST_F(ProgramFolder, GenerateWritesTheEntriesAtTheDrawnPlaces) {
    // A draw large enough to be gathered on several threads while it is written, from a
    // library of its own and from a selection of one.
    PathTable large;
    for (int i = 0; i < 5000; ++i) {
        large.push_back("/m/" + std::string(static_cast<std::size_t>(i % 71), 'x') + std::to_string(i) +
                        ".mp3");
    }
    const std::vector<std::pair<std::size_t, std::size_t>> runs{{1, 2000}, {2500, 5000}};
    const struct {
        PathTable library;
        std::string count;
    } cases[] = {
        {{"/m/a.mp3", "", " /m/c d.mp3 ", "/м/ё.mp3"}, "300"},
        {large, "200000"},
        {PathTable::Select(large, runs), "100000"},
    };
    for (const auto& [library, count] : cases) {
        std::vector<std::uint32_t> picks{9, 9};
        Randomize(5);
        GeneratePlaylist(library, count, picks);
        ASSERT_EQ(picks.size(), static_cast<std::size_t>(StrToInt(count)));
        std::string expected;
        for (const std::uint32_t pick : picks) {
            expected += library.at(pick);
            expected += "\r\n";
        }
        EXPECT_EQ(Playlist(), expected) << count;
        EXPECT_EQ(Count(), count + "\r\n");

        // The list form is the same draw, copied.
        PathTable playlist{"old"};
        Randomize(5);
        GeneratePlaylist(library, count, playlist);
        EXPECT_EQ(playlist, PickedEntries(library, picks));
        EXPECT_EQ(Playlist(), expected) << count;
    }
}

TEST_F(ProgramFolder, FailedGenerateWritesNothingAfterTheFailure) {
    PathTable playlist{"old"};
    GeneratePlaylist({"/m/a.mp3"}, "2", playlist);
    const std::string playlistBefore = Playlist();
    const std::string countBefore = Count();

    struct Case {
        const char* name;
        PathTable library;
        const char* count;
    } const cases[] = {
        {"bad number", {"/m/a.mp3"}, "7 "},
        {"empty count", {"/m/a.mp3"}, ""},
        {"too many", {"/m/a.mp3"}, "1000001"},
        {"empty library", {}, "3"},
    };
    for (const Case& c : cases) {
        playlist = {"old"};
        EXPECT_THROW(GeneratePlaylist(c.library, c.count, playlist), Error) << c.name;
        EXPECT_TRUE(playlist.empty()) << c.name;
        EXPECT_EQ(Playlist(), playlistBefore) << c.name;
        EXPECT_EQ(Count(), countBefore) << c.name;
    }

    // The playlist cannot be replaced: the count is not saved either.
    fs::remove(dir.path() / "vibor.m3u");
    fs::create_directories(dir.path() / "vibor.m3u/blocker");
    try {
        GeneratePlaylist({"/m/a.mp3"}, "5", playlist);
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_TRUE(
            std::string(e.what()).starts_with("Cannot create file \"" + dir.slashed() + "vibor.m3u\". "))
            << e.what();
    }
    EXPECT_EQ(playlist.size(), 5u) << "the draw is still shown";
    EXPECT_EQ(Count(), countBefore);
}

TEST(Startup, FirstRunInAnEmptyFolder) {
    TempDir dir;
    StartupState state;
    LoadStartupState(state, DirNoSlash(dir.slashed()));
    EXPECT_EQ(ProgramDir, dir.slashed());
    EXPECT_TRUE(fs::is_directory(dir.path() / "ini"));
    EXPECT_EQ(state.folder, dir.slashed());
    EXPECT_EQ(state.count, "100");
    EXPECT_TRUE(state.library.empty());
    EXPECT_TRUE(state.exclusions.empty());
    EXPECT_TRUE(WorkList.empty());
}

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
            if (name.ends_with('/')) {
                fs::create_directories(dir.path() / "ini" / name);
            } else {
                WriteBytes(dir.path() / "ini" / name, bytes);
            }
        }
        StartupState state;
        ASSERT_NO_THROW(LoadStartupState(state, dir.slashed())) << c.name;
        const std::string folder = c.expected.folder == "<empty>" ? ""
                                   : c.expected.folder.empty()    ? dir.slashed()
                                                                  : c.expected.folder;
        EXPECT_EQ(state.folder, folder) << c.name;
        EXPECT_EQ(state.count, c.expected.count) << c.name;
        EXPECT_EQ(state.library, c.expected.library) << c.name;
        EXPECT_EQ(state.exclusions, c.expected.exclusions) << c.name;
    }
}

TEST(Startup, AProgramFolderWithoutRoomForIniStartsWithTheDefaults) {
    TempDir dir;
    WriteBytes(dir.path() / "ini", "a file where the folder should be");
    StartupState state;
    ASSERT_NO_THROW(LoadStartupState(state, dir.slashed()));
    EXPECT_EQ(state.folder, dir.slashed());
    EXPECT_EQ(state.count, "100");
    EXPECT_TRUE(state.library.empty());
    EXPECT_THROW(SaveOneEntry(FolderPath(), "/m"), Error);
    EXPECT_EQ(ReadBytes(dir.path() / "ini"), "a file where the folder should be");
}

} // namespace
