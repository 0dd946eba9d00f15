#include "mysys.h"
#include "testutil.h"
#include "win/syspath.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <windows.h>

namespace fs = std::filesystem;

const bool OnWindows = true;

// The program's text is Windows-1251 whatever the system's code page.
constexpr UINT textCodePage = 1251;

std::wstring WideOf(std::string_view text) {
    // The system call treats a length of zero as an error, so empty text is answered here.
    if (text.empty()) {
        return {};
    }
    const int size = static_cast<int>(text.size());
    // The first call has no buffer and just gives the length. The size is passed explicitly, so no
    // terminator is counted: "a.mp3" gives 5.
    const int n = ::MultiByteToWideChar(textCodePage, 0, text.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(textCodePage, 0, text.data(), size, wide.data(), n);
    return wide;
}

std::string NarrowOf(std::wstring_view text) {
    if (text.empty()) {
        return {};
    }
    const int size = static_cast<int>(text.size());
    // A character that Windows-1251 lacks is replaced by a similar or default one, so such text
    // does not survive the way there and back.
    const int n = ::WideCharToMultiByte(textCodePage, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(textCodePage, 0, text.data(), size, narrow.data(), n, nullptr, nullptr);
    return narrow;
}

std::string SystemText(unsigned long err) {
    wchar_t buffer[1024];
    // Inserts are ignored because no arguments are passed for them. The result is the length
    // without the terminator, or 0 on failure, which ends as an empty text.
    DWORD n = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, err, 0,
                               buffer, sizeof buffer / sizeof buffer[0], nullptr);
    // The system ends its texts with a full stop and a line break. "Access is denied.\r\n" loses
    // the \n, the \r and then the stop, leaving "Access is denied".
    while (n > 0 && (buffer[n - 1] <= 32 || buffer[n - 1] == L'.')) {
        --n;
    }
    return NarrowOf(std::wstring_view(buffer, n));
}

// Shared tests hand over a code for each kind of system, and here the Windows one counts.
std::string SystemReason(int /*posixError*/, unsigned long windowsError) {
    return SystemText(windowsError);
}

bool MakeFifo(const fs::path& /*path*/) {
    return false;
}

unsigned long ProcessId() {
    return ::GetCurrentProcessId();
}

fs::path PathOf(std::string_view text) {
    return fs::path(WideOf(text));
}

std::string TextOf(const fs::path& path) {
    return NarrowOf(path.wstring());
}

std::string MissingReason() {
    return SystemText(ERROR_FILE_NOT_FOUND);
}

// Runs the check in this process and as this user, and hands its text back unchanged.
std::string Restricted(const std::function<std::string()>& check) {
    return check();
}

Denial::Denial(std::string path, Of what) : path_(std::move(path)), what_(what) {
    // A folder can be opened only with the backup flag; a plain file needs no special one.
    const DWORD flags = what_ == Of::Listing ? FILE_FLAG_BACKUP_SEMANTICS : FILE_ATTRIBUTE_NORMAL;
    // Share mode 0 refuses other opens for reading, writing or deleting while the handle lives.
    // OPEN_EXISTING means the path must be there beforehand, or ok_ stays false.
    const HANDLE held =
        ::CreateFileW(WideOf(path_).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, flags, nullptr);
    ok_ = held != INVALID_HANDLE_VALUE;
    if (ok_) {
        handle_ = reinterpret_cast<std::intptr_t>(held);
    }
}

Denial::~Denial() {
    if (ok_) {
        ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
    }
}

std::string Denial::Reason() const {
    // Opening a held file is a sharing violation; moving a file over it is refused outright.
    return SystemText(what_ == Of::Replacing ? ERROR_ACCESS_DENIED : ERROR_SHARING_VIOLATION);
}

namespace {

constexpr const char* testClass = "Muzorama.TestOpener";

bool HasKey(HKEY root, const char* name) {
    HKEY key;
    if (::RegOpenKeyExA(root, name, 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return false;
    }
    ::RegCloseKey(key);
    return true;
}

// .m3u opens with a program that is not ours (one a crashed run left behind is ours).
bool ForeignOpener() {
    char value[256] = {};
    LONG size = sizeof value;
    // When the default value cannot be read, for instance because it is longer than the buffer,
    // the key's mere presence counts as foreign. A value that is read but empty differs from
    // testClass and so counts as foreign too.
    if (::RegQueryValueA(HKEY_CLASSES_ROOT, ".m3u", value, &size) != ERROR_SUCCESS) {
        return HasKey(HKEY_CLASSES_ROOT, ".m3u");
    }
    return std::string(value) != testClass;
}

// The value in the program's text, stored in UTF-16 so that no code page comes between.
bool SetDefault(HKEY root, const std::string& name, const std::string& value) {
    HKEY key;
    // Opens the key if it exists and otherwise creates it together with the missing keys above it.
    if (::RegCreateKeyExA(root, name.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS) {
        return false;
    }
    const std::wstring wide = WideOf(value);
    // The size is in bytes and includes the terminator: a value of 10 characters is stored as 22
    // bytes.
    const LONG set = ::RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(wide.c_str()),
                                      static_cast<DWORD>((wide.size() + 1) * sizeof(wchar_t)));
    ::RegCloseKey(key);
    return set == ERROR_SUCCESS;
}

constexpr const char* userClasses = "Software\\Classes";

// The extension names the class and the class holds the command. A failure of the second step
// leaves the first in place, so the caller has to unregister.
bool RegisterIn(HKEY root, const std::string& command) {
    return SetDefault(root, ".m3u", testClass) &&
           SetDefault(root, std::string(testClass) + "\\shell\\open\\command", command);
}

void Unregister(HKEY root) {
    ::RegDeleteTreeA(root, ".m3u");
    ::RegDeleteTreeA(root, testClass);
}

} // namespace

// Ends either with installed_ set or with the reason in problem_. Once taken, the lock is kept in
// both cases until the destructor.
StandInOpener::StandInOpener(const fs::path& scratch)
    : record_(TextOf(scratch / "record.txt")), starts_(TextOf(scratch / "starts.txt")) {
    // Tests run as parallel processes, so one at a time holds the association.
    const HANDLE lock = ::CreateMutexA(nullptr, FALSE, "Local\\MuzoramaTestOpener");
    // A wait that ends because the last owner died still grants the mutex, so only WAIT_FAILED
    // counts as a failure here.
    if (lock == nullptr || ::WaitForSingleObject(lock, INFINITE) == WAIT_FAILED) {
        problem_ = "cannot take the opener's lock";
        return;
    }
    lock_ = reinterpret_cast<std::intptr_t>(lock);
    // This has to come before Unregister, which would otherwise delete the association of somebody
    // else's program.
    if (ForeignOpener()) {
        foreign_ = true;
        problem_ = "this system already opens .m3u with a program of its own";
        return;
    }
    // A run that was killed while it held the association left it behind.
    Unregister(HKEY_CLASSES_ROOT);
    // The inner quotes keep a path with spaces as one argument; Windows puts the opened file in
    // place of %1.
    const std::string command = "\"" + HelperProgram() + "\" \"%1\"";
    // Windows shows the user's classes through HKEY_CLASSES_ROOT; Wine only the machine's.
    HKEY user;
    if (::RegCreateKeyExA(HKEY_CURRENT_USER, userClasses, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &user,
                          nullptr) == ERROR_SUCCESS) {
        // Writing the user's classes is not enough: the key must also show through
        // HKEY_CLASSES_ROOT. If it does not, the attempt is undone and the machine's classes are
        // tried next.
        if (RegisterIn(user, command) && HasKey(HKEY_CLASSES_ROOT, ".m3u")) {
            saved_ = "user";
        } else {
            Unregister(user);
        }
        ::RegCloseKey(user);
    }
    if (saved_.empty() && RegisterIn(HKEY_CLASSES_ROOT, command)) {
        saved_ = "machine";
    }
    if (saved_.empty()) {
        problem_ = "cannot register the helper as the opener of .m3u";
        return;
    }
    ::SetEnvironmentVariableA("MUZORAMA_TEST_RECORD", record_.c_str());
    ::SetEnvironmentVariableA("MUZORAMA_TEST_STARTS", starts_.c_str());
    // From here on the destructor has an association and two variables to take back. Programs
    // started from this process inherit the variables.
    installed_ = true;
}

// The association goes before the lock, so the next process does not find it half removed. A mutex
// belongs to the thread that took it, so this must run on the constructor's thread.
StandInOpener::~StandInOpener() {
    if (installed_) {
        Remove();
        ::SetEnvironmentVariableA("MUZORAMA_TEST_RECORD", nullptr);
        ::SetEnvironmentVariableA("MUZORAMA_TEST_STARTS", nullptr);
    }
    if (lock_ != 0) {
        ::ReleaseMutex(reinterpret_cast<HANDLE>(lock_));
        ::CloseHandle(reinterpret_cast<HANDLE>(lock_));
    }
}

// saved_ tells which root was written. Clearing it makes a second call harmless, as when the
// destructor follows Unassociate.
void StandInOpener::Remove() {
    HKEY user;
    if (saved_ == "user" &&
        ::RegOpenKeyExA(HKEY_CURRENT_USER, userClasses, 0, KEY_ALL_ACCESS, &user) == ERROR_SUCCESS) {
        Unregister(user);
        ::RegCloseKey(user);
    } else if (saved_ == "machine") {
        Unregister(HKEY_CLASSES_ROOT);
    }
    saved_.clear();
}

void StandInOpener::Unassociate() {
    Remove();
}

PathTable StandInOpener::Record() const {
    // The opener runs as a process of its own, so its record may come late. 3000 rounds of 10 ms
    // wait about 30 seconds, after which the answer is an empty table.
    for (int i = 0; i < 3000 && !FileExists(record_); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return FileExists(record_) ? LoadLines(record_) : PathTable{};
}

PathTable StandInOpener::Starts() const {
    const std::string sentinel = "(the tests' own start)";
    if (RunProgram(HelperProgram(), {sentinel}) != 0) {
        return {"the stand-in did not run"};
    }
    PathTable starts = FileExists(starts_) ? LoadLines(starts_) : PathTable{};
    // The start made just above is the tests' own, so its line is taken off the end before the
    // rest is returned.
    if (!starts.empty() && starts.back() == sentinel) {
        starts.pop_back();
    }
    return starts;
}

namespace {

// Quoted so that the program's argument parser gives the argument back unchanged.
std::string Quoted(const std::string& arg) {
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (const char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are special to the parser only before a quote. One backslash and a quote
        // become three backslashes and a quote, while the one in a\b stays single.
        out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    // The closing quote follows these, so they are doubled; otherwise an argument ending in a
    // backslash would swallow that quote.
    out.append(backslashes * 2, '\\');
    return out + "\"";
}

} // namespace

int RunWide(const std::wstring& program, const PathTable& args) {
    // A program's path has no quotes in it, nor a backslash at its end.
    std::wstring command = L"\"" + program + L"\"";
    for (const std::string& arg : Strings(args)) {
        command += L" " + WideOf(Quoted(arg));
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // The system may write into the command line, so it gets the string's own buffer and not a
    // constant. The child takes over this process's environment and folder.
    if (::CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                         &startup, &process) == 0) {
        return -1;
    }
    ::WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    const bool exited = ::GetExitCodeProcess(process.hProcess, &code) != 0;
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    // A child that could not be started and one whose code could not be read both give -1.
    return exited ? static_cast<int>(code) : -1;
}

int RunProgram(const std::string& program, const PathTable& args) {
    return RunWide(WideOf(program), args);
}

namespace {

// Through the long form, which no length limit applies to: the library's remove_all stops at
// MAX_PATH and leaves such a tree behind.
void RemoveLongTree(const std::wstring& folder) {
    WIN32_FIND_DATAW data;
    const HANDLE find = ::FindFirstFileExW((folder + L"\\*").c_str(), FindExInfoBasic, &data,
                                           FindExSearchNameMatch, nullptr, 0);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = data.cFileName;
            if (name == L"." || name == L"..") {
                continue;
            }
            const std::wstring path = folder + L"\\" + name;
            ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
            // A link to a folder is not entered, since it may lead out of the tree.
            const bool isFolder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                                  (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
            if (isFolder) {
                RemoveLongTree(path);
            } else if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
                ::RemoveDirectoryW(path.c_str()); // a junction: the link, not what it leads to
            } else {
                ::DeleteFileW(path.c_str());
            }
        } while (::FindNextFileW(find, &data) != 0);
        ::FindClose(find);
    }
    ::RemoveDirectoryW(folder.c_str());
}

} // namespace

void RemoveTree(const std::filesystem::path& folder) {
    std::error_code ec;
    // The system takes a long-form path literally, so it must already be absolute and use
    // backslashes. ec keeps absolute from throwing.
    RemoveLongTree(platform::LongForm(std::filesystem::absolute(folder, ec).make_preferred().wstring()));
}

bool MarkHidden(const std::string& path) {
    const std::wstring wide = WideOf(path);
    const DWORD marks = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    const DWORD before = ::GetFileAttributesW(wide.c_str());
    // The marks are added to those already there and then read back, so true means that the file
    // really carries them.
    return before != INVALID_FILE_ATTRIBUTES && ::SetFileAttributesW(wide.c_str(), before | marks) != 0 &&
           (::GetFileAttributesW(wide.c_str()) & marks) == marks;
}

namespace {

// Long paths go to the system through the \\?\ form, which no length limit applies to.
std::wstring LongForm(const std::string& path) {
    return L"\\\\?\\" + WideOf(path);
}

} // namespace

// Each level is a folder "d" inside the last. Depth 3 with filesAt {2} gives root\d\d\d and one
// song, root\d\d\a.mp3. The first failure ends the loop and leaves built_ false.
DeepChain::DeepChain(std::string root, int depth, const std::vector<int>& filesAt)
    : root_(std::move(root)), depth_(depth) {
    std::wstring path = LongForm(DirNoSlash(root_));
    built_ = true;
    for (int level = 1; built_ && level <= depth; ++level) {
        path += L"\\d";
        built_ = ::CreateDirectoryW(path.c_str(), nullptr) != 0;
        if (built_ && std::find(filesAt.begin(), filesAt.end(), level) != filesAt.end()) {
            const HANDLE file = ::CreateFileW((path + L"\\a.mp3").c_str(), GENERIC_WRITE, 0, nullptr,
                                              CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
            built_ = file != INVALID_HANDLE_VALUE;
            ::CloseHandle(file);
        }
    }
}

DeepChain::~DeepChain() {
    std::wstring path = LongForm(DirNoSlash(root_));
    for (int level = 1; level <= depth_; ++level) {
        path += L"\\d";
    }
    // Works from the deepest level up, because a folder must be empty to be removed. Levels that
    // were never created just fail to delete.
    for (int level = depth_; level >= 1; --level) {
        ::DeleteFileW((path + L"\\a.mp3").c_str());
        ::RemoveDirectoryW(path.c_str());
        // Cuts off the two characters of "\d" to reach the parent.
        path.resize(path.size() - 2);
    }
}
