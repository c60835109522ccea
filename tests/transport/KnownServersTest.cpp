// Trust on first use: the file of known servers, and connections held to it against loopback
// servers that come and go on one port with keys of their own, or without TLS.
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>

#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/Format.h"
#include "Common/Foundation/Interfaces/IData.h"
#include "Common/Foundation/Runtime/Environment.h"
#include "Communication/ClientSession.h"
#include "Communication/KnownServers.h"
#include "Communication/SocketClientConnection.h"
#include "Communication/SocketError.h"
#include "Communication/SocketRequestIds.h"
#include "Communication/TransportWarning.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FifoReader.h"
#include "tests/support/Patience.h"
#include "tests/support/ScratchKnownServers.h"
#include "tests/support/TestCertificate.h"
#include "tests/support/TestProtocolServer.h"
#include "tests/transport/WarningTrap.h"

namespace qz {
namespace {

using namespace std::chrono_literals;
using test::TTestAnswer;
using test::TTestCertificate;
using test::TTestProtocolOptions;
using test::TTestProtocolServer;
using test::TTestRequest;
using test::TTestServerMode;
using test::WarningTrap;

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

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// A folder of its own under the temporary folder, removed with everything in it.
class ScratchDir {
  public:
    ScratchDir() {
        path_ = std::filesystem::path(StringToUtf8(test::ScratchKnownServers()) + "-dir");
        std::filesystem::create_directories(path_);
    }
    ~ScratchDir() { std::filesystem::remove_all(path_); }
    const std::filesystem::path& Path() const { return path_; }
    String operator/(const std::string& name) const {
        return Utf8ToString((path_ / name).string());
    }

  private:
    std::filesystem::path path_;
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

// A line written by hand before the first connection names its server in whatever spelling
// hosts compare equal in: found for the endpoint the client presents, and never doubled by the
// line the client would add.
TEST(KnownServers, AHandWrittenLineNamesItsServerAsHostsCompare) {
    const std::string key = "SHA256:" + std::string(64, 'A');
    const struct {
        const char* written;   // the line's first word
        const char16_t* host;  // as the user gave it to the client
        int port;
        bool found;
    } rows[] = {
        {"records.example.org:4000", u"records.example.org", 4000, true},
        {"Records.Example.ORG:4000", u"records.example.org", 4000, true},
        {"records.example.org.:4000", u"records.example.org", 4000, true},
        {"RECORDS.example.org.:4000", u"Records.Example.Org.", 4000, true},
        {"records.example.org:4000", u"records.example.org.", 4000, true},
        {"records.example.org:04000", u"records.example.org", 4000, true},
        {"::1:4000", u"::1", 4000, true},
        {"[::1]:4000", u"::1", 4000, true},
        {"::1:4000", u"[::1]", 4000, true},
        {"[0:0:0:0:0:0:0:1]:4000", u"::1", 4000, true},
        {"FE80::A:4000", u"fe80::a", 4000, true},
        {"[fe80:0::000a]:4000", u"[FE80::A]", 4000, true},
        {"records.example.org:4001", u"records.example.org", 4000, false},
        {"records.example.org.uk:4000", u"records.example.org", 4000, false},
        {"localhost:4000", u"127.0.0.1", 4000, false},  // names are not resolved
        {"::1:4000", u"::2", 4000, false},
        {"[::1]:4000", u"::1:4000", 4000, false},  // another address, not a port
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.written) + " for " + StringToUtf8(row.host));
        const String path = test::ScratchKnownServers();
        const std::string text = "# put in by hand\n" + std::string(row.written) + " " + key + "\n";
        WriteFile(path, text);
        TKnownServers known(path);
        const String endpoint = KnownServerEndpoint(row.host, row.port);
        const std::optional<TKnownServer> entry = known.Find(endpoint);
        ASSERT_EQ(entry.has_value(), row.found);
        const std::pair<TKnownServer, bool> written =
            known.RememberIfNew(endpoint, u"SHA256:" + String(64, u'B'));
        EXPECT_EQ(written.second, !row.found);
        if (row.found) {
            EXPECT_EQ(entry->line, 2);
            EXPECT_EQ(StringToUtf8(entry->fingerprint), key);
            EXPECT_EQ(written.first.line, 2);
            EXPECT_EQ(StringToUtf8(written.first.fingerprint), key);
            EXPECT_EQ(ReadFile(path), text);
        } else {
            EXPECT_EQ(written.first.line, 3);
        }
    }
}

// Lines that cannot be read are named, in file order, with the word that fails; the others,
// blank lines and comments are not.
TEST(KnownServers, LinesThatCannotBeReadAreNamed) {
    const std::string key = " SHA256:" + std::string(64, 'c');
    const String path = test::ScratchKnownServers();
    WriteFile(path,
              "# comment\n"  // 1
              "\n"           // 2
              "records.example.org" +
                  key +
                  "\n"  // 3: no port
                  "records.example.org:" +
                  key +
                  "\n"  // 4: an empty port
                  "records.example.org:0" +
                  key +
                  "\n"  // 5
                  "records.example.org:65536" +
                  key +
                  "\n"  // 6
                  "records.example.org:4x" +
                  key +
                  "\n"  // 7
                  "[::1:4000" +
                  key +
                  "\n"  // 8: unclosed
                  "[records.example.org]:4000" +
                  key +
                  "\n"  // 9: no IPv6 address
                  ":4000" +
                  key +
                  "\n"                                     // 10: no host
                  "records.example.org:4000 SHA256:ABC\n"  // 11: a short fingerprint
                  "records.example.org:4001\n"             // 12: no fingerprint
                  "records.example.org:65535" +
                  key +
                  "\n"  // 13: readable
                  "[::1]:1" +
                  key + "\n");  // 14: readable
    std::vector<TUnreadableLine> unreadable;
    const std::optional<TKnownServer> entry =
        TKnownServers(path).Find(KnownServerEndpoint(u"records.example.org", 4000), &unreadable);
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->line, 11);  // held to it: a fingerprint that is none is another key
    std::vector<std::pair<int, TUnreadablePart>> got;
    for (const TUnreadableLine& line : unreadable) got.emplace_back(line.line, line.part);
    constexpr auto kEndpoint = TUnreadablePart::upEndpoint;
    constexpr auto kFingerprint = TUnreadablePart::upFingerprint;
    const std::vector<std::pair<int, TUnreadablePart>> expected = {
        {3, kEndpoint}, {4, kEndpoint}, {5, kEndpoint},  {6, kEndpoint},     {7, kEndpoint},
        {8, kEndpoint}, {9, kEndpoint}, {10, kEndpoint}, {11, kFingerprint}, {12, kFingerprint},
    };
    EXPECT_EQ(got, expected);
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

TEST(KnownServers, FingerprintsAreTheSameInEitherLetterCase) {
    const struct {
        const char16_t* a;
        const char16_t* b;
        bool same;
    } rows[] = {
        {u"SHA256:5C0BAF", u"SHA256:5C0BAF", true}, {u"SHA256:5c0baf", u"SHA256:5C0BAF", true},
        {u"sha256:5c0BaF", u"SHA256:5C0BAF", true}, {u"SHA256:5C0BAE", u"SHA256:5C0BAF", false},
        {u"SHA256:5C0BA", u"SHA256:5C0BAF", false}, {u"5C0BAF", u"SHA256:5C0BAF", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(StringToUtf8(row.a));
        EXPECT_EQ(SameFingerprint(row.a, row.b), row.same);
        EXPECT_EQ(SameFingerprint(row.b, row.a), row.same);
    }
}

// Something other than a regular file where the file should be. A FIFO is the trap: reading it
// as a file waits for a writer that never comes.
TEST(KnownServers, AFileThatIsNoRegularFileFailsTheCheckWithoutWaiting) {
    ScratchDir dir;
    const String fifo = dir / "known_servers";
    ASSERT_EQ(::mkfifo(StringToUtf8(fifo).c_str(), 0600), 0);
    const String link = dir / "link";
    std::filesystem::create_symlink("known_servers", StringToUtf8(link));
    for (const String& path : {fifo, link}) {
        SCOPED_TRACE(StringToUtf8(path));
        for (bool writing : {false, true}) {
            const test::TFifoReaderOutcome outcome = test::RunFifoReader(StringToUtf8(fifo), [&] {
                TKnownServers known(path);
                if (writing)
                    known.RememberIfNew(u"a:1", u"SHA256:AA");
                else
                    known.Find(u"a:1");
            });
            EXPECT_FALSE(outcome.waited);
            try {
                if (outcome.raised) std::rethrow_exception(outcome.raised);
                ADD_FAILURE() << "no error";
            } catch (const ESocketFailed& e) {
                EXPECT_EQ(e.Message(), u"The file of known servers \"" + path +
                                           u"\" cannot be read: it is not a regular file");
            }
        }
        struct stat info {};
        ASSERT_EQ(::stat(StringToUtf8(fifo).c_str(), &info), 0);
        EXPECT_TRUE(S_ISFIFO(info.st_mode));  // left as it was
    }
}

// A file kept elsewhere and linked into place (by a dotfile manager, say) stays linked: the line
// goes into the link's final target, and the link is not replaced by a file of its own.
TEST(KnownServers, ALinkedFileIsWrittenThroughToItsTarget) {
    const struct {
        const char* name;
        std::vector<std::pair<std::string, std::string>> links;  // (link, what it points to)
        std::string target;                                      // relative to the folder
        bool targetExists;
    } rows[] = {
        {"Relative", {{"known_servers", "store/known"}}, "store/known", true},
        {"Absolute", {{"known_servers", "<dir>/store/known"}}, "store/known", true},
        {"Chain", {{"known_servers", "second"}, {"second", "store/known"}}, "store/known", true},
        {"RelativeToTheLinksOwnFolder",
         {{"known_servers", "store/link"}, {"store/link", "known"}},
         "store/known",
         true},
        {"TargetNotYetThere", {{"known_servers", "store/known"}}, "store/known", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ScratchDir dir;
        std::filesystem::create_directories(dir.Path() / "store");
        const String target = dir / row.target;
        if (row.targetExists) WriteFile(target, "# mine\na:1 SHA256:AA\n");
        for (const auto& [link, to] : row.links) {
            std::string pointsTo = to;
            if (pointsTo.rfind("<dir>", 0) == 0) pointsTo = dir.Path().string() + to.substr(5);
            std::filesystem::create_symlink(pointsTo, dir.Path() / link);
        }
        const String path = dir / "known_servers";
        TKnownServers known(path);
        const auto [entry, added] = known.RememberIfNew(u"b:2", u"SHA256:BB");
        EXPECT_TRUE(added);
        EXPECT_EQ(entry.line, row.targetExists ? 3 : 1);
        known.Remember(u"a:1", u"SHA256:A2");
        for (const auto& link : row.links) {
            EXPECT_TRUE(std::filesystem::is_symlink(dir.Path() / link.first)) << link.first;
        }
        EXPECT_EQ(ReadFile(target), row.targetExists ? "# mine\na:1 SHA256:A2\nb:2 SHA256:BB\n"
                                                     : "b:2 SHA256:BB\na:1 SHA256:A2\n");
        EXPECT_EQ(known.Find(u"b:2")->line, row.targetExists ? 3 : 1);
    }
}

TEST(KnownServers, ALinkThatLeadsRoundInACircleCannotBeRead) {
    ScratchDir dir;
    std::filesystem::create_symlink("b", dir.Path() / "a");
    std::filesystem::create_symlink("a", dir.Path() / "b");
    TKnownServers known(dir / "a");
    for (bool writing : {false, true}) {
        try {
            if (writing)
                known.RememberIfNew(u"a:1", u"SHA256:AA");
            else
                known.Find(u"a:1");
            ADD_FAILURE() << "no error";
        } catch (const ESocketFailed& e) {
            EXPECT_NE(e.Message().find(u"cannot be read"), String::npos)
                << StringToUtf8(e.Message());
        }
    }
}

TEST(KnownServers, AddingOnlyWhatIsNewKeepsALineAnotherProgramWrote) {
    const String path = test::ScratchKnownServers();
    WriteFile(path, "a:1 SHA256:aa\n");
    TKnownServers known(path);
    const auto [entry, added] = known.RememberIfNew(u"a:1", u"SHA256:BB");
    EXPECT_FALSE(added);
    EXPECT_EQ(entry.fingerprint, u"SHA256:aa");
    EXPECT_EQ(entry.line, 1);
    EXPECT_EQ(ReadFile(path), "a:1 SHA256:aa\n");
}

// Programs that each meet a server of their own at the same moment: each reads the file, adds
// its line and replaces the file, all at once. Without a lock between them the last rename
// wins and the lines of the others are lost.
TEST(KnownServers, ProgramsAddingAtOnceLoseNoLine) {
    constexpr int kPrograms = 16;
    const String path = test::ScratchKnownServers();
    std::vector<std::unique_ptr<test::TChildProcess>> programs;
    std::set<std::string> expected;
    for (int i = 0; i < kPrograms; ++i) {
        const std::string endpoint = "server-" + std::to_string(i) + ":4000";
        const std::string fingerprint = "SHA256:" + std::string(64, "0123456789ABCDEF"[i]);
        expected.insert(endpoint + " " + fingerprint);
        programs.push_back(std::make_unique<test::TChildProcess>(std::vector<std::string>{
            QZ_KNOWN_SERVERS_WRITER, StringToUtf8(path), endpoint, fingerprint}));
    }
    // Every program waits for the end of its input: they are let go together.
    for (auto& program : programs) program->CloseInput();
    for (auto& program : programs) {
        EXPECT_EQ(program->Wait(test::Patience(std::chrono::seconds(60))), 0) << program->Output();
        EXPECT_EQ(program->Output(), "added\n");
    }
    std::istringstream text(ReadFile(path));
    std::set<std::string> lines;
    std::string line;
    int count = 0;
    while (std::getline(text, line)) {
        lines.insert(line);
        ++count;
    }
    EXPECT_EQ(count, kPrograms);
    EXPECT_EQ(lines, expected);
    ::unlink((StringToUtf8(path) + ".lock").c_str());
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
TSocketClientConnectionOptions ConnectionOptions(const String& file) {
    TSocketClientConnectionOptions connection;
    connection.socket.connectTimeout = test::Patience(30s);
    connection.socket.handshakeTimeout = test::Patience(30s);
    connection.handshakeAnswerTimeout = test::Patience(30s);
    connection.socket.knownServers = file;
    return connection;
}

// A client of the server on this machine's `port`, holding servers to the keys of `file`.
std::unique_ptr<TSocketClientConnection> ClientOf(const String& file, int port,
                                                  const String& host = u"127.0.0.1") {
    auto client = std::make_unique<TSocketClientConnection>(ConnectionOptions(file));
    client->SetHost(host);
    client->SetPort(port);
    return client;
}

// Connects and sends one keep-alive: "" when it went through, else the message of what the
// client raised.
String ConnectAndKeepAlive(TSocketClientConnection& client) {
    try {
        client.Connect();
        EXPECT_TRUE(client.PostRequest(rqKeepalive, nullptr, nullptr, nullptr, false, 0));
        return u"";
    } catch (const Exception& e) {
        return e.Message();
    }
}

// A server that answers keep-alives, with `key` as its TLS key, on `port` (0: a free one).
std::unique_ptr<TTestProtocolServer> KeepaliveServer(const TTestCertificate& key,
                                                     TTestServerMode mode = TTestServerMode::Tls,
                                                     int port = 0) {
    TTestProtocolOptions options;
    options.server.port = port;
    options.server.certificate = key;
    auto server = std::make_unique<TTestProtocolServer>(mode, options);
    server->On(u"/keepalive", [](const TTestRequest&) { return TTestAnswer::Success(); });
    return server;
}

void RunScenario(const Scenario& scenario) {
    const TTestCertificate keys[] = {test::MakeSelfSignedCertificate(),
                                     test::MakeSelfSignedCertificate()};
    const String file = test::ScratchKnownServers();
    int port = 0;
    for (std::size_t i = 0; i < scenario.steps.size(); ++i) {
        const Step& step = scenario.steps[i];
        SCOPED_TRACE(Format("step %d", {static_cast<int>(i)}).c_str());
        const std::unique_ptr<TTestProtocolServer> server =
            KeepaliveServer(keys[step.key], step.mode, port);
        port = server->Port();
        const std::string before = ReadFile(file);

        const std::unique_ptr<TSocketClientConnection> client = ClientOf(file, port);
        WarningTrap warnings;
        const String error = ConnectAndKeepAlive(*client);
        const String endpoint = Format("127.0.0.1:%d", {port});
        const std::string line = StringToUtf8(endpoint) + " " + FingerprintOf(keys[step.key]);
        switch (step.outcome) {
            case Outcome::Tls:
                EXPECT_EQ(error, u"");
                EXPECT_TRUE(client->GetTCPSocket()->Encrypted());
                EXPECT_EQ(server->Handshakes().size(), 1u);
                // The first TLS connection leaves the line; later ones leave the file alone.
                EXPECT_EQ(ReadFile(file), before.empty() ? line + "\n" : before);
                EXPECT_TRUE(warnings.Warnings().empty());
                // The first one also says so, with what to compare; later ones say nothing.
                if (before.empty()) {
                    ASSERT_EQ(warnings.Notices().size(), 1u);
                    EXPECT_EQ(StringToUtf8(warnings.Notices()[0]),
                              "The server " + StringToUtf8(endpoint) +
                                  " is met over TLS for the first time: its key " +
                                  FingerprintOf(keys[step.key]) +
                                  " is trusted as it comes and kept in line 1 of \"" +
                                  StringToUtf8(file) +
                                  "\". Compare it with the fingerprint the server's "
                                  "administrator publishes; if they differ, remove that line: "
                                  "another machine may have posed as the server.");
                } else {
                    EXPECT_TRUE(warnings.Notices().empty());
                }
                break;
            case Outcome::Plain:
                EXPECT_EQ(error, u"");
                EXPECT_FALSE(client->GetTCPSocket()->Encrypted());
                // The server counts the refused hello once it has drained the client's bytes,
                // which may be after the client, answered with junk, has gone on in plain TCP.
                EXPECT_TRUE(
                    test::Eventually([&] { return server->Server().ClientHellosRefused() >= 1; }));
                EXPECT_EQ(server->Server().ClientHellosRefused(), 1);
                EXPECT_EQ(ReadFile(file), before);
                ASSERT_EQ(warnings.Warnings().size(), 1u);
                EXPECT_NE(warnings.Warnings()[0].find(u"without encryption"), String::npos);
                EXPECT_TRUE(warnings.Notices().empty());
                break;
            case Outcome::KeyRefused:
            case Outcome::PlainRefused: {
                const std::string text = StringToUtf8(error);
                EXPECT_EQ(text.rfind("Server '127.0.0.1' is not accessable!\r\n", 0), 0u) << text;
                // Nothing was sent: the server never saw the connection-info handshake.
                EXPECT_TRUE(server->Handshakes().empty());
                EXPECT_EQ(server->Server().Accepted(), 1);  // no second try in plain TCP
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

// A line written by hand from a tool that prints the digits in lower case is the same key.
TEST(KnownServers, AKeyWrittenInEitherLetterCaseIsTheServersKey) {
    const TTestCertificate key = test::MakeSelfSignedCertificate();
    const std::string fingerprint = FingerprintOf(key);
    const std::string digits = fingerprint.substr(7);
    for (const std::string& written :
         {fingerprint, "SHA256:" + Lower(digits), Lower(fingerprint),
          "SHA256:" + Lower(digits.substr(0, 32)) + digits.substr(32)}) {
        SCOPED_TRACE(written);
        const std::unique_ptr<TTestProtocolServer> server = KeepaliveServer(key);
        const String file = test::ScratchKnownServers();
        const std::string text =
            "127.0.0.1:" + std::to_string(server->Port()) + " " + written + "\n";
        WriteFile(file, text);
        const std::unique_ptr<TSocketClientConnection> client = ClientOf(file, server->Port());
        WarningTrap warnings;
        EXPECT_EQ(ConnectAndKeepAlive(*client), u"");
        EXPECT_TRUE(client->GetTCPSocket()->Encrypted());
        EXPECT_EQ(ReadFile(file), text);
        EXPECT_TRUE(warnings.Warnings().empty());
        EXPECT_TRUE(warnings.Notices().empty());
    }
}

// The recipe of KnownServers.md for a line written before the first connection, run as a user
// would run it on the server's certificate: openssl prints the digits in lower case.
TEST(KnownServers, TheDocumentedLineForACertificateIsTheServersKey) {
    const TTestCertificate key = test::MakeSelfSignedCertificate();
    ScratchDir dir;
    WriteFile(dir / "cert.pem", key.certificatePem);
    const std::unique_ptr<TTestProtocolServer> server = KeepaliveServer(key);
    const std::string endpoint = "127.0.0.1:" + std::to_string(server->Port());
    test::TChildProcess recipe(
        {"sh", "-c",
         "cd '" + dir.Path().string() + "' && printf '%s SHA256:%s\\n' " + endpoint +
             " \"$(openssl x509 -in cert.pem -pubkey -noout | openssl pkey -pubin -outform DER | "
             "openssl dgst -sha256 -r | cut -d' ' -f1)\""});
    recipe.CloseInput();
    ASSERT_EQ(recipe.Wait(10000ms), 0) << recipe.Output();
    const std::string line = recipe.Output();
    ASSERT_EQ(line, endpoint + " SHA256:" + Lower(FingerprintOf(key).substr(7)) + "\n");

    const String file = dir / "known_servers";
    WriteFile(file, line);
    const std::unique_ptr<TSocketClientConnection> client = ClientOf(file, server->Port());
    WarningTrap warnings;
    EXPECT_EQ(ConnectAndKeepAlive(*client), u"");
    EXPECT_EQ(ReadFile(file), line);
    EXPECT_TRUE(warnings.Notices().empty());
}

// A pin written by hand before the first connection, in another spelling of the host the user
// connects with, holds the server to its key: the same key goes on without a second line, another
// key is refused before anything is sent.
TEST(KnownServers, AHandWrittenPinHoldsTheServerWhateverItsSpelling) {
    const TTestCertificate keys[] = {test::MakeSelfSignedCertificate(),
                                     test::MakeSelfSignedCertificate()};
    const struct {
        const char* host;  // the line's, before ":port"
        int key;           // the key the server presents; the line holds key 0
        bool refused;
    } rows[] = {
        {"localhost", 0, false}, {"LOCALHOST", 0, false}, {"LocalHost.", 0, false},
        {"localhost", 1, true},  {"LOCALHOST", 1, true},  {"localhost.", 1, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.host) + " key " + std::to_string(row.key));
        const std::unique_ptr<TTestProtocolServer> server = KeepaliveServer(keys[row.key]);
        const String file = test::ScratchKnownServers();
        const std::string text = std::string(row.host) + ":" + std::to_string(server->Port()) +
                                 " " + FingerprintOf(keys[0]) + "\n";
        WriteFile(file, text);
        const std::unique_ptr<TSocketClientConnection> client =
            ClientOf(file, server->Port(), u"localhost");
        WarningTrap warnings;
        const String error = ConnectAndKeepAlive(*client);
        EXPECT_EQ(ReadFile(file), text);
        EXPECT_TRUE(warnings.Warnings().empty());
        EXPECT_TRUE(warnings.Notices().empty());
        if (row.refused) {
            EXPECT_NE(error.find(u"remove line 1 of"), String::npos) << StringToUtf8(error);
            EXPECT_TRUE(server->Handshakes().empty());
        } else {
            EXPECT_EQ(error, u"");
            EXPECT_EQ(server->Handshakes().size(), 1u);
        }
    }
}

// A line that cannot be read is named on standard error at the connection that reads the file;
// the connection itself goes on by the other lines.
TEST(KnownServers, AConnectionNamesTheLinesItCannotRead) {
    const TTestCertificate key = test::MakeSelfSignedCertificate();
    const std::unique_ptr<TTestProtocolServer> server = KeepaliveServer(key);
    const String file = test::ScratchKnownServers();
    const std::string port = std::to_string(server->Port());
    const std::string text =
        "# pinned by hand\n"
        "127.0.0.1 " +
        FingerprintOf(key) +
        "\n"
        "127.0.0.1:" +
        port + " " + FingerprintOf(key) +
        "\n"
        "[127.0.0.1]:" +
        port + " " + FingerprintOf(key) +
        "\n"
        "other.example.org:4000 SHA256:0123\n";
    WriteFile(file, text);
    const std::unique_ptr<TSocketClientConnection> client = ClientOf(file, server->Port());
    WarningTrap warnings;
    EXPECT_EQ(ConnectAndKeepAlive(*client), u"");
    EXPECT_EQ(ReadFile(file), text);
    EXPECT_TRUE(warnings.Notices().empty());
    const std::string named =
        "of the file of known servers \"" + StringToUtf8(file) + "\" cannot be read: ";
    const std::vector<std::string> expected = {
        "Line 2 " + named +
            "its first word is no host and port (\"host:port\", \"[IPv6 "
            "address]:port\"), so it holds no server to a key",
        "Line 4 " + named +
            "its first word is no host and port (\"host:port\", \"[IPv6 "
            "address]:port\"), so it holds no server to a key",
        "Line 5 " + named +
            "its second word is no fingerprint (\"SHA256:\" and 64 "
            "hexadecimal digits), so its server is refused until the line is "
            "mended",
    };
    std::vector<std::string> got;
    for (const String& w : warnings.Warnings()) got.push_back(StringToUtf8(w));
    EXPECT_EQ(got, expected);
}

TEST(KnownServers, AFifoAsTheFileFailsTheConnectionAndNamesIt) {
    TTestProtocolServer server(TTestServerMode::Tls);
    const String file = test::ScratchKnownServers();
    ASSERT_EQ(::mkfifo(StringToUtf8(file).c_str(), 0600), 0);
    const std::unique_ptr<TSocketClientConnection> client = ClientOf(file, server.Port());
    const test::TFifoReaderOutcome outcome =
        test::RunFifoReader(StringToUtf8(file), [&] { client->Connect(); });
    EXPECT_FALSE(outcome.waited);
    try {
        if (outcome.raised) std::rethrow_exception(outcome.raised);
        ADD_FAILURE() << "connected";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(),
                  u"Server '127.0.0.1' is not accessable!\r\nThe file of known "
                  u"servers \"" +
                      file + u"\" cannot be read: it is not a regular file");
    }
    EXPECT_TRUE(server.Handshakes().empty());
}

// A login redirected from a server that does not speak TLS to another one: the fall-back to plain
// TCP belonged to the first server; the second is met with TLS and held to the file.
TEST(KnownServers, ARedirectedLoginMeetsItsTargetWithTlsAndTheFile) {
    const TTestCertificate keys[] = {test::MakeSelfSignedCertificate(),
                                     test::MakeSelfSignedCertificate()};
    enum class Known { No, SameKey, OtherKey };
    for (const Known known : {Known::No, Known::SameKey, Known::OtherKey}) {
        SCOPED_TRACE(static_cast<int>(known));
        TTestProtocolOptions targetOptions;
        targetOptions.server.certificate = keys[0];
        TTestProtocolServer target(TTestServerMode::Tls, targetOptions);
        target.On(u"/login", [](const TTestRequest&) {
            TTestAnswer a = TTestAnswer::Success({{u"loginSuccess", Variant(true)}});
            return a;
        });
        const String targetSystem = u"127.0.0.1:" + Ascii(std::to_string(target.Port()));
        TTestProtocolServer first(TTestServerMode::PlainJunkOnClientHello);
        first.On(u"/login", [&](const TTestRequest&) {
            return TTestAnswer::Success({{u"loginRedirect", Variant(targetSystem)}});
        });

        const String file = test::ScratchKnownServers();
        const std::string targetEndpoint = "127.0.0.1:" + std::to_string(target.Port());
        std::string before;
        if (known != Known::No) {
            before =
                targetEndpoint + " " + FingerprintOf(keys[known == Known::SameKey ? 0 : 1]) + "\n";
            WriteFile(file, before);
        }
        auto session = Make<TClientSession>(ConnectionOptions(file));
        WarningTrap warnings;
        String error;
        try {
            session->GranteeLogin(u"127.0.0.1:" + Ascii(std::to_string(first.Port())), u"bob",
                                  u"pw", u"pc", u"app");
        } catch (const Exception& e) {
            error = e.Message();
        }
        EXPECT_EQ(first.Requests().size(), 1u);  // the first server was reached in plain TCP
        ASSERT_EQ(warnings.Warnings().size(), 1u);
        EXPECT_NE(warnings.Warnings()[0].find(u"without encryption"), String::npos);
        if (known == Known::OtherKey) {
            EXPECT_NE(StringToUtf8(error).find("presented the key " + FingerprintOf(keys[0])),
                      std::string::npos)
                << StringToUtf8(error);
            EXPECT_TRUE(target.Handshakes().empty());  // nothing was sent to it
            EXPECT_EQ(ReadFile(file), before);
            continue;
        }
        EXPECT_EQ(error, u"");
        EXPECT_TRUE(session->Connection().GetTCPSocket()->Encrypted());
        EXPECT_FALSE(session->Connection().GetTCPSocket()->FellBackToPlain());
        EXPECT_EQ(target.Requests().size(), 1u);
        EXPECT_EQ(target.Server().ClientHellosRefused(), 0);
        EXPECT_EQ(ReadFile(file), known == Known::No
                                      ? targetEndpoint + " " + FingerprintOf(keys[0]) + "\n"
                                      : before);
        EXPECT_EQ(warnings.Notices().size(), known == Known::No ? 1u : 0u);
    }
}

}  // namespace
}  // namespace qz
