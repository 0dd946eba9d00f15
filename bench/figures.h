#pragma once

// How the window load drivers (Qt and Win32) report: "name: value unit" lines that the load
// scripts read, and the median they take of repeated runs.

#include <algorithm>
#include <cstdio>
#include <vector>

namespace figures {

[[nodiscard]] inline double Median(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

inline void Figure(const char* name, double value, const char* unit) {
    std::printf("%s: %.1f %s\n", name, value, unit);
    std::fflush(stdout);
}

} // namespace figures
