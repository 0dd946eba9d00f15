#include "qtform1.h"

#include "Unit2.h"
#include "accessible.h"
#include "bytes.h"
#include "errors.h"
#include "form1controls.h"
#include "listboxview.h"
#include "pathlistmodel.h"
#include "ui_Unit1.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLayout>
#include <QLocale>
#include <QPushButton>

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <stdexcept>
#include <utility>

QtForm1* Form1 = nullptr;

namespace {

// More than this, or a row longer than LongestShownRow, and the editor would take seconds to
// take the text in: it then shows a preview instead.
constexpr std::size_t LargestEditedText = std::size_t{1} << 20;

bool FitsTheEditor(std::string_view text) {
    if (text.size() > LargestEditedText) {
        return false;
    }
    std::size_t row = 0;
    for (const char c : text) {
        row = c == '\r' || c == '\n' ? 0 : row + 1;
        if (row > LongestShownRow) {
            return false;
        }
    }
    return true;
}

// A row as the editor can hold it: the characters its document takes for a break between
// rows (the paragraph separator, and the marks of a frame's start and end) show as U+FFFD.
// The line separator and NEL stay: the document keeps them as characters.
QString EditorRow(std::string_view bytes) {
    QString row = ShownRow(bytes);
    for (QChar& c : row) {
        if (c == QChar::ParagraphSeparator || c == QChar(0xFDD0) || c == QChar(0xFDD1)) {
            c = QChar::ReplacementCharacter;
        }
    }
    return row;
}

// Where the row that starts at at ends: its break, or the text's end. Two scans for one byte
// each, as a search for either byte goes a byte at a time through a row of a hundred megabytes.
std::size_t RowEnd(std::string_view text, std::size_t at) {
    const std::string_view rest = text.substr(at);
    const void* lf = std::memchr(rest.data(), '\n', rest.size());
    const std::size_t upTo =
        lf == nullptr ? rest.size() : static_cast<std::size_t>(static_cast<const char*>(lf) - rest.data());
    const void* cr = std::memchr(rest.data(), '\r', upTo);
    return at + (cr == nullptr ? upTo : static_cast<std::size_t>(static_cast<const char*>(cr) - rest.data()));
}

// What the editor shows, read-only, of a text too big for it: what it is, then its first rows.
QString ExclusionPreview(std::string_view text) {
    constexpr int rowsShown = 20;
    constexpr std::size_t rowBytes = 300;
    QString shown =
        QStringLiteral("[Список исключений слишком велик для правки в окне: %1 байт. Он действует и "
                       "сохраняется как есть; изменить его можно в файле ini/iskl.ini.]")
            .arg(QLocale(QLocale::Russian).toString(static_cast<qulonglong>(text.size())));
    std::size_t at = 0;
    for (int i = 0; i < rowsShown && at < text.size(); ++i) {
        const std::size_t end = RowEnd(text, at);
        QString row = EditorRow(text.substr(at, std::min(end - at, rowBytes)));
        if (end - at > rowBytes) {
            row += QChar(0x2026);
        }
        shown += QChar::ParagraphSeparator + row;
        at = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
    }
    if (at < text.size()) {
        shown += QChar::ParagraphSeparator + QChar(0x2026);
    }
    return shown;
}

} // namespace

QtForm1::QtForm1(Form1Setup setup, QWidget* parent)
    : QMainWindow(parent), ui_(std::make_unique<Ui::TForm1>()), setup_(std::move(setup)),
      form_(*this, setup_.options), library_(Rows(List::Library)), playlist_(Rows(List::Playlist)) {
    PrepareAccessibility();
    ui_->setupUi(this);
    // A library of a million rows would cost a QListView a pass over all of them at every reset.
    ui_->ListBox1 = ListBoxView::Replace(ui_->ListBox1);
    ui_->ListBox2 = ListBoxView::Replace(ui_->ListBox2);
    ui_->ListBox1->setModel(library_);
    ui_->ListBox2->setModel(playlist_);
    // A line list holds a count of any length; the edit's default would cut it.
    ui_->Edit1->setMaxLength(std::numeric_limits<int>::max());
    MakeAccessible(*ui_->ClientArea);
    BindPickerKeys(*ui_->Edit2, *ui_->SpeedButton1);

    // The designed client area, with the menu bar above it: setupUi gave the window the
    // design's size. It grows only beyond the design, as when maximised: the controls stay put.
    ui_->ClientArea->setMinimumSize(size());
    layout()->setSizeConstraint(QLayout::SetMinimumSize);
    move(69, 23);
    // A new layout puts the counters back to their designed width.
    layout_ = std::make_unique<DesignLayout>(*this, *ui_->ClientArea, setup_.fontFamilies, [this] {
        for (QLabel* counter : {ui_->Label5, ui_->Label7}) {
            WidenCounter(counter);
        }
    });
    QPalette face = palette();
    face.setColor(QPalette::Window, face.color(QPalette::Button));
    setPalette(face);

    // Enter presses the focused push button, as Space does.
    for (QPushButton* button : findChildren<QPushButton*>()) {
        button->installEventFilter(this);
    }
    ui_->Memo1->installEventFilter(this);

    for (const Form1Control& control : Form1Controls) {
        if (control.click == nullptr && !control.busyDisables) {
            continue;
        }
        QObject* target = findChild<QObject*>(QString::fromLatin1(control.name));
        auto* action = qobject_cast<QAction*>(target);
        auto* button = qobject_cast<QAbstractButton*>(target);
        if (action == nullptr && button == nullptr) {
            throw std::logic_error("the design has no button or menu item " + std::string(control.name));
        }
        if (control.click != nullptr) {
            const auto run = [this, click = control.click] { form_.Run(click); };
            if (action != nullptr) {
                connect(action, &QAction::triggered, this, run);
            } else {
                connect(button, &QAbstractButton::clicked, this, run);
            }
        }
        if (control.busyDisables && button != nullptr) {
            busyDisables_.push_back(button);
        }
    }

    form_.Run(&TForm1::FormCreate);
}

QtForm1::~QtForm1() {
    if (Form2 == about_.get()) {
        Form2 = nullptr;
    }
}

void QtForm1::closeEvent(QCloseEvent* event) {
    form_.FormClose();
    QMainWindow::closeEvent(event);
}

bool QtForm1::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        auto* button = qobject_cast<QAbstractButton*>(watched);
        // The keypad's Enter comes with the keypad modifier.
        const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        if (button != nullptr && enter && modifiers == Qt::NoModifier) {
            button->click();
            return true;
        }
        // Shift+Enter would put a line separator in the row, which is a character of a name
        // here: it starts a new row, as Enter does.
        if (watched == ui_->Memo1 && enter && modifiers == Qt::ShiftModifier) {
            if (!ui_->Memo1->isReadOnly()) {
                ui_->Memo1->textCursor().insertBlock();
                ui_->Memo1->ensureCursorVisible();
            }
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

std::string QtForm1::FolderText() const {
    return folder_.Read(ui_->Edit2->text());
}

void QtForm1::SetFolderText(const std::string& text) {
    ui_->Edit2->setText(folder_.Hold(text));
}

std::string QtForm1::ExclusionText() const {
    if (heldExclusions_) {
        return *heldExclusions_;
    }
    // The raw text keeps what the plain text would change (no-break spaces, line separators);
    // only the document's own breaks, Enter's, part the rows.
    const QStringList rows = ui_->Memo1->document()->toRawText().split(QChar::ParagraphSeparator);
    // Rows that show alike keep their bytes in the order they were loaded.
    std::map<QString, std::size_t> seen;
    std::string text;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (i > 0) {
            text += "\r\n";
        }
        const auto [first, last] = rowBytes_.equal_range(rows[i]);
        const std::size_t kept = seen[rows[i]]++;
        if (kept < static_cast<std::size_t>(std::distance(first, last))) {
            text += std::next(first, static_cast<std::ptrdiff_t>(kept))->second;
        } else {
            text += ToBytes(rows[i]);
        }
    }
    return text;
}

void QtForm1::SetExclusionText(const std::string& text) {
    rowBytes_.clear();
    if (!FitsTheEditor(text)) {
        heldExclusions_ = text;
        ui_->Memo1->setReadOnly(true);
        ui_->Memo1->setPlainText(ExclusionPreview(text));
        return;
    }
    heldExclusions_.reset();
    ui_->Memo1->setReadOnly(false);
    // Row by row, so that nothing in a row is taken for a break; rows the editor cannot show
    // as they are keep their bytes while it shows them unchanged.
    QString shown;
    bool first = true;
    for (const std::string_view row : ParseLines(text)) {
        const QString editorRow = EditorRow(row);
        if (ToBytes(editorRow) != row) {
            rowBytes_.emplace(editorRow, std::string(row));
        }
        if (!first) {
            shown += QChar::ParagraphSeparator;
        }
        shown += editorRow;
        first = false;
    }
    // A final break is a last, empty row.
    if (text.ends_with('\n') || text.ends_with('\r')) {
        shown += QChar::ParagraphSeparator;
    }
    ui_->Memo1->setPlainText(shown);
}

std::string QtForm1::CountText() const {
    return count_.Read(ui_->Edit1->text());
}

void QtForm1::SetCountText(const std::string& text) {
    ui_->Edit1->setText(count_.Hold(text));
}

bool QtForm1::LaunchAfterGenerate() const {
    return ui_->CheckBox2->isChecked();
}

bool QtForm1::ExitAfterLaunch() const {
    return ui_->CheckBox1->isChecked();
}

void QtForm1::SetCounterText(Counter counter, const std::string& text) {
    QLabel* label = counter == Counter::Search ? ui_->Label5 : ui_->Label7;
    label->setText(FromBytes(text));
    WidenCounter(label);
}

void QtForm1::WidenCounter(QLabel* label) {
    // The counters widen with their number, so that a big count is not cut off at the right.
    label->resize(std::max(label->width(), label->sizeHint().width()), label->height());
}

PathListModel* QtForm1::Rows(List list) {
    return new PathListModel([this, list] { return form_.RowCount(list); },
                             [this, list](std::size_t row) { return form_.Row(list, row); }, this);
}

PathListModel* QtForm1::Model(List list) const {
    return list == List::Library ? library_ : playlist_;
}

void QtForm1::ListChanging(List list) {
    Model(list)->Changing();
}

void QtForm1::ListChanged(List list) {
    Model(list)->Changed();
}

void QtForm1::SetCommandsEnabled(bool enabled) {
    const std::array<QLabel*, 2> counters{ui_->Label5, ui_->Label7};
    if (!enabled) {
        std::array<std::string, 2> shown;
        std::transform(counters.begin(), counters.end(), shown.begin(),
                       [](const QLabel* counter) { return ToBytes(counter->text()); });
        counterNews_.Hold(shown);
        focusBeforeDisabling_ = QApplication::focusWidget();
        // A disabled button hands its focus on down the chain, to the exclusion editor, which
        // would then take the keys typed during the scan: the window keeps no focus meanwhile.
        if (std::find(busyDisables_.begin(), busyDisables_.end(), focusBeforeDisabling_.data()) !=
            busyDisables_.end()) {
            focusBeforeDisabling_->clearFocus();
        }
    }
    for (QWidget* control : busyDisables_) {
        control->setEnabled(enabled);
    }
    if (enabled && focusBeforeDisabling_) {
        focusBeforeDisabling_->setFocus(Qt::OtherFocusReason);
    }
    if (enabled) {
        for (std::size_t i = 0; i < counters.size(); ++i) {
            if (counterNews_.Changed(i, ToBytes(counters[i]->text()))) {
                AnnounceCounter(*counters[i]);
            }
        }
    }
}

void QtForm1::SetWindowsEnabled(bool enabled) {
    if (!enabled) {
        focusBeforeDisabling_ = QApplication::focusWidget();
        disabledWindows_.Disable();
        return;
    }
    disabledWindows_.Enable();
    if (focusBeforeDisabling_) {
        focusBeforeDisabling_->activateWindow();
        focusBeforeDisabling_->setFocus(Qt::OtherFocusReason);
    }
}

void QtForm1::HandleEvents() {
    QCoreApplication::processEvents();
}

void QtForm1::ShowErrorBox(const std::string& caption, const std::string& text) {
    ShowBox(this, QMessageBox::Critical, FromBytes(caption), FromBytes(text));
}

void QtForm1::ShowMessage(const std::string& caption, const std::string& text) {
    ShowBox(this, QMessageBox::NoIcon, FromBytes(caption), FromBytes(text));
}

std::optional<std::string> QtForm1::BrowseForFolder(const std::string& title,
                                                    const std::string& startFolder) {
    const QString chosen = setup_.folderDialog(this, FromBytes(title), FromBytes(startFolder));
    if (chosen.isEmpty()) {
        return std::nullopt;
    }
    return ToBytes(chosen);
}

void QtForm1::OpenDocument(const std::string& path) {
    setup_.openDocument(path);
}

void QtForm1::Halt(int exitCode) {
    setup_.halt(exitCode);
}

void QtForm1::ShowAbout() {
    if (Form2 == nullptr) {
        about_ = std::make_unique<TForm2>();
        Form2 = about_.get();
    }
    Form2->setWindowState(Form2->windowState() & ~Qt::WindowMinimized);
    Form2->show();
    Form2->raise();
    Form2->activateWindow();
}
