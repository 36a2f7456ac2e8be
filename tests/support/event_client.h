#pragma once
// A blocking client of the control service's event channel, over a real loopback WebSocket.
#include "common/json_text.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <optional>
#include <string>

namespace lumetta::test {

// Every read is bounded through the stream's own timer.
class EventClient {
    using tcp = boost::asio::ip::tcp;

public:
    static constexpr std::chrono::seconds WAIT{10};

    explicit EventClient(int port) : _port(port), _ws(_ioc) {}

    // Whether it became a WebSocket.
    bool open(const std::string& token, std::optional<std::string> origin = {}) {
        boost::beast::error_code ec;
        boost::beast::get_lowest_layer(_ws).expires_after(WAIT);
        boost::beast::get_lowest_layer(_ws).connect(
            tcp::endpoint(boost::asio::ip::address_v4::loopback(), static_cast<unsigned short>(_port)), ec);
        if (ec) return false;
        _ws.set_option(
            boost::beast::websocket::stream_base::decorator([origin](boost::beast::websocket::request_type& request) {
                if (origin) request.set(boost::beast::http::field::origin, *origin);
            }));
        _ws.handshake("127.0.0.1:" + std::to_string(_port), "/api/events?token=" + token, ec);
        boost::beast::get_lowest_layer(_ws).expires_never();
        return !ec;
    }

    // The next message, parsed; null when the connection ended instead.
    ordered_json next() {
        boost::beast::flat_buffer buffer;
        boost::beast::error_code ec;
        boost::beast::get_lowest_layer(_ws).expires_after(WAIT);
        _ws.read(buffer, ec);
        boost::beast::get_lowest_layer(_ws).expires_never();
        if (ec) {
            _ended = ec;
            return nullptr;
        }
        return ordered_json::parse(boost::beast::buffers_to_string(buffer.data()), nullptr, false);
    }
    boost::beast::error_code ended() const { return _ended; }
    boost::beast::websocket::close_reason close_reason() const { return _ws.reason(); }

    void send_text(const std::string& text) { send(text, true); }
    void send_binary(const std::string& bytes) { send(bytes, false); }

private:
    void send(const std::string& bytes, bool text) {
        boost::beast::error_code ec;
        _ws.text(text);
        _ws.write(boost::asio::buffer(bytes), ec);
    }

    int _port;
    boost::asio::io_context _ioc;
    boost::beast::websocket::stream<boost::beast::tcp_stream> _ws;
    boost::beast::error_code _ended;
};

}  // namespace lumetta::test
