// A loopback server for transport tests: listens on 127.0.0.1 on an ephemeral port and runs a
// pluggable handler on a thread of its own for every connection. It stops by itself when its
// lifetime is over, and at the latest when it is destroyed (which waits for every thread).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Communication/ByteChannel.h"
#include "Communication/SocketStream.h"
#include "Communication/TlsServerContext.h"
#include "tests/support/Patience.h"
#include "tests/support/TestCertificate.h"

namespace qz::test {

enum class TTestServerMode {
    Tls,                        // TLS 1.3 with a certificate made when the server starts
    Plain,                      // plain TCP
    PlainClosingOnClientHello,  // plain TCP, but a connection opening with a TLS record is
                                // closed at once, like a server that does not speak TLS
    PlainJunkOnClientHello,     // plain TCP, but a TLS record is answered with 9 bytes that are
                                // no TLS ("not-a-tls") before the connection is closed, as a
                                // machine posing as the server answers
};

// Called on the connection's own thread with the server side of the stream. It may read and
// write as it likes; when it returns the connection is closed. An exception it raises is
// recorded in Failures(). When the server stops, the stream is aborted, so a handler blocked
// in a read or write returns with ESocketDisconnected.
using TTestConnectionHandler = std::function<void(TSocketStream& stream)>;

struct TTestServerOptions {
    int port = 0;  // the port on 127.0.0.1; 0: a free one
    // The server stops by itself after this: past any test's own waits, so that only a server
    // whose test forgot it meets it.
    TTimeout lifetime{Patience(std::chrono::seconds(120))};
    // For the server side of a TLS handshake.
    TTimeout handshakeTimeout{Patience(std::chrono::seconds(30))};
    // The key and certificate of a TLS server; none: one made when the server starts.
    std::optional<TTestCertificate> certificate;
};

class TTestServer {
  public:
    TTestServer(TTestServerMode mode, TTestConnectionHandler handler,
                TTestServerOptions options = {});
    ~TTestServer();  // Stop()
    TTestServer(const TTestServer&) = delete;
    TTestServer& operator=(const TTestServer&) = delete;

    int Port() const { return port_; }
    TTestServerMode Mode() const { return mode_; }
    // The server's certificate (TLS mode only; empty otherwise).
    const TTestCertificate& Certificate() const { return certificate_; }

    // Stops accepting, aborts the open connections and waits for every thread. Idempotent.
    void Stop();

    // Connections accepted so far (all modes, refused ClientHellos included).
    int Accepted() const { return accepted_.load(); }
    // Connections closed because they opened with a TLS record (PlainClosingOnClientHello,
    // PlainJunkOnClientHello).
    int ClientHellosRefused() const { return clientHellosRefused_.load(); }
    // Connections whose handler has returned or failed.
    int Finished() const { return finished_.load(); }
    // Waits until `count` connections have finished; false when `timeout` passed first.
    bool WaitFinished(int count, TTimeout timeout) const;
    // Texts of what went wrong: failed TLS handshakes and exceptions of handlers.
    std::vector<std::string> Failures() const;

  private:
    void AcceptLoop();
    void Serve(int fd);
    bool RefuseClientHello(int fd);
    void AbortAll();
    void AddFailure(std::string text);

    const TTestServerMode mode_;
    const TTestConnectionHandler handler_;
    const TTestServerOptions options_;
    TTestCertificate certificate_;
    std::unique_ptr<TTlsServerContext> tls_;
    int listenFd_ = -1;
    int wakeFd_ = -1;  // eventfd: readable once the server stops
    int port_ = 0;

    std::atomic<int> accepted_{0};
    std::atomic<int> clientHellosRefused_{0};
    std::atomic<int> finished_{0};

    mutable std::mutex lock_;
    bool stopping_ = false;                 // guarded by lock_
    std::vector<TSocketStream*> live_;      // open streams, for aborting; guarded by lock_
    std::vector<std::thread> connections_;  // guarded by lock_
    std::vector<std::string> failures_;     // guarded by lock_
    std::thread acceptThread_;
    std::once_flag stopOnce_;
};

}  // namespace qz::test
