#pragma once

// What differs by system in the test helper: its arguments, and what the stand-in opener
// tells of its own process.

#include "mysys.h"

// "session leader: yes", "input: /dev/null", "descriptors: 0 1 2" and "pid: <n>".
[[nodiscard]] PathTable ProcessFacts();
// The arguments after the program's name, in the program's text.
[[nodiscard]] PathTable Arguments(int argc, char** argv);
