// A loopback server that speaks the client's wire protocol: it answers the connection-info
// handshake (or refuses it, or stays silent), then reads request frames and answers each from a
// table of handlers keyed by request path. Handlers give canned results and attachments, errors
// ("success" false with an error text), delays, pushed messages after the answer, and drops.
// Everything received is recorded for the test to inspect. Built on TTestServer, so it is bounded
// in time and stops by itself.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Common/Foundation/Core/Variant.h"
#include "Common/Model/Parameters.h"
#include "tests/support/TestServer.h"

namespace qz::test {

// One request as the server read it.
struct TTestRequest {
    int connection = 0;  // 1 for the first accepted connection, 2 for the next ...
    String path;
    std::int64_t tid = 0, cid = 0, sid = 0;
    std::vector<std::pair<String, Variant>> params;
    std::vector<Bytes> attachments;
    bool failed = false;  // answered with "success" false (set once the answer is made)

    // The value of the first parameter of that name (compared exactly); empty when absent.
    Variant Param(const String& name) const;
};

// One handshake as the server read it: the raw JSON text and its keys.
struct TTestHandshake {
    int connection = 0;
    std::string json;
    std::int64_t clientConnectionID = 0, serverConnectionID = 0;
    String app, MACAddress, computer, IPAddress, os, reason;
    double lastConnected = 0;
};

// A piece of bytes the server writes after its answer, after waiting `delay`.
struct TTestPush {
    std::string bytes;
    TTimeout delay{0};
};

// How the server answers one request.
struct TTestAnswer {
    std::vector<std::pair<String, Variant>> results;  // in order; "success" is not added for you
    std::vector<Bytes> attachments;                   // one block each
    double serverTime = 45000.5;                      // the response's "time"
    TTimeout delay{0};                                // wait before answering
    std::size_t splitAt = 0;  // >0: the frame is written in two pieces, cut after that many bytes
    TTimeout splitDelay{50};  // between the two pieces
    std::vector<TTestPush> pushBefore;  // pushed messages written while the client waits for
                                        // the answer, each after its delay, then the answer
    std::vector<TTestPush> pushAfter;   // pushed messages written after the answer
    std::string pushWithAnswer;         // bytes written right behind the frame, in the same write
    bool closeAfter = false;            // close the connection after the answer (and pushes)
    bool closeInstead = false;          // close the connection without answering

    // A failure answer: "success" false and "error" with the error family's text of
    // `exceptionClass` with the given code and description.
    static TTestAnswer Error(const String& exceptionClass, int errorCode,
                             const String& description);
    // "success" true and the given results after it.
    static TTestAnswer Success(std::vector<std::pair<String, Variant>> results = {});
};

using TTestRequestHandler = std::function<TTestAnswer(const TTestRequest& request)>;

struct TTestProtocolOptions {
    TTestServerOptions server;
    TTimeout requestTimeout{10000};  // the server gives up on a silent client after this
    // Handshake behaviour.
    std::optional<String> refuseReason;  // set: the handshake is refused with this reason
    bool silentHandshake = false;        // never answer the handshake
    std::size_t handshakeSplitAt = 0;    // >0: the answer goes out in two pieces
    TTimeout handshakeSplitDelay{50};
    double lastConnected = 46000.25;  // "lastConnected" of every answer
    // Bytes written right after the handshake answer, in the same write.
    std::string pushAfterHandshake;
    // Floods: one unframed JSON object that never ends ({"flood":"aaa...), streamed until this
    // many bytes are out or the client closes. In place of the handshake answer; or as a pushed
    // message right after the answer, on the first connection only (a reconnection is served).
    std::size_t floodHandshake = 0;
    std::size_t floodMessage = 0;
};

// Sets the fault `name` (as "--fault NAME[=VALUE]" names it) in the options; false for a name it
// does not know or a value that is no number. "flood-handshake[=BYTES]", "flood-message[=BYTES]"
// (64 MiB without a value).
bool ApplyTestServerFault(TTestProtocolOptions& options, const std::string& name,
                          const std::string& value);

class TTestProtocolServer {
  public:
    TTestProtocolServer(TTestServerMode mode, TTestProtocolOptions options = {});
    ~TTestProtocolServer();

    int Port() const { return server_->Port(); }
    TTestServerMode Mode() const { return server_->Mode(); }
    TTestServer& Server() { return *server_; }

    // Sets the handler of a path (replacing the previous one). Paths without a handler are
    // answered with an EServerError naming the path. Set handlers before the client connects.
    void On(const String& path, TTestRequestHandler handler);
    // Sets the handler of every path without one of its own (replacing the EServerError answer).
    void OnOther(TTestRequestHandler handler);
    // Called with every request as it is read, before it is answered, on the connection's thread.
    void OnReceived(std::function<void(const TTestRequest& request)> observer);
    // Called with the bytes of each handshake and each request frame exactly as the client sent
    // them (after TLS), in the order read, on the connection's thread: a connection's handshake
    // first, then its frames, each frame before it is answered.
    void OnRawBytes(std::function<void(int connection, const std::string& bytes)> observer);

    // From now on every new connection is closed once its handshake has been read (and
    // recorded), as by a server that has gone: a reconnection fails, and Handshakes() counts the
    // attempts. Connections already open are served on.
    void CloseNewConnections() { closeNew_ = true; }

    // The server's identifier of connection n: 1000 + n.
    static std::int64_t ServerConnectionID(int connection) { return 1000 + connection; }

    std::vector<TTestHandshake> Handshakes() const;
    std::vector<TTestRequest> Requests() const;
    // The requests of one path, from the `from`th of that path on, and how many there were:
    // a test that runs for thousands of rounds asks for the newest without copying every
    // request since the start.
    std::vector<TTestRequest> Requests(const String& path, std::size_t from) const;
    std::size_t RequestCount(const String& path) const;
    // The requests of one path whose place among every request read (from 1) is past `after`,
    // each with that place: a script that keeps asking for the newest pays for those only,
    // however long the run.
    std::vector<std::pair<std::size_t, TTestRequest>> RequestsAfter(const String& path,
                                                                    std::size_t after) const;
    // How many requests were read in all.
    std::size_t RequestCount() const;
    // How many bytes of a flood fault the server has handed to its sockets so far: a test that
    // means a flood already under way waits until this is above zero.
    std::size_t FloodedBytes() const { return flooded_.load(); }
    // Failures of the server side (from TTestServer).
    std::vector<std::string> Failures() const { return server_->Failures(); }

  private:
    void Serve(TSocketStream& stream);
    TTestAnswer Answer(const TTestRequest& request);

    const TTestProtocolOptions options_;
    std::atomic<int> connections_{0};
    std::atomic<std::size_t> flooded_{0};
    std::atomic<bool> closeNew_{false};
    mutable std::mutex lock_;
    std::map<String, TTestRequestHandler> handlers_;             // guarded by lock_
    TTestRequestHandler otherHandler_;                           // guarded by lock_
    std::function<void(const TTestRequest&)> observer_;          // guarded by lock_
    std::function<void(int, const std::string&)> rawObserver_;   // guarded by lock_
    std::vector<TTestHandshake> handshakes_;                     // guarded by lock_
    std::vector<TTestRequest> requests_;                         // guarded by lock_
    std::map<String, std::vector<std::size_t>> requestsByPath_;  // indices; guarded by lock_
    std::unique_ptr<TTestServer> server_;
};

}  // namespace qz::test
