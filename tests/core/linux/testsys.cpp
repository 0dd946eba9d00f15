#include "mysys.h"
#include "testutil.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>

namespace fs = std::filesystem;

const bool OnWindows = false;

fs::path PathOf(std::string_view text) {
    return fs::path(std::string(text));
}

std::string TextOf(const fs::path& path) {
    return path.string();
}

std::string MissingReason() {
    return std::strerror(ENOENT);
}

std::string SystemReason(int posixError, unsigned long /*windowsError*/) {
    return std::strerror(posixError);
}

bool MakeFifo(const fs::path& path) {
    return ::mkfifo(path.c_str(), 0644) == 0;
}

unsigned long ProcessId() {
    return static_cast<unsigned long>(::getpid());
}

// Permission bits do not bind root, so a check of refused access has to run through here to mean
// anything.
std::string Restricted(const std::function<std::string()>& check) {
    return AsUnprivileged(check);
}

namespace {

// A rename needs only the folder's permission, so replacing is refused there.
std::string DeniedPath(const std::string& path, Denial::Of what) {
    return what == Denial::Of::Replacing ? fs::path(path).parent_path().string() : path;
}

} // namespace

Denial::Denial(std::string path, Of what) : path_(std::move(path)), what_(what) {
    const std::string target = DeniedPath(path_, what_);
    struct stat st {};
    if (::stat(target.c_str(), &st) != 0) {
        return;
    }
    // Only the permission bits are kept; st_mode also holds the file's type, which chmod does not
    // take.
    saved_ = st.st_mode & 07777;
    // 0555 on the folder still lets it be listed and entered but bars creating and renaming in it;
    // 0 shuts the path itself to reading and writing.
    ok_ = ::chmod(target.c_str(), what_ == Of::Replacing ? 0555 : 0) == 0;
}

Denial::~Denial() {
    if (ok_) {
        ::chmod(DeniedPath(path_, what_).c_str(), saved_);
    }
}

std::string Denial::Reason() const {
    return std::strerror(EACCES);
}

StandInOpener::StandInOpener(const fs::path& scratch)
    : record_((scratch / "record.txt").string()), starts_((scratch / "starts.txt").string()) {
    const fs::path bin = scratch / "bin";
    std::error_code ec;
    // An error here is not looked at, as the copy into a missing folder then fails and is
    // reported.
    fs::create_directories(bin, ec);
    for (const char* name : {"xdg-open", "xdg-mime"}) {
        fs::copy_file(HelperProgram(), bin / name, ec);
        if (ec) {
            problem_ = std::string("cannot put the helper in place of ") + name + ": " + ec.message();
            // Leaves before the environment is touched, with installed_ not set, so the destructor
            // restores nothing.
            return;
        }
    }
    saved_ = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    ::setenv("PATH", (bin.string() + ":" + saved_).c_str(), 1);
    ::setenv("MUZORAMA_TEST_RECORD", record_.c_str(), 1);
    ::setenv("MUZORAMA_TEST_STARTS", starts_.c_str(), 1);
    ::unsetenv("MUZORAMA_TEST_DESKTOP_ENTRY");
    installed_ = true;
}

StandInOpener::~StandInOpener() {
    if (installed_) {
        ::setenv("PATH", saved_.c_str(), 1);
        for (const char* name :
             {"MUZORAMA_TEST_RECORD", "MUZORAMA_TEST_STARTS", "MUZORAMA_TEST_DESKTOP_ENTRY"}) {
            ::unsetenv(name);
        }
    }
}

// Nothing here creates the folder "empty", so a search of PATH finds no opener at all.
void StandInOpener::Remove() {
    ::setenv("PATH", (fs::path(record_).parent_path() / "empty").c_str(), 1);
}

void StandInOpener::Unassociate() {
    ::setenv("MUZORAMA_TEST_DESKTOP_ENTRY", "", 1);
}

// The opener runs on its own, so its record is awaited for up to 3000 times 10 ms, 30 seconds; an
// empty list means it never came.
PathTable StandInOpener::Record() const {
    for (int i = 0; i < 3000 && !fs::exists(record_); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return fs::exists(record_) ? LoadLines(record_) : PathTable{};
}

// Starts the helper once more with a marker and takes the marker off the end again. That proves
// the recording works, so an empty list means that nothing was started, not that starts went
// unnoticed.
PathTable StandInOpener::Starts() const {
    const std::string sentinel = "(the tests' own start)";
    if (RunProgram(HelperProgram(), {sentinel}) != 0) {
        return {"the stand-in did not run"};
    }
    PathTable starts = fs::exists(starts_) ? LoadLines(starts_) : PathTable{};
    if (!starts.empty() && starts.back() == sentinel) {
        starts.pop_back();
    }
    return starts;
}

ScopedEnv::ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) {
        saved_ = old;
        // Tells a variable that was set to nothing from one that was not set, which the destructor
        // has to remove.
        had_ = true;
    }
    ::setenv(name_.c_str(), value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
    if (had_) {
        ::setenv(name_.c_str(), saved_.c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

// Gives the exit code, 127 when the program could not be run, and -1 when the fork or the wait
// failed or a signal ended it. execv does not search PATH, so program has to be a path.
int RunProgram(const std::string& program, const PathTable& args) {
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    // argv only borrows pointers into these strings, so they must live and stay unchanged until
    // the exec.
    const std::vector<std::string> owned = Strings(args);
    for (const std::string& arg : owned) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child) {
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void RemoveTree(const std::filesystem::path& folder) {
    std::error_code ec;
    fs::remove_all(folder, ec);
}

bool MarkHidden(const std::string& path) {
    return fs::path(path).filename().string().starts_with('.');
}

// Built and removed through the current folder, one "d" at a time, which the walk never does.
DeepChain::DeepChain(std::string root, int depth, const std::vector<int>& filesAt)
    : root_(std::move(root)), depth_(depth) {
    // Kept as an open descriptor, the way back does not depend on any path.
    const int saved = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    built_ = saved >= 0 && ::chdir(root_.c_str()) == 0;
    for (int level = 1; built_ && level <= depth; ++level) {
        built_ = ::mkdir("d", 0755) == 0 && ::chdir("d") == 0;
        if (built_ && std::find(filesAt.begin(), filesAt.end(), level) != filesAt.end()) {
            const int fd = ::open("a.mp3", O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
            built_ = fd >= 0;
            ::close(fd);
        }
    }
    if (saved >= 0) {
        (void)!::fchdir(saved);
        ::close(saved);
    }
}

DeepChain::~DeepChain() {
    const int saved = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (saved < 0 || ::chdir(root_.c_str()) != 0) {
        return;
    }
    int level = 0;
    // Goes down only as far as the folders exist, so a chain that was built in part is removed
    // too.
    while (level < depth_ && ::chdir("d") == 0) {
        ++level;
    }
    // From the deepest level up, as rmdir takes only an empty folder. Where a level has no a.mp3
    // the unlink simply fails.
    for (; level >= 1; --level) {
        ::unlink("a.mp3");
        (void)!::chdir("..");
        ::rmdir("d");
    }
    (void)!::fchdir(saved);
    ::close(saved);
}
