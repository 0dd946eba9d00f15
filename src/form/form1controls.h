#pragma once

// The main window's controls, by their names in its design (resources/Unit1.ui), and what
// each does: both windows bind their clicks and their disabling from this one table.

#include "Unit1.h"

#include <span>
#include <string>
#include <string_view>
#include <vector>

struct Form1Control {
    std::string_view name;
    void (TForm1::*click)() = nullptr; // run when it is clicked, or chosen from the menu
    bool busyDisables = false;         // a long command disables it, so that no other starts
};

inline constexpr Form1Control Form1Controls[] = {
    {"Label8"},
    {"Edit2"},
    {"SpeedButton1", &TForm1::SpeedButton1Click, true},
    {"Button6", &TForm1::Button6Click, true},
    {"ListBox1"},
    {"Button1", &TForm1::Button1Click, true},
    {"Button2", &TForm1::Button2Click, true},
    {"Label4"},
    {"Label5"},
    {"Label6"},
    {"Label7"},
    {"Label1"},
    {"Memo1"},
    {"Button7", &TForm1::Button7Click, true},
    {"Button3", &TForm1::Button3Click, true},
    {"Label3"},
    {"ListBox2"},
    {"Edit1"},
    {"Label2"},
    {"BitBtn1", &TForm1::BitBtn1Click, true},
    {"Button5", &TForm1::Button5Click, true},
    {"CheckBox2"},
    {"CheckBox1"},
    {"N1", &TForm1::N1Click},
    {"N2", &TForm1::N2Click},
};

// Where a window's design and the table part: each control the design has and the table
// lacks, then each the table has and the design lacks. Empty when they agree.
[[nodiscard]] std::vector<std::string> DesignMismatches(std::span<const std::string> designed);
