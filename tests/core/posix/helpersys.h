#pragma once

// What the stand-in opener tells of its own process, one fact a line.

#include "mysys.h"

// "session leader: yes", "input: /dev/null", "descriptors: 0 1 2" and "pid: <n>".
[[nodiscard]] StrList ProcessFacts();
