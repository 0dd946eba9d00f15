/*
 * Tests how a typed count turns into a saved playlist. SongCount parses and limits the text,
 * DrawSongs and DrawPlaylist turn a count into positions in a library, and SavePlaylist writes the
 * entries at those positions along with the count. The draws share one random state, so a test
 * that needs a repeatable result calls Randomize just before drawing. Tests that save use the
 * ProgramFolder fixture, which points the global ProgramDir at a temporary folder.
 */
#include "errors.h"
#include "mystr.h"
#include "playlist.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

namespace fs = std::filesystem;

namespace {

TEST(SongCount, RefusesMoreThanAMillion) {
    EXPECT_EQ(SongCount("1000000"), 1000000);
    EXPECT_EQ(SongCount("-5"), -5);
    // $FFFFF is hexadecimal for 1048575, just over the limit. The message has to quote the text as
    // typed, and since "1000001" does not contain "1000000", the limit must be named separately.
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
    // Counts 7 and 100 exceed the five entries, so positions must be allowed to repeat.
    for (const int count : {0, 1, 7, 100}) {
        const std::vector<std::uint32_t> picks = DrawSongs(library, count);
        EXPECT_EQ(picks.size(), static_cast<std::size_t>(count));
        for (const std::uint32_t pick : picks) {
            EXPECT_LT(pick, library.size());
        }
    }
    // SongCount lets negative numbers through, so the draw has to treat them as nothing to pick.
    EXPECT_TRUE(DrawSongs(library, -3).empty());
    const PathTable only{"only"};
    EXPECT_EQ(PickedEntries(only, DrawSongs(only, 4)), PathTable(4, "only"));
    // An empty library is an error only once a song is asked for.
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
    // The set drops repeats, so its size reaches 50 only if each position was drawn at least once.
    EXPECT_EQ(std::set<std::uint32_t>(first.begin(), first.end()).size(), library.size());
    // Without seeding again, the second draw would continue the random sequence instead of
    // restarting it.
    Randomize(99);
    EXPECT_EQ(DrawSongs(library, 2000), first);
    Randomize(100);
    EXPECT_NE(DrawSongs(library, 2000), first);
}

class ProgramFolder : public ::testing::Test {
protected:
    void SetUp() override {
        ProgramDir = dir.slashed();
        // Nothing here calls LoadStartupState, so the folder for colvo.ini is made by hand.
        fs::create_directory(dir.path() / "ini");
    }
    std::string Playlist() { return ReadBytes(dir.path() / "vibor.m3u"); }
    std::string Count() { return ReadBytes(dir.path() / "ini/colvo.ini"); }
    TempDir dir;
};

TEST_F(ProgramFolder, SaveWritesTheEntriesAtTheDrawnPlacesAndTheCountAsTyped) {
    // A draw large enough to be gathered on several threads while it is written, from a
    // library of its own and from a selection of one.
    PathTable large;
    for (int i = 0; i < 5000; ++i) {
        // The run of x is 0 to 70 long, so entries differ in length: entry 72 is "/m/x72.mp3".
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
        Randomize(5);
        const std::vector<std::uint32_t> picks = DrawPlaylist(library, count);
        ASSERT_EQ(picks.size(), static_cast<std::size_t>(StrToInt(count)));
        SavePlaylist(library, picks, OneEntryList(count));
        // Built one entry at a time as the reference for the bytes on disk. An empty entry still
        // takes a line, and the spaces around " /m/c d.mp3 " stay.
        std::string expected;
        for (const std::uint32_t pick : picks) {
            expected += library.at(pick);
            expected += "\r\n";
        }
        EXPECT_EQ(Playlist(), expected) << count;
        EXPECT_EQ(Count(), count + "\r\n");
    }
}

TEST_F(ProgramFolder, APlaylistThatCannotBeReplacedSavesNoCount) {
    WriteBytes(dir.path() / "ini/colvo.ini", "2\r\n");
    // A folder with something in it cannot be replaced by a file, so writing the playlist fails.
    // The count must therefore be written only after the playlist has succeeded.
    fs::create_directories(dir.path() / "vibor.m3u/blocker");
    try {
        SavePlaylist({"/m/a.mp3"}, std::vector<std::uint32_t>{0, 0}, OneEntryList("5"));
        FAIL() << "no error";
    } catch (const Error& e) {
        // Only the start is compared, because the system's own reason follows it.
        EXPECT_TRUE(
            std::string(e.what()).starts_with("Cannot create file \"" + dir.slashed() + "vibor.m3u\". "))
            << e.what();
    }
    EXPECT_EQ(Count(), "2\r\n");
}

} // namespace
