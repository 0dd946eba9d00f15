// The exclusion filter against a plain substring search over every row.
// Input: one byte of options, the exclusion text, then the paths, each after a zero byte.
// With the low four bits of the options set, a row is added with so many kinds of byte that
// most of the filter's automaton lies past its table.
#include "exclusion.h"
#include "mystr.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

bool ReferenceDrops(const std::vector<std::string>& foldedRows, std::string_view path) {
    const std::string folded = TrimStr(UpStr(path));
    for (const std::string& row : foldedRows) {
        if (!row.empty() && folded.find(row) != std::string::npos) {
            return true;
        }
    }
    return false;
}

const std::string& WideRow() {
    static const std::string row = [] {
        std::string text;
        while (text.size() < 45000) {
            for (int c = 33; c < 256; ++c) {
                text += static_cast<char>(c);
            }
        }
        return text;
    }();
    return row;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const unsigned options = data[0];
    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::size_t zero = rest.find('\0');
    PathTable rows = ExclusionRows(rest.substr(0, zero));
    if ((options & 15) == 15) {
        rows.push_back(WideRow());
    }
    PathTable paths;
    if (zero != std::string_view::npos) {
        std::string_view tail = rest.substr(zero + 1);
        for (;;) {
            const std::size_t end = tail.find('\0');
            // A name with an LF in it is left out by the walk: no list holds such a path.
            if (const std::string_view path = tail.substr(0, end);
                path.find('\n') == std::string_view::npos) {
                paths.emplace_back(path);
            }
            if (end == std::string_view::npos) {
                break;
            }
            tail.remove_prefix(end + 1);
        }
    }
    // Every row is also tried as a path of its own, inside other text.
    for (std::size_t i = 0; i < rows.size() && i < 8; ++i) {
        if (rows[i].size() < 1000) {
            paths.push_back("/x" + std::string(rows[i]) + "y");
        }
    }

    // The filter carries work over between paths that share a beginning, as paths in walk
    // order do: follow each path with cuts of itself and with its neighbour's tail on it.
    const std::size_t given = paths.size();
    for (std::size_t i = 0; i < given; ++i) {
        // Copies: paths grows below.
        const std::string path(paths[i]);
        const std::string neighbour(paths[(i + 1) % given]);
        for (const std::size_t cut : {path.size() / 2, path.size() / 3, path.size() - path.size() / 4}) {
            paths.push_back(path.substr(0, cut));
            paths.push_back(path);
            paths.push_back(path.substr(0, cut) + neighbour.substr(std::min(cut / 2, neighbour.size())));
        }
    }

    std::vector<std::string> foldedRows;
    for (const std::string_view row : rows) {
        foldedRows.push_back(TrimStr(UpStr(row)));
    }
    const ExclusionFilter filter(rows);
    PathTable kept;
    for (const std::string_view path : paths) {
        const bool dropped = ReferenceDrops(foldedRows, path);
        if (filter.Drops(path) != dropped) {
            std::abort();
        }
        if (!dropped) {
            kept.push_back(path);
        }
    }
    if (FilterPaths(paths, rows) != kept) {
        std::abort();
    }
    return 0;
}
