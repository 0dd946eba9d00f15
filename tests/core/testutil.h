#pragma once

#include "mysys.h"
#include "platform.h"
#include "playlist.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

// Helpers of one system, from the folder tests/core/CMakeLists.txt picks (linux/ or win/).
#include "testsys.h"

// Generate's engine steps, as the command runs them: the draw, then vibor.m3u and colvo.ini.
// drawn holds the songs drawn, also when writing them failed.
inline void Generate(const PathTable& library, std::string_view count, PathTable& drawn) {
    drawn.clear();
    const std::vector<std::uint32_t> picks = DrawPlaylist(library, count);
    drawn = PickedEntries(library, picks);
    SavePlaylist(library, picks, OneEntryList(count));
}

// ---- What differs by system: declared here, defined in <system>/testsys.cpp.

extern const bool OnWindows;

// A path in the program's text (its bytes, in its encoding) as the file system takes it, and
// back. Never build a std::filesystem::path from the program's text directly: on Windows the
// standard library reads narrow strings in another encoding than the program's.
[[nodiscard]] std::filesystem::path PathOf(std::string_view text);
[[nodiscard]] std::string TextOf(const std::filesystem::path& path);

// The system's reason text when a file is not there.
[[nodiscard]] std::string MissingReason();

// This process's id, as the system numbers processes.
[[nodiscard]] unsigned long ProcessId();

// The system's reason text for a failure: the POSIX error or the Windows error code.
[[nodiscard]] std::string SystemReason(int posixError, unsigned long windowsError);

// Makes a FIFO, where the system has them; false where it has none.
[[nodiscard]] bool MakeFifo(const std::filesystem::path& path);

// Runs check where the refusals of Denial hold (as an unprivileged user when POSIX tests run
// as root) and returns what it returns: "" when all is well, else what went wrong.
[[nodiscard]] std::string Restricted(const std::function<std::string()>& check);

// Keeps the program from reading a file, from replacing it, or from listing a folder, while
// the object lives: permission bits on POSIX (binding inside Restricted), a handle held with
// no sharing on Windows, as a player or a virus scanner holding the file would.
class Denial {
public:
    enum class Of : std::uint8_t { Reading, Replacing, Listing };
    Denial(std::string path, Of what);
    ~Denial();
    Denial(const Denial&) = delete;
    Denial& operator=(const Denial&) = delete;

    [[nodiscard]] bool ok() const { return ok_; }
    // The system's reason text the refusal gives.
    [[nodiscard]] std::string Reason() const;

private:
    std::string path_;
    Of what_;
    bool ok_ = false;
    std::intptr_t handle_ = -1;
    unsigned saved_ = 0;
};

// Puts the test helper in the place of the system's opener of .m3u documents (xdg-open first
// on PATH, with an xdg-mime that names a program for the type; the .m3u association on
// Windows). Each start records its working folder and arguments. problem() says why it could
// not be put in place.
class StandInOpener {
public:
    explicit StandInOpener(const std::filesystem::path& scratch);
    ~StandInOpener();
    StandInOpener(const StandInOpener&) = delete;
    StandInOpener& operator=(const StandInOpener&) = delete;

    [[nodiscard]] const std::string& problem() const { return problem_; }
    // The system already has an opener of its own for .m3u, which the tests leave alone.
    [[nodiscard]] bool foreign() const { return foreign_; }
    // Takes the opener away, as on a system with none.
    void Remove();
    // Leaves the opener but no program for the document's type.
    void Unassociate();
    // The working folder of the last start and its arguments; empty when nothing started. The
    // opener is detached, so this waits a while for the record.
    [[nodiscard]] PathTable Record() const;
    // The document of every start so far, in order. Runs the stand-in once itself first and
    // waits for it: a start made before has had that long to be logged.
    [[nodiscard]] PathTable Starts() const;

private:
    std::string record_;
    std::string starts_;
    std::string saved_;
    std::string problem_;
    bool foreign_ = false;
    bool installed_ = false;
    std::intptr_t lock_ = 0; // Windows: the associations are one for every test process
};

// Runs a program with the arguments, waits for it and gives its exit code (-1: no exit).
[[nodiscard]] int RunProgram(const std::string& program, const PathTable& args);

// Marks a file or folder hidden and system where the system has such marks (names starting
// with a dot are all POSIX knows). False when the mark did not take.
[[nodiscard]] bool MarkHidden(const std::string& path);

// Removes a folder and everything in it, however long the paths inside have grown; what
// cannot be removed stays.
void RemoveTree(const std::filesystem::path& folder);

// A chain root/d/d/d... of the given depth, deeper than the system lets paths go, with an
// a.mp3 at the chosen levels; removed when the object goes.
class DeepChain {
public:
    DeepChain(std::string root, int depth, const std::vector<int>& filesAt);
    ~DeepChain();
    DeepChain(const DeepChain&) = delete;
    DeepChain& operator=(const DeepChain&) = delete;

    [[nodiscard]] bool built() const { return built_; }

private:
    std::string root_;
    int depth_;
    bool built_ = false;
};

// ---- The same everywhere.

// Which systems a table row holds on.
enum class On : std::uint8_t { Both, Posix, Windows };
[[nodiscard]] inline bool Holds(On on) {
    return on == On::Both || (on == On::Windows) == OnWindows;
}
// One value on POSIX, another on Windows: for the rows whose expectation differs.
template <class T> [[nodiscard]] T ByOs(T posix, T windows) {
    return OnWindows ? windows : posix;
}

// A UTF-8 literal whatever the program's encoding, for rows about UTF-8 itself.
[[nodiscard]] inline std::string U8(std::u8string_view text) {
    return {text.begin(), text.end()};
}

// The stand-in program built beside the tests (testhelper.cpp).
[[nodiscard]] inline std::string HelperProgram() {
    return ProgramDirOf(platform::ExecutablePath()) + MUZORAMA_TEST_HELPER;
}

// Test paths are written with '/': this gives them the system's separator.
[[nodiscard]] inline std::string Native(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c == '/') {
            c = PathDelim;
        }
    }
    return out;
}

// A fresh folder per test, removed with everything in it afterwards; in the system's temporary
// folder unless another is named.
class TempDir {
public:
    explicit TempDir(const std::filesystem::path& base = std::filesystem::temp_directory_path()) {
        namespace fs = std::filesystem;
        std::random_device seed;
        std::mt19937_64 random(seed());
        for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
            const fs::path candidate = base / ("muzorama-test-" + std::to_string(random()));
            if (fs::create_directory(candidate)) {
                path_ = candidate;
            }
        }
        if (path_.empty()) {
            throw std::runtime_error("cannot make a temporary folder");
        }
    }
    ~TempDir() {
        namespace fs = std::filesystem;
        std::error_code ec;
        // Give back permissions a test took away, or removal would fail.
        for (auto it =
                 fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (it->is_directory(ec) && !it->is_symlink(ec)) {
                fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
            }
        }
        fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
        RemoveTree(path_);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }
    // The folder in the program's text with one trailing separator, as it holds folders.
    [[nodiscard]] std::string slashed() const { return TextOf(path_) + PathDelim; }
    // A path inside, written with '/', in the program's text.
    [[nodiscard]] std::string Sub(std::string_view relative) const { return slashed() + Native(relative); }

private:
    std::filesystem::path path_;
};

inline void WriteBytes(const std::filesystem::path& file, const std::string& bytes) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    ASSERT_TRUE(out) << "cannot write " << file;
    out << bytes;
}
// The same for a path in the program's text.
inline void WriteBytes(const std::string& file, const std::string& bytes) {
    WriteBytes(PathOf(file), bytes);
}

inline std::string ReadBytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    EXPECT_TRUE(in) << "cannot read " << file;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
inline std::string ReadBytes(const std::string& file) {
    return ReadBytes(PathOf(file));
}

// A list's entries as strings of their own, to sort or to build messages with.
inline std::vector<std::string> Strings(const PathTable& list) {
    return std::vector<std::string>(list.begin(), list.end());
}
inline PathTable Sorted(const PathTable& list) {
    std::vector<std::string> strings = Strings(list);
    std::sort(strings.begin(), strings.end());
    return PathTable(strings.begin(), strings.end());
}

// The walk's tests share their fixture across files.
class Walk : public ::testing::Test {
protected:
    void File(const std::string& relative) { WriteBytes(dir.Sub(relative), ""); }
    PathTable Scan(const std::string& folder, const WalkCallback& onEntry = {}) {
        PathTable found;
        FindFilesRec("*.mp3", folder, true, found, onEntry);
        return found;
    }
    TempDir dir;
};
