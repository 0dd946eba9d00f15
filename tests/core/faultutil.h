#pragma once

// Helpers for the tests that break the program's surroundings on purpose: a small file
// system that can be filled or made read-only, a picture of a whole tree to prove that a
// failed command left it as it was, a chain of folders deeper than any path, and every
// command that writes a file.

#include "errors.h"
#include "mysys.h"
#include "playlist.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <utility>
#include <vector>

// Every file of a tree with its bytes, and every folder as "<folder>": two pictures are
// equal when nothing was changed, added (a temporary left behind) or removed.
inline std::map<std::string, std::string> TreePicture(const std::filesystem::path& root) {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> picture;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string relative = fs::relative(entry.path(), root).string();
        if (entry.is_directory()) {
            picture[relative] = "<folder>";
        } else {
            std::string bytes;
            const int fd = ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) {
                picture[relative] = "<unreadable>";
                continue;
            }
            char buffer[1 << 16];
            ssize_t n;
            while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
                bytes.append(buffer, static_cast<std::size_t>(n));
            }
            ::close(fd);
            picture[relative] = bytes;
        }
    }
    return picture;
}

// The names in one folder, sorted: for messages that show what was left behind.
inline std::string NamesIn(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    std::string joined;
    for (const std::string& name : names) {
        joined += (joined.empty() ? "" : ", ") + name;
    }
    return joined;
}

inline std::uint64_t FreeBlocks(const std::filesystem::path& folder) {
    struct statvfs st {};
    if (::statvfs(folder.c_str(), &st) != 0) {
        return 0;
    }
    return st.f_bfree;
}

// A tmpfs mounted on an existing folder for the life of the object, with mount options such
// as "size=256k". Needs root; when the mount is refused, error() says why.
class SmallDisk {
public:
    SmallDisk(const std::filesystem::path& at, std::string options) : at_(at), options_(std::move(options)) {
        if (::mount("tmpfs", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options_.c_str()) != 0) {
            error_ = std::strerror(errno);
            return;
        }
        mounted_ = true;
    }
    ~SmallDisk() {
        if (mounted_) {
            ::umount2(at_.c_str(), MNT_DETACH);
        }
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    [[nodiscard]] bool mounted() const { return mounted_; }
    [[nodiscard]] const std::string& error() const { return error_; }

    bool MakeReadOnly() {
        return ::mount("tmpfs", at_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV,
                       options_.c_str()) == 0;
    }

private:
    std::filesystem::path at_;
    std::string options_;
    std::string error_;
    bool mounted_ = false;
};

// Writes a file until the file system refuses more. Returns the errno that stopped it.
inline int FillDisk(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return errno;
    }
    const std::string block(4096, 'f');
    int err = 0;
    for (;;) {
        const ssize_t n = ::write(fd, block.data(), block.size());
        if (n < 0) {
            err = errno;
            break;
        }
    }
    // Whatever is left of the last page goes too.
    while (::write(fd, "f", 1) == 1) {
    }
    ::close(fd);
    return err;
}

// Makes empty files until the file system has no room for another one. Returns the errno
// that stopped it.
inline int FillFileTable(const std::filesystem::path& folder) {
    for (int i = 0;; ++i) {
        const std::string name = (folder / ("spare-" + std::to_string(i))).string();
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) {
            return errno;
        }
        ::close(fd);
    }
}

// Lowers the soft limit of open files, and restores it when it goes.
class FileLimit {
public:
    explicit FileLimit(rlim_t soft) {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit lowered = saved_;
        lowered.rlim_cur = std::min<rlim_t>(soft, saved_.rlim_max);
        ok_ = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0 && lowered.rlim_cur == soft;
    }
    ~FileLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
    FileLimit(const FileLimit&) = delete;
    FileLimit& operator=(const FileLimit&) = delete;

    [[nodiscard]] bool ok() const { return ok_; }

private:
    rlimit saved_{};
    bool ok_ = false;
};

// A chain root/d/d/d... of the given depth with an a.mp3 at the chosen levels, built and
// removed through descriptors, one level at a time, so that no path is ever longer than
// "d". Removed when the object goes, before the temporary folder around it.
class FolderChain {
public:
    FolderChain(const std::filesystem::path& root, int depth, const std::vector<int>& filesAt)
        : root_(root), depth_(depth) {
        int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        std::size_t next = 0;
        for (int level = 1; level <= depth && fd >= 0; ++level) {
            const int child = ::mkdirat(fd, "d", 0755) == 0 ? ::openat(fd, "d", O_RDONLY | O_DIRECTORY) : -1;
            ::close(fd);
            fd = child;
            if (fd >= 0 && next < filesAt.size() && filesAt[next] == level) {
                ::close(::openat(fd, "a.mp3", O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
                ++next;
            }
        }
        built_ = fd >= 0;
        if (fd >= 0) {
            ::close(fd);
        }
    }
    ~FolderChain() {
        int fd = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        int level = 0;
        for (int child; level < depth_ && fd >= 0 && (child = ::openat(fd, "d", O_RDONLY | O_DIRECTORY)) >= 0;
             ++level) {
            ::close(fd);
            fd = child;
        }
        for (; level > 0 && fd >= 0; --level) {
            ::unlinkat(fd, "a.mp3", 0);
            const int parent = ::openat(fd, "..", O_RDONLY | O_DIRECTORY);
            ::close(fd);
            fd = parent;
            if (fd >= 0) {
                ::unlinkat(fd, "d", AT_REMOVEDIR);
            }
        }
        if (fd >= 0) {
            ::close(fd);
        }
    }
    FolderChain(const FolderChain&) = delete;
    FolderChain& operator=(const FolderChain&) = delete;

    [[nodiscard]] bool built() const { return built_; }
    // The path the walk gives for the a.mp3 at a level.
    [[nodiscard]] std::string FileAt(const std::string& top, int level) const {
        std::string path = top;
        for (int i = 0; i < level; ++i) {
            path += "d/";
        }
        return path + "a.mp3";
    }

private:
    std::filesystem::path root_;
    int depth_;
    bool built_ = false;
};

// More than the small disk holds, so a save of it runs out of room part way.
inline const StrList& BigLibrary() {
    static const StrList library = [] {
        StrList list;
        for (int i = 0; i < 5000; ++i) {
            list.push_back("/music/Исполнитель " + std::to_string(i) + "/Альбом/Трек " + std::to_string(i) +
                           ".mp3");
        }
        return list;
    }();
    return library;
}

inline void WriteEarlierFiles(const std::filesystem::path& program) {
    WriteBytes(program / "ini/alllist.ini", "/m/old a.mp3\r\n/m/old b.mp3\r\n");
    WriteBytes(program / "ini/iskl.ini", "noscan\r\nlive");
    WriteBytes(program / "ini/path.ini", "/m\r\n");
    WriteBytes(program / "ini/colvo.ini", "12\r\n");
    WriteBytes(program / "vibor.m3u", "/m/old b.mp3\r\n");
}

// What start-up makes of WriteEarlierFiles; "" when it matches.
inline std::string DiffersFromEarlierFiles(const StartupState& state) {
    std::string problems;
    if (state.library != StrList{"/m/old a.mp3", "/m/old b.mp3"}) {
        problems += "library; ";
    }
    if (state.exclusions != "noscan\r\nlive") {
        problems += "exclusions; ";
    }
    if (state.folder != "/m") {
        problems += "folder; ";
    }
    if (state.count != "12") {
        problems += "count; ";
    }
    return problems;
}

// Every command that writes a file, with the file it writes first.
struct WriteCommand {
    const char* name;
    std::string target;
    std::function<void()> run;
};

inline std::vector<WriteCommand> EveryWrite() {
    return {
        {"library save", LibraryPath(), [] { SaveLines(LibraryPath(), BigLibrary()); }},
        {"one-entry library save", LibraryPath(), [] { SaveLines(LibraryPath(), {"/m/new.mp3"}); }},
        {"exclusions save", ExclusionsPath(), [] { SaveText(ExclusionsPath(), "new\r\nrows\r\n"); }},
        {"folder save", FolderPath(), [] { SaveOneEntry(FolderPath(), "/new/music"); }},
        {"count save", CountPath(), [] { SaveOneEntry(CountPath(), "5"); }},
        {"generate", PlaylistPath(),
         [] {
             StrList playlist;
             GeneratePlaylist(BigLibrary(), "100", playlist);
         }},
    };
}

// Runs every write; "" when each one threw the creation error for its own file with the
// reason given for that file.
inline std::string EveryWriteFails(const std::function<int(const std::string& target)>& reasonFor) {
    std::string problems;
    for (const WriteCommand& write : EveryWrite()) {
        const std::string want =
            "Cannot create file \"" + write.target + "\". " + std::strerror(reasonFor(write.target));
        try {
            write.run();
            problems += std::string(write.name) + ": no error; ";
        } catch (const Error& e) {
            if (e.what() != want) {
                problems += std::string(write.name) + ": \"" + e.what() + "\"; ";
            }
        }
    }
    return problems;
}
