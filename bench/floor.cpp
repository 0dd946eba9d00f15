// muzorama_floor [--threads N] [--count] DIR: the least a walk of DIR can do, as the mark the
// scan is raced against. Each folder is opened relative to its parent, listed with getdents64
// until it is empty and closed; the folders still to list wait on one stack that every thread
// takes from. Nothing is kept in order, nothing is printed, no name is looked at beyond its
// type. --threads sets the threads (default: one per core); --count prints the folders and the
// other entries met, to check the floor against find.

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <string_view>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// A folder waiting on the stack is an open descriptor: its parent may be closed meanwhile.
class Stack {
public:
    explicit Stack(int top) : folders_{top} {}

    // The next folder to list, or -1 once every folder is listed; listed: the caller is done
    // with the one it took before.
    int Pop(bool listed) {
        std::unique_lock lock(mutex_);
        busy_ -= listed ? 1 : 0;
        while (folders_.empty()) {
            if (busy_ == 0) {
                ready_.notify_all();
                return -1;
            }
            ready_.wait(lock);
        }
        ++busy_;
        const int fd = folders_.back();
        folders_.pop_back();
        return fd;
    }
    void Push(const std::vector<int>& found) {
        if (found.empty()) {
            return;
        }
        {
            const std::lock_guard lock(mutex_);
            folders_.insert(folders_.end(), found.begin(), found.end());
        }
        if (found.size() == 1) {
            ready_.notify_one();
        } else {
            ready_.notify_all();
        }
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::vector<int> folders_;
    unsigned busy_ = 0; // threads listing a folder, which may push more
};

struct Counts {
    std::atomic<std::uint64_t> folders{0};
    std::atomic<std::uint64_t> others{0};
};

void Work(Stack& stack, Counts& counts) {
    alignas(8) static thread_local char buffer[64 << 10];
    std::vector<int> found;
    std::uint64_t folders = 0;
    std::uint64_t others = 0;
    for (int fd = stack.Pop(false); fd != -1; fd = stack.Pop(true)) {
        ++folders;
        found.clear();
        for (;;) {
            const ssize_t n = ::getdents64(fd, buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            for (ssize_t at = 0; at < n;) {
                const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
                at += entry->d_reclen;
                const char* name = entry->d_name;
                if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) {
                    continue;
                }
                unsigned char type = entry->d_type;
                if (type == DT_UNKNOWN) {
                    struct stat st {};
                    type = ::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) ? DT_DIR
                                                                                                     : DT_REG;
                }
                if (type != DT_DIR) {
                    ++others;
                    continue;
                }
                const int child = ::openat(fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
                if (child != -1) {
                    found.push_back(child);
                }
            }
        }
        ::close(fd);
        stack.Push(found);
    }
    counts.folders += folders;
    counts.others += others;
}

} // namespace

int main(int argc, char** argv) {
    unsigned threads = std::max(1U, std::thread::hardware_concurrency());
    bool count = false;
    int at = 1;
    for (; at + 1 < argc; ++at) {
        const std::string_view arg = argv[at];
        if (arg == "--count") {
            count = true;
        } else if (arg == "--threads" && at + 2 < argc) {
            const std::string_view value = argv[++at];
            const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), threads);
            if (ec != std::errc() || end != value.data() + value.size() || threads == 0) {
                at = argc;
            }
        } else {
            break;
        }
    }
    if (at != argc - 1) {
        std::fputs("usage: muzorama_floor [--threads N] [--count] DIR\n", stderr);
        return 2;
    }
    // Every folder on the stack holds a descriptor.
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        (void)::setrlimit(RLIMIT_NOFILE, &files);
    }
    const int top = ::open(argv[at], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (top == -1) {
        std::fprintf(stderr, "muzorama_floor: %s: %s\n", argv[at], std::strerror(errno));
        return 1;
    }
    Stack stack(top);
    Counts counts;
    {
        std::vector<std::jthread> helpers;
        for (unsigned i = 1; i < threads; ++i) {
            helpers.emplace_back([&] { Work(stack, counts); });
        }
        Work(stack, counts);
    }
    if (count) {
        std::printf("%llu folders, %llu other entries\n", static_cast<unsigned long long>(counts.folders),
                    static_cast<unsigned long long>(counts.others));
    }
    return 0;
}
