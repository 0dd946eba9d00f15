/*
 * Generates the collection as a stream of entries: Walker derives folders, tracks and clutter from
 * hashes of the options and hands each to a sink, counting as it goes. WriteTree and TrackPaths
 * are two sinks over that one walk, which is why the tree on disk and the flat list agree.
 * ExclusionRows makes no walk but rebuilds the same artist names, so its rows can hit those paths.
 * The walk keeps no random state between draws: a new draw needs its own stream or index, or it
 * will be correlated with an existing one.
 */
#include "synth.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <string_view>
#include <system_error>

namespace synth {
namespace {

// Each name and each coin toss is a hash of (seed, stream, indices) rather than the next
// number of one generator, so artist 12 is called the same in a 100,000-track collection and
// in a 500,000-track one, and the exclusion rows made for one match the other.
enum class Stream : std::uint64_t {
    // The numeric values go into the hash, so inserting or reordering entries changes what every
    // later stream draws for the same seed. Append new ones at the end.
    ArtistName = 1,
    AlbumName,
    AlbumSize,
    TrackName,
    TrackExt,
    Cover,
    FolderPic,
    InfoText,
    CueSheet,
    RipLog,
    Playlist,
    DotDirectory,
    DesktopIni,
    Scans,
    Discs,
    Unsorted,
    DotTrack,
    Backup,
    Thumbnails,
    ArtistPic,
    ArtistTrash,
    Row,
};

// One step of the SplitMix64 generator. It is a bijection on 64 bits, so different inputs never
// collide here, and neighbouring indices such as 12 and 13 give unrelated results.
std::uint64_t SplitMix(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// The hashing is nested rather than one xor of all inputs, so the order of the indices matters:
// (a=1, b=2) and (a=2, b=1) give different numbers.
std::uint64_t Mix(std::uint64_t seed, Stream stream, std::uint64_t a, std::uint64_t b = 0) {
    return SplitMix(seed ^ SplitMix(static_cast<std::uint64_t>(stream) ^ SplitMix(a ^ SplitMix(b))));
}

// True for about percent of all indices; 0 is never true and 100 always is. Asking again with the
// same stream and index repeats the answer instead of tossing again.
bool Chance(const Options& o, Stream stream, std::uint64_t index, unsigned percent) {
    return Mix(o.seed, stream, index) % 100 < percent;
}

// Words picks by position modulo the table's size, so reordering, adding or removing a word
// renames the collection for every seed.
constexpr std::array<std::string_view, 50> LatinWords = {
    "Black",   "River",   "Silent",   "Echo",      "North",  "Glass",  "Velvet", "Stone",    "Orchid",
    "Neon",    "Morning", "Paper",    "Ghost",     "Static", "Golden", "Winter", "Electric", "Hollow",
    "Lunar",   "Crimson", "Signal",   "Harbor",    "Copper", "Quiet",  "Wild",   "Desert",   "Ocean",
    "Falling", "Broken",  "Midnight", "Satellite", "Garden", "Iron",   "Summer", "Shadow",   "Radio",
    "Empire",  "Machine", "Crystal",  "Thunder",   "Dust",   "Mirror", "Rain",   "Fire",     "Light",
    "Cloud",   "Wolf",    "Sparrow",  "Tide",      "Ember",
};

// No ё anywhere: grep -i folds it and the program does not, and the script compares the two.
constexpr std::array<std::string_view, 50> CyrillicWords = {
    "Белые",  "Ночи",    "Ветер",  "Город", "Дорога", "Небо",  "Сны",   "Огни",  "Время",  "Река",
    "Тишина", "Лето",    "Звезда", "Море",  "Песни",  "Дождь", "Север", "Гроза", "Память", "Мост",
    "Туман",  "Осень",   "Зима",   "Весна", "Солнце", "Луна",  "Поезд", "Окно",  "Дом",    "Сад",
    "Птицы",  "Крылья",  "Берег",  "Метро", "Голос",  "Тени",  "Свет",  "Край",  "Волна",  "Утро",
    "Вечер",  "Полночь", "Сердце", "Ключ",  "Пламя",  "Снег",  "Лес",   "Поле",  "Степь",  "Камень",
};

// Each tag carries its own leading space because Album appends it straight to the title.
constexpr std::array<std::string_view, 6> AlbumTags = {
    " (Live)", " (Демо)", " [Remastered]", " (Deluxe Edition)", " (Концерт)", " (Bootleg)",
};

// Lower-case forms of five of the AlbumTags and of the disc folders "CD2" and "Диск 2"; the other
// three words occur in no generated name.
constexpr std::array<std::string_view, 10> RowWords = {
    "live", "демо", "bootleg", "концерт", "remastered", "cd2", "диск 2", "noscan", "karaoke", "минус",
};

// Consumes h a few bits at a time for the words of one name.
std::string Words(std::uint64_t h, bool cyrillic, unsigned count) {
    std::string out;
    for (unsigned i = 0; i < count; ++i) {
        // Each word takes its own byte of h, so count must stay at 8 or below: a shift by 64 is
        // undefined. Callers that have already shifted h have fewer random bits left, and ask for
        // at most four words.
        const std::uint64_t pick = (h >> (i * 8)) & 0xFF;
        if (!out.empty()) {
            out += ' ';
        }
        out += cyrillic ? CyrillicWords[pick % CyrillicWords.size()] : LatinWords[pick % LatinWords.size()];
    }
    return out;
}

std::string TwoDigits(std::size_t n) {
    std::string s = std::to_string(n);
    if (n < 10) {
        s.insert(s.begin(), '0');
    }
    return s;
}

// Mixed letter cases make the "*.mp3" match prove that it ignores case: 85% ".mp3", 8% ".MP3", 4%
// ".Mp3" and 3% ".mP3".
std::string TrackExtension(const Options& o, std::uint64_t album, std::size_t track) {
    const std::uint64_t r = Mix(o.seed, Stream::TrackExt, album, track) % 100;
    if (r < 85) {
        return ".mp3";
    }
    if (r < 93) {
        return ".MP3";
    }
    return r < 97 ? ".Mp3" : ".mP3";
}

// The case changes the program folds and grep -i folds alike: ASCII and а-я.
std::string Upper(std::string s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        auto b = static_cast<unsigned char>(s[i]);
        // At the last byte next is 0, which lies in none of the trail byte ranges below, so a
        // cut-off sequence is left as it is.
        const auto next = i + 1 < s.size() ? static_cast<unsigned char>(s[i + 1]) : 0;
        if (b >= 'a' && b <= 'z') {
            s[i] = static_cast<char>(b - 32);
        } else if (b == 0xD0 && next >= 0xB0 && next <= 0xBF) {
            // а-п keep their lead byte: "а" is D0 B0 and "А" is D0 90. The ++i steps over the
            // trail byte so that it is not examined as a character of its own.
            s[++i] = static_cast<char>(next - 0x20);
        } else if (b == 0xD1 && next >= 0x80 && next <= 0x8F) {
            // р-я change the lead byte too: "р" is D1 80 and "Р" is D0 A0.
            s[i] = static_cast<char>(0xD0);
            s[++i] = static_cast<char>(next + 0x20);
        }
    }
    return s;
}

// The inverse of Upper over the same letters; other bytes pass through unchanged.
std::string Lower(std::string s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        auto b = static_cast<unsigned char>(s[i]);
        const auto next = i + 1 < s.size() ? static_cast<unsigned char>(s[i + 1]) : 0;
        if (b >= 'A' && b <= 'Z') {
            s[i] = static_cast<char>(b + 32);
        } else if (b == 0xD0 && next >= 0x90 && next <= 0x9F) {
            s[++i] = static_cast<char>(next + 0x20);
        } else if (b == 0xD0 && next >= 0xA0 && next <= 0xAF) {
            // Р-Я move to the other lead byte: "Я" is D0 AF and becomes D1 8F.
            s[i] = static_cast<char>(0xD1);
            s[++i] = static_cast<char>(next - 0x20);
        }
    }
    return s;
}

struct Shape {
    std::size_t albums = 1;
    std::size_t artists = 1;
};

// About 12 tracks to an album and 9 albums to an artist, the latter rounded up: 100,000 tracks
// give 8,333 albums and 926 artists. Both are at least 1, so the divisions and modulos by them
// hold even for zero tracks.
Shape ShapeOf(const Options& o) {
    Shape s;
    s.albums = std::max<std::size_t>(1, o.tracks / 12);
    s.artists = std::max<std::size_t>(1, (s.albums + 8) / 9);
    return s;
}

// Names of artists 0..count-1; a clash gets the artist's number, so the name of artist i
// depends only on the names before it.
std::vector<std::string> ArtistNames(const Options& o, std::size_t count) {
    std::vector<std::string> names;
    std::set<std::string> taken;
    names.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint64_t h = Mix(o.seed, Stream::ArtistName, i);
        // Different bit ranges of one hash decide the parts of the name: the low digits the
        // language (40% Cyrillic), bits 8 to 31 the words, the top byte the "The " or " & "
        // decoration.
        const bool cyrillic = h % 10 < 4;
        std::string name = Words(h >> 8, cyrillic, 1 + static_cast<unsigned>((h >> 4) % 3));
        if (!cyrillic && (h >> 56) % 100 < 15) {
            name = "The " + name;
        } else if ((h >> 56) % 100 >= 95) {
            name += " & " + Words(h >> 40, !cyrillic, 1);
        }
        if (!taken.insert(name).second) {
            // Artist folders must be unique, since WriteTree refuses a folder that already exists.
            // A second "Echo" at index 6 becomes "Echo 7".
            name.append(" ").append(std::to_string(i + 1));
            taken.insert(name);
        }
        names.push_back(std::move(name));
    }
    return names;
}

// Track counts average 12 and vary by up to half either way; pairs of albums trade tracks so
// the total stays exact.
std::size_t AlbumSize(const Options& o, const Shape& s, std::size_t album) {
    const std::size_t base = o.tracks / s.albums;
    // The remainder goes to the first albums: 100 tracks in 8 albums give a base of 12, and albums
    // 0 to 3 get 13.
    std::size_t size = base + (album < o.tracks % s.albums ? 1 : 0);
    if (base >= 2) {
        const std::size_t pair = album / 2;
        // Both albums of a pair compute the same shift because it is drawn by pair number. It is
        // at most half of base, so the album that gives tracks away keeps at least one.
        const std::size_t shift = Mix(o.seed, Stream::AlbumSize, pair) % (base / 2 + 1);
        // An even album that is last has no partner to take tracks from, so it keeps its size;
        // adding here would break the total.
        if (album % 2 == 0 && album + 1 < s.albums) {
            size += shift;
        } else if (album % 2 == 1) {
            size -= shift;
        }
    }
    return size;
}

// Makes one walk. It holds references to the options and the sink, so both must outlive it, and
// counts_ is never reset, so a second Run would add to the first one's counts.
class Walker {
public:
    Walker(const Options& options, const EntrySink& sink) : o_(options), sink_(sink) {}

    Counts Run() {
        const Shape shape = ShapeOf(o_);
        const std::vector<std::string> artists = ArtistNames(o_, shape.artists);
        for (std::size_t i = 0; i < shape.artists; ++i) {
            Folder(artists[i]);
            if (Chance(o_, Stream::ArtistPic, i, 20)) {
                Other(artists[i] + "/artist.jpg");
            }
            if (Chance(o_, Stream::ArtistTrash, i, 2)) {
                Folder(artists[i] + "/.trash");
                Other(artists[i] + "/.trash/old cover.jpg");
            }
            std::set<std::string> albumNames;
            // Albums are dealt out in turn: with 926 artists, artist 0 gets albums 0, 926, 1852
            // and so on. The album number stays unique across the collection and serves as the
            // hash index for everything inside the album.
            for (std::size_t a = i; a < shape.albums; a += shape.artists) {
                Album(artists[i], a, AlbumSize(o_, shape, a), albumNames);
            }
        }
        return counts_;
    }

private:
    // Looks only at the last component, so ".trash" counts as hidden but ".trash/old cover.jpg"
    // does not.
    static bool IsHidden(const std::string& relPath) {
        const std::size_t slash = relPath.rfind('/');
        return relPath[slash == std::string::npos ? 0 : slash + 1] == '.';
    }

    // Every entry passes through here, which keeps the counts in step with what the sink receives.
    // An exception from the sink ends the walk.
    void Emit(EntryKind kind, const std::string& relPath) {
        if (kind == EntryKind::Folder) {
            ++counts_.folders;
        } else if (kind == EntryKind::Track) {
            ++counts_.tracks;
        } else {
            ++counts_.others;
        }
        if (IsHidden(relPath)) {
            ++counts_.hidden;
        }
        sink_(kind, relPath);
    }
    void Folder(const std::string& p) { Emit(EntryKind::Folder, p); }
    void Track(const std::string& p) { Emit(EntryKind::Track, p); }
    void Other(const std::string& p) { Emit(EntryKind::Other, p); }

    void Album(const std::string& artist, std::size_t a, std::size_t tracks, std::set<std::string>& taken) {
        const std::uint64_t h = Mix(o_.seed, Stream::AlbumName, a);
        // Reads the artist's language back from the name: the Cyrillic letters used here start
        // with byte D0 or D1, while Latin names and "The " start with ASCII.
        const bool cyrillic = artist.size() > 1 && static_cast<unsigned char>(artist[0]) >= 0xD0;
        const bool ownLanguage = (h >> 60) % 4 != 0;
        // Three albums in four keep the artist's language. The comparison flips it otherwise: for
        // a Latin artist with ownLanguage false, false == false asks for Cyrillic words.
        std::string title = Words(h >> 8, cyrillic == ownLanguage, 1 + static_cast<unsigned>((h >> 4) % 3));
        if ((h >> 40) % 100 < 8) {
            title += AlbumTags[(h >> 48) % AlbumTags.size()];
        }
        std::string name = std::to_string(1960 + h % 64) + " - " + title;
        // taken covers one artist only, as equal album names under different artists do not clash.
        // The album number makes the repeated name unique.
        if (!taken.insert(name).second) {
            name.append(" (").append(std::to_string(a)).append(")");
            taken.insert(name);
        }
        const std::string dir = artist + "/" + name;
        Folder(dir);

        if (Chance(o_, Stream::Cover, a, 60)) {
            Other(dir + "/cover.jpg");
        }
        if (Chance(o_, Stream::FolderPic, a, 30)) {
            Other(dir + (a % 2 ? "/Folder.jpg" : "/folder.jpg"));
        }
        if (Chance(o_, Stream::InfoText, a, 20)) {
            Other(dir + "/info.txt");
        }
        if (Chance(o_, Stream::CueSheet, a, 15)) {
            Other(dir + "/" + title + ".cue");
        }
        if (Chance(o_, Stream::RipLog, a, 15)) {
            Other(dir + "/rip.log");
        }
        if (Chance(o_, Stream::Playlist, a, 10)) {
            Other(dir + "/00 - playlist.m3u");
        }
        if (Chance(o_, Stream::DotDirectory, a, 5)) {
            // A file in spite of its name, so it counts among both the others and the hidden.
            Other(dir + "/.directory");
        }
        if (Chance(o_, Stream::DesktopIni, a, 5)) {
            Other(dir + "/desktop.ini");
        }
        if (Chance(o_, Stream::Scans, a, 5)) {
            Folder(dir + "/scans");
            for (const char* pic : {"front.jpg", "back.jpg", "cd.jpg", "inlay.JPG"}) {
                Other(dir + "/scans/" + pic);
            }
        }
        if (Chance(o_, Stream::Thumbnails, a, 3)) {
            Folder(dir + "/.thumbnails");
            Other(dir + "/.thumbnails/cover.png");
        }

        const unsigned style = static_cast<unsigned>(Mix(o_.seed, Stream::TrackName, a) % 4);
        // Two discs need at least 8 tracks, which leaves neither disc empty even when one track
        // goes to ".unsorted".
        const std::size_t discs = tracks >= 8 && Chance(o_, Stream::Discs, a, 10) ? 2 : 1;
        const bool unsorted = tracks >= 2 && Chance(o_, Stream::Unsorted, a, 3);
        const bool dotTrack = Chance(o_, Stream::DotTrack, a, 2);
        const std::string discWord = a % 3 == 0 ? "CD" : (a % 3 == 1 ? "Disc " : "Диск ");
        const std::size_t sorted = unsorted ? tracks - 1 : tracks;
        // Rounded up, so the first disc takes the odd track: 13 sorted tracks on 2 discs give 7
        // and 6.
        const std::size_t perDisc = (sorted + discs - 1) / discs;

        for (std::size_t k = 0; k < tracks; ++k) {
            std::string folder = dir;
            std::size_t number = k + 1;
            // At most the last track gets here, since sorted is tracks or tracks - 1, so the
            // folder is announced once.
            if (k >= sorted) {
                folder += "/.unsorted";
                Folder(folder);
            } else if (discs > 1) {
                // Numbering restarts on each disc: with perDisc 7, k = 8 is track 2 of disc 2.
                const std::size_t disc = k / perDisc + 1;
                number = k % perDisc + 1;
                folder += "/" + discWord + std::to_string(disc);
                // The disc's folder is announced just before its first track, as the sink needs
                // parents before their content.
                if (number == 1) {
                    Folder(folder);
                }
            }
            // k + 1 rather than k, because index 0 of this stream already chose the album's naming
            // style.
            const std::uint64_t t = Mix(o_.seed, Stream::TrackName, a, k + 1);
            const std::string song = Words(t >> 8, (t & 1) != 0, 1 + static_cast<unsigned>((t >> 4) % 4));
            std::string file;
            switch (style) {
            case 0:
                file = TwoDigits(number) + " - " + song;
                break;
            case 1:
                file = TwoDigits(number) + ". " + song;
                break;
            case 2:
                file = artist + " - " + TwoDigits(number) + " - " + song;
                break;
            default:
                file = TwoDigits(number) + " " + song;
                break;
            }
            // Hides the album's first track from a plain listing; it is still emitted as a Track
            // and counted as hidden too.
            if (dotTrack && k == 0) {
                file.insert(file.begin(), '.');
            }
            file += TrackExtension(o_, a, k);
            Track(folder + "/" + file);
            if (k == 0 && Chance(o_, Stream::Backup, a, 2)) {
                // Ends in ".mp3.bak", so a matcher that merely looks for ".mp3" somewhere in the
                // name would wrongly take it.
                Other(folder + "/" + file + ".bak");
            }
        }
    }

    const Options& o_;
    const EntrySink& sink_;
    Counts counts_;
};

} // namespace

Counts WalkCatalog(const Options& options, const EntrySink& sink) {
    return Walker(options, sink).Run();
}

Counts WriteTree(const Options& options, const std::string& root) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::create_directories(root, ec);
    // ec is tested first, so the two checks after it run only on a root that was created or
    // already there.
    if (ec || !fs::is_directory(root) || !fs::is_empty(root)) {
        throw std::runtime_error("not an empty folder: " + root);
    }
    std::string path;
    return WalkCatalog(options, [&](EntryKind kind, const std::string& relPath) {
        path = root + "/" + relPath;
        if (kind == EntryKind::Folder) {
            // create_directory returns false without an error when the folder already exists.
            // Treating that as a failure catches two catalog names that the file system considers
            // equal.
            if (!fs::create_directory(path, ec) || ec) {
                throw std::runtime_error("cannot create folder: " + path);
            }
            return;
        }
        // Opening for writing and closing at once leaves an empty file. If either step fails, the
        // exception stops the walk and the entries made so far stay on disk.
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (f == nullptr || std::fclose(f) != 0) {
            throw std::runtime_error("cannot create file: " + path);
        }
    });
}

std::vector<std::string> TrackPaths(const Options& options, const std::string& root) {
    std::vector<std::string> paths;
    // Exact, because the album sizes add up to options.tracks.
    paths.reserve(options.tracks);
    WalkCatalog(options, [&](EntryKind kind, const std::string& relPath) {
        if (kind == EntryKind::Track) {
            paths.push_back(root + "/" + relPath);
        }
    });
    return paths;
}

std::vector<std::string> ExclusionRows(const Options& options, std::size_t count) {
    const Shape shape = ShapeOf(options);
    // The same options give the same shape and names as in the walk, so these rows name artists
    // that really are in the tree.
    const std::vector<std::string> artists = ArtistNames(options, shape.artists);
    std::vector<std::string> rows;
    rows.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint64_t h = Mix(options.seed, Stream::Row, i);
        // A tenth names an artist, a fifth a tag; the rest match nothing, which is the filter's
        // slow case: every row is tried against every path that is kept.
        switch (i % 10) {
        case 0: {
            // A one-word artist ("Golden") would also drop every song with that word in its title.
            std::size_t pick = h % artists.size();
            // Moves on to the next artist, wrapping at the end, until a name contains a space.
            // After 16 tries it settles for the current one, so the loop also ends when all names
            // are single words.
            for (std::size_t tries = 0; tries < 16 && artists[pick].find(' ') == std::string::npos; ++tries) {
                pick = (pick + 1) % artists.size();
            }
            const std::string& name = artists[pick];
            const unsigned variant = static_cast<unsigned>((h >> 32) % 3);
            rows.push_back(variant == 0 ? name : (variant == 1 ? Lower(name) : Upper(name)));
            break;
        }
        case 1:
        case 5:
            // i / 5 rises by one from each tag row to the next (rows 1, 5, 11, 15 give 0, 1, 2,
            // 3), so the rows work through the whole table, with h % 2 nudging some to the
            // following word.
            rows.push_back(std::string(RowWords[(i / 5 + h % 2) % RowWords.size()]));
            break;
        default:
            // '~' appears in no generated name, so these rows cost the filter without dropping.
            rows.push_back(i % 2 ? "~old-" + std::to_string(h % 1'000'000)
                                 : "~нет папки " + std::to_string(i));
            break;
        }
    }
    return rows;
}

// Joins everything into one buffer for a single write. The last line gets its breakText too, and
// no lines at all give an empty file.
void WriteLines(const std::string& path, const std::vector<std::string>& lines,
                const std::string& breakText) {
    std::string text;
    std::size_t size = 0;
    for (const std::string& line : lines) {
        size += line.size() + breakText.size();
    }
    text.reserve(size);
    for (const std::string& line : lines) {
        text += line;
        text += breakText;
    }
    // Binary mode, so breakText reaches the file as given; text mode on Windows would turn "\r\n"
    // into "\r\r\n".
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        throw std::runtime_error("cannot create file: " + path);
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // fclose comes first in the condition so that the file is closed even after a short write; it
    // also reports errors from flushing buffered data.
    if (std::fclose(f) != 0 || !written) {
        throw std::runtime_error("cannot write file: " + path);
    }
}

} // namespace synth
