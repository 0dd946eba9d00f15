// The walk over a share (stallfs): slow, or failing a listing part way, as network shares and
// failing disks do. Suite ShareWalk holds what the walk finds; ShareWalkReport what it reports
// about what it could not read.

#include "mysys.h"
#include "stallmount.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The music on the share: a source folder, and the same seen through the mount.
class Share : public Walk {
protected:
    void SetUp() override {
        if (const std::string why = StallMount::Unavailable(); !why.empty()) {
            GTEST_SKIP() << why;
        }
    }
    void Mount(StallMount::Options options = {}) {
        share = std::make_unique<StallMount>(TextOf(dir.path()), options);
    }
    // A path of the source folder as the share shows it.
    [[nodiscard]] std::string OnShare(const std::string& path) const {
        return share->Root() + path.substr(DirNoSlash(dir.slashed()).size());
    }
    [[nodiscard]] PathTable OnShare(const PathTable& list) const {
        PathTable moved;
        for (const std::string_view path : list) {
            moved.push_back(OnShare(std::string(path)));
        }
        return moved;
    }
    // The source's walk, with the files of folder that its listing gives after its first
    // `given` entries left out: what a walk can find when that listing fails there.
    [[nodiscard]] PathTable SourceWalkCutAt(const std::string& folder, std::size_t given) {
        std::vector<std::string> after;
        std::size_t at = 0;
        for (const auto& entry : fs::directory_iterator(PathOf(dir.Sub(folder)))) {
            if (at++ >= given) {
                after.push_back(TextOf(entry.path()));
            }
        }
        PathTable kept;
        for (const std::string_view path : Scan(dir.slashed())) {
            if (std::find(after.begin(), after.end(), path) == after.end()) {
                kept.push_back(std::string(path));
            }
        }
        return kept;
    }

    // Destroyed before dir: nothing is ever removed through the mount.
    std::unique_ptr<StallMount> share;
};

using ShareWalk = Share;
using ShareWalkReport = Share;

// A tree with what a collection holds: albums, covers, odd names, empty folders, depth.
void MakeCollection(const std::function<void(const std::string&)>& file) {
    for (int artist = 0; artist < 12; ++artist) {
        const std::string a = (artist % 3 == 0 ? "Исполнитель " : "Artist ") + std::to_string(artist);
        for (int album = 0; album < 1 + artist % 4; ++album) {
            const std::string folder = a + "/Album " + std::to_string(album) + "/";
            for (int track = 0; track < 3 + (artist + album) % 9; ++track) {
                file(folder + std::to_string(track) + (track % 5 == 0 ? " Песня.MP3" : " Song.mp3"));
            }
            file(folder + "cover.jpg");
            if (album == 2) {
                file(folder + "CD 1/deep/er/01.mp3");
            }
        }
    }
    file("empty/.keep");
    file("top.mp3");
}

TEST_F(ShareWalk, FindsWhatTheSourceHoldsInItsOrderAtEveryThreadCount) {
    MakeCollection([this](const std::string& path) { File(path); });
    const PathTable source = Scan(dir.slashed());
    ASSERT_GT(source.size(), 100u);
    Mount({.delayMs = 1});
    const PathTable expected = OnShare(source);
    for (const unsigned threads : {1u, 2u, 8u, 0u}) {
        PathTable found;
        FindFilesRec("*.mp3", share->Root(), true, found, {}, {}, threads);
        EXPECT_EQ(found, expected) << threads << " threads";
    }
    // As the window walks: a callback on every entry.
    EXPECT_EQ(Scan(share->Root(), [](const WalkStep&) {}), expected);
}

// What a listing gave before it failed stays found, and the walk goes on past that folder.
TEST_F(ShareWalk, KeepsWhatAListingGaveBeforeItFailed) {
    for (const char* file : {"a/1.mp3", "a/2.mp3", "a/3.mp3", "a/4.mp3", "a/5.mp3", "b/6.mp3", "z.mp3"}) {
        File(file);
    }
    Mount();
    share->FailAfter("/a", 2);
    const PathTable expected = OnShare(SourceWalkCutAt("a", 2));
    ASSERT_EQ(expected.size(), 4u);
    for (const unsigned threads : {1u, 0u}) {
        PathTable found;
        FindFilesRec("*.mp3", share->Root(), true, found, {}, {}, threads);
        EXPECT_EQ(found, expected) << threads << " threads";
    }
}

TEST_F(ShareWalkReport, CountsListingsThatFailedAndNamesTheFirstInWalkOrder) {
    for (const char* file : {"a/1.mp3", "a/2.mp3", "a/3.mp3", "b/c/4.mp3", "b/c/5.mp3", "b/6.mp3", "z.mp3"}) {
        File(file);
    }
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, int>> failing; // folder, entries given first
        std::size_t unread;
        const char* first;
    };
    const Case cases[] = {
        {"one folder, part way", {{"a", 1}}, 1, "a"},
        {"one folder, at its first read", {{"b/c", 0}}, 1, "b/c"},
        {"two folders", {{"b/c", 1}, {"a", 2}}, 2, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Mount();
        for (const auto& [folder, given] : c.failing) {
            share->FailAfter("/" + std::string(folder), given);
        }
        // The first failing folder the walk meets, in its pre-order over the source.
        std::string first = c.first;
        if (first.empty()) {
            const std::vector<std::string> all = Strings(Scan(dir.slashed()));
            const auto firstIn = [&](const std::string& folder) {
                return std::find_if(all.begin(), all.end(), [&](const std::string& path) {
                    return path.starts_with(dir.Sub(folder) + PathDelim);
                });
            };
            first = firstIn("a") < firstIn("b/c") ? "a" : "b/c";
        }
        for (const unsigned threads : {1u, 0u}) {
            PathTable found;
            const WalkReport report = FindFilesRec("*.mp3", share->Root(), true, found, {}, {}, threads);
            EXPECT_EQ(report.topError, 0) << threads << " threads";
            EXPECT_EQ(report.unread, c.unread) << threads << " threads";
            EXPECT_EQ(DirNoSlash(report.firstUnread), OnShare(DirNoSlash(dir.Sub(first))))
                << threads << " threads";
            EXPECT_EQ(report.firstUnreadError, EIO) << threads << " threads";
        }
    }
}

// Nothing is added and the list keeps what it held: the window keeps the library it had.
TEST_F(ShareWalkReport, ATopFolderThatCannotBeEnteredGivesItsError) {
    File("music/1.mp3");
    File("song.mp3");
    Mount();
    const struct {
        const char* top;
        int error;
    } cases[] = {{"/missing", ENOENT}, {"/song.mp3", ENOTDIR}, {"/music/none/deeper", ENOENT}};
    for (const auto& c : cases) {
        PathTable found;
        found.push_back("kept");
        const WalkReport report = FindFilesRec("*.mp3", share->Root() + c.top, true, found);
        EXPECT_EQ(report.topError, c.error) << c.top;
        EXPECT_EQ(report.unread, 0u) << c.top;
        EXPECT_EQ(Strings(found), std::vector<std::string>{"kept"}) << c.top;
    }
}

} // namespace
