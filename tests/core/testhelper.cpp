// Stands in for the programs the tests start: the system's document opener, which records
// the folder it was started in and its arguments, and a copy of the program that reports
// which folder it finds itself in.
#include "mysys.h"
#include "platform.h"

#include <cstdlib>
#include <exception>
#include <string>

int main(int argc, char** argv) {
    try {
        if (argc == 3 && std::string(argv[1]) == "--program-dir") {
            InitProgramDir();
            SaveLines(argv[2], {ProgramDir});
            return 0;
        }
        const char* record = std::getenv("MUZORAMA_TEST_RECORD");
        if (record == nullptr) {
            return 2;
        }
        StrList lines{platform::CurrentFolder()};
        for (int i = 1; i < argc; ++i) {
            lines.emplace_back(argv[i]);
        }
        SaveLines(record, lines);
    } catch (const std::exception&) {
        return 1;
    }
    return 0;
}
