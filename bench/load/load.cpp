// muzorama_load: the main window under load, driven as a user would, with figures printed as
// "name: value" lines. scripts/load.sh prepares the data and runs it.
//
//   muzorama_load startup PROGRAM_DIR [--t0 NS]
//   muzorama_load library PROGRAM_DIR [--t0 NS] [--songs N] [--runs N] [--stride PAGES]
//   muzorama_load scan PROGRAM_DIR TREE [--runs N] [--exclude ROW]
//
// startup: from the launch (--t0, CLOCK_REALTIME in ns, as `date +%s%N` gives it; otherwise
// main's entry) to a usable window over PROGRAM_DIR's library. library: the same, then
// ListBox1 scrolled through every row (--stride pages a step), generation of N songs (default
// 1000) and Save of the library, each --runs times. scan: Button1 on TREE, against
// FindFilesRec on the same tree in the same process.
// The longest pause is the longest gap between ticks of a 1 ms timer: how long the window
// could not have answered the user.

#include "exclusion.h"
#include "figures.h"
#include "mysys.h"
#include "qtform1.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStyleFactory>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <malloc.h>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace {

using figures::Figure;
using figures::Median;

std::int64_t RealtimeNs() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

double PeakRssMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0; // KiB on Linux
}

// The peak of the resident set since the last ResetPeak, from the kernel's own count.
double PeakSinceResetMiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::stod(line.substr(6)) / 1024.0; // kB
        }
    }
    return 0;
}

double ResidentMiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stod(line.substr(6)) / 1024.0;
        }
    }
    return 0;
}

// Starts the peak of the resident set afresh, at what is resident now.
void ResetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

// What a list keeps alive: its block and its index.
double ListMiB(const PathTable& list) {
    return static_cast<double>(list.HeldBytes()) / 1048576.0;
}

double Ms(std::int64_t ns) {
    return static_cast<double>(ns) / 1e6;
}

void Count(const char* name, std::size_t value) {
    std::printf("%s: %zu\n", name, value);
    std::fflush(stdout);
}

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "muzorama_load: %s\n", what.c_str());
    std::exit(1);
}

// Gaps between the ticks of a short timer. A tick can only come while the event loop runs, so
// the longest gap is the longest time the window was deaf.
class PauseMeter {
public:
    PauseMeter() {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(1);
        QObject::connect(&timer_, &QTimer::timeout, [this] { Tick(); });
    }
    void Start() {
        longest_ = 0;
        longestFrom_ = 0;
        ticks_ = 0;
        clock_.start();
        last_ = 0;
        timer_.start();
    }
    // The stretch since the last tick counts as a gap too.
    void Stop() {
        Tick();
        timer_.stop();
    }
    [[nodiscard]] double LongestMs() const { return Ms(longest_); }
    // Where the longest gap began, from Start().
    [[nodiscard]] double LongestFromMs() const { return Ms(longestFrom_); }
    [[nodiscard]] std::size_t Ticks() const { return ticks_; }

private:
    void Tick() {
        const std::int64_t now = clock_.nsecsElapsed();
        if (now - last_ > longest_) {
            longest_ = now - last_;
            longestFrom_ = last_;
        }
        last_ = now;
        ++ticks_;
    }

    QTimer timer_;
    QElapsedTimer clock_;
    std::int64_t last_ = 0;
    std::int64_t longest_ = 0;
    std::int64_t longestFrom_ = 0;
    std::size_t ticks_ = 0;
};

// Runs the event loop until done() holds, looking after every pass.
template <class Done> void RunUntil(Done done) {
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (done()) {
            loop.quit();
        }
    });
    check.start(0);
    loop.exec();
}

// Lets whatever is pending run, then returns at the loop's next idle pass.
void Settle() {
    QEventLoop loop;
    QTimer::singleShot(0, &loop, &QEventLoop::quit);
    loop.exec();
}

// Notes when the widget has finished its first paint.
class PaintWatch : public QObject {
public:
    explicit PaintWatch(QWidget* widget) { widget->installEventFilter(this); }
    [[nodiscard]] bool Painted() const { return painted_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !painted_) {
            // The paint itself runs after the filter: look once the loop comes back.
            QTimer::singleShot(0, this, [this] { painted_ = true; });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    bool painted_ = false;
};

template <class T> T* Control(QWidget& form, const char* name) {
    auto* control = form.findChild<T*>(name);
    if (control == nullptr) {
        Fail(std::string("no control ") + name);
    }
    return control;
}

Form1Setup QuietSetup(const std::string& programDir) {
    Form1Setup setup;
    setup.options.programDir = programDir;
    setup.openDocument = [](const std::string&) { return true; };
    setup.halt = [](int) {};
    setup.folderDialog = [](QWidget*, const QString&, const QString&) { return QString(); };
    return setup;
}

std::size_t LinesIn(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        Fail("cannot read " + path);
    }
    std::size_t lines = 0;
    std::string line;
    while (std::getline(file, line)) {
        ++lines;
    }
    return lines;
}

struct Options {
    std::string programDir;
    std::string tree;
    std::int64_t t0 = 0;
    std::int64_t appReady = 0; // QApplication made
    int songs = 1000;
    int runs = 3;
    int stride = 1;
    std::string exclude;
    bool startupOnly = false;
};

int Startup(const Options& options) {
    PauseMeter meter;
    meter.Start();
    std::unique_ptr<QtForm1> form;
    std::unique_ptr<PaintWatch> painted;
    std::int64_t constructedAt = 0;
    // As main() does, from inside a running loop so that the meter sees the whole of it.
    QTimer::singleShot(0, [&] {
        form = std::make_unique<QtForm1>(QuietSetup(options.programDir));
        constructedAt = RealtimeNs();
        Form1 = form.get();
        painted = std::make_unique<PaintWatch>(Control<QListView>(*form, "ListBox1")->viewport());
        form->show();
    });
    RunUntil([&] { return painted && painted->Painted(); });
    const std::int64_t usableAt = RealtimeNs();
    meter.Stop();

    auto* list = Control<QListView>(*form, "ListBox1");
    const std::size_t rows = static_cast<std::size_t>(list->model()->rowCount());
    Count("library rows", rows);
    Figure("start-up: launch to QApplication ready", Ms(options.appReady - options.t0), "ms");
    Figure("start-up: launch to window constructed (library loaded)", Ms(constructedAt - options.t0), "ms");
    Figure("start-up: launch to usable window (first paint, loop idle)", Ms(usableAt - options.t0), "ms");
    Figure("start-up: longest event-loop pause while loading", meter.LongestMs(), "ms");
    Figure("start-up: peak memory at usable window", PeakRssMiB(), "MiB");
    if (options.startupOnly) {
        Form1 = nullptr;
        return 0;
    }

    // Scrolling: one page (or --stride pages) per pass of the loop, top to bottom, as fast as the
    // window goes; then jumps to the bottom, the middle and the top.
    QScrollBar* bar = list->verticalScrollBar();
    std::size_t steps = 0;
    QElapsedTimer sweep;
    meter.Start();
    sweep.start();
    RunUntil([&] {
        if (bar->value() >= bar->maximum()) {
            return true;
        }
        for (int i = 0; i < options.stride; ++i) {
            bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
        }
        ++steps;
        return false;
    });
    meter.Stop();
    Count("scroll: page steps to the last row", steps);
    Figure("scroll: whole sweep", Ms(sweep.nsecsElapsed()), "ms");
    Figure("scroll: mean step with its repaint", steps == 0 ? 0 : Ms(sweep.nsecsElapsed()) / steps, "ms");
    Figure("scroll: longest event-loop pause", meter.LongestMs(), "ms");
    meter.Start();
    list->setFocus();
    for (int i = 0; i < options.runs; ++i) {
        list->setCurrentIndex(list->model()->index(0, 0));
        list->scrollToBottom();
        Settle();
        list->setCurrentIndex(list->model()->index(static_cast<int>(rows / 2), 0));
        Settle();
        list->scrollToTop();
        Settle();
    }
    meter.Stop();
    Figure("scroll: longest pause over jumps to bottom, middle, top", meter.LongestMs(), "ms");

    // Generation with both options on: the launcher and the exit are stand-ins that do nothing.
    auto* count = Control<QLineEdit>(*form, "Edit1");
    count->setText(QString::number(options.songs));
    const std::string playlist = ProgramDir + "vibor.m3u";
    std::vector<double> generate;
    double generatePause = 0;
    for (int i = 0; i < options.runs; ++i) {
        std::remove(playlist.c_str());
        meter.Start();
        QElapsedTimer clock;
        clock.start();
        Control<QPushButton>(*form, "BitBtn1")->click();
        generate.push_back(Ms(clock.nsecsElapsed()));
        Settle();
        meter.Stop();
        generatePause = std::max(generatePause, meter.LongestMs());
        if (LinesIn(playlist) != static_cast<std::size_t>(options.songs)) {
            Fail("vibor.m3u does not hold the songs asked for");
        }
    }
    Count("generate: songs", static_cast<std::size_t>(options.songs));
    Figure("generate: median click to written playlist", Median(generate), "ms");
    Figure("generate: longest event-loop pause", generatePause, "ms");

    const std::string library = ProgramDir + "ini/alllist.ini";
    std::vector<double> save;
    double savePause = 0;
    for (int i = 0; i < options.runs; ++i) {
        meter.Start();
        QElapsedTimer clock;
        clock.start();
        Control<QPushButton>(*form, "Button2")->click();
        save.push_back(Ms(clock.nsecsElapsed()));
        Settle();
        meter.Stop();
        savePause = std::max(savePause, meter.LongestMs());
        if (LinesIn(library) != rows) {
            Fail("the saved library does not hold every row");
        }
    }
    Figure("save library: median click to file on disk", Median(save), "ms");
    Figure("save library: longest event-loop pause", savePause, "ms");
    Figure("peak memory overall", PeakRssMiB(), "MiB");
    {
        // The engine's share of the load, the file now in the cache.
        QElapsedTimer clock;
        clock.start();
        const PathTable lines = LoadLines(ProgramDir + "ini/alllist.ini");
        Figure("engine: LoadLines of the same file alone (warm)", Ms(clock.nsecsElapsed()), "ms");
    }
    Form1 = nullptr;
    return 0;
}

int Scan(const Options& options) {
    const PathTable rows = ExclusionRows(options.exclude);

    // A walk first, so that every timed run finds the tree in the cache.
    PathTable warm;
    FindFilesRec("*.mp3", options.tree, true, warm);
    const std::size_t expectFound = warm.size();
    const std::size_t expectKept = FilterPaths(warm, rows).size();
    warm = {};

    std::vector<double> core, coreWithFilter, window, pauses, pausesFrom;
    double walkOwn = 0;     // the walk's peak beyond the list it fills
    double windowPeak = 0;  // the whole process at its peak during Button1
    double windowFrom = 0;  // resident as that run's Button1 began
    double firstPeak = 0;   // the first run's, as a scan right after the start meets it
    double windowLists = 0; // WorkList and the library after it
    std::size_t ticks = 0;
    bool countersRight = true;
    PauseMeter meter;
    QString found;
    QString kept;
    for (int run = 0; run < options.runs; ++run) {
        {
            PathTable paths;
            const double before = ResidentMiB();
            ResetPeak();
            QElapsedTimer clock;
            clock.start();
            FindFilesRec("*.mp3", options.tree, true, paths);
            core.push_back(Ms(clock.nsecsElapsed()));
            walkOwn = std::max(walkOwn, PeakSinceResetMiB() - before - ListMiB(paths));
            clock.restart();
            const PathTable library = FilterPaths(paths, rows);
            coreWithFilter.push_back(core.back() + Ms(clock.nsecsElapsed()));
            if (paths.size() != expectFound || library.size() != expectKept) {
                Fail("the walk found a different tree from one run to the next");
            }
        }
        // Every run starts where the program does: a window of its own over the program folder.
        WorkList = {};
        QtForm1 form(QuietSetup(options.programDir));
        Form1 = &form;
        form.show();
        Settle();
        Control<QLineEdit>(form, "Edit2")->setText(QString::fromStdString(options.tree));
        Control<QPlainTextEdit>(form, "Memo1")->setPlainText(QString::fromStdString(options.exclude));
        Settle();
        // What the engine's runs left in the C library's free lists is not the window's.
        (void)malloc_trim(0);
        const double resident = ResidentMiB();
        ResetPeak();
        meter.Start();
        QElapsedTimer clock;
        clock.start();
        Control<QPushButton>(form, "Button1")->click();
        window.push_back(Ms(clock.nsecsElapsed()));
        meter.Stop();
        const double peak = PeakSinceResetMiB();
        if (run == 0) {
            firstPeak = peak;
        }
        if (peak > windowPeak) {
            windowPeak = peak;
            windowFrom = resident;
        }
        const PathTable& library = form.Commands().Library();
        windowLists =
            library.SharesBlockWith(WorkList)
                ? ListMiB(WorkList) +
                      (library.Selected() ? 4.0 * static_cast<double>(library.size()) / 1048576.0 : 0)
                : ListMiB(WorkList) + ListMiB(library);
        pauses.push_back(meter.LongestMs());
        pausesFrom.push_back(meter.LongestFromMs());
        ticks += meter.Ticks();
        found = Control<QLabel>(form, "Label5")->text();
        kept = Control<QLabel>(form, "Label7")->text();
        countersRight =
            countersRight && found == QString::number(expectFound) && kept == QString::number(expectKept) &&
            WorkList.size() == expectFound &&
            static_cast<std::size_t>(Control<QListView>(form, "ListBox1")->model()->rowCount()) == expectKept;
        Settle();
        Form1 = nullptr;
    }
    Count("scan: files found by FindFilesRec", expectFound);
    Count("scan: library after the exclusions", expectKept);
    std::printf("scan: Label5 %s, Label7 %s, counters %s\n", found.toUtf8().constData(),
                kept.toUtf8().constData(), countersRight ? "right in every run" : "WRONG");
    Figure("scan: median FindFilesRec", Median(core), "ms");
    Figure("scan: median FindFilesRec + FilterPaths", Median(coreWithFilter), "ms");
    Figure("scan: median Button1 through the window", Median(window), "ms");
    std::printf("scan: window / FindFilesRec: %.3f\n", Median(window) / Median(core));
    std::printf("scan: window / (FindFilesRec + FilterPaths): %.3f\n",
                Median(window) / Median(coreWithFilter));
    const auto worst = std::max_element(pauses.begin(), pauses.end());
    Figure("scan: longest event-loop pause (worst run)", *worst, "ms");
    Figure("scan: that pause began into its run at",
           pausesFrom[static_cast<std::size_t>(worst - pauses.begin())], "ms");
    Count("scan: timer ticks seen during the scans", ticks);
    Figure("scan: peak memory of the process, engine runs included", PeakRssMiB(), "MiB");
    Figure("scan: peak memory during Button1 (worst run)", windowPeak, "MiB");
    Figure("scan: resident as that run's Button1 began", windowFrom, "MiB");
    Figure("scan: peak memory during the first Button1", firstPeak, "MiB");
    Figure("scan: WorkList and the library after Button1", windowLists, "MiB");
    Figure("scan: FindFilesRec's own peak beyond its list (worst run)", walkOwn, "MiB");
    return countersRight ? 0 : 1;
}

int Usage() {
    std::fputs("usage: muzorama_load startup PROGRAM_DIR [--t0 NS]\n"
               "       muzorama_load library PROGRAM_DIR [--t0 NS] [--songs N] [--runs N] [--stride PAGES]\n"
               "       muzorama_load scan PROGRAM_DIR TREE [--runs N] [--exclude ROW]\n",
               stderr);
    return 2;
}

} // namespace

int main(int argc, char* argv[]) {
    Options options;
    options.t0 = RealtimeNs();
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    options.appReady = RealtimeNs();

    const QStringList args = QApplication::arguments();
    if (args.size() < 3) {
        return Usage();
    }
    const QString mode = args[1];
    options.programDir = args[2].toStdString();
    int next = 3;
    if (mode == "scan") {
        if (args.size() < 4) {
            return Usage();
        }
        options.tree = args[3].toStdString();
        next = 4;
    } else if (mode == "startup") {
        options.startupOnly = true;
    } else if (mode != "library") {
        return Usage();
    }
    for (int i = next; i + 1 < args.size(); i += 2) {
        const QString& name = args[i];
        const QString& value = args[i + 1];
        if (name == "--t0") {
            options.t0 = value.toLongLong();
        } else if (name == "--songs") {
            options.songs = value.toInt();
        } else if (name == "--runs") {
            options.runs = std::max(1, value.toInt());
        } else if (name == "--stride") {
            options.stride = std::max(1, value.toInt());
        } else if (name == "--exclude") {
            options.exclude = value.toStdString();
        } else {
            return Usage();
        }
    }
    if ((args.size() - next) % 2 != 0) {
        return Usage();
    }
    return mode == "scan" ? Scan(options) : Startup(options);
}
