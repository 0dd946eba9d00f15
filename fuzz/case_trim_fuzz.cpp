// UpStr against a fold done character by character after a full UTF-8 decode; TrimStr
// against its definition; and how the two fit together in the filter.
#include "mystr.h"
#include "reference.h"

#include <cstdint>
#include <cstdlib>

namespace {

std::string ReferenceUp(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t start = i;
        const std::uint32_t c = DecodeOne(s, i);
        if (c >= 'a' && c <= 'z') {
            out += static_cast<char>(c - 32);
        } else if (c >= 0x430 && c <= 0x44F) { // а..я to А..Я, both two bytes
            const std::uint32_t up = c - 0x20;
            out += static_cast<char>(0xC0 | (up >> 6));
            out += static_cast<char>(0x80 | (up & 0x3F));
        } else {
            out.append(s.substr(start, i - start));
        }
    }
    return out;
}

bool Blank(char c) {
    return static_cast<unsigned char>(c) <= 32;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view s(reinterpret_cast<const char*>(data), size);

    const std::string up = UpStr(s);
    if (up.size() != s.size() || up != ReferenceUp(s) || UpStr(up) != up) {
        std::abort();
    }
    // A buffer reused for a shorter text holds nothing of the longer one.
    std::string buffer;
    UpStrInto(s, buffer);
    UpStrInto(s.substr(s.size() / 2), buffer);
    if (buffer != UpStr(s.substr(s.size() / 2))) {
        std::abort();
    }

    const std::string trimmed = TrimStr(s);
    std::size_t first = 0;
    while (first < s.size() && Blank(s[first])) {
        ++first;
    }
    std::size_t last = s.size();
    while (last > first && Blank(s[last - 1])) {
        --last;
    }
    if (trimmed != s.substr(first, last - first) || TrimStr(trimmed) != trimmed) {
        std::abort();
    }
    if (!trimmed.empty() && (Blank(trimmed.front()) || Blank(trimmed.back()))) {
        std::abort();
    }
    const std::string_view view = TrimView(s);
    if (view != trimmed || (!view.empty() && view.data() != s.data() + first)) {
        std::abort();
    }
    // Folding never makes or removes a blank, so the filter may trim before or after it.
    if (TrimStr(UpStr(s)) != UpStr(TrimStr(s))) {
        std::abort();
    }
    return 0;
}
