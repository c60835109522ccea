// A server that streams one endless unframed object: the handshake answer and a pushed message
// are cut off at their limits, in bounded memory, with the cause in the error.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "Communication/JsonObjectSplitter.h"
#include "Communication/SocketClientConnection.h"
#include "Communication/SocketError.h"
#include "Communication/SocketRequestIds.h"
#include "tests/support/BoundedRun.h"
#include "tests/support/Patience.h"
#include "tests/support/TestProtocolServer.h"

namespace qz {
namespace {

using namespace std::chrono_literals;
using test::TTestProtocolOptions;
using test::TTestProtocolServer;
using test::TTestServerMode;

// Four of the limits pass through Patience; the message tail limit is a fixed 2000 ms.
TSocketClientConnectionOptions Fast() {
    TSocketClientConnectionOptions options;
    options.socket.connectTimeout = test::Patience(30s);
    options.socket.handshakeTimeout = test::Patience(30s);
    options.socket.writeTimeout = test::Patience(30s);
    options.handshakeAnswerTimeout = test::Patience(30s);
    options.messageTailTimeout = 2000ms;
    return options;
}

// Builds a client that is not yet connected, so each test can call Connect inside its bounded run
// and have a failure land in the outcome. The options are taken by value, so turning TLS off does
// not reach the caller's copy.
std::unique_ptr<TSocketClientConnection> Client(const TTestProtocolServer& server,
                                                TSocketClientConnectionOptions options = Fast()) {
    options.socket.useTls = false;  // the test server speaks plain TCP
    auto client = std::make_unique<TSocketClientConnection>(std::move(options));
    client->SetHost(u"127.0.0.1");
    client->SetPort(server.Port());
    client->SetApplicationType(u"quor.vane.cmd");
    return client;
}

// The limit is inclusive and counts per object. The first row is exactly 10 bytes and passes, the
// second is 11 and is refused. The third is 106 bytes with no closing brace, so the refusal cannot
// wait for the end of the object. The last feeds 11 bytes in all, but its objects are 2 and 7
// bytes long, so it passes.
TEST(TransportHostile, SplitterRefusesAnObjectPastItsLimit) {
    struct {
        std::string input;
        std::size_t limit;
        const char* error;  // "" when the object comes out
    } const rows[] = {
        {"{\"a\":\"bc\"}", 10, ""},
        {"{\"a\":\"bcd\"}", 10,
         "An unframed message from the server exceeds the limit of 10 bytes"},
        {"{\"a\":\"" + std::string(100, 'x'), 10,
         "An unframed message from the server exceeds the limit of 10 bytes"},
        {"  {}{\"a\":1}", 10, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.input.substr(0, 20));
        TJsonObjectSplitter splitter;
        splitter.SetLimit(row.limit);
        // Feed stands outside the try: the refusal is expected from Next, and a throw here would
        // fail the test.
        splitter.Feed(row.input);
        try {
            while (splitter.Next()) {
            }
            // Reached only when nothing was thrown, so a row that names an error fails here.
            EXPECT_STREQ(row.error, "");
        } catch (const EFrameError& e) {
            EXPECT_EQ(StringToUtf8(e.Message()), row.error);
            EXPECT_TRUE(splitter.Empty());  // nothing kept of it
        }
    }
}

// The server is set to flood 268435456 bytes, 4096 times the 65536 at which the client must give
// up.
TEST(TransportHostile, HandshakeFloodFailsTheConnectInBoundedMemory) {
    TTestProtocolOptions options;
    ASSERT_TRUE(test::ApplyTestServerFault(options, "flood-handshake", "268435456"));
    TTestProtocolServer server(TTestServerMode::Plain, options);
    const test::TBoundedOutcome outcome = test::RunBounded([&] {
        auto client = Client(server);
        client->Connect();
    });
    ASSERT_TRUE(outcome.finished);
    EXPECT_EQ(outcome.error, "Exception");
    // The text is matched whole: the general connect failure, a line break, then the cause.
    EXPECT_EQ(outcome.message,
              "Server '127.0.0.1' is not accessable!\r\nAn unframed message from the server "
              "exceeds the limit of 65536 bytes");
}

TEST(TransportHostile, PushedMessageFloodDropsTheConnectionInBoundedMemory) {
    TTestProtocolOptions options;
    ASSERT_TRUE(test::ApplyTestServerFault(options, "flood-message", "268435456"));
    TTestProtocolServer server(TTestServerMode::Plain, options);
    server.On(u"/keepalive",
              [](const test::TTestRequest&) { return test::TTestAnswer::Success(); });
    const test::TBoundedOutcome outcome = test::RunBounded([&] {
        TSocketClientConnectionOptions fast = Fast();
        // 1048576 bytes, a 256th of the flood, so the limit is passed long before the flood could
        // end.
        fast.messageLimit = 1024 * 1024;
        auto client = Client(server, fast);
        client->Connect();
        std::this_thread::sleep_for(200ms);  // let the flood begin
        // The drain refuses the flood, drops the connection and the request goes out on a new
        // one.
        if (!client->PostRequest(rqKeepalive, nullptr, nullptr, nullptr, false, 0))
            throw Exception(u"the request was not made");
    });
    ASSERT_TRUE(outcome.finished);
    EXPECT_EQ(outcome.error, "");
    EXPECT_EQ(outcome.message, "");
    // The flooded connection, then the one the request went out on.
    ASSERT_EQ(server.Handshakes().size(), 2u);
    // The reason tells a reconnect made by the client itself from a first connect.
    EXPECT_EQ(server.Handshakes()[1].reason, u"crReconnect");
    ASSERT_EQ(server.Requests().size(), 1u);
    // Connections are numbered from 1 while the handshake list is indexed from 0, so connection 2
    // is the one behind Handshakes()[1].
    EXPECT_EQ(server.Requests()[0].connection, 2);
}

// An empty value selects the default of 64 MiB and a number is taken as it is. A value that is not
// a number or an unknown name returns false, which is why the flood tests assert the result before
// starting a server.
TEST(TransportHostile, FaultsAreNamedAsTheServerSwitchNamesThem) {
    TTestProtocolOptions options;
    EXPECT_TRUE(test::ApplyTestServerFault(options, "flood-message", ""));
    EXPECT_EQ(options.floodMessage, 64u * 1024 * 1024);
    EXPECT_TRUE(test::ApplyTestServerFault(options, "flood-handshake", "1000"));
    EXPECT_EQ(options.floodHandshake, 1000u);
    EXPECT_FALSE(test::ApplyTestServerFault(options, "flood-handshake", "x"));
    EXPECT_FALSE(test::ApplyTestServerFault(options, "no-such-fault", ""));
}

}  // namespace
}  // namespace qz
