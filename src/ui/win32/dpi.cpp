/*
 * Finds the dpi and the room on the screen, and turns the design's 96-dpi numbers into pixels. The
 * newer user32 calls are looked up by name at run time, so the program still starts where they are
 * absent, and each has an older call to fall back on. A layout asks for dpi, frame and work area
 * first, hands them to Scale::For, and scales edges and font with the result.
 */
#include "dpi.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double DesignDpi = 96.0;

// A function of user32 that older systems lack; nullptr there.
template <class Function> Function User32(const char* name) {
    static const HMODULE user32 = ::GetModuleHandleW(L"user32.dll");
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(::GetProcAddress(user32, name)));
}

UINT SystemDpi() {
    const HDC screen = ::GetDC(nullptr);
    const int dpi = ::GetDeviceCaps(screen, LOGPIXELSY);
    ::ReleaseDC(nullptr, screen);
    return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

} // namespace

UINT WindowDpi(HWND window) {
    using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
    static const auto getDpiForWindow = User32<GetDpiForWindowFn>("GetDpiForWindow");
    const UINT dpi = getDpiForWindow != nullptr ? getDpiForWindow(window) : 0;
    return dpi != 0 ? dpi : SystemDpi();
}

SIZE FrameExtra(DWORD style, DWORD exStyle, bool menu, UINT dpi) {
    using AdjustFn = BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT);
    static const auto adjust = User32<AdjustFn>("AdjustWindowRectExForDpi");
    // Around an empty rect the result is the frame alone: the edges move outwards from 0.
    RECT rect{0, 0, 0, 0};
    if (adjust == nullptr || adjust(&rect, style, menu, exStyle, dpi) == 0) {
        ::AdjustWindowRectEx(&rect, style, menu, exStyle);
    }
    return {rect.right - rect.left, rect.bottom - rect.top};
}

RECT WorkAreaOf(const RECT& rect) {
    MONITORINFO info{};
    info.cbSize = sizeof info;
    ::GetMonitorInfoW(::MonitorFromRect(&rect, MONITOR_DEFAULTTONEAREST), &info);
    return info.rcWork;
}

int Scale::operator()(int designed) const {
    return static_cast<int>(std::lround(designed * factor_));
}

RECT Scale::Rect(int left, int top, int width, int height) const {
    // At 1.5, left 1 and width 1 give the edges 2 and 3, where a neighbour at 2 begins; the width
    // scaled alone would be 2 and overlap it.
    return {(*this)(left), (*this)(top), (*this)(left + width), (*this)(top + height)};
}

int Scale::FontHeight(int points) const {
    // Negative asks for the character height without internal leading: 8 points at factor 1.5 give
    // -16.
    return -static_cast<int>(std::lround(points * DesignDpi * factor_ / 72.0));
}

Scale Scale::For(UINT dpi, SIZE client, SIZE frame, const RECT& workArea) {
    double factor = dpi / DesignDpi;
    const double roomX = static_cast<double>(workArea.right - workArea.left - frame.cx) / client.cx;
    const double roomY = static_cast<double>(workArea.bottom - workArea.top - frame.cy) / client.cy;
    // Below half the design's size no text is readable any more; the window then goes past
    // the screen's edge instead.
    factor = std::max(std::min({factor, roomX, roomY}), 0.5);
    return Scale(factor);
}
