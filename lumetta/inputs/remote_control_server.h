#pragma once
// The token-protected HTTP control service. One thread, "LumettaRemote", runs an Asio loop
// that accepts and answers every connection; requests never reach the event loop. State
// comes from the published snapshot (replaced whole under a lock, with the status answer
// and the page written once per change), commands go to a CrossThreadInbox whose wake-up
// lets the event loop carry them out at once. Clients that upgrade /api/events to a
// WebSocket get the show's events pushed as they happen (publish_event). /stage is the
// overlay page that draws the stage from those events, and /media/{cue id}/image|sound
// streams the files the cues name (publish_media), from disk a piece at a time.
#include "common/cross_thread_inbox.h"
#include "common/json_text.h"

#include <QObject>
#include <QString>

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace lumetta {

struct RemoteCommand {
    QString command;  // "trigger", "scene", or "stop_all" from an event client
    QString value;    // an id or an external code, never empty; none for stop_all
    bool operator==(const RemoteCommand&) const = default;
};

// The files one cue names, as its record holds them ("" for none).
struct CueMedia {
    std::string image;
    std::string sound;
    bool operator==(const CueMedia&) const = default;
};
// Cue id to its files.
using MediaFiles = std::map<std::string, CueMedia, std::less<>>;

// Drops each trigger whose value an earlier trigger of the batch had, unless a scene
// command came between them (after a scene switch the same code may name another cue).
void coalesce_commands(std::deque<RemoteCommand>& commands);

// JSON on one line with ", " and ": ", non-ASCII written as itself: the answers' form.
std::string to_answer_json(const ordered_json& value);
// The status answer for a snapshot: {"ok": true, ...snapshot}, on one line.
std::string status_answer(const ordered_json& snapshot);

class RemoteControlServer {
public:
    static constexpr int DEFAULT_PORT = 8765;
    static constexpr int JOIN_WAIT_MS = 800;               // stop waits this long for the thread
    static constexpr std::size_t HEADER_LIMIT = 8 * 1024;  // request line and headers
    static constexpr std::size_t QUEUE_LIMIT = 1024;       // commands waiting for the event loop

    RemoteControlServer();
    ~RemoteControlServer();
    RemoteControlServer(const RemoteControlServer&) = delete;
    RemoteControlServer& operator=(const RemoteControlServer&) = delete;

    // Stops first, then listens on 127.0.0.1 (all IPv4 interfaces with allow_lan): nothing
    // on success, else "無法啟動遠端控制服務：{error}" with the system's text.
    std::optional<QString> start(int port, bool allow_lan, const QString& token);
    // Closes the listener and every connection; waits at most JOIN_WAIT_MS. Safe at any time.
    void stop();
    bool running() const;

    // Publishes a new snapshot (any thread; the event loop in practice).
    void update_snapshot(const ordered_json& snapshot);
    // A private deep copy of the current snapshot.
    ordered_json snapshot() const;
    // The files /media may serve, by cue id, replaced whole (any thread). Private: no answer
    // but the media routes' reads them, and those never say a path.
    void update_media(MediaFiles files);
    // Fields that event clients get in their hello beside the snapshot's, replaced whole;
    // they change with every firing, so the status answer and page are not written again.
    void update_live(const ordered_json& fields);

    // Sends one event (a JSON object, written on one line) to every event client, in the
    // order of the calls. Any thread; hands the text to the serving thread and returns at
    // once, whatever the clients do. Nothing happens while the service is stopped.
    void publish_event(const ordered_json& event);
    // Event clients connected now (past the handshake).
    int event_clients() const;
    // The most commands that ever waited for the event loop at once, and the most events
    // that ever waited to be sent to one client.
    std::size_t command_queue_high_water() const;
    std::size_t event_queue_high_water() const;

    // "http://{host}:{port}/?token={token}"; host is 127.0.0.1, or with allow_lan the IPv4
    // address of this computer's host name (127.0.0.1 when that lookup fails).
    QString access_url() const;
    // The overlay page's address for a broadcasting program on this computer.
    QString overlay_url() const;
    // The control page for the current snapshot and token.
    QString render_page() const;

    // The commands waiting, oldest first, at most command_batch of them: when more wait, the
    // wake comes again at once, so a flood is carried out over several turns of the event
    // loop and presses and painting go on between them. With coalesce, a trigger repeating
    // one taken earlier in the same batch (no scene command between them) is dropped.
    std::deque<RemoteCommand> drain_commands();
    // on_wake runs on receiver's thread soon after a command arrives (merged: at most one
    // queued). Detach (nullptr) before the receiver goes away.
    void attach(QObject* receiver, std::function<void()> on_wake);
    // On by default; the bench turns it off to measure the routing tick alone.
    void set_wake_on_push(bool on);

    // Of the last start. A start on port 0 stores the port the system chose.
    int port = DEFAULT_PORT;
    bool allow_lan = false;
    QString token;

    // Read at start. Against idle and slow clients: a connection must finish each request's
    // header within header_timeout_ms of its first wait (also the idle time between
    // keep-alive requests), and at most max_connections are open at once (also bounded by
    // the open-file limit, whose soft value start raises to the hard one).
    // When every place is taken, a new connection closes the one that has waited longest
    // for a request; from one address other than this computer's, at most
    // MAX_CONNECTIONS_PER_ADDRESS are open, so one machine on the network cannot crowd out
    // the rest.
    int header_timeout_ms = 5000;
    int max_connections = 4096;
    static constexpr int MAX_CONNECTIONS_PER_ADDRESS = 64;

    // The event channel's bounds: clients at once (the next is answered 503 before the
    // upgrade), the size of one message from a client (bigger: closed with 1009), and the
    // events waiting to be sent to one client (a client that falls further behind is
    // closed, so it never holds up the others).
    static constexpr int MAX_EVENT_CLIENTS = 64;
    static constexpr std::size_t EVENT_MESSAGE_LIMIT = 4 * 1024;
    static constexpr std::size_t EVENT_QUEUE_LIMIT = 256;
    // Events handed over and not yet taken up by the serving thread; past it they are
    // dropped and every event client is closed as fallen behind (it starts again from a
    // hello).
    static constexpr std::size_t EVENT_PENDING_LIMIT = 4096;
    // Read at start: an event client that has said nothing for this long is pinged, and
    // closed when as long again passes without a word (a pong counts).
    int event_ping_ms = 20000;

    // The media routes: an id longer than this names no cue (404 unread); a file goes out in
    // pieces of MEDIA_CHUNK_BYTES, read from disk as the client takes them.
    static constexpr std::size_t MAX_MEDIA_ID_BYTES = 1024;
    static constexpr std::size_t MEDIA_CHUNK_BYTES = 32 * 1024;

    static constexpr std::size_t COMMAND_BATCH = 32;
    // Taken up by drain_commands; the bench sets them to measure a drain of everything.
    std::size_t command_batch = COMMAND_BATCH;
    bool coalesce = true;

    struct Shared;
    struct Run;

private:
    std::shared_ptr<Shared> _shared;  // snapshot and commands; a late thread keeps them alive
    std::shared_ptr<Run> _run;        // the current start's loop and listener
    std::thread _thread;
};

}  // namespace lumetta
