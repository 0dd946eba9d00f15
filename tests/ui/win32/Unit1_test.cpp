/*
 * Drives the program's main window through messages, clicks and key presses, and holds what it
 * then shows against Form1Design. The helpers work out the expected side, such as scaled
 * rectangles, focus order and the room a text needs, and read the actual side from the live
 * controls. Tests build a Program, act on it, then look at controls, files, message boxes and the
 * recorder's list of what would have been opened, ended or asked. What can be seen only during a
 * scan or an open dialog is captured by callbacks set before the click that starts it.
 */
#include "form1controls.h"
#include "playlist.h"
#include "uitest.h"
#include "wide.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <commctrl.h>
#include <memory>
#include <string>
#include <vector>

namespace {

// The window class each kind of control is made of.
const wchar_t* ClassFor(ControlKind kind) {
    // The three kinds of button share one system class, as do the two kinds of edit. AsDesigned
    // compares these names without regard to case.
    switch (kind) {
    case ControlKind::Edit:
    case ControlKind::Memo:
        return L"Edit";
    case ControlKind::Button:
    case ControlKind::PictureButton:
    case ControlKind::CheckBox:
        return L"Button";
    case ControlKind::FlatButton:
        return L"Muzorama.FlatButton";
    case ControlKind::ListBox:
        return L"ListBox";
    default:
        return L"Static";
    }
}

// A control's text once start-up is done: the folder shows the program's own, the exclusions
// and the counters what the missing files hold, which is nothing.
std::wstring TextAfterStartUp(const Program& program, const ControlDesign& control) {
    if (control.name == "Edit2") {
        return platform::Wide(program.Dir());
    }
    if (control.name == "Memo1" || control.name == "Label5" || control.name == "Label7") {
        return L"";
    }
    return platform::Wide(control.text);
}

// The design's focus order.
std::vector<std::string> FocusOrder() {
    std::vector<const ControlDesign*> stops;
    for (const ControlDesign& control : Form1Design.controls) {
        // A negative tab order marks a control that Tab passes by; AsDesigned holds WS_TABSTOP to
        // the same rule.
        if (control.tabOrder >= 0) {
            stops.push_back(&control);
        }
    }
    // The sort keeps no order among equals, so two controls with the same tab order would leave
    // the expected order unsettled.
    std::sort(stops.begin(), stops.end(),
              [](const ControlDesign* a, const ControlDesign* b) { return a->tabOrder < b->tabOrder; });
    std::vector<std::string> order;
    for (const ControlDesign* control : stops) {
        order.emplace_back(control->name);
    }
    return order;
}

// The design's rectangle at a scale, each edge rounded on its own.
RECT Scaled(const ControlDesign& control, double factor) {
    // Rounding edges, not sizes, keeps neighbours that share an edge together. At 1.5 a control
    // with left 3 and width 5 has edges 4.5 and 12, rounded to 5 and 12: 7 wide, where rounding
    // the width itself would give 8.
    const auto at = [factor](int v) { return static_cast<LONG>(std::lround(v * factor)); };
    return {at(control.left), at(control.top), at(control.left + control.width),
            at(control.top + control.height)};
}

// Gives left, top and then the size, so edges 10, 20, 110, 45 read "10,20 100x25". Places are
// compared as these strings, which makes a failed comparison readable.
std::string Show(const RECT& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + " " + std::to_string(r.right - r.left) +
           "x" + std::to_string(r.bottom - r.top);
}

// Every control where the design has it: exactly, but a label may be wider than designed
// when its font needs the room.
void ExpectControlsPlaced(Program& program, double factor) {
    const HWND window = program.Form().Handle();
    for (const ControlDesign& control : Form1Design.controls) {
        const RECT want = Scaled(control, factor);
        RECT got = PlaceIn(window, program.Item(control.name));
        // Only extra room on the right is forgiven: a label that is too narrow, or whose left, top
        // or bottom is off, still fails.
        if (control.kind == ControlKind::Label && got.right > want.right) {
            got.right = want.right;
        }
        EXPECT_EQ(Show(got), Show(want)) << control.name << " at scale " << factor;
    }
}

// The controls and the client area as designed, at a scale.
void ExpectLayout(Program& program, double factor) {
    ExpectControlsPlaced(program, factor);
    const HWND window = program.Form().Handle();
    // A client rectangle starts at 0,0, so its right and bottom are the width and height.
    RECT client;
    ::GetClientRect(window, &client);
    EXPECT_EQ(client.right, std::lround(Form1Design.clientWidth * factor));
    EXPECT_EQ(client.bottom, std::lround(Form1Design.clientHeight * factor));
}

// The handle still belongs to the control's side: callers may select it into a device context but
// must not delete it.
HFONT FontOf(HWND control) {
    return reinterpret_cast<HFONT>(::SendMessageW(control, WM_GETFONT, 0, 0));
}

// The room the text takes in the control's own font.
SIZE TextSize(HWND control, const std::wstring& text) {
    // The context does not come with the control's font, so it is selected before measuring, and
    // the old one is put back before the context is released.
    const HDC dc = ::GetDC(control);
    const HGDIOBJ old = ::SelectObject(dc, FontOf(control));
    SIZE size{};
    ::GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    TEXTMETRICW metrics{};
    ::GetTextMetricsW(dc, &metrics);
    size.cy = metrics.tmHeight;
    ::SelectObject(dc, old);
    ::ReleaseDC(control, dc);
    return size;
}

// How far to the right the text reaches when drawn, unclipped, in the control's font: some
// fonts draw wider than their advance widths say.
int InkWidth(HWND control, const std::wstring& text) {
    // The canvas bounds what can be measured: ink beyond 2000 pixels across or 64 down is not
    // counted.
    const int width = 2000;
    const int height = 64;
    BITMAPINFO info{};
    // The negative height puts the top row first in memory. At 32 bits a pixel the rows need no
    // padding, so the pixel at x, y is found at y * width + x.
    info.bmiHeader = {sizeof info.bmiHeader, width, -height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    const HDC dc = ::CreateCompatibleDC(nullptr);
    const HBITMAP canvas = ::CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    const HGDIOBJ oldCanvas = ::SelectObject(dc, canvas);
    const HGDIOBJ oldFont = ::SelectObject(dc, FontOf(control));
    RECT all{0, 0, width, height};
    ::FillRect(dc, &all, static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH)));
    ::SetBkMode(dc, TRANSPARENT);
    ::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &all, DT_LEFT | DT_NOPREFIX | DT_SINGLELINE);
    ::GdiFlush();
    // GDI may hold drawing calls back in a batch, so the flush has to come before the bitmap's
    // memory is read directly.
    const auto* pixels = static_cast<const std::uint32_t*>(bits);
    int ink = 0;
    for (int y = 0; y < height; ++y) {
        // Rows start at the furthest ink found so far, since only a pixel beyond it can raise the
        // result. With ink at 40, a dark pixel at x 52 makes it 53, a width rather than a
        // position.
        for (int x = ink; x < width; ++x) {
            // The mask leaves out the fourth byte, which carries no colour in this format.
            // Anything short of pure white counts, the pale edges of smoothed letters included.
            if ((pixels[y * width + x] & 0xFFFFFF) != 0xFFFFFF) {
                ink = x + 1;
            }
        }
    }
    ::SelectObject(dc, oldFont);
    ::SelectObject(dc, oldCanvas);
    ::DeleteObject(canvas);
    ::DeleteDC(dc);
    return ink;
}

// The controls whose text does not fit the room they give it. Buttons and check boxes say
// themselves what they need for their text, picture, edges and box; an edit loses its
// margins, a label nothing.
std::vector<std::string> ClippedTexts(Program& program, double factor) {
    std::vector<std::string> clipped;
    for (const ControlDesign& design : Form1Design.controls) {
        const HWND control = program.Item(design.name);
        const std::wstring text = WideText(control);
        // A memo wraps its text and a list box holds rows of its own, so measuring their window
        // text as one line would say nothing about clipping.
        if (text.empty() || design.kind == ControlKind::Memo || design.kind == ControlKind::ListBox) {
            continue;
        }
        RECT client;
        ::GetClientRect(control, &client);
        SIZE needs = TextSize(control, text);
        if (design.kind == ControlKind::Label) {
            // The larger of the advance width and the drawn width counts, as either may be the
            // greater.
            needs.cx = std::max<LONG>(needs.cx, InkWidth(control, text));
        }
        switch (design.kind) {
        case ControlKind::Button:
        case ControlKind::PictureButton:
        case ControlKind::CheckBox:
            // The measured size is dropped, because the control answers with its own. The width
            // must go in as zero: any other value asks for the height at that width.
            needs = {};
            ::SendMessageW(control, BCM_GETIDEALSIZE, 0, reinterpret_cast<LPARAM>(&needs));
            break;
        case ControlKind::Edit: {
            // The edit lays its text out in this rectangle: the client less its margins and
            // whatever inset the system adds of its own.
            RECT room{};
            ::SendMessageW(control, EM_GETRECT, 0, reinterpret_cast<LPARAM>(&room));
            // What the edit keeps for itself is the client width less the width of this rectangle.
            // A text 50 wide, in a client of 121 with a rectangle of 113, needs 50 + 8 = 58.
            needs.cx += client.right - (room.right - room.left);
            break;
        }
        case ControlKind::FlatButton:
            // The allowance grows with the scale: 2 pixels at 1.0, 3 at 1.5.
            needs.cx += static_cast<LONG>(std::lround(2 * factor));
            break;
        default:
            break;
        }
        if (needs.cx > client.right || needs.cy > client.bottom) {
            clipped.push_back(std::string(design.name) + " needs " + std::to_string(needs.cx) + "x" +
                              std::to_string(needs.cy) + ", has " + std::to_string(client.right) + "x" +
                              std::to_string(client.bottom));
        }
    }
    return clipped;
}

// The window moved to a monitor of that dpi, as the system tells it.
void MoveToDpi(Program& program, UINT dpi) {
    // The message carries the window's present rectangle as the suggested one, so the dpi is all
    // that is new. Both halves of wParam hold the same dpi, as Windows has them for the two axes.
    RECT now;
    ::GetWindowRect(program.Form().Handle(), &now);
    ::SendMessageW(program.Form().Handle(), WM_DPICHANGED, MAKEWPARAM(dpi, dpi),
                   reinterpret_cast<LPARAM>(&now));
    Pump();
}

RECT WorkArea(Program& program) {
    MONITORINFO monitor{};
    // GetMonitorInfoW fails unless the size is filled in first.
    monitor.cbSize = sizeof monitor;
    ::GetMonitorInfoW(::MonitorFromWindow(program.Form().Handle(), MONITOR_DEFAULTTONEAREST), &monitor);
    return monitor.rcWork;
}

// Rows count from zero and each ends in CRLF: Songs(2, "a") gives a0.mp3 and a1.mp3, so the last
// row's number is count - 1.
std::string Songs(int count, std::string_view prefix = "C:\\Музыка\\") {
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += std::string(prefix) + std::to_string(i) + ".mp3\r\n";
    }
    return text;
}

std::wstring RowOf(HWND listbox, int index) {
    // Asking for the length first also tells whether the row exists: an index equal to the count
    // gives LB_ERR and so "(none)".
    const auto length = ::SendMessageW(listbox, LB_GETTEXTLEN, index, 0);
    if (length == LB_ERR) {
        return L"(none)";
    }
    // LB_GETTEXT writes a closing null after the text, so the buffer has one character more, cut
    // off again below.
    std::wstring row(static_cast<std::size_t>(length) + 1, L'\0');
    ::SendMessageW(listbox, LB_GETTEXT, index, reinterpret_cast<LPARAM>(row.data()));
    row.resize(static_cast<std::size_t>(length));
    return row;
}

} // namespace

TEST(Form1Window, AsDesigned) {
    // Made before the program, so that it is already there for a box that start-up itself might
    // show.
    BoxAnswerer boxes;
    Program program;
    const HWND window = program.Form().Handle();
    EXPECT_EQ(WideText(window), platform::Wide(Form1Design.caption));
    EXPECT_EQ(ClassOf(window), L"TForm1");
    const LONG_PTR style = StyleOf(window);
    for (const LONG_PTR bit : {WS_CAPTION, WS_SYSMENU, WS_MINIMIZEBOX, WS_MAXIMIZEBOX}) {
        // WS_CAPTION is made of two bits, so the masked value is compared with the whole of it; a
        // test for non-zero would pass with one of them missing.
        EXPECT_EQ(style & bit, bit) << std::hex << bit;
    }
    EXPECT_EQ(style & WS_THICKFRAME, 0) << "the border is fixed";
    RECT frame;
    ::GetWindowRect(window, &frame);
    EXPECT_EQ(frame.left, Form1Design.left);
    EXPECT_EQ(frame.top, Form1Design.top);
    // A window class may name a system colour in place of a brush, stored as the colour's index
    // plus one.
    EXPECT_EQ(::GetClassLongPtrW(window, GCLP_HBRBACKGROUND), COLOR_BTNFACE + 1);

    const HMENU menu = ::GetMenu(window);
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(::GetMenuItemCount(menu), static_cast<int>(Form1Design.menu.size()));
    for (int i = 0; i < ::GetMenuItemCount(menu); ++i) {
        wchar_t text[64] = {};
        ::GetMenuStringW(menu, static_cast<UINT>(i), text, 64, MF_BYPOSITION);
        EXPECT_EQ(std::wstring(text), platform::Wide(Form1Design.menu[static_cast<std::size_t>(i)].text));
        // The items are commands in the bar itself, with no menu dropping down from them.
        EXPECT_EQ(::GetSubMenu(menu, i), nullptr);
    }

    ExpectLayout(program, 1.0);
    for (const ControlDesign& control : Form1Design.controls) {
        const HWND hwnd = program.Item(control.name);
        EXPECT_EQ(_wcsicmp(ClassOf(hwnd).c_str(), ClassFor(control.kind)), 0) << control.name;
        EXPECT_EQ(WideText(hwnd), TextAfterStartUp(program, control)) << control.name;
        EXPECT_EQ((StyleOf(hwnd) & WS_TABSTOP) != 0, control.tabOrder >= 0) << control.name;
        LOGFONTW font{};
        ASSERT_NE(::GetObjectW(FontOf(hwnd), sizeof font, &font), 0) << control.name;
        EXPECT_EQ(std::wstring(font.lfFaceName), platform::Wide(Form1Design.fontFace)) << control.name;
        // A negative height asks for that height of the characters themselves, without the font's
        // internal leading.
        EXPECT_EQ(font.lfHeight, -11) << control.name;
        if (control.kind == ControlKind::CheckBox) {
            EXPECT_EQ(::SendMessageW(hwnd, BM_GETCHECK, 0, 0), control.checked ? BST_CHECKED : BST_UNCHECKED)
                << control.name;
        }
    }
    const LONG_PTR picture = ::SendMessageW(program.Item("BitBtn1"), BM_GETIMAGE, IMAGE_ICON, 0);
    ASSERT_NE(picture, 0);
    ICONINFO icon{};
    // GetIconInfo makes two new bitmaps that the caller owns, hence the deletes below; the icon
    // itself stays the button's.
    ASSERT_NE(::GetIconInfo(reinterpret_cast<HICON>(picture), &icon), 0);
    BITMAP mask{};
    ::GetObjectW(icon.hbmMask, sizeof mask, &mask);
    EXPECT_EQ(mask.bmWidth, 16);
    ::DeleteObject(icon.hbmMask);
    ::DeleteObject(icon.hbmColor);
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_TRUE(program.recorder.events.empty());
}

TEST(Form1Window, TextsFitTheirControls) {
    Program program;
    EXPECT_EQ(ClippedTexts(program, 1.0), std::vector<std::string>{});
    // Text widths do not grow exactly in step with the dpi, so fitting at 96 does not prove
    // fitting at 144.
    MoveToDpi(program, 144);
    EXPECT_EQ(ClippedTexts(program, 1.5), std::vector<std::string>{});
}

TEST(Form1Window, ScaledWithTheScreen) {
    Program program;
    const RECT work = WorkArea(program);
    // On a smaller screen the window shrinks to fit, as ShrinksToFitTheScreen expects, and the
    // scale would not be 1.5. Stopping here names that cause instead of reporting the controls as
    // misplaced.
    ASSERT_TRUE(work.right - work.left >= 1700 && work.bottom - work.top >= 950)
        << "the screen, " << Show(work) << ", is too small for the window at 144 dpi";
    MoveToDpi(program, 144);
    ExpectLayout(program, 1.5);
    LOGFONTW font{};
    ::GetObjectW(FontOf(program.Item("Button1")), sizeof font, &font);
    // This is not the 96 dpi height scaled: -11 times 1.5 is -16.5, which the rounding used for
    // the edges would take to -17.
    EXPECT_EQ(font.lfHeight, -16);
    // The row height does follow from the 13 pixels at 96 dpi: 19.5 rounds to 20.
    EXPECT_EQ(::SendMessageW(program.Item("ListBox1"), LB_GETITEMHEIGHT, 0, 0), 20);
    // Going back must restore the designed places exactly, so the rounding done at 144 dpi may
    // leave no trace.
    MoveToDpi(program, 96);
    ExpectLayout(program, 1.0);
}

TEST(Form1Window, ShrinksToFitTheScreen) {
    Program program;
    // 480 dpi asks for five times the design. The test needs a work area too small for that; on a
    // larger one nothing has to shrink and the check that the factor is below 5 fails.
    MoveToDpi(program, 96 * 5);
    const HWND window = program.Form().Handle();
    RECT frame;
    ::GetWindowRect(window, &frame);
    const RECT work = WorkArea(program);
    EXPECT_TRUE(frame.left >= work.left && frame.top >= work.top && frame.right <= work.right &&
                frame.bottom <= work.bottom)
        << Show(frame) << " outside " << Show(work);
    RECT client;
    ::GetClientRect(window, &client);
    // The scale the window settled on is read back from its client width. That width is already
    // rounded to whole pixels, so the factor is slightly off and the places below are allowed one
    // pixel either way.
    const double factor = static_cast<double>(client.right) / Form1Design.clientWidth;
    EXPECT_LT(factor, 5.0);
    for (const ControlDesign& control : Form1Design.controls) {
        const RECT want = Scaled(control, factor);
        const RECT got = PlaceIn(window, program.Item(control.name));
        EXPECT_LE(std::abs(got.left - want.left), 1) << control.name;
        EXPECT_LE(std::abs(got.top - want.top), 1) << control.name;
    }
    EXPECT_EQ(ClippedTexts(program, factor), std::vector<std::string>{});
}

TEST(Form1Window, MaximisingMovesNothing) {
    Program program;
    ::ShowWindow(program.Form().Handle(), SW_MAXIMIZE);
    Pump();
    ASSERT_NE(::IsZoomed(program.Form().Handle()), 0);
    // The controls alone are checked, not ExpectLayout, because the client area does grow when the
    // window is maximised.
    ExpectControlsPlaced(program, 1.0);
}

TEST(Form1Window, TabFollowsTheDesignsFocusOrder) {
    Program program;
    const std::vector<std::string> focusOrder = FocusOrder();
    ASSERT_FALSE(focusOrder.empty());
    program.Focus(focusOrder.front());
    std::vector<std::string> order{NameOf(program.Form(), ::GetFocus())};
    // One Tab for each stop goes round once and comes back to the start: stops a, b, c are visited
    // as a, b, c, a, which is why the first is expected again at the end.
    for (std::size_t i = 0; i < focusOrder.size(); ++i) {
        PressKey(VK_TAB);
        order.push_back(NameOf(program.Form(), ::GetFocus()));
    }
    std::vector<std::string> expected = focusOrder;
    expected.push_back(focusOrder.front());
    EXPECT_EQ(order, expected);
    // The round ended on the first stop, so one step back has to wrap to the last.
    PressKey(VK_TAB, true);
    EXPECT_EQ(NameOf(program.Form(), ::GetFocus()), focusOrder.back());
}

TEST(Form1Window, DesignHasTheKnownControls) {
    std::vector<std::string> designed;
    for (const ControlDesign& control : Form1Design.controls) {
        designed.emplace_back(control.name);
    }
    // Menu items join the same list as the controls, so a renamed one of either kind turns up as a
    // mismatch.
    for (const MenuItemDesign& item : Form1Design.menu) {
        designed.emplace_back(item.name);
    }
    EXPECT_EQ(DesignMismatches(designed), std::vector<std::string>{});
}

TEST(Form1Window, EnterAndSpacePressTheFocusedButton) {
    // The file a command writes is the proof that the key pressed its button. Button2 appears with
    // both keys, as Enter and Space reach a button by different ways.
    const struct {
        const char* button;
        UINT key;
        const char* writes;
    } rows[] = {
        {"Button6", VK_RETURN, "ini/path.ini"},
        {"Button3", VK_SPACE, "ini/iskl.ini"},
        {"Button2", VK_RETURN, "ini/alllist.ini"},
        {"Button2", VK_SPACE, "ini/alllist.ini"},
    };
    for (const auto& row : rows) {
        // A program for each row keeps a file written by an earlier row from passing as this
        // one's; two rows expect the same file.
        Program program;
        program.Focus(row.button);
        PressKey(row.key);
        EXPECT_TRUE(FileExists(program.Path(row.writes))) << row.button << " " << row.key;
        EXPECT_EQ(program.Focused(), row.button);
    }
}

TEST(Form1Window, EnterElsewhereIsTheControlsOwn) {
    BoxAnswerer boxes;
    Program program;
    program.Focus("Edit1");
    PressKey(VK_RETURN);
    program.Focus("Memo1");
    // This is the key's code, not a character: pressed without Shift it types a small letter,
    // hence the a and b expected below.
    PressKey('A');
    PressKey(VK_RETURN);
    PressKey('B');
    EXPECT_EQ(WideText(program.Item("Memo1")), L"a\r\nb");
    EXPECT_EQ(NameOf(program.Form(), ::GetFocus()), "Memo1");
    EXPECT_FALSE(FileExists(program.Path("ini/colvo.ini"))) << "Enter in the count generated";
    EXPECT_TRUE(program.recorder.events.empty());
    EXPECT_TRUE(boxes.boxes.empty());
}

TEST(Form1Window, ListBoxesShowAMillionRowsWithoutCopies) {
    const int songs = 1'000'000;
    Program program({.library = Songs(songs)});
    const HWND library = program.Item("ListBox1");
    const LONG_PTR style = StyleOf(library);
    // With LBS_NODATA the list box keeps a row count but no texts or row data. Windows takes that
    // style only together with fixed owner drawing, and without LBS_HASSTRINGS or LBS_SORT.
    EXPECT_EQ(style & (LBS_NODATA | LBS_OWNERDRAWFIXED), LBS_NODATA | LBS_OWNERDRAWFIXED);
    EXPECT_EQ(style & (LBS_HASSTRINGS | LBS_SORT), 0);
    EXPECT_EQ(::SendMessageW(library, LB_GETITEMHEIGHT, 0, 0), 13);
    EXPECT_EQ(::SendMessageW(library, LB_GETCOUNT, 0, 0), songs);
    // The list box has no strings to give, so these texts can come only from the program answering
    // the message out of its own list.
    EXPECT_EQ(RowOf(library, 0), L"C:\\Музыка\\0.mp3");
    EXPECT_EQ(RowOf(library, songs - 1), L"C:\\Музыка\\999999.mp3");
    EXPECT_EQ(RowOf(library, songs), L"(none)");
    ::SendMessageW(library, LB_SETTOPINDEX, songs - 5, 0);
    ::UpdateWindow(library);
    // A list does not scroll past its last full page, so the top row may be lower than asked for.
    // With 12 rows in view it stops at 999,988, inside the range allowed here.
    const auto top = ::SendMessageW(library, LB_GETTOPINDEX, 0, 0);
    EXPECT_TRUE(top > songs - 20 && top <= songs - 5) << top;

    // Generate without launching or ending: the playlist view follows its list.
    program.Click("CheckBox2");
    program.Click("CheckBox1");
    ::SetWindowTextW(program.Item("Edit1"), L"4");
    program.Click("BitBtn1");
    const HWND playlist = program.Item("ListBox2");
    ASSERT_EQ(::SendMessageW(playlist, LB_GETCOUNT, 0, 0), 4);
    EXPECT_TRUE(RowOf(playlist, 3).starts_with(L"C:\\Музыка\\"));
    EXPECT_TRUE(program.recorder.events.empty());
}

namespace {

// The controls that a running command must keep others from starting.
const std::vector<std::string> commandControls = {"Button1", "BitBtn1", "Button5",      "Button2",
                                                  "Button3", "Button6", "SpeedButton1", "Button7"};

// The result keeps the order of the names given, so it can be compared directly with
// commandControls.
std::vector<std::string> Enabled(Program& program, const std::vector<std::string>& names) {
    std::vector<std::string> enabled;
    for (const std::string& name : names) {
        if (::IsWindowEnabled(program.Item(name)) != 0) {
            enabled.push_back(name);
        }
    }
    return enabled;
}

void MakeTree(const Program& program, int files) {
    for (int i = 0; i < files; ++i) {
        // The files are empty: their names are enough for the scan to count them.
        WriteBytes(program.Path("music/Альбом/" + std::to_string(i) + ".mp3"), "");
    }
}

bool QuitPosted() {
    MSG msg;
    // PM_NOREMOVE leaves the quit message standing, so asking does not use it up.
    return ::PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE) != 0;
}

} // namespace

TEST(Form1Window, ScanKeepsTheCommandsFromStartingAndGivesTheFocusBack) {
    Program program({}, "program", std::chrono::milliseconds(0));
    MakeTree(program, 5);
    SetControlText(program.Item("Edit2"), program.Path("music"));
    program.Focus("Button1");
    bool looked = false;
    std::vector<std::string> enabledDuring;
    std::string focusDuring;
    // Set before the click, because Click returns only after the scan has ended and the commands
    // are enabled again; the state in between can be seen only from here.
    OnNextEvents([&] {
        looked = true;
        enabledDuring = Enabled(program, commandControls);
        focusDuring = NameOf(program.Form(), ::GetFocus());
    });
    program.Click("Button1");
    // enabledDuring starts out empty, which is also the value expected of it, so without this
    // check a callback that never ran would pass for disabled commands.
    ASSERT_TRUE(looked) << "the scan never let the window handle its events";
    EXPECT_EQ(enabledDuring, std::vector<std::string>{});
    EXPECT_EQ(focusDuring, "(the window)") << "Tab must still work during the scan";
    EXPECT_EQ(Enabled(program, commandControls), commandControls);
    EXPECT_EQ(program.Focused(), "Button1");
    EXPECT_EQ(::SendMessageW(program.Item("ListBox1"), LB_GETCOUNT, 0, 0), 5);
    EXPECT_EQ(WideText(program.Item("Label5")), L"5");
    EXPECT_EQ(WideText(program.Item("Label7")), L"5");
}

TEST(Form1Window, ClosingDuringAScanStopsItAndEndsTheProgram) {
    BoxAnswerer boxes;
    Program program({.library = Songs(3)}, "program", std::chrono::milliseconds(0));
    MakeTree(program, 5);
    SetControlText(program.Item("Edit2"), program.Path("music"));
    // The close is posted, not sent, so it waits in the queue until the scan lets the window
    // handle its events, as a user's click on the close button would.
    OnNextEvents([&] { ::PostMessageW(program.Form().Handle(), WM_CLOSE, 0, 0); });
    program.Click("Button1");
    EXPECT_TRUE(QuitPosted());
    EXPECT_EQ(::IsWindowVisible(program.Form().Handle()), 0);
    // The library began with 3 songs and the tree holds 5 files, so a count of 3 shows that the
    // stopped scan left the old list in place.
    EXPECT_EQ(::SendMessageW(program.Item("ListBox1"), LB_GETCOUNT, 0, 0), 3) << "the scan went on";
    EXPECT_EQ(WideText(program.Item("Label7")), L"");
    EXPECT_EQ(boxes.boxes, std::vector<ShownBox>{});
}

TEST(Form1Window, FolderPickerDisablesEveryWindowAndGivesTheFocusBack) {
    // What each answer does is the commands' tests' concern; here the picker a speed button
    // opens, which takes no focus, and the one a button opens, which does.
    const struct {
        const char* button;
        const char* focused; // before the click
        std::optional<std::string> answer;
        const wchar_t* edit2; // afterwards; nullptr: as it was
        const wchar_t* memo1;
        const char* focusAfter;
    } rows[] = {
        {"SpeedButton1", "Memo1", "C:\\Музыка", L"C:\\Музыка", L"", "Memo1"},
        {"Button7", "Edit2", "D:\\Old", nullptr, L"D:\\Old", "Button7"},
    };
    for (const auto& row : rows) {
        Program program;
        // The second window is opened so that there is one besides the picker's owner to be
        // disabled. The main window is then brought back to the front, since the focus is set
        // there next.
        program.About().ShowInFront();
        ::SetForegroundWindow(program.Form().Handle());
        Pump();
        program.Focus(row.focused);
        // A null edit2 in the row means the folder must stay as it was, so it is noted before the
        // click.
        const std::wstring folderBefore = WideText(program.Item("Edit2"));
        program.recorder.folderAnswer = row.answer;
        bool ownerIsTheWindow = false;
        std::vector<bool> enabledDuring;
        program.recorder.whileDialogOpen = [&](HWND owner) {
            ownerIsTheWindow = owner == program.Form().Handle();
            enabledDuring = {::IsWindowEnabled(program.Form().Handle()) != 0,
                             ::IsWindowEnabled(program.About().Handle()) != 0};
        };
        program.Click(row.button);
        const std::string name = std::string(row.button) + (row.answer ? " chosen" : " cancelled");
        EXPECT_EQ(program.recorder.events, std::vector<std::string>{"dialog Select Folder at ''"}) << name;
        EXPECT_TRUE(ownerIsTheWindow) << name;
        EXPECT_EQ(enabledDuring, (std::vector<bool>{false, false})) << name;
        EXPECT_NE(::IsWindowEnabled(program.Form().Handle()), 0) << name;
        EXPECT_NE(::IsWindowEnabled(program.About().Handle()), 0) << name;
        EXPECT_EQ(WideText(program.Item("Edit2")), row.edit2 != nullptr ? row.edit2 : folderBefore) << name;
        EXPECT_EQ(WideText(program.Item("Memo1")), row.memo1) << name;
        EXPECT_EQ(program.Focused(), row.focusAfter) << name;
    }
}

TEST(Form1Window, BoxesOfTheProgram) {
    const std::wstring caption = platform::Wide(AppTitle());
    const struct {
        const char* name;
        std::function<void(Program&)> act;
        ShownBox shown;
    } rows[] = {
        // The failures themselves are the commands' tests' concern: one error, one message.
        {"a count that is no number",
         [](Program& program) {
             ::SetWindowTextW(program.Item("Edit1"), L"x");
             program.Click("BitBtn1");
         },
         {caption, L"'x' is not a valid integer value.", true, true, 1}},
        {"help without its page",
         [](Program& program) { program.Choose("N1"); },
         {caption, L"Нет файла Read_me.htm ", false, false, 1}},
    };
    for (const auto& row : rows) {
        BoxAnswerer boxes;
        Program program;
        // A message box holds up the code that shows it, so this returns only once the box has
        // been answered.
        row.act(program);
        // The whole list is compared, so a second box fails the row just as a wrong text does.
        EXPECT_EQ(boxes.boxes, std::vector<ShownBox>{row.shown}) << row.name;
        EXPECT_EQ(program.recorder.events, std::vector<std::string>{}) << row.name;
        EXPECT_NE(::IsWindowEnabled(program.Form().Handle()), 0) << row.name;
    }
}

TEST(Form1Window, AStartUpErrorIsShownBeforeTheWindowAndLeavesItUsable) {
    BoxAnswerer boxes;
    // Declared out here and filled during start-up: the folder's name is not known sooner, and a
    // Denial local to the callback would end before the program tried to read the file.
    std::unique_ptr<Denial> locked;
    std::string library;
    Program program(
        {.library = Songs(3), .exclusions = "live\r\n", .beforeStart = [&](const std::string& dir) {
             library = dir + "ini\\alllist.ini";
             locked = std::make_unique<Denial>(library, Denial::Of::Reading);
         }});
    ASSERT_TRUE(locked->ok());
    // Stops the test here if there is no box, as the lines below index the first one.
    ASSERT_EQ(boxes.boxes.size(), 1U);
    EXPECT_TRUE(boxes.boxes[0].stopIcon);
    EXPECT_TRUE(boxes.boxes[0].text.starts_with(L"Cannot open file \"" + platform::Wide(library) + L"\". "))
        << boxes.boxes[0];
    EXPECT_NE(::IsWindowVisible(program.Form().Handle()), 0);
    EXPECT_NE(::IsWindowEnabled(program.Form().Handle()), 0);
    // The other files loaded all the same.
    EXPECT_EQ(WideText(program.Item("Memo1")), L"live\r\n");
    EXPECT_EQ(WideText(program.Item("Edit2")), platform::Wide(program.Dir()));
    // The three songs are in the file, but it could not be read, so the list stays empty.
    EXPECT_EQ(::SendMessageW(program.Item("ListBox1"), LB_GETCOUNT, 0, 0), 0);
}

TEST(Form1Window, CheckBoxesSayWhetherToLaunchAndToEnd) {
    // Each box cleared alone tells the two apart; every pairing is the commands' tests' concern.
    const struct {
        bool launch; // CheckBox2
        bool end;    // CheckBox1
        std::vector<std::string> then;
    } rows[] = {
        {false, true, {"halt 0"}},
        {true, false, {"open vibor.m3u"}},
    };
    for (const auto& row : rows) {
        Program program({.library = Songs(2)});
        // Both boxes start out checked, so a click clears the one the row wants off.
        if (!row.launch) {
            program.Click("CheckBox2");
        }
        if (!row.end) {
            program.Click("CheckBox1");
        }
        program.Click("BitBtn1");
        // A real halt never returns: what the program did is everything up to the first one.
        std::vector<std::string> done;
        for (const std::string& event : program.recorder.events) {
            // The program's folder differs from run to run, so the full path is cut to the bare
            // name that the rows can hold.
            done.push_back(event == "open " + program.Path("vibor.m3u") ? "open vibor.m3u" : event);
            if (event.starts_with("halt")) {
                break;
            }
        }
        EXPECT_EQ(done, row.then) << "launch " << row.launch << ", end " << row.end;
        // The count in Edit1 is left as it was at start-up. A library of 2 songs fills 100 rows,
        // so songs repeat.
        EXPECT_EQ(::SendMessageW(program.Item("ListBox2"), LB_GETCOUNT, 0, 0), 100);
    }
}

TEST(Form1Window, MemoGivesItsHardLinesOnly) {
    Program program;
    const HWND memo = program.Item("Memo1");
    const LONG_PTR style = StyleOf(memo);
    EXPECT_EQ(style & (ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN),
              ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN);
    // Without horizontal scrolling a multi-line edit wraps long rows at its width, which the last
    // part of this test relies on.
    EXPECT_EQ(style & (WS_HSCROLL | WS_VSCROLL | ES_AUTOHSCROLL), 0);
    for (const char* edit : {"Edit1", "Edit2", "Memo1"}) {
        // A multi-line edit may report its limit with all bits set. Read as a signed number that
        // is -1 and would fail the comparison, so it is made unsigned first.
        EXPECT_GE(static_cast<unsigned long>(::SendMessageW(program.Item(edit), EM_GETLIMITTEXT, 0, 0)),
                  0x7FFFFFFEUL)
            << edit;
    }
    // A row far wider than the editor, which wraps it on screen, and a second row.
    std::wstring wide;
    for (int i = 0; i < 40; ++i) {
        wide += L"папка" + std::to_wstring(i) + L" ";
    }
    ::SetWindowTextW(memo, (wide + L"\r\nnoscan").c_str());
    // The text has two hard rows, so more than two lines means the first one wrapped; otherwise
    // the file check below would prove nothing about wrapping.
    EXPECT_GT(::SendMessageW(memo, EM_GETLINECOUNT, 0, 0), 2) << "the row did not wrap";
    program.Click("Button3");
    // The one line break in the file is the one set in the text: none is added where the editor
    // wrapped, and the space that ends the wide row is kept.
    EXPECT_EQ(ReadBytes(program.Path("ini/iskl.ini")), platform::NarrowMarked(wide) + "\r\nnoscan");
}
