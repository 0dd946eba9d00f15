#pragma once

// Helpers shared by the window tests.

#include "fit.h"
#include "ui_Unit1.h"
#include "ui_Unit2.h"

#include <QAbstractButton>
#include <QApplication>
#include <QByteArray>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QListView>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QString>
#include <QStringList>
#include <QTimer>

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
