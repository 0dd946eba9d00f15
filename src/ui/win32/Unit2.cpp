#include "Unit2.h"

#include <algorithm>

TForm2* Form2 = nullptr;

TForm2::TForm2() : Window(Form2Design), photo_(Find("Image1").design->picture) {
    Find("Image1").onDraw = [this](const DRAWITEMSTRUCT& item) { DrawPhoto(item); };
    LaidOut();
}

TForm2::~TForm2() {
    if (shown_ != nullptr) {
        ::DeleteObject(shown_);
    }
}

LRESULT TForm2::WndProc(UINT message, WPARAM wParam, LPARAM lParam) {
    // Escape closes it too, as it closes a dialog: the dialog manager makes it IDCANCEL.
    if (message == WM_CLOSE || (message == WM_COMMAND && LOWORD(wParam) == IDCANCEL && lParam == 0)) {
        ::ShowWindow(Handle(), SW_HIDE);
        return 0;
    }
    return Window::WndProc(message, wParam, lParam);
}

void TForm2::LaidOut() {
    // Its own size at 96 dpi, scaled with the rest of the window elsewhere.
    const SIZE own = photo_.Size();
    const HBITMAP scaled = photo_.Bitmap({CurrentScale()(own.cx), CurrentScale()(own.cy)});
    if (shown_ != nullptr) {
        ::DeleteObject(shown_);
    }
    shown_ = scaled;
    ::InvalidateRect(Item("Image1"), nullptr, TRUE);
}

void TForm2::DrawPhoto(const DRAWITEMSTRUCT& item) const {
    ::FillRect(item.hDC, &item.rcItem, ::GetSysColorBrush(COLOR_BTNFACE));
    if (shown_ == nullptr) {
        return;
    }
    BITMAP size{};
    ::GetObjectW(shown_, sizeof size, &size);
    const HDC memory = ::CreateCompatibleDC(item.hDC);
    const HGDIOBJ old = ::SelectObject(memory, shown_);
    // From the box's top-left corner, neither stretched nor centred.
    ::BitBlt(item.hDC, item.rcItem.left, item.rcItem.top,
             std::min<LONG>(size.bmWidth, item.rcItem.right - item.rcItem.left),
             std::min<LONG>(size.bmHeight, item.rcItem.bottom - item.rcItem.top), memory, 0, 0, SRCCOPY);
    ::SelectObject(memory, old);
    ::DeleteDC(memory);
}
