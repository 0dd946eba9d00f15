#include "pathtable.h"

#include "platform.h"

#include <functional>
#include <vector>

namespace {

constexpr std::string_view CrLf = "\r\n";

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

PathTable
PathTable::Gather(const PathTable& source, std::span<const std::pair<size_type, size_type>> runs,
                  const std::function<void(size_type, const std::function<void(size_type)>&)>& copyParts) {
    // Parts of about this many bytes, made of pieces of runs: enough of them to keep every core
    // busy even when one run is all of the table.
    constexpr std::size_t partBytes = std::size_t{1} << 20;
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

bool PathTable::LineReader::Feed(std::string_view slice) {
    const char* p = slice.data();
    const char* end = Find(p, p + slice.size(), '\0');
    const bool whole = end == p + slice.size();
    if (p < end) {
        if (afterCr_ && *p == '\n') {
            ++p; // the second half of a CR LF cut by the slice's edge
        }
        afterCr_ = false;
    }
    // The bytes from run_ on go into the table as they are while every break is a CR LF; any
    // other break ends the run and is stored as CR LF.
    run_ = p;
    const char* cr = Find(p, end, '\r');
    const char* lf = Find(p, end, '\n');
    while (cr != end || lf != end) {
        if (cr + 1 == lf && lf != end) {
            p = lf + 1;
            table_.ends_.PushBack(table_.text_.size() + static_cast<std::size_t>(p - run_));
            cr = Find(p, end, '\r');
            lf = Find(p, end, '\n');
            continue;
        }
        const char* const lone = std::min(cr, lf);
        EndEntry(static_cast<std::size_t>(lone - run_));
        afterCr_ = whole && lone == cr && lone + 1 == end;
        p = run_ = lone + 1;
        if (lone == cr) {
            cr = Find(p, end, '\r');
        } else {
            lf = Find(p, end, '\n');
        }
    }
    table_.text_.Append(run_, static_cast<std::size_t>(end - run_));
    return whole;
}

void PathTable::LineReader::EndEntry(std::size_t runBytes) {
    table_.text_.Append(run_, runBytes);
    table_.text_.Append(CrLf.data(), CrLf.size());
    table_.ends_.PushBack(table_.text_.size());
}

void PathTable::LineReader::Finish() {
    if (table_.text_.size() > table_.Begin(table_.size())) {
        run_ = nullptr;
        EndEntry(0);
    }
}

PathTable PathTable::FromLines(std::string_view text) {
    PathTable table;
    // Most text is CR LF already: the block is about the text's size.
    table.text_.Reserve(text.size() + 2);
    LineReader reader(table);
    reader.Feed(text);
    reader.Finish();
    return table;
}
