#pragma once

// What only POSIX can do to a disk for the fault tests: a small file system that can be
// filled or made read-only, a lower limit of open files, and a chain of folders deeper than
// any path.

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <utility>
#include <vector>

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

// A FAT disk image reached through FUSE (fusefat), mounted on an existing folder for the life
// of the object: it keeps no permission bits and answers every mode change with ENOSYS.
// When it cannot be had (no fusefat or mkfs.vfat, no /dev/fuse), error() says why.
class FatDisk {
public:
    FatDisk(const std::filesystem::path& image, const std::filesystem::path& at) : at_(at) {
        const std::string quiet = " >/dev/null 2>&1";
        if (std::system(("command -v fusefat" + quiet + " && command -v mkfs.vfat" + quiet).c_str()) != 0) {
            error_ = "fusefat and mkfs.vfat (packages fusefat, dosfstools) are not installed";
            return;
        }
        if (std::system(("truncate -s 8M '" + image.string() + "' && mkfs.vfat '" + image.string() + "'" +
                         quiet + " && fusefat -o rw+ '" + image.string() + "' '" + at.string() + "'" + quiet)
                            .c_str()) != 0) {
            error_ = "fusefat could not mount a FAT image";
            return;
        }
        mounted_ = true;
    }
    ~FatDisk() {
        if (mounted_) {
            (void)std::system(("fusermount -u '" + at_.string() + "' >/dev/null 2>&1").c_str());
        }
    }
    FatDisk(const FatDisk&) = delete;
    FatDisk& operator=(const FatDisk&) = delete;

    [[nodiscard]] bool mounted() const { return mounted_; }
    [[nodiscard]] const std::string& error() const { return error_; }

private:
    std::filesystem::path at_;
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
