#pragma once

// What a screen reader hears of a control through MSAA, and through UI Automation's bridge to
// it: the system's own object for the control, with the name, role and description given here
// and, for a list box over rows it does not hold, the rows as its children.

#include <cstddef>
#include <functional>
#include <string>
#include <windows.h>

struct AccessibleInfo {
    long role = 0;                      // ROLE_SYSTEM_...
    std::function<std::wstring()> name; // asked each time: a counter's name holds its number
    std::wstring description;
    // Its name has news a reader says unasked when AnnounceName tells of it (a live region).
    bool live = false;
    // A flat button's press, which the system's object does not know of.
    std::function<void()> press;
    // The rows of an owner-data list box: their number, and one row's text, asked one at a time.
    std::function<std::size_t()> rowCount;
    std::function<std::wstring(std::size_t row)> row;
};

// Answers WM_GETOBJECT for the control's client area from the info until UnserveAccessible
// or the control's end.
void ServeAccessible(HWND control, AccessibleInfo info);
// From here on the info is not called: an object a screen reader still holds says that the
// control is gone.
void UnserveAccessible(HWND control);
// Tells a screen reader that a live control's name has news worth saying, once.
void AnnounceName(HWND control);
// Lets a screen reader hear the list's rows anew: they have all changed.
void RowsChanged(HWND list);

// F4 and Alt+Down in the edit press the picker beside it, as they open a combo box's list.
void BindPickerKeys(HWND edit, HWND picker);
