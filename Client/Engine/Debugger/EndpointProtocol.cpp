/*
 * Cuts HTTP requests and websocket frames out of a growing byte buffer, checks request headers,
 * and builds the frames sent back. CollectRequest and TWebSocketFrameReader::Next leave an
 * incomplete item in the buffer until more bytes arrive, and remove just what they have taken, so
 * whatever follows waits for the next call. The reader carries state from call to call: the
 * message gathered so far, whether one is open, and a final event that is repeated once set. The
 * frame builders keep no state and share FrameBytes.
 */
#include "Client/Engine/Debugger/EndpointProtocol.h"

namespace qz {
namespace {

constexpr std::string_view kBlankLine = "\r\n\r\n";

// RFC 6455 section 5.2.
constexpr std::uint8_t kFin = 0x80;
// These bits have a meaning only under a negotiated extension, so the reader refuses a frame that
// sets one.
constexpr std::uint8_t kReservedBits = 0x70;
constexpr std::uint8_t kOpcodeMask = 0x0F;
constexpr std::uint8_t kMaskBit = 0x80;
constexpr std::uint8_t kOpContinuation = 0x0;
constexpr std::uint8_t kOpText = 0x1;
constexpr std::uint8_t kOpBinary = 0x2;
constexpr std::uint8_t kOpClose = 0x8;
constexpr std::uint8_t kOpPing = 0x9;
constexpr std::uint8_t kOpPong = 0xA;
constexpr std::uint64_t kMaxControlPayload = 125;

// Blanks and control characters off both ends, as the header parser that fills the target list
// trims them: a name the guard passes over must be one nothing else reads as "Host".
std::string_view TrimAscii(std::string_view s) {
    while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
    return s;
}

// Folds only A to Z and does not depend on the locale: "HOST" equals "host", while bytes outside
// those letters must match exactly.
bool SameAscii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// Close codes a client may send (RFC 6455 section 7.4).
bool IsSendableCloseCode(std::uint16_t code) {
    if (code >= 3000 && code <= 4999) return true;
    // 1004 is reserved, and 1005 and 1006 are for local reporting and must not appear in a frame;
    // 1015 is of that sort too and falls outside the upper bound.
    return code >= 1000 && code <= 1014 && code != 1004 && code != 1005 && code != 1006;
}

}  // namespace

// ---- HTTP requests --------------------------------------------------------------------------

TRequestCollect CollectRequest(Bytes& buffer, Bytes& request, std::size_t limit) {
    const std::size_t at = buffer.find(kBlankLine);
    // The limit counts the blank line. A full buffer without a complete request is already too
    // large, since any request ending later would exceed the limit. In both outcomes the buffer
    // and request are left as they were.
    if (at == Bytes::npos || at + kBlankLine.size() > limit)
        return buffer.size() >= limit ? TRequestCollect::kTooLarge : TRequestCollect::kNeedMore;
    request.assign(buffer, 0, at + kBlankLine.size());
    // Bytes behind the blank line stay, as they may belong to whatever the client sent next.
    buffer.erase(0, at + kBlankLine.size());
    return TRequestCollect::kRequest;
}

// Writes host and port only on success, and leaves port alone when the value names none, so the
// caller must set its default beforehand.
bool SplitHostPort(StringView value, String& host, std::int32_t& port) {
    StringView name = value;
    StringView portText;
    bool hasPort = false;
    // A bracketed IPv6 address has colons of its own, so the closing bracket is found first.
    // "[::1]:9222" gives the host "[::1]", brackets kept as IsLoopbackHostName expects them, and
    // the port 9222.
    if (!value.empty() && value.front() == u'[') {
        const std::size_t close = value.find(u']');
        if (close == StringView::npos) return false;
        name = value.substr(0, close + 1);
        StringView rest = value.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != u':') return false;
            portText = rest.substr(1);
            hasPort = true;
        }
    } else {
        // An IPv6 address without brackets fails later: "::1" leaves an empty name, and "fe80::1"
        // leaves ":1" as the port, which is not all digits.
        const std::size_t colon = value.find(u':');
        if (colon != StringView::npos) {
            name = value.substr(0, colon);
            portText = value.substr(colon + 1);
            hasPort = true;
        }
    }
    if (name.empty()) return false;
    std::int32_t number = 0;
    if (hasPort) {
        // Five digits at most keep number within 99999, so the sum below cannot overflow before
        // the range is checked.
        if (portText.empty() || portText.size() > 5) return false;
        for (char16_t c : portText) {
            if (c < u'0' || c > u'9') return false;
            number = number * 10 + (c - u'0');
        }
        if (number < 1 || number > 65535) return false;
    }
    host.assign(name);
    if (hasPort) port = number;
    return true;
}

bool IsLoopbackHostName(StringView host) {
    return SameText(host, u"localhost") || host == u"127.0.0.1" || host == u"[::1]";
}

bool IsRequestFromLocalFrontEnd(StringView request) {
    // Each header line is "name:value". Every line is looked at, the first too, as the header
    // parser that fills the target list reads them all.
    std::size_t start = 0;
    while (start != StringView::npos && start < request.size()) {
        std::size_t end = request.find(u"\r\n", start);
        StringView line =
            request.substr(start, end == StringView::npos ? StringView::npos : end - start);
        start = end == StringView::npos ? end : end + 2;
        // Splits at the first colon, so the port in "Host: localhost:9222" stays in the value.
        // Lines without a colon, such as a plain request line, are skipped.
        const std::size_t colon = line.find(u':');
        if (colon == StringView::npos) continue;
        const std::string name = StringToUtf8(line.substr(0, colon));
        const std::string value = StringToUtf8(line.substr(colon + 1));
        const std::string_view v = TrimAscii(value);
        // Each Host line must pass, not just the first, so a repeated header cannot contradict one
        // already accepted.
        if (SameAscii(TrimAscii(name), "host")) {
            String host;
            std::int32_t port = 0;
            if (!SplitHostPort(Utf8ToString(v), host, port) || !IsLoopbackHostName(host))
                return false;
        } else if (SameAscii(TrimAscii(name), "origin")) {
            if (v.substr(0, 11) != "devtools://") return false;
        }
    }
    return true;
}

// ---- websocket frames -----------------------------------------------------------------------

TFrameEvent TWebSocketFrameReader::Finish(TFrameEvent::TKind kind, std::uint16_t code) {
    // From here on Next returns _last without reading the buffer, so nothing after a close or a
    // refusal is parsed.
    _done = true;
    _message.clear();
    _message.shrink_to_fit();
    _last = TFrameEvent{kind, code, {}};
    return _last;
}

// Returns at most one event per call. An empty event means the next frame is incomplete; it stays
// in the buffer and is parsed again from its first byte, which is harmless because _message and
// _inMessage change only after a whole frame has been removed.
TFrameEvent TWebSocketFrameReader::Next(Bytes& buffer) {
    for (;;) {
        if (_done) return _last;
        if (buffer.size() < 2) return {};
        const auto b0 = static_cast<std::uint8_t>(buffer[0]);
        const auto b1 = static_cast<std::uint8_t>(buffer[1]);
        const bool fin = (b0 & kFin) != 0;
        const std::uint8_t opcode = b0 & kOpcodeMask;
        // Everything that can be judged from the first two bytes is judged before waiting for
        // more, so a broken stream is refused at once.
        if (b0 & kReservedBits) return Finish(TFrameEvent::kRefuse, kCloseProtocolError);
        // Clients must mask their frames, and the code below counts on the four mask bytes being
        // there.
        if (!(b1 & kMaskBit)) return Finish(TFrameEvent::kRefuse, kCloseProtocolError);
        const bool control = (opcode & 0x8) != 0;
        switch (opcode) {
            case kOpContinuation:
                if (!_inMessage) return Finish(TFrameEvent::kRefuse, kCloseProtocolError);
                break;
            // A new message may not start inside an open one. Control frames may come between its
            // fragments, so they leave _inMessage alone.
            case kOpText:
                if (_inMessage) return Finish(TFrameEvent::kRefuse, kCloseProtocolError);
                break;
            case kOpBinary:
                return Finish(TFrameEvent::kRefuse, kCloseUnsupportedData);
            case kOpClose:
            case kOpPing:
            case kOpPong:
                if (!fin) return Finish(TFrameEvent::kRefuse, kCloseProtocolError);
                break;
            default:
                return Finish(TFrameEvent::kRefuse, kCloseProtocolError);
        }
        std::uint64_t length = b1 & 0x7F;
        std::size_t header = 2;
        // 126 and 127 announce a longer length in the next 2 or 8 bytes, highest byte first: 126
        // followed by 01 00 means 256 bytes.
        if (length == 126 || length == 127) {
            const std::size_t extra = length == 126 ? 2 : 8;
            if (buffer.size() < 2 + extra) return {};
            length = 0;
            for (std::size_t i = 0; i < extra; ++i)
                length = (length << 8) | static_cast<std::uint8_t>(buffer[2 + i]);
            header += extra;
            // The most significant bit of a 64-bit length must be 0.
            if (extra == 8 && (length >> 63))
                return Finish(TFrameEvent::kRefuse, kCloseProtocolError);
        }
        if (control && length > kMaxControlPayload)
            return Finish(TFrameEvent::kRefuse, kCloseProtocolError);
        // Testing length alone first keeps the sum from overflowing, and testing before the
        // payload arrives means an oversized message is never buffered whole.
        if (!control && (length > _maxMessage || _message.size() + length > _maxMessage))
            return Finish(TFrameEvent::kRefuse, kCloseMessageTooBig);
        header += 4;  // the mask
        // The first test keeps the subtraction from going below zero.
        if (buffer.size() < header || buffer.size() - header < length) return {};

        // Points into the buffer, so the payload must be unmasked before the erase below.
        const char* mask = buffer.data() + header - 4;
        Bytes payload(buffer, header, static_cast<std::size_t>(length));
        for (std::size_t i = 0; i < payload.size(); ++i) payload[i] ^= mask[i % 4];
        buffer.erase(0, header + static_cast<std::size_t>(length));

        switch (opcode) {
            case kOpPing:
                return TFrameEvent{TFrameEvent::kPing, 0, std::move(payload)};
            case kOpPong:
                continue;
            case kOpClose: {
                // Code 0 means the client gave none; CloseFrameBytes turns 0 into a close frame
                // with no body.
                if (payload.empty()) return Finish(TFrameEvent::kClose, 0);
                if (payload.size() < 2) return Finish(TFrameEvent::kRefuse, kCloseProtocolError);
                // Highest byte first: 03 E8 is 1000. Any reason text behind the code is ignored.
                const auto code =
                    static_cast<std::uint16_t>((static_cast<std::uint8_t>(payload[0]) << 8) |
                                               static_cast<std::uint8_t>(payload[1]));
                if (!IsSendableCloseCode(code))
                    return Finish(TFrameEvent::kRefuse, kCloseProtocolError);
                return Finish(TFrameEvent::kClose, code);
            }
            default:
                break;
        }
        // Only text and continuation frames get here: "Hel" without the final bit and then "lo"
        // with it are handed on as "Hello".
        _message += payload;
        if (!fin) {
            _inMessage = true;
            continue;
        }
        _inMessage = false;
        Bytes message;
        // The swap also leaves _message empty for the next message.
        message.swap(_message);
        if (message.empty()) continue;  // nothing to hand on
        return TFrameEvent{TFrameEvent::kMessage, 0, std::move(message)};
    }
}

// ---- server frames ----------------------------------------------------------------------------

namespace {

Bytes FrameBytes(std::uint8_t first, std::string_view payload) {
    Bytes frame;
    // 10 is the longest header: two bytes and an 8-byte length. Server frames carry no mask.
    frame.reserve(payload.size() + 10);
    frame.push_back(char(first));
    const std::uint64_t n = payload.size();
    if (n <= 125) {
        frame.push_back(char(n));
    } else if (n <= 0xFFFF) {
        // 0x7E is 126, the mark for a 2-byte length: 300 bytes are written as 7E 01 2C.
        frame.push_back(char(0x7E));
        frame.push_back(char(n >> 8));
        frame.push_back(char(n & 0xFF));
    } else {
        frame.push_back(char(0x7F));
        for (int shift = 56; shift >= 0; shift -= 8) frame.push_back(char((n >> shift) & 0xFF));
    }
    frame.append(payload);
    return frame;
}

}  // namespace

Bytes TextFrameBytes(std::string_view payload) {
    return FrameBytes(kFin | kOpText, payload);
}

Bytes ControlFrameBytes(std::uint8_t opcode, std::string_view payload) {
    // A longer payload is cut to 125 bytes, which keeps the length in the single-byte form that
    // control frames require.
    return FrameBytes(kFin | (opcode & kOpcodeMask), payload.substr(0, kMaxControlPayload));
}

Bytes CloseFrameBytes(std::uint16_t code) {
    if (code == 0) return ControlFrameBytes(kOpClose, {});
    const char body[2] = {char(code >> 8), char(code & 0xFF)};
    return ControlFrameBytes(kOpClose, std::string_view(body, 2));
}

}  // namespace qz
