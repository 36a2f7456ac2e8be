#include "program_runner.h"

class TestStartupFailure : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void wrong_shape_writes_crash_log_and_shows_the_error() {
        ProgramRunner runner;
        QVERIFY(runner.runtime.isValid());
        runner.write_config("[\"not\", \"an object\"]");
        const QString log = runner.data_dir() + "/crash.log";

        for (int attempt = 0; attempt < 2; ++attempt) {  // the second start proves the lock was let go
            QFile::remove(log);
            QProcess process;
            KillOnExit guard{process};
            runner.start(process, "offscreen");
            QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(log), 20000);
            // The error box is up; the text also went to the terminal.
            QByteArray err;
            QTRY_VERIFY_WITH_TIMEOUT((err += process.readAllStandardError()).contains("錯誤紀錄："), 20000);
            const QString text = QString::fromUtf8(err);
            QVERIFY2(text.startsWith("Lumetta 無法啟動：\n設定檔格式錯誤"), qPrintable(text));
            QVERIFY(text.contains("\n\n錯誤紀錄：" + QFileInfo(log).absoluteFilePath()) ||
                    text.contains("\n\n錯誤紀錄：" + log));
            QCOMPARE(ProgramRunner::stop(process), 1);  // closes the box like a user would

            const QString report = QString::fromUtf8(ProgramRunner::read(log));
            QVERIFY2(report.contains("種類：lumetta::ConfigShapeError"), qPrintable(report));
            QVERIFY(report.contains("訊息：設定檔格式錯誤"));
            QVERIFY(report.contains("呼叫鏈："));
            QVERIFY2(report.contains("load_config"), qPrintable(report));  // the chain names the reader
            QCOMPARE(ProgramRunner::read(runner.config()), QByteArray("[\"not\", \"an object\"]"));
        }
    }

    void termination_saves_like_quit() {
        ProgramRunner runner;
        QProcess process;
        KillOnExit guard{process};
        runner.start(process, "offscreen");
        // The program has its lock socket up once it is running.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(runner.runtime.path() + "/lumetta.sock"), 20000);
        QVERIFY(!QFile::exists(runner.config()));
        QVERIFY(ProgramRunner::end(process));
        QVERIFY(ProgramRunner::read(runner.config()).contains("\"name\": \"掌聲\""));
    }
};

QTEST_GUILESS_MAIN(TestStartupFailure)
#include "test_startup_failure.moc"
