/*
 * Drives real Win32 windows from inside the test process and reads back what they show. A Program
 * writes its settings files, then builds the two windows with callbacks that only log to its
 * Recorder. Keys, clicks and menu choices are injected as input or messages, then handled by
 * pumping the queue, so their effects are normally in place when the helper returns. Modal boxes
 * block the caller in their own loop, so a thread timer finds and answers them from there. Hook,
 * timer and focus all belong to the calling thread, so one thread has to do everything.
 */
#include "uitest.h"

#include "wide.h"

#include <algorithm>
#include <ostream>

void Pump() {
    HandleWaitingMessages();
}

void TakeForeground() {
    // Input goes to the foreground window, which a program another test started may have taken.
    if (const HWND focus = ::GetFocus(); focus != nullptr) {
        // The focus is usually on a child control, while the foreground window is a top-level one,
        // so the comparison needs the root.
        const HWND root = ::GetAncestor(focus, GA_ROOT);
        if (::GetForegroundWindow() != root) {
            ::SetForegroundWindow(root);
            Pump();
        }
    }
}

void PressKey(UINT key, bool shift) {
    TakeForeground();
    // Input as the keyboard gives it, so that the key state (Shift) is the system's own.
    std::vector<INPUT> keys;
    const auto add = [&keys](WORD vk, bool up) {
        INPUT input{};
        input.type = INPUT_KEYBOARD;
        input.ki.wVk = vk;
        input.ki.wScan = static_cast<WORD>(::MapVirtualKeyW(vk, MAPVK_VK_TO_VSC));
        input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
        keys.push_back(input);
    };
    // The order is that of a hand on the keyboard: with shift, VK_TAB gives Shift down, Tab down,
    // Tab up, Shift up. One SendInput call keeps other input from slipping in between.
    if (shift) {
        add(VK_SHIFT, false);
    }
    add(static_cast<WORD>(key), false);
    add(static_cast<WORD>(key), true);
    if (shift) {
        add(VK_SHIFT, true);
    }
    ::SendInput(static_cast<UINT>(keys.size()), keys.data(), sizeof(INPUT));
    // The hook is set only after the input is sent, yet misses nothing: this thread takes no
    // messages between the two calls.
    WaitForKeyUp(key);
}

namespace {

// Seen by the hook: the key whose release is awaited, and whether it came.
UINT awaitedKey = 0;
bool keyReleased = false;

// Runs as a message is taken from the queue. PM_REMOVE leaves out messages merely peeked at, which
// would be seen again. A release comes as WM_SYSKEYUP while Alt is held, and for F10.
LRESULT CALLBACK WatchKeys(int code, WPARAM wParam, LPARAM lParam) {
    const MSG& msg = *reinterpret_cast<const MSG*>(lParam);
    if (code >= 0 && wParam == PM_REMOVE && (msg.message == WM_KEYUP || msg.message == WM_SYSKEYUP) &&
        msg.wParam == awaitedKey) {
        keyReleased = true;
    }
    return ::CallNextHookEx(nullptr, code, wParam, lParam);
}

} // namespace

void WaitForKeyUp(UINT key) {
    // Input sent reaches the queue when the system gets to it, later on a busy machine: the
    // messages are handled until the key's release has been, then once more for what it posted.
    awaitedKey = key;
    keyReleased = false;
    HHOOK hook = ::SetWindowsHookExW(WH_GETMESSAGE, WatchKeys, nullptr, ::GetCurrentThreadId());
    const DWORD start = ::GetTickCount();
    // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 it
    // gives 32. After five seconds the wait ends without reporting a failure.
    while (!keyReleased && ::GetTickCount() - start < 5000) {
        (void)::MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
        Pump();
    }
    if (hook != nullptr) {
        ::UnhookWindowsHookEx(hook);
    }
    Pump();
}

namespace {

// A message-only window that runs what is posted to it.
HWND Runner() {
    // Created on the first call, and owned by the thread that makes it: posted functions run only
    // when that thread handles messages.
    static const HWND runner = [] {
        WNDCLASSEXW cls{};
        cls.cbSize = sizeof cls;
        cls.lpfnWndProc = [](HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
            if (message == WM_APP) {
                // Takes over the function allocated in OnNextEvents, so it is freed after the
                // call, even if the call throws.
                std::unique_ptr<std::function<void()>> what(reinterpret_cast<std::function<void()>*>(lParam));
                (*what)();
                return 0;
            }
            return ::DefWindowProcW(hwnd, message, wParam, lParam);
        };
        cls.hInstance = ::GetModuleHandleW(nullptr);
        cls.lpszClassName = L"Muzorama.TestRunner";
        ::RegisterClassExW(&cls);
        return ::CreateWindowExW(0, cls.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                 cls.hInstance, nullptr);
    }();
    return runner;
}

} // namespace

void OnNextEvents(std::function<void()> what) {
    ::PostMessageW(Runner(), WM_APP, 0, reinterpret_cast<LPARAM>(new std::function<void()>(std::move(what))));
}

// The rectangle goes from screen to client coordinates as two points. With the client origin at
// (100, 80), a control at (110, 100)-(190, 125) comes out as (10, 20)-(90, 45).
RECT PlaceIn(HWND window, HWND control) {
    RECT place{};
    ::GetWindowRect(control, &place);
    ::MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&place), 2);
    return place;
}

std::wstring ClassOf(HWND window) {
    wchar_t name[256] = {};
    ::GetClassNameW(window, name, 256);
    return name;
}

LONG_PTR StyleOf(HWND window) {
    return ::GetWindowLongPtrW(window, GWL_STYLE);
}

std::string NameOf(const Window& window, HWND control) {
    for (const ControlDesign& design : window.Design().controls) {
        if (window.Item(design.name) == control) {
            return std::string(design.name);
        }
    }
    return control == nullptr           ? "(nothing)"
           : control == window.Handle() ? "(the window)"
                                        : "(another window)";
}

// The callbacks keep a pointer to this Recorder, so it must stay in place and outlive the window
// that gets the setup.
Form1Setup Recorder::Setup(const std::string& programDir) {
    Form1Setup setup;
    setup.options.programDir = programDir;
    setup.openDocument = [this](const std::string& document) { events.push_back("open " + document); };
    setup.halt = [this](int code) { events.push_back("halt " + std::to_string(code)); };
    setup.folderDialog = [this](HWND owner, const std::string& title, const std::string& start) {
        events.push_back("dialog " + title + " at '" + start + "'");
        // Runs before folderAnswer is read, so a test can act while the dialog counts as open and
        // still set the answer there.
        if (whileDialogOpen) {
            whileDialogOpen(owner);
        }
        return folderAnswer;
    };
    return setup;
}

Program::Program(const Settings& settings, std::string_view folderName,
                 std::chrono::milliseconds eventInterval)
    : dir_(temp_.Sub(folderName) + PathDelim) {
    StartWindowSystem();
    const std::pair<const char*, const std::string*> files[] = {{"ini/alllist.ini", &settings.library},
                                                                {"ini/iskl.ini", &settings.exclusions},
                                                                {"ini/path.ini", &settings.folder},
                                                                {"ini/colvo.ini", &settings.count}};
    std::filesystem::create_directories(PathOf(dir_));
    for (const auto& [file, bytes] : files) {
        // An empty setting leaves its file absent, so the program starts without it instead of
        // reading an empty one.
        if (!bytes->empty()) {
            WriteBytes(Path(file), *bytes);
        }
    }
    if (settings.beforeStart) {
        settings.beforeStart(dir_);
    }
    Form1Setup setup = recorder.Setup(dir_);
    setup.options.eventInterval = eventInterval;
    form1_ = std::make_unique<Win32Form1>(std::move(setup));
    Form1 = form1_.get();
    form2_ = std::make_unique<TForm2>();
    Form2 = form2_.get();
    ::ShowWindow(form1_->Handle(), SW_SHOWNORMAL);
    ::SetForegroundWindow(form1_->Handle());
    ::SetActiveWindow(form1_->Handle());
    Pump();
}

// The globals are cleared before the windows go, so they never point at a destroyed one. The
// recorder, a member declared before the windows, is still there while they close.
Program::~Program() {
    Form2 = nullptr;
    Form1 = nullptr;
    form2_.reset();
    form1_.reset();
    // A quit the window posted belongs to this program only.
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE) != 0) {
    }
    Pump();
}

void Program::Click(std::string_view name) {
    ::SendMessageW(Item(name), BM_CLICK, 0, 0);
    Pump();
}

void Program::Choose(std::string_view menuItem) {
    const HMENU menu = ::GetMenu(form1_->Handle());
    // The menu bar's position i is also the index into the design's menu, so both must have the
    // same order. Without a menu the count is -1, the loop is skipped and the failure is reported.
    for (int i = 0; i < ::GetMenuItemCount(menu); ++i) {
        if (Form1Design.menu[static_cast<std::size_t>(i)].name == menuItem) {
            ::PostMessageW(form1_->Handle(), WM_COMMAND, MAKEWPARAM(::GetMenuItemID(menu, i), 0), 0);
            Pump();
            return;
        }
    }
    ADD_FAILURE() << "no menu item " << menuItem;
}

void Program::Focus(std::string_view name) {
    ::SetFocus(Item(name));
    Pump();
}

std::string Program::Focused() {
    if (::GetForegroundWindow() != Form().Handle()) {
        ::SetForegroundWindow(Form().Handle());
        Pump();
    }
    return NameOf(Form(), ::GetFocus());
}

namespace {

// A timer callback gets no pointer of the caller's, so Tick finds its watcher here. Only one
// watcher may live at a time.
DialogWatcher* watching = nullptr;

} // namespace

DialogWatcher::DialogWatcher(std::function<void(HWND)> answer) : answer_(std::move(answer)) {
    watching = this;
    // With no window the requested id is ignored, and the returned one is needed to stop the
    // timer. Any message loop of the thread dispatches it, a modal dialog's included.
    timer_ = ::SetTimer(nullptr, 0, 20, Tick);
}

DialogWatcher::~DialogWatcher() {
    ::KillTimer(nullptr, timer_);
    watching = nullptr;
}

void CALLBACK DialogWatcher::Tick(HWND, UINT, UINT_PTR, DWORD) {
    if (watching == nullptr) {
        return;
    }
    std::vector<HWND> dialogs;
    ::EnumThreadWindows(
        ::GetCurrentThreadId(),
        [](HWND window, LPARAM found) {
            // #32770 is the system's window class for dialogs. One not yet visible is left for a
            // later tick.
            if (ClassOf(window) == L"#32770" && ::IsWindowVisible(window) != 0) {
                reinterpret_cast<std::vector<HWND>*>(found)->push_back(window);
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&dialogs));
    for (const HWND dialog : dialogs) {
        if (std::find(watching->seen_.begin(), watching->seen_.end(), dialog) == watching->seen_.end()) {
            // Noted before the answer runs: the answer may handle messages, and a nested tick
            // would otherwise answer the same dialog again.
            watching->seen_.push_back(dialog);
            watching->answer_(dialog);
            // One dialog per tick, since the answer may have closed others in the list. The rest
            // are found afresh next time.
            return;
        }
    }
}

ShownBox ReadBox(HWND box) {
    ShownBox shown;
    shown.caption = WideText(box);
    // The system's icons are shared, so loading one again gives the same handle and comparing
    // handles is enough.
    const HICON stop = ::LoadIconW(nullptr, IDI_HAND);
    for (HWND child = ::GetWindow(box, GW_CHILD); child != nullptr; child = ::GetWindow(child, GW_HWNDNEXT)) {
        const std::wstring cls = ClassOf(child);
        if (_wcsicmp(cls.c_str(), L"Button") == 0) {
            ++shown.buttons;
        } else if (_wcsicmp(cls.c_str(), L"Static") == 0) {
            const auto icon = reinterpret_cast<HICON>(::SendMessageW(child, STM_GETICON, 0, 0));
            // The static control's type is a number in the low style bits, not a flag, so it is
            // masked out before comparing. A stop box sets both anyIcon and stopIcon.
            if ((StyleOf(child) & SS_TYPEMASK) == SS_ICON) {
                shown.anyIcon = shown.anyIcon || icon != nullptr;
                shown.stopIcon = shown.stopIcon || icon == stop;
            } else if (const std::wstring text = WideText(child); !text.empty()) {
                shown.text = text;
            }
        }
    }
    return shown;
}

// Posted, not sent: the caller finishes first, and the dialog's own loop then handles the press.
void PressButton(HWND dialog, int id) {
    ::PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                   reinterpret_cast<LPARAM>(::GetDlgItem(dialog, id)));
}

std::ostream& operator<<(std::ostream& out, const ShownBox& box) {
    return out << "box \"" << platform::NarrowMarked(box.caption) << "\": \""
               << platform::NarrowMarked(box.text) << "\""
               << (box.stopIcon  ? " stop icon"
                   : box.anyIcon ? " icon"
                                 : "")
               << ", " << box.buttons << " button(s)";
}

void StartWindowSystem() {
    // Built on the first call and kept until the process exits; later calls do nothing.
    static const WindowSystem system;
}
