// Trust on first use: the file of known servers, and connections held to it against loopback
// servers that come and go on one port with keys of their own, or without TLS.
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/Format.h"
#include "Common/Foundation/Runtime/Environment.h"
#include "Communication/KnownServers.h"
#include "Communication/SocketClientConnection.h"
#include "Communication/SocketError.h"
#include "Communication/SocketRequestIds.h"
#include "Communication/TransportWarning.h"
#include "tests/support/ScratchKnownServers.h"
#include "tests/support/TestCertificate.h"
#include "tests/support/TestProtocolServer.h"

namespace qz {
namespace {

using namespace std::chrono_literals;
using test::TTestAnswer;
using test::TTestCertificate;
using test::TTestProtocolOptions;
using test::TTestProtocolServer;
using test::TTestRequest;
using test::TTestServerMode;

std::string ReadFile(const String& path) {
    std::ifstream in(StringToUtf8(path), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFile(const String& path, const std::string& text) {
    std::ofstream(StringToUtf8(path), std::ios::binary) << text;
}

// The fingerprint as OpenSSL computes it from the certificate, independent of the client's code:
// SHA-256 over the DER public key, upper-case hexadecimal.
std::string FingerprintOf(const TTestCertificate& certificate) {
    BIO* bio = BIO_new_mem_buf(certificate.certificatePem.data(),
                               static_cast<int>(certificate.certificatePem.size()));
    X509* x509 = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    unsigned char* der = nullptr;
    const int length = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(x509), &der);
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(der, static_cast<std::size_t>(length), digest);
    OPENSSL_free(der);
    X509_free(x509);
    static const char hex[] = "0123456789ABCDEF";
    std::string text = "SHA256:";
    for (unsigned char b : digest) {
        text += hex[b >> 4];
        text += hex[b & 15];
    }
    return text;
}

// Collects warnings of the transport for the life of the object.
class WarningTrap {
  public:
    WarningTrap() {
        previous_ = SetTransportWarningHook([this](const String& m) { warnings_.push_back(m); });
    }
    ~WarningTrap() { SetTransportWarningHook(previous_); }
    const std::vector<String>& Warnings() const { return warnings_; }

  private:
    std::vector<String> warnings_;
    TTransportWarningHook previous_;
};

// ---- the file ----------------------------------------------------------------------------

TEST(KnownServers, EndpointsAreNamedInOneSpelling) {
    const struct {
        const char16_t* host;
        int port;
        const char16_t* endpoint;
    } rows[] = {
        {u"127.0.0.1", 40123, u"127.0.0.1:40123"},
        {u"Records.Example.ORG", 443, u"records.example.org:443"},
        {u"::1", 5, u"[::1]:5"},
        {u"[fe80::1]", 7, u"[fe80::1]:7"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(KnownServerEndpoint(row.host, row.port), row.endpoint);
    }
}

TEST(KnownServers, LinesAreFoundByEndpointAndCountedFromOne) {
    const String path = test::ScratchKnownServers();
    WriteFile(path,
              "# servers met over TLS\n"
              "\n"
              "a:1 SHA256:AA\n"
              "  b:2\tSHA256:BB  \n"
              "a:10 SHA256:CC\n"
              "c:3\n");
    const TKnownServers known(path);
    const struct {
        const char16_t* endpoint;
        const char16_t* fingerprint;  // null: not found
        int line;
    } rows[] = {
        {u"a:1", u"SHA256:AA", 3}, {u"b:2", u"SHA256:BB", 4}, {u"a:10", u"SHA256:CC", 5},
        {u"c:3", u"", 6},          {u"a:", nullptr, 0},       {u"#", nullptr, 0},
        {u"d:4", nullptr, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(StringToUtf8(row.endpoint));
        const std::optional<TKnownServer> entry = known.Find(row.endpoint);
        ASSERT_EQ(entry.has_value(), row.fingerprint != nullptr);
        if (!entry) continue;
        EXPECT_EQ(entry->fingerprint, row.fingerprint);
        EXPECT_EQ(entry->line, row.line);
    }
}

TEST(KnownServers, RememberAddsOrReplacesOneLineAndKeepsTheRest) {
    const String path = test::ScratchKnownServers();
    TKnownServers known(path);
    EXPECT_FALSE(known.Find(u"a:1"));  // no file yet
    known.Remember(u"a:1", u"SHA256:AA");
    known.Remember(u"b:2", u"SHA256:BB");
    EXPECT_EQ(ReadFile(path), "a:1 SHA256:AA\nb:2 SHA256:BB\n");
    WriteFile(path, "# mine\na:1 SHA256:AA\nb:2 SHA256:BB\n");
    known.Remember(u"a:1", u"SHA256:A2");
    EXPECT_EQ(ReadFile(path), "# mine\na:1 SHA256:A2\nb:2 SHA256:BB\n");
}

TEST(KnownServers, AFileThatCannotBeReadFailsTheCheck) {
    // A folder where the file should be: it exists and cannot be read as a file.
    const String path = Environment().TemporaryDir() + u"known_servers-folder";
    ::mkdir(StringToUtf8(path).c_str(), 0700);
    struct Cleanup {
        String path;
        ~Cleanup() { ::rmdir(StringToUtf8(path).c_str()); }
    } cleanup{path};
    try {
        TKnownServers(path).Find(u"a:1");
        FAIL() << "no error";
    } catch (const ESocketFailed& e) {
        EXPECT_NE(e.Message().find(u"cannot be read"), String::npos) << StringToUtf8(e.Message());
    }
}

// ---- connections ---------------------------------------------------------------------------

enum class Outcome {
    Tls,           // connected over TLS, a request answered
    Plain,         // connected in plain TCP after the TLS handshake failed, a request answered
    KeyRefused,    // refused: another key
    PlainRefused,  // refused: a server known to speak TLS did not
};

struct Step {
    TTestServerMode mode;
    int key;  // which certificate a TLS server presents: 0 or 1
    Outcome outcome;
};

struct Scenario {
    const char* name;
    std::vector<Step> steps;
};

// Each step starts a server on the same port (with the given mode and key), connects a new
// client to it with the same file of known servers and checks the outcome.
void RunScenario(const Scenario& scenario) {
    const TTestCertificate keys[] = {test::MakeSelfSignedCertificate(),
                                     test::MakeSelfSignedCertificate()};
    const String file = test::ScratchKnownServers();
    int port = 0;
    for (std::size_t i = 0; i < scenario.steps.size(); ++i) {
        const Step& step = scenario.steps[i];
        SCOPED_TRACE(Format("step %d", {static_cast<int>(i)}).c_str());
        TTestProtocolOptions options;
        options.server.port = port;
        options.server.certificate = keys[step.key];
        TTestProtocolServer server(step.mode, options);
        server.On(u"/keepalive", [](const TTestRequest&) { return TTestAnswer::Success(); });
        port = server.Port();
        const std::string before = ReadFile(file);

        TSocketClientConnectionOptions connection;
        connection.socket.connectTimeout = 5000ms;
        connection.socket.handshakeTimeout = 5000ms;
        connection.handshakeAnswerTimeout = 5000ms;
        connection.socket.knownServers = file;
        TSocketClientConnection client(connection);
        client.SetHost(u"127.0.0.1");
        client.SetPort(port);
        WarningTrap warnings;
        String error;
        try {
            client.Connect();
            EXPECT_TRUE(client.PostRequest(rqKeepalive, nullptr, nullptr, nullptr, false, 0));
        } catch (const Exception& e) {
            error = e.Message();
        }
        const String endpoint = Format("127.0.0.1:%d", {port});
        const std::string line = StringToUtf8(endpoint) + " " + FingerprintOf(keys[step.key]);
        switch (step.outcome) {
            case Outcome::Tls:
                EXPECT_EQ(error, u"");
                EXPECT_TRUE(client.GetTCPSocket()->Encrypted());
                EXPECT_EQ(server.Handshakes().size(), 1u);
                // The first TLS connection leaves the line; later ones leave the file alone.
                EXPECT_EQ(ReadFile(file), before.empty() ? line + "\n" : before);
                EXPECT_TRUE(warnings.Warnings().empty());
                break;
            case Outcome::Plain:
                EXPECT_EQ(error, u"");
                EXPECT_FALSE(client.GetTCPSocket()->Encrypted());
                EXPECT_EQ(server.Server().ClientHellosRefused(), 1);
                EXPECT_EQ(ReadFile(file), before);
                ASSERT_EQ(warnings.Warnings().size(), 1u);
                EXPECT_NE(warnings.Warnings()[0].find(u"without encryption"), String::npos);
                break;
            case Outcome::KeyRefused:
            case Outcome::PlainRefused: {
                const std::string text = StringToUtf8(error);
                EXPECT_EQ(text.rfind("Server '127.0.0.1' is not accessable!\r\n", 0), 0u) << text;
                // Nothing was sent: the server never saw the connection-info handshake.
                EXPECT_TRUE(server.Handshakes().empty());
                EXPECT_EQ(server.Server().Accepted(), 1);  // no second try in plain TCP
                EXPECT_NE(text.find("remove line 1 of \"" + StringToUtf8(file) + "\""),
                          std::string::npos)
                    << text;
                EXPECT_NE(text.find(StringToUtf8(endpoint)), std::string::npos) << text;
                EXPECT_EQ(ReadFile(file), before);
                if (step.outcome == Outcome::KeyRefused) {
                    // Both keys are named: the one presented and the one remembered.
                    EXPECT_NE(text.find("presented the key " + FingerprintOf(keys[step.key])),
                              std::string::npos)
                        << text;
                    EXPECT_NE(text.find(before.substr(before.find(' ') + 1, 71)), std::string::npos)
                        << text;
                } else {
                    EXPECT_NE(text.find("is known to speak TLS"), std::string::npos) << text;
                }
                break;
            }
        }
    }
}

class TrustOnFirstUse : public ::testing::TestWithParam<Scenario> {};

TEST_P(TrustOnFirstUse, ConnectionsAreHeldToTheFirstTlsServer) {
    RunScenario(GetParam());
}

constexpr auto kTls = TTestServerMode::Tls;
constexpr auto kJunk = TTestServerMode::PlainJunkOnClientHello;
constexpr auto kClosing = TTestServerMode::PlainClosingOnClientHello;

INSTANTIATE_TEST_SUITE_P(
    Scenarios, TrustOnFirstUse,
    ::testing::Values(Scenario{"SameKeyAgain", {{kTls, 0, Outcome::Tls}, {kTls, 0, Outcome::Tls}}},
                      Scenario{"OtherKey",
                               {{kTls, 0, Outcome::Tls},
                                {kTls, 1, Outcome::KeyRefused},
                                {kTls, 0, Outcome::Tls}}},
                      Scenario{"JunkForTheClientHello",
                               {{kTls, 0, Outcome::Tls}, {kJunk, 0, Outcome::PlainRefused}}},
                      Scenario{"ClosedAtTheClientHello",
                               {{kTls, 0, Outcome::Tls}, {kClosing, 0, Outcome::PlainRefused}}},
                      Scenario{"NeverSeenWithTls",
                               {{kJunk, 0, Outcome::Plain},
                                {kJunk, 0, Outcome::Plain},
                                {kTls, 1, Outcome::Tls},
                                {kJunk, 0, Outcome::PlainRefused}}}),
    [](const ::testing::TestParamInfo<Scenario>& info) { return info.param.name; });

}  // namespace
}  // namespace qz
