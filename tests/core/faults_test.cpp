// Every kind of song count: a count that is no number, or too big, leaves every file as it
// was and nothing behind. What only POSIX can do to the disk is in linux/faults_test.cpp.
#include "errors.h"
#include "faultutil.h"
#include "mysys.h"
#include "playlist.h"
#include "settings.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

namespace fs = std::filesystem;

namespace {

// Feeds Generate a table of typed counts over a three-song library and checks what reaches the
// disk. The fixture makes a fresh program folder with an ini subfolder and points ProgramDir at it
// before the test body runs. Each row plants an earlier playlist and an earlier count, then takes
// a picture of the tree. A refused count must leave that picture unchanged, while an accepted one
// must replace both files and add nothing else.
class SongCounts : public ::testing::Test {
protected:
    void SetUp() override {
        ProgramDir = dir.slashed();
        ASSERT_TRUE(fs::create_directory(dir.path() / "ini"));
        // No check below depends on which songs are drawn, only on how many there are and that
        // each comes from the library.
        Randomize(5);
    }
    TempDir dir;
};

TEST_F(SongCounts, EachCountConvertsToExactlyThatManySongsOrWritesNothing) {
    enum class Outcome : std::uint8_t { Songs, NotANumber, OverTheLimit };
    struct Case {
        const char* name;
        std::string text;
        Outcome outcome;
        int songs; // for Songs; 0 or less gives an empty playlist
    } const cases[] = {
        {"empty", "", Outcome::NotANumber, 0},
        {"a space", " ", Outcome::NotANumber, 0},
        {"trailing space", "7 ", Outcome::NotANumber, 0},
        {"leading space", " 7", Outcome::Songs, 7},
        {"plus sign", "+7", Outcome::Songs, 7},
        {"minus zero", "-0", Outcome::Songs, 0},
        {"negative", "-3", Outcome::Songs, -3},
        {"dollar hex", "$10", Outcome::Songs, 16},
        {"0x hex", "0x1F", Outcome::Songs, 31},
        {"x hex", "x1F", Outcome::Songs, 31},
        {"0X without digits", "0X", Outcome::NotANumber, 0},
        {"exponent", "1e3", Outcome::NotANumber, 0},
        {"arabic-indic three", U8(u8"\u0663"), Outcome::NotANumber, 0},
        {"largest int", "2147483647", Outcome::OverTheLimit, 0},
        {"largest int plus one", "2147483648", Outcome::NotANumber, 0},
        {"smallest int minus one", "-2147483649", Outcome::NotANumber, 0},
        {"twenty digits", "99999999999999999999", Outcome::NotANumber, 0},
        {"the limit", "1000000", Outcome::Songs, 1000000},
        {"one over the limit", "1000001", Outcome::OverTheLimit, 0},
    };
    // One name has a space and Cyrillic letters and one has a byte that is not valid UTF-8, so a
    // song is found in the set later only if it was written byte for byte.
    const PathTable library{"/m/a.mp3", "/m/Б б.mp3", "/m/\xFF.mp3"};
    const std::set<std::string> songs(library.begin(), library.end());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteBytes(dir.path() / "vibor.m3u", "/m/earlier.mp3\r\n");
        WriteBytes(dir.path() / "ini/colvo.ini", "earlier\r\n");
        const auto before = TreePicture(dir.path());
        // The stale entry shows that a refused count empties the list, and that an accepted one
        // replaces it instead of appending.
        PathTable playlist{"shown before"};

        if (c.outcome != Outcome::Songs) {
            try {
                Generate(library, c.text, playlist);
                ADD_FAILURE() << "no error";
            } catch (const Error& e) {
                const std::string message = e.what();
                if (c.outcome == Outcome::NotANumber) {
                    EXPECT_EQ(message, "'" + c.text + "' is not a valid integer value");
                } else {
                    // 2147483647 fits an int and is refused here for its size, while 2147483648
                    // does not fit and gets the other message.
                    EXPECT_NE(message.find("1000000"), std::string::npos) << message;
                }
            }
            EXPECT_TRUE(playlist.empty());
            EXPECT_TRUE(TreePicture(dir.path()) == before) << NamesIn(dir.path());
            continue;
        }

        ASSERT_NO_THROW(Generate(library, c.text, playlist));
        // A count of -3 must become 0 before the cast, which would otherwise turn it into a huge
        // unsigned number.
        const std::size_t want = c.songs > 0 ? static_cast<std::size_t>(c.songs) : 0;
        EXPECT_EQ(playlist.size(), want);
        const std::string written = ReadBytes(dir.path() / "vibor.m3u");
        std::size_t lines = 0;
        bool allFromLibrary = true;
        for (std::size_t at = 0; at < written.size();) {
            const std::size_t end = written.find("\r\n", at);
            // Leaving here matters: npos + 2 wraps round to 1, and the loop would start over
            // without end.
            ASSERT_NE(end, std::string::npos) << "a line without its break";
            allFromLibrary = allFromLibrary && songs.contains(written.substr(at, end - at));
            ++lines;
            at = end + 2;
        }
        EXPECT_EQ(lines, want);
        EXPECT_TRUE(allFromLibrary);
        // For "$10" the file holds "$10", not the 16 it stands for.
        EXPECT_EQ(ReadBytes(dir.path() / "ini/colvo.ini"), c.text + "\r\n") << "the count as typed";
        EXPECT_EQ(NamesIn(dir.path()), "ini, vibor.m3u");
        EXPECT_EQ(NamesIn(dir.path() / "ini"), "colvo.ini");
    }
}

} // namespace
