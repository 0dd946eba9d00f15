#pragma once

// The program's windows on Win32: a top-level window built from its design, the few controls
// the design names, and the message loop that runs them. Text crosses to the system only
// here and in the dialogs, always through the one conversion point (wide.h).

#include "design.h"
#include "dpi.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>
#include <windows.h>

// A control's text in the program's text ('?' for what that text cannot hold), and back.
[[nodiscard]] std::string ControlText(HWND control);
void SetControlText(HWND control, std::string_view text);
[[nodiscard]] std::wstring WideText(HWND control);

// What the program needs of the system before its first window, for as long as it lives:
// COM for the shell's folder dialog and the picture decoder, and the common controls.
class WindowSystem {
public:
    WindowSystem();
    ~WindowSystem();
    WindowSystem(const WindowSystem&) = delete;
    WindowSystem& operator=(const WindowSystem&) = delete;

private:
    bool ole_ = false;
};

// One control of a window, made from its row of the design.
struct Control {
    const ControlDesign* design = nullptr;
    HWND hwnd = nullptr;
    std::function<void()> onClick;                     // buttons
    std::function<void(const DRAWITEMSTRUCT&)> onDraw; // list boxes and pictures
    HICON picture = nullptr;                           // a picture button's, at the current scale
};

// A top-level window built from its design: its controls, menu bar, font and layout at the
// scale of its monitor. Clicks and drawing go to the control they concern, so the windows
// themselves only say what each control does.
class Window {
public:
    virtual ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    [[nodiscard]] HWND Handle() const { return hwnd_; }
    [[nodiscard]] const WindowDesign& Design() const { return design_; }
    // The control of that name in the design; throws std::out_of_range for a name it lacks.
    [[nodiscard]] HWND Item(std::string_view name) const;
    [[nodiscard]] const Scale& CurrentScale() const { return scale_; }
    // What clicking the control or choosing the menu item of that name runs.
    std::function<void()>& OnClick(std::string_view name);

    // Shows the window restored and brings it in front of the others.
    void ShowInFront();

    // Whether the window is one of the program's, made by this class.
    [[nodiscard]] static bool IsProgramWindow(HWND hwnd);

protected:
    // Creates the window hidden, with every control of the design, laid out for the monitor
    // its designed place is on.
    explicit Window(const WindowDesign& design);
    [[nodiscard]] Control& Find(std::string_view name);
    [[nodiscard]] const Control& Find(std::string_view name) const;

    virtual LRESULT WndProc(UINT message, WPARAM wParam, LPARAM lParam);
    // After every layout: what the window adds to the design's table.
    virtual void LaidOut() {}
    // A label as wide as the design has it, or as its text needs in the current font.
    void FitLabel(const Control& label) const;

private:
    struct MenuCommand {
        const MenuItemDesign* design;
        std::function<void()> onClick;
    };

    static LRESULT CALLBACK Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    void CreateControls();
    void CreateMenuBar();
    void LayOut(UINT dpi, POINT origin);
    void SetIcons(UINT dpi);
    void PlaceControl(Control& control) const;
    [[nodiscard]] Control* FromHandle(HWND hwnd);
    [[nodiscard]] bool IsPushButton(HWND hwnd);
    LRESULT Command(WPARAM wParam, LPARAM lParam);
    void SetFocusOnActivation();

    const WindowDesign& design_;
    HWND hwnd_ = nullptr;
    std::vector<Control> controls_;
    std::vector<MenuCommand> menu_;
    HFONT font_ = nullptr;
    HICON icons_[2] = {}; // the title bar's and the task switcher's, at the monitor's dpi
    Scale scale_;
    // The control that had the focus when the window was last deactivated.
    HWND lastFocus_ = nullptr;
};

// Hands one message to its window; keys for the program's windows go through the dialog
// manager, so that Tab, Shift+Tab, Enter and Space work as in a dialog.
void DispatchWindowMessage(MSG& msg);
// Runs the program's windows until WM_QUIT and gives its code.
int RunMessageLoop();
// Handles every message that is waiting, then returns. WM_QUIT is left for the loop above.
void HandleWaitingMessages();
