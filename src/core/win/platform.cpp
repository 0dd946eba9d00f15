// Windows: the program's text is Windows-1251 whatever the system's ANSI code page, so it
// reaches the system only through the W functions, converted in wide.h.
#include "platform.h"

#include "errors.h"
#include "mysys.h"
#include "wide.h"

#include <algorithm>
#include <windows.h>
// These build on windows.h.
#include <bcrypt.h>
#include <objbase.h>
#include <shellapi.h>

const char PathDelim = '\\';

namespace platform {

namespace {

HANDLE Handle(std::intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

// A path the system gives in UTF-16, in the program's text; "" when that cannot hold it.
// get is asked with a buffer and its size in characters and gives the length, or the size it
// needs when the buffer is short, or 0 on failure.
template <class Get> std::string SystemPath(Get get) {
    std::wstring buffer(MAX_PATH, L'\0');
    for (int attempt = 0; attempt < 4; ++attempt) {
        const DWORD n = get(buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) {
            return {};
        }
        if (n < buffer.size()) {
            buffer.resize(n);
            std::string path;
            return Narrow(buffer, path) ? path : std::string();
        }
        buffer.resize(n);
    }
    return {};
}

DWORD Attributes(const std::string& path) {
    return ::GetFileAttributesW(Wide(path).c_str());
}

} // namespace

std::string ErrorText(int err) {
    wchar_t* text = nullptr;
    const DWORD n = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(err), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string reason =
        n != 0 ? NarrowMarked(std::wstring_view(text, n)) : "System error " + std::to_string(err);
    ::LocalFree(text);
    // Without the full stop and break it ends in: the error box adds its own stop, and the
    // POSIX reasons have none either.
    while (!reason.empty() && (static_cast<unsigned char>(reason.back()) <= 32 || reason.back() == '.')) {
        reason.pop_back();
    }
    return reason;
}

std::string ExecutablePath(ExePathProblem& problem) {
    // GetModuleFileNameW cuts the name to the buffer and says so only by filling it.
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) {
            problem = ExePathProblem::Unknown;
            return {};
        }
        if (n < buffer.size()) {
            buffer.resize(n);
            break;
        }
        if (buffer.size() >= 32768) {
            problem = ExePathProblem::TooLong;
            return {};
        }
        buffer.resize(buffer.size() * 2);
    }
    std::string path;
    if (!Narrow(buffer, path)) {
        problem = ExePathProblem::NotInText;
        return {};
    }
    return path;
}

std::string ExecutablePath() {
    ExePathProblem ignored{};
    return ExecutablePath(ignored);
}

std::string CurrentFolder() {
    return SystemPath([](wchar_t* buffer, DWORD size) { return ::GetCurrentDirectoryW(size, buffer); });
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
    const std::wstring wide = Wide(path);
    return SystemPath(
        [&](wchar_t* buffer, DWORD size) { return ::GetFullPathNameW(wide.c_str(), size, buffer, nullptr); });
}

bool IsFile(const std::string& path) {
    const DWORD attributes = Attributes(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool IsFolder(const std::string& path) {
    const DWORD attributes = Attributes(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool MakeFolder(const std::string& path) {
    return ::CreateDirectoryW(Wide(path).c_str(), nullptr) != 0 ||
           (::GetLastError() == ERROR_ALREADY_EXISTS && IsFolder(path));
}

bool AlreadyExists(int err) {
    return err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS;
}

bool InUse(const std::string& target, int err) {
    if (err == ERROR_SHARING_VIOLATION || err == ERROR_LOCK_VIOLATION) {
        return true;
    }
    // A file open without delete sharing cannot be replaced, and Windows says access denied;
    // but it says so for a folder or a read-only file in the way too, which no wait mends.
    const DWORD attributes = Attributes(target);
    return err == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) == 0;
}

std::intptr_t OpenToRead(const std::string& path, int& err) {
    const HANDLE file = ::CreateFileW(Wide(path).c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        err = static_cast<int>(::GetLastError());
        return -1;
    }
    return reinterpret_cast<std::intptr_t>(file);
}

std::int64_t ReadSome(std::intptr_t file, char* buffer, std::size_t size, int& err) {
    DWORD n = 0;
    const DWORD slice = static_cast<DWORD>(std::min<std::size_t>(size, DWORD{1} << 30));
    if (::ReadFile(Handle(file), buffer, slice, &n, nullptr) == 0) {
        err = static_cast<int>(::GetLastError());
        return -1;
    }
    return n;
}

std::int64_t FileSize(std::intptr_t file) {
    LARGE_INTEGER size{};
    if (::GetFileType(Handle(file)) != FILE_TYPE_DISK || ::GetFileSizeEx(Handle(file), &size) == 0) {
        return -1;
    }
    return size.QuadPart;
}

void CloseFile(std::intptr_t file) {
    ::CloseHandle(Handle(file));
}

std::intptr_t CreateNew(const std::string& path, const std::string& /*likeFile: the folder's rights apply*/,
                        int& err) {
    // No sharing: no clean-up can delete it while it is written. Plain attributes: the moved
    // file keeps them, so nothing hidden or temporary here.
    const HANDLE file = ::CreateFileW(Wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        err = static_cast<int>(::GetLastError());
        return -1;
    }
    return reinterpret_cast<std::intptr_t>(file);
}

bool WriteAll(std::intptr_t file, std::string_view bytes, int& err) {
    while (!bytes.empty()) {
        const DWORD slice = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), DWORD{1} << 30));
        DWORD n = 0;
        if (::WriteFile(Handle(file), bytes.data(), slice, &n, nullptr) == 0) {
            err = static_cast<int>(::GetLastError());
            return false;
        }
        bytes.remove_prefix(n);
    }
    return true;
}

bool Flush(std::intptr_t file, int& err) {
    if (::FlushFileBuffers(Handle(file)) == 0) {
        err = static_cast<int>(::GetLastError());
        return false;
    }
    return true;
}

// A file opened without sharing cannot be moved; one that shares its deletion could be
// deleted by a clean-up.
const bool MovesHeldFiles = false;

bool MoveOver(const std::string& from, const std::string& to, int& err) {
    if (::MoveFileExW(Wide(from).c_str(), Wide(to).c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0) {
        err = static_cast<int>(::GetLastError());
        return false;
    }
    return true;
}

void RemoveFile(const std::string& path) {
    ::DeleteFileW(Wide(path).c_str());
}

bool RemoveUnheld(const std::string& path) {
    // A replacement holds its temporary without sharing, so the delete fails on it.
    return ::DeleteFileW(Wide(path).c_str()) != 0;
}

std::string WriteTarget(const std::string& path) {
    const DWORD attributes = Attributes(path);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        return path;
    }
    const HANDLE file =
        ::CreateFileW(Wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return path;
    }
    std::string target = SystemPath([&](wchar_t* buffer, DWORD size) {
        return ::GetFinalPathNameByHandleW(file, buffer, size, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    });
    ::CloseHandle(file);
    // The system gives \\?\C:\... or \\?\UNC\server\...; the program's paths have neither.
    if (target.starts_with("\\\\?\\UNC\\")) {
        // In two steps: GCC 12 warns, wrongly, of an overlap in "\\" + target.substr(7).
        target.erase(0, 7);
        target.insert(target.begin(), '\\');
    } else if (target.starts_with("\\\\?\\")) {
        target = target.substr(4);
    }
    return !target.empty() && IsFile(target) ? target : path;
}

bool RandomBytes(void* out, std::size_t size) {
    return BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, static_cast<PUCHAR>(out), static_cast<ULONG>(size),
                                            BCRYPT_USE_SYSTEM_PREFERRED_RNG));
}

void OpenDocument(const std::string& document, const std::string& params, const std::string& folder) {
    // Some associations are shell extensions that need COM on the calling thread.
    const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    const std::wstring file = Wide(document);
    const std::wstring args = Wide(params);
    const std::wstring in = Wide(folder);
    const INT_PTR result = reinterpret_cast<INT_PTR>(
        ::ShellExecuteW(nullptr, L"open", file.c_str(), params.empty() ? nullptr : args.c_str(),
                        folder.empty() ? nullptr : in.c_str(), SW_SHOWNORMAL));
    if (SUCCEEDED(com)) {
        ::CoUninitialize();
    }
    if (result > 32) {
        return;
    }
    switch (result) {
    case SE_ERR_FNF:
    case SE_ERR_PNF:
        throw LaunchError(document, LaunchProblem::NoFile);
    case SE_ERR_NOASSOC:
    case SE_ERR_ASSOCINCOMPLETE:
        throw LaunchError(document, LaunchProblem::NoAssociation);
    default:
        break;
    }
    // The rest of the shell's codes are the system's errors under other numbers.
    DWORD err = static_cast<DWORD>(result);
    if (result == 0 || result == SE_ERR_OOM) {
        err = ERROR_NOT_ENOUGH_MEMORY;
    } else if (result == SE_ERR_SHARE) {
        err = ERROR_SHARING_VIOLATION;
    } else if (result == SE_ERR_DLLNOTFOUND) {
        err = ERROR_DLL_NOT_FOUND;
    } else if (result == SE_ERR_DDEBUSY || result == SE_ERR_DDEFAIL || result == SE_ERR_DDETIMEOUT) {
        err = ERROR_DDE_FAIL;
    }
    throw LaunchError(document, LaunchProblem::NotStarted, "", ErrorText(static_cast<int>(err)));
}

std::uint64_t ClockSeed() {
    LARGE_INTEGER counter{};
    const std::uint64_t clock = ::QueryPerformanceCounter(&counter) != 0
                                    ? static_cast<std::uint64_t>(counter.QuadPart)
                                    : static_cast<std::uint64_t>(::GetTickCount());
    return clock ^ (static_cast<std::uint64_t>(::GetCurrentProcessId()) * 0x9E3779B97F4A7C15ULL);
}

} // namespace platform
