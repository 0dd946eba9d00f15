#pragma once

// POSIX-only helpers: permission bits bind only an unprivileged user.

#include <cerrno>
#include <exception>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

inline bool RunningAsRoot() {
    return ::geteuid() == 0;
}

// Runs check in a child process and returns what it returns: "" when all is well, else what
// went wrong. The child must say so when the check is done: a crash, an exception, an early
// exit or a failed fork is a failure, never a silent "".
inline std::string InChild(const std::function<std::string()>& check) {
    int out[2];
    if (::pipe(out) != 0) {
        return "pipe failed";
    }
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(out[0]);
        ::close(out[1]);
        return "fork failed";
    }
    if (child == 0) {
        ::close(out[0]);
        std::string result;
        try {
            result = check();
        } catch (const std::exception& e) {
            result = std::string("the check threw: ") + e.what();
        } catch (...) {
            result = "the check threw";
        }
        // The closing zero is the child's word that the check ran to its end.
        result += '\0';
        const char* p = result.data();
        std::size_t left = result.size();
        while (left > 0) {
            const ssize_t n = ::write(out[1], p, left);
            if (n <= 0) {
                ::_exit(2);
            }
            p += n;
            left -= static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(out[1]);
    std::string result;
    char buffer[512];
    ssize_t n;
    while ((n = ::read(out[0], buffer, sizeof buffer)) != 0) {
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        result.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    int status = 0;
    pid_t waited;
    do {
        waited = ::waitpid(child, &status, 0);
    } while (waited < 0 && errno == EINTR);
    if (waited != child) {
        return "the check's process was lost";
    }
    if (WIFSIGNALED(status)) {
        return "the check crashed with signal " + std::to_string(WTERMSIG(status));
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return "the check's process exited with " + std::to_string(WEXITSTATUS(status));
    }
    if (result.empty() || result.back() != '\0') {
        return "the check ended without a report";
    }
    result.pop_back();
    return result;
}

// Runs check as an unprivileged user, so that permission bits hold even when the tests run
// as root, in a child process as InChild does. Folders the check needs must be open to
// others (0755).
inline std::string AsUnprivileged(const std::function<std::string()>& check) {
    if (!RunningAsRoot()) {
        return check();
    }
    return InChild([&]() -> std::string {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
            return "cannot drop privileges";
        }
        return check();
    });
}

// Sets an environment variable while the object lives, for the programs the test starts.
class ScopedEnv {
public:
    ScopedEnv(std::string name, const std::string& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::string saved_;
    bool had_ = false;
};

// Opens a folder tree to other users, for AsUnprivileged.
inline void OpenToOthers(const std::filesystem::path& root) {
    namespace fs = std::filesystem;
    fs::permissions(root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
}
