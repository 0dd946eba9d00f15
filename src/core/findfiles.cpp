#include "mystr.h"
#include "mysys.h"
#include "platform.h"

#include <cstring>
#include <unordered_set>

namespace {

std::uint32_t FoldLatin(std::uint32_t c) {
    return c >= 'a' && c <= 'z' ? c - 32 : c;
}

// Matches one name character against the mask item at m ('?', a set, or a literal) and
// moves m past the item.
bool MatchItem(std::string_view mask, std::size_t& m, std::uint32_t ch) {
    if (mask[m] == '?') {
        ++m;
        return true;
    }
    ch = FoldLatin(ch);
    if (mask[m] == '[') {
        const std::size_t close = mask.find(']', m + 1);
        if (close != std::string_view::npos) {
            std::size_t i = m + 1;
            const bool negated = i < close && mask[i] == '!';
            if (negated) {
                ++i;
            }
            bool inSet = false;
            while (i < close) {
                const std::uint32_t low = FoldLatin(NextChar(mask, i));
                std::uint32_t high = low;
                if (i + 1 < close && mask[i] == '-') {
                    ++i;
                    high = FoldLatin(NextChar(mask, i));
                }
                inSet = inSet || (ch >= low && ch <= high);
            }
            m = close + 1;
            return inSet != negated;
        }
        // An unclosed '[' is an ordinary character.
    }
    return FoldLatin(NextChar(mask, m)) == ch;
}

bool HasLineBreak(std::string_view name) {
    return std::memchr(name.data(), '\r', name.size()) != nullptr ||
           std::memchr(name.data(), '\n', name.size()) != nullptr;
}

struct FolderIdHash {
    std::size_t operator()(const platform::FolderId& id) const noexcept {
        return std::hash<std::uint64_t>{}(id.node * 0x9E3779B97F4A7C15ULL ^ id.device);
    }
};

// A folder whose identity the system does not give cannot be checked for loops.
bool Known(const platform::FolderId& id) {
    return id != platform::FolderId{};
}

struct Frame {
    platform::Folder folder;
    std::vector<platform::ListedEntry> entries;
    std::size_t next = 0;
    std::size_t pathLength = 0; // of the folder's path, separator included
};

} // namespace

bool MatchesMask(std::string_view name, std::string_view mask) {
    // Iterative, with backtracking to the last '*' only: linear stack, no blow-up.
    std::size_t n = 0;
    std::size_t m = 0;
    std::size_t starMask = std::string_view::npos;
    std::size_t starName = 0;
    while (n < name.size()) {
        if (m < mask.size()) {
            if (mask[m] == '*') {
                starMask = ++m;
                starName = n;
                continue;
            }
            std::size_t nextN = n;
            const std::uint32_t ch = NextChar(name, nextN);
            std::size_t nextM = m;
            if (MatchItem(mask, nextM, ch)) {
                n = nextN;
                m = nextM;
                continue;
            }
        }
        if (starMask == std::string_view::npos) {
            return false;
        }
        (void)NextChar(name, starName);
        n = starName;
        m = starMask;
    }
    while (m < mask.size() && mask[m] == '*') {
        ++m;
    }
    return m == mask.size();
}

void FindFilesRec(std::string_view mask, std::string_view folder, bool recursive, StrList& list,
                  const WalkCallback& onEntry, std::stop_token stop) {
    if (folder.empty()) {
        return;
    }
    std::string path = platform::AbsolutePath(std::string(folder));
    if (path.empty()) {
        return;
    }
    path = DirWithSlash(path);

    // Depth lives in this vector, not on the call stack, so any depth is safe.
    std::vector<Frame> stack;
    // Every folder walked so far: one reached again through a link, whether it leads back up
    // the path or to a folder done before, would only repeat songs already found.
    std::unordered_set<platform::FolderId, FolderIdHash> walked;
    {
        Frame top;
        if (!top.folder.OpenTop(path) || !top.folder.List(top.entries)) {
            return;
        }
        top.pathLength = path.size();
        walked.insert(top.folder.Id());
        stack.push_back(std::move(top));
    }
    const bool everyFile = mask == "*.*";
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.next == frame.entries.size()) {
            stack.pop_back();
            // Back in a parent that was removed while its subfolder was walked: the rest of
            // its listing is gone with it, as are any of its parents that went too.
            while (!stack.empty() && stack.back().folder.Gone()) {
                stack.pop_back();
            }
            continue;
        }
        if (stop.stop_requested()) {
            return;
        }
        const platform::ListedEntry& entry = frame.entries[frame.next++];
        path.resize(frame.pathLength);
        if (onEntry) {
            onEntry(WalkStep{list.size(), stack.size() - 1, path, entry.name});
        }
        // A line break cannot be stored in a line-list file, so such a path is left out.
        if (HasLineBreak(entry.name)) {
            continue;
        }
        if (entry.kind == platform::EntryKind::File) {
            if (everyFile || MatchesMask(entry.name, mask)) {
                path += entry.name;
                // Past the system's plain limit only the long form opens, in a player too.
                list.push_back(path.size() > platform::PlainPathLimit ? platform::LongPathForm(path) : path);
            }
        } else if (entry.kind == platform::EntryKind::Folder && recursive) {
            path += entry.name;
            path += PathDelim;
            Frame child;
            // A folder that cannot be entered, vanished, or was walked before is skipped.
            if (!child.folder.OpenChild(frame.folder, entry.name, path) ||
                (Known(child.folder.Id()) && walked.contains(child.folder.Id())) ||
                !child.folder.List(child.entries)) {
                continue;
            }
            child.pathLength = path.size();
            walked.insert(child.folder.Id());
            stack.push_back(std::move(child)); // frame is dangling from here on
        }
    }
}
