// muzorama_scan [--count] DIR: the MP3 files the scan finds under DIR, one per line.

#include "cli.h"
#include "mysys.h"

#include <cstdio>
#include <string_view>

int main(int argc, char** argv) {
    const bool countOnly = argc == 3 && std::string_view(argv[1]) == "--count";
    if (argc != 2 && !countOnly) {
        std::fputs("usage: muzorama_scan [--count] DIR\n", stderr);
        return 2;
    }
    return cli::Run("muzorama_scan", [&] {
        StrList found;
        FindFilesRec("*.mp3", argv[argc - 1], true, found);
        if (countOnly) {
            std::printf("%zu\n", found.size());
        } else {
            cli::PrintLines(found);
        }
    });
}
