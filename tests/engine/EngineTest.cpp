/*
 * Runs scripts through real engines and checks what comes back: evaluation results, session
 * lookups, loop progress and error reports. Several tests share one pattern, in which a
 * TScriptHost owns the engine and its context, Eval returns a value, and the host's callback keeps
 * a copy of every error record. Tests that need a session or a global native function build the
 * engine themselves and release the context before it. Work handed to TAsync runs on another
 * thread, and its continuations wait until the test thread pumps the main-thread queue.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "Client/Engine/Binding/Async.h"
#include "Client/Engine/Binding/v8Exception.h"
#include "Client/Engine/Library/v8Library.h"
#include "Common/Foundation/Core/BaseError.h"
#include "Common/Foundation/Core/Exception.h"
#include "EngineTestSupport.h"

namespace qz::test {
namespace {

// FAIL returns from the test without throwing, so the catch below sees just what the constructor
// of the second engine threw. The closing Eval shows that the refused construction left the first
// engine usable on this thread.
TEST(Engine, SecondEngineOnOneThreadAssertsAndLeavesTheFirstWorking) {
    TScriptHost host;
    try {
        Tv8Engine second;
        FAIL() << "a second engine was made";
    } catch (const EAssertionFailed& e) {
        // Searching backwards from position 0 can match at index 0 alone, so this is a prefix
        // test. Whatever the message says after the opening parenthesis is not compared.
        EXPECT_EQ(e.Message().rfind(u"v8 supports multiple contexts per thread, but node.js does "
                                    u"not!!! (",
                                    0),
                  0u)
            << e.what();
    }
    EXPECT_EQ(host.context->Eval(u"", u"1+2").integer, 3);
}

// The second engine is made, used and freed inside the lambda, so its whole life stays on one
// thread. The join comes before `other` is read, which is why a plain integer is enough to carry
// the result out.
TEST(Engine, EnginesOnOtherThreadsAreIndependent) {
    TScriptHost host;
    std::int64_t other = 0;
    std::thread([&] {
        auto engine = Make<Tv8Engine>();
        auto context = engine->NewContext();
        other = context->Eval(u"", u"6*7").integer;
        context.reset();
        engine.reset();
    }).join();
    EXPECT_EQ(other, 42);
    EXPECT_EQ(host.context->Eval(u"", u"1+2").integer, 3);
}

TEST(Engine, FreedAndMadeAgainInTheSameProcess) {
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        TScriptHost host;
        // Each engine starts from a clean global object.
        EXPECT_EQ(host.context->Eval(u"", u"typeof globalThis.mark").text, u"undefined");
        // Left behind on purpose: if the next round shared this global object, its typeof check
        // would give "number" instead of "undefined".
        host.context->Eval(u"", u"globalThis.mark = 1");
        EXPECT_EQ(host.context->Eval(u"", u"1+2").integer, 3);
    }
    // Asked when the last host of the loop is already gone, so the version must be available
    // without a live engine in this test.
    EXPECT_FALSE(Tv8Engine::Version().empty());
}

// The stack goes from [first] to [first, second, second]; each pop of `second` removes one entry,
// giving [first, second] and then [first]. Popping a session that was never pushed changes
// nothing.
TEST(Engine, SessionStackPushesOnTopAndPopsTheTopmostOccurrence) {
    TSessionBase first, second;
    auto engine = Make<Tv8Engine>(&first);
    EXPECT_EQ(engine->Session().TryGet(), &first);
    engine->SessionStackPush(&second);
    engine->SessionStackPush(&second);
    EXPECT_EQ(engine->Session().TryGet(), &second);
    engine->SessionStackPop(&second);
    EXPECT_EQ(engine->Session().TryGet(), &second);
    engine->SessionStackPop(&second);
    EXPECT_EQ(engine->Session().TryGet(), &first);
    TSessionBase stranger;
    engine->SessionStackPop(&stranger);
    EXPECT_EQ(engine->Session().TryGet(), &first);
}

// A stack entry outlives its session. Once `clone` is destroyed its entry stays on top and hides
// `first`: TryGet then gives null and Get throws, rather than falling through to the session
// below.
TEST(Engine, ASessionGoneWhileOnTheStackLeavesAClosedHandle) {
    TSessionBase first;
    auto engine = Make<Tv8Engine>(&first);
    {
        TSessionBase clone;
        engine->SessionStackPush(&clone);
        EXPECT_EQ(engine->Session().TryGet(), &clone);
    }
    EXPECT_EQ(engine->Session().TryGet(), nullptr);
    try {
        engine->Session().Get();
        // ADD_FAILURE records the fault and carries on, so the pop below is still checked.
        ADD_FAILURE() << "a closed session was handed out";
    } catch (const EClientError& e) {
        EXPECT_EQ(e.Message(), u"The session has already been closed.");
    }
    // No live pointer to the dead session remains, so the pop is given the handle itself. It has
    // to match the closed entry for `first` to come back on top.
    engine->SessionStackPop(engine->Session());
    EXPECT_EQ(engine->Session().TryGet(), &first);
}

TEST(Engine, MessageBudgetFollowsPriority) {
    TScriptHost host;
    struct {
        bool argument;
        int highPriority;
        // Either the argument or a priority above zero lifts the budget from 10 to 1000; a
        // priority of 2 lifts it no further than 1.
        int budget;
    } const cases[] = {{false, 0, 10}, {true, 0, 1000}, {false, 1, 1000}, {false, 2, 1000}};
    for (const auto& c : cases) {
        host.context->_high_priority = c.highPriority;
        EXPECT_EQ(host.context->MessageBudget(c.argument), c.budget);
    }
}

// Each pass of the event loop runs one step of a chain of immediates, so the number of steps a
// call of ProcessMessages runs shows the budget it gave the loop.
TEST(Engine, ProcessMessagesRunsTheLoopWithinItsBudget) {
    TScriptHost host;
    const String chain =
        u"globalThis.steps = 0; (function step() { if (++steps < 100) setImmediate(step); })();";
    // Eval runs the first step itself, so p passes leave `steps` at 1 + p: ten passes give 11,
    // within 2 to 12. Finishing the chain takes 99 passes, which a budget of 1000 covers in one
    // call.
    struct {
        bool argument;
        int highPriority;
        int minSteps, maxSteps;  // after one call
    } const cases[] = {{false, 0, 2, 12}, {true, 0, 100, 100}, {false, 1, 100, 100}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argument);
        SCOPED_TRACE(c.highPriority);
        host.context->_high_priority = c.highPriority;
        host.context->Eval(u"", chain);
        const bool pending = host.context->ProcessMessages(c.argument);
        const std::int64_t steps = host.context->Eval(u"", u"steps").integer;
        EXPECT_GE(steps, c.minSteps);
        EXPECT_LE(steps, c.maxSteps);
        // The return value tells whether work is left: true while the chain still has an immediate
        // queued, false once step 100 has queued no more.
        EXPECT_EQ(pending, steps < 100);
        // Drains the chain before the next case. A leftover immediate would go on counting into
        // the `steps` that the next Eval resets, and two chains would then run at once.
        host.context->_high_priority = 1;
        while (host.context->ProcessMessages()) {
        }
        EXPECT_EQ(host.context->Eval(u"", u"steps").integer, 100);
    }
}

TEST(Engine, ErrorReportOutsideAnyScriptHasNoPositionAndSeverityTwo) {
    TScriptHost host;
    // The error type does not show up in the report: the text arrives bare, with no "TypeError: "
    // in front.
    host.context->Error(V8_ERROR_TYPE, u"native trouble");
    ASSERT_EQ(host.reports.size(), 1u);
    EXPECT_EQ(host.reports[0].kind, kErrorKindError);
    EXPECT_EQ(host.reports[0].error, u"native trouble");
    EXPECT_EQ(host.reports[0].url, u"");
    EXPECT_EQ(host.reports[0].line, -1);
    EXPECT_EQ(host.reports[0].column, -1);
    EXPECT_TRUE(host.reports[0].frames.empty());
}

// A global native function through the library: reports where it was called from and throws
// a script error of the kind it is given.
struct TProbe {
    TScriptHost* host;
    String url;
    int frames = 0;
};

// `data` is the TProbe registered with the function and `contextData` the calling context. Without
// an argument `kind` stays -1 and the call returns 7.5; a value of zero or more is thrown as that
// kind of error. The test is >= 0 because V8_ERROR itself is 0.
void ProbeEntry(Tv8CallbackInfo info, void* contextData, void* data) {
    auto* probe = static_cast<TProbe*>(data);
    auto* context = static_cast<Tv8Context*>(contextData);
    probe->url = context->CurrentScriptURL();
    probe->frames = static_cast<int>(context->GetStackFrames(5).size());
    Tv8Isolate isolate = context->Engine()->Isolate();
    std::int32_t kind = -1;
    Tv8Value arg;
    arg._v8VType = V8_TYPE_INT32;
    // The cell holds a type tag and a pointer to a local, and the library writes the argument
    // through that pointer. The result cell below has the same form but is read.
    arg._v8VPtr = &kind;
    if (v8_function_argument_count(info) > 0) {
        ASSERT_EQ(v8_function_argument_get(isolate, context->Handle(), info, 0, &arg), nullptr);
    }
    if (kind >= 0) {
        // The exception is raised for the script, not as a C++ one, so the function must return at
        // once without setting a result.
        context->ThrowException(kind, u"probe says no", true);
        return;
    }
    double result = 7.5;
    Tv8Value cell;
    cell._v8VType = V8_TYPE_DOUBLE;
    cell._v8VPtr = &result;
    EXPECT_EQ(v8_function_result_set(isolate, context->Handle(), info, &cell), nullptr);
}

TEST(Engine, GlobalNativeFunctionSeesTheRunningScriptAndThrowsByKind) {
    auto engine = Make<Tv8Engine>();
    TProbe probe;
    Tv8FunctionData data;
    data._name = u"probe";
    data._func = &ProbeEntry;
    data._data = &probe;
    Tv8FunctionTemplate fn = v8_function_template_new(engine->Isolate(), &data);
    // Must precede NewContext: a V8 context builds its global object from the template when it is
    // created, so a later addition would not be visible to the script.
    v8_global_add_function(engine->Isolate(), engine->GlobalTemplate(), u"probe", fn);
    std::vector<TReport> reports;
    auto context = engine->NewContext(false, [&](Tv8ErrorData* e) { reports.emplace_back(e); });

    EXPECT_EQ(context->Eval(u"/x/caller.js", u"function f() { return probe(); }\nf()").number, 7.5);
    EXPECT_EQ(probe.url, u"/x/caller.js");
    // Two frames: `f`, which calls probe, and the top level of the script, which calls `f`.
    EXPECT_EQ(probe.frames, 2);

    struct {
        std::int32_t kind;
        const char16_t* text;
    } const kinds[] = {{V8_ERROR, u"Error: probe says no"},
                       {V8_ERROR_RANGE, u"RangeError: probe says no"},
                       {V8_ERROR_REFERENCE, u"ReferenceError: probe says no"},
                       {V8_ERROR_SYNTAX, u"SyntaxError: probe says no"},
                       {V8_ERROR_TYPE, u"TypeError: probe says no"}};
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.kind);
        reports.clear();
        // For kind 3 the script is try { probe(3); } catch (e) { String(e) }. The value of the
        // catch block becomes the result of Eval, here "SyntaxError: probe says no".
        String code = u"try { probe(" + Utf8ToString(std::to_string(k.kind)) +
                      u"); } catch (e) { String(e) }";
        EXPECT_EQ(context->Eval(u"/x/kinds.js", code).text, k.text);
        // Reported as well (report true), positioned at the caller, severity 2.
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].error, u"probe says no");
        EXPECT_EQ(reports[0].url, u"/x/kinds.js");
        EXPECT_EQ(reports[0].kind, kErrorKindError);
    }
    context.reset();
    // The template was made from this engine's isolate, so it is freed while the engine still
    // exists, after the context that used it.
    v8_class_template_free(fn);
    engine.reset();
}

TEST(Engine, AsyncResolveAndRejectArriveOnTheMainLoop) {
    TScriptHost host;
    std::atomic<bool> workerRan{false};
    std::thread::id resolvedOn, rejectedOn, workedOn;
    bool resolved = false;
    String rejection;
    ASSERT_TRUE(TAsync::Run(
        host.context.get(),
        [&] {
            workedOn = std::this_thread::get_id();
            workerRan = true;
        },
        [&] {
            resolvedOn = std::this_thread::get_id();
            resolved = true;
        },
        [&](const String&) { FAIL() << "rejected"; }));
    // An exception thrown by the work becomes the rejection text, formatted first: %d with 3 gives
    // "work failed: 3".
    ASSERT_TRUE(TAsync::Run(
        host.context.get(), [] { throw Tv8Exception(V8_ERROR_SYNTAX, u"work failed: %d", {3}); },
        [&] { FAIL() << "resolved"; },
        [&](const String& message) {
            rejectedOn = std::this_thread::get_id();
            rejection = message;
        }));
    // The two runs may finish in either order, so the wait covers both. Neither continuation can
    // arrive unless this thread pumps.
    ASSERT_TRUE(host.PumpUntil([&] { return resolved && !rejection.empty(); }));
    EXPECT_TRUE(workerRan);
    EXPECT_NE(workedOn, std::this_thread::get_id());
    EXPECT_EQ(resolvedOn, std::this_thread::get_id());
    EXPECT_EQ(rejectedOn, std::this_thread::get_id());
    EXPECT_EQ(rejection, u"work failed: 3");
    // The rejection also reaches the context's error callback, while the resolved run adds no
    // report.
    ASSERT_EQ(host.reports.size(), 1u);
    EXPECT_EQ(host.reports[0].error, u"work failed: 3");
    EXPECT_EQ(host.reports[0].kind, kErrorKindError);
}

TEST(Engine, AsyncContinuationsForAGoneContextAreDropped) {
    // Declared outside the block because the continuation refers to it and may still be queued
    // when the host is gone.
    bool resolved = false;
    std::atomic<bool> finished{false};
    {
        TScriptHost host;
        ASSERT_TRUE(TAsync::Run(
            host.context.get(), [&] { finished = true; }, [&] { resolved = true; },
            [](const String&) {}));
        while (!finished) std::this_thread::yield();
    }
    // The queue still holds the continuation; running it must not touch the freed context.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    // `finished` is set inside the work, so the continuation may be queued slightly later. Hence
    // the polling, which stops once CheckSynchronize reports that it ran something, or after two
    // seconds.
    while (std::chrono::steady_clock::now() < deadline && !CheckSynchronize(10)) {
    }
    EXPECT_FALSE(resolved);
}

}  // namespace
}  // namespace qz::test
