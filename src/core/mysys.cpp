#include "mysys.h"

#include "errors.h"
#include "platform.h"
#include "threads.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>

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
    // A drive or a share is asked for whole: \\server\ alone is no folder to make.
    const std::size_t root = platform::RootLength(full);
    for (std::size_t i = root == 0 ? 0 : root - 1; i < full.size(); ++i) {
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
    return PathTable::FromLines(text);
}

StrList LoadLines(const std::string& path) {
    StrList lines;
    PathTable::LineReader reader(lines, InPartsOnThreads);
    // Room for the whole file at once: the block neither grows nor moves while it is read.
    platform::ReadFile(
        path, [&](std::string_view slice) { return reader.Feed(slice); },
        [&](std::uint64_t bytes) {
            if (bytes <= std::numeric_limits<std::size_t>::max()) {
                reader.Expect(static_cast<std::size_t>(bytes));
            }
        });
    reader.Finish();
    return lines;
}

void SaveLines(const std::string& path, const StrList& lines) {
    // Large enough that the calls cost nothing, small enough for any system's single write.
    constexpr std::size_t slice = std::size_t{8} << 20;
    platform::ReplacementFile file(path);
    // The table holds its entries as the file does, breaks and all; the runs of a selection
    // too short to be written alone are gathered first.
    std::string gathered;
    const auto flush = [&] {
        file.Write(gathered);
        gathered.clear();
    };
    lines.ForEachRun([&](std::string_view run) {
        if (run.size() < slice / 8) {
            if (gathered.size() + run.size() > slice) {
                flush();
            }
            gathered += run;
            return;
        }
        if (!gathered.empty()) {
            flush();
        }
        for (std::size_t at = 0; at < run.size(); at += slice) {
            file.Write(run.substr(at, slice));
        }
    });
    if (!gathered.empty()) {
        flush();
    }
    file.Commit();
}

void SaveLines(const std::string& path, const StrList& lines, std::span<const std::uint32_t> picks) {
    // Gathered on every core in chunks of so many songs (about a mebibyte), written in order.
    // Sizing them by bytes would read every entry twice, once on one core.
    constexpr std::size_t chunkPicks = 8192;
    platform::ReplacementFile file(path);
    std::vector<std::size_t> starts;
    for (std::size_t at = 0; at < picks.size(); at += chunkPicks) {
        starts.push_back(at);
    }
    starts.push_back(picks.size());
    const std::size_t chunks = starts.size() - 1;
    std::vector<std::string> buffers(ThreadsFor(chunks));
    for (std::size_t round = 0; round < chunks; round += buffers.size()) {
        const std::size_t count = std::min(buffers.size(), chunks - round);
        ForEachOnThreads(count, ThreadsFor(count), [&](std::size_t k, std::size_t) {
            std::string& buffer = buffers[k];
            buffer.clear();
            for (std::size_t i = starts[round + k]; i < starts[round + k + 1]; ++i) {
                buffer += lines.Line(picks[i]);
            }
        });
        for (std::size_t k = 0; k < count; ++k) {
            file.Write(buffers[k]);
        }
    }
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
    for (const std::string_view file : files) {
        platform::RemoveTemporariesOf(std::string(file));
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
