// The walk on trees that fight back: folders that vanish or close up while it runs, link
// loops, a chain deeper than any path, a huge folder and names of every odd kind.
#include "faultutil.h"
#include "mysys.h"
#include "playlist.h"
#include "settings.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The walk's result worked out with the standard library, in the same listing order.
void ReferenceWalk(const fs::path& folder, const std::string& prefix, PathTable& out) {
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_directory()) {
            ReferenceWalk(entry.path(), prefix + name + "/", out);
        } else if (entry.is_regular_file() && MatchesMask(name, "*.mp3")) {
            out.push_back(prefix + name);
        }
    }
}

std::string Repeat(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) {
        out += piece;
    }
    return out;
}

std::string Duplicates(const PathTable& found) {
    std::vector<std::string> list = Strings(found);
    std::sort(list.begin(), list.end());
    const auto twice = std::adjacent_find(list.begin(), list.end());
    return twice == list.end() ? "" : *twice;
}

// Under root, hands the tree to the user AsUnprivileged runs as, who can then close and
// remove its folders. False when that fails.
bool GiveToTheUnprivileged(const fs::path& root) {
    if (!RunningAsRoot()) {
        return true;
    }
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        if (::lchown(item.path().c_str(), 65534, 65534) != 0) {
            return false;
        }
    }
    return ::lchown(root.c_str(), 65534, 65534) == 0;
}

// Two folders of the same shape under the top, and files beside them:
//   top/{a,b}/{1,2,3,4}.mp3, top/{a,b}/sub/y.mp3, top/{a,b}/sub/deeper/x.mp3, top/{7,8}.mp3
void MakeTwinTree(const fs::path& top) {
    for (const char* twin : {"a", "b"}) {
        for (const char* file : {"1.mp3", "2.mp3", "3.mp3", "4.mp3", "sub/y.mp3", "sub/deeper/x.mp3"}) {
            WriteBytes(top / twin / file, "");
        }
    }
    WriteBytes(top / "7.mp3", "");
    WriteBytes(top / "8.mp3", "");
}

// Which of the twins the walk enters first.
std::pair<std::string, std::string> TwinsInListingOrder(const fs::path& top) {
    for (const auto& entry : fs::directory_iterator(top)) {
        const std::string name = entry.path().filename().string();
        if (name == "a" || name == "b") {
            return name == "a" ? std::pair{"a", "b"} : std::pair{"b", "a"};
        }
    }
    return {};
}

// A change made to the tree by the walk's own callback, at a chosen entry. "<1>" and "<2>"
// stand for the twin the walk enters first and the one it enters second.
struct ChangeCase {
    enum Kind : std::uint8_t { Remove, Close };
    const char* name;
    Kind kind;
    std::string at;      // the folder, relative to the top, whose entry triggers the change
    std::string entry;   // that entry's name; "" for the first entry there
    std::string changed; // the folder changed, relative to the top; "" for the top itself
};

// Up to the change the walk gives the reference; after it, nothing from the changed folder
// and nothing twice. "" when so.
std::string WalkWithChange(const ChangeCase& c) {
    TempDir dir;
    const fs::path topPath = dir.path() / "top";
    MakeTwinTree(topPath);
    const std::string top = topPath.string() + "/";
    const auto twinOrder = TwinsInListingOrder(topPath);
    const std::string first = twinOrder.first;
    const std::string second = twinOrder.second;
    const auto twins = [&](std::string text) {
        for (const auto& [mark, name] : {std::pair{"<1>", first}, std::pair{"<2>", second}}) {
            if (const std::size_t at = text.find(mark); at != std::string::npos) {
                text.replace(at, 3, name);
            }
        }
        return text;
    };
    const std::string at = top + twins(c.at) + "/";
    const std::string entry = c.entry;
    const std::string changed = c.changed.empty() ? top : top + twins(c.changed) + "/";
    PathTable reference;
    ReferenceWalk(topPath, top, reference);
    if (reference.size() != 14) {
        return "the tree was not made";
    }

    const auto run = [&]() -> std::string {
        PathTable found;
        std::size_t foundAtChange = 0;
        bool changedYet = false;
        FindFilesRec("*.mp3", top, true, found, [&](const WalkStep& step) {
            if (changedYet || step.folder != at || (!entry.empty() && step.name != entry)) {
                return;
            }
            changedYet = true;
            foundAtChange = step.found;
            if (c.kind == ChangeCase::Remove) {
                fs::remove_all(changed);
            } else {
                fs::permissions(changed, fs::perms::none);
            }
        });
        if (!changedYet) {
            return "the change never happened";
        }
        PathTable expected(reference.begin(), reference.begin() + static_cast<long>(foundAtChange));
        std::copy_if(reference.begin() + static_cast<long>(foundAtChange), reference.end(),
                     std::back_inserter(expected),
                     [&](std::string_view path) { return !path.starts_with(changed); });
        if (found != expected) {
            std::string text = "found:";
            for (const std::string_view path : found) {
                text += " " + std::string(path.substr(top.size()));
            }
            text += "; expected:";
            for (const std::string_view path : expected) {
                text += " " + std::string(path.substr(top.size()));
            }
            return text;
        }
        return Duplicates(found).empty() ? "" : "twice: " + Duplicates(found);
    };
    if (c.kind == ChangeCase::Remove) {
        return run();
    }
    // Permissions bind only an ordinary user, and only one who owns the tree can close it.
    if (!GiveToTheUnprivileged(topPath)) {
        return "chown failed";
    }
    OpenToOthers(dir.path());
    return AsUnprivileged(run);
}

TEST(WalkUnderChange, AFolderRemovedOrClosedAheadOfTheWalkIsSkipped) {
    const ChangeCase cases[] = {
        {"later sibling removed from inside the first", ChangeCase::Remove, "<1>", "", "<2>"},
        {"later sibling removed from deep inside the first", ChangeCase::Remove, "<1>/sub/deeper", "", "<2>"},
        {"subfolder removed just before it is entered", ChangeCase::Remove, "<1>", "sub", "<1>/sub"},
        {"later sibling made unreadable", ChangeCase::Close, "<1>", "", "<2>"},
        {"subfolder made unreadable just before it is entered", ChangeCase::Close, "<1>", "sub", "<1>/sub"},
    };
    for (const ChangeCase& c : cases) {
        EXPECT_EQ(WalkWithChange(c), "") << c.name;
    }
}

TEST(WalkUnderChange, AFolderRemovedWhileTheWalkIsInsideItIsLeftWhenTheWalkComesBack) {
    // Where the walk would step back into the removed folder, it leaves it instead.
    const ChangeCase cases[] = {
        {"the folder being walked", ChangeCase::Remove, "<1>/sub", "deeper", "<1>"},
        {"the top folder", ChangeCase::Remove, "<1>/sub", "deeper", ""},
    };
    for (const ChangeCase& c : cases) {
        EXPECT_EQ(WalkWithChange(c), "") << c.name;
    }
}

TEST(WalkUnderChange, LinkLoopsAreNotEnteredAndEverythingElseIsFoundOnce) {
    struct Link {
        const char* at;     // relative to the tree's root
        const char* target; // as written in the link
    };
    struct Case {
        const char* name;
        std::vector<const char*> files;
        std::vector<Link> links;
        const char* top; // the walk's top, relative to the root
        std::vector<const char*> expected;
    } const cases[] = {
        {"link to its own folder", {"t/a/1.mp3"}, {{"t/a/self", "."}}, "t", {"a/1.mp3"}},
        {"link to its own folder by full path", {"t/a/1.mp3"}, {{"t/a/me", "<root>/t/a"}}, "t", {"a/1.mp3"}},
        {"link to an ancestor",
         {"t/0.mp3", "t/a/1.mp3", "t/a/b/2.mp3", "t/a/b/c/3.mp3"},
         {{"t/a/b/c/up", "../../.."}},
         "t",
         {"0.mp3", "a/1.mp3", "a/b/2.mp3", "a/b/c/3.mp3"}},
        {"chain of links to the parent",
         {"t/a/1.mp3", "t/2.mp3"},
         {{"t/a/first", "second"}, {"t/a/second", ".."}},
         "t",
         {"2.mp3", "a/1.mp3"}},
        {"link out of the top, back through its parent",
         {"t/a/1.mp3", "outside.mp3"},
         {{"t/a/out", "../.."}},
         "t",
         {"a/1.mp3", "a/out/outside.mp3"}},
        {"links that only lead to each other", {"t/1.mp3"}, {{"t/x", "y"}, {"t/y", "x"}}, "t", {"1.mp3"}},
        {"top given through a link that a folder inside leads back to",
         {"t/a/1.mp3"},
         {{"via", "t"}, {"t/a/back", "<root>/via"}},
         "via",
         {"a/1.mp3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        for (const char* file : c.files) {
            WriteBytes(dir.path() / file, "");
        }
        for (const Link& link : c.links) {
            std::string target = link.target;
            if (target.starts_with("<root>")) {
                target = dir.path().string() + target.substr(6);
            }
            fs::create_directories((dir.path() / link.at).parent_path());
            fs::create_symlink(target, dir.path() / link.at);
        }
        const std::string top = dir.slashed() + c.top + "/";
        PathTable found;
        FindFilesRec("*.mp3", top, true, found);
        EXPECT_EQ(Duplicates(found), "");
        PathTable relative;
        for (const std::string_view path : found) {
            ASSERT_TRUE(path.starts_with(top)) << path;
            relative.push_back(path.substr(top.size()));
        }
        EXPECT_EQ(Sorted(relative), PathTable(c.expected.begin(), c.expected.end()));
    }
}

TEST(WalkUnderChange, AFolderReachedByManyLinksIsWalkedOnce) {
    // Each song's name is its own: found once each, whichever way the walk came first.
    struct Case {
        const char* name;
        std::vector<std::string> songs;                         // relative to the top
        std::vector<std::pair<std::string, std::string>> links; // at, target as written
    };
    std::vector<Case> cases = {
        {"mutual links", {"a/1.mp3", "b/2.mp3"}, {{"a/to b", "../b"}, {"b/to a", "../a"}}},
        {"link to a sibling", {"a/1.mp3", "a/2.mp3", "c/3.mp3"}, {{"b", "a"}, {"d", "c"}}},
        {"link into a cousin's subfolder",
         {"x/deep/1.mp3", "x/deep/er/2.mp3", "y/3.mp3"},
         {{"y/there", "../x/deep"}, {"x/back", "../y"}}},
        {"two links to one folder outside the top",
         {"a/1.mp3", "../outside/9.mp3"},
         {{"a/one", "../../outside"}, {"two", "../outside"}}},
    };
    // Links that fan out without a loop: every level holds two links to the next one.
    Case fan{"links fanning out over 20 levels", {"0.mp3"}, {{"l", "../store/1"}, {"r", "../store/1"}}};
    for (int level = 1; level <= 20; ++level) {
        const std::string at = "../store/" + std::to_string(level);
        fan.songs.push_back(at + "/" + std::to_string(level) + ".mp3");
        if (level < 20) {
            fan.links.emplace_back(at + "/l", "../" + std::to_string(level + 1));
            fan.links.emplace_back(at + "/r", "../" + std::to_string(level + 1));
        }
    }
    cases.push_back(fan);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path top = dir.path() / "top";
        std::vector<std::string> names;
        for (const std::string& song : c.songs) {
            WriteBytes(top / song, "");
            names.push_back(fs::path(song).filename().string());
        }
        for (const auto& [at, target] : c.links) {
            fs::create_directories((top / at).parent_path());
            fs::create_symlink(target, top / at);
        }
        PathTable found;
        std::size_t steps = 0;
        FindFilesRec("*.mp3", top.string(), true, found, [&](const WalkStep&) { ++steps; });
        std::vector<std::string> foundNames;
        for (const std::string_view path : found) {
            EXPECT_TRUE(fs::is_regular_file(path)) << path;
            foundNames.push_back(fs::path(path).filename().string());
        }
        std::sort(names.begin(), names.end());
        std::sort(foundNames.begin(), foundNames.end());
        EXPECT_EQ(foundNames, names);
        // Every folder listed once: its entries seen once each.
        std::set<fs::path> folders;
        std::vector<fs::path> pending{top};
        std::size_t entries = 0;
        while (!pending.empty()) {
            const fs::path folder = pending.back();
            pending.pop_back();
            if (!folders.insert(fs::canonical(folder)).second) {
                continue;
            }
            for (const auto& entry : fs::directory_iterator(folder)) {
                ++entries;
                if (entry.is_directory()) {
                    pending.push_back(entry.path());
                }
            }
        }
        EXPECT_EQ(steps, entries);
    }
}

TEST(WalkUnderChange, TheKernelsOwnFileSystemsAreNotEntered) {
    TempDir dir;
    const fs::path top = dir.path() / "top";
    WriteBytes(top / "song.mp3", "");
    // Every mount of such a file system this machine has, as the mount table names them.
    const std::set<std::string> kernelTypes = {"proc",       "sysfs",  "cgroup",  "cgroup2",
                                               "devtmpfs",   "devpts", "debugfs", "tracefs",
                                               "securityfs", "pstore", "bpf"};
    std::vector<std::string> targets = {"/proc/self"};
    std::ifstream mounts("/proc/self/mountinfo");
    for (std::string line; std::getline(mounts, line);) {
        std::istringstream fields(line.substr(0, line.find(" - ")));
        std::string id, parent, device, root, point;
        fields >> id >> parent >> device >> root >> point;
        std::istringstream tail(line.substr(line.find(" - ") + 3));
        std::string type;
        tail >> type;
        if (kernelTypes.contains(type) && point.find('\\') == std::string::npos) {
            targets.push_back(point);
        }
    }
    std::vector<std::string> links;
    for (const std::string& target : targets) {
        if (fs::is_directory(target)) {
            const fs::path link = top / ("link" + std::to_string(links.size()));
            fs::create_symlink(target, link);
            links.push_back(link.string() + "/");
        }
    }
    ASSERT_GE(links.size(), 3u);
    PathTable found;
    std::string entered;
    FindFilesRec("*.*", top.string(), true, found, [&](const WalkStep& step) {
        for (const std::string& link : links) {
            if (entered.empty() && std::string_view(step.folder).starts_with(link)) {
                entered = std::string(step.folder) + std::string(step.name);
            }
        }
    });
    EXPECT_EQ(entered, "");
    EXPECT_EQ(found, PathTable{top.string() + "/song.mp3"});
}

// A tree made from a seed, the same every time it is made: folders nested a few deep, songs
// and other files, links to folders (up the path, across, fanning out), to files and to
// nothing, folders nobody may read, and names with line breaks.
class RandomTree {
public:
    RandomTree(std::uint64_t seed, const fs::path& root) : random_(seed), root_(root) {
        const char* const words[] = {"a",    "Б", "song",           " spaced ", "x.mp3",
                                     "Кино", "z", "long name here", "7"};
        folders_.push_back(root_);
        const int count = 20 + Below(60);
        for (int i = 1; i < count; ++i) {
            const fs::path& parent = folders_[Below(static_cast<int>(folders_.size()))];
            std::string name = words[Below(std::size(words))] + std::to_string(i);
            if (Below(40) == 0) {
                name += "\n";
            }
            folders_.push_back(parent / name);
            fs::create_directory(folders_.back());
        }
        const char* const extensions[] = {".mp3", ".MP3", ".Mp3", ".jpg", ".mp3.bak", ".txt", ""};
        for (int i = 0, files = 1 + Below(150); i < files; ++i) {
            std::string name =
                "f" + std::to_string(i) + (i == 0 ? ".mp3" : extensions[Below(std::size(extensions))]);
            if (Below(50) == 0) {
                name.insert(0, "cr\r");
            }
            WriteBytes(Folder() / name, "");
        }
        for (int i = 0, links = Below(25); i < links; ++i) {
            const fs::path at = Folder() / ("link" + std::to_string(i));
            switch (Below(5)) {
            case 0: // up the path: a loop
                fs::create_directory_symlink(fs::relative(root_, at.parent_path()), at);
                break;
            case 1: // anywhere, by full path
                fs::create_directory_symlink(Folder(), at);
                break;
            case 2: // two links side by side to one folder: fanning out
            {
                const fs::path target = Folder();
                fs::create_directory_symlink(target, at);
                fs::create_directory_symlink(target, at.string() + "b");
                break;
            }
            case 3: // to a song
                WriteBytes(at.parent_path() / ("t" + std::to_string(i) + ".mp3"), "");
                fs::create_symlink("t" + std::to_string(i) + ".mp3", at.string() + ".mp3");
                break;
            default: // to nothing
                fs::create_symlink("gone" + std::to_string(i), at);
            }
        }
        for (int i = 0, closed = Below(4); i < closed; ++i) {
            closed_.push_back(Folder());
        }
    }

    // Closes the folders nobody may read; the tree's owner can still take it apart.
    void Close() const {
        for (const fs::path& folder : closed_) {
            std::error_code ec; // one inside another closed before cannot be reached
            if (folder != root_) {
                fs::permissions(folder, fs::perms::none, ec);
            }
        }
    }
    [[nodiscard]] const std::vector<fs::path>& folders() const { return folders_; }
    int Below(std::size_t bound) { return static_cast<int>(random_() % bound); }

private:
    const fs::path& Folder() { return folders_[Below(folders_.size())]; }

    std::mt19937_64 random_;
    fs::path root_;
    std::vector<fs::path> folders_;
    std::vector<fs::path> closed_;
};

// Where two walks' records part: "" when they do not.
std::string Parting(const std::string& a, const std::string& b) {
    if (a == b) {
        return "";
    }
    const auto [at, other] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
    const std::size_t line = a.rfind('\n', static_cast<std::size_t>(at - a.begin()));
    const std::size_t from = line == std::string::npos ? 0 : line + 1;
    return "'" + a.substr(from, a.find('\n', from) - from) + "' against '" +
           b.substr(from, b.find('\n', from) - from) + "'";
}

TEST(WalkUnderChange, ManyThreadsGiveExactlyWhatOneGives) {
    TempDir dir;
    OpenToOthers(dir.path());
    const fs::path top = dir.path() / "top";
    // The tree is made anew for every walk, so that a walk that changes it changes the same
    // tree. A walk's record: every step its callback saw, then the paths it found.
    const auto walk = [&](std::uint64_t seed, unsigned threads, bool change, bool callback) -> std::string {
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(top, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (it->is_directory(ec) && !it->is_symlink(ec)) {
                fs::permissions(it->path(), fs::perms::owner_all, ec);
            }
        }
        fs::remove_all(top);
        fs::create_directory(top);
        RandomTree tree(seed, top);
        // From the seed too: when, in steps, the walk removes or closes which folder.
        std::mt19937_64 random(seed * 31 + 7);
        const std::size_t changeAt = random() % 40;
        const fs::path changed = tree.folders()[1 + random() % (tree.folders().size() - 1)];
        const bool remove = random() % 2 == 0;
        if (!GiveToTheUnprivileged(top)) {
            return "chown failed";
        }
        return AsUnprivileged([&]() -> std::string {
            tree.Close();
            PathTable found;
            std::string steps;
            std::size_t count = 0;
            const WalkCallback record = [&](const WalkStep& step) {
                steps += std::to_string(step.found) + " " + std::to_string(step.depth) + " " +
                         std::string(step.folder) + std::string(step.name) + "\n";
                if (change && count++ == changeAt) {
                    std::error_code ignored;
                    if (remove) {
                        fs::remove_all(changed, ignored);
                    } else {
                        fs::permissions(changed, fs::perms::none, ignored);
                    }
                }
            };
            FindFilesRec("*.mp3", top.string(), true, found, callback ? record : WalkCallback{}, {}, threads);
            for (const std::string_view path : found) {
                steps += "= " + std::string(path) + "\n";
            }
            return steps;
        });
    };
    const auto paths = [](const std::string& steps) {
        return steps.substr(std::min(steps.size(), steps.find("= ")));
    };
    for (std::uint64_t seed = 1; seed <= 25; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        // A tree that stays as it is, walked with and without a callback.
        const std::string alone = walk(seed, 1, false, true);
        EXPECT_NE(alone.find(top.string()), std::string::npos) << "no step at all";
        for (const unsigned threads : {2U, 8U, 8U, 8U}) {
            EXPECT_EQ(Parting(walk(seed, threads, false, true), alone), "") << threads << " threads";
        }
        EXPECT_EQ(Parting(paths(walk(seed, 8, false, false)), paths(alone)), "") << "without a callback";
        // One the walk changes as it goes.
        const std::string changing = walk(seed, 1, true, true);
        for (const unsigned threads : {2U, 8U}) {
            EXPECT_EQ(Parting(walk(seed, threads, true, true), changing), "")
                << threads << " threads, tree changed";
        }
    }
}

TEST(WalkUnderChange, AChainDeeperThanPathsAndOpenFilesIsWalkedWhole) {
    constexpr int depth = 20000; // 40,000 bytes of path, far past PATH_MAX, and 20 times the files
    const std::vector<int> filesAt{1, 100, 900, 1018, 1019, 1024, 2000, 5000, 10000, 15000, 19999, depth};
    TempDir dir;
    WriteBytes(dir.path() / "beside/z.mp3", "");
    const FolderChain chain(dir.path(), depth, filesAt);
    ASSERT_TRUE(chain.built());
    const std::string top = dir.slashed();
    const std::string cwd = fs::current_path().string();
    PathTable expected;
    for (const int level : filesAt) {
        expected.push_back(chain.FileAt(top, level));
    }
    // The usual soft limit, which a program that raises it at start no longer meets; the walk
    // holds no more than it may, and opens the rest from their paths.
    const FileLimit limit(1024);
    ASSERT_TRUE(limit.ok());
    for (const unsigned threads : {1U, 0U, 16U}) {
        PathTable found;
        const WalkReport report = FindFilesRec("*.mp3", top, true, found, {}, {}, threads);
        PathTable chained;
        for (const std::string_view path : found) {
            if (path != top + "beside/z.mp3") {
                chained.push_back(path);
            }
        }
        EXPECT_EQ(chained, expected) << threads << " threads";
        EXPECT_EQ(found.size(), expected.size() + 1) << threads << " threads";
        EXPECT_EQ(report.unread, 0u) << threads << " threads";
    }
    EXPECT_EQ(fs::current_path().string(), cwd) << "the walk never moves the current folder";
}

TEST(WalkUnderChange, ADeepChainWalkedForACallbackThatMayChangeTheTreeOpensPastTheLimitByPath) {
    // Every folder on the way is checked as the walk comes back to it, so each is needed again:
    // past the descriptors the walk may hold, it is opened from its path.
    constexpr int depth = 2500;
    const std::vector<int> filesAt{1, 600, 1200, depth};
    TempDir dir;
    const FolderChain chain(dir.path(), depth, filesAt);
    ASSERT_TRUE(chain.built());
    const std::string top = dir.slashed();
    PathTable expected;
    for (const int level : filesAt) {
        expected.push_back(chain.FileAt(top, level));
    }
    const FileLimit limit(1024);
    ASSERT_TRUE(limit.ok());
    for (const unsigned threads : {1U, 8U}) {
        PathTable found;
        std::size_t steps = 0;
        const WalkReport report = FindFilesRec(
            "*.mp3", top, true, found, [&](const WalkStep&) { ++steps; }, {}, threads);
        EXPECT_EQ(found, expected) << threads << " threads";
        EXPECT_EQ(steps, depth + filesAt.size()) << threads << " threads";
        EXPECT_EQ(report.unread, 0u) << threads << " threads";
    }
}

TEST(WalkUnderChange, FoldersThatCouldNotBeOpenedAreCountedTheFirstNamed) {
    // Two of the top folders are links that turn into loops just before the walk enters them:
    // they cannot be opened, for a reason the user is told of. The walk goes on.
    TempDir dir;
    const std::string top = dir.slashed() + "top/";
    for (const char* file : {"top/a/1.mp3", "store/b/2.mp3", "store/b/deeper/3.mp3", "top/c/4.mp3",
                             "store/d/5.mp3", "top/e.mp3"}) {
        WriteBytes(dir.path() / file, "");
    }
    for (const char* link : {"b", "d"}) {
        fs::create_directory_symlink(dir.path() / "store" / link, dir.path() / "top" / link);
    }
    PathTable expected;
    for (const char* file : {"a/1.mp3", "c/4.mp3", "e.mp3"}) {
        expected.push_back(top + file);
    }
    for (const unsigned threads : {1U, 8U}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        for (const char* link : {"b", "d"}) {
            fs::remove(dir.path() / "top" / link);
            fs::create_directory_symlink(dir.path() / "store" / link, dir.path() / "top" / link);
        }
        std::string firstCut;
        PathTable found;
        const WalkReport report = FindFilesRec(
            "*.mp3", top, true, found,
            [&](const WalkStep& step) {
                if (step.depth == 0 && (step.name == "b" || step.name == "d")) {
                    if (firstCut.empty()) {
                        firstCut = top + std::string(step.name) + "/";
                    }
                    // In one step: a worker may be opening it right now.
                    const fs::path link = dir.path() / "top" / std::string(step.name);
                    fs::create_symlink(link.filename(), dir.path() / "loop");
                    fs::rename(dir.path() / "loop", link);
                }
            },
            {}, threads);
        EXPECT_EQ(Sorted(found), Sorted(expected));
        EXPECT_EQ(report.topError, 0);
        EXPECT_EQ(report.unread, 2u);
        EXPECT_EQ(report.firstUnread, firstCut);
        EXPECT_EQ(report.firstUnreadError, ELOOP);
    }
}

TEST(WalkUnderChange, TheLimitOfOpenFilesIsRaisedForTheWalk) {
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    TempDir dir;
    PathTable found;
    FindFilesRec("*.mp3", dir.slashed(), true, found);
    rlimit after{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &after), 0);
    EXPECT_EQ(after.rlim_cur, after.rlim_max);
}

TEST(WalkUnderChange, AFolderOfAHundredThousandEntries) {
    TempDir dir;
    const fs::path wide = dir.path() / "wide";
    ASSERT_TRUE(fs::create_directory(wide));
    const int fd = ::open(wide.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::set<std::string> expected;
    for (int i = 0; i < 100000; ++i) {
        // Half of them songs, in every letter case, among covers and notes.
        const std::string name = std::to_string(i) + (i % 4 == 0 ? ".mp3" : i % 4 == 1 ? ".MP3" : ".jpg");
        const int file = ::openat(fd, name.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        ASSERT_GE(file, 0) << name;
        ::close(file);
        if (i % 4 < 2) {
            expected.insert(wide.string() + "/" + name);
        }
    }
    ::close(fd);
    WriteBytes(wide / "sub/inner.mp3", "");
    expected.insert(wide.string() + "/sub/inner.mp3");

    PathTable found;
    FindFilesRec("*.mp3", wide.string(), true, found);
    EXPECT_EQ(found.size(), expected.size());
    EXPECT_EQ(Duplicates(found), "");
    EXPECT_TRUE(std::set<std::string>(found.begin(), found.end()) == expected);
}

TEST(WalkUnderChange, OddNamesSurviveScanSaveReloadAndPlaylistByteForByte) {
    struct Case {
        const char* name;
        std::string relative; // under the top folder
        bool kept;
    } const cases[] = {
        {"255 bytes", std::string(251, 'n') + ".mp3", true},
        {"255 bytes of Cyrillic", Repeat("я", 125) + "x.mp3", true},
        {"255 bytes in a folder of 255 bytes", std::string(255, 'f') + "/" + std::string(251, 'N') + ".MP3",
         true},
        {"leading and trailing spaces", "  spaced folder  /   .mp3", true},
        {"spaces around the name", "  song  .mp3", true},
        {"Cyrillic", "Кино/Группа крови.mp3", true},
        {"Latin-1 bytes", "\xFF\xFE caf\xE9.mp3", true},
        {"a cut sequence", "\xD0.mp3", true},
        {"an overlong sequence", "\xC0\xAF.mp3", true},
        {"a surrogate", "\xED\xA0\x80.mp3", true},
        {"control bytes", "\x01\x1F\x7F tab\t.mp3", true},
        {"backslash and mask characters", "a\\b [x] *?.mp3", true},
        {"a name with CR", "cr\r.mp3", false},
        {"a name with LF", "lf\n.mp3", false},
        {"a folder with CR LF", "line\r\nbreak/inner.mp3", false},
    };
    TempDir dir;
    const fs::path topPath = dir.path() / "top";
    const std::string top = topPath.string() + "/";
    PathTable expected;
    for (const Case& c : cases) {
        WriteBytes(topPath / c.relative, "");
        ASSERT_TRUE(fs::exists(topPath / c.relative)) << c.name;
        if (c.kept) {
            expected.push_back(top + c.relative);
        }
    }
    PathTable library;
    FindFilesRec("*.mp3", top, true, library);
    ASSERT_EQ(Sorted(library), Sorted(expected));

    ProgramDir = dir.slashed();
    ASSERT_TRUE(ForceDirs(ProgramDir + "ini"));
    SaveLines(LibraryPath(), library);
    std::string bytes;
    for (const std::string_view path : library) {
        bytes += path;
        bytes += "\r\n";
    }
    EXPECT_EQ(ReadBytes(LibraryPath()), bytes);
    StartupState state;
    LoadStartupState(state, dir.path().string());
    EXPECT_EQ(state.library, library);

    Randomize(3);
    PathTable playlist;
    Generate(state.library, "1000", playlist);
    const std::string written = ReadBytes(PlaylistPath());
    std::set<std::string> inPlaylist;
    std::size_t lines = 0;
    for (std::size_t at = 0; at < written.size(); ++lines) {
        const std::size_t end = written.find("\r\n", at);
        ASSERT_NE(end, std::string::npos);
        inPlaylist.insert(written.substr(at, end - at));
        at = end + 2;
    }
    EXPECT_EQ(lines, 1000u);
    EXPECT_TRUE(inPlaylist == std::set<std::string>(expected.begin(), expected.end()))
        << "every line is a path of the library, and every path was drawn";
}

} // namespace
