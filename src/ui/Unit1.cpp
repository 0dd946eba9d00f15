#include "Unit1.h"

#include "Unit2.h"
#include "bytes.h"
#include "errorbox.h"
#include "pathlistmodel.h"
#include "playlist.h"
#include "ui_Unit1.h"

#include <QCoreApplication>
#include <QLayout>
#include <QScopeGuard>
#include <QTextBlock>
#include <QTextCursor>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

TForm1* Form1 = nullptr;

void Halt(int exitCode) {
    // The commands close every file they write before they return; only the C streams may
    // still hold something.
    std::fflush(nullptr);
    std::_Exit(exitCode);
}

namespace {

// glibc sets freed small blocks aside and sorts them all out at the next large request, which
// after a million frees is a pause of its own: one large request per slice spreads that too.
void SettleHeap() {
    void* volatile block = std::malloc(64 * 1024);
    std::free(block);
}

// The counters widen with their number, so that a big count is not cut off at the right.
void ShowCount(QLabel* label, std::size_t count) {
    label->setText(QString::number(count));
    label->resize(std::max(label->width(), label->sizeHint().width()), label->height());
}

} // namespace

TForm1::TForm1(Form1Setup setup, QWidget* parent)
    : QMainWindow(parent), ui_(std::make_unique<Ui::TForm1>()), setup_(std::move(setup)),
      library_(new PathListModel(this)), playlist_(new PathListModel(this)) {
    ui_->setupUi(this);
    ui_->ListBox1->setModel(library_);
    ui_->ListBox2->setModel(playlist_);

    // The designed client area, with the menu bar above it; the user cannot resize it.
    ui_->ClientArea->setFixedSize(1100, 569);
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    move(69, 23);
    QPalette face = palette();
    face.setColor(QPalette::Window, face.color(QPalette::Button));
    setPalette(face);

    const auto command = [this](void (TForm1::*handler)()) {
        return [this, handler] { RunCommand(this, [this, handler] { (this->*handler)(); }); };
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

    RunCommand(this, [this] { FormCreate(); });
}

TForm1::~TForm1() = default;

void TForm1::FormCreate() {
    ui_->Memo1->clear();
    ui_->Label5->clear();
    ui_->Label7->clear();
    StartupState state;
    try {
        LoadStartupState(state, setup_.programDir);
    } catch (...) {
        // Whatever was loaded before the failure is shown all the same.
        ShowStartupState(state);
        throw;
    }
    ShowStartupState(state);
}

void TForm1::ShowStartupState(StartupState& state) {
    SetFolderText(state.folder);
    ui_->Edit1->setText(FromBytes(state.count));
    library_->Assign(std::move(state.library));
    SetExclusionText(state.exclusions);
}

void TForm1::Button1Click() {
    SetCommandsEnabled(false);
    const auto enable = qScopeGuard([this] { SetCommandsEnabled(true); });

    // One clock for the whole command, so that no step adds its own wait to the last one's.
    sinceEvents_.start();
    ReleaseLive(WorkList);
    ScanFiles("*.mp3", FolderText(), true, WorkList);
    StrList old;
    library_->Modify([&](StrList& rows) { old.swap(rows); });
    ReleaseLive(old);
    // The rows are read after the walk: the editor stays live while it runs.
    StrList kept = FilterPaths(WorkList, ExclusionRows(ExclusionText()), [this](std::size_t count) {
        ShowCount(ui_->Label7, count);
        if (EventsDue()) {
            HandleEvents();
        }
    });
    library_->Assign(std::move(kept));
    ShowCount(ui_->Label7, library_->Items().size());
}

void TForm1::ScanFiles(std::string_view mask, std::string_view folder, bool recursive, StrList& list) {
    // The counter follows the top folder only, as a walk that counts its own entries would;
    // it is drawn when the window gets to handle its events.
    std::size_t atTopEntry = list.size();
    FindFilesRec(mask, folder, recursive, list, [&](const WalkStep& step) {
        if (step.depth == 0) {
            atTopEntry = step.found;
        }
        if (EventsDue()) {
            ShowCount(ui_->Label5, atTopEntry);
            HandleEvents();
        }
    });
    ShowCount(ui_->Label5, list.size());
}

void TForm1::Button2Click() {
    SaveLines(LibraryPath(), library_->Items());
}

void TForm1::Button3Click() {
    SaveText(ExclusionsPath(), ExclusionText());
}

void TForm1::Button6Click() {
    SaveOneEntry(FolderPath(), FolderText());
}

void TForm1::BitBtn1Click() {
    const std::string count = ToBytes(ui_->Edit1->text());
    // ListBox2 shows the draw even when writing it failed afterwards.
    playlist_->Modify([&](StrList& songs) { GeneratePlaylist(library_->Items(), count, songs); });
    if (ui_->CheckBox2->isChecked()) {
        Button5Click();
    }
    if (ui_->CheckBox1->isChecked()) {
        setup_.halt(0);
    }
}

void TForm1::Button5Click() {
    (void)setup_.openDocument(PlaylistPath());
    if (ui_->CheckBox1->isChecked()) {
        setup_.halt(0);
    }
}

void TForm1::SpeedButton1Click() {
    std::string folder;
    if (SelectFolder(this, folder, setup_.folderDialog)) {
        SetFolderText(folder);
    }
}

void TForm1::Button7Click() {
    std::string folder;
    if (!SelectFolder(this, folder, setup_.folderDialog)) {
        return;
    }
    QTextCursor end(ui_->Memo1->document());
    end.movePosition(QTextCursor::End);
    if (!end.block().text().isEmpty()) {
        end.insertBlock();
    }
    end.insertText(FromBytes(folder));
}

void TForm1::N1Click() {
    const std::string page = HelpPath();
    if (!FileExists(page)) {
        ShowMessage(this, QStringLiteral("Нет файла Read_me.htm "));
    }
    (void)setup_.openDocument(page);
}

void TForm1::N2Click() {
    if (Form2 == nullptr) {
        return;
    }
    Form2->setWindowState(Form2->windowState() & ~Qt::WindowMinimized);
    Form2->show();
    Form2->raise();
    Form2->activateWindow();
}

void TForm1::SetCommandsEnabled(bool enabled) {
    for (QWidget* control : {static_cast<QWidget*>(ui_->Button1), static_cast<QWidget*>(ui_->BitBtn1),
                             static_cast<QWidget*>(ui_->Button5), static_cast<QWidget*>(ui_->Button2),
                             static_cast<QWidget*>(ui_->Button3), static_cast<QWidget*>(ui_->Button6),
                             static_cast<QWidget*>(ui_->SpeedButton1), static_cast<QWidget*>(ui_->Button7)}) {
        control->setEnabled(enabled);
    }
}

void TForm1::ReleaseLive(StrList& list) {
    // A million paths take tens of milliseconds to free: a slice at a time, the window goes on
    // handling its events meanwhile.
    constexpr std::size_t slice = 4096;
    while (!list.empty()) {
        list.resize(list.size() - std::min(list.size(), slice));
        SettleHeap();
        if (EventsDue()) {
            HandleEvents();
        }
    }
}

bool TForm1::EventsDue() const {
    return sinceEvents_.elapsed() >= setup_.eventInterval;
}

void TForm1::HandleEvents() {
    QCoreApplication::processEvents();
    sinceEvents_.restart();
}

void TForm1::SetFolderText(const std::string& folder) {
    folderBytes_ = folder;
    ui_->Edit2->setText(FromBytes(folder));
}

std::string TForm1::FolderText() const {
    const QString shown = ui_->Edit2->text();
    return shown == FromBytes(folderBytes_) ? folderBytes_ : ToBytes(shown);
}

void TForm1::SetExclusionText(const std::string& text) {
    // The engine's breaks are CR LF; the editor would read each of the two as a break.
    QString plain = FromBytes(text);
    plain.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    ui_->Memo1->setPlainText(plain);
}

std::string TForm1::ExclusionText() const {
    // The raw text keeps what the plain text would change (no-break spaces); both of the
    // editor's breaks, Enter and Shift+Enter, are rows of their own.
    QString raw = ui_->Memo1->document()->toRawText();
    raw.replace(QChar::ParagraphSeparator, QStringLiteral("\r\n"));
    raw.replace(QChar::LineSeparator, QStringLiteral("\r\n"));
    return ToBytes(raw);
}
