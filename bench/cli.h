#pragma once

// Shared bits of the command-line drivers the benchmark script races against find, grep and
// shuf. They do what the program's commands do, minus the window.

#include "errors.h"
#include "mysys.h"

#include <cstdio>
#include <exception>
#include <functional>
#include <string>

namespace cli {

// One path per line with LF, as find and grep print them, through one large buffer so the
// comparison is about the work and not about stdio.
inline void PrintLines(const PathTable& lines) {
    static char buffer[1 << 20];
    std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
    for (const std::string_view line : lines) {
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
    }
    std::fflush(stdout);
}

// Runs body and turns the core's errors into a message and exit status 1.
inline int Run(const char* program, const std::function<void()>& body) {
    try {
        body();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", program, e.what());
        return 1;
    }
    return 0;
}

} // namespace cli
