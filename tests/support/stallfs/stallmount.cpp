/*
 * Runs stallfs as a child process and talks to it in text lines over one socket pair. A command
 * sends a line and reads until an answer comes; "held" lines met on the way are gathered in held_,
 * where WaitHeld looks before it reads more. The constructor returns only after the child has said
 * "mounted", and Stop undoes everything, both on destruction and when construction fails. The read
 * buffer and the held list have no lock, so commands and waits on one mount must not run at the
 * same time.
 */
#include "stallmount.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
// Bounds each wait for an answer and each wait for a child to end, so a stuck file system fails a
// test instead of freezing it.
constexpr std::chrono::seconds answerTimeout{10};

std::string TempRoot() {
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset.
    return tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
}

// Waits for the child up to the deadline; true when it ended.
bool Reap(pid_t pid, Clock::time_point deadline) {
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        // An error other than EINTR, such as ECHILD, means there is no child left to wait for, so
        // it counts as ended.
        if (done == pid || (done < 0 && errno != EINTR)) {
            return true;
        }
        // Checked after waitpid, so a child that has already ended is collected even when the
        // deadline has passed.
        if (Clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Best effort: the exit status is dropped, and a program that cannot start is ignored. argv is
// taken by value because the spawn call wants writable strings.
void Run(std::vector<std::string> argv) {
    std::vector<char*> args;
    for (std::string& arg : argv) {
        args.push_back(arg.data());
    }
    args.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) == 0) {
        (void)Reap(pid, Clock::now() + answerTimeout);
    }
}

} // namespace

std::string StallMount::Unavailable() {
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
        return "no /dev/fuse to use";
    }
    if (::access(STALLFS_PROGRAM, X_OK) != 0) {
        return "no stallfs at " STALLFS_PROGRAM;
    }
    return {};
}

StallMount::StallMount(const std::string& source, Options options) {
    std::string pattern = TempRoot() + "/stallfs.XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so afterwards pattern is the real folder name.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot make a mount point: " + std::string(std::strerror(errno)));
    }
    root_ = pattern;
    // One socket both ways: a write to a file system that died fails instead of raising SIGPIPE.
    int ends[2];
    // Close-on-exec keeps the child from inheriting the parent's end; with a copy of it the child
    // would never see its commands end. The dup2 actions below give it its own end as stdin and
    // stdout, and those copies stay open across exec.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        ::rmdir(root_.c_str());
        throw std::runtime_error("cannot make a socket: " + std::string(std::strerror(errno)));
    }
    std::vector<std::string> argv{STALLFS_PROGRAM, "--control", "--delay-ms",
                                  std::to_string(options.delayMs)};
    if (options.writable) {
        argv.emplace_back("--writable");
    }
    if (options.refuseModes) {
        argv.emplace_back("--refuse-modes");
    }
    argv.push_back(source);
    argv.push_back(root_);
    // The pointers are taken once argv is complete, since a later push_back could move the
    // strings.
    std::vector<char*> args;
    for (std::string& arg : argv) {
        args.push_back(arg.data());
    }
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
    const int spawned = ::posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(ends[1]);
    fs_ = ends[0];
    // posix_spawn returns its error number rather than setting errno.
    if (spawned != 0) {
        // With -1, Stop skips the release, the wait and the kill. It is called by hand because a
        // constructor that throws gets no destructor call.
        pid_ = -1;
        Stop();
        throw std::runtime_error("cannot start stallfs: " + std::string(std::strerror(spawned)));
    }
    if (NextAnswer(Clock::now() + answerTimeout) != "mounted") {
        Stop();
        throw std::runtime_error("stallfs did not mount " + source);
    }
}

StallMount::~StallMount() {
    Stop();
}

// The order matters: release held calls, detach the mount, close the socket so that the child
// ends, wait for it, then remove the folder. Every step checks its own state, so a half-built
// mount can be stopped as well.
void StallMount::Stop() {
    if (pid_ > 0) {
        // Nothing stays held while the mount goes: a process stuck on it could not end.
        try {
            // Release throws when the file system has already died; that must not leave a
            // destructor or cut the rest of the cleanup short.
            Release();
        } catch (const std::runtime_error&) {
        }
    }
    // Detaching needs a privilege that an ordinary user lacks; EPERM then hands the job to the
    // fusermount3 helper, with -z for the same lazy detach.
    if (!root_.empty() && ::umount2(root_.c_str(), MNT_DETACH) != 0 && errno == EPERM) {
        Run({"fusermount3", "-u", "-z", "-q", root_});
    }
    if (fs_ >= 0) {
        ::close(fs_); // the end of its commands ends the file system
        fs_ = -1;
    }
    // The child gets ten seconds to end by itself before it is killed.
    if (pid_ > 0 && !Reap(pid_, Clock::now() + answerTimeout)) {
        ::kill(pid_, SIGKILL);
        (void)Reap(pid_, Clock::now() + answerTimeout);
    }
    pid_ = -1;
    if (!root_.empty()) {
        ::rmdir(root_.c_str()); // only ever empty: never a recursive removal under a mount
    }
}

bool StallMount::ReadLine(Clock::time_point deadline, std::string& line) {
    for (;;) {
        // One read can bring several lines. From "held /a\nok\n" the first call returns "held /a"
        // and leaves "ok\n", which the next call returns without touching the socket.
        if (const std::size_t end = pending_.find('\n'); end != std::string::npos) {
            line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            return true;
        }
        // Worked out anew on each round, so interrupted polls and partial lines do not stretch the
        // deadline. Less than a whole millisecond rounds down to 0 and counts as expired.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd ready{fs_, POLLIN, 0};
        const int n = ::poll(&ready, 1, static_cast<int>(left.count()));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        char buffer[4096];
        const ssize_t got = ::read(fs_, buffer, sizeof buffer);
        // Zero means the other end has closed.
        if (got <= 0) {
            return false;
        }
        pending_.append(buffer, static_cast<std::size_t>(got));
    }
}

std::string StallMount::NextAnswer(Clock::time_point deadline) {
    std::string line;
    while (ReadLine(deadline, line)) {
        // Held reports can arrive between a command and its answer, so they are stored here
        // instead of being taken for the answer.
        if (line.starts_with("held ")) {
            held_ += line.substr(5) + '\n';
        } else {
            return line;
        }
    }
    return {};
}

bool StallMount::WaitHeld(std::string_view path, std::chrono::milliseconds timeout) {
    // Matching whole lines keeps "/a" from being found in "/a/b" or "/c/a". The first line has no
    // newline before it, hence the separate starts_with.
    const std::string wanted = std::string(path) + '\n';
    const auto seen = [&] {
        return held_.starts_with(wanted) || held_.find('\n' + wanted) != std::string::npos;
    };
    const auto deadline = Clock::now() + timeout;
    std::string line;
    // The list is checked before reading, so a report already collected by an earlier command
    // returns at once.
    while (!seen() && ReadLine(deadline, line)) {
        if (line.starts_with("held ")) {
            held_ += line.substr(5) + '\n';
        }
    }
    return seen();
}

void StallMount::Command(const std::string& line) {
    const std::string sent = line + '\n';
    // A partial send counts as failure too, since the file system would be left with half a line.
    if (fs_ < 0 || ::send(fs_, sent.data(), sent.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(sent.size())) {
        throw std::runtime_error("stallfs is gone: " + line);
    }
    // Only one command is ever outstanding, so the next line that is not a held report is taken as
    // its answer.
    const std::string answer = NextAnswer(Clock::now() + answerTimeout);
    if (answer != "ok") {
        throw std::runtime_error("stallfs: " + line + ": " + (answer.empty() ? "no answer" : answer));
    }
}

void StallMount::Delay(int ms) {
    Command("delay " + std::to_string(ms));
}
void StallMount::Block(std::string_view path) {
    Command("block " + std::string(path));
}
void StallMount::Hang(std::string_view path) {
    Command("hang " + std::string(path));
}
void StallMount::Release() {
    Command("release");
}
void StallMount::FailAfter(std::string_view path, int entries) {
    // FailAfter("/a", 2) sends "fail 2 /a".
    Command("fail " + std::to_string(entries) + ' ' + std::string(path));
}
void StallMount::RefuseModes(bool refuse) {
    Command(refuse ? "modes refuse" : "modes allow");
}
