#pragma once

#include <string>
#include <string_view>

// Opens the document with the program the system has for its type, not waiting for it;
// folder "" means the document's own folder. Throws LaunchError naming the file and why (no
// file, no folder, no program for its type, an opener that failed).
void OpenOrExplain(const std::string& fileName, const std::string& params, const std::string& folder,
                   int showCode);

// The opener program's part, for its tests.
namespace opener {
// The first absolute folder of searchPath (a PATH value) holding program as a file this
// process may run; "" when none. An empty or relative entry would be the current folder:
// nothing is run from there.
[[nodiscard]] std::string FindOnPath(std::string_view searchPath, std::string_view program);
// Throws LaunchError for an opener that ended with exitCode, having said said.
void ExplainEnd(const std::string& document, int exitCode, std::string_view said);
} // namespace opener
