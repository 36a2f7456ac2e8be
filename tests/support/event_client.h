#pragma once
// A client of the control service's event channel, over a real loopback WebSocket. Its own
// thread reads every message as it comes; next() hands them over one by one and, on the
// program's main thread, keeps the event loop turning while it waits, so timers and routes
// of the engine under test go on meanwhile.
#include "common/json_text.h"

#include <QCoreApplication>
#include <QThread>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace lumetta::test {

class EventClient {
    using tcp = boost::asio::ip::tcp;
    using clock = std::chrono::steady_clock;

public:
    static constexpr std::chrono::seconds WAIT{10};

    explicit EventClient(int port) : _port(port), _ws(_ioc) {}
    EventClient(const EventClient&) = delete;
    EventClient& operator=(const EventClient&) = delete;

    ~EventClient() {
        // The reading thread leaves at once; the socket closes with the stream.
        _ioc.stop();
        if (_reader.joinable()) _reader.join();
    }

    // Whether it became a WebSocket, within WAIT.
    bool open(const std::string& token, std::optional<std::string> origin = {}) {
        bool done = false, upgraded = false;
        auto& stream = boost::beast::get_lowest_layer(_ws);
        stream.expires_after(WAIT);
        stream.async_connect(tcp::endpoint(boost::asio::ip::address_v4::loopback(), static_cast<unsigned short>(_port)),
                             [&, token, origin](boost::beast::error_code ec) {
                                 if (ec) {
                                     done = true;
                                     return;
                                 }
                                 _ws.set_option(boost::beast::websocket::stream_base::decorator(
                                     [origin](boost::beast::websocket::request_type& request) {
                                         if (origin) request.set(boost::beast::http::field::origin, *origin);
                                     }));
                                 _ws.async_handshake("127.0.0.1:" + std::to_string(_port), "/api/events?token=" + token,
                                                     [&](boost::beast::error_code handshake) {
                                                         upgraded = !handshake;
                                                         done = true;
                                                     });
                             });
        _ioc.run_for(WAIT + std::chrono::seconds(1));
        if (!done || !upgraded) {
            boost::beast::error_code ignored;
            stream.socket().close(ignored);
            return false;
        }
        stream.expires_never();
        _ioc.restart();
        read();
        _reader = std::thread([this] { _ioc.run(); });
        return true;
    }

    // The next message, parsed; null when the connection ended instead or nothing came
    // within wait.
    ordered_json next(std::chrono::milliseconds wait = WAIT) {
        const bool pump =
            QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
        const auto deadline = clock::now() + wait;
        std::unique_lock lock(_mutex);
        while (_messages.empty() && !_closed && clock::now() < deadline) {
            if (pump) {
                lock.unlock();
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
                lock.lock();
                _arrived.wait_for(lock, std::chrono::milliseconds(2));
            } else {
                _arrived.wait_until(lock, deadline);
            }
        }
        if (_messages.empty()) return nullptr;
        std::string text = std::move(_messages.front());
        _messages.pop_front();
        return ordered_json::parse(text, nullptr, false);
    }
    // Why the connection ended (nothing while it is open).
    boost::beast::error_code ended() const {
        std::lock_guard lock(_mutex);
        return _ended;
    }
    boost::beast::websocket::close_reason close_reason() const {
        std::lock_guard lock(_mutex);
        return _reason;
    }

    void send_text(const std::string& text) { send(text, true); }
    void send_binary(const std::string& bytes) { send(bytes, false); }

private:
    void read() {
        _ws.async_read(_buffer, [this](boost::beast::error_code ec, std::size_t) {
            std::lock_guard lock(_mutex);
            if (ec) {
                _ended = ec;
                _reason = _ws.reason();
                _closed = true;
            } else {
                _messages.push_back(boost::beast::buffers_to_string(_buffer.data()));
                _buffer.consume(_buffer.size());
            }
            _arrived.notify_all();
            if (!ec) read();
        });
    }

    // Writes go one after another on the reading thread, as the stream asks.
    void send(const std::string& bytes, bool text) {
        boost::asio::post(_ioc, [this, bytes, text] {
            _outgoing.emplace_back(bytes, text);
            if (_outgoing.size() == 1) write_next();
        });
    }
    void write_next() {
        _ws.text(_outgoing.front().second);
        _ws.async_write(boost::asio::buffer(_outgoing.front().first), [this](boost::beast::error_code ec, std::size_t) {
            _outgoing.pop_front();
            if (!ec && !_outgoing.empty()) write_next();
        });
    }

    int _port;
    boost::asio::io_context _ioc;
    boost::beast::websocket::stream<boost::beast::tcp_stream> _ws;
    boost::beast::flat_buffer _buffer;
    std::deque<std::pair<std::string, bool>> _outgoing;  // the reading thread's only
    std::thread _reader;

    mutable std::mutex _mutex;  // guards what follows
    std::condition_variable _arrived;
    std::deque<std::string> _messages;
    bool _closed = false;
    boost::beast::error_code _ended;
    boost::beast::websocket::close_reason _reason;
};

}  // namespace lumetta::test
