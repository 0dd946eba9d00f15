// The walk's folders on Windows, listed by path in UTF-16.
#include "findlisting.h"
#include "platform.h"
#include "syspath.h"
#include "wide.h"

#include <cstdint>
#include <windows.h>

namespace platform {

namespace {

// An open folder of the walk: its path with a trailing separator. Windows lists by path, so
// there is nothing to keep open between opening and listing.
struct OpenFolder {
    std::wstring path;
};

const OpenFolder* Opened(std::intptr_t handle) {
    return reinterpret_cast<const OpenFolder*>(handle);
}

// The folder's volume and index, the identity that junctions and links lead back to, its
// change and write times, which move with every entry added, removed or renamed, and its
// attributes.
// 0, or the error.
DWORD Identify(const std::wstring& path, FolderId& id, std::uint64_t& changed, std::uint64_t& written,
               std::uint64_t& attributes) {
    const HANDLE folder = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (folder == INVALID_HANDLE_VALUE) {
        return ::GetLastError();
    }
    BY_HANDLE_FILE_INFORMATION info{};
    FILE_BASIC_INFO times{};
    const bool known = ::GetFileInformationByHandle(folder, &info) != 0 &&
                       ::GetFileInformationByHandleEx(folder, FileBasicInfo, &times, sizeof times) != 0;
    const DWORD err = known ? 0 : ::GetLastError();
    ::CloseHandle(folder);
    if (!known) {
        return err;
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return ERROR_DIRECTORY;
    }
    id = FolderId{info.dwVolumeSerialNumber,
                  (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
    changed = static_cast<std::uint64_t>(times.ChangeTime.QuadPart);
    written = static_cast<std::uint64_t>(times.LastWriteTime.QuadPart);
    attributes = info.dwFileAttributes;
    return 0;
}

} // namespace

void Folder::Close() {
    if (handle_ != -1) {
        delete Opened(handle_);
        handle_ = -1;
    }
}

namespace {

// path ends in a separator. Past MAX_PATH, with room for the "*" of the listing, only the long
// form opens.
template <class Stamp> int Open(std::wstring path, std::intptr_t& handle, FolderId& id, Stamp& stamp) {
    if (path.size() + 1 > PlainPathLimit) {
        path = LongForm(path);
    }
    if (const DWORD err = Identify(path, id, stamp.changed, stamp.written, stamp.attributes); err != 0) {
        return static_cast<int>(err);
    }
    handle = reinterpret_cast<std::intptr_t>(new OpenFolder{std::move(path)});
    return 0;
}

} // namespace

int Folder::OpenTop(const std::string& fullPath) {
    Close();
    std::wstring path = Wide(fullPath);
    if (path.empty() || (path.back() != L'\\' && path.back() != L'/')) {
        path += L'\\';
    }
    return Open(std::move(path), handle_, id_, stamp_);
}

int Folder::OpenChild(const Folder& parent, std::string_view name, bool /*stampFirst*/,
                      std::uint64_t /*listedNode*/) {
    // The folder is looked up by path and identified in one go, before it is listed.
    Close();
    if (parent.handle_ == -1) {
        return ERROR_INVALID_HANDLE;
    }
    return Open(Opened(parent.handle_)->path + Wide(name) + L'\\', handle_, id_, stamp_);
}

void Folder::Reserve(std::size_t /*folders*/) {
    // Windows holds nothing open for a folder of the walk.
}

bool Folder::Gone() const {
    // Nothing is held open here, so a folder made under the same name since is another one.
    FolderId now;
    Stamp stamp;
    return handle_ == -1 ||
           Identify(Opened(handle_)->path, now, stamp.changed, stamp.written, stamp.attributes) != 0 ||
           (id_ != FolderId{} && now != id_);
}

bool Folder::Unchanged(const Folder& /*parent*/, std::string_view /*name*/) const {
    // Windows looks every path up afresh, so the folder's own path is the way it is reached.
    FolderId now;
    Stamp stamp;
    return handle_ != -1 &&
           Identify(Opened(handle_)->path, now, stamp.changed, stamp.written, stamp.attributes) == 0 &&
           now == id_ && stamp == stamp_;
}

int Folder::List(Listing& out) const {
    out.Clear();
    if (handle_ == -1) {
        return ERROR_INVALID_HANDLE;
    }
    const std::wstring pattern = Opened(handle_)->path + L'*';
    HANDLE find = INVALID_HANDLE_VALUE;
    const DWORD err = ReadFindListing(
        [&](WIN32_FIND_DATAW& data) {
            find = ::FindFirstFileExW(pattern.c_str(), FindExInfoStandard, &data, FindExSearchNameMatch,
                                      nullptr, FIND_FIRST_EX_LARGE_FETCH);
            return find != INVALID_HANDLE_VALUE;
        },
        [&](WIN32_FIND_DATAW& data) { return ::FindNextFileW(find, &data) != 0; },
        // The listing's own short names: asking for each by its path would search the folder
        // once a name.
        [](const WIN32_FIND_DATAW& data) { return std::wstring(data.cAlternateFileName); }, out);
    if (find != INVALID_HANDLE_VALUE) {
        ::FindClose(find);
    }
    return static_cast<int>(err);
}

std::size_t Folder::OpenBudget() {
    return SIZE_MAX; // nothing of the system's is held for an open folder
}

bool Folder::Reportable(int err) {
    switch (static_cast<DWORD>(err)) {
    case 0:
    case ERROR_ACCESS_DENIED:
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_DIRECTORY:
        return false;
    default:
        return err != Skipped;
    }
}

int Folder::Missing() {
    return ERROR_PATH_NOT_FOUND;
}

void RaiseOpenFileLimit() {
    // Windows has no such limit for the walk's folders.
}

void RestoreOpenFileLimit(std::intptr_t /*process*/) {}

} // namespace platform
