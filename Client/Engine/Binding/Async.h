// Native work off the main thread behind a script promise: the work runs on the task pool,
// and its resolve or reject continuation is queued back to the main thread.
#pragma once

#include <functional>

#include "Common/Foundation/Core/Text.h"

namespace qz {

class Tv8Context;

// What the preparation of a staged asynchronous member (TClassTemplateT::StagedAsyncFunction)
// hands on: the exchange, which runs on the task pool and must not touch the engine (only the
// native values it was given), and the completion, which runs on the main thread after the
// exchange and before the promise settles, and gives the promise's value (what scripts see:
// wrappers, record lists and the like are made there). Either may be empty: no exchange skips
// straight to the completion (still after the call has returned), no completion resolves with
// the value type's default (undefined for void).
//
// `wait`, when set, holds both back: it is called on the main thread, once the call has been
// read, with the function that starts the exchange, and calls that function on the main thread
// when the exchange may begin (at once, or when earlier work it must follow has finished); until
// then the promise stays pending. A start for a context that has gone meanwhile does nothing, and
// the stages are then let go without their completion.
template <class R>
struct TAsyncStages {
    std::function<void()> exchange;
    std::function<R()> complete;
    std::function<void(std::function<void()>)> wait;
    // What the call works on, for the text of a failure no script waits for (the record a
    // save writes); empty: the member's name.
    String what;
};

class TAsync {
  public:
    using TProc = std::function<void()>;     // the native work; must not touch the engine
    using TResolve = std::function<void()>;  // settles the promise with the work's result
    using TReject = std::function<void(const String&)>;  // rejects it with the error message

    // Starts `proc` on a thread of the task pool and returns at once (raises when the pool has
    // been shut down). When it returns, `resolve` is queued
    // to the main thread; when it raises an Exception, `reject` (message) is queued, followed by
    // an error report through the context (with the stack current then). Continuations for a
    // context that has been destroyed meanwhile are dropped. Other raised objects are treated as
    // an Exception with a generic message (nothing escapes the worker). Once the context's calls
    // have ended (TPendingCalls::End), or the script's process is exiting, nothing is started and
    // nothing is called back: false, and the caller gives back what it holds for the call.
    [[nodiscard]] static bool Run(Tv8Context* context, TProc proc, TResolve resolve,
                                  TReject reject);

    // Inside the work of Run: the path of the script that was running when Run was called, so
    // work that resolves names against the script's folder need not touch the engine. Empty
    // outside such work.
    static const String& CallerScriptPath();
};

}  // namespace qz
