#include "instance/channel.h"

#include <cerrno>
#include <string>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace lumetta::instance {

namespace {

// As the rules for the session's runtime folder ask: a folder, not a link, ours, and no one
// else may enter it. Anyone else who can reach the lock or the socket can shut us out.
bool private_folder(const std::string& dir) {
    struct stat st {};
    return lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid() && (st.st_mode & 077) == 0;
}

// Made 0700 when missing; then it must be private as above.
bool make_private(const std::string& dir) {
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
    return private_folder(dir);
}

// The user's cache folder: $XDG_CACHE_HOME, else ~/.cache; only where nobody else may
// replace what lies in it.
std::string cache_home() {
    std::string dir;
    if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && *cache == '/')
        dir = cache;
    else if (const char* home = std::getenv("HOME"); home && *home == '/')
        dir = std::string(home) + "/.cache";
    else
        return {};
    mkdir(dir.c_str(), 0700);
    struct stat st {};
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 022) != 0)
        return {};
    return dir;
}

}  // namespace

UserScope choose_user_scope() {
    if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg && private_folder(xdg)) return {xdg, {}};
    const std::string uid = std::to_string(getuid());
    const std::string shared_tmp = "/tmp/lumetta-" + uid;
    if (make_private(shared_tmp)) return {shared_tmp, {}};
    // Someone else made it first, or made it a link: ours goes where only we can write.
    const std::string problem = shared_tmp + " 不是只屬於本使用者的資料夾";
    if (const std::string cache = cache_home(); !cache.empty()) {
        const std::string dir = cache + "/lumetta-run-" + uid;
        if (make_private(dir)) return {dir, problem + "，改用 " + dir};
    }
    return {{}, problem + "，找不到可用的私人資料夾，無法確保只有一個 Lumetta 在執行"};
}

std::string user_scope() { return choose_user_scope().dir; }

// The socket sits beside the lock, in the folder only this user can enter.
std::string channel_name() {
    const std::string dir = user_scope();
    return dir.empty() ? std::string() : dir + "/lumetta.sock";
}

namespace {

class Fd {
public:
    explicit Fd(int fd) : _fd(fd) {}
    ~Fd() {
        if (_fd >= 0) ::close(_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return _fd; }

private:
    int _fd;
};

using Clock = std::chrono::steady_clock;

// Waits for events on fd until the deadline; false when it passed first.
bool wait_for(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left < 0) return false;
        pollfd p{fd, events, 0};
        const int n = poll(&p, 1, static_cast<int>(left));
        if (n > 0) return true;
        if (n < 0 && errno != EINTR) return false;
    }
}

}  // namespace

// Plain sockets, not the toolkit's: the client then loads nothing but the C and C++ runtimes.
Reply send_request(const std::string& name, const LocalCommand& command, int timeout_ms) {
    Reply reply;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (name.empty() || name.size() >= sizeof address.sun_path) return reply;
    std::memcpy(address.sun_path, name.c_str(), name.size() + 1);
    const Fd socket_fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    const int fd = socket_fd.get();
    if (fd < 0) return reply;
    // A missing or stale socket fails at once; only a live server with a full backlog waits.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (errno != EAGAIN && errno != EINPROGRESS) return reply;
        int error = 0;
        socklen_t length = sizeof error;
        if (!wait_for(fd, POLLOUT, deadline) || getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error)
            return reply;
    }
    reply.state = Reply::State::no_answer;
    const std::string request = encode_request(command);
    for (std::size_t sent = 0; sent < request.size();) {
        const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n > 0)
            sent += static_cast<std::size_t>(n);
        else if (n < 0 && errno != EAGAIN && errno != EINTR)
            return reply;
        else if (!wait_for(fd, POLLOUT, deadline))
            return reply;
    }
    std::string answer;
    char buffer[4096];
    while (answer.find('\n') == std::string::npos) {
        if (answer.size() > MAX_ANSWER || !wait_for(fd, POLLIN, deadline)) return reply;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n == 0) return reply;  // hung up before a whole line
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR) continue;
            return reply;
        }
        answer.append(buffer, static_cast<std::size_t>(n));
    }
    answer.resize(answer.find('\n'));
    return read_answer(answer);
}

}  // namespace lumetta::instance
