// stallfs itself: the other tests trust it to mirror its source and to misbehave exactly as
// asked, so each control is pinned here.

#include "stallmount.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;

// What one listing gave, in its order, and the error that ended it (0 at its end).
struct Listing {
    // Names are kept in the order readdir gave them, without sorting, so that comparing two
    // listings also compares their order.
    std::vector<std::string> names;
    int error = 0;
};

// Names read before a failure stay in the result next to the error, which is what lets a test see
// a listing that broke off part way. A folder that cannot be opened gives no names and the errno
// of opendir.
Listing List(const std::string& folder) {
    Listing listing;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        listing.error = errno;
        return listing;
    }
    for (;;) {
        // readdir returns null both at the end and on an error, and leaves errno alone at the end.
        // Clearing it before each call is what tells the two apart.
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            listing.error = errno;
            break;
        }
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            listing.names.push_back(name);
        }
    }
    ::closedir(dir);
    return listing;
}

// Each test gets a fresh source tree in the temporary folder; the mount is left to the test, as
// the options differ.
class Share : public ::testing::Test {
protected:
    void SetUp() override {
        // TearDown runs after a skip too, and then finds a null share and an empty source path.
        if (const std::string why = StallMount::Unavailable(); !why.empty()) {
            GTEST_SKIP() << why;
        }
        std::random_device seed;
        source = fs::temp_directory_path() / ("stallfs-test-" + std::to_string(seed()));
        ASSERT_TRUE(fs::create_directory(source));
        // Each file holds its own relative path as its text, so a read through the mount can prove
        // that it reached the right file.
        for (const char* file :
             {"a/1.mp3", "a/2.mp3", "a/3.mp3", "a/4.mp3", "b/5.mp3", "c/d/6.mp3", "7.txt"}) {
            fs::create_directories((source / file).parent_path());
            std::ofstream(source / file) << file;
        }
    }
    void TearDown() override {
        share.reset(); // before the source goes: nothing is ever removed through the mount
        std::error_code ec;
        fs::remove_all(source, ec);
    }
    // A second call builds the new mount before the assignment destroys the old one, so for a
    // moment both mirror the same source.
    void Mount(StallMount::Options options = {}) {
        share = std::make_unique<StallMount>(source.string(), options);
    }
    // Paths begin with a slash, as Root() ends without one; "" gives the mount point itself.
    [[nodiscard]] std::string On(const std::string& path) const { return share->Root() + path; }

    fs::path source;
    std::unique_ptr<StallMount> share;
};

TEST_F(Share, MirrorsTheSourceInItsOrderAndRefusesWritesUnlessWritable) {
    Mount();
    for (const char* folder : {"", "/a", "/c/d"}) {
        const Listing there = List(On(folder));
        const Listing here = List(source.string() + folder);
        EXPECT_EQ(there.error, 0) << folder;
        EXPECT_EQ(there.names, here.names) << folder;
    }
    std::string text;
    std::getline(std::ifstream(On("/c/d/6.mp3")), text);
    EXPECT_EQ(text, "c/d/6.mp3");
    struct stat there {};
    struct stat here {};
    ASSERT_EQ(::stat(On("/a").c_str(), &there), 0);
    ASSERT_EQ(::stat((source / "a").c_str(), &here), 0);
    EXPECT_EQ(there.st_ino, here.st_ino) << "the walk knows a folder by its node number";

    // errno is read right after each refused call, before another call can change it.
    EXPECT_EQ(::mkdir(On("/new").c_str(), 0755), -1);
    EXPECT_EQ(errno, EROFS);
    EXPECT_EQ(::open(On("/new.txt").c_str(), O_WRONLY | O_CREAT, 0644), -1);
    EXPECT_EQ(errno, EROFS);
    EXPECT_FALSE(fs::exists(source / "new.txt"));
}

TEST_F(Share, AListingFailsPartWayAfterTheEntriesAskedFor) {
    Mount();
    const Listing whole = List(On("/a"));
    ASSERT_EQ(whole.names.size(), 4u);
    // With 2 the listing must hold the first two of the four names in their usual order, then EIO.
    // With 0 it fails before any name. The second FailAfter replaces the first on the same mount.
    for (const int given : {0, 2}) {
        share->FailAfter("/a", given);
        const Listing part = List(On("/a"));
        EXPECT_EQ(part.error, EIO) << given;
        EXPECT_EQ(part.names, std::vector<std::string>(whole.names.begin(), whole.names.begin() + given));
    }
    EXPECT_EQ(List(On("/c")).error, 0) << "other folders list whole";
}

// A held call holds nothing else: not the control path, not the folders beside. (Lookups in
// a folder wait for each other in the kernel, as on a share that stopped.) Release lets it
// finish whole.
TEST_F(Share, HeldCallsWaitForReleaseWhileEverythingElseAnswers) {
    // Block and Hang share a signature, so a member pointer lets one body test both.
    struct Case {
        const char* name;
        void (StallMount::*hold)(std::string_view);
        const char* held; // a listing of it waits
        const char* free; // a folder that still lists
    };
    const Case cases[] = {
        {"a blocked listing", &StallMount::Block, "/a", "/c/d"},
        {"a hung share", &StallMount::Hang, "/c/d", "/b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Mount();
        (share.get()->*c.hold)(c.held);
        // The listing runs on its own thread because it will not return before Release.
        auto listing = std::async(std::launch::async, [&] { return List(On(c.held)); });
        // Waiting for the held report first makes the timeout below mean that the call is stuck,
        // not that its thread has yet to start.
        EXPECT_TRUE(share->WaitHeld(c.held, 10s));
        EXPECT_EQ(listing.wait_for(100ms), std::future_status::timeout);
        EXPECT_EQ(List(On(c.free)).error, 0);
        // Delay throws if no "ok" comes back, so this line shows that the control path answers
        // while a call is held.
        share->Delay(1);
        share->Release();
        // Asserted, as get() on an unfinished listing would block the test.
        ASSERT_EQ(listing.wait_for(10s), std::future_status::ready);
        const Listing done = listing.get();
        EXPECT_EQ(done.error, 0);
        EXPECT_EQ(done.names, List(source.string() + c.held).names);
    }
}

TEST_F(Share, EndingTheMountLetsAHeldCallGo) {
    Mount();
    share->Block("/a");
    auto listing = std::async(std::launch::async, [&] { return List(On("/a")); });
    // Once the call is held, its thread has already built the path from share, so resetting share
    // below does not pull it away from under On.
    ASSERT_TRUE(share->WaitHeld("/a", 10s));
    share.reset();
    EXPECT_EQ(listing.wait_for(10s), std::future_status::ready);
}

TEST_F(Share, RefusesModeChangesWithEnosysAndStillSaves) {
    Mount({.writable = true, .refuseModes = true});
    const std::string file = On("/a/1.mp3");
    EXPECT_EQ(::chmod(file.c_str(), 0600), -1);
    EXPECT_EQ(errno, ENOSYS);
    // Giving a file its present owner and group is normally allowed, so the refusal can only come
    // from the mount.
    EXPECT_EQ(::chown(file.c_str(), ::geteuid(), ::getegid()), -1);
    EXPECT_EQ(errno, ENOSYS);
    // A save as the program makes one: a new file, written, flushed, renamed over the old.
    const std::string temporary = On("/a/.1.mp3.tmp");
    // Creating a file with a mode still works; only later changes of mode are refused, as the
    // fchmod below shows for an open descriptor.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    EXPECT_EQ(::write(fd, "new", 3), 3);
    EXPECT_EQ(::fchmod(fd, 0644), -1);
    EXPECT_EQ(errno, ENOSYS);
    EXPECT_EQ(::fsync(fd), 0);
    EXPECT_EQ(::close(fd), 0);
    EXPECT_EQ(::rename(temporary.c_str(), file.c_str()), 0);
    std::string text;
    // Read from the source, not the mount, to show that the rename reached the real file.
    std::getline(std::ifstream(source / "a/1.mp3"), text);
    EXPECT_EQ(text, "new");

    // The refusal can be lifted on a live mount, without mounting again.
    share->RefuseModes(false);
    EXPECT_EQ(::chmod(file.c_str(), 0600), 0) << std::strerror(errno);
    // The mask keeps the nine permission bits, which must now be 0600 in the source itself.
    EXPECT_EQ(fs::status(source / "a/1.mp3").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

} // namespace
