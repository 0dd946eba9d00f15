// The real program, closed during a scan of a share that is slow, whose listing hangs, or that
// stopped answering: it ends while the share still hangs, and saves nothing. The program runs
// offscreen from a program folder of the test's own; the hand plugin (hand/) clicks and closes
// it from inside, as a user would.

#include "stallmount.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <memory>

using namespace std::chrono_literals;

namespace {

// Every file of a folder, with its bytes and its time: what a save would change.
QMap<QString, QByteArray> Snapshot(const QString& folder) {
    QMap<QString, QByteArray> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        const QByteArray bytes = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
        files.insert(path,
                     bytes + "@" + QByteArray::number(it.fileInfo().lastModified().toMSecsSinceEpoch()));
    }
    return files;
}

bool Write(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

class ShareCloseTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        const std::string why = StallMount::Unavailable();
        if (!why.empty()) {
            QSKIP(why.c_str());
        }
    }

    void closeDuringScan_data() {
        QTest::addColumn<int>("delayMs");
        QTest::addColumn<QString>("block"); // a listing that hangs
        QTest::addColumn<QString>("hang");  // where the share stops answering
        QTest::newRow("slow") << 20 << QString() << QString();
        QTest::newRow("listingHangs") << 0 << "/music/b" << QString();
        QTest::newRow("shareStops") << 0 << QString() << "/music";
    }

    void closeDuringScan() {
        QFETCH(int, delayMs);
        QFETCH(QString, block);
        QFETCH(QString, hang);

        QTemporaryDir music;
        QVERIFY(music.isValid());
        for (int folder = 0; folder < 40; ++folder) {
            for (int track = 0; track < 5; ++track) {
                QVERIFY(Write(music.filePath(QString("music/%1/%2/%3.mp3")
                                                 .arg(folder % 4 == 0 ? "b" : "a")
                                                 .arg(folder)
                                                 .arg(track)),
                              {}));
            }
        }
        StallMount share(QFile::encodeName(music.path()).toStdString(), {.delayMs = delayMs});
        const QString top = QFile::decodeName(share.Root().c_str()) + "/music";

        // The program folder: the program and the settings a save would change.
        QTemporaryDir program;
        QVERIFY(program.isValid());
        const QString exe = program.filePath("muzorama");
        QVERIFY(QFile::copy(MUZORAMA_PROGRAM, exe));
        QVERIFY(Write(program.filePath("ini/path.ini"), QFile::encodeName(top) + "\r\n"));
        QVERIFY(Write(program.filePath("ini/iskl.ini"), "Live\r\n"));
        QVERIFY(Write(program.filePath("ini/alllist.ini"), "/old/1.mp3\r\n/old/2.mp3\r\n"));
        QVERIFY(Write(program.filePath("ini/colvo.ini"), "10\r\n"));
        const QMap<QString, QByteArray> before = Snapshot(program.path());

        QProcess muzorama;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("QT_PLUGIN_PATH", MUZORAMA_HAND_PLUGINS);
        env.insert("QT_QPA_GENERIC_PLUGINS", "muzoramahand");
        muzorama.setProcessEnvironment(env);
        muzorama.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        muzorama.start(exe, {});
        // Whatever happens below, nothing stays held and the program does not outlive the test.
        const auto end = qScopeGuard([&] {
            share.Release();
            if (muzorama.state() != QProcess::NotRunning) {
                muzorama.kill();
                muzorama.waitForFinished(10000);
            }
        });
        QVERIFY2(muzorama.waitForStarted(10000), qPrintable(muzorama.errorString()));
        const auto said = [&](const QByteArray& line, int ms) {
            QElapsedTimer waited;
            waited.start();
            while (waited.elapsed() < ms) {
                while (muzorama.canReadLine()) {
                    if (muzorama.readLine().trimmed() == line) {
                        return true;
                    }
                }
                muzorama.waitForReadyRead(50);
            }
            return false;
        };
        QVERIFY2(said("shown", 20000), "the window never came up");

        if (!block.isEmpty()) {
            share.Block(block.toStdString());
        }
        if (!hang.isEmpty()) {
            share.Hang(hang.toStdString());
        }
        // QProcess writes from its event loop, or when asked to wait for it.
        muzorama.write("click Button1\n");
        QVERIFY(muzorama.waitForBytesWritten(5000));
        const QString held = block.isEmpty() ? hang : block;
        if (!held.isEmpty()) {
            QVERIFY2(share.WaitHeld(held.toStdString(), 10s), "the scan never reached the share");
        } else {
            QTest::qWait(300); // well into the scan of the slow share
        }

        QElapsedTimer closing;
        closing.start();
        muzorama.write("close\n");
        muzorama.waitForBytesWritten(5000);
        const bool ended = muzorama.waitForFinished(5000);
        const qint64 ms = closing.elapsed();
        qInfo("closed during the scan: the process %s after %lld ms (the goal: within 1000 ms)",
              ended ? "ended" : "was still there", static_cast<long long>(ms));
        QVERIFY2(ended, "closing the window did not end the program within 5 s while the share hung");
        QCOMPARE(muzorama.exitStatus(), QProcess::NormalExit);
        QCOMPARE(muzorama.exitCode(), 0);
        QCOMPARE(Snapshot(program.path()), before);
    }
};

QTEST_GUILESS_MAIN(ShareCloseTest)
#include "shareclose_test.moc"
