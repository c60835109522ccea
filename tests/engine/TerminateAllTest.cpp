// Terminating every engine's script from another thread: a script that never yields ends, the
// script cannot catch the termination, the call reports it, and the engine runs the next script
// as before.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "Client/Engine/Binding/EvaluateAndWait.h"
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

}  // namespace
}  // namespace qz::test
