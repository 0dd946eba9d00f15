/*
 * Turns a typed count into a random draw and writes the draw out as a playlist. A draw is kept as
 * 32-bit places in the library, not as copies of its entries, so picks must be used with the
 * library they were drawn from. DrawPlaylist makes the picks, and SavePlaylist takes them
 * afterwards.
 */
#include "playlist.h"

#include "errors.h"
#include "mystr.h"
#include "mysys.h"
#include "platform.h"
#include "settings.h"
#include "threads.h"

#include <limits>
#include <random>
#include <stdexcept>
#include <string>

std::int32_t SongCount(std::string_view countText) {
    const std::int32_t count = StrToInt(countText);
    // Only the upper bound is refused: zero and negative counts pass, and DrawSongs answers them
    // with an empty draw.
    if (count > MaxSongs) {
        throw Error("Слишком много песен: '" + Excerpt(countText) +
                    "'. За один раз можно сгенерировать не больше 1000000");
    }
    return count;
}

std::vector<std::uint32_t> DrawSongs(const PathTable& library, std::int32_t count) {
    std::vector<std::uint32_t> picks;
    if (count <= 0) {
        return picks;
    }
    // Must come before the size() - 1 below, which would wrap round to a huge number for an empty
    // library.
    if (library.empty()) {
        throw ListIndexError(0);
    }
    // The last place has to fit, not the size: 4294967296 entries still pass, their last place
    // being 4294967295.
    if (library.size() - 1 > std::numeric_limits<std::uint32_t>::max()) {
        throw std::length_error("library too large to draw from");
    }
    picks.reserve(static_cast<std::size_t>(count));
    std::uniform_int_distribution<std::size_t> index(0, library.size() - 1);
    for (std::int32_t i = 0; i < count; ++i) {
        picks.push_back(static_cast<std::uint32_t>(index(RandomSource())));
    }
    return picks;
}

PathTable PickedEntries(const PathTable& library, std::span<const std::uint32_t> picks) {
    return PathTable::Gather(library, picks, InPartsOnThreads);
}

std::vector<std::uint32_t> DrawPlaylist(const PathTable& library, std::string_view countText) {
    return DrawSongs(library, SongCount(countText));
}

namespace {

// The playlist as the system's players read it: each song drawn named once in their form,
// the draw kept as places among those names.
void SaveForPlayers(const PathTable& library, std::span<const std::uint32_t> picks) {
    constexpr std::uint32_t none = std::numeric_limits<std::uint32_t>::max();
    std::vector<std::uint32_t> named(library.size(), none);
    std::vector<std::uint32_t> places(picks.size());
    std::vector<std::string> names;
    for (std::size_t i = 0; i < picks.size(); ++i) {
        // A reference, so the number given at a song's first pick is found at its repeats: picks
        // 7, 3, 7 name songs 7 and 3 and give places 0, 1, 0.
        std::uint32_t& name = named[picks[i]];
        if (name == none) {
            name = static_cast<std::uint32_t>(names.size());
            names.emplace_back(library[picks[i]]);
        }
        places[i] = name;
    }
    // places index into names, so their order and number must hold through this call.
    platform::ForPlayers(names);
    SaveLines(PlaylistPath(), PathTable(names.begin(), names.end()), places);
}

} // namespace

void SavePlaylist(const PathTable& library, std::span<const std::uint32_t> picks,
                  const PathTable& countFile) {
    if (platform::PlayersReadOtherText()) {
        SaveForPlayers(library, picks);
    } else {
        SaveLines(PlaylistPath(), library, picks);
    }
    SaveLines(CountPath(), countFile);
}
