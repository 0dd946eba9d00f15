#include "dialogs.h"
#include "uitest.h"
#include "wide.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <commctrl.h>
#include <optional>
#include <shlobj.h>
#include <string>
#include <vector>

namespace {

std::vector<std::wstring> TextsIn(HWND dialog) {
    std::vector<std::wstring> texts;
    ::EnumChildWindows(
        dialog,
        [](HWND child, LPARAM found) {
            reinterpret_cast<std::vector<std::wstring>*>(found)->push_back(WideText(child));
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&texts));
    return texts;
}

// The text of the folder the dialog's tree has selected; "" while it has none.
std::wstring SelectedFolder(HWND dialog) {
    HWND tree = nullptr;
    ::EnumChildWindows(
        dialog,
        [](HWND child, LPARAM found) {
            wchar_t kind[32] = {};
            ::GetClassNameW(child, kind, 32);
            if (std::wstring_view(kind) == WC_TREEVIEWW) {
                *reinterpret_cast<HWND*>(found) = child;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&tree));
    const HTREEITEM item = tree != nullptr ? TreeView_GetSelection(tree) : nullptr;
    if (item == nullptr) {
        return {};
    }
    wchar_t text[MAX_PATH] = {};
    TVITEMW query{};
    query.mask = TVIF_TEXT;
    query.hItem = item;
    query.pszText = text;
    query.cchTextMax = MAX_PATH;
    TreeView_GetItem(tree, &query);
    return text;
}

// The shell fills its tree and goes to the start folder at its own pace: a user answers once
// it is there, and so does the test, within 20 s.
void WaitForSelection(HWND dialog, std::wstring_view folder) {
    for (int i = 0; i < 1000 && SelectedFolder(dialog) != folder; ++i) {
        MSG message;
        while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE) != 0) {
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
        ::Sleep(20);
    }
}

// Sets a folder's time of last access to two days ago, as a folder nobody opened lately has: the
// next listing of the folder brings it up to date.
void MakeAccessStale(const std::wstring& folder) {
    const HANDLE handle = ::CreateFileW(folder.c_str(), FILE_WRITE_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    FILETIME now;
    ::GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER time{};
    time.LowPart = now.dwLowDateTime;
    time.HighPart = now.dwHighDateTime;
    time.QuadPart -= 2ULL * 24 * 3600 * 10'000'000;
    const FILETIME stale{time.LowPart, time.HighPart};
    EXPECT_NE(::SetFileTime(handle, nullptr, &stale, nullptr), 0);
    ::CloseHandle(handle);
}

HWND PlainWindow(DWORD style) {
    return ::CreateWindowExW(0, L"STATIC", L"", WS_OVERLAPPEDWINDOW | style, 10, 10, 100, 100, nullptr,
                             nullptr, ::GetModuleHandleW(nullptr), nullptr);
}

} // namespace

// The shell's own dialog, answered from its loop as a user would.
TEST(FolderDialog, OpensAtTheStartFolderAndGivesWhatWasChosen) {
    StartWindowSystem();
    // Not in the shared temporary folder: the shell's tree matches each folder on the way down
    // with its times as listed, and the other tests running meanwhile keep changing that
    // folder's. A drive's root has no such times. The start folder's parent is made to look
    // unopened for a while, which is the case the tree has to walk twice for.
    wchar_t windows[MAX_PATH] = {};
    ASSERT_NE(::GetWindowsDirectoryW(windows, MAX_PATH), 0u);
    const TempDir temp(std::filesystem::path(std::wstring(windows, 3)));
    const std::string music = temp.Sub("Музыка");
    std::filesystem::create_directories(PathOf(music));
    // A name the program's text has no letters for: choosing it gives its short name, never a
    // look-alike.
    const std::wstring foreign = platform::Wide(temp.Sub("")) + L"\u0141\u00f3d\u017a";
    ASSERT_NE(::CreateDirectoryW(foreign.c_str(), nullptr), 0);
    wchar_t shortPath[MAX_PATH] = {};
    ASSERT_NE(::GetShortPathNameW(foreign.c_str(), shortPath, MAX_PATH), 0u);
    const std::wstring_view shortName =
        std::wstring_view(shortPath).substr(std::wstring_view(shortPath).rfind(L'\\') + 1);
    std::string foreignChosen;
    ASSERT_TRUE(platform::Narrow(shortName, foreignChosen));
    foreignChosen = temp.Sub("") + foreignChosen;
    const HWND owner = PlainWindow(WS_VISIBLE);

    const struct {
        const char* name;
        const wchar_t* select; // sent to the dialog before the answer; nullptr: the start folder
        int answer;
        std::optional<std::string> chosen;
    } rows[] = {
        {"OK", nullptr, IDOK, music},
        {"Cancel", nullptr, IDCANCEL, std::nullopt},
        {"a folder the program's text cannot name", foreign.c_str(), IDOK, foreignChosen},
    };
    for (const auto& row : rows) {
        bool shown = false;
        bool ownerDisabled = false;
        std::vector<std::wstring> texts;
        std::wstring selected;
        DialogWatcher watcher([&](HWND dialog) {
            shown = true;
            ownerDisabled = ::IsWindowEnabled(owner) == 0;
            texts = TextsIn(dialog);
            WaitForSelection(dialog, L"Музыка");
            if (row.select != nullptr) {
                ::SendMessageW(dialog, BFFM_SETSELECTIONW, TRUE, reinterpret_cast<LPARAM>(row.select));
                WaitForSelection(dialog, L"\u0141\u00f3d\u017a");
            }
            selected = SelectedFolder(dialog);
            PressButton(dialog, row.answer);
        });
        MakeAccessStale(platform::Wide(temp.Sub("")));
        const std::optional<std::string> chosen = ShowFolderDialog(owner, "Select Folder", music);
        ASSERT_TRUE(shown) << row.name;
        EXPECT_TRUE(ownerDisabled) << row.name;
        EXPECT_NE(std::find(texts.begin(), texts.end(), L"Select Folder"), texts.end()) << row.name;
        EXPECT_EQ(selected, row.select != nullptr ? L"\u0141\u00f3d\u017a" : L"Музыка") << row.name;
        EXPECT_EQ(chosen, row.chosen) << row.name;
        EXPECT_NE(::IsWindowEnabled(owner), 0) << row.name;
    }
    ::DestroyWindow(owner);
}

TEST(DisabledWindows, TakesEveryShownWindowAndGivesBackOnlyThose) {
    StartWindowSystem();
    const HWND shown = PlainWindow(WS_VISIBLE);
    const HWND disabledBefore = PlainWindow(WS_VISIBLE | WS_DISABLED);
    const HWND hidden = PlainWindow(0);
    DisabledWindows windows;
    windows.Disable();
    EXPECT_EQ(::IsWindowEnabled(shown), 0);
    EXPECT_EQ(::IsWindowEnabled(disabledBefore), 0);
    EXPECT_NE(::IsWindowEnabled(hidden), 0);
    windows.Enable();
    EXPECT_NE(::IsWindowEnabled(shown), 0);
    EXPECT_EQ(::IsWindowEnabled(disabledBefore), 0);
    EXPECT_NE(::IsWindowEnabled(hidden), 0);
    for (const HWND window : {shown, disabledBefore, hidden}) {
        ::DestroyWindow(window);
    }
}
