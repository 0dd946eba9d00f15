#pragma once

// The reading of one FindFirstFileExW listing, apart from the calls that make it, so that
// failures halfway can be tested.

#include "platform.h"
#include "wide.h"

#include <string>
#include <windows.h>

namespace platform {

// first(data) and next(data) keep FindFirstFileExW's and FindNextFileW's contract: false with
// the error set when they fail. 0 when the whole folder was listed, else the error: one
// halfway keeps what came before it (a share that drops, a folder removed meanwhile). "."
// and ".." are left out. A name the program's text cannot hold is listed by the short name
// shortName(data) gives; without one ("": a volume that keeps none) it is set apart as unnamed.
template <class First, class Next, class ShortName>
DWORD ReadFindListing(First&& first, Next&& next, ShortName&& shortName, Listing& out) {
    out.Clear();
    WIN32_FIND_DATAW data;
    if (!first(data)) {
        // An empty drive root has not even "." and "..".
        const DWORD err = ::GetLastError();
        return err == ERROR_FILE_NOT_FOUND ? 0 : err;
    }
    std::string name;
    do {
        const wchar_t* wide = data.cFileName;
        if (wide[0] == L'.' && (wide[1] == L'\0' || (wide[1] == L'.' && wide[2] == L'\0'))) {
            continue;
        }
        const EntryKind kind =
            (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? EntryKind::Folder : EntryKind::File;
        if (!Narrow(wide, name)) {
            const std::wstring alias = shortName(data);
            if (alias.empty() || !Narrow(alias, name)) {
                out.AddUnnamed(NarrowMarked(wide), kind);
                continue;
            }
        }
        out.Add(name, kind);
    } while (next(data));
    const DWORD err = ::GetLastError();
    return err == ERROR_NO_MORE_FILES ? 0 : err;
}

} // namespace platform
