#pragma once

#include "pathtable.h"

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

// The most songs one generation may draw.
inline constexpr std::int32_t MaxSongs = 1'000'000;

// The song count: StrToInt, refused above MaxSongs.
[[nodiscard]] std::int32_t SongCount(std::string_view countText);
// count songs drawn uniformly with repetition, as places in the library; a negative count
// draws none. Throws ListIndexError when songs are asked of an empty library.
[[nodiscard]] std::vector<std::uint32_t> DrawSongs(const PathTable& library, std::int32_t count);
// The library's entries at picks, as a list of their own.
[[nodiscard]] PathTable PickedEntries(const PathTable& library, std::span<const std::uint32_t> picks);

// Generate, in two steps so that the window shows the draw while it is written: the count
// text read and the songs drawn...
[[nodiscard]] std::vector<std::uint32_t> DrawPlaylist(const PathTable& library, std::string_view countText);
// ...then the draw written to vibor.m3u and countFile (the count as typed) to colvo.ini.
// Throws at the first failure; the count is not saved when the playlist was not.
void SavePlaylist(const PathTable& library, std::span<const std::uint32_t> picks, const PathTable& countFile);
