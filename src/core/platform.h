#pragma once

// What differs between systems, one implementation file per system (linux/, win/).
// The logic files call only these. ReadFile, ReplacementFile and RemoveTemporariesOf are
// written once, in files.cpp, over the system calls declared after them.

#include "errors.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

// The running executable's full path; "" when it cannot be found, and then problem says why.
[[nodiscard]] std::string ExecutablePath(ExePathProblem& problem);
[[nodiscard]] std::string ExecutablePath();
[[nodiscard]] std::string CurrentFolder(); // ends without a separator; "" when unknown
// The path resolved against the current folder when it is relative, and on Windows
// normalised as the system opens it ("/", "." and ".."); "" when that fails.
[[nodiscard]] std::string AbsolutePath(const std::string& path);
// The length of the root the path starts with, which is there or not and is never made: "/";
// on Windows "C:\", "\\server\share\" and their long forms. 0 for a relative path.
[[nodiscard]] std::size_t RootLength(std::string_view path);

[[nodiscard]] bool IsFile(const std::string& path);
[[nodiscard]] bool IsFolder(const std::string& path);
bool MakeFolder(const std::string& path);

// Reads into from offset on, up to bytes of them; fewer only at the end of the file. Any number
// of threads may read one file so at once. Throws OpenFileError.
using ReadAtFunction = std::function<std::size_t(char* into, std::size_t bytes, std::uint64_t offset)>;

// Hands the file to consume a slice at a time until the end or until consume returns false;
// throws OpenFileError. sized, when given, is told the file's size first where the system knows
// it, a hint as the file may change while it is read, with a way to read the file at any
// offset: it returns how many bytes from the start it took itself, and consume is handed the
// rest (what the file grew by).
using SizedFunction = std::function<std::uint64_t(std::uint64_t bytes, const ReadAtFunction& readAt)>;
void ReadFile(const std::string& path, const std::function<bool(std::string_view slice)>& consume,
              const SizedFunction& sized = {});

// A file written beside its target and moved over it on Commit; until then the target is
// untouched, and a file not committed is removed. A target that is a link is replaced where
// the link leads, so the link stays; the new file keeps the old one's permission bits. A
// target another program holds open is waited for a moment. Every failure throws
// CreateFileError naming the target as given.
class ReplacementFile {
public:
    explicit ReplacementFile(std::string target);
    ~ReplacementFile();
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;

    void Write(std::string_view bytes);
    void Commit();

private:
    [[noreturn]] void Fail(int err);

    std::string target_;      // as given, for the message
    std::string destination_; // where the new file goes: the target, or where its link leads
    std::string temp_;
    std::intptr_t handle_ = -1;
};

// Removes the temporaries that interrupted replacements of target left beside it (where it,
// or its link, leads); a temporary a replacement under way holds is left alone.
void RemoveTemporariesOf(const std::string& target);

// ---- The system calls under ReadFile and ReplacementFile. err is the system's error code
// (errno; GetLastError's on Windows); a handle is -1 when there is none.

// The system's text for err, without a final full stop.
[[nodiscard]] std::string ErrorText(int err);
[[nodiscard]] bool AlreadyExists(int err);
// err came of another program having target open in a way that keeps it from being
// replaced: worth a wait.
[[nodiscard]] bool InUse(const std::string& target, int err);

[[nodiscard]] std::intptr_t OpenToRead(const std::string& path, int& err);
// Bytes read, 0 at the end, -1 on failure.
[[nodiscard]] std::int64_t ReadSome(std::intptr_t file, char* buffer, std::size_t size, int& err);
// The same from offset on, leaving the file's position alone: any number of threads at once.
[[nodiscard]] std::int64_t ReadSomeAt(std::intptr_t file, char* buffer, std::size_t size,
                                      std::uint64_t offset, int& err);
// The size of an open file in bytes; -1 when the system cannot tell (a pipe, a device).
[[nodiscard]] std::int64_t FileSize(std::intptr_t file);
void CloseFile(std::intptr_t file);

// Creates path, which must not exist, for writing, held from before its name appears so that
// no other replacement or clean-up takes it; with the permission bits of likeFile when that is
// a file and the file system keeps them.
[[nodiscard]] std::intptr_t CreateNew(const std::string& path, const std::string& likeFile, int& err);
bool WriteAll(std::intptr_t file, std::string_view bytes, int& err);
// Puts the data on disk.
bool Flush(std::intptr_t file, int& err);
// The system moves a file this program holds open: a replacement then keeps its temporary
// held until the move is done. Where it does not, the temporary is closed before the move.
extern const bool MovesHeldFiles;
// Moves from over to in one step, and makes the move itself last.
bool MoveOver(const std::string& from, const std::string& to, int& err);
void RemoveFile(const std::string& path);
// Removes a file unless some replacement holds it; false when it stays.
bool RemoveUnheld(const std::string& path);
// Where a write to path belongs: a link followed to a file, or to a name not there yet, in
// an existing folder; anything else (a link to a folder or a device, a loop) is path itself.
[[nodiscard]] std::string WriteTarget(const std::string& path);
// Fills out from the system's source of random bytes; false when it has none to give.
bool RandomBytes(void* out, std::size_t size);

enum class EntryKind : std::uint8_t { Folder, File, Other };

// One folder's entries in listing order. The names lie back to back in one buffer, each
// followed by a zero byte, so that none is a string of its own.
class Listing {
public:
    // node: the entry's node number where the system's listing gives it, else 0.
    void Add(std::string_view name, EntryKind kind, std::uint64_t node = 0);
    // An entry that cannot be listed: the program's text cannot hold its name and the system
    // gives no other (Windows: no short name). Kept apart, by its name with '?' for each
    // character the text lacks, for the walk to tell of.
    void AddUnnamed(std::string_view markedName, EntryKind kind) { unnamed_.emplace_back(markedName, kind); }
    void Clear();
    [[nodiscard]] std::size_t size() const { return entries_.size(); }
    [[nodiscard]] std::string_view Name(std::size_t i) const {
        return {names_.data() + entries_[i].offset, entries_[i].size};
    }
    [[nodiscard]] EntryKind Kind(std::size_t i) const { return entries_[i].kind; }
    [[nodiscard]] std::uint64_t NodeOf(std::size_t i) const { return entries_[i].node; }
    [[nodiscard]] const std::vector<std::pair<std::string, EntryKind>>& Unnamed() const { return unnamed_; }
    [[nodiscard]] std::size_t Bytes() const {
        return names_.capacity() + entries_.capacity() * sizeof(Entry);
    }

private:
    struct Entry {
        std::uint32_t offset;
        std::uint16_t size;
        EntryKind kind;
        std::uint64_t node;
    };
    std::string names_;
    std::vector<Entry> entries_;
    std::vector<std::pair<std::string, EntryKind>> unnamed_;
};

struct FolderId {
    std::uint64_t device = 0;
    std::uint64_t node = 0;
    bool operator==(const FolderId&) const = default;
};

// Windows opens a path longer than this only in its long form, "\\?\C:\..." (MAX_PATH
// less the terminator); POSIX has no such limit.
extern const std::size_t PlainPathLimit;
// The path in the form the system opens whatever its length (itself on POSIX).
[[nodiscard]] std::string LongPathForm(std::string_view path);

// An open folder of the walk. Children open relative to their parent, so depth is not
// bounded by the system's path length. Any thread may use a folder; one at a time changes it.
// Opening and listing give 0, or the system's error code (errno; GetLastError's on Windows).
class Folder {
public:
    // Opening's answer for a folder not to be entered, with no error: one of the kernel's own
    // file systems (proc, sysfs and the like), which are endless and hold no music.
    static constexpr int Skipped = -1;

    Folder() = default;
    ~Folder() { Close(); }
    Folder(Folder&& other) noexcept
        : handle_(std::exchange(other.handle_, -1)), id_(other.id_), stamp_(other.stamp_),
          fills_(other.fills_), listsNodes_(other.listsNodes_), onlyByEntry_(other.onlyByEntry_) {}
    Folder& operator=(Folder&& other) noexcept {
        if (this != &other) {
            Close();
            handle_ = std::exchange(other.handle_, -1);
            id_ = other.id_;
            stamp_ = other.stamp_;
            fills_ = other.fills_;
            listsNodes_ = other.listsNodes_;
            onlyByEntry_ = other.onlyByEntry_;
        }
        return *this;
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    // By its full path, of any length: the top, or a folder whose parent is not kept open.
    [[nodiscard]] int OpenTop(const std::string& fullPath);
    // name is one of parent's listed names (a zero byte follows it); parent is open.
    // stampFirst: what Unchanged compares is taken before the folder is opened, for a listing
    // that is checked later. listedNode: the entry's node number from parent's listing, or 0;
    // where the system's listings give a folder's own, the folder is then identified by it,
    // and what Unchanged compares is not taken (give 0 for a folder that may be checked so).
    [[nodiscard]] int OpenChild(const Folder& parent, std::string_view name, bool stampFirst = false,
                                std::uint64_t listedNode = 0);
    // Every entry but "." and "..", in listing order; links resolved to what they lead to. An
    // error halfway keeps what came before it; a folder removed before it was read is empty.
    [[nodiscard]] int List(Listing& out) const;
    [[nodiscard]] bool IsOpen() const { return handle_ != -1; }
    // Lets the system's handle go; Id and what Unchanged compares stay.
    void Close();
    [[nodiscard]] FolderId Id() const { return id_; }
    // True when opened by OpenChild where the system tells that no link or mount led there: a
    // tree's one entry for the folder is then the only way to it, within its parent's mount.
    [[nodiscard]] bool OnlyByEntry() const { return onlyByEntry_; }
    // True once the folder has been removed (or moved away) since it was opened; it is open.
    [[nodiscard]] bool Gone() const;
    // True while name in parent (open) still leads to this folder as it was when opened:
    // reachable, neither its entries nor its permissions changed since. A listing taken after
    // opening is then what opening and listing it now would give.
    [[nodiscard]] bool Unchanged(const Folder& parent, std::string_view name) const;

    // Readies the process to hold that many more folders open at once, or as many as it may.
    // Done before other threads open folders: on Linux the table of descriptors then grows
    // without stalling every thread.
    static void Reserve(std::size_t folders);
    // How many folders the walk may keep open at once, leaving the rest of the process room.
    [[nodiscard]] static std::size_t OpenBudget();
    // An error the user is told of: not a lack of permission (the folder's owner chose not to
    // share it), nor a folder removed or replaced by a file since it was listed.
    [[nodiscard]] static bool Reportable(int err);
    // The error of a folder that is not there.
    [[nodiscard]] static int Missing();

private:
    // What Unchanged compares, as the system gives it.
    struct Stamp {
#ifdef _WIN32
        std::uint64_t changed = 0; // change time, 100 ns units
        std::uint64_t written = 0; // last write time
        std::uint64_t attributes = 0;
#else
        std::uint64_t changedSeconds = 0; // ctime: entries, mode, owner or links changed
        std::uint64_t changedNanoseconds = 0;
        std::uint64_t ownerAndMode = 0;  // uid << 32 | mode
        std::uint64_t groupAndLinks = 0; // gid << 32 | link count
#endif
        bool operator==(const Stamp&) const = default;
    };

    std::intptr_t handle_ = -1;
    FolderId id_;
    Stamp stamp_;
    bool fills_ = false;      // POSIX: a short read of the listing is its end
    bool listsNodes_ = false; // POSIX: a listing gives each subfolder's own node number
    bool onlyByEntry_ = false;
};

// Raises the process's limit of open files as far as it may go, once, so that the walk can
// keep deep trees open; a program started later is given the limit as it was.
void RaiseOpenFileLimit();
// Gives a process this one started the limit of open files it would have had without that.
void RestoreOpenFileLimit(std::intptr_t process);

// ---- The system calls under the launcher (launcher.cpp).

// Hands the document, an existing file, to the system's shell with folder (existing, or "")
// as its working folder; throws LaunchError when the shell cannot open it. False where the
// system has no such shell (Linux): the launcher then runs the desktop's opener program.
bool ShellOpen(const std::string& document, const std::string& params, const std::string& folder);
// An executable file this process may run.
[[nodiscard]] bool IsProgram(const std::string& path);

struct ProgramAnswer {
    int exitCode;
    std::string output; // its standard output, the first 64 KB
};
// Runs program with args in folder ("" for ours) and waits for it; nothing when it cannot be
// started, does not end by itself, or is not done within patience (then it is stopped with
// all it started).
[[nodiscard]] std::optional<ProgramAnswer> AskProgram(const std::string& program,
                                                      const std::vector<std::string>& args,
                                                      const std::string& folder,
                                                      std::chrono::milliseconds patience);

struct StartedProgram {
    enum State : std::uint8_t { NotStarted, Running, Ended } state = NotStarted;
    int error = 0;    // NotStarted: the system's error code
    int exitCode = 0; // Ended: its exit code, or 128 + the signal that ended it
    std::string said; // Ended: its error output, the first 16 KB
};
// Starts program with args in folder, detached from this process (it outlives it and gets
// nothing of it open), and waits for it up to verdict; one still running then is reaped
// whenever it ends.
[[nodiscard]] StartedProgram StartProgram(const std::string& program, const std::vector<std::string>& args,
                                          const std::string& folder, std::chrono::milliseconds verdict);

[[nodiscard]] std::uint64_t ClockSeed();

// Whether the system's players read a playlist in another text than the program's: on a
// Windows whose ANSI code page is not 1251. Never on POSIX.
[[nodiscard]] bool PlayersReadOtherText();
// Playlist paths as such a player reads them: each folder or file name that its code page
// would read otherwise by its short (8.3) name, in that code page. A name with no short name
// the code page holds stays as it is.
void ForPlayers(std::vector<std::string>& paths);

// Memory for the big lists: a block of bytes that grows without being copied where the system
// can move pages, and that large pages back where the system has them, so filling a block of
// a hundred megabytes costs fifty faults rather than twenty-five thousand. Resizing keeps the
// first bytes and gives the block's new place, or nullptr with the old block untouched when
// there is no memory; bytes 0 frees. Every call gives the block's size from the last one.
[[nodiscard]] void* ResizeBlock(void* block, std::size_t oldBytes, std::size_t newBytes) noexcept;

} // namespace platform
