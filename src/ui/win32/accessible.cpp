/*
 * Gives a control an accessible object that answers from an AccessibleInfo first and from the
 * system's standard object otherwise. ServeAccessible ties a heap-allocated Server to the window,
 * both as a property and as subclass data; Serve creates the ControlAccessible at the first
 * WM_GETOBJECT for the client area and hands out the same one afterwards. Calls about a child go
 * through Of, which sorts the child id into control, row or other, and Ask forwards what the info
 * does not cover. UnserveAccessible, called directly or at WM_NCDESTROY, cuts the object off from
 * the window before freeing the Server, since a reader may hold the object longer.
 */
#include "accessible.h"

#include <algorithm>
#include <commctrl.h>
#include <ole2.h>
#include <oleacc.h>
#include <utility>

// The interface's id by __uuidof: the import library's IID_IAccessible is the DLL's data
// export, which a reference without dllimport takes for a function's thunk.

namespace {

// A window subclass is known by its procedure and id together, so removing one takes the same pair
// that installed it.
constexpr UINT_PTR ServerId = 0xA11;
constexpr UINT_PTR PickerKeysId = 0xA12;
// The window property under which ServeAccessible leaves the Server pointer and UnserveAccessible
// takes it back.
constexpr const wchar_t* ServerProperty = L"Muzorama.Accessible";
// Newer than the headers: a live region's content changed.
constexpr DWORD LiveRegionChanged = 0x8019;
// UI Automation's LiveSetting property, and its value Polite: said when the reader is idle.
constexpr GUID LiveSettingProperty = {
    0xc12bcd8e, 0x2a8e, 0x4950, {0x8a, 0xe7, 0x36, 0x25, 0x11, 0x1d, 0x58, 0xeb}};
constexpr LONG Polite = 1;
constexpr GUID AccPropServices = {
    0xb5f8350b, 0x0548, 0x48b1, {0xa6, 0xee, 0x88, 0xbd, 0x00, 0xb4, 0xa5, 0xe7}};
constexpr GUID AccPropServicesInterface = {
    0x6e26e776, 0x04f0, 0x495d, {0x80, 0xe4, 0x33, 0x30, 0x35, 0x2e, 0x31, 0x69}};

// The length is passed along, so a null character inside the text does not cut it short. An empty
// text still yields a non-null BSTR and S_OK; null means that memory ran out. The caller owns the
// result.
HRESULT Text(const std::wstring& text, BSTR* out) {
    *out = ::SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    return *out != nullptr ? S_OK : E_OUTOFMEMORY;
}

// Besides child ids this also packs roles, states and the live setting, which travel as VT_I4 too.
// VariantInit frees nothing, so out must not hold a value that needs clearing.
void SetChild(VARIANT* out, LONG child) {
    ::VariantInit(out);
    out->vt = VT_I4;
    out->lVal = child;
}

// The control's accessible object: the system's own, but for what the info gives. A list's
// rows are simple children, numbered from 1, each read when it is asked for.
class ControlAccessible final : public IAccessible, public IOleWindow {
public:
    ControlAccessible(HWND hwnd, AccessibleInfo info) : hwnd_(hwnd), info_(std::move(info)) {
        void* system = nullptr;
        // If this fails, system_ stays null and Ask answers E_NOTIMPL, while the parts given by
        // the info still work.
        if (SUCCEEDED(::CreateStdAccessibleObject(hwnd_, OBJID_CLIENT, __uuidof(IAccessible), &system))) {
            system_ = static_cast<IAccessible*>(system);
        }
    }
    ControlAccessible(const ControlAccessible&) = delete;
    ControlAccessible& operator=(const ControlAccessible&) = delete;

    // The control is gone; whoever still holds this object learns so from every call.
    void Disconnect() {
        // A null handle makes Gone() true, which the methods test before they use info_ or query
        // the list.
        hwnd_ = nullptr;
        // Drops the callbacks with whatever they captured, even though a reader may keep this
        // object alive for long.
        info_ = {};
        if (system_ != nullptr) {
            system_->Release();
            system_ = nullptr;
        }
    }

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        // The two bases each bring an IUnknown of their own. COM compares objects by their
        // IUnknown pointer, so that request has to get the same one each time, here the
        // IAccessible side.
        if (iid == IID_IUnknown || iid == IID_IDispatch || iid == __uuidof(IAccessible)) {
            *out = static_cast<IAccessible*>(this);
        } else if (iid == IID_IOleWindow) {
            *out = static_cast<IOleWindow*>(this);
        } else {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        // Kept in a local because refs_ is gone once the object has deleted itself.
        const ULONG left = --refs_;
        if (left == 0) {
            // Gives back the system's object. After an earlier Disconnect this finds system_ null
            // and releases nothing twice.
            Disconnect();
            delete this;
        }
        return left;
    }

    // IOleWindow: how a reader finds the window of an object.
    HRESULT STDMETHODCALLTYPE GetWindow(HWND* out) override {
        *out = hwnd_;
        return hwnd_ != nullptr ? S_OK : E_FAIL;
    }
    HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }

    // IDispatch: readers call through the vtable.
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
        *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                     UINT*) override {
        return E_NOTIMPL;
    }

    // IAccessible
    HRESULT STDMETHODCALLTYPE get_accParent(IDispatch** out) override {
        *out = nullptr;
        return Gone() ? RPC_E_DISCONNECTED : Ask(&IAccessible::get_accParent, out);
    }

    HRESULT STDMETHODCALLTYPE get_accChildCount(LONG* count) override {
        *count = 0;
        if (Gone()) {
            return RPC_E_DISCONNECTED;
        }
        // The count comes from the info, because the list box does not hold the rows itself.
        if (HasRows()) {
            *count = static_cast<LONG>(info_.rowCount());
            return S_OK;
        }
        return Ask(&IAccessible::get_accChildCount, count);
    }

    HRESULT STDMETHODCALLTYPE get_accChild(VARIANT child, IDispatch** out) override {
        *out = nullptr;
        return Of(
            child, [&] { return Ask(&IAccessible::get_accChild, child, out); },
            [&](std::size_t) { return S_FALSE; },
            [&] { return Ask(&IAccessible::get_accChild, child, out); });
    }

    HRESULT STDMETHODCALLTYPE get_accName(VARIANT child, BSTR* out) override {
        *out = nullptr;
        // The name callback runs at each request, so a changing name is current without being
        // stored here. With no callback the system's name stands.
        return Of(
            child,
            [&] { return info_.name ? Text(info_.name(), out) : Ask(&IAccessible::get_accName, child, out); },
            [&](std::size_t row) { return Text(info_.row(row), out); },
            [&] { return Ask(&IAccessible::get_accName, child, out); });
    }

    HRESULT STDMETHODCALLTYPE get_accValue(VARIANT child, BSTR* out) override {
        *out = nullptr;
        return Of(
            child, [&] { return Ask(&IAccessible::get_accValue, child, out); },
            [&](std::size_t) { return S_FALSE; },
            [&] { return Ask(&IAccessible::get_accValue, child, out); });
    }

    HRESULT STDMETHODCALLTYPE get_accDescription(VARIANT child, BSTR* out) override {
        *out = nullptr;
        return Of(
            child,
            [&] {
                // An empty description counts as not given, and the system's answer is used.
                return info_.description.empty() ? Ask(&IAccessible::get_accDescription, child, out)
                                                 : Text(info_.description, out);
            },
            [&](std::size_t) { return S_FALSE; },
            [&] { return Ask(&IAccessible::get_accDescription, child, out); });
    }

    HRESULT STDMETHODCALLTYPE get_accRole(VARIANT child, VARIANT* out) override {
        ::VariantInit(out);
        const auto role = [out](LONG value) {
            SetChild(out, value);
            return S_OK;
        };
        // Role 0 counts as not given and leaves the system's role in place; a row is a list item
        // whatever the control's role.
        return Of(
            child,
            [&] { return info_.role != 0 ? role(info_.role) : Ask(&IAccessible::get_accRole, child, out); },
            [&](std::size_t) { return role(ROLE_SYSTEM_LISTITEM); },
            [&] { return Ask(&IAccessible::get_accRole, child, out); });
    }

    HRESULT STDMETHODCALLTYPE get_accState(VARIANT child, VARIANT* out) override {
        ::VariantInit(out);
        return Of(
            child, [&] { return Ask(&IAccessible::get_accState, child, out); },
            [&](std::size_t row) {
                SetChild(out, RowState(row));
                return S_OK;
            },
            [&] { return Ask(&IAccessible::get_accState, child, out); });
    }

    HRESULT STDMETHODCALLTYPE get_accHelp(VARIANT child, BSTR* out) override {
        *out = nullptr;
        return Of(
            child, [&] { return Ask(&IAccessible::get_accHelp, child, out); },
            [&](std::size_t) { return S_FALSE; }, [&] { return Ask(&IAccessible::get_accHelp, child, out); });
    }

    HRESULT STDMETHODCALLTYPE get_accHelpTopic(BSTR* file, VARIANT child, LONG* topic) override {
        *file = nullptr;
        *topic = 0;
        return Of(
            child, [&] { return Ask(&IAccessible::get_accHelpTopic, file, child, topic); },
            [&](std::size_t) { return S_FALSE; },
            [&] { return Ask(&IAccessible::get_accHelpTopic, file, child, topic); });
    }

    HRESULT STDMETHODCALLTYPE get_accKeyboardShortcut(VARIANT child, BSTR* out) override {
        *out = nullptr;
        return Of(
            child, [&] { return Ask(&IAccessible::get_accKeyboardShortcut, child, out); },
            [&](std::size_t) { return S_FALSE; },
            [&] { return Ask(&IAccessible::get_accKeyboardShortcut, child, out); });
    }

    HRESULT STDMETHODCALLTYPE get_accFocus(VARIANT* out) override {
        ::VariantInit(out);
        if (Gone()) {
            return RPC_E_DISCONNECTED;
        }
        // Answered here only while the list itself has the focus. A caret at index 4 of 10 rows
        // gives child 5; a caret of -1, or one past the last row, gives CHILDID_SELF, the list as
        // a whole.
        if (HasRows() && ::GetFocus() == hwnd_) {
            const auto caret = static_cast<LONG>(::SendMessageW(hwnd_, LB_GETCARETINDEX, 0, 0));
            SetChild(out, caret >= 0 && static_cast<std::size_t>(caret) < info_.rowCount() ? caret + 1
                                                                                           : CHILDID_SELF);
            return S_OK;
        }
        return Ask(&IAccessible::get_accFocus, out);
    }

    HRESULT STDMETHODCALLTYPE get_accSelection(VARIANT* out) override {
        ::VariantInit(out);
        if (Gone()) {
            return RPC_E_DISCONNECTED;
        }
        if (HasRows()) {
            const auto selected = static_cast<LONG>(::SendMessageW(hwnd_, LB_GETCURSEL, 0, 0));
            // LB_GETCURSEL gives -1 when nothing is selected. The second test covers an index that
            // no longer fits the info's row count. In both cases out stays VT_EMPTY.
            if (selected < 0 || static_cast<std::size_t>(selected) >= info_.rowCount()) {
                return S_FALSE;
            }
            SetChild(out, selected + 1);
            return S_OK;
        }
        return Ask(&IAccessible::get_accSelection, out);
    }

    HRESULT STDMETHODCALLTYPE get_accDefaultAction(VARIANT child, BSTR* out) override {
        *out = nullptr;
        return Of(
            child,
            [&] {
                // Tests the same callback as accDoDefaultAction, so an action is named here
                // exactly when press is there to carry it out.
                return info_.press ? Text(L"Нажать", out)
                                   : Ask(&IAccessible::get_accDefaultAction, child, out);
            },
            [&](std::size_t) { return S_FALSE; },
            [&] { return Ask(&IAccessible::get_accDefaultAction, child, out); });
    }

    HRESULT STDMETHODCALLTYPE accSelect(LONG flags, VARIANT child) override {
        return Of(
            child, [&] { return Ask(&IAccessible::accSelect, flags, child); },
            [&](std::size_t row) {
                // The two flags are tested apart, so a call with both focuses the list and selects
                // the row.
                if ((flags & SELFLAG_TAKEFOCUS) != 0) {
                    ::SetFocus(hwnd_);
                }
                if ((flags & SELFLAG_TAKESELECTION) != 0) {
                    ::SendMessageW(hwnd_, LB_SETCURSEL, row, 0);
                }
                return S_OK;
            },
            [&] { return Ask(&IAccessible::accSelect, flags, child); });
    }

    HRESULT STDMETHODCALLTYPE accLocation(LONG* x, LONG* y, LONG* width, LONG* height,
                                          VARIANT child) override {
        *x = *y = *width = *height = 0;
        return Of(
            child, [&] { return Ask(&IAccessible::accLocation, x, y, width, height, child); },
            [&](std::size_t row) {
                RECT place{};
                const int top = static_cast<int>(::SendMessageW(hwnd_, LB_GETTOPINDEX, 0, 0));
                const int high = static_cast<int>(::SendMessageW(hwnd_, LB_GETITEMHEIGHT, 0, 0));
                RECT client{};
                ::GetClientRect(hwnd_, &client);
                // As far away as it is, above or below the rows shown: LB_GETITEMRECT gives a
                // rectangle for those only.
                place.left = 0;
                place.right = client.right;
                // Signed 64-bit arithmetic, since the row may lie above the first one shown. With
                // top 10 and a height of 16, row 12 starts at 32 and row 7 at -48; unsigned
                // subtraction would wrap round instead.
                place.top = static_cast<LONG>((static_cast<long long>(row) - top) * high);
                place.bottom = place.top + high;
                ::MapWindowPoints(hwnd_, nullptr, reinterpret_cast<POINT*>(&place), 2);
                *x = place.left;
                *y = place.top;
                *width = place.right - place.left;
                *height = place.bottom - place.top;
                return S_OK;
            },
            [&] { return Ask(&IAccessible::accLocation, x, y, width, height, child); });
    }

    HRESULT STDMETHODCALLTYPE accNavigate(LONG direction, VARIANT start, VARIANT* out) override {
        ::VariantInit(out);
        // Takes a row counted from 0 and stores the child id, which is one higher. The row is
        // signed so that a step before the first row arrives as -1 and ends in S_FALSE with out
        // left empty.
        const auto to = [&](long long row) {
            if (row < 0 || static_cast<std::size_t>(row) >= info_.rowCount()) {
                return S_FALSE;
            }
            SetChild(out, static_cast<LONG>(row + 1));
            return S_OK;
        };
        return Of(
            start,
            [&] {
                // First and last child are asked of the control itself; its other directions lead
                // to neighbouring windows, which the system's object knows.
                if (HasRows() && direction == NAVDIR_FIRSTCHILD) {
                    return to(0);
                }
                if (HasRows() && direction == NAVDIR_LASTCHILD) {
                    // With no rows this is -1, which the range check turns into S_FALSE.
                    return to(static_cast<long long>(info_.rowCount()) - 1);
                }
                return Ask(&IAccessible::accNavigate, direction, start, out);
            },
            [&](std::size_t row) {
                const auto at = static_cast<long long>(row);
                switch (direction) {
                case NAVDIR_NEXT:
                case NAVDIR_DOWN:
                    // Stepping on from the last row or back from row 0 falls outside the range and
                    // gives S_FALSE, so a reader walking the rows comes to an end.
                    return to(at + 1);
                case NAVDIR_PREVIOUS:
                case NAVDIR_UP:
                    return to(at - 1);
                default:
                    return S_FALSE;
                }
            },
            [&] { return Ask(&IAccessible::accNavigate, direction, start, out); });
    }

    HRESULT STDMETHODCALLTYPE accHitTest(LONG x, LONG y, VARIANT* out) override {
        ::VariantInit(out);
        if (Gone()) {
            return RPC_E_DISCONNECTED;
        }
        if (!HasRows()) {
            return Ask(&IAccessible::accHitTest, x, y, out);
        }
        // The point comes in screen coordinates, while the client rectangle and the row heights
        // count from the list's own corner.
        POINT at{x, y};
        ::ScreenToClient(hwnd_, &at);
        RECT client{};
        ::GetClientRect(hwnd_, &client);
        if (::PtInRect(&client, at) == 0) {
            return S_FALSE;
        }
        const auto top = static_cast<long long>(::SendMessageW(hwnd_, LB_GETTOPINDEX, 0, 0));
        // At least 1, because the next line divides by it and the message can return an error
        // value.
        const auto high = std::max<long long>(1, ::SendMessageW(hwnd_, LB_GETITEMHEIGHT, 0, 0));
        // With top 10, a height of 16 and y at 40, 40 / 16 is 2, so the row is 12 and the child id
        // 13.
        const long long row = top + at.y / high;
        // A point in the empty space below the last row belongs to the list itself.
        SetChild(out,
                 row < static_cast<long long>(info_.rowCount()) ? static_cast<LONG>(row + 1) : CHILDID_SELF);
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE accDoDefaultAction(VARIANT child) override {
        return Of(
            child,
            [&] {
                if (!info_.press) {
                    return Ask(&IAccessible::accDoDefaultAction, child);
                }
                info_.press();
                return S_OK;
            },
            [&](std::size_t) { return DISP_E_MEMBERNOTFOUND; },
            [&] { return Ask(&IAccessible::accDoDefaultAction, child); });
    }

    HRESULT STDMETHODCALLTYPE put_accName(VARIANT, BSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_accValue(VARIANT child, BSTR value) override {
        return Gone() ? RPC_E_DISCONNECTED : Ask(&IAccessible::put_accValue, child, value);
    }

private:
    // Private, so that an object can neither live on the stack nor be deleted from outside: it
    // ends in Release, when the last reference goes.
    ~ControlAccessible() = default;

    // The handle is null after Disconnect; IsWindow also catches a window destroyed before
    // Disconnect was called.
    [[nodiscard]] bool Gone() const { return hwnd_ == nullptr || ::IsWindow(hwnd_) == 0; }
    // Both callbacks are needed. With either one missing the control counts as an ordinary one,
    // and its children are left to the system's object.
    [[nodiscard]] bool HasRows() const { return info_.rowCount && info_.row; }

    // What the system's object answers.
    template <class Method, class... Args> HRESULT Ask(Method method, Args... args) {
        // The arguments are forwarded by value: a VARIANT is copied bit for bit and a pointer
        // stays the caller's, so ownership does not change here.
        return system_ != nullptr ? (system_->*method)(args...) : E_NOTIMPL;
    }

    // Runs self for the control itself, row for a row of its list, other for any other child
    // the system's object may know.
    template <class Self, class Row, class Other>
    HRESULT Of(const VARIANT& child, Self&& self, Row&& row, Other&& other) {
        // Must come first: after Disconnect the info is empty, and the callbacks below would call
        // empty functions or query a dead window.
        if (Gone()) {
            return RPC_E_DISCONNECTED;
        }
        if (child.vt != VT_I4) {
            return E_INVALIDARG;
        }
        if (child.lVal == CHILDID_SELF) {
            return self();
        }
        // Without rows of its own the control may still have children the system's object numbers,
        // so the id passes on unchecked.
        if (!HasRows()) {
            return other();
        }
        // Ids run from 1 to the row count. With 3 rows, ids 1 to 3 become rows 0 to 2, while 4 and
        // -1 are refused. The sign is tested before the cast, which would make a huge number of
        // -1.
        if (child.lVal < 0 || static_cast<std::size_t>(child.lVal) > info_.rowCount()) {
            return E_INVALIDARG;
        }
        return row(static_cast<std::size_t>(child.lVal) - 1);
    }

    [[nodiscard]] LONG RowState(std::size_t row) const {
        LONG state = STATE_SYSTEM_SELECTABLE | STATE_SYSTEM_FOCUSABLE;
        const auto index = static_cast<LRESULT>(row);
        // With nothing selected the list answers -1, which matches no row, as index is never
        // negative here.
        if (::SendMessageW(hwnd_, LB_GETCURSEL, 0, 0) == index) {
            state |= STATE_SYSTEM_SELECTED;
        }
        // The caret row counts as focused only while the list has the keyboard focus; the list
        // keeps its caret index without it.
        if (::GetFocus() == hwnd_ && ::SendMessageW(hwnd_, LB_GETCARETINDEX, 0, 0) == index) {
            state |= STATE_SYSTEM_FOCUSED;
        }
        RECT client{};
        ::GetClientRect(hwnd_, &client);
        const LRESULT top = ::SendMessageW(hwnd_, LB_GETTOPINDEX, 0, 0);
        const LRESULT high = std::max<LRESULT>(1, ::SendMessageW(hwnd_, LB_GETITEMHEIGHT, 0, 0));
        // The division rounds up so that a row cut off at the bottom still counts as shown. A
        // client height of 100 with rows of 16 gives (100 + 15) / 16 = 7, so with top 10 rows 10
        // to 16 are visible and row 17 is not.
        if (index < top || index >= top + (client.bottom + high - 1) / high) {
            state |= STATE_SYSTEM_INVISIBLE | STATE_SYSTEM_OFFSCREEN;
        }
        return state;
    }

    // The count starts at 1 for the Server that creates the object; UnserveAccessible gives that
    // reference up.
    ULONG refs_ = 1;
    HWND hwnd_;
    // A copy apart from the Server's, so the object does not depend on the Server's lifetime.
    AccessibleInfo info_;
    IAccessible* system_ = nullptr;
};

// Marks the control a polite live region for UI Automation, or takes the mark away. Where the
// system has no annotation service (before Windows 7, or under Wine) nothing is marked.
void SetLive(HWND control, bool live) {
    IAccPropServices* services = nullptr;
    // Needs COM initialised on the calling thread. Any failure ends here quietly, and the control
    // then works without the live mark.
    if (FAILED(::CoCreateInstance(AccPropServices, nullptr, CLSCTX_INPROC_SERVER, AccPropServicesInterface,
                                  reinterpret_cast<void**>(&services)))) {
        return;
    }
    const auto object = static_cast<DWORD>(OBJID_CLIENT);
    if (live) {
        VARIANT polite;
        SetChild(&polite, Polite);
        services->SetHwndProp(control, object, CHILDID_SELF, LiveSettingProperty, polite);
    } else {
        // Takes an array of property ids; the address of the one constant with a count of 1 serves
        // as that array.
        services->ClearHwndProps(control, object, CHILDID_SELF, &LiveSettingProperty, 1);
    }
    services->Release();
}

// What a served control keeps: its info, and the object once a reader has asked for it.
struct Server {
    AccessibleInfo info;
    // Null until a reader first asks for the client object. Holds one reference, released in
    // UnserveAccessible.
    ControlAccessible* object = nullptr;
};

LRESULT CALLBACK Serve(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR data) {
    auto* server = reinterpret_cast<Server*>(data);
    // Only the low 32 bits carry the object id. Going through DWORD makes 0x00000000FFFFFFFC and
    // 0xFFFFFFFFFFFFFFFC both come out as -4, which is OBJID_CLIENT; other ids go on to the
    // default handling.
    if (message == WM_GETOBJECT && static_cast<LONG>(static_cast<DWORD>(lParam)) == OBJID_CLIENT) {
        if (server->object == nullptr) {
            server->object = new ControlAccessible(hwnd, server->info);
        }
        // LresultFromObject takes a reference of its own for the reader, so the Server's stays for
        // the next request.
        return ::LresultFromObject(__uuidof(IAccessible), wParam, static_cast<IAccessible*>(server->object));
    }
    // The last message a window gets, and so the last chance to free the Server. After this call
    // the server pointer is dead; the line below uses just the window and the message.
    if (message == WM_NCDESTROY) {
        UnserveAccessible(hwnd);
    }
    return ::DefSubclassProc(hwnd, message, wParam, lParam);
}

// The subclass data is the picker's window handle itself, so there is nothing to free when the
// edit goes.
LRESULT CALLBACK PickerKeys(HWND edit, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                            DWORD_PTR picker) {
    // Bit 29 of a key message's lParam is set while Alt is down. In other messages it means
    // something else, but the tests below look at it only together with a key message. Alt+F4 is
    // not taken and still closes the window.
    const bool alt = (lParam & (1 << 29)) != 0;
    if ((message == WM_KEYDOWN && wParam == VK_F4 && !alt) ||
        (message == WM_SYSKEYDOWN && wParam == VK_DOWN && alt)) {
        ::SendMessageW(reinterpret_cast<HWND>(picker), BM_CLICK, 0, 0);
        // The key is used up here, so the edit does not act on it as well.
        return 0;
    }
    if (message == WM_NCDESTROY) {
        ::RemoveWindowSubclass(edit, PickerKeys, PickerKeysId);
    }
    return ::DefSubclassProc(edit, message, wParam, lParam);
}

} // namespace

void ServeAccessible(HWND control, AccessibleInfo info) {
    // Serving a control again replaces its info: the old Server is freed, and a reader holding the
    // old object is told that it is disconnected.
    UnserveAccessible(control);
    // Read before the move below, which leaves info's contents unspecified.
    const bool live = info.live;
    // From here the control owns the Server, and UnserveAccessible deletes it.
    auto* server = new Server{std::move(info)};
    // The subclass's own data cannot be asked for by name in every system's library.
    ::SetPropW(control, ServerProperty, server);
    ::SetWindowSubclass(control, Serve, ServerId, reinterpret_cast<DWORD_PTR>(server));
    if (live) {
        SetLive(control, true);
    }
}

void UnserveAccessible(HWND control) {
    // Fetches and removes the pointer in one step, so a second call, or one for a control never
    // served, finds null and does nothing.
    auto* server = static_cast<Server*>(::RemovePropW(control, ServerProperty));
    if (server == nullptr) {
        return;
    }
    ::RemoveWindowSubclass(control, Serve, ServerId);
    if (server->info.live) {
        SetLive(control, false);
    }
    if (server->object != nullptr) {
        // Disconnect has to come before Release: a reader's references may keep the object alive,
        // and it must not use the window or the callbacks any more.
        server->object->Disconnect();
        server->object->Release();
    }
    delete server;
}

// The event carries no text. A reader that wants the name asks get_accName for it, so the new name
// has to be in place before this is called.
void AnnounceName(HWND control) {
    ::NotifyWinEvent(LiveRegionChanged, control, OBJID_CLIENT, CHILDID_SELF);
}

// As a reader may ask for the count and rows at once, the info's callbacks should already give the
// new ones when this is called.
void RowsChanged(HWND list) {
    ::NotifyWinEvent(EVENT_OBJECT_REORDER, list, OBJID_CLIENT, CHILDID_SELF);
}

// Binding the same edit again swaps the picker, as the procedure and id are the same. The call
// must come from the thread that owns the edit, since a subclass cannot be set across threads.
void BindPickerKeys(HWND edit, HWND picker) {
    ::SetWindowSubclass(edit, PickerKeys, PickerKeysId, reinterpret_cast<DWORD_PTR>(picker));
}
