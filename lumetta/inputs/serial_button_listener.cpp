#include "inputs/serial_button_listener.h"

#include "common/cross_thread_inbox.h"
#include "show/external_code.h"

#include <QDeadlineTimer>
#include <QThread>

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <mutex>

#if __has_include(<QSerialPort>)
#include <QSerialPort>
#include <QSerialPortInfo>
#define LUMETTA_HAS_SERIAL 1
#else
#define LUMETTA_HAS_SERIAL 0
#endif

namespace lumetta {

namespace {
constexpr const char* SERIAL_LIBRARY = "Qt Serial Port";
constexpr qint64 READ_BUFFER_BYTES = 64 * 1024;
}  // namespace

// Outlives the listener while a reader that missed its join time-out still runs.
struct SerialButtonListener::Shared {
    CrossThreadInbox<QString> messages{QUEUE_LIMIT};
    CrossThreadInbox<QString> errors{64};
    CrossThreadInbox<QString> notices{64};
};

namespace {

// One start's reader: its stop flag and the answer to whether the port opened.
struct Run {
    std::shared_ptr<SerialButtonListener::Shared> queues;
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::condition_variable decided_cv;
    bool decided = false;
    std::optional<QString> open_error;

    void decide(std::optional<QString> error) {
        std::lock_guard lock(mutex);
        decided = true;
        open_error = std::move(error);
        decided_cv.notify_all();
    }
};

#if LUMETTA_HAS_SERIAL
void read_loop(const std::shared_ptr<Run>& run, const QString& port, qint32 baud) {
    QSerialPort serial;
    serial.setPortName(port);
    serial.setBaudRate(baud);
    serial.setReadBufferSize(READ_BUFFER_BYTES);
    if (!serial.open(QIODevice::ReadOnly)) {
        run->decide(serial.errorString());
        return;
    }
    run->decide(std::nullopt);
    SerialLineSplitter splitter;
    while (!run->stop.load()) {
        if (serial.waitForReadyRead(SerialButtonListener::READ_SLICE_MS)) {
            QStringList codes, notices;
            splitter.feed(serial.readAll(), codes, notices);
            for (QString& code : codes) run->queues->messages.push(std::move(code));
            for (QString& notice : notices) run->queues->notices.push(std::move(notice));
            continue;
        }
        const QSerialPort::SerialPortError error = serial.error();
        if (error == QSerialPort::NoError || error == QSerialPort::TimeoutError) {
            serial.clearError();
            continue;
        }
        // Unplugged or a driver error: said once, then the reader ends; the engine opens the
        // port again later. The system's text alone ("Inappropriate ioctl for device" for a
        // pulled cable) would not tell a user that the box is gone.
        if (!run->stop.load()) run->queues->errors.push(SERIAL_DISCONNECTED + serial.errorString());
        break;
    }
    serial.close();
}
#endif

}  // namespace

void SerialLineSplitter::feed(const QByteArray& bytes, QStringList& codes, QStringList& notices) {
    qsizetype from = 0;
    while (from < bytes.size()) {
        const qsizetype feed_at = bytes.indexOf('\n', from);
        const qsizetype end = feed_at < 0 ? bytes.size() : feed_at;
        if (!_skipping) {
            if (_partial.size() + (end - from) > _limit) {
                _partial.clear();
                _skipping = true;
                notices << SERIAL_LINE_TOO_LONG;
            } else {
                _partial.append(bytes.constData() + from, end - from);
            }
        }
        if (feed_at < 0) break;
        if (!_skipping) {
            const std::string code = trim_white_space(QString::fromUtf8(_partial).toStdString());
            if (!code.empty()) codes << QString::fromStdString(code);
        }
        _partial.clear();
        _skipping = false;
        from = feed_at + 1;
    }
}

SerialButtonListener::SerialButtonListener() : _shared(std::make_shared<Shared>()) {}

SerialButtonListener::~SerialButtonListener() {
    stop();
    _shared->messages.detach();
    _shared->errors.detach();
    _shared->notices.detach();
}

QStringList SerialButtonListener::available_ports() {
    QStringList names;
#if LUMETTA_HAS_SERIAL
    // Device names as the system writes them: COM3 on Windows, /dev/ttyUSB0 elsewhere.
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
#ifdef Q_OS_WIN
        names << info.portName();
#else
        names << info.systemLocation();
#endif
    }
#endif
    return names;
}

bool SerialButtonListener::running() const { return _thread && _thread->isRunning(); }

std::size_t SerialButtonListener::queue_high_water() const { return _shared->messages.high_water(); }

std::optional<QString> SerialButtonListener::start(const QString& port_name, long long baud_rate) {
    stop();
    // A failure of the reader just stopped is about a connection no longer in use.
    _shared->errors.drain();
    _open_failed = false;
#if !LUMETTA_HAS_SERIAL
    return QStringLiteral("尚未安裝 %1，無法使用序列埠按鈕").arg(QString::fromLatin1(SERIAL_LIBRARY));
#else
    (void)SERIAL_LIBRARY;
    if (port_name.isEmpty()) return QStringLiteral("尚未選擇序列埠");
    if (baud_rate <= 0 || baud_rate > INT_MAX)
        return QStringLiteral("無法開啟 %1：%2").arg(port_name, QStringLiteral("傳輸速率無效"));

    auto run = std::make_shared<Run>();
    run->queues = _shared;
    _run = run;
    _thread = QThread::create([run, port_name, baud = static_cast<qint32>(baud_rate)] {
        read_loop(run, port_name, baud);
        run->decide(run->open_error);  // never leaves start waiting
    });
    _thread->setObjectName(QStringLiteral("LumettaSerial"));
    _thread->start();

    std::optional<QString> error;
    {
        std::unique_lock lock(run->mutex);
        if (!run->decided_cv.wait_for(lock, std::chrono::milliseconds(OPEN_WAIT_MS), [&] { return run->decided; }))
            error = QStringLiteral("逾時");
        else
            error = run->open_error;
    }
    if (error) {
        stop();
        _open_failed = true;
        return QStringLiteral("無法開啟 %1：%2").arg(port_name, *error);
    }
    port = port_name;
    baud = baud_rate;
    return std::nullopt;
#endif
}

void SerialButtonListener::stop() {
    if (auto run = std::static_pointer_cast<Run>(_run)) run->stop.store(true);
    _run.reset();
    if (!_thread) return;
    if (_thread->wait(QDeadlineTimer(JOIN_WAIT_MS))) {
        delete _thread;
    } else {
        // Left to end on its own: it holds only its run and the queues.
        QObject::connect(_thread, &QThread::finished, _thread, &QObject::deleteLater);
        if (_thread->isFinished()) delete _thread;
    }
    _thread = nullptr;
}

std::pair<QStringList, QStringList> SerialButtonListener::drain() {
    std::pair<QStringList, QStringList> out;
    // Failures first: the reader queues a line before a failure that came after it, so a
    // failure taken here comes with the lines received before it (up to a batch).
    for (QString& error : _shared->errors.drain()) out.second << std::move(error);
    for (QString& code : _shared->messages.take(LINE_BATCH)) out.first << std::move(code);
    return out;
}

QStringList SerialButtonListener::drain_notices() {
    QStringList out;
    for (QString& notice : _shared->notices.drain()) out << std::move(notice);
    return out;
}

void SerialButtonListener::attach(QObject* receiver, std::function<void()> on_wake) {
    _shared->messages.attach(receiver, on_wake);
    _shared->errors.attach(receiver, on_wake);
    _shared->notices.attach(receiver, std::move(on_wake));
}

void SerialButtonListener::set_wake_on_push(bool on) {
    _shared->messages.set_wake_on_push(on);
    _shared->errors.set_wake_on_push(on);
    _shared->notices.set_wake_on_push(on);
}

}  // namespace lumetta
