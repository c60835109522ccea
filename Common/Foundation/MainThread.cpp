/*
 * Passes work between threads through one locked queue that the main thread empties. Queue adds a
 * call and wakes a waiting CheckSynchronize, which takes the whole queue at once and runs it
 * without the lock. Synchronize builds on Queue: it wraps the work so that a promise carries its
 * end or its exception back to the blocked caller.
 */
#include "Common/Foundation/MainThread.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <future>
#include <mutex>
#include <thread>

#include "Common/Foundation/Exception.h"

namespace qz {
namespace {

struct TMainQueue {
    std::mutex lock;
    std::condition_variable arrived;
    std::deque<std::function<void()>> calls;  // guarded by lock
    // Starts as the thread that first touches the queue, which is why SetMainThread has to run
    // before other threads start.
    std::atomic<std::thread::id> mainThread{std::this_thread::get_id()};
};

TMainQueue& MainQueue() {
    static TMainQueue queue;
    return queue;
}

}  // namespace

void SetMainThread() {
    MainQueue().mainThread.store(std::this_thread::get_id());
}

bool IsMainThread() {
    return MainQueue().mainThread.load() == std::this_thread::get_id();
}

void Synchronize(std::function<void()> work) {
    // Queueing here would deadlock, since the main thread would wait for itself. The work
    // therefore runs ahead of calls already queued.
    if (IsMainThread()) {
        work();
        return;
    }
    // Shared because std::function needs a copyable callable and a promise can only be moved.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    Queue([work = std::move(work), done]() {
        try {
            work();
            done->set_value();
        } catch (...) {
            done->set_exception(std::current_exception());
        }
    });
    finished.get();
}

void Queue(std::function<void()> work) {
    QZ_ASSERT(static_cast<bool>(work), u"Queue: no work given");
    TMainQueue& q = MainQueue();
    {
        std::lock_guard<std::mutex> guard(q.lock);
        q.calls.push_back(std::move(work));
    }
    q.arrived.notify_all();
}

bool CheckSynchronize(int timeoutMs) {
    QZ_ASSERT(IsMainThread(), u"CheckSynchronize must be called on the main thread");
    TMainQueue& q = MainQueue();
    std::deque<std::function<void()>> batch;
    {
        std::unique_lock<std::mutex> guard(q.lock);
        if (q.calls.empty() && timeoutMs > 0)
            q.arrived.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                               [&] { return !q.calls.empty(); });
        // Emptying the queue under the lock lets the calls run without it, so they may call Queue
        // themselves.
        batch.swap(q.calls);
    }
    if (batch.empty()) return false;
    while (!batch.empty()) {
        std::function<void()> call = std::move(batch.front());
        batch.pop_front();
        try {
            call();
        } catch (...) {
            // Put back what has not run yet, in order, so that one failing call loses no other.
            std::lock_guard<std::mutex> guard(q.lock);
            // Going backwards keeps the order: with B and C left and D newly queued, C and then B
            // go to the front, giving B, C, D.
            for (auto it = batch.rbegin(); it != batch.rend(); ++it)
                q.calls.push_front(std::move(*it));
            throw;
        }
    }
    return true;
}

}  // namespace qz
