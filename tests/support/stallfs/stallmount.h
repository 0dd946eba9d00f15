#pragma once

// A stallfs mount for one test (see stallfs.cpp for what it can be made to do). It is mounted
// when made and gone when destroyed, however the test ended: held calls are let go, the mount
// is detached lazily and the file system process ends; if the test process dies instead, the
// file system sees its commands end and does the same.

#include <chrono>
#include <string>
#include <string_view>
#include <sys/types.h>

class StallMount {
public:
    struct Options {
        int delayMs = 0;
        bool writable = false;
        bool refuseModes = false;
    };

    // Mirrors source on a mount point of its own. Throws std::runtime_error when it cannot.
    explicit StallMount(const std::string& source) : StallMount(source, Options{}) {}
    StallMount(const std::string& source, Options options);
    ~StallMount();
    StallMount(const StallMount&) = delete;
    StallMount& operator=(const StallMount&) = delete;

    // Why no mount can be made here ("" when one can): no /dev/fuse, no stallfs.
    [[nodiscard]] static std::string Unavailable();

    // The mount point, without a trailing separator.
    [[nodiscard]] const std::string& Root() const { return root_; }

    // The controls; a path is from the mount's root ("/a/b"). Each is in force when it returns;
    // each throws std::runtime_error when the file system refused it or did not answer.
    void Delay(int ms);
    void Block(std::string_view path); // listings of path wait until Release
    void Hang(std::string_view path);  // every call on path or below waits until Release
    void Release();
    void FailAfter(std::string_view path, int entries); // listings give entries, then EIO
    void RefuseModes(bool refuse);                      // chmod and chown answer ENOSYS

    // Whether a call on path has been held since the mount was made, waiting up to timeout
    // for one.
    [[nodiscard]] bool WaitHeld(std::string_view path, std::chrono::milliseconds timeout);

private:
    void Command(const std::string& line);
    // The next line the file system said that is not "held ...", or "" at the deadline or its end.
    std::string NextAnswer(std::chrono::steady_clock::time_point deadline);
    bool ReadLine(std::chrono::steady_clock::time_point deadline, std::string& line);
    void Stop();

    std::string root_;
    pid_t pid_ = -1;
    int fs_ = -1;         // its commands and what it says
    std::string pending_; // what was read past the last whole line
    std::string held_;    // every "held" path so far, one a line
};
