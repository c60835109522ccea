// The one connection of a socket session to the server: opens it (TLS 1.3, falling back to plain
// TCP), introduces the client with the connection-info handshake, and carries each request and
// its response under the request lock. Before each request it hands the messages the server
// pushed in the meantime to its owner; when the connection has dropped it reconnects, repeats
// the handshake and lets its owner log in again.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>

#include "Common/Foundation/Core/DateTime.h"
#include "Common/Foundation/Core/InterfacedObject.h"
#include "Common/Foundation/Interfaces/IServerMessage.h"
#include "Communication/ConnectionInfo.h"
#include "Communication/JsonObjectSplitter.h"
#include "Communication/SocketClient.h"

namespace qz {

class TParameters;
class TSocketRequest;
class TSocketResponse;
class TStream;

// Read time-out of every response in milliseconds, process-wide; 0 means none. 300000 at start;
// the session sets 0 once the user "root" has logged in. Read without a lock.
std::int32_t GetSocketTransferTimeout();
void SetSocketTransferTimeout(std::int32_t milliseconds);

// Whether `failure` says that the server could not be reached, not that it refused: no
// connection could be made or kept, or no answer came in time (the transport's own errors, and
// the connection's "Server ... is not available!" at a reconnection or after it). A failure the
// server answered with, a refused handshake or a login that failed is none. Null answers false.
bool IsConnectionFailure(const std::exception_ptr& failure);

// Time limits of the connection, injectable so tests run in milliseconds.
struct TSocketClientConnectionOptions {
    TSocketClientOptions socket;             // connect and TLS handshake limits
    TTimeout handshakeAnswerTimeout{30000};  // for the server's connection-info answer
    TTimeout readTimeout{6000};              // wait for a pushed message's first bytes
    // How long the drain waits for the rest of a pushed message that arrived in part.
    TTimeout messageTailTimeout{5000};
    // The largest unframed object taken from the server: the connection-info answer, and a
    // pushed message. A server streaming one endless object is cut off there (EFrameError).
    std::size_t handshakeAnswerLimit = 64 * 1024;
    std::size_t messageLimit = 16 * 1024 * 1024;
    // The local clock (server time is kept relative to it).
    std::function<TDateTime()> now;
};

class TSocketClientConnection : public TObjectImplements {
  public:
    using TNotifyEvent = std::function<void(TSocketClientConnection* sender)>;
    using TServerMessageEvent =
        std::function<void(TSocketClientConnection* sender, const Ref<IServerMessage>& message)>;

    explicit TSocketClientConnection(TSocketClientConnectionOptions options = {});
    // Disconnects.
    ~TSocketClientConnection() override;

    void SetHost(const String& host) { fHost = host; }
    const String& GetHost() const { return fHost; }
    void SetPort(std::int32_t port) { fPort = port; }
    std::int32_t GetPort() const { return fPort; }
    void SetApplicationType(const String& app) { fApplicationType = app; }
    const String& GetApplicationType() const { return fApplicationType; }
    void SetDiagnostics(Ref<ISessionDiagnostics> diagnostics) { fDiagnostics = diagnostics; }
    Ref<ISessionDiagnostics> GetDiagnostics() const { return fDiagnostics; }
    // The TCP client that frames are sent through.
    TSocketClient* GetTCPSocket() { return &fTCPConnection; }
    std::int64_t GetClientConnectionID() const { return fClientConnectionID; }
    std::int64_t GetServerConnectionID() const { return fServerConnectionID; }

    // Opens the connection and performs the handshake. A connection or TLS failure raises a
    // plain Exception "Server '%s' is not accessable!"; a refused handshake raises EClientError
    // with the server's reason.
    void Connect();
    // Closes the connection without telling the peer; the server connection identifier becomes 0.
    void Disconnect();
    // Whether the connection is open; also moves bytes waiting on the socket into the input
    // buffer. Any failure while asking answers false.
    bool GetConnected();

    // Sends `request` and reads `response` under the request lock (taken when `lock` is set):
    // drains pushed messages, reconnects when needed, raises the server's error. Messages pushed
    // while the response is awaited are handed on before it (the response's pushed-message
    // handler and limit are set here). A response
    // without "success" counts as a success. Error code 159 becomes a server message of type
    // 100001 to OnServerMessage, then EAbort. Any transport failure during the exchange closes
    // the connection (the stream is out of step), so the next request reconnects; among them a
    // pushed message cut short or no JSON (EFrameError, a Disconnected error): one found before
    // the request is sent drops the connection and the request goes out on a new one, one found
    // while the response is awaited fails the request, which is not sent again. A whole JSON
    // object that is no message (a member of the wrong type) is dropped with a warning and the
    // exchange goes on. Returns false only when either object is missing (after draining and
    // reconnecting).
    bool PostRequest(TSocketRequest* request, TSocketResponse* response, bool lock = true);
    // The parameter-bag form: every parameter of `params` becomes a request parameter in order,
    // `stream` (not owned) the only attachment, and every result is copied into `results`
    // (overwriting names already there). The bags and the stream may be null.
    bool PostRequest(std::int32_t requestId, TParameters* params, TParameters* results,
                     TStream* stream, bool encoded, std::int64_t transactionId, bool lock = true);

    // The handshake on the open connection. Raises EClientError with the server's reason when it
    // refuses, ESocketTimeout when no complete answer arrives in time.
    void ExchangeConnectionInfo(TConnectionReason reason);
    // Reconnects (staying plain if the connection fell back before) and repeats the handshake
    // with crReconnect, then raises OnReconnect, inside the caller's request lock.
    virtual void Reconnect();

    // The server's clock: the time of the last response plus the local time elapsed since its
    // request started. Before any response, the local clock.
    TDateTime GetServerTime() const;
    TDateTime GetLastRequestAt() const { return fServerTime; }
    TDateTime GetLastConnected() const { return fLastConnected; }

    // Called for each pushed message before OnServerMessage; setting `handled` keeps it from
    // the event.
    virtual void ProcessServerMessage(const Ref<IServerMessage>& message, bool& handled) {}

    // Events. They may be set and cleared from any thread; each call uses the handler set at
    // the moment of the call.
    void SetOnReconnect(TNotifyEvent handler);
    void SetOnConnect(TNotifyEvent handler);
    void SetOnDisconnect(TNotifyEvent handler);
    void SetOnServerMessage(TServerMessageEvent handler);

  protected:
    virtual void OnConnected() {}
    virtual void OnDisconnected();

  private:
    template <class Raise>
    void Open(TTlsFallback fallback, TConnectionReason reason, const TNotifyEvent& event,
              Raise raise);
    void DrainServerMessages();
    // Reads one pushed message's JSON and hands it on. Bytes that are no JSON raise EFrameError,
    // since the stream is then out of step and the connection must be dropped; a whole JSON
    // object that the message cannot take is dropped with a transport warning.
    void HandOnServerMessage(const std::string& json);
    void DispatchServerMessage(const Ref<IServerMessage>& message);
    TNotifyEvent EventHandler(const TNotifyEvent& event) const;
    TDateTime LocalNow() const;
    // The clock's reading when a request starts: the injected local clock's, or else the
    // system clock's instant in UTC, made local (ReadingToLocal) only when the server time is
    // asked for, since the shift to local time costs a look at the time zone.
    TDateTime ClockReading() const;
    TDateTime ReadingToLocal(TDateTime reading) const;

    TSocketClientConnectionOptions fOptions;
    TDateTime fServerTime = 0;
    TDateTime fServerTimeStart = 0;  // a ClockReading
    TDateTime fLastConnected = NullDate;
    String fHost;
    std::int32_t fPort = 0;
    TSocketClient fTCPConnection;
    TJsonObjectSplitter fIncoming;  // pushed bytes not yet dispatched; guarded by fRequestSync
    std::mutex fRequestSync;        // the request lock: one exchange at a time, not re-entrant
    mutable std::mutex fEventSync;  // guards the four handlers
    TNotifyEvent fOnReconnect, fOnConnect, fOnDisConnect;
    TServerMessageEvent fOnServerMessage;
    std::atomic<std::int64_t> fServerConnectionID{0};
    std::atomic<std::int64_t> fClientConnectionID{0};
    String fApplicationType;
    Ref<ISessionDiagnostics> fDiagnostics;
};

}  // namespace qz
