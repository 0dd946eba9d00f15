/*
 * Searches a window's design and the control table for each other's names, matched exactly and
 * case-sensitively, and gathers one line of text per miss.
 */
#include "form1controls.h"

#include <algorithm>

std::vector<std::string> DesignMismatches(std::span<const std::string> designed) {
    std::vector<std::string> mismatches;
    // An unknown name listed twice is reported twice; a known one listed twice passes unnoticed.
    for (const std::string& name : designed) {
        if (std::none_of(std::begin(Form1Controls), std::end(Form1Controls),
                         [&](const Form1Control& control) { return control.name == name; })) {
            mismatches.push_back(name + ": in the design, unknown to the window");
        }
    }
    // An empty design gets every row of the table reported here.
    for (const Form1Control& control : Form1Controls) {
        if (std::find(designed.begin(), designed.end(), control.name) == designed.end()) {
            mismatches.push_back(std::string(control.name) + ": known to the window, not in the design");
        }
    }
    return mismatches;
}
