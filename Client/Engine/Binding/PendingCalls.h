// The asynchronous calls of one script context that are under way: each member that returns a
// promise and works off the main thread (TAsync, the staged members such as "saveAsync") counts
// from the moment its promise is made until the promise settles, and each task it hands to the
// task pool counts until the task has let go of everything it holds. A host that must not end
// while work a script started is on its way (the command-line program after the launcher's run)
// serves the engine and the main-thread queue until Count() is 0; whoever frees the context
// first refuses new tasks and waits for those on the pool (FinishTasks), so that no task touches
// the engine, the session or a record after they are gone. See PendingCalls.md.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "Common/Foundation/Core/Text.h"

namespace qz {

class TPendingCalls : public std::enable_shared_from_this<TPendingCalls> {
  public:
    // A failure the run must answer for: one that no script code handled, whenever it came
    // (Unhandled); or, from TakeHandledLate, a call that failed once the script had ended
    // (KeepFailures) whose rejection a script handler received: the script's own, for a warning.
    struct TFailure {
        // The member ("writeAsync"), or what the call described itself as; empty for a failure
        // of no call (an exception escaping a callback).
        String what;
        String message;  // the rejection's message, or the unhandled error's text
        // The call settled after the script had ended (KeepFailures).
        bool late = false;
    };

    // One call, from the moment its promise is made until it settles. Letting it go unsettled
    // counts as settled without a failure: the call was dropped (its context went).
    class TCall {
      public:
        TCall(std::shared_ptr<TPendingCalls> owner, std::uint64_t id);
        ~TCall();
        TCall(const TCall&) = delete;
        TCall& operator=(const TCall&) = delete;

        // What the call works on, for the failure's text (the record a save writes); main
        // thread, before it settles.
        void Describe(String what);
        // Any thread: the promise settles, rejected with `failure` when not null. Only the
        // first settlement counts. Called before the promise is settled in the engine: the
        // continuations that settling runs (a script's `catch`, the end of the run) must find
        // the call settled already, so that a failure the script handled is never taken for one
        // that came after the run.
        void Settle(const String* failure = nullptr);
        // The call's number among its context's calls (never 0): a rejection's error carries
        // it, so that a report of it as unhandled names the call.
        std::uint64_t Id() const { return fId; }

      private:
        std::shared_ptr<TPendingCalls> fOwner;
        std::uint64_t fId;
        bool fSettled = false;
    };

    // A task on the pool, from TaskBegin until it is let go.
    class TTask {
      public:
        explicit TTask(std::shared_ptr<TPendingCalls> owner) : fOwner(std::move(owner)) {}
        ~TTask();
        TTask(const TTask&) = delete;
        TTask& operator=(const TTask&) = delete;

      private:
        std::shared_ptr<TPendingCalls> fOwner;
    };

    TPendingCalls() = default;
    TPendingCalls(const TPendingCalls&) = delete;
    TPendingCalls& operator=(const TPendingCalls&) = delete;

    // A call whose promise was just made; `what` names it in a failure.
    std::shared_ptr<TCall> Begin(String what);
    // The calls whose promises have not settled yet.
    std::int32_t Count() const;
    // What the first `most` of those calls are, oldest first (a log names what a wait waits
    // for), and how many there are in all.
    std::vector<String> Waiting(std::size_t most, std::int32_t* count = nullptr) const;

    // The script that started the calls has ended (a host's run has reported): a call that
    // settles by rejection from now on is late. A late rejection that no script code handled
    // is kept for TakeFailures as any unhandled one is; one that a script handler received
    // (`await`, `.catch`, `Promise.all`) is the script's own and only goes to TakeHandledLate.
    // Main thread.
    void KeepFailures();
    // A failure that no script code handled (an unhandled rejection, an exception escaping a
    // callback), whenever it came: kept for TakeFailures. `call` is the number of the call whose
    // rejection it was (TCall::Id), 0 for none; a call's failure is not kept twice.
    void Unhandled(std::uint64_t call, const String& message);
    // The kept failures, in the order they happened; they are forgotten here.
    std::vector<TFailure> TakeFailures();
    // Whether a failure is kept for TakeFailures now.
    bool HasFailures() const;
    // The late rejections that no report called unhandled: a script handler received them.
    // Ask once the engine's turns that settled them have ended (the engine reports a rejection
    // unhandled at the end of the turn that made it); they are forgotten here. `forgotten`
    // (may be null) tells how many more there were beyond those remembered by name.
    std::vector<TFailure> TakeHandledLate(std::size_t* forgotten = nullptr);

    // A task for the pool, or null once Refuse was called (the context is going: the caller
    // fails the call as when the pool is shut down).
    std::unique_ptr<TTask> TaskBegin();
    // Refuses new tasks from now on. Main thread.
    void Refuse();
    bool Refusing() const;
    // The host's process has ended for the script (its 'exit' event is being emitted): work a
    // script starts from now on is never run, as the engine host runs nothing after that event;
    // its promise stays pending and no task is handed to the pool. Main thread.
    void End();
    bool Ended() const;
    // The tasks on the pool (queued or running) not let go yet.
    std::int32_t Tasks() const;
    // Main thread: waits until no task is left, serving the main-thread queue meanwhile, so that
    // a task waiting for the main thread (Synchronize) finishes too, and then serves it once
    // more, so that the continuations the tasks queued run. Call after Refuse.
    void FinishTasks();

  private:
    void Settled(std::uint64_t id, const String* failure);
    void Describe(std::uint64_t id, String what);
    void TaskEnded();

    mutable std::mutex fLock;
    std::condition_variable fTaskEnded;
    std::int32_t fTasks = 0;          // guarded by fLock
    bool fKeep = false;               // guarded by fLock
    bool fRefusing = false;           // guarded by fLock
    bool fEnded = false;              // guarded by fLock
    std::vector<TFailure> fFailures;  // guarded by fLock
    std::uint64_t fLastId = 0;        // guarded by fLock
    // The calls under way by number (so in the order they began), with what each is.
    std::map<std::uint64_t, String> fUnderWay;  // guarded by fLock
    // Calls that settled by rejection whose failure is not kept yet, as their failure would be
    // kept: an unhandled report of the rejection names the call in its own words. Forgotten
    // once kept, the oldest first beyond a bound; the late ones (after KeepFailures) apart, as
    // TakeHandledLate hands them on.
    std::map<std::uint64_t, TFailure> fRejected;  // guarded by fLock
    std::map<std::uint64_t, TFailure> fLate;      // guarded by fLock
    std::size_t fLateForgotten = 0;               // guarded by fLock
    // Calls whose failure is kept (unhandled): never kept twice.
    std::set<std::uint64_t> fKept;  // guarded by fLock
};

}  // namespace qz
