#include "mysys.h"

#include "errors.h"
#include "platform.h"
#include "threads.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

std::string ProgramDir;
PathTable WorkList;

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
    platform::ReadFile(
        path,
        [&](std::string_view slice) {
            data += slice;
            return true;
        },
        [&](std::uint64_t bytes, const platform::ReadAtFunction&) -> std::uint64_t {
            if (bytes < data.max_size()) {
                data.reserve(static_cast<std::size_t>(bytes));
            }
            return 0;
        });
    return data;
}

// Every break is already a CR LF pair, as the program writes them: each LF follows a CR and
// there are no other CRs.
bool AllBreaksAreCrLf(std::string_view text) {
    std::size_t lf = 0;
    for (const char *at = text.data(), *end = text.data() + text.size();
         (at = static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)))) !=
         nullptr;
         ++at) {
        if (at == text.data() || at[-1] != '\r') {
            return false;
        }
        ++lf;
    }
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\r')) == lf;
}

} // namespace

PathTable ParseLines(std::string_view text) {
    return PathTable::FromLines(text);
}

PathTable LoadLines(const std::string& path) {
    PathTable lines;
    PathTable::LineReader reader(lines, InPartsOnThreads);
    // The whole file straight into the table's block, which neither grows nor moves while it is
    // read; what the file grew by meanwhile comes after.
    platform::ReadFile(
        path, [&](std::string_view slice) { return reader.Feed(slice); },
        [&](std::uint64_t bytes, const platform::ReadAtFunction& readAt) -> std::uint64_t {
            if (bytes > std::numeric_limits<std::size_t>::max()) {
                return 0;
            }
            return reader.FeedFrom(static_cast<std::size_t>(bytes), readAt);
        });
    reader.Finish();
    return lines;
}

void SaveLines(const std::string& path, const PathTable& lines) {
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

void SaveLines(const std::string& path, const PathTable& lines, std::span<const std::uint32_t> picks) {
    // Gathered in chunks of so many songs (about a mebibyte) on a few other threads while the
    // calling thread writes the chunks before them, in order, each as soon as it is whole.
    // Sizing chunks by bytes would read every entry twice, once on one core.
    constexpr std::size_t chunkPicks = 8192;
    platform::ReplacementFile file(path);
    const std::size_t chunks = (picks.size() + chunkPicks - 1) / chunkPicks;
    const PathTable::Lookup lookup(lines, picks.size(), InPartsOnThreads);
    const auto gather = [&](std::size_t chunk, std::string& buffer) {
        buffer.clear();
        for (std::size_t i = chunk * chunkPicks; i < std::min(picks.size(), (chunk + 1) * chunkPicks); ++i) {
            buffer += lookup.Line(picks[i]);
        }
    };
    // A few cores gather as fast as one writes; more only wait, and wake each other. A million
    // songs on 15 cores, from 100,000 entries and from a million (whose lines miss the cache):
    // 2 gatherers 134 and 187 ms, 3 135 and 155 ms, 8 141 and 164 ms.
    constexpr std::size_t mostGatherers = 3;
    const std::size_t threads = ThreadsFor(chunks);
    const std::size_t gatherers = std::min(threads, mostGatherers);
    if (threads > 1) {
        // Two buffers a gatherer: one being written, one being filled.
        std::vector<std::string> ring(2 * gatherers);
        std::vector<char> whole(chunks, 0);
        std::size_t written = 0;
        bool stop = false;
        std::exception_ptr failed;
        std::mutex lock;
        std::condition_variable chunkWhole; // the writer waits for the next chunk
        std::condition_variable ringRoom;   // the gatherers wait for a buffer
        const auto take = [&](std::size_t chunk, std::size_t) {
            std::unique_lock held(lock);
            ringRoom.wait(held, [&] { return stop || chunk < written + ring.size(); });
            if (stop) {
                return;
            }
            held.unlock();
            gather(chunk, ring[chunk % ring.size()]);
            held.lock();
            whole[chunk] = 1;
            chunkWhole.notify_one();
        };
        const auto stopAll = [&] {
            stop = true;
            chunkWhole.notify_one();
            ringRoom.notify_all();
        };
        std::optional<std::jthread> gathering;
        try {
            gathering.emplace([&] {
                try {
                    ForEachOnThreads(chunks, gatherers, take);
                } catch (...) {
                    const std::lock_guard held(lock);
                    failed = std::current_exception();
                    stopAll();
                }
            });
        } catch (const std::system_error&) {
            // No thread to spare: gathered and written in turn below.
        }
        if (gathering) {
            // A failed write lets the gatherers go before they are joined.
            const struct StopOnLeaving {
                std::mutex& lock;
                const std::function<void()> stop;
                ~StopOnLeaving() {
                    const std::lock_guard held(lock);
                    stop();
                }
            } stopOnLeaving{lock, stopAll};
            while (written < chunks) {
                std::unique_lock held(lock);
                chunkWhole.wait(held, [&] { return stop || whole[written] != 0; });
                if (failed) {
                    std::rethrow_exception(failed);
                }
                held.unlock();
                file.Write(ring[written % ring.size()]);
                held.lock();
                ++written;
                ringRoom.notify_all();
            }
            gathering.reset();
            file.Commit();
            return;
        }
    }
    std::string buffer;
    for (std::size_t chunk = 0; chunk < chunks; ++chunk) {
        gather(chunk, buffer);
        file.Write(buffer);
    }
    file.Commit();
}

std::string NormalizeBreaks(std::string_view text) {
    return NormalizeBreaks(std::string(text));
}

std::string NormalizeBreaks(std::string&& text) {
    text.resize(UpToZero(text).size());
    if (AllBreaksAreCrLf(text)) {
        return std::move(text);
    }
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    std::size_t run = 0; // where the text since the last break begins
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '\r' && c != '\n') {
            continue;
        }
        out.append(text, run, i - run);
        // CR LF and LF CR are one break each; a lone CR or LF is one too.
        const char pair = c == '\r' ? '\n' : '\r';
        if (i + 1 < text.size() && text[i + 1] == pair) {
            ++i;
        }
        out += "\r\n";
        run = i + 1;
    }
    out.append(text, run);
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

const PathTable& OneEntryList(std::string_view entry) {
    WorkList.clear();
    WorkList.emplace_back(entry);
    return WorkList;
}

void RemoveLeftovers(const std::vector<std::string>& files) {
    for (const std::string& file : files) {
        platform::RemoveTemporariesOf(file);
    }
}

std::string AppTitle() {
    const std::string exe = platform::ExecutablePath();
    std::string name = exe.substr(exe.find_last_of("/\\") + 1);
    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) {
        name.resize(dot);
    }
    return name;
}

std::string WalkReportText(const WalkReport& report) {
    std::string text;
    if (report.unread != 0) {
        text = "Не все папки удалось прочитать: " + std::to_string(report.unread) + ". Первая из них: \"" +
               report.firstUnread + "\" (" + platform::ErrorText(report.firstUnreadError) + ")";
    }
    if (report.unnamed != 0) {
        text += (text.empty() ? "" : "\n") + std::string("Песни и папки, имена которых нельзя записать: ") +
                std::to_string(report.unnamed) + ". Первая из них: \"" + report.firstUnnamed + "\"";
    }
    return text;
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
