/*
 * Listens on loopback addresses and runs each accepted client on a thread of its own, with
 * blocking sockets and one pipe that wakes every waiter at a stop. SetActive opens all sockets
 * before it starts a thread; Listen then accepts and RunConnection drives the handlers. A
 * connection that ends moves from _connections to _finished, and Reap joins its thread later,
 * since a thread cannot join itself. Both lists change only under _listLock, and no thread is
 * joined while that lock is held. Stopping goes in a fixed order: listeners first, then
 * connections, the pipe last.
 */
#include "Client/Engine/Debugger/TcpServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "Common/Foundation/Core/Format.h"

namespace qz {
namespace {

String ErrnoText(int err) {
    return Utf8ToString(std::strerror(err));
}

// Waits until `fd` is readable (true), or `wakeFd` is, or the deadline passes (false).
bool WaitReadable(int fd, int wakeFd, TTcpClock::time_point deadline, bool* woken = nullptr) {
    // An interrupted or capped poll comes round again, and the time left is worked out afresh, so
    // repeated signals cannot stretch the wait past its deadline.
    for (;;) {
        int timeoutMs = -1;
        if (deadline != TTcpClock::time_point::max()) {
            // The cast cuts fractions off: with 2.5 ms left it gives 2, and the added 1 makes poll
            // wait 3 ms. A deadline already past still polls for 1 ms, so bytes that are waiting
            // are found.
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TTcpClock::now())
                    .count();
            if (left < 0) left = 0;
            // Rounded up, so a wait never ends a little before its deadline.
            timeoutMs = static_cast<int>(std::min<long long>(left + 1, 1 << 30));
        }
        pollfd p[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        int n = ::poll(p, wakeFd >= 0 ? 2 : 1, timeoutMs);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        // The stop is looked at before the socket, so a peer that keeps sending cannot hold off a
        // shutdown.
        if (wakeFd >= 0 && (p[1].revents & (POLLIN | POLLHUP | POLLERR))) {
            if (woken) *woken = true;
            return false;
        }
        // Hang-ups and errors count as readable too; the recv or accept that follows finds out
        // which it was.
        if (p[0].revents) return true;
        if (TTcpClock::now() >= deadline) return false;
    }
}

}  // namespace

bool IsLoopbackAddress(const std::string& ip) {
    in_addr a4{};
    in6_addr a6{};
    if (::inet_pton(AF_INET, ip.c_str(), &a4) == 1) return ntohl(a4.s_addr) == INADDR_LOOPBACK;
    if (::inet_pton(AF_INET6, ip.c_str(), &a6) == 1) return IN6_IS_ADDR_LOOPBACK(&a6);
    return false;
}

// ---- TTcpIOHandler ----------------------------------------------------------------------------

TTcpIOHandler::TTcpIOHandler(int fd, int wakeFd) : _fd(fd), _wakeFd(wakeFd) {}

TTcpIOHandler::~TTcpIOHandler() {
    // The descriptor is closed here and not in Shutdown, so its number cannot be reused by another
    // socket while a thread may still be blocked on it.
    if (_fd >= 0) ::close(_fd);
}

TTcpIOHandler::TFill TTcpIOHandler::Fill(TTcpClock::time_point deadline) {
    if (_closed) return kClosed;
    bool woken = false;
    if (!WaitReadable(_fd, _wakeFd, deadline, &woken)) {
        if (!woken) return kTimeout;
        _closed = true;
        return kClosed;
    }
    // One call takes at most 16384 bytes. If more are waiting, the socket stays readable and the
    // next Fill returns at once with the next part.
    char chunk[16384];
    for (;;) {
        ssize_t n = ::recv(_fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return kTimeout;
        // Zero is the peer's orderly end, a negative result a failure. Both set _closed, so later
        // calls answer kClosed without touching the socket.
        if (n <= 0) {
            _closed = true;
            return kClosed;
        }
        _buffer.append(chunk, static_cast<std::size_t>(n));
        return kData;
    }
}

void TTcpIOHandler::Write(std::string_view bytes) {
    // Held for the whole loop, because send may take only part of the bytes: if 4 of 10 go out,
    // the other 6 must follow before another thread's frame begins.
    std::lock_guard<std::mutex> guard(_writeLock);
    while (!bytes.empty()) {
        // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE,
        // which by default ends the process.
        ssize_t n = ::send(_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            int err = errno;
            _closed = true;
            throw ETcpConnectionClosed(u"Socket Error # " + Format(u"%d", {err}) + u"\r\n" +
                                       ErrnoText(err));
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

void TTcpIOHandler::Shutdown() {
    // _writeLock is not taken here: a writer blocked in send holds it, and this shutdown is what
    // makes that send return.
    _closed = true;
    ::shutdown(_fd, SHUT_RDWR);
}

// ---- TTcpServer -------------------------------------------------------------------------------

TTcpServer::TTcpServer() = default;

TTcpServer::~TTcpServer() {
    SetActive(false);
}

bool TTcpServer::DoExecute(TTcpConnection& connection) {
    return connection.IOHandler->Connected();
}

std::vector<int> TTcpServer::BoundPorts() const {
    std::vector<int> ports;
    for (const auto& l : _listeners) ports.push_back(l->port);
    return ports;
}

std::vector<std::string> TTcpServer::BoundAddresses() const {
    std::vector<std::string> addresses;
    for (const auto& l : _listeners) addresses.push_back(l->address);
    return addresses;
}

const std::vector<std::unique_ptr<TTcpConnection>>& TTcpServer::LockList() {
    // The mutex stays locked after the return, so the same thread must call UnlockList. Until then
    // no connection can be added, retired or reaped, which keeps the returned reference and its
    // elements valid.
    _listLock.lock();
    return _connections;
}

void TTcpServer::UnlockList() {
    _listLock.unlock();
}

// Must not be switched off from a connection's own thread: the stop waits for that thread to end
// and would wait for ever.
void TTcpServer::SetActive(bool active) {
    if (active == Active()) return;
    if (!active) {
        // The stop pipe stays readable from here on: every listener and connection wakes.
        _stopping = true;
        char byte = 1;
        (void)!::write(_wake[1], &byte, 1);
        // Listeners are joined before the connections are shut, so from here on _connections can
        // only shrink. Each socket is closed after its join, when nobody polls it any more.
        for (auto& l : _listeners) {
            l->thread.join();
            ::close(l->fd);
        }
        _listeners.clear();
        {
            std::lock_guard<std::mutex> guard(_listLock);
            // The pipe wakes readers only; a thread blocked in send needs its socket shut down.
            for (auto& c : _connections) c->IOHandler->Shutdown();
        }
        // Each connection's thread moves its connection to _finished as it ends.
        for (;;) {
            // Reap takes _listLock itself, so it runs before the guard. With two connections open,
            // the first to end wakes the wait, is joined on the next round, and the loop waits
            // again for the second.
            Reap();
            std::unique_lock<std::mutex> guard(_listLock);
            if (_connections.empty() && _finished.empty()) break;
            _connectionEnded.wait(guard, [this] { return !_finished.empty(); });
        }
        ::close(_wake[0]);
        ::close(_wake[1]);
        _wake[0] = _wake[1] = -1;
        return;
    }

    std::vector<TSocketBinding> bindings = Bindings;
    if (bindings.empty()) bindings = {{"127.0.0.1", DefaultPort}, {"::1", DefaultPort}};
    // Every address is checked before the first socket is opened, so a refusal leaves nothing to
    // undo.
    for (const TSocketBinding& b : bindings)
        if (!IsLoopbackAddress(b.IP))
            throw ETcpBindError(
                Format(u"Cannot listen on %s: the debugger listens on 127.0.0.1 "
                       u"and ::1 only",
                       {Utf8ToString(b.IP)}));
    struct TOpened {
        int fd;
        int port;
        std::string address;
    };
    // Sockets collect here until all bindings are settled. When one fails, closeAll releases the
    // earlier ones and _listeners is still empty, so Active() stays false.
    std::vector<TOpened> opened;
    auto closeAll = [&] {
        for (auto& o : opened) ::close(o.fd);
    };
    for (const TSocketBinding& b : bindings) {
        // kAnyFreePort may also come from DefaultPort. With DefaultPort -1 and two bindings on
        // port 0, the first binds port 0, is given say 40123, and the second asks for 40123.
        int port = b.Port ? b.Port : DefaultPort;
        // A later binding on any free port takes the port the first one got, so one port number
        // reaches every address.
        if (port == kAnyFreePort) port = opened.empty() ? 0 : opened.front().port;
        sockaddr_storage addr{};
        socklen_t len;
        int family;
        auto* a4 = reinterpret_cast<sockaddr_in*>(&addr);
        auto* a6 = reinterpret_cast<sockaddr_in6*>(&addr);
        if (::inet_pton(AF_INET, b.IP.c_str(), &a4->sin_addr) == 1) {
            family = a4->sin_family = AF_INET;
            a4->sin_port = htons(static_cast<std::uint16_t>(port));
            len = sizeof(sockaddr_in);
        } else {
            ::inet_pton(AF_INET6, b.IP.c_str(), &a6->sin6_addr);
            family = a6->sin6_family = AF_INET6;
            a6->sin6_port = htons(static_cast<std::uint16_t>(port));
            len = sizeof(sockaddr_in6);
        }
        int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            int err = errno;
            // A system without IPv6 listens on IPv4 only (when it has other bindings).
            if (bindings.size() > 1 && family == AF_INET6 && err == EAFNOSUPPORT) continue;
            closeAll();
            throw ETcpBindError(Format(u"Cannot listen on %s port %d: %s",
                                       {Utf8ToString(b.IP), port, ErrnoText(err)}));
        }
        // Lets a restarted server bind its port again while old connections on it are still in
        // TIME_WAIT.
        int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (family == AF_INET6) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd, 64) != 0) {
            // Saved first, because close may overwrite errno.
            int err = errno;
            ::close(fd);
            if (bindings.size() > 1 && family == AF_INET6 &&
                (err == EADDRNOTAVAIL || err == EAFNOSUPPORT))
                continue;
            closeAll();
            throw ETcpBindError(Format(u"Cannot listen on %s port %d: %s",
                                       {Utf8ToString(b.IP), port, ErrnoText(err)}));
        }
        // Port 0 was only a request; the number the system chose is known from here on, and later
        // bindings and BoundPorts use it.
        sockaddr_storage bound{};
        socklen_t boundLen = sizeof bound;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &boundLen);
        char text[INET6_ADDRSTRLEN] = {};
        int boundPort;
        if (bound.ss_family == AF_INET6) {
            auto* s6 = reinterpret_cast<sockaddr_in6*>(&bound);
            ::inet_ntop(AF_INET6, &s6->sin6_addr, text, sizeof text);
            boundPort = ntohs(s6->sin6_port);
        } else {
            auto* s4 = reinterpret_cast<sockaddr_in*>(&bound);
            ::inet_ntop(AF_INET, &s4->sin_addr, text, sizeof text);
            boundPort = ntohs(s4->sin_port);
        }
        opened.push_back({fd, boundPort, text});
    }
    if (::pipe2(_wake, O_CLOEXEC) != 0) {
        int err = errno;
        closeAll();
        throw ETcpBindError(u"Cannot listen: " + ErrnoText(err));
    }
    // Cleared before the threads start; a listener that still saw it set would return at once.
    _stopping = false;
    for (auto& o : opened) {
        auto l = std::make_unique<TListener>();
        l->fd = o.fd;
        l->port = o.port;
        l->address = o.address;
        int fd = l->fd;
        l->thread = std::thread([this, fd] { Listen(fd); });
        _listeners.push_back(std::move(l));
    }
}

void TTcpServer::Listen(int fd) {
    for (;;) {
        bool woken = false;
        const bool readable = WaitReadable(fd, _wake[0], TTcpClock::time_point::max(), &woken);
        // Ended connections are collected whenever the listener wakes, so a finished one may keep
        // its memory and descriptor until the next client arrives or the server stops.
        Reap();
        if (woken || _stopping) return;
        if (!readable) continue;
        int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        std::lock_guard<std::mutex> guard(_listLock);
        // _stopping is read again under the lock, as a stop may have begun during accept.
        // Connections already in _finished do not count towards the limit.
        if (_stopping || _connections.size() >= MaxConnections) {
            // Over the limit: closed at once, before any thread or buffer is spent on it.
            ::close(client);
            continue;
        }
        // Small debugger messages go out at once instead of waiting to be joined with later ones.
        int one = 1;
        ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        auto connection = std::make_unique<TTcpConnection>();
        connection->IOHandler = std::make_unique<TTcpIOHandler>(client, _wake[0]);
        // The pointer stays good when the vector grows, since only the owning unique_ptr moves.
        // The thread starts while _listLock is held, so RunConnection cannot retire the connection
        // before Thread has been assigned and can be joined.
        TTcpConnection* raw = connection.get();
        _connections.push_back(std::move(connection));
        raw->Thread = std::thread([this, raw] { RunConnection(raw); });
    }
}

void TTcpServer::RunConnection(TTcpConnection* connection) {
    try {
        DoConnect(*connection);
        while (DoExecute(*connection)) {
        }
    } catch (...) {
        // The connection ends; a failure on one connection concerns no other.
    }
    try {
        DoDisconnect(*connection);
    } catch (...) {
    }
    // Tells the peer now; the descriptor itself is closed only when Reap destroys the connection.
    connection->IOHandler->Shutdown();
    std::lock_guard<std::mutex> guard(_listLock);
    for (auto it = _connections.begin(); it != _connections.end(); ++it) {
        if (it->get() == connection) {
            // Moved and not destroyed: destroying a std::thread that is still joinable ends the
            // process, and this thread is the one running.
            _finished.push_back(std::move(*it));
            _connections.erase(it);
            break;
        }
    }
    _connectionEnded.notify_all();
}

void TTcpServer::Reap() {
    std::vector<std::unique_ptr<TTcpConnection>> done;
    {
        std::lock_guard<std::mutex> guard(_listLock);
        done.swap(_finished);
    }
    // Joined outside the lock, because an ending thread may still hold it in RunConnection. The
    // swap gives each caller its own set, so two listeners never join the same thread.
    for (auto& c : done)
        if (c->Thread.joinable()) c->Thread.join();
}

}  // namespace qz
