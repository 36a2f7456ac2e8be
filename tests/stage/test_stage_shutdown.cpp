// A program showing a large animation ends cleanly when it quits while the frames are still
// being decoded: the decoder is stopped, waited for a bounded time, and if it is still busy it
// ends on its own, touching nothing that the shutdown takes away.
#include <QtTest>
#include <QProcess>
#include <QTemporaryDir>

#include "stage_fixtures.h"

using namespace lumetta::test;

class StageShutdownTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir;

private Q_SLOTS:
    void quitting_mid_decode_exits_cleanly() {
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("large.gif"));
        constexpr int FRAMES = 40;
        std::vector<GifFrame> frames;
        for (int i = 0; i < FRAMES; ++i) frames.push_back({i * 5 % 255, 4});
        QVERIFY(write_gif(path, QSize(3000, 2000), frames));
        const QString probe = QCoreApplication::applicationDirPath() + QStringLiteral("/stage_quit_probe");
        QVERIFY(QFile::exists(probe));

        int quit_mid_decode = 0;
        for (int run = 0; run < 20; ++run) {
            // Each run quits at a different point of the decoding.
            const int quit_after_ms = run * 25;
            QProcess program;
            program.start(probe, {path, QString::number(quit_after_ms)});
            QVERIFY2(program.waitForStarted(5000), qPrintable(program.errorString()));
            if (!program.waitForFinished(60000)) {
                program.kill();
                program.waitForFinished(5000);
                QFAIL(qPrintable(QStringLiteral("run %1 did not end").arg(run)));
            }
            const QByteArray out = program.readAllStandardOutput();
            const QString what =
                QStringLiteral("run %1 (quit after %2 ms): %3 %4")
                    .arg(run)
                    .arg(quit_after_ms)
                    .arg(QString::fromLocal8Bit(out.trimmed()), QString::fromLocal8Bit(program.readAllStandardError()));
            QVERIFY2(program.exitStatus() == QProcess::NormalExit, qPrintable(what));
            QVERIFY2(program.exitCode() == 0, qPrintable(what));
            QVERIFY2(out.startsWith("frames "), qPrintable(what));
            if (out.mid(7).trimmed().toInt() < FRAMES) ++quit_mid_decode;
        }
        // The scenario really happened (at the very least the run that quit at once).
        QVERIFY(quit_mid_decode > 0);
        qInfo("%d of 20 runs quit while frames were still decoding", quit_mid_decode);
    }
};

QTEST_GUILESS_MAIN(StageShutdownTest)
#include "test_stage_shutdown.moc"
