/*
 * Serves a list box that stores no rows: the control is told a count, and a row's text is fetched
 * through the callback when it is drawn or asked for. Attach comes first, as it supplies both
 * window and callback; the count then decides which indexes may be read.
 */
#include "rowlist.h"

#include "accessible.h"
#include "wide.h"

#include <algorithm>
#include <commctrl.h>
#include <string>

namespace {

constexpr UINT_PTR SubclassId = 1;
constexpr int TextMargin = 2;

} // namespace

RowList::~RowList() {
    // The subclass holds a bare pointer to this object, and in Win32Form1 the control outlives it.
    if (hwnd_ != nullptr) {
        ::RemoveWindowSubclass(hwnd_, Subclass, SubclassId);
    }
}

void RowList::Attach(HWND listbox, Rows rows) {
    hwnd_ = listbox;
    rows_ = std::move(rows);
    ::SetWindowSubclass(hwnd_, Subclass, SubclassId, reinterpret_cast<DWORD_PTR>(this));
}

void RowList::SetCount(std::size_t count) {
    // Set before the control is told, because Draw and Subclass check their indexes against it.
    count_ = count;
    ::SendMessageW(hwnd_, LB_SETCOUNT, count, 0);
    ::InvalidateRect(hwnd_, nullptr, TRUE);
    RowsChanged(hwnd_);
}

std::wstring RowList::Text(std::size_t index) const {
    return platform::Wide(rows_(index));
}

void RowList::Draw(const DRAWITEMSTRUCT& item) const {
    // The focus rectangle is drawn by XOR, so drawing it again removes it; the row itself needs no
    // repaint.
    if (item.itemAction == ODA_FOCUS) {
        ::DrawFocusRect(item.hDC, &item.rcItem);
        return;
    }
    const bool selected = (item.itemState & ODS_SELECTED) != 0;
    ::FillRect(item.hDC, &item.rcItem, ::GetSysColorBrush(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW));
    // An empty list asks with itemID -1, which is unsigned and so above the count.
    if (item.itemID < count_) {
        const std::wstring text = Text(item.itemID);
        ::SetBkMode(item.hDC, TRANSPARENT);
        ::SetTextColor(item.hDC, ::GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
        RECT room = item.rcItem;
        room.left += TextMargin;
        ::DrawTextW(item.hDC, text.c_str(), static_cast<int>(text.size()), &room,
                    DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
    }
    if ((item.itemState & ODS_FOCUS) != 0) {
        ::DrawFocusRect(item.hDC, &item.rcItem);
    }
}

LRESULT CALLBACK RowList::Subclass(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                   DWORD_PTR self) {
    const auto* list = reinterpret_cast<const RowList*>(self);
    switch (message) {
    case LB_GETTEXTLEN:
    case LB_GETTEXT: {
        if (wParam >= list->count_) {
            return LB_ERR;
        }
        const std::wstring row = list->Text(wParam);
        if (message == LB_GETTEXT) {
            auto* out = reinterpret_cast<wchar_t*>(lParam);
            std::copy(row.begin(), row.end(), out);
            // The caller's buffer needs room for the length LB_GETTEXTLEN gives, plus this
            // terminator.
            out[row.size()] = L'\0';
        }
        return static_cast<LRESULT>(row.size());
    }
    default:
        return ::DefSubclassProc(hwnd, message, wParam, lParam);
    }
}
