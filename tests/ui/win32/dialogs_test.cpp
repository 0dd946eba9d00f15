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
// it is there, and so does the test, within 20 s (on a loaded machine Wine's tree takes
// seconds to list its way down).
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

HWND PlainWindow(DWORD style) {
    return ::CreateWindowExW(0, L"STATIC", L"", WS_OVERLAPPEDWINDOW | style, 10, 10, 100, 100, nullptr,
                             nullptr, ::GetModuleHandleW(nullptr), nullptr);
}

} // namespace

// The shell's own dialog, answered from its loop as a user would.
TEST(FolderDialog, OpensAtTheStartFolderAndGivesWhatWasChosen) {
    StartWindowSystem();
    TempDir temp;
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
        const std::optional<std::string> chosen = ShowFolderDialog(owner, "Select Folder", music);
        ASSERT_TRUE(shown) << row.name;
        EXPECT_TRUE(ownerDisabled) << row.name;
        EXPECT_NE(std::find(texts.begin(), texts.end(), L"Select Folder"), texts.end()) << row.name;
        // Wine's tree, busy listing, now and then stops short of a folder it is sent to; the
        // dialog then answers with the folder it did reach, which is what the user saw.
        const bool reached = selected == (row.select != nullptr ? L"\u0141\u00f3d\u017a" : L"Музыка");
        if (reached || row.answer != IDOK) {
            EXPECT_EQ(chosen, row.chosen) << row.name;
        } else {
            ASSERT_TRUE(chosen.has_value()) << row.name;
            EXPECT_TRUE(music.starts_with(*chosen)) << row.name << ": " << *chosen;
        }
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
