// The playlist the window writes, played by a real player: mpv opens every entry of vibor.m3u,
// names that are Cyrillic, spaced or not UTF-8 at all included. Needs mpv and lame, which the
// test scripts install; without them the test is skipped.

#include "mysys.h"
#include "qtform1.h"
#include "uitest.h"

#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <cctype>
#include <cmath>
#include <filesystem>
#include <numbers>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The songs, relative to the music folder, as bytes. \xcf\xe5\xf1\xed\xff is "Песня" and
// \xc0\xeb\xfc\xe1\xee\xec "Альбом" in Windows-1251, as an old archive copied from Windows has
// them: bytes that are not UTF-8.
const std::vector<std::string> songNames = {
    "Песня о море.mp3",
    "Альбом 1/02 Трек.MP3",
    "Альбом 1/ spaces  around .mp3",
    "\xcf\xe5\xf1\xed\xff.mp3",
    "\xc0\xeb\xfc\xe1\xee\xec/\xd2\xf0\xe5\xea 1.mp3",
    "mixed \xff\xfe Ж.mp3",
};
// Beside the songs: files the scan must leave out although a player could open some of them.
const std::vector<std::string> otherNames = {"Альбом 1/tone.wav", "cover.jpg", "Песня.mp3.bak"};

// Songs per generation: enough that a few generations draw every song.
constexpr int songsPerPlaylist = 30;
constexpr int maxGenerations = 10;

QStringList MissingTools() {
    QStringList missing;
    for (const char* tool : {"mpv", "lame"}) {
        if (QStandardPaths::findExecutable(tool).isEmpty()) {
            missing << tool;
        }
    }
    return missing;
}

// Runs a command to its end; false, with what it said in output, when it could not start,
// failed or took longer than timeoutMs.
bool Run(const QString& program, const QStringList& arguments, int timeoutMs, QByteArray& output,
         const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    if (!process.waitForStarted()) {
        output = process.errorString().toUtf8();
        return false;
    }
    const bool finished = process.waitForFinished(timeoutMs);
    if (!finished) {
        process.kill();
        process.waitForFinished();
    }
    output = process.readAll();
    if (!finished) {
        output += "\n(timed out)";
    }
    return finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// 0.3 s of a 440 Hz sine as 16-bit mono PCM.
QByteArray ToneWav() {
    constexpr quint32 rate = 22050;
    constexpr quint32 frames = rate * 3 / 10;
    QByteArray samples;
    for (quint32 i = 0; i < frames; ++i) {
        const double value = 0.5 * std::sin(2 * std::numbers::pi * 440 * i / rate);
        const auto sample = qToLittleEndian(static_cast<qint16>(std::lround(value * 32767)));
        samples.append(reinterpret_cast<const char*>(&sample), sizeof sample);
    }
    QByteArray wav;
    const auto put32 = [&wav](quint32 value) {
        const quint32 little = qToLittleEndian(value);
        wav.append(reinterpret_cast<const char*>(&little), 4);
    };
    const auto put16 = [&wav](quint16 value) {
        const quint16 little = qToLittleEndian(value);
        wav.append(reinterpret_cast<const char*>(&little), 2);
    };
    wav += "RIFF";
    put32(36 + static_cast<quint32>(samples.size()));
    wav += "WAVEfmt ";
    put32(16);
    put16(1); // PCM
    put16(1); // mono
    put32(rate);
    put32(rate * 2);
    put16(2);
    put16(16);
    wav += "data";
    put32(static_cast<quint32>(samples.size()));
    return wav + samples;
}

// The file names of the music folder as the file system has them: every regular file whose
// name ends in .mp3 in any letter case, as full paths in bytes.
std::set<std::string> Mp3FilesOnDisk(const std::string& folder) {
    std::set<std::string> found;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(fs::path(folder))) {
        std::string name = entry.path().filename().native();
        for (char& ch : name) {
            ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        }
        if (entry.is_regular_file() && name.ends_with(".mp3")) {
            found.insert(entry.path().native());
        }
    }
    return found;
}

// The entries of a line-list file: CR LF after each.
std::vector<std::string> Entries(const QByteArray& bytes) {
    std::vector<std::string> entries;
    qsizetype start = 0;
    while (start < bytes.size()) {
        const qsizetype end = bytes.indexOf("\r\n", start);
        if (end < 0) {
            entries.push_back(bytes.mid(start).toStdString() + " (no final CR LF)");
            break;
        }
        entries.push_back(bytes.mid(start, end - start).toStdString());
        start = end + 2;
    }
    return entries;
}

// What mpv said about each entry it played, from its verbose log.
struct PlayedEntry {
    std::string path;    // "Playing: PATH"
    bool opened = false; // "[cplayer] Opening done: PATH"
    bool mp3 = false;    // the demuxer found an MP3 stream in it
    bool started = false;
};

struct PlayerLog {
    std::vector<PlayedEntry> played;
    QByteArrayList failures; // lines reporting that an entry did not open or load
};

PlayerLog ReadPlayerLog(const QByteArray& output) {
    PlayerLog log;
    for (const QByteArray& line : output.split('\n')) {
        if (line.startsWith("Playing: ")) {
            log.played.push_back({line.mid(9).toStdString()});
        } else if (line.contains("Failed to open") || line.contains("Opening failed") ||
                   line.contains("Errors when loading file") || line.contains("Some errors happened")) {
            log.failures << line;
        } else if (!log.played.empty()) {
            PlayedEntry& entry = log.played.back();
            entry.opened =
                entry.opened || line == "[cplayer] Opening done: " + QByteArray::fromStdString(entry.path);
            entry.mp3 = entry.mp3 || line.startsWith("[demux] Detected file format: mp3");
            entry.started = entry.started || line == "[cplayer] Starting playback...";
        }
    }
    return log;
}

// A path for a failure message: bytes that are not UTF-8 as escapes, so it names the entry exactly.
QString Shown(const std::string& bytes) {
    const QString text = QString::fromStdString(bytes);
    if (!text.contains(QChar::ReplacementCharacter)) {
        return text;
    }
    QString shown;
    for (const unsigned char ch : bytes) {
        shown += ch < 0x80 ? QString(QChar(ch)) : QString("\\x%1").arg(ch, 2, 16, QChar('0'));
    }
    return shown;
}

// Types the text into the control with the focus; QTest's keyClicks only knows Latin-1.
void Type(QWidget* control, const QString& text) {
    for (const QChar ch : text) {
        if (ch.unicode() < 128) {
            QTest::keyClick(control, static_cast<char>(ch.unicode()));
        } else {
            QTest::sendKeyEvent(QTest::Click, control, Qt::Key_unknown, QString(ch), Qt::NoModifier);
        }
    }
}

void Retype(QWidget* control, const QString& text) {
    control->setFocus();
    QTest::keyClick(control, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(control, Qt::Key_Delete);
    Type(control, text);
}

} // namespace

class PlayerTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init() { WorkList.clear(); }
    void mpvPlaysTheGeneratedPlaylist();
};

void PlayerTest::initTestCase() {
    const QStringList missing = MissingTools();
    if (missing.isEmpty()) {
        return;
    }
    QSKIP(qPrintable("needs " + missing.join(" and ") + ": apt-get install --no-install-recommends " +
                     missing.join(" ")));
}

void PlayerTest::mpvPlaysTheGeneratedPlaylist() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString program = dir.path() + "/Программа";
    const QString music = dir.path() + "/Моя музыка";
    QVERIFY(QDir().mkpath(program));
    const std::string musicBytes = QFile::encodeName(music).toStdString();
    // Qt's own removal cannot name files that are not UTF-8.
    const auto removeMusic = qScopeGuard([&] {
        std::error_code error;
        fs::remove_all(fs::path(musicBytes), error);
    });

    // One tone, encoded here, copied under every name: the names are what is tested.
    const QString wav = dir.path() + "/tone.wav";
    const QString mp3 = dir.path() + "/tone.mp3";
    QVERIFY(WriteBytes(wav, ToneWav()));
    QByteArray said;
    QVERIFY2(Run("lame", {"--quiet", wav, mp3}, 60'000, said), said.constData());
    QByteArray encoded;
    QVERIFY(ReadBytes(mp3, encoded));
    QVERIFY2(encoded.size() > 500, qPrintable(QString::number(encoded.size())));
    std::set<std::string> songs;
    for (const std::string& name : songNames) {
        const fs::path path = fs::path(musicBytes) / fs::path(name);
        std::error_code error;
        fs::create_directories(path.parent_path(), error);
        QVERIFY2(!error, error.message().c_str());
        QVERIFY2(fs::copy_file(fs::path(QFile::encodeName(mp3).toStdString()), path, error),
                 qPrintable(Shown(path.native()) + ": " + QString::fromStdString(error.message())));
        songs.insert(path.native());
    }
    for (const std::string& name : otherNames) {
        std::error_code error;
        QVERIFY(fs::copy_file(fs::path(QFile::encodeName(wav).toStdString()),
                              fs::path(musicBytes) / fs::path(name), error));
    }
    // The file system holds the names byte for byte as they were made.
    QVERIFY(Mp3FilesOnDisk(musicBytes) == songs);

    struct Launch {
        std::string document;
        bool ran = false;
        QByteArray output;
    };
    std::vector<Launch> launches;
    QStringList events;
    Form1Setup setup;
    setup.options.programDir = QFile::encodeName(program).toStdString();
    setup.openDocument = [&](const std::string& document) {
        Launch launch{document, false, {}};
        // Untimed null output: the tones are decoded in full, faster than they would sound.
        launch.ran = Run("mpv",
                         {"--no-config", "--load-scripts=no", "--ytdl=no", "--ao=null", "--ao-null-untimed",
                          "--vo=null", "--no-video", "--msg-level=all=v",
                          "--playlist=" + QFile::decodeName(QByteArray::fromStdString(document))},
                         120'000, launch.output);
        launches.push_back(launch);
        events << "open";
        return true;
    };
    setup.halt = [&](int code) { events << QString("halt %1").arg(code); };
    setup.folderDialog = [&](QWidget*, const QString&, const QString&) {
        events << "dialog";
        return QString();
    };

    BoxWatcher boxes;
    QtForm1 form(std::move(setup));
    auto* Edit1 = form.findChild<QLineEdit*>("Edit1");
    auto* Edit2 = form.findChild<QLineEdit*>("Edit2");
    auto* Label5 = form.findChild<QLabel*>("Label5");
    auto* Label7 = form.findChild<QLabel*>("Label7");
    auto* Button1 = form.findChild<QPushButton*>("Button1");
    auto* Button2 = form.findChild<QPushButton*>("Button2");
    auto* BitBtn1 = form.findChild<QPushButton*>("BitBtn1");
    QVERIFY(Edit1 && Edit2 && Label5 && Label7 && Button1 && Button2 && BitBtn1);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));

    Retype(Edit2, music);
    QTest::mouseClick(Button1, Qt::LeftButton);
    const QString found = QString::number(songs.size());
    QCOMPARE(Label5->text(), found);
    QCOMPARE(Label7->text(), found);
    // The library as saved holds each name with the bytes the disk has.
    QTest::mouseClick(Button2, Qt::LeftButton);
    QByteArray library;
    QVERIFY(ReadBytes(program + "/ini/alllist.ini", library));
    const std::vector<std::string> saved = Entries(library);
    QVERIFY(std::set<std::string>(saved.begin(), saved.end()) == songs);
    QCOMPARE(saved.size(), songs.size());

    Retype(Edit1, QString::number(songsPerPlaylist));
    std::set<std::string> drawn;
    const QString m3u = program + "/vibor.m3u";
    for (int generation = 0; generation < maxGenerations && drawn != songs; ++generation) {
        QFile::remove(m3u);
        launches.clear();
        events.clear();
        // Both options as designed: one click writes, plays and would end the program.
        QTest::mouseClick(BitBtn1, Qt::LeftButton);
        QCOMPARE(boxes.Boxes().size(), std::size_t{0});
        QVERIFY2(events.size() >= 2 && events[0] == "open" && events[1] == "halt 0",
                 qPrintable(events.join(", ")));
        QCOMPARE(launches.size(), std::size_t{1});
        const Launch& launch = launches.front();
        QCOMPARE(QFile::decodeName(QByteArray::fromStdString(launch.document)), m3u);

        QByteArray playlist;
        QVERIFY(ReadBytes(m3u, playlist));
        const std::vector<std::string> entries = Entries(playlist);
        QCOMPARE(entries.size(), std::size_t{songsPerPlaylist});
        for (const std::string& entry : entries) {
            QVERIFY2(songs.contains(entry), qPrintable("not a file on disk: " + Shown(entry)));
            drawn.insert(entry);
        }

        const PlayerLog log = ReadPlayerLog(launch.output);
        QVERIFY2(launch.ran && log.failures.isEmpty(),
                 qPrintable("mpv failed:\n" + log.failures.join('\n') + "\n" + launch.output.right(4000)));
        QCOMPARE(log.played.size(), entries.size());
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const PlayedEntry& played = log.played[i];
            const QString what = QString("entry %1, %2").arg(i + 1).arg(Shown(entries[i]));
            QVERIFY2(played.path == entries[i], qPrintable(what + ": mpv played " + Shown(played.path)));
            QVERIFY2(played.opened && played.mp3 && played.started,
                     qPrintable(what + QString(": opened %1, mp3 %2, started %3")
                                           .arg(played.opened)
                                           .arg(played.mp3)
                                           .arg(played.started)));
        }
    }
    // The player got every song, the names that are not UTF-8 among them.
    for (const std::string& song : songs) {
        QVERIFY2(drawn.contains(song), qPrintable("never drawn: " + Shown(song)));
    }
}

QTEST_MAIN(PlayerTest)
#include "player_test.moc"
