// The count's conversion against a reference built on std::from_chars; a number that
// converts prints back, in decimal and in hex, to the same number.
#include "errors.h"
#include "mystr.h"
#include "playlist.h"

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

namespace {

// Reads the text strictly from left to right: spaces, one sign, one hex prefix, digits to the very
// end. So " -$10" gives -16, while "$-10", "1 " and an empty or all-space text give nothing.
std::optional<std::int32_t> ReferenceCount(std::string_view s) {
    const std::size_t start = s.find_first_not_of(' ');
    if (start == std::string_view::npos) {
        return std::nullopt;
    }
    s.remove_prefix(start);
    bool negative = false;
    if (s.starts_with('+') || s.starts_with('-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    int base = 10;
    // The two-character prefix needs its own test because "0x1F" starts with a digit, not with x.
    // A bare "0x" or "$" leaves no digits and is refused below.
    if (s.starts_with("0x") || s.starts_with("0X")) {
        base = 16;
        s.remove_prefix(2);
    } else if (s.starts_with('$') || s.starts_with('x') || s.starts_with('X')) {
        base = 16;
        s.remove_prefix(1);
    }
    // from_chars would take a second sign.
    if (s.empty() || s.front() == '-' || s.front() == '+') {
        return std::nullopt;
    }
    std::uint64_t magnitude = 0;
    const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), magnitude, base);
    // The negative side reaches one further: "-2147483648" converts and "2147483648" does not. Hex
    // gets no wraparound either, so "$FFFFFFFF" is refused rather than read as -1.
    const std::uint64_t limit = negative ? 0x80000000u : 0x7FFFFFFFu;
    // from_chars stops without an error at the first character that is no digit of the base, so
    // "12a" is caught only by comparing end. A number too big for 64 bits comes back as an error.
    if (error != std::errc() || end != s.data() + s.size() || magnitude > limit) {
        return std::nullopt;
    }
    // The negation is done in 64 bits because 0x80000000 has no positive 32-bit form.
    return static_cast<std::int32_t>(negative ? -static_cast<std::int64_t>(magnitude)
                                              : static_cast<std::int64_t>(magnitude));
}

std::string Hex(std::int32_t value) {
    const std::int64_t wide = value;
    // Widened before the sign is dropped, so the lowest value prints as "-$80000000" instead of
    // overflowing.
    const std::uint64_t magnitude = static_cast<std::uint64_t>(wide < 0 ? -wide : wide);
    char digits[20];
    const auto end = std::to_chars(digits, digits + sizeof digits, magnitude, 16).ptr;
    return (wide < 0 ? "-$" : "$") + std::string(digits, end);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::optional<std::int32_t> value = TryStrToInt(text);
    if (value != ReferenceCount(text)) {
        std::abort();
    }
    try {
        // StrToInt has to agree with TryStrToInt: the same number where that gave one, an Error
        // where it gave none.
        const std::int32_t strict = StrToInt(text);
        if (!value || strict != *value) {
            std::abort();
        }
    } catch (const Error& e) {
        // The message quotes the text, or a start of it and "..." when it is long; it is read
        // back as a C string, so it ends at a zero byte of the text.
        const std::string_view tail = "' is not a valid integer value";
        const std::string_view got = e.what();
        const std::string full = "'" + std::string(text) + std::string(tail);
        // Going through c_str() cuts the expected message at the text's first zero byte, just as
        // e.what() is cut.
        bool fits = got == std::string_view(full.c_str());
        if (!fits && text.size() > 64 && got.starts_with('\'') && got.ends_with(tail)) {
            std::string_view quoted = got.substr(1, got.size() - 1 - tail.size());
            fits = quoted.ends_with("...") && quoted.size() <= 64 + 3;
            quoted.remove_suffix(3);
            // The quoted start may be 61 to 64 bytes long, which leaves room to stop before a
            // four-byte UTF-8 character that would straddle the limit.
            fits = fits && text.starts_with(quoted) && quoted.size() >= 64 - 3;
        }
        if (value || !fits) {
            std::abort();
        }
    }
    if (!value) {
        return 0;
    }
    if (TryStrToInt(std::to_string(*value)) != value || TryStrToInt(Hex(*value)) != value) {
        std::abort();
    }
    try {
        // MaxSongs is the only bound held here: zero and negative numbers must come back
        // unchanged, and anything above the bound must throw.
        if (SongCount(text) != *value || *value > MaxSongs) {
            std::abort();
        }
    } catch (const Error&) {
        if (*value <= MaxSongs) {
            std::abort();
        }
    }
    return 0;
}
