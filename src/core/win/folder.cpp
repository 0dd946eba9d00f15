// The walk's folders on Windows, listed by path in UTF-16.
#include "platform.h"
#include "wide.h"

#include <windows.h>

namespace platform {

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
    if (!Identify(path, id)) {
        return false;
    }
    if (path.empty() || (path.back() != L'\\' && path.back() != L'/')) {
        path += L'\\';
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
    WIN32_FIND_DATAW data;
    const HANDLE find = ::FindFirstFileExW(Opened(handle_)->pattern.c_str(), FindExInfoBasic, &data,
                                           FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE) {
        // An empty drive root has not even "." and "..".
        return ::GetLastError() == ERROR_FILE_NOT_FOUND;
    }
    std::string name;
    do {
        const wchar_t* wide = data.cFileName;
        if (wide[0] == L'.' && (wide[1] == L'\0' || (wide[1] == L'.' && wide[2] == L'\0'))) {
            continue;
        }
        if (!Narrow(wide, name)) {
            continue;
        }
        const EntryKind kind =
            (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? EntryKind::Folder : EntryKind::File;
        out.push_back(ListedEntry{name, kind});
    } while (::FindNextFileW(find, &data) != 0);
    const DWORD err = ::GetLastError();
    ::FindClose(find);
    return err == ERROR_NO_MORE_FILES;
}

} // namespace platform
