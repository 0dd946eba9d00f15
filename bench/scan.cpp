// muzorama_scan [--count] [--threads N] [--callback | --window] DIR: the MP3 files the scan
// finds under DIR, one per line, or only how many with --count. --threads sets how many
// threads list folders (the calling one included); the default is the program's own choice.
// --callback walks with a callback on every entry that may change the tree, so that every
// folder listed ahead is checked again when the walk gets to it; --window with one that never
// does, as the window's scan walks.

#include "cli.h"
#include "mysys.h"

#include <charconv>
#include <cstdio>
#include <limits>
#include <string_view>

int main(int argc, char** argv) {
    bool countOnly = false;
    bool callback = false;
    CallbackTouchesTree touches = CallbackTouchesTree::Maybe;
    std::size_t callbackDepth = std::numeric_limits<std::size_t>::max();
    unsigned threads = 0;
    int at = 1;
    for (; at + 1 < argc; ++at) {
        const std::string_view arg = argv[at];
        if (arg == "--count") {
            countOnly = true;
        } else if (arg == "--callback") {
            callback = true;
        } else if (arg == "--window") {
            callback = true;
            touches = CallbackTouchesTree::Never;
            callbackDepth = 0;
        } else if (arg == "--threads" && at + 2 < argc) {
            const std::string_view value = argv[++at];
            const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), threads);
            if (ec != std::errc() || end != value.data() + value.size()) {
                at = argc;
            }
        } else {
            break;
        }
    }
    if (at != argc - 1) {
        std::fputs("usage: muzorama_scan [--count] [--threads N] [--callback | --window] DIR\n", stderr);
        return 2;
    }
    return cli::Run("muzorama_scan", [&] {
        PathTable found;
        std::size_t steps = 0;
        const WalkCallback count = [&](const WalkStep&) { ++steps; };
        FindFilesRec("*.mp3", argv[at], true, found, callback ? count : WalkCallback{}, {}, threads, touches,
                     callbackDepth);
        if (countOnly) {
            std::printf("%zu\n", found.size());
        } else {
            cli::PrintLines(found);
        }
    });
}
