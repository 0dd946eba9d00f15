#pragma once

#include "pathtable.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Exclusion rows: the text's hard lines (a row wrapped on screen stays one row).
[[nodiscard]] PathTable ExclusionRows(std::string_view text);

// Drops the paths whose folded, trimmed text holds any folded, trimmed row. Blank rows are
// ignored.
class ExclusionFilter {
public:
    explicit ExclusionFilter(const PathTable& rows);
    ~ExclusionFilter();
    ExclusionFilter(const ExclusionFilter&) = delete;
    ExclusionFilter& operator=(const ExclusionFilter&) = delete;

    // Carried from one path to the next, so that paths sharing their start share the work on
    // it. One per thread; any order of paths gives the same answers.
    struct Cursor {
        std::string folded; // the part of the path being folded
        std::string previous;
        std::vector<std::int32_t> states = {0}; // after each byte of previous
        std::size_t matchedAt = 0;              // bytes of previous read when a row matched; 0: none
    };

    // Thread-safe as long as each thread has its own cursor.
    [[nodiscard]] bool Drops(std::string_view path, Cursor& cursor) const;
    // With the filter's own cursor: not thread-safe.
    [[nodiscard]] bool Drops(std::string_view path) const;
    // No row to look for: every path is kept.
    [[nodiscard]] bool KeepsAll() const noexcept { return automaton_ == nullptr; }

private:
    struct Automaton;
    std::unique_ptr<const Automaton> automaton_;
    mutable Cursor cursor_;
};

// The library: the paths the rows keep, in order, filtered on every core. progress, when
// given, is called now and then on the calling thread with the number kept so far.
[[nodiscard]] PathTable FilterPaths(const PathTable& paths, const PathTable& rows,
                                    const std::function<void(std::size_t kept)>& progress = {});
