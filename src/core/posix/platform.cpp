/*
 * Wraps the Linux calls behind path queries, file reading, file replacement, opening documents and
 * seeding. The queries answer failure with false or an empty string, while reading and replacing
 * throw an error carrying the system's reason. A replacement is built in a temporary file:
 * construct it, call Write as often as needed, then Commit, which renames it over the target.
 * Without a Commit the destructor deletes the temporary and the target keeps its old content.
 * OpenDocument learns through a pipe whether the opener really started.
 */
#include "platform.h"

#include "errors.h"
#include "mysys.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

const char PathDelim = '/';

namespace platform {

namespace {

std::string Reason(int err) {
    return std::strerror(err);
}

int Fd(std::intptr_t handle) {
    return static_cast<int>(handle);
}

// A signal can interrupt open before it finishes, so that case is tried again. Any other failure
// returns a negative value with errno still set for the caller.
int OpenRetry(const char* path, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::open(path, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

} // namespace

std::string ExecutablePath() {
    std::string buffer(256, '\0');
    for (;;) {
        // readlink cuts a long path silently and adds no terminator, so a full buffer may mean a
        // cut path. A path of exactly 256 bytes fills the first buffer and is read again into 512.
        const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) {
            return {};
        }
        if (static_cast<std::size_t>(n) < buffer.size()) {
            buffer.resize(static_cast<std::size_t>(n));
            return buffer;
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::string CurrentFolder() {
    std::string buffer(256, '\0');
    // ERANGE means that the path and its terminator did not fit, so the buffer doubles. Any other
    // error, such as a removed folder, gives an empty string.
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
    // A plain join: "." and ".." stay in the result. An unknown current folder gives "", not a
    // relative path.
    return current.empty() ? std::string() : DirWithSlash(current) + path;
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
    // An existing folder counts as success, but a file of that name does not. Parents are not
    // created, so "a/b" fails while "a" is missing.
    return ::mkdir(path.c_str(), 0777) == 0 || (errno == EEXIST && IsFolder(path));
}

// Each view points into a buffer that the next read overwrites, so consume must copy what it
// keeps. Pieces may end in the middle of a line, and an empty file gives none. A read error can
// come after some pieces were already consumed.
void ReadFile(const std::string& path, const std::function<bool(std::string_view)>& consume) {
    const int fd = OpenRetry(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        throw OpenFileError(path, Reason(errno));
    }
    // Closes the descriptor on every way out, including an exception from consume.
    const struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    // Small enough to stay in the core's own cache: into a slice of a megabyte the kernel's copy
    // runs at a quarter of the speed.
    std::string slice(std::size_t{64} << 10, '\0');
    for (;;) {
        const ssize_t n = ::read(fd, slice.data(), slice.size());
        if (n == 0) {
            return;
        }
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw OpenFileError(path, Reason(errno));
        }
        if (!consume(std::string_view(slice.data(), static_cast<std::size_t>(n)))) {
            return;
        }
    }
}

ReplacementFile::ReplacementFile(std::string target) : target_(std::move(target)) {
    // A hidden name beside the target, so the rename stays inside one file system.
    const std::size_t slash = target_.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : target_.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? target_ : target_.substr(slash + 1);
    static unsigned counter = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        // For "/a/path.ini" in process 42, the first name is "/a/.path.ini.42-1.tmp". The process
        // number separates programs, and the shared counter separates replacements within one.
        temp_ =
            folder + "." + name + "." + std::to_string(::getpid()) + "-" + std::to_string(++counter) + ".tmp";
        const int fd = OpenRetry(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            handle_ = fd;
            return;
        }
        if (errno != EEXIST) {
            const int err = errno;
            // The name was not created here, so it is forgotten before Fail, which would otherwise
            // delete whatever file bears it.
            temp_.clear();
            Fail(err);
        }
    }
    temp_.clear();
    Fail(EEXIST);
}

ReplacementFile::~ReplacementFile() {
    if (handle_ >= 0) {
        ::close(Fd(handle_));
    }
    if (!temp_.empty()) {
        ::unlink(temp_.c_str());
    }
}

// Always throws. It first empties both fields, so the destructor finds nothing left to close or
// delete. The error comes by value because close and unlink may change errno.
void ReplacementFile::Fail(int err) {
    if (handle_ >= 0) {
        ::close(Fd(handle_));
        handle_ = -1;
    }
    if (!temp_.empty()) {
        ::unlink(temp_.c_str());
        temp_.clear();
    }
    throw CreateFileError(target_, Reason(err));
}

void ReplacementFile::Write(std::string_view bytes) {
    while (!bytes.empty()) {
        // write may take only part: if 4 of 10 bytes go out, the loop goes on with the other 6.
        const ssize_t n = ::write(Fd(handle_), bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            Fail(errno);
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

void ReplacementFile::Commit() {
    // The data must be on disk before the name points at it, or a crash could leave the
    // target empty.
    if (::fsync(Fd(handle_)) != 0) {
        Fail(errno);
    }
    const int fd = Fd(handle_);
    // Forgotten before close, because Linux frees the descriptor even when close reports an error.
    // A second close from Fail could hit a file opened since under the same number.
    handle_ = -1;
    if (::close(fd) != 0) {
        Fail(errno);
    }
    if (::rename(temp_.c_str(), target_.c_str()) != 0) {
        Fail(errno);
    }
    // The temporary name no longer exists after the rename, so the destructor has nothing to
    // delete.
    temp_.clear();
    const std::size_t slash = target_.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : target_.substr(0, slash + 1);
    const int dir = OpenRetry(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        (void)::fsync(dir); // makes the rename itself durable; failing here loses nothing
        ::close(dir);
    }
}

namespace {

std::string FindOnPath(const char* program) {
    const char* pathVar = std::getenv("PATH");
    // The fallback serves only an unset PATH; one that is set but empty finds nothing.
    std::string_view dirs = pathVar != nullptr ? pathVar : "/usr/local/bin:/usr/bin:/bin";
    while (!dirs.empty()) {
        const std::size_t colon = dirs.find(':');
        const std::string_view dir = dirs.substr(0, colon);
        dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
        // An empty entry would mean the current folder: never run a program from there.
        if (dir.empty() || dir.front() != '/') {
            continue;
        }
        std::string candidate = std::string(dir) + "/" + program;
        struct stat st {};
        // Folders usually carry execute permission too, so access alone would accept one named
        // like the program.
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return {};
}

// Sends the error number to the waiting parent. _exit skips the exit handlers and buffered output
// that the child copied from the parent.
void ReportAndExit(int pipeFd, int err) {
    (void)!::write(pipeFd, &err, sizeof err);
    ::_exit(127);
}

} // namespace

// Waits until the opener has started or failed to, not until it finishes. True means that exec
// succeeded.
bool OpenDocument(const std::string& document, const std::string& params, const std::string& folder) {
    const std::string opener = FindOnPath("xdg-open");
    if (opener.empty()) {
        return false;
    }
    // Everything the child needs is prepared before fork: after it only async-signal-safe calls.
    std::vector<char*> argv{const_cast<char*>(opener.c_str()), const_cast<char*>(document.c_str())};
    if (!params.empty()) {
        argv.push_back(const_cast<char*>(params.c_str()));
    }
    argv.push_back(nullptr);

    // Both ends close on exec, so a started opener leaves the pipe empty, while a failed step
    // writes its errno there.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        return false;
    }
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(report[0]);
        ::close(report[1]);
        return false;
    }
    if (child == 0) {
        // The middle process exits at once, so the opener is adopted by init: it outlives
        // an immediate exit of this program and never lingers as a zombie of ours.
        const pid_t grandchild = ::fork();
        if (grandchild != 0) {
            if (grandchild < 0) {
                ReportAndExit(report[1], errno);
            }
            ::_exit(0);
        }
        ::setsid();
        // The opener's path is absolute, so changing folder does not affect finding it.
        if (!folder.empty() && ::chdir(folder.c_str()) != 0) {
            ReportAndExit(report[1], errno);
        }
        const int devnull = ::open("/dev/null", O_RDONLY);
        if (devnull >= 0) {
            ::dup2(devnull, STDIN_FILENO);
        }
        sigset_t none;
        // Blocked and ignored signals survive exec, so both are reset for the opener.
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGPIPE, SIG_DFL);
        // Descriptors of this program (windows, files) are not the opener's business.
        (void)::syscall(SYS_close_range, 3U, ~0U, 4U /* CLOSE_RANGE_CLOEXEC */);
        ::execv(opener.c_str(), argv.data());
        ReportAndExit(report[1], errno);
    }
    ::close(report[1]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int err = 0;
    ssize_t n;
    // The read ends only when every writing end is closed, which is why the parent closed its own
    // first.
    do {
        n = ::read(report[0], &err, sizeof err);
    } while (n < 0 && errno == EINTR);
    ::close(report[0]);
    // Nothing came through the pipe: it closed on a successful exec.
    return n == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::uint64_t ClockSeed() {
    timespec mono{};
    timespec real{};
    ::clock_gettime(CLOCK_MONOTONIC, &mono);
    ::clock_gettime(CLOCK_REALTIME, &real);
    const auto ns = [](const timespec& t) {
        return static_cast<std::uint64_t>(t.tv_sec) * 1'000'000'000ULL +
               static_cast<std::uint64_t>(t.tv_nsec);
    };
    // Unsigned arithmetic wraps on overflow. Multiplying one clock keeps the two similar counts
    // from cancelling in the xor, and the process number separates programs started together.
    return ns(mono) ^ (ns(real) * 0x9E3779B97F4A7C15ULL) ^ static_cast<std::uint64_t>(::getpid());
}

} // namespace platform
