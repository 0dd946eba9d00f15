#pragma once

#include "mysys.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The most songs one generation may draw.
inline constexpr std::int32_t MaxSongs = 1'000'000;

// Exclusion rows: the text's hard lines (a row wrapped on screen stays one row).
[[nodiscard]] PathTable ExclusionRows(std::string_view text);

// The library build: the paths whose folded, trimmed text holds none of the folded,
// trimmed rows, in order. Blank rows are ignored.
class ExclusionFilter {
public:
    explicit ExclusionFilter(const PathTable& rows);
    ~ExclusionFilter();
    ExclusionFilter(const ExclusionFilter&) = delete;
    ExclusionFilter& operator=(const ExclusionFilter&) = delete;

    // What is carried from one path to the next, so that paths sharing their beginning share
    // the work on it: the previous path, trimmed, and the automaton's state after each of its
    // bytes. One for each thread; any order of paths gives the same answers.
    struct Cursor {
        std::string folded; // the part of the path being folded
        std::string previous;
        std::vector<std::int32_t> states = {0};
        std::size_t matchedAt = 0; // bytes of previous read when a row matched; 0: none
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
// A long list is split into runs of paths filtered on every core. progress, when given, is
// called now and then on the calling thread with the number of paths kept so far.
[[nodiscard]] PathTable FilterPaths(const PathTable& paths, const PathTable& rows,
                                    const std::function<void(std::size_t kept)>& progress = {});

// The scan command's engine: WorkList gets every MP3 under folder, and the filtered
// library is returned. WorkList keeps the unfiltered paths.
[[nodiscard]] PathTable ScanLibrary(std::string_view folder, const PathTable& rows,
                                    const WalkCallback& onEntry = {});

// The song count: StrToInt, refused above MaxSongs.
[[nodiscard]] std::int32_t SongCount(std::string_view countText);
// count songs drawn uniformly with repetition, as their places in the library; a negative
// count draws none. Throws ListIndexError when songs are asked of an empty library.
[[nodiscard]] std::vector<std::uint32_t> DrawSongs(const PathTable& library, std::int32_t count);
// The library's entries at picks, as a list of their own.
[[nodiscard]] PathTable PickedEntries(const PathTable& library, std::span<const std::uint32_t> picks);

// Files of the program folder.
[[nodiscard]] std::string PlaylistPath(); // ProgramDir + "vibor.m3u"
[[nodiscard]] std::string LibraryPath();  // ProgramDir + "ini/alllist.ini"
[[nodiscard]] std::string ExclusionsPath();
[[nodiscard]] std::string FolderPath();
[[nodiscard]] std::string CountPath();
[[nodiscard]] std::string HelpPath(); // ProgramDir + "Read_me.htm"

// Generate's two steps, for a window that shows the draw while it is being written: the count
// text checked and the songs drawn...
[[nodiscard]] std::vector<std::uint32_t> DrawPlaylist(const PathTable& library, std::string_view countText);
// ...and the draw written to vibor.m3u, then countFile (the count text as typed, OneEntryList)
// saved; throws at the first failure with the later step not run.
void SavePlaylist(const PathTable& library, std::span<const std::uint32_t> picks, const PathTable& countFile);
// Generate: picks is cleared, filled with the draw (places in library), written to vibor.m3u;
// then the count text is saved as typed. Throws at the first failure with the later steps not
// run; picks keeps the draw when a write failed.
void GeneratePlaylist(const PathTable& library, std::string_view countText,
                      std::vector<std::uint32_t>& picks);
// The same, with the drawn songs copied into playlist, for callers that keep no library.
void GeneratePlaylist(const PathTable& library, std::string_view countText, PathTable& playlist);
// Opens vibor.m3u in the associated player; the result is ignored by the commands.
bool LaunchPlaylist();

// The state start-up fills. Holds the defaults until a settings file replaces them.
struct StartupState {
    std::string folder; // Edit2
    std::string count = "100";
    PathTable library;
    std::string exclusions;
};
// The loading steps of start-up: program folder (programDir, or the executable's folder when
// empty), WorkList, random seed, the "ini" folder and the four settings files in order.
// A file that cannot be read keeps its field's value while the others load; then one Error
// names every such file. An empty path.ini or colvo.ini counts as missing. Leftover temporaries of
// interrupted saves are removed. Throws ProgramDirError when the executable's folder is unknown: the program
// should then end.
void LoadStartupState(StartupState& state, std::string_view programDir = {});
