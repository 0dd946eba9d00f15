// Windows: the program's text is 8-bit in the ANSI code page (1251 on the Russian systems the
// program is made for), and it reaches the system through the A functions. Only the walk
// lists in UTF-16, to see which names that text cannot hold.
#include "platform.h"

#include "errors.h"
#include "mysys.h"
#include "wide.h"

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
