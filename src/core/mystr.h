#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

// Windows-1251 folding of one byte: a-z and а-я (224-255) go up by 32; ё (184) and every
// other byte stay. The single-byte rule the Windows build folds with.
[[nodiscard]] char UpChar(char c);

// Upper-cases the Latin and Cyrillic letters of the program's text encoding (UTF-8 on POSIX:
// a-z and а-я; ё and every other character, and any byte that is not valid UTF-8, pass).
[[nodiscard]] std::string UpStr(std::string_view s);
// The same into a reused buffer, for hot loops. A byte of the result depends on the bytes of s
// beside it alone, so the folding of a piece of s, from its second byte on, is that of s.
void UpStrInto(std::string_view s, std::string& out);

// Drops leading and trailing bytes of code 32 or less; inner ones stay.
[[nodiscard]] std::string TrimStr(std::string_view s);
[[nodiscard]] std::string_view TrimView(std::string_view s);

// Whether the text holds a CR or an LF: such a text cannot be one entry of a line list.
[[nodiscard]] inline bool HasLineBreak(std::string_view s) {
    return std::memchr(s.data(), '\r', s.size()) != nullptr ||
           std::memchr(s.data(), '\n', s.size()) != nullptr;
}

// The count's conversion: optional leading spaces, optional sign, then decimal digits or a
// hex number after $, x, X, 0x or 0X; nothing may follow; 32-bit range. Empty on failure.
[[nodiscard]] std::optional<std::int32_t> TryStrToInt(std::string_view s);
// As above; throws ConvertError on failure.
[[nodiscard]] std::int32_t StrToInt(std::string_view s);

// The next character of s at i, as a code point (an invalid byte comes back as itself
// plus 0x110000 so it never equals a real character); advances i.
[[nodiscard]] std::uint32_t NextChar(std::string_view s, std::size_t& i);
