#include "Client/Engine/Binding/EvaluateAndWait.h"

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "Client/Engine/Binding/v8Context.h"
#include "Common/Foundation/Runtime/MainThread.h"

namespace qz::detail {

void PumpUntilSettled(Tv8Context* context, std::uint64_t serial, const bool& settled,
                      const TWaitLimits& limits) {
    using Clock = std::chrono::steady_clock;
    const auto started = Clock::now();
    // Each step that runs other code (the engine's messages, with the debugger's, and the
    // main-thread queue) may free the context: it is asked for again before the next touch.
    auto gone = [&] {
        if (!Tv8Context::IsAlive(context, serial))
            throw EClientError(u"Tv8Context", u"EvaluateAndWait", -1, esError,
                               u"The script context was destroyed before the script settled.");
    };
    while (!settled) {
        gone();
        if (limits.stop && limits.stop())
            throw EClientError(u"Tv8Context", u"EvaluateAndWait", -1, esError, limits.stopMessage);
        if (limits.timeout && Clock::now() - started >= *limits.timeout)
            throw EClientError(u"Tv8Context", u"EvaluateAndWait", -1, esError,
                               u"Script did not settle within %d ms",
                               {static_cast<std::int64_t>(limits.timeout->count())});
        gone();
        context->ProcessMessages(true);
        if (settled) break;
        CheckSynchronize();
        if (settled) break;
        gone();
        // Sleeps until the engine or the main-thread queue has work; the cap keeps the stop
        // condition and the deadline, which nothing signals, checked often enough.
        std::int32_t wait = Tv8Context::kIdleWaitCapMs;
        if (limits.timeout) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                *limits.timeout - (Clock::now() - started));
            wait = static_cast<std::int32_t>(
                std::max<std::int64_t>(0, std::min<std::int64_t>(wait, left.count())));
        }
        context->WaitForEvents(wait);
    }
}

}  // namespace qz::detail
