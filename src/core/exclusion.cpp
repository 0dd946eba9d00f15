#include "exclusion.h"

#include "mystr.h"
#include "mysys.h"
#include "threads.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <utility>

PathTable ExclusionRows(std::string_view text) {
    return ParseLines(text);
}

// Every row is searched at once: an automaton over the byte classes the rows use, one step per
// byte of a path however many rows there are. The states nearest the start, where a path spends
// nearly all its bytes, have a full table row each; the deeper ones keep only their own edges and
// fall back along their failure links, so the tables stay small at any row count.
struct ExclusionFilter::Automaton {
    // A transition is a table state's row (its number times classes), a deep state as -2 - its
    // number, or Match: any state that completes a row, none of which is ever left.
    static constexpr std::int32_t Match = -1;
    static constexpr std::size_t tableCells = std::size_t{1} << 16;

    struct State {
        std::int32_t firstChild = 0; // the children are numbered one after another
        std::uint16_t children = 0;
        std::uint16_t byteClass = 0; // of the edge that leads here
        std::int32_t fail = 0;       // the longest proper suffix that is a state, by number
        bool match = false;
    };

    std::array<std::uint16_t, 256> byteClass{}; // class 0: bytes no row holds
    std::size_t classes = 1;
    std::size_t tableStates = 0;
    std::vector<std::int32_t> table;
    std::vector<State> states; // breadth first: parents, and shorter suffixes, come first

    explicit Automaton(const std::vector<std::string>& patterns) {
        for (const std::string& row : patterns) {
            for (const char c : row) {
                auto& cls = byteClass[static_cast<unsigned char>(c)];
                if (cls == 0) {
                    cls = static_cast<std::uint16_t>(classes++);
                }
            }
        }
        Number(Trie(patterns));
        Link();
    }

    [[nodiscard]] std::int32_t Encode(std::size_t state) const {
        if (states[state].match) {
            return Match;
        }
        return state < tableStates ? static_cast<std::int32_t>(state * classes)
                                   : -2 - static_cast<std::int32_t>(state);
    }

    [[nodiscard]] std::int32_t DeepStep(std::int32_t from, std::size_t cls) const {
        if (cls == 0) {
            return 0;
        }
        auto state = static_cast<std::size_t>(-2 - from);
        for (;;) {
            const State& s = states[state];
            const auto first = static_cast<std::size_t>(s.firstChild);
            for (std::size_t child = first; child < first + s.children; ++child) {
                if (states[child].byteClass == cls) {
                    return Encode(child);
                }
            }
            state = static_cast<std::size_t>(s.fail);
            if (state < tableStates) {
                return table[state * classes + cls];
            }
        }
    }

private:
    struct TrieNode {
        std::int32_t firstChild = -1;
        std::int32_t sibling = -1;
        std::uint16_t byteClass = 0;
        bool end = false;
    };

    [[nodiscard]] std::vector<TrieNode> Trie(const std::vector<std::string>& patterns) const {
        std::size_t bytes = 1;
        for (const std::string& row : patterns) {
            bytes += row.size();
        }
        std::vector<TrieNode> nodes(1);
        nodes.reserve(bytes);
        for (const std::string& row : patterns) {
            std::size_t node = 0;
            for (const char c : row) {
                if (nodes[node].end) {
                    break; // a shorter row already matches here
                }
                const std::uint16_t cls = byteClass[static_cast<unsigned char>(c)];
                std::int32_t child = nodes[node].firstChild;
                while (child >= 0 && nodes[static_cast<std::size_t>(child)].byteClass != cls) {
                    child = nodes[static_cast<std::size_t>(child)].sibling;
                }
                if (child < 0) {
                    child = static_cast<std::int32_t>(nodes.size());
                    TrieNode added;
                    added.sibling = nodes[node].firstChild;
                    added.byteClass = cls;
                    nodes[node].firstChild = child;
                    nodes.push_back(added);
                }
                node = static_cast<std::size_t>(child);
            }
            nodes[node].end = true;
        }
        return nodes;
    }

    // Breadth-first numbers, so that each state's children lie side by side.
    void Number(const std::vector<TrieNode>& trie) {
        if (trie.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max() / 2)) {
            throw std::length_error("exclusion rows too long");
        }
        std::vector<std::int32_t> order(1, 0);
        order.reserve(trie.size());
        states.resize(trie.size());
        for (std::size_t head = 0; head < order.size(); ++head) {
            const TrieNode& node = trie[static_cast<std::size_t>(order[head])];
            State& state = states[head];
            state.firstChild = static_cast<std::int32_t>(order.size());
            state.match = node.end;
            for (std::int32_t child = node.firstChild; child >= 0;
                 child = trie[static_cast<std::size_t>(child)].sibling) {
                states[order.size()].byteClass = trie[static_cast<std::size_t>(child)].byteClass;
                order.push_back(child);
                ++state.children;
            }
        }
        tableStates = std::min(states.size(), std::max<std::size_t>(1, tableCells / classes));
    }

    // Where the automaton goes from a state on a class, by state numbers, while linking.
    [[nodiscard]] std::size_t Go(std::size_t state, std::size_t cls) const {
        for (;;) {
            if (state < tableStates) {
                return static_cast<std::size_t>(table[state * classes + cls]);
            }
            const State& s = states[state];
            const auto first = static_cast<std::size_t>(s.firstChild);
            for (std::size_t child = first; child < first + s.children; ++child) {
                if (states[child].byteClass == cls) {
                    return child;
                }
            }
            state = static_cast<std::size_t>(s.fail);
        }
    }

    // The failure links and the table rows, breadth first: everything a state's links need
    // belongs to shallower states, which are done by then. The rows hold state numbers until
    // every state is linked, and their encoded form after.
    void Link() {
        table.assign(tableStates * classes, 0);
        for (std::size_t state = 0; state < states.size(); ++state) {
            const State& s = states[state];
            const auto first = static_cast<std::size_t>(s.firstChild);
            if (state < tableStates) {
                std::int32_t* const row = table.data() + state * classes;
                if (state != 0) {
                    std::copy_n(table.data() + static_cast<std::size_t>(s.fail) * classes, classes, row);
                }
                for (std::size_t child = first; child < first + s.children; ++child) {
                    row[states[child].byteClass] = static_cast<std::int32_t>(child);
                }
            }
            for (std::size_t child = first; child < first + s.children; ++child) {
                State& c = states[child];
                const std::size_t fail = state == 0 ? 0 : Go(static_cast<std::size_t>(s.fail), c.byteClass);
                c.fail = static_cast<std::int32_t>(fail);
                c.match = c.match || states[fail].match;
            }
        }
        for (std::int32_t& cell : table) {
            cell = Encode(static_cast<std::size_t>(cell));
        }
    }
};

ExclusionFilter::ExclusionFilter(const PathTable& rows) {
    std::vector<std::string> patterns;
    for (const std::string_view row : rows) {
        std::string pattern = TrimStr(UpStr(row));
        if (!pattern.empty()) {
            patterns.push_back(std::move(pattern));
        }
    }
    if (!patterns.empty()) {
        automaton_ = std::make_unique<const Automaton>(patterns);
    }
}

ExclusionFilter::~ExclusionFilter() = default;

bool ExclusionFilter::Drops(std::string_view path) const {
    return Drops(path, cursor_);
}

namespace {

// How many bytes a and b share from their start.
std::size_t SharedLength(std::string_view a, std::string_view b) {
    const std::size_t limit = std::min(a.size(), b.size());
    std::size_t i = 0;
    for (; i + 8 <= limit; i += 8) {
        std::uint64_t x = 0;
        std::uint64_t y = 0;
        std::memcpy(&x, a.data() + i, 8);
        std::memcpy(&y, b.data() + i, 8);
        if (x != y) {
            break;
        }
    }
    while (i < limit && a[i] == b[i]) {
        ++i;
    }
    return i;
}

} // namespace

bool ExclusionFilter::Drops(std::string_view path, Cursor& cursor) const {
    if (!automaton_) {
        return false;
    }
    // A row never starts or ends in a blank, so it matches the trimmed path exactly when it
    // matches the untrimmed one; trimming only saves the steps.
    const std::string_view text = TrimView(path);
    // Most paths share their folder with the previous one: start from the state at the end
    // of the shared part, less its last byte, which may fold otherwise (unless both end there).
    const std::size_t same = SharedLength(text, cursor.previous);
    std::size_t shared = same == text.size() && same == cursor.previous.size() ? same : same - (same != 0);
    shared = std::min(shared, cursor.states.size() - 1);
    cursor.previous.assign(text);
    if (cursor.matchedAt != 0 && cursor.matchedAt <= shared) {
        cursor.states.resize(cursor.matchedAt + 1);
        return true;
    }
    cursor.matchedAt = 0;
    // Folding starts a byte early: the first new byte may be the second half of a letter.
    const std::size_t from = shared - (shared != 0);
    UpStrInto(text.substr(from), cursor.folded);
    cursor.states.resize(text.size() + 1);
    std::int32_t* const after = cursor.states.data();
    const char* const folded = cursor.folded.data();
    const Automaton& a = *automaton_;
    const std::int32_t* const table = a.table.data();
    std::int32_t state = after[shared];
    for (std::size_t i = shared; i < text.size(); ++i) {
        const std::size_t cls = a.byteClass[static_cast<unsigned char>(folded[i - from])];
        state = state >= 0 ? table[static_cast<std::size_t>(state) + cls] : a.DeepStep(state, cls);
        if (state == Automaton::Match) {
            // The matching state stands in so that a path sharing this much drops at once.
            after[i + 1] = state;
            cursor.states.resize(i + 2);
            cursor.matchedAt = i + 1;
            return true;
        }
        after[i + 1] = state;
    }
    return false;
}

namespace {

using Run = std::pair<std::size_t, std::size_t>;

// The runs of paths first to last that the filter keeps.
std::vector<Run> KeptRuns(const ExclusionFilter& filter, const PathTable& paths, std::size_t first,
                          std::size_t last, ExclusionFilter::Cursor& cursor) {
    std::vector<Run> kept;
    auto path = paths.begin() + static_cast<std::ptrdiff_t>(first);
    for (std::size_t i = first; i < last; ++i, ++path) {
        if (filter.Drops(*path, cursor)) {
            continue;
        }
        if (!kept.empty() && kept.back().second == i) {
            ++kept.back().second;
        } else {
            kept.emplace_back(i, i + 1);
        }
    }
    return kept;
}

std::size_t EntriesIn(const std::vector<Run>& runs) {
    std::size_t entries = 0;
    for (const auto& [first, last] : runs) {
        entries += last - first;
    }
    return entries;
}

} // namespace

PathTable FilterPaths(const PathTable& paths, const PathTable& rows,
                      const std::function<void(std::size_t)>& progress) {
    // Slices small enough for the counter to move often, large enough to cost nothing to hand out.
    constexpr std::size_t sliceSize = 4096;
    const ExclusionFilter filter(rows);
    if (filter.KeepsAll()) {
        PathTable kept = paths; // shares the block
        if (progress) {
            progress(kept.size());
        }
        return kept;
    }
    const std::size_t slices = (paths.size() + sliceSize - 1) / sliceSize;
    const std::size_t threads = ThreadsFor(slices);
    std::vector<std::vector<Run>> kept(slices);
    std::vector<ExclusionFilter::Cursor> cursors(threads);
    std::atomic<std::size_t> keptSoFar{0};
    ForEachOnThreads(
        slices, threads,
        [&](std::size_t slice, std::size_t thread) {
            // Kept in a local first: slices side by side share cache lines between threads.
            std::vector<Run> runs =
                KeptRuns(filter, paths, slice * sliceSize, std::min(paths.size(), (slice + 1) * sliceSize),
                         cursors[thread]);
            keptSoFar += EntriesIn(runs);
            kept[slice] = std::move(runs);
        },
        [&] {
            if (progress) {
                progress(keptSoFar);
            }
        });

    std::vector<Run> runs;
    for (const std::vector<Run>& slice : kept) {
        runs.insert(runs.end(), slice.begin(), slice.end());
    }
    // The library shares the paths' block: a million kept paths cost four bytes each.
    PathTable library = PathTable::Select(paths, runs, InPartsOnThreads);
    if (progress) {
        progress(library.size());
    }
    return library;
}
