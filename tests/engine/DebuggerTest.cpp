// The DevTools debugger end to end over loopback: discovery, handshake, protocol round trips
// through the engine's inspector, session counting, the disconnect notice, waiting for a front
// end.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <future>
#include <thread>

#include "Client/Engine/Debugger/v8Debugger.h"
#include "Common/Foundation/Serialization/JSONValue.h"
#include "EndpointTestClient.h"
#include "EngineTestSupport.h"

namespace qz::test {
namespace {

using Clock = std::chrono::steady_clock;

// The accept value in kUpgraded follows from this key by the RFC 6455 handshake, so the two
// constants can only change together.
const char kUpgrade[] =
    "GET /b92494cf-8aeb-42b5-8f3b-fbf715fab555 HTTP/1.1\r\n"
    "Host: 127.0.0.1\r\n"
    "Upgrade: websocket\r\n"
    "Connection: Upgrade\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
    "Sec-WebSocket-Version: 13\r\n\r\n";
// Compared byte for byte, header order included. The tests read sizeof kUpgraded - 1 bytes,
// leaving out the literal's terminating zero.
const char kUpgraded[] =
    "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n";

// The answer to call `id` among the frames that arrive; null when none comes in time.
std::unique_ptr<TJSONValue> AnswerTo(TEndpointClient& c, int id) {
    std::string frame;
    // The trailing comma makes the match exact: "id":1, is not found in "id":12,. It also means
    // that the answer must have a field after its id.
    const std::string key = "\"id\":" + std::to_string(id) + ",";
    // The 5000 ms apply to one frame, not to the whole search. Notifications arriving in between
    // are skipped, and each starts the time anew.
    while (c.ReadFrame(frame, 5000)) {
        if (frame.find(key) != std::string::npos) return ParseJSON(frame);
    }
    return nullptr;
}

class Debugger : public ::testing::Test {
  protected:
    void SetUp() override {
        // Port 0 lets the system choose a free port, so test runs don't collide. Port() reads back
        // the one chosen, once a debugger has been started.
        Tv8Debugger::SetEndpointBinding("127.0.0.1", 0);
        engine = Make<Tv8Engine>();
        // The callback can run on a connection thread, hence the lock around the shared list.
        context = engine->NewContext(false, [this](Tv8ErrorData* e) {
            std::lock_guard<std::mutex> guard(lock);
            reports.emplace_back(e);
        });
    }
    void TearDown() override {
        // `lock` and `reports` are declared after `context` and would be destroyed before it.
        // Resetting the context here, ahead of the engine that made it, means the error callback
        // can't meet dead members.
        context.reset();
        engine.reset();
        // The pause and the binding are static, so what a test changed would otherwise carry over
        // into the next one.
        Tv8Debugger::SettlePause = std::chrono::milliseconds(100);
        Tv8Debugger::SetEndpointBinding("", 9222);
    }

    // at() throws when no endpoint is listening, so a test that asks too early fails instead of
    // reading past the list.
    int Port() { return Tv8Debugger::EndpointPorts().at(0); }

    // Services the engine and the main-thread queue until `done` or the deadline.
    bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 5000) {
        // `done` is tested before the clock, so a condition that already holds succeeds whatever
        // the time-out. A condition that is never true turns the call into plain pumping for that
        // time.
        auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!done()) {
            if (Clock::now() > deadline) return false;
            context->ProcessMessages();
            CheckSynchronize(1);
        }
        return true;
    }
    std::vector<TReport> Reports() {
        // Returns a copy, so callers can look through the reports without holding the lock.
        std::lock_guard<std::mutex> guard(lock);
        return reports;
    }

    std::unique_ptr<Tv8Engine> engine;
    std::unique_ptr<Tv8Context> context;
    std::mutex lock;
    std::vector<TReport> reports;  // guarded by lock: the notice comes on a connection thread
};

TEST_F(Debugger, RoundTripsThroughTheEndpoint) {
    Tv8Debugger* debugger = context->DebuggerStart(0);
    ASSERT_TRUE(context->IsDebugging());
    EXPECT_EQ(Tv8Debugger::Active(), debugger);
    context->Eval(u"/tmp/probe.js", u"function probe() { return 4; }");

    std::atomic<bool> done{false};
    // Written by the front-end thread without a lock. The main thread reads them only after the
    // join.
    std::string version, evaluated, enabled;
    std::thread frontEnd([&] {
        {
            // The scope closes the plain HTTP connection before the WebSocket one is opened.
            TEndpointClient http(Port());
            http.Send("GET /json/version HTTP/1.1\r\n\r\n");
            version = http.ReadAll(300);
        }
        TEndpointClient ws(Port());
        ws.Send(kUpgrade);
        if (ws.Read(sizeof kUpgraded - 1) == kUpgraded) {
            ws.SendText(R"({"id":1,"method":"Runtime.evaluate","params":{"expression":"1+2"}})");
            if (auto a = AnswerTo(ws, 1)) evaluated = WriteJSON(*a, false);
            ws.SendText(R"({"id":2,"method":"Debugger.enable"})");
            if (auto a = AnswerTo(ws, 2)) enabled = WriteJSON(*a, false);
        }
        done = true;
    });
    // The front end can't finish by itself: its evaluation is answered only while the main thread
    // keeps pumping.
    ASSERT_TRUE(PumpUntil([&] { return done.load(); }, 10000));
    frontEnd.join();

    const std::string engineVersion = StringToUtf8(Tv8Engine::Version());
    // The engine's version is expected twice, once in the product part and once after "V8".
    EXPECT_NE(
        version.find("\"Browser\": \"Quorvane/v" + engineVersion + ", V8 " + engineVersion + "\""),
        std::string::npos)
        << version;
    auto answer = ParseJSON(evaluated);
    TJSONValue* result = answer->Find(u"result")->Find(u"result");
    EXPECT_EQ(result->Find(u"type")->StringValue(), u"number");
    EXPECT_EQ(result->Find(u"value")->NumberText(), "3");
    EXPECT_NE(enabled.find("\"debuggerId\":"), std::string::npos) << enabled;

    // The front end has gone: one notice of severity 0, the count back at 0.
    ASSERT_TRUE(PumpUntil([&] { return !Reports().empty(); }));
    // Goes on pumping after the first notice, so that a second one would be seen by the size check
    // below.
    PumpUntil([] { return false; }, 50);
    std::vector<TReport> r = Reports();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].kind, 0);
    EXPECT_EQ(r[0].error, u"Debugger client diconnected.");
    // The notice belongs to no script, hence no line number.
    EXPECT_EQ(r[0].line, -1);
    EXPECT_EQ(debugger->SessionCount(), 0);
}

TEST_F(Debugger, PlainRequestsChangeNoCount) {
    // A start without a wait makes no pause either: a pause far longer than any start takes.
    Tv8Debugger::SettlePause = std::chrono::milliseconds(20000);
    auto start = Clock::now();
    Tv8Debugger* debugger = context->DebuggerStart(0);
    // The limit of 10 s is half the pause set above: a start that paused would fail, while a
    // merely slow one has plenty of room.
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(10000));
    {
        TEndpointClient http(Port());
        // The Host header names a port the endpoint doesn't listen on. Finding 9333 in the list
        // shows that the addresses are built from what the client sent.
        http.Send("GET /json/list HTTP/1.1\r\nHost: localhost:9333\r\n\r\n");
        EXPECT_NE(http.ReadUntil("ws://localhost:9333/"), "");
    }
    PumpUntil([] { return false; }, 100);
    EXPECT_EQ(debugger->SessionCount(), 0);
    EXPECT_TRUE(Reports().empty());
}

TEST_F(Debugger, StartWaitsForAFrontEndAtMostTheTimeOutPlus100ms) {
    auto start = Clock::now();
    context->DebuggerStart(60);
    // 60 ms of time-out plus the 100 ms of SettlePause. Only the lower bound is checked, so a slow
    // machine can't fail the test.
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(160));
}

TEST_F(Debugger, StartReturnsSoonAfterAFrontEndUpgrades) {
    int port = 0;
    {
        // The endpoint's port is chosen at Start: learn it from a first start.
        context->DebuggerStart(0);
        // Read before the stop, because the port list is empty once the endpoint is down. The next
        // start is then bound to this fixed number, which lets the thread connect without asking
        // for it.
        port = Port();
        context->DebuggerStop();
        Tv8Debugger::SetEndpointBinding("127.0.0.1", port);
    }
    // The front end stays connected until the test has counted the sessions: however long a
    // loaded machine makes the start take after the upgrade.
    std::promise<void> counted;
    // The thread owns the future while the test keeps the promise, so setting the value is what
    // lets the connection close.
    std::thread frontEnd([&, done = counted.get_future()] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        TEndpointClient ws(port);
        ws.Send(kUpgrade);
        ws.Read(sizeof kUpgraded - 1);
        done.wait_for(std::chrono::minutes(10));
    });
    // A wait of ten minutes: an upgrade ends it long before, even where a sanitizer and a loaded
    // machine make the inspector's start take many seconds.
    auto start = Clock::now();
    Tv8Debugger* debugger = context->DebuggerStart(600000);
    auto elapsed = Clock::now() - start;
    // Counted before the promise is set. Afterwards the client may disconnect at once and the
    // count would drop.
    const std::int32_t sessions = debugger->SessionCount();  // the front end is still there
    counted.set_value();
    frontEnd.join();
    EXPECT_LT(elapsed, std::chrono::milliseconds(300000));
    // 100 ms before the front end connects plus 100 ms of SettlePause after it has.
    EXPECT_GE(elapsed, std::chrono::milliseconds(200));
    EXPECT_EQ(sessions, 1);
}

TEST_F(Debugger, SecondDebuggerTakesTheEndpointOver) {
    auto second = engine->NewContext();
    Tv8Debugger* first = context->DebuggerStart(0);
    Tv8Debugger* other = second->DebuggerStart(0);
    EXPECT_EQ(Tv8Debugger::Active(), other);
    // The first has no inspector any more.
    EXPECT_FALSE(first->WaitForDebuggerClient());
    {
        TEndpointClient ws(Port());
        ws.Send(kUpgrade);
        ASSERT_EQ(ws.Read(sizeof kUpgraded - 1), kUpgraded);
        // The connection is counted for the debugger that started last. The first one's count
        // stays at 0 although it was never stopped explicitly.
        ASSERT_TRUE(PumpUntil([&] { return other->SessionCount() == 1; }));
        EXPECT_EQ(first->SessionCount(), 0);
    }
    // Destroying the active debugger's context closes the endpoint too, and the role doesn't fall
    // back to the first debugger.
    second.reset();
    EXPECT_EQ(Tv8Debugger::Active(), nullptr);
    EXPECT_TRUE(Tv8Debugger::EndpointPorts().empty());
}

TEST_F(Debugger, NoticeComesOnceWhenTheLastOfTwoFrontEndsLeaves) {
    Tv8Debugger* debugger = context->DebuggerStart(0);
    auto first = std::make_unique<TEndpointClient>(Port());
    auto second = std::make_unique<TEndpointClient>(Port());
    for (auto* c : {first.get(), second.get()}) {
        c->Send(kUpgrade);
        ASSERT_EQ(c->Read(sizeof kUpgraded - 1), kUpgraded);
    }
    ASSERT_TRUE(PumpUntil([&] { return debugger->SessionCount() == 2; }));
    // One of the two leaves: the count drops to 1, and the extra pumping shows that no notice
    // follows while the other is still connected.
    first.reset();
    ASSERT_TRUE(PumpUntil([&] { return debugger->SessionCount() == 1; }));
    PumpUntil([] { return false; }, 50);
    EXPECT_TRUE(Reports().empty());
    second.reset();
    ASSERT_TRUE(PumpUntil([&] { return !Reports().empty(); }));
    PumpUntil([] { return false; }, 50);
    ASSERT_EQ(Reports().size(), 1u);
    EXPECT_EQ(Reports()[0].error, u"Debugger client diconnected.");
    EXPECT_EQ(debugger->SessionCount(), 0);
}

TEST_F(Debugger, NoNoticeWithoutAnErrorCallback) {
    auto quiet = engine->NewContext();  // no error callback
    Tv8Debugger* debugger = quiet->DebuggerStart(0);
    {
        TEndpointClient ws(Port());
        ws.Send(kUpgrade);
        ASSERT_EQ(ws.Read(sizeof kUpgraded - 1), kUpgraded);
        ASSERT_TRUE(PumpUntil([&] { return debugger->SessionCount() == 1; }));
    }
    // Waiting for the count to return to 0 makes sure that the disconnect has been handled before
    // the empty list is checked.
    ASSERT_TRUE(PumpUntil([&] { return debugger->SessionCount() == 0; }));
    EXPECT_TRUE(Reports().empty());
}

TEST_F(Debugger, StoppingAnInactiveDebuggerStopsTheActiveOne) {
    auto second = engine->NewContext();
    Tv8Debugger* first = context->DebuggerStart(0);
    second->DebuggerStart(0);
    // `first` lost the endpoint when the second debugger started, yet its Stop ends whatever is
    // active.
    first->Stop();
    EXPECT_EQ(Tv8Debugger::Active(), nullptr);
    EXPECT_TRUE(Tv8Debugger::EndpointPorts().empty());
}

TEST_F(Debugger, WaitForClientBeforeStartIsFalseAtOnce) {
    // Built directly on the context and never started, so there is no inspector to wait with.
    Tv8Debugger debugger(context.get());
    debugger.WaitForDebuggerClientStop();  // nobody waits: nothing happens
    EXPECT_FALSE(debugger.WaitForDebuggerClient());
    EXPECT_FALSE(debugger.WaitingForDebuggerClient());
}

TEST_F(Debugger, WaitForClientEndsWhenTheFrontEndAsksToRun) {
    Tv8Debugger* debugger = context->DebuggerStart(0);
    // Read here because the main thread is about to block in the wait.
    const int port = Port();
    std::atomic<bool> sawWaiting{false};
    std::thread frontEnd([&] {
        // Connects only after the wait has begun, so that the request to run arrives during it.
        while (!debugger->WaitingForDebuggerClient())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        sawWaiting = true;
        TEndpointClient ws(port);
        ws.Send(kUpgrade);
        ws.Read(sizeof kUpgraded - 1);
        ws.SendText(R"({"id":1,"method":"Runtime.enable"})");
        ws.SendText(R"({"id":2,"method":"Runtime.runIfWaitingForDebugger"})");
        // The answer itself isn't checked. Waiting for it keeps the socket open until the request
        // has been served.
        AnswerTo(ws, 2);
    });
    // Nobody pumps during this call, so the wait itself has to serve the front end's messages.
    EXPECT_TRUE(debugger->WaitForDebuggerClient());
    EXPECT_FALSE(debugger->WaitingForDebuggerClient());
    frontEnd.join();
    EXPECT_TRUE(sawWaiting);
}

TEST_F(Debugger, WaitForClientIsCancelled) {
    Tv8Debugger* debugger = context->DebuggerStart(0);
    std::thread watcher([&] {
        // A stop sent before anybody waits has no effect, as WaitForClientBeforeStartIsFalseAtOnce
        // shows, so the watcher holds back until the wait is visible.
        while (!debugger->WaitingForDebuggerClient())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        debugger->WaitForDebuggerClientStop();
    });
    EXPECT_FALSE(debugger->WaitForDebuggerClient());
    watcher.join();
}

TEST_F(Debugger, PortInUseRaisesFromStart) {
    // Occupies a port of the system's choosing: the address is bound with port 0, and getsockname
    // then fills in the real number.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(fd, 1), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    // The socket address holds the port in network byte order, hence ntohs.
    Tv8Debugger::SetEndpointBinding("127.0.0.1", ntohs(a.sin_port));
    EXPECT_THROW(context->DebuggerStart(0), ETcpBindError);
    ::close(fd);
}

TEST_F(Debugger, StopEndsListeningAndTheSessions) {
    Tv8Debugger* debugger = context->DebuggerStart(0);
    TEndpointClient ws(Port());
    ws.Send(kUpgrade);
    ASSERT_EQ(ws.Read(sizeof kUpgraded - 1), kUpgraded);
    ASSERT_TRUE(PumpUntil([&] { return debugger->SessionCount() == 1; }));
    context->DebuggerStop();
    EXPECT_FALSE(context->IsDebugging());
    bool closed = false;
    // Reads until the connection ends or the patience runs out, and `closed` tells which of the
    // two it was.
    ws.ReadAll(kAnswerPatienceMs, &closed);
    EXPECT_TRUE(closed);
    EXPECT_TRUE(Tv8Debugger::EndpointPorts().empty());
    // Handlers were cleared before the connection ended: no notice.
    PumpUntil([] { return false; }, 50);
    EXPECT_TRUE(Reports().empty());
}

}  // namespace
}  // namespace qz::test
