/*
 * Turns the details of a failure into the finished text of an exception. The free functions return
 * an Error by value and leave the throw to the caller, while the two class constructors build
 * their text first and pass it to the Error base. The helpers in the unnamed namespace only join
 * strings, so system texts and exit codes must arrive already worded.
 */
#include "errors.h"

#include "mystr.h"
#include "platform.h"

namespace {

// format_head brings its own trailing space, and reason goes in as it is, with no full stop added.
std::string Quoted(std::string_view format_head, std::string_view path, std::string_view reason) {
    std::string message(format_head);
    message += '"';
    message += path;
    message += "\". ";
    message += reason;
    return message;
}

// Which of detail, reason and said are read depends on problem; the others are ignored.
std::string LaunchMessage(std::string_view document, LaunchProblem problem, std::string_view detail,
                          std::string_view reason, std::string_view said) {
    std::string message = "Не удалось открыть файл \"";
    message += document;
    message += "\": ";
    switch (problem) {
    case LaunchProblem::NoFile:
        message += "файл не найден";
        break;
    case LaunchProblem::NoFolder:
        message += "не найдена папка \"";
        message += detail;
        message += '"';
        break;
    case LaunchProblem::NoOpener:
        message += "не найдена программа ";
        message += detail;
        break;
    case LaunchProblem::NoAssociation:
        message += "нет программы для файлов этого типа";
        break;
    case LaunchProblem::NotStarted:
        // With no opener to name, the system's reason follows the colon directly.
        if (!detail.empty()) {
            message += "программа ";
            message += detail;
            message += " не запустилась. ";
        }
        message += reason;
        break;
    case LaunchProblem::OpenerFailed:
        message += "программа ";
        message += detail;
        message += " завершилась с кодом ";
        message += reason;
        if (!said.empty()) {
            message += ": ";
            message += said;
        }
        break;
    }
    return message;
}

std::string ProgramDirMessage(ExePathProblem problem) {
    std::string message = "Не удалось определить папку программы";
    switch (problem) {
    // Nothing is known to add, so the bare sentence stands.
    case ExePathProblem::Unknown:
        break;
    case ExePathProblem::TooLong:
        message += ": путь к ней длиннее, чем допускает система";
        break;
    case ExePathProblem::NotInText:
        message += ": в пути к ней есть знаки, которых нет в кодировке Windows-1251";
        break;
    }
    return message;
}

} // namespace

Error CreateFileError(std::string_view path, std::string_view reason) {
    return Error(Quoted("Cannot create file ", path, reason));
}

Error OpenFileError(std::string_view path, std::string_view reason) {
    return Error(Quoted("Cannot open file ", path, reason));
}

Error SeveralErrors(const std::vector<std::string>& messages) {
    std::string joined;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        // The newline belongs to the first branch only, so the last message gets neither a stop
        // nor a line break: "a", "b" gives "a.", a newline, "b".
        joined += i + 1 < messages.size() ? WithFullStop(messages[i]) + '\n' : messages[i];
    }
    return Error(joined);
}

std::string WithFullStop(std::string_view message) {
    std::string text(message);
    // Compared unsigned, or the bytes of Cyrillic letters could be negative and get no stop. A
    // closing ")" or "!" sorts before "." and is left alone.
    if (!text.empty() && static_cast<unsigned char>(text.back()) > '.') {
        text += '.';
    }
    return text;
}

std::string Excerpt(std::string_view text) {
    constexpr std::size_t longest = 64;
    if (text.size() <= longest) {
        return std::string(text);
    }
    // Whole characters of the program's encoding only.
    std::size_t cut = 0;
    // cut trails next by one character, ending on the last boundary within 64 bytes: with
    // boundaries at 63 and 65 it stays 63. The text is longer than 64 here, so each step starts
    // inside it.
    for (std::size_t next = 0; next <= longest; (void)NextChar(text, next)) {
        cut = next;
    }
    return std::string(text.substr(0, cut)) + "...";
}

Error ConvertError(std::string_view text) {
    std::string message = "'";
    message += Excerpt(text);
    message += "' is not a valid integer value";
    return Error(message);
}

Error FolderOpenError(std::string_view folder, int err) {
    return Error("Не удалось открыть папку \"" + std::string(folder) + "\": " + platform::ErrorText(err));
}

Error ListIndexError(long long index) {
    return Error("List index out of bounds (" + std::to_string(index) + ")");
}

// The views are copied into the message, so they need to live only until the constructor returns.
// problem is kept apart for callers that must tell the cases without reading the text.
LaunchError::LaunchError(std::string_view document, LaunchProblem problem, std::string_view detail,
                         std::string_view reason, std::string_view said)
    : Error(LaunchMessage(document, problem, detail, reason, said)), problem_(problem) {}

ProgramDirError::ProgramDirError(ExePathProblem problem)
    : Error(ProgramDirMessage(problem)), problem_(problem) {}
