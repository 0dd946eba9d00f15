/*
 * Builds a window from its design table, scales it for its monitor and takes messages to the
 * handlers of its controls. The constructor creates everything at design size and LayOut then
 * scales it, as it does again on a dpi change. Proc finds the object behind a handle, WndProc
 * sorts the messages, and Command calls the handler set through OnClick. A WindowSystem must exist
 * first, because it registers the flat button's class. Both message loops go through
 * IsDialogMessage, which gives these plain windows a dialog's Tab and Enter.
 */
#include "window.h"

#include "resource.h"
#include "wide.h"

#include <algorithm>
#include <commctrl.h>
#include <cstdint>
#include <iterator>
#include <ole2.h>
#include <stdexcept>
#include <string>

namespace {

// Border single and fixed, with the system menu and the minimise and maximise buttons.
constexpr DWORD WindowStyle =
    WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_CLIPCHILDREN;
// A control's id is this plus its index in the design; a menu item's is FirstMenuId plus its own.
// Command tells the two apart by the handle in lParam, not by the number.
constexpr int FirstControlId = 100;
constexpr int FirstMenuId = 200;
// This and the next two are in design pixels and go through scale_ before use.
constexpr int ListRowHeight = 13;
constexpr int PictureSize = 16;
constexpr int EditMargin = 1;
constexpr const wchar_t* FlatButtonClass = L"Muzorama.FlatButton";

HINSTANCE Instance() {
    return ::GetModuleHandleW(nullptr);
}

// ---- The flat button: a face that shows its edge only under the mouse, takes no focus,
// and tells its parent of a click as a push button does.

enum FlatState : LONG_PTR { Hot = 1, Pressed = 2, Captured = 4 };
// The button's whole state lies in two slots of the window's extra bytes: the font at 0, the
// FlatState bits one LONG_PTR further on. RegisterFlatButton reserves the room for both.
constexpr int FontSlot = 0;
constexpr int StateSlot = sizeof(LONG_PTR);

LONG_PTR FlatFlags(HWND button) {
    return ::GetWindowLongPtrW(button, StateSlot);
}

// Repaints when the bits really change, as mouse moves come in a stream. With Hot (1) set, adding
// Pressed (2) gives 3; taking Hot away leaves 2.
void SetFlatFlag(HWND button, LONG_PTR flag, bool on) {
    const LONG_PTR before = FlatFlags(button);
    const LONG_PTR after = on ? before | flag : before & ~flag;
    if (after != before) {
        ::SetWindowLongPtrW(button, StateSlot, after);
        ::InvalidateRect(button, nullptr, TRUE);
    }
}

void PaintFlatButton(HWND button) {
    PAINTSTRUCT paint;
    // BeginPaint also marks the area as painted; without it Windows would go on sending WM_PAINT.
    const HDC dc = ::BeginPaint(button, &paint);
    RECT face;
    ::GetClientRect(button, &face);
    ::FillRect(dc, &face, ::GetSysColorBrush(COLOR_BTNFACE));
    const LONG_PTR flags = FlatFlags(button);
    const bool enabled = ::IsWindowEnabled(button) != 0;
    // A button disabled while pressed or under the mouse keeps its bits, but is drawn flat and
    // grey.
    const bool pressed = enabled && (flags & Pressed) != 0;
    if (enabled && (flags & (Hot | Pressed)) != 0) {
        ::DrawEdge(dc, &face, pressed ? BDR_SUNKENOUTER : BDR_RAISEDINNER, BF_RECT);
    }
    if (pressed) {
        ::OffsetRect(&face, 1, 1);
    }
    const std::wstring text = WideText(button);
    const auto font = reinterpret_cast<HFONT>(::GetWindowLongPtrW(button, FontSlot));
    // The old font is put back before EndPaint. The button's font belongs to the Window, which
    // deletes it in LayOut, and a font still selected cannot be deleted.
    const HGDIOBJ old = ::SelectObject(dc, font != nullptr ? font : ::GetStockObject(DEFAULT_GUI_FONT));
    ::SetBkMode(dc, TRANSPARENT);
    ::SetTextColor(dc, ::GetSysColor(enabled ? COLOR_BTNTEXT : COLOR_GRAYTEXT));
    ::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &face,
                DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    ::SelectObject(dc, old);
    ::EndPaint(button, &paint);
}

// The mouse and BM_CLICK both end here. The message has the form a system push button uses, so
// Command needs no case for this class. It is sent, not posted, so the handler has finished when
// this returns.
void ClickFlatButton(HWND button) {
    if (::IsWindowEnabled(button) != 0) {
        ::SendMessageW(::GetParent(button), WM_COMMAND,
                       MAKEWPARAM(static_cast<WORD>(::GetDlgCtrlID(button)), BN_CLICKED),
                       reinterpret_cast<LPARAM>(button));
    }
}

// A press starts with the button down, which captures the mouse, and ends in WM_CAPTURECHANGED,
// whether the user let go or another window took the capture. In between, Pressed follows the
// pointer on and off the face, so letting go outside is no click.
LRESULT CALLBACK FlatButtonProc(HWND button, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_PAINT:
        PaintFlatButton(button);
        return 0;
    case WM_ERASEBKGND:
        // PaintFlatButton fills the whole face; erasing it first would make it flicker.
        return 1;
    case WM_SETFONT:
        ::SetWindowLongPtrW(button, FontSlot, static_cast<LONG_PTR>(wParam));
        if (LOWORD(lParam) != 0) {
            ::InvalidateRect(button, nullptr, TRUE);
        }
        return 0;
    case WM_GETFONT:
        return ::GetWindowLongPtrW(button, FontSlot);
    case WM_SETTEXT:
    case WM_ENABLE: {
        // The default procedure stores the text or handles the change first, and the repaint then
        // shows the new state.
        const LRESULT result = ::DefWindowProcW(button, message, wParam, lParam);
        ::InvalidateRect(button, nullptr, TRUE);
        return result;
    }
    case WM_MOUSEMOVE: {
        // A tracking request ends with one WM_MOUSELEAVE, so it is made anew each time the pointer
        // comes in, which is when Hot is still clear.
        if ((FlatFlags(button) & Hot) == 0) {
            TRACKMOUSEEVENT track{sizeof track, TME_LEAVE, button, 0};
            ::TrackMouseEvent(&track);
        }
        SetFlatFlag(button, Hot, true);
        if ((FlatFlags(button) & Captured) != 0) {
            RECT face;
            ::GetClientRect(button, &face);
            // With the mouse captured, moves outside the button arrive too and may be negative;
            // the casts to short keep the sign, so 0xFFFB is -5 and not 65531.
            SetFlatFlag(button, Pressed,
                        ::PtInRect(&face, POINT{static_cast<short>(LOWORD(lParam)),
                                                static_cast<short>(HIWORD(lParam))}) != 0);
        }
        return 0;
    }
    case WM_MOUSELEAVE:
        SetFlatFlag(button, Hot, false);
        return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
        ::SetCapture(button);
        SetFlatFlag(button, Captured, true);
        SetFlatFlag(button, Pressed, true);
        return 0;
    case WM_LBUTTONUP: {
        // Read before ReleaseCapture, which sends WM_CAPTURECHANGED at once and so clears Pressed.
        // The click comes after it, so a dialog opened by the handler does not start with the
        // mouse captured.
        const bool click = (FlatFlags(button) & Pressed) != 0;
        ::ReleaseCapture();
        if (click) {
            ClickFlatButton(button);
        }
        return 0;
    }
    case WM_CAPTURECHANGED:
        SetFlatFlag(button, Captured, false);
        SetFlatFlag(button, Pressed, false);
        return 0;
    case BM_CLICK:
        // Does not go through the pressed look; the screen reader's press arrives this way.
        ClickFlatButton(button);
        return 0;
    default:
        return ::DefWindowProcW(button, message, wParam, lParam);
    }
}

void RegisterFlatButton() {
    // A static local, so the class is registered once however often this is called.
    static const bool registered = [] {
        WNDCLASSEXW cls{};
        cls.cbSize = sizeof cls;
        cls.lpfnWndProc = FlatButtonProc;
        // Room for FontSlot and StateSlot. Windows clears it, so a new button starts with no font
        // and no flags.
        cls.cbWndExtra = 2 * sizeof(LONG_PTR);
        cls.hInstance = Instance();
        cls.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
        cls.lpszClassName = FlatButtonClass;
        return ::RegisterClassExW(&cls) != 0;
    }();
    (void)registered;
}

// ---- The memo: Enter starts a new line, but Tab and Escape are the window's, as in a form
// whose memo does not want tabs: a multi-line edit would take Tab as text and turn Escape
// into a WM_CLOSE of its parent, the main window.

LRESULT CALLBACK MemoKeys(HWND memo, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR) {
    // The edit answers first and two bits are taken out afterwards, so it keeps Enter, the arrows
    // and the rest.
    LRESULT result = ::DefSubclassProc(memo, message, wParam, lParam);
    // lParam is null when the question is not about a certain key; the answer then stays as it is.
    if (message == WM_GETDLGCODE && lParam != 0) {
        const auto* msg = reinterpret_cast<const MSG*>(lParam);
        if (msg->message == WM_KEYDOWN && (msg->wParam == VK_TAB || msg->wParam == VK_ESCAPE)) {
            // Both bits have to go: with DLGC_WANTALLKEYS left, the dialog manager would still
            // hand Tab and Escape to the memo.
            result &= ~(DLGC_WANTALLKEYS | DLGC_WANTTAB);
        }
    }
    return result;
}

// The width the text takes when it is drawn in the font: its advance, or its ink where that
// reaches further, as some substituted fonts draw wider than their advances say.
int DrawnWidth(HFONT font, const std::wstring& text) {
    if (text.empty()) {
        return 0;
    }
    const HDC dc = ::CreateCompatibleDC(nullptr);
    const HGDIOBJ oldFont = ::SelectObject(dc, font);
    SIZE advance{};
    ::GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &advance);
    TEXTMETRICW metrics{};
    ::GetTextMetricsW(dc, &metrics);
    // Leaves room for ink beyond the advance, a quarter more and 16 pixels: an advance of 100
    // gives a canvas 141 wide.
    const int width = advance.cx + advance.cx / 4 + 16;
    const int height = std::max<int>(metrics.tmHeight, 1);
    BITMAPINFO info{};
    // The negative height puts row 0 at the top, and 32-bit rows have no padding, so the pixel at
    // x, y is found at y * width + x.
    info.bmiHeader = {sizeof info.bmiHeader, width, -height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    const HBITMAP canvas = ::CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    // If the canvas cannot be made this stays 0, and the advance alone decides.
    int ink = 0;
    if (canvas != nullptr) {
        const HGDIOBJ oldCanvas = ::SelectObject(dc, canvas);
        const RECT all{0, 0, width, height};
        ::FillRect(dc, &all, static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH)));
        ::SetBkMode(dc, TRANSPARENT);
        ::SetTextColor(dc, RGB(0, 0, 0));
        ::TextOutW(dc, 0, 0, text.c_str(), static_cast<int>(text.size()));
        ::GdiFlush();
        // GDI may hold drawing back in a batch; the flush above makes sure the text is in the
        // bitmap before it is read.
        const auto* pixels = static_cast<const std::uint32_t*>(bits);
        for (int y = 0; y < height; ++y) {
            // Each row is searched from the right, and no further than the widest ink so far. Ink
            // in column 57 makes it 58, and the next row then stops at column 58.
            for (int x = width - 1; x >= ink; --x) {
                // The top byte is no part of the colour and is masked off; anything but pure white
                // counts, smoothed edges included.
                if ((pixels[y * width + x] & 0xFFFFFF) != 0xFFFFFF) {
                    ink = x + 1;
                    break;
                }
            }
        }
        ::SelectObject(dc, oldCanvas);
        ::DeleteObject(canvas);
    }
    ::SelectObject(dc, oldFont);
    ::DeleteDC(dc);
    return std::max<int>(advance.cx, ink);
}

// ---- What each kind of the design is made of.

struct ControlClass {
    const wchar_t* name;
    DWORD style;
    DWORD exStyle;
};

// Gives the window class and the styles that differ by kind; CreateControls adds WS_CHILD,
// WS_VISIBLE and the tab stop. SS_NOPREFIX shows an ampersand as it is instead of underlining the
// next letter.
ControlClass ClassOf(ControlKind kind) {
    switch (kind) {
    case ControlKind::Label:
        return {L"STATIC", SS_LEFTNOWORDWRAP | SS_NOPREFIX, 0};
    case ControlKind::StaticText:
        return {L"STATIC", SS_CENTER | SS_NOPREFIX, 0};
    case ControlKind::Edit:
        return {L"EDIT", ES_AUTOHSCROLL, WS_EX_CLIENTEDGE};
    case ControlKind::Memo:
        // No scroll bars: the text wraps at the width, and Enter starts a new line.
        return {L"EDIT", ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN, WS_EX_CLIENTEDGE};
    case ControlKind::Button:
    case ControlKind::PictureButton:
        // BS_NOTIFY tells the window of the focus, so the focused button is the default one.
        return {L"BUTTON", BS_PUSHBUTTON | BS_NOTIFY, 0};
    case ControlKind::FlatButton:
        return {FlatButtonClass, 0, 0};
    case ControlKind::CheckBox:
        return {L"BUTTON", BS_AUTOCHECKBOX, 0};
    case ControlKind::ListBox:
        // Owner data: the control keeps a count only, and the rows are drawn from the list.
        return {L"LISTBOX", LBS_NODATA | LBS_OWNERDRAWFIXED | LBS_NOINTEGRALHEIGHT | WS_VSCROLL,
                WS_EX_CLIENTEDGE};
    case ControlKind::Picture:
        // Owner-drawn, so the window gets WM_DRAWITEM and passes it to the control's onDraw.
        return {L"STATIC", SS_OWNERDRAW, 0};
    }
    return {L"STATIC", 0, 0};
}

std::wstring ClassName(const WindowDesign& design) {
    // A design named Sample gets the class TSample.
    return L"T" + platform::Wide(design.name);
}

} // namespace

// ---- Text

std::wstring WideText(HWND control) {
    // The reported length can be larger than the text but not smaller, so the buffer fits, and the
    // count that is really copied sets the final size. An empty text or a failure gives an empty
    // string.
    const int length = ::GetWindowTextLengthW(control);
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    const int n = ::GetWindowTextW(control, text.data(), length + 1);
    text.resize(static_cast<std::size_t>(std::max(n, 0)));
    return text;
}

std::string ControlText(HWND control) {
    return platform::NarrowMarked(WideText(control));
}

void SetControlText(HWND control, std::string_view text) {
    ::SetWindowTextW(control, platform::Wide(text).c_str());
}

// ---- WindowSystem

WindowSystem::WindowSystem() {
    // Each successful OleInitialize needs its OleUninitialize, also when OLE was already running
    // on the thread, so the outcome is kept for the destructor.
    ole_ = SUCCEEDED(::OleInitialize(nullptr));
    const INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_WIN95_CLASSES};
    ::InitCommonControlsEx(&controls);
    RegisterFlatButton();
}

WindowSystem::~WindowSystem() {
    if (ole_) {
        ::OleUninitialize();
    }
}

// ---- Window

Window::Window(const WindowDesign& design) : design_(design) {
    const std::wstring className = ClassName(design_);
    WNDCLASSEXW cls{};
    cls.cbSize = sizeof cls;
    cls.lpfnWndProc = Proc;
    cls.hInstance = Instance();
    cls.hIcon = ::LoadIconW(Instance(), MAKEINTRESOURCEW(IDI_MUZORAMA));
    cls.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    // A system colour stands in for a brush as its index plus one.
    cls.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    cls.lpszClassName = className.c_str();
    ::RegisterClassExW(&cls); // fails harmlessly for the second window of a class

    HMENU menu = nullptr;
    if (!design_.menu.empty()) {
        menu = ::CreateMenu();
        for (std::size_t i = 0; i < design_.menu.size(); ++i) {
            // The entry at index i answers to the id FirstMenuId + i, so menu_ has to stay in the
            // order of the design.
            menu_.push_back({&design_.menu[i], {}});
            ::AppendMenuW(menu, MF_STRING, FirstMenuId + i, platform::Wide(design_.menu[i].text).c_str());
        }
    }
    // Created at the design's size; the layout below scales it for its monitor.
    ::CreateWindowExW(0, className.c_str(), platform::Wide(design_.caption).c_str(), WindowStyle,
                      design_.left, design_.top, design_.clientWidth, design_.clientHeight, nullptr, menu,
                      Instance(), this);
    // Proc sets hwnd_ at WM_NCCREATE, so messages sent during the creation already reach this
    // object; the return value is not needed.
    if (hwnd_ == nullptr) {
        throw std::runtime_error("cannot create the window " + std::string(design_.name));
    }
    // Until this constructor ends, virtual calls reach Window's own WndProc and LaidOut, not those
    // of a derived class.
    CreateControls();
    LayOut(WindowDpi(hwnd_), {design_.left, design_.top});
}

Window::~Window() {
    // From here on the window's messages find no object to go to.
    ::SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
    ::DestroyWindow(hwnd_);
    // Pictures, font and icons go after the window, when no control uses them any more.
    for (const Control& control : controls_) {
        if (control.picture != nullptr) {
            ::DestroyIcon(control.picture);
        }
    }
    if (font_ != nullptr) {
        ::DeleteObject(font_);
    }
    for (const HICON icon : icons_) {
        if (icon != nullptr) {
            ::DestroyIcon(icon);
        }
    }
}

// Recognises a window by its procedure, which every class registered here shares. Controls and the
// system's dialogs have another one, so they give false.
bool Window::IsProgramWindow(HWND hwnd) {
    return hwnd != nullptr && reinterpret_cast<WNDPROC>(::GetWindowLongPtrW(hwnd, GWLP_WNDPROC)) == &Proc;
}

LRESULT CALLBACK Window::Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    // The object travels in the last argument of CreateWindowEx and is tied to the handle here.
    // Messages sent earlier, such as WM_GETMINMAXINFO, find no object and get the default
    // treatment.
    if (message == WM_NCCREATE) {
        auto* self = static_cast<Window*>(reinterpret_cast<const CREATESTRUCTW*>(lParam)->lpCreateParams);
        self->hwnd_ = hwnd;
        ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<Window*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    return self != nullptr ? self->WndProc(message, wParam, lParam)
                           : ::DefWindowProcW(hwnd, message, wParam, lParam);
}

void Window::CreateControls() {
    // Each control keeps the index of its design entry, which also makes its id, and a pointer to
    // that entry, so the table must outlive the window. The vector does not grow after this
    // method, so what Find hands out stays valid.
    controls_.reserve(design_.controls.size());
    for (std::size_t i = 0; i < design_.controls.size(); ++i) {
        const ControlDesign& design = design_.controls[i];
        const ControlClass cls = ClassOf(design.kind);
        // Place 0 is the first in the focus order and does get the tab stop; -1 does not.
        const DWORD style = WS_CHILD | WS_VISIBLE | cls.style | (design.tabOrder >= 0 ? WS_TABSTOP : 0);
        const HWND hwnd = ::CreateWindowExW(cls.exStyle, cls.name, platform::Wide(design.text).c_str(), style,
                                            design.left, design.top, design.width, design.height, hwnd_,
                                            reinterpret_cast<HMENU>(static_cast<INT_PTR>(FirstControlId + i)),
                                            Instance(), nullptr);
        if (hwnd == nullptr) {
            throw std::runtime_error("cannot create the control " + std::string(design.name));
        }
        controls_.push_back({&design, hwnd, {}, {}, nullptr});
        // A limit of 0 asks the edit for the largest it can have.
        if (design.kind == ControlKind::Edit || design.kind == ControlKind::Memo) {
            // As long as the user likes: a count, a folder or a list of any length.
            ::SendMessageW(hwnd, EM_SETLIMITTEXT, 0, 0);
        }
        if (design.kind == ControlKind::Memo) {
            ::SetWindowSubclass(hwnd, MemoKeys, 0, 0);
        }
        if (design.checked) {
            ::SendMessageW(hwnd, BM_SETCHECK, BST_CHECKED, 0);
        }
    }
    // Tab follows the order of the windows, so the focus order of the design becomes theirs.
    std::vector<const Control*> order;
    for (const Control& control : controls_) {
        if (control.design->tabOrder >= 0) {
            order.push_back(&control);
        }
    }
    std::sort(order.begin(), order.end(),
              [](const Control* a, const Control* b) { return a->design->tabOrder < b->design->tabOrder; });
    // Each control goes right behind the one before it, starting at the top: tab orders 2, 0, 1
    // end up as 0, 1, 2. Controls that take no focus stay below them.
    HWND after = HWND_TOP;
    for (const Control* control : order) {
        ::SetWindowPos(control->hwnd, after, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        after = control->hwnd;
    }
}

// Works from the design each time, not from the present pixels, so rounding does not build up over
// several dpi changes. The order counts: the scale sets the font, the controls are measured with
// that font, and the window is sized last.
void Window::LayOut(UINT dpi, POINT origin) {
    const SIZE client{design_.clientWidth, design_.clientHeight};
    const bool hasMenu = !design_.menu.empty();
    const SIZE frame = FrameExtra(WindowStyle, 0, hasMenu, dpi);
    // The window at its unscaled size, needed just to pick the monitor whose work area limits the
    // scale.
    const RECT designed{origin.x, origin.y, origin.x + client.cx + frame.cx, origin.y + client.cy + frame.cy};
    const RECT work = WorkAreaOf(designed);
    scale_ = Scale::For(dpi, client, frame, work);

    LOGFONTW face{};
    face.lfHeight = scale_.FontHeight(design_.fontPoints);
    face.lfWeight = FW_NORMAL;
    // The program's text is Cyrillic whatever the system's language.
    face.lfCharSet = RUSSIAN_CHARSET;
    const std::wstring faceName = platform::Wide(design_.fontFace);
    // copy writes no terminator, but face is zeroed and the last place is left free, so a longer
    // name is cut at 31 characters.
    faceName.copy(face.lfFaceName, LF_FACESIZE - 1);
    const HFONT font = ::CreateFontIndirectW(&face);
    // Kept until each control has been given the new font; a control uses the handle it was sent
    // and does not own it.
    const HFONT old = font_;
    font_ = font;
    for (Control& control : controls_) {
        PlaceControl(control);
    }
    if (old != nullptr) {
        ::DeleteObject(old);
    }

    // The frame is not scaled, because FrameExtra has measured it for this dpi already.
    const int width = scale_(client.cx) + frame.cx;
    const int height = scale_(client.cy) + frame.cy;
    // Moves the window into the work area: with 0 to 1920 and a width of 800, an x of 1500 becomes
    // 1120. For a window wider than the area the inner max keeps the bounds in order, and the left
    // edge stays visible.
    const int x = std::clamp<int>(origin.x, work.left, std::max<int>(work.left, work.right - width));
    const int y = std::clamp<int>(origin.y, work.top, std::max<int>(work.top, work.bottom - height));
    // A maximised window keeps its outer size; its controls have been rescaled all the same.
    if (::IsZoomed(hwnd_) == 0) {
        ::SetWindowPos(hwnd_, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
        // A menu bar that wraps takes more than one line: the client area keeps its size.
        RECT got;
        ::GetClientRect(hwnd_, &got);
        // If 600 rows are wanted and a wrapped menu leaves 580, the window grows by 20; a negative
        // value makes it smaller.
        const int missing = scale_(client.cy) - (got.bottom - got.top);
        if (missing != 0) {
            ::SetWindowPos(hwnd_, nullptr, 0, 0, width, height + missing,
                           SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        }
    }
    SetIcons(dpi);
    // Comes when scale, font and sizes are final, so a derived class can measure with them.
    LaidOut();
    ::InvalidateRect(hwnd_, nullptr, TRUE);
}

void Window::SetIcons(UINT dpi) {
    const struct {
        WPARAM which;
        int size;
    } icons[] = {{ICON_SMALL, 16}, {ICON_BIG, 32}};
    for (std::size_t i = 0; i < std::size(icons); ++i) {
        // At 144 dpi the icons are 24 and 48 pixels. The dpi counts here and not scale_, which may
        // have been lowered to fit the client area.
        const int size = static_cast<int>(icons[i].size * dpi / 96);
        const auto icon = static_cast<HICON>(::LoadImageW(Instance(), MAKEINTRESOURCEW(IDI_MUZORAMA),
                                                          IMAGE_ICON, size, size, LR_DEFAULTCOLOR));
        ::SendMessageW(hwnd_, WM_SETICON, icons[i].which, reinterpret_cast<LPARAM>(icon));
        // The window has the new icon by now, so the old one is no longer in use.
        if (icons_[i] != nullptr) {
            ::DestroyIcon(icons_[i]);
        }
        icons_[i] = icon;
    }
}

void Window::PlaceControl(Control& control) const {
    const ControlDesign& design = *control.design;
    const RECT place = scale_.Rect(design.left, design.top, design.width, design.height);
    ::SetWindowPos(control.hwnd, nullptr, place.left, place.top, place.right - place.left,
                   place.bottom - place.top, SWP_NOZORDER | SWP_NOACTIVATE);
    ::SendMessageW(control.hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
    // Place and font are set before this, because label widths and the room in an edit are
    // measured with them.
    switch (design.kind) {
    case ControlKind::Label:
        FitLabel(control);
        break;
    case ControlKind::Edit: {
        // The font's own margins would leave the designed "100" of a 25-pixel edit no room, and
        // where the system insets the text further (Wine does, by a pixel) none at all.
        const int margin = scale_(EditMargin);
        ::SendMessageW(control.hwnd, EM_SETMARGINS, EC_LEFTMARGIN | EC_RIGHTMARGIN,
                       MAKELPARAM(margin, margin));
        RECT room{};
        ::SendMessageW(control.hwnd, EM_GETRECT, 0, reinterpret_cast<LPARAM>(&room));
        // The designed text is the measure, not what the user has typed, so the margins do not
        // depend on the contents.
        if (room.right - room.left < DrawnWidth(font_, platform::Wide(design.text))) {
            ::SendMessageW(control.hwnd, EM_SETMARGINS, EC_LEFTMARGIN | EC_RIGHTMARGIN, MAKELPARAM(0, 0));
        }
        break;
    }
    // Set at each layout: the height given through WM_MEASUREITEM dates from the creation, before
    // the scale was known.
    case ControlKind::ListBox:
        ::SendMessageW(control.hwnd, LB_SETITEMHEIGHT, 0, scale_(ListRowHeight));
        break;
    case ControlKind::PictureButton: {
        const int size = scale_(PictureSize);
        const auto picture = static_cast<HICON>(::LoadImageW(Instance(), MAKEINTRESOURCEW(design.picture),
                                                             IMAGE_ICON, size, size, LR_DEFAULTCOLOR));
        ::SendMessageW(control.hwnd, BM_SETIMAGE, IMAGE_ICON, reinterpret_cast<LPARAM>(picture));
        // The button does not free a picture it is given, so the old one is destroyed here once
        // the new one is in place.
        if (control.picture != nullptr) {
            ::DestroyIcon(control.picture);
        }
        control.picture = picture;
        break;
    }
    default:
        break;
    }
}

// The design's width is the least: a place 40 wide becomes 55 for a text of 55 and stays 40 for
// one of 30. The left edge does not move, so a label grows to the right. Call it again whenever
// the text changes.
void Window::FitLabel(const Control& label) const {
    const ControlDesign& design = *label.design;
    const RECT place = scale_.Rect(design.left, design.top, design.width, design.height);
    const int width = std::max<int>(place.right - place.left, DrawnWidth(font_, WideText(label.hwnd)));
    ::SetWindowPos(label.hwnd, nullptr, 0, 0, width, place.bottom - place.top,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// An unknown name throws, so a misspelt one shows at its first use instead of passing on a null
// handle.
Control& Window::Find(std::string_view name) {
    for (Control& control : controls_) {
        if (control.design->name == name) {
            return control;
        }
    }
    throw std::out_of_range("no control " + std::string(name) + " in " + std::string(design_.name));
}

const Control& Window::Find(std::string_view name) const {
    // Shares the search with the other overload, which changes nothing itself.
    return const_cast<Window*>(this)->Find(name);
}

HWND Window::Item(std::string_view name) const {
    return Find(name).hwnd;
}

// Menu items come first, so a name used by both would mean the menu item. The caller assigns its
// handler to the reference; a name found in neither throws in Find.
std::function<void()>& Window::OnClick(std::string_view name) {
    for (MenuCommand& command : menu_) {
        if (command.design->name == name) {
            return command.onClick;
        }
    }
    return Find(name).onClick;
}

// Gives null where Find throws, because the handles come from messages and may belong to windows
// outside the design.
Control* Window::FromHandle(HWND hwnd) {
    for (Control& control : controls_) {
        if (control.hwnd == hwnd) {
            return &control;
        }
    }
    return nullptr;
}

// The check box is left out on purpose of its class: it is a BUTTON too, and a push button's style
// set by Command would turn it into one.
bool Window::IsPushButton(HWND hwnd) {
    const Control* control = FromHandle(hwnd);
    return control != nullptr && (control->design->kind == ControlKind::Button ||
                                  control->design->kind == ControlKind::PictureButton);
}

void Window::ShowInFront() {
    // SW_SHOW leaves a minimised window minimised, so it is restored first.
    if (::IsIconic(hwnd_) != 0) {
        ::ShowWindow(hwnd_, SW_RESTORE);
    }
    ::ShowWindow(hwnd_, SW_SHOW);
    ::SetForegroundWindow(hwnd_);
    ::BringWindowToTop(hwnd_);
}

void Window::SetFocusOnActivation() {
    // The remembered control may have been destroyed, disabled or hidden since. The first tab stop
    // takes its place then, or the window itself if there is none.
    const bool usable = lastFocus_ != nullptr && ::IsChild(hwnd_, lastFocus_) != 0 &&
                        ::IsWindowEnabled(lastFocus_) != 0 && ::IsWindowVisible(lastFocus_) != 0;
    HWND target = usable ? lastFocus_ : ::GetNextDlgTabItem(hwnd_, nullptr, FALSE);
    ::SetFocus(target != nullptr ? target : hwnd_);
}

LRESULT Window::Command(WPARAM wParam, LPARAM lParam) {
    const auto from = reinterpret_cast<HWND>(lParam);
    if (from == nullptr) {
        // The menu, or the dialog manager's IDOK and IDCANCEL, which no control here has.
        const int index = LOWORD(wParam) - FirstMenuId;
        // IDOK (1) and IDCANCEL (2) give -199 and -198 and are passed over; the first menu item,
        // 200, gives 0. An item without a handler does nothing.
        if (index >= 0 && index < static_cast<int>(menu_.size()) && menu_[index].onClick) {
            menu_[index].onClick();
        }
        return 0;
    }
    Control* control = FromHandle(from);
    if (control == nullptr) {
        return 0;
    }
    switch (HIWORD(wParam)) {
    case BN_CLICKED:
        // The handler may run messages of its own, so Command can be entered again before it
        // returns.
        if (control->onClick) {
            control->onClick();
        }
        break;
    // The focused push button is the default one, so Enter presses it as Space does.
    case BN_SETFOCUS:
        if (IsPushButton(from)) {
            ::SendMessageW(from, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
        }
        break;
    case BN_KILLFOCUS:
        if (IsPushButton(from)) {
            ::SendMessageW(from, BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
        }
        break;
    default:
        break;
    }
    return 0;
}

LRESULT Window::WndProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_COMMAND:
        return Command(wParam, lParam);
    // The dialog manager asks this when Enter is pressed. The focused push button is the answer;
    // with 0 it sends IDOK instead, which Command passes over.
    case DM_GETDEFID: {
        const HWND focus = ::GetFocus();
        return IsPushButton(focus) ? MAKELRESULT(::GetDlgCtrlID(focus), DC_HASDEFID) : 0;
    }
    case WM_DRAWITEM: {
        const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
        Control* control = FromHandle(item->hwndItem);
        // Without a handler the message goes on to the default procedure.
        if (control != nullptr && control->onDraw) {
            control->onDraw(*item);
            return TRUE;
        }
        break;
    }
    case WM_MEASUREITEM:
        // Asked while the list box is being created, when scale_ is still 1; PlaceControl sets the
        // scaled height later.
        reinterpret_cast<MEASUREITEMSTRUCT*>(lParam)->itemHeight = static_cast<UINT>(scale_(ListRowHeight));
        return TRUE;
    case WM_CTLCOLORSTATIC: {
        const Control* control = FromHandle(reinterpret_cast<HWND>(lParam));
        // Text background and brush get the same face colour, so no box shows behind the letters.
        // A control with the system's text colour takes the default way.
        if (control != nullptr && control->design->color != SystemTextColor) {
            const auto dc = reinterpret_cast<HDC>(wParam);
            ::SetTextColor(dc, control->design->color);
            ::SetBkColor(dc, ::GetSysColor(COLOR_BTNFACE));
            return reinterpret_cast<LRESULT>(::GetSysColorBrush(COLOR_BTNFACE));
        }
        break;
    }
    case WM_ACTIVATE:
        // A plain window gives the focus to itself when it is activated again; the control
        // that had it gets it back, as in a dialog.
        if (LOWORD(wParam) == WA_INACTIVE) {
            // The focus has not left yet at this point. If the window itself has it, IsChild is
            // false and the control remembered earlier is kept.
            const HWND focus = ::GetFocus();
            if (focus != nullptr && ::IsChild(hwnd_, focus) != 0) {
                lastFocus_ = focus;
            }
        } else if (HIWORD(wParam) == 0) {
            // Not done for a minimised window, whose high word is not 0. Returning here keeps the
            // default procedure from giving the focus to the window itself.
            SetFocusOnActivation();
            return 0;
        }
        break;
    case WM_DPICHANGED: {
        const auto* suggested = reinterpret_cast<const RECT*>(lParam);
        // Just the corner of the suggested rectangle is used; LayOut works out the size from the
        // design.
        LayOut(LOWORD(wParam), {suggested->left, suggested->top});
        return 0;
    }
    default:
        break;
    }
    return ::DefWindowProcW(hwnd_, message, wParam, lParam);
}

// ---- The message loop

void DispatchWindowMessage(MSG& msg) {
    // Key messages are addressed to the focused control, so its top-level window is looked up. A
    // message posted to the thread has no window and skips the dialog handling.
    const HWND root = msg.hwnd != nullptr ? ::GetAncestor(msg.hwnd, GA_ROOT) : nullptr;
    // A nonzero answer means the message has been translated and dispatched already; going on
    // would deliver it twice.
    if (Window::IsProgramWindow(root) && ::IsDialogMessageW(root, &msg) != 0) {
        return;
    }
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
}

int RunMessageLoop() {
    MSG msg{};
    // Ends on WM_QUIT, which gives 0, and also on an error, which gives -1.
    while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
        DispatchWindowMessage(msg);
    }
    // After WM_QUIT this is the code that was handed to PostQuitMessage.
    return static_cast<int>(msg.wParam);
}

void HandleWaitingMessages() {
    MSG msg{};
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE) != 0) {
        // The quit is posted again, because it has been taken out of the queue here and the outer
        // loop would otherwise wait for it in vain. Messages behind it are left for that loop.
        if (msg.message == WM_QUIT) {
            ::PostQuitMessage(static_cast<int>(msg.wParam));
            return;
        }
        DispatchWindowMessage(msg);
    }
}
