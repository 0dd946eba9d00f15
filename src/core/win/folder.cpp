// The walk's folders on Windows, listed by path in UTF-16.
#include "findlisting.h"
#include "platform.h"
#include "wide.h"

#include <windows.h>

namespace platform {

namespace {

// "C:\x" as "\\?\C:\x" and "\\server\share" as "\\?\UNC\server\share": the forms that no
// length limit applies to. The path must be absolute and normalised, as the walk's are.
template <class Char> std::basic_string<Char> Extended(std::basic_string_view<Char> path) {
    const auto is = [&](std::size_t at, char c) { return at < path.size() && path[at] == Char(c); };
    std::basic_string<Char> out;
    if (is(0, '\\') && is(1, '\\')) {
        if (is(2, '?') || is(2, '.')) {
            return std::basic_string<Char>(path); // already a long or a device path
        }
        for (const char c : std::string_view("\\\\?\\UNC")) {
            out += Char(c);
        }
        out.append(path.substr(1));
        return out;
    }
    for (const char c : std::string_view("\\\\?\\")) {
        out += Char(c);
    }
    out.append(path);
    return out;
}

} // namespace

const std::size_t PlainPathLimit = MAX_PATH - 1;

std::string LongPathForm(std::string_view path) {
    return Extended(path);
}

namespace {

// An open folder of the walk: the pattern that lists it. Windows lists by path, so there is
// nothing to keep open between opening and listing.
struct OpenFolder {
    std::wstring pattern;
};

OpenFolder* Opened(std::intptr_t handle) {
    return reinterpret_cast<OpenFolder*>(handle);
}

// The folder's volume and index, the identity that junctions and links lead back to.
bool Identify(const std::wstring& path, FolderId& id) {
    const HANDLE folder = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (folder == INVALID_HANDLE_VALUE) {
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    const bool known = ::GetFileInformationByHandle(folder, &info) != 0;
    ::CloseHandle(folder);
    if (!known || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return false;
    }
    id = FolderId{info.dwVolumeSerialNumber,
                  (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
    return true;
}

bool Open(const std::string& fullPath, std::intptr_t& handle, FolderId& id) {
    std::wstring path = Wide(fullPath);
    if (path.empty() || (path.back() != L'\\' && path.back() != L'/')) {
        path += L'\\';
    }
    // Past MAX_PATH, with room for the "*" of the listing, only the long form opens.
    if (path.size() + 1 > PlainPathLimit) {
        path = Extended<wchar_t>(path);
    }
    if (!Identify(path, id)) {
        return false;
    }
    handle = reinterpret_cast<std::intptr_t>(new OpenFolder{path + L'*'});
    return true;
}

} // namespace

void Folder::Close() {
    if (handle_ != -1) {
        delete Opened(handle_);
        handle_ = -1;
    }
}

bool Folder::OpenTop(const std::string& fullPath) {
    Close();
    return Open(fullPath, handle_, id_);
}

bool Folder::OpenChild(const Folder& /*parent*/, const std::string& /*name*/, const std::string& fullPath) {
    Close();
    return Open(fullPath, handle_, id_);
}

bool Folder::Gone() const {
    if (handle_ == -1) {
        return true;
    }
    std::wstring folder = Opened(handle_)->pattern;
    folder.pop_back(); // the '*'
    // Nothing is held open here, so a folder made under the same name since is another one.
    FolderId now;
    return !Identify(folder, now) || (id_ != FolderId{} && now != id_);
}

bool Folder::List(std::vector<ListedEntry>& out) const {
    out.clear();
    if (handle_ == -1) {
        return false;
    }
    HANDLE find = INVALID_HANDLE_VALUE;
    const bool listed = ReadFindListing(
        [&](WIN32_FIND_DATAW& data) {
            find = ::FindFirstFileExW(Opened(handle_)->pattern.c_str(), FindExInfoBasic, &data,
                                      FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
            return find != INVALID_HANDLE_VALUE;
        },
        [&](WIN32_FIND_DATAW& data) { return ::FindNextFileW(find, &data) != 0; }, out);
    if (find != INVALID_HANDLE_VALUE) {
        ::FindClose(find);
    }
    return listed;
}

} // namespace platform
