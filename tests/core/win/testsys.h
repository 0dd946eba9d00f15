#pragma once

// Windows-only helpers. The tests run as the user they are, so there are no privileges to
// drop and nothing to open to other users.

#include "mysys.h"

#include <filesystem>
#include <string>
#include <string_view>

inline void OpenToOthers(const std::filesystem::path& /*root*/) {}

// The program's text (Windows-1251 whatever the system's code page) in UTF-16, and back.
[[nodiscard]] std::wstring WideOf(std::string_view text);
[[nodiscard]] std::string NarrowOf(std::wstring_view text);

// The system's text for an error code, as the engine quotes it.
[[nodiscard]] std::string SystemText(unsigned long err);

// Runs a program named in UTF-16 (a name the program's text may not hold), waits for it and
// gives its exit code (-1: no exit).
[[nodiscard]] int RunWide(const std::wstring& program, const PathTable& args);
