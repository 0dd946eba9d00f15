// stallfs: a FUSE file system for the tests that mirrors a source folder and misbehaves on
// demand, as a network share or a sleeping disk does.
//
//   stallfs [--delay-ms N] [--writable] [--refuse-modes] [--threads N] [--control] SOURCE MOUNTPOINT
//
// It runs in the foreground until unmounted or sent SIGTERM. With --control it reads commands
// from stdin, one a line, answers each with "ok" or "error WHY" on stdout, and says "mounted"
// once the mount is up and "held PATH" each time it starts holding a call. End of stdin (the
// test gone, whatever way) lets every held call go and ends it. PATH is from the mount's
// root, "/" being the root itself.
//
//   delay MS        every call waits MS milliseconds first
//   block PATH      listings of PATH wait until released (and with them, the kernel's
//                   doing, lookups in PATH, as on a share that stopped)
//   hang PATH       every call on PATH or below waits until released: a share that stopped
//   release         held calls go on; no more blocks or hangs
//   fail N PATH     listings of PATH give N entries (besides . and ..), then EIO
//   modes refuse    chmod and chown answer ENOSYS, as some disks reached through FUSE do
//   modes allow
//
// Reads always go through; writes only with --writable (else EROFS).

#define FUSE_USE_VERSION FUSE_MAKE_VERSION(3, 12)
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fuse3/fuse.h>
#include <fuse3/fuse_lowlevel.h>
#include <iostream>
#include <map>
#include <mutex>
#include <pthread.h>
#include <set>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <thread>
#include <unistd.h>

namespace {

std::string source; // the mirrored folder, no trailing separator
bool writable = false;
pthread_t mainThread;

// What the test has asked for; one mutex, and one condition for the held calls.
struct State {
    std::mutex mutex;
    std::condition_variable released;
    std::chrono::milliseconds delay{0};
    std::set<std::string> blocked; // listings
    std::set<std::string> hung;    // everything at or below
    std::map<std::string, long> failing;
    bool refuseModes = false;
    bool ending = false;
    unsigned long generation = 0; // counts the releases, so a held call knows it was let go
} state;

std::mutex outMutex;
void Say(const std::string& line) {
    const std::lock_guard lock(outMutex);
    std::cout << line << '\n' << std::flush;
}
bool controlled = false;

bool AtOrBelow(std::string_view path, std::string_view top) {
    return top == "/" || path == top || (path.starts_with(top) && path[top.size()] == '/');
}

// Every call comes through here first: the delay, then the wait while it is to be held.
void Enter(const char* path, bool listing = false) {
    std::unique_lock lock(state.mutex);
    const auto delay = state.delay;
    if (delay.count() > 0) {
        lock.unlock();
        std::this_thread::sleep_for(delay);
        lock.lock();
    }
    const auto held = [&] {
        if (state.ending) {
            return false;
        }
        if (listing && state.blocked.contains(path)) {
            return true;
        }
        return std::any_of(state.hung.begin(), state.hung.end(),
                           [&](const std::string& top) { return AtOrBelow(path, top); });
    };
    if (!held()) {
        return;
    }
    const unsigned long generation = state.generation;
    if (controlled) {
        Say(std::string("held ") + path);
    }
    // A signal ends the loop without a word to this thread: it looks now and then. A caller
    // killed meanwhile is let go, as a share's client lets a killed program go: the kernel
    // waits for the answer to a call it has handed over, and would keep the caller's process
    // from ending until then.
    while (!state.ending && state.generation == generation && !fuse_interrupted() &&
           !fuse_session_exited(fuse_get_session(fuse_get_context()->fuse))) {
        state.released.wait_for(lock, std::chrono::milliseconds(50));
    }
}

std::string Real(const char* path) {
    return source + path;
}

int Errno(int result) {
    return result < 0 ? -errno : result;
}

void* Init(fuse_conn_info*, fuse_config* config) {
    // The source's node numbers: the walk knows a folder by them.
    config->use_ino = 1;
    // The kernel's word that a caller was killed reaches the call that holds it.
    config->intr = 1;
    return nullptr;
}

int GetAttr(const char* path, struct stat* st, fuse_file_info* fi) {
    Enter(path);
    return Errno(fi != nullptr ? ::fstat(static_cast<int>(fi->fh), st) : ::lstat(Real(path).c_str(), st));
}

int ReadLink(const char* path, char* buffer, size_t size) {
    Enter(path);
    const ssize_t n = ::readlink(Real(path).c_str(), buffer, size - 1);
    if (n < 0) {
        return -errno;
    }
    buffer[n] = '\0';
    return 0;
}

int OpenDir(const char* path, fuse_file_info* fi) {
    Enter(path);
    DIR* dir = ::opendir(Real(path).c_str());
    if (dir == nullptr) {
        return -errno;
    }
    fi->fh = reinterpret_cast<std::uintptr_t>(dir);
    return 0;
}

// Entries carry the source's offsets (telldir), so every listing call is independent of the
// last and a listing that fails part way fails the same each time it is read.
int ReadDir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t offset, fuse_file_info* fi,
            fuse_readdir_flags) {
    Enter(path, true);
    long failAfter = -1;
    {
        const std::lock_guard lock(state.mutex);
        if (const auto at = state.failing.find(path); at != state.failing.end()) {
            failAfter = at->second;
        }
    }
    if (failAfter >= 0 && offset != 0) {
        return -EIO;
    }
    DIR* dir = reinterpret_cast<DIR*>(fi->fh);
    ::seekdir(dir, offset);
    long given = 0;
    bool filled = false;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            return -errno;
        }
        const bool dots = std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0;
        if (!dots && failAfter >= 0 && given++ == failAfter) {
            // The rest would come in the next call, which fails; an empty answer would end
            // the listing instead.
            return filled ? 0 : -EIO;
        }
        struct stat st {};
        st.st_ino = entry->d_ino;
        st.st_mode = static_cast<mode_t>(DTTOIF(entry->d_type));
        if (fill(buffer, entry->d_name, &st, ::telldir(dir), static_cast<fuse_fill_dir_flags>(0)) != 0) {
            return 0;
        }
        filled = true;
    }
}

int ReleaseDir(const char*, fuse_file_info* fi) {
    ::closedir(reinterpret_cast<DIR*>(fi->fh));
    return 0;
}

int Open(const char* path, fuse_file_info* fi) {
    Enter(path);
    if (!writable && (fi->flags & O_ACCMODE) != O_RDONLY) {
        return -EROFS;
    }
    const int fd = ::open(Real(path).c_str(), fi->flags);
    if (fd < 0) {
        return -errno;
    }
    fi->fh = static_cast<std::uint64_t>(fd);
    return 0;
}

int Create(const char* path, mode_t mode, fuse_file_info* fi) {
    Enter(path);
    if (!writable) {
        return -EROFS;
    }
    const int fd = ::open(Real(path).c_str(), fi->flags, mode);
    if (fd < 0) {
        return -errno;
    }
    fi->fh = static_cast<std::uint64_t>(fd);
    return 0;
}

int Read(const char* path, char* buffer, size_t size, off_t offset, fuse_file_info* fi) {
    Enter(path);
    return Errno(static_cast<int>(::pread(static_cast<int>(fi->fh), buffer, size, offset)));
}

int Write(const char* path, const char* buffer, size_t size, off_t offset, fuse_file_info* fi) {
    Enter(path);
    return Errno(static_cast<int>(::pwrite(static_cast<int>(fi->fh), buffer, size, offset)));
}

int Release(const char*, fuse_file_info* fi) {
    ::close(static_cast<int>(fi->fh));
    return 0;
}

int Fsync(const char* path, int dataOnly, fuse_file_info* fi) {
    Enter(path);
    const int fd = static_cast<int>(fi->fh);
    return Errno(dataOnly != 0 ? ::fdatasync(fd) : ::fsync(fd));
}

int StatFs(const char* path, struct statvfs* st) {
    Enter(path);
    return Errno(::statvfs(Real(path).c_str(), st));
}

// The calls that change the tree: refused unless the mount is writable.
template <class Change> int Changing(const char* path, Change&& change) {
    Enter(path);
    return writable ? Errno(change()) : -EROFS;
}

int MkDir(const char* path, mode_t mode) {
    return Changing(path, [&] { return ::mkdir(Real(path).c_str(), mode); });
}
int Unlink(const char* path) {
    return Changing(path, [&] { return ::unlink(Real(path).c_str()); });
}
int RmDir(const char* path) {
    return Changing(path, [&] { return ::rmdir(Real(path).c_str()); });
}
int SymLink(const char* target, const char* path) {
    return Changing(path, [&] { return ::symlink(target, Real(path).c_str()); });
}
int Link(const char* from, const char* to) {
    return Changing(to, [&] { return ::link(Real(from).c_str(), Real(to).c_str()); });
}
int Rename(const char* from, const char* to, unsigned int flags) {
    return Changing(
        from, [&] { return ::renameat2(AT_FDCWD, Real(from).c_str(), AT_FDCWD, Real(to).c_str(), flags); });
}
int Truncate(const char* path, off_t size, fuse_file_info* fi) {
    return Changing(path, [&] {
        return fi != nullptr ? ::ftruncate(static_cast<int>(fi->fh), size)
                             : ::truncate(Real(path).c_str(), size);
    });
}
int Utimens(const char* path, const timespec times[2], fuse_file_info* fi) {
    return Changing(path, [&] {
        return fi != nullptr ? ::futimens(static_cast<int>(fi->fh), times)
                             : ::utimensat(AT_FDCWD, Real(path).c_str(), times, AT_SYMLINK_NOFOLLOW);
    });
}
bool RefusesModes() {
    const std::lock_guard lock(state.mutex);
    return state.refuseModes;
}
int ChMod(const char* path, mode_t mode, fuse_file_info* fi) {
    if (RefusesModes()) {
        Enter(path);
        return -ENOSYS;
    }
    return Changing(path, [&] {
        return fi != nullptr ? ::fchmod(static_cast<int>(fi->fh), mode) : ::chmod(Real(path).c_str(), mode);
    });
}
int ChOwn(const char* path, uid_t uid, gid_t gid, fuse_file_info* fi) {
    if (RefusesModes()) {
        Enter(path);
        return -ENOSYS;
    }
    return Changing(path, [&] {
        return fi != nullptr ? ::fchown(static_cast<int>(fi->fh), uid, gid)
                             : ::lchown(Real(path).c_str(), uid, gid);
    });
}

// "/a/b/" and "a/b" both name "/a/b".
std::string MountPath(std::string_view text) {
    while (text.starts_with('/')) {
        text.remove_prefix(1);
    }
    std::string path(1, '/');
    path += text;
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

void ReleaseAll(bool ending) {
    const std::lock_guard lock(state.mutex);
    state.blocked.clear();
    state.hung.clear();
    ++state.generation;
    state.ending = state.ending || ending;
    state.released.notify_all();
}

std::string Apply(const std::string& line) {
    const std::size_t space = line.find(' ');
    const std::string verb = line.substr(0, space);
    const std::string rest = space == std::string::npos ? std::string() : line.substr(space + 1);
    char* end = nullptr;
    if (verb == "release") {
        ReleaseAll(false);
        return "ok";
    }
    const std::lock_guard lock(state.mutex);
    if (verb == "delay") {
        const long ms = std::strtol(rest.c_str(), &end, 10);
        if (rest.empty() || *end != '\0' || ms < 0) {
            return "error delay takes milliseconds";
        }
        state.delay = std::chrono::milliseconds(ms);
    } else if (verb == "block" && !rest.empty()) {
        state.blocked.insert(MountPath(rest));
    } else if (verb == "hang" && !rest.empty()) {
        state.hung.insert(MountPath(rest));
    } else if (verb == "fail") {
        const long count = std::strtol(rest.c_str(), &end, 10);
        if (end == rest.c_str() || *end != ' ' || count < 0) {
            return "error fail takes a count and a path";
        }
        state.failing[MountPath(end + 1)] = count;
    } else if (verb == "modes" && (rest == "refuse" || rest == "allow")) {
        state.refuseModes = rest == "refuse";
    } else {
        return "error unknown command: " + line;
    }
    return "ok";
}

// Reads the test's commands; when the test is gone, nothing may stay held and the mount ends.
void Control() {
    std::string line;
    while (std::getline(std::cin, line)) {
        Say(Apply(line));
    }
    ReleaseAll(true);
    ::pthread_kill(mainThread, SIGTERM);
}

[[noreturn]] void Usage() {
    std::fputs("usage: stallfs [--delay-ms N] [--writable] [--refuse-modes] [--threads N] [--control] SOURCE "
               "MOUNTPOINT\n",
               stderr);
    std::exit(2);
}

} // namespace

int main(int argc, char** argv) {
    unsigned threads = 64;
    int at = 1;
    for (; at < argc && std::string_view(argv[at]).starts_with("--"); ++at) {
        const std::string_view arg = argv[at];
        if (arg == "--delay-ms" && at + 1 < argc) {
            state.delay = std::chrono::milliseconds(std::atol(argv[++at]));
        } else if (arg == "--threads" && at + 1 < argc) {
            threads = static_cast<unsigned>(std::max(1L, std::atol(argv[++at])));
        } else if (arg == "--writable") {
            writable = true;
        } else if (arg == "--refuse-modes") {
            state.refuseModes = true;
        } else if (arg == "--control") {
            controlled = true;
        } else {
            Usage();
        }
    }
    if (argc - at != 2) {
        Usage();
    }
    char* real = ::realpath(argv[at], nullptr);
    if (real == nullptr) {
        std::perror(argv[at]);
        return 1;
    }
    source = real;
    std::free(real);
    if (source == "/") {
        source.clear();
    }

    fuse_operations ops{};
    ops.init = Init;
    ops.getattr = GetAttr;
    ops.readlink = ReadLink;
    ops.opendir = OpenDir;
    ops.readdir = ReadDir;
    ops.releasedir = ReleaseDir;
    ops.open = Open;
    ops.create = Create;
    ops.read = Read;
    ops.write = Write;
    ops.release = Release;
    ops.fsync = Fsync;
    ops.statfs = StatFs;
    ops.mkdir = MkDir;
    ops.unlink = Unlink;
    ops.rmdir = RmDir;
    ops.symlink = SymLink;
    ops.link = Link;
    ops.rename = Rename;
    ops.truncate = Truncate;
    ops.utimens = Utimens;
    ops.chmod = ChMod;
    ops.chown = ChOwn;

    char name[] = "stallfs";
    char fsname[] = "-ofsname=stallfs,subtype=stallfs";
    char* fuseArgv[] = {name, fsname, nullptr};
    fuse_args args = FUSE_ARGS_INIT(2, fuseArgv);
    fuse* fs = fuse_new(&args, &ops, sizeof ops, nullptr);
    if (fs == nullptr) {
        return 1;
    }
    if (fuse_mount(fs, argv[at + 1]) != 0) {
        fuse_destroy(fs);
        return 1;
    }
    fuse_session* session = fuse_get_session(fs);
    fuse_set_signal_handlers(session);
    // The loop signals a call's thread when the call's caller was killed; a held call sees it
    // through fuse_interrupted, so the signal itself needs only not to end the process.
    struct sigaction interrupted {};
    interrupted.sa_handler = [](int) {};
    sigemptyset(&interrupted.sa_mask);
    sigaction(SIGUSR1, &interrupted, nullptr);
    mainThread = ::pthread_self();
    if (controlled) {
        // The signals that end the mount go to the loop's threads, never to this one.
        sigset_t ends;
        sigemptyset(&ends);
        for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
            sigaddset(&ends, signal);
        }
        pthread_sigmask(SIG_BLOCK, &ends, nullptr);
        std::thread(Control).detach();
        pthread_sigmask(SIG_UNBLOCK, &ends, nullptr);
        Say("mounted");
    }
    // Enough threads that a held call never keeps the others waiting, nor the walk's listers.
    fuse_loop_config* loop = fuse_loop_cfg_create();
    fuse_loop_cfg_set_max_threads(loop, threads);
    fuse_loop_cfg_set_idle_threads(loop, std::min(threads, 16U));
    const int result = fuse_loop_mt(fs, loop);
    fuse_loop_cfg_destroy(loop);
    ReleaseAll(true);
    fuse_remove_signal_handlers(session);
    fuse_unmount(fs);
    fuse_destroy(fs);
    // The control thread may still wait on stdin: a mount ended otherwise does not wait for it.
    std::cout.flush();
    std::_Exit(result == 0 ? 0 : 1);
}
