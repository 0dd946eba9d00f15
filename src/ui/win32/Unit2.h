#pragma once

#include "picture.h"
#include "window.h"

// The About window: a photograph and two lines, no commands. Closing it only hides it.
class TForm2 final : public Window {
public:
    TForm2();
    ~TForm2() override;
    TForm2(const TForm2&) = delete;
    TForm2& operator=(const TForm2&) = delete;

protected:
    LRESULT WndProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    void LaidOut() override;

private:
    void DrawPhoto(const DRAWITEMSTRUCT& item) const;

    Picture photo_;
    HBITMAP shown_ = nullptr; // the photograph at the current scale
};

extern TForm2* Form2;
