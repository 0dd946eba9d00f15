#include "platform.h"

#include "errors.h"
#include "mysys.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <future>
#include <limits>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>

const char PathDelim = '/';

namespace platform {

namespace {

int Fd(std::intptr_t handle) {
    return static_cast<int>(handle);
}

int OpenRetry(const char* path, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::open(path, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
}

} // namespace

std::string ExecutablePath(ExePathProblem& problem) {
    std::string buffer(256, '\0');
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) {
            problem = errno == ENAMETOOLONG ? ExePathProblem::TooLong : ExePathProblem::Unknown;
            return {};
        }
        if (static_cast<std::size_t>(n) < buffer.size()) {
            buffer.resize(static_cast<std::size_t>(n));
            return buffer;
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::string ExecutablePath() {
    ExePathProblem ignored{};
    return ExecutablePath(ignored);
}

std::string CurrentFolder() {
    std::string buffer(256, '\0');
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE) {
            return {};
        }
        buffer.resize(buffer.size() * 2);
    }
    buffer.resize(std::strlen(buffer.c_str()));
    return buffer;
}

std::string AbsolutePath(const std::string& path) {
    if (!path.empty() && path.front() == '/') {
        return path;
    }
    const std::string current = CurrentFolder();
    return current.empty() ? std::string() : DirWithSlash(current) + path;
}

std::size_t RootLength(std::string_view path) {
    return !path.empty() && path.front() == '/' ? 1 : 0;
}

bool IsFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool MakeFolder(const std::string& path) {
    return ::mkdir(path.c_str(), 0777) == 0 || (errno == EEXIST && IsFolder(path));
}

std::string ErrorText(int err) {
    // Called from the walk's threads too: strerror may share one buffer between them.
    return std::generic_category().message(err);
}

bool AlreadyExists(int err) {
    return err == EEXIST;
}

bool InUse(const std::string& /*target*/, int /*err*/) {
    return false; // an open file never keeps a rename from replacing it here
}

std::intptr_t OpenToRead(const std::string& path, int& err) {
    const int fd = OpenRetry(path.c_str(), O_RDONLY | O_CLOEXEC);
    err = fd < 0 ? errno : 0;
    return fd;
}

std::int64_t ReadSome(std::intptr_t file, char* buffer, std::size_t size, int& err) {
    ssize_t n;
    do {
        n = ::read(Fd(file), buffer, size);
    } while (n < 0 && errno == EINTR);
    err = n < 0 ? errno : 0;
    return n;
}

std::int64_t ReadSomeAt(std::intptr_t file, char* buffer, std::size_t size, std::uint64_t offset, int& err) {
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
        err = EINVAL;
        return -1;
    }
    ssize_t n;
    do {
        n = ::pread(Fd(file), buffer, size, static_cast<off_t>(offset));
    } while (n < 0 && errno == EINTR);
    err = n < 0 ? errno : 0;
    return n;
}

std::int64_t FileSize(std::intptr_t file) {
    struct stat st {};
    if (::fstat(Fd(file), &st) != 0 || !S_ISREG(st.st_mode)) {
        return -1;
    }
    return st.st_size;
}

void CloseFile(std::intptr_t file) {
    ::close(Fd(file));
}

namespace {

// Gives the new file the old one's permission bits where the file system keeps them: a FAT disk
// through FUSE, or some network disks, answer ENOSYS or EPERM, and the file is saved all the same.
void TakeBits(int fd, const struct stat* like) {
    if (like != nullptr) {
        (void)::fchmod(fd, like->st_mode & 0777);
    }
}

// The clean-up at start-up leaves a locked temporary alone: a save is under way.
void Hold(int fd) {
    (void)::flock(fd, LOCK_EX | LOCK_NB);
}

// A file without a name in path's folder, held and with its bits, then given path as its
// name: no clean-up ever sees it unheld. -1 where the file system or the system cannot
// (no O_TMPFILE, no /proc), and then err is 0 unless the name is taken.
int CreateHeldThenNamed(const std::string& path, mode_t mode, const struct stat* like, int& err) {
    err = 0;
    const int fd = OpenRetry(FolderOf(path).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    if (fd < 0) {
        return -1;
    }
    TakeBits(fd, like);
    Hold(fd);
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) != 0) {
        err = errno == EEXIST ? EEXIST : 0;
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

std::intptr_t CreateNew(const std::string& path, const std::string& likeFile, int& err) {
    struct stat like {};
    const bool replacing = ::stat(likeFile.c_str(), &like) == 0 && S_ISREG(like.st_mode);
    const struct stat* bits = replacing ? &like : nullptr;
    // Private until it has the old file's bits, so an 0600 file is never readable by others.
    const mode_t mode = replacing ? 0600 : 0666;
    int fd = CreateHeldThenNamed(path, mode, bits, err);
    if (fd >= 0 || err != 0) {
        return fd;
    }
    fd = OpenRetry(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) {
        err = errno;
        return -1;
    }
    TakeBits(fd, bits);
    Hold(fd);
    return fd;
}

bool WriteAll(std::intptr_t file, std::string_view bytes, int& err) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(Fd(file), bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            err = errno;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool Flush(std::intptr_t file, int& err) {
    if (::fsync(Fd(file)) != 0) {
        err = errno;
        return false;
    }
    return true;
}

const bool MovesHeldFiles = true;

bool MoveOver(const std::string& from, const std::string& to, int& err) {
    if (::rename(from.c_str(), to.c_str()) != 0) {
        err = errno;
        return false;
    }
    const int dir = OpenRetry(FolderOf(to).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        (void)::fsync(dir); // makes the rename itself durable; failing here loses nothing
        ::close(dir);
    }
    return true;
}

void RemoveFile(const std::string& path) {
    ::unlink(path.c_str());
}

bool RemoveUnheld(const std::string& path) {
    const int fd = OpenRetry(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    bool removed = false;
    struct stat held {};
    struct stat named {};
    // Locked, the file is the one this name still names, so no save loses its temporary.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) &&
        ::lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
        removed = ::unlink(path.c_str()) == 0;
    }
    ::close(fd);
    return removed;
}

std::string WriteTarget(const std::string& path) {
    std::string at = path;
    // As many links as the system itself follows.
    for (int hop = 0; hop < 40; ++hop) {
        struct stat st {};
        if (::lstat(at.c_str(), &st) != 0) {
            return hop > 0 && errno == ENOENT && IsFolder(FolderOf(at)) ? at : path;
        }
        if (!S_ISLNK(st.st_mode)) {
            return hop == 0 || S_ISREG(st.st_mode) ? at : path;
        }
        std::string link(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        const ssize_t n = ::readlink(at.c_str(), link.data(), link.size());
        if (n <= 0 || static_cast<std::size_t>(n) >= link.size()) {
            return path; // changed under us, or unreadable: leave the link as it is
        }
        link.resize(static_cast<std::size_t>(n));
        at = link.front() == '/' ? link : FolderOf(at) + link;
    }
    return path;
}

bool RandomBytes(void* out, std::size_t size) {
    auto* p = static_cast<unsigned char*>(out);
    while (size > 0) {
        const ssize_t n = ::getrandom(p, size, GRND_NONBLOCK);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool IsProgram(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

namespace {

// Starts program with args in folder ("" for ours), reading from /dev/null, writing to out
// and errors to errOut (-1: ours), with nothing else of ours open. newSession: it lives on
// apart from us; otherwise a process group of its own, stopped with all it started. -1 and
// err when it does not start.
pid_t Spawn(const std::string& program, const std::vector<std::string>& args, const std::string& folder,
            int out, bool newSession, int& err, int errOut = -1) {
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    if ((err = ::posix_spawn_file_actions_init(&actions)) != 0) {
        return -1;
    }
    if ((err = ::posix_spawnattr_init(&attributes)) != 0) {
        ::posix_spawn_file_actions_destroy(&actions);
        return -1;
    }
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    const short flags = static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                                           (newSession ? POSIX_SPAWN_SETSID : POSIX_SPAWN_SETPGROUP));
    err = ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (err == 0 && out >= 0) {
        err = ::posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
    }
    if (err == 0 && errOut >= 0) {
        err = ::posix_spawn_file_actions_adddup2(&actions, errOut, STDERR_FILENO);
    }
    if (err == 0 && !folder.empty()) {
        err = ::posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    }
    if (err == 0) {
        err = ::posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    }
    if (err == 0) {
        err = ::posix_spawnattr_setsigmask(&attributes, &none);
    }
    if (err == 0) {
        err = ::posix_spawnattr_setsigdefault(&attributes, &all);
    }
    if (err == 0) {
        err = ::posix_spawnattr_setpgroup(&attributes, 0);
    }
    if (err == 0) {
        err = ::posix_spawnattr_setflags(&attributes, flags);
    }
    pid_t child = -1;
    if (err == 0) {
        err = ::posix_spawn(&child, program.c_str(), &actions, &attributes, argv.data(), environ);
    }
    ::posix_spawnattr_destroy(&attributes);
    ::posix_spawn_file_actions_destroy(&actions);
    if (err == 0) {
        RestoreOpenFileLimit(child); // the walk's raised limit is not for the programs it opens
    }
    return err == 0 ? child : -1;
}

// Waits for the child on a thread of its own, so that it is reaped whenever it ends while
// the caller waits only as long as it cares to; false when no thread could be had.
bool Reap(pid_t child, std::future<int>& ended) {
    std::promise<int> status;
    ended = status.get_future();
    try {
        std::thread([child, status = std::move(status)]() mutable {
            int st = 0;
            pid_t waited;
            do {
                waited = ::waitpid(child, &st, 0);
            } while (waited < 0 && errno == EINTR);
            status.set_value(waited == child ? st : 0); // reaped elsewhere: nothing to tell
        }).detach();
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

// The exit code, or 128 + the signal that ended it.
int ExitCode(int status) {
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

// Where the opener's error output goes: a file in memory that cannot grow past a few pages,
// as a player the opener runs itself writes there for as long as it plays. -1 when none.
int OpenersMessages() {
    constexpr off_t room = 16384;
    const int fd = ::memfd_create("opener", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) {
        return -1;
    }
    if (::ftruncate(fd, room) != 0 ||
        ::fcntl(fd, F_ADD_SEALS, F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::string MessagesIn(int fd) {
    if (fd < 0) {
        return {};
    }
    std::string text(16384, '\0');
    const ssize_t n = ::pread(fd, text.data(), text.size(), 0);
    text.resize(n > 0 ? std::strlen(text.c_str()) : 0);
    return text;
}

struct Descriptor {
    int fd;
    ~Descriptor() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

} // namespace

std::optional<ProgramAnswer> AskProgram(const std::string& program, const std::vector<std::string>& args,
                                        const std::string& folder, std::chrono::milliseconds patience) {
    constexpr std::size_t outputLimit = 65536;
    const auto deadline = std::chrono::steady_clock::now() + patience;
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        return std::nullopt;
    }
    const Descriptor reading{pipeFds[0]};
    int err = 0;
    const pid_t child = Spawn(program, args, folder, pipeFds[1], false, err);
    ::close(pipeFds[1]);
    if (child < 0) {
        return std::nullopt;
    }
    std::future<int> ended;
    if (!Reap(child, ended)) {
        ::kill(-child, SIGKILL);
        while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
        return std::nullopt;
    }
    ProgramAnswer answer{0, {}};
    bool inTime = true;
    char buffer[4096];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd readable{reading.fd, POLLIN, 0};
        const int ready = left.count() > 0 ? ::poll(&readable, 1, static_cast<int>(left.count())) : 0;
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            inTime = false;
            break;
        }
        const ssize_t n = ::read(reading.fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        if (answer.output.size() < outputLimit) {
            answer.output.append(buffer, static_cast<std::size_t>(n));
        }
    }
    if (!inTime || ended.wait_until(deadline) != std::future_status::ready) {
        ::kill(-child, SIGKILL);
        return std::nullopt;
    }
    const int status = ended.get();
    if (!WIFEXITED(status)) {
        return std::nullopt;
    }
    answer.exitCode = WEXITSTATUS(status);
    return answer;
}

StartedProgram StartProgram(const std::string& program, const std::vector<std::string>& args,
                            const std::string& folder, std::chrono::milliseconds verdict) {
    const Descriptor messages{OpenersMessages()};
    StartedProgram started;
    const pid_t child = Spawn(program, args, folder, -1, true, started.error, messages.fd);
    if (child < 0) {
        started.state = StartedProgram::NotStarted;
        return started;
    }
    std::future<int> ended;
    if (!Reap(child, ended) || ended.wait_for(verdict) != std::future_status::ready) {
        started.state = StartedProgram::Running;
        return started;
    }
    started.state = StartedProgram::Ended;
    started.exitCode = ExitCode(ended.get());
    started.said = MessagesIn(messages.fd);
    return started;
}

bool ShellOpen(const std::string& /*document*/, const std::string& /*params*/,
               const std::string& /*folder*/) {
    return false; // the desktop's opener program opens documents here
}

bool PlayersReadOtherText() {
    return false;
}

void ForPlayers(std::vector<std::string>& /*paths: players read them as they are*/) {}

std::uint64_t ClockSeed() {
    timespec mono{};
    timespec real{};
    ::clock_gettime(CLOCK_MONOTONIC, &mono);
    ::clock_gettime(CLOCK_REALTIME, &real);
    const auto ns = [](const timespec& t) {
        return static_cast<std::uint64_t>(t.tv_sec) * 1'000'000'000ULL +
               static_cast<std::uint64_t>(t.tv_nsec);
    };
    return ns(mono) ^ (ns(real) * 0x9E3779B97F4A7C15ULL) ^ static_cast<std::uint64_t>(::getpid());
}

} // namespace platform
