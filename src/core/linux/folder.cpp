// The walk's folders on Linux: descriptors opened relative to their parent, listed with
// getdents64.
#include "platform.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <linux/openat2.h>
#include <mutex>
#include <string_view>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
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
    return Stamp{.changedSeconds = static_cast<std::uint64_t>(st.st_ctim.tv_sec),
                 .changedNanoseconds = static_cast<std::uint64_t>(st.st_ctim.tv_nsec),
                 .ownerAndMode = (static_cast<std::uint64_t>(st.st_uid) << 32) | st.st_mode,
                 .groupAndLinks =
                     (static_cast<std::uint64_t>(st.st_gid) << 32) | static_cast<std::uint32_t>(st.st_nlink)};
}

// What the file system is known to do, as the folder's parent found out, or the folder itself
// at a mount point. fills: it gives as many entries as fit at every read, so a read that
// leaves room for more was the last one; where unsure, one more read tells. listsNodes: a
// listed folder's node number is its own (no layers or subvolumes in between). Both hold for
// ext2/3/4 and tmpfs.
struct FsTraits {
    bool fills = false;
    bool listsNodes = false;
};

// Identifies the open folder: 0, ENOTDIR, Skipped for one not to be entered, or the error.
// The file system is looked at only where the device changes, at mount points.
template <class Stamp>
int Identify(int fd, const FolderId* parent, FsTraits parentKnows, FolderId& id, Stamp& stamp,
             FsTraits& knows) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        return errno;
    }
    if (!S_ISDIR(st.st_mode)) {
        return ENOTDIR;
    }
    id = FolderId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    stamp = StampOf<Stamp>(st);
    if (parent != nullptr && parent->device == id.device) {
        knows = parentKnows;
        return 0;
    }
    struct statfs fs {};
    if (::fstatfs(fd, &fs) != 0) {
        knows = FsTraits{};
        return 0;
    }
    const auto type = static_cast<unsigned long>(fs.f_type);
    knows.fills = knows.listsNodes = type == EXT4_SUPER_MAGIC || type == TMPFS_MAGIC;
    return KernelFileSystem(type, st.st_dev) ? Folder::Skipped : 0;
}

int OpenAtRetry(int at, const char* path) {
    int fd;
    do {
        fd = ::openat(at, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// A path longer than the system takes in one call is opened a piece at a time, each piece
// relative to the one before; -1 and errno when a piece does not open.
int OpenLongPath(const std::string& path) {
    std::size_t from = 0;
    int fd = AT_FDCWD;
    while (from < path.size()) {
        std::size_t to = path.size();
        if (to - from >= PATH_MAX) {
            to = path.rfind('/', from + PATH_MAX - 2);
            if (to == std::string::npos || to <= from) {
                if (fd != AT_FDCWD) {
                    ::close(fd);
                }
                errno = ENAMETOOLONG;
                return -1;
            }
            ++to; // the separator ends the piece
        }
        const std::string piece = path.substr(from, to - from);
        const int next = OpenAtRetry(fd, piece.c_str());
        const int err = errno;
        if (fd != AT_FDCWD) {
            ::close(fd);
        }
        if (next < 0) {
            errno = err;
            return -1;
        }
        fd = next;
        from = to;
    }
    return fd;
}

} // namespace

int Folder::OpenTop(const std::string& fullPath) {
    Close();
    onlyByEntry_ = false;
    const int fd = fullPath.size() < PATH_MAX
                       ? OpenRetry(fullPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                       : OpenLongPath(fullPath);
    if (fd < 0) {
        return errno;
    }
    handle_ = fd;
    FsTraits knows;
    const int err = Identify(fd, nullptr, FsTraits{}, id_, stamp_, knows);
    fills_ = knows.fills;
    listsNodes_ = knows.listsNodes;
    return err;
}

namespace {

// The subfolder opened only where it is on the parent's own mount and no link leads to it:
// then it is the listed entry itself, and the listing's node number with the parent's device
// is its identity. -1 otherwise, or where the system cannot tell.
int OpenBelow(int parent, const char* name) {
    static std::atomic<bool> missing{false}; // a kernel before 5.6, or a filter refusing it
    if (missing.load(std::memory_order_relaxed)) {
        return -1;
    }
    open_how how{};
    how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_NO_XDEV | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    long fd;
    do {
        fd = ::syscall(SYS_openat2, parent, name, &how, sizeof how);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0 && (errno == ENOSYS || errno == EPERM)) {
        missing.store(true, std::memory_order_relaxed);
    }
    return static_cast<int>(fd);
}

} // namespace

int Folder::OpenChild(const Folder& parent, std::string_view name, bool stampFirst,
                      std::uint64_t listedNode) {
    Close();
    onlyByEntry_ = false;
    if (listedNode != 0 && !stampFirst && parent.listsNodes_) {
        // No stat: the walk's one call per folder besides opening, listing and closing.
        const int fd = OpenBelow(Fd(parent.handle_), name.data());
        if (fd >= 0) {
            handle_ = fd;
            id_ = FolderId{parent.id_.device, listedNode};
            stamp_ = Stamp{};
            fills_ = parent.fills_;
            listsNodes_ = true;
            onlyByEntry_ = true;
            return 0;
        }
        // Anything else (a mount point, a link put there since, an error) as usual.
    }
    // The stamp from before the open: a folder closed while it was being opened (after the
    // open's own check of permissions) then shows as changed.
    struct stat before {};
    if (stampFirst && ::fstatat(Fd(parent.handle_), name.data(), &before, 0) != 0) {
        return errno;
    }
    const int fd = OpenAtRetry(Fd(parent.handle_), name.data());
    if (fd < 0) {
        return errno;
    }
    handle_ = fd;
    FsTraits knows;
    if (const int err =
            Identify(fd, &parent.id_, FsTraits{parent.fills_, parent.listsNodes_}, id_, stamp_, knows);
        err != 0) {
        return err;
    }
    fills_ = knows.fills;
    listsNodes_ = knows.listsNodes;
    if (stampFirst) {
        // Another folder by now under that name matches no stamp.
        const bool same = FolderId{static_cast<std::uint64_t>(before.st_dev),
                                   static_cast<std::uint64_t>(before.st_ino)} == id_;
        stamp_ = same ? StampOf<Stamp>(before) : Stamp{};
    }
    return 0;
}

void Folder::Reserve(std::size_t folders) {
    // Growing the table past a descriptor that many above those in use now, while one thread
    // runs, spares the pause (a whole RCU grace period) that it costs a process with threads.
    const int probe = ::fcntl(0, F_DUPFD_CLOEXEC, 0);
    if (probe < 0) {
        return;
    }
    // No further than the process may open.
    std::size_t farthest = probe + folders;
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur > 0) {
        farthest = std::min<std::size_t>(farthest, limit.rlim_cur - 1);
    }
    const int far =
        ::fcntl(probe, F_DUPFD_CLOEXEC, static_cast<int>(std::min<std::size_t>(farthest, INT_MAX)));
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
    return parent.handle_ >= 0 && ::fstatat(Fd(parent.handle_), name.data(), &st, 0) == 0 &&
           S_ISDIR(st.st_mode) && st.st_nlink != 0 &&
           FolderId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)} == id_ &&
           StampOf<Stamp>(st) == stamp_;
}

int Folder::List(Listing& out) const {
    out.Clear();
    if (handle_ < 0) {
        return EBADF;
    }
    const int fd = Fd(handle_);
    alignas(dirent64) char buffer[1 << 15];
    for (bool first = true;; first = false) {
        const ssize_t n = ::getdents64(fd, buffer, sizeof buffer);
        if (n == 0) {
            return 0;
        }
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            // A folder removed before it could be read is an empty one.
            return first && errno == ENOENT ? 0 : errno;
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
            // The record is the name, its zero byte and at most 7 bytes more: only its last 8
            // bytes need looking at.
            const std::size_t room = d->d_reclen - offsetof(dirent64, d_name);
            const std::size_t from = room > 8 ? room - 8 : 0;
            const std::string_view named(name, from + std::strlen(name + from));
            EntryKind kind = EntryKind::Other;
            std::uint64_t node = 0;
            if (d->d_type == DT_DIR) {
                kind = EntryKind::Folder;
                node = d->d_ino;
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
            out.Add(named, kind, node);
        }
        if (last) {
            return 0;
        }
    }
}

std::size_t Folder::OpenBudget() {
    // Half of what the process may still open, and no more than deep trees need: every folder
    // kept open past this is opened from its path instead.
    constexpr std::size_t most = 4096;
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return most;
    }
    int lowest = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC); // about as many as are open now
    if (lowest >= 0) {
        ::close(lowest);
    } else {
        lowest = 0;
    }
    const auto free =
        static_cast<std::size_t>(limit.rlim_cur) - std::min<std::size_t>(lowest, limit.rlim_cur);
    return std::min(most, free / 2);
}

bool Folder::Reportable(int err) {
    return err != 0 && err != Skipped && err != EACCES && err != EPERM && err != ENOENT && err != ENOTDIR;
}

int Folder::Missing() {
    return ENOENT;
}

namespace {

// The soft limit of open files the process had before RaiseOpenFileLimit; 0 until then.
std::atomic<rlim_t> startLimit{0};

} // namespace

void RaiseOpenFileLimit() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct rlimit limit {};
        if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) {
            return;
        }
        const rlim_t soft = limit.rlim_cur;
        limit.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &limit) == 0) {
            startLimit.store(soft);
        }
    });
}

void RestoreOpenFileLimit(std::intptr_t process) {
    const rlim_t soft = startLimit.load();
    struct rlimit limit {};
    if (soft == 0 || ::prlimit(static_cast<pid_t>(process), RLIMIT_NOFILE, nullptr, &limit) != 0 ||
        limit.rlim_cur <= soft) {
        return;
    }
    limit.rlim_cur = soft;
    (void)::prlimit(static_cast<pid_t>(process), RLIMIT_NOFILE, &limit, nullptr);
}

} // namespace platform
