// Messages the server pushes while the client waits for a response: read whole where the
// response's length should begin, handed on as drained messages are, and the response read after
// them, over a memory pipe and against the loopback protocol server.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <mutex>

#include "Common/Foundation/Core/Format.h"
#include "Common/Model/Parameters.h"
#include "Common/Model/ServerMessage.h"
#include "Communication/FrameBlock.h"
#include "Communication/MemoryChannel.h"
#include "Communication/SocketClientConnection.h"
#include "Communication/SocketError.h"
#include "Communication/SocketRequest.h"
#include "Communication/SocketRequestIds.h"
#include "Communication/SocketResponse.h"
#include "Communication/TransportWarning.h"
#include "tests/support/Patience.h"
#include "tests/support/TestProtocolServer.h"
#include "tests/transport/FrameBytes.h"
#include "tests/transport/WarningTrap.h"

namespace qz {
namespace {

using namespace std::chrono_literals;
using test::TTestAnswer;
using test::TTestProtocolServer;
using test::TTestPush;
using test::TTestRequest;
using test::TTestServerMode;

// A response frame written by hand: {"results":[{"name":"N","value":"ok"}]}, no attachments.
const std::string kResponseJson = R"({"results":[{"name":"N","value":"ok"}]})";

using test::Block;
using test::WarningTrap;

struct PushedShape {
    const char* name;
    std::string pushed;                 // written ahead of the response frame
    std::vector<std::string> expected;  // the messages handed on, in order
};

// A plain-TCP connection to the loopback test server, with time-outs that a loaded machine meets.
TSocketClientConnectionOptions PlainOptions() {
    TSocketClientConnectionOptions options;
    options.socket.useTls = false;
    options.socket.connectTimeout = test::Patience(30s);
    options.handshakeAnswerTimeout = test::Patience(30s);
    return options;
}

// A plain client of the loopback server that keeps, in order, what it is handed: each pushed
// message and whatever the test notes beside them. Messages are handed on from the connection's
// reader, so the log is guarded; the connection goes before the log it writes to.
class LoggingClient {
  public:
    explicit LoggingClient(const TTestProtocolServer& server)
        : connection_(std::make_unique<TSocketClientConnection>(PlainOptions())) {
        connection_->SetHost(u"127.0.0.1");
        connection_->SetPort(server.Port());
        connection_->SetOnServerMessage(
            [this](TSocketClientConnection*, const Ref<IServerMessage>& m) {
                Note(Format("message %u %s", {m->Type(), m->Message()}));
            });
    }
    ~LoggingClient() { connection_.reset(); }

    TSocketClientConnection& operator*() { return *connection_; }
    TSocketClientConnection* operator->() { return connection_.get(); }
    // Sends a keep-alive carrying N = `n`; the N the server echoes. Raises what the request
    // raises.
    String KeepAlive(const char16_t* n) {
        auto params = Make<TParameters>();
        auto results = Make<TParameters>();
        params->Add(u"N", Variant(n));
        EXPECT_TRUE(
            connection_->PostRequest(rqKeepalive, params.get(), results.get(), nullptr, false, 0));
        return results->Value(u"N").AsString();
    }
    void Note(const String& line) {
        std::lock_guard<std::mutex> guard(lock_);
        log_.push_back(line);
    }
    std::vector<String> Log() const {
        std::lock_guard<std::mutex> guard(lock_);
        return log_;
    }

  private:
    mutable std::mutex lock_;
    std::vector<String> log_;
    std::unique_ptr<TSocketClientConnection> connection_;
};

const std::vector<PushedShape>& Shapes() {
    static const std::vector<PushedShape> shapes = {
        {"Termination",
         R"({"_type":100001,"_message":"Session terminated by the administrator."})",
         {R"({"_type":100001,"_message":"Session terminated by the administrator."})"}},
        {"NotificationWithParameters",
         R"({"_type":100002,"_message":"note","_params":[{"name":"A","value":"x}{"}]})",
         {R"({"_type":100002,"_message":"note","_params":[{"name":"A","value":"x}{"}]})"}},
        {"EscapedQuoteAndBrace",
         R"({"_type":100002,"_message":"say \"}\" now"})",
         {R"({"_type":100002,"_message":"say \"}\" now"})"}},
        {"TwoInARow",
         R"({"_type":100002,"_message":"one"}{"_type":100002,"_message":"two"})",
         {R"({"_type":100002,"_message":"one"})", R"({"_type":100002,"_message":"two"})"}},
        {"Nested",
         R"({"_type":100002,"_message":"n","x":{"y":[{"z":"]"}]}})",
         {R"({"_type":100002,"_message":"n","x":{"y":[{"z":"]"}]}})"}},
    };
    return shapes;
}

TEST(PushedMidRequest, EachShapeIsHandedOnAndTheFrameStillRead) {
    for (const PushedShape& shape : Shapes()) {
        SCOPED_TRACE(shape.name);
        auto [near, far] = TMemoryChannel::MakePair();
        far->WriteAll(shape.pushed + Block(kResponseJson));
        TSocketResponse response(near.get(), nullptr);
        std::vector<std::string> handed;
        response.SetPushedMessageHandler([&](const std::string& json) { handed.push_back(json); });
        response.Receive(1000);
        EXPECT_EQ(handed, shape.expected);
        EXPECT_EQ(response.Result(u"N").AsString(), u"ok");
        EXPECT_FALSE(near->HasBufferedInput());  // nothing of the frame left behind
    }
}

TEST(PushedMidRequest, PushedMessagesAreBoundedAndOtherBytesStayFrameLengths) {
    const struct {
        const char* name;
        std::string bytes;
        std::size_t limit;
        const char* error;
    } rows[] = {
        {"PastTheLimit", R"({"_type":100002,"_message":"long"})" + Block(kResponseJson), 20,
         "An unframed message from the server exceeds the limit of 20 bytes"},
        {"AtTheLimit", R"({"_message":"abcde"})" + Block(kResponseJson), 20, ""},
        // A blank is no message: it is read as the first byte of a length (0x20...).
        {"BlankFirst", " " + Block(kResponseJson), 20,
         "Frame block of 536870912 bytes exceeds the limit of 268435456 bytes"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto [near, far] = TMemoryChannel::MakePair();
        far->WriteAll(row.bytes);
        TSocketResponse response(near.get(), nullptr);
        TFrameReadLimits limits;
        limits.maxPushedMessage = row.limit;
        response.SetReadLimits(limits);
        response.SetPushedMessageHandler([](const std::string&) {});
        try {
            response.Receive(1000);
            EXPECT_STREQ(row.error, "");
        } catch (const EFrameError& e) {
            EXPECT_EQ(StringToUtf8(e.Message()).substr(0, std::strlen(row.error)), row.error);
            EXPECT_STRNE(row.error, "");
        }
    }
}

// Against the loopback server: every shape pushed while the client waits, then the response; the
// connection stays and takes the next request.
TEST(PushedMidRequest, TheConnectionHandsThemOnAndKeepsGoing) {
    for (const PushedShape& shape : Shapes()) {
        SCOPED_TRACE(shape.name);
        TTestProtocolServer server(TTestServerMode::Plain);
        server.On(u"/keepalive", [&](const TTestRequest& r) {
            TTestAnswer a = TTestAnswer::Success({{u"N", r.Param(u"N")}});
            a.attachments = {Bytes("attached")};
            if (r.Param(u"N").AsString() == u"1") {
                // In two pieces, the second one late, so the client is already waiting.
                const std::size_t half = shape.pushed.size() / 2;
                a.pushBefore = {{shape.pushed.substr(0, half), 50ms},
                                {shape.pushed.substr(half), 100ms}};
            }
            return a;
        });
        LoggingClient client(server);
        client->Connect();
        for (const char16_t* n : {u"1", u"2"}) {
            TSocketRequest request(client->GetTCPSocket(), nullptr);
            TSocketResponse response(client->GetTCPSocket(), nullptr);
            request.SetRequestID(rqKeepalive);
            request.AddParam(u"N", Variant(n));
            ASSERT_TRUE(client->PostRequest(&request, &response));
            EXPECT_EQ(response.Result(u"N").AsString(), n);
            EXPECT_EQ(response.GetData()->Get(0)->GetStream()->ReadToEnd(), Bytes("attached"));
            client.Note(Format("response %s", {String(n)}));
        }
        std::vector<String> expected;
        for (const std::string& json : shape.expected) {
            auto message = Make<TServerMessage>();
            message->FromString(Utf8ToString(json));
            expected.push_back(Format("message %u %s", {message->Type(), message->Message()}));
        }
        expected.push_back(u"response 1");
        expected.push_back(u"response 2");
        EXPECT_EQ(client.Log(), expected);
        EXPECT_EQ(server.Server().Accepted(), 1);  // never dropped
    }
}

// A message cut short with the response frame right behind it: the frame's length begins with a
// control byte, which no JSON holds, so the scan stops there instead of running on into the
// frame and waiting for a closing brace (or the frame) that has already gone by.
TEST(PushedMidRequest, AMessageCutShortAheadOfTheFrameFailsAtOnce) {
    const struct {
        const char* name;
        std::string cut;
    } rows[] = {
        {"InAString", R"({"_type":100002,"_message":"hel)"},
        {"AfterANumber", R"({"_type":1000)"},
        {"InANestedObject", R"({"_type":100002,"_params":[{"name":"A")"},
        {"AfterAnEscape", R"({"_type":100002,"_message":"a\)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto [near, far] = TMemoryChannel::MakePair();
        far->WriteAll(row.cut + Block(kResponseJson));
        TSocketResponse response(near.get(), nullptr);
        std::vector<std::string> handed;
        response.SetPushedMessageHandler([&](const std::string& json) { handed.push_back(json); });
        try {
            response.Receive(1000);
            ADD_FAILURE() << "received";
        } catch (const EFrameError& e) {
            EXPECT_EQ(e.Message(),
                      u"A message from the server holds the control byte 00: it was cut short, "
                      u"or is no JSON");
        }
        EXPECT_TRUE(handed.empty());
    }
}

// Against the loopback server: a pushed message that cannot be read means the stream is out of
// step. While a response is awaited, the request fails as a lost connection (it is not sent
// again); the connection is dropped and the next request goes out on a new one.
TEST(PushedMidRequest, AMessageThatCannotBeReadDropsTheConnectionAndFailsTheRequest) {
    const struct {
        const char* name;
        std::string pushed;
    } rows[] = {
        {"CutShort", R"({"_type":100002,"_message":"cu)"},
        {"NoJson", R"({"_type":100002 "_message":"x"})"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TTestProtocolServer server(TTestServerMode::Plain);
        server.On(u"/keepalive", [&](const TTestRequest& r) {
            TTestAnswer a = TTestAnswer::Success({{u"N", r.Param(u"N")}});
            if (r.Param(u"N").AsString() == u"1") a.pushBefore = {{row.pushed, 0ms}};
            return a;
        });
        LoggingClient client(server);
        client->Connect();
        // A response that never comes would fail as a time-out, not as a lost connection.
        const std::int32_t saved = GetSocketTransferTimeout();
        SetSocketTransferTimeout(3000);
        try {
            client.KeepAlive(u"1");
            ADD_FAILURE() << "answered";
        } catch (const ESocketError& e) {
            EXPECT_EQ(e.Kind(), TSocketErrorKind::Disconnected) << StringToUtf8(e.Message());
        }
        EXPECT_FALSE(client->GetConnected());
        const String second = client.KeepAlive(u"2");
        SetSocketTransferTimeout(saved);
        EXPECT_EQ(second, u"2");
        std::vector<String> sent;
        for (const TTestRequest& r : server.Requests()) sent.push_back(r.Param(u"N").AsString());
        EXPECT_EQ(sent, (std::vector<String>{u"1", u"2"}));
        EXPECT_EQ(server.Server().Accepted(), 2);
    }
}

// The same found before a request is sent: the connection is dropped, and the request goes out
// on a new one.
TEST(PushedMidRequest, AMessageThatCannotBeReadBetweenRequestsDropsTheConnection) {
    TTestProtocolServer server(TTestServerMode::Plain);
    server.On(u"/keepalive", [&](const TTestRequest& r) {
        TTestAnswer a = TTestAnswer::Success({{u"N", r.Param(u"N")}});
        if (r.Param(u"N").AsString() == u"1") a.pushWithAnswer = R"({"_type":100002 "x":1})";
        return a;
    });
    LoggingClient client(server);
    WarningTrap trap;
    client->Connect();
    for (const char16_t* n : {u"1", u"2"}) EXPECT_EQ(client.KeepAlive(n), n);
    EXPECT_EQ(server.Server().Accepted(), 2);
    const std::vector<String> warnings = trap.Warnings();
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find(u"a message from the server could not be read"), String::npos)
        << StringToUtf8(warnings[0]);
}

// Against the loopback server: a whole JSON object whose members are not what a message holds
// was delimited whole, so the stream is in step. It is dropped with a warning, the message behind
// it is handed on, and the request waiting (or about to go out) is answered on the same
// connection, whether the object came while the response was awaited or between requests.
TEST(PushedMidRequest, AWholeMessageOfTheWrongShapeIsDroppedWithAWarning) {
    const struct {
        const char* name;
        std::string pushed;
    } rows[] = {
        {"TypeAsText", R"({"_type":"x","_message":"m"})"},
        {"TypeAsFraction", R"({"_type":100002.0,"_message":"m"})"},
    };
    const std::string good = R"({"_type":100002,"_message":"after"})";
    for (const auto& row : rows) {
        for (const bool awaited : {true, false}) {
            SCOPED_TRACE(std::string(row.name) + (awaited ? " awaited" : " between"));
            TTestProtocolServer server(TTestServerMode::Plain);
            server.On(u"/keepalive", [&](const TTestRequest& r) {
                TTestAnswer a = TTestAnswer::Success({{u"N", r.Param(u"N")}});
                if (r.Param(u"N").AsString() == u"1") {
                    if (awaited)
                        a.pushBefore = {{row.pushed + good, 0ms}};
                    else
                        a.pushWithAnswer = row.pushed + good;
                }
                return a;
            });
            LoggingClient client(server);
            WarningTrap trap;
            client->Connect();
            for (const char16_t* n : {u"1", u"2"}) {
                try {
                    EXPECT_EQ(client.KeepAlive(n), n);
                } catch (const Exception& e) {
                    ADD_FAILURE() << StringToUtf8(e.Message());
                }
            }
            EXPECT_EQ(server.Server().Accepted(), 1);  // never dropped
            EXPECT_EQ(server.Requests().size(), 2u);
            const std::vector<String> warnings = trap.Warnings();
            ASSERT_EQ(warnings.size(), 1u);
            EXPECT_EQ(warnings[0].rfind(u"A message from the server could not be read: ", 0), 0u)
                << StringToUtf8(warnings[0]);
            EXPECT_EQ(client.Log(), (std::vector<String>{u"message 100002 after"}));
        }
    }
}

}  // namespace
}  // namespace qz
