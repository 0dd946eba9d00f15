// The engine's hot paths on collections of the size real users have: the scan of a 100,000
// track tree, the filter, the library file and a full-size draw; and the same at a million
// entries, the largest library the program is built for.
//
//   muzorama_bench [--tree=DIR] [--seed=S] [benchmark flags]
//
// --tree names a collection made by muzorama_gen with the same seed; without it one is made
// in a temporary folder and removed afterwards.

#include "exclusion.h"
#include "mysys.h"
#include "playlist.h"
#include "synth.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>

namespace {

namespace fs = std::filesystem;

// Besides sizing the generated tree and data.paths, this is the count Prepare holds a supplied
// --tree against.
constexpr std::size_t TreeTracks = 100'000;
// Load reports this many items a pass without counting lines, so it has to match what Prepare
// writes to data.libraryFile.
constexpr std::size_t LibrarySize = 500'000;
constexpr std::size_t LargeSize = 1'000'000;
constexpr int PlaylistSongs = 1'000'000;
// Prefix of the generated path lists alone. The scans walk data.tree, so the two need not share a
// root.
const std::string ListRoot = "/home/user/Музыка";

// Input shared by the benchmarks: Prepare fills it once, before anything is registered, and the
// timed functions only read it. temp is a folder this program made itself, even when tree comes
// from --tree, so removing temp at the end leaves a supplied collection in place.
struct Data {
    std::string tree;
    std::string temp;
    std::string libraryFile;
    PathTable paths;
    PathTable library;
    PathTable rows10;
    PathTable rows1000;
    // The million-entry figures.
    std::string largeFile;
    PathTable large;
    PathTable largeRows1000;
    PathTable largeRows10000;
};

Data data;

PathTable Table(const std::vector<std::string>& strings) {
    return PathTable(strings.begin(), strings.end());
}

// Returns a folder that did not exist before the call, so the cleanup in main deletes nothing of
// an earlier run.
std::string MakeTempFolder() {
    std::random_device device;
    for (;;) {
        const fs::path p = fs::temp_directory_path() / ("muzorama-bench-" + std::to_string(device()));
        std::error_code ec;
        // create_directory returns false without an error when the name is already a directory. In
        // that case the loop draws another number; only a real error ends it.
        if (fs::create_directory(p, ec)) {
            return p.string();
        }
        if (ec) {
            throw std::runtime_error("cannot create a temporary folder: " + ec.message());
        }
    }
}

// Each pass fills a fresh table and destroys it within the timed loop, so freeing the list is part
// of the figure. The item count multiplies the last pass's result by the number of passes, which
// holds because the tree does not change between them.
void Scan(benchmark::State& state) {
    std::size_t found = 0;
    for (auto _ : state) {
        PathTable list;
        FindFilesRec("*.mp3", data.tree, true, list);
        found = list.size();
        benchmark::DoNotOptimize(list.Text().data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * found));
    state.counters["found"] = static_cast<double>(found);
}

// The window's scan passes a callback for its counter; this shows what the hook costs.
void ScanWithProgress(benchmark::State& state) {
    std::size_t found = 0;
    std::size_t calls = 0;
    for (auto _ : state) {
        PathTable list;
        // Reset for each pass, so the counter shows the steps of one walk and not the sum over all
        // iterations.
        calls = 0;
        FindFilesRec("*.mp3", data.tree, true, list, [&](const WalkStep& step) {
            // The callback is called for deeper steps too; only those at depth 0 are added, which
            // is what top_entries reports.
            calls += step.depth == 0 ? 1 : 0;
            benchmark::DoNotOptimize(step.found);
        });
        found = list.size();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * found));
    state.counters["top_entries"] = static_cast<double>(calls);
}

// The cases must match the Arg values that main registers for Filter and FilterSetUp. An unknown
// count throws, so it cannot be timed against the wrong table.
const PathTable& RowsFor(const benchmark::State& state) {
    switch (state.range(0)) {
    case 10:
        return data.rows10;
    case 1000:
        return data.rows1000;
    default:
        throw std::invalid_argument("no such row count");
    }
}

// Anything but 1000 selects the 10,000-row table, so a further Arg for FilterLarge needs its own
// branch here.
const PathTable& LargeRowsFor(const benchmark::State& state) {
    return state.range(0) == 1000 ? data.largeRows1000 : data.largeRows10000;
}

// Common body of the filter benchmarks. Throughput counts the paths examined, not those kept:
// 100,000 paths over 20 passes make 2,000,000 items, however many the rows drop.
void FilterOf(benchmark::State& state, const PathTable& paths, const PathTable& rows) {
    std::size_t kept = 0;
    for (auto _ : state) {
        const PathTable library = FilterPaths(paths, rows);
        kept = library.size();
        benchmark::DoNotOptimize(library.Text().data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * paths.size()));
    state.counters["kept"] = static_cast<double>(kept);
}

void Filter(benchmark::State& state) {
    FilterOf(state, data.paths, RowsFor(state));
}

// On every core: wall time is the figure.
void FilterLarge(benchmark::State& state) {
    FilterOf(state, data.large, LargeRowsFor(state));
}

void LoadLarge(benchmark::State& state) {
    for (auto _ : state) {
        const PathTable library = LoadLines(data.largeFile);
        benchmark::DoNotOptimize(library.Text().data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * LargeSize));
}

// What replacing a loaded library costs the window: the old one is freed in one call.
void FreeLarge(benchmark::State& state) {
    for (auto _ : state) {
        // Loading is only the set-up for the measurement, so the clock stands still until there is
        // a full table to release.
        state.PauseTiming();
        PathTable library = LoadLines(data.largeFile);
        state.ResumeTiming();
        // Assigning an empty table gives up the loaded one while the clock runs. Leaving it to the
        // end of the scope would mix the release with the loop's own end.
        library = PathTable();
        benchmark::DoNotOptimize(library.Text().data());
    }
}

// Times building the filter from its rows, apart from running it over a list; the rate is
// therefore in rows, not paths.
void FilterSetUp(benchmark::State& state) {
    const PathTable& rows = RowsFor(state);
    for (auto _ : state) {
        ExclusionFilter filter(rows);
        // One lookup is included in each pass, so that the filter is put to use. It takes the
        // first path, so data.paths must not be empty.
        benchmark::DoNotOptimize(filter.Drops(data.paths.front()));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * rows.size()));
}

void Load(benchmark::State& state) {
    // The size is read once, outside the timing, to give a rate in bytes beside the one in lines.
    const auto bytes = static_cast<std::size_t>(fs::file_size(data.libraryFile));
    for (auto _ : state) {
        const PathTable library = LoadLines(data.libraryFile);
        benchmark::DoNotOptimize(library.Text().data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * LibrarySize));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void Save(benchmark::State& state) {
    // The target stays the same, so from the second pass on each save meets the file left by the
    // one before.
    const std::string target = data.temp + "/saved.ini";
    for (auto _ : state) {
        SaveLines(target, data.library);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * data.library.size()));
}

// Asks for ten times as many songs as there are paths: 1,000,000 out of 100,000.
void Draw(benchmark::State& state) {
    for (auto _ : state) {
        const std::vector<std::uint32_t> picks = DrawSongs(data.paths, PlaylistSongs);
        benchmark::DoNotOptimize(picks.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * PlaylistSongs));
}

// The whole generate command: draw, vibor.m3u, colvo.ini.
void Generate(benchmark::State& state) {
    // DrawPlaylist takes the count as text, and the same text is then saved as a one-entry list.
    // The files go below ProgramDir, which Prepare has pointed into the temporary folder.
    const std::string count = std::to_string(PlaylistSongs);
    for (auto _ : state) {
        const std::vector<std::uint32_t> picks = DrawPlaylist(data.paths, count);
        SavePlaylist(data.paths, picks, OneEntryList(count));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * PlaylistSongs));
}

// Builds every input from one seed, so the tree, the path lists and the exclusion rows of one size
// describe the same collection. Errors are thrown, and main turns them into exit status 1 before
// any benchmark runs.
void Prepare(std::uint64_t seed, const std::string& tree) {
    data.temp = MakeTempFolder();
    const synth::Options small{seed, TreeTracks};
    const synth::Options large{seed, LibrarySize};
    if (tree.empty()) {
        data.tree = data.temp + "/tree";
        synth::WriteTree(small, data.tree);
    } else {
        data.tree = tree;
    }
    data.paths = Table(synth::TrackPaths(small, ListRoot));
    const std::vector<std::string> library = synth::TrackPaths(large, ListRoot);
    data.library = Table(library);
    data.rows10 = Table(synth::ExclusionRows(small, 10));
    data.rows1000 = Table(synth::ExclusionRows(small, 1000));
    data.libraryFile = data.temp + "/alllist.ini";
    synth::WriteLines(data.libraryFile, library);
    const synth::Options largest{seed, LargeSize};
    data.large = Table(synth::TrackPaths(largest, ListRoot));
    data.largeRows1000 = Table(synth::ExclusionRows(largest, 1000));
    data.largeRows10000 = Table(synth::ExclusionRows(largest, 10000));
    data.largeFile = data.temp + "/large.ini";
    // Saved with the engine's own SaveLines, while the smaller library file above comes from
    // synth::WriteLines.
    SaveLines(data.largeFile, data.large);

    // Generate writes its playlist and count through this global, so it must be set, and its ini
    // folder made, before the benchmarks run.
    ProgramDir = DirWithSlash(data.temp + "/program");
    if (!ForceDirs(ProgramDir + "ini")) {
        throw std::runtime_error("cannot create " + ProgramDir + "ini");
    }
    Randomize(seed);

    // A first walk so that every timed one finds the tree in the cache.
    PathTable warm;
    FindFilesRec("*.mp3", data.tree, true, warm);
    // A different count only warns. The benchmarks still run, and the scans report the number they
    // really found.
    if (warm.size() != TreeTracks) {
        std::fprintf(stderr, "muzorama_bench: %s holds %zu tracks, %zu expected (another seed or size?)\n",
                     data.tree.c_str(), warm.size(), TreeTracks);
    }
}

} // namespace

int main(int argc, char** argv) {
    // Must come before the loop below: it takes the library's own flags out of argv and lowers
    // argc, so whatever is left is either ours or a mistake.
    benchmark::Initialize(&argc, argv);
    std::uint64_t seed = 1;
    std::string tree;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.starts_with("--tree=")) {
            tree = arg.substr(7);
        } else if (arg.starts_with("--seed=")) {
            seed = std::stoull(std::string(arg.substr(7)));
        } else {
            std::fprintf(stderr, "usage: muzorama_bench [--tree=DIR] [--seed=S] [--benchmark_...]\n");
            return 2;
        }
    }

    try {
        Prepare(seed, tree);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "muzorama_bench: %s\n", e.what());
        return 1;
    }

    const auto ms = benchmark::kMillisecond;
    // UseRealTime makes wall time the basis of the iteration count and the rates. Without it the
    // library goes by the CPU time of the benchmark's thread, which leaves out helper threads and
    // waits for the disk.
    benchmark::RegisterBenchmark("FindFilesRec/tree100k", Scan)->Unit(ms)->UseRealTime();
    benchmark::RegisterBenchmark("FindFilesRec/tree100k/progress", ScanWithProgress)->Unit(ms)->UseRealTime();
    // Each Arg makes a separate benchmark and reaches the function as state.range(0): Arg(10) ends
    // in rows/10 and picks data.rows10.
    benchmark::RegisterBenchmark("FilterPaths/paths100k/rows", Filter)->Arg(10)->Arg(1000)->Unit(ms);
    benchmark::RegisterBenchmark("ExclusionFilter/setup/rows", FilterSetUp)->Arg(10)->Arg(1000)->Unit(ms);
    benchmark::RegisterBenchmark("LoadLines/library500k", Load)->Unit(ms)->UseRealTime();
    benchmark::RegisterBenchmark("SaveLines/library500k", Save)->Unit(ms)->UseRealTime();
    benchmark::RegisterBenchmark("FilterPaths/paths1M/rows", FilterLarge)
        ->Arg(1000)
        ->Arg(10000)
        ->Unit(ms)
        ->UseRealTime();
    benchmark::RegisterBenchmark("LoadLines/library1M", LoadLarge)->Unit(ms)->UseRealTime();
    // Each run loads a library first, untimed: a few runs say enough.
    benchmark::RegisterBenchmark("PathTable/free/library1M", FreeLarge)
        ->Unit(ms)
        ->UseRealTime()
        ->Iterations(20);
    benchmark::RegisterBenchmark("DrawSongs/songs1M", Draw)->Unit(ms);
    benchmark::RegisterBenchmark("GeneratePlaylist/songs1M", Generate)->Unit(ms)->UseRealTime();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::error_code ec;
    // The error_code form does not throw, so a folder that cannot be removed leaves the exit
    // status at 0.
    fs::remove_all(data.temp, ec);
    return 0;
}
