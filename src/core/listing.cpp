// One folder's entries as the system listed them: names packed in one buffer, each ended by a
// zero byte for the calls that open it.
#include "platform.h"

void platform::Listing::Add(std::string_view name, EntryKind kind, std::uint64_t node) {
    entries_.push_back(Entry{static_cast<std::uint32_t>(names_.size()),
                             static_cast<std::uint16_t>(name.size()), kind, node});
    names_.append(name);
    names_.push_back('\0');
}

void platform::Listing::Clear() {
    names_.clear();
    entries_.clear();
    unnamed_.clear();
}
