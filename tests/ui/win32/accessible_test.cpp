/*
 * Reads the program's controls through IAccessible, as assistive software does, and works them by
 * simulated keys. Accessible wraps the object of one control and turns failures into marker values
 * that a comparison can show, while WinEvents counts the notifications raised for each window. The
 * tests cover names and roles, list rows as numbered children, scan counters, an object that
 * outlives its window, and the keyboard. Rows count from 1 in IAccessible but from 0 in list box
 * messages, a shift that runs through the list checks.
 */
#include "uitest.h"
#include "wide.h"

#include <gtest/gtest.h>

#include <map>
#include <oleacc.h>
#include <string>
#include <vector>

namespace {

// A control's accessible object as a screen reader gets it: through the window's own answer
// to WM_GETOBJECT, handed over by the system.
struct Accessible {
    // Takes one reference to the control's object, which the destructor gives back. The result is
    // kept rather than asserted here, so a test can require S_OK and name the control that failed.
    explicit Accessible(HWND control) {
        void* object = nullptr;
        result = ::AccessibleObjectFromWindow(control, static_cast<DWORD>(OBJID_CLIENT),
                                              __uuidof(IAccessible), &object);
        iface = static_cast<IAccessible*>(object);
    }
    ~Accessible() {
        if (iface != nullptr) {
            iface->Release();
        }
    }
    // A copy would hold the same pointer without a reference of its own, and it would be released
    // twice.
    Accessible(const Accessible&) = delete;
    Accessible& operator=(const Accessible&) = delete;

    [[nodiscard]] bool Got() const { return SUCCEEDED(result) && iface != nullptr; }
    // CHILDID_SELF asks about the control itself; a positive number asks about that row of a list.
    std::wstring Name(LONG child = CHILDID_SELF) const { return Text(&IAccessible::get_accName, child); }
    std::wstring Description(LONG child = CHILDID_SELF) const {
        return Text(&IAccessible::get_accDescription, child);
    }
    LONG Role(LONG child = CHILDID_SELF) const { return Number(&IAccessible::get_accRole, child); }
    LONG State(LONG child) const { return Number(&IAccessible::get_accState, child); }
    LONG Children() const {
        // Stays -1 when there is no object, so a missing object is not mistaken for an empty list.
        LONG count = -1;
        if (Got()) {
            iface->get_accChildCount(&count);
        }
        return count;
    }

    // Calls whichever string getter it is given, for one child. The two markers in brackets keep a
    // missing object and a failed call apart from a text that is really empty.
    std::wstring Text(HRESULT (STDMETHODCALLTYPE IAccessible::*get)(VARIANT, BSTR*), LONG child) const {
        VARIANT which;
        ::VariantInit(&which);
        which.vt = VT_I4;
        which.lVal = child;
        if (!Got()) {
            return L"(no object)";
        }
        BSTR text = nullptr;
        const HRESULT hr = (iface->*get)(which, &text);
        // A call can succeed and still give a null string, meaning there is no text, which is read
        // as "". The text is copied before SysFreeString, as the caller owns the BSTR.
        std::wstring got = FAILED(hr) ? L"(error)" : text == nullptr ? L"" : text;
        ::SysFreeString(text);
        return got;
    }
    LONG Number(HRESULT (STDMETHODCALLTYPE IAccessible::*get)(VARIANT, VARIANT*), LONG child) const {
        VARIANT which;
        ::VariantInit(&which);
        which.vt = VT_I4;
        which.lVal = child;
        VARIANT got;
        ::VariantInit(&got);
        // Got() comes first so that the getter is not called through a null pointer. The type is
        // checked because a role may also come as a string; that gives -1 too, like a failure.
        return Got() && SUCCEEDED((iface->*get)(which, &got)) && got.vt == VT_I4 ? got.lVal : -1;
    }

    HRESULT result;
    IAccessible* iface = nullptr;
};

// Library text with one path a line, numbered from 0: Songs(3) ends with 2.mp3, so row n of the
// list reads n - 1.
std::string Songs(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += "C:\\Музыка\\" + std::to_string(i) + ".mp3\r\n";
    }
    return text;
}

// Shared by the label and the memo it describes, which are expected to have the same accessible
// name.
const std::wstring exclusionLabel =
    L"Исключаемые папки или любые символы например если добавить \"noscan\" то "
    L"исключаются все файлы или папки в которых присутствует \"noscan\"";

// Every win event of a kind the thread gets while it lives, by the control it is about.
class WinEvents {
public:
    explicit WinEvents(DWORD event) {
        // The system's callback takes no user pointer, so the log is found through this static.
        // The newest object receives the counts, which is why an earlier one has to be read before
        // the next is made. It is set before the hook so that the first event has a place to go.
        log_ = this;
        hook_ =
            ::SetWinEventHook(event, event, nullptr, Hook, ::GetCurrentProcessId(), 0, WINEVENT_OUTOFCONTEXT);
    }
    ~WinEvents() {
        ::UnhookWinEvent(hook_);
        // With the pointer cleared, a callback does nothing instead of writing to a destroyed map.
        log_ = nullptr;
    }
    WinEvents(const WinEvents&) = delete;
    WinEvents& operator=(const WinEvents&) = delete;

    [[nodiscard]] bool Hooked() const { return hook_ != nullptr; }
    std::map<HWND, int> count;

private:
    static void CALLBACK Hook(HWINEVENTHOOK, DWORD, HWND hwnd, LONG object, LONG child, DWORD, DWORD) {
        // Keeps events about a control as a whole and drops those about its rows or other parts.
        if (log_ != nullptr && object == OBJID_CLIENT && child == CHILDID_SELF) {
            ++log_->count[hwnd];
        }
    }
    static inline WinEvents* log_ = nullptr;
    HWINEVENTHOOK hook_ = nullptr;
};

} // namespace

TEST(Accessible, EveryControlNamedAndItsRoleSaid) {
    const struct {
        const char* control;
        LONG role;
        const wchar_t* name;
        const wchar_t* description;
    } rows[] = {
        {"Label8", ROLE_SYSTEM_STATICTEXT, L"Сканируемая папка", L""},
        {"Edit2", ROLE_SYSTEM_TEXT, L"Сканируемая папка", L"F4: выбрать папку"},
        {"SpeedButton1", ROLE_SYSTEM_PUSHBUTTON, L"Выбрать сканируемую папку", L"F4 в поле папки"},
        {"Button6", ROLE_SYSTEM_PUSHBUTTON, L"Сохранить сканируемую папку", L""},
        {"ListBox1", ROLE_SYSTEM_LIST, L"Библиотека mp3", L""},
        {"Button1", ROLE_SYSTEM_PUSHBUTTON, L"Сканирование Mp3 ", L""},
        {"Button2", ROLE_SYSTEM_PUSHBUTTON, L"Сохранить библиотеку mp3", L""},
        {"Label4", ROLE_SYSTEM_STATICTEXT, L"Search", L""},
        {"Label5", ROLE_SYSTEM_STATICTEXT, L"Search", L""},
        {"Label6", ROLE_SYSTEM_STATICTEXT, L"Scan", L""},
        {"Label7", ROLE_SYSTEM_STATICTEXT, L"Scan", L""},
        {"Label1", ROLE_SYSTEM_STATICTEXT, exclusionLabel.c_str(), L""},
        {"Memo1", ROLE_SYSTEM_TEXT, exclusionLabel.c_str(), L""},
        {"Button7", ROLE_SYSTEM_PUSHBUTTON, L"Добавить папку", L""},
        {"Button3", ROLE_SYSTEM_PUSHBUTTON, L"Сохранить исключаемые папки", L""},
        {"Label3", ROLE_SYSTEM_STATICTEXT, L"Сгенерированый m3u", L""},
        {"ListBox2", ROLE_SYSTEM_LIST, L"Сгенерированый m3u", L""},
        {"Edit1", ROLE_SYSTEM_TEXT, L"Сколько генерировать песен", L""},
        {"Label2", ROLE_SYSTEM_STATICTEXT, L"Сколько генерировать песен", L""},
        {"BitBtn1", ROLE_SYSTEM_PUSHBUTTON, L"Генерировать m3u ", L""},
        {"Button5", ROLE_SYSTEM_PUSHBUTTON, L"Запустить m3u", L""},
        {"CheckBox2", ROLE_SYSTEM_CHECKBUTTON, L"Запустить m3u после генерации", L""},
        {"CheckBox1", ROLE_SYSTEM_CHECKBUTTON, L"Выйти из программы после запуска ", L""},
    };
    Program program;
    // A control added to the design without a row in the table fails here, so none goes unchecked.
    ASSERT_EQ(std::size(rows), program.Form().Design().controls.size());
    for (const auto& row : rows) {
        const Accessible control(program.Item(row.control));
        ASSERT_EQ(control.result, S_OK) << row.control;
        EXPECT_EQ(control.Name(), row.name) << row.control;
        EXPECT_EQ(control.Role(), row.role) << row.control;
        EXPECT_EQ(control.Description(), row.description) << row.control;
    }
    // Nothing drawn changed.
    EXPECT_EQ(WideText(program.Item("Button6")), L"Сохранить");
    // The accessible name is a full phrase while the window text is still three dots: naming a
    // control must not alter its caption.
    EXPECT_EQ(WideText(program.Item("SpeedButton1")), L"...");
}

TEST(Accessible, ListsReadTheirRowsOneAtATime) {
    // Large enough that making an object for each row would be costly; the rows are read as
    // numbered children of one object.
    const int songs = 1'000'000;
    Program program({.library = Songs(songs)});
    const HWND libraryList = program.Item("ListBox1");
    {
        const Accessible library(libraryList);
        ASSERT_EQ(library.result, S_OK);
        EXPECT_EQ(library.Children(), songs);
        EXPECT_EQ(library.Name(1), L"C:\\Музыка\\0.mp3");
        // The last child is number 1000000 and the files count from 0, hence 999999.
        EXPECT_EQ(library.Name(songs), L"C:\\Музыка\\999999.mp3");
        EXPECT_EQ(library.Role(songs), ROLE_SYSTEM_LISTITEM);
        // One past the end, and a negative number below, have to be refused with an error, not
        // answered with an empty name.
        EXPECT_EQ(library.Name(songs + 1), L"(error)");
        EXPECT_EQ(library.Name(-5), L"(error)");
        // A row is a simple child, not an object of its own.
        VARIANT last;
        ::VariantInit(&last);
        last.vt = VT_I4;
        last.lVal = songs;
        // A pointer that is neither null nor usable: finding null afterwards proves that the call
        // cleared it.
        IDispatch* child = reinterpret_cast<IDispatch*>(1);
        EXPECT_EQ(library.iface->get_accChild(last, &child), S_FALSE);
        EXPECT_EQ(child, nullptr);

        // The selected and focused row, the rows out of sight, and where a row is.
        program.Focus("ListBox1");
        ::SendMessageW(libraryList, LB_SETCURSEL, 2, 0);
        // LB_SETCURSEL was given index 2, which is child 3.
        const LONG selected = library.State(3);
        EXPECT_NE(selected & STATE_SYSTEM_SELECTED, 0);
        EXPECT_NE(selected & STATE_SYSTEM_FOCUSED, 0);
        EXPECT_EQ(selected & STATE_SYSTEM_OFFSCREEN, 0);
        EXPECT_EQ(library.State(1) & (STATE_SYSTEM_SELECTED | STATE_SYSTEM_FOCUSED), 0);
        // The selection is near the top, so the last of a million rows is far out of sight.
        EXPECT_NE(library.State(songs) & STATE_SYSTEM_OFFSCREEN, 0);
        VARIANT focus;
        ::VariantInit(&focus);
        ASSERT_EQ(library.iface->get_accFocus(&focus), S_OK);
        EXPECT_EQ(focus.vt, VT_I4);
        // The focus comes back as a child number, not as an object.
        EXPECT_EQ(focus.lVal, 3);
        LONG x = 0;
        LONG y = 0;
        LONG width = 0;
        LONG height = 0;
        VARIANT third;
        ::VariantInit(&third);
        third.vt = VT_I4;
        third.lVal = 3;
        ASSERT_EQ(library.iface->accLocation(&x, &y, &width, &height, third), S_OK);
        RECT drawn{};
        ::SendMessageW(libraryList, LB_GETITEMRECT, 2, reinterpret_cast<LPARAM>(&drawn));
        ::MapWindowPoints(libraryList, nullptr, reinterpret_cast<POINT*>(&drawn), 2);
        // accLocation gives a screen position and a size, LB_GETITEMRECT two corners in client
        // coordinates. The corners are mapped to the screen as two points, and the size is added
        // to the position, to compare like with like.
        EXPECT_EQ((std::vector<LONG>{x, y, x + width, y + height}),
                  (std::vector<LONG>{drawn.left, drawn.top, drawn.right, drawn.bottom}));
        VARIANT hit;
        ::VariantInit(&hit);
        // One pixel in from the corner, so the point lies inside the row and not on the edge it
        // shares with row 2.
        ASSERT_EQ(library.iface->accHitTest(x + 1, y + 1, &hit), S_OK);
        EXPECT_EQ(hit.lVal, 3);
    }

    // The playlist, after a generation that neither launches nor ends.
    program.Click("CheckBox2");
    // Both boxes start checked, so one click turns each off; the empty event list at the end
    // depends on it.
    program.Click("CheckBox1");
    ::SetWindowTextW(program.Item("Edit1"), L"4");
    program.Click("BitBtn1");
    const Accessible playlist(program.Item("ListBox2"));
    ASSERT_EQ(playlist.result, S_OK);
    EXPECT_EQ(playlist.Children(), 4);
    // Just the folder is compared, so the test holds whichever songs were picked.
    EXPECT_TRUE(playlist.Name(1).starts_with(L"C:\\Музыка\\"));
    EXPECT_TRUE(playlist.Name(4).starts_with(L"C:\\Музыка\\"));
    EXPECT_EQ(playlist.Name(5), L"(error)");
    EXPECT_TRUE(program.recorder.events.empty());
}

TEST(Accessible, CountersReadWithTheirNumberAndToldOnceAfterAScan) {
    // The exclusion is in lower case and the folder is NoScan, so the match has to ignore case.
    Program program({.exclusions = "noscan"}, "program", std::chrono::milliseconds(0));
    for (const char* file : {"a.mp3", "b.mp3", "c.mp3", "NoScan/d.mp3"}) {
        WriteBytes(program.Path(std::string("music/") + file), "");
    }
    SetControlText(program.Item("Edit2"), program.Path("music"));
    // Hooked after the folder is set, so that events from the preparation are not counted.
    const WinEvents told(0x8019); // a live region changed
    ASSERT_TRUE(told.Hooked());
    program.Click("Button1");
    // Out-of-context events arrive through this thread's message queue; without pumping, the
    // counts would still be empty.
    Pump();
    // All four files are found, but NoScan/d.mp3 is excluded, so Search says 4 and Scan says 3.
    EXPECT_EQ(Accessible(program.Item("Label5")).Name(), L"Search: 4");
    EXPECT_EQ(Accessible(program.Item("Label7")).Name(), L"Scan: 3");
    // Comparing the whole map also fails on an event for another control, or on a second one for
    // the same counter.
    EXPECT_EQ(told.count, (std::map<HWND, int>{{program.Item("Label5"), 1}, {program.Item("Label7"), 1}}));

    // The same counts again: nothing new to tell.
    const WinEvents again(0x8019);
    program.Click("Button1");
    Pump();
    EXPECT_EQ(again.count, (std::map<HWND, int>{}));
}

TEST(Accessible, AnObjectHeldPastItsWindowSaysSo) {
    IAccessible* held = nullptr;
    {
        // The scope ends the program and its windows while the reference taken below lives on.
        Program program({.library = Songs(3)});
        Accessible library(program.Item("ListBox1"));
        ASSERT_EQ(library.result, S_OK);
        held = library.iface;
        // A second reference, apart from the one the wrapper releases at the end of the scope; the
        // Release at the end of the test balances it.
        held->AddRef();
    }
    VARIANT row;
    ::VariantInit(&row);
    row.vt = VT_I4;
    row.lVal = 1;
    BSTR name = nullptr;
    // The reference keeps the object in memory, but its list is gone: it has to report that rather
    // than touch the dead window.
    EXPECT_EQ(held->get_accName(row, &name), RPC_E_DISCONNECTED);
    EXPECT_EQ(name, nullptr);
    held->Release();
}

TEST(Accessible, PickersAndAboutByKeys) {
    // F4 and Alt+Down each open a picker from Edit2, F4 in Edit1 opens none, and Space presses
    // Button7. The last column is the number of events recorded.
    const struct {
        const char* focused;
        UINT key;
        bool alt;
        int dialogs;
    } rows[] = {
        {"Edit2", VK_F4, false, 1},
        {"Edit2", VK_DOWN, true, 1},
        {"Edit1", VK_F4, false, 0},
        {"Button7", VK_SPACE, false, 1},
    };
    for (const auto& row : rows) {
        // A new program for each row, so that its recorder starts empty and the count belongs to
        // one key.
        Program program;
        program.Focus(row.focused);
        if (row.alt) {
            // Alt held as the keyboard holds it: the key comes as a system key.
            INPUT alt{};
            alt.type = INPUT_KEYBOARD;
            alt.ki.wVk = VK_MENU;
            // SendInput goes to whatever window is in front, so the program has to be there before
            // Alt goes down.
            TakeForeground();
            ::SendInput(1, &alt, sizeof alt);
            PressKey(row.key);
            alt.ki.dwFlags = KEYEVENTF_KEYUP;
            ::SendInput(1, &alt, sizeof alt);
            // Alt has to be seen as released before going on, or the next row's key would arrive
            // as a system key as well.
            WaitForKeyUp(VK_MENU);
        } else {
            PressKey(row.key);
        }
        const std::string name = std::string(row.focused) + " " + std::to_string(row.key);
        EXPECT_EQ(program.recorder.events.size(), static_cast<std::size_t>(row.dialogs)) << name;
        // Once a picker has been answered, the focus has to be back on the control it was opened
        // from.
        EXPECT_EQ(NameOf(program.Form(), ::GetFocus()), row.focused) << name;
    }

    Program program;
    program.Choose("N2");
    const HWND about = program.About().Handle();
    ASSERT_NE(::IsWindowVisible(about), 0);
    ASSERT_EQ(::GetForegroundWindow(), about);
    PressKey(VK_ESCAPE);
    EXPECT_EQ(::IsWindowVisible(about), 0);
    EXPECT_NE(::IsWindowVisible(program.Form().Handle()), 0);
}

TEST(Accessible, MenuByKeys) {
    // Return alone takes the first menu entry, which opens the help page; Right moves on one entry
    // first, so Return shows the About window.
    const struct {
        std::vector<WORD> keys; // after F10, which enters the menu bar
        bool about;
    } rows[] = {
        {{VK_RETURN}, false},
        {{VK_RIGHT, VK_RETURN}, true},
    };
    for (const auto& row : rows) {
        Program program;
        WriteBytes(program.Path("Read_me.htm"), "<html></html>");
        program.Focus("Edit1");
        // The keys go in at once: the menu's own loop takes those after F10.
        std::vector<INPUT> input;
        std::vector<WORD> keys = {VK_F10};
        keys.insert(keys.end(), row.keys.begin(), row.keys.end());
        for (const WORD key : keys) {
            // A press and a release for each key: F10, Right and Return make six inputs, sent in
            // one call so that they stay in order.
            for (const DWORD up : {DWORD{0}, DWORD{KEYEVENTF_KEYUP}}) {
                INPUT one{};
                one.type = INPUT_KEYBOARD;
                one.ki.wVk = key;
                one.ki.dwFlags = up;
                input.push_back(one);
            }
        }
        TakeForeground();
        ::SendInput(static_cast<UINT>(input.size()), input.data(), sizeof(INPUT));
        // Keys are taken in the order sent, so the release of the last one is what to wait for
        // before looking at the outcome.
        WaitForKeyUp(keys.back());
        EXPECT_EQ(::IsWindowVisible(program.About().Handle()) != 0, row.about) << row.keys.size();
        // The events are compared as well as the window, so a key that triggered both entries
        // would fail.
        EXPECT_EQ(program.recorder.events,
                  row.about ? std::vector<std::string>{}
                            : std::vector<std::string>{"open " + program.Path("Read_me.htm")})
            << row.keys.size();
    }
}

TEST(Accessible, CheckBoxesBySpace) {
    Program program;
    for (const char* name : {"CheckBox1", "CheckBox2"}) {
        const HWND box = program.Item(name);
        program.Focus(name);
        ASSERT_EQ(::SendMessageW(box, BM_GETCHECK, 0, 0), BST_CHECKED) << name;
        PressKey(VK_SPACE);
        EXPECT_EQ(::SendMessageW(box, BM_GETCHECK, 0, 0), BST_UNCHECKED) << name;
        // A second press has to check the box again, which shows that Space toggles it rather than
        // just clearing it.
        PressKey(VK_SPACE);
        EXPECT_EQ(::SendMessageW(box, BM_GETCHECK, 0, 0), BST_CHECKED) << name;
        EXPECT_EQ(NameOf(program.Form(), ::GetFocus()), name);
    }
}
