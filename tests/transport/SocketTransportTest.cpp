#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "Common/Foundation/Core/Format.h"
#include "Communication/SocketClient.h"
#include "Communication/SocketError.h"
#include "Communication/TransportWarning.h"
#include "tests/support/Patience.h"
#include "tests/support/ScratchKnownServers.h"
#include "tests/support/TestServer.h"
#include "tests/transport/WarningTrap.h"

namespace qz {
namespace {

using namespace std::chrono_literals;
using test::TTestServer;
using test::TTestServerMode;
using test::WarningTrap;

// The ceiling of a wait for what the peer sends or does: a thread of this test, which a busy
// machine may leave unscheduled for a while.
const TTimeout kPatient = test::Patience(30s);

// Echoes every byte back until the client closes.
void Echo(TSocketStream& s) {
    for (;;) {
        Bytes got;
        try {
            got = s.ReadAvailable(kPatient);
        } catch (const ESocketDisconnected&) {
            return;
        }
        if (got.empty()) return;  // client idle for too long
        s.WriteAll(got);
    }
}

TSocketClientOptions FastOptions(bool useTls) {
    TSocketClientOptions o;
    o.useTls = useTls;
    o.knownServers = test::ScratchKnownServers();
    o.connectTimeout = test::Patience(30s);
    o.handshakeTimeout = test::Patience(30s);
    o.writeTimeout = test::Patience(30s);
    return o;
}

std::unique_ptr<TSocketClient> ClientFor(const TTestServer& server, bool useTls) {
    auto client = Make<TSocketClient>(FastOptions(useTls));
    client->SetHost(u"127.0.0.1");
    client->SetPort(server.Port());
    return client;
}

template <class Fn>
TSocketErrorKind KindOf(Fn&& fn) {
    try {
        fn();
    } catch (const ESocketError& e) {
        return e.Kind();
    }
    ADD_FAILURE() << "no transport error raised";
    return TSocketErrorKind::Failed;
}

struct ModeCase {
    const char* name;
    TTestServerMode mode;
    bool clientWantsTls;
    bool encrypted;  // what the connection ends up with
    bool fallsBack;  // the client gave up TLS on the way
};

class SocketModes : public ::testing::TestWithParam<ModeCase> {};

TEST_P(SocketModes, EchoesBytesBothWaysAndAMegabyteInPiecesArrivesWhole) {
    const ModeCase& c = GetParam();
    WarningTrap warnings;
    TTestServer server(c.mode, Echo);
    auto client = ClientFor(server, c.clientWantsTls);

    client->Connect();
    EXPECT_EQ(client->Encrypted(), c.encrypted);
    EXPECT_EQ(client->FellBackToPlain(), c.fallsBack);
    EXPECT_EQ(client->Stream()->TlsVersion(), c.encrypted ? u"TLSv1.3" : u"");
    EXPECT_TRUE(client->Connected());

    const Bytes small("\0hello\xFF\r\n", 10);
    client->WriteAll(small);
    EXPECT_EQ(ReadBytes(*client, small.size(), kPatient), small);

    // 1 MB written in uneven pieces while it is echoed back. What has come back is taken after
    // each piece, so neither side's socket buffers can fill up; reading and writing stay on one
    // thread, as a TLS session cannot be read and written by two threads at once.
    Bytes big(1 << 20, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 131) ^ (i >> 9));
    Bytes echoed;
    for (std::size_t at = 0, piece = 1; at < big.size(); at += piece, piece = piece * 3 % 65521) {
        client->WriteAll(std::string_view(big).substr(at, std::min(piece, big.size() - at)));
        if (client->Connected()) echoed += client->ReadAvailable(0ms);
    }
    echoed += ReadBytes(*client, big.size() - echoed.size(), kPatient);
    EXPECT_TRUE(echoed == big) << "1 MB echo differs";
    EXPECT_FALSE(client->HasBufferedInput());

    // A second connection of the same client keeps what the first one settled on, and a
    // fallback is reported once, when it happens.
    client->Connect();
    EXPECT_EQ(client->Encrypted(), c.encrypted);
    client->WriteAll("again");
    EXPECT_EQ(ReadBytes(*client, 5, kPatient), "again");
    client->Disconnect();

    std::vector<std::string> messages;
    for (const String& w : warnings.Warnings()) messages.push_back(StringToUtf8(w));
    ASSERT_EQ(messages.size(), c.fallsBack ? 1u : 0u);
    if (c.fallsBack) {
        EXPECT_NE(messages[0].find("127.0.0.1:" + std::to_string(server.Port())), std::string::npos)
            << messages[0];
        EXPECT_NE(messages[0].find("without encryption"), std::string::npos) << messages[0];
    }
    EXPECT_EQ(server.ClientHellosRefused(), c.fallsBack ? 1 : 0);
    server.Stop();
    EXPECT_TRUE(server.Failures().empty()) << server.Failures()[0];
}

INSTANTIATE_TEST_SUITE_P(
    Transport, SocketModes,
    ::testing::Values(ModeCase{"Tls", TTestServerMode::Tls, true, true, false},
                      ModeCase{"Plain", TTestServerMode::Plain, false, false, false},
                      ModeCase{"FallbackToPlain", TTestServerMode::PlainClosingOnClientHello, true,
                               false, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SocketClient, FallbackCanBeForbidden) {
    WarningTrap warnings;
    TTestServer server(TTestServerMode::PlainClosingOnClientHello, Echo);
    auto client = ClientFor(server, true);
    EXPECT_EQ(KindOf([&] { client->Connect(TTlsFallback::Forbidden); }), TSocketErrorKind::Failed);
    EXPECT_FALSE(client->FellBackToPlain());
    EXPECT_FALSE(client->Connected());
    EXPECT_TRUE(warnings.Warnings().empty());
}

TEST(SocketClient, HandshakeTimeOutIsNotAFallback) {
    // A plain server that never answers the ClientHello: the handshake runs out of time,
    // which says nothing about TLS support, so the client must not go over to plain TCP.
    TTestServer server(TTestServerMode::Plain, [](TSocketStream& s) {
        try {
            while (s.ReadAvailable(kPatient).size() > 0) {
            }
        } catch (const ESocketDisconnected&) {
        }
    });
    auto client = ClientFor(server, true);
    TSocketClientOptions o = client->Options();
    o.handshakeTimeout = 50ms;
    client->SetOptions(o);
    EXPECT_EQ(KindOf([&] { client->Connect(); }), TSocketErrorKind::TimedOut);
    EXPECT_FALSE(client->FellBackToPlain());
}

struct EndCase {
    const char* name;
    TTestServerMode mode;
    bool useTls;
};

class StreamEnds : public ::testing::TestWithParam<EndCase> {};

TEST_P(StreamEnds, ReadTimesOutThenReportsDisconnectedAfterThePeerCloses) {
    const EndCase& c = GetParam();
    std::atomic<bool> release{false};
    TTestServer server(c.mode, [&](TSocketStream& s) {
        // Say nothing until told, then send three bytes and close.
        while (!release.load()) std::this_thread::sleep_for(1ms);
        s.WriteAll("bye");
    });
    auto client = ClientFor(server, c.useTls);
    client->Connect();

    char buf[4];
    EXPECT_EQ(KindOf([&] { client->ReadExact(buf, 1, 30ms); }), TSocketErrorKind::TimedOut);
    EXPECT_EQ(client->ReadAvailable(10ms), "");  // nothing yet, and no failure
    EXPECT_TRUE(client->Connected());
    EXPECT_FALSE(client->HasBufferedInput());

    release.store(true);
    ASSERT_TRUE(server.WaitFinished(1, kPatient));
    // IsOpen() asks nothing of the socket: the end is not known until a read meets it.
    EXPECT_TRUE(client->IsOpen());
    // The peer has sent and closed: Connected() pulls the bytes in and reports the end, and
    // the bytes stay readable.
    EXPECT_TRUE(test::Eventually([&] { return !client->Connected(); }));
    EXPECT_FALSE(client->IsOpen());
    EXPECT_TRUE(client->HasBufferedInput());
    EXPECT_EQ(ReadBytes(*client, 3, 0ms), "bye");
    EXPECT_EQ(KindOf([&] { client->ReadExact(buf, 1, 1000ms); }), TSocketErrorKind::Disconnected);
    EXPECT_EQ(KindOf([&] { client->ReadAvailable(1000ms); }), TSocketErrorKind::Disconnected);
    EXPECT_TRUE(server.Failures().empty()) << server.Failures()[0];
}

TEST_P(StreamEnds, ReadOfAPartBlockReportsDisconnectedWhenThePeerCloses) {
    const EndCase& c = GetParam();
    TTestServer server(c.mode, [](TSocketStream& s) { s.WriteAll("part"); });
    auto client = ClientFor(server, c.useTls);
    client->Connect();
    char buf[100];
    EXPECT_EQ(KindOf([&] { client->ReadExact(buf, sizeof buf, kPatient); }),
              TSocketErrorKind::Disconnected);
}

TEST_P(StreamEnds, WriteToAClosedPeerReportsDisconnected) {
    const EndCase& c = GetParam();
    TTestServer server(c.mode, [](TSocketStream&) {});
    auto client = ClientFor(server, c.useTls);
    client->Connect();
    ASSERT_TRUE(server.WaitFinished(1, kPatient));
    // The first writes may still be taken by the local socket; the reset the peer answers
    // with must surface as a dropped connection soon after.
    const Bytes block(64 * 1024, 'x');
    EXPECT_EQ(KindOf([&] {
                  for (int i = 0; i < 1000; ++i) {
                      client->WriteAll(block);
                      std::this_thread::sleep_for(1ms);
                  }
              }),
              TSocketErrorKind::Disconnected);
}

// A read with nothing buffered waits for the peer in the read itself, each time up to its own
// limit: a short limit runs out (not sooner), a later read with a longer one gets what the peer
// sends meanwhile.
TEST_P(StreamEnds, WaitingReadsKeepEachTheirOwnLimit) {
    const EndCase& c = GetParam();
    std::atomic<bool> release{false};
    TTestServer server(c.mode, [&](TSocketStream& s) {
        while (!release.load()) std::this_thread::sleep_for(1ms);
        s.WriteAll("xy");
        char b;
        s.ReadExact(&b, 1, kPatient);  // stays until the client has read
    });
    auto client = ClientFor(server, c.useTls);
    client->Connect();
    char buf[2];
    for (const TTimeout limit : {40ms, 15ms}) {
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(KindOf([&] { client->ReadExact(buf, 1, limit); }), TSocketErrorKind::TimedOut);
        EXPECT_GE(std::chrono::steady_clock::now() - started, limit - 2ms) << limit.count();
    }
    std::thread releaser([&] {
        std::this_thread::sleep_for(30ms);
        release.store(true);
    });
    client->ReadExact(buf, 2, kPatient);
    releaser.join();
    EXPECT_EQ(std::string(buf, 2), "xy");
    client->WriteAll("k");
    ASSERT_TRUE(server.WaitFinished(1, kPatient));
    EXPECT_TRUE(server.Failures().empty()) << server.Failures()[0];
}

// Abort() from another thread ends a read that waits in the socket, with or without a limit of
// its own; the reason given is the abort, not the end of input the shut-down socket shows.
TEST_P(StreamEnds, AbortFromAnotherThreadEndsAWaitingRead) {
    const EndCase& c = GetParam();
    for (const TTimeout limit : {kWaitForever, TTimeout(kPatient)}) {
        SCOPED_TRACE(limit.count());
        std::atomic<bool> done{false};
        TTestServer server(c.mode, [&](TSocketStream&) {
            while (!done.load()) std::this_thread::sleep_for(1ms);
        });
        auto client = ClientFor(server, c.useTls);
        client->Connect();
        std::thread aborter([&] {
            std::this_thread::sleep_for(20ms);
            client->Stream()->Abort();
        });
        TSocketErrorKind kind = TSocketErrorKind::Failed;
        std::string message;
        try {
            char b;
            client->ReadExact(&b, 1, limit);
            ADD_FAILURE() << "the read returned";
        } catch (const ESocketError& e) {
            kind = e.Kind();
            message = StringToUtf8(e.Message());
        }
        aborter.join();
        done.store(true);
        EXPECT_EQ(kind, TSocketErrorKind::Disconnected);
        EXPECT_NE(message.find("connection aborted"), std::string::npos) << message;
        EXPECT_FALSE(client->Connected());
    }
}

INSTANTIATE_TEST_SUITE_P(Transport, StreamEnds,
                         ::testing::Values(EndCase{"Tls", TTestServerMode::Tls, true},
                                           EndCase{"Plain", TTestServerMode::Plain, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A loopback port with nobody listening on it.
int ClosedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

TEST(SocketClient, ConnectFailuresAreFailedKindAndNameTheServer) {
    struct Case {
        String host;
        int port;
        const char* expectInMessage;
    } cases[] = {
        {u"127.0.0.1", ClosedPort(), "127.0.0.1:"},
        {u"", 80, "host"},
        {u"127.0.0.1", 0, "Invalid port 0"},
        {u"127.0.0.1", 65536, "Invalid port 65536"},
    };
    for (const auto& c : cases) {
        TSocketClient client(FastOptions(true));
        client.SetHost(c.host);
        client.SetPort(c.port);
        try {
            client.Connect();
            ADD_FAILURE() << "connected to port " << c.port;
        } catch (const ESocketFailed& e) {
            EXPECT_EQ(e.Kind(), TSocketErrorKind::Failed);
            EXPECT_NE(std::string(e.what()).find(c.expectInMessage), std::string::npos) << e.what();
        }
        EXPECT_FALSE(client.Connected());
        EXPECT_FALSE(client.FellBackToPlain());
    }
}

TEST(SocketClient, ConnectTimesOutWhenTheServerDoesNotAnswer) {
    // A listening socket that never accepts, with its queue full: the kernel drops further
    // connection requests, which is what an overloaded or filtered server looks like.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);

    std::vector<std::unique_ptr<TSocketClient>> fillers;
    TSocketClientOptions options = FastOptions(false);
    options.connectTimeout = 100ms;
    bool timedOut = false;
    for (int i = 0; i < 8 && !timedOut; ++i) {
        auto client = Make<TSocketClient>(options);
        client->SetHost(u"127.0.0.1");
        client->SetPort(ntohs(addr.sin_port));
        try {
            client->Connect();
            fillers.push_back(std::move(client));  // queued; the next one may not be
        } catch (const ESocketError& e) {
            EXPECT_EQ(e.Kind(), TSocketErrorKind::TimedOut) << e.what();
            EXPECT_NE(std::string(e.what()).find("timed out after 100 ms"), std::string::npos)
                << e.what();
            timedOut = true;
        }
    }
    EXPECT_TRUE(timedOut);
    EXPECT_LE(fillers.size(), 2u);
    ::close(listener);
}

TEST(SocketClient, WithoutAConnectionReadsAndWritesReportDisconnected) {
    TSocketClient client;
    char b;
    EXPECT_FALSE(client.Connected());
    EXPECT_FALSE(client.IsOpen());
    EXPECT_FALSE(client.HasBufferedInput());
    EXPECT_EQ(KindOf([&] { client.ReadExact(&b, 1, 0ms); }), TSocketErrorKind::Disconnected);
    EXPECT_EQ(KindOf([&] { client.WriteAll("x"); }), TSocketErrorKind::Disconnected);
}

TEST(TestServer, StopsByItselfAtTheEndOfItsLifetime) {
    test::TTestServerOptions options;
    options.lifetime = 50ms;
    TTestServer server(
        TTestServerMode::Plain, [](TSocketStream& s) { ReadBytes(s, 1, kWaitForever); }, options);
    auto client = ClientFor(server, false);
    client->Connect();
    // The handler blocked without limit is woken when the lifetime ends ...
    ASSERT_TRUE(server.WaitFinished(1, kPatient));
    ASSERT_EQ(server.Failures().size(), 1u);
    EXPECT_NE(server.Failures()[0].find("ESocketDisconnected"), std::string::npos);
    // ... and the port takes no more connections.
    EXPECT_EQ(KindOf([&] { client->Connect(); }), TSocketErrorKind::Failed);
}

}  // namespace
}  // namespace qz
