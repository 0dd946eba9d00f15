#pragma once

// Windows-only helpers. The tests run as the user they are, so there are no privileges to
// drop and nothing to open to other users.

#include <filesystem>
#include <string>
#include <string_view>

inline void OpenToOthers(const std::filesystem::path& /*root*/) {}

// The program's text in UTF-16 the way the A functions convert it, and back.
[[nodiscard]] std::wstring WideOf(std::string_view text);
[[nodiscard]] std::string NarrowOf(std::wstring_view text);

// The system's text for an error code, as the engine quotes it.
[[nodiscard]] std::string SystemText(unsigned long err);
