// Evaluation objects: typed results, asynchronous runs with their keep-alive reference, the two
// error channels, function and constructor calls, property access and evaluation from other
// threads.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "Client/Engine/Binding/v8Eval.h"
#include "EngineTestSupport.h"

namespace qz::test {
namespace {

// The returned Ref is the object's only reference, so the tests read RefCount() 1 as idle and 2 as
// an asynchronous run still holding the object.
template <class T>
Ref<Tv8Eval<T>> NewEval(TScriptHost& host) {
    return Make<Tv8Eval<T>>(host.context.get());
}

// Error callback that keeps a copy of what it was given.
struct TErrorLog {
    // Grows in step with lines: the same index in both belongs to the same error.
    std::vector<String> texts;
    std::vector<int> lines;
    // Read when the callback runs, so it can be set after the callback was made but must be set
    // before the error occurs.
    bool markHandled = false;
    // The callback captures this log by pointer, so the log has to outlive every run that may
    // still report to it. The tests declare it ahead of the evaluation object, which is therefore
    // destroyed first.
    Ref<TErrorCallback> Callback() {
        return Make<TErrorCallback>([this](TErrorData* e) {
            texts.push_back(e->_error);
            lines.push_back(e->_line);
            if (markHandled) e->_handled = true;
        });
    }
};

// The template argument chooses the conversion, not the script: 2 ** 40 is an ordinary script
// number and still arrives as a 64-bit integer when that is requested.
TEST(Evaluation, SynchronousRunsConvertTheCompletionValueToTheRequestedType) {
    TScriptHost host;
    EXPECT_EQ(NewEval<std::int32_t>(host)->Run(u"", u"6 * 7"), 42);
    EXPECT_EQ(NewEval<std::int64_t>(host)->Run(u"", u"2 ** 40"), 1099511627776LL);
    EXPECT_EQ(NewEval<double>(host)->Run(u"", u"1 / 4"), 0.25);
    EXPECT_EQ(NewEval<String>(host)->Run(u"", u"'a' + 'b\\u00e9'"), u"ab\u00e9");
    EXPECT_TRUE(NewEval<bool>(host)->Run(u"", u"[] instanceof Array"));
    EXPECT_EQ(NewEval<Variant>(host)->Run(u"", u"'v' + 1").AsString(), u"v1");
    EXPECT_TRUE(NewEval<Variant>(host)->Run(u"", u"undefined").IsEmpty());
    // The assignment's completion value 5 is dropped for Void, but its effect stays in the
    // context, so the next evaluation reads ran and gets 6.
    EXPECT_EQ(NewEval<Void>(host)->Run(u"", u"globalThis.ran = 5"), Void{});
    EXPECT_EQ(host.context->Eval<std::int32_t>(u"", u"ran + 1"), 6);
    EXPECT_EQ(host.context->Eval<String>(u"/srv/x/name.js", u"typeof ran"), u"number");
    EXPECT_TRUE(host.reports.empty());
}

TEST(Evaluation, BeforeAnyErrorThereAreNoDetails) {
    TScriptHost host;
    auto eval = NewEval<std::int32_t>(host);
    EXPECT_EQ(eval->Run(u"", u"1"), 1);
    // Details are created by the first failure. Until then the pointer is null, and Error()
    // answers an empty text instead.
    EXPECT_EQ(eval->ErrorData(), nullptr);
    EXPECT_EQ(eval->Error(), u"");
}

TEST(Evaluation, ARunWithASuccessCallbackReturnsAtOnceAndDeliversLater) {
    TScriptHost host;
    auto eval = NewEval<String>(host);
    std::vector<String> got;
    auto onSuccess = Make<TSuccessCallback<String>>([&](String v) { got.push_back(v); });
    // A success callback makes the run asynchronous. What Run returns is then just an empty
    // String, and the real value comes through the callback and Result().
    const String at_once = eval->Run(
        u"/app/late.js", u"new Promise(r => setTimeout(() => r('late ' + 7), 5))", onSuccess);
    EXPECT_EQ(at_once, u"");
    EXPECT_TRUE(got.empty());
    EXPECT_EQ(eval->RefCount(), 2) << "the object keeps itself alive while the call runs";
    ASSERT_TRUE(host.PumpUntil([&] { return !got.empty(); }));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], u"late 7");
    EXPECT_EQ(eval->Result(), u"late 7");
    EXPECT_EQ(eval->RefCount(), 1) << "the entry point gave back the keep-alive reference";
}

TEST(Evaluation, AnAsynchronousObjectOutlivesItsCaller) {
    TScriptHost host;
    std::int32_t got = 0;
    // Nobody here holds the evaluation object, so only the reference it keeps to itself carries it
    // to the outcome. The immediate answer is the default 0, and the callback later gets 20 + 1.
    EXPECT_EQ(host.context->Eval<std::int32_t>(
                  u"", u"Promise.resolve(20).then(v => v + 1)",
                  Make<TSuccessCallback<std::int32_t>>([&](std::int32_t v) { got = v; })),
              0);
    ASSERT_TRUE(host.PumpUntil([&] { return got != 0; }));
    EXPECT_EQ(got, 21);
}

TEST(Evaluation, ARunWithOnlyAnErrorCallbackIsSynchronousAndUsesBothChannels) {
    TScriptHost host;
    TErrorLog log;
    auto eval = NewEval<std::int32_t>(host);
    // Without a success callback the run stays synchronous, even though an error callback is
    // given. That callback is not called for a run that succeeds, which the count of one entry
    // below confirms.
    EXPECT_EQ(eval->Run(u"", u"40 + 2", nullptr, log.Callback()), 42);
    try {
        eval->Run(u"/app/boom.js", u"let a = 1;\nthrow new Error('boom');", nullptr,
                  log.Callback());
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), u"Error: boom");
    }
    // The same failure is both passed to the callback and raised; neither replaces the other.
    ASSERT_EQ(log.texts.size(), 1u);
    EXPECT_EQ(log.texts[0], u"Error: boom");
    EXPECT_EQ(log.lines[0], 2);
    ASSERT_NE(eval->ErrorData(), nullptr);
    EXPECT_EQ(eval->Error(), u"Error: boom");
    EXPECT_EQ(eval->ErrorData()->_line, 2);
    EXPECT_EQ(eval->ErrorData()->_kind, kErrorKindError);
    EXPECT_EQ(Tv8ErrorData::Text(eval->ErrorData()->_source_url), u"/app/boom.js");
    EXPECT_TRUE(eval->ErrorData()->_own_data);
    EXPECT_TRUE(host.reports.empty()) << "the evaluation's own entry point took the report";
}

TEST(Evaluation, WithoutAnErrorCallbackAScriptErrorOnlyRaises) {
    TScriptHost host;
    auto eval = NewEval<Void>(host);
    EXPECT_THROW(eval->Run(u"", u"null.x"), Exception);
    // The details object exists after any of these failures, so a non-null pointer alone does not
    // mean there is a text to show. Error() stays empty here because no callback received the
    // error.
    ASSERT_NE(eval->ErrorData(), nullptr);
    EXPECT_EQ(eval->Error(), u"") << "the error reached nobody through this object";
    EXPECT_TRUE(host.reports.empty());
}

TEST(Evaluation, AnErrorCallbackThatHandlesTheErrorLeavesClearedDetails) {
    TScriptHost host;
    TErrorLog log;
    // Marking the error as handled clears the stored details but does not suppress the exception,
    // so the caller still has to catch it. The log keeps its text because it copies it before
    // setting the flag.
    log.markHandled = true;
    auto eval = NewEval<std::int32_t>(host);
    EXPECT_THROW(eval->Run(u"h.js", u"throw new RangeError('r')", nullptr, log.Callback()),
                 Exception);
    ASSERT_EQ(log.texts.size(), 1u);
    EXPECT_EQ(log.texts[0], u"RangeError: r");
    ASSERT_NE(eval->ErrorData(), nullptr);
    EXPECT_EQ(eval->Error(), u"");
    // Cleared details stay allocated and hold -1 for the line and the column, which no real
    // position uses.
    EXPECT_EQ(eval->ErrorData()->_line, -1);
    EXPECT_EQ(eval->ErrorData()->_column, -1);
}

TEST(Evaluation, ARejectedAsynchronousRunReachesTheErrorCallbackAndEndsTheObject) {
    TScriptHost host;
    TErrorLog log;
    auto eval = NewEval<std::int32_t>(host);
    bool succeeded = false;
    // The rejection comes from a timer, so Run itself returns normally and the error callback is
    // the one place where this failure shows.
    eval->Run(u"", u"new Promise((_, no) => setTimeout(() => no(new TypeError('late')), 1))",
              Make<TSuccessCallback<std::int32_t>>([&](std::int32_t) { succeeded = true; }),
              log.Callback());
    ASSERT_TRUE(host.PumpUntil([&] { return !log.texts.empty(); }));
    EXPECT_FALSE(succeeded);
    EXPECT_EQ(log.texts[0], u"TypeError: late");
    EXPECT_EQ(eval->Error(), u"TypeError: late");
    // A rejection ends the run just as a success does, and the object's own reference has to go on
    // this path too or it would never be freed.
    EXPECT_EQ(eval->RefCount(), 1);
}

TEST(Evaluation, AnAsynchronousRunThatFailsAtOnceRaisesAndLetsGo) {
    TScriptHost host;
    TErrorLog log;
    auto eval = NewEval<std::int32_t>(host);
    // The script does not parse, so the call fails inside Run and raises there despite the success
    // callback. The error callback still hears of it once.
    EXPECT_THROW(eval->Run(u"", u"(", Make<TSuccessCallback<std::int32_t>>([](std::int32_t) {}),
                           log.Callback()),
                 Exception);
    EXPECT_EQ(log.texts.size(), 1u);
    EXPECT_EQ(eval->RefCount(), 1) << "nothing will report this call any more";
}

TEST(Evaluation, AFailureInsideTheSuccessCallbackReachesTheErrorCallback) {
    TScriptHost host;
    TErrorLog log;
    int calls = 0;
    auto eval = NewEval<std::int32_t>(host);
    // The script succeeds and the consumer fails. The exception is caught at the entry point and
    // turned into an error of this evaluation, with a prefix that tells it apart from an error of
    // the script.
    eval->Run(u"", u"Promise.resolve(3)", Make<TSuccessCallback<std::int32_t>>([&](std::int32_t) {
                  ++calls;
                  throw Exception(u"consumer broke");
              }),
              log.Callback());
    ASSERT_TRUE(host.PumpUntil([&] { return !log.texts.empty(); }));
    EXPECT_EQ(calls, 1);
    ASSERT_EQ(log.texts.size(), 1u);
    EXPECT_EQ(log.texts[0], u"Error getting javascript evaluation result value: consumer broke");
    EXPECT_EQ(eval->Error(), u"Error getting javascript evaluation result value: consumer broke");
    EXPECT_EQ(eval->ErrorData()->_kind, kErrorKindError);
    // The value was stored before the callback ran, so it survives the callback's failure.
    EXPECT_EQ(eval->Result(), 3);
    EXPECT_EQ(eval->RefCount(), 1);
}

TEST(Evaluation, AnErrorCallbackThatRaisesDoesNotUnwindIntoTheEngine) {
    TScriptHost host;
    auto eval = NewEval<std::int32_t>(host);
    bool called = false;
    eval->Run(u"", u"new Promise((_, no) => setTimeout(() => no(new Error('first')), 1))",
              Make<TSuccessCallback<std::int32_t>>([](std::int32_t) {}),
              Make<TErrorCallback>([&](TErrorData*) {
                  called = true;
                  throw Exception(u"handler broke");
              }));
    // Waits for the context's report and not for the called flag, because the handler's own
    // exception is what has to arrive there. The script's error 'first' had already been delivered
    // to the handler.
    ASSERT_TRUE(host.PumpUntil([&] { return !host.reports.empty(); }));
    EXPECT_TRUE(called);
    ASSERT_EQ(host.reports.size(), 1u);
    EXPECT_EQ(host.reports[0].error, u"handler broke") << "reported through the context";
    EXPECT_EQ(host.reports[0].kind, kErrorKindError);
    // The reference is given back even when the handler raises.
    EXPECT_EQ(eval->RefCount(), 1);
    EXPECT_EQ(host.context->Eval<std::int32_t>(u"", u"2 + 2"), 4);
}

TEST(Evaluation, ASuccessReportWithoutAValueRunsNoCallbackAndEndsTheObject) {
    TScriptHost host;
    bool called = false;
    auto eval = NewEval<std::int32_t>(host);
    eval->Run(u"", u"new Promise(() => {})",
              Make<TSuccessCallback<std::int32_t>>([&](std::int32_t) { called = true; }));
    EXPECT_EQ(eval->RefCount(), 2);
    // Calls the entry point by hand in the engine's place, with a null value and the object as its
    // context argument. The promise itself never settles, so no other report can interfere with
    // the counts.
    Tv8Eval<std::int32_t>::EvalSuccessCallback(nullptr, eval.get());
    EXPECT_FALSE(called);
    EXPECT_EQ(eval->RefCount(), 1);
}

TEST(Evaluation, AbandoningLetsGoOfTheCallbacksAndNoOutcomeArrivesAfterwards) {
    TScriptHost host;
    // The use count shows which callbacks are still alive: one for this variable and one for each
    // lambda that captured it, so 3 while both are held.
    auto held = std::make_shared<int>(0);
    auto eval = NewEval<std::int32_t>(host);
    host.context->Eval<Void>(u"", u"globalThis.later = new Promise(r => globalThis.settle = r);");
    eval->Run(u"", u"later",
              Make<TSuccessCallback<std::int32_t>>([held](std::int32_t) { ++*held; }),
              Make<TErrorCallback>([held](TErrorData*) { ++*held; }));
    EXPECT_EQ(held.use_count(), 3);
    EXPECT_EQ(eval->RefCount(), 2);
    // The engine keeps a pending entry of its own for the call. Abandoning has to remove it
    // together with the callbacks and the object's reference, or a later outcome would be
    // delivered to an object that may be gone.
    EXPECT_EQ(v8_call_pending_count(host.context->Handle()), 1u);
    eval->Abandon();
    EXPECT_EQ(held.use_count(), 1) << "the callbacks went with the wait";
    EXPECT_EQ(eval->RefCount(), 1) << "no reference of its own";
    EXPECT_EQ(v8_call_pending_count(host.context->Handle()), 0u);
    // The promise settles after all: nothing runs, nothing is reported.
    host.context->Eval<Void>(u"", u"settle(5)");
    host.context->ProcessMessages(true);
    EXPECT_EQ(*held, 0);
    EXPECT_TRUE(host.reports.empty());
    // Abandoning drops only the wait: the promise remains an ordinary value that scripts can go on
    // using.
    EXPECT_EQ(
        host.context->Eval<std::int32_t>(u"", u"later.then(() => 1) instanceof Promise ? 1 : 0"),
        1);
}

TEST(Evaluation, AnObjectFreedWithACallStillPendingIsForgottenByTheEngine) {
    // One object, two asynchronous runs: the first settles and lets go of the object's own
    // reference while the second still waits for a promise that never settles.
    struct TCase {
        const char16_t* second;
    };
    // The first promise can never settle. The second hands its resolver to the script, so that an
    // outcome can be forced after the object is gone.
    const TCase cases[] = {{u"new Promise(() => {})"},
                           {u"new Promise(r => globalThis.settleSecond = r)"}};
    for (const TCase& c : cases) {
        TScriptHost host;
        // Declared outside the inner block because the callback refers to it and could still run
        // after the evaluation object is freed.
        int settled = 0;
        {
            auto eval = NewEval<std::int32_t>(host);
            auto count = Make<TSuccessCallback<std::int32_t>>([&](std::int32_t) { ++settled; });
            eval->Run(u"", u"new Promise(r => setTimeout(() => r(1), 1))", count);
            eval->Run(u"", c.second, count);
            ASSERT_TRUE(host.PumpUntil([&] { return settled == 1; }));
            EXPECT_EQ(v8_call_pending_count(host.context->Handle()), 1u);
            // The object holds one reference of its own, not one per run. The first outcome has
            // given it back, so the end of this block destroys the object although the second call
            // is still pending.
            EXPECT_EQ(eval->RefCount(), 1);
        }
        // Destroying the object withdraws its pending call from the engine, so no entry is left
        // pointing at freed memory.
        EXPECT_EQ(v8_call_pending_count(host.context->Handle()), 0u);
        // An outcome that still comes reaches no freed object.
        host.context->Eval<Void>(u"", u"globalThis.settleSecond && settleSecond(2)");
        host.context->ProcessMessages(true);
        EXPECT_EQ(settled, 1);
        EXPECT_TRUE(host.reports.empty());
        host.context.reset();  // nothing left to drop either
    }
}

TEST(Evaluation, CallsByCallableTakeTypedArgumentsAndAnOptionalReceiver) {
    TScriptHost host;
    // Strict mode leaves `this` undefined when no receiver is given; otherwise it would be the
    // global object. The function joins the receiver's tag, the argument count and five
    // parameters, and join writes a missing one as nothing: a single argument 7 without a receiver
    // gives "none|1|7||||".
    auto fn = NewEval<Ref<Tv8Function>>(host)->Run(
        u"",
        u"(function (a, b, c, d, e) { 'use strict';\n"
        u"  return [this === undefined ? 'none' : this.tag, arguments.length,\n"
        u"          a, b, c, d, e].join('|'); })");
    ASSERT_TRUE(fn);
    struct TCase {
        std::function<String(Tv8Object*)> call;
        const char16_t* expected;
    };
    // The last two arguments of each call are the success and error callbacks and never reach the
    // script, so 7, "x", nullptr, nullptr passes two arguments. A vector is spread into separate
    // arguments: p, q, r counts as three, and an empty one as none.
    const TCase cases[] = {
        {[&](Tv8Object* o) { return NewEval<String>(host)->FunctionCall(o, fn.get(), {}, {}); },
         u"|0|||||"},
        {[&](Tv8Object* o) {
             return NewEval<String>(host)->FunctionCall(o, fn.get(), 7, nullptr, nullptr);
         },
         u"|1|7||||"},
        {[&](Tv8Object* o) {
             return NewEval<String>(host)->FunctionCall(o, fn.get(), 7, String(u"x"), nullptr,
                                                        nullptr);
         },
         u"|2|7|x|||"},
        {[&](Tv8Object* o) {
             return NewEval<String>(host)->FunctionCall(o, fn.get(), 7, String(u"x"), true, nullptr,
                                                        nullptr);
         },
         u"|3|7|x|true||"},
        {[&](Tv8Object* o) {
             return NewEval<String>(host)->FunctionCall(o, fn.get(), 7, String(u"x"), true, 2.5,
                                                        nullptr, nullptr);
         },
         u"|4|7|x|true|2.5|"},
        {[&](Tv8Object* o) {
             return NewEval<String>(host)->FunctionCall(o, fn.get(), 7, String(u"x"), true, 2.5,
                                                        Variant(u"v"), nullptr, nullptr);
         },
         u"|5|7|x|true|2.5|v"},
        {[&](Tv8Object* o) {
             return NewEval<String>(host)->FunctionCall(o, fn.get(), std::vector<std::int32_t>{},
                                                        nullptr, nullptr);
         },
         u"|0|||||"},
        {[&](Tv8Object* o) {
             return NewEval<String>(host)->FunctionCall(
                 o, fn.get(), std::vector<String>{u"p", u"q", u"r"}, nullptr, nullptr);
         },
         u"|3|p|q|r||"},
    };
    auto receiver = NewEval<Ref<Tv8JsObject>>(host)->Run(u"", u"({ tag: 'me' })");
    for (const TCase& c : cases) {
        SCOPED_TRACE(StringToUtf8(c.expected));
        // Each row runs without and with a receiver, and only the tag in front may differ.
        EXPECT_EQ(c.call(nullptr), String(u"none") + c.expected);
        EXPECT_EQ(c.call(receiver.get()), String(u"me") + c.expected);
    }
}

TEST(Evaluation, CallsByNameNeedAReceiver) {
    TScriptHost host;
    // add starts its sum from this.base, so the results also prove that the object became the
    // receiver: 10 with no arguments, and 10 + 1 + 2 + 3 = 16 with three.
    auto calc = NewEval<Ref<Tv8JsObject>>(host)->Run(
        u"",
        u"({ base: 10, add(...xs) { return xs.reduce((s, x) => s + x, this.base); },\n"
        u"   later(x) { return new Promise(r => setTimeout(() => r(x * 2), 1)); } })");
    ASSERT_TRUE(calc);
    EXPECT_EQ(NewEval<std::int32_t>(host)->FunctionCall(calc.get(), String(u"add"), {}, {}), 10);
    EXPECT_EQ(NewEval<std::int32_t>(host)->FunctionCall(
                  calc.get(), String(u"add"), std::vector<std::int32_t>{1, 2, 3}, nullptr, nullptr),
              16);
    try {
        NewEval<std::int32_t>(host)->FunctionCall(calc.get(), String(u"missing"), {}, {});
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), u"TypeError: missing is not a function");
    }
    // A name is looked up on the receiver, so a null receiver raises, whereas a call by function
    // object accepts one.
    EXPECT_THROW(NewEval<std::int32_t>(host)->FunctionCall(nullptr, String(u"add"), {}, {}),
                 Exception);
    std::int32_t later = 0;
    // Calls follow the same rule as Run: with a success callback the immediate answer is the
    // default 0, and the promise's value 21 * 2 arrives once the timer has fired.
    EXPECT_EQ(
        NewEval<std::int32_t>(host)->FunctionCall(
            calc.get(), String(u"later"), std::vector<std::int32_t>{21},
            Make<TSuccessCallback<std::int32_t>>([&](std::int32_t v) { later = v; }), nullptr),
        0);
    ASSERT_TRUE(host.PumpUntil([&] { return later != 0; }));
    EXPECT_EQ(later, 42);
}

TEST(Evaluation, ConstructorCallsAndPropertyAccess) {
    TScriptHost host;
    auto cls = NewEval<Ref<Tv8ClassConstructor>>(host)->Run(
        u"",
        u"(class Point { constructor() { this.x = 3; }\n"
        u"  get broken() { throw new Error('no way'); } })");
    ASSERT_TRUE(cls);
    auto point = NewEval<Ref<Tv8JsObject>>(host)->ConstructorCall(cls.get());
    ASSERT_TRUE(point);
    EXPECT_EQ(NewEval<std::int32_t>(host)->Get(point->Handle(), u"x"), 3);
    // The constructor defines no label, so Set has to create the property; the next line
    // overwrites x, which already exists.
    NewEval<String>(host)->Set(point->Handle(), u"label", u"p1");
    NewEval<std::int32_t>(host)->Set(point->Handle(), u"x", 9);
    host.context->Eval<Void>(u"", u"1");
    // A new evaluation object does each read, so the values come from the script object and not
    // from a result kept by the one that wrote them.
    EXPECT_EQ(NewEval<String>(host)->Get(point->Handle(), u"label"), u"p1");
    EXPECT_EQ(NewEval<std::int32_t>(host)->Get(point->Handle(), u"x"), 9);
    // A getter is script code and may throw; its error raises from Get like that of a run.
    try {
        NewEval<std::int32_t>(host)->Get(point->Handle(), u"broken");
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), u"Error: no way");
    }
    // An arrow function is callable but cannot be constructed, so the call has to fail even though
    // a function object was passed.
    auto notClass = NewEval<Ref<Tv8Function>>(host)->Run(u"", u"(() => 1)");
    EXPECT_THROW(NewEval<Ref<Tv8JsObject>>(host)->ConstructorCall(notClass.get()), Exception);
}

TEST(Evaluation, CompileAnswersWithoutRunning) {
    TScriptHost host;
    auto eval = NewEval<Void>(host);
    EXPECT_TRUE(eval->Compile(u"c.js", u"globalThis.compiled = 1"));
    // typeof answers 'undefined' for a name that does not exist instead of throwing, which makes
    // it a way to see that the assignment was not run.
    EXPECT_EQ(host.context->Eval<String>(u"", u"typeof compiled"), u"undefined");
    EXPECT_THROW(NewEval<Void>(host)->Compile(u"c.js", u"function ("), Exception);
    EXPECT_TRUE(host.context->Compile(u"c.js", u"1"));
}

TEST(Evaluation, ThreadSafeEvalFromAnotherThreadRunsOnTheMainThread) {
    TScriptHost host;
    host.context->Eval<Void>(u"", u"globalThis.threadOf = () => 'main'");
    std::atomic<bool> done{false};
    String got;
    String failure;
    std::thread worker([&] {
        // The worker waits here until the main thread services its queue, so the main thread must
        // pump before it joins; joining first would leave both waiting for each other.
        got = host.context->ThreadSafeEval<String>(u"", u"threadOf() + ' ' + (40 + 2)");
        try {
            // The script fails on the main thread, but the exception is raised in the thread that
            // asked.
            host.context->ThreadSafeEval<std::int32_t>(u"", u"throw new Error('far away')");
        } catch (const Exception& e) {
            failure = e.Message();
        }
        // Set last, after both strings are written, so the main thread reads them only when they
        // are complete.
        done = true;
    });
    const bool finished = host.PumpUntil([&] { return done.load(); });
    // Joined before the assertion: a failed ASSERT returns from the test, and destroying a thread
    // that is still joinable terminates the process.
    worker.join();
    ASSERT_TRUE(finished);
    EXPECT_EQ(got, u"main 42");
    EXPECT_EQ(failure, u"Error: far away");
}

TEST(Evaluation, ThreadSafeEvalOnTheContextsThreadRunsDirectly) {
    TScriptHost host;
    bool queued = false;
    // This entry is a marker: had the evaluation gone through the queue, servicing it would have
    // run the marker as well.
    Queue([&] { queued = true; });
    EXPECT_EQ(host.context->ThreadSafeEval<std::int32_t>(u"", u"5 * 5"), 25);
    EXPECT_FALSE(queued) << "the marshalled-call queue was not serviced";
    // Running the marker now shows that it was really waiting, and it must not stay queued beyond
    // the test because it refers to a local variable.
    CheckSynchronize(0);
    EXPECT_TRUE(queued);
}

}  // namespace
}  // namespace qz::test
