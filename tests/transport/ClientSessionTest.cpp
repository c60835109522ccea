// The socket session against the protocol test server on loopback: login (ports, redirection,
// refusal, the user's fields, the "root" rule), logout, the automatic login after a dropped
// connection, pushed messages through the dispatcher, the session-level requests and the SQL
// requests.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <mutex>
#include <thread>

#include "Common/Foundation/Core/BaseError.h"
#include "Common/Foundation/Core/DateTime.h"
#include "Common/Foundation/Core/VarUtils.h"
#include "Common/Foundation/Interfaces/IData.h"
#include "Common/Model/Data.h"
#include "Common/Model/INamedProperties.h"
#include "Common/Model/Parameters.h"
#include "Common/Model/ServerMessage.h"
#include "Communication/ClientSession.h"
#include "Communication/MemoryChannel.h"
#include "Communication/SessionRequest.h"
#include "Communication/SocketRequest.h"
#include "tests/support/Patience.h"
#include "tests/support/ScratchKnownServers.h"
#include "tests/support/TestProtocolServer.h"
#include "tests/transport/SessionFakes.h"

namespace qz {
namespace {

using namespace std::chrono_literals;
using test::TTestAnswer;
using test::TTestProtocolServer;
using test::TTestRequest;
using test::TTestServerMode;

// Builds the client options for one test server. TLS is switched on for any mode other than Plain,
// so the same helper serves both kinds of server, and the two ends agree on whether the connection
// starts with a TLS handshake.
TSocketClientConnectionOptions FastOptions(const TTestProtocolServer& server) {
    TSocketClientConnectionOptions options;
    options.socket.connectTimeout = test::Patience(30s);
    options.socket.handshakeTimeout = test::Patience(30s);
    options.socket.writeTimeout = test::Patience(30s);
    options.handshakeAnswerTimeout = test::Patience(30s);
    options.messageTailTimeout = 2000ms;
    options.socket.useTls = server.Mode() != TTestServerMode::Plain;
    options.socket.knownServers = test::ScratchKnownServers();
    return options;
}

// The session receives options but no address. Host and port come from the system text later given
// to GranteeLogin, which is why tests can stop the server or name another one between this call
// and the login.
Ref<TClientSession> NewSession(const TTestProtocolServer& server) {
    return Make<TClientSession>(FastOptions(server));
}

// Gives the "host:port" text that GranteeLogin takes apart. The session hands the same text back
// through System() and sends it as "serverHost", so tests compare both against this helper.
String SystemOf(const TTestProtocolServer& server) {
    return u"127.0.0.1:" + Ascii(std::to_string(server.Port()));
}

// A result set in the binary form it travels in: the fields and one record of texts.
Bytes ResultSetBytes(const TStringArray& fields, const TStringArray& values) {
    auto data = Make<TData>();
    data->SetFields(fields);
    // Value i goes into column i of record 0, so both lists must be in the same order. Only one
    // record is filled, whatever the number of values.
    for (std::size_t i = 0; i < values.size(); ++i)
        data->SetValue(0, static_cast<std::int32_t>(i), Variant(values[i]));
    TMemoryStream out;
    data->SaveToStream(out, dsfBinary);
    return out.Bytes();
}

// Only NAME and DSDN follow the argument: "alice" gives "alice" and "cn=alice". The other four
// texts are constant, so tests that log in as different users still see the same ID, label,
// description and email.
Bytes UserSet(const String& name) {
    return ResultSetBytes({u"ID", u"NAME", u"DSDN", u"LABEL", u"DESCRIPTION", u"EMAIL"},
                          {u"U-1", name, u"cn=" + name, u"Alice A.", u"Accounts", u"a@q.test"});
}

TTestAnswer LoginSuccess(std::int64_t sid, const String& name) {
    TTestAnswer a = TTestAnswer::Success(
        {{u"loginSuccess", Variant(true)}, {u"sid", Variant(static_cast<long long>(sid))}});
    // The order matters: GranteeLogin returns the sets in attachment order and fills the user from
    // the first one. Swapping them would leave the user without a name, because the second set has
    // only the field RIGHT.
    a.attachments = {UserSet(name), ResultSetBytes({u"RIGHT"}, {u"admin"})};
    return a;
}

// Keeps the order and the repetitions of the requests, so comparing the whole list also catches a
// request that was sent twice, left out or sent too early.
std::vector<String> Paths(const std::vector<TTestRequest>& requests) {
    std::vector<String> paths;
    for (const TTestRequest& r : requests) paths.push_back(r.path);
    return paths;
}

// Parameter names in the order they were sent. Tests compare the complete list, so an additional
// parameter or a changed order fails just as a missing one does.
std::vector<String> Names(const TTestRequest& r) {
    std::vector<String> names;
    for (const auto& p : r.params) names.push_back(p.first);
    return names;
}

// Runs f and returns the text of the Exception it raises. If nothing is raised, the marker text
// comes back, which equals none of the expected messages, so the comparison fails and shows the
// cause. Exceptions of other types pass through to the test framework.
template <class F>
String MessageOf(F f) {
    try {
        f();
    } catch (const Exception& e) {
        return e.Message();
    }
    return u"(nothing raised)";
}

// Keeps the process-wide response time-out as the test found it.
struct TimeoutGuard {
    // Read when the guard is constructed, so the guard has to be declared before anything that may
    // change the time-out. The destructor restores the value even when a failed ASSERT leaves the
    // test early; otherwise a login as "root" would leave 0 behind for later tests in the process.
    std::int32_t saved = GetSocketTransferTimeout();
    ~TimeoutGuard() { SetSocketTransferTimeout(saved); }
};

// ---- login ---------------------------------------------------------------------------------

class SessionModes : public ::testing::TestWithParam<TTestServerMode> {};

TEST_P(SessionModes, LoginSendsItsParametersInOrderAndFillsTheUserFromTheFirstSet) {
    TimeoutGuard guard;
    TTestProtocolServer server(GetParam());
    server.On(u"/login", [](const TTestRequest&) { return LoginSuccess(77, u"alice"); });
    Ref<TClientSession> session = NewSession(server);
    // The last login time is checked against two readings of the clock around the call. Both
    // bounds are inclusive, so the check needs no tolerance and holds even if the clock does not
    // advance in between.
    const double before = Now();
    TDataArray sets =
        session->GranteeLogin(SystemOf(server), u"alice", u"cipher", u"pc1", u"quor.vane.cmd");
    const double after = Now();

    ASSERT_EQ(sets.size(), 2u);
    EXPECT_EQ(sets[0]->GetValueByName(0, u"EMAIL").AsString(), u"a@q.test");
    EXPECT_EQ(sets[1]->GetValueByName(0, u"RIGHT").AsString(), u"admin");
    EXPECT_EQ(session->ID(), 77);
    EXPECT_EQ(session->System(), SystemOf(server));

    Ref<ISessionGrantee> user = session->Grantee();
    EXPECT_EQ(user->GetID(), u"U-1");
    EXPECT_EQ(user->GetName(), u"alice");
    EXPECT_EQ(user->GetDistinguishedName(), u"cn=alice");
    EXPECT_EQ(user->GetLabel(), u"Alice A.");
    EXPECT_EQ(user->GetDescription(), u"Accounts");
    EXPECT_EQ(user->GetEmail(), u"a@q.test");
    // Computer and application type are taken from the login arguments; UserSet has no fields for
    // them.
    EXPECT_EQ(user->GetGranteeComputer(), u"pc1");
    EXPECT_EQ(user->GetGranteeApplicationType(), u"quor.vane.cmd");
    EXPECT_GE(user->GetGranteeLastLoginAt(), before);
    EXPECT_LE(user->GetGranteeLastLoginAt(), after);
    EXPECT_TRUE(user->GetEnabled());
    EXPECT_EQ(user->GetGranteeType(), 1);
    user->SetName(u"mallory");  // setters change nothing
    user->SetEnabled(false);
    EXPECT_EQ(user->GetName(), u"alice");
    EXPECT_TRUE(user->GetEnabled());

    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, u"/login");
    EXPECT_EQ(requests[0].tid, 0);
    // Compared as an ordered list: the first login starts with "serverHost" and has no "sid" or
    // "loginReason". The login repeated after a dropped connection has a different list.
    EXPECT_EQ(Names(requests[0]),
              (std::vector<String>{u"serverHost", u"NAME", u"PWD", u"COMPUTER_NAME", u"APP_TYP"}));
    EXPECT_EQ(requests[0].Param(u"serverHost").AsString(), SystemOf(server));
    EXPECT_EQ(requests[0].Param(u"PWD").AsString(), u"cipher");
    const auto handshakes = server.Handshakes();
    ASSERT_EQ(handshakes.size(), 1u);
    // The last login argument is used twice: as the parameter APP_TYP of the login request and as
    // the application named in the connection's handshake.
    EXPECT_EQ(handshakes[0].app, u"quor.vane.cmd");
}

INSTANTIATE_TEST_SUITE_P(Transport, SessionModes,
                         ::testing::Values(TTestServerMode::Tls, TTestServerMode::Plain),
                         [](const auto& info) {
                             // The returned text becomes the suffix of the test name, so it must
                             // be unique per mode and may hold only characters the framework
                             // accepts in names.
                             return info.param == TTestServerMode::Tls ? "Tls" : "Plain";
                         });

TEST(ClientSession, TheSystemTextGivesHostAndPort) {
    // Without a colon the default port 8090 is used; a text after the colon that is no integer
    // is a conversion error raised before anything connects.
    TTestProtocolServer server(TTestServerMode::Plain);
    struct Case {
        String system;
        std::int32_t port;
        bool convertError;
    };
    // The last text consists of digits only, yet 99999999999 is above 2147483647, the largest
    // 32-bit signed integer, so it must fail to convert just as "abc" does.
    const Case cases[] = {
        {u"127.0.0.1", 8090, false},
        {u"127.0.0.1:abc", 0, true},
        {u"127.0.0.1:99999999999", 0, true},
    };
    for (const Case& c : cases) {
        TSocketClientConnectionOptions options = FastOptions(server);
        // The first case really tries to connect to port 8090, where an unrelated program might
        // accept and then stay silent. The short limits keep such a case from waiting for the long
        // ones set in FastOptions.
        options.socket.connectTimeout = 300ms;
        options.handshakeAnswerTimeout = 300ms;
        Ref<TClientSession> session = Make<TClientSession>(options);
        if (c.convertError) {
            EXPECT_THROW(session->GranteeLogin(c.system, u"a", u"b", u"c", u"d"), EConvertError)
                << StringToUtf8(c.system);
            // A port still at 0 shows that the conversion failed before the connection was given
            // any address.
            EXPECT_EQ(session->Connection().GetPort(), 0) << StringToUtf8(c.system);
            continue;
        }
        try {
            session->GranteeLogin(c.system, u"a", u"b", u"c", u"d");
        } catch (const Exception&) {
            // Nothing of ours listens on 8090; only where the session went matters here.
        }
        EXPECT_EQ(session->Connection().GetHost(), u"127.0.0.1");
        EXPECT_EQ(session->Connection().GetPort(), c.port);
        EXPECT_EQ(session->System(), c.system);
    }
    // The server is here only to supply the options. None of the system texts names its port, so
    // it must not have seen a request.
    EXPECT_TRUE(server.Requests().empty());
}

TEST(ClientSession, AnUnreachableServerIsNotAccessable) {
    TTestProtocolServer server(TTestServerMode::Plain);
    // The port is noted while the server still runs. After Stop() nothing listens there, so the
    // connection attempt is refused at once instead of running into the connect time-out.
    const int port = server.Port();
    Ref<TClientSession> session = NewSession(server);
    server.Server().Stop();
    const String system = u"127.0.0.1:" + Ascii(std::to_string(port));
    // The message has two parts joined by a line break: the session's own sentence, which names
    // the host without the port, and the reason from the connection attempt, which names both.
    EXPECT_EQ(MessageOf([&] { session->GranteeLogin(system, u"a", u"b", u"c", u"d"); }),
              u"Server '127.0.0.1' is not accessable!\r\nCannot connect to 127.0.0.1:" +
                  Ascii(std::to_string(port)) + u": Connection refused");
}

TEST(ClientSession, ARedirectedLoginLogsInAtTheSecondServer) {
    TTestProtocolServer second(TTestServerMode::Plain);
    second.On(u"/login", [](const TTestRequest&) { return LoginSuccess(9, u"bob"); });
    TTestProtocolServer first(TTestServerMode::Plain);
    const String secondSystem = SystemOf(second);
    first.On(u"/login", [&](const TTestRequest&) {
        // The answer holds no "loginSuccess", which is otherwise mandatory. The session therefore
        // has to look for "loginRedirect" first, or this login would end with the error about the
        // missing parameter.
        return TTestAnswer::Success({{u"loginRedirect", Variant(secondSystem)}});
    });

    Ref<TClientSession> session = NewSession(first);
    TDataArray sets = session->GranteeLogin(SystemOf(first), u"bob", u"pw", u"pc", u"app");
    ASSERT_EQ(sets.size(), 2u);
    EXPECT_EQ(sets[0]->GetValueByName(0, u"NAME").AsString(), u"bob");
    EXPECT_EQ(session->System(), secondSystem);
    EXPECT_EQ(session->ID(), 9);
    EXPECT_EQ(session->Connection().GetPort(), second.Port());
    EXPECT_EQ(Paths(first.Requests()), std::vector<String>{u"/login"});
    const auto again = second.Requests();
    ASSERT_EQ(again.size(), 1u);
    // The repeated login carries the address of the second server in "serverHost", not the one the
    // caller gave, while the user's name goes along unchanged.
    EXPECT_EQ(again[0].Param(u"serverHost").AsString(), secondSystem);
    EXPECT_EQ(again[0].Param(u"NAME").AsString(), u"bob");
}

TEST(ClientSession, ALoginRedirectedRoundInACircleIsGivenUpOn) {
    TTestProtocolServer server(TTestServerMode::Plain);
    const String self = SystemOf(server);
    // The server sends the client back to itself, so each login leads to another one, and only the
    // session's own limit on redirections ends the loop.
    server.On(u"/login", [&](const TTestRequest&) {
        return TTestAnswer::Success({{u"loginRedirect", Variant(self)}});
    });
    Ref<TClientSession> session = NewSession(server);
    try {
        session->GranteeLogin(self, u"bob", u"pw", u"pc", u"app");
        FAIL() << "logged in";
    } catch (const EClientError& e) {
        // The error names the last target, which here is the server's own address. Class, method
        // and code are checked as well, and the code is a text rather than a number.
        EXPECT_EQ(e.Message(),
                  u"The login was redirected more than 10 times (last to '" + self + u"')");
        EXPECT_EQ(e.Class_(), u"TClientSession");
        EXPECT_EQ(e.Method(), u"GranteeLogin");
        EXPECT_EQ(e.ErrorCode(), u"-1");
        EXPECT_EQ(e.Severity(), esError);
    }
    // The first login and ten that followed a redirection.
    EXPECT_EQ(Paths(server.Requests()), std::vector<String>(11, u"/login"));
}

TEST(ClientSession, ARefusedLoginReturnsNoSetsAndKeepsConnectionAndUser) {
    TTestProtocolServer server(TTestServerMode::Plain);
    int calls = 0;
    // The counter picks the answer: the first login succeeds with session 5, a later one is
    // refused although it still carries a "sid" of 6. That number makes it visible if a refused
    // login overwrites the session.
    server.On(u"/login", [&](const TTestRequest&) {
        return ++calls == 1 ? LoginSuccess(5, u"alice")
                            : TTestAnswer::Success(
                                  {{u"loginSuccess", Variant(false)}, {u"sid", Variant(6)}});
    });
    Ref<TClientSession> session = NewSession(server);
    ASSERT_EQ(session->GranteeLogin(SystemOf(server), u"alice", u"p", u"c", u"a").size(), 2u);
    // A refusal is reported as an empty array and not as an exception. Callers have to test for it
    // before they use sets[0], while a successful login gives two sets.
    EXPECT_TRUE(session->GranteeLogin(SystemOf(server), u"eve", u"p", u"c2", u"a").empty());
    EXPECT_TRUE(session->Connection().GetConnected());
    // Still 5 and not the 6 from the refusal. Name and computer also stay those of the first
    // login, although the second call passed "eve" and "c2".
    EXPECT_EQ(session->ID(), 5);
    EXPECT_EQ(session->GetName(), u"alice");
    EXPECT_EQ(session->GetGranteeComputer(), u"c");
    EXPECT_EQ(server.Handshakes().size(), 1u);  // the second login used the open connection
}

TEST(ClientSession, LoginFailuresReachTheCaller) {
    struct Case {
        TTestAnswer answer;
        String message;
    };
    // The first answer has a "sid" but no "loginSuccess". The identifier must nevertheless remain
    // 0, so the session may not store it before the mandatory parameter has been checked. The
    // second answer is a server error whose text reaches the caller unchanged.
    const Case cases[] = {
        {TTestAnswer::Success({{u"sid", Variant(1)}}),
         u"Mandatory parameter loginSuccess is missing"},
        {TTestAnswer::Error(u"EServerError", 17, u"Wrong password"), u"Wrong password"},
    };
    for (const Case& c : cases) {
        // Each case has its own server and session, so the identifier 0 and the empty name checked
        // below are the initial state and not left over from the previous case.
        TTestProtocolServer server(TTestServerMode::Plain);
        server.On(u"/login", [&](const TTestRequest&) { return c.answer; });
        Ref<TClientSession> session = NewSession(server);
        EXPECT_EQ(
            MessageOf([&] { session->GranteeLogin(SystemOf(server), u"a", u"b", u"c", u"d"); }),
            c.message);
        EXPECT_EQ(session->ID(), 0);
        EXPECT_EQ(session->GetName(), u"");
    }
}

TEST(ClientSession, ALoginWithoutAttachmentsGivesTwoEmptySetsAndEmptiesTheUser) {
    TTestProtocolServer server(TTestServerMode::Plain);
    int calls = 0;
    server.On(u"/login", [&](const TTestRequest&) {
        return ++calls == 1 ? LoginSuccess(5, u"alice")
                            : TTestAnswer::Success({{u"loginSuccess", Variant(true)}});
    });
    Ref<TClientSession> session = NewSession(server);
    session->GranteeLogin(SystemOf(server), u"alice", u"p", u"c", u"a");
    TDataArray sets = session->GranteeLogin(SystemOf(server), u"alice", u"p", u"c", u"a");
    ASSERT_EQ(sets.size(), 2u);
    // The missing sets are replaced by objects without fields and records, not by null references,
    // so a caller may read both sets after a successful login without checking them first.
    for (const Ref<IData>& set : sets) {
        ASSERT_TRUE(set);
        EXPECT_EQ(set->GetFieldsCount(), 0);
        EXPECT_EQ(set->GetRecordsCount(), 0);
    }
    EXPECT_EQ(session->ID(), 0);  // no "sid"
    // All six texts that come from the user set are emptied, even though the earlier login had
    // filled them. The computer name is not in the list because it comes from the login arguments.
    for (const String& field :
         {session->GetID(), session->GetName(), session->GetDistinguishedName(),
          session->GetLabel(), session->GetDescription(), session->GetEmail()}) {
        EXPECT_EQ(field, u"");
    }
}

TEST(ClientSession, TheUserRootInAnyCaseSwitchesTheResponseTimeOutOff) {
    TimeoutGuard guard;
    // "rooted" shows that the whole name is compared and not just its beginning. For names other
    // than root the expected 300000 is the value set below, which means the login left it alone.
    const std::pair<String, std::int32_t> cases[] = {
        {u"root", 0}, {u"ROOT", 0}, {u"Root", 0}, {u"rooted", 300000}, {u"admin", 300000}};
    for (const auto& [name, expected] : cases) {
        // Set anew for each case, because the time-out belongs to the process: the 0 from a "root"
        // case would otherwise still be there when the next case is checked.
        SetSocketTransferTimeout(300000);
        TTestProtocolServer server(TTestServerMode::Plain);
        // C++17 does not let a lambda capture a structured binding, so the handler refers to this
        // copy of the name.
        const String user = name;
        server.On(u"/login", [&](const TTestRequest&) { return LoginSuccess(1, user); });
        Ref<TClientSession> session = NewSession(server);
        session->GranteeLogin(SystemOf(server), user, u"p", u"c", u"a");
        EXPECT_EQ(GetSocketTransferTimeout(), expected) << StringToUtf8(name);
    }
}

// ---- logout, identity ----------------------------------------------------------------------

TEST(ClientSession, LogoutClearsTheUserButKeepsTheSessionIdentifierAndDescription) {
    TTestProtocolServer server(TTestServerMode::Plain);
    server.On(u"/login", [](const TTestRequest&) { return LoginSuccess(41, u"alice"); });
    server.On(u"/logout", [](const TTestRequest&) { return TTestAnswer::Success(); });
    Ref<TClientSession> session = NewSession(server);
    session->GranteeLogin(SystemOf(server), u"alice", u"p", u"pc", u"app");
    session->GranteeLogOut();

    EXPECT_FALSE(session->Connection().GetConnected());
    EXPECT_EQ(session->ID(), 41);
    // The description survives the logout together with the application type and the time of the
    // last login, whereas the remaining user texts and the computer name are emptied below.
    EXPECT_EQ(session->Grantee()->GetDescription(), u"Accounts");
    EXPECT_EQ(session->GetGranteeApplicationType(), u"app");
    EXPECT_NE(session->GetGranteeLastLoginAt(), 0);
    for (const String& field :
         {session->GetID(), session->GetName(), session->GetDistinguishedName(),
          session->GetLabel(), session->GetGranteeComputer(), session->GetEmail()}) {
        EXPECT_EQ(field, u"");
    }
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].path, u"/logout");
    EXPECT_TRUE(requests[1].params.empty());
}

TEST(ClientSession, CreatedAtIsAMillisecondTickCount) {
    // Builds the expected count from the monotonic clock: seconds times 1000 plus the whole
    // milliseconds, cut to 32 bits. After 5,000,000 seconds that is 5,000,000,000 - 4,294,967,296
    // = 705,032,704. Widening the unsigned value afterwards keeps the result from becoming
    // negative.
    auto ticks = [] {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return static_cast<std::int64_t>(static_cast<std::uint32_t>(
            static_cast<std::uint64_t>(ts.tv_sec) * 1000u + ts.tv_nsec / 1000000u));
    };
    const std::int64_t before = ticks();
    Ref<ISession> session = CreateSession();
    const std::int64_t after = ticks();
    if (after >= before) {  // not across the 49.7-day wrap of the 32-bit count
        EXPECT_GE(session->CreatedAt(), before);
        EXPECT_LE(session->CreatedAt(), after);
    }
    EXPECT_EQ(session->ID(), 0);
    EXPECT_EQ(session->System(), u"");
    EXPECT_EQ(session->Transactions()->Count(), 0);
    // The caller's reference is the only one.
    EXPECT_EQ(static_cast<TClientSession*>(session.get())->RefCount(), 1);
}

TEST(ClientSession, MembershipQuestionsAreNotAnsweredOnTheClientSide) {
    Ref<TClientSession> session = Make<TClientSession>();
    Ref<ISessionGrantee> user = session->Grantee();
    // The question raises an error instead of answering false, so a caller cannot mistake "not
    // known here" for "not a member". The session was never logged in, so the error needs no
    // connection either.
    EXPECT_EQ(MessageOf([&] { user->IsMemberOf(u"staff"); }),
              u"ISessionGrantee.IsMemberOf() is not available on the client side. Use "
              u"LoggedUser.IsMemberOf().");
    EXPECT_EQ(MessageOf([&] { user->IsAdministrator(); }),
              u"ISessionGrantee.IsAdministrator is not available on the client side. Use "
              u"LoggedUser.IsAdministrator.");
    EXPECT_EQ(MessageOf([&] { user->IsDeveloper(); }),
              u"ISessionGrantee.IsDeveloper is not available on the client side. Use "
              u"LoggedUser.IsDeveloper.");
}

// ---- automatic login after a reconnection --------------------------------------------------

TEST(ClientSession, ADroppedConnectionLogsInAgainBeforeTheRequest) {
    TTestProtocolServer server(TTestServerMode::Plain);
    server.On(u"/login", [](const TTestRequest& r) {
        // The connection number picks the answer. The login on the first connection delivers the
        // session and the user; the automatic one on a later connection confirms nothing but
        // "loginSuccess", which has to be enough for the waiting request to go on.
        if (r.connection == 1) return LoginSuccess(41, u"alice");
        return TTestAnswer::Success({{u"loginSuccess", Variant(true)}});
    });
    server.On(u"/sessions/read", [](const TTestRequest& r) {
        TTestAnswer a = TTestAnswer::Success({{u"openedSessions", Variant(u"s1")}});
        // Only the first connection is closed after its answer. The second stays open, so the
        // repeated request needs just one new login.
        a.closeAfter = r.connection == 1;
        return a;
    });
    Ref<TClientSession> session = NewSession(server);
    session->GranteeLogin(SystemOf(server), u"alice", u"secret", u"pc", u"app");
    EXPECT_EQ(session->CheckForOpenedSessions(), u"s1");
    // Without this wait the next request could go out while the old connection still looks open,
    // and the test would not reliably exercise the path through a new login.
    ASSERT_TRUE(server.Server().WaitFinished(1, test::Patience(30s)));  // the server closed it
    EXPECT_EQ(session->CheckForOpenedSessions(), u"s1");

    const auto requests = server.Requests();
    ASSERT_EQ(Paths(requests),
              (std::vector<String>{u"/login", u"/sessions/read", u"/login", u"/sessions/read"}));
    const TTestRequest& again = requests[2];
    EXPECT_EQ(again.connection, 2);
    // This login differs from the caller's own: it starts with the "sid" of the session to resume
    // instead of "serverHost" and ends with "loginReason". The remaining values are those of the
    // first login, so the session has to remember them, including PWD.
    EXPECT_EQ(Names(again), (std::vector<String>{u"sid", u"NAME", u"PWD", u"COMPUTER_NAME",
                                                 u"APP_TYP", u"loginReason"}));
    EXPECT_EQ(again.Param(u"sid").AsInt64(), 41);
    EXPECT_EQ(again.Param(u"NAME").AsString(), u"alice");
    EXPECT_EQ(again.Param(u"PWD").AsString(), u"secret");
    EXPECT_EQ(again.Param(u"COMPUTER_NAME").AsString(), u"pc");
    EXPECT_EQ(again.Param(u"APP_TYP").AsString(), u"app");
    EXPECT_EQ(again.Param(u"loginReason").AsInt32(), 1);
    EXPECT_EQ(again.tid, 0);
    EXPECT_EQ(requests[3].connection, 2);
}

TEST(ClientSession, ARefusedLoginAfterReconnectionFailsTheRequest) {
    TTestProtocolServer server(TTestServerMode::Plain);
    server.On(u"/login", [](const TTestRequest& r) {
        if (r.connection == 1) return LoginSuccess(41, u"alice");
        return TTestAnswer::Success({{u"loginSuccess", Variant(false)}});
    });
    server.On(u"/restart", [](const TTestRequest&) {
        TTestAnswer a = TTestAnswer::Success();
        a.closeAfter = true;
        return a;
    });
    Ref<TClientSession> session = NewSession(server);
    session->GranteeLogin(SystemOf(server), u"alice", u"secret", u"pc", u"app");
    session->ServerRestart();
    ASSERT_TRUE(server.Server().WaitFinished(1, test::Patience(30s)));  // the server closed it
    try {
        // The call itself finds the connection closed, reconnects and tries to log in. The refusal
        // therefore surfaces here as an exception, although the caller asked only for a restart.
        session->ServerRestart();
        FAIL() << "nothing raised";
    } catch (const EClientError& e) {
        EXPECT_EQ(e.Message(), u"User 'alice' does not egsist in the system or is deactivated");
        EXPECT_EQ(e.Class_(), u"TClientSession");
        EXPECT_EQ(e.Method(), u"OnReconnect");
    }
    // The list ends with the refused login: the second "/restart" must not be sent on a connection
    // where the user is not logged in.
    EXPECT_EQ(Paths(server.Requests()), (std::vector<String>{u"/login", u"/restart", u"/login"}));
}

// ---- pushed messages -----------------------------------------------------------------------

class TListener : public TInterfacedObject, public IOnServerMessage {
  public:
    void OnServerMessage(const Ref<ISession>& ASession,
                         const Ref<IServerMessage>& AMessage) override {
        std::lock_guard<std::mutex> g(lock);
        // Only the address is kept, to compare identities later. A counted reference would tie the
        // session to a listener that its own dispatcher may be holding, and neither would be
        // released.
        sessions.push_back(ASession.get());
        messages.push_back(AMessage->Message());
    }
    std::mutex lock;
    std::vector<ISession*> sessions;
    std::vector<String> messages;
};

// Does not implement IOnServerMessage. It can subscribe and is counted, but a dispatch has to pass
// over it without failing.
class TDeaf : public TInterfacedObject {};

TEST(ClientSession, PushedMessagesReachEachSubscriberOnce) {
    TTestProtocolServer server(TTestServerMode::Plain);
    server.On(u"/login", [](const TTestRequest&) {
        TTestAnswer a = LoginSuccess(1, u"alice");
        // The message is pushed behind the login answer, so it belongs to no request. The text in
        // "_message" is what the listener receives from Message().
        a.pushAfter = {{R"({"_type":100002,"_message":"hello"})"}};
        return a;
    });
    server.On(u"/restart", [](const TTestRequest&) { return TTestAnswer::Success(); });
    Ref<TClientSession> session = NewSession(server);
    auto listener = Make<TListener>();
    auto other = Make<TListener>();
    auto deaf = Make<TDeaf>();
    Ref<ISessionEventDispatcher> dispatcher = session->GetEventDispatcher();
    dispatcher->Subscribe(Ref<IInterface>(listener));
    dispatcher->Subscribe(Ref<IInterface>(deaf));
    dispatcher->Subscribe(Ref<IInterface>(listener));
    dispatcher->Subscribe(Ref<IInterface>(other));
    dispatcher->Unsubscribe(Ref<IInterface>(other));
    // The count after each call runs 1, 2, 2, 3, 2: the second subscription of the same listener
    // adds nothing, and the last call takes the other one out again.
    EXPECT_EQ(static_cast<TClientSession::TEventDispatcher*>(dispatcher.get())->Count(), 2);

    session->GranteeLogin(SystemOf(server), u"alice", u"p", u"c", u"a");
    std::this_thread::sleep_for(50ms);  // the push follows the answer
    session->ServerRestart();           // drains it
    EXPECT_EQ(listener->messages, std::vector<String>{u"hello"});
    ASSERT_EQ(listener->sessions.size(), 1u);
    // The cast is needed because a base class part may lie at a different address than the whole
    // object; the listener stored an ISession pointer, so the comparison uses the same type.
    EXPECT_EQ(listener->sessions[0], static_cast<ISession*>(session.get()));
    EXPECT_TRUE(other->messages.empty());
}

TEST(ClientSession, ASubscriberRemovedDuringADispatchIsToldThisOnceAndNotAgain) {
    Ref<TClientSession> session = Make<TClientSession>();
    Ref<ISessionEventDispatcher> dispatcher = session->GetEventDispatcher();
    auto second = Make<TListener>();
    // Removes another subscriber from within the callback, which changes the list of subscribers
    // while the dispatcher is working through it.
    class TRemover : public TInterfacedObject, public IOnServerMessage {
      public:
        void OnServerMessage(const Ref<ISession>&, const Ref<IServerMessage>&) override {
            ++calls;
            dispatcher->Unsubscribe(target);
        }
        Ref<ISessionEventDispatcher> dispatcher;
        Ref<IInterface> target;
        int calls = 0;
    };
    auto remover = Make<TRemover>();
    remover->dispatcher = dispatcher;
    remover->target = Ref<IInterface>(second);
    // The remover subscribes first, so that the second listener is already removed when its turn
    // comes in the first dispatch.
    dispatcher->Subscribe(Ref<IInterface>(remover));
    dispatcher->Subscribe(Ref<IInterface>(second));

    dispatcher->DoServerMessage(Ref<IServerMessage>(Make<TServerMessage>(100002, u"one")));
    // Here the remover asks again to remove a listener that is already gone. That must have no
    // effect, and the remover itself must still be called.
    dispatcher->DoServerMessage(Ref<IServerMessage>(Make<TServerMessage>(100002, u"two")));
    EXPECT_EQ(remover->calls, 2);
    // "one" arrives despite the removal, so a dispatch goes to those who were subscribed when it
    // began. "two" does not arrive, because the removal counts from the next dispatch on.
    EXPECT_EQ(second->messages, std::vector<String>{u"one"});
    remover->dispatcher.reset();  // break the cycle through the dispatcher
}

class TCountingDiagnostics : public TInterfacedObject, public ISessionDiagnostics {
  public:
    void OnSend(TStream*, const String&, const String&) override { ++sent; }
    void OnReceive(TStream*, const String&, const String&) override { ++received; }
    std::atomic<int> sent{0}, received{0};
};

TEST(ClientSession, TheDiagnosticsHookSeesEveryLaterRequest) {
    TTestProtocolServer server(TTestServerMode::Plain);
    server.On(u"/login", [](const TTestRequest&) { return LoginSuccess(1, u"alice"); });
    server.On(u"/restart", [](const TTestRequest&) { return TTestAnswer::Success(); });
    Ref<TClientSession> session = NewSession(server);
    session->GranteeLogin(SystemOf(server), u"alice", u"p", u"c", u"a");
    auto diagnostics = Make<TCountingDiagnostics>();
    // Installed after the login, so the login is not counted. The two restarts that follow must
    // give exactly two sent and two received calls.
    session->SetDiagnostics(Ref<ISessionDiagnostics>(diagnostics));
    EXPECT_EQ(session->GetDiagnostics().get(),
              static_cast<ISessionDiagnostics*>(diagnostics.get()));
    session->ServerRestart();
    session->ServerRestart();
    EXPECT_EQ(diagnostics->sent.load(), 2);
    EXPECT_EQ(diagnostics->received.load(), 2);
    // A null reference takes the hook out. The restart after it must still work, and the count
    // stays at 2.
    session->SetDiagnostics(nullptr);
    session->ServerRestart();
    EXPECT_EQ(diagnostics->sent.load(), 2);
}

TEST(ClientSession, RequestsFromSeveralThreadsAreServedOneExchangeAtATime) {
    TTestProtocolServer server(TTestServerMode::Plain);
    server.On(u"/login", [](const TTestRequest&) { return LoginSuccess(1, u"alice"); });
    server.On(u"/logoutother", [](const TTestRequest& r) {
        return TTestAnswer::Success({{u"echo", r.Param(u"sid")}});
    });
    Ref<TClientSession> session = NewSession(server);
    session->GranteeLogin(SystemOf(server), u"alice", u"p", u"c", u"a");
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop changes it while the threads are running. The
        // rest is captured by reference, which holds because all threads are joined before these
        // variables go out of scope.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 10; ++i) {
                try {
                    // Each call gets its own number: thread 0 sends 0 to 9, thread 1 sends 100 to
                    // 109, and so on up to 309. A request that was mixed up or sent twice would
                    // therefore show as a duplicate.
                    session->EndSession(t * 100 + i);
                } catch (...) {
                    // An exception that leaves a thread function ends the whole process, so
                    // failures are counted here and checked after the threads have been joined.
                    ++failures;
                }
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    const auto requests = server.Requests();
    // One login and 4 times 10 requests. It is an ASSERT because the checks below say something
    // only if the full number arrived.
    ASSERT_EQ(requests.size(), 41u);
    std::vector<std::int64_t> seen;
    for (std::size_t i = 1; i < requests.size(); ++i)
        seen.push_back(requests[i].Param(u"sid").AsInt64());
    // The order in which the threads get their turn is not fixed. Sorting brings equal numbers
    // next to each other, which is what adjacent_find needs to detect them.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end());
}

// ---- session-level requests ----------------------------------------------------------------

TEST(ClientSession, SessionLevelRequestsNameTheirPathsAndReadTheirResults) {
    TTestProtocolServer server(TTestServerMode::Plain);
    server.On(u"/login", [](const TTestRequest&) { return LoginSuccess(1, u"alice"); });
    server.On(u"/license/server/info", [](const TTestRequest&) {
        return TTestAnswer::Success(
            {{u"systemInfo",
              Variant(u"[{\"name\":\"version\",\"value\":\"5.1\",\"label\":\"Version\"}]")}});
    });
    // The first answer leaves "openedSessions" out and the second one has it, so the two calls
    // below cover both the empty text and the real one.
    int sessionsCalls = 0;
    server.On(u"/sessions/read", [&](const TTestRequest&) {
        return ++sessionsCalls == 1
                   ? TTestAnswer::Success()
                   : TTestAnswer::Success({{u"openedSessions", Variant(u"2 open")}});
    });
    server.On(u"/logoutother", [](const TTestRequest&) { return TTestAnswer::Success(); });
    server.On(u"/restart", [](const TTestRequest&) { return TTestAnswer::Success(); });
    Ref<TClientSession> session = NewSession(server);
    session->GranteeLogin(SystemOf(server), u"alice", u"p", u"c", u"a");

    // The result arrives as one JSON text holding a list of properties; its single entry becomes
    // the one named property checked here.
    Ref<INamedProperties> info = session->ServerInfo();
    ASSERT_EQ(info->Count(), 1);
    EXPECT_EQ(info->Get(0)->GetName(), u"version");
    EXPECT_EQ(info->Get(0)->GetValue().AsString(), u"5.1");
    EXPECT_EQ(session->CheckForOpenedSessions(), u"");
    EXPECT_EQ(session->CheckForOpenedSessions(), u"2 open");
    // 0x100000002 is 4294967298 and does not fit into 32 bits. If the identifier were cut anywhere
    // on its way, the server would see 2.
    session->EndSession(0x100000002LL);
    session->ServerRestart();

    const auto requests = server.Requests();
    ASSERT_EQ(Paths(requests),
              (std::vector<String>{u"/login", u"/license/server/info", u"/sessions/read",
                                   u"/sessions/read", u"/logoutother", u"/restart"}));
    // Index 0 is the login and index 4 is "/logoutother", which carries the "sid"; the other
    // requests must have no parameters.
    for (std::size_t i : {1u, 2u, 3u, 5u}) EXPECT_TRUE(requests[i].params.empty()) << i;
    EXPECT_EQ(Names(requests[4]), std::vector<String>{u"sid"});
    EXPECT_EQ(requests[4].Param(u"sid").AsInt64(), 0x100000002LL);
    // The server's time: the last response's "time".
    EXPECT_EQ(session->GetLastRequestAt(), 45000.5);
    // The setter has no effect: the value keeps coming from the server's response and cannot be
    // replaced by the client.
    session->SetLastRequestAt(1.0);
    EXPECT_EQ(session->GetLastRequestAt(), 45000.5);
    // Only a lower bound, since the server's time may have moved on since the last response.
    EXPECT_GE(session->ServerTime(), 45000.5);
}

TEST(ClientSession, ServerInfoWithoutSystemInfoIsMissingAMandatoryResult) {
    TTestProtocolServer server(TTestServerMode::Plain);
    server.On(u"/login", [](const TTestRequest&) { return LoginSuccess(1, u"alice"); });
    server.On(u"/license/server/info", [](const TTestRequest&) { return TTestAnswer::Success(); });
    Ref<TClientSession> session = NewSession(server);
    session->GranteeLogin(SystemOf(server), u"alice", u"p", u"c", u"a");
    // Unlike a missing "openedSessions", which gives an empty text, a missing "systemInfo" raises
    // an error.
    EXPECT_EQ(MessageOf([&] { session->ServerInfo(); }),
              u"Mandatory parameter systemInfo is missing");
}

// ---- SQL -----------------------------------------------------------------------------------

TEST(ClientSession, ExecuteSQLSendsStoragesStatementAndBagAndTakesBackOutputParameters) {
    TTestProtocolServer server(TTestServerMode::Plain);
    server.On(u"/login", [](const TTestRequest&) { return LoginSuccess(1, u"alice"); });
    // Both SQL handlers return a result set and a "params" text, but with different rows, 7 and 8,
    // so the test can tell which path answered.
    server.On(u"/record/query/runsql", [](const TTestRequest&) {
        TTestAnswer a = TTestAnswer::Success(
            {{u"params", Variant(u"[{\"name\":\"OUT\",\"value\":42,\"kind\":\"\"}]")}});
        a.attachments = {ResultSetBytes({u"N"}, {u"7"})};
        return a;
    });
    server.On(u"/record/query/runproc", [](const TTestRequest&) {
        TTestAnswer a = TTestAnswer::Success({{u"params", Variant(u"[]")}});
        a.attachments = {ResultSetBytes({u"N"}, {u"8"})};
        return a;
    });
    Ref<TClientSession> session = NewSession(server);
    session->GranteeLogin(SystemOf(server), u"alice", u"p", u"c", u"a");
    const TStorageArray storages = {Make<test::TFakeStorage>(u"W1", u"W"),
                                    Make<test::TFakeStorage>(u"A1", u"A")};

    auto bag = Make<TParameters>();
    bag->Add(u"IN", Variant(5));
    Ref<IData> rows = session->ExecuteSQL(nullptr, storages, u"select 1", Ref<IParameters>(bag));
    EXPECT_EQ(rows->GetValueByName(0, u"N").AsString(), u"7");
    // The bag went in with IN and comes back with OUT alone: the returned parameters replace the
    // content of the caller's object and are not added to it.
    ASSERT_EQ(bag->Count(), 1);
    EXPECT_EQ(bag->Parameter(0)->Name(), u"OUT");
    EXPECT_EQ(bag->Value(u"OUT").AsInt32(), 42);

    // Neither storages nor a bag are given. "storage" is still sent, while "params" is left out,
    // and the "params" in the answer has no bag to go to, which must not disturb the call.
    Ref<IData> proc = session->ExecuteSQLProcedure(nullptr, {}, u"p_run", nullptr);
    EXPECT_EQ(proc->GetValueByName(0, u"N").AsString(), u"8");

    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1].path, u"/record/query/runsql");
    EXPECT_EQ(Names(requests[1]), (std::vector<String>{u"storage", u"sql", u"params"}));
    EXPECT_EQ(TVarUtils::VariantToStringArray(requests[1].Param(u"storage")),
              (std::vector<String>{u"W1", u"A1"}));
    EXPECT_EQ(requests[1].Param(u"sql").AsString(), u"select 1");
    // A sent parameter is written with name and value only; the "kind" that appears in the
    // server's answer is not part of it.
    EXPECT_EQ(requests[1].Param(u"params").AsString(), u"[{\"name\":\"IN\",\"value\":5}]");
    EXPECT_EQ(requests[2].path, u"/record/query/runproc");
    EXPECT_EQ(Names(requests[2]), (std::vector<String>{u"storage", u"sql"}));
    EXPECT_EQ(requests[2].Param(u"sql").AsString(), u"p_run");
}

TEST(ClientSession, TheServerHandsOnEachHandshakeAndFrameAsTheClientSentIt) {
    // Benchmarks replay a program's requests from these bytes, so each piece must be exactly
    // one handshake or one whole frame: read back by the frame reader it gives the request the
    // server saw and leaves nothing over.
    for (TTestServerMode mode : {TTestServerMode::Tls, TTestServerMode::Plain}) {
        TTestProtocolServer server(mode);
        std::mutex lock;
        std::vector<std::pair<int, std::string>> pieces;
        // The callback may run on a thread of the server, so the list is filled under the lock,
        // and the test takes the same lock before it reads the pieces.
        server.OnRawBytes([&](int connection, const std::string& bytes) {
            std::lock_guard<std::mutex> guard(lock);
            pieces.emplace_back(connection, bytes);
        });
        server.On(u"/login", [](const TTestRequest&) { return LoginSuccess(1, u"alice"); });
        server.On(u"/logoutother", [](const TTestRequest&) { return TTestAnswer::Success(); });
        Ref<TClientSession> session = NewSession(server);
        session->GranteeLogin(SystemOf(server), u"alice", u"p", u"c", u"a");
        session->EndSession(0x100000002LL);
        session->EndSession(7);

        const auto requests = server.Requests();
        const auto handshakes = server.Handshakes();
        std::lock_guard<std::mutex> guard(lock);
        // One handshake and one piece per request: with a login and two ended sessions that makes
        // 1 + 3 = 4. A frame handed on in two parts, or two frames in one, would change the
        // number.
        ASSERT_EQ(pieces.size(), 1 + requests.size());
        ASSERT_EQ(handshakes.size(), 1u);
        EXPECT_EQ(pieces[0], std::make_pair(1, handshakes[0].json));
        for (std::size_t i = 0; i < requests.size(); ++i) {
            const auto& [connection, bytes] = pieces[1 + i];
            EXPECT_EQ(connection, 1);
            // An in-memory pair stands in for the connection: what is written at one end can be
            // read at the other, so the ordinary frame reader can be run on the recorded bytes.
            auto [near, far] = TMemoryChannel::MakePair();
            far->WriteAll(bytes);
            TSocketRequest frame(near.get(), nullptr);
            frame.Receive(1000);
            EXPECT_EQ(frame.GetRequest(), requests[i].path);
            // An ASSERT, because the loop below uses the reader's count to index the parameters
            // the server recorded.
            ASSERT_EQ(frame.Params()->Count(),
                      static_cast<std::int32_t>(requests[i].params.size()));
            for (std::int32_t p = 0; p < frame.Params()->Count(); ++p)
                EXPECT_EQ(frame.Params()->Parameter(p)->Value().AsString(),
                          requests[i].params[static_cast<std::size_t>(p)].second.AsString());
            EXPECT_FALSE(near->HasBufferedInput()) << "piece " << i << " holds more than a frame";
        }
    }
}

TEST(ClientSession, ExecuteSQLWithoutAResultSetAnswersNone) {
    // A statement without rows (an update) answers no attachment, or an empty one: no result
    // set, which the session's SQL for scripts turns into nothing; a broken one still raises.
    TTestProtocolServer server(TTestServerMode::Plain);
    server.On(u"/login", [](const TTestRequest&) { return LoginSuccess(1, u"alice"); });
    server.On(u"/record/query/runsql", [](const TTestRequest& r) {
        TTestAnswer a = TTestAnswer::Success();
        // The statement text selects the case: "empty" attaches zero bytes, "broken" attaches
        // three bytes that form no result set, and any other text attaches nothing.
        if (r.Param(u"sql").AsString() == u"empty") a.attachments = {Bytes()};
        if (r.Param(u"sql").AsString() == u"broken") a.attachments = {Bytes{1, 2, 3}};
        return a;
    });
    Ref<TClientSession> session = NewSession(server);
    session->GranteeLogin(SystemOf(server), u"alice", u"p", u"c", u"a");
    // The result is a null reference, so callers must test it before use. A login without
    // attachments behaves differently and gives two empty sets.
    EXPECT_FALSE(session->ExecuteSQL(nullptr, {}, u"none", nullptr));
    EXPECT_FALSE(session->ExecuteSQL(nullptr, {}, u"empty", nullptr));
    EXPECT_THROW(session->ExecuteSQL(nullptr, {}, u"broken", nullptr), Exception);
}

TEST(StorageNames, AreAnArrayOfOleStringsFromZero) {
    const Variant none = GetStorageNames({});
    EXPECT_TRUE(none.IsArray());
    EXPECT_EQ(none.ArrayLowBound(), 0);
    // With the low bound 0 a high bound of -1 means no elements, since the count is high - low +
    // 1. Two storages give the high bound 1 in the same way.
    EXPECT_EQ(none.ArrayHighBound(), -1);
    const Variant two = GetStorageNames(
        {Make<test::TFakeStorage>(u"W1", u"W"), Make<test::TFakeStorage>(u"B'2", u"B")});
    EXPECT_EQ(two.ArrayElemType(), varOleStr);
    EXPECT_EQ(two.ArrayHighBound(), 1);
    EXPECT_EQ(two.GetElement(0).AsString(), u"W1");
    // The quote comes through unchanged: names are put into the array as they are, without any
    // escaping.
    EXPECT_EQ(two.GetElement(1).AsString(), u"B'2");
}

}  // namespace
}  // namespace qz
