#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// A failure that stops the running command. The message is the text the user sees in
// the error box; the window side catches these in one place.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// "Cannot create file "%s". %s"
[[nodiscard]] Error CreateFileError(std::string_view path, std::string_view reason);
// "Cannot open file "%s". %s"
[[nodiscard]] Error OpenFileError(std::string_view path, std::string_view reason);
// The messages of several failures of one command, for one error box: each on a line of its
// own, all but the last ended as the box ends a message (WithFullStop). One is itself.
[[nodiscard]] Error SeveralErrors(const std::vector<std::string>& messages);
// The message with a full stop added when its last character sorts after "."; "" stays "".
[[nodiscard]] std::string WithFullStop(std::string_view message);
// A text quoted in a message: itself, or its start and "..." when it is long. A box that had
// to lay out a megabyte of text would take seconds to appear.
[[nodiscard]] std::string Excerpt(std::string_view text);
// "'%s' is not a valid integer value", the text quoted as Excerpt gives it
[[nodiscard]] Error ConvertError(std::string_view text);
// "Не удалось открыть папку "%s": " and the system's text for err
[[nodiscard]] Error FolderOpenError(std::string_view folder, int err);
// "List index out of bounds (%d)"
[[nodiscard]] Error ListIndexError(long long index);

// Why a document could not be handed to a program.
enum class LaunchProblem : std::uint8_t {
    NoFile,        // the document is not there
    NoFolder,      // detail: the working folder, which is not there
    NoOpener,      // detail: the system's opener, not found
    NoAssociation, // nothing on the system opens this type of file
    NotStarted,    // detail: the opener ("" on Windows, where it is the shell); reason: the system's text
    OpenerFailed,  // detail: the opener; reason: its exit code; said: its own message, if any
};

// A document that could not be opened: "Не удалось открыть файл "%s": " and why, for the
// error box. The window raises it where the user asked for the document.
class LaunchError : public Error {
public:
    LaunchError(std::string_view document, LaunchProblem problem, std::string_view detail = {},
                std::string_view reason = {}, std::string_view said = {});
    [[nodiscard]] LaunchProblem problem() const { return problem_; }

private:
    LaunchProblem problem_;
};

// Why the executable's own folder is unknown.
enum class ExePathProblem : std::uint8_t {
    Unknown,   // the system does not say (no /proc, say)
    TooLong,   // the path is longer than the system lets a path be
    NotInText, // the path has characters that the program's text cannot hold, and no short name
};

// "Не удалось определить папку программы" and why. The program cannot go on without its
// folder, so the window shows this and ends instead of going on in some other folder.
class ProgramDirError : public Error {
public:
    explicit ProgramDirError(ExePathProblem problem);
    [[nodiscard]] ExePathProblem problem() const { return problem_; }

private:
    ExePathProblem problem_;
};
