/*
 * Byte-level text helpers: case folding, trimming and integer parsing. The functions returning a
 * string wrap the ones that do the work, UpStrInto and TrimView. TryStrToInt reports failure as an
 * empty optional, which StrToInt turns into an exception.
 */
#include "mystr.h"

#include "errors.h"

#include <cstdint>

char UpChar(char c) {
    // Where char is signed, codes from 224 up would be negative and miss the comparison below.
    const auto code = static_cast<unsigned char>(c);
    if ((code >= 'a' && code <= 'z') || code >= 224) {
        return static_cast<char>(code - 32);
    }
    return c;
}

std::string UpStr(std::string_view s) {
    std::string out;
    UpStrInto(s, out);
    return out;
}

// The result points into the caller's text and must not outlive it; all-blank input gives an empty
// view.
std::string_view TrimView(std::string_view s) {
    std::size_t begin = 0;
    std::size_t end = s.size();
    // Without the cast, a signed char would make bytes from 128 up negative, and they would be
    // trimmed as blanks.
    while (begin < end && static_cast<unsigned char>(s[begin]) <= 32) {
        ++begin;
    }
    while (end > begin && static_cast<unsigned char>(s[end - 1]) <= 32) {
        --end;
    }
    return s.substr(begin, end - begin);
}

std::string TrimStr(std::string_view s) {
    return std::string(TrimView(s));
}

namespace {

int DigitValue(char c, int base) {
    int value = -1;
    if (c >= '0' && c <= '9') {
        value = c - '0';
    } else if (base == 16 && c >= 'a' && c <= 'f') {
        value = c - 'a' + 10;
    } else if (base == 16 && c >= 'A' && c <= 'F') {
        value = c - 'A' + 10;
    }
    return value;
}

} // namespace

std::optional<std::int32_t> TryStrToInt(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && s[i] == ' ') {
        ++i;
    }
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        negative = s[i] == '-';
        ++i;
    }
    int base = 10;
    // The sign comes before the prefix, so "-$1F" is -31.
    if (i < s.size() && (s[i] == '$' || s[i] == 'x' || s[i] == 'X')) {
        base = 16;
        ++i;
    } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    // A bare sign or prefix, such as "-" or "0x", has no digits and fails here, as does empty
    // text.
    if (i == s.size()) {
        return std::nullopt;
    }
    // The magnitude may reach 2^31 only for a negative number.
    const std::int64_t limit = negative ? std::int64_t{1} << 31 : (std::int64_t{1} << 31) - 1;
    std::int64_t magnitude = 0;
    for (; i < s.size(); ++i) {
        const int digit = DigitValue(s[i], base);
        if (digit < 0) {
            return std::nullopt;
        }
        // Checking the limit after each digit keeps the 64-bit product from overflowing, however
        // long the input.
        magnitude = magnitude * base + digit;
        if (magnitude > limit) {
            return std::nullopt;
        }
    }
    // Negating in 64 bits lets "-2147483648" through; "$FFFFFFFF" has already failed the limit
    // rather than becoming -1.
    return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}

std::int32_t StrToInt(std::string_view s) {
    if (const auto value = TryStrToInt(s)) {
        return *value;
    }
    throw ConvertError(s);
}
