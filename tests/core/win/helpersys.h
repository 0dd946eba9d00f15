#pragma once

// What the stand-in opener tells of its own process: nothing that the Windows tests check.

#include "mysys.h"

[[nodiscard]] inline StrList ProcessFacts() {
    return {};
}
