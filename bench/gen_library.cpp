// Writes the synthetic collection the benchmarks scan, and the flat lists they filter, load
// and draw from without walking a disk.

#include "synth.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>

namespace {

constexpr const char* Usage =
    "usage: muzorama_gen [--seed S] [--files N] [--tree DIR] [--paths FILE] [--root DIR]\n"
    "                    [--rows FILE] [--row-count K]\n"
    "  --files N      tracks (*.mp3 in any case, hidden ones included); default 100000\n"
    "  --tree DIR     create the collection under DIR (new or empty), every file empty\n"
    "  --paths FILE   write the N track paths, CR LF, as the library file holds them\n"
    "  --root DIR     the folder those paths start with; default the tree, else /home/user/Музыка\n"
    "  --rows FILE    write K exclusion rows, LF, usable by the filter and by grep -f\n"
    "  --row-count K  default 1000\n";

// Accepts only text that is a decimal number from end to end. "12x" fails because parsing stops
// before the x; empty text, a sign and a value beyond 64 bits fail in from_chars. On failure out
// may already have changed, as with the 12 of "12x", so callers must look at the result first.
bool ParseCount(std::string_view text, std::uint64_t& out) {
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, out);
    return ec == std::errc() && ptr == end;
}

} // namespace

int main(int argc, char** argv) {
    synth::Options options;
    std::string tree, paths, root, rows;
    std::uint64_t rowCount = 1000;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::fputs(Usage, stdout);
            return 0;
        }
        // Every option but help needs a value, so a name in last place is an error.
        if (i + 1 >= argc) {
            std::fputs(Usage, stderr);
            return 2;
        }
        // Steps past the value, so from here argv[i - 1] is the option and argv[i] its value, as
        // the error message below expects.
        const std::string_view value = argv[++i];
        std::uint64_t number = 0;
        bool ok = true;
        if (arg == "--seed") {
            ok = ParseCount(value, options.seed);
        } else if (arg == "--files") {
            ok = ParseCount(value, number);
            // Assigned even when parsing failed; the check after the chain exits before tracks is
            // used.
            options.tracks = number;
        } else if (arg == "--row-count") {
            ok = ParseCount(value, rowCount);
        } else if (arg == "--tree") {
            tree = value;
        } else if (arg == "--paths") {
            paths = value;
        } else if (arg == "--root") {
            root = value;
        } else if (arg == "--rows") {
            rows = value;
        } else {
            ok = false;
        }
        if (!ok) {
            std::fprintf(stderr, "muzorama_gen: bad argument %s %s\n%s", argv[i - 1], argv[i], Usage);
            return 2;
        }
    }
    // A seed, count or root alone asks for no output.
    if (tree.empty() && paths.empty() && rows.empty()) {
        std::fputs(Usage, stderr);
        return 2;
    }

    try {
        if (!tree.empty()) {
            // The tree may also become the root of the listed paths, so it is made absolute first.
            // Run from /data, "./music/" becomes "/data/music/" and then loses its slash; the size
            // test keeps a bare "/" whole.
            tree = std::filesystem::absolute(tree).lexically_normal().string();
            while (tree.size() > 1 && tree.back() == '/') {
                tree.pop_back();
            }
            const synth::Counts c = synth::WriteTree(options, tree);
            std::printf("%s: %zu tracks, %zu other files, %zu folders, %zu hidden entries\n", tree.c_str(),
                        c.tracks, c.others, c.folders, c.hidden);
        }
        if (!paths.empty()) {
            // An explicit --root wins and is used as typed.
            if (root.empty()) {
                root = tree.empty() ? "/home/user/Музыка" : tree;
            }
            synth::WriteLines(paths, synth::TrackPaths(options, root));
            std::printf("%s: %zu paths under %s\n", paths.c_str(), options.tracks, root.c_str());
        }
        if (!rows.empty()) {
            // Plain LF replaces the default ending, because grep -f would take a CR as part of
            // each pattern.
            synth::WriteLines(rows, synth::ExclusionRows(options, rowCount), "\n");
            std::printf("%s: %llu exclusion rows\n", rows.c_str(), static_cast<unsigned long long>(rowCount));
        }
    } catch (const std::exception& e) {
        // Outputs finished before the failure stay on disk.
        std::fprintf(stderr, "muzorama_gen: %s\n", e.what());
        return 1;
    }
    return 0;
}
