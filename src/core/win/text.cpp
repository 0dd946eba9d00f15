// Text is Windows-1251 here: one byte is one character, and UpChar is the whole folding.
#include "mystr.h"

#include <array>

void UpStrInto(std::string_view s, std::string& out) {
    static const std::array<char, 256> upper = [] {
        std::array<char, 256> table{};
        for (std::size_t c = 0; c < table.size(); ++c) {
            table[c] = UpChar(static_cast<char>(c));
        }
        return table;
    }();
    out.resize(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        out[i] = upper[static_cast<unsigned char>(s[i])];
    }
}

std::uint32_t NextChar(std::string_view s, std::size_t& i) {
    return static_cast<unsigned char>(s[i++]);
}
