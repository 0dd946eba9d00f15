#pragma once

// What differs between systems, one implementation file per system (posix/, win/).
// The logic files call only these.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

[[nodiscard]] std::string ExecutablePath();
[[nodiscard]] std::string CurrentFolder(); // ends without a separator; "" when unknown
// The path resolved against the current folder when it is relative; "" when that fails.
[[nodiscard]] std::string AbsolutePath(const std::string& path);

[[nodiscard]] bool IsFile(const std::string& path);
[[nodiscard]] bool IsFolder(const std::string& path);
bool MakeFolder(const std::string& path);

// Hands the file to consume a slice at a time until the end or until consume returns false;
// throws OpenFileError.
void ReadFile(const std::string& path, const std::function<bool(std::string_view slice)>& consume);

// A file written beside its target and moved over it on Commit; until then the target is
// untouched, and a file not committed is removed. Every failure throws CreateFileError.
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

    std::string target_;
    std::string temp_;
    std::intptr_t handle_ = -1;
};

enum class EntryKind : std::uint8_t { Folder, File, Other };

// One folder's entries in listing order. The names lie back to back in one buffer, each
// followed by a zero byte, so that none is a string of its own.
class Listing {
public:
    void Add(std::string_view name, EntryKind kind);
    void Clear();
    [[nodiscard]] std::size_t size() const { return entries_.size(); }
    [[nodiscard]] std::string_view Name(std::size_t i) const {
        return {names_.data() + entries_[i].offset, entries_[i].size};
    }
    [[nodiscard]] EntryKind Kind(std::size_t i) const { return entries_[i].kind; }
    [[nodiscard]] std::size_t Bytes() const {
        return names_.capacity() + entries_.capacity() * sizeof(Entry);
    }

private:
    struct Entry {
        std::uint32_t offset;
        std::uint16_t size;
        EntryKind kind;
    };
    std::string names_;
    std::vector<Entry> entries_;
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
class Folder {
public:
    Folder() = default;
    ~Folder() { Close(); }
    Folder(Folder&& other) noexcept
        : handle_(std::exchange(other.handle_, -1)), id_(other.id_), stamp_(other.stamp_),
          fills_(other.fills_) {}
    Folder& operator=(Folder&& other) noexcept {
        if (this != &other) {
            Close();
            handle_ = std::exchange(other.handle_, -1);
            id_ = other.id_;
            stamp_ = other.stamp_;
            fills_ = other.fills_;
        }
        return *this;
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    // False when the folder cannot be entered: missing, no access, no folder, or one of the
    // kernel's own file systems (proc, sysfs and the like), which are endless and hold no music.
    bool OpenTop(const std::string& fullPath);
    // name is one of parent's listed names (a zero byte follows it). stampFirst: what
    // Unchanged compares is taken before the folder is opened, for a listing that is checked
    // later.
    bool OpenChild(const Folder& parent, std::string_view name, bool stampFirst = false);
    // Every entry but "." and "..", in listing order; links resolved to what they lead to.
    // An error halfway keeps what came before it; false when nothing could be read.
    bool List(Listing& out) const;
    void Close();
    [[nodiscard]] FolderId Id() const { return id_; }
    // True once the folder has been removed (or moved away) since it was opened.
    [[nodiscard]] bool Gone() const;
    // Readies the process to hold that many more folders open at once. Done before other
    // threads open folders: on Linux the table of descriptors then grows without stalling
    // every thread.
    static void Reserve(std::size_t folders);
    // True while name in parent (as this folder was opened) still leads to this folder as it
    // was then: reachable, neither its entries nor its permissions changed since. A listing
    // taken after opening is then what opening and listing it now would give.
    [[nodiscard]] bool Unchanged(const Folder& parent, std::string_view name) const;

private:
    // What Unchanged compares: change time, mode, owner, link count, as the system gives them.
    struct Stamp {
        std::uint64_t a = 0;
        std::uint64_t b = 0;
        std::uint64_t c = 0;
        std::uint64_t d = 0;
        bool operator==(const Stamp&) const = default;
    };

    std::intptr_t handle_ = -1;
    FolderId id_;
    Stamp stamp_;
    bool fills_ = false; // POSIX: a short read of the listing is its end
};

// Starts the system's opener on the document in folder, detached. True when started.
bool OpenDocument(const std::string& document, const std::string& params, const std::string& folder);

[[nodiscard]] std::uint64_t ClockSeed();

} // namespace platform
