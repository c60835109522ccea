// Response frames at their edges: an error answer that carries attachments, a frame cut at every
// point on its way over TLS, and attachments whose announced sizes are not their own. Each frame
// is read whole, every attachment as its block says, and the stream stays in step for the next.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "Common/Foundation/Core/BaseError.h"
#include "Common/Foundation/Core/Stream.h"
#include "Common/Model/Parameters.h"
#include "Communication/LargeDataList.h"
#include "Communication/MemoryChannel.h"
#include "Communication/SocketClientConnection.h"
#include "Communication/SocketRequest.h"
#include "Communication/SocketRequestIds.h"
#include "Communication/SocketResponse.h"
#include "tests/support/Patience.h"
#include "tests/support/ScratchKnownServers.h"
#include "tests/support/TestProtocolServer.h"
#include "tests/transport/FrameBytes.h"

namespace qz {
namespace {

using namespace std::chrono_literals;
using test::TTestAnswer;
using test::TTestProtocolServer;
using test::TTestRequest;
using test::TTestServerMode;

using test::Be32;
using test::Block;

Bytes Pattern(std::size_t n, int seed) {
    Bytes out(n, '\0');
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>((i * 7 + seed) % 256);
    return out;
}

// Above the size up to which a received attachment stays in memory.
constexpr std::size_t kLarge = 300000;

// A frame that follows the one under test: it must be read as itself.
const Bytes kNextFrame = Block(R"({"tid":9,"results":[{"name":"success","value":true}]})");

void ExpectTheNextFrame(TMemoryChannel& client) {
    TSocketResponse next(&client, nullptr);
    next.Receive(1000);
    EXPECT_EQ(next.TTransferBase::GetTransactionID(), 9);
    EXPECT_TRUE(next.Result(u"success").AsBool());
    EXPECT_FALSE(client.HasBufferedInput());
}

TEST(FrameEdges, AnErrorAnswerCarryingAttachmentsIsReadWholeAndTheStreamStaysInStep) {
    const std::string error =
        R"("results":[{"name":"success","value":false},)"
        R"({"name":"error","value":"ExceptionClass=EServerError\r\nDescription=No such class"}])";
    struct Case {
        const char* what;
        std::vector<Bytes> attachments;
    } cases[] = {
        {"none", {}},
        {"one", {Bytes("abc")}},
        {"an empty one between two", {Bytes("first"), Bytes(), Bytes("3rd")}},
        {"one past the memory switch", {Pattern(kLarge, 1), Bytes("x")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string descriptors;
        Bytes blocks;
        for (const Bytes& a : c.attachments) {
            descriptors += (descriptors.empty() ? "" : ",") + std::string(R"({"size":)") +
                           std::to_string(a.size()) + "}";
            blocks += Block(a);
        }
        const std::string json = "{\"tid\":4," + error +
                                 (c.attachments.empty() ? "" : ",\"data\":[" + descriptors + "]") +
                                 "}";
        auto pair = TMemoryChannel::MakePair();
        pair.second->WriteAll(Block(json) + blocks + kNextFrame);
        {
            TSocketResponse response(pair.first.get(), nullptr);
            response.Receive(1000);
            EXPECT_FALSE(response.Result(u"success").AsBool());
            EXPECT_EQ(response.Result(u"error").AsString(),
                      u"ExceptionClass=EServerError\r\nDescription=No such class");
            ASSERT_EQ(response.GetData()->Count(), static_cast<std::int32_t>(c.attachments.size()));
            for (std::size_t i = 0; i < c.attachments.size(); ++i)
                EXPECT_EQ(
                    response.GetData()->Get(static_cast<std::int32_t>(i))->GetStream()->ReadToEnd(),
                    c.attachments[i])
                    << i;
        }
        ExpectTheNextFrame(*pair.first);
    }
}

TSocketClientConnectionOptions FastOptions(TTestServerMode mode) {
    TSocketClientConnectionOptions options;
    options.socket.useTls = mode != TTestServerMode::Plain;
    // Each client trusts on first use in a file of its own: a shared one (the user's among them)
    // holds ports of earlier test servers to their keys.
    options.socket.knownServers = test::ScratchKnownServers();
    options.socket.connectTimeout = test::Patience(30s);
    options.socket.handshakeTimeout = test::Patience(30s);
    options.socket.writeTimeout = test::Patience(30s);
    options.handshakeAnswerTimeout = test::Patience(30s);
    options.messageTailTimeout = 2000ms;
    return options;
}

std::unique_ptr<TSocketClientConnection> Client(const TTestProtocolServer& server) {
    auto client = std::make_unique<TSocketClientConnection>(FastOptions(server.Mode()));
    client->SetHost(u"127.0.0.1");
    client->SetPort(server.Port());
    client->SetApplicationType(u"quor.vane.cmd");
    return client;
}

// Over a real connection the error is raised as the class it names, and the attachments that
// came with it are consumed: the next request on the same connection is answered as itself.
TEST(FrameEdges, AnErrorAnswerCarryingAttachmentsLeavesTheConnectionUsable) {
    for (const TTestServerMode mode : {TTestServerMode::Tls, TTestServerMode::Plain}) {
        SCOPED_TRACE(mode == TTestServerMode::Tls ? "TLS" : "plain");
        TTestProtocolServer server(mode);
        server.On(u"/record/read", [](const TTestRequest&) {
            TTestAnswer a = TTestAnswer::Error(u"EServerError", 42, u"No such class");
            a.attachments = {Bytes("abc"), Bytes(), Pattern(kLarge, 2)};
            return a;
        });
        server.On(u"/keepalive", [](const TTestRequest&) {
            TTestAnswer a = TTestAnswer::Success({{u"N", Variant(std::int32_t(5))}});
            a.attachments = {Bytes("after")};
            return a;
        });
        auto client = Client(server);
        client->Connect();
        for (int round = 0; round < 2; ++round) {
            try {
                client->PostRequest(rqRecordRead, nullptr, nullptr, nullptr, false, 0);
                ADD_FAILURE() << "no error";
            } catch (const EServerError& e) {
                EXPECT_EQ(e.Message(), u"No such class");
                EXPECT_EQ(e.ErrorCode(), u"42");
            }
            TSocketRequest request(client->GetTCPSocket(), nullptr);
            TSocketResponse response(client->GetTCPSocket(), nullptr);
            request.SetRequestID(rqKeepalive);
            EXPECT_TRUE(client->PostRequest(&request, &response));
            EXPECT_EQ(response.Result(u"N").AsInt64(), 5);
            ASSERT_EQ(response.GetData()->Count(), 1);
            EXPECT_EQ(response.GetData()->Get(0)->GetStream()->ReadToEnd(), Bytes("after"));
        }
        EXPECT_EQ(server.Server().Accepted(), 1);
        EXPECT_TRUE(server.Failures().empty());
    }
}

// The server writes each answer in two pieces, a short pause between them, cut after every byte
// of a small frame in turn and at chosen points of one with an attachment past the memory
// switch: whatever the TLS records and reads make of the cut, the client reads the same frame.
TEST(FrameEdges, AFrameCutAtAnyPointOverTlsIsReadWhole) {
    struct Shape {
        const char* what;
        std::vector<Bytes> attachments;
        bool everyPoint;  // else only the points listed below
    } shapes[] = {
        {"small, three attachments", {Bytes("abc"), Bytes(), Bytes("0123456789")}, true},
        {"an attachment past the memory switch", {Bytes("head"), Pattern(kLarge, 3)}, false},
    };
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.what);
        std::atomic<std::size_t> cut{0};
        TTestProtocolServer server(TTestServerMode::Tls);
        server.On(u"/keepalive", [&](const TTestRequest&) {
            TTestAnswer a = TTestAnswer::Success(
                {{u"TEXT", Variant(String(u"r\u00e9sum\u00e9 \U0001F600"))}, {u"N", Variant(7)}});
            a.attachments = shape.attachments;
            a.splitAt = cut.load();
            a.splitDelay = 2ms;
            return a;
        });
        auto client = Client(server);
        client->Connect();
        auto exchange = [&](std::size_t at) {
            SCOPED_TRACE("cut after " + std::to_string(at) + " bytes");
            cut = at;
            TSocketRequest request(client->GetTCPSocket(), nullptr);
            TSocketResponse response(client->GetTCPSocket(), nullptr);
            request.SetRequestID(rqKeepalive);
            EXPECT_TRUE(client->PostRequest(&request, &response));
            EXPECT_EQ(response.Result(u"TEXT").AsString(), u"r\u00e9sum\u00e9 \U0001F600");
            EXPECT_EQ(response.Result(u"N").AsInt64(), 7);
            EXPECT_EQ(response.GetData()->Count(),
                      static_cast<std::int32_t>(shape.attachments.size()));
            for (std::size_t i = 0; i < shape.attachments.size(); ++i)
                EXPECT_EQ(
                    response.GetData()->Get(static_cast<std::int32_t>(i))->GetStream()->ReadToEnd(),
                    shape.attachments[i])
                    << i;
            // The frame's length on the wire: its blocks and a length before each.
            return static_cast<std::size_t>(response.GetSize()) +
                   4 * (1 + shape.attachments.size());
        };
        const std::size_t frame = exchange(0);
        std::vector<std::size_t> points;
        if (shape.everyPoint) {
            for (std::size_t at = 1; at < frame; ++at) points.push_back(at);
        } else {
            const std::size_t json = frame - 4 * 3 - 4 - kLarge;
            points = {1,
                      3,
                      4 + json,
                      4 + json + 4 + 2,
                      4 + json + 4 + 4 + 2,
                      4 + json + 4 + 4 + 4 + 1,
                      4 + json + 4 + 4 + 4 + kLarge / 2,
                      frame - 1};
        }
        for (const std::size_t at : points) exchange(at);
        EXPECT_EQ(server.Server().Accepted(), 1);
        EXPECT_EQ(server.Requests().size(), points.size() + 1);
        EXPECT_TRUE(server.Failures().empty());
    }
}

// A block's own length says how many bytes an attachment has; the sizes announced in "data" only
// choose where the bytes wait (memory or a temporary file). Sizes announced in the wrong order
// neither cut nor pad an attachment, nor put the stream out of step.
TEST(FrameEdges, AttachmentsWhoseAnnouncedSizesAreSwappedArriveAsTheirBlocksSay) {
    const Bytes large = Pattern(kLarge, 4);
    struct Case {
        const char* what;
        const char* descriptors;
        std::vector<Bytes> blocks;
        std::vector<bool> inFile;
    } cases[] = {
        {"two small ones",
         R"([{"size":7},{"size":3}])",
         {Bytes("abc"), Bytes("1234567")},
         {false, false}},
        {"announced large, arrives small; announced small, arrives large",
         R"([{"size":300000},{"size":5}])",
         {Bytes("small"), large},
         {true, true}},
        {"the large one first",
         R"([{"size":5},{"size":300000}])",
         {large, Bytes("small")},
         {true, true}},
        {"typed: memory announced large, file announced small",
         R"([{"type":"memory","size":300000},{"type":"file","size":5}])",
         {Bytes("small"), large},
         {false, true}},
        {"one of three empty, sizes rotated",
         R"([{"size":0},{"size":3},{"size":4}])",
         {Bytes("abcd"), Bytes(), Bytes("xyz")},
         {false, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes bytes = Block(std::string(R"({"tid":3,"data":)") + c.descriptors + "}");
        for (const Bytes& b : c.blocks) bytes += Block(b);
        auto pair = TMemoryChannel::MakePair();
        pair.second->WriteAll(bytes + kNextFrame);
        {
            TSocketResponse response(pair.first.get(), nullptr);
            response.Receive(1000);
            ASSERT_EQ(response.GetData()->Count(), static_cast<std::int32_t>(c.blocks.size()));
            for (std::size_t i = 0; i < c.blocks.size(); ++i) {
                SCOPED_TRACE(i);
                TLargeData* item = response.GetData()->Get(static_cast<std::int32_t>(i));
                EXPECT_EQ(dynamic_cast<TFileStream*>(item->GetStream()) != nullptr, c.inFile[i]);
                EXPECT_EQ(item->GetStream()->Size(), static_cast<std::int64_t>(c.blocks[i].size()));
                EXPECT_EQ(item->GetStream()->ReadToEnd(), c.blocks[i]);
            }
        }
        ExpectTheNextFrame(*pair.first);
    }
}

}  // namespace
}  // namespace qz
