// The queue of calls marshalled to the main thread. All session, record and script work runs on
// the main thread; timers, the cache cleaner, asynchronous native work and the debugger reach
// it only through this queue, which the program's main loop services with CheckSynchronize.
#pragma once

#include <functional>

namespace qz {

// Runs fn on the main thread and returns when it has run. An exception fn raises is raised
// again in the caller. On the main thread itself fn runs at once. From another thread the call
// blocks until the main loop calls CheckSynchronize, so a thread the main thread is waiting for
// must not use it.
void Synchronize(std::function<void()> fn);

// Posts fn to the main thread without waiting; calls run in the order they were posted, also
// when posted from the main thread itself (they then run at its next CheckSynchronize).
void Queue(std::function<void()> fn);

// For the main loop: runs the calls queued so far, first waiting up to timeoutMs for one to
// arrive when none is queued (0 or less: no wait). Calls queued while it runs wait for the next
// call. An exception from a Queue'd call leaves CheckSynchronize at once (the calls behind it stay
// queued, in order); exceptions of Synchronize'd calls go back to their callers. Returns whether
// anything ran. Raises EAssertionFailed when called outside the main thread.
bool CheckSynchronize(int timeoutMs = 0);

// For the main loop: sleeps until a call is queued, the descriptor fd (when 0 or more) is
// readable, a signal arrives or timeoutMs have passed, without running anything. Lets a loop
// that serves both this queue and another event source (the script engine's loop) wait for
// either at no cost, instead of polling them in turn.
void WaitForSynchronize(int fd, int timeoutMs);

// For the program's shut-down: the main thread serves no more calls. A Synchronize call from
// another thread, whether waiting now or made later, raises an Exception at once instead of
// waiting for ever (a task of the pool that the shut-down joins); Queue'd calls are still kept.
void StopServingMainQueue();
// Serves the queue again (the foundation's start-up).
void ServeMainQueue();

// Whether the calling thread is the main thread: the thread that ran the program's static
// initialisation, or the last one that called SetMainThread.
bool IsMainThread();

// Makes the calling thread the main thread (the program's and the test runner's main()).
void SetMainThread();

}  // namespace qz
