// The client connection against the protocol test server on loopback: handshake, requests,
// pushed messages, server errors, drops, time-outs and the clock.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "Common/Foundation/Core/BaseError.h"
#include "Common/Foundation/Serialization/ObjectText.h"
#include "Common/Model/Parameters.h"
#include "Common/Model/ServerMessage.h"
#include "Communication/ConnectionInfo.h"
#include "Communication/JsonObjectSplitter.h"
#include "Communication/SocketClientConnection.h"
#include "Communication/SocketError.h"
#include "Communication/SocketRequest.h"
#include "Communication/SocketRequestIds.h"
#include "Communication/SocketResponse.h"
#include "Communication/TransportWarning.h"
#include "tests/support/Patience.h"
#include "tests/support/ScratchKnownServers.h"
#include "tests/support/TestProtocolServer.h"
#include "tests/support/TzScope.h"
#include "tests/transport/WarningTrap.h"

namespace qz {
namespace {

using namespace std::chrono_literals;
using test::TTestAnswer;
using test::TTestProtocolOptions;
using test::TTestProtocolServer;
using test::TTestRequest;
using test::TTestServerMode;
using test::WarningTrap;

// ---- the connection-info record -----------------------------------------------------------

TEST(ConnectionInfo, FirstHandshakeLeavesOutZerosEmptiesAndTheDefaultReason) {
    // The server identifier, the reason and the last connection time are left at their defaults,
    // and none of them may show up in the text. The comparison also pins the order of the keys.
    auto info = Make<TConnectionInfo>();
    info->clientConnectionID = 7;
    info->app = u"quor.vane.cmd";
    info->MACAddress = u"00-1A-2B-3C-4D-5E";
    info->computer = u"pc1";
    info->os = u"Linux (Version 6.1, Build 0, x86_64)";
    EXPECT_EQ(info->ToString(),
              u"{\"clientConnectionID\":7,\"app\":\"quor.vane.cmd\",\"MACAddress\":\"00-1A-2B-3C-"
              u"4D-5E\",\"computer\":\"pc1\",\"os\":\"Linux (Version 6.1, Build 0, x86_64)\"}");
}

TEST(ConnectionInfo, ReconnectionCarriesTheServerIdentifierReasonAndLastConnected) {
    // The expected text is in UTC, so the zone is pinned to keep the result independent of the
    // machine's own setting.
    test::TzScope utc("UTC");
    auto info = Make<TConnectionInfo>();
    info->clientConnectionID = 7;
    info->serverConnectionID = 1001;
    info->reason = TConnectionReason::crReconnect;
    // The whole part counts days and the fraction is the time of day, so .5 stands for noon.
    info->lastConnected = 45000.5;  // 2023-03-15 12:00 UTC
    EXPECT_EQ(info->ToString(),
              u"{\"clientConnectionID\":7,\"serverConnectionID\":1001,\"reason\":\"crReconnect\","
              u"\"lastConnected\":\"2023-03-15T12:00:00.000Z\"}");
}

TEST(ConnectionInfo, AnAnswerResetsEveryKeyItLeavesOut) {
    // Every field gets a value other than its default first; otherwise a key that was merely
    // ignored would look the same as one that was reset.
    auto info = Make<TConnectionInfo>();
    info->clientConnectionID = 7;
    info->serverConnectionID = 9;
    info->lastConnected = 45000.5;
    info->refusedReason = u"old";
    // Only two keys are named, so the client identifier, the date and the old reason have to fall
    // back to 0, NullDate and the empty text.
    info->FromString(u"{\"serverConnectionID\":12,\"refused\":true}");
    EXPECT_EQ(info->clientConnectionID, 0);
    EXPECT_EQ(info->serverConnectionID, 12);
    EXPECT_EQ(info->lastConnected, NullDate);
    EXPECT_TRUE(info->refused);
    EXPECT_EQ(info->refusedReason, u"");

    // Assign has to carry over the values read from the text, not just those set by hand.
    auto copy = Make<TConnectionInfo>();
    copy->Assign(info.get());
    EXPECT_EQ(copy->serverConnectionID, 12);
    EXPECT_TRUE(copy->refused);
}

// ---- splitting pushed bytes into messages --------------------------------------------------

TEST(JsonObjectSplitter, CutsObjectsApartWhereverTheBytesArrive) {
    // The pieces are fed in order, objects lists what must come out, and partialLeft says whether
    // the start of an unfinished object remains at the end.
    struct Case {
        std::vector<std::string> pieces;
        std::vector<std::string> objects;
        bool partialLeft;
    };
    // In the fourth case the first piece completes nothing. The second closes {"a":1}, which comes
    // out, and leaves {"b behind as a partial object. White space between objects is dropped and
    // does not count as partial, as the last case shows.
    const Case cases[] = {
        {{"{\"a\":1}{\"b\":2}"}, {"{\"a\":1}", "{\"b\":2}"}, false},
        {{" \r\n{\"a\":1} \n {\"b\":{\"c\":[1,{}]}}\n"},
         {"{\"a\":1}", "{\"b\":{\"c\":[1,{}]}}"},
         false},
        {{"{\"s\":\"}{\\\"\"}"}, {"{\"s\":\"}{\\\"\"}"}, false},  // braces and quotes in a string
        {{"{\"a\":", "1}{\"b"}, {"{\"a\":1}"}, true},
        {{"{\"a\":\"x\\", "\"}\"}"}, {"{\"a\":\"x\\\"}\"}"}, false},  // escape cut between pieces
        {{"  "}, {}, false},
    };
    for (const Case& c : cases) {
        TJsonObjectSplitter splitter;
        std::vector<std::string> got;
        for (const std::string& piece : c.pieces) {
            // Everything complete is taken out after each piece, so the splitter has to keep its
            // place inside a string or an escape from one call of Feed to the next.
            splitter.Feed(piece);
            while (auto object = splitter.Next()) got.push_back(*object);
        }
        EXPECT_EQ(got, c.objects) << c.pieces[0];
        EXPECT_EQ(splitter.HasPartial(), c.partialLeft) << c.pieces[0];
    }
}

TEST(JsonObjectSplitter, BytesOutsideAnObjectMeanTheStreamIsOutOfStep) {
    using namespace std::string_literals;
    // The s suffix matters for the third text: it starts with zero bytes, and a string built from
    // a plain literal would end at the first of them and be empty.
    for (const std::string& bad : {"x{}"s, "{}]"s, "\x00\x00\x01\x2c{"s}) {
        TJsonObjectSplitter splitter;
        // Feeding stands outside the expectation, so the error has to come from Next. With "{}]"
        // the first call may still return the complete object, which is why Next is called in a
        // loop.
        splitter.Feed(bad);
        EXPECT_THROW(
            {
                while (splitter.Next()) {
                }
            },
            EFrameError)
            << bad;
    }
}

// ---- against the protocol test server ------------------------------------------------------

TSocketClientConnectionOptions FastOptions() {
    // Limits that a passing test should never reach. They are generous and go through Patience, so
    // a slow machine does not turn a wait into a failure; tests of a time-out set their own short
    // value.
    TSocketClientConnectionOptions options;
    options.socket.connectTimeout = test::Patience(30s);
    options.socket.handshakeTimeout = test::Patience(30s);
    options.socket.writeTimeout = test::Patience(30s);
    options.handshakeAnswerTimeout = test::Patience(30s);
    // Well above the 150 ms by which the pushed-message test holds back the end of a message.
    options.messageTailTimeout = 2000ms;
    return options;
}

// A client for the server: TLS is tried only where the server speaks it, so that a plain server
// sees one connection per connect.
std::unique_ptr<TSocketClientConnection> Client(
    const TTestProtocolServer& server, TSocketClientConnectionOptions options = FastOptions()) {
    // Overrides whatever the caller set. A server that closes on a ClientHello is not in Plain
    // mode, so TLS is still tried there and the fallback can be tested.
    options.socket.useTls = server.Mode() != TTestServerMode::Plain;
    // A list given by the caller is kept.
    if (options.socket.knownServers.empty())
        options.socket.knownServers = test::ScratchKnownServers();
    // The client is returned unconnected, so a test can still set its callbacks before it calls
    // Connect.
    auto client = std::make_unique<TSocketClientConnection>(std::move(options));
    client->SetHost(u"127.0.0.1");
    client->SetPort(server.Port());
    client->SetApplicationType(u"quor.vane.cmd");
    return client;
}

// Records server messages (and other events) in arrival order.
struct EventLog {
    // Entries come from the server's connection threads as well as from the client's message
    // callback, so every access takes the lock.
    std::mutex lock;
    std::vector<String> events;
    void Add(const String& e) {
        std::lock_guard<std::mutex> guard(lock);
        events.push_back(e);
    }
    // Returns a copy, which the caller can compare while other threads go on adding.
    std::vector<String> Get() {
        std::lock_guard<std::mutex> guard(lock);
        return events;
    }
};

// Runs the same exchange over TLS and over plain TCP, with the mode as the parameter.
class ClientConnectionModes : public ::testing::TestWithParam<TTestServerMode> {};

TEST_P(ClientConnectionModes, HandshakeThenARequestWithParametersAndAnAttachment) {
    TTestProtocolServer server(GetParam());
    server.On(u"/record/read", [](const TTestRequest& r) {
        // Echoing CLS shows that the request's parameter reached the handler, while COUNT is a
        // value only the server knows.
        TTestAnswer a =
            TTestAnswer::Success({{u"COUNT", Variant(std::int32_t(2))}, {u"CLS", r.Param(u"CLS")}});
        // The second attachment is empty on purpose: an answer with a zero-length part must still
        // be read in full.
        a.attachments = {Bytes("abc"), Bytes()};
        // Differs from the 46000.25 expected after the handshake, so the two time checks cannot be
        // satisfied by the same answer.
        a.serverTime = 45000.75;
        return a;
    });
    auto client = Client(server);
    client->Connect();

    ASSERT_EQ(server.Handshakes().size(), 1u);
    // Copied, since the call returns the list afresh each time.
    const test::TTestHandshake hs = server.Handshakes()[0];
    EXPECT_EQ(hs.reason, u"crConnect");
    EXPECT_EQ(hs.app, u"quor.vane.cmd");
    EXPECT_EQ(hs.clientConnectionID, client->GetClientConnectionID());
    EXPECT_FALSE(hs.os.empty());
    // The parsed reason above is crConnect although the key is absent from the text: on a first
    // connection the default values are left out and the reader supplies them.
    EXPECT_EQ(hs.json.find("\"reason\""), std::string::npos);
    EXPECT_EQ(hs.json.find("\"serverConnectionID\""), std::string::npos);
    EXPECT_EQ(hs.json.find("\"lastConnected\""), std::string::npos);
    // The handshake has to be written in the compact form, on one line.
    EXPECT_EQ(hs.json.find('\n'), std::string::npos);
    EXPECT_EQ(client->GetServerConnectionID(), TTestProtocolServer::ServerConnectionID(1));
    EXPECT_DOUBLE_EQ(client->GetLastConnected(), 46000.25);

    auto params = Make<TParameters>();
    params->Add(u"CLS", Variant(u"DOCS"));
    params->Add(u"MAX", Variant(std::int32_t(10)));
    auto results = Make<TParameters>();
    // Starts with a value the server never sends, so that reading 2 afterwards proves the entry
    // was overwritten.
    results->Add(u"COUNT", Variant(std::int32_t(-1)));
    TMemoryStream upload(Bytes("hello"));
    // The last argument has to arrive as the request's tid, which is checked below together with
    // the uploaded stream.
    EXPECT_TRUE(client->PostRequest(rqRecordRead, params.get(), results.get(), &upload, true, 77));
    EXPECT_EQ(results->Value(u"COUNT").AsString(), u"2");
    EXPECT_EQ(results->Value(u"CLS").AsString(), u"DOCS");
    EXPECT_EQ(results->Count(), 3);  // success, COUNT overwritten, CLS
    EXPECT_DOUBLE_EQ(client->GetLastRequestAt(), 45000.75);

    ASSERT_EQ(server.Requests().size(), 1u);
    const TTestRequest got = server.Requests()[0];
    EXPECT_EQ(got.path, u"/record/read");
    EXPECT_EQ(got.tid, 77);
    // The request must carry both identifiers: the client's own and the one the server gave out in
    // the handshake.
    EXPECT_EQ(got.cid, client->GetClientConnectionID());
    EXPECT_EQ(got.sid, TTestProtocolServer::ServerConnectionID(1));
    ASSERT_EQ(got.params.size(), 2u);
    EXPECT_EQ(got.params[0].first, u"CLS");
    EXPECT_EQ(got.params[1].first, u"MAX");
    EXPECT_EQ(got.attachments, std::vector<Bytes>{Bytes("hello")});
    // Errors on the server's threads do not fail a test by themselves, so they are asked for here.
    EXPECT_TRUE(server.Failures().empty());
}

INSTANTIATE_TEST_SUITE_P(Transport, ClientConnectionModes,
                         ::testing::Values(TTestServerMode::Tls, TTestServerMode::Plain),
                         [](const auto& info) {
                             // Gives the two runs readable names in place of index numbers.
                             return info.param == TTestServerMode::Tls ? "Tls" : "Plain";
                         });

TEST(ClientConnection, FallsBackToPlainWhenTheServerDoesNotSpeakTls) {
    // Set up before connecting, so that it is there when the fallback gives its warning.
    WarningTrap warnings;
    TTestProtocolServer server(TTestServerMode::PlainClosingOnClientHello);
    server.On(u"/keepalive", [](const TTestRequest&) { return TTestAnswer::Success(); });
    auto client = Client(server);
    // One call makes two connections: the server closes the first on seeing the ClientHello, and
    // the client then tries again without TLS.
    client->Connect();
    EXPECT_TRUE(client->GetTCPSocket()->FellBackToPlain());
    EXPECT_FALSE(client->GetTCPSocket()->Encrypted());
    EXPECT_EQ(server.Server().ClientHellosRefused(), 1);
    EXPECT_TRUE(client->PostRequest(rqKeepalive, nullptr, nullptr, nullptr, false, 0));
    // Exactly one warning for the connect and the request after it; using the plain connection
    // must not warn again.
    ASSERT_EQ(warnings.Warnings().size(), 1u);
    EXPECT_NE(warnings.Warnings()[0].find(u"without encryption"), String::npos);
}

TEST(ClientConnection, ARefusedHandshakeRaisesTheServersReason) {
    // The server completes the exchange but answers with a refusal, so the client has a reason to
    // pass on.
    TTestProtocolOptions options;
    options.refuseReason = u"Too many connections";
    TTestProtocolServer server(TTestServerMode::Tls, options);
    auto client = Client(server);
    try {
        client->Connect();
        FAIL() << "no error";
    } catch (const EClientError& e) {
        // The server's text comes through unchanged, without the "not accessable" line that stands
        // before it when no answer arrives.
        EXPECT_EQ(e.Message(), u"Too many connections");
        EXPECT_EQ(e.Class_(), u"TSocketClientConnection");
        EXPECT_EQ(e.Method(), u"ExchangeConnectionInfo");
        EXPECT_EQ(e.ErrorCode(), u"-1");
        EXPECT_EQ(e.Severity(), esError);
        // The server answered: a save lined up behind this failure tries again.
        EXPECT_FALSE(IsConnectionFailure(std::current_exception()));
    }
}

TEST(ClientConnection, AHandshakeAnswerInPiecesIsReadWhole) {
    TTestProtocolOptions options;
    // The first 10 bytes come alone and the rest 100 ms later. A client that took its first read
    // for the whole answer would fail on the incomplete text.
    options.handshakeSplitAt = 10;
    options.handshakeSplitDelay = 100ms;
    TTestProtocolServer server(TTestServerMode::Plain, options);
    auto client = Client(server);
    client->Connect();
    EXPECT_EQ(client->GetServerConnectionID(), TTestProtocolServer::ServerConnectionID(1));
}

TEST(ClientConnection, ServerThatCannotBeReachedOrDoesNotAnswerIsNotAccessable) {
    {
        TTestProtocolOptions options;
        options.silentHandshake = true;
        TTestProtocolServer server(TTestServerMode::Plain, options);
        TSocketClientConnectionOptions fast = FastOptions();
        // Only this limit is short, and it appears in the expected message. The connection itself
        // succeeds, since the server accepts it and then keeps silent.
        fast.handshakeAnswerTimeout = 150ms;
        auto client = Client(server, fast);
        try {
            client->Connect();
            FAIL() << "no error";
        } catch (const EBaseError&) {
            // The handler for EBaseError stands before the one for Exception so that a structured
            // error is noticed and not accepted as the plain one expected here.
            FAIL() << "a structured error";
        } catch (const Exception& e) {
            // The first line as it has always been, then the cause.
            EXPECT_EQ(e.Message(),
                      u"Server '127.0.0.1' is not accessable!\r\nThe server '127.0.0.1' did not "
                      u"answer the connection handshake within 150 ms");
        }
        // A failed handshake must leave no trace: no server identifier and no connection that
        // looks open.
        EXPECT_EQ(client->GetServerConnectionID(), 0);
        EXPECT_FALSE(client->GetConnected());
    }
    // Held by pointer and started only to obtain a port that is free on this machine.
    auto gone = std::make_unique<TTestProtocolServer>(TTestServerMode::Plain);
    const int port = gone->Port();
    auto client = Client(*gone);
    // Stopped after the client has read the port and mode from it. The listening socket is now
    // closed, so connecting is refused at once and does not run into a time-out.
    gone->Server().Stop();
    try {
        client->Connect();
        FAIL() << "no error";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(),
                  u"Server '127.0.0.1' is not accessable!\r\nCannot connect to "
                  u"127.0.0.1:" +
                      Ascii(std::to_string(port)) + u": Connection refused");
    }
}

TEST(ClientConnection, ServerErrorsComeBackAsTheClassTheyName) {
    TTestProtocolServer server(TTestServerMode::Plain);
    // The answer names a class the client can rebuild, so the error can be caught as EServerError
    // with its code.
    server.On(u"/record/read", [](const TTestRequest&) {
        return TTestAnswer::Error(u"EServerError", 42, u"No such class");
    });
    // This class is unknown to the client, which then has to raise a plain Exception.
    server.On(u"/record/delete",
              [](const TTestRequest&) { return TTestAnswer::Error(u"EOddError", 7, u"odd"); });
    auto client = Client(server);
    client->Connect();
    try {
        client->PostRequest(rqRecordRead, nullptr, nullptr, nullptr, false, 0);
        FAIL() << "no error";
    } catch (const EServerError& e) {
        EXPECT_EQ(e.Message(), u"No such class");
        EXPECT_EQ(e.ErrorCode(), u"42");
    }
    try {
        client->PostRequest(rqRecordDelete, nullptr, nullptr, nullptr, false, 0);
        FAIL() << "no error";
    } catch (const EBaseError&) {
        FAIL() << "an unregistered class is not rebuilt";
    } catch (const Exception& e) {
        // Though the class cannot be rebuilt, its name must survive in the message text.
        EXPECT_NE(e.Message().find(u"ExceptionClass=EOddError\r\n"), String::npos);
    }
    // A path the server has no handler for names itself; the connection stays usable.
    try {
        client->PostRequest(rqLicenseServerInfo, nullptr, nullptr, nullptr, false, 0);
        FAIL() << "no error";
    } catch (const EServerError& e) {
        EXPECT_EQ(e.Message(), u"Unknown request /license/server/info");
    }
    EXPECT_TRUE(client->GetConnected());
    // Three failed requests went over the same connection: an error the server reports is a
    // complete answer and is no reason to reconnect.
    EXPECT_EQ(server.Server().Accepted(), 1);
}

TEST(ClientConnection, ErrorCode159BecomesOneTerminationMessageThenAnAbort) {
    // Code 159 is handled apart from other server errors, although the answer has the same form as
    // the one with code 42 above.
    TTestProtocolServer server(TTestServerMode::Plain);
    server.On(u"/record/read", [](const TTestRequest&) {
        return TTestAnswer::Error(u"EServerError", 159, u"Connection terminated by admin");
    });
    auto client = Client(server);
    std::vector<std::pair<std::uint32_t, String>> delivered;
    client->SetOnServerMessage([&](TSocketClientConnection*, const Ref<IServerMessage>& m) {
        delivered.emplace_back(m->Type(), m->Message());
    });
    client->Connect();
    // The caller gets EAbort and not the EServerError the answer names; the text reaches the user
    // through the message callback instead.
    EXPECT_THROW(client->PostRequest(rqRecordRead, nullptr, nullptr, nullptr, false, 0), EAbort);
    // Asserted before the entry is read, since indexing an empty vector would be undefined.
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].first, 100001u);
    EXPECT_EQ(delivered[0].second, u"Connection terminated by admin");
}

TEST(ClientConnection, PushedMessagesAreDeliveredOneByOneBeforeTheNextRequest) {
    TTestProtocolOptions options;
    // Sent before any request was made, so it has to be delivered no later than the start of the
    // first one.
    options.pushAfterHandshake = "{\"_type\":100002,\"_message\":\"welcome\"}";
    TTestProtocolServer server(TTestServerMode::Tls, options);
    EventLog log;
    server.On(u"/keepalive", [&](const TTestRequest& r) {
        // The server logs a request when it handles it, and the client logs messages in the same
        // list. Their order therefore shows whether the messages were delivered before the next
        // request went out.
        log.Add(u"request " + r.Param(u"N").AsString());
        TTestAnswer a = TTestAnswer::Success();
        if (r.Param(u"N").AsString() == u"1") {
            // Two messages in one write, then one that arrives in two pieces.
            a.pushAfter = {
                {"{\"_type\":100002,\"_message\":\"hello\"}{\"_type\":100002,\"_message\":\"a{b}"
                 "\"}",
                 0ms},
                {"{\"_type\":100002,\"_mess", 0ms},
                {"age\":\"late\"}", 150ms},
            };
        }
        return a;
    });
    auto client = Client(server);
    client->SetOnServerMessage([&](TSocketClientConnection*, const Ref<IServerMessage>& m) {
        // The type and the text are logged together, so one comparison covers content and order.
        log.Add(Format("message %u %s", {m->Type(), m->Message()}));
    });
    client->Connect();
    auto params = Make<TParameters>();
    params->Add(u"N", Variant(u"1"));
    client->PostRequest(rqKeepalive, params.get(), nullptr, nullptr, false, 0);
    // The second request now starts while half a message is in the buffer. The client has to wait
    // for its tail; otherwise it would take those bytes for the beginning of the answer.
    std::this_thread::sleep_for(50ms);  // the first pieces are on their way; the last is late
    params->Add(u"N", Variant(u"2"));
    client->PostRequest(rqKeepalive, params.get(), nullptr, nullptr, false, 0);
    // The message text a{b} holds braces, which must not end the object early, and the late
    // message still comes before request 2.
    EXPECT_EQ(log.Get(),
              (std::vector<String>{u"message 100002 welcome", u"request 1", u"message 100002 hello",
                                   u"message 100002 a{b}", u"message 100002 late", u"request 2"}));
    // Waiting for the tail must not be mistaken for a broken connection.
    EXPECT_EQ(server.Server().Accepted(), 1);
}

TEST(ClientConnection, AServerDropIsRepairedByReconnectingAndLoggingInAgain) {
    TTestProtocolServer server(TTestServerMode::Tls);
    server.On(u"/login", [](const TTestRequest&) { return TTestAnswer::Success(); });
    server.On(u"/keepalive", [](const TTestRequest& r) {
        TTestAnswer a = TTestAnswer::Success({{u"N", r.Param(u"N")}});
        // Only the request with N=1 makes the server close the connection after its answer, so the
        // repeated attempt is not cut off as well.
        a.closeAfter = r.Param(u"N").AsString() == u"1";
        return a;
    });
    auto client = Client(server);
    int reconnects = 0;
    // Called once the new connection stands and before the interrupted request is sent again.
    client->SetOnReconnect([&](TSocketClientConnection* sender) {
        ++reconnects;
        // The session logs in again from inside the request lock, without taking it.
        sender->PostRequest(rqLogin, nullptr, nullptr, nullptr, false, 0, /*lock=*/false);
    });
    client->Connect();
    // Kept here because reconnecting replaces it, while the second handshake must still quote the
    // old one.
    const std::int64_t firstServerId = client->GetServerConnectionID();

    auto params = Make<TParameters>();
    auto results = Make<TParameters>();
    params->Add(u"N", Variant(u"1"));
    client->PostRequest(rqKeepalive, params.get(), results.get(), nullptr, false, 0);
    // Waits until the server's side has ended. Without this the second request could overtake the
    // close and the test would depend on timing.
    ASSERT_TRUE(server.Server().WaitFinished(1, 5000ms));
    params->Add(u"N", Variant(u"2"));
    // The caller sees an ordinary success; the drop and the new login stay hidden.
    EXPECT_TRUE(client->PostRequest(rqKeepalive, params.get(), results.get(), nullptr, false, 0));
    EXPECT_EQ(results->Value(u"N").AsString(), u"2");
    EXPECT_EQ(reconnects, 1);

    const auto handshakes = server.Handshakes();
    ASSERT_EQ(handshakes.size(), 2u);
    EXPECT_EQ(handshakes[1].reason, u"crReconnect");
    // The second handshake names the previous server identifier and the time of the last
    // connection, which the first one left out.
    EXPECT_EQ(handshakes[1].serverConnectionID, firstServerId);
    EXPECT_DOUBLE_EQ(handshakes[1].lastConnected, 46000.25);
    EXPECT_EQ(handshakes[1].clientConnectionID, client->GetClientConnectionID());
    EXPECT_EQ(client->GetServerConnectionID(), TTestProtocolServer::ServerConnectionID(2));
    std::vector<String> paths;
    for (const TTestRequest& r : server.Requests()) paths.push_back(r.path);
    // The server sees the second request once only, and after the login, because the attempt on
    // the closed connection never reached a handler.
    EXPECT_EQ(paths, (std::vector<String>{u"/keepalive", u"/login", u"/keepalive"}));
    // The repeated request has to carry the new identifier and not the one it was first prepared
    // under.
    EXPECT_EQ(server.Requests()[2].sid, TTestProtocolServer::ServerConnectionID(2));
}

TEST(ClientConnection, AResponseTimeOutDropsTheConnectionSoTheLateAnswerIsNeverMisread) {
    TTestProtocolServer server(TTestServerMode::Plain);
    server.On(u"/keepalive", [](const TTestRequest& r) {
        TTestAnswer a = TTestAnswer::Success({{u"N", r.Param(u"N")}});
        // Four times the 100 ms limit set below, so the answer surely comes too late.
        if (r.Param(u"N").AsString() == u"slow") a.delay = 400ms;
        return a;
    });
    auto client = Client(server);
    client->Connect();
    // The limit belongs to no single client but is set through free functions, so the old value is
    // put back for the tests that follow.
    const std::int32_t saved = GetSocketTransferTimeout();
    SetSocketTransferTimeout(100);
    auto params = Make<TParameters>();
    auto results = Make<TParameters>();
    params->Add(u"N", Variant(u"slow"));
    EXPECT_THROW(client->PostRequest(rqKeepalive, params.get(), results.get(), nullptr, false, 0),
                 ESocketTimeout);
    // The answer to "slow" is still on its way. Keeping the connection would let the next request
    // read it as its own.
    EXPECT_FALSE(client->GetConnected());
    params->Add(u"N", Variant(u"fast"));
    // Connects anew without being told to, so the answer read can only belong to this request.
    EXPECT_TRUE(client->PostRequest(rqKeepalive, params.get(), results.get(), nullptr, false, 0));
    SetSocketTransferTimeout(saved);
    EXPECT_EQ(results->Value(u"N").AsString(), u"fast");
    // One connection for the request that timed out and one for the request after it.
    EXPECT_EQ(server.Server().Accepted(), 2);
}

TEST(ClientConnection, AResponseArrivingInTwoPiecesIsReadWhole) {
    TTestProtocolServer server(TTestServerMode::Tls);
    server.On(u"/keepalive", [](const TTestRequest&) {
        // Both the result text and the attachment are filled with known sizes, so a lost or
        // shifted byte shows up in the comparisons below.
        TTestAnswer a = TTestAnswer::Success({{u"TEXT", Variant(String(2000, u'x'))}});
        a.attachments = {Bytes(5000, 'z')};
        a.splitAt = 3;  // inside the length prefix
        return a;
    });
    auto client = Client(server);
    client->Connect();
    // The frame objects are made here and not by the client, so that the attachment can be read
    // from the response afterwards.
    TSocketRequest request(client->GetTCPSocket(), nullptr);
    TSocketResponse response(client->GetTCPSocket(), nullptr);
    request.SetRequestID(rqKeepalive);
    // This form takes the caller's own request and response objects; the request identifier has to
    // be set beforehand.
    EXPECT_TRUE(client->PostRequest(&request, &response));
    EXPECT_EQ(response.Result(u"TEXT").AsString().size(), 2000u);
    EXPECT_EQ(response.GetData()->Get(0)->GetStream()->ReadToEnd(), Bytes(5000, 'z'));
}

TEST(ClientConnection, RequestsFromSeveralThreadsAreExchangedOneAtATime) {
    TTestProtocolServer server(TTestServerMode::Tls);
    // The answer repeats the request's own value, so each thread can tell whether it got the
    // answer meant for it.
    server.On(u"/keepalive", [](const TTestRequest& r) {
        return TTestAnswer::Success({{u"N", r.Param(u"N")}});
    });
    auto client = Client(server);
    std::atomic<int> messages{0};
    // An answer wrongly taken for a pushed message would be counted here; the server pushes none
    // in this test.
    client->SetOnServerMessage(
        [&](TSocketClientConnection*, const Ref<IServerMessage>&) { ++messages; });
    client->Connect();
    // The threads only count, and the result is checked after they have been joined.
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 10; ++i) {
                auto params = Make<TParameters>();
                auto results = Make<TParameters>();
                // Unique over all threads and rounds: thread 2 in round 7 sends "2-7", so an
                // answer handed to the wrong thread cannot match.
                const String n = Format("%d-%d", {t, i});
                params->Add(u"N", Variant(n));
                client->PostRequest(rqKeepalive, params.get(), results.get(), nullptr, false, t);
                if (results->Value(u"N").AsString() != n) ++mismatches;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(mismatches.load(), 0);
    // Four threads with ten requests each give 40, so none was lost or sent twice.
    EXPECT_EQ(server.Requests().size(), 40u);
    // All threads shared one connection.
    EXPECT_EQ(server.Server().Accepted(), 1);
    EXPECT_EQ(messages.load(), 0);
}

TEST(ClientConnection, ServerTimeRunsOnFromTheLastResponseByTheLocalClock) {
    TTestProtocolServer server(TTestServerMode::Plain);
    server.On(u"/keepalive", [](const TTestRequest&) {
        TTestAnswer a = TTestAnswer::Success();
        // Almost a thousand days behind the local clock below, so a result taken from the wrong
        // one of the two is obvious.
        a.serverTime = 45000.5;
        return a;
    });
    // Declared before the client, whose options hold a function that refers to it; it has to
    // outlive the client.
    TDateTime clock = 46000.0;
    TSocketClientConnectionOptions options = FastOptions();
    options.now = [&] { return clock; };
    auto client = Client(server, options);
    EXPECT_DOUBLE_EQ(client->GetServerTime(), 46000.0);  // nothing answered yet: the local clock
    client->Connect();
    client->PostRequest(rqKeepalive, nullptr, nullptr, nullptr, false, 0);
    // One twenty-fourth of a day, which is one hour.
    clock += 1.0 / 24;
    // The server said 12:00 and an hour has passed locally, so the answer is 13:00 of the server's
    // day. Only the difference on the local clock counts, not its date.
    EXPECT_DOUBLE_EQ(client->GetServerTime(), 45000.5 + 1.0 / 24);
}

// With the system's clock, in zones east and west of UTC and in UTC: the time the server sent
// plus what has passed since, whatever the local offset.
TEST(ClientConnection, ServerTimeRunsOnByTheSystemClockInEveryZone) {
    TTestProtocolServer server(TTestServerMode::Plain);
    server.On(u"/keepalive", [](const TTestRequest&) {
        TTestAnswer a = TTestAnswer::Success();
        // The same fixed time goes out with every answer, so each round of the loop starts
        // counting from it again.
        a.serverTime = 45000.5;
        return a;
    });
    auto client = Client(server, FastOptions());
    {
        test::TzScope tz("America/New_York");
        // 1.0 / 24 / 60 of a day is one minute, which allows for the time between the two
        // readings.
        EXPECT_NEAR(client->GetServerTime(), Now(), 1.0 / 24 / 60);  // nothing answered yet
    }
    client->Connect();
    // Besides UTC and a zone west of it, these include offsets that are not whole hours: Kolkata
    // is 5:30 ahead and Chatham 12:45, or 13:45 in summer.
    for (const char* zone : {"UTC", "America/New_York", "Asia/Kolkata", "Pacific/Chatham"}) {
        SCOPED_TRACE(zone);
        test::TzScope tz(zone);
        // Asked again in every zone, so that the start and the reading fall under the same offset.
        client->PostRequest(rqKeepalive, nullptr, nullptr, nullptr, false, 0);
        const double passed = client->GetServerTime() - 45000.5;
        // An offset that slipped in would be far outside these bounds: 5.5 hours are about 0.229
        // days, while the limit is about 0.0007. The lower bound catches one of the opposite sign.
        EXPECT_GE(passed, 0.0);
        EXPECT_LT(passed, 1.0 / 24 / 60);  // well under a minute
    }
}

TEST(ClientConnection, UnknownRequestIdentifierSendsNothing) {
    TTestProtocolServer server(TTestServerMode::Plain);
    auto client = Client(server);
    client->Connect();
    try {
        // The number belongs to no known request, so no path can be found for it, and the client
        // must raise before it writes anything.
        client->PostRequest(987654, nullptr, nullptr, nullptr, false, 0);
        FAIL() << "no error";
    } catch (const Exception& e) {
        // The text is compared exactly as the client spells it.
        EXPECT_EQ(e.Message(), u"Unrecoginzed TSocketRequest.Request");
    }
    // A mistake of the caller does not cost the connection, and the server has seen nothing but
    // the handshake.
    EXPECT_TRUE(client->GetConnected());
    EXPECT_TRUE(server.Requests().empty());
}

TEST(ClientConnection, NoServerForAReconnectionIsNotAvailable) {
    auto server = std::make_unique<TTestProtocolServer>(TTestServerMode::Plain);
    // Noted now, since the server is gone when the expected message is put together.
    const int port = server->Port();
    auto client = Client(*server);
    client->Connect();
    // Destroying the server closes both the open connection and the listening socket. The next
    // request therefore finds its connection dropped, and the attempt to reconnect is refused.
    server.reset();
    try {
        client->PostRequest(rqKeepalive, nullptr, nullptr, nullptr, false, 0);
        FAIL() << "no error";
    } catch (const EClientError& e) {
        // The first line says "not available" where a failed first Connect says "not accessable",
        // and here the error is a structured EClientError.
        EXPECT_EQ(e.Message(),
                  u"Server '127.0.0.1' is not available!\r\nCannot connect to "
                  u"127.0.0.1:" +
                      Ascii(std::to_string(port)) + u": Connection refused");
        EXPECT_EQ(e.Method(), u"Reconnect");
        // The server was not reached: saves lined up behind this failure settle with it.
        EXPECT_TRUE(IsConnectionFailure(std::current_exception()));
    }
    // Missing frame objects: nothing is exchanged, but the connection is still checked.
    EXPECT_THROW(client->PostRequest(nullptr, nullptr), EClientError);
}

}  // namespace
}  // namespace qz
