// Frames over a real loopback connection (TLS and plain): a request with an uploaded file goes
// to a test server, which reads it with the frame reader and answers with results and a large
// attachment.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "Common/Foundation/Runtime/Environment.h"
#include "Common/Model/Parameters.h"
#include "Communication/SocketClient.h"
#include "Communication/SocketRequest.h"
#include "Communication/SocketRequestIds.h"
#include "Communication/SocketResponse.h"
#include "tests/support/Patience.h"
#include "tests/support/ScratchKnownServers.h"
#include "tests/support/TestServer.h"

namespace qz {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

Bytes Pattern(std::size_t n) {
    Bytes out(n, '\0');
    // Seven and 256 share no factor, so the bytes run through all 256 values before they repeat
    // (0, 7, 14, and at index 37 259 - 256 = 3). Zero bytes and line endings therefore occur in
    // the payload, and a transfer that treated it as text would be noticed.
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>((i * 7) % 256);
    return out;
}

// The parameter picks the transport, so one test body covers both modes.
class FramesOverSockets : public ::testing::TestWithParam<test::TTestServerMode> {};

TEST_P(FramesOverSockets, ARequestAndItsResponseCrossWhole) {
    const Bytes upload = Pattern(100000);
    const Bytes download = Pattern(300000);  // above the switch size: a temporary file
    const String uploadPath = Environment().TemporaryFile(u".upload");
    fs::create_directories(fs::path(StringToUtf8(uploadPath)).parent_path());
    // The unnamed stream closes at the end of this statement, so the whole file is on disk before
    // the request is sent.
    std::ofstream(StringToUtf8(uploadPath), std::ios::binary) << upload;

    Bytes receivedUpload;
    String receivedPath;
    std::int64_t receivedTid = 0;
    // The handler fills the locals above by reference. They are declared before the server and so
    // outlive it, and the test reads them only after WaitFinished.
    test::TTestServer server(GetParam(), [&](TSocketStream& stream) {
        TSocketRequest request(&stream, nullptr);
        request.Receive(5000);
        receivedPath = request.GetRequest();
        receivedTid = request.TTransferBase::GetTransactionID();
        receivedUpload = request.GetData()->Get(0)->GetStream()->ReadToEnd();

        TSocketResponse response(&stream, nullptr);
        // The number is echoed from the request, so the client's check for 12 covers both
        // directions.
        response.SetTransactionID(receivedTid);
        response.SetServerTime(45000.5);
        response.AddResult(u"success", Variant(true));
        response.AddResult(u"ID", Variant(u"DOC-1"));
        TMemoryStream body(download);
        response.GetData()->Add(&body, true);
        response.Send();
    });

    TSocketClientOptions options;
    // Both ends have to agree on TLS, so the client follows the mode the server was started with.
    options.useTls = GetParam() == test::TTestServerMode::Tls;
    options.knownServers = test::ScratchKnownServers();
    options.connectTimeout = test::Patience(30s);
    options.handshakeTimeout = test::Patience(30s);
    options.writeTimeout = test::Patience(30s);
    TSocketClient client(options);
    client.SetHost(u"127.0.0.1");
    client.SetPort(server.Port());
    client.Connect();

    TSocketRequest request(&client, nullptr);
    request.SetRequestID(rqDocumentAdd);
    request.SetTransactionID(12);
    request.AddParam(u"CLS", Variant(u"DOCS"));
    request.GetData()->AddFile(uploadPath, true, false);
    request.Send();

    fs::path tempFile;
    {
        TSocketResponse response(&client, nullptr);
        response.Receive(5000);
        EXPECT_EQ(response.Result(u"ID").AsString(), u"DOC-1");
        EXPECT_EQ(response.TTransferBase::GetTransactionID(), 12);
        EXPECT_DOUBLE_EQ(response.GetServerTime(), 45000.5);
        TLargeData* item = response.GetData()->Get(0);
        EXPECT_TRUE(item->GetEncoded());
        // The path is kept outside the block because the last check on it comes after the response
        // has gone and taken the file with it.
        tempFile = fs::path(StringToUtf8(item->GetFilePath()));
        EXPECT_TRUE(fs::exists(tempFile));
        EXPECT_EQ(item->GetStream()->ReadToEnd(), download);
    }
    EXPECT_FALSE(fs::exists(tempFile));

    // This wait has to come before the checks on the received values, which the handler writes.
    EXPECT_TRUE(server.WaitFinished(1, 5000ms));
    EXPECT_EQ(receivedPath, u"/document/add");
    EXPECT_EQ(receivedTid, 12);
    EXPECT_EQ(receivedUpload, upload);
    EXPECT_TRUE(server.Failures().empty());
    fs::remove(fs::path(StringToUtf8(uploadPath)));
}

INSTANTIATE_TEST_SUITE_P(Transport, FramesOverSockets,
                         ::testing::Values(test::TTestServerMode::Tls,
                                           test::TTestServerMode::Plain),
                         [](const auto& info) {
                             // GoogleTest appends this text to the test's name, so it must differ
                             // for each mode.
                             return info.param == test::TTestServerMode::Tls ? "Tls" : "Plain";
                         });

}  // namespace
}  // namespace qz
