#pragma once

// The two windows as they were designed, at 96 dpi: every control's kind, place, size and
// text. The windows are built from these tables and keep nothing of the layout themselves.
// The tables are made at build time from resources/Unit1.ui and Unit2.ui (cmake/uidesign.py).

#include <cstdint>
#include <span>
#include <string_view>

enum class ControlKind : std::uint8_t {
    Label,         // one line of text, widened when its font needs more room
    StaticText,    // one centred line
    Edit,          // one-line edit
    Memo,          // multi-line edit that wraps at its width
    Button,        // push button
    PictureButton, // push button with a 16 x 16 picture before its text
    FlatButton,    // flat button that takes no focus
    CheckBox,
    ListBox, // a list of the form's, rows 13 high
    Picture, // drawn at its own size from the top-left corner
};

// The window text colour of the system.
inline constexpr std::uint32_t SystemTextColor = 0xFFFFFFFF;

struct ControlDesign {
    std::string_view name;
    ControlKind kind;
    int left;
    int top;
    int width;
    int height;
    std::string_view text; // in the program's text
    int tabOrder = -1;     // its place in the focus order; -1 takes no focus
    bool checked = false;
    int picture = 0;                       // resource number
    std::uint32_t color = SystemTextColor; // of the text, as 0x00BBGGRR
};

struct MenuItemDesign {
    std::string_view name;
    std::string_view text;
};

struct WindowDesign {
    std::string_view name;
    std::string_view caption;
    int left; // on the screen
    int top;
    int clientWidth;
    int clientHeight;
    std::string_view fontFace;
    int fontPoints;
    std::span<const ControlDesign> controls;
    std::span<const MenuItemDesign> menu; // items of the menu bar, none with a submenu
};

extern const WindowDesign Form1Design;
extern const WindowDesign Form2Design;
