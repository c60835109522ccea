#include "Communication/SocketInternals.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <mutex>

namespace qz::socket_detail {

FdGuard::~FdGuard() {
    if (fd_ >= 0) ::close(fd_);
}

void FdGuard::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

Deadline::Deadline(TTimeout timeout)
    : unlimited_(timeout < TTimeout::zero()),
      end_(std::chrono::steady_clock::now() + (unlimited_ ? TTimeout::zero() : timeout)) {}

int Deadline::PollMillis() const {
    if (unlimited_) return -1;
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(end_ - std::chrono::steady_clock::now());
    if (left.count() <= 0) return 0;
    return left.count() > INT_MAX ? INT_MAX : static_cast<int>(left.count());
}

bool Deadline::Expired() const {
    return !unlimited_ && std::chrono::steady_clock::now() >= end_;
}

WaitResult WaitFd(int fd, short events, const Deadline& deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        const int rc = ::poll(&p, 1, deadline.PollMillis());
        if (rc > 0) return WaitResult::Ready;  // ready, hung up or failed: the next I/O tells
        if (rc == 0) {
            // poll may wake a little early by its own rounding; only a passed deadline counts.
            if (deadline.Expired()) return WaitResult::TimedOut;
            continue;
        }
        if (errno != EINTR) return WaitResult::Ready;  // let the I/O call report the fault
    }
}

std::string TakeSslErrors(const char* fallback) {
    std::string text;
    while (unsigned long code = ERR_get_error()) {
        char buf[256];
        ERR_error_string_n(code, buf, sizeof buf);
        if (!text.empty()) text += "; ";
        text += buf;
    }
    return text.empty() ? std::string(fallback) : text;
}

std::string ErrnoText(int err) {
    char buf[256];
    // GNU strerror_r returns the text, which may or may not be in buf.
    return std::string(strerror_r(err, buf, sizeof buf));
}

void IgnoreSigPipeOnce() {
    static std::once_flag once;
    std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

void PrepareConnectedSocket(int fd) {
    const int on = 1;
    // Requests and answers are small and must leave at once; dead peers must be noticed.
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    const int flags = ::fcntl(fd, F_GETFL, 0);
    if (flags >= 0 && (flags & O_NONBLOCK)) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

namespace {

int SocketBioRead(BIO* b, char* out, int len) {
    auto* s = static_cast<SocketBioState*>(BIO_get_data(b));
    BIO_clear_retry_flags(b);
    for (;;) {
        const ssize_t n =
            ::recv(s->fd, out, static_cast<std::size_t>(len), s->wait ? 0 : MSG_DONTWAIT);
        if (n > 0) return static_cast<int>(n);
        if (n == 0) {
            s->eof = true;
            return 0;
        }
        if (errno == EINTR) continue;
        // Nothing yet; for a waiting read: nothing within the time limit.
        if (errno == EAGAIN || errno == EWOULDBLOCK) BIO_set_retry_read(b);
        return -1;
    }
}

int SocketBioWrite(BIO* b, const char* in, int len) {
    auto* s = static_cast<SocketBioState*>(BIO_get_data(b));
    BIO_clear_retry_flags(b);
    for (;;) {
        const ssize_t n =
            ::send(s->fd, in, static_cast<std::size_t>(len), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) return static_cast<int>(n);
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) BIO_set_retry_write(b);
        return -1;
    }
}

long SocketBioCtrl(BIO* b, int cmd, long, void* parg) {
    auto* s = static_cast<SocketBioState*>(BIO_get_data(b));
    switch (cmd) {
        case BIO_CTRL_FLUSH:
            return 1;
        case BIO_CTRL_EOF:
            return s && s->eof ? 1 : 0;
        case BIO_C_GET_FD:
            if (!s) return -1;
            if (parg) *static_cast<int*>(parg) = s->fd;
            return s->fd;
        default:
            return 0;
    }
}

int SocketBioCreate(BIO* b) {
    BIO_set_data(b, new SocketBioState);
    BIO_set_init(b, 1);
    return 1;
}

int SocketBioDestroy(BIO* b) {
    delete static_cast<SocketBioState*>(BIO_get_data(b));
    BIO_set_data(b, nullptr);
    return 1;
}

struct SocketBioKind {
    int type = 0;
    BIO_METHOD* method = nullptr;
};

const SocketBioKind& SocketBio() {
    static const SocketBioKind kind = [] {
        SocketBioKind k;
        k.type = BIO_get_new_index() | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR;
        k.method = BIO_meth_new(k.type, "quorvane socket");
        if (!k.method) return k;
        BIO_meth_set_read(k.method, SocketBioRead);
        BIO_meth_set_write(k.method, SocketBioWrite);
        BIO_meth_set_ctrl(k.method, SocketBioCtrl);
        BIO_meth_set_create(k.method, SocketBioCreate);
        BIO_meth_set_destroy(k.method, SocketBioDestroy);
        return k;
    }();
    return kind;
}

}  // namespace

SocketBioState* AttachSocket(SSL* ssl, int fd) {
    const SocketBioKind& kind = SocketBio();
    if (!kind.method) return nullptr;
    BIO* bio = BIO_new(kind.method);
    if (!bio) return nullptr;
    auto* state = static_cast<SocketBioState*>(BIO_get_data(bio));
    state->fd = fd;
    SSL_set_bio(ssl, bio, bio);  // one BIO both ways: the session takes the one reference
    return state;
}

SocketBioState* SocketStateOf(SSL* ssl) {
    const int type = SocketBio().type;
    for (BIO* b = ssl ? SSL_get_rbio(ssl) : nullptr; b; b = BIO_next(b))
        if (BIO_method_type(b) == type) return static_cast<SocketBioState*>(BIO_get_data(b));
    return nullptr;
}

std::string PeerName(int fd) {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return "?";
    char host[INET6_ADDRSTRLEN] = "?";
    unsigned port = 0;
    if (addr.ss_family == AF_INET) {
        const auto* a = reinterpret_cast<const sockaddr_in*>(&addr);
        ::inet_ntop(AF_INET, &a->sin_addr, host, sizeof host);
        port = ntohs(a->sin_port);
        return std::string(host) + ":" + std::to_string(port);
    }
    if (addr.ss_family == AF_INET6) {
        const auto* a = reinterpret_cast<const sockaddr_in6*>(&addr);
        ::inet_ntop(AF_INET6, &a->sin6_addr, host, sizeof host);
        port = ntohs(a->sin6_port);
        return "[" + std::string(host) + "]:" + std::to_string(port);
    }
    return "?";
}

SslCtxPtr NewTls13Context(bool server) {
    SslCtxPtr ctx(SSL_CTX_new(server ? TLS_server_method() : TLS_client_method()));
    if (!ctx) return ctx;
    SSL_CTX_set_min_proto_version(ctx.get(), TLS1_3_VERSION);
    SSL_CTX_set_max_proto_version(ctx.get(), TLS1_3_VERSION);
    // Writes may complete in parts and be retried from a moved buffer: WriteAll loops itself.
    SSL_CTX_set_mode(ctx.get(),
                     SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // Each read of the socket takes whatever has arrived, not a record header and then its
    // body: a response costs one read where it fits.
    SSL_CTX_set_read_ahead(ctx.get(), 1);
    // A peer that closes the socket without close_notify ends the stream like one that sends
    // it; frames carry their own lengths, so a cut is noticed by the reader anyway.
    SSL_CTX_set_options(ctx.get(), SSL_OP_IGNORE_UNEXPECTED_EOF);
    return ctx;
}

}  // namespace qz::socket_detail

namespace qz::socket_detail {

HandshakeResult RunHandshake(SSL* ssl, int fd, bool server, const Deadline& deadline,
                             std::string& reason) {
    for (;;) {
        ClearSslErrors();
        errno = 0;
        const int rc = server ? SSL_accept(ssl) : SSL_connect(ssl);
        if (rc == 1) return HandshakeResult::Ok;
        const int err = SSL_get_error(ssl, rc);
        short events = 0;
        if (err == SSL_ERROR_WANT_READ) {
            events = POLLIN;
        } else if (err == SSL_ERROR_WANT_WRITE) {
            events = POLLOUT;
        } else {
            const int sysErr = errno;
            if (err == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) {
                reason = sysErr != 0 ? ErrnoText(sysErr)
                                     : std::string("connection closed during the TLS handshake");
            } else {
                reason = TakeSslErrors("TLS handshake failed");
            }
            return HandshakeResult::Failed;
        }
        if (WaitFd(fd, events, deadline) == WaitResult::TimedOut) return HandshakeResult::TimedOut;
    }
}

std::string PeerPublicKeyDer(SSL* ssl) {
    // The SubjectPublicKeyInfo as the certificate carries it: encoding the decoded key instead
    // (i2d_PUBKEY) gives the same bytes through the library's whole encoder machinery.
    const X509* certificate = SSL_get0_peer_certificate(ssl);
    if (!certificate) return {};
    const X509_PUBKEY* key = X509_get_X509_PUBKEY(certificate);
    if (!key) return {};
    std::string der;
    unsigned char* bytes = nullptr;
    const int length = i2d_X509_PUBKEY(key, &bytes);
    if (length > 0) der.assign(reinterpret_cast<const char*>(bytes), length);
    OPENSSL_free(bytes);
    return der;
}

}  // namespace qz::socket_detail
