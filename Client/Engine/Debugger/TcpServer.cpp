#include "Client/Engine/Debugger/TcpServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "Common/Foundation/Core/Format.h"

namespace qz {
namespace {

String ErrnoText(int err) {
    return Utf8ToString(std::strerror(err));
}

// Waits for `events` on `fd`; false on time-out. Interrupted waits resume.
bool WaitFd(int fd, short events, int timeoutMs) {
    pollfd p{fd, events, 0};
    for (;;) {
        int n = ::poll(&p, 1, timeoutMs);
        if (n < 0 && errno == EINTR) continue;
        return n > 0;
    }
}

}  // namespace

// ---- TTcpIOHandler ----------------------------------------------------------------------------

TTcpIOHandler::TTcpIOHandler(int fd) : _fd(fd) {}

TTcpIOHandler::~TTcpIOHandler() {
    if (_fd >= 0) ::close(_fd);
}

bool TTcpIOHandler::Fill(int timeoutMs) {
    if (_closed) return false;
    if (!WaitFd(_fd, POLLIN, timeoutMs)) return false;
    char chunk[16384];
    for (;;) {
        ssize_t n = ::recv(_fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            _closed = true;
            return false;
        }
        _buffer.append(chunk, static_cast<std::size_t>(n));
        return true;
    }
}

void TTcpIOHandler::CheckForDataOnSource(int timeoutMs) {
    if (_buffer.empty()) Fill(timeoutMs);
}

Bytes TTcpIOHandler::TakeInputBuffer() {
    Bytes out;
    out.swap(_buffer);
    return out;
}

std::uint8_t TTcpIOHandler::ReadByte() {
    return static_cast<std::uint8_t>(ReadBytes(1)[0]);
}

Bytes TTcpIOHandler::ReadBytes(std::size_t count) {
    // The buffer grows only as bytes arrive, so a large count costs nothing before they do.
    while (_buffer.size() < count) {
        if (!Fill(-1)) throw ETcpConnectionClosed(u"Connection Closed Gracefully.");
    }
    Bytes out = _buffer.substr(0, count);
    _buffer.erase(0, count);
    return out;
}

void TTcpIOHandler::Write(std::string_view bytes) {
    std::lock_guard<std::mutex> guard(_writeLock);
    while (!bytes.empty()) {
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

bool TTcpIOHandler::Connected() {
    // The end of a connection is learnt by a read, not looked for here: a reader whose peer has
    // gone first sees its read fail.
    return !_closed || !_buffer.empty();
}

void TTcpIOHandler::Shutdown() {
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

const std::vector<std::unique_ptr<TTcpConnection>>& TTcpServer::LockList() {
    _listLock.lock();
    return _connections;
}

void TTcpServer::UnlockList() {
    _listLock.unlock();
}

void TTcpServer::SetActive(bool active) {
    if (active == Active()) return;
    if (!active) {
        _stopping = true;
        char byte = 1;
        (void)!::write(_wake[1], &byte, 1);
        for (auto& l : _listeners) {
            l->thread.join();
            ::close(l->fd);
        }
        _listeners.clear();
        {
            std::lock_guard<std::mutex> guard(_listLock);
            for (auto& c : _connections) c->IOHandler->Shutdown();
        }
        for (;;) {
            Reap();
            {
                std::lock_guard<std::mutex> guard(_listLock);
                if (_connections.empty() && _finished.empty()) break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ::close(_wake[0]);
        ::close(_wake[1]);
        _wake[0] = _wake[1] = -1;
        return;
    }

    std::vector<TSocketBinding> bindings = Bindings;
    bool defaults = bindings.empty();
    if (defaults) bindings = {{"0.0.0.0", DefaultPort}, {"::", DefaultPort}};
    std::vector<std::pair<int, int>> opened;  // fd, port
    auto closeAll = [&] {
        for (auto& o : opened) ::close(o.first);
    };
    for (const TSocketBinding& b : bindings) {
        const int port = b.Port == kAnyFreePort ? 0 : b.Port ? b.Port : DefaultPort;
        sockaddr_storage addr{};
        socklen_t len;
        int family;
        auto* a4 = reinterpret_cast<sockaddr_in*>(&addr);
        auto* a6 = reinterpret_cast<sockaddr_in6*>(&addr);
        if (::inet_pton(AF_INET, b.IP.c_str(), &a4->sin_addr) == 1) {
            family = a4->sin_family = AF_INET;
            a4->sin_port = htons(static_cast<std::uint16_t>(port));
            len = sizeof(sockaddr_in);
        } else if (::inet_pton(AF_INET6, b.IP.c_str(), &a6->sin6_addr) == 1) {
            family = a6->sin6_family = AF_INET6;
            a6->sin6_port = htons(static_cast<std::uint16_t>(port));
            len = sizeof(sockaddr_in6);
        } else {
            closeAll();
            throw ETcpBindError(
                Format(u"Cannot listen on %s: not an IP address", {Utf8ToString(b.IP)}));
        }
        int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            int err = errno;
            // A system without IPv6 listens on IPv4 only.
            if (defaults && family == AF_INET6 && err == EAFNOSUPPORT) continue;
            closeAll();
            throw ETcpBindError(Format(u"Cannot listen on %s port %d: %s",
                                       {Utf8ToString(b.IP), port, ErrnoText(err)}));
        }
        int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (family == AF_INET6) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd, 64) != 0) {
            int err = errno;
            ::close(fd);
            if (defaults && family == AF_INET6 && err == EADDRNOTAVAIL) continue;
            closeAll();
            throw ETcpBindError(Format(u"Cannot listen on %s port %d: %s",
                                       {Utf8ToString(b.IP), port, ErrnoText(err)}));
        }
        sockaddr_storage bound{};
        socklen_t boundLen = sizeof bound;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &boundLen);
        int boundPort =
            ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                              : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
        opened.emplace_back(fd, boundPort);
    }
    if (::pipe2(_wake, O_CLOEXEC) != 0) {
        int err = errno;
        closeAll();
        throw ETcpBindError(u"Cannot listen: " + ErrnoText(err));
    }
    _stopping = false;
    for (auto& o : opened) {
        auto l = std::make_unique<TListener>();
        l->fd = o.first;
        l->port = o.second;
        int fd = l->fd;
        l->thread = std::thread([this, fd] { Listen(fd); });
        _listeners.push_back(std::move(l));
    }
}

void TTcpServer::Listen(int fd) {
    while (!_stopping) {
        pollfd p[2] = {{fd, POLLIN, 0}, {_wake[0], POLLIN, 0}};
        int n = ::poll(p, 2, 1000);
        Reap();
        if (n <= 0 || (p[1].revents & POLLIN) || !(p[0].revents & POLLIN)) continue;
        int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        int one = 1;
        ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        auto connection = std::make_unique<TTcpConnection>();
        connection->IOHandler = std::make_unique<TTcpIOHandler>(client);
        TTcpConnection* raw = connection.get();
        std::lock_guard<std::mutex> guard(_listLock);
        if (_stopping) continue;  // the handler closes the socket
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
    connection->IOHandler->Shutdown();
    std::lock_guard<std::mutex> guard(_listLock);
    for (auto it = _connections.begin(); it != _connections.end(); ++it) {
        if (it->get() == connection) {
            _finished.push_back(std::move(*it));
            _connections.erase(it);
            break;
        }
    }
}

void TTcpServer::Reap() {
    std::vector<std::unique_ptr<TTcpConnection>> done;
    {
        std::lock_guard<std::mutex> guard(_listLock);
        done.swap(_finished);
    }
    for (auto& c : done)
        if (c->Thread.joinable()) c->Thread.join();
}

}  // namespace qz
