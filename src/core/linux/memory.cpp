// Growable blocks on Linux: a large block is a mapping of its own, aligned to 2 MiB, that grows
// by moving its page tables to a larger mapping. Small blocks are the C library's.
//
// The blocks keep to 4 KiB pages: after 6 s idle, the first touch of 100 MiB took 260-400 ms
// on 2 MiB pages against 50-65 ms on 4 KiB ones (15 cores), and the program starts from idle.
//
// A large block's pages are given back on every core before it is unmapped: 100 MiB took
// 16-28 ms on one core, 7.5 ms on 15.

#include "platform.h"
#include "threads.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <sys/mman.h>

namespace platform {

namespace {

// Once large blocks have been freed, the C library raises the room it keeps unreturned at the
// top of each thread's heap: every rescan of a million files then left 20-25 MiB more
// resident, up to 100 MiB. A fixed threshold returns what the walk's threads free.
[[maybe_unused]] const bool heapTrimmed = ::mallopt(M_TRIM_THRESHOLD, 128 << 10) != 0;

// Mappings aligned to this move by whole page tables as they grow.
constexpr std::size_t largePage = std::size_t{2} << 20;
// Below this the C library's blocks grow cheaply enough.
constexpr std::size_t mappedFrom = std::size_t{16} << 20;

bool Mapped(std::size_t bytes) {
    return bytes >= mappedFrom;
}

std::size_t Rounded(std::size_t bytes) {
    return (bytes + largePage - 1) / largePage * largePage;
}

// A mapping of bytes (whole large pages), on small pages.
void* MapAligned(std::size_t bytes) {
    const std::size_t span = bytes + largePage;
    void* const mapped = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) {
        return nullptr;
    }
    const auto start = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t at = (start + largePage - 1) / largePage * largePage;
    if (at > start) {
        ::munmap(mapped, at - start);
    }
    if (start + span > at + bytes) {
        ::munmap(reinterpret_cast<void*>(at + bytes), start + span - (at + bytes));
    }
    // Only a hint: a system without large pages has nothing to switch off.
    (void)::madvise(reinterpret_cast<void*>(at), bytes, MADV_NOHUGEPAGE);
    return reinterpret_cast<void*>(at);
}

// The pages of a block given back from this size on are given back in parts on every core.
constexpr std::size_t releasedInPartsFrom = std::size_t{32} << 20;
constexpr std::size_t releasePart = std::size_t{1} << 20;

void Unmap(void* block, std::size_t bytes) noexcept {
    if (bytes >= releasedInPartsFrom) {
        char* const base = static_cast<char*>(block);
        try {
            InPartsOnThreads((bytes + releasePart - 1) / releasePart, [&](std::size_t part) {
                const std::size_t from = part * releasePart;
                (void)::madvise(base + from, std::min(releasePart, bytes - from), MADV_DONTNEED);
            });
        } catch (...) {
            // No threads to be had: the unmapping gives back what is left.
        }
    }
    ::munmap(block, bytes);
}

} // namespace

void* ResizeBlock(void* block, std::size_t oldBytes, std::size_t newBytes) noexcept {
    if (block == nullptr) {
        oldBytes = 0;
    }
    if (!Mapped(oldBytes) && !Mapped(newBytes)) {
        if (newBytes == 0) {
            std::free(block);
            return nullptr;
        }
        return std::realloc(block, newBytes);
    }
    if (!Mapped(newBytes)) {
        void* const moved = newBytes == 0 ? nullptr : std::malloc(newBytes);
        if (moved == nullptr && newBytes != 0) {
            return nullptr;
        }
        if (moved != nullptr) {
            std::memcpy(moved, block, newBytes);
        }
        Unmap(block, Rounded(oldBytes));
        return moved;
    }
    const std::size_t from = Mapped(oldBytes) ? Rounded(oldBytes) : 0;
    const std::size_t to = Rounded(newBytes);
    if (to <= from) {
        if (to < from) {
            Unmap(static_cast<char*>(block) + to, from - to);
        }
        return block;
    }
    void* const moved = MapAligned(to);
    if (moved == nullptr) {
        return nullptr;
    }
    if (from == 0) {
        // A block taken large at once has nothing to bring along.
        if (oldBytes != 0) {
            std::memcpy(moved, block, oldBytes);
        }
        std::free(block);
    } else if (::mremap(block, from, from, MREMAP_MAYMOVE | MREMAP_FIXED, moved) == MAP_FAILED) {
        // The pages stay where they were; a copy does the same, only slower.
        std::memcpy(moved, block, from);
        ::munmap(block, from);
    }
    return moved;
}

} // namespace platform
