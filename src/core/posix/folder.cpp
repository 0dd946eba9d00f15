// The walk's folders on POSIX: descriptors opened relative to their parent, listed with
// getdents64.
#include "platform.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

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

bool Identify(int fd, FolderId& id) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) {
        return false;
    }
    id = FolderId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    return true;
}

} // namespace

bool Folder::OpenTop(const std::string& fullPath) {
    Close();
    const int fd = OpenRetry(fullPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    handle_ = fd;
    return Identify(fd, id_);
}

bool Folder::OpenChild(const Folder& parent, const std::string& name, const std::string& /*fullPath*/) {
    Close();
    int fd;
    do {
        fd = ::openat(Fd(parent.handle_), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return false;
    }
    handle_ = fd;
    return Identify(fd, id_);
}

bool Folder::Gone() const {
    // A removed folder that is still open has no links left.
    struct stat st {};
    return handle_ < 0 || ::fstat(Fd(handle_), &st) != 0 || st.st_nlink == 0;
}

bool Folder::List(std::vector<ListedEntry>& out) const {
    out.clear();
    if (handle_ < 0) {
        return false;
    }
    const int fd = Fd(handle_);
    alignas(dirent64) char buffer[1 << 15];
    for (;;) {
        const ssize_t n = ::getdents64(fd, buffer, sizeof buffer);
        if (n == 0) {
            return true;
        }
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            // A folder removed while listed reads as ENOENT: what came so far still counts.
            return errno == ENOENT;
        }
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
            out.push_back(ListedEntry{name, kind});
        }
    }
}

} // namespace platform
