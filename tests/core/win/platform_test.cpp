// What only Windows has: the ANSI code page, drive letters and roots, names the code page
// cannot hold, and file attributes.
#include "errors.h"
#include "mysys.h"
#include "playlist.h"
#include "testutil.h"
#include "win/findlisting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <windows.h>

namespace fs = std::filesystem;

namespace {

TEST(CodePage, IsTheOneTheTestsAreRunWith) {
    // scripts/windows-test.sh runs every test under 1251 and again under 1252, and says which.
    const char* asked = std::getenv("MUZORAMA_TEST_CODE_PAGE");
    if (asked == nullptr) {
        GTEST_SKIP() << "MUZORAMA_TEST_CODE_PAGE not set: scripts/windows-test.sh sets it";
    }
    EXPECT_EQ(::GetACP(), static_cast<unsigned>(std::atoi(asked)))
        << "Wine takes the code page from the locale: ru_RU.UTF-8 gives 1251, en_US.UTF-8 1252";
}

TEST(CodePage, CyrillicNamesReachTheSystemAsThemselvesWhateverItsCodePage) {
    TempDir dir;
    const std::string folder = dir.slashed() + "\xCC\xF3\xE7\xFB\xEA\xE0"; // Музыка
    const std::string file = folder + "\\\xB8.ini";                        // ё.ini
    ASSERT_TRUE(ForceDirs(folder));
    SaveLines(file, {"x"});
    const std::wstring wide = dir.path().wstring() + L"\\\u041C\u0443\u0437\u044B\u043A\u0430\\\u0451.ini";
    EXPECT_NE(::GetFileAttributesW(wide.c_str()), INVALID_FILE_ATTRIBUTES) << "not under its own name";
    EXPECT_TRUE(FileExists(file));
    EXPECT_EQ(LoadLines(file), StrList{"x"});
    try {
        (void)LoadLines(folder + "\\\xC1.ini"); // Б.ini
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Cannot open file \"" + folder + "\\\xC1.ini\". " + SystemText(ERROR_FILE_NOT_FOUND));
    }
}

TEST(CodePage, TheProgramsOwnTextsAreInWindows1251) {
    try {
        (void)SongCount("1000001");
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("\xD1\xEB\xE8\xF8\xEA\xEE\xEC"), std::string::npos) // Слишком
            << e.what();
    }
}

void CreateWide(const std::wstring& path) {
    const HANDLE file =
        ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << "cannot create " << NarrowOf(path);
    ::CloseHandle(file);
}

TEST_F(Walk, ListsNamesInWindows1251AndLeavesOutTheRest) {
    const std::wstring top = WideOf(dir.slashed());
    for (const wchar_t* folder : {L"\u041C\u0443\u0437\u044B\u043A\u0430", L"\u65E5\u672C", L"Caf\u00E9"}) {
        ASSERT_TRUE(::CreateDirectoryW((top + folder).c_str(), nullptr));
    }
    for (const wchar_t* file : {
             L"ok.mp3",
             L"\u0401\u043B\u043A\u0430.mp3",                                       // Ёлка
             L"\u041C\u0443\u0437\u044B\u043A\u0430\\\u041A\u0438\u043D\u043E.mp3", // Музыка\Кино
             L"\u03C9.mp3",              // ω: the A functions give "?.mp3"
             L"\u0141\u00F3d\u017A.mp3", // Łódź: they give "Lodz.mp3"
             L"\u65E5\u672C\\inner.mp3", // in a folder named 日本
             L"Caf\u00E9\\inner.mp3",    // and in one named Café
         }) {
        CreateWide(top + file);
    }
    StrList found;
    FindFilesRec("*.*", dir.slashed(), true, found);
    const StrList expected{dir.slashed() + "ok.mp3", dir.slashed() + "\xA8\xEB\xEA\xE0.mp3",
                           dir.slashed() + "\xCC\xF3\xE7\xFB\xEA\xE0\\\xCA\xE8\xED\xEE.mp3"};
    EXPECT_EQ(Sorted(found), Sorted(expected));
}

TEST(FolderListing, AnErrorHalfwayKeepsWhatCameBefore) {
    struct Case {
        const char* name;
        std::vector<const wchar_t*> given; // what the system lists before it fails
        DWORD error;                       // the error it then fails with
        DWORD reported;                    // what the listing says of it
        StrList kept;
    } const cases[] = {
        {"to the end", {L".", L"..", L"a.mp3", L"sub"}, ERROR_NO_MORE_FILES, 0, {"a.mp3", "sub"}},
        {"a share that drops halfway",
         {L"a.mp3", L"\u03C9.mp3", L"b.mp3"},
         ERROR_NETNAME_DELETED,
         ERROR_NETNAME_DELETED,
         {"a.mp3", "b.mp3"}},
        {"a folder that goes halfway", {L"a.mp3"}, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED, {"a.mp3"}},
        {"an empty drive root", {}, ERROR_FILE_NOT_FOUND, 0, {}},
        {"a folder that cannot be listed", {}, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED, {}},
    };
    for (const Case& c : cases) {
        std::size_t at = 0;
        const auto give = [&](WIN32_FIND_DATAW& data) {
            if (at == c.given.size()) {
                ::SetLastError(c.error);
                return false;
            }
            data = WIN32_FIND_DATAW{};
            wcscpy(data.cFileName, c.given[at]);
            data.dwFileAttributes = std::wstring_view(c.given[at]) == L"sub" ? FILE_ATTRIBUTE_DIRECTORY : 0;
            ++at;
            return true;
        };
        platform::Listing out;
        EXPECT_EQ(platform::ReadFindListing(give, give, out), c.reported) << c.name;
        StrList names;
        for (std::size_t i = 0; i < out.size(); ++i) {
            names.emplace_back(out.Name(i));
        }
        EXPECT_EQ(names, c.kept) << c.name;
    }
}

TEST_F(Walk, RootAndDriveRelativeTopFoldersFollowTheCurrentFolder) {
    File("rel/a.mp3");
    const std::string top = dir.slashed();
    ASSERT_EQ(top[1], ':');
    const fs::path before = fs::current_path();
    fs::current_path(dir.path());
    const StrList fromRoot = Scan(top.substr(2) + "rel");     // "\...\rel" on the current drive
    const StrList fromDrive = Scan(top.substr(0, 2) + "rel"); // "C:rel", in that drive's current folder
    fs::current_path(before);
    EXPECT_EQ(fromRoot, StrList{top + "rel\\a.mp3"});
    EXPECT_EQ(fromDrive, StrList{top + "rel\\a.mp3"});
}

char FreeDriveLetter() {
    const DWORD used = ::GetLogicalDrives();
    for (char letter = 'Z'; letter >= 'D'; --letter) {
        if ((used & (1u << (letter - 'A'))) == 0) {
            return letter;
        }
    }
    return '\0';
}

// A drive whose root the test owns: one mapped here for the test, as subst does, or where
// that does not take (Wine keeps its drives apart from the system's mapping) the one the
// test script maps.
class DriveRoot : public ::testing::Test {
protected:
    void SetUp() override {
        // Tests run as parallel processes and drive letters are shared: one at a time.
        lock = ::CreateMutexA(nullptr, FALSE, "Local\\MuzoramaTestDrive");
        ASSERT_NE(lock, nullptr);
        ASSERT_NE(::WaitForSingleObject(lock, INFINITE), WAIT_FAILED);
        const char letter = FreeDriveLetter();
        ASSERT_NE(letter, '\0') << "no free drive letter";
        const std::string drive{letter, ':'};
        if (::DefineDosDeviceA(0, drive.c_str(), DirNoSlash(scratch.slashed()).c_str()) != 0) {
            if (FolderExists(drive + "\\")) {
                mapped = drive;
                root = drive + "\\";
            } else {
                ::DefineDosDeviceA(DDD_REMOVE_DEFINITION, drive.c_str(), nullptr);
            }
        }
        if (const char* given = std::getenv("MUZORAMA_TEST_DRIVE"); root.empty() && given != nullptr) {
            root = DirWithSlash(given);
        }
        ASSERT_FALSE(root.empty()) << "no drive to test with: run scripts/windows-test.sh, which maps one";
        ASSERT_TRUE(FolderExists(root)) << root;
        ASSERT_EQ(NamesIn(root), StrList{}) << root << " must start empty";
    }
    void TearDown() override {
        std::error_code ec;
        for (const std::string_view name : NamesIn(root)) {
            fs::remove_all(PathOf(root + std::string(name)), ec);
        }
        if (!mapped.empty()) {
            ::DefineDosDeviceA(DDD_REMOVE_DEFINITION, mapped.c_str(), nullptr);
        }
        if (lock != nullptr) {
            ::ReleaseMutex(lock);
            ::CloseHandle(lock);
        }
    }

    // The standard library's own listing cannot take a drive's root here.
    static StrList NamesIn(const std::string& folder) {
        StrList names;
        WIN32_FIND_DATAW data;
        const HANDLE find =
            folder.empty() ? INVALID_HANDLE_VALUE : ::FindFirstFileW(WideOf(folder + "*").c_str(), &data);
        if (find == INVALID_HANDLE_VALUE) {
            return names;
        }
        do {
            const std::wstring name = data.cFileName;
            if (name != L"." && name != L"..") {
                names.push_back(NarrowOf(name));
            }
        } while (::FindNextFileW(find, &data) != 0);
        ::FindClose(find);
        return names;
    }

    HANDLE lock = nullptr;
    TempDir scratch;
    std::string root; // "M:\"
    std::string mapped;
};

TEST_F(DriveRoot, TheWalkStartsAtTheRootWithOneSeparator) {
    WriteBytes(root + "a.mp3", "");
    WriteBytes(root + "Музыка\\b.MP3", "");
    const StrList expected{root + "a.mp3", root + "Музыка\\b.MP3"};
    const std::string drive = root.substr(0, 2);
    for (const std::string& top : {drive, root, root + "\\"}) {
        StrList found;
        FindFilesRec("*.mp3", top, true, found);
        EXPECT_EQ(Sorted(found), expected) << top;
    }
}

TEST_F(DriveRoot, ForceDirsAndTheProgramFolderStopAtTheRoot) {
    EXPECT_TRUE(ForceDirs(root));
    EXPECT_TRUE(ForceDirs(root + "Tools\\Player lists\\ini"));
    EXPECT_TRUE(FolderExists(root + "Tools\\Player lists\\ini"));

    StartupState state;
    ASSERT_NO_THROW(LoadStartupState(state, root.substr(0, 2)));
    EXPECT_EQ(ProgramDir, root);
    EXPECT_EQ(state.folder, root);
    EXPECT_TRUE(FolderExists(root + "ini"));

    const std::string program = root + "muzorama.exe";
    std::error_code ec;
    fs::copy_file(PathOf(HelperProgram()), PathOf(program), ec);
    ASSERT_FALSE(ec) << ec.message();
    const std::string record = scratch.Sub("record.txt");
    ASSERT_EQ(RunProgram(program, {"--program-dir", record}), 0);
    EXPECT_EQ(LoadLines(record), StrList{root});
}

TEST(ForceDirs, FailsAtTheRootOfADriveThatIsNotThere) {
    const char letter = FreeDriveLetter();
    ASSERT_NE(letter, '\0');
    const std::string missing = std::string{letter, ':', '\\'} + "Music";
    EXPECT_FALSE(ForceDirs(missing));
    EXPECT_FALSE(FolderExists(missing));
}

TEST(AtomicWrite, AWrittenFileIsAPlainFile) {
    TempDir dir;
    const std::string file = dir.Sub("vibor.m3u");
    SaveLines(file, {"a"});
    SaveLines(file, {"b"});
    const DWORD attributes = ::GetFileAttributesW(WideOf(file).c_str());
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY |
                            FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_DIRECTORY),
              0u);
    EXPECT_EQ(ReadBytes(file), "b\r\n");
}

// A player that plays the playlist keeps it open, without letting it be deleted or replaced.
HANDLE HoldAsAPlayer(const std::string& path) {
    return ::CreateFileW(WideOf(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
}

StrList TemporariesIn(const fs::path& folder) {
    StrList found;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = TextOf(entry.path().filename());
        if (name.ends_with(".tmp")) {
            found.push_back(name);
        }
    }
    return found;
}

TEST(PlayedPlaylist, StillHeldItStaysAsItWasAndTheErrorNamesIt) {
    TempDir dir;
    ProgramDir = dir.slashed();
    ASSERT_TRUE(ForceDirs(ProgramDir + "ini"));
    WriteBytes(PlaylistPath(), "C:\\old.mp3\r\n");
    WriteBytes(CountPath(), "5\r\n");
    const HANDLE held = HoldAsAPlayer(PlaylistPath());
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    StrList playlist;
    try {
        GeneratePlaylist({"C:\\new.mp3"}, "3", playlist);
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        const std::string head = "Cannot create file \"" + PlaylistPath() + "\". ";
        EXPECT_EQ(std::string(e.what()).substr(0, head.size()), head) << e.what();
    }
    ::CloseHandle(held);
    EXPECT_EQ(ReadBytes(PlaylistPath()), "C:\\old.mp3\r\n");
    EXPECT_EQ(ReadBytes(CountPath()), "5\r\n") << "the count is saved only after the playlist";
    EXPECT_EQ(TemporariesIn(dir.path()), StrList{});
}

TEST(PlayedPlaylist, LetGoOfWhileTheSaveWaitsItIsReplaced) {
    TempDir dir;
    const std::string file = dir.Sub("vibor.m3u");
    WriteBytes(file, "C:\\old.mp3\r\n");
    const HANDLE held = HoldAsAPlayer(file);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    // The player lets go once the new playlist is written and closed, so the save has met the
    // held file at least once: until its move the new file is held by the save or the player.
    std::atomic<bool> saved = false;
    std::thread player([&] {
        const std::wstring pattern = dir.path().wstring() + L"\\.vibor.m3u.*.tmp";
        bool seen = false;
        for (int i = 0; i < 200000 && !saved; ++i) {
            WIN32_FIND_DATAW data;
            const HANDLE find = ::FindFirstFileW(pattern.c_str(), &data);
            if (find == INVALID_HANDLE_VALUE) {
                if (seen) {
                    break; // moved, or removed by a failed save
                }
                continue;
            }
            ::FindClose(find);
            seen = true;
            const std::wstring temp = dir.path().wstring() + L"\\" + data.cFileName;
            const HANDLE written = ::CreateFileW(temp.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                                 FILE_ATTRIBUTE_NORMAL, nullptr);
            if (written == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_SHARING_VIOLATION) {
                continue; // still being written
            }
            ::CloseHandle(held);
            if (written != INVALID_HANDLE_VALUE) {
                ::CloseHandle(written);
            }
            return;
        }
        ::CloseHandle(held);
    });
    EXPECT_NO_THROW(SaveLines(file, {"C:\\new.mp3"}));
    saved = true;
    player.join();
    EXPECT_EQ(ReadBytes(file), "C:\\new.mp3\r\n");
    EXPECT_EQ(TemporariesIn(dir.path()), StrList{});
}

TEST(ProgramDir, AFolderTheProgramsTextCannotNameEndsTheProgramWithItsReason) {
    TempDir dir;
    const std::wstring folder = dir.path().wstring() + L"\\\u65E5\u672C"; // 日本
    ASSERT_TRUE(::CreateDirectoryW(folder.c_str(), nullptr));
    const std::wstring program = folder + L"\\muzorama.exe";
    ASSERT_TRUE(::CopyFileW(WideOf(HelperProgram()).c_str(), program.c_str(), TRUE));
    const std::string record = dir.Sub("record.txt");
    EXPECT_EQ(RunWide(program, {"--program-dir", record}), 3);
    EXPECT_EQ(LoadLines(record),
              StrList{"error: Не удалось определить папку программы: в пути к ней есть знаки, которых нет в "
                      "кодировке Windows-1251"});
}

} // namespace
