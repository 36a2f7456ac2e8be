#pragma once
// A headless Chromium driven through browser_driver.py: one JSON command per line, one JSON
// answer per line, each within a bounded wait. Ended with the test, however it ends.
#include <QByteArray>
#include <QDeadlineTimer>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>

struct DevToolsBrowser {
    static constexpr int WAIT_MS = 30000;
    QProcess process;

    // Started and ready; the driver's error text otherwise.
    QString start() {
        // Debian's own interpreter: it is the one that sees the packaged DevTools client.
        process.start("/usr/bin/python3",
                      {qEnvironmentVariable("LUMETTA_SOURCE_DIR") + "/tests/e2e/browser_driver.py"});
        if (!process.waitForStarted(5000)) return process.errorString();
        const QJsonObject ready = read_answer();
        return ready.value("ready").toBool() ? QString() : ready.value("error").toString("no answer");
    }

    QJsonObject read_answer(int wait_ms = WAIT_MS) {
        QDeadlineTimer deadline(wait_ms);
        while (!process.canReadLine() && !deadline.hasExpired() && process.state() == QProcess::Running)
            process.waitForReadyRead(100);
        if (!process.canReadLine())
            return {{"error", "no answer: " + QString::fromUtf8(process.readAllStandardError())}};
        return QJsonDocument::fromJson(process.readLine()).object();
    }

    QJsonObject send(const QJsonObject& command, int wait_ms = WAIT_MS) {
        process.write(QJsonDocument(command).toJson(QJsonDocument::Compact) + '\n');
        return read_answer(wait_ms);
    }

    QJsonObject open(const QString& url) { return send({{"op", "open"}, {"url", url}}); }
    QJsonValue eval(const QString& script) { return send({{"op", "eval"}, {"script", script}}).value("value"); }
    // The page's state once the script condition (over the state, named s) holds; an answer
    // with "error" when it did not within wait_ms.
    QJsonObject wait(const QString& condition, int wait_ms = WAIT_MS) {
        return send({{"op", "wait"}, {"until", condition}, {"timeout_ms", wait_ms}}, wait_ms + WAIT_MS);
    }
    QJsonObject viewport(int width, int height) {
        return send({{"op", "viewport"}, {"width", width}, {"height", height}});
    }
    // The page's clock stopped, then moved on by ms, running what falls due (virtual time).
    QJsonObject pause_time() { return send({{"op", "pause_time"}}); }
    QJsonObject advance_time(int ms) { return send({{"op", "advance_time"}, {"ms", ms}}); }
    // The viewport's pixels, straight alpha, transparent where the page draws nothing; null on failure.
    QImage screenshot() {
        const QJsonObject answer = send({{"op", "screenshot"}});
        if (answer.contains("error")) qWarning("screenshot: %s", qPrintable(answer.value("error").toString()));
        QImage image;
        image.loadFromData(QByteArray::fromBase64(answer.value("png").toString().toLatin1()), "PNG");
        return image.isNull() ? image : image.convertToFormat(QImage::Format_ARGB32);
    }

    ~DevToolsBrowser() {
        if (process.state() == QProcess::NotRunning) return;
        process.write("{\"op\": \"quit\"}\n");
        if (!process.waitForFinished(10000)) {
            process.terminate();
            if (!process.waitForFinished(5000)) process.kill();
            process.waitForFinished(5000);
        }
    }
};
