#pragma once

// Plain, slow restatements of the engine's rules for the harnesses to hold the engine to.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unistd.h>

// One character of UTF-8 by the table of RFC 3629 (shortest form, no surrogates, nothing
// past U+10FFFF). A byte that starts no such character stands for itself plus 0x110000.
inline std::uint32_t DecodeOne(std::string_view s, std::size_t& i) {
    struct Row {
        unsigned char lead_from, lead_to, second_from, second_to;
        int length;
    };
    static constexpr Row rows[] = {
        {0xC2, 0xDF, 0x80, 0xBF, 2}, {0xE0, 0xE0, 0xA0, 0xBF, 3}, {0xE1, 0xEC, 0x80, 0xBF, 3},
        {0xED, 0xED, 0x80, 0x9F, 3}, {0xEE, 0xEF, 0x80, 0xBF, 3}, {0xF0, 0xF0, 0x90, 0xBF, 4},
        {0xF1, 0xF3, 0x80, 0xBF, 4}, {0xF4, 0xF4, 0x80, 0x8F, 4},
    };
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) {
        ++i;
        return lead;
    }
    for (const Row& row : rows) {
        if (lead < row.lead_from || lead > row.lead_to) {
            continue;
        }
        const auto length = static_cast<std::size_t>(row.length);
        bool ok = i + length <= s.size() && byte(1) >= row.second_from && byte(1) <= row.second_to;
        for (std::size_t k = 2; ok && k < length; ++k) {
            ok = byte(k) >= 0x80 && byte(k) <= 0xBF;
        }
        if (!ok) {
            break;
        }
        std::uint32_t code = lead & (0xFF >> (length + 1));
        for (std::size_t k = 1; k < length; ++k) {
            code = (code << 6) | (byte(k) & 0x3F);
        }
        i += length;
        return code;
    }
    ++i;
    return 0x110000u + lead;
}

// A file on a memory file system for the harnesses that write, one per process.
inline const std::string& ScratchFile() {
    static const std::string path = [] {
        const char* shm = "/dev/shm";
        const char* tmp = std::getenv("TMPDIR");
        const std::string folder = ::access(shm, W_OK) == 0 ? shm : tmp != nullptr ? tmp : "/tmp";
        return folder + "/muzorama-fuzz-" + std::to_string(::getpid()) + ".ini";
    }();
    return path;
}
