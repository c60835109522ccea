// Script transaction scopes against the protocol test server on loopback: which transaction
// requests scripts' scopes send (ending once, sharing one transaction, nesting), the commit of a
// scope that is destroyed while open, and how failures of the transport reach scripts.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "Client/Engine/Binding/EvaluateAndWait.h"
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
        // Scopes nest: only the outermost start and end reach the server; an inner commit
        // decides nothing, and a second end of it does nothing.
        {u"const a = new TransactionScope(); const b = new TransactionScope();"
         u"b.commit(); b.rollback(); a.commit();",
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

// The first decisive end of a transaction's levels holds, whichever order they end in: a
// rollback at any level rolls back at once and ends every level; a later commit of a level, a
// scope or a save in it raise, naming the scope that rolled back; a later rollback does
// nothing. An inner commit decides nothing; the outermost commit while a level is still open
// rolls back and raises, naming that level. Each scope is made on a line of its own, so that
// the messages name it by line.
TEST(TransactionScope, TheFirstDecisiveEndOfTheLevelsHolds) {
    const String a = u"the scope opened at /x/scope.js:2:11";
    const String b = u"the scope opened at /x/scope.js:3:11";
    const String byA = u"The transaction was rolled back by " + a;
    const String byB = u"The transaction was rolled back by " + b;
    const String bOpen =
        u"The transaction was rolled back, not committed: " + b + u", a level of it, is still open";
    struct Case {
        String ends;
        TSent sent;
        String told;
    } cases[] = {
        {u"b.rollback(); b.rollback(); return tell(() => a.commit());",
         {{kStart, 0}, {kRollback, 100}},
         byB},
        {u"b.rollback(); a.rollback(); return tell(() => a.commit());",
         {{kStart, 0}, {kRollback, 100}},
         u"ended"},
        {u"a.rollback(); return tell(() => b.commit());", {{kStart, 0}, {kRollback, 100}}, byA},
        {u"a.rollback(); b.rollback(); return tell(() => b.commit());",
         {{kStart, 0}, {kRollback, 100}},
         u"ended"},
        {u"const told = tell(() => a.commit()); b.rollback(); a.rollback(); return told;",
         {{kStart, 0}, {kRollback, 100}},
         bOpen},
        {u"tell(() => a.commit()); return tell(() => b.commit());",
         {{kStart, 0}, {kRollback, 100}},
         byA + u", whose commit came while " + b + u" was still open"},
        {u"b.commit(); return tell(() => a.rollback());",
         {{kStart, 0}, {kRollback, 100}},
         u"ended"},
        {u"b.commit(); return tell(() => a.commit());", {{kStart, 0}, {kCommit, 100}}, u"ended"},
        // The flow still names the level that another rolled back: a scope opened there raises.
        {u"a.rollback(); return tell(() => new TransactionScope());",
         {{kStart, 0}, {kRollback, 100}},
         byA},
        // Once that level ended too, the flow has none open: a new scope is a new transaction.
        {u"a.rollback(); b.rollback(); const c = new TransactionScope(); c.commit(); return "
         u"'ended';",
         {{kStart, 0}, {kRollback, 100}, {kStart, 100}, {kCommit, 101}},
         u"ended"},
    };
    for (const Case& c : cases) {
        TScopeHost host;
        host.Open();
        const String code =
            u"\nconst a = new TransactionScope();"
            u"\nconst b = new TransactionScope();"
            u"\nconst tell = f => { try { f(); return 'ended'; }"
            u" catch (e) { return e.message; } };\n" +
            c.ends;
        EXPECT_EQ(host.Run(code), c.told) << StringToUtf8(c.ends);
        EXPECT_EQ(host.Sent(), c.sent) << StringToUtf8(c.ends);
        EXPECT_FALSE(host.session->GetScopeTransaction()) << StringToUtf8(c.ends);
    }
}

// The outermost level let go by the collector while another is open rolls back, as its commit
// would: nobody decided for the open level's work. That level's commit then raises.
TEST(TransactionScope, AnOutermostScopeCollectedWhileALevelIsOpenRollsBack) {
    TScopeHost host;
    host.Open();
    Tv8Context* context = host.session->GetJSContext();
    Ref<TTransactionScopeJS> outer =
        TTransactionScopeJS::_new(context, u"TransactionScope", nullptr);
    Ref<TTransactionScopeJS> inner =
        TTransactionScopeJS::_new(context, u"TransactionScope", nullptr);
    outer = nullptr;
    EXPECT_EQ(host.Sent(), (TSent{{kStart, 0}, {kRollback, 100}}));
    try {
        inner->_commit();
        ADD_FAILURE() << "the commit of a level rolled back did not raise";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(),
                  u"The transaction was rolled back by the scope opened by the "
                  u"program, let go while another level was open");
    }
    EXPECT_FALSE(inner->Transaction());
    inner = nullptr;
    EXPECT_EQ(host.Sent(), (TSent{{kStart, 0}, {kRollback, 100}}));
}

// Node's own AsyncLocalStorage, entered beside each scope as the scope is made: the number of
// scopes opened where the store names no open scope is the number of transactions the server
// must see started. `open()` makes a scope and enters the oracle's node; its commit and rollback
// end the node too. Innermost open node: that node while open, else its parent, and so on.
const String kOracle =
    u"const oracle = new (require('async_hooks').AsyncLocalStorage)();"
    u"globalThis.expectedStarts = 0;"
    u"const innermost = () => { let n = oracle.getStore();"
    u"  while (n && n.ended) n = n.parent; return n; };"
    u"const open = () => { const parent = innermost(); if (!parent) expectedStarts++;"
    u"  const s = new TransactionScope(); const node = { parent, ended: false };"
    u"  oracle.enterWith(node);"
    u"  return { commit() { node.ended = true;"
    u"             try { s.commit(); } catch (e) { if (!/rolled back/.test(e.message)) throw e; } "
    u"},"
    u"           rollback() { node.ended = true; s.rollback(); } }; };";

// Scopes nest where Node's store carries the scope that was opened first, and nowhere else:
// each row's count of transaction starts is the one Node's own AsyncLocalStorage, entered beside
// every scope, gives in the same run, and the one written beside it.
TEST(TransactionScope, ScopesNestWhereNodesStoreCarriesTheOpenScope) {
    struct Case {
        const char16_t* code;
        std::size_t starts;
    } cases[] = {
        {u"const a = open(); const b = open(); b.commit(); a.commit();", 1},
        // A plain helper's scope holds the rest of its caller's synchronous run.
        {u"const helper = () => { const s = open(); Promise.resolve(); return s; };"
         u"const a = helper(); const b = open(); b.commit(); a.commit();",
         1},
        {u"const a = open(); Promise.resolve();"
         u"const deep = n => n === 0 ? open() : deep(n - 1);"
         u"const b = deep(800); b.commit(); a.commit();",
         1},
        // Opened before an async function's first await, the scope is its caller's too.
        {u"(async () => { const a = open(); await null; a.commit(); })();"
         u"const b = open(); b.commit();",
         1},
        {u"const job = async () => { const a = open(); await null; a.commit(); };"
         u"[1, 2].map(job);",
         1},
        // Opened after an await, it is that call's own: two calls hold two transactions,
        // whether a store was entered before or not (below: the very first one).
        {u"const warm = open(); warm.commit();"
         u"const job = async () => { await null; const a = open(); await null; a.commit(); };"
         u"[1, 2].map(job);",
         3},
        {u"(async () => { const a = open(); await null;"
         u" const b = open(); b.commit(); a.commit(); })();",
         1},
        {u"(async () => { const a = open(); const inner = async () => { await null; };"
         u" await inner(); const b = open(); b.commit(); a.commit(); })();",
         1},
        // A pending promise or an async function returning at once changes nothing.
        {u"(async () => { const a = open(); const later = new Promise(() => {});"
         u" await null; const b = open(); b.commit(); a.commit(); })();",
         1},
        {u"let a; (async () => { a = open(); })(); const b = open(); b.commit();"
         u"Promise.resolve().then(() => a.commit());",
         1},
        // Callbacks registered before the scope opened are no work of it; those registered in
        // it are.
        {u"let a; setTimeout(() => { a = open(); }, 0);"
         u"setTimeout(() => { const b = open(); b.commit(); a.commit(); }, 0);",
         2},
        {u"const a = open(); setTimeout(() => { const b = open(); b.commit(); a.commit(); }, 0);",
         1},
        {u"let a; setImmediate(() => { a = open(); });"
         u"setImmediate(() => { const b = open(); b.commit(); a.commit(); });",
         2},
        {u"let a; process.nextTick(() => { a = open(); });"
         u"process.nextTick(() => { const b = open(); b.commit(); a.commit(); });",
         2},
        // A nested scope that ended hands its flow back to its parent.
        {u"const a = open(); const b = open(); b.commit(); const c = open(); c.commit();"
         u"a.commit();",
         1},
        // A flow whose scopes have all ended is in none: a scope opened there is a new one.
        {u"const a = open(); setTimeout(() => { const c = open(); c.commit(); }, 0); a.commit();",
         2},
        // Continuations that began before the first scope ever opened: every await has a
        // resource of its own from the context's start, so the first scope opened in one such
        // continuation reaches none of the others of that round, as none opened later would;
        // a `then`'s reaction has its own as well.
        {u"let a; (async () => { await null; a = open(); await null; })();"
         u"(async () => { await null; const b = open(); b.commit(); })();"
         u"setTimeout(() => a.commit(), 0);",
         2},
        {u"const job = async () => { await null; const a = open(); await null; a.commit(); };"
         u"[1, 2].map(job);",
         2},
        {u"let a; Promise.resolve().then(() => { a = open(); });"
         u"Promise.resolve().then(() => { const b = open(); b.commit(); });"
         u"setTimeout(() => a.commit(), 0);",
         2},
        {u"let a; Promise.resolve().then(() => { a = open();"
         u" (async () => { await null; const b = open(); b.commit(); a.commit(); })(); });",
         1},
    };
    for (const Case& c : cases) {
        TScopeHost host;
        host.Open();
        Tv8Context* context = host.session->GetJSContext();
        const String code =
            kOracle + c.code + u"new Promise(r => setTimeout(r, 5)).then(() => expectedStarts)";
        const String oracle = EvaluateAndWait<String>(context, u"/x/scope.js", code);
        EXPECT_EQ(host.Starts(), c.starts) << StringToUtf8(c.code);
        EXPECT_EQ(oracle, Ascii(std::to_string(c.starts))) << StringToUtf8(c.code);
        EXPECT_FALSE(host.session->GetScopeTransaction()) << StringToUtf8(c.code);
    }
}

// Each call the program makes of its own starts with no scope, whatever an earlier call left
// open: a scope one run opens and does not end is no scope of the next run.
TEST(TransactionScope, TheProgramsOwnCallsStartWithNoScope) {
    TScopeHost host;
    host.Open();
    Tv8Context* context = host.session->GetJSContext();
    // The first run leaves a scope open and hands the library's Timer a function in it.
    EXPECT_EQ(host.Run(u"globalThis.kept = new TransactionScope();"
                       u"globalThis.fired = new Promise(r => { globalThis.fire = r; });"
                       u"new Timer(1, function () { this.clear();"
                       u" const c = new TransactionScope(); c.commit(); fire('fired'); }).start();"
                       u"return 1;"),
              u"1");
    EXPECT_EQ(host.Run(u"const b = new TransactionScope(); b.commit(); return 2;"), u"2");
    EXPECT_EQ(host.Starts(), 2u);
    // The function runs where it was handed over, in the kept scope, though the program calls
    // it from its loop long after the run that made it ended.
    EXPECT_EQ(EvaluateAndWait<String>(context, u"/x/scope.js",
                                      u"fired.then(told => { kept.commit(); return told; })"),
              u"fired");
    EXPECT_EQ(host.Starts(), 2u);
    EXPECT_FALSE(host.session->GetScopeTransaction());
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
        ended->_commit();  // an inner level: decides nothing
        ended = nullptr;   // already ended: nothing more is sent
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
