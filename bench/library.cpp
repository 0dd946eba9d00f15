// muzorama_library load FILE: reads a library file and prints its number of entries.
// muzorama_library copy FROM TO: reads FROM and saves it as TO, the way the program stores
// its library (atomic replace, flushed to disk).

#include "cli.h"
#include "mysys.h"

#include <cstdio>
#include <string_view>

int main(int argc, char** argv) {
    const std::string_view verb = argc > 1 ? argv[1] : "";
    if (!((verb == "load" && argc == 3) || (verb == "copy" && argc == 4))) {
        std::fputs("usage: muzorama_library load FILE | copy FROM TO\n", stderr);
        return 2;
    }
    return cli::Run("muzorama_library", [&] {
        const PathTable library = LoadLines(argv[2]);
        if (verb == "copy") {
            SaveLines(argv[3], library);
        } else {
            std::printf("%zu\n", library.size());
        }
    });
}
