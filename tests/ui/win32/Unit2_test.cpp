/*
 * Checks the About window in three ways: against its design table, by the pixels its picture
 * paints, and by how the menu shows it and closing hides it. Each test builds its own Program,
 * takes the window handle from it and questions that handle through Win32 calls, so the values
 * compared are the ones the system reports. The helpers read a control's text colour and count the
 * windows of the class.
 */
#include "uitest.h"
#include "wide.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

// The colour a static control of the window is drawn in.
COLORREF TextColour(HWND window, HWND control) {
    // The window answers WM_CTLCOLORSTATIC by setting colours on the device context it is handed.
    // A memory one collects that answer without painting on the screen.
    const HDC dc = ::CreateCompatibleDC(nullptr);
    ::SendMessageW(window, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                   reinterpret_cast<LPARAM>(control));
    // Read before DeleteDC, since the colour lives in the device context.
    const COLORREF colour = ::GetTextColor(dc);
    ::DeleteDC(dc);
    return colour;
}

// Counts this thread's top-level windows of the class, hidden ones included, so a second copy
// would show up even if it were not visible.
int AboutWindows() {
    int count = 0;
    ::EnumThreadWindows(
        ::GetCurrentThreadId(),
        [](HWND window, LPARAM found) {
            *reinterpret_cast<int*>(found) += ClassOf(window) == L"TForm2" ? 1 : 0;
            // TRUE keeps the enumeration going; FALSE would stop it at the first window and cap
            // the count at 1.
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&count));
    return count;
}

} // namespace

TEST(About, AsDesigned) {
    Program program;
    const HWND about = program.About().Handle();
    EXPECT_EQ(::IsWindowVisible(about), 0) << "shown before it was asked for";
    EXPECT_EQ(WideText(about), platform::Wide(Form2Design.caption));
    const LONG_PTR style = StyleOf(about);
    // WS_CAPTION is two bits, WS_BORDER and WS_DLGFRAME, so the masked style is compared with the
    // whole value: a non-zero test would pass with just one of them set.
    for (const LONG_PTR bit : {WS_CAPTION, WS_SYSMENU, WS_MINIMIZEBOX, WS_MAXIMIZEBOX}) {
        EXPECT_EQ(style & bit, bit) << std::hex << bit;
    }
    EXPECT_EQ(style & WS_THICKFRAME, 0);
    RECT frame;
    ::GetWindowRect(about, &frame);
    EXPECT_EQ(frame.left, Form2Design.left);
    EXPECT_EQ(frame.top, Form2Design.top);
    RECT client;
    ::GetClientRect(about, &client);
    // A client rectangle starts at 0,0, so right and bottom are its width and height.
    EXPECT_EQ(client.right, Form2Design.clientWidth);
    EXPECT_EQ(client.bottom, Form2Design.clientHeight);
    EXPECT_EQ(::GetMenu(about), nullptr);
    for (const ControlDesign& control : Form2Design.controls) {
        const HWND hwnd = program.About().Item(control.name);
        const RECT place = PlaceIn(about, hwnd);
        EXPECT_EQ(place.left, control.left) << control.name;
        EXPECT_EQ(place.top, control.top) << control.name;
        EXPECT_EQ(place.right - place.left, control.width) << control.name;
        EXPECT_EQ(place.bottom - place.top, control.height) << control.name;
        EXPECT_EQ(WideText(hwnd), platform::Wide(control.text)) << control.name;
        EXPECT_EQ(StyleOf(hwnd) & WS_TABSTOP, 0) << control.name;
        // SystemTextColor is a marker in the table, not a colour to compare: it is replaced by the
        // user's current window text colour.
        const COLORREF colour =
            control.color == SystemTextColor ? ::GetSysColor(COLOR_WINDOWTEXT) : control.color;
        if (control.kind != ControlKind::Picture) {
            EXPECT_EQ(TextColour(about, hwnd), colour) << control.name;
        }
    }
    // Written out apart from the table, so a changed colour in the design itself fails here too.
    EXPECT_EQ(TextColour(about, program.About().Item("StaticText1")), RGB(255, 0, 0));
}

TEST(About, PhotographAtItsOwnSizeFromTheCorner) {
    Program program;
    const HWND image = program.About().Item("Image1");
    RECT box;
    ::GetClientRect(image, &box);
    BITMAPINFO info{};
    // The negative height makes the bitmap top-down: row 0 is the top one. At 32 bits a row has no
    // padding, so pixel (x, y) is at y * width + x.
    info.bmiHeader = {sizeof info.bmiHeader, box.right, -box.bottom, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    const HDC dc = ::CreateCompatibleDC(nullptr);
    const HBITMAP canvas = ::CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(canvas, nullptr);
    const HGDIOBJ old = ::SelectObject(dc, canvas);
    ::SendMessageW(image, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc), PRF_CLIENT);
    ::GdiFlush();
    const auto* pixels = static_cast<const std::uint32_t*>(bits);
    // The mask drops the top byte, which carries no colour in a BI_RGB bitmap.
    const auto at = [&](int x, int y) { return pixels[y * box.right + x] & 0xFFFFFF; };
    const COLORREF face = ::GetSysColor(COLOR_BTNFACE);
    // COLORREF keeps red in the low byte, the bitmap keeps blue there. RGB(1, 2, 3) is 0x030201 as
    // a COLORREF and 0x010203 as a pixel, so the bytes are swapped before comparing.
    const std::uint32_t faceBits = (GetRValue(face) << 16) | (GetGValue(face) << 8) | GetBValue(face);
    // Distinct colours within 385 by 417 pixels: a flat fill gives 1, a photograph well over 1000.
    std::set<std::uint32_t> photo;
    for (int y = 0; y < 417; ++y) {
        for (int x = 0; x < 385; ++x) {
            photo.insert(at(x, y));
        }
    }
    // Below row 417 each pixel has to be the button face colour; a picture stretched or shifted
    // down would leave other colours there and lower the count.
    int belowIsFace = 0;
    for (int y = 417; y < box.bottom; ++y) {
        for (int x = 0; x < box.right; ++x) {
            belowIsFace += at(x, y) == faceBits ? 1 : 0;
        }
    }
    ::SelectObject(dc, old);
    ::DeleteObject(canvas);
    ::DeleteDC(dc);
    EXPECT_EQ(box.right, 385);
    EXPECT_GT(photo.size(), 1000U) << "no photograph in the box";
    EXPECT_EQ(belowIsFace, (box.bottom - 417) * box.right) << "the photograph is stretched or moved";
}

TEST(About, N2ShowsItInFrontAndClosingOnlyHidesIt) {
    Program program;
    const HWND about = program.About().Handle();
    program.Choose("N2");
    EXPECT_NE(::IsWindowVisible(about), 0);
    EXPECT_EQ(::GetForegroundWindow(), about);
    ::SendMessageW(about, WM_CLOSE, 0, 0);
    Pump();
    // Asked before visibility, because IsWindowVisible also gives 0 for a destroyed window and
    // could not tell hiding from destroying.
    ASSERT_NE(::IsWindow(about), 0);
    EXPECT_EQ(::IsWindowVisible(about), 0);
    EXPECT_NE(::IsWindowEnabled(program.Form().Handle()), 0);

    program.Choose("N2");
    ::ShowWindow(about, SW_MINIMIZE);
    ::SetForegroundWindow(program.Form().Handle());
    Pump();
    program.Choose("N2");
    EXPECT_NE(::IsWindowVisible(about), 0);
    // A minimised window still counts as visible, so this is what shows that N2 restored it.
    EXPECT_EQ(::IsIconic(about), 0);
    EXPECT_EQ(::GetForegroundWindow(), about);
    // Choosing N2 twice has to reuse the one window rather than create another.
    EXPECT_EQ(AboutWindows(), 1);
    EXPECT_EQ(program.recorder.events, std::vector<std::string>{});
}
