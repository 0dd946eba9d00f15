#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

// A failure that stops the running command. The message is the text the user sees in
// the error box; the window side catches these in one place.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// "Cannot create file "%s". %s"
[[nodiscard]] Error CreateFileError(std::string_view path, std::string_view reason);
// "Cannot open file "%s". %s"
[[nodiscard]] Error OpenFileError(std::string_view path, std::string_view reason);
// "'%s' is not a valid integer value"
[[nodiscard]] Error ConvertError(std::string_view text);
// "List index out of bounds (%d)"
[[nodiscard]] Error ListIndexError(long long index);
