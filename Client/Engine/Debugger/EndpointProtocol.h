// The debugger endpoint's byte handling, apart from its sockets: the HTTP request collector, the
// Host/Origin guard against pages that reach the port through a browser, and the RFC 6455 frame
// reader. Bytes go in; requests, messages, answers or a close code come out, so tests and fuzz
// targets drive them in memory. Nothing here blocks, allocates from an announced count, or knows
// about threads; each object belongs to one connection's thread. The bytes are written down in
// DebuggerEndpoint.md.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "Common/Foundation/Core/Text.h"

namespace qz {

// ---- HTTP requests --------------------------------------------------------------------------

// A request head is at most this long, blank line included (browsers send well under 2 KiB).
inline constexpr std::size_t kMaxRequestBytes = 16 * 1024;

enum class TRequestCollect {
    kNeedMore,  // no blank line yet, and there is room for one
    kRequest,   // `request` holds the head up to and including the first "\r\n\r\n"
    kTooLarge,  // no blank line within the limit: the connection is closed unanswered
};

// Takes one request head from the front of `buffer`; the bytes after its blank line stay there
// for the next reader (a pipelined request, or a first frame sent with the upgrade).
TRequestCollect CollectRequest(Bytes& buffer, Bytes& request, std::size_t limit = kMaxRequestBytes);

// The host and port of a Host header value: "name", "name:port", "[v6]" or "[v6]:port". The
// port is decimal digits from 1 to 65535; without one, `port` is left as it is. False when the
// value has no such shape.
bool SplitHostPort(StringView value, String& host, std::int32_t& port);

// True for the host names that can only mean this machine: "localhost" (any case), "127.0.0.1"
// and "[::1]".
bool IsLoopbackHostName(StringView host);

// The DNS-rebinding guard: a request is served only when every Host header names this machine
// (with or without a port) and every Origin header, when present, is a DevTools front end
// ("devtools://..."). Header names are matched without regard to case; a request without Host is
// served.
bool IsRequestFromLocalFrontEnd(StringView request);

// ---- websocket frames (RFC 6455) ------------------------------------------------------------

// A message (all its fragments together) is at most this long; longer ones are refused by their
// announced length, before their payload is read.
inline constexpr std::uint64_t kMaxMessageBytes = 16 * 1024 * 1024;

// RFC 6455 section 7.4.1.
enum TCloseCode : std::uint16_t {
    kCloseNormal = 1000,
    kCloseProtocolError = 1002,
    kCloseUnsupportedData = 1003,
    kCloseMessageTooBig = 1009,
};

struct TFrameEvent {
    enum TKind {
        kNeedMore,  // the buffer holds no complete frame yet (a partial one stays)
        kMessage,   // a complete text message (never empty): `payload` as UTF-8
        kPing,      // answer with a pong carrying `payload`
        kPong,      // nothing to do
        kClose,     // the client closes: echo `code` (0: a close without a code), then end
        kRefuse,    // the client broke the protocol: close with `code`, then end
    };
    TKind Kind = kNeedMore;
    std::uint16_t Code = 0;
    Bytes Payload;
};

// Reads client frames from the front of a buffer, one complete frame at a time; incomplete
// frames stay in the buffer until the rest arrives. Fragmented text messages are reassembled.
class TWebSocketFrameReader {
  public:
    explicit TWebSocketFrameReader(std::uint64_t maxMessageBytes = kMaxMessageBytes)
        : _maxMessage(maxMessageBytes) {}

    // The next event. Whole frames are taken from `buffer`; after kClose or kRefuse the reader is
    // done and further calls give the same event again without reading.
    TFrameEvent Next(Bytes& buffer);
    // True while a frame has begun but not all of it has arrived (the frame time-out runs).
    bool InsideFrame(const Bytes& buffer) const { return !buffer.empty() && !_done; }
    bool Done() const { return _done; }

  private:
    TFrameEvent Finish(TFrameEvent::TKind kind, std::uint16_t code);

    std::uint64_t _maxMessage;
    Bytes _message;           // the fragments of a message so far
    bool _inMessage = false;  // a text frame without FIN has come; continuations follow
    bool _done = false;
    TFrameEvent _last;  // the closing event, repeated once done
};

// Server frames: final, unmasked, in one piece.
Bytes TextFrameBytes(std::string_view payload);
Bytes ControlFrameBytes(std::uint8_t opcode, std::string_view payload);
// A close frame carrying `code` (none when 0).
Bytes CloseFrameBytes(std::uint16_t code);

}  // namespace qz
