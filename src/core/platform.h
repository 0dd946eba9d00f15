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
struct ListedEntry {
    std::string name;
    EntryKind kind;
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
// bounded by the system's path length.
class Folder {
public:
    Folder() = default;
    ~Folder() { Close(); }
    Folder(Folder&& other) noexcept : handle_(std::exchange(other.handle_, -1)), id_(other.id_) {}
    Folder& operator=(Folder&& other) noexcept {
        if (this != &other) {
            Close();
            handle_ = std::exchange(other.handle_, -1);
            id_ = other.id_;
        }
        return *this;
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    bool OpenTop(const std::string& fullPath);
    bool OpenChild(const Folder& parent, const std::string& name, const std::string& fullPath);
    // Every entry but "." and "..", in listing order; links resolved to what they lead to.
    bool List(std::vector<ListedEntry>& out) const;
    [[nodiscard]] FolderId Id() const { return id_; }
    // True once the folder has been removed (or moved away) since it was opened.
    [[nodiscard]] bool Gone() const;

private:
    void Close();

    std::intptr_t handle_ = -1;
    FolderId id_;
};

// Starts the system's opener on the document in folder, detached. True when started.
bool OpenDocument(const std::string& document, const std::string& params, const std::string& folder);

[[nodiscard]] std::uint64_t ClockSeed();

} // namespace platform
