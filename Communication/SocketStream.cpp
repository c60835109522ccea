#include "Communication/SocketStream.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "Common/Foundation/Core/Format.h"
#include "Communication/SocketError.h"
#include "Communication/SocketInternals.h"

namespace qz {

using namespace socket_detail;

namespace {

// One pull takes at most this much, so that a peer sending without pause cannot grow the
// input buffer without bound between two reads.
constexpr std::size_t kMaxPullBytes = 1 << 20;
constexpr std::size_t kChunk = 16 * 1024;

enum class PullResult { Data, WouldBlock, Ended };

void End(TSocketStream::Impl& s, std::string reason) {
    if (!s.ended) {
        s.ended = true;
        s.endReason = std::move(reason);
    }
}

std::size_t Buffered(const TSocketStream::Impl& s) {
    return s.input.size() - s.inputStart;
}

void CompactInput(TSocketStream::Impl& s) {
    if (s.inputStart == s.input.size()) {
        s.input.clear();
        s.inputStart = 0;
    } else if (s.inputStart > 64 * 1024 && s.inputStart * 2 > s.input.size()) {
        s.input.erase(0, s.inputStart);
        s.inputStart = 0;
    }
}

// The socket's receive time-out, the limit of a waiting read; set only when it changes.
void SetReceiveTimeout(TSocketStream::Impl& s, TTimeout timeout) {
    if (timeout < TTimeout::zero()) timeout = TTimeout::zero();  // zero: no limit
    if (timeout == s.receiveTimeout) return;
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>(timeout.count() % 1000 * 1000);
    if (::setsockopt(s.fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0)
        s.receiveTimeout = timeout;
}

// Moves what the peer has sent so far into the input buffer. Without `wait` it does not wait;
// with it, the first read waits up to *wait (kWaitForever: without limit) for the peer to send,
// so that a caller with nothing to read makes one call where it would make three (a read that
// finds nothing, a poll, the read).
PullResult Pull(TSocketStream::Impl& s, const TTimeout* wait = nullptr) {
    if (s.aborted.load()) End(s, "connection aborted");
    if (s.fd < 0) End(s, "connection closed");
    if (s.ended) return PullResult::Ended;
    CompactInput(s);
    s.readWantsWrite = false;
    std::size_t pulled = 0;
    char chunk[kChunk];
    bool waiting = wait != nullptr;
    if (waiting) SetReceiveTimeout(s, *wait);
    // A read that waited may have been ended by Abort() from another thread (the socket is shut
    // down under it): that, not the end of input it looks like, is the reason.
    auto abortedMeanwhile = [&] {
        if (!waiting || !s.aborted.load()) return false;
        End(s, "connection aborted");
        return true;
    };
    while (pulled < kMaxPullBytes) {
        if (s.ssl) {
            ClearSslErrors();
            errno = 0;
            std::size_t n = 0;
            if (s.bio) s.bio->wait = waiting;
            const int rc = SSL_read_ex(s.ssl.get(), chunk, sizeof chunk, &n);
            if (s.bio) s.bio->wait = false;
            if (abortedMeanwhile()) break;
            waiting = false;
            if (rc == 1) {
                s.input.append(chunk, n);
                pulled += n;
                // Read on only while TLS holds more bytes (of this record, or records read
                // ahead with it): asking the socket again would mostly cost an empty read; a
                // caller that needs more comes back.
                if (SSL_has_pending(s.ssl.get())) continue;
                break;
            }
            const int err = SSL_get_error(s.ssl.get(), rc);
            if (err == SSL_ERROR_WANT_READ) break;
            if (err == SSL_ERROR_WANT_WRITE) {
                s.readWantsWrite = true;
                break;
            }
            const int sysErr = errno;
            if (err == SSL_ERROR_ZERO_RETURN) {
                End(s, "closed by the peer");
            } else if (err == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) {
                End(s, sysErr != 0 ? ErrnoText(sysErr) : std::string("closed by the peer"));
            } else {
                End(s, TakeSslErrors("TLS failure"));
            }
            break;
        }
        const ssize_t n = ::recv(s.fd, chunk, sizeof chunk, waiting ? 0 : MSG_DONTWAIT);
        if (abortedMeanwhile()) break;
        if (n < 0 && errno == EINTR) continue;
        waiting = false;
        if (n > 0) {
            s.input.append(chunk, static_cast<std::size_t>(n));
            pulled += static_cast<std::size_t>(n);
            continue;
        }
        if (n == 0) {
            End(s, "closed by the peer");
            break;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        End(s, ErrnoText(errno));
        break;
    }
    if (pulled > 0) return PullResult::Data;
    return s.ended ? PullResult::Ended : PullResult::WouldBlock;
}

[[noreturn]] void RaiseEnded(const TSocketStream::Impl& s) {
    throw ESocketDisconnected(
        Format("Connection to %s lost: %s", {Utf8ToString(s.peer), Utf8ToString(s.endReason)}));
}

// Waits up to `timeout` for more input; false when the time ran out.
bool WaitForInput(TSocketStream::Impl& s, TTimeout timeout) {
    // TLS may already hold decrypted bytes that poll() cannot see. (Records read ahead but not
    // yet decrypted need no check: the caller's read ended wanting the socket, so what TLS
    // holds is no whole record.)
    if (s.ssl && SSL_pending(s.ssl.get()) > 0) return true;
    const short events = s.readWantsWrite ? POLLOUT : POLLIN;
    return WaitFd(s.fd, events, Deadline(timeout)) == WaitResult::Ready;
}

}  // namespace

TSocketStream::Impl::Impl(int fd_, SslPtr ssl_, std::string peer_)
    : fd(fd_), ssl(std::move(ssl_)), peer(std::move(peer_)), bio(SocketStateOf(ssl.get())) {
    IgnoreSigPipeOnce();
}

TSocketStream::Impl::~Impl() {
    if (fd >= 0) ::close(fd);
}

std::unique_ptr<TSocketStream> TSocketStream::Accept(int fd, const TTlsServerContext* tls,
                                                     TTimeout handshakeTimeout) {
    FdGuard guard(fd);
    PrepareConnectedSocket(fd);
    std::string peer = PeerName(fd);
    SslPtr ssl;
    if (tls) {
        ssl.reset(SSL_new(tls->impl().ctx.get()));
        if (!ssl || !AttachSocket(ssl.get(), fd)) {
            throw ESocketFailed(Format("Cannot start TLS for %s: %s",
                                       {Utf8ToString(peer), Utf8ToString(TakeSslErrors("?"))}));
        }
        std::string reason;
        switch (RunHandshake(ssl.get(), fd, /*server=*/true, Deadline(handshakeTimeout), reason)) {
            case HandshakeResult::Ok:
                break;
            case HandshakeResult::TimedOut:
                throw ESocketTimeout(
                    Format("TLS handshake with %s did not finish within %d ms",
                           {Utf8ToString(peer), static_cast<long long>(handshakeTimeout.count())}));
            case HandshakeResult::Failed:
                throw ESocketFailed(Format("TLS handshake with %s failed: %s",
                                           {Utf8ToString(peer), Utf8ToString(reason)}));
        }
    }
    return Make<TSocketStream>(std::make_unique<Impl>(guard.release(), std::move(ssl), peer));
}

TSocketStream::TSocketStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

TSocketStream::~TSocketStream() {
    Close();
}

void TSocketStream::ReadExact(void* dst, std::size_t count, TTimeout timeout) {
    Impl& s = *impl_;
    char* out = static_cast<char*>(dst);
    while (count > 0) {
        if (const std::size_t have = Buffered(s)) {
            const std::size_t take = std::min(have, count);
            std::memcpy(out, s.input.data() + s.inputStart, take);
            s.inputStart += take;
            out += take;
            count -= take;
            continue;
        }
        // Nothing buffered: read, waiting in that one call, unless TLS holds bytes already or
        // must send first, or the caller gives no time at all.
        const bool waitInRead = timeout != TTimeout::zero() && !s.readWantsWrite &&
                                !(s.ssl && SSL_pending(s.ssl.get()) > 0);
        switch (waitInRead ? Pull(s, &timeout) : Pull(s)) {
            case PullResult::Data:
                continue;
            case PullResult::Ended:
                RaiseEnded(s);
            case PullResult::WouldBlock:
                break;
        }
        if (waitInRead && !s.readWantsWrite) {
            throw ESocketTimeout(
                Format("No data from %s within %d ms",
                       {Utf8ToString(s.peer), static_cast<long long>(timeout.count())}));
        }
        if (!WaitForInput(s, timeout)) {
            throw ESocketTimeout(
                Format("No data from %s within %d ms",
                       {Utf8ToString(s.peer), static_cast<long long>(timeout.count())}));
        }
    }
}

Bytes TSocketStream::ReadAvailable(TTimeout timeout) {
    Impl& s = *impl_;
    if (Buffered(s) == 0 && Pull(s) == PullResult::WouldBlock && WaitForInput(s, timeout)) {
        Pull(s);
    }
    if (Buffered(s) == 0) {
        if (s.ended) RaiseEnded(s);
        return Bytes();
    }
    Bytes out = s.input.substr(s.inputStart);
    s.input.clear();
    s.inputStart = 0;
    return out;
}

bool TSocketStream::HasBufferedInput() {
    return Buffered(*impl_) > 0;
}

void TSocketStream::WriteAll(std::string_view bytes) {
    Impl& s = *impl_;
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        if (s.aborted.load()) End(s, "connection aborted");
        if (s.fd < 0) End(s, "connection closed");
        if (s.fd < 0 || s.aborted.load()) RaiseEnded(s);
        short waitFor = POLLOUT;
        if (s.ssl) {
            ClearSslErrors();
            errno = 0;
            std::size_t n = 0;
            const int rc = SSL_write_ex(s.ssl.get(), p, left, &n);
            if (rc == 1) {
                p += n;
                left -= n;
                continue;
            }
            const int err = SSL_get_error(s.ssl.get(), rc);
            if (err == SSL_ERROR_WANT_READ) {
                waitFor = POLLIN;
            } else if (err != SSL_ERROR_WANT_WRITE) {
                const int sysErr = errno;
                std::string reason = err == SSL_ERROR_SYSCALL && ERR_peek_error() == 0
                                         ? (sysErr != 0 ? ErrnoText(sysErr) : "closed by the peer")
                                         : TakeSslErrors("TLS failure");
                s.ended = false;  // the write failure is the news, not an earlier end of input
                End(s, std::move(reason));
                RaiseEnded(s);
            }
        } else {
            const ssize_t n = ::send(s.fd, p, left, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n >= 0) {
                p += n;
                left -= static_cast<std::size_t>(n);
                continue;
            }
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                s.ended = false;
                End(s, ErrnoText(errno));
                RaiseEnded(s);
            }
        }
        if (WaitFd(s.fd, waitFor, Deadline(s.writeTimeout)) == WaitResult::TimedOut) {
            throw ESocketTimeout(
                Format("%s took no data within %d ms",
                       {Utf8ToString(s.peer), static_cast<long long>(s.writeTimeout.count())}));
        }
    }
}

bool TSocketStream::Connected() {
    Impl& s = *impl_;
    // The look before every request nearly always finds nothing. While TLS holds no bytes of its
    // own, a peek at the socket tells that in the one system call the look needs anyway, without
    // a pass through TLS's read; anything there (data, an alert, the peer's close) is pulled.
    if (s.ssl && !s.ended && s.fd >= 0 && !s.aborted.load() && !s.readWantsWrite &&
        !SSL_has_pending(s.ssl.get())) {
        char byte;
        if (::recv(s.fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) < 0 &&
            (errno == EAGAIN || errno == EWOULDBLOCK))
            return true;
    }
    while (Pull(s) == PullResult::Data) {
        if (Buffered(s) >= kMaxPullBytes) break;  // enough to work on; the rest stays queued
    }
    return !s.ended;
}

bool TSocketStream::Ended() const {
    const Impl& s = *impl_;
    return s.ended || s.fd < 0 || s.aborted.load();
}

void TSocketStream::SetWriteTimeout(TTimeout timeout) {
    impl_->writeTimeout = timeout;
}

TTimeout TSocketStream::WriteTimeout() const {
    return impl_->writeTimeout;
}

bool TSocketStream::Encrypted() const {
    return impl_->ssl != nullptr;
}

String TSocketStream::TlsVersion() const {
    return impl_->ssl ? Utf8ToString(SSL_get_version(impl_->ssl.get())) : String();
}

void TSocketStream::Close() {
    Impl& s = *impl_;
    std::lock_guard<std::mutex> guard(s.fdLock);
    if (s.fd < 0) return;
    if (s.ssl && !s.aborted.load() && SSL_is_init_finished(s.ssl.get())) {
        ClearSslErrors();
        SSL_shutdown(s.ssl.get());  // sends close_notify; the answer is not awaited
        ERR_clear_error();
    }
    ::close(s.fd);
    s.fd = -1;
    End(s, "connection closed");
}

void TSocketStream::Abort() noexcept {
    Impl& s = *impl_;
    std::lock_guard<std::mutex> guard(s.fdLock);
    s.aborted.store(true);
    if (s.fd >= 0) ::shutdown(s.fd, SHUT_RDWR);
}

}  // namespace qz
