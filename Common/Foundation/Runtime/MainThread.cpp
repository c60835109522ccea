#include "Common/Foundation/Runtime/MainThread.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "Common/Foundation/Core/Exception.h"

namespace qz {
namespace {

// The rendezvous of one Synchronize call from another thread.
struct TSyncCall {
    std::mutex lock;
    std::condition_variable finished;
    bool done = false;         // guarded by lock
    std::exception_ptr error;  // written before done is set
};

struct TQueuedCall {
    std::function<void()> fn;
    std::shared_ptr<TSyncCall> sync;  // none for Queue'd calls
};

struct TMainQueue {
    std::mutex lock;
    std::condition_variable arrived;
    std::deque<TQueuedCall> calls;  // guarded by lock
    bool served = true;             // guarded by lock; false once StopServingMainQueue ran
    // Readable once a call has been posted since the last WaitForSynchronize, so that a wait on
    // descriptors also wakes for the queue. Non-blocking; -1 where eventfd is unavailable.
    int wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
};

TMainQueue& MainQueue() {
    static TMainQueue queue;
    return queue;
}

// Initialised during static initialisation, which runs on the thread that becomes main().
std::atomic<std::thread::id> gMainThread{std::this_thread::get_id()};

const char16_t kNotServed[] = u"The main thread no longer serves its queue: the program is ending";

// Releases a Synchronize call that will never run, with the error its caller raises.
void Release(TSyncCall& sync) {
    {
        std::lock_guard<std::mutex> guard(sync.lock);
        sync.error = std::make_exception_ptr(Exception(kNotServed));
        sync.done = true;
    }
    sync.finished.notify_all();
}

void Post(TQueuedCall call) {
    TMainQueue& q = MainQueue();
    {
        std::lock_guard<std::mutex> guard(q.lock);
        if (!q.served && call.sync) {
            Release(*call.sync);
            return;
        }
        q.calls.push_back(std::move(call));
    }
    q.arrived.notify_all();
    if (q.wake >= 0) {
        const std::uint64_t one = 1;
        // A full counter (never reached in practice) still leaves the descriptor readable.
        [[maybe_unused]] const ssize_t written = write(q.wake, &one, sizeof one);
    }
}

void RunSynchronized(TQueuedCall& call) {
    TSyncCall& sync = *call.sync;
    try {
        call.fn();
    } catch (...) {
        sync.error = std::current_exception();
    }
    {
        std::lock_guard<std::mutex> guard(sync.lock);
        sync.done = true;
    }
    sync.finished.notify_all();
}

}  // namespace

bool IsMainThread() {
    return gMainThread.load() == std::this_thread::get_id();
}

void SetMainThread() {
    gMainThread.store(std::this_thread::get_id());
}

void Synchronize(std::function<void()> fn) {
    if (!fn) return;
    if (IsMainThread()) {
        fn();
        return;
    }
    auto sync = std::make_shared<TSyncCall>();
    Post(TQueuedCall{std::move(fn), sync});
    std::unique_lock<std::mutex> guard(sync->lock);
    sync->finished.wait(guard, [&] { return sync->done; });
    // Taken out of the shared record so that this thread holds the error's only reference.
    std::exception_ptr error = std::move(sync->error);
    guard.unlock();
    if (error) std::rethrow_exception(error);
}

void Queue(std::function<void()> fn) {
    if (!fn) return;
    Post(TQueuedCall{std::move(fn), nullptr});
}

void StopServingMainQueue() {
    TMainQueue& q = MainQueue();
    std::deque<TQueuedCall> waiting;
    {
        std::lock_guard<std::mutex> guard(q.lock);
        q.served = false;
        // The Synchronize calls already queued are taken out and released; Queue'd ones stay.
        for (auto it = q.calls.begin(); it != q.calls.end();) {
            if (it->sync) {
                waiting.push_back(std::move(*it));
                it = q.calls.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (TQueuedCall& call : waiting) Release(*call.sync);
}

void ServeMainQueue() {
    TMainQueue& q = MainQueue();
    std::lock_guard<std::mutex> guard(q.lock);
    q.served = true;
}

bool CheckSynchronize(int timeoutMs) {
    QZ_ASSERT(IsMainThread(), u"CheckSynchronize called outside the main thread");
    TMainQueue& q = MainQueue();
    std::size_t budget;
    {
        std::unique_lock<std::mutex> guard(q.lock);
        if (q.calls.empty() && timeoutMs > 0)
            q.arrived.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                               [&] { return !q.calls.empty(); });
        budget = q.calls.size();
    }
    // One call at a time, so that a call which itself services the queue keeps the order, and
    // only as many as were queued at the start, so that a call re-posting itself cannot keep the
    // main loop here for ever.
    bool ran = false;
    for (; budget > 0; --budget) {
        TQueuedCall call;
        {
            std::lock_guard<std::mutex> guard(q.lock);
            if (q.calls.empty()) break;
            call = std::move(q.calls.front());
            q.calls.pop_front();
        }
        ran = true;
        if (call.sync)
            RunSynchronized(call);
        else
            call.fn();
    }
    return ran;
}

void WaitForSynchronize(int fd, int timeoutMs) {
    TMainQueue& q = MainQueue();
    {
        std::unique_lock<std::mutex> guard(q.lock);
        if (!q.calls.empty() || timeoutMs <= 0) return;
        if (q.wake < 0 && fd < 0) {
            q.arrived.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                               [&] { return !q.calls.empty(); });
            return;
        }
    }
    // A call posted after the check above has already made the wake descriptor readable, so
    // the poll below cannot miss it.
    pollfd fds[2];
    nfds_t count = 0;
    if (q.wake >= 0) fds[count++] = pollfd{q.wake, POLLIN, 0};
    if (fd >= 0) fds[count++] = pollfd{fd, POLLIN, 0};
    if (q.wake < 0) timeoutMs = std::min(timeoutMs, 1);  // the queue is then only polled
    poll(fds, count, timeoutMs);
    if (q.wake >= 0) {
        std::uint64_t value;
        [[maybe_unused]] const ssize_t got = read(q.wake, &value, sizeof value);
    }
}

}  // namespace qz
