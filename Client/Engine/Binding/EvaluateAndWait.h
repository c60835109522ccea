// Evaluate, or call a script function, and wait for the value: when the completion value is a
// promise, the wait lasts until it settles. While waiting the caller's thread (the context's)
// pumps the engine's messages and the queue of calls marshalled to the main thread, so timers,
// module loading, asynchronous native work and nested waits all make progress. The launch of
// applications, commands, converters and module loading wait through here.
//
// Re-entrant: a script or a queued call that runs during a wait may wait itself; the inner wait
// ends first. Each wait keeps its outcome in a record of its own that the engine's callbacks
// share. A wait that ends without its outcome abandons the evaluation: the engine forgets it, and
// an outcome that arrives later goes nowhere.
//
// Main thread (the context's thread) only.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "Client/Engine/Binding/v8Eval.h"
#include "Common/Foundation/Core/BaseError.h"
#include "Common/Foundation/Core/Format.h"

namespace qz {

// What ends a wait besides the outcome.
struct TWaitLimits {
    // The longest wait; none: no deadline. Once past it the wait raises EClientError "Script did
    // not settle within %d ms" with the limit.
    std::optional<std::chrono::milliseconds> timeout;
    // Asked on every turn; true ends the wait with EClientError `stopMessage` (the client session
    // passes its "terminated" flag here).
    std::function<bool()> stop;
    String stopMessage = u"The wait for the script was stopped.";
};

// A script error or rejection that ended a wait: its message is the script's, and the engine's
// whole record (position, frames) comes with it, so a caller that reports instead of raising
// reports it as the engine would have.
class EScriptFailed : public Exception {
  public:
    explicit EScriptFailed(TErrorData AError)
        : Exception(AError._error), fError(std::move(AError)) {}
    String ClassName() const override { return u"EScriptFailed"; }
    const TErrorData& Error() const { return fError; }

  private:
    TErrorData fError;
};

namespace detail {

// The outcome of one wait, shared by the waiter and the engine's callbacks.
template <class T>
struct TWaitOutcome {
    bool settled = false;
    bool failed = false;
    T value{};
    TErrorData error;
};

// Pumps until `outcome` settles or a limit ends the wait (see TWaitLimits); raises then, and
// raises the script's message when the outcome is a failure. `serial` identifies the context.
void PumpUntilSettled(Tv8Context* context, std::uint64_t serial, const bool& settled,
                      const TWaitLimits& limits);

template <class T>
Ref<TSuccessCallback<T>> SettleWith(const std::shared_ptr<TWaitOutcome<T>>& outcome) {
    return Make<TSuccessCallback<T>>([outcome](T value) {
        if (outcome->settled) return;
        outcome->value = std::move(value);
        outcome->settled = true;
    });
}

template <class T>
Ref<TErrorCallback> FailWith(const std::shared_ptr<TWaitOutcome<T>>& outcome) {
    return Make<TErrorCallback>([outcome](TErrorData* error) {
        if (outcome->settled) return;
        if (error) outcome->error = *error;
        outcome->failed = true;
        outcome->settled = true;
        // The waiter raises it: the error is not reported on the context's channel as well.
        if (error) error->_handled = true;
    });
}

// A wait that a limit or the context's end cut short abandons the evaluation: an outcome that
// comes later has nowhere to go, and the callbacks go at once instead of when the context does.
template <class T>
T Await(Tv8Context* context, std::uint64_t serial, Tv8Eval<T>* eval,
        const std::shared_ptr<TWaitOutcome<T>>& outcome, const TWaitLimits& limits) {
    try {
        PumpUntilSettled(context, serial, outcome->settled, limits);
    } catch (...) {
        eval->Abandon();
        throw;
    }
    if (outcome->failed) throw EScriptFailed(std::move(outcome->error));
    return std::move(outcome->value);
}

}  // namespace detail

// Evaluates `code` under the pseudo file name `name` (relative imports resolve against its
// folder) and answers its completion value converted to T, after it settled when it is a
// promise. A script error or a rejection raises EScriptFailed with the script's message.
// Raises EClientError when a limit ends the wait, and when the context goes meanwhile ("The
// script context was destroyed before the script settled.").
template <class T>
T EvaluateAndWait(Tv8Context* context, const String& name, const String& code,
                  const TWaitLimits& limits = {}) {
    auto outcome = std::make_shared<detail::TWaitOutcome<T>>();
    const std::uint64_t serial = context->Serial();
    Ref<Tv8Eval<T>> eval = Make<Tv8Eval<T>>(context);
    try {
        eval->Run(name, code, detail::SettleWith(outcome), detail::FailWith(outcome));
    } catch (const Exception&) {
        // A failure the engine knew during the call reached the error callback as well: it is
        // raised with its record below.
        if (!outcome->failed) throw;
    }
    return detail::Await(context, serial, eval.get(), outcome, limits);
}

// Calls the script function `func` with `receiver` as `this` (null: undefined) and the
// arguments, each crossing as its own type, and waits as EvaluateAndWait does.
template <class T, class... A>
T CallAndWait(Tv8Context* context, Tv8Callable* func, Tv8Object* receiver,
              const TWaitLimits& limits, const A&... args) {
    auto outcome = std::make_shared<detail::TWaitOutcome<T>>();
    const std::uint64_t serial = context->Serial();
    Ref<Tv8Eval<T>> eval = Make<Tv8Eval<T>>(context);
    try {
        eval->FunctionCall(receiver, func, args..., detail::SettleWith(outcome),
                           detail::FailWith(outcome));
    } catch (const Exception&) {
        if (!outcome->failed) throw;
    }
    return detail::Await(context, serial, eval.get(), outcome, limits);
}

}  // namespace qz
