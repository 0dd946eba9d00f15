/*
 * Resizes and frees the tables' memory blocks, and holds the two steps that make line breaks
 * uniform. CountBreaks finds how many breaks are a single byte; MakeCrLf needs exactly that
 * number, and as many spare bytes after the text, to widen them in place.
 */
#include "pathtable_impl.h"
#include "platform.h"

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

// A pair counts where its LF lies, and neighbours are looked up across from and to, so parts add
// up: "a\r\nb" cut inside the pair gives 0, then 1.
pathtable_detail::Breaks pathtable_detail::CountBreaks(const char* text, std::size_t begin, std::size_t end,
                                                       std::size_t from, std::size_t to) {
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

// Runs backwards so that no unread byte is overwritten: "a\nb" with lone 1 fills places 3 down to
// 0.
void pathtable_detail::MakeCrLf(char* text, std::size_t begin, std::size_t end, std::size_t lone) {
    std::size_t to = end + lone;
    // Needed because text[at + 1] may already be overwritten.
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

template struct pathtable_detail::Lines<std::uint32_t>;
template class BasicPathTable<std::uint32_t>;
