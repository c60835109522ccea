// Shared by the socket sources only (never included by a public header): the OpenSSL types,
// deadlines and the state behind TSocketStream.
#pragma once

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "Communication/ByteChannel.h"
#include "Communication/SocketStream.h"
#include "Communication/TlsServerContext.h"

namespace qz::socket_detail {

struct SslDeleter {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
};
struct SslCtxDeleter {
    void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
using SslPtr = std::unique_ptr<SSL, SslDeleter>;
using SslCtxPtr = std::unique_ptr<SSL_CTX, SslCtxDeleter>;

// Closes a socket descriptor unless released.
class FdGuard {
  public:
    explicit FdGuard(int fd = -1) : fd_(fd) {}
    FdGuard(const FdGuard&) = delete;
    FdGuard& operator=(const FdGuard&) = delete;
    ~FdGuard();
    int get() const { return fd_; }
    void reset(int fd);  // closes the held descriptor, then holds `fd`
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

  private:
    int fd_;
};

// A point in time after which a wait gives up; kWaitForever never expires.
class Deadline {
  public:
    explicit Deadline(TTimeout timeout);
    bool Unlimited() const { return unlimited_; }
    // Milliseconds left for poll(): -1 when unlimited, 0 when expired.
    int PollMillis() const;
    bool Expired() const;

  private:
    bool unlimited_;
    std::chrono::steady_clock::time_point end_;
};

enum class WaitResult { Ready, TimedOut };

// Waits until `fd` is ready for `events` (POLLIN, POLLOUT), has hung up or failed, or the
// deadline passes. Interrupted waits resume.
WaitResult WaitFd(int fd, short events, const Deadline& deadline);

// The text of the pending OpenSSL errors (drained from the error queue), or `fallback`.
std::string TakeSslErrors(const char* fallback);

// Text of an errno value.
std::string ErrnoText(int err);

// Makes the process ignore SIGPIPE once: OpenSSL writes to the socket with write(), and a
// peer that went away must give EPIPE there, not kill the program.
void IgnoreSigPipeOnce();

// Switches on TCP_NODELAY and SO_KEEPALIVE and leaves the descriptor blocking: every read and
// write asks for non-blocking service itself (MSG_DONTWAIT), except a read that waits for the
// peer, which blocks in the one call up to its time limit (SO_RCVTIMEO) instead of a failed read,
// a poll() and a second read.
void PrepareConnectedSocket(int fd);

// What the TLS session's socket reader and writer know of the descriptor.
struct SocketBioState {
    int fd = -1;
    bool wait = false;  // the next reads block (up to the socket's receive time-out)
    bool eof = false;   // the peer closed its side
};

// Binds `ssl` to the socket `fd` through the socket reader and writer above (in place of
// OpenSSL's own, which can only follow the descriptor's blocking mode); null on failure.
SocketBioState* AttachSocket(SSL* ssl, int fd);

// The state of the socket reader under `ssl` (the first in its read chain), or null.
SocketBioState* SocketStateOf(SSL* ssl);

// Empties the thread's OpenSSL error queue before a call whose failure is told by
// SSL_get_error (which reads that queue); cheap when it is empty already, as it nearly always is.
inline void ClearSslErrors() {
    if (ERR_peek_error() != 0) ERR_clear_error();
}

// "host:port" of the peer for messages.
std::string PeerName(int fd);

// A TLS context restricted to TLS 1.3.
SslCtxPtr NewTls13Context(bool server);

// The DER form (SubjectPublicKeyInfo) of the public key of the peer's certificate, or empty when
// the peer gave none.
std::string PeerPublicKeyDer(SSL* ssl);

enum class HandshakeResult { Ok, Failed, TimedOut };

// Runs the TLS handshake of `ssl` (already bound to the non-blocking socket `fd`) as client or
// server until it completes, fails (the reason goes to `reason`) or the deadline passes.
HandshakeResult RunHandshake(SSL* ssl, int fd, bool server, const Deadline& deadline,
                             std::string& reason);

}  // namespace qz::socket_detail

namespace qz {

struct TTlsServerContext::Impl {
    socket_detail::SslCtxPtr ctx;
};

struct TSocketStream::Impl {
    Impl(int fd, socket_detail::SslPtr ssl, std::string peer);
    ~Impl();

    std::mutex fdLock;          // orders Close() against Abort() from another thread
    int fd;                     // the socket; -1 once closed; guarded by fdLock for writes
    socket_detail::SslPtr ssl;  // the TLS session, or null for plain TCP
    std::string peer;           // "host:port" for messages
    std::string input;          // received bytes from `inputStart` on are unread
    std::size_t inputStart = 0;
    bool ended = false;           // the peer closed the stream or it broke
    bool readWantsWrite = false;  // TLS must send before it can read again
    std::string endReason;        // why, for messages
    TTimeout writeTimeout = TSocketStream::kDefaultWriteTimeout;
    std::atomic<bool> aborted{false};
    socket_detail::SocketBioState* bio = nullptr;  // owned by `ssl`; null for plain TCP
    TTimeout receiveTimeout = TTimeout::min();     // SO_RCVTIMEO as last set (min: never)
};

}  // namespace qz
