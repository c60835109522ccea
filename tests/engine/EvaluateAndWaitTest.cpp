// Evaluate (or call) and wait until the value settles: plain values, promises settled by timers,
// by queued native calls and by nested waits; rejections and script errors; the deadline, the
// stop flag and a context that goes while waiting, and what an unsettled wait keeps.
#include <gtest/gtest.h>
#include <time.h>

#include <chrono>
#include <functional>
#include <thread>

#include "Client/Engine/Binding/EvaluateAndWait.h"
#include "Client/Engine/Binding/v8JsObject.h"
#include "Common/Foundation/Core/VarConvert.h"
#include "EngineTestSupport.h"

namespace qz::test {
namespace {

struct TSettleCase {
    const char16_t* script;
    const char16_t* expected;
};

TEST(EvaluateAndWait, AnswersTheSettledValueOfPlainValuesAndPromises) {
    const TSettleCase cases[] = {
        {u"'plain'", u"plain"},
        {u"Promise.resolve('resolved at once')", u"resolved at once"},
        {u"new Promise(r => setTimeout(() => r('after a timer'), 30))", u"after a timer"},
        {u"(async () => { await new Promise(r => setTimeout(r, 10)); return 'async'; })()",
         u"async"},
        {u"new Promise(r => setImmediate(() => r(Promise.resolve('chained'))))", u"chained"},
    };
    TScriptHost host;
    for (const TSettleCase& c : cases)
        EXPECT_EQ(EvaluateAndWait<String>(host.context.get(), u"", c.script), c.expected)
            << StringToUtf8(c.script);
    EXPECT_TRUE(host.reports.empty());
}

TEST(EvaluateAndWait, RejectionsAndScriptErrorsRaiseTheScriptsMessage) {
    const TSettleCase cases[] = {
        {u"Promise.reject(new Error('rejected'))", u"rejected"},
        {u"new Promise((_, no) => setTimeout(() => no(new Error('late rejection')), 20))",
         u"late rejection"},
        {u"throw new Error('thrown at once')", u"thrown at once"},
        {u"(async () => { throw new TypeError('thrown in async'); })()", u"thrown in async"},
        {u"syntax error here", u"SyntaxError"},
    };
    TScriptHost host;
    for (const TSettleCase& c : cases) {
        try {
            EvaluateAndWait<String>(host.context.get(), u"", c.script);
            ADD_FAILURE() << "no exception for " << StringToUtf8(c.script);
        } catch (const EScriptFailed& e) {
            EXPECT_NE(e.Message().find(c.expected), String::npos)
                << StringToUtf8(e.Message()) << " for " << StringToUtf8(c.script);
            EXPECT_EQ(e.Error()._error, e.Message());
            EXPECT_EQ(e.Error()._kind, 2);
        }
    }
    // The waiter raised each: none reached the context's error channel as well, not even as an
    // unhandled rejection of a promise that was rejected before the evaluation returned.
    EXPECT_TRUE(host.reports.empty());
}

TEST(EvaluateAndWait, APromiseSettledByAQueuedNativeCallIsAwaited) {
    TScriptHost host;
    Tv8Context* context = host.context.get();
    // The value arrives through the main-thread queue, as asynchronous native work's does.
    context->Eval<Void>(u"", u"globalThis.pending = new Promise(r => globalThis.settle = r);");
    Queue([context] { context->Eval<Void>(u"", u"settle('from the queue')"); });
    EXPECT_EQ(EvaluateAndWait<String>(context, u"", u"pending"), u"from the queue");
}

double ThreadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// A script that waits, on a timer of its own or on work another thread queues, leaves the core
// idle: the waiting thread sleeps until something is due instead of polling the engine's loop.
// The bound is a fifth of the wait, far above the few milliseconds a sleeping wait costs and far
// below the half core that polling did.
TEST(EvaluateAndWait, AnIdleWaitSleepsInsteadOfPolling) {
    static constexpr int kWaitMs = 800;
    TScriptHost host;
    Tv8Context* context = host.context.get();
    {
        const double before = ThreadCpuSeconds();
        EXPECT_EQ(EvaluateAndWait<String>(context, u"",
                                          u"new Promise(r => setTimeout(() => r('timer'), " +
                                              IntToStr(kWaitMs) + u"))"),
                  u"timer");
        EXPECT_LT(ThreadCpuSeconds() - before, kWaitMs / 5000.0) << "waiting on a timer";
    }
    {
        context->Eval<Void>(u"", u"globalThis.later = new Promise(r => globalThis.settle = r);");
        std::thread worker([context] {
            std::this_thread::sleep_for(std::chrono::milliseconds(kWaitMs));
            Queue([context] { context->Eval<Void>(u"", u"settle('queued')"); });
        });
        const double before = ThreadCpuSeconds();
        EXPECT_EQ(EvaluateAndWait<String>(context, u"", u"later"), u"queued");
        const double spent = ThreadCpuSeconds() - before;
        worker.join();
        EXPECT_LT(spent, kWaitMs / 5000.0) << "waiting on the main-thread queue";
    }
}

TEST(EvaluateAndWait, WaitsNestInsideQueuedCalls) {
    TScriptHost host;
    Tv8Context* context = host.context.get();
    context->Eval<Void>(u"", u"globalThis.outer = new Promise(r => globalThis.settleOuter = r);");
    String inner;
    // While the outer wait pumps, a queued call waits for a promise of its own and then settles
    // the outer one with what it got.
    Queue([&] {
        inner = EvaluateAndWait<String>(context, u"",
                                        u"new Promise(r => setTimeout(() => r('inner'), 20))");
        context->Eval<Void>(u"", u"settleOuter('outer after ' + '" + inner + u"')");
    });
    EXPECT_EQ(EvaluateAndWait<String>(context, u"", u"outer"), u"outer after inner");
    EXPECT_EQ(inner, u"inner");
}

TEST(EvaluateAndWait, CallAndWaitCallsTheFunctionWithItsArguments) {
    TScriptHost host;
    Tv8Context* context = host.context.get();
    Ref<Tv8Function> f = context->Eval<Ref<Tv8Function>>(
        u"", u"(a, b) => new Promise(r => setTimeout(() => r(a + ':' + b), 10))");
    ASSERT_TRUE(f);
    EXPECT_EQ((CallAndWait<String>(context, f.get(), nullptr, {}, String(u"x"), 7)), u"x:7");
}

TEST(EvaluateAndWait, TheDeadlineEndsAWaitForAPromiseThatNeverSettles) {
    TScriptHost host;
    TWaitLimits limits;
    limits.timeout = std::chrono::milliseconds(50);
    try {
        EvaluateAndWait<String>(host.context.get(), u"", u"new Promise(() => {})", limits);
        FAIL() << "no exception";
    } catch (const EClientError& e) {
        EXPECT_EQ(e.Message(), u"Script did not settle within 50 ms");
    }
    // A value that settles in time is answered under the same limit.
    EXPECT_EQ(
        EvaluateAndWait<String>(host.context.get(), u"", u"Promise.resolve('in time')", limits),
        u"in time");
}

TEST(EvaluateAndWait, TheStopFlagEndsTheWait) {
    TScriptHost host;
    int asked = 0;
    TWaitLimits limits;
    limits.stop = [&] { return ++asked > 3; };
    limits.stopMessage = u"terminated";
    try {
        EvaluateAndWait<String>(host.context.get(), u"", u"new Promise(() => {})", limits);
        FAIL() << "no exception";
    } catch (const EClientError& e) {
        EXPECT_EQ(e.Message(), u"terminated");
    }
    EXPECT_EQ(asked, 4);
}

TEST(EvaluateAndWait, AContextThatGoesWhileWaitingEndsTheWait) {
    // Each step of the wait that runs other code may free the context; the wait must not touch
    // it again (the context asserts that it is alive when pumped or waited on).
    struct TGoesCase {
        const char* name;
        std::function<void(TScriptHost&, TWaitLimits&)> arrange;
    };
    const TGoesCase cases[] = {
        {"a queued call",
         [](TScriptHost& host, TWaitLimits&) { Queue([&host] { host.context.reset(); }); }},
        {"the stop condition",
         [](TScriptHost& host, TWaitLimits& limits) {
             limits.stop = [&host] {
                 host.context.reset();
                 return false;
             };
         }},
    };
    for (const TGoesCase& c : cases) {
        TScriptHost host;
        Tv8Context* context = host.context.get();
        TWaitLimits limits;
        c.arrange(host, limits);
        try {
            EvaluateAndWait<String>(context, u"", u"new Promise(() => {})", limits);
            ADD_FAILURE() << "no exception: " << c.name;
        } catch (const EClientError& e) {
            EXPECT_EQ(e.Message(), u"The script context was destroyed before the script settled.")
                << c.name;
        }
        EXPECT_EQ(host.context, nullptr) << c.name;
    }
}

TEST(EvaluateAndWait, AWaitEndedByALimitLeavesNothingBehind) {
    struct TLimitCase {
        const char* name;
        std::function<TWaitLimits()> limits;
    };
    const TLimitCase cases[] = {
        {"deadline",
         [] {
             TWaitLimits limits;
             limits.timeout = std::chrono::milliseconds(10);
             return limits;
         }},
        {"stop flag",
         [] {
             TWaitLimits limits;
             limits.stop = [asked = 0]() mutable { return ++asked > 2; };
             return limits;
         }},
    };
    for (const TLimitCase& c : cases) {
        TScriptHost host;
        Tv8Context* context = host.context.get();
        EXPECT_THROW(EvaluateAndWait<String>(
                         context, u"", u"new Promise(r => globalThis.settle = r)", c.limits()),
                     EClientError)
            << c.name;
        // The engine no longer holds the wait's entry points, and their callbacks are gone.
        EXPECT_EQ(v8_call_pending_count(context->Handle()), 0u) << c.name;
        // The promise settling afterwards disturbs nothing, and the next wait works.
        context->Eval<Void>(u"", u"settle('late')");
        context->ProcessMessages(true);
        EXPECT_TRUE(host.reports.empty()) << c.name;
        EXPECT_EQ(EvaluateAndWait<String>(context, u"", u"Promise.resolve('next')"), u"next")
            << c.name;
    }
}

TEST(EvaluateAndWait, AWaitLeftUnsettledLetsGoOfItsCallbacksWhenTheContextGoes) {
    // An evaluation keeps itself and its callbacks for the outcome; a promise that never settles
    // never reports one, so the context's end is the last moment to let go of them.
    TScriptHost host;
    auto held = std::make_shared<int>(0);
    Ref<Tv8Eval<String>> eval = Make<Tv8Eval<String>>(host.context.get());
    eval->Run(u"", u"new Promise(() => {})",
              Make<TSuccessCallback<String>>([held](String) { ++*held; }),
              Make<TErrorCallback>([held](TErrorData*) { ++*held; }));
    eval = nullptr;
    EXPECT_EQ(held.use_count(), 3);  // here and in both callbacks
    host.context.reset();
    EXPECT_EQ(held.use_count(), 1);
    EXPECT_EQ(*held, 0);  // neither callback ran
}

}  // namespace
}  // namespace qz::test
