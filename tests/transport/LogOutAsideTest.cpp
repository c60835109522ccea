// The log-out aside (LogOutAside.md): the table of its operations against its states, a seeded
// model of many operations and a race of the two log-outs, and the socket session against the
// protocol test server: a log-out aside while the session's own connection is held by a request,
// none for a session that is not logged in, and a bounded wait for a server that does not answer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Common/Foundation/Core/Stream.h"
#include "Common/Foundation/Core/Text.h"
#include "Common/Foundation/Interfaces/IData.h"
#include "Common/Model/Data.h"
#include "Communication/ClientSession.h"
#include "Communication/LogOutAside.h"
#include "Communication/SocketRequestIds.h"
#include "tests/support/FastConnectionOptions.h"
#include "tests/support/Patience.h"
#include "tests/support/TestProtocolServer.h"

namespace qz {
namespace {

using namespace std::chrono_literals;
using test::TTestAnswer;
using test::TTestProtocolServer;
using test::TTestRequest;
using test::TTestServerMode;

// ---- the table -------------------------------------------------------------------------------

enum class TOp { LoggedIn, LoggingOut, Take };
enum class TState { Out, In, TakenAside };

const char* Name(TOp op) {
    switch (op) {
        case TOp::LoggedIn:
            return "LoggedIn";
        case TOp::LoggingOut:
            return "LoggingOut";
        case TOp::Take:
            return "Take";
    }
    return "?";
}

// Brings a fresh TLogOutAside into `state` through its operations.
void Enter(TLogOutAside& aside, TState state, std::int64_t sid) {
    if (state == TState::Out) return;
    TLogOutAside::TLogin login;
    login.sid = sid;
    aside.LoggedIn(login);
    if (state == TState::TakenAside) {
        TSocketClientConnectionOptions options;
        ASSERT_TRUE(aside.Take(login, options));
    }
}

// What an operation answers: LoggingOut whether the session sends its own log-out, Take
// whether it took the log-out aside (and then which login).
struct TAnswer {
    bool yes = false;
    std::int64_t sid = 0;
};

TAnswer Apply(TLogOutAside& aside, TOp op, std::int64_t sid) {
    switch (op) {
        case TOp::LoggedIn: {
            TLogOutAside::TLogin login;
            login.sid = sid;
            aside.LoggedIn(login);
            return {true, 0};
        }
        case TOp::LoggingOut:
            return {aside.LoggingOut(), 0};
        case TOp::Take: {
            TLogOutAside::TLogin login;
            TSocketClientConnectionOptions options;
            const bool took = aside.Take(login, options);
            return {took, took ? login.sid : 0};
        }
    }
    return {};
}

// Every operation in every state, as LogOutAside.md tabulates it: what it answers and the state
// it leaves. The state after is read back by a Take, which takes only from "logged in".
TEST(LogOutAside, EveryOperationInEveryState) {
    struct Case {
        TState state;
        TOp op;
        bool answer;
        TState after;
    };
    const Case cases[] = {
        {TState::Out, TOp::LoggedIn, true, TState::In},
        {TState::In, TOp::LoggedIn, true, TState::In},
        {TState::TakenAside, TOp::LoggedIn, true, TState::In},
        // The session's own log-out goes out unless the one aside was taken.
        {TState::Out, TOp::LoggingOut, true, TState::Out},
        {TState::In, TOp::LoggingOut, true, TState::Out},
        {TState::TakenAside, TOp::LoggingOut, false, TState::Out},
        {TState::Out, TOp::Take, false, TState::Out},
        {TState::In, TOp::Take, true, TState::TakenAside},
        {TState::TakenAside, TOp::Take, false, TState::TakenAside},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(Name(c.op)) + " in state " + std::to_string(int(c.state)));
        TLogOutAside aside({});
        ASSERT_NO_FATAL_FAILURE(Enter(aside, c.state, 5));
        const TAnswer answer = Apply(aside, c.op, 6);
        EXPECT_EQ(answer.yes, c.answer);
        if (c.op == TOp::Take && answer.yes) {
            EXPECT_EQ(answer.sid, 5);
        }
        // The state left: only "logged in" gives a Take, and only "taken" refuses the own log-out.
        TLogOutAside::TLogin login;
        TSocketClientConnectionOptions options;
        const bool takes = aside.Take(login, options);
        EXPECT_EQ(takes, c.after == TState::In);
        if (c.after != TState::In) {
            EXPECT_EQ(aside.LoggingOut(), c.after != TState::TakenAside);
        }
    }
}

// ---- the model -------------------------------------------------------------------------------

// A page of what must hold: each login is ended by at most one log-out, the session's own or the
// one aside; a Take hands out the latest login; after a log-out of either kind, nothing more goes
// out for that login.
struct TModel {
    TState state = TState::Out;
    std::int64_t sid = 0;
    std::vector<int> logOutsOf = std::vector<int>(1, 0);  // per login, by sid

    TAnswer Expect(TOp op, std::int64_t newSid) {
        switch (op) {
            case TOp::LoggedIn:
                state = TState::In;
                sid = newSid;
                logOutsOf.resize(static_cast<std::size_t>(newSid) + 1, 0);
                return {true, 0};
            case TOp::LoggingOut: {
                const bool own = state != TState::TakenAside;
                if (state == TState::In) ++logOutsOf[static_cast<std::size_t>(sid)];
                state = TState::Out;
                return {own, 0};
            }
            case TOp::Take:
                if (state != TState::In) return {false, 0};
                state = TState::TakenAside;
                ++logOutsOf[static_cast<std::size_t>(sid)];
                return {true, sid};
        }
        return {};
    }
};

// Replays the sequence of `seed`; empty when it held, else the operations and where it broke.
std::string RunSeed(std::uint32_t seed) {
    std::mt19937 random(seed);
    TLogOutAside aside({});
    TModel model;
    std::ostringstream trail;
    std::int64_t nextSid = 0;
    const int steps = 1 + static_cast<int>(random() % 40);
    for (int i = 0; i < steps; ++i) {
        const TOp op = static_cast<TOp>(random() % 3);
        const std::int64_t sid = op == TOp::LoggedIn ? ++nextSid : 0;
        trail << Name(op) << (op == TOp::LoggedIn ? "(" + std::to_string(sid) + ")" : "") << " ";
        const TAnswer expected = model.Expect(op, sid);
        const TAnswer got = Apply(aside, op, sid);
        if (got.yes != expected.yes || got.sid != expected.sid)
            return "seed " + std::to_string(seed) + ": " + trail.str() + "answered " +
                   std::to_string(got.yes) + "/" + std::to_string(got.sid) + ", expected " +
                   std::to_string(expected.yes) + "/" + std::to_string(expected.sid);
        for (int count : model.logOutsOf)
            if (count > 1) return "seed " + std::to_string(seed) + ": two log-outs: " + trail.str();
    }
    return "";
}

TEST(LogOutAside, SeededSequencesFollowTheModel) {
    // QZ_SEED replays one sequence.
    if (const char* one = std::getenv("QZ_SEED")) {
        EXPECT_EQ(RunSeed(static_cast<std::uint32_t>(std::stoul(one))), "");
        return;
    }
    for (std::uint32_t seed = 1; seed <= 5000; ++seed) {
        const std::string failure = RunSeed(seed);
        ASSERT_EQ(failure, "") << "replay with QZ_SEED=" << seed;
    }
}

// The session's own log-out and the one aside, from two threads at once: exactly one goes out.
TEST(LogOutAside, OfTwoLogOutsAtOnceExactlyOneGoesOut) {
    for (int round = 0; round < 200; ++round) {
        TLogOutAside aside({});
        TLogOutAside::TLogin login;
        login.sid = 1;
        aside.LoggedIn(login);
        bool own = false, took = false;
        std::thread main([&] { own = aside.LoggingOut(); });
        std::thread watch([&] {
            TLogOutAside::TLogin taken;
            TSocketClientConnectionOptions options;
            took = aside.Take(taken, options);
        });
        main.join();
        watch.join();
        // A Take after the own log-out takes nothing; before it, the own one is not sent.
        ASSERT_NE(own, took) << "round " << round;
    }
}

// ---- the socket session ----------------------------------------------------------------------

// A gate a handler waits at until the test opens it.
struct TGate {
    std::mutex lock;
    std::condition_variable changed;
    bool reached = false, open = false;
    void Pass() {
        std::unique_lock<std::mutex> guard(lock);
        reached = true;
        changed.notify_all();
        changed.wait_for(guard, test::Patience(60s), [&] { return open; });
    }
    bool WaitReached() {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, test::Patience(30s), [&] { return reached; });
    }
    void Open() {
        std::lock_guard<std::mutex> guard(lock);
        open = true;
        changed.notify_all();
    }
};

// A login answer with the session identifier `sid` and the user's row, whose NAME the server
// spells its own way.
TTestAnswer LoginOf(std::int64_t sid) {
    TTestAnswer answer = TTestAnswer::Success(
        {{u"loginSuccess", Variant(true)}, {u"sid", Variant(static_cast<long long>(sid))}});
    auto user = Make<TData>();
    user->SetFields({u"ID", u"NAME"});
    user->SetValue(0, 0, Variant(String(u"U-1")));
    user->SetValue(0, 1, Variant(String(u"Alice")));
    TMemoryStream out;
    user->SaveToStream(out, dsfBinary);
    answer.attachments = {out.Bytes()};
    return answer;
}

std::vector<String> PathsOn(const std::vector<TTestRequest>& requests, int connection) {
    std::vector<String> paths;
    for (const TTestRequest& r : requests)
        if (r.connection == connection) paths.push_back(r.path);
    return paths;
}

// While a request of the session waits for the server, the log-out aside logs in again into the
// same session on a connection of its own and logs out; the session's own log-out later sends
// nothing more. A session that is not logged in (never, or logged out) gets none.
TEST(LogOutAside, ASessionHeldInARequestIsLoggedOutOnAConnectionOfItsOwn) {
    TTestProtocolServer server(TTestServerMode::Plain);
    TGate held;
    server.On(u"/login", [](const TTestRequest&) { return LoginOf(41); });
    server.On(u"/logout", [](const TTestRequest&) { return TTestAnswer::Success(); });
    server.On(u"/keepalive", [&held](const TTestRequest&) {
        held.Pass();
        return TTestAnswer::Success();
    });
    Ref<TClientSession> idle = Make<TClientSession>(test::FastOptions());
    Ref<TClientSession> session = Make<TClientSession>(test::FastOptions());
    const String system = u"127.0.0.1:" + Ascii(std::to_string(server.Port()));
    session->GranteeLogin(system, u"alice", u"cipher", u"pc1", u"quor.vane.cmd");
    std::thread request([&] {
        try {
            session->Connection().PostRequest(rqKeepalive, nullptr, nullptr, nullptr, false, 0);
        } catch (...) {
        }
    });
    ASSERT_TRUE(held.WaitReached());

    EXPECT_EQ(LogOutSessionsAside(test::Patience(30s)), 1);
    EXPECT_TRUE(WaitForLogOutsAside(test::Patience(30s)));
    held.Open();
    request.join();
    // Taken once: a second call finds nothing, and the session's own log-out is not sent.
    EXPECT_EQ(LogOutSessionsAside(test::Patience(30s)), 0);
    session->GranteeLogOut();

    const std::vector<TTestRequest> requests = server.Requests();
    EXPECT_EQ(PathsOn(requests, 1), (std::vector<String>{u"/login", u"/keepalive"}));
    EXPECT_EQ(PathsOn(requests, 2), (std::vector<String>{u"/login", u"/logout"}));
    for (const TTestRequest& r : requests) {
        if (r.connection != 2 || r.path != u"/login") continue;
        EXPECT_EQ(r.Param(u"sid").AsInt64(), 41);
        // As the server named the user, as a reconnection sends it.
        EXPECT_EQ(r.Param(u"NAME").AsString(), u"Alice");
        EXPECT_EQ(r.Param(u"PWD").AsString(), u"cipher");
        EXPECT_EQ(r.Param(u"COMPUTER_NAME").AsString(), u"pc1");
        EXPECT_EQ(r.Param(u"APP_TYP").AsString(), u"quor.vane.cmd");
        EXPECT_EQ(r.Param(u"loginReason").AsInt64(), 1);
    }
    EXPECT_EQ(requests.size(), 4u);
}

// A session that logged out itself needs no log-out aside.
TEST(LogOutAside, ASessionThatLoggedOutGetsNone) {
    TTestProtocolServer server(TTestServerMode::Plain);
    server.On(u"/login", [](const TTestRequest&) {
        return TTestAnswer::Success({{u"loginSuccess", Variant(true)}, {u"sid", Variant(42)}});
    });
    server.On(u"/logout", [](const TTestRequest&) { return TTestAnswer::Success(); });
    Ref<TClientSession> session = Make<TClientSession>(test::FastOptions());
    session->GranteeLogin(u"127.0.0.1:" + Ascii(std::to_string(server.Port())), u"alice", u"pw",
                          u"pc", u"app");
    session->GranteeLogOut();
    EXPECT_EQ(LogOutSessionsAside(test::Patience(30s)), 0);
    EXPECT_EQ(server.Requests().size(), 2u);
}

// A server that does not answer the log-out aside holds the caller no longer than its limit.
TEST(LogOutAside, AServerThatDoesNotAnswerHoldsTheCallerOnlyUntilTheLimit) {
    TTestProtocolServer server(TTestServerMode::Plain);
    TGate silent;
    std::atomic<int> logins{0};
    server.On(u"/login", [&](const TTestRequest&) {
        if (logins.fetch_add(1) > 0) silent.Pass();
        return TTestAnswer::Success({{u"loginSuccess", Variant(true)}, {u"sid", Variant(43)}});
    });
    server.On(u"/logout", [](const TTestRequest&) { return TTestAnswer::Success(); });
    Ref<TClientSession> session = Make<TClientSession>(test::FastOptions());
    session->GranteeLogin(u"127.0.0.1:" + Ascii(std::to_string(server.Port())), u"alice", u"pw",
                          u"pc", u"app");
    EXPECT_EQ(LogOutSessionsAside(50ms), 0);
    EXPECT_TRUE(silent.WaitReached());
    silent.Open();
    // Left to its thread, the log-out still ends once the server answers.
    EXPECT_TRUE(WaitForLogOutsAside(test::Patience(30s)));
    EXPECT_EQ(server.Requests().back().path, u"/logout");
}

}  // namespace
}  // namespace qz
