#pragma once
// Button boxes on a serial port: each press is one line of UTF-8 text, its external code.
// One thread, "LumettaSerial", creates, opens, reads and closes the port (a serial port
// object belongs to one thread); the event loop takes the codes and the read failures
// through two CrossThreadInboxes, whose wake-up makes a press arrive at once.
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QThread;

namespace lumetta {

class SerialButtonListener {
public:
    static constexpr int READ_SLICE_MS = 250;    // how often a silent reader looks at stop
    static constexpr int OPEN_WAIT_MS = 3000;    // start waits this long for the port to open
    static constexpr int JOIN_WAIT_MS = 600;     // stop waits this long for the reader
    static constexpr int MAX_LINE_BYTES = 4096;  // a longer unfinished line is dropped
    static constexpr std::size_t QUEUE_LIMIT = 1024;
    static constexpr std::size_t LINE_BATCH = 32;  // codes handed over per drain

    SerialButtonListener();
    ~SerialButtonListener();
    SerialButtonListener(const SerialButtonListener&) = delete;
    SerialButtonListener& operator=(const SerialButtonListener&) = delete;

    // The device names of the serial ports the system knows, in its order.
    static QStringList available_ports();

    // True while the reader thread runs.
    bool running() const;
    // The most codes that ever waited for the event loop at once.
    std::size_t queue_high_water() const;
    // Stops any reader (what it queued as failed goes with it), then opens the port and
    // starts reading: nothing on success, else the message for the user.
    std::optional<QString> start(const QString& port, long long baud);
    // Whether the last failed start failed at opening the port: a box that may come back,
    // unlike a missing port name, baud rate or library.
    bool open_failed() const { return _open_failed; }
    // Ends reading and closes the port; waits at most JOIN_WAIT_MS. Safe at any time.
    void stop();
    // Codes received (at most LINE_BATCH: when more wait, the wake comes again at once, so
    // a flood is handled over several turns of the event loop) and read failures, since the
    // last call, each oldest first.
    std::pair<QStringList, QStringList> drain();
    // What the reader skipped while the port stays open (a line too long), oldest first.
    QStringList drain_notices();
    // on_wake runs on receiver's thread soon after a code or a failure arrives (merged:
    // at most one queued). Detach (nullptr) before the receiver goes away.
    void attach(QObject* receiver, std::function<void()> on_wake);
    // On by default; the bench turns it off to measure the routing tick alone.
    void set_wake_on_push(bool on);

    // The port and baud rate of the last successful start.
    QString port;
    long long baud = 9600;

    struct Shared;

private:
    std::shared_ptr<Shared> _shared;  // the queues; a late reader keeps them alive too
    std::shared_ptr<void> _run;       // the current reader's stop flag and open answer
    QThread* _thread = nullptr;
    bool _open_failed = false;
};

// Splits what came from the port into finished lines. A line counts only once its line
// feed has arrived; an unfinished line longer than the limit is dropped, once, with an
// notice, and so is the rest of it up to its line feed.
class SerialLineSplitter {
public:
    explicit SerialLineSplitter(int max_line_bytes = SerialButtonListener::MAX_LINE_BYTES) : _limit(max_line_bytes) {}
    // Codes (decoded with replacement, trimmed, never empty) and notices, in arrival order
    // within each list.
    void feed(const QByteArray& bytes, QStringList& codes, QStringList& notices);

private:
    QByteArray _partial;
    bool _skipping = false;
    int _limit;
};

inline const QString SERIAL_LINE_TOO_LONG = QStringLiteral("擴充按鈕送來的一行超過 4096 位元組，已捨棄");
// Before the system's text when the port went away under the reader.
inline const QString SERIAL_DISCONNECTED = QStringLiteral("序列埠已中斷連線：");
// Before the port's name when a lost box is read again.
inline const QString SERIAL_RECONNECTED = QStringLiteral("序列埠已重新連線：");

}  // namespace lumetta
