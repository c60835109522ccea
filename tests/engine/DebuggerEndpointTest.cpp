// The debugger endpoint over loopback: discovery answers, the websocket handshake and frames,
// and what its four handlers are told.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "Client/Engine/Debugger/v8DebuggerWebSocketServer.h"
#include "EndpointTestClient.h"

namespace qz::test {
namespace {

// Checks the exact bytes the endpoint sends for discovery requests, the handshake and frames, and
// the order in which its handlers are called. SetUp installs four handlers that go through Record,
// which stores a TEvent under a lock, and then starts the server on a free port. The tests act as
// clients through TEndpointClient and read the events back with WaitEvents; Request does a plain
// HTTP exchange on a connection of its own. The pointer returned by the connect handler comes back
// in later events and must be given to SendMessage. Some tests call the static parsing and framing
// helpers directly, without a connection.
struct TFakeClient {
    int tag;
};

// `client` is null in a "connect" event, because that handler's return value is what names the
// client. `message` is filled for "message" events only.
struct TEvent {
    std::string kind;
    TFakeClient* client;
    std::int32_t id;
    String message;
};

using TServer = Tv8DebuggerWebSocketServer<TFakeClient>;

class DebuggerEndpoint : public ::testing::Test {
  protected:
    void SetUp() override {
        server.DefaultPort = 9222;
        server.Bindings = {{"127.0.0.1", kAnyFreePort}};
        // A fixed text, so the expected /json/version answer does not change with the engine that
        // is linked.
        server._v8Version = u"10.2.154.26-node.26";
        server.SetOnConnect([this](std::int32_t id) {
            Record({"connect", nullptr, id, {}});
            // Every connection gets this same client, so only the id tells two of them apart.
            return &client;
        });
        server.SetOnConnectionUpgraded([this](TFakeClient* c, std::int32_t id) {
            Record({"upgraded", c, id, {}});
        });
        server.SetOnMessage([this](TFakeClient* c, std::int32_t id, const String& m) {
            Record({"message", c, id, m});
        });
        server.SetOnDisconnect([this](TFakeClient* c, std::int32_t id) {
            Record({"disconnect", c, id, {}});
        });
        // Started last, so no connection can come before its handlers are set.
        server.SetActive(true);
        port = server.BoundPorts().at(0);
    }
    // Ends the server's calls into Record before the lock and the events are destroyed. The test
    // that stops the server itself makes this a second stop.
    void TearDown() override { server.SetActive(false); }

    void Record(TEvent e) {
        {
            std::lock_guard<std::mutex> guard(lock);
            events.push_back(std::move(e));
        }
        // Notified after the lock is released, so the woken test thread can take it at once.
        changed.notify_all();
    }
    // Waits until `count` events have come; a copy of them.
    std::vector<TEvent> WaitEvents(std::size_t count, int timeoutMs = kAnswerPatienceMs) {
        std::unique_lock<std::mutex> guard(lock);
        // When the time runs out the events so far are returned, so callers check the size before
        // they index. Asking for one more than expected with a short time-out shows that nothing
        // further comes.
        changed.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                         [&] { return events.size() >= count; });
        return events;
    }
    // Returns the head and, when a Content-Length is given, exactly that many bytes of body; an
    // answer without one is returned as its head alone. The connection ends with the call, so
    // nothing is carried over on the client's side.
    std::string Request(const std::string& request) {
        TEndpointClient c(port);
        c.Send(request);
        std::string head = c.ReadUntil("\r\n\r\n");
        std::size_t at = head.find("Content-Length: ");
        if (at == std::string::npos) return head;
        std::size_t length = std::stoul(head.substr(at + 16));
        return head + c.Read(length);
    }
    // The order of the headers is part of the comparison, and the length is computed from the body
    // in bytes.
    static std::string Json200(const std::string& body) {
        return "HTTP/1.0 200 OK\r\nContent-Type: application/json; charset=UTF-8\r\n"
               "Content-Length: " +
               std::to_string(body.size()) + "\r\nCache-Control: no-cache\r\n\r\n" + body;
    }
    // The host and port appear three times, in both front-end addresses and in the websocket URL.
    // Spaces and line ends are compared too, so this text must follow the server's exactly.
    static std::string TargetList(const std::string& hostPort) {
        return "[ {\r\n"
               "    \"id\": \"b92494cf-8aeb-42b5-8f3b-fbf715fab555\",\r\n"
               "    \"type\": \"node\",\r\n"
               "    \"description\": \"Quorvane runtime\",\r\n"
               "    \"url\": \"file://\",\r\n"
               "    \"devtoolsFrontendUrl\": \"devtools://devtools/bundled/js_app.html?"
               "experiments=true&v8only=true&ws=" +
               hostPort +
               "/b92494cf-8aeb-42b5-8f3b-fbf715fab555\",\r\n"
               "    \"devtoolsFrontendUrlCompat\": \"devtools://devtools/bundled/inspector.html?"
               "experiments=true&v8only=true&ws=" +
               hostPort +
               "/b92494cf-8aeb-42b5-8f3b-fbf715fab555\",\r\n"
               "    \"webSocketDebuggerUrl\": \"ws://" +
               hostPort + "/b92494cf-8aeb-42b5-8f3b-fbf715fab555\"\r\n} ]";
    }

    TServer server;
    TFakeClient client{1};
    int port = 0;
    std::mutex lock;
    std::condition_variable changed;
    std::vector<TEvent> events;  // guarded by lock
};

const char kUpgrade[] =
    "GET /b92494cf-8aeb-42b5-8f3b-fbf715fab555 HTTP/1.1\r\n"
    "Host: 127.0.0.1:9222\r\n"
    "Upgrade: websocket\r\n"
    "Connection: Upgrade\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
    "Sec-WebSocket-Version: 13\r\n\r\n";

// RFC 6455 section 1.3: the accept value of the key "dGhlIHNhbXBsZSBub25jZQ==".
const char kUpgraded[] =
    "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n";

// Some routes match by their beginning: /jsonx gives the list just as /json does. A query changes
// /json/new from the list to a 501. The method must be GET in upper case.
TEST_F(DebuggerEndpoint, DiscoveryRoutes) {
    // The list repeats the Host of the request, port 9333, and not the free port the server really
    // listens on.
    const std::string list = Json200(TargetList("localhost:9333"));
    const std::string notFound = "HTTP/1.0 404 Not Found\r\nCache-Control: no-cache\r\n\r\n";
    const std::string notImplemented =
        "HTTP/1.0 501 Not Implemented\r\nCache-Control: no-cache\r\n\r\n";
    const std::string host = " HTTP/1.1\r\nHost: localhost:9333\r\n\r\n";
    struct {
        std::string request, answer;
    } const cases[] = {
        {"GET /json/version" + host,
         Json200("{\r\n  \"Browser\": \"Quorvane/v10.2.154.26-node.26, V8 10.2.154.26-node.26\","
                 "\r\n  \"Protocol-Version\": \"1.1\"\r\n}\r\n")},
        {"GET /json/list" + host, list},
        {"GET /json" + host, list},
        {"GET /json/new" + host, list},
        {"GET /jsonx" + host, list},
        {"GET /json/new?http://x" + host, notImplemented},
        {"GET /json/protocol" + host, notImplemented},
        {"GET /json/activate/abc" + host,
         "HTTP/1.0 200 OK\r\nContent-Type: text/plain; charset=UTF-8\r\nContent-Length: 16\r\n"
         "Cache-Control: no-cache\r\n\r\nTarget activated"},
        {"GET /json/close/abc" + host,
         "HTTP/1.0 200 OK\r\nContent-Type: text/plain; charset=UTF-8\r\nContent-Length: 17\r\n"
         "Cache-Control: no-cache\r\n\r\nTarget is closing"},
        {"POST /json/list" + host, notFound},
        {"get /json/list" + host, notFound},
        {"GET /" + host, notFound},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        EXPECT_EQ(Request(c.request), c.answer);
    }
}

// The order of the requests matters: each is a new connection, yet the host of an earlier one
// shows up in a later answer, so the server itself keeps it. The first request must come before
// any Host was seen to show the default.
TEST_F(DebuggerEndpoint, TargetListKeepsTheLastHostHeader) {
    EXPECT_EQ(Request("GET /json/list HTTP/1.1\r\n\r\n"), Json200(TargetList("localhost:9222")));
    EXPECT_EQ(Request("GET /json/list HTTP/1.1\r\nHost: 127.0.0.1:9333\r\n\r\n"),
              Json200(TargetList("127.0.0.1:9333")));
    // No Host header: the last one still counts.
    EXPECT_EQ(Request("GET /json/list HTTP/1.1\r\n\r\n"), Json200(TargetList("127.0.0.1:9333")));
    // A host without a port: the default port, not the one the request came to.
    EXPECT_EQ(Request("GET /json/list HTTP/1.1\r\nHost: localhost\r\n\r\n"),
              Json200(TargetList("localhost:9222")));
    // The lower-case key wins over "Host".
    EXPECT_EQ(Request("GET /json/list HTTP/1.1\r\nHost: localhost:1\r\nhost: 127.0.0.1:2\r\n\r\n"),
              Json200(TargetList("127.0.0.1:2")));
    // An IPv6 loopback host keeps its brackets, so the websocket URL reads ws://[::1]:9444/...
    EXPECT_EQ(Request("GET /json/list HTTP/1.1\r\nHost: [::1]:9444\r\n\r\n"),
              Json200(TargetList("[::1]:9444")));
}

// A Host that cannot be read is refused with an answer of its own, and the connection does not
// just break off.
TEST_F(DebuggerEndpoint, HostHeadersOfEveryShapeAreJudgedNotFatal) {
    // "[::1]:9222" is a loopback host with a port; "localhost:x" has no port and names nothing.
    struct {
        const char* host;
        const char* status;
    } const rows[] = {
        {"[::1]:9222", "HTTP/1.0 200 OK\r\n"},
        {"localhost:x", "HTTP/1.0 403 Forbidden\r\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.host);
        TEndpointClient c(port);
        c.Send(std::string("GET /json/list HTTP/1.1\r\nHost: ") + row.host + "\r\n\r\n");
        // The status line is enough here; the bodies are compared in the tests above.
        EXPECT_EQ(c.ReadUntil("\r\n"), row.status);
    }
}

TEST_F(DebuggerEndpoint, HeadersParse) {
    std::map<String, String> h;
    // The request line and "NoColon" have no name and value and are skipped. A value stops at a
    // further colon and space, so "one: two" gives "one". The second Host replaces the first, and
    // a header without a value is kept as empty.
    TWebSocketServer::HeadersParse(
        u"GET / HTTP/1.1\r\nHost:  a:1 \r\nX: one: two\r\nNoColon\r\nHost: b\r\nEmpty: \r\n", h);
    std::map<String, String> expected{{u"Host", u"b"}, {u"X", u"one"}, {u"Empty", u""}};
    EXPECT_EQ(h, expected);
}

// Both headers are needed and their names must be spelled in exactly this case, while the value
// "websocket" may be in any case.
TEST_F(DebuggerEndpoint, WhatCountsAsAnUpgradeRequest) {
    struct {
        std::map<String, String> headers;
        bool upgrade;
    } const cases[] = {
        {{{u"Upgrade", u"websocket"}, {u"Sec-WebSocket-Key", u"k"}}, true},
        {{{u"Upgrade", u"WebSocket"}, {u"Sec-WebSocket-Key", u"k"}}, true},
        {{{u"upgrade", u"websocket"}, {u"Sec-WebSocket-Key", u"k"}}, false},
        {{{u"Upgrade", u"websocket"}}, false},
        {{{u"Upgrade", u"h2c"}, {u"Sec-WebSocket-Key", u"k"}}, false},
        {{{u"Upgrade", u"websocket"}, {u"sec-websocket-key", u"k"}}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TWebSocketServer::IfWebSocketRequest(c.headers), c.upgrade);
}

// The value is the Base64 form of the SHA-1 hash of the key joined to the fixed GUID of RFC 6455.
TEST_F(DebuggerEndpoint, AcceptKeyOfTheRfcExample) {
    EXPECT_EQ(TWebSocketServer::AcceptKey(u"dGhlIHNhbXBsZSBub25jZQ=="),
              u"s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST_F(DebuggerEndpoint, UpgradeMessagesAndDisconnect) {
    {
        TEndpointClient c(port);
        c.Send(kUpgrade);
        // sizeof counts the terminating zero of the literal, which is never sent, hence the minus
        // one.
        EXPECT_EQ(c.Read(sizeof kUpgraded - 1), kUpgraded);
        // RFC 6455 section 5.7: a masked "Hello".
        c.Send(std::string("\x81\x85\x37\xfa\x21\x3d\x7f\x9f\x4d\x51\x58", 11));
        c.SendText("{\"id\":1}");
        // Waits with the client still open, so both messages are handled before the end of the
        // block closes the connection.
        WaitEvents(4);
    }
    // The fifth event is the disconnect caused by the client's destruction.
    std::vector<TEvent> e = WaitEvents(5);
    ASSERT_EQ(e.size(), 5u);
    const std::int32_t id = e[0].id;
    EXPECT_EQ(e[0].kind, "connect");
    EXPECT_EQ(e[1].kind, "upgraded");
    EXPECT_EQ(e[1].client, &client);
    EXPECT_EQ(e[2].kind, "message");
    EXPECT_EQ(e[2].message, u"Hello");
    EXPECT_EQ(e[3].message, u"{\"id\":1}");
    // Closing: the disconnect, and no empty message before it.
    EXPECT_EQ(e[4].kind, "disconnect");
    // Starts at 1 because the id to compare with was taken from event 0.
    for (int i = 1; i <= 4; ++i) EXPECT_EQ(e[i].id, id);
    EXPECT_EQ(WaitEvents(6, 100).size(), 5u);
}

TEST_F(DebuggerEndpoint, PlainHttpConnectionIsNeverReportedBeyondItsConnect) {
    EXPECT_EQ(Request("GET /json/list HTTP/1.1\r\n\r\n").substr(0, 15), "HTTP/1.0 200 OK");
    // Gives an unwanted upgrade or disconnect event time to arrive; WaitEvents then returns all
    // that came, not just one.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::vector<TEvent> e = WaitEvents(1);
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].kind, "connect");
}

TEST_F(DebuggerEndpoint, LateRequestIsAnsweredWhole) {
    TEndpointClient c(port);
    // The server finds nothing to read at first and must go on waiting, neither answering nor
    // closing early.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    c.Send("GET /nothing HTTP/1.1\r\n\r\n");
    EXPECT_EQ(c.ReadUntil("\r\n\r\n"), "HTTP/1.0 404 Not Found\r\nCache-Control: no-cache\r\n\r\n");
}

// The header's name is not recognised in lower case, so the request is routed by its path, which
// is no discovery route and gives a 404.
TEST_F(DebuggerEndpoint, LowerCaseUpgradeHeaderIsPlainHttp) {
    TEndpointClient c(port);
    c.Send(
        "GET /b92494cf HTTP/1.1\r\nupgrade: websocket\r\nSec-WebSocket-Key: "
        "dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n");
    EXPECT_EQ(c.ReadUntil("\r\n\r\n"), "HTTP/1.0 404 Not Found\r\nCache-Control: no-cache\r\n\r\n");
}

TEST_F(DebuggerEndpoint, ServerFrameLengthForms) {
    // Up to 125 the length stands in the second byte. The mark 0x7E is followed by two bytes, so
    // 126 is 00 7E, and 0x7F by eight, so 65536 ends in 01 00 00. The mask bit stays clear, as
    // server frames are not masked. Heads that contain zero bytes need an explicit size, or the
    // string would end at the first one.
    struct {
        std::size_t size;
        std::string head;
    } const cases[] = {
        {0, std::string("\x81\x00", 2)},
        {125, "\x81\x7D"},
        {126, std::string("\x81\x7E\x00\x7E", 4)},
        {65535, "\x81\x7E\xFF\xFF"},
        {65536, std::string("\x81\x7F\x00\x00\x00\x00\x00\x01\x00\x00", 10)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        const std::string payload(c.size, 'p');
        EXPECT_EQ(TWebSocketIOHandlerHelper::FrameBytes(payload), c.head + payload);
    }
}

TEST_F(DebuggerEndpoint, SendMessageReachesOnlyTheNamedConnection) {
    TEndpointClient first(port), second(port);
    first.Send(kUpgrade);
    ASSERT_EQ(first.Read(sizeof kUpgraded - 1), kUpgraded);
    second.Send(kUpgrade);
    ASSERT_EQ(second.Read(sizeof kUpgraded - 1), kUpgraded);
    // Which connection is which: each names itself.
    first.SendText("first");
    second.SendText("second");
    // Three events for each connection: connect, upgraded and message. Those of the two
    // connections may be interleaved, so the ids are found by the message text.
    std::vector<TEvent> e = WaitEvents(6);
    // 0 stands for not found, which the assertions below turn into a failure.
    std::int32_t a = 0, b = 0;
    for (const TEvent& ev : e) {
        if (ev.message == u"first") a = ev.id;
        if (ev.message == u"second") b = ev.id;
    }
    ASSERT_NE(a, 0);
    ASSERT_NE(b, 0);
    // Consecutive numbers; which of two simultaneous connections gets the lower one is open.
    EXPECT_EQ(std::abs(a - b), 1);
    // Longer than 65535 bytes, so the message needs the eight-byte length form on its way through
    // the socket.
    const std::string big(70000, 'x');
    // Two of the three letters take two bytes in UTF-8, so the frame must count five bytes and not
    // three characters.
    server.SendMessage(&client, a, Utf8ToString("\xC3\xA9t\xC3\xA9"));
    server.SendMessage(&client, b, Utf8ToString(big));
    TFakeClient other{2};
    server.SendMessage(&other, a, u"never");  // another client's session: nothing written
    // No connection has this number; the call must write nothing and do no harm.
    server.SendMessage(&client, 999999, u"never");
    std::string frame;
    ASSERT_TRUE(first.ReadFrame(frame));
    EXPECT_EQ(frame, "\xC3\xA9t\xC3\xA9");
    ASSERT_TRUE(second.ReadFrame(frame));
    // Compared inside EXPECT_TRUE so that a failure prints the size and not 70000 letters.
    EXPECT_TRUE(frame == big) << frame.size();
    // Both connections stay silent, so neither of the two "never" messages went to a wrong
    // receiver.
    EXPECT_EQ(first.ReadAll(100), "");
    EXPECT_EQ(second.ReadAll(100), "");
}

TEST_F(DebuggerEndpoint, ClientCloseFrameIsAnsweredAndNoEmptyMessageArrives) {
    TEndpointClient c(port);
    c.Send(kUpgrade);
    ASSERT_EQ(c.Read(sizeof kUpgraded - 1), kUpgraded);
    c.SendText("before");
    // A masked close frame with the code 1000: the server echoes the code and ends.
    c.Send(std::string("\x88\x82\x01\x02\x03\x04", 6) + char(0x03 ^ 0x01) + char(0xE8 ^ 0x02));
    bool closed = false;
    // 1000 is 0x03E8. With the mask 01 02 it was sent as 02 EA, and it comes back unmasked as 03
    // E8, with nothing after it before the close.
    EXPECT_EQ(c.ReadAll(kAnswerPatienceMs, &closed), std::string("\x88\x02\x03\xE8", 4));
    EXPECT_TRUE(closed);
    // Connect, upgraded, the one message and the disconnect; the close frame itself is not
    // reported as a message.
    std::vector<TEvent> e = WaitEvents(4);
    ASSERT_EQ(e.size(), 4u);
    EXPECT_EQ(e[2].message, u"before");
    EXPECT_EQ(e[3].kind, "disconnect");
    EXPECT_EQ(WaitEvents(5, 100).size(), 4u);
}

TEST_F(DebuggerEndpoint, OversizedClientFrameIsRefusedByItsAnnouncedLength) {
    TEndpointClient c(port);
    c.Send(kUpgrade);
    ASSERT_EQ(c.Read(sizeof kUpgraded - 1), kUpgraded);
    // Only the ten bytes of the header are sent, with neither mask nor payload, so the server has
    // to decide by the length alone. 0x10 followed by four zero bytes is 16 * 2^32 = 2^36. The
    // length is well formed but too large, which is why the code is 1009 and not 1002.
    c.Send(std::string("\x81\xFF\x00\x00\x00\x10\x00\x00\x00\x00", 10));  // 64 GiB
    bool closed = false;
    EXPECT_EQ(c.ReadAll(kAnswerPatienceMs, &closed), std::string("\x88\x02\x03\xF1", 4));  // 1009
    EXPECT_TRUE(closed);
    std::vector<TEvent> e = WaitEvents(3);
    ASSERT_EQ(e.size(), 3u);
    EXPECT_EQ(e[2].kind, "disconnect");
}

TEST_F(DebuggerEndpoint, StoppingEndsConnectionsAndClearedHandlersHearNothing) {
    TEndpointClient c(port);
    c.Send(kUpgrade);
    ASSERT_EQ(c.Read(sizeof kUpgraded - 1), kUpgraded);
    // Connect and upgraded must be recorded before the handlers are taken away, or the count of 2
    // below would not be certain.
    WaitEvents(2);
    // Cleared while the server still runs, so the end of the open connection finds no handler to
    // tell.
    server.SetOnConnect({});
    server.SetOnConnectionUpgraded({});
    server.SetOnMessage({});
    server.SetOnDisconnect({});
    server.SetActive(false);
    bool closed = false;
    // Only the close matters here; what the server sends before it is not compared.
    c.ReadAll(kAnswerPatienceMs, &closed);
    EXPECT_TRUE(closed);
    // Still two: stopping added no disconnect event.
    EXPECT_EQ(WaitEvents(3, 50).size(), 2u);
    EXPECT_TRUE(server.BoundPorts().empty());
}

TEST_F(DebuggerEndpoint, BindingAPortInUseRaises) {
    TServer second;
    // The fixture's server already listens on this port, so the second bind must fail. The throw
    // leaves the second server inactive.
    second.Bindings = {{"127.0.0.1", port}};
    EXPECT_THROW(second.SetActive(true), ETcpBindError);
    EXPECT_FALSE(second.Active());
}

}  // namespace
}  // namespace qz::test
