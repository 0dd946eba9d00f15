#include "launcher.h"

#include "errors.h"
#include "mystr.h"
#include "mysys.h"
#include "platform.h"

#include <chrono>
#include <cstdlib>
#include <vector>

namespace {

constexpr auto desktopOpener = "xdg-open";
constexpr auto associations = "xdg-mime";
// Long enough for a slow desktop to answer, short enough not to hold the window for ever.
constexpr std::chrono::milliseconds queryPatience{5000};
// xdg-open hands the file to the desktop and ends at once, or, with no desktop, runs the
// player itself until the music stops: it is given this long to fail.
constexpr std::chrono::milliseconds openerVerdict{1000};

std::string SearchPath() {
    const char* path = std::getenv("PATH");
    return path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
}

std::string FirstLine(std::string_view text) {
    return TrimStr(text.substr(0, text.find('\n')));
}

// The opener's own reason comes last.
std::string LastLine(std::string_view text) {
    const std::string all = TrimStr(text);
    const std::size_t start = all.find_last_of('\n');
    return start == std::string::npos ? all : TrimStr(std::string_view(all).substr(start + 1));
}

// False only when xdg-mime says that no program is set for the document's type. When it
// cannot be asked (an xdg-open of the system's own, without xdg-mime) or gives no type,
// xdg-open decides.
bool HasProgramFor(const std::string& document, const std::string& folder) {
    const std::string mime = opener::FindOnPath(SearchPath(), associations);
    if (mime.empty()) {
        return true;
    }
    const auto type = platform::AskProgram(mime, {"query", "filetype", document}, folder, queryPatience);
    if (!type || type->exitCode != 0 || FirstLine(type->output).empty()) {
        return true;
    }
    const auto program =
        platform::AskProgram(mime, {"query", "default", FirstLine(type->output)}, folder, queryPatience);
    return !program || FirstLine(program->output).ends_with(".desktop");
}

void OpenWithDesktopOpener(const std::string& document, const std::string& params,
                           const std::string& folder) {
    const std::string program = opener::FindOnPath(SearchPath(), desktopOpener);
    if (program.empty()) {
        throw LaunchError(document, LaunchProblem::NoOpener, desktopOpener);
    }
    if (!HasProgramFor(document, folder)) {
        throw LaunchError(document, LaunchProblem::NoAssociation);
    }
    std::vector<std::string> args{document};
    if (!params.empty()) {
        args.push_back(params);
    }
    const platform::StartedProgram started = platform::StartProgram(program, args, folder, openerVerdict);
    switch (started.state) {
    case platform::StartedProgram::NotStarted:
        throw LaunchError(document, LaunchProblem::NotStarted, desktopOpener,
                          platform::ErrorText(started.error));
    case platform::StartedProgram::Running:
        return;
    case platform::StartedProgram::Ended:
        opener::ExplainEnd(document, started.exitCode, started.said);
    }
}

} // namespace

namespace opener {

std::string FindOnPath(std::string_view searchPath, std::string_view program) {
    while (!searchPath.empty()) {
        const std::size_t colon = searchPath.find(':');
        const std::string_view dir = searchPath.substr(0, colon);
        searchPath = colon == std::string_view::npos ? std::string_view() : searchPath.substr(colon + 1);
        if (dir.empty() || dir.front() != '/') {
            continue;
        }
        std::string candidate = std::string(dir) + "/" + std::string(program);
        if (platform::IsProgram(candidate)) {
            return candidate;
        }
    }
    return {};
}

void ExplainEnd(const std::string& document, int exitCode, std::string_view said) {
    switch (exitCode) {
    case 0:
        return;
    case 2: // xdg-open's code for no such file
        throw LaunchError(document, LaunchProblem::NoFile);
    default:
        // 3, "a required tool could not be found", also comes of a folder whose name is not
        // UTF-8: xdg-mime has already said whether a program is set for the type.
        throw LaunchError(document, LaunchProblem::OpenerFailed, desktopOpener, std::to_string(exitCode),
                          LastLine(said));
    }
}

} // namespace opener

void OpenOrExplain(const std::string& fileName, const std::string& params, const std::string& folder,
                   int /*showCode: windows are shown normally here*/) {
    if (!platform::IsFile(fileName)) {
        throw LaunchError(fileName, LaunchProblem::NoFile);
    }
    std::string workFolder = folder;
    if (workFolder.empty()) {
        const std::size_t slash = fileName.rfind(PathDelim);
        workFolder = slash == std::string::npos ? std::string() : fileName.substr(0, slash + 1);
    }
    // The program would be started in some other folder instead.
    if (!workFolder.empty() && !platform::IsFolder(workFolder)) {
        throw LaunchError(fileName, LaunchProblem::NoFolder, workFolder);
    }
    if (!platform::ShellOpen(fileName, params, workFolder)) {
        OpenWithDesktopOpener(fileName, params, workFolder);
    }
}
