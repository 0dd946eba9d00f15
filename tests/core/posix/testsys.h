#pragma once

// POSIX-only helpers: permission bits bind only an unprivileged user.

#include <filesystem>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

inline bool RunningAsRoot() {
    return ::geteuid() == 0;
}

// Runs check as an unprivileged user, so that permission bits hold even when the tests run
// as root. check returns "" when all is well, else what went wrong. Folders the check
// needs must be open to others (0755).
inline std::string AsUnprivileged(const std::function<std::string()>& check) {
    if (!RunningAsRoot()) {
        return check();
    }
    int out[2];
    if (::pipe(out) != 0) {
        return "pipe failed";
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(out[0]);
        std::string result = "cannot drop privileges";
        if (::setgid(65534) == 0 && ::setuid(65534) == 0) {
            result = check();
        }
        (void)!::write(out[1], result.data(), result.size());
        ::_exit(0);
    }
    ::close(out[1]);
    std::string result;
    char buffer[512];
    ssize_t n;
    while ((n = ::read(out[0], buffer, sizeof buffer)) > 0) {
        result.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return result;
}

// Opens a folder tree to other users, for AsUnprivileged.
inline void OpenToOthers(const std::filesystem::path& root) {
    namespace fs = std::filesystem;
    fs::permissions(root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
}
