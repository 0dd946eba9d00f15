// Text is UTF-8 on Linux: the folding and the character stepping work on its sequences.
#include "mystr.h"

// Works in place of a decoder: a small letter and its capital take equally many bytes, so out gets
// its final length up front and is filled by index.
void UpStrInto(std::string_view s, std::string& out) {
    out.resize(s.size());
    const std::size_t n = s.size();
    for (std::size_t i = 0; i < n; ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            // The unsigned subtraction folds two range tests into one: anything below 'a' wraps to
            // a huge number and fails the < 26 test.
            out[i] = static_cast<char>(c - (static_cast<unsigned>(c - 'a') < 26U ? 32 : 0));
            continue;
        }
        out[i] = static_cast<char>(c);
        // D0 and D1 only ever lead a sequence, so with a continuation byte the pair is one
        // character.
        if ((c == 0xD0 || c == 0xD1) && i + 1 < n && (static_cast<unsigned char>(s[i + 1]) & 0xC0) == 0x80) {
            auto next = static_cast<unsigned char>(s[i + 1]);
            // Capitals А..Я lie at D0 90..D0 AF, so а..п only lose 0x20: D0 B0 becomes D0 90.
            if (c == 0xD0 && next >= 0xB0) { // а..п
                next -= 0x20;
            } else if (c == 0xD1 && next <= 0x8F) { // р..я
                // The small letters cross into lead D1 at р, so the lead changes too: D1 80
                // becomes D0 A0. ё, D1 91, matches neither branch.
                out[i] = static_cast<char>(0xD0);
                next += 0x20;
            }
            out[++i] = static_cast<char>(next);
        }
    }
}

// The caller must keep i below s.size(), as the lead byte is read unchecked.
std::uint32_t NextChar(std::string_view s, std::size_t& i) {
    const auto lead = static_cast<unsigned char>(s[i]);
    const auto invalid = [&] {
        ++i;
        // Only one byte is consumed, so decoding resumes at the very next byte and i always moves
        // on. A lone FF yields 0x1100FF.
        return std::uint32_t{lead} + 0x110000;
    };
    if (lead < 0x80) {
        ++i;
        return lead;
    }
    std::size_t length = 0;
    std::uint32_t code = 0;
    std::uint32_t minimum = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, code = lead & 0x1F, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, code = lead & 0x0F, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, code = lead & 0x07, minimum = 0x10000;
    } else {
        return invalid();
    }
    if (i + length > s.size()) {
        return invalid();
    }
    for (std::size_t k = 1; k < length; ++k) {
        const auto c = static_cast<unsigned char>(s[i + k]);
        if ((c & 0xC0) != 0x80) {
            return invalid();
        }
        code = (code << 6) | (c & 0x3F);
    }
    // Rejects what the lead byte alone can't: overlong forms (E0 80 80 decodes to 0, below 0x800),
    // surrogates, and F4 90 80 80, which is 0x110000.
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        return invalid();
    }
    i += length;
    return code;
}
