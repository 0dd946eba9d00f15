#pragma once

#include "pathtable.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

// The program folder, ending in exactly one separator; set once by InitProgramDir.
extern std::string ProgramDir;
// Scratch list shared by the scan and every one-entry settings file.
extern PathTable WorkList;

// The path separator of this system: '/', or '\\' on Windows.
extern const char PathDelim;

// Sets ProgramDir to the folder of the running executable (links resolved). Throws
// ProgramDirError, ProgramDir unchanged, when the system cannot tell where that is.
void InitProgramDir();
// The folder part of an executable's path, with one trailing separator ("" for a bare name).
[[nodiscard]] std::string ProgramDirOf(std::string_view exePath);

// Removes every trailing separator; "" and a run of separators give "".
[[nodiscard]] std::string DirNoSlash(std::string_view path);
// DirNoSlash plus one separator; "" stays "".
[[nodiscard]] std::string DirWithSlash(std::string_view path);
// Creates every missing level of the folder path; false when "" or a level cannot be made.
bool ForceDirs(std::string_view path);

[[nodiscard]] bool FileExists(const std::string& path);   // a regular file, or a link to one
[[nodiscard]] bool FolderExists(const std::string& path); // a folder, or a link to one

// Line-list files. Reading splits at CR LF, lone CR and lone LF; a final break adds no
// entry; a zero byte ends the text. Throws OpenFileError when the file cannot be read.
[[nodiscard]] PathTable ParseLines(std::string_view text);
[[nodiscard]] PathTable LoadLines(const std::string& path);
// Each entry followed by CR LF; an empty list is a zero-byte file. Replaces the file
// atomically; throws CreateFileError and leaves the old file as it was on failure.
void SaveLines(const std::string& path, const PathTable& lines);
// The same for the entries at picks, in that order (each pick below lines.size()).
void SaveLines(const std::string& path, const PathTable& lines, std::span<const std::uint32_t> picks);

// The exclusion text: every break (CR, LF, CR LF, LF CR) read back as CR LF.
[[nodiscard]] std::string NormalizeBreaks(std::string_view text);
// The same, in the text's own room when its breaks are CR LF already.
[[nodiscard]] std::string NormalizeBreaks(std::string&& text);
[[nodiscard]] std::string LoadText(const std::string& path);
// Stores the text as it stands, atomically (as SaveLines).
void SaveText(const std::string& path, std::string_view text);

// A one-entry file's content: WorkList holding entry alone. A copy of it may be written on
// another thread while WorkList stays on this one.
[[nodiscard]] const PathTable& OneEntryList(std::string_view entry);

// Whole-name file mask match: '*', '?', sets "[a-z]" and "[!...]"; a-z case-blind.
[[nodiscard]] bool MatchesMask(std::string_view name, std::string_view mask);

// Called before each entry of every listed folder. depth 0 is the top folder.
struct WalkStep {
    std::size_t found; // entries now in the result list
    std::size_t depth;
    std::string_view folder; // the listed folder, ending in a separator
    std::string_view name;   // the entry about to be examined
};
using WalkCallback = std::function<void(const WalkStep&)>;

// Appends the absolute path of every file under folder whose name matches mask ("*.*"
// matches all), depth first in pre-order, each folder in listing order. A folder that
// cannot be entered is skipped; "" adds nothing. Names holding CR or LF are left out.
// Each folder is walked once: a link to one walked before (an ancestor or not) is skipped,
// and so are the kernel's own file systems (/proc, /sys and the like).
// Cancelling: once stop is requested (from the callback or from any thread) the walk
// returns before its next entry; the list keeps what was found until then.
// threads: how many threads list folders, the calling one included (0: one per core, up to
// 16). The result is the same whatever the number; the callback runs on the calling thread.
// A callback that may change the tree has each folder listed ahead checked again when the
// walk reaches it; one that never does (a window handling its events) is spared that.
// callbackDepth: the callback runs for the entries of folders that deep or less (0: the top
// folder's alone); deeper ones are walked without it, their paths added a folder at a time.
// What the walk could not read. Folders that cannot be entered for lack of permission are
// skipped silently and not counted: the user chose not to share them.
struct WalkReport {
    // The system's error code when the top folder could not be entered (missing, not a
    // folder, no access, a read error before any entry); then nothing was added. 0 otherwise,
    // and for one of the kernel's own file systems, which adds nothing.
    int topError = 0;
    // Folders that could not be opened for another reason (a read error, a share that
    // dropped, no descriptors left), or whose listing failed part way (the top's too): what
    // was listed before the failure is kept. A folder removed or replaced by a file since it
    // was listed is not counted. The first of them in walk order, as the walk names it
    // (ending in a separator), with its error; the same whatever the number of threads.
    std::size_t unread = 0;
    std::string firstUnread;
    int firstUnreadError = 0;
    // Songs (files the mask matches), and folders when recursive, left out because the
    // program's text cannot hold their names and the system gives no other (Windows: a
    // volume that keeps no short names). The first of them in the order the folders were
    // walked, by its full path with '?' for each character the text lacks.
    std::size_t unnamed = 0;
    std::string firstUnnamed;
};
enum class CallbackTouchesTree : bool { Maybe, Never };
WalkReport FindFilesRec(std::string_view mask, std::string_view folder, bool recursive, PathTable& list,
                        const WalkCallback& onEntry = {}, std::stop_token stop = {}, unsigned threads = 0,
                        CallbackTouchesTree touches = CallbackTouchesTree::Maybe,
                        std::size_t callbackDepth = std::numeric_limits<std::size_t>::max());

// What the walk could not read or name, for the user; "" when it got everything.
[[nodiscard]] std::string WalkReportText(const WalkReport& report);

// The caption of the program's message boxes: the executable's name.
[[nodiscard]] std::string AppTitle();

// Removes what interrupted saves of these files left beside them: files named as the
// program's own temporaries that no save under way holds. Nothing else is touched. The paths
// are plain strings: a program folder may hold any byte, line breaks too.
void RemoveLeftovers(const std::vector<std::string>& files);

// The process's one random source, seeded once from the clock by Randomize().
[[nodiscard]] std::mt19937_64& RandomSource();
void Randomize();
void Randomize(std::uint64_t seed);
