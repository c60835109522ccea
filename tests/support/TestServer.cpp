/*
 * Runs a loopback TCP or TLS listener that gives every accepted connection a thread of its own.
 * The constructor opens the socket and starts the accept thread; AcceptLoop passes each descriptor
 * to Serve, which may first turn away a TLS opening and otherwise wraps it in a stream for the
 * handler. An eventfd that is written once and never read ends the waits of the loops that poll
 * it, while lock_ guards the thread list, the live streams, the stop flag and the failure texts.
 * Stopping joins the accept thread before the connection threads, so none can be added in between.
 */
#include "tests/support/TestServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include "Communication/SocketError.h"

namespace qz::test {
namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds until `end` for poll(), at least 0.
int MillisUntil(Clock::time_point end) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    // A negative time-out would make poll() wait without limit, so a passed deadline gives 0. Less
    // than one millisecond left is cut to 0 as well.
    return static_cast<int>(std::max<long long>(0, left.count()));
}

}  // namespace

TTestServer::TTestServer(TTestServerMode mode, TTestConnectionHandler handler,
                         TTestServerOptions options)
    : mode_(mode), handler_(std::move(handler)), options_(options) {
    if (mode_ == TTestServerMode::Tls) {
        // In the plain modes this is skipped: tls_ stays null, and Serve passes that null on to
        // the stream.
        certificate_ = options_.certificate ? *options_.certificate : MakeSelfSignedCertificate();
        tls_ = TTlsServerContext::FromPem(certificate_.certificatePem, certificate_.privateKeyPem);
    }
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listenFd_ < 0) throw std::runtime_error("test server: socket() failed");
    // A server started again on the port of one that stopped must not wait for the port's old
    // connections to time out.
    const int reuse = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(options_.port));
    socklen_t len = sizeof addr;
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listenFd_, 64) != 0 ||
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        // Copied before close(), which may overwrite errno.
        const std::string err = std::strerror(errno);
        ::close(listenFd_);
        throw std::runtime_error("test server: cannot listen on 127.0.0.1:" +
                                 std::to_string(options_.port) + ": " + err);
    }
    // With port 0 the system chose the port at bind(), so the number comes from what getsockname()
    // wrote into addr.
    port_ = ntohs(addr.sin_port);
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) {
        ::close(listenFd_);
        throw std::runtime_error("test server: eventfd() failed");
    }
    // Started last, since the loop polls both descriptors from its first round.
    acceptThread_ = std::thread([this] { AcceptLoop(); });
}

TTestServer::~TTestServer() {
    Stop();  // the accept thread has closed the listening socket
    ::close(wakeFd_);
}

void TTestServer::Stop() {
    // A second caller arriving meanwhile waits here until the first has finished. A handler must
    // not call this, as its own thread would be among those joined.
    std::call_once(stopOnce_, [this] {
        const std::uint64_t one = 1;
        // Nobody reads the counter back, so the descriptor stays readable and wakes the accept
        // loop as well as every connection waiting in RefuseClientHello.
        [[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof one);
        acceptThread_.join();
        AbortAll();
        std::vector<std::thread> threads;
        {
            std::lock_guard<std::mutex> guard(lock_);
            // Taken out under the lock but joined without it: Serve needs lock_ to finish, so
            // joining while holding it would deadlock.
            threads.swap(connections_);
        }
        for (auto& t : threads) t.join();
    });
}

void TTestServer::AcceptLoop() {
    // Fixed once, so new connections do not prolong the lifetime.
    const auto end = Clock::now() + options_.lifetime;
    for (;;) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        const int rc = ::poll(fds, 2, MillisUntil(end));
        if (rc < 0 && errno == EINTR) continue;
        if (rc <= 0 || (fds[1].revents & POLLIN)) break;  // lifetime over, stopped or failed
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        // The client may have gone between poll() and here; the listening socket is non-blocking,
        // so that gives an error instead of a hang.
        if (fd < 0) continue;
        accepted_.fetch_add(1);
        std::lock_guard<std::mutex> guard(lock_);
        connections_.emplace_back([this, fd] { Serve(fd); });
    }
    // Stopping, by itself at the end of the lifetime or when told: later connection attempts
    // are refused and handlers still running are woken up.
    ::close(listenFd_);
    listenFd_ = -1;
    AbortAll();
}

void TTestServer::AbortAll() {
    std::lock_guard<std::mutex> guard(lock_);
    // Set under the same lock as the walk over live_, so a stream registered later finds the flag
    // in Serve.
    stopping_ = true;
    for (TSocketStream* s : live_) s->Abort();
}

// Waits for the first byte; a TLS handshake record (type 22) is read away and the connection
// closed. True when the connection was refused that way (or ended before sending anything).
bool TTestServer::RefuseClientHello(int fd) {
    const auto end = Clock::now() + options_.lifetime;
    unsigned char first = 0;
    for (;;) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        const int rc = ::poll(fds, 2, MillisUntil(end));
        if (rc < 0 && errno == EINTR) continue;
        if (rc <= 0 || (fds[1].revents & POLLIN)) return true;
        // Peeking leaves the byte queued, so the stream made after a false return still reads the
        // connection from its start.
        const ssize_t n = ::recv(fd, &first, 1, MSG_PEEK);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return true;
        break;
    }
    if (first != 0x16) return false;
    // Read what the client sent, so that closing sends an orderly FIN and not a reset.
    char sink[4096];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        // The client counts as done once 20 ms pass without data.
        if (::poll(&p, 1, 20) <= 0) break;
        if (::recv(fd, sink, sizeof sink, MSG_DONTWAIT) <= 0) break;
    }
    if (mode_ == TTestServerMode::PlainJunkOnClientHello) {
        [[maybe_unused]] const ssize_t n = ::send(fd, "not-a-tls", 9, MSG_NOSIGNAL);
    }
    clientHellosRefused_.fetch_add(1);
    return true;
}

void TTestServer::Serve(int fd) {
    // Declared first and so destroyed last: on every way out the count rises only after the stream
    // is gone and lock_ is released.
    struct FinishCount {
        std::atomic<int>& n;
        ~FinishCount() { n.fetch_add(1); }
    } finish{finished_};

    if ((mode_ == TTestServerMode::PlainClosingOnClientHello ||
         mode_ == TTestServerMode::PlainJunkOnClientHello) &&
        RefuseClientHello(fd)) {
        ::close(fd);
        return;
    }
    std::unique_ptr<TSocketStream> stream;
    try {
        stream = TSocketStream::Accept(fd, tls_.get(), options_.handshakeTimeout);
    } catch (const std::exception& e) {
        AddFailure(std::string("accept: ") + e.what());
        return;
    }
    {
        std::lock_guard<std::mutex> guard(lock_);
        live_.push_back(stream.get());
        // Covers a connection accepted just before the stop, whose stream was not yet in live_
        // when AbortAll ran.
        if (stopping_) stream->Abort();
    }
    try {
        if (handler_) handler_(*stream);
    } catch (const Exception& e) {
        AddFailure("handler: " + StringToUtf8(e.ClassName()) + ": " + e.what());
    } catch (const std::exception& e) {
        AddFailure(std::string("handler: ") + e.what());
    }
    std::lock_guard<std::mutex> guard(lock_);
    // Removal and destruction happen under one lock, so AbortAll cannot meet a pointer to a
    // destroyed stream.
    live_.erase(std::find(live_.begin(), live_.end(), stream.get()));
    stream.reset();
}

void TTestServer::AddFailure(std::string text) {
    std::lock_guard<std::mutex> guard(lock_);
    failures_.push_back(std::move(text));
}

std::vector<std::string> TTestServer::Failures() const {
    std::lock_guard<std::mutex> guard(lock_);
    return failures_;
}

bool TTestServer::WaitFinished(int count, TTimeout timeout) const {
    const auto end = Clock::now() + timeout;
    // The count is the total since the server started, not the number finishing during this call.
    while (finished_.load() < count) {
        if (Clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace qz::test
