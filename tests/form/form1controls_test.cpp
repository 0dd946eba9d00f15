#include "form1accessible.h"
#include "form1controls.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace {

bool Known(std::string_view name) {
    return std::any_of(std::begin(Form1Controls), std::end(Form1Controls),
                       [name](const Form1Control& control) { return control.name == name; });
}

} // namespace

// A name twice would bind one control twice, or leave the second row unbound.
TEST(Wiring, EachControlOnce) {
    std::set<std::string_view> seen;
    for (const Form1Control& control : Form1Controls) {
        EXPECT_TRUE(seen.insert(control.name).second) << control.name;
    }
}

// What a screen reader is told of names controls of the table, so that the design test
// covers them too.
TEST(Wiring, ReaderNamesOnlyKnownControls) {
    for (const AccessibleDesign& row : Form1Accessible) {
        EXPECT_TRUE(Known(row.control)) << row.control;
        EXPECT_TRUE(row.labelledBy.empty() || Known(row.labelledBy)) << row.labelledBy;
    }
}

// Only what runs a command is disabled while one runs.
TEST(Wiring, DisablesOnlyCommands) {
    for (const Form1Control& control : Form1Controls) {
        EXPECT_TRUE(!control.busyDisables || control.click != nullptr) << control.name;
    }
}

TEST(Wiring, DesignMismatchesNameBothSides) {
    std::vector<std::string> designed;
    for (const Form1Control& control : Form1Controls) {
        designed.emplace_back(control.name);
    }
    EXPECT_EQ(DesignMismatches(designed), std::vector<std::string>{});
    designed.erase(std::find(designed.begin(), designed.end(), "Button5"));
    designed.emplace_back("Button8");
    EXPECT_EQ(DesignMismatches(designed),
              (std::vector<std::string>{"Button8: in the design, unknown to the window",
                                        "Button5: known to the window, not in the design"}));
}
