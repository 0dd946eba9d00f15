#include "mysys.h"
#include "playlist.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <thread>

namespace fs = std::filesystem;

namespace {

// Puts a stand-in xdg-open first on PATH that records its arguments and working folder.
class Launcher : public ::testing::Test {
protected:
    void SetUp() override {
        oldPath_ = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
        const fs::path bin = dir.path() / "bin";
        WriteBytes(bin / "xdg-open", "#!/bin/sh\n"
                                     "out=\"" +
                                         record_.string() +
                                         "\"\n"
                                         "pwd > \"$out.tmp\"\n"
                                         "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$out.tmp\"; done\n"
                                         "mv \"$out.tmp\" \"$out\"\n");
        fs::permissions(bin / "xdg-open", fs::perms::owner_all);
        ::setenv("PATH", (bin.string() + ":" + oldPath_).c_str(), 1);
    }
    void TearDown() override { ::setenv("PATH", oldPath_.c_str(), 1); }

    // The opener is detached, so its record shows up a moment later.
    std::string Record() {
        for (int i = 0; i < 500 && !fs::exists(record_); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return fs::exists(record_) ? ReadBytes(record_) : "";
    }

    TempDir dir;
    fs::path record_ = dir.path() / "record.txt";
    std::string oldPath_;
};

TEST_F(Launcher, OpensTheDocumentInItsOwnFolder) {
    const std::string doc = dir.slashed() + "prog dir/vibor.m3u";
    WriteBytes(doc, "");
    EXPECT_TRUE(RunDocument(doc, "", "", 0));
    EXPECT_EQ(Record(), dir.slashed() + "prog dir\n" + doc + "\n");
}

TEST_F(Launcher, HandsOddNamesOverAsOneArgumentAndHonoursTheFolder) {
    const std::string doc = dir.slashed() + "$(touch pwned); 'x' \"y\" *.m3u";
    WriteBytes(doc, "");
    fs::create_directory(dir.path() / "work");
    EXPECT_TRUE(RunDocument(doc, "", dir.slashed() + "work", 0));
    EXPECT_EQ(Record(), dir.slashed() + "work\n" + doc + "\n");
    EXPECT_FALSE(fs::exists(dir.path() / "pwned"));
}

TEST_F(Launcher, FailsWithoutADocumentOrAnOpener) {
    EXPECT_FALSE(RunDocument(dir.slashed() + "missing.m3u", "", "", 0));
    const std::string doc = dir.slashed() + "vibor.m3u";
    WriteBytes(doc, "");
    EXPECT_FALSE(RunDocument(doc, "", dir.slashed() + "no such folder", 0));
    ::setenv("PATH", (dir.slashed() + "empty").c_str(), 1);
    EXPECT_FALSE(RunDocument(doc, "", "", 0));
    EXPECT_FALSE(fs::exists(record_));
}

TEST_F(Launcher, LaunchPlaylistOpensViborFromTheProgramFolder) {
    ProgramDir = dir.slashed();
    EXPECT_FALSE(LaunchPlaylist()) << "no playlist yet";
    WriteBytes(dir.path() / "vibor.m3u", "/m/a.mp3\r\n");
    EXPECT_TRUE(LaunchPlaylist());
    EXPECT_EQ(Record(), dir.path().string() + "\n" + dir.slashed() + "vibor.m3u\n"); // pwd drops the slash
}

} // namespace
