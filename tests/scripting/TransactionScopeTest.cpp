// Script transaction scopes against the protocol test server on loopback: which transaction
// requests scripts' scopes send (ending once, sharing one transaction, nesting), the commit of a
// scope that is destroyed while open, and how failures of the transport reach scripts.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "Client/Engine/Binding/v8Context.h"
#include "Client/Engine/Binding/v8Engine.h"
#include "Client/Scripting/ExportTable.h"
#include "Client/Session/Session.h"
#include "Client/Session/TransactionScopeJS.h"
#include "Common/Foundation/Core/BaseError.h"
#include "Common/Foundation/Core/VarUtils.h"
#include "Common/Foundation/Runtime/Environment.h"
#include "Common/Model/Data.h"
#include "Communication/ClientSession.h"
#include "tests/scripting/ScriptingTestSupport.h"
#include "tests/support/FastConnectionOptions.h"
#include "tests/support/TestProtocolServer.h"
#include "tests/transport/LoggedInSession.h"
#include "tests/transport/SessionFakes.h"

namespace qz {
namespace {

using namespace std::chrono_literals;
using test::TTestAnswer;
using test::TTestProtocolServer;
using test::TTestRequest;
using test::TTestServerMode;

using test::FastOptions;

// A session logged in on a plain test server whose transaction starts hand out 100, 101, ...,
// with an engine that knows "TransactionScope" and one context. Start, commit and rollback
// answers may be replaced by the test before Open.
struct TScopeHost {
    TTestProtocolServer server{TTestServerMode::Plain};
    std::unique_ptr<TSession> session;
    std::int64_t nextID = 100;  // used on the server's thread only while a request runs
    String savedRoot = Environment().CacheRootDir();
    String savedLanguage = Environment().ApplicationLanguage();

    TScopeHost() {
        server.On(u"/login", [](const TTestRequest&) {
            TTestAnswer a =
                TTestAnswer::Success({{u"loginSuccess", Variant(true)}, {u"sid", Variant(5)}});
            a.attachments = {test::OneRecordSet({u"ID", u"NAME", u"LANG"}, {u"U1", u"alice", u""}),
                             test::OneRecordSet({u"ID", u"NAME"}, {u"G1", u"Some group"})};
            return a;
        });
        server.On(u"/license/server/info", [](const TTestRequest&) {
            return TTestAnswer::Success(
                {{u"systemInfo",
                  Variant(String(u"[{\"name\":\"serverVersion\",\"value\":\"1.3.0\"}]"))}});
        });
        server.On(u"/logout", [](const TTestRequest&) { return TTestAnswer::Success(); });
        server.On(u"/transaction/start", [this](const TTestRequest&) {
            return TTestAnswer::Success(
                {{u"transactionId", Variant(static_cast<long long>(nextID++))}});
        });
        server.On(u"/transaction/commit",
                  [](const TTestRequest&) { return TTestAnswer::Success(); });
        server.On(u"/transaction/rollback",
                  [](const TTestRequest&) { return TTestAnswer::Success(); });
    }
    ~TScopeHost() {
        session.reset();
        Environment().SetCacheRootDir(savedRoot);
        Environment().SetApplicationLanguage(savedLanguage);
    }

    void Open() {
        session = std::make_unique<TSession>(
            [] { return Ref<ISession>(Make<TClientSession>(FastOptions())); }, nullptr);
        ASSERT_TRUE(session->Login(u"127.0.0.1:" + Ascii(std::to_string(server.Port())), u"alice",
                                   u"Quorvane", kApplicationCommand));
        auto engine = Make<Tv8Engine>(session.get());
        ExportClasses(*engine);
        Tv8Engine* raw = engine.get();
        session->SetJSEngine(std::move(engine));
        test::MakeAppsFolder();
        session->SetJSContext(raw->NewContext(false, {}));
        ASSERT_NE(session->GetJSContext(), nullptr);
    }

    // The completion value of the function body `code` as text.
    String Run(const String& code) {
        return session->GetJSContext()
            ->Eval(u"/x/scope.js", u"String((() => {" + code + u"})())")
            .text;
    }

    // The requests after login and server information: path and transaction identifier.
    std::vector<std::pair<String, std::int64_t>> Sent() const {
        std::vector<std::pair<String, std::int64_t>> sent;
        const auto all = server.Requests();
        for (std::size_t i = 2; i < all.size(); ++i) sent.emplace_back(all[i].path, all[i].tid);
        return sent;
    }

    // How many of them start a transaction.
    std::size_t Starts() const {
        std::size_t starts = 0;
        for (const auto& sent : Sent()) starts += sent.first == u"/transaction/start" ? 1 : 0;
        return starts;
    }
};

using TSent = std::vector<std::pair<String, std::int64_t>>;
const String kStart = u"/transaction/start";
const String kCommit = u"/transaction/commit";
const String kRollback = u"/transaction/rollback";

TEST(TransactionScope, ScriptsEndEachScopeOnceAndShareOneTransaction) {
    struct Case {
        const char16_t* code;
        TSent sent;
    } cases[] = {
        // A second end of one scope does nothing.
        {u"const s = new TransactionScope(); s.commit(); s.commit();",
         {{kStart, 0}, {kCommit, 100}}},
        {u"const s = new TransactionScope(); s.commit(); s.rollback();",
         {{kStart, 0}, {kCommit, 100}}},
        {u"const s = new TransactionScope(); s.rollback(); s.commit(); s.rollback();",
         {{kStart, 0}, {kRollback, 100}}},
        // One scope after the other: the shared transaction starts again from its last identifier.
        {u"const a = new TransactionScope(); a.commit();"
         u"const b = new TransactionScope(); b.rollback();",
         {{kStart, 0}, {kCommit, 100}, {kStart, 100}, {kRollback, 101}}},
        // Scopes nest: only the outermost start and end reach the server.
        {u"const a = new TransactionScope(); const b = new TransactionScope();"
         u"b.rollback(); b.rollback(); a.commit();",
         {{kStart, 0}, {kCommit, 100}}},
    };
    for (const Case& c : cases) {
        TScopeHost host;
        host.Open();
        EXPECT_FALSE(host.session->GetScopeTransaction());
        EXPECT_EQ(host.Run(c.code), u"undefined") << StringToUtf8(c.code);
        EXPECT_EQ(host.Sent(), c.sent) << StringToUtf8(c.code);
        // Ended: the code that opened the scopes has none open any more.
        EXPECT_FALSE(host.session->GetScopeTransaction());
    }
}

// A scope opened where the same code has one open nests in it (one start reaches the server);
// one opened by other code (the caller of an async function that opened a scope and awaited, a
// second call of that function) holds a transaction of its own. Told by the promises the engine
// makes, never by names or places: the second call is the same function from the same place.
TEST(TransactionScope, ScopesNestOnlyInTheCodeThatOpenedThem) {
    struct Case {
        const char16_t* code;
        std::size_t starts;
    } cases[] = {
        {u"const a = new TransactionScope(); const b = new TransactionScope();"
         u"b.commit(); a.commit();",
         1},
        // A plain helper that opens the scope and makes a promise leaves it to its caller.
        {u"const open = () => { const s = new TransactionScope(); Promise.resolve(); return s; };"
         u"const a = open(); const b = new TransactionScope(); b.commit(); a.commit();",
         1},
        // Calls however deep after a promise are the opener's code.
        {u"const a = new TransactionScope(); Promise.resolve();"
         u"const deep = n => n === 0 ? new TransactionScope() : deep(n - 1);"
         u"const b = deep(800); b.commit(); a.commit();",
         1},
        {u"(async () => { const a = new TransactionScope(); await null; a.commit(); })();"
         u"const b = new TransactionScope(); b.commit();",
         2},
        {u"const job = async () => { const a = new TransactionScope(); await null; a.commit(); };"
         u"[1, 2].map(job);",
         2},
        // The opener's continuation still nests in its own scope.
        {u"(async () => { const a = new TransactionScope(); await null;"
         u" const b = new TransactionScope(); b.commit(); a.commit(); })();",
         1},
        // A callee's await is not the opener's: the opener goes on in its scope.
        {u"(async () => { const a = new TransactionScope(); const inner = async () => { await "
         u"null; };"
         u" const p = inner(); await p; const b = new TransactionScope(); b.commit(); a.commit(); "
         u"})();",
         1},
    };
    for (const Case& c : cases) {
        TScopeHost host;
        host.Open();
        host.Run(c.code);
        EXPECT_EQ(host.Starts(), c.starts) << StringToUtf8(c.code);
        EXPECT_FALSE(host.session->GetScopeTransaction()) << StringToUtf8(c.code);
    }
}

// Where the engine cannot tell whose code runs, the caller's scope is refused with an error
// rather than nested by a guess: an async function that opened a scope awaits while a promise
// made after the scope is pending unseen (it may be the suspending function's own), or returns
// without an await (its promise's resolution may be any older promise's).
TEST(TransactionScope, CodeTheEngineCannotTellIsRefused) {
    const char16_t* cases[] = {
        u"(async () => { const a = new TransactionScope();"
        u" const later = new Promise(() => {}); await null; a.commit(); })();",
        u"let a; (async () => { a = new TransactionScope(); })();"
        u"Promise.resolve().then(() => a.commit());",
    };
    for (const char16_t* code : cases) {
        TScopeHost host;
        host.Open();
        EXPECT_EQ(
            host.Run(String(u"let told = 'none';") + code +
                     u"try { new TransactionScope().commit(); } catch (e) { told = e.message; }"
                     u"return told.slice(0, 68);"),
            u"A TransactionScope is open, but this code cannot be told to be its w")
            << StringToUtf8(code);
        EXPECT_FALSE(host.session->GetScopeTransaction()) << StringToUtf8(code);
    }
}

// The first scope a context ever opens, in a continuation registered before any scope: that
// continuation's end is seen like any other, so a continuation that runs after it in the same
// microtask round opens a scope of its own rather than nesting in the first.
TEST(TransactionScope, TheFirstScopeInAnEarlierContinuationEndsWithIt) {
    struct Case {
        const char16_t* code;
        std::size_t starts;
    } cases[] = {
        {u"(async () => { await null; a = new TransactionScope(); await null; })();"
         u"(async () => { await null; const b = new TransactionScope(); b.commit(); })();",
         2},
        {u"Promise.resolve().then(() => { a = new TransactionScope(); });"
         u"Promise.resolve().then(() => { const b = new TransactionScope(); b.commit(); });",
         2},
        {u"(async () => { await null; a = new TransactionScope(); })();"
         u"Promise.resolve().then(() => { const b = new TransactionScope(); b.commit(); });",
         2},
        {u"queueMicrotask(() => {});"
         u"Promise.resolve().then(() => { a = new TransactionScope(); });"
         u"(async () => { await null; const b = new TransactionScope(); b.commit(); })();",
         2},
        // What that continuation starts after the scope's opening is the scope's work.
        {u"(async () => { await null; a = new TransactionScope();"
         u" Promise.resolve().then(() => { const b = new TransactionScope(); b.commit(); }); })();"
         u"Promise.resolve().then(() => {});",
         1},
        {u"Promise.resolve().then(() => { a = new TransactionScope();"
         u" (async () => { await null; const b = new TransactionScope(); b.commit(); })(); });"
         u"Promise.resolve().then(() => {});",
         1},
    };
    for (const Case& c : cases) {
        TScopeHost host;
        host.Open();
        host.Run(String(u"let a;") + c.code +
                 u"Promise.resolve().then(() => {}).then(() => {}).then(() => a.commit());");
        EXPECT_EQ(host.Starts(), c.starts) << StringToUtf8(c.code);
        EXPECT_FALSE(host.session->GetScopeTransaction()) << StringToUtf8(c.code);
    }
}

TEST(TransactionScope, ScopesMadeOneAfterTheOtherHoldTheSameTransaction) {
    TScopeHost host;
    host.Open();
    Tv8Context* context = host.session->GetJSContext();
    Ref<TTransactionScopeJS> a = TTransactionScopeJS::_new(context, u"TransactionScope", nullptr);
    Ref<ITransaction> first = a->Transaction();
    ASSERT_TRUE(first);
    a->_commit();
    EXPECT_FALSE(a->Transaction());

    Ref<TTransactionScopeJS> b = TTransactionScopeJS::_new(context, u"TransactionScope", nullptr);
    EXPECT_EQ(b->Transaction().get(), first.get());
    EXPECT_EQ(first->ID(), 101);
    b->_rollback();
    EXPECT_EQ(host.Sent(), (TSent{{kStart, 0}, {kCommit, 100}, {kStart, 100}, {kRollback, 101}}));
}

TEST(TransactionScope, AScopeDestroyedWhileOpenCommits) {
    {
        TScopeHost host;
        host.Open();
        Tv8Context* context = host.session->GetJSContext();
        Ref<TTransactionScopeJS> open =
            TTransactionScopeJS::_new(context, u"TransactionScope", nullptr);
        Ref<TTransactionScopeJS> ended =
            TTransactionScopeJS::_new(context, u"TransactionScope", nullptr);
        ended->_rollback();
        ended = nullptr;  // already ended: nothing more is sent
        EXPECT_EQ(host.Sent(), (TSent{{kStart, 0}}));
        open = nullptr;
        EXPECT_EQ(host.Sent(), (TSent{{kStart, 0}, {kCommit, 100}}));
    }
    {
        // A scope the script never ended commits when the context lets its objects go.
        TScopeHost host;
        host.Open();
        EXPECT_EQ(host.Run(u"globalThis.kept = new TransactionScope(); return 1;"), u"1");
        EXPECT_EQ(host.Sent(), (TSent{{kStart, 0}}));
        host.session->JSEngineDestroy();
        EXPECT_EQ(host.Sent(), (TSent{{kStart, 0}, {kCommit, 100}}));
        EXPECT_FALSE(host.session->GetScopeTransaction());
    }
}

TEST(TransactionScope, TransportFailuresReachScriptsWithTheirMessage) {
    struct Case {
        const char16_t* path;
        const char16_t* code;
        const char16_t* expected;
    } cases[] = {
        {u"/transaction/start",
         u"try { new TransactionScope(); return 'made'; }"
         u" catch (e) { return e.message; }",
         u"no more transactions"},
        {u"/transaction/commit",
         u"const s = new TransactionScope();"
         u" try { s.commit(); return 'ended'; } catch (e) { return e.message; }",
         u"no more transactions"},
        {u"/transaction/rollback",
         u"const s = new TransactionScope();"
         u" try { s.rollback(); return 'ended'; }"
         u" catch (e) { return e instanceof Error ? e.message : 'x'; }",
         u"no more transactions"},
    };
    for (const Case& c : cases) {
        TScopeHost host;
        host.server.On(c.path, [](const TTestRequest&) {
            return TTestAnswer::Error(u"EServerError", 5, u"no more transactions");
        });
        host.Open();
        EXPECT_EQ(host.Run(c.code), c.expected) << StringToUtf8(c.path);
    }
}

TEST(TransactionScope, AFailedEndKeepsTheTransactionAndItsDestructionRaisesNothing) {
    TScopeHost host;
    int commits = 0;
    host.server.On(u"/transaction/commit", [&](const TTestRequest&) {
        return ++commits == 1 ? TTestAnswer::Error(u"EServerError", 9, u"deadlock")
                              : TTestAnswer::Success();
    });
    host.Open();
    Tv8Context* context = host.session->GetJSContext();
    Ref<TTransactionScopeJS> s = TTransactionScopeJS::_new(context, u"TransactionScope", nullptr);
    try {
        s->_commit();
        ADD_FAILURE() << "the failed commit did not raise";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), u"deadlock");
    }
    EXPECT_TRUE(s->Transaction());
    // The transport has ended the level already: the destructor's commit fails and is dropped.
    s = nullptr;
    EXPECT_EQ(host.Sent(), (TSent{{kStart, 0}, {kCommit, 100}}));
}

TEST(TransactionScope, AFailedStartLeavesNoScopeThatEndsAnother) {
    TScopeHost host;
    int starts = 0;
    host.server.On(u"/transaction/start", [&](const TTestRequest&) {
        return ++starts == 1 ? TTestAnswer::Error(u"EServerError", 5, u"busy")
                             : TTestAnswer::Success({{u"transactionId", Variant(7LL)}});
    });
    host.Open();
    EXPECT_EQ(host.Run(u"try { new TransactionScope(); } catch (e) { globalThis.m = e.message; }"
                       u"const s = new TransactionScope(); s.commit(); return m;"),
              u"busy");
    EXPECT_EQ(host.Sent(), (TSent{{kStart, 0}, {kStart, 0}, {kCommit, 7}}));
}

TEST(TransactionScope, WithoutAClientSessionAScriptGetsAnError) {
    auto engine = Make<Tv8Engine>();
    ExportClasses(*engine);
    test::MakeAppsFolder();
    std::unique_ptr<Tv8Context> context = engine->NewContext(false, {});
    EXPECT_EQ(context
                  ->Eval(u"/x/scope.js",
                         u"String((() => { try { new TransactionScope(); }"
                         u" catch (e) { return e.message; } })())")
                  .text,
              u"A transaction scope needs a client session");
    context.reset();
}

TEST(TransactionScope, ScriptsSeeTheDeclaredMembers) {
    auto engine = Make<Tv8Engine>();
    ExportClasses(*engine);
    TClassTemplate* scope = engine->GetClass(u"TransactionScope");
    ASSERT_NE(scope, nullptr);
    ASSERT_NE(scope->GetFunction(u"commit"), nullptr);
    ASSERT_NE(scope->GetFunction(u"rollback"), nullptr);
    EXPECT_EQ(scope->GetFunction(u"commit")->_desc, u"commit(): void");
    EXPECT_EQ(scope->GetFunction(u"rollback")->_desc, u"rollback(): void");
    EXPECT_EQ(scope->_class_data._new_args_count, 0);
}

}  // namespace
}  // namespace qz
