// A timer that needs no window or message loop: while it is enabled a worker thread of its own
// counts the interval in small steps and then has the handler run on the main thread, waiting
// until it has run. Script timers and the transport's poll and keep-alive timers build on it; the
// main loop must service the main-thread queue (CheckSynchronize) for handlers to run.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace qz {

// Scheduling priority of a timer's worker thread. Idle maps to SCHED_IDLE; the others to the
// normal policy with a nice value (raising it above normal needs privileges and is otherwise
// left as it is).
enum class TThreadPriority {
    tpIdle,
    tpLowest,
    tpLower,
    tpNormal,
    tpHigher,
    tpHighest,
    tpTimeCritical
};

class TThreadTimer;

// The handler, called on the main thread with the timer as its only argument.
using TThreadTimerCallback = std::function<void(TThreadTimer&)>;

// A timer belongs to the main thread: it is made, changed and destroyed there, and its handler
// runs there. The handler may change or destroy its own timer.
class TThreadTimer {
  public:
    TThreadTimer();
    // Drops the handler and stops the worker (waiting for it to end, which it does at once). A
    // handler call still queued for the main thread then does nothing.
    ~TThreadTimer();
    TThreadTimer(const TThreadTimer&) = delete;
    TThreadTimer& operator=(const TThreadTimer&) = delete;

    bool Enabled() const { return enabled_; }
    // Starts the worker when enabled with a non-zero interval, stops it otherwise.
    void SetEnabled(bool value);

    // The period in milliseconds (default 1000); 0 stops the timer. A running worker picks a new
    // value up at its next period.
    std::uint32_t Interval() const;
    void SetInterval(std::uint32_t milliseconds);

    // Time counted so far in the current period, in whole steps of CheckInterval.
    std::uint32_t IntervalElapsed() const;

    // The worker's sleep step in milliseconds (default 100; 0 counts as 1): a stop is noticed at
    // once, but a period lasts the interval rounded up to whole steps.
    std::uint32_t CheckInterval() const;
    void SetCheckInterval(std::uint32_t milliseconds);

    const TThreadTimerCallback& OnTimer() const { return onTimer_; }
    void SetOnTimer(TThreadTimerCallback handler);

    // Default idle; takes effect when a new worker starts.
    TThreadPriority ThreadPriority() const { return priority_; }
    void SetThreadPriority(TThreadPriority value);

    // Whether a worker runs.
    bool Running() const { return worker_ != nullptr; }
    // Whether the worker has a handler call queued for the main thread or running.
    bool CallPending() const;
    // The scheduling policy (SCHED_IDLE, SCHED_OTHER, ...) the running worker has set for
    // itself; empty without a worker or before it has set it.
    std::optional<int> WorkerSchedulingPolicy() const;

  private:
    struct TSettings;
    struct TWorker;

    void UpdateTimer();
    void StopWorker();
    static void RunWorker(const std::shared_ptr<TWorker>& worker);
    static void Fire(const std::shared_ptr<TWorker>& worker);

    bool enabled_ = false;
    TThreadTimerCallback onTimer_;
    TThreadPriority priority_ = TThreadPriority::tpIdle;
    std::shared_ptr<TSettings> settings_;  // shared with the workers
    std::shared_ptr<TWorker> worker_;      // the running worker, shared with it and its calls
};

}  // namespace qz
