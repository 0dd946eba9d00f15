#pragma once

// Helpers for the tests that break the program's surroundings on purpose: a picture of a
// whole tree to prove that a failed command left it as it was, the files of an earlier run,
// and every command that writes a file. What only one system can do to a disk (a small file
// system that fills up, a chain of folders deeper than any path) is in its faultsys.h.

#include "errors.h"
#include "faultsys.h"
#include "mysys.h"
#include "playlist.h"
#include "settings.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

// Every file of a tree with its bytes, and every folder as "<folder>": two pictures are
// equal when nothing was changed, added (a temporary left behind) or removed.
inline std::map<std::string, std::string> TreePicture(const std::filesystem::path& root) {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> picture;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string relative = TextOf(fs::relative(entry.path(), root));
        if (entry.is_directory()) {
            picture[relative] = "<folder>";
            continue;
        }
        std::ifstream in(entry.path(), std::ios::binary);
        picture[relative] =
            in ? std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>())
               : "<unreadable>";
    }
    return picture;
}

// The names in one folder, sorted: for messages that show what was left behind.
inline std::string NamesIn(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(TextOf(entry.path().filename()));
    }
    std::sort(names.begin(), names.end());
    std::string joined;
    for (const std::string& name : names) {
        joined += (joined.empty() ? "" : ", ") + name;
    }
    return joined;
}

// More than the small disk holds, so a save of it runs out of room part way.
inline const PathTable& BigLibrary() {
    static const PathTable library = [] {
        PathTable list;
        for (int i = 0; i < 5000; ++i) {
            list.push_back("/music/Исполнитель " + std::to_string(i) + "/Альбом/Трек " + std::to_string(i) +
                           ".mp3");
        }
        return list;
    }();
    return library;
}

inline void WriteEarlierFiles(const std::filesystem::path& program) {
    WriteBytes(program / "ini/alllist.ini", "/m/old a.mp3\r\n/m/old b.mp3\r\n");
    WriteBytes(program / "ini/iskl.ini", "noscan\r\nlive");
    WriteBytes(program / "ini/path.ini", "/m\r\n");
    WriteBytes(program / "ini/colvo.ini", "12\r\n");
    WriteBytes(program / "vibor.m3u", "/m/old b.mp3\r\n");
}

// What start-up makes of WriteEarlierFiles; "" when it matches.
inline std::string DiffersFromEarlierFiles(const StartupState& state) {
    std::string problems;
    if (state.library != PathTable{"/m/old a.mp3", "/m/old b.mp3"}) {
        problems += "library; ";
    }
    if (state.exclusions != "noscan\r\nlive") {
        problems += "exclusions; ";
    }
    if (state.folder != "/m") {
        problems += "folder; ";
    }
    if (state.count != "12") {
        problems += "count; ";
    }
    return problems;
}

// Every command that writes a file, with the file it writes first.
struct WriteCommand {
    const char* name;
    std::string target;
    std::function<void()> run;
};

inline std::vector<WriteCommand> EveryWrite() {
    return {
        {"library save", LibraryPath(), [] { SaveLines(LibraryPath(), BigLibrary()); }},
        {"one-entry library save", LibraryPath(), [] { SaveLines(LibraryPath(), {"/m/new.mp3"}); }},
        {"exclusions save", ExclusionsPath(), [] { SaveText(ExclusionsPath(), "new\r\nrows\r\n"); }},
        {"folder save", FolderPath(), [] { SaveLines(FolderPath(), OneEntryList("/new/music")); }},
        {"count save", CountPath(), [] { SaveLines(CountPath(), OneEntryList("5")); }},
        {"generate", PlaylistPath(),
         [] {
             PathTable playlist;
             Generate(BigLibrary(), "100", playlist);
         }},
    };
}

// Runs every write; "" when each one threw the creation error for its own file with the
// system's reason text given for that file.
inline std::string EveryWriteFails(const std::function<std::string(const std::string& target)>& reasonFor) {
    std::string problems;
    for (const WriteCommand& write : EveryWrite()) {
        const std::string want = "Cannot create file \"" + write.target + "\". " + reasonFor(write.target);
        try {
            write.run();
            problems += std::string(write.name) + ": no error; ";
        } catch (const Error& e) {
            if (e.what() != want) {
                problems += std::string(write.name) + ": \"" + e.what() + "\"; ";
            }
        }
    }
    return problems;
}
