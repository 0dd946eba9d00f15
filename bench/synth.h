#pragma once

// A synthetic music collection for the benchmarks: artists, albums, discs and tracks among
// covers, rip logs and hidden clutter. Everything follows from the seed and the track count,
// so two runs (and the tree and the flat lists made from it) always agree.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace synth {

struct Options {
    std::uint64_t seed = 1;
    std::size_t tracks = 100'000; // files that "*.mp3" matches, hidden ones included
};

enum class EntryKind : std::uint8_t { Folder, Track, Other };

struct Counts {
    std::size_t folders = 0;
    std::size_t tracks = 0;
    std::size_t others = 0; // files "*.mp3" must not match
    std::size_t hidden = 0; // dot files and dot folders
};

// Every entry of the collection in pre-order, parents before their content. relPath uses '/'
// and has no leading separator.
using EntrySink = std::function<void(EntryKind kind, const std::string& relPath)>;
Counts WalkCatalog(const Options& options, const EntrySink& sink);

// Creates the collection under root (which must not exist yet or be empty); every file is
// empty. Throws std::runtime_error naming the path that could not be made.
Counts WriteTree(const Options& options, const std::string& root);

// The track paths as root + "/" + relPath, in catalog order, without touching the disk.
[[nodiscard]] std::vector<std::string> TrackPaths(const Options& options, const std::string& root);

// count exclusion rows: artist names of this collection in other letter cases, tag words
// that drop live and demo albums, and rows that match no path. Never blank, never padded.
[[nodiscard]] std::vector<std::string> ExclusionRows(const Options& options, std::size_t count);

// One entry per line, each followed by breakText. Throws std::runtime_error.
void WriteLines(const std::string& path, const std::vector<std::string>& lines,
                const std::string& breakText = "\r\n");

} // namespace synth
