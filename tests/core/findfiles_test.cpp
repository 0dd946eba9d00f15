#include "mysys.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <set>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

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
void ReferenceWalk(const fs::path& folder, const std::string& prefix, StrList& out) {
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_directory()) {
            ReferenceWalk(entry.path(), prefix + name + "/", out);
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

class Walk : public ::testing::Test {
protected:
    void File(const std::string& relative) { WriteBytes(dir.path() / relative, ""); }
    StrList Scan(const std::string& folder, const WalkCallback& onEntry = {}) {
        StrList found;
        FindFilesRec("*.mp3", folder, true, found, onEntry);
        return found;
    }
    TempDir dir;
};

TEST_F(Walk, FindsEveryMp3DepthFirstInListingOrder) {
    for (const char* f :
         {"a.mp3", "b.MP3", "cover.jpg", "x.mp3.bak", "Artist/Album/01 Song.mp3", "Artist/Album/folder.jpg",
          "Artist/Album/02.Mp3", "Artist/z.mp3", ".hidden/h.mp3", ".secret.mp3",
          "Музыка/Кино/Группа крови.mp3", "dir.mp3/inner.mp3", "empty/.keep"}) {
        File(f);
    }
    StrList expected;
    ReferenceWalk(dir.path(), dir.slashed(), expected);
    ASSERT_EQ(expected.size(), 9u);
    const StrList found = Scan(dir.path().string());
    EXPECT_EQ(found, expected);
    EXPECT_EQ(Scan(dir.slashed()), expected);
    EXPECT_EQ(Scan(dir.slashed() + "/"), expected);
    EXPECT_EQ(std::count(found.begin(), found.end(), dir.slashed() + "dir.mp3"), 0);

    StrList all;
    FindFilesRec("*.*", dir.path().string(), true, all);
    EXPECT_EQ(all.size(), 13u) << "every file, names without a dot too";
    StrList top;
    FindFilesRec("*.mp3", dir.path().string(), false, top);
    EXPECT_EQ(top.size(), 3u) << "a.mp3, b.MP3, .secret.mp3";
}

TEST_F(Walk, EmptyOrMissingTopFolderAddsNothing) {
    StrList found{"kept"};
    FindFilesRec("*.mp3", "", true, found);
    FindFilesRec("*.mp3", dir.slashed() + "missing", true, found);
    File("file.mp3");
    FindFilesRec("*.mp3", dir.slashed() + "file.mp3", true, found);
    EXPECT_EQ(found, StrList{"kept"}) << "the list is extended, never cleared";
}

TEST_F(Walk, RelativeTopFolderResolvesAgainstTheCurrentFolder) {
    File("rel/a.mp3");
    const std::string before = fs::current_path().string();
    fs::current_path(dir.path());
    const StrList found = Scan("rel");
    fs::current_path(before);
    EXPECT_EQ(found, StrList{dir.slashed() + "rel/a.mp3"});
}

TEST_F(Walk, FollowsLinksButNotLoopsAndSkipsWhatIsNeitherFileNorFolder) {
    File("music/a.mp3");
    File("other/b.mp3");
    fs::create_directory_symlink(dir.path() / "other", dir.path() / "music/link to other");
    fs::create_symlink(dir.path() / "other/b.mp3", dir.path() / "music/linked.mp3");
    fs::create_symlink(dir.path() / "nowhere.mp3", dir.path() / "music/dangling.mp3");
    fs::create_directory_symlink(dir.path() / "music", dir.path() / "music/loop");
    fs::create_directory_symlink(dir.path(), dir.path() / "other/up");
    ASSERT_EQ(::mkfifo((dir.path() / "music/fifo.mp3").c_str(), 0644), 0);

    const std::set<std::string> found = [&] {
        const StrList list = Scan(dir.slashed() + "music");
        return std::set<std::string>(list.begin(), list.end());
    }();
    const std::string m = dir.slashed() + "music/";
    // loop leads back to music and other/up to the tree's root, whose music and other are
    // both open on the walk's path by then: none of them is entered again.
    const std::set<std::string> expected{m + "a.mp3", m + "link to other/b.mp3", m + "linked.mp3"};
    EXPECT_EQ(found, expected);
}

TEST_F(Walk, SkipsAFolderThatCannotBeEntered) {
    File("a/1.mp3");
    File("locked/2.mp3");
    File("z/3.mp3");
    fs::permissions(dir.path() / "locked", fs::perms::none);
    OpenToOthers(dir.path());
    OpenToOthers(dir.path() / "a");
    OpenToOthers(dir.path() / "z");
    const std::string top = dir.path().string();
    EXPECT_EQ(AsUnprivileged([&]() -> std::string {
                  StrList found;
                  FindFilesRec("*.mp3", top, true, found);
                  std::sort(found.begin(), found.end());
                  return found == StrList{top + "/a/1.mp3", top + "/z/3.mp3"}
                             ? ""
                             : "found " + std::to_string(found.size());
              }),
              "");
}

TEST_F(Walk, LeavesOutNamesWithLineBreaks) {
    File("ok.mp3");
    File("bad\nname.mp3");
    File("bad\rname.mp3");
    File("folder\nx/inner.mp3");
    EXPECT_EQ(Scan(dir.path().string()), StrList{dir.slashed() + "ok.mp3"});
}

TEST_F(Walk, KeepsOddNamesByteForByte) {
    const std::string names[] = {" lead and trail .mp3", std::string(251, 'n') + ".mp3",
                                 "\xFF\xFE latin1 \xE9.mp3", "Ёлка.mp3"};
    for (const std::string& name : names) {
        File(name);
    }
    StrList found = Scan(dir.path().string());
    std::sort(found.begin(), found.end());
    StrList expected;
    for (const std::string& name : names) {
        expected.push_back(dir.slashed() + name);
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(found, expected);
}

TEST_F(Walk, CallbackRunsBeforeEachEntryWithTheCountSoFar) {
    File("a.mp3");
    File("b.mp3");
    File("sub/c.mp3");
    std::size_t lastTopCount = 99;
    std::size_t steps = 0;
    std::size_t deepest = 0;
    const StrList found = Scan(dir.path().string(), [&](const WalkStep& step) {
        ++steps;
        deepest = std::max(deepest, step.depth);
        if (step.depth == 0) {
            lastTopCount = step.found;
        }
        EXPECT_EQ(step.folder.back(), '/');
    });
    EXPECT_EQ(found.size(), 3u);
    EXPECT_EQ(steps, 4u);
    EXPECT_EQ(deepest, 1u);
    EXPECT_LE(lastTopCount, 2u);

    // With only two files at the top the counter ends one short: it is set before the
    // last entry is examined.
    TempDir two;
    WriteBytes(two.path() / "a.mp3", "");
    WriteBytes(two.path() / "b.mp3", "");
    StrList list;
    FindFilesRec("*.mp3", two.path().string(), true, list,
                 [&](const WalkStep& step) { lastTopCount = step.found; });
    EXPECT_EQ(list.size(), 2u);
    EXPECT_EQ(lastTopCount, 1u);
}

TEST_F(Walk, AFolderRemovedDuringTheWalkIsSkipped) {
    File("a/1.mp3");
    File("b/2.mp3");
    File("c/3.mp3");
    std::string victim;
    const StrList found = Scan(dir.path().string(), [&](const WalkStep& step) {
        // Whichever top folder comes second in the listing goes just before it is entered.
        if (step.depth == 0 && victim.empty() && step.found == 1) {
            victim = std::string(step.folder) + std::string(step.name);
            fs::remove_all(victim);
        }
    });
    ASSERT_FALSE(victim.empty());
    EXPECT_EQ(found.size(), 2u);
    EXPECT_EQ(std::count_if(found.begin(), found.end(),
                            [&](const std::string& p) { return p.starts_with(victim); }),
              0);
}

// Makes a chain of folders "d/d/d..." deeper than any path the system accepts, with a.mp3
// at the given depths. Uses the current folder to get there, which the walk never does.
class DeepChain {
public:
    DeepChain(const fs::path& root, int depth, const std::set<int>& filesAt) : root_(root), depth_(depth) {
        saved_ = ::open(".", O_RDONLY | O_DIRECTORY);
        fs::current_path(root);
        for (int level = 1; level <= depth; ++level) {
            if (::mkdir("d", 0755) != 0 || ::chdir("d") != 0) {
                throw std::runtime_error("cannot build the chain");
            }
            if (filesAt.contains(level)) {
                ::close(::open("a.mp3", O_CREAT | O_WRONLY, 0644));
            }
        }
        Restore();
    }
    ~DeepChain() {
        saved_ = ::open(".", O_RDONLY | O_DIRECTORY);
        fs::current_path(root_);
        for (int level = 1; level <= depth_; ++level) {
            (void)!::chdir("d");
        }
        for (int level = depth_; level >= 1; --level) {
            ::unlink("a.mp3");
            (void)!::chdir("..");
            ::rmdir("d");
        }
        Restore();
    }
    DeepChain(const DeepChain&) = delete;
    DeepChain& operator=(const DeepChain&) = delete;

private:
    void Restore() {
        (void)!::fchdir(saved_);
        ::close(saved_);
    }
    fs::path root_;
    int depth_;
    int saved_ = -1;
};

TEST_F(Walk, ATreeDeeperThanThePathLimitDoesNotBreakTheWalk) {
    const int depth = 3000; // 6000 bytes of path, past PATH_MAX
    const DeepChain chain(dir.path(), depth, {10, 400, depth});
    const std::string cwd = fs::current_path().string();
    const StrList found = Scan(dir.path().string());
    EXPECT_EQ(fs::current_path().string(), cwd) << "the walk never moves the current folder";
    std::set<std::size_t> depths;
    for (const std::string& path : found) {
        ASSERT_TRUE(path.ends_with("/a.mp3"));
        depths.insert((path.size() - dir.slashed().size() - 5) / 2);
    }
    // Levels past the open-file limit cannot be entered; what can be reached is found.
    EXPECT_TRUE(depths.contains(10));
    EXPECT_TRUE(depths.contains(400));
}

} // namespace
