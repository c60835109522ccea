// The debugger endpoint's byte handling in memory: the request collector, the Host/Origin guard
// and the RFC 6455 frame reader, each fed bytes as hostile clients send them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Client/Engine/Debugger/EndpointProtocol.h"

namespace qz::test {
namespace {

// A client frame: first byte, payload, masked with `mask` unless `masked` is false; the length
// in its shortest form.
std::string Frame(std::uint8_t first, const std::string& payload, bool masked = true) {
    // The first byte holds the final-fragment bit 0x80 and the opcode: 0x81 is a whole text
    // message, 0x01 the start of a fragmented one.
    std::string f(1, char(first));
    const std::uint64_t n = payload.size();
    // The mask flag shares its byte with the length, so it is or-ed into whichever length form is
    // used.
    const char bit = masked ? char(0x80) : 0;
    // Lengths up to 125 fit into the byte itself. 126 announces two more length bytes and 127
    // eight, high byte first. A masked payload of 300 bytes gives 0xFE 0x01 0x2C.
    if (n <= 125) {
        f += char(bit | char(n));
    } else if (n <= 0xFFFF) {
        f += char(bit | 126);
        f += char(n >> 8);
        f += char(n & 0xFF);
    } else {
        f += char(bit | 127);
        for (int s = 56; s >= 0; s -= 8) f += char((n >> s) & 0xFF);
    }
    // A fixed mask keeps the frames reproducible. None of its bytes is zero, so a payload that was
    // not unmasked differs from the original: 'h' (0x68) travels as 0x62.
    const char mask[4] = {0x0A, 0x1B, 0x2C, 0x3D};
    if (masked) f.append(mask, 4);
    for (std::size_t i = 0; i < n; ++i) f += masked ? char(payload[i] ^ mask[i % 4]) : payload[i];
    return f;
}

// Every event the reader gives for `input` until it needs more or is done.
std::vector<TFrameEvent> Events(std::string input, std::string* left = nullptr) {
    // One reader serves the whole input, because it has to remember an unfinished message between
    // frames. `input` is the function's own copy, and Next removes from it what it has consumed.
    TWebSocketFrameReader reader;
    std::vector<TFrameEvent> out;
    for (;;) {
        TFrameEvent e = reader.Next(input);
        if (e.Kind == TFrameEvent::kNeedMore) break;
        out.push_back(e);
        // After a close or a refusal the reader is done, and whatever follows in the input is left
        // alone.
        if (reader.Done()) break;
    }
    if (left) *left = input;
    return out;
}

TEST(EndpointProtocol, RequestCollector) {
    // The last three rows probe the size limit: a full buffer without an end is refused, a request
    // of exactly kMaxRequestBytes including its blank line passes, and one byte more does not.
    struct {
        std::string buffer;
        TRequestCollect outcome;
        std::string request, left;
    } const rows[] = {
        {"GET / HTTP/1.1\r\nHost: x", TRequestCollect::kNeedMore, "", "GET / HTTP/1.1\r\nHost: x"},
        {"GET / HTTP/1.1\r\n\r\n", TRequestCollect::kRequest, "GET / HTTP/1.1\r\n\r\n", ""},
        // A pipelined request, and a first frame sent in the upgrade's write, stay.
        {"GET /a HTTP/1.1\r\n\r\nGET /b", TRequestCollect::kRequest, "GET /a HTTP/1.1\r\n\r\n",
         "GET /b"},
        {"GET / HTTP/1.1\r\n\r\n\x81\x85", TRequestCollect::kRequest, "GET / HTTP/1.1\r\n\r\n",
         "\x81\x85"},
        {std::string(kMaxRequestBytes, 'a'), TRequestCollect::kTooLarge, "", ""},
        {std::string(kMaxRequestBytes - 4, 'a') + "\r\n\r\n", TRequestCollect::kRequest,
         std::string(kMaxRequestBytes - 4, 'a') + "\r\n\r\n", ""},
        {std::string(kMaxRequestBytes - 3, 'a') + "\r\n\r\n", TRequestCollect::kTooLarge, "", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.buffer.substr(0, 40));
        // The rows are const and CollectRequest takes the request out of the buffer, so it works
        // on a copy.
        Bytes buffer = row.buffer, request;
        EXPECT_EQ(CollectRequest(buffer, request), row.outcome);
        EXPECT_EQ(request, row.request);
        // What stays in the buffer after an oversized request is left open.
        if (row.outcome != TRequestCollect::kTooLarge) {
            EXPECT_EQ(buffer, row.left);
        }
    }
}

TEST(EndpointProtocol, HostPortShapes) {
    // Port 7 is a marker: the test sets it beforehand, so finding it again shows that the value
    // was left untouched, either because no port was given or because the split failed. The host
    // likewise stays empty on failure. IPv6 hosts keep their brackets.
    struct {
        String value;
        bool ok;
        String host;
        std::int32_t port;
    } const rows[] = {
        {u"localhost", true, u"localhost", 7},
        {u"localhost:9222", true, u"localhost", 9222},
        {u"[::1]:9222", true, u"[::1]", 9222},
        {u"[::1]", true, u"[::1]", 7},
        {u"localhost:x", false, u"", 7},
        {u"localhost:", false, u"", 7},
        {u"localhost:0", false, u"", 7},
        {u"localhost:65536", false, u"", 7},
        {u"localhost:1:2", false, u"", 7},
        {u"[::1", false, u"", 7},
        {u"[::1]x", false, u"", 7},
        {u":9222", false, u"", 7},
        {u"", false, u"", 7},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(StringToUtf8(row.value));
        String host;
        std::int32_t port = 7;
        EXPECT_EQ(SplitHostPort(row.value, host, port), row.ok);
        EXPECT_EQ(host, row.host);
        EXPECT_EQ(port, row.port);
    }
}

TEST(EndpointProtocol, OnlyLocalFrontEndsAreServed) {
    // A missing Host header is accepted, but each one present must name a local host, so a good
    // one doesn't excuse a second. An http Origin is refused even for localhost, while the
    // devtools one passes.
    struct {
        std::string headers;
        bool served;
    } const rows[] = {
        {"Host: localhost:9222\r\n", true},
        {"Host: LOCALHOST\r\n", true},
        {"Host: 127.0.0.1:9333\r\n", true},
        {"Host: [::1]:9222\r\n", true},
        {"", true},
        {"Host: localhost\r\nOrigin: devtools://devtools\r\n", true},
        {"host:localhost\r\n", true},
        {"Host: evil.example:9222\r\n", false},
        {"Host: 127.0.0.2\r\n", false},
        {"Host: localhost.evil\r\n", false},
        {"Host: localhost:x\r\n", false},
        {"HOST: evil.example\r\n", false},
        {"host:evil.example\r\n", false},
        {"Host: localhost\r\nHost: evil.example\r\n", false},
        {"Host: localhost\r\nOrigin: http://evil.example\r\n", false},
        {"Host: localhost\r\nOrigin: null\r\n", false},
        {"Origin: http://localhost:9222\r\n", false},
        // A control character before the name hides it from nothing: the header parser trims it.
        {"\x16Host: evi.example\r\n", false},
        {"Host\x01: evil.example\r\n", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.headers);
        // The row's headers go between a fixed request line and the blank line that ends the
        // request.
        const std::string request = "GET /json/list HTTP/1.1\r\n" + row.headers + "\r\n";
        EXPECT_EQ(IsRequestFromLocalFrontEnd(Utf8ToString(request)), row.served);
    }
    // A first line that is a header is judged too (the header parser reads every line).
    EXPECT_FALSE(IsRequestFromLocalFrontEnd(u"Host: evil.example\r\n\r\n"));
    // The colon in an absolute request target must not turn the request line into a header to be
    // judged.
    EXPECT_TRUE(IsRequestFromLocalFrontEnd(u"GET http://localhost:9222/json HTTP/1.1\r\n\r\n"));
    {}
}

TEST(EndpointProtocol, FrameReaderOutcomes) {
    const std::string ping = Frame(0x89, "beat");
    // The body of a close frame starts with its code, high byte first: 0x03E8 is 1000.
    const std::string close1000 = Frame(0x88, std::string("\x03\xE8", 2));
    // 0xFF is the mask flag plus 127, so eight length bytes follow. Neither mask nor payload comes
    // after them, so the refusal has to come from the length alone.
    std::string huge = "\x81\xFF";
    huge += std::string("\x7F\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 8);  // 2^63 - 1
    // RFC 6455 requires the top bit of the 64-bit length to be 0, so this is a protocol error
    // (1002) and not merely too big (1009). The explicit count of 8 is needed because the literal
    // contains zero bytes.
    std::string top = "\x81\xFF";
    top += std::string("\x80\x00\x00\x00\x00\x00\x00\x00", 8);  // 2^63
    // lastCode belongs to the last event and is 0 where that event carries no code. The reserved
    // close code 0x03ED is 1005, which must not travel in a frame. The stray byte 0x41 has a
    // reserved bit set, so its first byte is already wrong.
    struct {
        const char* name;
        std::string input;
        std::vector<std::pair<TFrameEvent::TKind, std::string>> events;  // kind, payload
        std::uint16_t lastCode;
    } const rows[] = {
        {"text", Frame(0x81, "hello"), {{TFrameEvent::kMessage, "hello"}}, 0},
        {"ping", ping, {{TFrameEvent::kPing, "beat"}}, 0},
        {"pong is passed over",
         Frame(0x8A, "x") + Frame(0x81, "m"),
         {{TFrameEvent::kMessage, "m"}},
         0},
        {"close", close1000, {{TFrameEvent::kClose, ""}}, 1000},
        {"close without code", Frame(0x88, ""), {{TFrameEvent::kClose, ""}}, 0},
        {"close with a one-byte body", Frame(0x88, "x"), {{TFrameEvent::kRefuse, ""}}, 1002},
        {"close with a reserved code",
         Frame(0x88, std::string("\x03\xED", 2)),
         {{TFrameEvent::kRefuse, ""}},
         1002},
        {"unmasked", Frame(0x81, "hello", false), {{TFrameEvent::kRefuse, ""}}, 1002},
        {"binary", Frame(0x82, "data"), {{TFrameEvent::kRefuse, ""}}, 1003},
        {"reserved bits", Frame(0xC1, "x"), {{TFrameEvent::kRefuse, ""}}, 1002},
        {"unknown opcode", Frame(0x83, "x"), {{TFrameEvent::kRefuse, ""}}, 1002},
        {"unknown control opcode", Frame(0x8B, "x"), {{TFrameEvent::kRefuse, ""}}, 1002},
        {"fragmented ping", Frame(0x09, "x"), {{TFrameEvent::kRefuse, ""}}, 1002},
        {"long ping", Frame(0x89, std::string(126, 'p')), {{TFrameEvent::kRefuse, ""}}, 1002},
        {"length 2^63 - 1", huge, {{TFrameEvent::kRefuse, ""}}, 1009},
        {"length 2^63", top, {{TFrameEvent::kRefuse, ""}}, 1002},
        {"fragmented text",
         Frame(0x01, "frag") + Frame(0x89, "p") + Frame(0x00, "men") + Frame(0x80, "ted"),
         {{TFrameEvent::kPing, "p"}, {TFrameEvent::kMessage, "fragmented"}},
         0},
        {"continuation without a start", Frame(0x80, "x"), {{TFrameEvent::kRefuse, ""}}, 1002},
        {"text inside a fragmented message",
         Frame(0x01, "a") + Frame(0x81, "b"),
         {{TFrameEvent::kRefuse, ""}},
         1002},
        {"empty text is no message",
         Frame(0x81, "") + Frame(0x01, "") + Frame(0x80, "") + Frame(0x81, "z"),
         {{TFrameEvent::kMessage, "z"}},
         0},
        {"stray bytes", std::string(1 << 20, '\x41'), {{TFrameEvent::kRefuse, ""}}, 1002},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<TFrameEvent> events = Events(row.input);
        // Must stop the test on a mismatch: the loop indexes both lists by the same number, and
        // back() needs at least one event.
        ASSERT_EQ(events.size(), row.events.size());
        for (std::size_t i = 0; i < events.size(); ++i) {
            EXPECT_EQ(events[i].Kind, row.events[i].first) << i;
            EXPECT_EQ(events[i].Payload, row.events[i].second) << i;
        }
        EXPECT_EQ(events.back().Code, row.lastCode);
    }
}

TEST(EndpointProtocol, MessageLimitCountsEveryFragment) {
    TWebSocketFrameReader reader(10);
    // 6 + 5 = 11 bytes exceed the limit of 10 although neither fragment does so alone. Below, 6 +
    // 4 = 10 just fits.
    Bytes in = Frame(0x01, "123456") + Frame(0x80, "78901");
    // One call reads both frames, since a first fragment alone produces no event.
    EXPECT_EQ(reader.Next(in).Code, kCloseMessageTooBig);
    TWebSocketFrameReader exact(10);
    in = Frame(0x01, "123456") + Frame(0x80, "7890");
    EXPECT_EQ(exact.Next(in).Payload, "1234567890");
}

TEST(EndpointProtocol, PartialFramesWaitAndWholeFramesAreConsumed) {
    // The 300-byte payload uses the two-byte length form and the second frame the short one, so
    // the input is 308 + 7 = 315 bytes. Two of those bytes complete a message, and the other 313
    // must ask for more.
    const std::string frames = Frame(0x81, std::string(300, 'a')) + Frame(0x81, "b");
    TWebSocketFrameReader reader;
    Bytes in;
    std::vector<std::string> messages;
    // Byte by byte: nothing is handed on before its frame is whole.
    for (char c : frames) {
        in += c;
        TFrameEvent e = reader.Next(in);
        if (e.Kind == TFrameEvent::kMessage) {
            messages.push_back(e.Payload);
            // The byte just added was the last of its frame, so nothing may be left over.
            EXPECT_TRUE(in.empty());
        } else {
            EXPECT_EQ(e.Kind, TFrameEvent::kNeedMore);
            // Even a single byte of a header counts as being inside a frame.
            EXPECT_TRUE(reader.InsideFrame(in));
        }
    }
    EXPECT_EQ(messages, (std::vector<std::string>{std::string(300, 'a'), "b"}));
}

TEST(EndpointProtocol, ServerFrames) {
    // Server frames go out unmasked, so the second byte is the bare length.
    EXPECT_EQ(TextFrameBytes("Hi"), "\x81\x02Hi");
    // Opcode 0xA with the final bit gives 0x8A. The literal is split because the letters b, e and
    // a are hex digits and would be read as part of the \x04 escape.
    EXPECT_EQ(ControlFrameBytes(0xA, "beat"),
              "\x8A\x04"
              "beat");
    // 1009 is 0x03F1, sent as a two-byte body.
    EXPECT_EQ(CloseFrameBytes(1009), std::string("\x88\x02\x03\xF1", 4));
    // Code 0 stands for no code, which gives an empty body. The explicit length keeps the zero
    // byte in the expected string.
    EXPECT_EQ(CloseFrameBytes(0), std::string("\x88\x00", 2));
}

}  // namespace
}  // namespace qz::test
