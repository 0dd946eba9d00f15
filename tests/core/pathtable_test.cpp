/*
 * Checks the table that keeps its entries as lines in one block of text, with an index of offsets
 * to find them. Results are compared with plain string vectors, with ReferenceLines, or with the
 * same steps on a second table. Reading, selecting and gathering can be split into parts, and the
 * tests run those parts backwards to show that their order doesn't matter. Other tests use
 * one-byte offsets to reach the paths of very large tables, or compare data pointers to see when a
 * shared block is left for a new one.
 */
#include "pathtable.h"
#include "pathtable_impl.h" // the narrow table below is the test's own
#include "testutil.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// The line rules read off the file format, one byte at a time.
std::vector<std::string> ReferenceLines(std::string_view text) {
    // The flag open tells a last line without a break from the nothing that follows a final break.
    // For "a\r\r\nb" the first CR ends "a", the second takes its LF along and ends an empty line,
    // and "b" is added after the loop.
    std::vector<std::string> lines;
    std::string current;
    bool open = false;
    for (std::size_t i = 0; i < text.size() && text[i] != '\0'; ++i) {
        if (text[i] == '\r' || text[i] == '\n') {
            lines.push_back(current);
            current.clear();
            open = false;
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
            }
        } else {
            current += text[i];
            open = true;
        }
    }
    if (open) {
        lines.push_back(current);
    }
    return lines;
}

TEST(PathTable, BehavesAsAListOfStrings) {
    PathTable table{"a", "", "long entry"};
    EXPECT_EQ(table.size(), 3u);
    EXPECT_EQ(table.front(), "a");
    EXPECT_EQ(table[1], "");
    EXPECT_EQ(table.back(), "long entry");
    EXPECT_EQ(table.Text(), "a\r\n\r\nlong entry\r\n");
    EXPECT_EQ(table.Line(2), "long entry\r\n");
    // The range is half-open, entries 1 and 2, and the text includes the break after the last of
    // them.
    EXPECT_EQ(table.Lines(1, 3), "\r\nlong entry\r\n");
    EXPECT_THROW((void)table.at(3), std::out_of_range);

    table.push_back(std::string("four"));
    // The arguments build the entry's text, here the first three characters of "fifth", and the
    // new entry is returned.
    EXPECT_EQ(table.emplace_back("fifth", 3), "fif");
    EXPECT_EQ(Strings(table), (std::vector<std::string>{"a", "", "long entry", "four", "fif"}));
    table.pop_back();
    table.resize(2);
    EXPECT_EQ(table, (PathTable{"a", ""}));
    table.resize(4);
    EXPECT_EQ(table, (PathTable{"a", "", "", ""}));

    PathTable copy = table;
    PathTable other(3, "x");
    copy.swap(other);
    EXPECT_EQ(copy, PathTable(3, "x"));
    EXPECT_EQ(other, table);
    const std::vector<std::string> strings{"p", "q"};
    EXPECT_EQ(PathTable(strings.begin(), strings.end()), (PathTable{"p", "q"}));
    PathTable moved = std::move(copy);
    EXPECT_EQ(moved.size(), 3u);
    moved.clear();
    EXPECT_TRUE(moved.empty());
    EXPECT_EQ(moved.Text(), "");
    EXPECT_EQ(moved, PathTable());
}

TEST(PathTable, EntriesKeepEveryByteButAnLfAndEqualityLooksAtTheEntries) {
    const std::string zero("a\0b", 3);
    PathTable odd{"a\rb", zero, ""};
    EXPECT_EQ(odd[0], "a\rb");
    EXPECT_EQ(odd[1], zero);
    // An LF would end the entry where the file's reader ends it: refused, the table untouched.
    for (const std::string_view broken : {"a\r\nb", "\n", "tail\n"}) {
        EXPECT_THROW(odd.push_back(broken), std::invalid_argument) << broken;
    }
    EXPECT_EQ(odd, (PathTable{"a\rb", zero, ""}));
    // Both tables have two entries and six bytes of text with the breaks, "ab\r\n\r\n" against
    // "a\r\nb\r\n", so neither count nor size tells them apart.
    EXPECT_NE((PathTable{"ab", ""}), (PathTable{"a", "b"}));
    EXPECT_NE((PathTable{"a"}), (PathTable{"a", ""}));
}

TEST(PathTable, AnEntryOfItsOwnIsCopiedWhileTheBlockGrows) {
    PathTable table{"seed entry"};
    for (int i = 0; i < 2000; ++i) {
        // The argument is a view into the table's own block. When the block has to grow, the entry
        // must be copied before the old memory goes, or the view would point at freed bytes.
        table.push_back(table[static_cast<std::size_t>(i)]);
    }
    for (const std::string_view entry : table) {
        ASSERT_EQ(entry, "seed entry");
    }
    const std::string big(3 << 20, 'z');
    table.push_back(big);
    table.push_back(table.back());
    EXPECT_EQ(table.back(), big);
}

TEST(PathTable, ReadsLinesCutIntoSlicesAnywhere) {
    const std::string zero(1, '\0');
    const std::string texts[] = {
        "a\r\nb\r\n",   "a\rb\nc",          "\r\n\r\n",     "\n\r",     "a\r",         "a\r\r\nb",
        "x\n\ny\r\r",   "a" + zero + "b\n", "ab\r" + zero,  "",         "\r",          "no break",
        "ё\r\nЁ\n\xFF", "a\r\n\rb\n\r\nc",  "\r\r\n\n\r\n", "lf\ncr\r", zero + "\r\n",
    };
    for (const std::string& text : texts) {
        const std::vector<std::string> lines = ReferenceLines(text);
        const PathTable expected(lines.begin(), lines.end());
        ASSERT_EQ(PathTable::FromLines(text), expected) << text;
        // Tries each way to cut the text into three slices, empty ones included: 28 ways for the
        // six bytes of "a\r\nb\r\n". Some cuts fall between a CR and its LF, so the reader has to
        // remember the CR from one Feed to the next. When Feed returns false the feeding stops,
        // but Finish is still called to close the last line.
        for (std::size_t i = 0; i <= text.size(); ++i) {
            for (std::size_t j = i; j <= text.size(); ++j) {
                PathTable table;
                PathTable::LineReader reader(table);
                for (const auto& [from, to] :
                     {std::pair{std::size_t{0}, i}, std::pair{i, j}, std::pair{j, text.size()}}) {
                    if (!reader.Feed(std::string_view(text).substr(from, to - from))) {
                        break;
                    }
                }
                reader.Finish();
                ASSERT_EQ(table, expected) << text << " cut at " << i << " and " << j;
            }
        }
    }
}

TEST(PathTable, ReadsTextStraightIntoItsBlockInPartsWhateverTheSourceTurnsOutToHold) {
    // A Parts function gets the number of parts and a callback, and has to run the callback once
    // for each part. Going from last to first shows that no part relies on an earlier one being
    // done.
    const PathTable::Parts backwards = [](std::size_t parts, const std::function<void(std::size_t)>& part) {
        for (std::size_t i = parts; i-- > 0;) {
            part(i);
        }
    };
    // Over three parts of lines with every kind of break, the last one cut.
    std::string text;
    for (int i = 0; text.size() < (std::size_t{3} << 20) + 777; ++i) {
        text += std::string(static_cast<std::size_t>(i % 97), static_cast<char>('a' + i % 26));
        text += i % 5 == 0 ? "\n" : i % 7 == 0 ? "\r" : "\r\n";
    }
    const std::size_t mib = std::size_t{1} << 20;
    std::string zeroInThird = text;
    zeroInThird[2 * mib + 5] = '\0';
    const struct {
        const char* what;
        std::string source;
        std::size_t announced; // the size the system told
    } cases[] = {
        {"as announced", text, text.size()},
        {"shorter than announced, ending inside the second part", text.substr(0, mib + 3), text.size()},
        {"grown past what was announced", text, 2 * mib + 1},
        {"a zero byte in the third part", zeroInThird, zeroInThird.size()},
        {"a zero byte first", std::string(1, '\0') + text, text.size() + 1},
    };
    for (const auto& c : cases) {
        // The expected lines come from the finished text, not from the loop that built it, because
        // neighbours there can merge: step 1939 ends in a lone CR, and step 1940 adds no letters
        // and an LF, so the two make a single CR LF.
        const std::vector<std::string> lines = ReferenceLines(c.source);
        PathTable table{"held"};
        PathTable::LineReader reader(table, backwards);
        // The callback copies up to count bytes from the given offset and returns how many there
        // were; fewer than asked means the source has ended. The offset is capped because, with a
        // source shorter than announced, a part may start past its end, and substr would throw
        // there.
        const std::size_t taken =
            reader.FeedFrom(c.announced, [&](char* into, std::size_t count, std::uint64_t offset) {
                const std::string_view rest =
                    std::string_view(c.source).substr(std::min<std::size_t>(offset, c.source.size()));
                const std::size_t n = std::min(count, rest.size());
                std::memcpy(into, rest.data(), n);
                return n;
            });
        // What the file grew by comes as ReadFile hands it on.
        (void)reader.Feed(std::string_view(c.source).substr(std::min(taken, c.source.size())));
        reader.Finish();
        std::vector<std::string> expected{"held"};
        expected.insert(expected.end(), lines.begin(), lines.end());
        // The entry held before the read has to stay in front of the new ones, so the parts must
        // be placed after it.
        EXPECT_EQ(table, PathTable(expected.begin(), expected.end())) << c.what;
    }
}

TEST(PathTable, OffsetsPastTheLowWordKeepTheirHighPart) {
    // One-byte words, so that the steps of the high part come after a few hundred bytes.
    pathtable_detail::OffsetIndex<std::uint8_t> index;
    std::vector<std::size_t> offsets;
    std::size_t at = 0;
    // The sums run 3, 253, 255, 855 and on to 2674. From 255, the last value that fits a byte, to
    // 855 = 3 * 256 + 87 the high part goes from 0 to 3 in one step. Steps of 0 check that equal
    // offsets can follow each other.
    for (const std::size_t step : {3, 250, 2, 600, 0, 255, 256, 1, 1000, 7, 0, 0, 300}) {
        at += step;
        offsets.push_back(at);
        index.PushBack(at);
    }
    ASSERT_EQ(index.size(), offsets.size());
    for (std::size_t i = 0; i < offsets.size(); ++i) {
        EXPECT_EQ(index[i], offsets[i]) << i;
    }
    for (std::size_t keep = offsets.size(); keep-- > 0;) {
        pathtable_detail::OffsetIndex<std::uint8_t> cut = index;
        cut.Truncate(keep);
        // An index cut back must equal one built with just the kept offsets. A high step left over
        // from the removed ones might not show in the entries that remain, but could spoil offsets
        // added later, so another is pushed after the comparison.
        pathtable_detail::OffsetIndex<std::uint8_t> rebuilt;
        for (std::size_t i = 0; i < keep; ++i) {
            rebuilt.PushBack(offsets[i]);
        }
        EXPECT_TRUE(cut == rebuilt) << keep;
        cut.PushBack(offsets.back() + 5000);
        EXPECT_EQ(cut[keep], offsets.back() + 5000) << keep;
    }
}

// A table with one-byte offsets takes, after a few hundred bytes, the ways a table takes past
// four gibibytes: marks and selections with high parts, the marks found one at a time, no lookup.
// Each step is checked against the same step of a table that stays below its word.
TEST(PathTable, PastItsOffsetWordATableHoldsAndFindsTheSameEntries) {
    using Narrow = BasicPathTable<std::uint8_t>;
    // Each entry found from its mark, as a read at random finds it, not from the one before.
    const auto entries = [](const auto& table) {
        std::vector<std::string> all;
        for (std::size_t i = 0; i < table.size(); ++i) {
            all.emplace_back(table[i]);
        }
        return all;
    };
    const PathTable::Parts backwards = [](std::size_t parts, const std::function<void(std::size_t)>& part) {
        for (std::size_t i = parts; i-- > 0;) {
            part(i);
        }
    };
    // Up to 60 bytes an entry: marks 16 entries apart are up to a few steps of the high part apart.
    PathTable wide;
    Narrow narrow;
    // The lengths go through 0 to 60 in a scattered order. With the breaks an entry takes 32 bytes
    // on average, so 3000 of them fill about 96000 bytes, some 375 times what a one-byte offset
    // can tell apart.
    for (int i = 0; i < 3000; ++i) {
        const std::string entry(static_cast<std::size_t>(i * 13 % 61), static_cast<char>('a' + i % 26));
        wide.push_back(entry);
        narrow.push_back(entry);
    }
    ASSERT_EQ(narrow.Text(), wide.Text());
    for (std::size_t i = 0; i < wide.size(); i += 7) {
        ASSERT_EQ(narrow[(i * 389) % wide.size()], wide[(i * 389) % wide.size()]) << i;
    }

    // Read from lines with lone breaks, in parts of 1 MiB, after entries already held.
    std::string text;
    // The kind of break follows from the entry's length. An empty entry writes just an LF, which
    // would merge with a CR before it, but the entry before an empty one has 48 bytes and ends in
    // an LF too. So the entries of wide can be expected one for one.
    for (const std::string_view entry : wide) {
        text += entry;
        text += entry.size() % 3 == 0 ? "\n" : entry.size() % 3 == 1 ? "\r" : "\r\n";
    }
    text = std::string(3 << 20, 'x') + "\r\n" + text + "last";
    // The two held entries take 308 bytes with their breaks, so the lines read in start past the
    // one-byte word. The long run of x fills the first three parts, which therefore hold no break
    // at all.
    Narrow read{"held", std::string(300, 'h')};
    Narrow::LineReader reader(read, backwards);
    reader.Feed(text);
    reader.Finish();
    std::vector<std::string> expected{"held", std::string(300, 'h'), std::string(3 << 20, 'x')};
    for (const std::string_view entry : wide) {
        expected.emplace_back(entry);
    }
    expected.emplace_back("last");
    ASSERT_EQ(entries(read), expected);
    for (const std::size_t i : {std::size_t{3}, std::size_t{17}, std::size_t{1000}, read.size() - 1}) {
        EXPECT_EQ(read[i], expected[i]) << i;
    }

    // Selections, gathers, appended lines, copies changed and cuts, as below the word.
    const std::vector<std::pair<std::size_t, std::size_t>> runs{{1, 2}, {40, 1500}, {1501, 2999}};
    // The picks stay below 2900 so that they are valid for the selection as well: its runs hold 1
    // + 1460 + 1498 = 2959 entries.
    std::vector<std::uint32_t> picks;
    for (std::uint32_t i = 0; i < 2000; ++i) {
        picks.push_back((i * 7919) % 2900);
    }
    const PathTable wideSelected = PathTable::Select(wide, runs, backwards);
    const Narrow selected = Narrow::Select(narrow, runs, backwards);
    EXPECT_TRUE(selected.Selected());
    EXPECT_EQ(entries(selected), entries(wideSelected));
    std::string file;
    selected.ForEachRun([&](std::string_view run) { file += run; });
    // The selection is copied into a table of its own first, so that its whole text can be
    // compared with the joined runs.
    EXPECT_EQ(file, PathTable(wideSelected.begin(), wideSelected.end()).Text());
    EXPECT_EQ(entries(Narrow::Gather(narrow, picks, backwards)), entries(PathTable::Gather(wide, picks)));
    EXPECT_EQ(entries(Narrow::Gather(selected, picks, backwards)),
              entries(PathTable::Gather(wideSelected, picks)));
    // Under its word a narrow table still looks its lines up.
    const std::vector<std::uint32_t> few{2, 0, 1, 1};
    EXPECT_EQ(Narrow::Gather(Narrow{"a", "bb", "ccc"}, few), (Narrow{"ccc", "a", "bb", "bb"}));
    const std::string lines = "one\r\n" + std::string(500, 'l') + "\r\nthree\r\n";
    const std::vector<std::uint32_t> starts{0, 5, 507};
    Narrow copy = narrow;
    PathTable wideCopy = wide;
    // A round ends with keep + 4 entries, more than the next keep, so each resize is a cut. 2000
    // is a multiple of 16 and falls on a mark, 1999 lies just before it and 17 just after one.
    for (const std::size_t keep : {2990, 2000, 1999, 17, 0}) {
        copy.resize(keep);
        wideCopy.resize(keep);
        copy.AppendLines(lines, starts);
        wideCopy.AppendLines(lines, starts);
        copy.push_back("after the cut");
        wideCopy.push_back("after the cut");
        ASSERT_EQ(entries(copy), entries(wideCopy)) << keep;
    }
    EXPECT_EQ(narrow.Text(), wide.Text());
}

TEST(PathTable, ABlockKeepsItsBytesWhileItGrowsPastTheLargeSizeAndBack) {
    pathtable_detail::Block<char> block;
    // The term i * 7 repeats after 256 bytes, so by itself it would look the same in each stretch
    // of 4096. The second term makes neighbouring stretches differ, and bytes moved to the wrong
    // place show.
    const auto byteAt = [](std::size_t i) { return static_cast<char>(i * 7 + i / 4096); };
    std::size_t filled = 0;
    for (const std::size_t size : {std::size_t{1000}, std::size_t{20} << 20, std::size_t{45} << 20}) {
        // Extend returns the start of the added room, not of the block, hence the index i -
        // filled. Earlier bytes are not written again, so the check below also covers what growing
        // carried over.
        char* const to = block.Extend(size - filled);
        for (std::size_t i = filled; i < size; ++i) {
            to[i - filled] = byteAt(i);
        }
        filled = size;
        for (std::size_t i = 0; i < filled; i += 4093) {
            ASSERT_EQ(block[i], byteAt(i)) << i << " of " << filled;
        }
    }
    for (const std::size_t size : {std::size_t{30} << 20, std::size_t{5000}}) {
        block.Truncate(size);
        block.ShrinkToFit();
        ASSERT_EQ(block.capacity(), size);
        for (std::size_t i = 0; i < size; i += 997) {
            ASSERT_EQ(block[i], byteAt(i)) << i << " of " << size;
        }
    }
    pathtable_detail::Block<char> copy = block;
    EXPECT_EQ(std::string_view(copy.data(), copy.size()), std::string_view(block.data(), block.size()));
}

TEST(PathTable, EveryEntryIsFoundWhereverTheMarksFall) {
    // Entries of every length, read at random, in order, backwards and after cuts between marks.
    PathTable table;
    std::vector<std::string> expected;
    for (int i = 0; i < 1000; ++i) {
        expected.push_back(
            std::string(static_cast<std::size_t>(i * 7 % 41), static_cast<char>('a' + i % 26)));
        table.push_back(expected.back());
    }
    EXPECT_EQ(Strings(table), expected);
    for (std::size_t i = expected.size(); i-- > 0;) {
        ASSERT_EQ(table[(i * 389) % expected.size()], expected[(i * 389) % expected.size()]) << i;
    }
    // The cuts fall on a multiple of 16 (992 and 16), one entry to either side of it, and at both
    // ends of the table.
    for (const std::size_t keep : {999, 993, 992, 991, 17, 16, 15, 1, 0}) {
        table.resize(keep);
        expected.resize(keep);
        table.push_back("after the cut");
        expected.push_back("after the cut");
        ASSERT_EQ(Strings(table), expected) << keep;
    }
}

TEST(PathTable, SelectsRunsSharingTheBlockWhateverOrderThePartsRunIn) {
    PathTable source;
    for (int i = 0; i < 30000; ++i) {
        source.push_back(std::string(static_cast<std::size_t>(i % 97), static_cast<char>('a' + i % 26)));
    }
    // Source is cleared further down; this copy still supplies its entries for the comparison
    // there.
    const PathTable before = source;
    const std::vector<std::pair<std::size_t, std::size_t>> runs{
        {0, 1}, {5, 9000}, {9001, 9002}, {12000, 30000}};
    PathTable expected;
    for (const auto& [first, last] : runs) {
        expected.AppendRange(source, first, last);
    }
    EXPECT_EQ(expected.size(), 1 + 8995 + 1 + 18000);
    PathTable selected =
        PathTable::Select(source, runs, [](std::size_t parts, const std::function<void(std::size_t)>& part) {
            EXPECT_GT(parts, 1u);
            for (std::size_t i = parts; i-- > 0;) {
                part(i);
            }
        });
    EXPECT_TRUE(selected.Selected());
    EXPECT_EQ(selected, expected);
    EXPECT_EQ(selected.Line(1), std::string(5, 'f') + "\r\n");
    std::string file;
    selected.ForEachRun([&](std::string_view run) { file += run; });
    EXPECT_EQ(file, expected.Text());

    // A selection of a selection, and the one run that is the whole table.
    const std::vector<std::pair<std::size_t, std::size_t>> inner{{1, 3}, {8996, 8998}};
    EXPECT_EQ(PathTable::Select(selected, inner),
              (PathTable{expected[1], expected[2], expected[8996], expected[8997]}));
    const std::vector<std::pair<std::size_t, std::size_t>> whole{{0, source.size()}};
    // One run over the whole table needs no list of runs, so the result is an ordinary table.
    EXPECT_FALSE(PathTable::Select(source, whole).Selected());
    EXPECT_EQ(PathTable::Select(source, whole), source);
    EXPECT_TRUE(PathTable::Select(source, {}).empty());

    // Changing one table never changes another that shares its block.
    selected.push_back("new");
    selected.pop_back();
    EXPECT_EQ(selected, expected);
    PathTable copy = source;
    copy.resize(3);
    copy.push_back("changed");
    source.clear();
    EXPECT_EQ(copy, (PathTable{before[0], before[1], before[2], "changed"}));
    EXPECT_EQ(selected, expected);
    EXPECT_TRUE(source.empty());
}

// A copy may have been read on another thread and let go there, with nothing ordering its reads
// before a change: a block two tables have held is never written again, and only such a block.
TEST(PathTable, ABlockOnceSharedIsNeverChangedInPlace) {
    PathTable table{"one", "two"};
    // The address of the text tells whether the block is the same. "three" with its break needs 7
    // bytes and fits where "one" and "two" took 10, so an unshared table reuses its memory.
    const char* const alone = table.Text().data();
    table.clear();
    table.push_back("three");
    EXPECT_EQ(table.Text().data(), alone);

    std::thread([copy = table] { EXPECT_EQ(copy, PathTable{"three"}); }).join();
    // The thread's copy is gone after join, yet the table must still count its block as once
    // shared and move to a new one. The room reserved there lets the next two entries go in
    // without another move.
    table.reserve(3, 64);
    EXPECT_NE(table.Text().data(), alone);
    const char* const own = table.Text().data();
    table.push_back("four");
    table.push_back("five");
    EXPECT_EQ(table.Text().data(), own);
    EXPECT_EQ(table, (PathTable{"three", "four", "five"}));

    const std::vector<std::pair<std::size_t, std::size_t>> first{{0, 2}};
    const PathTable selected = PathTable::Select(table, first);
    // The selection does not show "five", whose place "six" would take, but it holds the same
    // block, so the change has to go to a new one.
    table.pop_back();
    table.push_back("six");
    EXPECT_NE(table.Text().data(), own);
    EXPECT_EQ(selected, (PathTable{"three", "four"}));
    EXPECT_EQ(table, (PathTable{"three", "four", "six"}));
}

TEST(PathTable, GathersPicksInTheirOrderWhateverOrderThePartsRunIn) {
    // Enough entries for the lines to be looked up in several parts.
    constexpr std::uint32_t entries = 70000;
    PathTable source;
    for (std::uint32_t i = 0; i < entries; ++i) {
        source.push_back(std::string(i % 53, static_cast<char>('a' + i % 26)));
    }
    // The last entry comes before the first, so a result put in table order would fail at once.
    std::vector<std::uint32_t> picks{entries - 1, 0};
    PathTable expected{source.back(), source.front()};
    for (std::uint32_t i = 0; i < 20000; ++i) {
        picks.push_back((i * 7919) % entries);
        expected.push_back(source[picks.back()]);
    }
    const PathTable::Parts backwards = [](std::size_t parts, const std::function<void(std::size_t)>& part) {
        EXPECT_GT(parts, 1u);
        for (std::size_t i = parts; i-- > 0;) {
            part(i);
        }
    };
    // The second table is a selection of two adjoining runs that together cover the whole source.
    // The same picks are valid for it and must give the same entries, now found through the runs.
    for (const PathTable& from :
         {source, PathTable::Select(
                      source, std::vector<std::pair<std::size_t, std::size_t>>{{0, 1}, {1, entries}})}) {
        const PathTable gathered = PathTable::Gather(from, picks, backwards);
        ASSERT_EQ(gathered, expected);
        EXPECT_EQ(gathered.Text(), expected.Text());
    }
    EXPECT_TRUE(PathTable::Gather(source, {}).empty());
}

} // namespace
