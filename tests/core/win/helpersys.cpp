/*
 * Reads the process's UTF-16 command line and gives the arguments after the program's name in the
 * 1251 text the test helper uses.
 */
#include "helpersys.h"

#include <windows.h>
// Builds on windows.h.
#include <shellapi.h>

PathTable Arguments(int /*argc*/, char** /*argv*/) {
    PathTable args;
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    for (int i = 1; wide != nullptr && i < count; ++i) {
        const int length = static_cast<int>(::wcslen(wide[i]));
        // Passing the length, not -1, leaves the terminator out of n.
        const int n = ::WideCharToMultiByte(1251, 0, wide[i], length, nullptr, 0, nullptr, nullptr);
        std::string arg(static_cast<std::size_t>(n), '\0');
        ::WideCharToMultiByte(1251, 0, wide[i], length, arg.data(), n, nullptr, nullptr);
        args.push_back(std::move(arg));
    }
    ::LocalFree(wide);
    return args;
}
