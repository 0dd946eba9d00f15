#pragma once

// What differs by system in the test helper: its arguments, and what the stand-in opener
// tells of its own process.

#include "mysys.h"

// Nothing that the Windows tests check.
[[nodiscard]] inline PathTable ProcessFacts() {
    return {};
}

// The arguments after the program's name, in the program's text: read in UTF-16, since the
// runtime's own arguments are in the system's code page.
[[nodiscard]] PathTable Arguments(int argc, char** argv);
