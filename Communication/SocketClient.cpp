/*
 * Opens a socket to the set host and port, optionally runs a TLS client handshake on it, and
 * serves reads and writes through the stream made from both. Host and port must be set before
 * Connect, which puts the new stream in stream_ only after every check has passed, so a Connect
 * that throws leaves the object disconnected. The reading and writing methods go through stream_,
 * and Disconnect drops it. The flag fellBack_ outlives the stream: once set, later calls of
 * Connect skip TLS until the host or port changes. The file of known servers is consulted on both
 * outcomes of a handshake, to check the key after a success and to decide whether plain TCP is
 * permitted after a failure.
 */
#include "Communication/SocketClient.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "Common/Foundation/Core/Format.h"
#include "Common/Foundation/Runtime/Log.h"
#include "Communication/KnownServers.h"
#include "Communication/SocketError.h"
#include "Communication/SocketInternals.h"
#include "Communication/TransportWarning.h"

namespace qz {

using namespace socket_detail;

struct TSocketClient::Impl {
    SslCtxPtr ctx;  // created on the first TLS attempt
};

namespace {

// Used for the texts of errors and warnings only; lookups in the file of known servers take their
// key from KnownServerEndpoint.
String Endpoint(const String& host, int port) {
    return Format("%s:%d", {host, port});
}

struct AddrInfoDeleter {
    void operator()(addrinfo* ai) const { freeaddrinfo(ai); }
};

// Opens a non-blocking TCP connection to the first address of `host` that accepts it.
int ConnectTcp(const String& host, int port, TTimeout timeout) {
    if (host.empty()) throw ESocketFailed(String(u"No server host is set"));
    // Port 0, the value before SetPort is called, is refused here, before any name lookup.
    if (port <= 0 || port > 65535) {
        throw ESocketFailed(Format("Invalid port %d for server '%s'", {port, host}));
    }
    addrinfo hints{};
    // Both IPv4 and IPv6 addresses are asked for. Naming the socket type keeps the lookup from
    // listing the same address once for each type.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string hostUtf8 = StringToUtf8(host);
    const int gai = ::getaddrinfo(hostUtf8.c_str(), std::to_string(port).c_str(), &hints, &found);
    // The lookup returns its own error codes, so the text comes from gai_strerror and not from
    // errno.
    if (gai != 0) {
        throw ESocketFailed(
            Format("Cannot resolve server '%s': %s", {host, Utf8ToString(gai_strerror(gai))}));
    }
    std::unique_ptr<addrinfo, AddrInfoDeleter> list(found);

    // One deadline serves the whole list and starts after the lookup. With a limit of 30000 ms, a
    // first address that fails after 20000 ms leaves 10000 ms for the others.
    const Deadline deadline(timeout);
    std::string lastError = "no address";
    for (addrinfo* ai = list.get(); ai; ai = ai->ai_next) {
        // Non-blocking, so that connect returns at once and the wait below can keep to the
        // deadline; close-on-exec, so that a program started by this process does not inherit the
        // connection.
        FdGuard fd(::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                            ai->ai_protocol));
        if (fd.get() < 0) {
            lastError = ErrnoText(errno);
            continue;
        }
        int rc;
        do {
            rc = ::connect(fd.get(), ai->ai_addr, ai->ai_addrlen);
        } while (rc != 0 && errno == EINTR);
        // EINPROGRESS is the normal start of a non-blocking connection. Another error rules out
        // this address only, and the loop goes on to the next.
        if (rc != 0 && errno != EINPROGRESS) {
            lastError = ErrnoText(errno);
            continue;
        }
        if (rc != 0) {
            // A time-out ends the whole attempt instead of trying the next address, because the
            // shared deadline has no time left to give.
            if (WaitFd(fd.get(), POLLOUT, deadline) == WaitResult::TimedOut) {
                throw ESocketTimeout(
                    Format("Connecting to %s timed out after %d ms",
                           {Endpoint(host, port), static_cast<long long>(timeout.count())}));
            }
            // A socket becomes writable when the attempt ends, whether it succeeded or not. A
            // refused connection also gets here, and only SO_ERROR tells the two apart.
            int soError = 0;
            socklen_t len = sizeof soError;
            if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &soError, &len) != 0) soError = errno;
            if (soError != 0) {
                lastError = ErrnoText(soError);
                continue;
            }
        }
        PrepareConnectedSocket(fd.get());
        return fd.release();
    }
    // Only the error of the last address tried is reported: if the first refuses and the second is
    // unreachable, the text names the second cause.
    throw ESocketFailed(
        Format("Cannot connect to %s: %s", {Endpoint(host, port), Utf8ToString(lastError)}));
}

bool IsIpLiteral(const std::string& host) {
    unsigned char buf[sizeof(in6_addr)];
    return ::inet_pton(AF_INET, host.c_str(), buf) == 1 ||
           ::inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

}  // namespace

TSocketClient::TSocketClient(TSocketClientOptions options)
    : options_(options), impl_(std::make_unique<Impl>()) {}

TSocketClient::~TSocketClient() {
    Disconnect();
}

// A fall-back to plain TCP belongs to the server that failed the TLS handshake: another host or
// port starts afresh, with TLS first and the known-server rules (a login redirected from a plain
// server to one known to speak TLS must not reach it in plain TCP).
void TSocketClient::SetHost(const String& host) {
    // TSocketClientConnection::Open sets host and port before each connection, so an unchanged
    // value must leave the flag alone, or a fall-back would not last through reconnections.
    if (host != host_) fellBack_ = false;
    host_ = host;
}
const String& TSocketClient::Host() const {
    return host_;
}
void TSocketClient::SetPort(int port) {
    if (port != port_) fellBack_ = false;
    port_ = port;
}
int TSocketClient::Port() const {
    return port_;
}
const TSocketClientOptions& TSocketClient::Options() const {
    return options_;
}
void TSocketClient::SetOptions(const TSocketClientOptions& options) {
    options_ = options;
}

void TSocketClient::Connect(TTlsFallback fallback) {
    Disconnect();
    // The guard owns the socket until the stream takes it over, so an exception on the way does
    // not leak it.
    FdGuard fd(ConnectTcp(host_, port_, options_.connectTimeout));
    const std::string peer = PeerName(fd.get());
    // Declared after fd so that it is destroyed first: the session must not outlive the socket it
    // is attached to.
    SslPtr ssl;
    if (options_.useTls && !fellBack_) {
        // OpenSSL keeps its errors in a queue per thread; entries left by earlier work would
        // otherwise be reported as the cause of a failure here.
        ClearSslErrors();
        // The context is made once and serves later connections of this object too.
        if (!impl_->ctx) {
            impl_->ctx = NewTls13Context(/*server=*/false);
            if (!impl_->ctx) {
                throw ESocketFailed(Format("Cannot set up TLS: %s",
                                           {Utf8ToString(TakeSslErrors("no TLS context"))}));
            }
            // No authority vouches for the servers of real installations (they make their own
            // certificates): the key is held to the file of known servers instead.
            SSL_CTX_set_verify(impl_->ctx.get(), SSL_VERIFY_NONE, nullptr);
        }
        ssl.reset(SSL_new(impl_->ctx.get()));
        if (!ssl || !AttachSocket(ssl.get(), fd.get())) {
            throw ESocketFailed(
                Format("Cannot set up TLS: %s", {Utf8ToString(TakeSslErrors("no TLS session"))}));
        }
        const std::string hostUtf8 = StringToUtf8(host_);
        if (!IsIpLiteral(hostUtf8)) SSL_set_tlsext_host_name(ssl.get(), hostUtf8.c_str());

        std::string reason;
        switch (RunHandshake(ssl.get(), fd.get(), /*server=*/false,
                             Deadline(options_.handshakeTimeout), reason)) {
            case HandshakeResult::Ok: {
                const std::string key = PeerPublicKeyDer(ssl.get());
                // Without a key there is nothing to hold the server to.
                if (key.empty()) {
                    throw EUntrustedServer(
                        Format("The server %s presented no certificate", {Endpoint(host_, port_)}));
                }
                CheckServerKey(KeyFingerprint(key));
                break;
            }
            // A handshake that runs out of time never leads to plain TCP, whatever `fallback`
            // says, and fellBack_ stays as it was, so the next Connect tries TLS again.
            case HandshakeResult::TimedOut:
                throw ESocketTimeout(
                    Format("TLS handshake with %s did not finish within %d ms",
                           {Endpoint(host_, port_),
                            static_cast<long long>(options_.handshakeTimeout.count())}));
            case HandshakeResult::Failed:
                // Comes before the test of `fallback`, so a known server raises EUntrustedServer
                // even where falling back is forbidden anyway.
                RefuseFallbackIfKnown(reason);
                if (fallback == TTlsFallback::Forbidden) {
                    throw ESocketFailed(Format("TLS handshake with %s failed: %s",
                                               {Endpoint(host_, port_), Utf8ToString(reason)}));
                }
                {
                    // On standard error as a warning, and in the log among the operations, so
                    // that a run's log shows that (and why) it went on without encryption.
                    const String text = Format(
                        "TLS 1.3 handshake with %s failed (%s); the connection goes on "
                        "without encryption",
                        {Endpoint(host_, port_), Utf8ToString(reason)});
                    TransportWarning(text);
                    if (Ref<ILog> log = Log()) log->LogOperation(text);
                }
                // Set before the second TCP connection is tried: if that one fails, the next
                // Connect goes straight to plain TCP.
                fellBack_ = true;
                // The failed handshake has already used up bytes of this connection, so plain TCP
                // needs a new one. The session goes before its socket. The new connection has a
                // full time limit of its own: with the defaults, Connect can take about 30000 +
                // 30000 + 30000 ms, name lookups aside.
                ssl.reset();
                fd.reset(-1);
                fd.reset(ConnectTcp(host_, port_, options_.connectTimeout));
                break;
        }
    }
    // Here ssl is null when TLS was not wanted or has been given up, and the stream then carries
    // plain TCP.
    stream_ = Make<TSocketStream>(
        std::make_unique<TSocketStream::Impl>(fd.release(), std::move(ssl), peer));
    // Each stream is new, so the limit is set on every Connect; a later SetOptions does not reach
    // a stream already open.
    stream_->SetWriteTimeout(options_.writeTimeout);
}

String TSocketClient::KnownServersPath() const {
    // The default path can be empty when there is no data folder, so callers test for that before
    // using the file.
    return options_.knownServers.empty() ? DefaultKnownServersPath() : options_.knownServers;
}

namespace {

// Names each line of the file that cannot be read, on standard error as a warning and in the log
// among the operations: a line written by hand that the program skips would otherwise leave its
// server unprotected without a word.
void WarnOfUnreadableLines(const String& path, const std::vector<TUnreadableLine>& lines,
                           ILog* log) {
    for (const TUnreadableLine& line : lines) {
        const String text = Format(
            line.part == TUnreadablePart::upEndpoint
                ? "Line %d of the file of known servers \"%s\" cannot be read: its first word is "
                  "no host and port (\"host:port\", \"[IPv6 address]:port\"), so it holds no "
                  "server to a key"
                : "Line %d of the file of known servers \"%s\" cannot be read: its second word "
                  "is no fingerprint (\"SHA256:\" and 64 hexadecimal digits), so its server is "
                  "refused until the line is mended",
            {line.line, path});
        TransportWarning(text);
        if (log) log->LogOperation(text);
    }
}

}  // namespace

// Returning accepts the key and throwing refuses it; Connect makes the stream only after a return.
void TSocketClient::CheckServerKey(const String& fingerprint) {
    const String path = KnownServersPath();
    if (path.empty()) {
        TransportWarning(
            Format("There is no data folder to remember the key %s of %s in; it is "
                   "trusted for this connection only",
                   {fingerprint, Endpoint(host_, port_)}));
        return;
    }
    TKnownServers known(path);
    const String endpoint = KnownServerEndpoint(host_, port_);
    // Always throws, so nothing after a call to it runs.
    const auto refuse = [&](const TKnownServer& entry) {
        throw EUntrustedServer(Format(
            "The server %s presented the key %s, but it is known by the key %s (line %d of "
            "\"%s\"). The connection is refused before anything is sent: another machine may "
            "be posing as the server. If the server's key was changed on purpose, remove line "
            "%d of \"%s\" and connect again.",
            {endpoint, fingerprint, entry.fingerprint, entry.line, path, entry.line, path}));
    };
    std::vector<TUnreadableLine> unreadable;
    // Outside the try block below on purpose of order: an error in reading the file leaves this
    // method and fails the connection, while an error in adding the server gives only a warning.
    const std::optional<TKnownServer> entry = known.Find(endpoint, &unreadable);
    // The temporary reference from Log() lives until the call ends, which keeps the raw pointer
    // valid. The warnings come before the key is judged, so they appear even when the server is
    // then refused.
    WarnOfUnreadableLines(path, unreadable, Log().get());
    if (entry) {
        if (SameFingerprint(entry->fingerprint, fingerprint)) return;
        refuse(*entry);
    }
    // Holds the server's entry in the file and whether this call added it.
    std::pair<TKnownServer, bool> written;
    try {
        written = known.RememberIfNew(endpoint, fingerprint);
    } catch (const Exception& e) {
        TransportWarning(Format("The key %s of %s could not be remembered: %s",
                                {fingerprint, endpoint, e.Message()}));
        return;
    }
    // Another program met the server between the look above and the lock.
    if (!written.second) {
        // If two programs both found no entry and the other wrote its line first, that line
        // decides: an equal key passes, a different one is refused as if it had been found at the
        // first look.
        if (SameFingerprint(written.first.fingerprint, fingerprint)) return;
        refuse(written.first);
    }
    // The first TLS connection is trusted as it comes: the user is told once, with what to
    // compare, on standard error and in the log among the operations; later runs say nothing.
    const String text = Format(
        "The server %s is met over TLS for the first time: its key %s is trusted as it comes and "
        "kept in line %d of \"%s\". Compare it with the fingerprint the server's administrator "
        "publishes; if they differ, remove that line: another machine may have posed as the "
        "server.",
        {endpoint, fingerprint, written.first.line, path});
    TransportNotice(text);
    if (Ref<ILog> log = Log()) log->LogOperation(text);
}

void TSocketClient::RefuseFallbackIfKnown(const std::string& reason) {
    const String path = KnownServersPath();
    // Without a file no server counts as known, so the choice is left to `fallback`.
    if (path.empty()) return;
    const String endpoint = KnownServerEndpoint(host_, port_);
    std::vector<TUnreadableLine> unreadable;
    const std::optional<TKnownServer> entry = TKnownServers(path).Find(endpoint, &unreadable);
    WarnOfUnreadableLines(path, unreadable, Log().get());
    // The presence of an entry is enough; there is no key to compare, since the handshake failed.
    if (entry) {
        throw EUntrustedServer(Format(
            "The server %s is known to speak TLS (line %d of \"%s\"), but its TLS handshake "
            "failed (%s). The connection is refused rather than going on without encryption: "
            "another machine may be posing as the server. If the server no longer speaks TLS, "
            "remove line %d of \"%s\" and connect again.",
            {endpoint, entry->line, path, Utf8ToString(reason), entry->line, path}));
    }
}

// Does nothing when no stream is open. Host, port and fellBack_ stay, so a following Connect
// reaches the same server in the same way.
void TSocketClient::Disconnect() {
    stream_.reset();
}

bool TSocketClient::FellBackToPlain() const {
    return fellBack_;
}

bool TSocketClient::Encrypted() const {
    return stream_ && stream_->Encrypted();
}

// The object keeps ownership: the pointer is valid only until the next Connect or Disconnect.
TSocketStream* TSocketClient::Stream() const {
    return stream_.get();
}

TSocketStream& TSocketClient::RequireStream() {
    if (!stream_) {
        throw ESocketDisconnected(Format("Not connected to %s", {Endpoint(host_, port_)}));
    }
    return *stream_;
}

void TSocketClient::ReadExact(void* dst, std::size_t count, TTimeout timeout) {
    RequireStream().ReadExact(dst, count, timeout);
}

Bytes TSocketClient::ReadAvailable(TTimeout timeout) {
    return RequireStream().ReadAvailable(timeout);
}

bool TSocketClient::HasBufferedInput() {
    return stream_ && stream_->HasBufferedInput();
}

void TSocketClient::WriteAll(std::string_view bytes) {
    RequireStream().WriteAll(bytes);
}

bool TSocketClient::Connected() {
    return stream_ && stream_->Connected();
}

bool TSocketClient::IsOpen() const {
    return stream_ && !stream_->Ended();
}

}  // namespace qz
