#pragma once

#include "fit.h"

#include <QWidget>

#include <memory>

namespace Ui {
class TForm2;
}

// The About window: a picture and two lines, no commands. Closing it only hides it.
class TForm2 : public QWidget {
    Q_OBJECT

public:
    explicit TForm2(QWidget* parent = nullptr);
    ~TForm2() override;
    Q_DISABLE_COPY_MOVE(TForm2)

    // The layout that fits the design to the screen.
    [[nodiscard]] const DesignLayout& Layout() const { return *layout_; }

private:
    std::unique_ptr<Ui::TForm2> ui_;
    std::unique_ptr<DesignLayout> layout_;
};

extern TForm2* Form2;
