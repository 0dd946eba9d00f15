/*
 * Converts strings between code page 1251 and UTF-16, measuring with one system call and filling
 * an exactly sized buffer with a second. The strict narrowing proves its result by widening it
 * again, while the marked one accepts loss and puts "?" in its place.
 */
#include "wide.h"

#include <algorithm>
#include <windows.h>

namespace platform {

std::wstring Wide(std::string_view text) {
    // The system call treats a zero length as an error, so empty text is answered here.
    if (text.empty()) {
        return {};
    }
    const int size = static_cast<int>(text.size());
    const int n = ::MultiByteToWideChar(TextCodePage, 0, text.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(TextCodePage, 0, text.data(), size, wide.data(), n);
    return wide;
}

bool Narrow(std::wstring_view name, std::string& out) {
    // After a false result out may be empty or hold the rejected text, so callers must not use it.
    out.clear();
    if (name.empty()) {
        return true;
    }
    BOOL usedDefault = FALSE;
    const int length = static_cast<int>(name.size());
    const int n = ::WideCharToMultiByte(TextCodePage, WC_NO_BEST_FIT_CHARS, name.data(), length, nullptr, 0,
                                        nullptr, &usedDefault);
    if (n <= 0 || usedDefault) {
        return false;
    }
    out.resize(static_cast<std::size_t>(n));
    ::WideCharToMultiByte(TextCodePage, WC_NO_BEST_FIT_CHARS, name.data(), length, out.data(), n, nullptr,
                          &usedDefault);
    // A few characters map one way only: the name must come back as it was.
    return !usedDefault && Wide(out) == name;
}

std::string NarrowMarked(std::wstring_view text) {
    if (text.empty()) {
        return {};
    }
    const int length = static_cast<int>(text.size());
    const int n = ::WideCharToMultiByte(TextCodePage, WC_NO_BEST_FIT_CHARS, text.data(), length, nullptr, 0,
                                        "?", nullptr);
    // A failed measurement yields an empty string, since a negative n cast to size_t would be an
    // enormous length.
    std::string out(static_cast<std::size_t>(std::max(n, 0)), '\0');
    ::WideCharToMultiByte(TextCodePage, WC_NO_BEST_FIT_CHARS, text.data(), length, out.data(), n, "?",
                          nullptr);
    return out;
}

} // namespace platform
