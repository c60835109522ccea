// A loopback client for the debugger endpoint tests: raw bytes, HTTP requests and websocket
// frames, every read bounded by a time-out.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "tests/support/Patience.h"

namespace qz::test {

// The ceiling of a read that expects an answer or the close: the endpoint runs on a thread of
// its own, which a busy machine may not schedule for a while.
inline const int kAnswerPatienceMs = static_cast<int>(Patience(std::chrono::seconds(30)).count());

class TEndpointClient {
  public:
    // Connects to 127.0.0.1, or to ::1 when `ipv6`.
    explicit TEndpointClient(int port, bool ipv6 = false) {
        int rc;
        if (ipv6) {
            _fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in6 a{};
            a.sin6_family = AF_INET6;
            a.sin6_port = htons(static_cast<std::uint16_t>(port));
            a.sin6_addr = in6addr_loopback;
            rc = ::connect(_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        } else {
            _fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(static_cast<std::uint16_t>(port));
            ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
            rc = ::connect(_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        }
        if (rc != 0) {
            ::close(_fd);
            _fd = -1;
            throw std::runtime_error("cannot connect to the endpoint");
        }
        int one = 1;
        ::setsockopt(_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    ~TEndpointClient() { Close(); }
    TEndpointClient(const TEndpointClient&) = delete;
    TEndpointClient& operator=(const TEndpointClient&) = delete;

    void Close() {
        if (_fd >= 0) ::close(_fd);
        _fd = -1;
    }

    void Send(std::string_view bytes) {
        while (!bytes.empty()) {
            ssize_t n = ::send(_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) throw std::runtime_error("send failed");
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
    }

    // Bytes sent and not yet taken by the peer may be lost when it closes: for tests that only
    // look at what arrived.
    bool Eof() const { return _eof; }

    // A masked final text frame, as a browser sends it.
    void SendText(std::string_view text, std::string_view mask = "\x11\x22\x33\x44") {
        std::string frame("\x81");
        const std::size_t n = text.size();
        if (n <= 125) {
            frame += char(0x80 | n);
        } else if (n <= 0xFFFF) {
            frame += char(0xFE);
            frame += char(n >> 8);
            frame += char(n & 0xFF);
        } else {
            frame += char(0xFF);
            for (int s = 56; s >= 0; s -= 8) frame += char((std::uint64_t(n) >> s) & 0xFF);
        }
        frame += mask;
        for (std::size_t i = 0; i < n; ++i) frame += char(text[i] ^ mask[i % 4]);
        Send(frame);
    }

    // Reads until `count` bytes have come; fewer when the time runs out or the peer closes.
    std::string Read(std::size_t count, int timeoutMs = kAnswerPatienceMs) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (_in.size() < count && Fill(deadline)) {
        }
        std::string out = _in.substr(0, count);
        _in.erase(0, out.size());
        return out;
    }

    // Everything until the peer closes (or the time runs out); `closed` tells which.
    std::string ReadAll(int timeoutMs, bool* closed = nullptr) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (Fill(deadline)) {
        }
        if (closed) *closed = _eof;
        std::string out;
        out.swap(_in);
        return out;
    }

    // Reads until `text` has arrived; returns everything up to and including it.
    std::string ReadUntil(std::string_view text, int timeoutMs = kAnswerPatienceMs) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (_in.find(text) == std::string::npos && Fill(deadline)) {
        }
        std::size_t at = _in.find(text);
        if (at == std::string::npos) return {};
        std::string out = _in.substr(0, at + text.size());
        _in.erase(0, out.size());
        return out;
    }

    // The payload of one server frame (which must be a final text frame); empty on time-out.
    bool ReadFrame(std::string& payload, int timeoutMs = kAnswerPatienceMs) {
        std::string head = Read(2, timeoutMs);
        if (head.size() < 2 || std::uint8_t(head[0]) != 0x81) return false;
        std::uint64_t n = std::uint8_t(head[1]);
        if (n == 126 || n == 127) {
            std::string ext = Read(n == 126 ? 2 : 8, timeoutMs);
            n = 0;
            for (char c : ext) n = (n << 8) | std::uint8_t(c);
        }
        payload = Read(static_cast<std::size_t>(n), timeoutMs);
        return payload.size() == n;
    }

    // Frames until one contains `text`; that one.
    bool ReadFrameContaining(std::string_view text, std::string& payload,
                             int timeoutMs = kAnswerPatienceMs) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < deadline) {
            if (!ReadFrame(payload, timeoutMs)) return false;
            if (payload.find(text) != std::string::npos) return true;
        }
        return false;
    }

  private:
    bool Fill(std::chrono::steady_clock::time_point deadline) {
        if (_eof || _fd < 0) return false;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0) return false;
        pollfd p{_fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
        char buf[65536];
        ssize_t n = ::recv(_fd, buf, sizeof buf, 0);
        if (n <= 0) {
            _eof = true;
            return false;
        }
        _in.append(buf, static_cast<std::size_t>(n));
        return true;
    }

    int _fd = -1;
    std::string _in;
    bool _eof = false;
};

}  // namespace qz::test
