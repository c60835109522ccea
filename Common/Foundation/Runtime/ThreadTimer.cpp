#include "Common/Foundation/Runtime/ThreadTimer.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "Common/Foundation/Runtime/BackgroundError.h"
#include "Common/Foundation/Runtime/MainThread.h"

namespace qz {

// What the timer and its workers share without a lock.
struct TThreadTimer::TSettings {
    std::atomic<std::uint32_t> interval{1000};
    std::atomic<std::uint32_t> checkInterval{100};
    std::atomic<std::uint32_t> elapsed{0};
};

// One worker. The timer, the worker thread and every handler call it queued hold it, so a call
// that runs after the timer stopped or was destroyed finds `stopped` set and does nothing.
struct TThreadTimer::TWorker {
    std::mutex lock;
    std::condition_variable wake;
    bool stopped = false;                 // guarded by lock
    bool callPending = false;             // guarded by lock
    TThreadTimer* owner = nullptr;        // guarded by lock; null once stopped
    std::shared_ptr<TSettings> settings;  // fixed
    TThreadPriority priority;             // fixed
    std::atomic<int> policy{-1};          // set by the thread once it applied its priority
    std::thread thread;                   // only touched by the owner's thread
};

namespace {

// Applies the priority to the calling thread; returns the policy now in force.
int ApplyPriority(TThreadPriority priority) {
    sched_param param{};
    param.sched_priority = 0;
    if (priority == TThreadPriority::tpIdle) {
        pthread_setschedparam(pthread_self(), SCHED_IDLE, &param);
    } else {
        pthread_setschedparam(pthread_self(), SCHED_OTHER, &param);
        static const int kNice[] = {0, 15, 5, 0, -5, -10, -15};
        const int tid = static_cast<int>(syscall(SYS_gettid));
        // Without the privilege to raise the priority the thread keeps its current one.
        setpriority(PRIO_PROCESS, static_cast<id_t>(tid), kNice[static_cast<int>(priority)]);
    }
    int policy = -1;
    pthread_getschedparam(pthread_self(), &policy, &param);
    return policy;
}

}  // namespace

TThreadTimer::TThreadTimer() : settings_(std::make_shared<TSettings>()) {}

TThreadTimer::~TThreadTimer() {
    onTimer_ = nullptr;
    enabled_ = false;
    if (worker_) StopWorker();
}

void TThreadTimer::SetEnabled(bool value) {
    if (value == enabled_) return;
    enabled_ = value;
    UpdateTimer();
}

std::uint32_t TThreadTimer::Interval() const {
    return settings_->interval.load();
}

void TThreadTimer::SetInterval(std::uint32_t milliseconds) {
    if (milliseconds == settings_->interval.load()) return;
    settings_->interval = milliseconds;
    UpdateTimer();
}

std::uint32_t TThreadTimer::IntervalElapsed() const {
    return settings_->elapsed.load();
}

std::uint32_t TThreadTimer::CheckInterval() const {
    return settings_->checkInterval.load();
}

void TThreadTimer::SetCheckInterval(std::uint32_t milliseconds) {
    settings_->checkInterval = milliseconds;
}

void TThreadTimer::SetOnTimer(TThreadTimerCallback handler) {
    onTimer_ = std::move(handler);
}

void TThreadTimer::SetThreadPriority(TThreadPriority value) {
    if (value == priority_) return;
    priority_ = value;
    UpdateTimer();
}

bool TThreadTimer::CallPending() const {
    if (!worker_) return false;
    std::lock_guard<std::mutex> guard(worker_->lock);
    return worker_->callPending;
}

std::optional<int> TThreadTimer::WorkerSchedulingPolicy() const {
    if (!worker_) return std::nullopt;
    const int policy = worker_->policy.load();
    if (policy < 0) return std::nullopt;
    return policy;
}

void TThreadTimer::UpdateTimer() {
    if (enabled_ && settings_->interval.load() != 0) {
        if (worker_) return;
        auto worker = std::make_shared<TWorker>();
        worker->owner = this;
        worker->settings = settings_;
        worker->priority = priority_;
        worker->thread = std::thread([worker] { RunWorker(worker); });
        worker_ = std::move(worker);
    } else if (worker_) {
        StopWorker();
    }
}

void TThreadTimer::StopWorker() {
    std::shared_ptr<TWorker> worker = std::move(worker_);
    {
        std::lock_guard<std::mutex> guard(worker->lock);
        worker->stopped = true;
        worker->owner = nullptr;
    }
    worker->wake.notify_all();
    // The worker only ever waits on `wake`, never on the main thread itself, so it ends at once,
    // also when the stop comes from inside the handler it is waiting for.
    if (worker->thread.joinable()) worker->thread.join();
}

void TThreadTimer::RunWorker(const std::shared_ptr<TWorker>& worker) {
    try {
        worker->policy = ApplyPriority(worker->priority);
        TSettings& settings = *worker->settings;
        for (;;) {
            settings.elapsed = 0;
            const std::uint32_t interval = settings.interval.load();
            const std::uint32_t step = std::max<std::uint32_t>(1, settings.checkInterval.load());
            std::uint32_t counted = 0;
            std::unique_lock<std::mutex> guard(worker->lock);
            while (counted < interval) {
                if (worker->wake.wait_for(guard, std::chrono::milliseconds(step),
                                          [&] { return worker->stopped; }))
                    return;
                counted += step;
                settings.elapsed = counted;
            }
            worker->callPending = true;
            guard.unlock();
            Queue([worker] { Fire(worker); });
            guard.lock();
            worker->wake.wait(guard, [&] { return worker->stopped || !worker->callPending; });
            if (worker->stopped) return;
        }
    } catch (...) {
        ReportBackgroundError(u"TThreadTimer", std::current_exception());
    }
}

void TThreadTimer::Fire(const std::shared_ptr<TWorker>& worker) {
    TThreadTimer* owner;
    {
        std::lock_guard<std::mutex> guard(worker->lock);
        owner = worker->owner;  // null once the timer stopped this worker or was destroyed
    }
    if (owner && owner->enabled_ && owner->onTimer_) {
        // A copy, so that a handler which replaces itself or destroys its timer keeps running.
        TThreadTimerCallback handler = owner->onTimer_;
        try {
            handler(*owner);
        } catch (...) {
            // The timer goes on; the error has nowhere else to go.
            ReportBackgroundError(u"TThreadTimer", std::current_exception());
        }
    }
    {
        std::lock_guard<std::mutex> guard(worker->lock);
        worker->callPending = false;
    }
    worker->wake.notify_all();
}

}  // namespace qz
