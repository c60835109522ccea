// Terminating every engine's script from another thread: a script that never yields ends, the
// script cannot catch the termination, the call reports it, and the engine runs the next script
// as before.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "Client/Engine/Binding/EvaluateAndWait.h"
#include "Client/Engine/Binding/v8ClassTemplateT.h"
#include "EngineTestSupport.h"

namespace qz::test {
namespace {

using namespace std::chrono_literals;

TEST(TerminateAll, EndsAScriptThatNeverYieldsAndTheEngineRunsOn) {
    const char16_t* const scripts[] = {
        u"for (;;) {}",
        u"try { for (;;) {} } catch (e) { 'caught' }",
        u"(async () => { try { for (;;) {} } finally { return 'finally'; } })()",
        u"function deeper(n) { return n ? deeper(n - 1) : (() => { for (;;) {} })(); } "
        u"deeper(50)",
    };
    TScriptHost host;
    for (const char16_t* script : scripts) {
        // Before or during the loop: a termination that comes early waits for the next script.
        std::thread stopper([] {
            std::this_thread::sleep_for(50ms);
            Tv8Engine::TerminateAll();
        });
        try {
            const String value = EvaluateAndWait<String>(host.context.get(), u"", script);
            ADD_FAILURE() << "answered " << StringToUtf8(value) << " for " << StringToUtf8(script);
        } catch (const EScriptFailed& e) {
            EXPECT_EQ(e.Message(), u"Script execution was terminated") << StringToUtf8(script);
        }
        stopper.join();
        EXPECT_EQ(EvaluateAndWait<String>(host.context.get(), u"", u"'runs on'"), u"runs on")
            << StringToUtf8(script);
    }
}

// How far the script that holds the main thread came.
std::atomic<bool> g_heldCallReturned{false};

// A native call that holds the main thread, as a save the server holds does, while another
// thread terminates every script (the program's watch, once the main thread has not noticed a
// signal in time); it then returns into the script that called it.
void HoldWhileTerminated() {
    std::thread watch([] { Tv8Engine::TerminateAll(); });
    watch.join();
    g_heldCallReturned = true;
}

// The termination meets a script nobody waits for: an asynchronous continuation, run by the
// microtask queue or by a timer after the call that started it has returned. The engine is then
// cleaned up as a log-out does: a script evaluated for the clean-up, the context and the engine
// freed. Nothing crashes, a call that comes back without a value reports the termination as
// text, and the engine knows it was terminated.
TEST(TerminateAll, AHeldNativeCallInAnAsynchronousContinuationThenTheCleanUp) {
    const char16_t* const scripts[] = {
        u"(async () => { await null; holdWhileTerminated(); return 'after'; })(); 'started'",
        u"(async () => { await new Promise(r => setTimeout(r, 1)); holdWhileTerminated(); "
        u"for (let i = 0; i < 1000; ++i) {} return 'after'; })(); 'started'",
        u"(async () => { await import('node:path'); holdWhileTerminated(); "
        u"return 'after'; })(); 'started'",
    };
    for (const char16_t* script : scripts) {
        SCOPED_TRACE(StringToUtf8(script));
        g_heldCallReturned = false;
        auto engine = Make<Tv8Engine>();
        engine->Function(u"holdWhileTerminated", &HoldWhileTerminated);
        engine->ExportClasses();
        std::vector<TReport> reports;
        std::unique_ptr<Tv8Context> context =
            engine->NewContext(false, [&](Tv8ErrorData* e) { reports.emplace_back(e); });
        EXPECT_FALSE(engine->Terminated());
        try {
            EvaluateAndWait<String>(context.get(), u"run.js", script);
        } catch (const EScriptFailed& e) {
            // The continuation may run before the evaluation's own call has ended.
            EXPECT_EQ(e.Message(), u"Script execution was terminated");
        }
        const auto deadline = std::chrono::steady_clock::now() + Patience(30s);
        while (!g_heldCallReturned && std::chrono::steady_clock::now() < deadline) {
            context->ProcessMessages();
            CheckSynchronize(1);
        }
        ASSERT_TRUE(g_heldCallReturned);
        for (int i = 0; i < 3; ++i) context->ProcessMessages();
        EXPECT_TRUE(engine->Terminated());
        // The clean-up's script: it runs, or reports the termination; never anything else.
        try {
            EvaluateAndWait<Void>(context.get(), u"cleanup.js", u"globalThis.cleaned = true;");
        } catch (const EScriptFailed& e) {
            EXPECT_EQ(e.Message(), u"Script execution was terminated");
        }
        for (const TReport& r : reports)
            EXPECT_TRUE(r.error == u"Script execution was terminated" ||
                        r.error.find(u"terminated") != String::npos)
                << StringToUtf8(r.error);
        context.reset();
        engine.reset();
    }
}

}  // namespace
}  // namespace qz::test
