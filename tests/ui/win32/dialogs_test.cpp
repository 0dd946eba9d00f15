#include "dialogs.h"
#include "uitest.h"
#include "wide.h"

#include <gtest/gtest.h>

#include <algorithm>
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
    // A name the program's text has no letters for: choosing it must not give a look-alike.
    const std::wstring foreign = platform::Wide(temp.Sub("")) + L"\u0141\u00f3d\u017a";
    ASSERT_NE(::CreateDirectoryW(foreign.c_str(), nullptr), 0);
    const HWND owner = PlainWindow(WS_VISIBLE);

    const struct {
        const char* name;
        const wchar_t* select; // sent to the dialog before the answer; nullptr: the start folder
        int answer;
        std::optional<std::string> chosen;
    } rows[] = {
        {"OK", nullptr, IDOK, music},
        {"Cancel", nullptr, IDCANCEL, std::nullopt},
        {"a folder the program cannot name", foreign.c_str(), IDOK, std::nullopt},
    };
    for (const auto& row : rows) {
        bool shown = false;
        bool ownerDisabled = false;
        std::vector<std::wstring> texts;
        DialogWatcher watcher([&](HWND dialog) {
            shown = true;
            ownerDisabled = ::IsWindowEnabled(owner) == 0;
            texts = TextsIn(dialog);
            if (row.select != nullptr) {
                ::SendMessageW(dialog, BFFM_SETSELECTIONW, TRUE, reinterpret_cast<LPARAM>(row.select));
            }
            PressButton(dialog, row.answer);
        });
        const std::optional<std::string> chosen = ShowFolderDialog(owner, "Select Folder", music);
        ASSERT_TRUE(shown) << row.name;
        EXPECT_TRUE(ownerDisabled) << row.name;
        EXPECT_NE(std::find(texts.begin(), texts.end(), L"Select Folder"), texts.end()) << row.name;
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
