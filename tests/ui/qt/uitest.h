#pragma once

// Helpers shared by the window tests.

#include "fit.h"
#include "qtform1.h"
#include "ui_Unit1.h"
#include "ui_Unit2.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QByteArray>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMainWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <memory>
#include <optional>
#include <vector>

// The windows as their designs make them, untouched by the program: what the tests expect of
// the windows, so that a changed design changes what they expect with it.
struct Designs {
    Designs() {
        Ui::TForm1().setupUi(&form1);
        Ui::TForm2().setupUi(&form2);
    }
    QMainWindow form1;
    QWidget form2;
};

// The executable's name: the caption of every message box.
inline QString ExecutableName() {
    return QFileInfo(QCoreApplication::applicationFilePath()).fileName();
}

[[nodiscard]] inline bool WriteBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

[[nodiscard]] inline bool ReadBytes(const QString& path, QByteArray& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    bytes = file.readAll();
    return true;
}

// The rows a list view shows.
inline QStringList Rows(const QListView* view) {
    QStringList rows;
    const QAbstractItemModel* model = view->model();
    for (int row = 0; row < model->rowCount(); ++row) {
        rows << model->data(model->index(row, 0)).toString();
    }
    return rows;
}

// The labels and buttons of a window whose text does not fit the room its control gives it,
// in the font the window has: such a text is drawn cut off.
inline QStringList ClippedTexts(const QWidget& window) {
    QStringList clipped;
    for (const QLabel* label : window.findChildren<QLabel*>()) {
        if (label->isVisibleTo(&window) && !TextFits(*label, label->text())) {
            clipped << label->objectName();
        }
    }
    for (const QAbstractButton* button : window.findChildren<QAbstractButton*>()) {
        if (button->isVisibleTo(&window) && !TextFits(*button, button->text())) {
            clipped << button->objectName();
        }
    }
    return clipped;
}

// Whether the window stands at its designed place, or, where it would stand out past the
// screen's available area there, moved just inside its edge.
inline bool OnScreenAsDesigned(const QWidget& window, QPoint designed) {
    const QRect available = window.screen()->availableGeometry();
    const QRect outer = window.frameGeometry();
    const auto placed = [](int at, int designed, int edge, int last) {
        return at == designed || (at < designed && last == edge);
    };
    return available.contains(outer) && placed(outer.x(), designed.x(), available.right(), outer.right()) &&
           placed(outer.y(), designed.y(), available.bottom(), outer.bottom());
}

// What one message box showed before it was answered.
struct ShownBox {
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString title;
    QString text;
    int buttons = 0;
    bool hasOk = false;
    bool plainText = false;
};

// Answers every message box that opens while it lives with its OK button, and notes what
// the box showed. The boxes are modal, so this looks for them from their own event loop.
class BoxWatcher {
public:
    BoxWatcher() {
        QObject::connect(&timer_, &QTimer::timeout, [this] { Answer(); });
        timer_.start(5);
    }

    [[nodiscard]] const std::vector<ShownBox>& Boxes() const { return boxes_; }
    void Clear() { boxes_.clear(); }

private:
    void Answer() {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible() || box == answered_) {
            return;
        }
        answered_ = box;
        ShownBox shown;
        shown.icon = box->icon();
        shown.title = box->windowTitle();
        shown.text = box->text();
        shown.plainText = box->textFormat() == Qt::PlainText;
        shown.buttons = static_cast<int>(box->buttons().size());
        QAbstractButton* ok = box->button(QMessageBox::Ok);
        shown.hasOk = ok != nullptr;
        boxes_.push_back(shown);
        if (ok != nullptr) {
            ok->click();
        } else {
            box->reject();
        }
    }

    QTimer timer_;
    QPointer<QMessageBox> answered_;
    std::vector<ShownBox> boxes_;
};

// The controls of one main window, found by their names.
struct Controls {
    explicit Controls(QWidget& form) {
        Edit1 = form.findChild<QLineEdit*>("Edit1");
        Edit2 = form.findChild<QLineEdit*>("Edit2");
        Memo1 = form.findChild<QPlainTextEdit*>("Memo1");
        ListBox1 = form.findChild<QListView*>("ListBox1");
        ListBox2 = form.findChild<QListView*>("ListBox2");
        Label5 = form.findChild<QLabel*>("Label5");
        Label7 = form.findChild<QLabel*>("Label7");
        CheckBox1 = form.findChild<QCheckBox*>("CheckBox1");
        CheckBox2 = form.findChild<QCheckBox*>("CheckBox2");
        SpeedButton1 = form.findChild<QToolButton*>("SpeedButton1");
        MainMenu1 = form.findChild<QMenuBar*>("MainMenu1");
        N1 = form.findChild<QAction*>("N1");
        N2 = form.findChild<QAction*>("N2");
        ClientArea = form.findChild<QWidget*>("ClientArea");
        for (const char* name :
             {"Button1", "Button2", "Button3", "Button5", "Button6", "Button7", "BitBtn1"}) {
            auto* button = form.findChild<QPushButton*>(name);
            buttons.insert(name, button);
            complete = complete && button != nullptr;
        }
        complete = complete && Edit1 && Edit2 && Memo1 && ListBox1 && ListBox2 && Label5 && Label7 &&
                   CheckBox1 && CheckBox2 && SpeedButton1 && MainMenu1 && N1 && N2 && ClientArea;
    }

    [[nodiscard]] QPushButton* Button(const QString& name) const { return buttons.value(name); }

    // The commands that a running scan must keep from starting.
    [[nodiscard]] QList<QWidget*> Commands() const {
        return {Button("Button1"), Button("BitBtn1"), Button("Button5"), Button("Button2"),
                Button("Button3"), Button("Button6"), SpeedButton1,      Button("Button7")};
    }

    bool complete = true;
    QLineEdit* Edit1;
    QLineEdit* Edit2;
    QPlainTextEdit* Memo1;
    QListView* ListBox1;
    QListView* ListBox2;
    QLabel* Label5;
    QLabel* Label7;
    QCheckBox* CheckBox1;
    QCheckBox* CheckBox2;
    QToolButton* SpeedButton1;
    QMenuBar* MainMenu1;
    QAction* N1;
    QAction* N2;
    QWidget* ClientArea;
    QHash<QString, QPushButton*> buttons;
};

// Stands in for the world outside the window: what would have been opened, ended or asked.
struct Recorder {
    QStringList events;
    QString folderAnswer; // what the folder dialog returns; empty is Cancel

    Form1Setup Setup(const QString& programDir) {
        Form1Setup setup;
        setup.options.programDir = QFile::encodeName(programDir).toStdString();
        setup.openDocument = [this](const std::string& document) {
            events << "open " + QString::fromStdString(document);
        };
        setup.halt = [this](int code) { events << QString("halt %1").arg(code); };
        setup.folderDialog = [this](QWidget*, const QString&, const QString&) {
            events << "dialog";
            return folderAnswer;
        };
        return setup;
    }
};

// A program folder, the stand-ins for the world outside, and the main window over them.
class Program {
public:
    QTemporaryDir dir;
    Recorder recorder;
    BoxWatcher boxes;

    [[nodiscard]] QString Path() const { return dir.path(); }
    [[nodiscard]] Form1Setup Setup() { return recorder.Setup(dir.path()); }

    // Makes the window anew, after the one before is gone, and finds its controls.
    [[nodiscard]] bool Start() { return Start(Setup()); }
    [[nodiscard]] bool Start(Form1Setup setup) {
        controls_.reset();
        form_.reset();
        if (!dir.isValid()) {
            return false;
        }
        form_ = std::make_unique<QtForm1>(std::move(setup));
        controls_.emplace(*form_);
        return controls_->complete;
    }
    // Shows it; active when the test uses the keyboard.
    [[nodiscard]] bool Show(bool active = false) {
        form_->show();
        return active ? QTest::qWaitForWindowActive(form_.get()) : QTest::qWaitForWindowExposed(form_.get());
    }
    [[nodiscard]] bool StartShown(bool active = false) { return Start() && Show(active); }

    [[nodiscard]] QtForm1& Form() const { return *form_; }
    [[nodiscard]] const Controls& C() const { return *controls_; }

private:
    std::unique_ptr<QtForm1> form_;
    std::optional<Controls> controls_;
};
