#include "mysys.h"

#include "errors.h"
#include "platform.h"

#include <algorithm>
#include <cstring>

std::string ProgramDir;
StrList WorkList;

void InitProgramDir() {
    ExePathProblem problem = ExePathProblem::Unknown;
    const std::string exe = platform::ExecutablePath(problem);
    const std::string folder = ProgramDirOf(exe);
    // Going on elsewhere would scatter ini folders over whatever folder the program was
    // started from.
    if (folder.empty()) {
        throw ProgramDirError(problem);
    }
    ProgramDir = folder;
}

std::string ProgramDirOf(std::string_view exePath) {
    const std::size_t slash = exePath.rfind(PathDelim);
    if (slash == std::string_view::npos) {
        return {};
    }
    // Keep the separator so that a root folder stays a root ("/" rather than "").
    return DirWithSlash(exePath.substr(0, slash + 1));
}

std::string DirNoSlash(std::string_view path) {
    while (!path.empty() && path.back() == PathDelim) {
        path.remove_suffix(1);
    }
    return std::string(path);
}

std::string DirWithSlash(std::string_view path) {
    if (path.empty()) {
        return {};
    }
    return DirNoSlash(path) + PathDelim;
}

bool ForceDirs(std::string_view path) {
    std::string full(path);
    if (!full.empty() && full.back() == PathDelim) {
        full.pop_back();
    }
    if (full.empty()) {
        return false;
    }
    full += PathDelim;
    for (std::size_t i = 0; i < full.size(); ++i) {
        if (full[i] != PathDelim) {
            continue;
        }
        const std::string prefix = full.substr(0, i + 1);
        if (!platform::IsFolder(prefix) && !platform::MakeFolder(prefix)) {
            return false;
        }
    }
    return true;
}

bool FileExists(const std::string& path) {
    return platform::IsFile(path);
}

bool FolderExists(const std::string& path) {
    return platform::IsFolder(path);
}

namespace {

// Text up to its first zero byte: a zero byte ends a settings file.
std::string_view UpToZero(std::string_view text) {
    const void* zero = std::memchr(text.data(), '\0', text.size());
    return zero == nullptr ? text : text.substr(0, static_cast<const char*>(zero) - text.data());
}

// Splits text that comes in slices into lines, so that a big file is never held whole
// beside its lines.
class LineSplitter {
public:
    explicit LineSplitter(StrList& lines) : lines_(lines) {}

    // False once a zero byte has ended the text.
    bool Feed(std::string_view slice) {
        const std::string_view text = UpToZero(slice);
        const char* p = text.data();
        const char* const end = p + text.size();
        if (afterCr_ && p < end && *p == '\n') {
            ++p; // the second half of a CR LF cut by the slice's edge
        }
        afterCr_ = false;
        while (p < end) {
            const char* q = p;
            while (q < end && *q != '\r' && *q != '\n') {
                ++q;
            }
            if (q == end) {
                partial_.append(p, q);
                break;
            }
            if (partial_.empty()) {
                lines_.emplace_back(p, q);
            } else {
                partial_.append(p, q);
                lines_.push_back(std::move(partial_));
                partial_.clear();
            }
            if (*q == '\r') {
                if (q + 1 < end && q[1] == '\n') {
                    ++q;
                } else if (q + 1 == end) {
                    afterCr_ = true;
                }
            }
            p = q + 1;
        }
        return text.size() == slice.size();
    }

    // A final break adds no entry; text after the last break is one.
    void Finish() {
        if (!partial_.empty()) {
            lines_.push_back(std::move(partial_));
            partial_.clear();
        }
    }

private:
    StrList& lines_;
    std::string partial_;
    bool afterCr_ = false;
};

std::string ReadWhole(const std::string& path) {
    std::string data;
    platform::ReadFile(path, [&](std::string_view slice) {
        data += slice;
        return true;
    });
    return data;
}

} // namespace

StrList ParseLines(std::string_view text) {
    StrList lines;
    lines.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
    LineSplitter splitter(lines);
    splitter.Feed(text);
    splitter.Finish();
    return lines;
}

StrList LoadLines(const std::string& path) {
    StrList lines;
    LineSplitter splitter(lines);
    platform::ReadFile(path, [&](std::string_view slice) { return splitter.Feed(slice); });
    splitter.Finish();
    return lines;
}

void SaveLines(const std::string& path, const StrList& lines) {
    // Written in slices so that a million entries never need a second copy in memory.
    constexpr std::size_t slice = std::size_t{1} << 20;
    platform::ReplacementFile file(path);
    std::string buffer;
    buffer.reserve(slice + 4096);
    for (const std::string& line : lines) {
        buffer += line;
        buffer += "\r\n";
        if (buffer.size() >= slice) {
            file.Write(buffer);
            buffer.clear();
        }
    }
    file.Write(buffer);
    file.Commit();
}

std::string NormalizeBreaks(std::string_view text) {
    text = UpToZero(text);
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '\r' && c != '\n') {
            out += c;
            continue;
        }
        // CR LF and LF CR are one break each; a lone CR or LF is one too.
        const char pair = c == '\r' ? '\n' : '\r';
        if (i + 1 < text.size() && text[i + 1] == pair) {
            ++i;
        }
        out += "\r\n";
    }
    return out;
}

std::string LoadText(const std::string& path) {
    return NormalizeBreaks(ReadWhole(path));
}

void SaveText(const std::string& path, std::string_view text) {
    platform::ReplacementFile file(path);
    file.Write(text);
    file.Commit();
}

bool LoadFirstEntry(const std::string& path, std::string& entry) {
    WorkList = LoadLines(path);
    if (WorkList.empty()) {
        return false;
    }
    entry = WorkList.front();
    return true;
}

void SaveOneEntry(const std::string& path, std::string_view entry) {
    WorkList.clear();
    WorkList.emplace_back(entry);
    SaveLines(path, WorkList);
}

void RemoveLeftovers(const StrList& files) {
    for (const std::string& file : files) {
        platform::RemoveTemporariesOf(file);
    }
}

void OpenOrExplain(const std::string& fileName, const std::string& params, const std::string& folder,
                   int /*showCode: windows are shown normally here*/) {
    if (!platform::IsFile(fileName)) {
        throw LaunchError(fileName, LaunchProblem::NoFile);
    }
    std::string workFolder = folder;
    if (workFolder.empty()) {
        const std::size_t slash = fileName.rfind(PathDelim);
        workFolder = slash == std::string::npos ? std::string() : fileName.substr(0, slash + 1);
    }
    // The shell would start the program in some other folder instead.
    if (!workFolder.empty() && !platform::IsFolder(workFolder)) {
        throw LaunchError(fileName, LaunchProblem::NoFolder, workFolder);
    }
    platform::OpenDocument(fileName, params, workFolder);
}

bool RunDocument(const std::string& fileName, const std::string& params, const std::string& folder,
                 int showCode) {
    try {
        OpenOrExplain(fileName, params, folder, showCode);
    } catch (const LaunchError&) {
        return false;
    }
    return true;
}

std::mt19937_64& RandomSource() {
    static std::mt19937_64 source;
    return source;
}

void Randomize() {
    Randomize(platform::ClockSeed());
}

void Randomize(std::uint64_t seed) {
    RandomSource().seed(seed);
}
