#include "Unit2.h"

#include "ui_Unit2.h"

#include <QShortcut>

TForm2* Form2 = nullptr;

TForm2::TForm2(QWidget* parent) : QWidget(parent), ui_(std::make_unique<Ui::TForm2>()) {
    ui_->setupUi(this);
    // setupUi gave it the design's size, which it keeps.
    setFixedSize(size());
    move(192, 125);
    layout_ = std::make_unique<DesignLayout>(*this, *this);
    QPalette face = palette();
    face.setColor(QPalette::Window, face.color(QPalette::Button));
    setPalette(face);
    // Left open, it must not keep the program running once the main window is closed.
    setAttribute(Qt::WA_QuitOnClose, false);
    // Closed by a key too, where no window manager gives Alt+F4.
    new QShortcut(QKeySequence(Qt::Key_Escape), this, this, &QWidget::close);
}

TForm2::~TForm2() = default;
