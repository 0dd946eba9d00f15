#pragma once

// The one way a path reaches the system's file calls, and the one way a path the system
// gives that the program's text cannot hold comes back: by short (8.3) names.

#include <cstddef>
#include <string>
#include <string_view>
#include <windows.h>

namespace platform {

// The system's answer in a buffer that grows: get is asked with a buffer and its size in
// characters and gives the length, or the size it needs when the buffer is short, or 0 on
// failure. "" on failure.
template <class Get> [[nodiscard]] std::wstring AskSystem(Get get) {
    std::wstring buffer(MAX_PATH, L'\0');
    for (int attempt = 0; attempt < 4; ++attempt) {
        const DWORD n = get(buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) {
            return {};
        }
        if (n < buffer.size()) {
            buffer.resize(n);
            return buffer;
        }
        buffer.resize(n);
    }
    return {};
}

// A plain path this long or longer may fail: CreateDirectoryW keeps room for an 8.3 name
// below MAX_PATH, the other calls only for the terminator.
inline constexpr std::size_t PlainFolderLimit = 260 - 12;

// "C:\x" as "\\?\C:\x" and "\\server\share\x" as "\\?\UNC\server\share\x": the forms that no
// length limit applies to. The path must be absolute and normalised; one already in a long
// or device form ("\\?\", "\\.\") stays as it is.
[[nodiscard]] std::wstring LongForm(std::wstring_view path);
// The path for the W file functions: in UTF-16, and from PlainFolderLimit on normalised
// (separators, "." and "..", relative parts resolved) in its long form.
[[nodiscard]] std::wstring SystemPath(std::string_view path);
// The length of the root at the path's start, which no one makes or removes: "C:\" or "C:",
// "\" (the current drive's), "\\server\share\" and their long forms; 0 for a relative path.
template <class Char> [[nodiscard]] std::size_t RootLength(std::basic_string_view<Char> path) {
    const auto separator = [&](std::size_t at) {
        return at < path.size() && (path[at] == '\\' || path[at] == '/');
    };
    // Past the next n names and their separators (or to the end).
    const auto past = [&](std::size_t at, int n) {
        for (; n > 0 && at < path.size(); --n) {
            while (at < path.size() && !separator(at)) {
                ++at;
            }
            at += at < path.size() ? 1 : 0;
        }
        return at;
    };
    std::size_t at = 0;
    if (separator(0) && separator(1)) {
        const bool device = path.size() >= 4 && (path[2] == '?' || path[2] == '.') && separator(3);
        if (!device) {
            return past(2, 2); // \\server\share\ and what follows
        }
        at = 4;
        const std::basic_string_view<Char> rest = path.substr(at);
        if (rest.size() >= 4 && (rest[0] == 'U' || rest[0] == 'u') && (rest[1] == 'N' || rest[1] == 'n') &&
            (rest[2] == 'C' || rest[2] == 'c') && separator(at + 3)) {
            return past(at + 4, 2); // \\?\UNC\server\share\ and what follows
        }
    }
    const bool drive = path.size() >= at + 2 && path[at + 1] == ':' &&
                       ((path[at] >= 'A' && path[at] <= 'Z') || (path[at] >= 'a' && path[at] <= 'z'));
    if (drive) {
        return at + (separator(at + 2) ? 3 : 2);
    }
    return at == 0 && separator(0) ? 1 : at;
}

// The system's short (8.3) name of the path's last folder or file name; "" when it has none
// but its own name (a volume that keeps no short names, or a name that is one already).
// path is absolute, in either form.
[[nodiscard]] std::wstring ShortNameOf(std::wstring_view path);
// A path the system gave, in the program's text: each folder or file name that the text
// cannot hold by its short name. False when some name has no short name the text holds.
bool NarrowPath(std::wstring_view path, std::string& out);

} // namespace platform
