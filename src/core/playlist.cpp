#include "playlist.h"

#include "errors.h"
#include "mystr.h"

#include <algorithm>
#include <array>
#include <functional>
#include <limits>

StrList ExclusionRows(std::string_view text) {
    return ParseLines(text);
}

// Every row is searched at once: a deterministic automaton over the byte classes the rows
// use, so a path costs one table step per byte however many rows there are. Rows so long
// that the table would be huge fall back to one searcher per row.
struct ExclusionFilter::Automaton {
    static constexpr std::size_t maxCells = std::size_t{1} << 23;

    std::array<std::int32_t, 256> byteClass{}; // class 0: bytes no row holds
    std::size_t classes = 1;
    // Indexed by state + class, where a state is its number times classes. An entry holds
    // the next state, or -1 - state when that state completes a row.
    std::vector<std::int32_t> next;

    std::vector<std::string> rows; // the fallback
    std::vector<std::boyer_moore_horspool_searcher<std::string::const_iterator>> searchers;

    bool Build(const StrList& patterns) {
        std::size_t bytes = 0;
        for (const std::string& row : patterns) {
            for (const char c : row) {
                auto& cls = byteClass[static_cast<unsigned char>(c)];
                if (cls == 0) {
                    cls = static_cast<std::int32_t>(classes++);
                }
            }
            bytes += row.size();
        }
        if ((bytes + 1) * classes > maxCells) {
            return false;
        }
        // The trie first, with -1 for a missing edge; states by number here.
        std::vector<std::int32_t> edge(classes, -1);
        std::vector<std::uint8_t> accepts(1, 0);
        for (const std::string& row : patterns) {
            std::size_t state = 0;
            for (const char c : row) {
                const std::size_t cell =
                    state * classes + static_cast<std::size_t>(byteClass[static_cast<unsigned char>(c)]);
                if (edge[cell] < 0) {
                    edge[cell] = static_cast<std::int32_t>(accepts.size());
                    accepts.push_back(0);
                    edge.resize(edge.size() + classes, -1);
                }
                state = static_cast<std::size_t>(edge[cell]);
            }
            accepts[state] = 1;
        }
        // Then the failure links, breadth first, turning missing edges into real ones.
        std::vector<std::int32_t> fail(accepts.size(), 0);
        std::vector<std::int32_t> queue;
        queue.reserve(accepts.size());
        for (std::size_t c = 0; c < classes; ++c) {
            if (edge[c] < 0) {
                edge[c] = 0;
            } else {
                queue.push_back(edge[c]);
            }
        }
        for (std::size_t head = 0; head < queue.size(); ++head) {
            const auto state = static_cast<std::size_t>(queue[head]);
            accepts[state] |= accepts[static_cast<std::size_t>(fail[state])];
            for (std::size_t c = 0; c < classes; ++c) {
                std::int32_t& target = edge[state * classes + c];
                const std::int32_t viaFail = edge[static_cast<std::size_t>(fail[state]) * classes + c];
                if (target < 0) {
                    target = viaFail;
                } else {
                    fail[static_cast<std::size_t>(target)] = viaFail;
                    queue.push_back(target);
                }
            }
        }
        next.resize(edge.size());
        const auto width = static_cast<std::int32_t>(classes);
        for (std::size_t cell = 0; cell < edge.size(); ++cell) {
            const std::int32_t target = edge[cell];
            next[cell] =
                accepts[static_cast<std::size_t>(target)] != 0 ? -1 - target * width : target * width;
        }
        return true;
    }

    [[nodiscard]] bool Search(std::string_view text) const {
        const std::string s(text);
        return std::any_of(searchers.begin(), searchers.end(), [&](const auto& searcher) {
            return std::search(s.begin(), s.end(), searcher) != s.end();
        });
    }
};

ExclusionFilter::ExclusionFilter(const StrList& rows) : automaton_(std::make_unique<Automaton>()) {
    StrList patterns;
    for (const std::string& row : rows) {
        std::string pattern = TrimStr(UpStr(row));
        if (!pattern.empty()) {
            patterns.push_back(std::move(pattern));
        }
    }
    if (patterns.empty()) {
        automaton_.reset();
    } else if (!automaton_->Build(patterns)) {
        automaton_->rows = std::move(patterns);
        for (const std::string& row : automaton_->rows) {
            automaton_->searchers.emplace_back(row.begin(), row.end());
        }
    }
    states_.push_back(0);
}

ExclusionFilter::~ExclusionFilter() = default;

bool ExclusionFilter::Drops(std::string_view path) const {
    if (!automaton_) {
        return false;
    }
    // A row never starts or ends in a blank, so it matches the trimmed path exactly when it
    // matches the untrimmed one; trimming only saves the steps.
    UpStrInto(TrimView(path), folded_);
    if (!automaton_->searchers.empty()) {
        return automaton_->Search(folded_);
    }
    // Paths come in walk order, so most share their folder with the previous one: start
    // from the state reached at the end of the shared part.
    const std::size_t known = states_.size() - 1;
    const std::size_t limit = std::min(known, folded_.size());
    const std::size_t shared = static_cast<std::size_t>(
        std::mismatch(folded_.begin(), folded_.begin() + static_cast<std::ptrdiff_t>(limit),
                      previous_.begin())
            .first -
        folded_.begin());
    previous_.swap(folded_);
    if (matchedAt_ != 0 && matchedAt_ <= shared) {
        states_.resize(matchedAt_ + 1);
        return true;
    }
    matchedAt_ = 0;
    states_.resize(shared + 1);
    const std::int32_t* const next = automaton_->next.data();
    const auto& byteClass = automaton_->byteClass;
    std::int32_t state = states_.back();
    for (std::size_t i = shared; i < previous_.size(); ++i) {
        state = next[state + byteClass[static_cast<unsigned char>(previous_[i])]];
        if (state < 0) {
            state = -1 - state;
            states_.push_back(state);
            matchedAt_ = i + 1;
            return true;
        }
        states_.push_back(state);
    }
    return false;
}

StrList FilterPaths(const StrList& paths, const StrList& rows,
                    const std::function<void(std::size_t)>& progress) {
    constexpr std::size_t progressEvery = 4096;
    const ExclusionFilter filter(rows);
    StrList kept;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (!filter.Drops(paths[i])) {
            kept.push_back(paths[i]);
        }
        if (progress && (i + 1) % progressEvery == 0) {
            progress(kept.size());
        }
    }
    if (progress) {
        progress(kept.size());
    }
    return kept;
}

StrList ScanLibrary(std::string_view folder, const StrList& rows, const WalkCallback& onEntry) {
    WorkList.clear();
    FindFilesRec("*.mp3", folder, true, WorkList, onEntry);
    return FilterPaths(WorkList, rows);
}

std::int32_t SongCount(std::string_view countText) {
    const std::int32_t count = StrToInt(countText);
    if (count > MaxSongs) {
        throw Error("Слишком много песен: '" + std::string(countText) +
                    "'. За один раз можно сгенерировать не больше 1000000");
    }
    return count;
}

StrList DrawSongs(const StrList& library, std::int32_t count) {
    StrList songs;
    if (count <= 0) {
        return songs;
    }
    if (library.empty()) {
        throw ListIndexError(0);
    }
    songs.reserve(static_cast<std::size_t>(count));
    std::uniform_int_distribution<std::size_t> index(0, library.size() - 1);
    for (std::int32_t i = 0; i < count; ++i) {
        songs.push_back(library[index(RandomSource())]);
    }
    return songs;
}

std::string PlaylistPath() {
    return ProgramDir + "vibor.m3u";
}
std::string LibraryPath() {
    return ProgramDir + "ini" + PathDelim + "alllist.ini";
}
std::string ExclusionsPath() {
    return ProgramDir + "ini" + PathDelim + "iskl.ini";
}
std::string FolderPath() {
    return ProgramDir + "ini" + PathDelim + "path.ini";
}
std::string CountPath() {
    return ProgramDir + "ini" + PathDelim + "colvo.ini";
}
std::string HelpPath() {
    return ProgramDir + "Read_me.htm";
}

void GeneratePlaylist(const StrList& library, std::string_view countText, StrList& playlist) {
    playlist.clear();
    playlist = DrawSongs(library, SongCount(countText));
    SaveLines(PlaylistPath(), playlist);
    SaveOneEntry(CountPath(), countText);
}

bool LaunchPlaylist() {
    return RunDocument(PlaylistPath(), "", "", 0);
}

void LoadStartupState(StartupState& state, std::string_view programDir) {
    if (programDir.empty()) {
        InitProgramDir();
    } else {
        ProgramDir = DirWithSlash(programDir);
    }
    state.folder = ProgramDir;
    WorkList.clear();
    Randomize();
    (void)ForceDirs(ProgramDir + "ini");
    RemoveLeftovers({PlaylistPath(), LibraryPath(), ExclusionsPath(), FolderPath(), CountPath()});
    // Each file is tested right before it is read; a missing one keeps the field's value.
    if (FileExists(LibraryPath())) {
        state.library = LoadLines(LibraryPath());
    }
    if (FileExists(ExclusionsPath())) {
        state.exclusions = LoadText(ExclusionsPath());
    }
    if (FileExists(FolderPath())) {
        (void)LoadFirstEntry(FolderPath(), state.folder);
    }
    if (FileExists(CountPath())) {
        (void)LoadFirstEntry(CountPath(), state.count);
    }
}
