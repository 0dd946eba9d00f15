/*
 * Builds the paths of the program's files and loads the saved state at start-up. Every path is
 * made from the global ProgramDir at the time of the call, so LoadStartupState sets that first. It
 * then reads the files on several threads, and fills the one-entry fields on the calling thread
 * once all have finished.
 */
#include "settings.h"

#include "errors.h"
#include "mysys.h"
#include "threads.h"

#include <array>
#include <functional>
#include <utility>

std::string PlaylistPath() {
    return ProgramDir + "vibor.m3u";
}
std::string LibraryPath() {
    return ProgramDir + "ini" + PathDelim + "alllist.ini";
}
std::string ExclusionsPath() {
    return ProgramDir + "ini" + PathDelim + "iskl.ini";
}
std::string FolderPath() {
    return ProgramDir + "ini" + PathDelim + "path.ini";
}
std::string CountPath() {
    return ProgramDir + "ini" + PathDelim + "colvo.ini";
}
std::string HelpPath() {
    return ProgramDir + "Read_me.htm";
}

void LoadStartupState(StartupState& state, std::string_view programDir) {
    if (programDir.empty()) {
        InitProgramDir();
    } else {
        ProgramDir = DirWithSlash(programDir);
    }
    // The default folder, which stays unless path.ini is read and has an entry.
    state.folder = ProgramDir;
    WorkList.clear();
    Randomize();
    (void)ForceDirs(ProgramDir + "ini");
    RemoveLeftovers({PlaylistPath(), LibraryPath(), ExclusionsPath(), FolderPath(), CountPath()});
    // All four load at once. A missing or unreadable one keeps its field's value while the
    // others load: a default shown would be saved over a file the user never saw.
    PathTable folderLines;
    PathTable countLines;
    // The order matters: the firstEntry calls below pick path.ini and colvo.ini by the indices 2
    // and 3.
    const std::array<std::pair<std::string, std::function<void(const std::string&)>>, 4> files{{
        {LibraryPath(), [&](const std::string& path) { state.library = LoadLines(path); }},
        {ExclusionsPath(), [&](const std::string& path) { state.exclusions = LoadText(path); }},
        {FolderPath(), [&](const std::string& path) { folderLines = LoadLines(path); }},
        {CountPath(), [&](const std::string& path) { countLines = LoadLines(path); }},
    }};
    std::array<std::string, files.size()> failed;
    // Each thread writes only its own slot, so no lock is needed.
    std::array<bool, files.size()> read{};
    ForEachOnThreads(files.size(), files.size(), [&](std::size_t i, std::size_t) {
        const auto& [path, load] = files[i];
        // A missing file is no failure: it leaves no message and its read flag stays false.
        if (!FileExists(path)) {
            return;
        }
        try {
            load(path);
            read[i] = true;
        } catch (const Error& e) {
            failed[i] = e.what();
        }
    });
    // The one-entry files go through WorkList, in their order.
    const auto firstEntry = [](bool wasRead, PathTable& lines, std::string& field) {
        // A file read but empty clears WorkList and keeps the field's default. If colvo.ini is
        // missing, WorkList still holds the lines of path.ini.
        if (wasRead) {
            WorkList = std::move(lines);
            if (!WorkList.empty()) {
                field = WorkList.front();
            }
        }
    };
    firstEntry(read[2], folderLines, state.folder);
    firstEntry(read[3], countLines, state.count);
    std::vector<std::string> failures;
    for (std::string& failure : failed) {
        if (!failure.empty()) {
            failures.push_back(std::move(failure));
        }
    }
    if (!failures.empty()) {
        // Thrown last, so a caller that catches it finds every readable file already in state.
        throw SeveralErrors(failures);
    }
}
