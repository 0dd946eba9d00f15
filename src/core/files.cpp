// Reading and replacing files, once for every system, over the system calls of platform.h.
#include "errors.h"
#include "mysys.h"
#include "platform.h"

#include <chrono>
#include <thread>
#include <utility>

namespace platform {

void ReadFile(const std::string& path, const std::function<bool(std::string_view)>& consume,
              const SizedFunction& sized) {
    int err = 0;
    const std::intptr_t file = OpenToRead(path, err);
    if (file == -1) {
        throw OpenFileError(path, ErrorText(err));
    }
    const struct Closer {
        std::intptr_t file;
        ~Closer() { CloseFile(file); }
    } closer{file};
    // Past what sized took, the file is read on from there; a pipe or a device from where it is.
    std::uint64_t offset = 0;
    bool atOffset = false;
    if (sized) {
        if (const std::int64_t size = FileSize(file); size >= 0) {
            offset = sized(
                static_cast<std::uint64_t>(size), [&](char* into, std::size_t bytes, std::uint64_t from) {
                    std::size_t got = 0;
                    while (got < bytes) {
                        int partErr = 0;
                        const std::int64_t n = ReadSomeAt(file, into + got, bytes - got, from + got, partErr);
                        if (n < 0) {
                            throw OpenFileError(path, ErrorText(partErr));
                        }
                        if (n == 0) {
                            break;
                        }
                        got += static_cast<std::size_t>(n);
                    }
                    return got;
                });
            atOffset = true;
        }
    }
    // Small enough to stay in the core's own cache: into a slice of a megabyte the kernel's copy
    // runs at a quarter of the speed.
    std::string slice(std::size_t{64} << 10, '\0');
    for (;;) {
        const std::int64_t n = atOffset ? ReadSomeAt(file, slice.data(), slice.size(), offset, err)
                                        : ReadSome(file, slice.data(), slice.size(), err);
        if (n < 0) {
            throw OpenFileError(path, ErrorText(err));
        }
        if (n == 0 || !consume(std::string_view(slice.data(), static_cast<std::size_t>(n)))) {
            return;
        }
        offset += static_cast<std::uint64_t>(n);
    }
}

namespace {

// A temporary is named ".<name>.<16 hex digits>.tmp" beside its target: hidden where a dot
// hides, and never the name of anything else. Earlier versions used ".<name>.<pid>-<n>.tmp".
constexpr std::string_view tempEnd = ".tmp";
constexpr std::size_t randomDigits = 16;
// Room for the rest of the name inside the 255 bytes a name may have.
constexpr std::size_t longestNamePart = 200;

std::size_t NameStart(const std::string& path) {
    const std::size_t slash = path.find_last_of(PathDelim == '/' ? "/" : "\\/");
    return slash == std::string::npos ? 0 : slash + 1;
}

// ".<name>." of the temporaries of the file named from start on in path.
std::string TempHead(const std::string& path, std::size_t start) {
    std::string head(1, '.');
    head.append(path, start, longestNamePart);
    head += '.';
    return head;
}

std::string RandomDigits() {
    unsigned char bytes[randomDigits / 2];
    if (!RandomBytes(bytes, sizeof bytes)) {
        // The clock will do: the names only have to differ, and creating them exclusively
        // makes sure they do.
        static std::uint64_t counter = 0;
        std::uint64_t mix = ClockSeed() ^ (++counter * 0x9E3779B97F4A7C15ULL);
        for (unsigned char& b : bytes) {
            mix = (mix ^ (mix >> 31)) * 0xBF58476D1CE4E5B9ULL;
            b = static_cast<unsigned char>(mix >> 56);
        }
    }
    static constexpr char hex[] = "0123456789abcdef";
    std::string digits;
    for (const unsigned char b : bytes) {
        digits += hex[b >> 4];
        digits += hex[b & 15];
    }
    return digits;
}

bool AllOf(std::string_view text, bool (*test)(char)) {
    for (const char c : text) {
        if (!test(c)) {
            return false;
        }
    }
    return !text.empty();
}

bool IsHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// What follows ".<name>." in a temporary's name, this version's or an earlier one's.
bool IsTempTail(std::string_view tail) {
    if (!tail.ends_with(tempEnd)) {
        return false;
    }
    tail.remove_suffix(tempEnd.size());
    if (tail.size() == randomDigits && AllOf(tail, IsHex)) {
        return true;
    }
    const std::size_t dash = tail.find('-');
    return dash != std::string_view::npos && AllOf(tail.substr(0, dash), IsDigit) &&
           AllOf(tail.substr(dash + 1), IsDigit);
}

// The names of the files in a folder, through the walk's listing; none when it cannot be listed.
std::vector<std::string> FileNamesIn(const std::string& folder) {
    std::vector<std::string> names;
    Folder open;
    Listing entries;
    if (open.OpenTop(folder) == 0) {
        (void)open.List(entries); // an error halfway keeps what came before it
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (entries.Kind(i) == EntryKind::File) {
                names.emplace_back(entries.Name(i));
            }
        }
    }
    return names;
}

} // namespace

ReplacementFile::ReplacementFile(std::string target)
    : target_(std::move(target)), destination_(WriteTarget(target_)) {
    // Beside the destination, so that the move stays inside one file system.
    const std::size_t start = NameStart(destination_);
    const std::string prefix = destination_.substr(0, start) + TempHead(destination_, start);
    int err = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp_ = prefix + RandomDigits() + std::string(tempEnd);
        handle_ = CreateNew(temp_, destination_, err);
        if (handle_ != -1) {
            return;
        }
        if (!AlreadyExists(err)) {
            break;
        }
    }
    temp_.clear();
    Fail(err);
}

ReplacementFile::~ReplacementFile() {
    if (handle_ != -1) {
        CloseFile(handle_);
    }
    if (!temp_.empty()) {
        RemoveFile(temp_);
    }
}

void ReplacementFile::Fail(int err) {
    if (handle_ != -1) {
        CloseFile(handle_);
        handle_ = -1;
    }
    if (!temp_.empty()) {
        RemoveFile(temp_);
        temp_.clear();
    }
    throw CreateFileError(target_, ErrorText(err));
}

void ReplacementFile::Write(std::string_view bytes) {
    int err = 0;
    if (!WriteAll(handle_, bytes, err)) {
        Fail(err);
    }
}

void ReplacementFile::Commit() {
    // The data must be on disk before the name points at it, or a crash could leave the
    // target empty.
    int err = 0;
    if (!Flush(handle_, err)) {
        Fail(err);
    }
    if (!MovesHeldFiles) {
        CloseFile(std::exchange(handle_, -1));
    }
    // A player or a virus scanner that has the file open often lets go in a moment.
    constexpr auto pause = std::chrono::milliseconds(50);
    constexpr int tries = 20;
    for (int attempt = 1; !MoveOver(temp_, destination_, err); ++attempt) {
        if (!InUse(destination_, err) || attempt == tries) {
            Fail(err);
        }
        std::this_thread::sleep_for(pause);
    }
    temp_.clear();
    // Held until here, so that no clean-up took the temporary before it was moved.
    if (handle_ != -1) {
        CloseFile(std::exchange(handle_, -1));
    }
}

void RemoveTemporariesOf(const std::string& target) {
    const std::string destination = WriteTarget(target);
    const std::size_t start = NameStart(destination);
    const std::string folder = destination.substr(0, start);
    const std::string head = TempHead(destination, start);
    for (const std::string& name : FileNamesIn(folder.empty() ? std::string(".") : folder)) {
        if (name.size() > head.size() && name.starts_with(head) &&
            IsTempTail(std::string_view(name).substr(head.size()))) {
            (void)RemoveUnheld(folder + name);
        }
    }
}

} // namespace platform
