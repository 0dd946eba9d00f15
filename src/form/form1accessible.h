#pragma once

// What a screen reader hears of the main window's controls beyond their drawn text, for both
// windows: nothing here is drawn. Texts are the program's, in its encoding.

#include <span>
#include <string>
#include <string_view>
#include <vector>

struct AccessibleDesign {
    std::string_view control;
    std::string_view name = {};       // empty: the text of its label
    std::string_view labelledBy = {}; // the label drawn beside it
    std::string_view description = {};
    bool counter = false; // read as its label, a colon and its number: "Search: 4800"
};

inline constexpr AccessibleDesign Form1Accessible[] = {
    // The flat button beside the folder takes no focus: F4 or Alt+Down in the folder opens its
    // dialog, as they open a combo box's list.
    {"Edit2", {}, "Label8", "F4: выбрать папку"},
    {"SpeedButton1", "Выбрать сканируемую папку", {}, "F4 в поле папки"},
    // The three Save buttons: the name starts with the drawn text, so that a user of voice
    // commands can still say what he sees.
    {"Button6", "Сохранить сканируемую папку"},
    {"ListBox1", "Библиотека mp3"},
    {"Button2", "Сохранить библиотеку mp3"},
    {"Label5", {}, "Label4", {}, true},
    {"Label7", {}, "Label6", {}, true},
    {"Memo1", {}, "Label1"},
    {"Button3", "Сохранить исключаемые папки"},
    {"ListBox2", {}, "Label3"},
    {"Edit1", {}, "Label2"},
};

// The row of the control, or nullptr when it has none (its drawn text is its name).
[[nodiscard]] inline const AccessibleDesign* FindAccessible(std::string_view control) {
    for (const AccessibleDesign& row : Form1Accessible) {
        if (row.control == control) {
            return &row;
        }
    }
    return nullptr;
}

// The name a screen reader reads, from the texts the window shows now: its label's and, for a
// counter, its own. An empty counter is its label alone.
[[nodiscard]] inline std::string AccessibleName(const AccessibleDesign& design, std::string_view labelText,
                                                std::string_view ownText) {
    if (!design.name.empty()) {
        return std::string(design.name);
    }
    std::string name(labelText);
    if (design.counter && !ownText.empty()) {
        name.append(": ").append(ownText);
    }
    return name;
}

// The counters a listener is told of once: after a long command, those it changed. The
// counters climb with every step of a scan, and a screen reader must not read each step.
class CounterNews {
public:
    // The commands were disabled: a long command starts with the counters as shown.
    void Hold(std::span<const std::string> shown) { held_.assign(shown.begin(), shown.end()); }
    // The commands are enabled again: whether counter i differs from what it was at Hold.
    [[nodiscard]] bool Changed(std::size_t i, std::string_view shown) const {
        return i >= held_.size() || held_[i] != shown;
    }

private:
    std::vector<std::string> held_;
};
