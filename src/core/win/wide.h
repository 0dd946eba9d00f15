#pragma once

// The one conversion point between the program's text (Windows-1251 on every Windows,
// whatever the system's ANSI code page) and the system's UTF-16.

#include <string>
#include <string_view>

namespace platform {

inline constexpr unsigned TextCodePage = 1251;

[[nodiscard]] std::wstring Wide(std::string_view text);
// A name in the program's text, or false when some character of it has no exact equivalent
// there: a '?' or a look-alike ("Łódź" as "Lodz") would open nothing or another file.
bool Narrow(std::wstring_view name, std::string& out);
// Text the user typed or the system wrote, in the program's text: '?' for each character it
// has no exact equivalent for, never a look-alike, which could name another folder.
[[nodiscard]] std::string NarrowMarked(std::wstring_view text);

} // namespace platform
