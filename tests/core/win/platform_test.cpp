// What only Windows has: the ANSI code page, drive letters and roots, names the code page
// cannot hold, and file attributes.
#include "errors.h"
#include "launcher.h"
#include "mysys.h"
#include "playlist.h"
#include "settings.h"
#include "testutil.h"
#include "win/findlisting.h"
#include "win/syspath.h"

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

// Writes through the program's 1251 paths and looks the file up by a UTF-16 name spelled out
// separately. The program's own calls could agree with each other on a wrongly decoded name, so
// FileExists and LoadLines alone would not prove the name on disk.
TEST(CodePage, CyrillicNamesReachTheSystemAsThemselvesWhateverItsCodePage) {
    TempDir dir;
    const std::string folder = dir.slashed() + "\xCC\xF3\xE7\xFB\xEA\xE0"; // Музыка
    const std::string file = folder + "\\\xB8.ini";                        // ё.ini
    ASSERT_TRUE(ForceDirs(folder));
    SaveLines(file, {"x"});
    const std::wstring wide = dir.path().wstring() + L"\\\u041C\u0443\u0437\u044B\u043A\u0430\\\u0451.ini";
    EXPECT_NE(::GetFileAttributesW(wide.c_str()), INVALID_FILE_ATTRIBUTES) << "not under its own name";
    EXPECT_TRUE(FileExists(file));
    EXPECT_EQ(LoadLines(file), PathTable{"x"});
    try {
        (void)LoadLines(folder + "\\\xC1.ini"); // Б.ini
        FAIL() << "no error";
    } catch (const Error& e) {
        // The message has to carry the path in the same 1251 bytes it was asked for, followed by
        // the system's reason.
        EXPECT_EQ(std::string(e.what()),
                  "Cannot open file \"" + folder + "\\\xC1.ini\". " + SystemText(ERROR_FILE_NOT_FOUND));
    }
}

TEST(CodePage, TheProgramsOwnTextsAreInWindows1251) {
    try {
        (void)SongCount("1000001");
        FAIL() << "no error";
    } catch (const Error& e) {
        // Only the first word is looked for, spelled as 1251 bytes so that the check does not
        // depend on how the compiler encodes a literal.
        EXPECT_NE(std::string(e.what()).find("\xD1\xEB\xE8\xF8\xEA\xEE\xEC"), std::string::npos) // Слишком
            << e.what();
    }
}

void CreateWide(const std::wstring& path) {
    const HANDLE file =
        ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    // CREATE_NEW refuses a name that already exists, so two songs that ended up under one name
    // would show here. The assertion leaves only this function; the calling test goes on.
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << "cannot create " << NarrowOf(path);
    ::CloseHandle(file);
}

// The volume and index of the file a path in UTF-16 opens, or "" when it opens none.
std::string FileIdOf(const std::wstring& path) {
    // Without FILE_FLAG_BACKUP_SEMANTICS the call cannot open a folder, and callers compare
    // folders as well as files. Reading attributes is all the access the id needs.
    const HANDLE file = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    BY_HANDLE_FILE_INFORMATION info{};
    const bool known = file != INVALID_HANDLE_VALUE && ::GetFileInformationByHandle(file, &info) != 0;
    if (file != INVALID_HANDLE_VALUE) {
        ::CloseHandle(file);
    }
    // Two different spellings of one file, such as its long and its short name, give the same text
    // here, which is what lets the tests compare names they cannot predict.
    return known ? std::to_string(info.dwVolumeSerialNumber) + ":" + std::to_string(info.nFileIndexHigh) +
                       ":" + std::to_string(info.nFileIndexLow)
                 : std::string();
}

// The file system chooses the short names, so the test cannot list the paths it expects. It turns
// what the walk found and what it created into file ids and compares those, sorted because the
// listing order is not fixed.
TEST_F(Walk, FindsEverySongByANameWindowsOpensTheShortOneWhereTheTextHasNoOther) {
    const std::wstring top = WideOf(dir.slashed());
    // The folders come first because CreateFileW does not make missing parents for the songs
    // placed inside them.
    for (const wchar_t* folder : {L"\u041C\u0443\u0437\u044B\u043A\u0430", L"\u6771\u4EAC", L"Bj\u00F6rk"}) {
        ASSERT_TRUE(::CreateDirectoryW((top + folder).c_str(), nullptr));
    }
    const std::vector<std::wstring> songs{
        L"ok.mp3",
        L"\u0401\u043B\u043A\u0430.mp3",                                       // Ёлка
        L"\u041C\u0443\u0437\u044B\u043A\u0430\\\u041A\u0438\u043D\u043E.mp3", // Музыка\Кино
        L"Mot\u00F6rhead.mp3",
        L"Sigur R\u00F3s.MP3",
        L"Beyonc\u00E9.mp3",
        L"\u0141\u00F3d\u017A.mp3", // Łódź: the A functions give "Lodz.mp3", another file
        L"\u6771\u4EAC\\inner.mp3", // in a folder named 東京
        L"Bj\u00F6rk\\J\u00F3ga.mp3",
    };
    for (const std::wstring& song : songs) {
        CreateWide(top + song);
    }
    PathTable found;
    const WalkReport report = FindFilesRec("*.mp3", dir.slashed(), true, found);
    // Each entry here needs either a 1251 name or a short name 1251 can hold; one with neither
    // would be counted as unnamed instead of being found.
    EXPECT_EQ(report.unnamed, 0u) << report.firstUnnamed;
    PathTable opened;
    for (const std::string_view path : found) {
        opened.push_back(FileIdOf(WideOf(path)));
    }
    PathTable expected;
    for (const std::wstring& song : songs) {
        expected.push_back(FileIdOf(top + song));
    }
    EXPECT_EQ(Sorted(opened), Sorted(expected)) << "every song, each by a name that opens it";
    EXPECT_NE(std::find(found.begin(), found.end(), dir.slashed() + "\xA8\xEB\xEA\xE0.mp3"), found.end())
        << "a name the text holds stays as it is";
}

// Feeds ReadFindListing from a table instead of a disk, so that errors can strike at a chosen
// entry. An ordinary end of the listing is reported as 0, any other error as itself, and the
// entries read before it are kept either way.
TEST(FolderListing, AnErrorHalfwayKeepsWhatCameBefore) {
    struct Case {
        const char* name;
        std::vector<const wchar_t*> given; // what the system lists before it fails
        DWORD error;                       // the error it then fails with
        DWORD reported;                    // what the listing says of it
        PathTable kept;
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
        // Counts the entries handed out. Once it reaches the end of the table, give sets the
        // case's error and returns false, as the system's find calls do.
        std::size_t at = 0;
        const auto give = [&](WIN32_FIND_DATAW& data) {
            if (at == c.given.size()) {
                ::SetLastError(c.error);
                return false;
            }
            // The structure is cleared each time so that nothing of the previous entry, its
            // attributes included, leaks into the next.
            data = WIN32_FIND_DATAW{};
            wcscpy(data.cFileName, c.given[at]);
            data.dwFileAttributes = std::wstring_view(c.given[at]) == L"sub" ? FILE_ATTRIBUTE_DIRECTORY : 0;
            ++at;
            return true;
        };
        platform::Listing out;
        // The same function serves as the first and the next find call, because the counter
        // already knows where it stands. The empty short name makes the omega file in the second
        // case drop out, which leaves a.mp3 and b.mp3.
        EXPECT_EQ(platform::ReadFindListing(
                      give, give, [](const WIN32_FIND_DATAW&) { return std::wstring(); }, out),
                  c.reported)
            << c.name;
        PathTable names;
        for (std::size_t i = 0; i < out.size(); ++i) {
            names.emplace_back(out.Name(i));
        }
        // The dot entries of the first case must be gone as well: four names are given and two are
        // kept.
        EXPECT_EQ(names, c.kept) << c.name;
    }
}

// Covers the three outcomes for a name: kept as it is when 1251 holds it, replaced by its short
// name when only that fits, and otherwise moved to the Unnamed list with its kind.
TEST(FolderListing, ANameTheTextCannotHoldGoesByItsShortNameOrIsSetApart) {
    struct Entry {
        const wchar_t* name;
        const wchar_t* shortName; // "": none, as on a volume that keeps no short names
        bool folder;
    };
    const std::vector<Entry> given{
        {L"a.mp3", L"", false},
        {L"Bj\u00F6rk", L"BJRK~1", true},
        {L"\u6771\u4EAC.mp3", L"", false},                   // 東京.mp3
        {L"\u00C9t\u00E9.mp3", L"\u00C9T\u00C9.MP3", false}, // a short name the text cannot hold either
        {L"\u0141\u00F3d\u017A", L"", true},                 // Łódź
        {L"\u041A\u0438\u043D\u043E.mp3", L"", false},       // Кино.mp3 needs none
    };
    std::size_t at = 0;
    const auto give = [&](WIN32_FIND_DATAW& data) {
        if (at == given.size()) {
            ::SetLastError(ERROR_NO_MORE_FILES);
            return false;
        }
        data = WIN32_FIND_DATAW{};
        wcscpy(data.cFileName, given[at].name);
        data.dwFileAttributes = given[at].folder ? FILE_ATTRIBUTE_DIRECTORY : 0;
        ++at;
        return true;
    };
    // Looks the entry up by its long name, since that is what the listing passes in the find data.
    const auto shortName = [&](const WIN32_FIND_DATAW& data) {
        for (const Entry& entry : given) {
            if (std::wstring_view(entry.name) == data.cFileName) {
                return std::wstring(entry.shortName);
            }
        }
        return std::wstring();
    };
    platform::Listing out;
    ASSERT_EQ(platform::ReadFindListing(give, give, shortName, out), 0U);
    PathTable names;
    for (std::size_t i = 0; i < out.size(); ++i) {
        names.emplace_back(out.Name(i));
    }
    // The kept names stay in the order given, so index 1 is the folder known as BJRK~1, and its
    // kind must survive the change of name.
    EXPECT_EQ(names, (PathTable{"a.mp3", "BJRK~1", "\xCA\xE8\xED\xEE.mp3"}));
    EXPECT_EQ(out.Kind(1), platform::EntryKind::Folder);
    using Unnamed = std::vector<std::pair<std::string, platform::EntryKind>>;
    EXPECT_EQ(out.Unnamed(), (Unnamed{{"??.mp3", platform::EntryKind::File},
                                      {"?t?.mp3", platform::EntryKind::File},
                                      {"??d?", platform::EntryKind::Folder}}));
    // Clearing has to empty the unnamed entries too, or a listing used again would report those of
    // the previous folder.
    out.Clear();
    EXPECT_TRUE(out.Unnamed().empty());
}

// Both short forms lean on the process's current folder: a leading separator takes the current
// drive, and a drive letter without one takes that drive's current folder. The walk must still
// return full paths.
TEST_F(Walk, RootAndDriveRelativeTopFoldersFollowTheCurrentFolder) {
    File("rel/a.mp3");
    const std::string top = dir.slashed();
    // The substr calls below rely on a drive letter at the front. For "C:\T\x\" they give
    // "\T\x\rel" and "C:rel".
    ASSERT_EQ(top[1], ':');
    const fs::path before = fs::current_path();
    fs::current_path(dir.path());
    const PathTable fromRoot = Scan(top.substr(2) + "rel");     // "\...\rel" on the current drive
    const PathTable fromDrive = Scan(top.substr(0, 2) + "rel"); // "C:rel", in that drive's current folder
    // Restored before the checks and before dir is destroyed, since Windows does not remove a
    // folder that is a process's current one.
    fs::current_path(before);
    EXPECT_EQ(fromRoot, PathTable{top + "rel\\a.mp3"});
    EXPECT_EQ(fromDrive, PathTable{top + "rel\\a.mp3"});
}

// Gives a letter no drive uses, searching down from Z to D, or a null character when all of those
// are taken.
char FreeDriveLetter() {
    const DWORD used = ::GetLogicalDrives();
    for (char letter = 'Z'; letter >= 'D'; --letter) {
        // Bit 0 of the mask stands for A, so Z is tested at bit 25 and D at bit 3.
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
        // A wait that ends because an earlier owner died still hands over the mutex, so only
        // WAIT_FAILED counts as failure.
        ASSERT_NE(::WaitForSingleObject(lock, INFINITE), WAIT_FAILED);
        const char letter = FreeDriveLetter();
        ASSERT_NE(letter, '\0') << "no free drive letter";
        const std::string drive{letter, ':'};
        if (::DefineDosDeviceA(0, drive.c_str(), DirNoSlash(scratch.slashed()).c_str()) != 0) {
            // A successful definition does not prove that the drive can be used, so its root is
            // tried before the letter is accepted. If it cannot be opened, the definition is taken
            // back and root stays empty for the fallback below.
            if (FolderExists(drive + "\\")) {
                // Set only for a drive defined here, so TearDown leaves one mapped by the test
                // script in place.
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
        ASSERT_EQ(NamesIn(root), PathTable{}) << root << " must start empty";
    }
    void TearDown() override {
        std::error_code ec;
        for (const std::string_view name : NamesIn(root)) {
            fs::remove_all(PathOf(root + std::string(name)), ec);
        }
        // The mapping goes before the mutex is released, so the next process to get the lock does
        // not meet this test's drive.
        if (!mapped.empty()) {
            ::DefineDosDeviceA(DDD_REMOVE_DEFINITION, mapped.c_str(), nullptr);
        }
        if (lock != nullptr) {
            ::ReleaseMutex(lock);
            ::CloseHandle(lock);
        }
    }

    // The standard library's own listing cannot take a drive's root here.
    static PathTable NamesIn(const std::string& folder) {
        PathTable names;
        WIN32_FIND_DATAW data;
        // TearDown runs even when SetUp stopped early with root still empty. Without this check
        // the pattern would be a bare "*" and list the current folder.
        const HANDLE find =
            folder.empty() ? INVALID_HANDLE_VALUE : ::FindFirstFileW(WideOf(folder + "*").c_str(), &data);
        if (find == INVALID_HANDLE_VALUE) {
            return names;
        }
        // FindFirstFileW has already filled in the first entry, so it is handled before the next
        // one is asked for.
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
    // What a drive mapped here shows. As a member it outlives TearDown, so the mapping is gone
    // before its folder is removed.
    TempDir scratch;
    std::string root; // "M:\"
    // The drive as "M:", without a separator; empty when nothing was mapped here.
    std::string mapped;
};

TEST_F(DriveRoot, TheWalkStartsAtTheRootWithOneSeparator) {
    WriteBytes(root + "a.mp3", "");
    WriteBytes(root + "Музыка\\b.MP3", "");
    // Already in sorted order: strings compare as unsigned bytes, so "a" comes before the Cyrillic
    // letter.
    const PathTable expected{root + "a.mp3", root + "Музыка\\b.MP3"};
    const std::string drive = root.substr(0, 2);
    // For a root of "M:\" the three spellings have no separator, one and two. All must give
    // "M:\a.mp3", with neither a missing nor a doubled separator.
    for (const std::string& top : {drive, root, root + "\\"}) {
        PathTable found;
        FindFilesRec("*.mp3", top, true, found);
        EXPECT_EQ(Sorted(found), expected) << top;
    }
}

TEST_F(DriveRoot, ForceDirsAndTheProgramFolderStopAtTheRoot) {
    // The root exists and has no parent to make, which must count as success and not as a failure
    // to create it.
    EXPECT_TRUE(ForceDirs(root));
    EXPECT_TRUE(ForceDirs(root + "Tools\\Player lists\\ini"));
    EXPECT_TRUE(FolderExists(root + "Tools\\Player lists\\ini"));

    StartupState state;
    // The folder is passed as "M:" without its separator; the program must settle on "M:\" and
    // make the ini folder there.
    ASSERT_NO_THROW(LoadStartupState(state, root.substr(0, 2)));
    EXPECT_EQ(ProgramDir, root);
    EXPECT_EQ(state.folder, root);
    EXPECT_TRUE(FolderExists(root + "ini"));

    const std::string program = root + "muzorama.exe";
    std::error_code ec;
    fs::copy_file(PathOf(HelperProgram()), PathOf(program), ec);
    ASSERT_FALSE(ec) << ec.message();
    const std::string record = scratch.Sub("record.txt");
    // The child is told only where to write its record, so the folder it records is one it worked
    // out for itself when started from the root.
    ASSERT_EQ(RunProgram(program, {"--program-dir", record}), 0) << ReadBytes(record);
    EXPECT_EQ(LoadLines(record), PathTable{root});
}

// The root length includes the separator after the drive or share when there is one:
// "\\server\share\" is 2 + 6 + 1 + 5 + 1 = 15, and 14 without the last. A prefix counts too, so
// "\\?\C:\" is 4 + 3 = 7.
TEST(Paths, TheRootIsTheDriveOrTheShareInEveryForm) {
    struct Case {
        const char* path;
        std::size_t root;
    } const cases[] = {
        {"C:\\Music\\a.mp3", 3},
        {"C:", 2},
        {"C:Music", 2},
        {"\\Music", 1},
        {"Music\\a", 0},
        {"\\\\server\\share\\Music", 15},
        {"\\\\server\\share", 14},
        {"//server/share/Music", 15},
        {"\\\\?\\C:\\Music", 7},
        {"\\\\?\\UNC\\server\\share\\Music", 21},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::RootLength(std::string_view(c.path)), c.root) << c.path;
        // The narrow and the wide form must agree on each path; the paths are ASCII, so their
        // lengths are the same in both.
        EXPECT_EQ(platform::RootLength(std::wstring_view(WideOf(c.path))), c.root) << c.path;
    }
}

// The "\\?\" prefix turns off the system's own handling of "..", "." and "/", so these have to be
// resolved before it is added. In the second case ".." cancels the 300 characters and the slash is
// turned round, which leaves y\z, still in the long form because the path given was past the
// limit.
TEST(Paths, PastTheLimitFileCallsTakeTheLongFormNormalised) {
    struct Case {
        std::string path;
        std::wstring expected;
    } const cases[] = {
        {"C:\\Music\\a.mp3", L"C:\\Music\\a.mp3"},
        {"C:\\" + std::string(300, 'x') + "\\..\\y/z", L"\\\\?\\C:\\y\\z"},
        {"\\\\server\\share\\" + std::string(300, 'x'),
         L"\\\\?\\UNC\\server\\share\\" + std::wstring(300, L'x')},
        {"\\\\?\\C:\\" + std::string(300, 'x'), L"\\\\?\\C:\\" + std::wstring(300, L'x')},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::SystemPath(c.path), c.expected) << c.path;
    }
}

// A share the test script offers through Wine's own mapping of \\server\share to a folder;
// on Windows, MUZORAMA_TEST_SHARE may name a real one.
TEST(Share, AProgramFolderAndAMusicFolderOnAShareWork) {
    const char* given = std::getenv("MUZORAMA_TEST_SHARE");
    if (given == nullptr) {
        GTEST_SKIP() << "MUZORAMA_TEST_SHARE not set: scripts/windows-test.sh offers one";
    }
    const std::string share = DirWithSlash(given);
    ASSERT_TRUE(FolderExists(share)) << share;
    // Only the unique name of this local folder is used; the folder of that name on the share is
    // separate and is removed at the end of the test.
    TempDir name; // a name of its own on the share
    const std::string program =
        share + TextOf(name.path().filename()) + "\\\xCF\xF0\xEE\xE3\xF0\xE0\xEC\xEC\xE0"; // Программа
    ASSERT_TRUE(ForceDirs(program + "\\ini"));
    // Set before FolderPath is used, so that the settings are written to and read from the share.
    ProgramDir = DirWithSlash(program);
    SaveLines(FolderPath(), OneEntryList(share));
    EXPECT_EQ(LoadLines(FolderPath()), PathTable{share});
    WriteBytes(program + "\\Music\\a.mp3", "");
    PathTable found;
    FindFilesRec("*.mp3", program + "\\Music", true, found);
    EXPECT_EQ(found, PathTable{program + "\\Music\\a.mp3"});

    // Names 1251 cannot hold: by the short names the share lists, or where it lists none (a
    // server that keeps none) left out, counted, and the first of them named in full.
    const std::wstring music = WideOf(program + "\\Music\\");
    CreateWide(music + L"\u6771\u4EAC.mp3");                                            // 東京.mp3
    ASSERT_TRUE(::CreateDirectoryW((music + L"\u0141\u00F3d\u017A").c_str(), nullptr)); // Łódź
    CreateWide(music + L"\u0141\u00F3d\u017A\\a.mp3");
    CreateWide(music + L"Bj\u00F6rk.jpg"); // no song: not counted
    found.clear();
    const WalkReport report = FindFilesRec("*.mp3", program + "\\Music", true, found);
    // Whether the share keeps short names is found out by asking for one, and the expectation
    // follows from that.
    if (platform::ShortNameOf(music + L"\u6771\u4EAC.mp3").empty()) {
        EXPECT_EQ(found, PathTable{program + "\\Music\\a.mp3"});
        // The two are the Japanese file and the Polish folder. The song inside that folder is not
        // counted on its own, because a folder that cannot be named is not entered.
        EXPECT_EQ(report.unnamed, 2u);
        // Either may be met first, since the order of the listing belongs to the share.
        const PathTable names{program + "\\Music\\??.mp3", program + "\\Music\\??d?"};
        EXPECT_NE(std::find(names.begin(), names.end(), report.firstUnnamed), names.end())
            << report.firstUnnamed;
    } else {
        // With short names all three songs are reached: a.mp3, the Japanese one, and the one
        // inside the Polish folder.
        EXPECT_EQ(found.size(), 3u);
        EXPECT_EQ(report.unnamed, 0u);
    }
    std::error_code ec;
    fs::remove_all(PathOf(share + TextOf(name.path().filename())), ec);
}

// A program folder of 300 characters: saving, generating and launching all work there.
TEST(LongPaths, AProgramFolderPastMaxPathSavesGeneratesAndLaunches) {
    TempDir dir;
    StandInOpener opener{dir.path()};
    // A system opener of its own is a reason to skip, any other problem a failure, so this is
    // asked before problem is checked.
    if (opener.foreign()) {
        GTEST_SKIP() << opener.problem();
    }
    ASSERT_EQ(opener.problem(), "");
    std::string program = dir.slashed();
    // Each round adds 13 characters, one byte each in 1251, so the loop ends with a length from
    // 300 to 312, past MAX_PATH.
    while (program.size() < 300) {
        program += "\xCF\xE0\xEF\xEA\xE0 folder\\"; // Папка
    }
    ASSERT_TRUE(ForceDirs(program + "ini"));
    ProgramDir = program;
    ASSERT_TRUE(FolderExists(ProgramDir + "ini"));
    const PathTable library{"C:\\a.mp3", "C:\\b.mp3"};
    SaveLines(LibraryPath(), library);
    // The first save creates the file and the second has to replace it, two different jobs for a
    // path this long.
    SaveLines(LibraryPath(), library);
    EXPECT_EQ(LoadLines(LibraryPath()), library);
    PathTable playlist;
    ASSERT_NO_THROW(Generate(library, "2", playlist));
    EXPECT_EQ(LoadLines(PlaylistPath()), playlist);
    EXPECT_EQ(LoadLines(CountPath()), PathTable{"2"});
    // The cleanup is given the live files' own paths and must leave those files alone: the
    // playlist is opened right after it.
    RemoveLeftovers({LibraryPath(), PlaylistPath()});

    ASSERT_NO_THROW(OpenOrExplain(PlaylistPath(), "", "", 0));
    const PathTable record = opener.Record();
    ASSERT_EQ(record.size(), 2u);
    EXPECT_LT(record[1].size(), std::size_t{MAX_PATH}) << "the player is given a path it opens";
    // The path given to the player is another spelling of the playlist's, so the file ids are
    // compared. SystemPath is needed here because the plain path is too long to open.
    EXPECT_EQ(FileIdOf(WideOf(record[1])), FileIdOf(platform::SystemPath(PlaylistPath())));
    EXPECT_LT(record[0].size(), std::size_t{MAX_PATH}) << "and a working folder it can enter";
}

TEST(ShellLauncher, AFolderNamedAfterAnEnvironmentVariableIsThatFolder) {
    TempDir dir;
    StandInOpener opener{dir.path()};
    if (opener.foreign()) {
        GTEST_SKIP() << opener.problem();
    }
    ASSERT_EQ(opener.problem(), "");
    // The first two would lead elsewhere if the shell expanded them; the last has a lone percent
    // sign, which must also come through unchanged.
    for (const char* name : {"%PATH%", "%USERNAME%", "100%"}) {
        const std::string doc = dir.Sub(std::string(name) + "/vibor.m3u");
        WriteBytes(doc, "");
        // Removes the record of the previous round, so that Record cannot return an old start for
        // this document.
        fs::remove(dir.path() / "record.txt");
        EXPECT_NO_THROW(OpenOrExplain(doc, "", "", 0)) << name;
        const PathTable record = opener.Record();
        ASSERT_EQ(record.size(), 2u) << name;
        // The player may be given a path relative to its working folder. One without a root, such
        // as "vibor.m3u", is joined to the recorded folder before it is opened.
        const std::string opened =
            (platform::RootLength(record[1]) > 0 ? "" : DirWithSlash(record[0])) + std::string(record[1]);
        EXPECT_EQ(FileIdOf(WideOf(opened)), FileIdOf(WideOf(doc))) << name;
    }
}

// The playlist as a player reads it: in the system's code page.
std::wstring AsThePlayerReads(std::string_view line) {
    const int size = static_cast<int>(line.size());
    // The first call only measures. The line's length is passed, since a string_view need not end
    // in a null.
    const int n = ::MultiByteToWideChar(CP_ACP, 0, line.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_ACP, 0, line.data(), size, wide.data(), n);
    return wide;
}

// Checks the playlist by what a player would open after decoding each line in the system's code
// page. Under 1251 that is the library's own text; elsewhere a line may need another spelling that
// leads to the same file.
TEST(PlayersPlaylist, EverySongOpensInTheSystemsCodePageAndUnder1251ItIsTheLibraryAsItIs) {
    TempDir dir;
    ProgramDir = dir.slashed();
    ASSERT_TRUE(ForceDirs(ProgramDir + "ini"));
    const std::wstring top = WideOf(dir.slashed());
    ASSERT_TRUE(::CreateDirectoryW((top + L"\u041C\u0443\u0437\u044B\u043A\u0430").c_str(), nullptr));
    const std::vector<std::wstring> songs{
        L"ok.mp3",
        L"\u00ABa\u00BB.mp3", // «a»: the same bytes in 1251 and 1252
        L"\u21165.mp3",       // №5: 1252 reads "¹5"
        L"\u041C\u0443\u0437\u044B\u043A\u0430\\\u041A\u0438\u043D\u043E.mp3", // Музыка\Кино
        L"\u041C\u0443\u0437\u044B\u043A\u0430\\Bj\u00F6rk.mp3",
    };
    for (const std::wstring& song : songs) {
        CreateWide(top + song);
    }
    PathTable library;
    FindFilesRec("*.mp3", dir.slashed(), true, library);
    // The last song has a letter 1251 lacks, so it is counted here only if the walk found it by
    // its short name.
    ASSERT_EQ(library.size(), songs.size());
    std::vector<std::uint32_t> picks;
    for (std::uint32_t i = 0; i < library.size() * 2; ++i) {
        // Goes through the library twice, so five songs give the picks 0 to 4 and then 0 to 4
        // again, and a repeated song must come out right both times.
        picks.push_back(i % static_cast<std::uint32_t>(library.size()));
    }
    SavePlaylist(library, picks, OneEntryList("1"));
    const PathTable lines = LoadLines(PlaylistPath());
    ASSERT_EQ(lines.size(), picks.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string song(library[picks[i]]);
        if (::GetACP() == 1251) {
            EXPECT_EQ(lines[i], song) << "byte for byte";
            continue;
        }
        EXPECT_EQ(FileIdOf(AsThePlayerReads(lines[i])), FileIdOf(WideOf(song))) << lines[i];
        // Under 1252 the file with the quotation marks reads alike and must stay untouched, while
        // the one with the numero sign does not and must be rewritten. The comparison below
        // catches a needless change as well as a missing one.
        const bool readsAlike = AsThePlayerReads(song) == WideOf(song);
        EXPECT_EQ(lines[i] == song, readsAlike)
            << "a path this code page reads alike stays as it is: " << song;
    }
}

TEST(ForceDirs, FailsAtTheRootOfADriveThatIsNotThere) {
    const char letter = FreeDriveLetter();
    ASSERT_NE(letter, '\0');
    const std::string missing = std::string{letter, ':', '\\'} + "Music";
    // No parent can be made above a drive that does not exist, so ForceDirs has to stop there and
    // return false.
    EXPECT_FALSE(ForceDirs(missing));
    EXPECT_FALSE(FolderExists(missing));
}

TEST(AtomicWrite, AWrittenFileIsAPlainFile) {
    TempDir dir;
    const std::string file = dir.Sub("vibor.m3u");
    SaveLines(file, {"a"});
    // The second save replaces an existing file, so the attributes checked below are those left
    // after a replacement, where marks of the temporary file could have stayed on.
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
    // Sharing only reading lets others read the file but makes a move over it fail until the
    // handle is closed. The caller checks the handle and closes it.
    return ::CreateFileW(WideOf(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Lists the .tmp files directly in the folder; the tests use it to see that a save, failed or not,
// leaves none behind.
PathTable TemporariesIn(const fs::path& folder) {
    PathTable found;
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
    PathTable playlist;
    try {
        // The draw itself succeeds; the error comes from saving over the held playlist, before
        // colvo.ini is reached.
        Generate({"C:\\new.mp3"}, "3", playlist);
        // ADD_FAILURE lets the test run on to close the handle, where FAIL would return with the
        // playlist still held.
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        const std::string head = "Cannot create file \"" + PlaylistPath() + "\". ";
        // Only the start is compared, so the system's reason after it may be any.
        EXPECT_EQ(std::string(e.what()).substr(0, head.size()), head) << e.what();
    }
    ::CloseHandle(held);
    EXPECT_EQ(ReadBytes(PlaylistPath()), "C:\\old.mp3\r\n");
    EXPECT_EQ(ReadBytes(CountPath()), "5\r\n") << "the count is saved only after the playlist";
    EXPECT_EQ(TemporariesIn(dir.path()), PathTable{});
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
    // The thread plays the part of the player and owns the closing of held: each way out of it
    // closes the handle exactly once.
    std::thread player([&] {
        const std::wstring pattern = dir.path().wstring() + L"\\.vibor.m3u.*.tmp";
        bool seen = false;
        // The limit and the flag end the search when the temporary file is never seen, for example
        // because the save was over between two looks.
        for (int i = 0; i < 200000 && !saved; ++i) {
            WIN32_FIND_DATAW data;
            const HANDLE find = ::FindFirstFileW(pattern.c_str(), &data);
            if (find == INVALID_HANDLE_VALUE) {
                // Finding nothing means two things: before the file was seen the save has not
                // reached it yet, afterwards it is already gone.
                if (seen) {
                    break; // moved, or removed by a failed save
                }
                continue;
            }
            ::FindClose(find);
            seen = true;
            const std::wstring temp = dir.path().wstring() + L"\\" + data.cFileName;
            // Asking for no sharing succeeds only when nobody else has the file open, which shows
            // that the save has finished writing and closed it.
            const HANDLE written = ::CreateFileW(temp.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                                 FILE_ATTRIBUTE_NORMAL, nullptr);
            if (written == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_SHARING_VIOLATION) {
                continue; // still being written
            }
            ::CloseHandle(held);
            // Closed after the old playlist is released, because until then this handle keeps the
            // new file from being moved.
            if (written != INVALID_HANDLE_VALUE) {
                ::CloseHandle(written);
            }
            return;
        }
        ::CloseHandle(held);
    });
    // An exception is caught here so that the join below is still reached; destroying a thread not
    // yet joined would end the whole process.
    EXPECT_NO_THROW(SaveLines(file, {"C:\\new.mp3"}));
    // Set before the join, so a thread still looking for the temporary file stops.
    saved = true;
    player.join();
    EXPECT_EQ(ReadBytes(file), "C:\\new.mp3\r\n");
    EXPECT_EQ(TemporariesIn(dir.path()), PathTable{});
}

// Wine makes a short name from its long one by a hash that siblings can share: "Collection
// 180" and "Collection 820" both are COLL~I0X there, and a path walked by short names may
// enter the other one. Windows keeps them apart; the cases pass there as they stand.
TEST(ProgramDir, AFolderTheProgramsTextCannotNameIsTheProgramFolderByItsShortName) {
    struct Case {
        const wchar_t* parent;
        const wchar_t* sibling;
    } const cases[] = {
        {L"", L""},
        {L"\\Collection 180", L"\\Collection 820"},
        {L"\\Collection 820", L"\\Collection 180"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::wstring base = dir.path().wstring();
        // An empty name stands for the temporary folder itself, which already exists and could not
        // be created again.
        ASSERT_TRUE(*c.sibling == L'\0' || ::CreateDirectoryW((base + c.sibling).c_str(), nullptr));
        ASSERT_TRUE(*c.parent == L'\0' || ::CreateDirectoryW((base + c.parent).c_str(), nullptr));
        const std::wstring folder = base + c.parent + L"\\\u65E5\u672C"; // 日本
        ASSERT_TRUE(::CreateDirectoryW(folder.c_str(), nullptr));
        const std::wstring program = folder + L"\\muzorama.exe";
        ASSERT_TRUE(::CopyFileW(WideOf(HelperProgram()).c_str(), program.c_str(), TRUE));
        const std::string record = dir.Sub("record.txt");
        // Started by its UTF-16 path, as 1251 has no spelling for the Japanese folder.
        ASSERT_EQ(RunWide(program, {"--program-dir", record}), 0) << ReadBytes(record);
        const PathTable recorded = LoadLines(record);
        ASSERT_EQ(recorded.size(), 1u);
        // The part of the path 1251 can hold must keep its long names; here that is checked for
        // the temporary folder.
        EXPECT_TRUE(recorded[0].starts_with(dir.slashed())) << recorded[0];
        // The id shows that the recorded short name leads to this very folder and not to one below
        // the sibling.
        EXPECT_EQ(FileIdOf(WideOf(recorded[0])), FileIdOf(folder)) << recorded[0];
    }
}

} // namespace
