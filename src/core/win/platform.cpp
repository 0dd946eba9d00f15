// Windows: the program's text is 8-bit in the ANSI code page (1251 on the Russian systems the
// program is made for), and it reaches the system through the A functions. Only the walk
// lists in UTF-16, to see which names that text cannot hold.
#include "platform.h"

#include "errors.h"
#include "mysys.h"

#include <algorithm>
#include <cwchar>
#include <objbase.h>
#include <shellapi.h>
#include <windows.h>

const char PathDelim = '\\';

namespace platform {

namespace {

// The system's text for an error, without the full stop and break it ends in: the error box
// adds its own stop, and the POSIX reasons have none either.
std::string Reason(DWORD err) {
    char* text = nullptr;
    const DWORD n = ::FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                         FORMAT_MESSAGE_IGNORE_INSERTS,
                                     nullptr, err, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string reason = n != 0 ? std::string(text, n) : "System error " + std::to_string(err);
    ::LocalFree(text);
    while (!reason.empty() && (static_cast<unsigned char>(reason.back()) <= 32 || reason.back() == '.')) {
        reason.pop_back();
    }
    return reason;
}

HANDLE Handle(std::intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

// The conversion the A functions make, so a path means here what it means to them.
std::wstring Wide(std::string_view text) {
    if (text.empty()) {
        return {};
    }
    const int size = static_cast<int>(text.size());
    const int n = ::MultiByteToWideChar(CP_ACP, 0, text.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_ACP, 0, text.data(), size, wide.data(), n);
    return wide;
}

// A name in the program's text, or false when some character of it has no exact equivalent
// there: the A listing would give a '?' or a look-alike ("Łódź" as "Lodz"), a path that opens
// nothing or another file.
bool Narrow(const wchar_t* name, std::string& out) {
    const UINT codePage = ::GetACP();
    const bool utf8 = codePage == CP_UTF8; // takes neither the flag nor the default-character test
    const DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
    BOOL usedDefault = FALSE;
    BOOL* const defaulted = utf8 ? nullptr : &usedDefault;
    const int length = static_cast<int>(std::wcslen(name));
    const int n = ::WideCharToMultiByte(codePage, flags, name, length, nullptr, 0, nullptr, defaulted);
    if (n <= 0 || usedDefault) {
        return false;
    }
    out.resize(static_cast<std::size_t>(n));
    ::WideCharToMultiByte(codePage, flags, name, length, out.data(), n, nullptr, defaulted);
    // Some code pages map a few characters one way only: the name must come back as it was.
    return !usedDefault && Wide(out) == name;
}

} // namespace

std::string ExecutablePath() {
    std::string buffer(MAX_PATH, '\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) {
            return {};
        }
        if (n < buffer.size()) {
            buffer.resize(n);
            return buffer;
        }
        if (buffer.size() >= 32768) {
            return {};
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::string CurrentFolder() {
    const DWORD size = ::GetCurrentDirectoryA(0, nullptr);
    if (size == 0) {
        return {};
    }
    std::string buffer(size, '\0');
    const DWORD n = ::GetCurrentDirectoryA(size, buffer.data());
    if (n == 0 || n >= size) {
        return {};
    }
    buffer.resize(n);
    return buffer;
}

namespace {

bool IsAbsolute(std::string_view path) {
    if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
        return true; // \\server\share
    }
    const bool drive = path.size() >= 2 && path[1] == ':' &&
                       ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
    // A bare "D:" counts: the walk gives it its separator, and D:\ is what the user meant.
    return drive && (path.size() == 2 || IsSeparator(path[2]));
}

} // namespace

std::string AbsolutePath(const std::string& path) {
    if (IsAbsolute(path)) {
        return path;
    }
    // "\Music" and "D:Music" need the system's own rules, not a plain join.
    const DWORD size = ::GetFullPathNameA(path.c_str(), 0, nullptr, nullptr);
    if (size == 0) {
        return {};
    }
    std::string buffer(size, '\0');
    const DWORD n = ::GetFullPathNameA(path.c_str(), size, buffer.data(), nullptr);
    if (n == 0 || n >= size) {
        return {};
    }
    buffer.resize(n);
    return buffer;
}

bool IsFile(const std::string& path) {
    const DWORD attributes = ::GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool IsFolder(const std::string& path) {
    const DWORD attributes = ::GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool MakeFolder(const std::string& path) {
    return ::CreateDirectoryA(path.c_str(), nullptr) != 0 ||
           (::GetLastError() == ERROR_ALREADY_EXISTS && IsFolder(path));
}

void ReadFile(const std::string& path, const std::function<bool(std::string_view)>& consume) {
    const HANDLE file =
        ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD err = ::GetLastError();
        throw OpenFileError(path, Reason(err));
    }
    const struct Closer {
        HANDLE file;
        ~Closer() { ::CloseHandle(file); }
    } closer{file};
    std::string slice(std::size_t{1} << 20, '\0');
    for (;;) {
        DWORD n = 0;
        if (::ReadFile(file, slice.data(), static_cast<DWORD>(slice.size()), &n, nullptr) == 0) {
            const DWORD err = ::GetLastError();
            throw OpenFileError(path, Reason(err));
        }
        if (n == 0 || !consume(std::string_view(slice.data(), n))) {
            return;
        }
    }
}

ReplacementFile::ReplacementFile(std::string target) : target_(std::move(target)) {
    // Beside the target, so that the move stays on one volume and can replace it whole.
    const std::size_t slash = target_.find_last_of("\\/");
    const std::string folder = slash == std::string::npos ? std::string() : target_.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? target_ : target_.substr(slash + 1);
    static unsigned counter = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp_ = folder + "." + name + "." + std::to_string(::GetCurrentProcessId()) + "-" +
                std::to_string(++counter) + ".tmp";
        // Plain attributes: the moved file keeps them, so nothing hidden or temporary here.
        const HANDLE file = ::CreateFileA(temp_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                          FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            handle_ = reinterpret_cast<std::intptr_t>(file);
            return;
        }
        const DWORD err = ::GetLastError();
        if (err != ERROR_FILE_EXISTS && err != ERROR_ALREADY_EXISTS) {
            temp_.clear();
            Fail(static_cast<int>(err));
        }
    }
    temp_.clear();
    Fail(ERROR_FILE_EXISTS);
}

ReplacementFile::~ReplacementFile() {
    if (handle_ != -1) {
        ::CloseHandle(Handle(handle_));
    }
    if (!temp_.empty()) {
        ::DeleteFileA(temp_.c_str());
    }
}

void ReplacementFile::Fail(int err) {
    if (handle_ != -1) {
        ::CloseHandle(Handle(handle_));
        handle_ = -1;
    }
    if (!temp_.empty()) {
        ::DeleteFileA(temp_.c_str());
        temp_.clear();
    }
    throw CreateFileError(target_, Reason(static_cast<DWORD>(err)));
}

void ReplacementFile::Write(std::string_view bytes) {
    while (!bytes.empty()) {
        const DWORD slice = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), DWORD{1} << 30));
        DWORD n = 0;
        if (::WriteFile(Handle(handle_), bytes.data(), slice, &n, nullptr) == 0) {
            Fail(static_cast<int>(::GetLastError()));
        }
        bytes.remove_prefix(n);
    }
}

void ReplacementFile::Commit() {
    // The data must be on disk before the name points at it, or a crash could leave the
    // target empty.
    if (::FlushFileBuffers(Handle(handle_)) == 0) {
        Fail(static_cast<int>(::GetLastError()));
    }
    const HANDLE file = Handle(handle_);
    handle_ = -1;
    if (::CloseHandle(file) == 0) {
        Fail(static_cast<int>(::GetLastError()));
    }
    if (::MoveFileExA(temp_.c_str(), target_.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) ==
        0) {
        Fail(static_cast<int>(::GetLastError()));
    }
    temp_.clear();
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

bool OpenDocument(const std::string& document, const std::string& params, const std::string& folder) {
    // The shell would start the player in some other folder instead: refuse, as POSIX does.
    if (!folder.empty() && !IsFolder(folder)) {
        return false;
    }
    // Some associations are shell extensions that need COM on the calling thread.
    const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    const HINSTANCE result =
        ::ShellExecuteA(nullptr, "open", document.c_str(), params.empty() ? nullptr : params.c_str(),
                        folder.empty() ? nullptr : folder.c_str(), SW_SHOWNORMAL);
    if (SUCCEEDED(com)) {
        ::CoUninitialize();
    }
    return reinterpret_cast<INT_PTR>(result) > 32;
}

std::uint64_t ClockSeed() {
    LARGE_INTEGER counter{};
    const std::uint64_t clock = ::QueryPerformanceCounter(&counter) != 0
                                    ? static_cast<std::uint64_t>(counter.QuadPart)
                                    : static_cast<std::uint64_t>(::GetTickCount());
    return clock ^ (static_cast<std::uint64_t>(::GetCurrentProcessId()) * 0x9E3779B97F4A7C15ULL);
}

} // namespace platform
