#pragma once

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

private:
    std::unique_ptr<Ui::TForm2> ui_;
};

extern TForm2* Form2;
