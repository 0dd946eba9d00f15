#include "syspath.h"

#include "platform.h"
#include "wide.h"

#include <windows.h>

namespace platform {

namespace {

template <class Char> std::basic_string<Char> Extended(std::basic_string_view<Char> path) {
    const auto is = [&](std::size_t at, char c) { return at < path.size() && path[at] == Char(c); };
    std::basic_string<Char> out;
    if (is(0, '\\') && is(1, '\\')) {
        if (is(2, '?') || is(2, '.')) {
            return std::basic_string<Char>(path); // already a long or a device path
        }
        for (const char c : std::string_view("\\\\?\\UNC")) {
            out += Char(c);
        }
        out.append(path.substr(1));
        return out;
    }
    for (const char c : std::string_view("\\\\?\\")) {
        out += Char(c);
    }
    out.append(path);
    return out;
}

bool IsSeparator(wchar_t c) {
    return c == L'\\' || c == L'/';
}

} // namespace

const std::size_t PlainPathLimit = MAX_PATH - 1;

std::string LongPathForm(std::string_view path) {
    return Extended(path);
}

std::wstring LongForm(std::wstring_view path) {
    return Extended(path);
}

std::wstring SystemPath(std::string_view path) {
    std::wstring wide = Wide(path);
    if (wide.size() < PlainFolderLimit || wide.starts_with(L"\\\\?\\") || wide.starts_with(L"\\\\.\\")) {
        return wide;
    }
    // The long form is taken as it stands: "/", "." and ".." must be gone first.
    std::wstring full = AskSystem(
        [&](wchar_t* buffer, DWORD size) { return ::GetFullPathNameW(wide.c_str(), size, buffer, nullptr); });
    return full.empty() ? wide : LongForm(full);
}

std::wstring ShortNameOf(std::wstring_view path) {
    while (!path.empty() && IsSeparator(path.back())) {
        path.remove_suffix(1);
    }
    // From the parent's listing, which is entered by long names: asked for a whole short path,
    // Wine walks it by short names, and its short names, made by a hash, can be a sibling's.
    WIN32_FIND_DATAW data;
    const HANDLE find = ::FindFirstFileExW(LongForm(path).c_str(), FindExInfoStandard, &data,
                                           FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE) {
        return {};
    }
    ::FindClose(find);
    return data.cAlternateFileName;
}

bool NarrowPath(std::wstring_view path, std::string& out) {
    if (Narrow(path, out)) {
        return true;
    }
    const std::size_t root = RootLength(path);
    std::string name;
    if (!Narrow(path.substr(0, root), out)) {
        return false; // a share the text cannot name: a short name has no server or share
    }
    for (std::size_t at = root; at < path.size();) {
        std::size_t end = at;
        while (end < path.size() && !IsSeparator(path[end])) {
            ++end;
        }
        const std::wstring_view part = path.substr(at, end - at);
        if (!Narrow(part, name)) {
            const std::wstring shortName = ShortNameOf(path.substr(0, end));
            if (shortName.empty() || !Narrow(shortName, name)) {
                return false;
            }
        }
        out += name;
        if (end < path.size()) {
            out += '\\';
        }
        at = end + 1;
    }
    return true;
}

} // namespace platform
