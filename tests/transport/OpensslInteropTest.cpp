// Interoperability with a TLS peer that nobody here wrote: the openssl command-line tool,
// run as a child process on loopback ports.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "Communication/SocketClient.h"
#include "Communication/SocketError.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Patience.h"
#include "tests/support/ScratchKnownServers.h"
#include "tests/support/TestCertificate.h"
#include "tests/support/TestServer.h"

namespace qz {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A folder of its own under the temporary folder, removed with everything in it at the end.
class TempDir {
  public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "qz-interop-XXXXXX").string();
        // mkdtemp replaces the X's in place, so it needs the string's own writable buffer;
        // afterwards the pattern holds the name of the folder made.
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    fs::path Write(const std::string& name, const std::string& text) const {
        const fs::path p = path_ / name;
        // The unnamed stream closes at the end of the statement, so the text is flushed before
        // another process opens the path.
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }

  private:
    fs::path path_;
};

TEST(OpensslInterop, OpensslServerAcceptsOurTlsClient) {
    const auto cert = test::MakeSelfSignedCertificate();
    // Declared ahead of the child process, so the folder with the certificate and key is removed
    // only after the child object is gone.
    TempDir dir;
    const auto certFile = dir.Write("cert.pem", cert.certificatePem);
    const auto keyFile = dir.Write("key.pem", cert.privateKeyPem);
    // -rev: the server answers every line with the line reversed; -accept port 0 makes it
    // pick a free port and print it.
    test::TChildProcess server({"openssl", "s_server", "-accept", "127.0.0.1:0", "-tls1_3", "-cert",
                                certFile.string(), "-key", keyFile.string(), "-rev", "-naccept",
                                "1"});
    const std::string accept = "ACCEPT 127.0.0.1:";
    ASSERT_TRUE(server.WaitForOutput(accept, 10000ms)) << server.Output();
    const std::size_t at = server.Output().find(accept) + accept.size();
    ASSERT_TRUE(server.WaitForOutput("\n", 1000ms));
    // atoi stops at the first character that is no digit and gives 0 when there is none, which the
    // next check turns into a failure.
    const int port = std::atoi(server.Output().c_str() + at);
    ASSERT_GT(port, 0) << server.Output();

    TSocketClientOptions options;
    options.connectTimeout = test::Patience(30s);
    options.handshakeTimeout = test::Patience(30s);
    options.knownServers = test::ScratchKnownServers();
    TSocketClient client(options);
    client.SetHost(u"127.0.0.1");
    client.SetPort(port);
    client.Connect(TTlsFallback::Forbidden);
    EXPECT_TRUE(client.Encrypted());
    EXPECT_EQ(client.Stream()->TlsVersion(), u"TLSv1.3");

    // The newline completes the line for the server and keeps its place at the end of the answer:
    // 14 characters reversed plus the newline make the 15 bytes read back.
    client.WriteAll("hello quorvane\n");
    EXPECT_EQ(ReadBytes(client, 15, 10000ms), "enavrouq olleh\n");
    client.Disconnect();
    // With -naccept 1 the server ends after a single connection, so the client has to disconnect
    // before this wait; its exit also comes before the search of its output below.
    EXPECT_EQ(server.Wait(10000ms), std::optional<int>(0)) << server.Output();
    EXPECT_NE(server.Output().find("Protocol version: TLSv1.3"), std::string::npos)
        << server.Output();
}

TEST(OpensslInterop, OpensslClientCompletesAHandshakeWithTheTestServer) {
    // The lock and the text are declared before the server, whose handler refers to both, so they
    // are destroyed after it.
    std::mutex lock;
    std::string received;
    test::TTestServer server(test::TTestServerMode::Tls, [&](TSocketStream& s) {
        s.WriteAll("greetings from the test server\n");
        // The line may arrive in several pieces, so they are joined until the newline shows up.
        Bytes line;
        while (line.find('\n') == Bytes::npos) line += s.ReadAvailable(10000ms);
        std::lock_guard<std::mutex> guard(lock);
        received = line;
    });
    // -ign_eof keeps the session open when the tool's standard input ends, leaving the close to
    // the server's side.
    test::TChildProcess client({"openssl", "s_client", "-connect",
                                "127.0.0.1:" + std::to_string(server.Port()), "-tls1_3",
                                "-servername", "localhost", "-ign_eof"});
    ASSERT_TRUE(client.WaitForOutput("greetings from the test server", 10000ms)) << client.Output();
    client.Write("ping from openssl\n");
    // The handler stores the line as its last step, so its end is awaited before the text is
    // compared.
    ASSERT_TRUE(server.WaitFinished(1, 10000ms));
    client.CloseInput();
    EXPECT_EQ(client.Wait(10000ms), std::optional<int>(0)) << client.Output();
    EXPECT_NE(client.Output().find("New, TLSv1.3"), std::string::npos) << client.Output();
    {
        std::lock_guard<std::mutex> guard(lock);
        EXPECT_EQ(received, "ping from openssl\n");
    }
    // The streamed text is evaluated only when the check fails, so element 0 is not touched while
    // the list is empty.
    EXPECT_TRUE(server.Failures().empty()) << server.Failures()[0];
}

}  // namespace
}  // namespace qz
