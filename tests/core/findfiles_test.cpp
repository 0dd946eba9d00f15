#include "mysys.h"
#include "testutil.h"
#include "threads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <set>
#include <stop_token>
#include <thread>

namespace fs = std::filesystem;

namespace {

// Removes a folder the walk may be listing on another thread at that moment: Windows refuses
// to remove a folder while a listing holds it open, so the removal is tried again until the
// listing lets go.
void RemoveWhileListed(const fs::path& folder) {
    std::error_code error;
    for (int attempt = 0; attempt < 400; ++attempt) {
        if (fs::remove_all(folder, error) != static_cast<std::uintmax_t>(-1) && !error) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    FAIL() << "cannot remove " << folder << ": " << error.message();
}

TEST(MatchesMask, MatchesWholeNamesCaseBlindForLatin) {
    struct Case {
        const char *name, *mask;
        bool match;
    } const cases[] = {
        {"Track.mp3", "*.mp3", true},
        {"Track.MP3", "*.mp3", true},
        {"a.b.mp3", "*.mp3", true},
        {".mp3", "*.mp3", true},
        {"песня.Mp3", "*.mp3", true},
        {"track.mp3.bak", "*.mp3", false},
        {"track.mp30", "*.mp3", false},
        {"mp3", "*.mp3", false},
        {"", "*", true},
        {"abc", "a?c", true},
        {"aёc", "a?c", true}, // '?' is one character, not one byte
        {"ac", "a?c", false},
        {"b1", "[a-c]1", true},
        {"B1", "[a-c]1", true},
        {"d1", "[a-c]1", false},
        {"d1", "[!a-c]1", true},
        {"a1", "[!a-c]1", false},
        {"x", "[xyz]", true},
        {"ё", "[ё]", true},
        {"[x", "[x", true}, // an unclosed set is a plain '['
        {"aaaaaaaaaaaaaaaaaaaaaaaab", "*a*a*a*a*a*a*a*a*c", false},
        {"ЁЛКА", "ёлка", false}, // only Latin letters are case-blind in masks
        {"\xFF.mp3", "*.mp3", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MatchesMask(c.name, c.mask), c.match) << c.name << " ~ " << c.mask;
    }
}

// The walk's own order, worked out independently with the same listing order.
void ReferenceWalk(const fs::path& folder, const std::string& prefix, PathTable& out) {
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = TextOf(entry.path().filename());
        if (entry.is_directory()) {
            ReferenceWalk(entry.path(), prefix + name + PathDelim, out);
        } else if (entry.is_regular_file()) {
            std::string lower = name;
            std::transform(lower.begin(), lower.end(), lower.begin(),
                           [](unsigned char c) { return std::tolower(c); });
            if (lower.size() >= 4 && lower.ends_with(".mp3")) {
                out.push_back(prefix + name);
            }
        }
    }
}

TEST_F(Walk, FindsEveryMp3DepthFirstInListingOrder) {
    for (const char* f :
         {"a.mp3", "b.MP3", "cover.jpg", "x.mp3.bak", "Artist/Album/01 Song.mp3", "Artist/Album/folder.jpg",
          "Artist/Album/02.Mp3", "Artist/z.mp3", ".hidden/h.mp3", ".secret.mp3",
          "Музыка/Кино/Группа крови.mp3", "dir.mp3/inner.mp3", "empty/.keep"}) {
        File(f);
    }
    ASSERT_TRUE(MarkHidden(dir.Sub(".hidden")));
    ASSERT_TRUE(MarkHidden(dir.Sub(".secret.mp3")));
    PathTable expected;
    ReferenceWalk(dir.path(), dir.slashed(), expected);
    ASSERT_EQ(expected.size(), 9u);
    const std::string top = DirNoSlash(dir.slashed());
    const PathTable found = Scan(top);
    EXPECT_EQ(found, expected);
    EXPECT_EQ(Scan(dir.slashed()), expected);
    EXPECT_EQ(Scan(dir.slashed() + PathDelim), expected);
    EXPECT_EQ(std::count(found.begin(), found.end(), dir.Sub("dir.mp3")), 0);

    PathTable all;
    FindFilesRec("*.*", top, true, all);
    EXPECT_EQ(all.size(), 13u) << "every file, names without a dot too";
    PathTable topOnly;
    FindFilesRec("*.mp3", top, false, topOnly);
    EXPECT_EQ(topOnly.size(), 3u) << "a.mp3, b.MP3, .secret.mp3";
}

TEST_F(Walk, ATopFolderThatCannotBeEnteredAddsNothingAndSaysWhy) {
    File("file.mp3");
    File("locked/song.mp3");
    const Denial denial(dir.Sub("locked"), Denial::Of::Listing);
    ASSERT_TRUE(denial.ok());
    OpenToOthers(dir.path());
    struct Case {
        const char* name;
        std::string top;
        bool error;
    } const cases[] = {
        {"no folder given", "", false},
        {"missing", dir.Sub("missing"), true},
        {"missing on the way", dir.Sub("missing/deeper"), true},
        {"a file", dir.Sub("file.mp3"), true},
        {"no access", dir.Sub("locked"), true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Restricted([&]() -> std::string {
                      PathTable found{"kept"};
                      const WalkReport report = FindFilesRec("*.mp3", c.top, true, found);
                      if (found != PathTable{"kept"}) {
                          return "the list changed";
                      }
                      if ((report.topError != 0) != c.error) {
                          return "top error " + std::to_string(report.topError);
                      }
                      return report.unread == 0 ? "" : "unread " + std::to_string(report.unread);
                  }),
                  "")
            << c.name;
    }
}

TEST_F(Walk, RelativeTopFolderResolvesAgainstTheCurrentFolder) {
    File("rel/a.mp3");
    const fs::path before = fs::current_path();
    fs::current_path(dir.path());
    const PathTable found = Scan("rel");
    fs::current_path(before);
    EXPECT_EQ(found, PathTable{dir.Sub("rel/a.mp3")});
}

TEST_F(Walk, SkipsAFolderThatCannotBeEntered) {
    File("a/1.mp3");
    File("locked/2.mp3");
    File("z/3.mp3");
    const Denial denial(dir.Sub("locked"), Denial::Of::Listing);
    ASSERT_TRUE(denial.ok());
    OpenToOthers(dir.path());
    OpenToOthers(dir.path() / "a");
    OpenToOthers(dir.path() / "z");
    const std::string top = DirNoSlash(dir.slashed());
    const PathTable expected{dir.Sub("a/1.mp3"), dir.Sub("z/3.mp3")};
    EXPECT_EQ(Restricted([&]() -> std::string {
                  PathTable found;
                  const WalkReport report = FindFilesRec("*.mp3", top, true, found);
                  // Windows's stand-in here is a folder another program holds shut, which is
                  // worth telling; a lack of permission is not.
                  if (report.topError != 0 || (!OnWindows && report.unread != 0)) {
                      return "a folder the user may not enter was reported";
                  }
                  return Sorted(found) == expected ? "" : "found " + std::to_string(found.size());
              }),
              "");
}

TEST_F(Walk, KeepsOddNamesByteForByte) {
    // The longest name a folder takes on POSIX; Windows stops whole paths at 260 characters.
    const std::size_t longest = ByOs<std::size_t>(251, 200);
    // In Windows-1251 the "latin1" bytes are Cyrillic letters: every byte is a character there.
    std::vector<std::string> names = {" lead and trail .mp3", std::string(longest, 'n') + ".mp3",
                                      "\xFF\xFE latin1 \xE9.mp3", "Ёлка.mp3"};
    // Every length over two whole words, each end of a name against its record's padding, for
    // songs and for the folders they are in.
    for (std::size_t length = 1; length <= 16; ++length) {
        names.push_back(std::string(length, 's') + ".mp3");
        names.push_back(std::string(length, 'f') + PathDelim + "in.mp3");
    }
    for (const std::string& name : names) {
        File(name);
    }
    PathTable expected;
    for (const std::string& name : names) {
        expected.push_back(dir.slashed() + name);
    }
    EXPECT_EQ(Sorted(Scan(dir.slashed())), Sorted(expected));
}

TEST_F(Walk, CallbackRunsBeforeEachEntryWithTheCountSoFar) {
    File("a.mp3");
    File("b.mp3");
    File("sub/c.mp3");
    std::size_t lastTopCount = 99;
    std::size_t steps = 0;
    std::size_t deepest = 0;
    const PathTable found = Scan(dir.slashed(), [&](const WalkStep& step) {
        ++steps;
        deepest = std::max(deepest, step.depth);
        if (step.depth == 0) {
            lastTopCount = step.found;
        }
        EXPECT_EQ(step.folder.back(), PathDelim);
    });
    EXPECT_EQ(found.size(), 3u);
    EXPECT_EQ(steps, 4u);
    EXPECT_EQ(deepest, 1u);
    // Before the last top entry two of the three files are found, whatever the listing order.
    EXPECT_EQ(lastTopCount, 2u);

    // With only two files at the top the counter ends one short: it is set before the
    // last entry is examined.
    TempDir two;
    WriteBytes(two.path() / "a.mp3", "");
    WriteBytes(two.path() / "b.mp3", "");
    PathTable list;
    FindFilesRec("*.mp3", two.slashed(), true, list,
                 [&](const WalkStep& step) { lastTopCount = step.found; });
    EXPECT_EQ(list.size(), 2u);
    EXPECT_EQ(lastTopCount, 1u);

    // A callback for the top folder alone sees the same top steps and the same result.
    File("sub/deeper/d.mp3");
    const PathTable all = Scan(dir.slashed());
    std::vector<std::size_t> topSteps;
    PathTable topOnly;
    FindFilesRec(
        "*.mp3", dir.slashed(), true, topOnly,
        [&](const WalkStep& step) {
            EXPECT_EQ(step.depth, 0u);
            topSteps.push_back(step.found);
        },
        {}, 0, CallbackTouchesTree::Never, 0);
    EXPECT_EQ(topOnly, all);
    EXPECT_EQ(topSteps.size(), 3u);
}

TEST_F(Walk, StopsBeforeTheNextEntryOnceCancelled) {
    for (const char* f : {"a.mp3", "b/1.mp3", "b/2.mp3", "b/c/3.mp3", "d/4.mp3", "e.mp3", "f/g/5.mp3"}) {
        File(f);
    }
    const std::size_t all = Scan(dir.slashed()).size();
    ASSERT_EQ(all, 7u);
    for (const unsigned threads : {1U, 2U, 8U}) {
        for (std::size_t stopAt = 0; stopAt < 12; ++stopAt) {
            std::stop_source source;
            if (stopAt == 0) {
                source.request_stop();
            }
            std::size_t steps = 0;
            std::size_t foundAtStop = 0;
            PathTable found;
            FindFilesRec(
                "*.mp3", dir.slashed(), true, found,
                [&](const WalkStep& step) {
                    ++steps;
                    if (steps == stopAt) {
                        foundAtStop = step.found;
                        source.request_stop();
                    }
                },
                source.get_token(), threads);
            EXPECT_EQ(steps, stopAt) << "no step after the stop; " << threads << " threads";
            // The entry the stop came at is still examined; nothing after it.
            EXPECT_LE(found.size(), foundAtStop + 1) << stopAt;
            EXPECT_GE(found.size(), foundAtStop) << stopAt;
        }
    }
}

TEST_F(Walk, StopsWhenCancelledFromAnotherThread) {
    for (int i = 0; i < 200; ++i) {
        std::string name = "f";
        name += std::to_string(i % 20);
        name += "/s";
        name += std::to_string(i);
        File(name + ".mp3");
    }
    for (const unsigned threads : {1U, 8U}) {
        std::stop_source source;
        std::atomic<bool> asked{false};
        std::size_t stepsAfter = 0;
        PathTable found;
        std::thread other;
        FindFilesRec(
            "*.mp3", dir.slashed(), true, found,
            [&](const WalkStep&) {
                if (asked) {
                    ++stepsAfter;
                } else if (!other.joinable()) {
                    other = std::thread([&] {
                        source.request_stop();
                        asked = true;
                    });
                    other.join();
                }
            },
            source.get_token(), threads);
        EXPECT_EQ(stepsAfter, 0u) << threads << " threads";
        EXPECT_LT(found.size(), 200u);
    }
}

TEST_F(Walk, AFolderRemovedDuringTheWalkIsSkipped) {
    File("a/1.mp3");
    File("b/2.mp3");
    File("c/3.mp3");
    std::string victim;
    const PathTable found = Scan(dir.slashed(), [&](const WalkStep& step) {
        // Whichever top folder comes second in the listing goes just before it is entered.
        if (step.depth == 0 && victim.empty() && step.found == 1) {
            victim = std::string(step.folder) + std::string(step.name);
            RemoveWhileListed(PathOf(victim));
        }
    });
    ASSERT_FALSE(victim.empty());
    EXPECT_EQ(found.size(), 2u);
    EXPECT_EQ(
        std::count_if(found.begin(), found.end(), [&](std::string_view p) { return p.starts_with(victim); }),
        0);
}

TEST_F(Walk, AFolderRemovedWhileTheWalkIsInsideItIsLeftWhenTheWalkComesBack) {
    File("a/sub/x.mp3");
    File("a/f.mp3");
    File("a/g.mp3");
    File("z.mp3");
    bool removed = false;
    std::size_t stepsInsideAfter = 0;
    const PathTable found = Scan(dir.slashed(), [&](const WalkStep& step) {
        if (removed && std::string_view(step.folder).starts_with(dir.Sub("a/"))) {
            ++stepsInsideAfter;
        }
        if (!removed && step.depth == 2) {
            RemoveWhileListed(dir.path() / "a");
            removed = true;
        }
    });
    ASSERT_TRUE(removed);
    EXPECT_EQ(stepsInsideAfter, 0u) << "the rest of a's listing went with it";
    EXPECT_NE(std::find(found.begin(), found.end(), dir.Sub("z.mp3")), found.end()) << "the walk goes on";
}

TEST_F(Walk, ATreeDeeperThanThePathLimitDoesNotBreakTheWalk) {
    // 6000 bytes of path on POSIX, past PATH_MAX; some 330 characters on Windows, past
    // MAX_PATH (Wine looks each level of a long path up afresh, so deeper is slow there).
    const int depth = ByOs(3000, 140);
    // Files only as deep as the usual limit of open files lets the walk go on POSIX.
    const std::vector<int> levels = ByOs<std::vector<int>>({10, 400, 900}, {10, 100, 120, depth});
    const DeepChain chain(dir.slashed(), depth, levels);
    ASSERT_TRUE(chain.built());
    const fs::path cwd = fs::current_path();
    const PathTable found = Scan(dir.slashed());
    EXPECT_EQ(fs::current_path(), cwd) << "the walk never moves the current folder";
    // Windows opens a path past MAX_PATH only in its \\?\ form, whatever the long-path
    // setting: so such a path goes to the list, and a player, in that form.
    const std::string longForm = ByOs<std::string>("", "\\\\?\\");
    const std::size_t limit = ByOs<std::size_t>(SIZE_MAX, 259);
    PathTable expected;
    for (const int level : levels) {
        std::string path = dir.slashed();
        for (int i = 0; i < level; ++i) {
            path += Native("d/");
        }
        path += "a.mp3";
        expected.push_back(path.size() > limit ? longForm + path : path);
    }
    EXPECT_EQ(found, expected);
    for (const std::string_view path : found) {
        EXPECT_TRUE(fs::is_regular_file(PathOf(path))) << path;
    }
    if (OnWindows) {
        ASSERT_EQ(found.size(), levels.size());
        EXPECT_LE(found[0].size(), limit) << "a short path keeps its ordinary form";
        EXPECT_GT(found.back().size(), limit);
    }
}

} // namespace

TEST_F(Walk, ACallbackThatNeverTouchesTheTreeGivesTheSameWalk) {
    for (int i = 0; i < 300; ++i) {
        File("a" + std::to_string(i % 7) + "/b" + std::to_string(i % 13) + "/s" + std::to_string(i) + ".mp3");
    }
    const auto walk = [&](CallbackTouchesTree touches, unsigned threads) {
        std::vector<std::string> steps;
        PathTable found;
        FindFilesRec(
            "*.mp3", dir.slashed(), true, found,
            [&](const WalkStep& step) {
                steps.push_back(std::to_string(step.depth) + " " + std::string(step.folder) +
                                std::string(step.name));
            },
            {}, threads, touches);
        steps.insert(steps.end(), found.begin(), found.end());
        return steps;
    };
    const std::vector<std::string> alone = walk(CallbackTouchesTree::Maybe, 1);
    EXPECT_EQ(walk(CallbackTouchesTree::Never, 8), alone);
    EXPECT_EQ(walk(CallbackTouchesTree::Maybe, 8), alone);
}

TEST_F(Walk, ThreadsTheSystemRefusesLeaveTheWalkToThoseItGot) {
    for (int i = 0; i < 120; ++i) {
        File("a" + std::to_string(i % 5) + "/b" + std::to_string(i % 11) + "/s" + std::to_string(i) + ".mp3");
    }
    PathTable alone;
    FindFilesRec("*.mp3", dir.slashed(), true, alone, {}, {}, 1);
    ASSERT_EQ(alone.size(), 120u);
    for (const int started : {0, 1, 3}) {
        RefuseThreadsAfter(started);
        PathTable found;
        const WalkReport report = FindFilesRec("*.mp3", dir.slashed(), true, found, {}, {}, 8);
        RefuseThreadsAfter(-1);
        EXPECT_EQ(found, alone) << started << " threads started";
        EXPECT_EQ(report.unread, 0u);
    }
}
