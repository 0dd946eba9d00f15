/*
 * Checks that a filter built from exclusion rows drops a path when the path holds one of them, and
 * that filtering a whole list keeps the remaining paths in order. Hand-written cases pin down
 * letter case, trimming and blank rows. Two further tests compare the results with slow, direct
 * searches over generated text; those searches take their folding from UpStr and TrimStr, so only
 * the hand-written cases fix what folding means. The last tests cover a very long row, progress
 * reports and the splitting of text into rows.
 */
#include "exclusion.h"
#include "mystr.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

namespace {

// A row matches anywhere in the path, not just at folder borders, so "/music/old" also drops
// "/music/oldies/b.mp3". The overlapping case needs a fallback: in "/abce" the row "abcd" fails at
// "e", yet the "bc" already read must still count towards "bce".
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
    // The fixed seed repeats the same rows and paths on each run, so a failure can be reproduced.
    std::mt19937 random(7);
    const std::string alphabet = "abAB/ .ыЫ";
    const auto word = [&](std::size_t max) {
        std::string w;
        for (std::size_t n = 1 + random() % max; n > 0; --n) {
            // Values 0 to 5 pick a single-byte character; 6 appends a whole Cyrillic letter,
            // because indexing the string there would cut its two-byte UTF-8 form in half.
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
                // A row of spaces alone trims to nothing, and find would report an empty string in
                // any path, so such rows are skipped.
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
        // Runs of 150 neighbouring paths share a folder: 0 to 149 use folder 0, and 39999 uses
        // folder 266.
        std::string path = folders[static_cast<std::size_t>(i / 150 % 300)] + word(10);
        if (random() % 5 == 0) {
            path += rows[random() % rows.size()];
        }
        // The tail after the inserted row keeps the row's own outer spaces inside the path, where
        // trimming the path cannot reach them.
        paths.push_back(path + word(6) + ".mp3");
    }
    PathTable expected;
    for (const std::string_view path : paths) {
        const std::string text = TrimStr(UpStr(path));
        bool dropped = false;
        for (std::size_t at = 0; at < text.size() && !dropped; ++at) {
            // Looks up each substring no longer than the longest folded row. Lengths start at 1,
            // so an empty row could never match.
            for (std::size_t length = 1; length <= longest && at + length <= text.size() && !dropped;
                 ++length) {
                dropped = folded.contains(std::string_view(text).substr(at, length));
            }
        }
        if (!dropped) {
            expected.push_back(path);
        }
    }
    // Guards the generated data: with too few paths kept or dropped, the comparison below would
    // prove little.
    ASSERT_GT(expected.size(), 20000u);
    ASSERT_LT(expected.size(), 38000u);
    std::size_t last = 0;
    bool rising = true;
    EXPECT_EQ(FilterPaths(paths, rows,
                          [&](std::size_t kept) {
                              // Equal counts may follow each other, since a stretch of paths can
                              // all be dropped; a falling count is an error.
                              rising = rising && kept >= last;
                              last = kept;
                          }),
              expected);
    EXPECT_TRUE(rising);
    EXPECT_EQ(last, expected.size());
}

// The row is 1,048,576 letters long. A short run of "q" must not pass for it, and the ordinary row
// beside it must still match.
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
    // Multiples of 3 from 0 to 9999 are dropped, 3334 in all, which leaves 6666; 9999 is among
    // them, so the last path kept is 9998.
    EXPECT_EQ(kept.size(), 6666u);
    EXPECT_EQ(kept.front(), "/m/1/a.mp3");
    EXPECT_EQ(kept.back(), "/m/9998/a.mp3");
    EXPECT_EQ(last, kept.size());
    // At least one report has to come before the final one.
    EXPECT_GE(calls, 2u);
}

TEST(ExclusionRows, AreTheHardLines) {
    // "\r\n" ends one row rather than two, and the closing "\r" neither stays in "live" nor adds
    // an empty fourth row.
    EXPECT_EQ(ExclusionRows("noscan\r\n/music/old\nlive\r"), (PathTable{"noscan", "/music/old", "live"}));
    EXPECT_EQ(ExclusionRows(std::string(300, 'w')).size(), 1u) << "a long row stays one row";
    EXPECT_TRUE(ExclusionRows("").empty());
}

} // namespace
