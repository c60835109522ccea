// The protocol-neutral half of the debugger endpoint: plain HTTP answers, the websocket opening
// handshake and unfragmented text frames (RFC 6455), over a TTcpServer. The bytes are written
// down in DebuggerEndpoint.md.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>

#include "Client/Engine/Debugger/EndpointProtocol.h"
#include "Client/Engine/Debugger/TcpServer.h"

namespace qz {

// The endpoint's record of one connection, kept in the I/O handler's Tag from connect to
// disconnect.
struct TIdContextData : TConnectionTag {
    std::int32_t Flag = -1;  // -1 until upgraded to a websocket, then 1
    std::int32_t Id = 0;     // the connection number (the debugger's session id)
    void* Client = nullptr;  // what the connect handler chose for the connection, may be null
    TTcpIOHandler* IO = nullptr;
    TTcpClock::time_point Since;       // the connection's start or its last answer
    TTcpClock::time_point FrameStart;  // when the frame now arriving began
    TWebSocketFrameReader Reader;
};

// Websocket frames written to any I/O handler.
struct TWebSocketIOHandlerHelper {
    // One unmasked final text frame in one write; a failing write is ignored.
    static void WriteBytes(TTcpIOHandler& io, std::string_view rawData);
    static void WriteString(TTcpIOHandler& io, StringView data);  // as UTF-8
    // The frame bytes WriteBytes writes.
    static Bytes FrameBytes(std::string_view rawData) { return TextFrameBytes(rawData); }
};

class TWebSocketServer : public TTcpServer {
  public:
    TWebSocketServer();

    // The reason phrase of an HTTP status code.
    static String SetResponseNo(int statusCode);
    // One HTTP/1.0 answer in one write.
    static void WriteWebResponse(TTcpIOHandler& io, int statusCode, const String& ContentType,
                                 const String& Output);
    // The answer to a request from anywhere but a local DevTools front end.
    static void WriteForbidden(TTcpIOHandler& io);
    // The Sec-WebSocket-Accept value for a client's Sec-WebSocket-Key.
    static String AcceptKey(const String& key);

    // Request headers by name (case kept); the request line and lines without ": " give none.
    static void HeadersParse(const String& msg, std::map<String, String>& headers_);
    static bool IfWebSocketRequest(const std::map<String, String>& headers_);
    // Takes the host and port of the target list from the Host header ("name", "name:port",
    // "[v6]:port"); a value of another shape changes nothing (the guard has refused it already).
    void CheckForHostAndPosrt(const std::map<String, String>& headers_);

    // Limits of a connection; settable before listening (tests shorten the time-outs).
    std::chrono::milliseconds RequestTimeout{10000};  // a request head, and the wait for the next
    std::chrono::milliseconds FrameTimeout{30000};    // the rest of a frame once it has begun
    std::uint64_t MaxMessageBytes = kMaxMessageBytes;

    // The bodies of "/json/version" and "/json/list".
    String VersionBody() const;
    String TargetList() const;

    String _targetId = u"b92494cf-8aeb-42b5-8f3b-fbf715fab555";
    String _js_module;  // nothing sets it: the target's url reads "file://"
    String _v8Version;  // set before listening

    String Host() const;
    std::int32_t Port() const;

  private:
    mutable std::mutex _hostLock;  // connection threads write these while others read them
    String _host = u"localhost";   // guarded by _hostLock
    std::int32_t _port = 9222;     // guarded by _hostLock
};

}  // namespace qz
