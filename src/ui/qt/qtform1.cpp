#include "qtform1.h"

#include "Unit2.h"
#include "accessible.h"
#include "bytes.h"
#include "errors.h"
#include "listboxview.h"
#include "pathlistmodel.h"
#include "ui_Unit1.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLayout>
#include <QPushButton>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <utility>

QtForm1* Form1 = nullptr;

void Halt(int exitCode) {
    // The commands close every file they write before they return; only the C streams may
    // still hold something.
    std::fflush(nullptr);
    std::_Exit(exitCode);
}

void Form1Setup::OpenDocumentOrFail(const std::string& document) {
    OpenOrExplain(document, "", "", 0);
}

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

    // The designed client area, with the menu bar above it; the user cannot resize it.
    ui_->ClientArea->setFixedSize(1100, 569);
    layout()->setSizeConstraint(QLayout::SetFixedSize);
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

    const auto command = [this](void (TForm1::*handler)()) {
        return [this, handler] { form_.Run(handler); };
    };
    connect(ui_->Button1, &QPushButton::clicked, this, command(&TForm1::Button1Click));
    connect(ui_->Button2, &QPushButton::clicked, this, command(&TForm1::Button2Click));
    connect(ui_->Button3, &QPushButton::clicked, this, command(&TForm1::Button3Click));
    connect(ui_->Button5, &QPushButton::clicked, this, command(&TForm1::Button5Click));
    connect(ui_->Button6, &QPushButton::clicked, this, command(&TForm1::Button6Click));
    connect(ui_->Button7, &QPushButton::clicked, this, command(&TForm1::Button7Click));
    connect(ui_->SpeedButton1, &QToolButton::clicked, this, command(&TForm1::SpeedButton1Click));
    connect(ui_->BitBtn1, &QPushButton::clicked, this, command(&TForm1::BitBtn1Click));
    connect(ui_->N1, &QAction::triggered, this, command(&TForm1::N1Click));
    connect(ui_->N2, &QAction::triggered, this, command(&TForm1::N2Click));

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
        if (button != nullptr && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
            modifiers == Qt::NoModifier) {
            button->click();
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

std::string QtForm1::FolderText() const {
    const QString shown = ui_->Edit2->text();
    return shown == FromBytes(folderBytes_) ? folderBytes_ : ToBytes(shown);
}

void QtForm1::SetFolderText(const std::string& text) {
    folderBytes_ = text;
    ui_->Edit2->setText(FromBytes(text));
}

std::string QtForm1::ExclusionText() const {
    // The raw text keeps what the plain text would change (no-break spaces); both of the
    // editor's breaks, Enter and Shift+Enter, are rows of their own.
    QString raw = ui_->Memo1->document()->toRawText();
    raw.replace(QChar::LineSeparator, QChar::ParagraphSeparator);
    const QStringList rows = raw.split(QChar::ParagraphSeparator);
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
    // Rows that are not UTF-8 keep their bytes while the editor shows them unchanged.
    rowBytes_.clear();
    for (const std::string_view row : ParseLines(text)) {
        const QString shown = FromBytes(row);
        if (ToBytes(shown) != row) {
            rowBytes_.emplace(shown, std::string(row));
        }
    }
    // The engine's breaks are CR LF; the editor would read each of the two as a break.
    QString plain = FromBytes(text);
    plain.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    ui_->Memo1->setPlainText(plain);
}

std::string QtForm1::CountText() const {
    return ToBytes(ui_->Edit1->text());
}

void QtForm1::SetCountText(const std::string& text) {
    ui_->Edit1->setText(FromBytes(text));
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
    const std::initializer_list<QWidget*> commands{ui_->Button1, ui_->Button2, ui_->Button3,
                                                   ui_->Button5, ui_->Button6, ui_->SpeedButton1,
                                                   ui_->Button7, ui_->BitBtn1};
    const std::array<QLabel*, 2> counters{ui_->Label5, ui_->Label7};
    if (!enabled) {
        std::array<std::string, 2> shown;
        std::transform(counters.begin(), counters.end(), shown.begin(),
                       [](const QLabel* counter) { return ToBytes(counter->text()); });
        counterNews_.Hold(shown);
        focusBeforeDisabling_ = QApplication::focusWidget();
        // A disabled button hands its focus on down the chain, to the exclusion editor, which
        // would then take the keys typed during the scan: the window keeps no focus meanwhile.
        if (std::find(commands.begin(), commands.end(), focusBeforeDisabling_.data()) != commands.end()) {
            focusBeforeDisabling_->clearFocus();
        }
    }
    for (QWidget* control : commands) {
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
    ShowBox(this, QMessageBox::Information, FromBytes(caption), FromBytes(text));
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
