#include "Client/Engine/Binding/EvaluateAndWait.h"

#include "Client/Engine/Binding/v8Context.h"
#include "Common/Foundation/Runtime/MainThread.h"

namespace qz::detail {

void PumpUntilSettled(Tv8Context* context, std::uint64_t serial, const bool& settled,
                      const TWaitLimits& limits) {
    using Clock = std::chrono::steady_clock;
    const auto started = Clock::now();
    while (!settled) {
        if (!Tv8Context::IsAlive(context, serial))
            throw EClientError(u"Tv8Context", u"EvaluateAndWait", -1, esError,
                               u"The script context was destroyed before the script settled.");
        if (limits.stop && limits.stop())
            throw EClientError(u"Tv8Context", u"EvaluateAndWait", -1, esError, limits.stopMessage);
        if (limits.timeout && Clock::now() - started >= *limits.timeout)
            throw EClientError(u"Tv8Context", u"EvaluateAndWait", -1, esError,
                               u"Script did not settle within %d ms",
                               {static_cast<std::int64_t>(limits.timeout->count())});
        context->ProcessMessages(true);
        if (settled) break;
        // Waits up to 1 ms for a call to arrive, so an idle wait does not spin.
        CheckSynchronize(1);
    }
}

}  // namespace qz::detail
