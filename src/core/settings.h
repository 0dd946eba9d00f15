#pragma once

#include "pathtable.h"

#include <string>
#include <string_view>

// Files of the program folder.
[[nodiscard]] std::string PlaylistPath(); // ProgramDir + "vibor.m3u"
[[nodiscard]] std::string LibraryPath();  // ProgramDir + "ini/alllist.ini"
[[nodiscard]] std::string ExclusionsPath();
[[nodiscard]] std::string FolderPath();
[[nodiscard]] std::string CountPath();
[[nodiscard]] std::string HelpPath(); // ProgramDir + "Read_me.htm"

// What start-up fills; the defaults until a settings file replaces them.
struct StartupState {
    std::string folder; // Edit2
    std::string count = "100";
    PathTable library;
    std::string exclusions;
};
// Start-up: the program folder (programDir, or the executable's when empty), WorkList, the
// random seed, the "ini" folder, then the four settings files. A file that cannot be read
// keeps its field's value while the others load, and then one Error names every such file.
// An empty path.ini or colvo.ini counts as missing. Throws ProgramDirError when the
// executable's folder is unknown: the program cannot go on.
void LoadStartupState(StartupState& state, std::string_view programDir = {});
