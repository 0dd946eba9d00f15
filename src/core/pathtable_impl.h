#pragma once

// The path table's routines for any offset word, for the files that make a table of one:
// pathtable.cpp the program's, a test a narrow one.

#include "pathtable.h"

#include <functional>
#include <vector>

namespace pathtable_detail {

inline constexpr std::string_view CrLf = "\r\n";
// Text is read in parts of about this size: enough of them to keep every core busy.
inline constexpr std::size_t partBytes = std::size_t{1} << 20;
// Room for a text from this size on is touched on every core before the text comes.
inline constexpr std::size_t touchedFrom = std::size_t{16} << 20;
inline constexpr std::size_t pageBytes = 4096;

// Where c first lies in [from, end), or end.
inline const char* Find(const char* from, const char* end, char c) {
    const void* at = std::memchr(from, c, static_cast<std::size_t>(end - from));
    return at == nullptr ? end : static_cast<const char*>(at);
}

// Writes a byte into every page of [from, from + bytes), making fresh pages real.
inline void TouchPages(char* from, std::size_t bytes) {
    for (std::size_t at = 0; at < bytes; at += pageBytes) {
        from[at] = 0;
    }
}

// The breaks of text[begin, end) whose last byte lies in [from, to), and how many of them are
// not CR LF.
struct Breaks {
    std::size_t all = 0;
    std::size_t lone = 0;
};
Breaks CountBreaks(const char* text, std::size_t begin, std::size_t end, std::size_t from, std::size_t to);

// Turns every break of text[begin, end) that is not CR LF into one, in place, from the back:
// the text grows by lone bytes, which must be room already.
void MakeCrLf(char* text, std::size_t begin, std::size_t end, std::size_t lone);

} // namespace pathtable_detail

template <class Word> void pathtable_detail::Lines<Word>::Append(std::string_view entry) {
    const char* const old = text.data();
    const bool inside = old != nullptr && std::less_equal<>()(old, entry.data()) &&
                        std::less<>()(entry.data(), old + text.size());
    const std::size_t at = inside ? static_cast<std::size_t>(entry.data() - old) : 0;
    if (count % markEvery == 0) {
        marks.PushBack(text.size());
    }
    char* const to = text.Extend(entry.size() + CrLf.size());
    if (!entry.empty()) {
        // The room may have moved the block the entry is a view of.
        std::memcpy(to, inside ? text.data() + at : entry.data(), entry.size());
    }
    std::memcpy(to + entry.size(), CrLf.data(), CrLf.size());
    ++count;
}

template <class Word> void pathtable_detail::Lines<Word>::Truncate(std::size_t lines) noexcept {
    if (lines < count) {
        text.Truncate(Begin(lines));
        marks.Truncate((lines + markEvery - 1) / markEvery);
        count = lines;
    }
}

template <class Word> BasicPathTable<Word>::BasicPathTable(std::initializer_list<std::string_view> entries) {
    std::size_t bytes = 0;
    for (const std::string_view entry : entries) {
        bytes += entry.size();
    }
    reserve(entries.size(), bytes);
    for (const std::string_view entry : entries) {
        push_back(entry);
    }
}

template <class Word> BasicPathTable<Word>::BasicPathTable(size_type count, std::string_view entry) {
    reserve(count, count * entry.size());
    for (size_type i = 0; i < count; ++i) {
        push_back(entry);
    }
}

template <class Word> std::string_view BasicPathTable<Word>::at(size_type i) const {
    if (i >= size()) {
        throw std::out_of_range("PathTable::at");
    }
    return (*this)[i];
}

template <class Word> pathtable_detail::Lines<Word>& BasicPathTable<Word>::Own() {
    if (lines_ == nullptr) {
        lines_ = std::make_shared<pathtable_detail::Lines<Word>>();
    } else if (!OwnsBlock()) {
        auto own = std::make_shared<pathtable_detail::Lines<Word>>();
        if (!selected_) {
            const std::string_view text = Text();
            own->text.Append(text.data(), text.size());
            own->marks = lines_->marks;
            own->marks.Truncate((size_ + pathtable_detail::Lines<Word>::markEvery - 1) /
                                pathtable_detail::Lines<Word>::markEvery);
            own->count = size_;
        } else {
            std::size_t bytes = 0;
            ForEachRun([&](std::string_view run) { bytes += run.size(); });
            own->text.Reserve(bytes);
            own->marks.Reserve(size_ / pathtable_detail::Lines<Word>::markEvery + 1);
            for (const std::string_view entry : *this) {
                own->Append(entry);
            }
        }
        lines_ = std::move(own);
        picked_ = {};
        selected_ = false;
    } else {
        // Entries dropped while the block was shared are dropped from it now.
        lines_->Truncate(size_);
    }
    return *lines_;
}

template <class Word> void BasicPathTable<Word>::push_back(std::string_view entry) {
    if (!entry.empty() && std::memchr(entry.data(), '\n', entry.size()) != nullptr) {
        throw std::invalid_argument("a line list entry cannot hold a line break");
    }
    // The entry may be a view into a selection's block, which Own lets go when it is the last
    // to hold it; a shared block stays where it is.
    const std::shared_ptr<pathtable_detail::Lines<Word>> keep = selected_ ? lines_ : nullptr;
    Own().Append(entry);
    ++size_;
}

template <class Word> void BasicPathTable<Word>::resize(size_type count) {
    if (count <= size()) {
        Truncate(count);
        return;
    }
    reserve(count, Own().text.size() - 2 * size());
    while (size() < count) {
        push_back({});
    }
}

template <class Word> void BasicPathTable<Word>::clear() noexcept {
    if (OwnsBlock()) {
        Truncate(0);
        return;
    }
    BasicPathTable().swap(*this);
}

template <class Word> void BasicPathTable<Word>::reserve(size_type entries) {
    Own().marks.Reserve(entries / pathtable_detail::Lines<Word>::markEvery + 1);
}

template <class Word> void BasicPathTable<Word>::reserve(size_type entries, size_type bytes) {
    pathtable_detail::Lines<Word>& lines = Own();
    lines.marks.Reserve(entries / pathtable_detail::Lines<Word>::markEvery + 1);
    lines.text.Reserve(bytes + 2 * entries);
}

template <class Word> void BasicPathTable<Word>::shrink_to_fit() {
    if (selected_) {
        picked_.ShrinkToFit();
    } else if (OwnsBlock()) {
        lines_->Truncate(size_);
        lines_->text.ShrinkToFit();
        lines_->marks.ShrinkToFit();
    }
}

template <class Word> std::size_t BasicPathTable<Word>::HeldBytes() const noexcept {
    if (lines_ == nullptr) {
        return 0;
    }
    return lines_->text.size() + sizeof(Word) * (lines_->marks.size() + (selected_ ? picked_.size() : 0));
}

template <class Word>
void BasicPathTable<Word>::AppendRange(const BasicPathTable& other, size_type first, size_type last) {
    if (first >= last) {
        return;
    }
    // Entries of this table itself are read from a copy: push_back may move the block.
    const BasicPathTable self = &other == this ? other : BasicPathTable();
    const BasicPathTable& source = &other == this ? self : other;
    reserve(size() + (last - first));
    for (auto it = source.begin() + static_cast<difference_type>(first);
         it != source.begin() + static_cast<difference_type>(last); ++it) {
        push_back(*it);
    }
}

template <class Word>
void BasicPathTable<Word>::AppendLines(std::string_view text, std::span<const std::uint32_t> starts) {
    if (starts.empty()) {
        return;
    }
    pathtable_detail::Lines<Word>& own = Own();
    const std::size_t base = own.text.size() - starts[0];
    constexpr std::size_t every = pathtable_detail::Lines<Word>::markEvery;
    for (std::size_t i = (every - own.count % every) % every; i < starts.size(); i += every) {
        own.marks.PushBack(base + starts[i]);
    }
    own.text.Append(text.data(), text.size());
    own.count += starts.size();
    size_ += starts.size();
}

template <class Word>
BasicPathTable<Word> BasicPathTable<Word>::Select(const BasicPathTable& source,
                                                  std::span<const std::pair<size_type, size_type>> runs,
                                                  const Parts& parts) {
    BasicPathTable table;
    size_type entries = 0;
    for (const auto& [first, last] : runs) {
        entries += last - first;
    }
    if (entries == 0) {
        return table;
    }
    if (!source.selected_ && runs.size() == 1 && runs[0].first == 0) {
        table = source;
        table.Truncate(runs[0].second);
        return table;
    }
    table.lines_ = source.lines_;
    table.MarkShared();
    table.selected_ = true;
    table.size_ = entries;
    // Pieces of runs of about the same number of entries, so that one run that is all of the
    // table still keeps every core busy.
    constexpr size_type pieceEntries = 4096;
    struct Piece {
        size_type first;
        size_type last;
        size_type at; // its first entry's place in the selection
    };
    std::vector<Piece> pieces;
    size_type at = 0;
    for (const auto& [first, last] : runs) {
        for (size_type from = first; from < last; from += std::min(pieceEntries, last - from)) {
            const size_type to = from + std::min(pieceEntries, last - from);
            pieces.push_back({from, to, at});
            at += to - from;
        }
    }
    const std::size_t lastBegin = source.EntryBegin(runs.back().second - 1);
    const auto find = [&](size_type piece, const auto& put) {
        const Piece& p = pieces[piece];
        auto it = source.begin() + static_cast<difference_type>(p.first);
        for (size_type i = p.first; i < p.last; ++i, ++it) {
            const std::string_view entry = *it;
            put(p.at + (i - p.first), static_cast<std::size_t>(entry.data() - source.lines_->text.data()));
        }
    };
    if (table.picked_.InPlaceUpTo(lastBegin)) {
        Word* const begins = table.picked_.ExtendInPlace(entries);
        const auto part = [&](size_type piece) {
            find(piece, [&](size_type i, std::size_t begin) { begins[i] = static_cast<Word>(begin); });
        };
        InParts(parts, pieces.size(), part);
    } else {
        table.picked_.Reserve(entries);
        for (size_type piece = 0; piece < pieces.size(); ++piece) {
            find(piece, [&](size_type, std::size_t begin) { table.picked_.PushBack(begin); });
        }
    }
    return table;
}

template <class Word>
BasicPathTable<Word>::Lookup::Lookup(const BasicPathTable& table, size_type reads, const Parts& parts)
    : table_(table) {
    constexpr size_type every = pathtable_detail::Lines<Word>::markEvery;
    // Without the lookup a read looks past half a mark's lines on the average; with it, each
    // line is looked past once.
    if (table.selected_ || table.empty() || reads < table.size() / (every / 2) ||
        !std::in_range<Word>(table.lines_->Begin(table.size()))) {
        return;
    }
    const pathtable_detail::Lines<Word>& lines = *table.lines_;
    begins_.resize(table.size() + 1);
    // Slices of marks, each found from its first mark on.
    constexpr size_type sliceMarks = 4096;
    const size_type marks = (table.size() + every - 1) / every;
    InParts(parts, (marks + sliceMarks - 1) / sliceMarks, [&](size_type slice) {
        const size_type first = slice * sliceMarks * every;
        const size_type last = std::min(table.size(), first + sliceMarks * every);
        std::size_t at = lines.marks[first / every];
        for (size_type i = first; i < last; ++i) {
            begins_[i] = static_cast<Word>(at);
            at = lines.LineFeedAfter(at) + 1;
        }
    });
    begins_[table.size()] = static_cast<Word>(lines.Begin(table.size()));
}

template <class Word>
BasicPathTable<Word> BasicPathTable<Word>::Gather(const BasicPathTable& source,
                                                  std::span<const std::uint32_t> picks, const Parts& parts) {
    // Slices of picks: first where each entry begins and how many bytes each slice takes, then
    // the copies, each slice at its own place in the new block.
    constexpr size_type slice = 4096;
    constexpr size_type every = pathtable_detail::Lines<Word>::markEvery;
    static_assert(slice % every == 0);
    const size_type slices = (picks.size() + slice - 1) / slice;
    const auto inParts = [&](const std::function<void(size_type)>& part) { InParts(parts, slices, part); };
    const Lookup lookup(source, picks.size(), parts);
    std::vector<std::size_t> sliceAt(slices + 1, 0);
    inParts([&](size_type s) {
        std::size_t bytes = 0;
        for (size_type i = s * slice; i < std::min(picks.size(), (s + 1) * slice); ++i) {
            bytes += lookup.Line(picks[i]).size();
        }
        sliceAt[s + 1] = bytes;
    });
    for (size_type s = 0; s < slices; ++s) {
        sliceAt[s + 1] += sliceAt[s];
    }
    BasicPathTable table;
    if (picks.empty()) {
        return table;
    }
    pathtable_detail::Lines<Word>& lines = table.Own();
    char* const text = lines.text.Extend(sliceAt[slices]);
    const size_type marks = (picks.size() + every - 1) / every;
    const bool inPlace = lines.marks.InPlaceUpTo(sliceAt[slices]);
    Word* const marksAt = inPlace ? lines.marks.ExtendInPlace(marks) : nullptr;
    inParts([&](size_type s) {
        std::size_t at = sliceAt[s];
        for (size_type i = s * slice; i < std::min(picks.size(), (s + 1) * slice); ++i) {
            const std::string_view line = lookup.Line(picks[i]);
            std::memcpy(text + at, line.data(), line.size());
            if (inPlace && i % every == 0) {
                marksAt[i / every] = static_cast<Word>(at);
            }
            at += line.size();
        }
    });
    if (!inPlace) {
        // Past four gibibytes: the marks found again, one at a time.
        std::size_t at = 0;
        for (size_type i = 0; i < picks.size(); ++i) {
            if (i % every == 0) {
                lines.marks.PushBack(at);
            }
            at = lines.LineFeedAfter(at) + 1;
        }
    }
    lines.count = picks.size();
    table.size_ = picks.size();
    return table;
}

template <class Word> void BasicPathTable<Word>::Truncate(size_type count) noexcept {
    if (count >= size_) {
        return;
    }
    if (selected_) {
        picked_.Truncate(count);
    } else if (OwnsBlock()) {
        lines_->Truncate(count);
    }
    size_ = count;
}

template <class Word>
BasicPathTable<Word>::LineReader::LineReader(BasicPathTable& into, Parts parts)
    : table_(into), lines_(into.Own()), parts_(std::move(parts)), start_(lines_.text.size()) {}

template <class Word>
void BasicPathTable<Word>::InParts(const Parts& parts, size_type count,
                                   const std::function<void(size_type)>& part) {
    if (parts && count > 1) {
        parts(count, part);
        return;
    }
    for (size_type i = 0; i < count; ++i) {
        part(i);
    }
}

template <class Word> bool BasicPathTable<Word>::LineReader::Reserve(std::size_t bytes) {
    pathtable_detail::Block<char>& text = lines_.text;
    // Room for a final CR LF too.
    if (bytes > std::numeric_limits<std::size_t>::max() - text.size() - 2) {
        return false;
    }
    try {
        text.Reserve(text.size() + bytes + 2);
    } catch (const std::bad_alloc&) {
        // Only a hint, perhaps a wrong one: the block grows as the text comes.
        return false;
    }
    expected_ = true;
    return true;
}

template <class Word> void BasicPathTable<Word>::LineReader::Expect(std::size_t bytes) {
    if (!Reserve(bytes)) {
        return;
    }
    pathtable_detail::Block<char>& text = lines_.text;
    // A fresh page costs most at its first touch, which the text coming in would make one page
    // at a time on one core: a million entries' 100 MiB took 55 ms so, 12 ms on 15 cores.
    if (bytes >= pathtable_detail::touchedFrom) {
        char* const room = text.data() + text.size();
        InParts(parts_, (bytes + pathtable_detail::partBytes - 1) / pathtable_detail::partBytes,
                [&](size_type part) {
                    const std::size_t from = part * pathtable_detail::partBytes;
                    pathtable_detail::TouchPages(room + from,
                                                 std::min(bytes - from, pathtable_detail::partBytes));
                });
    }
}

template <class Word> bool BasicPathTable<Word>::LineReader::Feed(std::string_view slice) {
    if (ended_) {
        return false;
    }
    const char* const end = pathtable_detail::Find(slice.data(), slice.data() + slice.size(), '\0');
    lines_.text.Append(slice.data(), static_cast<std::size_t>(end - slice.data()));
    ended_ = end != slice.data() + slice.size();
    return !ended_;
}

template <class Word>
std::size_t BasicPathTable<Word>::LineReader::FeedFrom(std::size_t bytes, const ReadAt& read) {
    if (ended_ || bytes == 0 || !Reserve(bytes)) {
        return 0;
    }
    // Each part is read where it belongs on a core of its own, its fresh pages touched first
    // (the system's copy into untouched pages took twice as long), and looked through for a zero
    // byte while it is still in that core's cache.
    constexpr std::size_t none = std::numeric_limits<std::size_t>::max();
    const std::size_t partCount = (bytes + pathtable_detail::partBytes - 1) / pathtable_detail::partBytes;
    std::vector<std::size_t> got(partCount);
    std::vector<std::size_t> zero(partCount, none);
    char* const room = lines_.text.data() + lines_.text.size();
    InParts(parts_, partCount, [&](size_type part) {
        const std::size_t from = part * pathtable_detail::partBytes;
        const std::size_t count = std::min(bytes - from, pathtable_detail::partBytes);
        pathtable_detail::TouchPages(room + from, count);
        got[part] = std::min(read(room + from, count, from), count);
        const char* const end = room + from + got[part];
        if (const char* const at = pathtable_detail::Find(room + from, end, '\0'); at != end) {
            zero[part] = static_cast<std::size_t>(at - room);
        }
    });
    // The text is the parts up to the first that came short or held a zero byte.
    std::size_t taken = 0;
    for (std::size_t part = 0; part < partCount; ++part) {
        if (zero[part] != none) {
            taken = zero[part];
            ended_ = true;
            break;
        }
        taken += got[part];
        if (got[part] != std::min(bytes - part * pathtable_detail::partBytes, pathtable_detail::partBytes)) {
            break;
        }
    }
    (void)lines_.text.Extend(taken);
    return taken;
}

template <class Word> void BasicPathTable<Word>::LineReader::Finish() {
    pathtable_detail::Block<char>& text = lines_.text;
    const auto partsOf = [&] {
        return (text.size() - start_ + pathtable_detail::partBytes - 1) / pathtable_detail::partBytes;
    };
    const auto partRange = [&](size_type part) {
        return std::pair{start_ + part * pathtable_detail::partBytes,
                         std::min(text.size(), start_ + (part + 1) * pathtable_detail::partBytes)};
    };
    std::vector<pathtable_detail::Breaks> breaks(partsOf());
    const auto count = [&] {
        InParts(parts_, breaks.size(), [&](size_type part) {
            const auto [from, to] = partRange(part);
            breaks[part] = pathtable_detail::CountBreaks(text.data(), start_, text.size(), from, to);
        });
    };
    count();
    std::size_t lone = 0;
    for (const pathtable_detail::Breaks& part : breaks) {
        lone += part.lone;
    }
    if (lone != 0) {
        const std::size_t end = text.size();
        (void)text.Extend(lone);
        pathtable_detail::MakeCrLf(text.data(), start_, end, lone);
        breaks.resize(partsOf());
        count();
    }
    if (text.size() > start_ && text[text.size() - 1] != '\n') {
        text.Append(pathtable_detail::CrLf.data(), pathtable_detail::CrLf.size());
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

    // Every break is a CR LF now: each entry ends just past an LF. Marks go where lines
    // markEvery apart begin, counted from the table's first line.
    constexpr std::size_t every = pathtable_detail::Lines<Word>::markEvery;
    std::vector<size_type> firsts(breaks.size());
    const size_type before = lines_.count;
    size_type entries = 0;
    for (std::size_t part = 0; part < breaks.size(); ++part) {
        firsts[part] = before + entries;
        entries += breaks[part].all;
    }
    if (entries == 0) {
        return;
    }
    const size_type marksBefore = lines_.marks.size();
    const size_type marks = (before + entries + every - 1) / every - marksBefore;
    // Calls mark(k, at) for the k-th new mark, which lies at at, in the part.
    const auto each = [&](size_type part, const auto& mark) {
        const auto [from, to] = partRange(part);
        const char* const data = text.data();
        size_type line = firsts[part];
        if (part == 0 && line % every == 0) {
            mark(line / every - marksBefore, start_);
        }
        for (const char* lf = pathtable_detail::Find(data + from, data + to, '\n'); lf != data + to;
             lf = pathtable_detail::Find(lf + 1, data + to, '\n')) {
            ++line;
            if (line % every == 0 && line < before + entries) {
                mark(line / every - marksBefore, static_cast<std::size_t>(lf + 1 - data));
            }
        }
    };
    if (lines_.marks.InPlaceUpTo(text.size())) {
        Word* const at = lines_.marks.ExtendInPlace(marks);
        InParts(parts_, breaks.size(), [&](size_type part) {
            each(part, [&](size_type k, std::size_t offset) { at[k] = static_cast<Word>(offset); });
        });
    } else {
        for (size_type part = 0; part < breaks.size(); ++part) {
            each(part, [&](size_type, std::size_t offset) { lines_.marks.PushBack(offset); });
        }
    }
    lines_.count += entries;
    table_.size_ += entries;
}

template <class Word> BasicPathTable<Word> BasicPathTable<Word>::FromLines(std::string_view text) {
    BasicPathTable table;
    LineReader reader(table);
    // Most text is CR LF already: the block is about the text's size.
    reader.Expect(text.size());
    reader.Feed(text);
    reader.Finish();
    return table;
}
