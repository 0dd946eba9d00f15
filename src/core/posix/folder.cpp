// The walk's folders on POSIX: descriptors opened relative to their parent, listed with
// getdents64.
#include "platform.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <string_view>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace platform {

const std::size_t PlainPathLimit = SIZE_MAX;

std::string LongPathForm(std::string_view path) {
    return std::string(path);
}

namespace {

int Fd(std::intptr_t handle) {
    return static_cast<int>(handle);
}

int OpenRetry(const char* path, int flags) {
    int fd;
    do {
        fd = ::open(path, flags);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

} // namespace

void Folder::Close() {
    if (handle_ >= 0) {
        ::close(Fd(handle_));
        handle_ = -1;
    }
}

namespace {

// The file system mounted from the device, by /proc/self/mountinfo: "" when not found.
std::string MountedType(dev_t device) {
    std::FILE* mounts = std::fopen("/proc/self/mountinfo", "re");
    if (mounts == nullptr) {
        return {};
    }
    // Built piece by piece: GCC 12 warns, wrongly, of an overlap in " " + std::to_string(...).
    std::string wanted(1, ' ');
    wanted += std::to_string(major(device));
    wanted += ':';
    wanted += std::to_string(minor(device));
    wanted += ' ';
    std::string type;
    char buffer[4096];
    while (type.empty() && std::fgets(buffer, sizeof buffer, mounts) != nullptr) {
        // "id parent major:minor root point options... - type source options"
        const std::string_view line = buffer;
        const std::size_t device = line.find(' ', line.find(' ') + 1);
        const std::size_t dash = line.find(" - ");
        if (device == std::string_view::npos || dash == std::string_view::npos ||
            line.compare(device, wanted.size(), wanted) != 0) {
            continue;
        }
        const std::string_view rest = line.substr(dash + 3);
        type = rest.substr(0, rest.find_first_of(" \n"));
    }
    std::fclose(mounts);
    return type;
}

// The kernel's views of itself: endless (proc/*/cwd, sysfs links) and never music.
bool KernelFileSystem(unsigned long type, dev_t device) {
    switch (type) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
    case DEVPTS_SUPER_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case PSTOREFS_MAGIC:
    case BPF_FS_MAGIC:
    case EFIVARFS_MAGIC:
    case BINFMTFS_MAGIC:
    case SELINUX_MAGIC:
    case SMACK_MAGIC:
    case NSFS_MAGIC:
        return true;
    case TMPFS_MAGIC:
    case RAMFS_MAGIC:
        // devtmpfs reports the type it is built on; only the mount table tells it apart.
        return MountedType(device) == "devtmpfs";
    default:
        return false;
    }
}

// The change time moves with every entry added, removed or renamed and with every change of
// permissions; where it is coarse, the mode and the link count still show a folder closed,
// removed, or given or robbed of a subfolder. Taken before the listing, it tells whether the
// listing still holds.
template <class Stamp> Stamp StampOf(const struct stat& st) {
    return Stamp{static_cast<std::uint64_t>(st.st_ctim.tv_sec),
                 static_cast<std::uint64_t>(st.st_ctim.tv_nsec),
                 (static_cast<std::uint64_t>(st.st_uid) << 32) | st.st_mode,
                 (static_cast<std::uint64_t>(st.st_gid) << 32) | static_cast<std::uint32_t>(st.st_nlink)};
}

// Identifies the open folder; false when it is no folder or one not to be entered. The file
// system is looked at only where the device changes, at mount points.
// fills: the file system gives as many entries as fit at every read, so a read that leaves
// room for more was the last one (ext2/3/4, tmpfs); where unsure, one more read tells.
template <class Stamp>
bool Identify(int fd, const FolderId* parent, bool parentFills, FolderId& id, Stamp& stamp, bool& fills) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) {
        return false;
    }
    id = FolderId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    stamp = StampOf<Stamp>(st);
    if (parent != nullptr && parent->device == id.device) {
        fills = parentFills;
        return true;
    }
    struct statfs fs {};
    if (::fstatfs(fd, &fs) != 0) {
        fills = false;
        return true;
    }
    const auto type = static_cast<unsigned long>(fs.f_type);
    fills = type == EXT4_SUPER_MAGIC || type == TMPFS_MAGIC;
    return !KernelFileSystem(type, st.st_dev);
}

} // namespace

bool Folder::OpenTop(const std::string& fullPath) {
    Close();
    const int fd = OpenRetry(fullPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    handle_ = fd;
    return Identify(fd, nullptr, false, id_, stamp_, fills_);
}

bool Folder::OpenChild(const Folder& parent, std::string_view name, bool stampFirst) {
    Close();
    // The stamp from before the open: a folder closed while it was being opened (after the
    // open's own check of permissions) then shows as changed.
    struct stat before {};
    if (stampFirst && ::fstatat(Fd(parent.handle_), name.data(), &before, 0) != 0) {
        return false;
    }
    int fd;
    do {
        fd = ::openat(Fd(parent.handle_), name.data(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return false;
    }
    handle_ = fd;
    if (!Identify(fd, &parent.id_, parent.fills_, id_, stamp_, fills_)) {
        return false;
    }
    if (stampFirst) {
        // Another folder by now under that name matches no stamp.
        const bool same = FolderId{static_cast<std::uint64_t>(before.st_dev),
                                   static_cast<std::uint64_t>(before.st_ino)} == id_;
        stamp_ = same ? StampOf<Stamp>(before) : Stamp{};
    }
    return true;
}

void Folder::Reserve(std::size_t folders) {
    // Growing the table past a descriptor that many above those in use now, while one thread
    // runs, spares the pause (a whole RCU grace period) that it costs a process with threads.
    const int probe = ::fcntl(0, F_DUPFD_CLOEXEC, 0);
    if (probe < 0) {
        return;
    }
    const int far = ::fcntl(probe, F_DUPFD_CLOEXEC, probe + static_cast<int>(folders));
    ::close(probe);
    if (far >= 0) {
        ::close(far);
    }
}

bool Folder::Gone() const {
    // A removed folder that is still open has no links left.
    struct stat st {};
    return handle_ < 0 || ::fstat(Fd(handle_), &st) != 0 || st.st_nlink == 0;
}

bool Folder::Unchanged(const Folder& parent, std::string_view name) const {
    // Looked up by name as opening it would: a folder on the way closed, a link turned
    // elsewhere, the folder renamed, removed or changed all show.
    struct stat st {};
    return handle_ >= 0 && parent.handle_ >= 0 && ::fstatat(Fd(parent.handle_), name.data(), &st, 0) == 0 &&
           S_ISDIR(st.st_mode) && st.st_nlink != 0 &&
           FolderId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)} == id_ &&
           StampOf<Stamp>(st) == stamp_;
}

bool Folder::List(Listing& out) const {
    out.Clear();
    if (handle_ < 0) {
        return false;
    }
    const int fd = Fd(handle_);
    alignas(dirent64) char buffer[1 << 15];
    for (bool first = true;; first = false) {
        const ssize_t n = ::getdents64(fd, buffer, sizeof buffer);
        if (n == 0) {
            return true;
        }
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            // An error halfway keeps what came before it; a folder removed before it could
            // be read (ENOENT) is an empty one.
            return !first || errno == ENOENT;
        }
        // Room left for a longest entry (a 255-byte name): the folder is read.
        const bool last = fills_ && static_cast<std::size_t>(n) + 512 <= sizeof buffer;
        for (ssize_t offset = 0; offset < n;) {
            const auto* d = reinterpret_cast<const dirent64*>(buffer + offset);
            offset += d->d_reclen;
            const char* name = d->d_name;
            if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) {
                continue;
            }
            EntryKind kind = EntryKind::Other;
            if (d->d_type == DT_DIR) {
                kind = EntryKind::Folder;
            } else if (d->d_type == DT_REG) {
                kind = EntryKind::File;
            } else if (d->d_type == DT_LNK || d->d_type == DT_UNKNOWN) {
                struct stat st {};
                if (::fstatat(fd, name, &st, 0) == 0) {
                    kind = S_ISDIR(st.st_mode)   ? EntryKind::Folder
                           : S_ISREG(st.st_mode) ? EntryKind::File
                                                 : EntryKind::Other;
                }
            }
            out.Add(name, kind);
        }
        if (last) {
            return true;
        }
    }
}

} // namespace platform
