/*
 * Puts the main window's controls at the service of form_: reads and writes their text by design
 * name, feeds the two lists and turns clicks into commands. SetCommandsEnabled and
 * SetWindowsEnabled are called in pairs; false remembers the focus and true gives it back. Counter
 * texts are stored at once and reach their labels through a posted message. The folder dialog, the
 * opening of documents and the exit go through setup_, so a caller can replace them.
 */
#include "win32form1.h"

#include "Unit2.h"
#include "accessible.h"
#include "errors.h"
#include "form1controls.h"
#include "wide.h"

#include <oleacc.h>

Win32Form1* Form1 = nullptr;

namespace {

constexpr UINT ShowCountersMessage = WM_APP + 1;

// The counters' labels, in the order of counters_.
constexpr std::string_view counterLabels[] = {"Label5", "Label7"};

LONG RoleOf(ControlKind kind) {
    switch (kind) {
    case ControlKind::Label:
    case ControlKind::StaticText:
        return ROLE_SYSTEM_STATICTEXT;
    case ControlKind::Edit:
    case ControlKind::Memo:
        return ROLE_SYSTEM_TEXT;
    case ControlKind::Button:
    case ControlKind::PictureButton:
    case ControlKind::FlatButton:
        return ROLE_SYSTEM_PUSHBUTTON;
    case ControlKind::CheckBox:
        return ROLE_SYSTEM_CHECKBUTTON;
    case ControlKind::ListBox:
        return ROLE_SYSTEM_LIST;
    case ControlKind::Picture:
        return ROLE_SYSTEM_GRAPHIC;
    }
    // Reached by a value outside the enum alone; every kind has its case above.
    return 0;
}

} // namespace

// The base has already created the controls, so Item works in the initialisers, and setup_ is
// declared before form_, which takes its options. Lists, clicks and screen-reader names are in
// place before FormCreate runs.
Win32Form1::Win32Form1(Form1Setup setup)
    : Window(Form1Design), setup_(std::move(setup)),
      form_(*this, setup_.options), counters_{ControlText(Item("Label5")), ControlText(Item("Label7"))} {
    library_.Attach(Item("ListBox1"), [this](std::size_t i) { return form_.Row(List::Library, i); });
    playlist_.Attach(Item("ListBox2"), [this](std::size_t i) { return form_.Row(List::Playlist, i); });
    Find("ListBox1").onDraw = [this](const DRAWITEMSTRUCT& item) { library_.Draw(item); };
    Find("ListBox2").onDraw = [this](const DRAWITEMSTRUCT& item) { playlist_.Draw(item); };
    for (const Form1Control& control : Form1Controls) {
        if (control.click != nullptr) {
            // A control without a command keeps an empty handler, which Window::Command skips.
            OnClick(control.name) = [this, click = control.click] { form_.Run(click); };
        }
    }
    MakeAccessible();
    form_.Run(&TForm1::FormCreate);
}

Win32Form1::~Win32Form1() {
    // The names and rows read this window, which is going: a reader that still holds an
    // object learns that its control is gone.
    for (const ControlDesign& control : Design().controls) {
        // Done in the destructor's body, while form_ and the lists still exist; the base destroys
        // the controls afterwards.
        UnserveAccessible(Item(control.name));
    }
}

void Win32Form1::MakeAccessible() {
    for (const ControlDesign& control : Design().controls) {
        const HWND hwnd = Item(control.name);
        AccessibleInfo info;
        info.role = RoleOf(control.kind);
        // With an entry the name is put together at each request, so it follows labels and values
        // that change; without one it is the control's own text.
        if (const AccessibleDesign* design = FindAccessible(control.name)) {
            info.name = [this, design] {
                const std::string label =
                    design->labelledBy.empty() ? std::string() : ControlText(Item(design->labelledBy));
                return platform::Wide(AccessibleName(*design, label, ControlText(Item(design->control))));
            };
            info.description = platform::Wide(design->description);
            info.live = design->counter;
        } else {
            info.name = [hwnd] { return WideText(hwnd); };
        }
        if (control.kind == ControlKind::FlatButton) {
            // Posted: the command may open a dialog, and the reader waits for its answer.
            info.press = [hwnd] { ::PostMessageW(hwnd, BM_CLICK, 0, 0); };
        }
        if (control.kind == ControlKind::ListBox) {
            // The reference stays good because both lists are members of this window.
            const RowList& rows = Rows(control.name == "ListBox1" ? List::Library : List::Playlist);
            info.rowCount = [&rows] { return rows.Count(); };
            info.row = [&rows](std::size_t row) { return rows.Text(row); };
        }
        ServeAccessible(hwnd, std::move(info));
    }
    BindPickerKeys(Item("Edit2"), Item("SpeedButton1"));
}

LRESULT Win32Form1::WndProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_CLOSE:
        // A running scan stops at its next step; the program ends when the loop gets the quit.
        form_.FormClose();
        ::ShowWindow(Handle(), SW_HIDE);
        ::PostQuitMessage(0);
        // Not passed on, so the window is hidden but not destroyed; the object's destructor does
        // that after the loop has ended.
        return 0;
    case ShowCountersMessage:
        ShowCounters();
        return 0;
    default:
        return Window::WndProc(message, wParam, lParam);
    }
}

void Win32Form1::LaidOut() {
    // Reached when the dpi changes. The layout in the base constructor calls Window's own LaidOut,
    // since this class is not built yet.
    FitLabel(Find("Label5"));
    FitLabel(Find("Label7"));
}

std::string Win32Form1::FolderText() const {
    return ControlText(Item("Edit2"));
}

void Win32Form1::SetFolderText(const std::string& text) {
    SetControlText(Item("Edit2"), text);
}

std::string Win32Form1::ExclusionText() const {
    // Hard breaks are CR LF in the edit's text; its own wrapping adds none.
    return ControlText(Item("Memo1"));
}

void Win32Form1::SetExclusionText(const std::string& text) {
    // A Win32 edit breaks lines at CR LF, so the text passes through NormalizeBreaks first.
    SetControlText(Item("Memo1"), NormalizeBreaks(text));
}

std::string Win32Form1::CountText() const {
    return ControlText(Item("Edit1"));
}

void Win32Form1::SetCountText(const std::string& text) {
    SetControlText(Item("Edit1"), text);
}

bool Win32Form1::LaunchAfterGenerate() const {
    return ::SendMessageW(Item("CheckBox2"), BM_GETCHECK, 0, 0) == BST_CHECKED;
}

bool Win32Form1::ExitAfterLaunch() const {
    return ::SendMessageW(Item("CheckBox1"), BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void Win32Form1::SetCounterText(Counter counter, const std::string& text) {
    std::string& shown = counters_[counter == Counter::Search ? 0 : 1];
    if (shown == text) {
        return;
    }
    shown = text;
    // At most one message waits at a time: with 1, 2 and 3 set before the queue is handled, one
    // message is posted and the label goes straight to 3.
    if (!countersDue_) {
        countersDue_ = true;
        ::PostMessageW(Handle(), ShowCountersMessage, 0, 0);
    }
}

void Win32Form1::ShowCounters() {
    // Cleared first, so that a text set from now on posts a new message.
    countersDue_ = false;
    for (std::size_t i = 0; i < counters_.size(); ++i) {
        const HWND label = Item(counterLabels[i]);
        if (ControlText(label) != counters_[i]) {
            SetControlText(label, counters_[i]);
            // A counter widens with its number, so that a big count is not cut off.
            FitLabel(Find(counterLabels[i]));
        }
    }
}

void Win32Form1::ListChanging(List list) {
    // With a count of zero the list asks form_ for no row while the rows are being replaced.
    Rows(list).Clear();
}

void Win32Form1::ListChanged(List list) {
    Rows(list).SetCount(form_.RowCount(list));
}

void Win32Form1::GiveFocusBack(HWND focus) {
    if (focus == nullptr || ::IsWindow(focus) == 0) {
        return;
    }
    const HWND now = ::GetFocus();
    // The window itself counts as no focus, because SetCommandsEnabled parks the focus there.
    if (now == nullptr || now == Handle()) {
        ::SetFocus(focus);
    }
}

void Win32Form1::SetCommandsEnabled(bool enabled) {
    if (!enabled) {
        // counterNews_ gets the texts as they stand before the command, to compare with at the
        // end.
        counterNews_.Hold(counters_);
        // Read before the loop below, since disabling the focused control takes the focus from it.
        focusBeforeCommands_ = ::GetFocus();
    }
    for (const Form1Control& control : Form1Controls) {
        if (control.busyDisables) {
            ::EnableWindow(Item(control.name), enabled ? TRUE : FALSE);
        }
    }
    // The active window is checked too, so that the focus is not pulled away from another window
    // of the program.
    if (!enabled) {
        // A disabled button loses the focus to nothing; kept by the window, Tab still works.
        if (::GetFocus() == nullptr && ::GetActiveWindow() == Handle()) {
            ::SetFocus(Handle());
        }
        return;
    }
    // Comes after the loop, as a disabled control cannot take the focus.
    GiveFocusBack(focusBeforeCommands_);
    focusBeforeCommands_ = nullptr;
    // The new counts are told once the command is over, not at every step.
    if (countersDue_) {
        // The posted message may still arrive; it then finds the labels up to date and changes
        // nothing, unless a counter has moved on.
        ShowCounters();
    }
    for (std::size_t i = 0; i < counters_.size(); ++i) {
        if (counterNews_.Changed(i, counters_[i])) {
            // Told after the labels are set, because a reader that asks for the name is given the
            // label's text.
            AnnounceName(Item(counterLabels[i]));
        }
    }
}

void Win32Form1::SetWindowsEnabled(bool enabled) {
    if (!enabled) {
        focusBeforeDialog_ = ::GetFocus();
        activeBeforeDialog_ = ::GetActiveWindow();
        // Focus and active window are noted first, since disabling windows can change them.
        disabledWindows_.Disable();
        return;
    }
    // Enabled before the focus goes back: a disabled window would refuse it.
    disabledWindows_.Enable();
    // This may be the About window rather than the main one, so the handle noted earlier decides.
    if (activeBeforeDialog_ != nullptr && ::IsWindow(activeBeforeDialog_) != 0) {
        ::SetForegroundWindow(activeBeforeDialog_);
        ::SetActiveWindow(activeBeforeDialog_);
    }
    GiveFocusBack(focusBeforeDialog_);
    focusBeforeDialog_ = nullptr;
    activeBeforeDialog_ = nullptr;
}

void Win32Form1::HandleEvents() {
    // Runs handlers before it returns: called from within a command, it can lead to WM_CLOSE or to
    // a click on a control that is still enabled.
    HandleWaitingMessages();
}

void Win32Form1::ShowErrorBox(const std::string& caption, const std::string& text) {
    ShowBox(Handle(), caption, text, MB_ICONSTOP);
}

void Win32Form1::ShowMessage(const std::string& caption, const std::string& text) {
    ShowBox(Handle(), caption, text, 0);
}

std::optional<std::string> Win32Form1::BrowseForFolder(const std::string& title,
                                                       const std::string& startFolder) {
    return setup_.folderDialog(Handle(), title, startFolder);
}

void Win32Form1::OpenDocument(const std::string& path) {
    setup_.openDocument(path);
}

void Win32Form1::Halt(int exitCode) {
    setup_.halt(exitCode);
}

void Win32Form1::ShowAbout() {
    // Form2 is null until wWinMain has built the window and again after the loop; nothing is shown
    // then.
    if (Form2 != nullptr) {
        Form2->ShowInFront();
    }
}
