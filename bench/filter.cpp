// muzorama_filter [--count] PATHS ROWS: the paths of the line-list file PATHS that none of the
// exclusion rows in ROWS (the exclusion text, one row per line) drops.

#include "cli.h"
#include "exclusion.h"
#include "mysys.h"

#include <cstdio>
#include <string_view>

int main(int argc, char** argv) {
    const bool countOnly = argc == 4 && std::string_view(argv[1]) == "--count";
    if (argc != 3 && !countOnly) {
        std::fputs("usage: muzorama_filter [--count] PATHS ROWS\n", stderr);
        return 2;
    }
    return cli::Run("muzorama_filter", [&] {
        const PathTable paths = LoadLines(argv[argc - 2]);
        const PathTable rows = ExclusionRows(LoadText(argv[argc - 1]));
        const PathTable kept = FilterPaths(paths, rows);
        if (countOnly) {
            std::printf("%zu\n", kept.size());
        } else {
            cli::PrintLines(kept);
        }
    });
}
