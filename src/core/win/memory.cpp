// Growable blocks on Windows: the C library's. Large pages need a privilege the program does
// not ask for.
#include "platform.h"

#include <cstdlib>

namespace platform {

void* ResizeBlock(void* block, std::size_t /*oldBytes*/, std::size_t newBytes) noexcept {
    if (newBytes == 0) {
        std::free(block);
        return nullptr;
    }
    return std::realloc(block, newBytes);
}

} // namespace platform
