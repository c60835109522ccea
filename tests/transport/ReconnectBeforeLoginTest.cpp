// A connection that drops before the first login has been answered: the reconnection has no user
// to log in again, so it stays bare and the login itself goes on over it (or fails with the
// drop's own error); once logged in, a reconnection logs in again as before.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "Common/Foundation/Core/Exception.h"
#include "Common/Model/Data.h"
#include "Communication/ClientSession.h"
#include "Communication/SocketRequestIds.h"
#include "tests/support/Patience.h"
#include "tests/support/TestProtocolServer.h"
#include "tests/transport/LoggedInSession.h"

namespace qz {
namespace {

using namespace std::chrono_literals;
using test::TTestAnswer;
using test::TTestProtocolOptions;
using test::TTestProtocolServer;
using test::TTestRequest;
using test::TTestServerMode;

// The login of a server that knows one user, alice with the password pw.
TTestAnswer Login(const TTestRequest& r) {
    if (r.Param(u"NAME").AsString() != u"alice" || r.Param(u"PWD").AsString() != u"pw")
        return TTestAnswer::Error(u"EServerError", 1, u"Invalid user name or password.");
    TTestAnswer a = TTestAnswer::Success({{u"loginSuccess", Variant(true)}, {u"sid", Variant(7)}});
    a.attachments = {test::OneRecordSet({u"ID", u"NAME"}, {u"U-1", u"alice"})};
    return a;
}

std::vector<String> LoginNames(const TTestProtocolServer& server) {
    std::vector<String> names;
    for (const TTestRequest& r : server.Requests())
        names.push_back(r.path + u" " + r.Param(u"NAME").AsString());
    return names;
}

Ref<TClientSession> NewSession(const TTestProtocolServer& server) {
    TSocketClientConnectionOptions options;
    options.socket.useTls = false;
    options.socket.connectTimeout = test::Patience(30s);
    options.socket.writeTimeout = test::Patience(30s);
    options.handshakeAnswerTimeout = test::Patience(30s);
    options.messageTailTimeout = 2000ms;
    options.messageLimit = 1024 * 1024;
    auto session = Make<TClientSession>(options);
    session->Connection().SetHost(u"127.0.0.1");
    session->Connection().SetPort(server.Port());
    return session;
}

TEST(ReconnectBeforeLogin, AFloodBeforeTheLoginIsDroppedAndTheLoginGoesOn) {
    // The first connection is flooded with a pushed message that never ends, right after the
    // handshake: the login's drain refuses it and reconnects.
    TTestProtocolOptions options;
    ASSERT_TRUE(test::ApplyTestServerFault(options, "flood-message", "268435456"));
    TTestProtocolServer server(TTestServerMode::Plain, options);
    server.On(u"/login", Login);
    server.On(u"/keepalive", [](const TTestRequest&) { return TTestAnswer::Success(); });
    Ref<TClientSession> session = NewSession(server);
    session->Connection().Connect();
    // The flood has begun before the login.
    ASSERT_TRUE(test::Eventually([&] { return server.FloodedBytes() > 0; }));
    session->GranteeLogin(u"127.0.0.1:" + Ascii(std::to_string(server.Port())), u"alice", u"pw",
                          u"pc", u"app");
    // One login, the user's own, on the second connection.
    EXPECT_EQ(LoginNames(server), (std::vector<String>{u"/login alice"}));
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(server.Requests()[0].connection, 2);
    ASSERT_EQ(server.Handshakes().size(), 2u);
    EXPECT_EQ(server.Handshakes()[1].reason, u"crReconnect");
}

TEST(ReconnectBeforeLogin, AfterTheLoginAReconnectionLogsInAgainAndAfterTheLogoutNot) {
    TTestProtocolServer server(TTestServerMode::Plain);
    server.On(u"/login", Login);
    server.On(u"/logout", [](const TTestRequest&) { return TTestAnswer::Success(); });
    server.On(u"/keepalive", [](const TTestRequest&) {
        TTestAnswer a = TTestAnswer::Success();
        a.closeAfter = true;  // every answer drops the connection
        return a;
    });
    Ref<TClientSession> session = NewSession(server);
    const String system = u"127.0.0.1:" + Ascii(std::to_string(server.Port()));
    session->GranteeLogin(system, u"alice", u"pw", u"pc", u"app");
    session->Connection().PostRequest(rqKeepalive, nullptr, nullptr, nullptr, false, 0);
    // Each request goes out once the server has closed the connection the previous one used.
    ASSERT_TRUE(server.Server().WaitFinished(1, test::Patience(30s)));
    session->Connection().PostRequest(rqKeepalive, nullptr, nullptr, nullptr, false, 0);
    ASSERT_TRUE(server.Server().WaitFinished(2, test::Patience(30s)));
    session->GranteeLogOut();  // logged in still: its reconnection logs in first
    // Logged out: a reconnection has no one to log in.
    session->Connection().PostRequest(rqKeepalive, nullptr, nullptr, nullptr, false, 0);
    EXPECT_EQ(LoginNames(server),
              (std::vector<String>{u"/login alice", u"/keepalive ", u"/login alice", u"/keepalive ",
                                   u"/login alice", u"/logout ", u"/keepalive "}));
}

}  // namespace
}  // namespace qz
