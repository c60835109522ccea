// The debugger endpoint against clients that are not a local DevTools front end: where it
// listens, which requests it serves, how long it waits, how many connections it keeps, and how
// it answers frames that break the protocol.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "Client/Engine/Debugger/v8Debugger.h"
#include "Client/Engine/Debugger/v8DebuggerWebSocketServer.h"
#include "EndpointTestClient.h"

namespace qz::test {
namespace {

// Drives a running Tv8DebuggerWebSocketServer with raw bytes sent through TEndpointClient and
// compares its answers byte for byte. The fixture installs four handlers before the server starts;
// they count connects, upgrades and disconnects and store messages, while the test thread waits
// for them in WaitFor or WaitMessages. A test changes bindings, limits or time-outs first and then
// calls Start, which also learns the port its clients connect to. Free helpers build upgrade
// requests and masked frames, and ask the kernel which addresses listen, how many threads run and
// how much CPU time was used.
struct TClient {};
using TServer = Tv8DebuggerWebSocketServer<TClient>;

// It has neither a body nor a Content-Length, so the tests read until the server closes and
// compare everything that came.
const char kForbidden[] = "HTTP/1.0 403 Forbidden\r\nCache-Control: no-cache\r\n\r\n";

// The Host test finds and replaces the default Host line by its exact text, so the default host
// and the spelling of that line must stay in step with it.
std::string UpgradeRequest(const std::string& host = "127.0.0.1:9222") {
    return "GET /b92494cf-8aeb-42b5-8f3b-fbf715fab555 HTTP/1.1\r\nHost: " + host +
           "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
}
// The accept value belongs to the fixed key in UpgradeRequest; another key there needs another
// value here. Tests read exactly this many bytes, so frames that follow the handshake are left for
// later reads.
const std::string kUpgraded =
    "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n";

// A masked client frame with a short payload.
std::string MaskedFrame(std::uint8_t first, const std::string& payload) {
    // The first byte holds the final bit and the opcode: 0x81 is a whole text message, 0x01 starts
    // a fragmented one, 0x00 continues it and 0x80 ends it; 0x88 is a close and 0x89 a ping.
    std::string f(1, char(first));
    // The length shares its byte with the mask bit, so a payload may have 125 bytes at most: 126
    // and 127 would announce a longer length field. For "beat" the byte is 0x84.
    f += char(0x80 | payload.size());
    const char mask[4] = {0x21, 0x43, 0x65, 0x07};
    f.append(mask, 4);
    // The four mask bytes repeat over the payload, and the same XOR undoes them: '{' is 0x7B and
    // goes out as 0x7B ^ 0x21 = 0x5A.
    for (std::size_t i = 0; i < payload.size(); ++i) f += char(payload[i] ^ mask[i % 4]);
    return f;
}

// Linux keeps one directory per thread in /proc/self/task. The result is 0 when that cannot be
// opened.
std::size_t ThreadCount() {
    std::size_t n = 0;
    if (DIR* d = ::opendir("/proc/self/task")) {
        while (dirent* e = ::readdir(d))
            if (e->d_name[0] != '.') ++n;
        ::closedir(d);
    }
    return n;
}

// CPU time of the whole process so far, every thread included.
double CpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    // User and system time together, with microseconds brought to seconds: 1 s + 2 s and 250000 us
    // + 500000 us give 3.75.
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The local addresses listening on `port` in /proc/net/tcp or tcp6, as the kernel writes them.
std::set<std::string> ListeningOn(const char* table, int port) {
    // A set, so several sockets on one address count once. A table that cannot be opened gives an
    // empty set, because reading its lines fails at once.
    std::set<std::string> out;
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // header
    char hexPort[8];
    // The kernel writes the port as four upper-case hex digits, so 9222 is looked for as "2406".
    std::snprintf(hexPort, sizeof hexPort, "%04X", port);
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        const std::size_t colon = local.rfind(':');
        // State 0A is a listening socket. Without this check the established connections of the
        // test's own clients on the same port would be listed too.
        if (state == "0A" && local.substr(colon + 1) == hexPort) out.insert(local.substr(0, colon));
    }
    return out;
}

// Finds out by binding a socket to ::1, which fails where IPv6 is switched off or its loopback
// address is missing.
bool HasIpv6Loopback() {
    int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
    if (fd < 0) return false;
    // Zeroing also leaves the port 0, so the kernel picks a free one and a port in use cannot make
    // the answer false.
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

// Settings may be changed until Start; each test gets a fresh server with counters at zero.
class DebuggerEndpointLimits : public ::testing::Test {
  protected:
    void SetUp() override {
        server.DefaultPort = 9222;
        // The binding names its own port, so the server listens on a free one and not on
        // DefaultPort.
        server.Bindings = {{"127.0.0.1", kAnyFreePort}};
        server.SetOnConnect([this](std::int32_t) {
            ++connects;
            // All connections share this one client; the tests here tell them apart by counts
            // alone.
            return &client;
        });
        server.SetOnConnectionUpgraded([this](TClient*, std::int32_t) { ++upgrades; });
        server.SetOnMessage([this](TClient*, std::int32_t, const String& m) {
            // The handler and the waiting test thread both use the vector, so it is touched only
            // under the lock.
            std::lock_guard<std::mutex> guard(lock);
            messages.push_back(m);
            changed.notify_all();
        });
        server.SetOnDisconnect([this](TClient*, std::int32_t) { ++disconnects; });
    }
    // Call this after the settings are made. If the server reports no bound port, at(0) throws and
    // the test fails here, not later with port 0.
    void Start() {
        server.SetActive(true);
        port = server.BoundPorts().at(0);
    }
    // Stops the server while the counters, the lock and the messages still exist: members are
    // destroyed in reverse order, so the server, declared first, would go last. It also runs after
    // tests whose start failed.
    void TearDown() override { server.SetActive(false); }

    // Returns a copy of what has come, even when the time runs out with fewer than `count`, so the
    // caller must compare. A time-out of 0 gives the present state.
    std::vector<String> WaitMessages(std::size_t count, int timeoutMs = kAnswerPatienceMs) {
        std::unique_lock<std::mutex> guard(lock);
        // The condition is tested before waiting, so messages that came earlier are not missed.
        changed.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                         [&] { return messages.size() >= count; });
        return messages;
    }
    // Polls every 5 ms and tests the condition at least once. The clock is read only between
    // calls, so a slow condition can run past the limit.
    template <class F>
    static bool WaitFor(F condition, int timeoutMs = kAnswerPatienceMs) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
    // Upgrades a new connection; false when the answer is not the switch.
    bool Upgrade(TEndpointClient& c) {
        c.Send(UpgradeRequest());
        return c.Read(kUpgraded.size()) == kUpgraded;
    }

    TServer server;
    TClient client;
    int port = 0;
    // Atomic because the tests read them without taking the lock.
    std::atomic<int> connects{0}, upgrades{0}, disconnects{0};
    std::mutex lock;
    std::condition_variable changed;
    std::vector<String> messages;  // guarded by lock
};

TEST_F(DebuggerEndpointLimits, ListensOnTheLoopbackAddressesAlone) {
    // With no binding given, the server chooses the loopback addresses itself and takes the port
    // from DefaultPort.
    server.Bindings.clear();
    server.DefaultPort = kAnyFreePort;
    Start();
    const bool v6 = HasIpv6Loopback();
    std::vector<std::string> expected{"127.0.0.1"};
    if (v6) expected.push_back("::1");
    EXPECT_EQ(server.BoundAddresses(), expected);
    const std::vector<int> ports = server.BoundPorts();
    ASSERT_EQ(ports.size(), expected.size());
    for (int p : ports) EXPECT_EQ(p, port);  // one port number on both
    EXPECT_EQ(ListeningOn("/proc/net/tcp", port), (std::set<std::string>{"0100007F"}));
    if (v6) {
        // The address is written as four 32-bit words in the machine's byte order, so the final 1
        // of ::1 appears as 01000000.
        EXPECT_EQ(ListeningOn("/proc/net/tcp6", port),
                  (std::set<std::string>{"00000000000000000000000001000000"}));
    }
    // Both answer.
    TEndpointClient c4(port);
    c4.Send("GET /json/version HTTP/1.1\r\n\r\n");
    EXPECT_EQ(c4.ReadUntil("\r\n"), "HTTP/1.0 200 OK\r\n");
    if (v6) {
        TEndpointClient c6(port, true);
        c6.Send("GET /json/version HTTP/1.1\r\nHost: [::1]:" + std::to_string(port) + "\r\n\r\n");
        EXPECT_EQ(c6.ReadUntil("\r\n"), "HTTP/1.0 200 OK\r\n");
    }
}

TEST_F(DebuggerEndpointLimits, AddressesBeyondLoopbackAreRefused) {
    for (const char* ip : {"0.0.0.0", "::", "127.0.0.2", "192.0.2.1", "::ffff:127.0.0.1", "x"}) {
        SCOPED_TRACE(ip);
        server.Bindings = {{ip, kAnyFreePort}};
        EXPECT_THROW(server.SetActive(true), ETcpBindError);
        // A failed start leaves the server inactive, so the next address can be tried on the same
        // object.
        EXPECT_FALSE(server.Active());
        EXPECT_THROW(Tv8Debugger::SetEndpointBinding(ip, 0), ETcpBindError);
    }
    EXPECT_NO_THROW(Tv8Debugger::SetEndpointBinding("127.0.0.1", 0));
    EXPECT_NO_THROW(Tv8Debugger::SetEndpointBinding("::1", 0));
    // The binding is static and outlives this test, so this last call keeps ::1 with port 0 from
    // staying in force for later tests in the process.
    Tv8Debugger::SetEndpointBinding("", 9222);
}

// The name in Host must match as a whole, in either case, while its port may be any number; a
// request without Host is served. Both Origin rows are refused although their Host is good.
TEST_F(DebuggerEndpointLimits, HostAndOriginDecideWhetherARequestIsServed) {
    Start();
    struct {
        std::string headers;
        bool served;
    } const rows[] = {
        {"Host: localhost:9222\r\n", true},
        {"Host: LOCALHOST\r\n", true},
        {"Host: 127.0.0.1:9333\r\n", true},
        {"Host: [::1]:9222\r\n", true},
        {"", true},
        {"Host: evil.example:9222\r\n", false},
        {"Host: 127.0.0.2\r\n", false},
        {"Host: localhost.evil\r\n", false},
        {"Host: localhost:x\r\n", false},
        {"Host: localhost\r\nOrigin: http://evil.example\r\n", false},
        {"Host: localhost\r\nOrigin: null\r\n", false},
    };
    for (const auto& row : rows) {
        for (const char* path : {"/json/list", "/json/version"}) {
            SCOPED_TRACE(row.headers + path);
            // A refusal closes the connection, so each request gets a new one.
            TEndpointClient c(port);
            c.Send(std::string("GET ") + path + " HTTP/1.1\r\n" + row.headers + "\r\n");
            if (row.served) {
                EXPECT_EQ(c.ReadUntil("\r\n"), "HTTP/1.0 200 OK\r\n");
            } else {
                bool closed = false;
                EXPECT_EQ(c.ReadAll(kAnswerPatienceMs, &closed), kForbidden);
                EXPECT_TRUE(closed);
            }
        }
        // The upgrade is judged the same way.
        SCOPED_TRACE(row.headers + "upgrade");
        TEndpointClient c(port);
        std::string upgrade = UpgradeRequest();
        // The replaced line has 22 characters: 6 for "Host: ", 14 for the address and port, 2 for
        // the line end. Each row brings its own line ends, and the empty row leaves the request
        // without a Host.
        upgrade.replace(upgrade.find("Host: 127.0.0.1:9222\r\n"), 22, row.headers);
        c.Send(upgrade);
        if (row.served) {
            EXPECT_EQ(c.Read(kUpgraded.size()), kUpgraded);
        } else {
            bool closed = false;
            EXPECT_EQ(c.ReadAll(kAnswerPatienceMs, &closed), kForbidden);
            EXPECT_TRUE(closed);
        }
    }
    int servedUpgrades = 0;
    for (const auto& row : rows) servedUpgrades += row.served;
    // The handler may run only after the client has read its answer, so the count is waited for.
    // Five rows are served, which makes five upgrades.
    EXPECT_TRUE(WaitFor([&] { return upgrades == servedUpgrades; }));
}

TEST_F(DebuggerEndpointLimits, RequestInTwoPiecesGetsOneAnswer) {
    Start();
    TEndpointClient c(port);
    // The cut falls inside the name "Host", so the server has to join the pieces before it parses.
    c.Send("GET /json/version HTTP/1.1\r\nHo");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    c.Send("st: localhost\r\n\r\n");
    std::string head = c.ReadUntil("\r\n\r\n");
    EXPECT_EQ(head.substr(0, 17), "HTTP/1.0 200 OK\r\n");
    const std::size_t length = std::stoul(head.substr(head.find("Content-Length: ") + 16));
    // The body is taken off first; whatever the next read finds would be a second answer.
    c.Read(length);
    EXPECT_EQ(c.ReadAll(200), "");  // nothing more: one answer
}

TEST_F(DebuggerEndpointLimits, FrameSentWithTheUpgradeIsDelivered) {
    Start();
    TEndpointClient c(port);
    // Both go out in one send, so the frame can reach the server together with the request head.
    // Bytes beyond the head must be handed to the frame reader or the message is lost.
    c.Send(UpgradeRequest() + MaskedFrame(0x81, "{\"id\":1}"));
    EXPECT_EQ(c.Read(kUpgraded.size()), kUpgraded);
    EXPECT_EQ(WaitMessages(1), std::vector<String>{u"{\"id\":1}"});
}

TEST_F(DebuggerEndpointLimits, PipelinedRequestsAreAnsweredInTurn) {
    Start();
    TEndpointClient c(port);
    c.Send("GET /json/version HTTP/1.1\r\n\r\nGET /nothing HTTP/1.1\r\n\r\n");
    std::string head = c.ReadUntil("\r\n\r\n");
    EXPECT_EQ(head.substr(0, 17), "HTTP/1.0 200 OK\r\n");
    // The first answer has a length and leaves the connection open; its body must be read exactly
    // so that the next read begins at the second answer.
    c.Read(std::stoul(head.substr(head.find("Content-Length: ") + 16)));
    bool closed = false;
    EXPECT_EQ(c.ReadAll(kAnswerPatienceMs, &closed),
              "HTTP/1.0 404 Not Found\r\nCache-Control: no-cache\r\n\r\n");
    EXPECT_TRUE(closed);
}

// These answers carry no Content-Length, so the close is what tells the client that they are
// complete.
TEST_F(DebuggerEndpointLimits, AnswersWithoutBodyEndTheConnection) {
    Start();
    for (const char* path : {"/nothing", "/json/protocol", "/json/new?x"}) {
        SCOPED_TRACE(path);
        TEndpointClient c(port);
        c.Send(std::string("GET ") + path + " HTTP/1.1\r\nHost: localhost:9222\r\n\r\n");
        bool closed = false;
        std::string answer = c.ReadAll(kAnswerPatienceMs, &closed);
        EXPECT_TRUE(answer.rfind("HTTP/1.0 404 ", 0) == 0 || answer.rfind("HTTP/1.0 501 ", 0) == 0);
        EXPECT_TRUE(closed);
    }
}

TEST_F(DebuggerEndpointLimits, OverlongRequestHeadIsClosedUnanswered) {
    Start();
    TEndpointClient c(port);
    // The head never ends in a blank line, and its start adds 28 bytes to the kMaxRequestBytes
    // letters, which puts it over the limit.
    c.Send("GET /json/list HTTP/1.1\r\nX: " + std::string(kMaxRequestBytes, 'a'));
    bool closed = false;
    EXPECT_EQ(c.ReadAll(kAnswerPatienceMs, &closed), "");
    EXPECT_TRUE(closed);
}

TEST_F(DebuggerEndpointLimits, SilentConnectionIsClosedAfterTheRequestTimeOut) {
    // Wide margins both ways, so that a loaded machine's scheduling delays change nothing: each
    // request comes a quarter of the time-out after the last answer, and the last one well past
    // a whole time-out after the connection began.
    const auto timeout = Patience(std::chrono::milliseconds(800));
    server.RequestTimeout = timeout;
    Start();
    TEndpointClient silent(port);
    bool closed = false;
    EXPECT_EQ(silent.ReadAll(kAnswerPatienceMs, &closed), "");
    EXPECT_TRUE(closed);
    // The time-out runs again from each answer.
    const auto began = std::chrono::steady_clock::now();
    TEndpointClient c(port);
    for (int i = 0; i < 6; ++i) {
        // Five pauses of a quarter make one and a quarter time-outs, 1000 ms for a time-out of 800
        // ms.
        if (i > 0) std::this_thread::sleep_for(timeout / 4);
        c.Send("GET /json/version HTTP/1.1\r\n\r\n");
        std::string head = c.ReadUntil("\r\n\r\n");
        ASSERT_EQ(head.substr(0, 17), "HTTP/1.0 200 OK\r\n") << "request " << i;
        c.Read(std::stoul(head.substr(head.find("Content-Length: ") + 16)));
    }
    // Shows that the connection outlived one whole time-out; a limit counted from the connect
    // would have cut it before the last request.
    EXPECT_GT(std::chrono::steady_clock::now() - began, timeout);
    c.ReadAll(kAnswerPatienceMs, &closed);
    EXPECT_TRUE(closed);
}

TEST_F(DebuggerEndpointLimits, UpgradedConnectionIdlesButAFrameMustComeWhole) {
    // Long enough for a busy machine to send its upgrade in time; the frame's limit is twice
    // the request's, so that the cut frame's close comes after the idle one's request limit.
    server.RequestTimeout = Patience(std::chrono::seconds(1));
    server.FrameTimeout = 2 * server.RequestTimeout;
    Start();
    // Upgraded before the partial one, so it has been silent even longer when that one is closed.
    TEndpointClient idle(port);
    ASSERT_TRUE(Upgrade(idle));
    TEndpointClient partial(port);
    ASSERT_TRUE(Upgrade(partial));
    // 0x81 0x85 announces a masked text of five bytes, and only two of the four mask bytes follow.
    partial.Send(std::string("\x81\x85\x01\x02", 4));  // a frame cut inside its mask
    bool closed = false;
    EXPECT_EQ(partial.ReadAll(kAnswerPatienceMs, &closed), "");
    EXPECT_TRUE(closed);
    // Well past both time-outs, the idle one still works.
    idle.Send(MaskedFrame(0x81, "late"));
    EXPECT_EQ(WaitMessages(1), std::vector<String>{u"late"});
    // `closed` is still true from the other connection, so the check below relies on ReadAll
    // clearing it.
    EXPECT_EQ(idle.ReadAll(100, &closed), "");
    EXPECT_FALSE(closed);
}

TEST_F(DebuggerEndpointLimits, ControlFramesAndRefusals) {
    Start();
    // The close codes are big-endian: 0x0BB8 is 3000 and comes back as sent, 0x03EA is 1002 for a
    // broken protocol, 0x03EB is 1003 for a data type not accepted. A length of 2^63 has the top
    // bit set, which RFC 6455 forbids. The stray byte 0x5A has reserved bits set. The pong's
    // literal is split before "beat" because its first letters are hex digits and would join the
    // escape.
    struct {
        const char* name;
        std::string send;
        std::string answer;
        bool closes;
    } const rows[] = {
        {"ping", MaskedFrame(0x89, "beat"),
         "\x8A\x04"
         "beat",
         false},
        {"close", MaskedFrame(0x88, std::string("\x0B\xB8", 2)), "\x88\x02\x0B\xB8", true},
        {"unmasked", std::string("\x81\x02hi", 4), std::string("\x88\x02\x03\xEA", 4), true},
        {"binary", MaskedFrame(0x82, "bin"), std::string("\x88\x02\x03\xEB", 4), true},
        {"length 2^63", std::string("\x81\xFF\x80\x00\x00\x00\x00\x00\x00\x00\x01\x02\x03\x04", 14),
         std::string("\x88\x02\x03\xEA", 4), true},
        {"1 MiB of stray bytes", std::string(1 << 20, '\x5A'), std::string("\x88\x02\x03\xEA", 4),
         true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TEndpointClient c(port);
        ASSERT_TRUE(Upgrade(c));
        try {
            c.Send(row.send);
        } catch (const std::exception&) {
            // The server may close before a flood is all sent; what it answered still counts.
        }
        bool closed = false;
        // A connection that stays open gives no end to wait for, so the ping row listens for 200
        // ms only.
        EXPECT_EQ(c.ReadAll(row.closes ? kAnswerPatienceMs : 200, &closed), row.answer);
        EXPECT_EQ(closed, row.closes);
    }
    // A fragmented message arrives whole; nothing else reached the handler.
    TEndpointClient c(port);
    ASSERT_TRUE(Upgrade(c));
    c.Send(MaskedFrame(0x01, "frag") + MaskedFrame(0x00, "men") + MaskedFrame(0x80, "ted"));
    EXPECT_EQ(WaitMessages(1), std::vector<String>{u"fragmented"});
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // A time-out of 0 looks at what is there after the pause: one message, so neither single
    // fragments nor refused payloads such as "hi" were delivered.
    EXPECT_EQ(WaitMessages(2, 0).size(), 1u);
    // Every connection of the table (the ping's too, closed by the client) was reported gone
    // once.
    EXPECT_TRUE(WaitFor([&] { return disconnects == 6; }));
}

TEST_F(DebuggerEndpointLimits, ConnectionsBeyondTheLimitAreClosedAtOnceWithoutAThread) {
    Start();
    std::vector<std::unique_ptr<TEndpointClient>> open;
    for (int i = 0; i < 16; ++i) open.push_back(std::make_unique<TEndpointClient>(port));
    // A client's connect can succeed before the server has taken the connection up, so the threads
    // are counted only after all 16 were reported.
    ASSERT_TRUE(WaitFor([&] { return connects == 16; }));
    const std::size_t threads = ThreadCount();
    for (int i = 0; i < 100; ++i) {
        TEndpointClient extra(port);
        bool closed = false;
        EXPECT_EQ(extra.ReadAll(kAnswerPatienceMs, &closed), "");
        ASSERT_TRUE(closed) << i;
    }
    EXPECT_EQ(ThreadCount(), threads);
    // The 100 refused clients never reached the connect handler.
    EXPECT_EQ(connects, 16);
    // Sixteen connections waiting for their requests cost no CPU: their threads block on their
    // sockets (a poll every few milliseconds each would show here).
    const double before = CpuSeconds();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_LT(CpuSeconds() - before, 0.1);
    // The 16 are still served.
    open[15]->Send("GET /json/version HTTP/1.1\r\n\r\n");
    EXPECT_EQ(open[15]->ReadUntil("\r\n"), "HTTP/1.0 200 OK\r\n");
    // One leaving makes room for one more.
    open[0].reset();
    // The server needs a moment to notice that the first client left. Until then a new connection
    // may still be refused, so each try makes another one.
    ASSERT_TRUE(WaitFor([&] {
        TEndpointClient next(port);
        next.Send("GET /json/version HTTP/1.1\r\n\r\n");
        return next.ReadUntil("\r\n", 500) == "HTTP/1.0 200 OK\r\n";
    }));
}

TEST_F(DebuggerEndpointLimits, TheLimitIsSettable) {
    server.MaxConnections = 2;
    Start();
    TEndpointClient a(port), b(port);
    // Both places are surely taken before the third client connects, so it is the one over the
    // limit.
    ASSERT_TRUE(WaitFor([&] { return connects == 2; }));
    TEndpointClient c(port);
    bool closed = false;
    EXPECT_EQ(c.ReadAll(kAnswerPatienceMs, &closed), "");
    EXPECT_TRUE(closed);
}

}  // namespace
}  // namespace qz::test
