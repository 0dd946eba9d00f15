// Stands in for the programs the tests start: the system's document opener, which records
// the folder it was started in and its arguments; on POSIX xdg-mime too, which names the
// opener's program for a file type; and a copy of the program that reports which folder it
// finds itself in, or opens a document and ends.
#include "errors.h"
#include "helpersys.h"
#include "launcher.h"
#include "mysys.h"
#include "platform.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <string>
#include <thread>

namespace {

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

bool Named(const char* argv0, const std::string& name) {
    const std::string path = argv0;
    return path.size() >= name.size() && path.compare(path.size() - name.size(), name.size(), name) == 0;
}

// xdg-mime's two questions: the file's type, and the program set for a type. Anything else
// is a question the launcher should not ask.
int AnswerAsXdgMime(const PathTable& args) {
    const std::string type = "audio/x-mpegurl";
    if (args.size() == 3 && args[0] == "query" && args[1] == "filetype") {
        std::puts(type.c_str());
        return 0;
    }
    if (args.size() == 3 && args[0] == "query" && args[1] == "default" && args[2] == type) {
        const char* entry = std::getenv("MUZORAMA_TEST_DESKTOP_ENTRY");
        const std::string name = entry != nullptr ? entry : "muzorama-test.desktop";
        if (!name.empty()) {
            std::puts(name.c_str());
        }
        return 0;
    }
    return 1;
}

// The opener: every start goes into the log of starts; then, once the hold file is there (at
// once when none is set), its facts and the record are written and it ends with the code asked.
int OpenAsTheSystemWould(const PathTable& args) {
    const std::string record = Env("MUZORAMA_TEST_RECORD");
    if (record.empty()) {
        return 2;
    }
    const std::string starts = Env("MUZORAMA_TEST_STARTS");
    if (!starts.empty()) {
        std::ofstream(starts, std::ios::app | std::ios::binary) << (args.empty() ? "" : args[0]) << "\n";
    }
    const std::string hold = Env("MUZORAMA_TEST_HOLD");
    for (int i = 0; !hold.empty() && i < 6000 && !FileExists(hold); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const std::string facts = Env("MUZORAMA_TEST_FACTS");
    if (!facts.empty()) {
        SaveLines(facts, ProcessFacts());
    }
    PathTable lines{platform::CurrentFolder()};
    for (const std::string_view arg : args) {
        lines.push_back(arg);
    }
    SaveLines(record, lines);
    const std::string say = Env("MUZORAMA_TEST_SAY");
    if (!say.empty()) {
        std::fputs(say.c_str(), stderr);
    }
    return std::atoi(Env("MUZORAMA_TEST_EXIT").c_str());
}

} // namespace

int main(int argc, char** argv) {
    try {
        const PathTable args = Arguments(argc, argv);
        if (Named(argv[0], "xdg-mime")) {
            return AnswerAsXdgMime(args);
        }
        if (args.size() == 2 && args[0] == "--program-dir") {
            const std::string record(args[1]);
            try {
                InitProgramDir();
            } catch (const ProgramDirError& e) {
                SaveLines(record, PathTable{std::string("error: ") + e.what()});
                return 3;
            }
            SaveLines(record, PathTable{ProgramDir});
            return 0;
        }
        if (args.size() == 2 && args[0] == "--launch") {
            const std::string document(args[1]);
            // Left open across the launch, as a window's files are: the opener must not get it.
            std::FILE* inheritable = std::fopen(document.c_str(), "rb");
            // As the program has done by the time it launches: a walk raised the limit.
            platform::RaiseOpenFileLimit();
            OpenOrExplain(document, "", "", 0);
            if (inheritable != nullptr) {
                std::fclose(inheritable);
            }
            return 0;
        }
        return OpenAsTheSystemWould(args);
    } catch (const std::exception&) {
        return 1;
    }
}
