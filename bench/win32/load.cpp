// muzorama_win32_load: the Win32 main window under load, driven as a user would, with figures
// printed as "name: value" lines. scripts/windows-load.sh prepares the data and runs it under
// Wine.
//
//   muzorama_win32_load startup PROGRAM_DIR
//   muzorama_win32_load scan PROGRAM_DIR TREE [--runs N] [--exclude ROW]
//
// startup: from the process's creation (and from main's entry) to a usable window over
// PROGRAM_DIR's library: shown, painted, its message queue empty; with the peak working set
// and the rows ListBox1 shows. scan: Button1 on TREE through the window, against FindFilesRec
// and FilterPaths on the same tree in the same process, in alternating runs.

#include "Unit2.h"
#include "exclusion.h"
#include "figures.h"
#include "mysys.h"
#include "wide.h"
#include "win32form1.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <psapi.h>
#include <string>
#include <vector>
#include <windows.h>

namespace {

using figures::Figure;
using figures::Median;

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// Milliseconds since the process was created, by the system's clock.
double SinceCreation() {
    FILETIME creation{}, exit{}, kernel{}, user{};
    ::GetProcessTimes(::GetCurrentProcess(), &creation, &exit, &kernel, &user);
    FILETIME now{};
    ::GetSystemTimePreciseAsFileTime(&now);
    const auto ticks = [](const FILETIME& t) {
        return (static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    };
    return static_cast<double>(ticks(now) - ticks(creation)) / 1e4;
}

double PeakWorkingSetMiB() {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    ::GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof counters);
    return static_cast<double>(counters.PeakWorkingSetSize) / (1024.0 * 1024.0);
}

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "muzorama_win32_load: %s\n", what.c_str());
    std::exit(1);
}

Form1Setup QuietSetup(const std::string& programDir) {
    Form1Setup setup;
    setup.options.programDir = programDir;
    setup.openDocument = [](const std::string&) {};
    setup.halt = [](int) {};
    setup.folderDialog = [](HWND, const std::string&, const std::string&) { return std::nullopt; };
    return setup;
}

// The window is usable once it has been painted and nothing waits in its queue.
void Settle(HWND window) {
    ::UpdateWindow(window);
    HandleWaitingMessages();
    ::UpdateWindow(window);
}

std::string ArgText(const wchar_t* arg) {
    std::string text;
    if (!platform::Narrow(arg, text)) {
        Fail("an argument the program's text cannot hold");
    }
    return text;
}

int Startup(const std::string& programDir) {
    const Clock::time_point entry = Clock::now();
    const WindowSystem system;
    Win32Form1 form1(QuietSetup(programDir));
    Form1 = &form1;
    TForm2 form2;
    Form2 = &form2;
    ::ShowWindow(form1.Handle(), SW_SHOWNORMAL);
    Settle(form1.Handle());
    const double fromCreation = SinceCreation();
    Figure("start-up: launch to usable window", fromCreation, "ms");
    Figure("start-up: main's entry to usable window", Ms(Clock::now() - entry), "ms");
    Figure("start-up: peak working set", PeakWorkingSetMiB(), "MiB");
    std::printf("start-up: rows in ListBox1: %ld\n",
                static_cast<long>(::SendMessageW(form1.Item("ListBox1"), LB_GETCOUNT, 0, 0)));
    Form2 = nullptr;
    Form1 = nullptr;
    return 0;
}

int Scan(const std::string& programDir, const std::string& tree, int runs, const std::string& exclude) {
    const WindowSystem system;
    Form1Setup setup = QuietSetup(programDir);
    Win32Form1 form1(std::move(setup));
    Form1 = &form1;
    ::ShowWindow(form1.Handle(), SW_SHOWNORMAL);
    Settle(form1.Handle());
    SetControlText(form1.Item("Edit2"), tree);
    SetControlText(form1.Item("Memo1"), exclude);

    std::vector<double> window, engine;
    std::size_t kept = 0;
    std::size_t shown = 0;
    for (int run = 0; run < runs; ++run) {
        // Alternating, so that neither side always finds the cache the other warmed.
        for (int side = 0; side < 2; ++side) {
            if ((run + side) % 2 == 0) {
                const Clock::time_point start = Clock::now();
                WorkList.clear();
                FindFilesRec("*.mp3", tree, true, WorkList);
                const PathTable library = FilterPaths(WorkList, ExclusionRows(exclude));
                engine.push_back(Ms(Clock::now() - start));
                kept = library.size();
            } else {
                const Clock::time_point start = Clock::now();
                ::SendMessageW(form1.Item("Button1"), BM_CLICK, 0, 0);
                HandleWaitingMessages();
                window.push_back(Ms(Clock::now() - start));
                shown = static_cast<std::size_t>(::SendMessageW(form1.Item("ListBox1"), LB_GETCOUNT, 0, 0));
            }
        }
    }
    std::printf("scan: files found: %zu\n", WorkList.size());
    std::printf("scan: kept by the engine: %zu, rows in ListBox1: %zu\n", kept, shown);
    const double engineMs = Median(engine);
    const double windowMs = Median(window);
    Figure("scan: engine's walk and filter (median)", engineMs, "ms");
    Figure("scan: through the window (median)", windowMs, "ms");
    Figure("scan: window over engine", engineMs > 0 ? (windowMs / engineMs - 1) * 100 : 0, "%");
    Figure("scan: peak working set", PeakWorkingSetMiB(), "MiB");
    Form1 = nullptr;
    return kept == shown ? 0 : 1;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    const std::vector<std::wstring> args(argv + 1, argv + argc);
    if (args.size() >= 2 && args[0] == L"startup") {
        return Startup(ArgText(args[1].c_str()));
    }
    if (args.size() >= 3 && args[0] == L"scan") {
        int runs = 5;
        std::string exclude;
        for (std::size_t i = 3; i + 1 < args.size(); i += 2) {
            if (args[i] == L"--runs") {
                runs = std::max(1, _wtoi(args[i + 1].c_str()));
            } else if (args[i] == L"--exclude") {
                exclude = ArgText(args[i + 1].c_str());
            }
        }
        return Scan(ArgText(args[1].c_str()), ArgText(args[2].c_str()), runs, exclude);
    }
    std::fputs(
        "usage: muzorama_win32_load startup PROGRAM_DIR | scan PROGRAM_DIR TREE [--runs N] [--exclude ROW]\n",
        stderr);
    return 2;
}
