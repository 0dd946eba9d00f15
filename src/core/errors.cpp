#include "errors.h"

namespace {

std::string Quoted(std::string_view format_head, std::string_view path, std::string_view reason) {
    std::string message(format_head);
    message += '"';
    message += path;
    message += "\". ";
    message += reason;
    return message;
}

} // namespace

Error CreateFileError(std::string_view path, std::string_view reason) {
    return Error(Quoted("Cannot create file ", path, reason));
}

Error OpenFileError(std::string_view path, std::string_view reason) {
    return Error(Quoted("Cannot open file ", path, reason));
}

Error ConvertError(std::string_view text) {
    std::string message = "'";
    message += text;
    message += "' is not a valid integer value";
    return Error(message);
}

Error ListIndexError(long long index) {
    return Error("List index out of bounds (" + std::to_string(index) + ")");
}
