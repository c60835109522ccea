// Test helpers that stand in for the program's main loop: they service the main-thread queue
// until a condition holds or a generous limit passes, so threaded tests stay bounded in time
// without using sleeps as assertions.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "Common/Foundation/Runtime/MainThread.h"
#include "tests/support/Patience.h"

namespace qz::testing {

// A ceiling, not a pause: the waits below end once their condition holds.
inline constexpr std::chrono::milliseconds kPatience = test::Patience(std::chrono::seconds(30));

// Services the queue until pred() holds; false when the limit passed first.
template <class Pred>
bool PumpUntil(Pred pred, std::chrono::milliseconds limit = kPatience) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        CheckSynchronize(2);
    }
    return true;
}

// Waits, without servicing the queue, until pred() holds; false when the limit passed first.
template <class Pred>
bool WaitUntil(Pred pred, std::chrono::milliseconds limit = kPatience) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

// Runs what is queued now, so a test starts from an empty queue.
inline void DrainMainQueue() {
    while (CheckSynchronize(0)) {
    }
}

// A flag one thread raises and another waits for, with a limit.
class TSignal {
  public:
    void Raise() {
        {
            std::lock_guard<std::mutex> guard(lock_);
            raised_ = true;
        }
        cv_.notify_all();
    }
    bool Wait(std::chrono::milliseconds limit = kPatience) {
        std::unique_lock<std::mutex> guard(lock_);
        return cv_.wait_for(guard, limit, [&] { return raised_; });
    }
    bool IsRaised() {
        std::lock_guard<std::mutex> guard(lock_);
        return raised_;
    }

  private:
    std::mutex lock_;
    std::condition_variable cv_;
    bool raised_ = false;
};

}  // namespace qz::testing
