// The line-list reader: every entry is free of breaks, and a list written and read back,
// in memory and through a real file, is the same list.
#include "mysys.h"
#include "reference.h"

#include <cstdint>
#include <cstdlib>
#include <unistd.h>

namespace {

// Splits by the rules read off the file format, one byte at a time.
PathTable ReferenceLines(std::string_view text) {
    PathTable lines;
    std::string current;
    for (std::size_t i = 0; i < text.size() && text[i] != '\0'; ++i) {
        if (text[i] == '\r' || text[i] == '\n') {
            lines.push_back(current);
            current.clear();
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
            }
        } else {
            current += text[i];
        }
    }
    if (!current.empty()) {
        lines.push_back(current);
    }
    return lines;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const PathTable lines = ParseLines(text);
    if (lines != ReferenceLines(text)) {
        std::abort();
    }
    std::string written;
    for (const std::string_view line : lines) {
        if (line.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) {
            std::abort();
        }
        written += line;
        written += "\r\n";
    }
    // The table holds the file's own form.
    if (lines.Text() != written) {
        std::abort();
    }
    if (ParseLines(written) != lines) {
        std::abort();
    }
    const std::string& file = ScratchFile();
    SaveLines(file, lines);
    if (LoadLines(file) != lines) {
        std::abort();
    }
    ::unlink(file.c_str());
    return 0;
}
