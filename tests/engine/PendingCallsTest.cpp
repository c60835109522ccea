// The asynchronous calls of a context under way: each counts from its promise until it settles,
// a failure is kept once the host asks for it (with what failed), and a context freed while
// tasks are on the pool waits for them, serving a task that waits for the main thread, so that
// none touches the engine afterwards. Rows, then a seeded sequence of calls, gate openings and
// reports against a model of the count and the kept failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Client/Engine/Binding/v8ClassTemplateT.h"
#include "Common/Foundation/Core/ClassInfo.h"
#include "Common/Foundation/Runtime/MainThread.h"
#include "EngineTestSupport.h"

namespace qz {
namespace {

using namespace std::chrono_literals;

// One gate per call name: the call's work waits at it until the test opens it.
class TGates {
  public:
    void Wait(const String& name) {
        std::unique_lock<std::mutex> guard(_lock);
        _changed.wait(guard, [&] { return _open[name]; });
    }
    void Open(const String& name) {
        std::lock_guard<std::mutex> guard(_lock);
        _open[name] = true;
        _changed.notify_all();
    }
    void Clear() {
        std::lock_guard<std::mutex> guard(_lock);
        _open.clear();
    }

  private:
    std::mutex _lock;
    std::condition_variable _changed;
    std::map<String, bool> _open;  // guarded by _lock
};

TGates Gates;
// The function a script handed over with Worker.hold, for the test to call as its host's loop
// calls a tick's or an event's function.
Ref<Tv8Callable> Held;
std::atomic<int> WorksEnded{0};
std::atomic<int> MainThreadReads{0};

// A native class whose asynchronous members wait at their gate on the pool, then succeed, fail
// or first read something on the main thread (as the file members read script values).
class TWorker : public Tv8Object {
    QZ_CLASSINFO(TWorker)
  public:
    // `how`: "ok", "fail" or "read" (Synchronize to the main thread, then succeed).
    static String Work(Tv8Context*, const String& name, const String& how) {
        struct TEnd {
            ~TEnd() { ++WorksEnded; }
        } end;
        Gates.Wait(name);
        if (how == u"read") Synchronize([] { ++MainThreadReads; });
        if (how == u"fail") throw Exception(u"refused " + name);
        return u"done " + name;
    }
    // A staged call that names what it works on.
    static TAsyncStages<void> Save(Tv8Context*, TWorker*, const String& name) {
        TAsyncStages<void> stages;
        stages.exchange = [name] {
            Gates.Wait(name);
            throw Exception(u"the server refused " + name);
        };
        stages.what = u"save of " + name;
        return stages;
    }

    // What a host does once the script it ran has ended: from now on failures are kept.
    static void Keep(Tv8Context* context) { context->Calls().KeepFailures(); }
    static void Hold(Tv8Context*, const Ref<Tv8Callable>& f) { Held = f; }
    // Fires the held function as an emitter calls its listener: its exception goes on to this
    // script.
    static void Fire(Tv8Context*) {
        if (Held) Held->CallAsListener(nullptr, Tv8Callable::TListenerThrow::toCaller);
    }
    // The same, answering with a promise: the function's answer, or its exception as the
    // promise's rejection.
    static Variant FireForAnswer(Tv8Context* context) {
        Ref<Tv8PromiseResolver> resolver = Tv8PromiseResolver::New(context);
        Ref<Tv8Promise> promise = resolver->GetPromise();
        Variant answer;
        if (Held && Held->CallAsListener(nullptr, Tv8Callable::TListenerThrow::rejects, &answer,
                                         resolver.get()) == Tv8Callable::TListenerCall::returned)
            resolver->Resolve<Variant>(answer);
        return promise->AsVariant();
    }

    static void DescribeScript(TClassTemplateT<TWorker>& c) {
        c.New<>()
            .AsyncStaticFunction(u"workAsync", &TWorker::Work)
            .StagedAsyncFunction(u"saveAsync", &TWorker::Save)
            .StaticFunction(u"keep", &TWorker::Keep)
            .StaticFunction(u"hold", &TWorker::Hold)
            .StaticFunction(u"fire", &TWorker::Fire)
            .StaticFunction(u"fireForAnswer", &TWorker::FireForAnswer);
    }
};

QZ_DEFINE_CLASSINFO(TWorker, Tv8Object);

class PendingCalls : public ::testing::Test {
  protected:
    void SetUp() override {
        host.context.reset();  // classes are exported before a context exists
        host.engine->AddClass<TWorker>(u"Worker").Describe();
        host.engine->ExportClasses();
        NewContext();
        Gates.Clear();
    }

    void TearDown() override { Held = nullptr; }

    void NewContext() {
        Held = nullptr;
        host.context = host.engine->NewContext(
            false, [this](Tv8ErrorData* e) { host.reports.emplace_back(e); });
        Run(u"globalThis.out = {}");
    }
    String Run(const String& code) {
        return host.context->Eval(u"test.js", u"String((() => {" + code + u"})())").text;
    }
    // Starts Worker.workAsync(name, how) without awaiting it; its outcome lands in out[name]
    // ("thrown: ..." when the call throws at once).
    void Start(const String& name, const String& how) {
        const String slot = u"out['" + name + u"']";
        Run(u"try { " + slot + u" = 'pending'; Worker.workAsync('" + name + u"', '" + how +
            u"').then(v => " + slot + u" = v, e => " + slot +
            u" = 'rejected: ' + e.message); } catch (e) { " + slot +
            u" = 'thrown: ' + e.message; }");
    }
    String Outcome(const String& name) { return Run(u"return out['" + name + u"']"); }
    bool Settle(const String& name) {
        return host.PumpUntil([&] { return Outcome(name) != u"pending"; });
    }
    TPendingCalls& Calls() { return host.context->Calls(); }

    test::TScriptHost host;
};

TEST_F(PendingCalls, ACallCountsFromItsPromiseUntilItSettles) {
    struct Case {
        const char16_t* how;
        const char16_t* outcome;
    } cases[] = {
        {u"ok", u"done a"},
        {u"fail", u"rejected: refused a"},
        {u"read", u"done a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(StringToUtf8(c.how));
        Gates.Clear();
        EXPECT_EQ(Calls().Count(), 0);
        Start(u"a", c.how);
        EXPECT_EQ(Calls().Count(), 1);
        // Served while waiting at its gate: still pending.
        for (int i = 0; i < 5; ++i) CheckSynchronize(1);
        EXPECT_EQ(Calls().Count(), 1);
        Gates.Open(u"a");
        ASSERT_TRUE(Settle(u"a"));
        EXPECT_EQ(Outcome(u"a"), c.outcome);
        EXPECT_EQ(Calls().Count(), 0);
        ASSERT_TRUE(host.PumpUntil([&] { return Calls().Tasks() == 0; }));
    }
}

// After the host asks (the script has ended), a call that fails is late: kept as a failure, with
// what failed, when no script handler received its rejection; the script's own, handed on for a
// warning, when one did.
TEST_F(PendingCalls, ALateFailureIsKeptOnlyWhenNoHandlerReceivedIt) {
    Gates.Open(u"early");
    Start(u"early", u"fail");
    ASSERT_TRUE(Settle(u"early"));
    Calls().KeepFailures();
    for (const char16_t* name : {u"late", u"fine", u"rec", u"bare", u"barerec"}) Gates.Open(name);
    Start(u"late", u"fail");
    Start(u"fine", u"ok");
    Run(u"out.rec = 'pending'; new Worker().saveAsync('rec').catch(e => out.rec = e.message)");
    Run(u"Worker.workAsync('bare', 'fail'); new Worker().saveAsync('barerec')");
    ASSERT_TRUE(Settle(u"late"));
    ASSERT_TRUE(Settle(u"fine"));
    ASSERT_TRUE(Settle(u"rec"));
    ASSERT_TRUE(host.PumpUntil([&] { return Calls().Count() == 0 && Calls().Tasks() == 0; }));
    auto byName = [](std::vector<TPendingCalls::TFailure> failures) {
        std::sort(failures.begin(), failures.end(),
                  [](const auto& a, const auto& b) { return a.what < b.what; });
        std::vector<String> texts;
        for (const auto& f : failures)
            texts.push_back(f.what + u" | " + f.message + (f.late ? u" | late" : u""));
        return texts;
    };
    EXPECT_EQ(byName(Calls().TakeFailures()),
              (std::vector<String>{u"save of barerec | the server refused barerec | late",
                                   u"workAsync of bare | refused bare | late"}));
    std::size_t forgotten = 1;
    EXPECT_EQ(byName(Calls().TakeHandledLate(&forgotten)),
              (std::vector<String>{u"save of rec | the server refused rec | late",
                                   u"workAsync of late | refused late | late"}));
    EXPECT_EQ(forgotten, 0u);
    EXPECT_TRUE(Calls().TakeFailures().empty());
    EXPECT_TRUE(Calls().TakeHandledLate().empty());
}

// A failure the script handles in the continuation that its rejection runs, where the host also
// learns that the script has ended (a run whose last step catches a failed call and returns), is
// the script's own: the call settles before the continuations run.
TEST_F(PendingCalls, AFailureHandledWhereTheScriptEndsIsNeverKeptAsLate) {
    struct Case {
        const char* name;
        const char16_t* script;
    } cases[] = {
        {"awaited in try and catch",
         u"(async () => { try { await Worker.workAsync('a', 'fail'); } catch (e) { Worker.keep(); "
         u"out.a = 'caught: ' + e.message; } })()"},
        {"a .catch",
         u"Worker.workAsync('a', 'fail').catch(e => { Worker.keep(); out.a = 'caught: ' + "
         u"e.message; })"},
        {"under Promise.allSettled",
         u"Promise.allSettled([Worker.workAsync('a', 'fail')]).then(r => { Worker.keep(); "
         u"out.a = 'caught: ' + r[0].reason.message; })"},
        {"a staged call awaited",
         u"(async () => { try { await new Worker().saveAsync('a'); } catch (e) { Worker.keep(); "
         u"out.a = 'caught: ' + e.message.replace('the server refused', 'refused'); } })()"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Gates.Clear();
        Run(u"out.a = 'pending'; " + String(c.script));
        Gates.Open(u"a");
        ASSERT_TRUE(Settle(u"a"));
        EXPECT_EQ(Outcome(u"a"), u"caught: refused a");
        EXPECT_TRUE(Calls().TakeFailures().empty());
        host.context.reset();
        NewContext();
    }
}

// A failure no script code handled is kept whenever it came, before the host asks for failures
// or after, named by its call when it was one; once per reason. A rejection a script handler
// received is the script's own whenever it came: after the host asked, it is only handed on for
// a warning. Calls "a" and "b" settle in that order, each in an engine turn of its own.
TEST_F(PendingCalls, AFailureNoScriptCodeHandledIsKeptWheneverItCame) {
    struct Case {
        const char* name;
        bool keepFirst;  // the host keeps failures before the calls settle
        const char16_t* script;
        std::vector<String> kept;     // "what | message | unhandled or late"
        std::vector<String> handled;  // late ones a handler received: "what | message"
    } cases[] = {
        {"a call without a handler",
         false,
         u"Worker.workAsync('a', 'fail')",
         {u"workAsync of a | refused a | unhandled"},
         {}},
        {"a staged call without a handler",
         false,
         u"new Worker().saveAsync('a')",
         {u"save of a | the server refused a | unhandled"},
         {}},
        {"a .then without a rejection handler",
         false,
         u"Worker.workAsync('a', 'fail').then(() => {})",
         {u"workAsync of a | refused a | unhandled"},
         {}},
        {"two unhandled branches of one rejection",
         false,
         u"const p = Worker.workAsync('a', 'fail'); p.then(() => 1); p.then(() => 2)",
         {u"workAsync of a | refused a | unhandled"},
         {}},
        {"a callback that throws",
         false,
         u"Worker.workAsync('a', 'ok').then(() => { throw new Error('boom'); })",
         {u" | Error: boom | unhandled"},
         {}},
        {"a handled one", false, u"Worker.workAsync('a', 'fail').catch(() => {})", {}, {}},
        {"after the script: without a handler, once",
         true,
         u"Worker.workAsync('a', 'fail')",
         {u"workAsync of a | refused a | late"},
         {}},
        {"after the script: a .catch",
         true,
         u"Worker.workAsync('a', 'fail').catch(() => {})",
         {},
         {u"workAsync of a | refused a"}},
        {"after the script: a .then with a rejection handler",
         true,
         u"Worker.workAsync('a', 'fail').then(() => {}, () => {})",
         {},
         {u"workAsync of a | refused a"}},
        {"after the script: a .then without one",
         true,
         u"Worker.workAsync('a', 'fail').then(() => {})",
         {u"workAsync of a | refused a | late"},
         {}},
        {"after the script: Promise.all caught, the second rejection later",
         true,
         u"Promise.all([Worker.workAsync('a', 'fail'), new Worker().saveAsync('b')])"
         u".catch(() => {})",
         {},
         {u"save of b | the server refused b", u"workAsync of a | refused a"}},
        {"after the script: Promise.race and Promise.any losers",
         true,
         u"Promise.race([Worker.workAsync('a', 'fail'), Worker.workAsync('b', 'fail')])"
         u".catch(() => {}); Promise.any([Worker.workAsync('a', 'fail')]).catch(() => {})",
         {},
         {u"workAsync of a | refused a", u"workAsync of a | refused a",
          u"workAsync of b | refused b"}},
        {"after the script: an async function that catches its own call's failure",
         true,
         u"(async () => { try { await new Worker().saveAsync('a'); } catch (e) {} })()",
         {},
         {u"save of a | the server refused a"}},
        {"after the script: a callback that throws",
         true,
         u"Worker.workAsync('a', 'ok').then(() => { throw new Error('boom'); })",
         {u" | Error: boom | unhandled"},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Gates.Clear();
        Run(String(c.script));
        if (c.keepFirst) Calls().KeepFailures();
        for (const char16_t* gate : {u"a", u"b"}) {
            const std::int32_t before = Calls().Count();
            Gates.Open(gate);
            ASSERT_TRUE(host.PumpUntil([&] { return Calls().Count() < before || before == 0; }));
        }
        ASSERT_TRUE(host.PumpUntil([&] { return Calls().Count() == 0 && Calls().Tasks() == 0; }));
        // The engine's turn that settled it has ended: what nothing handled is known now.
        for (int i = 0; i < 3; ++i) host.context->ProcessMessages(true);
        std::vector<String> kept, handled;
        for (const TPendingCalls::TFailure& f : Calls().TakeFailures())
            kept.push_back(f.what + u" | " + f.message + u" | " +
                           (f.late ? u"late" : u"unhandled"));
        for (const TPendingCalls::TFailure& f : Calls().TakeHandledLate())
            handled.push_back(f.what + u" | " + f.message);
        std::sort(handled.begin(), handled.end());
        EXPECT_EQ(kept, c.kept);
        EXPECT_EQ(handled, c.handled);
        host.context.reset();
        NewContext();
    }
}

// Whether a failure no handler took is kept is the engine host's rule, the script's own process
// listeners included: what a listener of the script's received is handled; what none received
// is kept, whatever listeners the script removed, and the engine goes on running scripts (a
// timer's exception with every listener removed must not end it).
TEST_F(PendingCalls, AScriptsOwnProcessListenersDecideWhetherAFailureIsKept) {
    const String removeBoth =
        u"process.removeAllListeners('unhandledRejection'); "
        u"process.removeAllListeners('uncaughtException'); ";
    const String timerThrows = u"setTimeout(() => { throw new Error('boom'); }, 1)";
    const struct Case {
        const char* name;
        String script;
        std::vector<String> kept;  // "what | message | unhandled"
    } cases[] = {
        {"an unhandledRejection listener",
         u"process.on('unhandledRejection', () => {}); Worker.workAsync('a', 'fail')",
         {}},
        {"an uncaughtException listener, a call's rejection",
         u"process.on('uncaughtException', () => {}); Worker.workAsync('a', 'fail')",
         {}},
        {"an uncaughtException listener, a timer's exception",
         u"process.on('uncaughtException', () => {}); " + timerThrows,
         {}},
        {"both removed, a call's rejection",
         removeBoth + u"Worker.workAsync('a', 'fail')",
         {u"workAsync of a | refused a | unhandled"}},
        {"both removed, a timer's exception",
         removeBoth + timerThrows,
         {u" | Error: boom | unhandled"}},
        {"a listener that throws",
         u"process.on('uncaughtException', () => { throw new Error('from the listener'); }); " +
             timerThrows,
         {u" | Error: from the listener | unhandled"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Gates.Clear();
        Gates.Open(u"a");
        Run(c.script);
        // Done once the call has settled and the engine's loop has nothing left (the timer ran).
        ASSERT_TRUE(host.PumpUntil([&] {
            return Calls().Count() == 0 && Calls().Tasks() == 0 && !host.context->LoopAlive();
        }));
        for (int i = 0; i < 3; ++i) host.context->ProcessMessages(true);
        std::vector<String> kept;
        for (const TPendingCalls::TFailure& f : Calls().TakeFailures())
            kept.push_back(f.what + u" | " + f.message + u" | " +
                           (f.late ? u"late" : u"unhandled"));
        EXPECT_EQ(kept, c.kept);
        EXPECT_EQ(Run(u"return 1 + 1"), u"2") << "the engine still runs scripts";
        host.context.reset();
        NewContext();
    }
}

// A function the host calls from its loop (a tick of a timer of its own, an event) that throws
// takes the road of an exception escaping the engine host's own timers: the script's
// uncaughtException listener (or capture callback) receives it with its origin, the ticks the
// function queued still run and nothing is kept; what no listener takes is kept, once, as
// unhandled; a once listener takes only the first; the engine still runs scripts afterwards.
TEST_F(PendingCalls, AnExceptionOfAFunctionCalledFromTheLoopTakesTheRoadOfATimers) {
    using TLoopCall = Tv8Callable::TLoopCall;
    const String removeBoth =
        u"process.removeAllListeners('unhandledRejection'); "
        u"process.removeAllListeners('uncaughtException'); ";
    const String seen =
        u"process.on('uncaughtException', (e, origin) => { out.seen = (out.seen "
        u"|| '') + e.message + ' ' + origin + ';'; }); ";
    const String throws =
        u"Worker.hold(function (a, b) { out.args = a + ',' + b; process.nextTick(() => out.tick "
        u"= 'ran'); throw new Error('boom'); })";
    const struct Case {
        const char* name;
        String script;
        std::vector<TLoopCall> outcomes;  // one call each
        std::vector<String> kept;         // "what | message | unhandled"
        String seen;                      // out.seen afterwards
    } cases[] = {
        {"a function that returns",
         seen + u"Worker.hold(function (a, b) { out.args = a + ',' + b; "
                u"process.nextTick(() => out.tick = 'ran'); })",
         {TLoopCall::returned},
         {},
         u"undefined"},
        {"an uncaughtException listener takes it",
         seen + throws,
         {TLoopCall::handled, TLoopCall::handled},
         {},
         u"boom uncaughtException;boom uncaughtException;"},
        {"every listener removed",
         removeBoth + throws,
         {TLoopCall::uncaught},
         {u" | Error: boom | unhandled"},
         u"undefined"},
        {"a listener that throws",
         u"process.on('uncaughtException', () => { throw new Error('from the listener'); }); " +
             throws,
         {TLoopCall::uncaught},
         {u" | Error: from the listener | unhandled"},
         u"undefined"},
        {"a capture callback",
         u"process.setUncaughtExceptionCaptureCallback((e) => { out.seen = e.message; }); " +
             throws,
         {TLoopCall::handled},
         {},
         u"boom"},
        {"a once listener takes the first exception, not the second",
         u"process.once('uncaughtException', (e) => { out.seen = 'once ' + e.message; }); " +
             throws,
         {TLoopCall::handled, TLoopCall::uncaught},
         {u" | Error: boom | unhandled"},
         u"once boom"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Run(c.script);
        ASSERT_TRUE(Held);
        for (TLoopCall expected : c.outcomes) {
            Run(u"out.tick = 'not yet'");
            EXPECT_EQ(Held->CallFromLoop(nullptr, {Variant(7), Variant(String(u"x"))}), expected);
            EXPECT_EQ(Run(u"return out.args"), u"7,x");
            ASSERT_TRUE(host.PumpUntil([&] { return Run(u"return out.tick") == u"ran"; }))
                << "the ticks the function queued run";
        }
        std::vector<String> kept;
        for (const TPendingCalls::TFailure& f : Calls().TakeFailures())
            kept.push_back(f.what + u" | " + f.message + u" | " +
                           (f.late ? u"late" : u"unhandled"));
        EXPECT_EQ(kept, c.kept);
        EXPECT_EQ(Run(u"return out.seen"), c.seen);
        EXPECT_EQ(Run(u"return 1 + 1"), u"2") << "the engine still runs scripts";
        Run(u"process.setUncaughtExceptionCaptureCallback(null)");
        host.context.reset();
        NewContext();
    }
}

// A function called as an emitter calls its listener: its exception, the very value, goes on to
// the script that fired it, or rejects the promise the member answers with; its value is left to
// the script, so an async function's rejection is one unhandled rejection, which the script's
// own listener takes (with its promise), and an answer that is a promise fulfils with undefined
// where it rejects. Nothing reaches the error channel and nothing is kept.
TEST_F(PendingCalls, AFunctionCalledAsAListenerThrowsOnAndLeavesItsRejectionToTheScript) {
    const String counts =
        u"process.on('unhandledRejection', (r) => { out.n = (out.n || 0) + 1; out.why = "
        u"r.message; }); ";
    const struct Case {
        const char* name;
        String script;  // sets out.r, once settled
        String r;
        String unhandled;  // "count reason" of the listener, or "undefined" when never called
    } cases[] = {
        {"a thrown object reaches the script that fired",
         u"const e = new Error('boom'); Worker.hold(() => { throw e; }); try { Worker.fire(); "
         u"out.r = 'not thrown'; } catch (x) { out.r = x === e; }",
         u"true", u"undefined"},
        {"a thrown string reaches the script that fired",
         u"Worker.hold(() => { throw 'text'; }); try { Worker.fire(); } catch (x) { out.r = x; }",
         u"text", u"undefined"},
        {"the function's this is undefined and it runs once",
         u"out.r = ''; Worker.hold(function () { 'use strict'; out.r += typeof this; }); "
         u"Worker.fire();",
         u"undefined", u"undefined"},
        {"an async function's rejection is one unhandled rejection",
         counts + u"Worker.hold(async () => { throw new Error('late'); }); Worker.fire(); out.r "
                  u"= 'fired';",
         u"fired", u"1 late"},
        {"a throw rejects the answer's promise with the very value",
         u"const e = {}; Worker.hold(() => { throw e; }); Worker.fireForAnswer().then(() => "
         u"out.r = 'resolved', (x) => out.r = x === e);",
         u"true", u"undefined"},
        {"a value is the answer",
         u"Worker.hold(() => 42); Worker.fireForAnswer().then((v) => out.r = v);", u"42",
         u"undefined"},
        {"an answer that is a promise fulfils with its value",
         u"Worker.hold(async () => 'later'); Worker.fireForAnswer().then((v) => out.r = v);",
         u"later", u"undefined"},
        {"an answer that rejects: undefined, and one unhandled rejection",
         counts + u"Worker.hold(async () => { throw new Error('late'); }); "
                  u"Worker.fireForAnswer().then((v) => out.r = String(v), () => out.r = "
                  u"'rejected');",
         u"undefined", u"1 late"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Run(c.script);
        ASSERT_TRUE(host.PumpUntil(
            [&] { return Run(u"return out.r") != u"undefined" || String(c.r) == u"undefined"; }));
        EXPECT_EQ(Run(u"return out.r"), c.r);
        if (c.unhandled != u"undefined") {
            ASSERT_TRUE(host.PumpUntil([&] { return Run(u"return out.n") != u"undefined"; }));
        }
        // A turn more: a second report would have come by now.
        Run(u"setTimeout(() => out.more = true, 10)");
        ASSERT_TRUE(host.PumpUntil([&] { return Run(u"return out.more") == u"true"; }));
        EXPECT_EQ(Run(u"return out.n === undefined ? 'undefined' : out.n + ' ' + out.why"),
                  c.unhandled);
        EXPECT_TRUE(Calls().TakeFailures().empty());
        EXPECT_TRUE(host.reports.empty());
        EXPECT_EQ(Run(u"return 1 + 1"), u"2") << "the engine still runs scripts";
        host.reports.clear();
        host.context.reset();
        NewContext();
    }
}

// The seeded sequence of the script's own process listeners: add one of either kind, remove one
// of those still there, remove every listener of a kind (the engine library's own included),
// set or clear a capture callback, and fail: a rejection no handler takes, a timer's exception,
// or one of a function the host calls from its loop. The model: a rejection is handled while a
// listener of the script's of either kind or a capture callback is there; an exception while an
// uncaughtException listener or a capture callback is; what is not handled is kept, once, and
// the engine still runs scripts.
TEST_F(PendingCalls, SeededProcessListenerSequencesAgainstTheModel) {
    const char* fixed = std::getenv("QZ_PROCESS_LISTENERS_SEED");
    const int first = fixed ? std::atoi(fixed) : 1;
    const int count = fixed ? 1 : 30;
    for (int seed = first; seed < first + count; ++seed) {
        std::mt19937 random(static_cast<unsigned>(seed));
        std::ostringstream ops;
        Run(u"globalThis.added = []; globalThis.capture = () => {};");
        std::vector<bool> live;  // the script's listeners as added: true for unhandledRejection
        bool capture = false;
        int failures = 0;
        bool ok = true;
        auto countOf = [&](bool rejection) {
            return std::count(live.begin(), live.end(), rejection);
        };
        for (int step = 0; step < 12 && ok; ++step) {
            const int op = static_cast<int>(random() % 8);
            if (op < 2) {
                const bool rejection = op == 0;
                const char* kind = rejection ? "unhandledRejection" : "uncaughtException";
                ops << " on(" << kind << ")";
                Run(u"const f = () => {}; added.push(['" + Utf8ToString(kind) +
                    u"', f]); process.on('" + Utf8ToString(kind) + u"', f)");
                live.push_back(rejection);
            } else if (op == 2 && !live.empty()) {
                const std::size_t at = random() % live.size();
                ops << " off(#" << at << ")";
                Run(u"const [kind, f] = added.splice(" + Utf8ToString(std::to_string(at)) +
                    u", 1)[0]; process.off(kind, f)");
                live.erase(live.begin() + static_cast<std::ptrdiff_t>(at));
            } else if (op == 3) {
                const bool rejection = random() % 2 == 0;
                const char* kind = rejection ? "unhandledRejection" : "uncaughtException";
                ops << " removeAll(" << kind << ")";
                Run(u"process.removeAllListeners('" + Utf8ToString(kind) +
                    u"'); added = added.filter(([kind]) => kind !== '" + Utf8ToString(kind) +
                    u"')");
                for (std::size_t i = live.size(); i-- > 0;)
                    if (live[i] == rejection)
                        live.erase(live.begin() + static_cast<std::ptrdiff_t>(i));
            } else if (op == 4) {
                ops << (capture ? " capture(null)" : " capture(f)");
                Run(capture ? u"process.setUncaughtExceptionCaptureCallback(null)"
                            : u"process.setUncaughtExceptionCaptureCallback(capture)");
                capture = !capture;
            } else {
                const bool rejection = op % 2 == 1;
                const bool fromLoop = !rejection && random() % 2 == 0;
                const String message = u"f" + Utf8ToString(std::to_string(++failures));
                ops << (rejection  ? " reject("
                        : fromLoop ? " loopThrow("
                                   : " throw(")
                    << StringToUtf8(message) << ")";
                const bool handled =
                    capture || countOf(false) > 0 || (rejection && countOf(true) > 0);
                if (fromLoop) {
                    Run(u"Worker.hold(() => { throw new Error('" + message + u"'); })");
                    const Tv8Callable::TLoopCall outcome = Held->CallFromLoop(nullptr);
                    Held = nullptr;
                    if (outcome != (handled ? Tv8Callable::TLoopCall::handled
                                            : Tv8Callable::TLoopCall::uncaught)) {
                        ok = false;
                        ops << " [the call's outcome differs from the model's]";
                        break;
                    }
                } else {
                    Run(rejection
                            ? u"Promise.reject(new Error('" + message + u"'))"
                            : u"setTimeout(() => { throw new Error('" + message + u"'); }, 1)");
                }
                ok = host.PumpUntil([&] { return !host.context->LoopAlive(); });
                if (!ok) {
                    ops << " [did not settle]";
                    break;
                }
                for (int i = 0; i < 3; ++i) host.context->ProcessMessages(true);
                std::vector<String> kept;
                for (const TPendingCalls::TFailure& f : Calls().TakeFailures())
                    kept.push_back(f.message);
                const std::vector<String> model =
                    handled ? std::vector<String>{} : std::vector<String>{u"Error: " + message};
                if (kept != model) {
                    ok = false;
                    ops << " [kept " << kept.size() << ", model " << model.size() << "]";
                }
            }
            if (ok && Run(u"return 1 + 1") != u"2") {
                ok = false;
                ops << " [the engine runs no script]";
            }
        }
        EXPECT_TRUE(ok) << "seed " << seed << " (QZ_PROCESS_LISTENERS_SEED=" << seed
                        << " replays it):" << ops.str();
        if (capture) Run(u"process.setUncaughtExceptionCaptureCallback(null)");
        host.context.reset();
        NewContext();
    }
}

// What a long wait names: the calls under way, oldest first, by what they are.
TEST_F(PendingCalls, TheCallsUnderWayAreNamedOldestFirst) {
    Start(u"one", u"ok");
    Run(u"new Worker().saveAsync('two').catch(() => {})");
    Start(u"three", u"ok");
    std::int32_t count = 0;
    EXPECT_EQ(Calls().Waiting(2, &count),
              (std::vector<String>{u"workAsync of one", u"save of two"}));
    EXPECT_EQ(count, 3);
    for (const char16_t* name : {u"one", u"two", u"three"}) Gates.Open(name);
    ASSERT_TRUE(host.PumpUntil([&] { return Calls().Count() == 0 && Calls().Tasks() == 0; }));
    EXPECT_TRUE(Calls().Waiting(10, &count).empty());
    EXPECT_EQ(count, 0);
}

// Freeing a context in order (as the session does): new work is refused and the tasks on the
// pool finish while the context settles their promises, their reads of the main thread served.
TEST_F(PendingCalls, FinishingTheTasksServesTheirReadsAndSettlesTheirPromises) {
    WorksEnded = 0;
    MainThreadReads = 0;
    const std::vector<String> names = {u"r1", u"r2", u"r3", u"r4"};
    for (const String& name : names) Start(name, u"read");
    // The gates open from another thread while the main thread waits for the tasks.
    std::thread opener([&names] {
        for (const String& name : names) Gates.Open(name);
    });
    Calls().Refuse();
    Calls().FinishTasks();
    opener.join();
    EXPECT_EQ(WorksEnded.load(), 4);
    EXPECT_EQ(MainThreadReads.load(), 4);
    EXPECT_EQ(Calls().Tasks(), 0);
    EXPECT_EQ(Calls().Count(), 0);
    for (const String& name : names) EXPECT_EQ(Outcome(name), u"done " + name);
}

// A task that ended just before the context goes has its continuation queued still: finishing
// the tasks runs it, though none is left on the pool, and its promise settles.
TEST_F(PendingCalls, FinishingTheTasksRunsTheContinuationOfOneThatHasJustEnded) {
    for (const char16_t* how : {u"ok", u"fail"}) {
        SCOPED_TRACE(StringToUtf8(how));
        Start(u"j", how);
        Gates.Open(u"j");
        // Nothing serves the main thread meanwhile: the continuation stays queued.
        ASSERT_TRUE(test::Eventually([&] { return Calls().Tasks() == 0; }, 60s));
        EXPECT_EQ(Calls().Count(), 1);
        Calls().Refuse();
        Calls().FinishTasks();
        EXPECT_EQ(Calls().Count(), 0);
        EXPECT_EQ(Outcome(u"j"),
                  String(how) == u"ok" ? String(u"done j") : String(u"rejected: refused j"));
        NewContext();
        Gates.Clear();
    }
}

// Freed without that: the destructor still waits for the tasks, serving their reads, so that
// none outlives the context; their continuations are dropped.
TEST_F(PendingCalls, AFreedContextWaitsForItsTasksAndDropsTheirContinuations) {
    std::atomic<int> reads{0};
    std::atomic<int> ended{0};
    bool resolved = false;
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(TAsync::Run(
            host.context.get(),
            [&reads, &ended, i] {
                Gates.Wait(u"t" + Utf8ToString(std::to_string(i)));
                Synchronize([&reads] { ++reads; });
                ++ended;
            },
            [&resolved] { resolved = true; }, [](const String&) {}));
    std::thread opener([] {
        for (int i = 0; i < 4; ++i) Gates.Open(u"t" + Utf8ToString(std::to_string(i)));
    });
    std::shared_ptr<TPendingCalls> calls = host.context->SharedCalls();
    host.context.reset();
    opener.join();
    EXPECT_EQ(ended.load(), 4);
    EXPECT_EQ(reads.load(), 4);
    EXPECT_EQ(calls->Tasks(), 0);
    CheckSynchronize();
    EXPECT_FALSE(resolved);
    NewContext();
}

TEST_F(PendingCalls, ARefusingContextRejectsNewWork) {
    Calls().Refuse();
    Start(u"x", u"ok");
    ASSERT_TRUE(Settle(u"x"));
    // As any failure before the work starts, it throws in the calling script.
    EXPECT_EQ(Outcome(u"x"), u"thrown: The script context is closing: no new asynchronous work");
    EXPECT_EQ(Calls().Count(), 0);
}

// Once the host's process has ended for the script (its 'exit' event), work a script starts is
// never run: no task reaches the pool, no continuation comes, nothing is thrown into the script;
// the promise stays pending and the call does not count as under way.
TEST_F(PendingCalls, WorkStartedAfterTheEndNeverRuns) {
    Calls().End();
    Start(u"x", u"ok");
    for (int i = 0; i < 20; ++i) {
        host.context->ProcessMessages(true);
        CheckSynchronize();
    }
    EXPECT_EQ(Outcome(u"x"), u"pending");
    EXPECT_EQ(Calls().Tasks(), 0);
    EXPECT_EQ(Calls().Count(), 0);
    EXPECT_TRUE(Calls().TakeFailures().empty());
    NewContext();
}

// What a host lets go of once a run has ended: timers and immediates pending then no longer keep
// the loop alive (one still fires while something else keeps it turning), a timer made later
// counts again, and a listening server is closed and named by the host's resource name and its
// address; what the script unref'ed itself is not counted.
TEST_F(PendingCalls, LettingGoUnreferencesTimersAndClosesServers) {
    Run(u"out.fired = 0; out.t = setTimeout(() => ++out.fired, 30); setInterval(() => {}, 1000); "
        u"setImmediate(() => {}); setTimeout(() => {}, 1000).unref(); "
        u"out.server = require('net').createServer().listen(0, '127.0.0.1');");
    ASSERT_TRUE(host.PumpUntil([&] { return Run(u"return out.server.listening") == u"true"; }));
    const String port = Run(u"return out.server.address().port");
    std::int32_t timers = -1;
    std::vector<String> servers;
    ASSERT_TRUE(host.context->LetGo(timers, servers));
    EXPECT_EQ(timers, 3);
    ASSERT_EQ(servers.size(), 1u);
    EXPECT_EQ(servers[0], u"TCPServerWrap 127.0.0.1:" + port);
    ASSERT_TRUE(host.PumpUntil([&] { return !host.context->LoopAlive(); }));
    EXPECT_EQ(Run(u"return String(out.server.listening)"), u"false");
    // Nothing more to let go; a timer made now keeps the loop alive and fires.
    ASSERT_TRUE(host.context->LetGo(timers, servers));
    EXPECT_EQ(timers, 0);
    EXPECT_TRUE(servers.empty());
    Run(u"setTimeout(() => { out.later = 'fired'; }, 10)");
    EXPECT_TRUE(host.context->LoopAlive());
    ASSERT_TRUE(host.PumpUntil([&] { return Run(u"return String(out.later)") == u"fired"; }));
    NewContext();
}

// The process's 'exit' is emitted once, as in the host: after a script called process.exit (which
// emitted it with the script's code and then threw where it was called) the program's own
// emission at the end emits it no more.
TEST_F(PendingCalls, TheExitEventComesOnceAlsoAfterProcessExit) {
    Run(u"out.heard = []; process.on('exit', (code) => out.heard.push(code))");
    EXPECT_EQ(Run(u"try { process.exit(4); } catch (e) { return e.message; }"),
              u"Script called process.exit(4)");
    EXPECT_TRUE(host.context->EmitExit(3));
    EXPECT_EQ(Run(u"return out.heard.join()"), u"4");
    NewContext();
    Run(u"out.heard = []; process.on('exit', (code) => out.heard.push(code))");
    EXPECT_TRUE(host.context->EmitExit(3));
    EXPECT_TRUE(host.context->EmitExit(0));
    EXPECT_EQ(Run(u"return out.heard.join()"), u"3");
    NewContext();
}

// The process's "beforeExit", emitted as a host does when nothing is left: its listeners get the
// exit code the script set, the microtasks they queue run before the emission returns, a call or
// a timer they start is work the host sees (the call counts, the engine's loop is alive), and an
// exception escaping one is kept as a failure no script code handled.
TEST_F(PendingCalls, BeforeExitListenersRunAndWhatTheyStartOrThrowReachesTheHost) {
    Run(u"out.seen = []; process.exitCode = 5; process.on('beforeExit', (code) => { "
        u"out.seen.push(code); Promise.resolve().then(() => out.seen.push('microtask')); })");
    EXPECT_TRUE(host.context->EmitBeforeExit());
    Run(u"process.exitCode = undefined; process.removeAllListeners('beforeExit')");
    EXPECT_EQ(Run(u"return out.seen.join()"), u"5,microtask");
    EXPECT_TRUE(host.context->EmitBeforeExit()) << "no listener: nothing happens";
    EXPECT_EQ(Run(u"return out.seen.join()"), u"5,microtask");

    Run(u"process.once('beforeExit', () => { out.b = 'pending'; "
        u"Worker.workAsync('b', 'ok').then((v) => out.b = v); "
        u"out.timer = setTimeout(() => {}, 600000); })");
    EXPECT_FALSE(host.context->ProcessMessages(true)) << "nothing keeps the loop alive yet";
    EXPECT_TRUE(host.context->EmitBeforeExit());
    EXPECT_EQ(Calls().Count(), 1);
    EXPECT_TRUE(host.context->ProcessMessages(true)) << "the listener's timer";
    Run(u"clearTimeout(out.timer)");
    Gates.Open(u"b");
    ASSERT_TRUE(Settle(u"b"));
    EXPECT_EQ(Outcome(u"b"), u"done b");

    Run(u"process.once('beforeExit', () => { throw new Error('thrown on beforeExit'); })");
    host.context->EmitBeforeExit();
    const std::vector<TPendingCalls::TFailure> failures = Calls().TakeFailures();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_NE(failures[0].message.find(u"thrown on beforeExit"), String::npos)
        << StringToUtf8(failures[0].message);
    EXPECT_EQ(Run(u"return String(process.listenerCount('beforeExit'))"), u"0");
}

// The seeded sequence: start calls (ok, fail, read, and "bare": a failing call without a
// handler), open the gate of the oldest pending call and pump until it settles, ask for failures
// to be kept, take them. The model: the count is the calls started and not yet opened; the kept
// failures are the bare calls opened, whenever, in the order opened (late once asked); the
// handled late ones are the failing calls with a handler opened after the ask. At the end the
// context finishes its tasks while another thread opens the remaining gates: every work ends,
// every promise settles, nothing is left.
TEST_F(PendingCalls, SeededSequencesAgainstTheModel) {
    const char* fixed = std::getenv("QZ_PENDING_CALLS_SEED");
    const int first = fixed ? std::atoi(fixed) : 1;
    const int count = fixed ? 1 : 40;
    for (int seed = first; seed < first + count; ++seed) {
        std::mt19937 random(static_cast<unsigned>(seed));
        std::ostringstream ops;
        Gates.Clear();
        WorksEnded = 0;
        std::vector<std::pair<String, String>> pending;  // name, how
        // Model: "workAsync of NAME: refused NAME", with " (late)" for a kept failure once asked.
        std::vector<String> kept, handled;
        bool keeping = false;
        int started = 0;
        bool ok = true;
        auto take = [&](const char* when) {
            std::vector<String> taken, takenHandled;
            for (const auto& f : Calls().TakeFailures())
                taken.push_back(f.what + u": " + f.message + (f.late ? u" (late)" : u""));
            for (const auto& f : Calls().TakeHandledLate())
                takenHandled.push_back(f.what + u": " + f.message);
            if (taken != kept || takenHandled != handled) {
                ok = false;
                ops << " [" << when << "took " << taken.size() << " and " << takenHandled.size()
                    << " handled, model " << kept.size() << " and " << handled.size() << "]";
            }
            kept.clear();
            handled.clear();
        };
        for (int step = 0; step < 24 && ok; ++step) {
            const int op = static_cast<int>(random() % 10);
            if (op < 4 || pending.empty()) {
                static const char16_t* kinds[] = {u"ok", u"fail", u"read", u"bare"};
                const String how = kinds[random() % 4];
                const String name = u"c" + Utf8ToString(std::to_string(started++));
                ops << " start(" << StringToUtf8(name) << "," << StringToUtf8(how) << ")";
                if (how == u"bare")
                    Run(u"Worker.workAsync('" + name + u"', 'fail')");
                else
                    Start(name, how);
                pending.emplace_back(name, how);
            } else if (op < 8) {
                // The oldest: the pool runs tasks in the order started, so a later one may wait
                // for a thread that an earlier one, still at its gate, holds.
                const auto [name, how] = pending.front();
                pending.erase(pending.begin());
                ops << " open(" << StringToUtf8(name) << ")";
                Gates.Open(name);
                // A bare call has no outcome to look at: it has settled once it stops counting
                // (its engine turn, and the report of its rejection, end before the count is
                // looked at again).
                const std::int32_t left = static_cast<std::int32_t>(pending.size());
                ok = how == u"bare" ? host.PumpUntil([&] { return Calls().Count() == left; })
                                    : Settle(name);
                if (!ok) ops << " [did not settle]";
                const String failure = u"workAsync of " + name + u": refused " + name;
                if (how == u"bare") kept.push_back(failure + (keeping ? u" (late)" : u""));
                if (how == u"fail" && keeping) handled.push_back(failure);
            } else if (op == 8) {
                ops << " keep";
                Calls().KeepFailures();
                keeping = true;
            } else {
                ops << " take";
                take("");
            }
            if (ok && Calls().Count() != static_cast<std::int32_t>(pending.size())) {
                ok = false;
                ops << " [count " << Calls().Count() << ", model " << pending.size() << "]";
            }
        }
        if (ok) take("at the end ");
        // The rest is left running when the context goes.
        std::vector<String> names;
        for (const auto& p : pending) names.push_back(p.first);
        std::thread opener([names] {
            for (const String& n : names) Gates.Open(n);
        });
        Calls().Refuse();
        Calls().FinishTasks();
        opener.join();
        if (ok && Calls().Count() != 0) {
            ok = false;
            ops << " [count " << Calls().Count() << " after the tasks finished]";
        }
        host.context.reset();
        if (ok && WorksEnded.load() != started) {
            ok = false;
            ops << " [" << WorksEnded.load() << " works ended of " << started << "]";
        }
        EXPECT_TRUE(ok) << "seed " << seed << " (replay: QZ_PENDING_CALLS_SEED=" << seed
                        << "):" << ops.str();
        CheckSynchronize();
        NewContext();
        if (!ok) break;
    }
}

}  // namespace
}  // namespace qz
