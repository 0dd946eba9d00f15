// Windows: the program's text is Windows-1251 whatever the system's ANSI code page, so it
// reaches the system only through the W functions, converted in wide.h.
#include "platform.h"

#include "errors.h"
#include "mysys.h"
#include "syspath.h"
#include "wide.h"

#include <algorithm>
#include <unordered_map>
#include <vector>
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

// A path the system gives in UTF-16, in the program's text, by short names where it must;
// "" when even that cannot hold it. get is asked as AskSystem asks.
template <class Get> std::string FromSystem(Get get) {
    std::string path;
    return NarrowPath(AskSystem(get), path) ? path : std::string();
}

DWORD Attributes(const std::string& path) {
    return ::GetFileAttributesW(SystemPath(path).c_str());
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
    if (!NarrowPath(buffer, path)) {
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
    return FromSystem([](wchar_t* buffer, DWORD size) { return ::GetCurrentDirectoryW(size, buffer); });
}

std::string AbsolutePath(const std::string& path) {
    std::wstring wide = Wide(path);
    // A bare "D:" is D:\, what the user meant, not that drive's current folder.
    if (RootLength(std::wstring_view(wide)) == wide.size() && wide.size() == 2 && wide[1] == L':') {
        wide += L'\\';
    }
    // "D:/Music/..", "\Music" and "D:Music" by the system's own rules, not a plain join: the
    // long form that the walk gives a deep folder takes its path as it stands.
    return FromSystem(
        [&](wchar_t* buffer, DWORD size) { return ::GetFullPathNameW(wide.c_str(), size, buffer, nullptr); });
}

std::size_t RootLength(std::string_view path) {
    return RootLength<char>(path);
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
    return ::CreateDirectoryW(SystemPath(path).c_str(), nullptr) != 0 ||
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
    const HANDLE file = ::CreateFileW(SystemPath(path).c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        err = static_cast<int>(::GetLastError());
        return -1;
    }
    return reinterpret_cast<std::intptr_t>(file);
}

namespace {

// From the file's position, or from at's offset when given.
std::int64_t ReadInto(std::intptr_t file, char* buffer, std::size_t size, OVERLAPPED* at, int& err) {
    DWORD n = 0;
    const DWORD slice = static_cast<DWORD>(std::min<std::size_t>(size, DWORD{1} << 30));
    if (::ReadFile(Handle(file), buffer, slice, &n, at) == 0) {
        err = static_cast<int>(::GetLastError());
        // Past the end, a read at an offset fails where a read at the position gives nothing.
        return at != nullptr && err == ERROR_HANDLE_EOF ? 0 : -1;
    }
    return n;
}

} // namespace

std::int64_t ReadSome(std::intptr_t file, char* buffer, std::size_t size, int& err) {
    return ReadInto(file, buffer, size, nullptr, err);
}

std::int64_t ReadSomeAt(std::intptr_t file, char* buffer, std::size_t size, std::uint64_t offset, int& err) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return ReadInto(file, buffer, size, &at, err);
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
    const HANDLE file = ::CreateFileW(SystemPath(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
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
    if (::MoveFileExW(SystemPath(from).c_str(), SystemPath(to).c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0) {
        err = static_cast<int>(::GetLastError());
        return false;
    }
    return true;
}

void RemoveFile(const std::string& path) {
    ::DeleteFileW(SystemPath(path).c_str());
}

bool RemoveUnheld(const std::string& path) {
    // A replacement holds its temporary without sharing, so the delete fails on it.
    return ::DeleteFileW(SystemPath(path).c_str()) != 0;
}

std::string WriteTarget(const std::string& path) {
    const DWORD attributes = Attributes(path);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        return path;
    }
    const HANDLE file =
        ::CreateFileW(SystemPath(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return path;
    }
    std::string target = FromSystem([&](wchar_t* buffer, DWORD size) {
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

namespace {

// A path the shell opens as it is: past MAX_PATH, where the shell and the programs it starts
// fail, its short form, when that is shorter.
std::wstring ShellPath(const std::string& path) {
    std::wstring wide = Wide(path);
    if (wide.size() < MAX_PATH) {
        return wide;
    }
    const std::wstring asked = LongForm(wide);
    std::wstring shortPath = AskSystem(
        [&](wchar_t* buffer, DWORD size) { return ::GetShortPathNameW(asked.c_str(), buffer, size); });
    if (shortPath.starts_with(L"\\\\?\\UNC\\")) {
        shortPath.erase(0, 6);
        shortPath[0] = L'\\';
    } else if (shortPath.starts_with(L"\\\\?\\")) {
        shortPath.erase(0, 4);
    }
    return !shortPath.empty() && shortPath.size() < wide.size() ? shortPath : wide;
}

} // namespace

bool ShellOpen(const std::string& document, const std::string& params, const std::string& folder) {
    // Some associations are shell extensions that need COM on the calling thread.
    const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    std::wstring file = ShellPath(document);
    const std::wstring args = Wide(params);
    std::wstring in = ShellPath(folder);
    // Wine expands environment variables in the file's name whatever the mask says ("%PATH%"
    // as a folder's name is no file then): such a document is named from its own folder, made
    // current for the call, by its bare name.
    std::wstring before;
    const std::size_t slash = file.rfind(L'\\');
    std::wstring_view inFolder = in;
    while (!inFolder.empty() && inFolder.back() == L'\\') {
        inFolder.remove_suffix(1);
    }
    if (file.find(L'%') != std::wstring::npos && slash != std::wstring::npos &&
        inFolder == std::wstring_view(file).substr(0, slash)) {
        before = AskSystem([](wchar_t* buffer, DWORD size) { return ::GetCurrentDirectoryW(size, buffer); });
        if (!before.empty() && ::SetCurrentDirectoryW(in.c_str()) != 0) {
            file = L".\\" + file.substr(slash + 1);
            in.clear();
        } else {
            before.clear();
        }
    }
    SHELLEXECUTEINFOW request{};
    request.cbSize = sizeof request;
    // Done before the program may end; failures told by the program, not by boxes of the
    // shell's (as ShellExecuteW does); and without SEE_MASK_DOENVSUBST, so that a folder named
    // %PATH% is that folder.
    request.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    request.lpVerb = L"open";
    request.lpFile = file.c_str();
    request.lpParameters = params.empty() ? nullptr : args.c_str();
    request.lpDirectory = in.empty() ? nullptr : in.c_str();
    request.nShow = SW_SHOWNORMAL;
    const bool started = ::ShellExecuteExW(&request) != 0;
    const DWORD lastError = ::GetLastError();
    if (!before.empty()) {
        ::SetCurrentDirectoryW(before.c_str());
    }
    if (SUCCEEDED(com)) {
        ::CoUninitialize();
    }
    if (started) {
        return true;
    }
    // The shell's own codes, as ShellExecuteW gives them, or the system's error.
    INT_PTR result = reinterpret_cast<INT_PTR>(request.hInstApp);
    if (result > 32) {
        result = static_cast<INT_PTR>(lastError);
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

// The shell opens every document (ShellOpen), so the launcher never runs a program itself.
bool IsProgram(const std::string& path) {
    return IsFile(path);
}

std::optional<ProgramAnswer> AskProgram(const std::string& /*program*/,
                                        const std::vector<std::string>& /*args*/,
                                        const std::string& /*folder*/,
                                        std::chrono::milliseconds /*patience*/) {
    return std::nullopt;
}

StartedProgram StartProgram(const std::string& /*program*/, const std::vector<std::string>& /*args*/,
                            const std::string& /*folder*/, std::chrono::milliseconds /*verdict*/) {
    StartedProgram started;
    started.error = ERROR_NOT_SUPPORTED;
    return started;
}

std::uint64_t ClockSeed() {
    LARGE_INTEGER counter{};
    const std::uint64_t clock = ::QueryPerformanceCounter(&counter) != 0
                                    ? static_cast<std::uint64_t>(counter.QuadPart)
                                    : static_cast<std::uint64_t>(::GetTickCount());
    return clock ^ (static_cast<std::uint64_t>(::GetCurrentProcessId()) * 0x9E3779B97F4A7C15ULL);
}

} // namespace platform

namespace platform {

bool PlayersReadOtherText() {
    return ::GetACP() != TextCodePage;
}

namespace {

// The name that a program reading the system's code page sees in these bytes; "" when the
// bytes are no text there.
std::wstring AsTheSystemReads(UINT page, std::string_view bytes) {
    const int size = static_cast<int>(bytes.size());
    const int n = ::MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, bytes.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(std::max(n, 0)), L'\0');
    if (n > 0) {
        ::MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, bytes.data(), size, wide.data(), n);
    }
    return wide;
}

// The name in the system's code page exactly, or false.
bool InSystemText(UINT page, std::wstring_view name, std::string& out) {
    // UTF-8 takes no flags and tells of no default character: it holds every name.
    const bool utf8 = page == CP_UTF8;
    const DWORD flags = utf8 ? 0 : WC_NO_BEST_FIT_CHARS;
    BOOL usedDefault = FALSE;
    const int length = static_cast<int>(name.size());
    const int n = ::WideCharToMultiByte(page, flags, name.data(), length, nullptr, 0, nullptr,
                                        utf8 ? nullptr : &usedDefault);
    if (n <= 0 || usedDefault) {
        return false;
    }
    out.resize(static_cast<std::size_t>(n));
    ::WideCharToMultiByte(page, flags, name.data(), length, out.data(), n, nullptr,
                          utf8 ? nullptr : &usedDefault);
    return !usedDefault && AsTheSystemReads(page, out) == name;
}

template <class Char> std::vector<std::basic_string_view<Char>> Names(std::basic_string_view<Char> path) {
    std::vector<std::basic_string_view<Char>> names;
    for (std::size_t at = 0;;) {
        const std::size_t end = path.find(Char('\\'), at);
        names.push_back(path.substr(at, end == std::basic_string_view<Char>::npos ? end : end - at));
        if (end == std::basic_string_view<Char>::npos) {
            return names;
        }
        at = end + 1;
    }
}

} // namespace

namespace {

// Short names by folder, each folder listed once: asking the system for a song's short path
// costs a search of every folder on the way, for each song.
class ShortNames {
public:
    // folder ends in a separator; "" when the entry has no short name of its own.
    const std::wstring& Of(const std::wstring& folder, std::wstring_view name) {
        auto [listed, fresh] = folders_.try_emplace(folder);
        if (fresh) {
            List(folder, listed->second);
        }
        const auto found = listed->second.find(std::wstring(name));
        return found == listed->second.end() ? none_ : found->second;
    }

private:
    static void List(const std::wstring& folder, std::unordered_map<std::wstring, std::wstring>& names) {
        std::wstring pattern = folder + L'*';
        if (pattern.size() >= PlainFolderLimit) {
            pattern = LongForm(pattern);
        }
        WIN32_FIND_DATAW data;
        const HANDLE find =
            ::FindFirstFileExW(pattern.c_str(), FindExInfoStandard, &data, FindExSearchNameMatch, nullptr, 0);
        if (find == INVALID_HANDLE_VALUE) {
            return;
        }
        do {
            if (data.cAlternateFileName[0] != L'\0') {
                names.emplace(data.cFileName, data.cAlternateFileName);
            }
        } while (::FindNextFileW(find, &data) != 0);
        ::FindClose(find);
    }

    std::unordered_map<std::wstring, std::unordered_map<std::wstring, std::wstring>> folders_;
    const std::wstring none_;
};

// "" when the path stays as it is.
std::string ForPlayer(std::string_view path, UINT page, ShortNames& shortNames) {
    if (std::all_of(path.begin(), path.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        return {};
    }
    const std::wstring wide = Wide(path);
    // One character a byte in the program's text: its names and their UTF-16 ones pair up.
    const std::vector<std::string_view> names = Names(path);
    const std::vector<std::wstring_view> wideNames = Names(std::wstring_view(wide));
    if (wideNames.size() != names.size()) {
        return {};
    }
    std::string out;
    std::string name;
    bool changed = false;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) {
            out += '\\';
        }
        const std::size_t at = static_cast<std::size_t>(wideNames[i].data() - wide.data());
        if (AsTheSystemReads(page, names[i]) == wideNames[i] || at == 0) {
            out += names[i];
            continue;
        }
        const std::wstring& alias = shortNames.Of(wide.substr(0, at), wideNames[i]);
        if (!alias.empty() && InSystemText(page, alias, name)) {
            out += name;
            changed = true;
        } else {
            out += names[i];
        }
    }
    return changed ? out : std::string();
}

} // namespace

void ForPlayers(std::vector<std::string>& paths) {
    const UINT page = ::GetACP();
    ShortNames shortNames;
    for (std::string& path : paths) {
        std::string theirs = ForPlayer(path, page, shortNames);
        if (!theirs.empty()) {
            path = std::move(theirs);
        }
    }
}

} // namespace platform
