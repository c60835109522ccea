// The client end of a connection: opens a TCP connection to host:port, tries TLS 1.3 on it and,
// when the TLS handshake fails with a server never met over TLS, goes on in plain TCP with that
// server (its reconnections included) until the host or port changes. The server's key is checked
// against the file of known servers (trust on first use, KnownServers.md). It is itself a byte
// channel (forwarding to the open stream), so that frames can be sent through it across
// reconnections.
#pragma once

#include <memory>

#include "Common/Foundation/Core/InterfacedObject.h"
#include "Communication/ByteChannel.h"
#include "Communication/SocketStream.h"

namespace qz {

// How TSocketClient connects. The server's certificate is not verified against an authority:
// the first TLS connection to a host and port is trusted as it comes, and its key is remembered
// in the file of known servers, which later connections are held to.
struct TSocketClientOptions {
    bool useTls = true;  // try TLS 1.3 first (falls back to plain TCP)
    // The file of known servers; empty: "known_servers" in the user's data folder. Only
    // connections that try TLS read or write it.
    String knownServers;
    TTimeout connectTimeout{30000};    // for the TCP connection, all addresses together
    TTimeout handshakeTimeout{30000};  // for the TLS handshake
    TTimeout writeTimeout = TSocketStream::kDefaultWriteTimeout;  // idle limit of a write
};

// Whether Connect may switch to plain TCP when the TLS handshake fails.
enum class TTlsFallback { Allowed, Forbidden };

class TSocketClient : public TObjectImplements, public IByteChannel {
  public:
    struct Impl;  // the OpenSSL client context; defined in the sources only

    explicit TSocketClient(TSocketClientOptions options = {});
    ~TSocketClient() override;  // closes the connection

    // A host or port other than the current one ends a fall-back to plain TCP: every server
    // starts with TLS and the known-server rules.
    void SetHost(const String& host);
    const String& Host() const;
    void SetPort(int port);
    int Port() const;
    const TSocketClientOptions& Options() const;
    void SetOptions(const TSocketClientOptions& options);  // applies from the next Connect

    // Opens a new connection (closing the current one first). With TLS wanted and not given up
    // yet, the TLS handshake runs. When it succeeds, the server's key is compared with the one
    // the file of known servers holds for this host and port: a different key raises
    // EUntrustedServer before anything is sent (fingerprints compare in either letter case); a
    // server not in the file is added to it, which the transport notice hook and the log's
    // operations are told once (a file that cannot be written gives a warning). If the TLS library
    // reports a failure and the server is in the file, EUntrustedServer is raised; otherwise a
    // warning goes to the transport warning hook (and an operation line to the log), this object
    // stays in plain TCP with this host and port (reconnections included) and connects once more
    // without TLS - unless `fallback` forbids it, in which case ESocketFailed is raised. Raises
    // ESocketFailed when the host is unknown or refuses (or the file of known servers cannot be
    // read), ESocketTimeout when the connection or the handshake does not complete in time. Name
    // lookup itself is not bounded by the time-out.
    void Connect(TTlsFallback fallback = TTlsFallback::Allowed);

    // Closes the connection if one is open. Bytes not yet read are dropped.
    void Disconnect();

    // True when this object has gone over to plain TCP after a failed TLS handshake with the
    // current host and port.
    bool FellBackToPlain() const;
    // True when the open connection carries TLS.
    bool Encrypted() const;

    // The open stream, or null before Connect and after Disconnect.
    TSocketStream* Stream() const;

    // IByteChannel, forwarded to the open stream. Without one, reads and writes raise
    // ESocketDisconnected, HasBufferedInput and Connected answer false.
    void ReadExact(void* dst, std::size_t count, TTimeout timeout) override;
    Bytes ReadAvailable(TTimeout timeout) override;
    bool HasBufferedInput() override;
    void WriteAll(std::string_view bytes) override;
    bool Connected() override;

    // True when a stream is open and no read or write has found it ended; unlike Connected(),
    // asks nothing of the socket.
    bool IsOpen() const;

    // The file of known servers this object reads and writes.
    String KnownServersPath() const;

  private:
    TSocketStream& RequireStream();
    // Holds the TLS server's key to the file of known servers (see Connect).
    void CheckServerKey(const String& fingerprint);
    // Raises EUntrustedServer when the file knows the server as one that speaks TLS.
    void RefuseFallbackIfKnown(const std::string& reason);

    TSocketClientOptions options_;
    String host_;
    int port_ = 0;
    bool fellBack_ = false;
    std::unique_ptr<Impl> impl_;
    std::unique_ptr<TSocketStream> stream_;
};

}  // namespace qz
