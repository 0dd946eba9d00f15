// muzorama_draw LIBRARY FOLDER [COUNT]: the generate command with FOLDER as the program
// folder: COUNT songs (default 1000000) drawn from the library file into FOLDER/vibor.m3u,
// and the count saved to FOLDER/ini/colvo.ini.

#include "cli.h"
#include "mysys.h"
#include "playlist.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fputs("usage: muzorama_draw LIBRARY FOLDER [COUNT]\n", stderr);
        return 2;
    }
    return cli::Run("muzorama_draw", [&] {
        const PathTable library = LoadLines(argv[1]);
        ProgramDir = DirWithSlash(argv[2]);
        ForceDirs(ProgramDir + "ini");
        Randomize();
        const std::string count = argc == 4 ? argv[3] : "1000000";
        SavePlaylist(library, DrawPlaylist(library, count), OneEntryList(count));
    });
}
