#pragma once

// The screen's scale, from the calls each Windows has: the per-monitor ones where they exist
// (Windows 10), the system's single dpi before that.

#include <windows.h>

// The dpi of the monitor the window is on.
[[nodiscard]] UINT WindowDpi(HWND window);
// Width and height the frame, the title bar and the menu bar add to a client area at dpi.
[[nodiscard]] SIZE FrameExtra(DWORD style, DWORD exStyle, bool menu, UINT dpi);
// The work area of the monitor that holds most of rect.
[[nodiscard]] RECT WorkAreaOf(const RECT& rect);

// How much the design is enlarged: the dpi over 96, or less where the window would not fit.
// Each edge is scaled on its own, so controls that touch in the design still touch.
class Scale {
public:
    Scale() = default;
    explicit Scale(double factor) : factor_(factor) {}

    [[nodiscard]] double Factor() const { return factor_; }
    [[nodiscard]] int operator()(int designed) const;
    [[nodiscard]] RECT Rect(int left, int top, int width, int height) const;
    // The font's height in pixels for its size in points, as CreateFont takes it.
    [[nodiscard]] int FontHeight(int points) const;

    // The factor for dpi, lowered until a client area of the design's size and its frame fit
    // into the work area.
    [[nodiscard]] static Scale For(UINT dpi, SIZE client, SIZE frame, const RECT& workArea);

private:
    double factor_ = 1.0;
};
