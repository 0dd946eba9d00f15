/*
 * Gathers what a process can learn of itself from /proc/self and a few system calls, as text lines
 * in an order that readers index by position, and turns argv into a list without the program's
 * name.
 */
#include "helpersys.h"

#include <dirent.h>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace {

std::string OpenFilesLimit() {
    rlimit limit{};
    return ::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? std::to_string(limit.rlim_cur) : "unknown";
}

} // namespace

PathTable ProcessFacts() {
    std::string descriptors;
    if (DIR* fds = ::opendir("/proc/self/fd")) {
        while (const dirent* entry = ::readdir(fds)) {
            const std::string name = entry->d_name;
            // The listing holds a descriptor of its own while it reads, so that one is left out.
            if (name != "." && name != ".." && name != std::to_string(::dirfd(fds))) {
                descriptors += (descriptors.empty() ? "" : " ") + name;
            }
        }
        ::closedir(fds);
    }
    char input[256] = {};
    // readlink writes no closing zero: n is the length, and -1 gives an empty text.
    const ssize_t n = ::readlink("/proc/self/fd/0", input, sizeof input - 1);
    return {
        std::string("session leader: ") + (::getsid(0) == ::getpid() ? "yes" : "no"),
        "input: " + std::string(input, n > 0 ? static_cast<std::size_t>(n) : 0),
        "descriptors: " + descriptors,
        "pid: " + std::to_string(::getpid()),
        "open files: " + OpenFilesLimit(),
    };
}

PathTable Arguments(int argc, char** argv) {
    return PathTable(argv + 1, argv + argc);
}
