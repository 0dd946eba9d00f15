#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <windows.h>

// An owner-data list box over rows that live elsewhere: it knows their number only, draws
// the rows it shows and answers LB_GETTEXT with them in its own process (a test). A million
// rows cost the control nothing.
class RowList {
public:
    // The row at an index below the count; its bytes are the program's text.
    using Rows = std::function<std::string_view(std::size_t index)>;

    RowList() = default;
    ~RowList();
    RowList(const RowList&) = delete;
    RowList& operator=(const RowList&) = delete;

    void Attach(HWND listbox, Rows rows);
    // The rows are about to change (none may be read until SetCount), and have changed.
    void Clear() { SetCount(0); }
    void SetCount(std::size_t count);
    [[nodiscard]] std::size_t Count() const { return count_; }
    void Draw(const DRAWITEMSTRUCT& item) const;
    // A row below the count, as it is drawn.
    [[nodiscard]] std::wstring Text(std::size_t index) const;

private:
    static LRESULT CALLBACK Subclass(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                                     DWORD_PTR self);

    HWND hwnd_ = nullptr;
    Rows rows_;
    std::size_t count_ = 0;
};
