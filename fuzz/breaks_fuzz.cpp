// The exclusion text's reader: every break comes out as CR LF, a second pass changes
// nothing, and every other byte stays where it was. Saving stores the text as it is.
#include "mysys.h"
#include "reference.h"

#include <cstdint>
#include <cstdlib>
#include <unistd.h>

namespace {

std::string WithoutBreaks(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (c != '\r' && c != '\n') {
            out += c;
        }
    }
    return out;
}

// Each run of break bytes, paired off from its start: two different ones make one break,
// anything else is a break on its own.
std::string ReferenceNormalized(std::string_view text) {
    text = text.substr(0, text.find('\0'));
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] != '\r' && text[i] != '\n') {
            out += text[i++];
            continue;
        }
        const bool pair =
            i + 1 < text.size() && (text[i + 1] == '\r' || text[i + 1] == '\n') && text[i + 1] != text[i];
        i += pair ? 2 : 1;
        out += "\r\n";
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string normal = NormalizeBreaks(text);
    if (normal != ReferenceNormalized(text)) {
        std::abort();
    }
    for (std::size_t i = 0; i < normal.size(); ++i) {
        const bool badCr = normal[i] == '\r' && (i + 1 == normal.size() || normal[i + 1] != '\n');
        const bool badLf = normal[i] == '\n' && (i == 0 || normal[i - 1] != '\r');
        if (badCr || badLf || normal[i] == '\0') {
            std::abort();
        }
    }
    if (NormalizeBreaks(normal) != normal) {
        std::abort();
    }
    if (WithoutBreaks(normal) != WithoutBreaks(text.substr(0, text.find('\0')))) {
        std::abort();
    }
    const std::string& file = ScratchFile();
    SaveText(file, text);
    if (LoadText(file) != normal) {
        std::abort();
    }
    ::unlink(file.c_str());
    return 0;
}
