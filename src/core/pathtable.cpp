#include "pathtable.h"

#include "platform.h"

#include <functional>
#include <vector>

namespace {

constexpr std::string_view CrLf = "\r\n";
// Text is read in parts of about this size: enough of them to keep every core busy.
constexpr std::size_t partBytes = std::size_t{1} << 20;

const char* Find(const char* from, const char* end, char c) {
    const void* at = std::memchr(from, c, static_cast<std::size_t>(end - from));
    return at == nullptr ? end : static_cast<const char*>(at);
}

} // namespace

void* pathtable_detail::Reallocate(void* block, std::size_t oldBytes, std::size_t newBytes) {
    void* const moved = platform::ResizeBlock(block, oldBytes, newBytes);
    if (moved == nullptr && newBytes != 0) {
        throw std::bad_alloc();
    }
    return moved;
}

void pathtable_detail::Free(void* block, std::size_t bytes) noexcept {
    if (block != nullptr) {
        (void)platform::ResizeBlock(block, bytes, 0);
    }
}

PathTable::PathTable(std::initializer_list<std::string_view> entries) {
    std::size_t bytes = 0;
    for (const std::string_view entry : entries) {
        bytes += entry.size();
    }
    reserve(entries.size(), bytes);
    for (const std::string_view entry : entries) {
        push_back(entry);
    }
}

PathTable::PathTable(size_type count, std::string_view entry) {
    reserve(count, count * entry.size());
    for (size_type i = 0; i < count; ++i) {
        push_back(entry);
    }
}

std::string_view PathTable::at(size_type i) const {
    if (i >= size()) {
        throw std::out_of_range("PathTable::at");
    }
    return (*this)[i];
}

void PathTable::push_back(std::string_view entry) {
    const char* const old = text_.data();
    const bool inside = old != nullptr && std::less_equal<>()(old, entry.data()) &&
                        std::less<>()(entry.data(), old + text_.size());
    const std::size_t at = inside ? static_cast<std::size_t>(entry.data() - old) : 0;
    char* const to = text_.Extend(entry.size() + CrLf.size());
    if (!entry.empty()) {
        // The room may have moved the block the entry is a view of.
        std::memcpy(to, inside ? text_.data() + at : entry.data(), entry.size());
    }
    std::memcpy(to + entry.size(), CrLf.data(), CrLf.size());
    ends_.PushBack(text_.size());
}

void PathTable::resize(size_type count) {
    if (count <= size()) {
        Truncate(count);
        return;
    }
    reserve(count, Text().size() - 2 * size());
    while (size() < count) {
        push_back({});
    }
}

void PathTable::reserve(size_type entries, size_type bytes) {
    ends_.Reserve(entries);
    text_.Reserve(bytes + 2 * entries);
}

void PathTable::shrink_to_fit() {
    text_.ShrinkToFit();
    ends_.ShrinkToFit();
}

bool operator==(const PathTable& a, const PathTable& b) noexcept {
    return a.ends_ == b.ends_ && a.Text() == b.Text();
}

void PathTable::AppendRange(const PathTable& other, size_type first, size_type last) {
    if (first >= last) {
        return;
    }
    const std::string_view lines = other.Lines(first, last);
    const std::size_t shift = text_.size() - other.Begin(first);
    ends_.Reserve(size() + (last - first));
    text_.Append(lines.data(), lines.size());
    for (size_type i = first; i < last; ++i) {
        ends_.PushBack(other.ends_[i] + shift);
    }
}

PathTable PathTable::Gather(const PathTable& source, std::span<const std::pair<size_type, size_type>> runs,
                            const Parts& copyParts) {
    // Parts of about partBytes, made of pieces of runs, so that one run that is all of the table
    // still keeps every core busy.
    constexpr size_type pieceEntries = 4096;
    struct Piece {
        size_type first;
        size_type last;
        std::size_t at; // where its bytes go
    };
    std::vector<Piece> pieces;
    std::vector<std::size_t> partStarts;
    std::size_t entries = 0;
    std::size_t bytes = 0;
    std::size_t partAt = 0;
    for (const auto& [first, last] : runs) {
        for (size_type from = first; from < last; from += std::min(pieceEntries, last - from)) {
            const size_type to = from + std::min(pieceEntries, last - from);
            if (partStarts.empty() || bytes - partAt >= partBytes) {
                partStarts.push_back(pieces.size());
                partAt = bytes;
            }
            pieces.push_back({from, to, bytes});
            entries += to - from;
            bytes += source.Lines(from, to).size();
        }
    }
    partStarts.push_back(pieces.size());

    PathTable table;
    table.ends_.Reserve(entries);
    char* const text = table.text_.Extend(bytes);
    for (const Piece& piece : pieces) {
        const std::size_t shift = piece.at - source.Begin(piece.first);
        for (size_type i = piece.first; i < piece.last; ++i) {
            table.ends_.PushBack(source.ends_[i] + shift);
        }
    }
    copyParts(partStarts.size() - 1, [&](size_type part) {
        for (std::size_t p = partStarts[part]; p < partStarts[part + 1]; ++p) {
            const std::string_view lines = source.Lines(pieces[p].first, pieces[p].last);
            std::memcpy(text + pieces[p].at, lines.data(), lines.size());
        }
    });
    return table;
}

void PathTable::Truncate(size_type count) noexcept {
    if (count < size()) {
        text_.Truncate(Begin(count));
        ends_.Truncate(count);
    }
}

void PathTable::LineReader::InParts(size_type count, const std::function<void(size_type)>& part) const {
    if (parts_ && count > 1) {
        parts_(count, part);
        return;
    }
    for (size_type i = 0; i < count; ++i) {
        part(i);
    }
}

void PathTable::LineReader::Expect(std::size_t bytes) {
    pathtable_detail::Block<char>& text = table_.text_;
    // Room for a final CR LF too.
    if (bytes > std::numeric_limits<std::size_t>::max() - text.size() - 2) {
        return;
    }
    try {
        text.Reserve(text.size() + bytes + 2);
    } catch (const std::bad_alloc&) {
        // Only a hint, perhaps a wrong one: the block grows as the text comes.
        return;
    }
    expected_ = true;
}

bool PathTable::LineReader::Feed(std::string_view slice) {
    if (ended_) {
        return false;
    }
    const char* const end = Find(slice.data(), slice.data() + slice.size(), '\0');
    table_.text_.Append(slice.data(), static_cast<std::size_t>(end - slice.data()));
    ended_ = end != slice.data() + slice.size();
    return !ended_;
}

namespace {

// The breaks of text[begin, end) whose last byte lies in [from, to), and how many of them are
// not CR LF.
struct Breaks {
    std::size_t all = 0;
    std::size_t lone = 0;
};
Breaks CountBreaks(const char* text, std::size_t begin, std::size_t end, std::size_t from, std::size_t to) {
    Breaks breaks;
    const char* const stop = text + to;
    const char* cr = Find(text + from, stop, '\r');
    const char* lf = Find(text + from, stop, '\n');
    while (cr != stop || lf != stop) {
        if (lf < cr) {
            ++breaks.all;
            if (lf == text + begin || lf[-1] != '\r') {
                ++breaks.lone;
            }
            lf = Find(lf + 1, stop, '\n');
        } else {
            // A CR that an LF follows ends with that LF.
            if (cr + 1 == text + end || cr[1] != '\n') {
                ++breaks.all;
                ++breaks.lone;
            }
            cr = Find(cr + 1, stop, '\r');
        }
    }
    return breaks;
}

// Turns every break of text[begin, end) that is not CR LF into one, in place, from the back:
// the text grows by lone bytes, which must be room already.
void MakeCrLf(char* text, std::size_t begin, std::size_t end, std::size_t lone) {
    std::size_t to = end + lone;
    char next = 0; // the byte after the one being moved, as it was
    for (std::size_t at = end; at-- > begin;) {
        const char c = text[at];
        const bool loneBreak = (c == '\n' && (at == begin || text[at - 1] != '\r')) ||
                               (c == '\r' && (at + 1 == end || next != '\n'));
        if (loneBreak) {
            text[--to] = '\n';
            text[--to] = '\r';
        } else {
            text[--to] = c;
        }
        next = c;
    }
}

} // namespace

void PathTable::LineReader::Finish() {
    pathtable_detail::Block<char>& text = table_.text_;
    const auto partsOf = [&] { return (text.size() - start_ + partBytes - 1) / partBytes; };
    const auto partRange = [&](size_type part) {
        return std::pair{start_ + part * partBytes, std::min(text.size(), start_ + (part + 1) * partBytes)};
    };
    std::vector<Breaks> breaks(partsOf());
    const auto count = [&] {
        InParts(breaks.size(), [&](size_type part) {
            const auto [from, to] = partRange(part);
            breaks[part] = CountBreaks(text.data(), start_, text.size(), from, to);
        });
    };
    count();
    std::size_t lone = 0;
    for (const Breaks& part : breaks) {
        lone += part.lone;
    }
    if (lone != 0) {
        const std::size_t end = text.size();
        (void)text.Extend(lone);
        MakeCrLf(text.data(), start_, end, lone);
        breaks.resize(partsOf());
        count();
    }
    if (text.size() > start_ && text[text.size() - 1] != '\n') {
        text.Append(CrLf.data(), CrLf.size());
        if (partRange(breaks.size() - 1).second < text.size()) {
            breaks.push_back({});
        }
        ++breaks.back().all;
    }

    // A text that ended early, at a zero byte or a file cut short, gives back the room it did
    // not take.
    if (expected_ && text.capacity() - text.size() > text.size() / 8) {
        text.ShrinkToFit();
    }

    // Every break is a CR LF now: each entry ends just past an LF.
    std::vector<size_type> firsts(breaks.size());
    size_type entries = 0;
    for (std::size_t part = 0; part < breaks.size(); ++part) {
        firsts[part] = entries;
        entries += breaks[part].all;
    }
    const auto each = [&](size_type part, const auto& take) {
        const auto [from, to] = partRange(part);
        const char* const data = text.data();
        for (const char* lf = Find(data + from, data + to, '\n'); lf != data + to;
             lf = Find(lf + 1, data + to, '\n')) {
            take(static_cast<std::size_t>(lf + 1 - data));
        }
    };
    if (entries == 0) {
        return;
    }
    if (table_.ends_.InPlaceUpTo(text.size())) {
        std::uint32_t* const ends = table_.ends_.ExtendInPlace(entries);
        InParts(breaks.size(), [&](size_type part) {
            size_type at = firsts[part];
            each(part, [&](std::size_t end) { ends[at++] = static_cast<std::uint32_t>(end); });
        });
    } else {
        for (size_type part = 0; part < breaks.size(); ++part) {
            each(part, [&](std::size_t end) { table_.ends_.PushBack(end); });
        }
    }
}

PathTable PathTable::FromLines(std::string_view text) {
    PathTable table;
    LineReader reader(table);
    // Most text is CR LF already: the block is about the text's size.
    reader.Expect(text.size());
    reader.Feed(text);
    reader.Finish();
    return table;
}
