// The pool of worker threads for asynchronous native work (the script members whose names end in
// "Async"). Work runs on a pool thread; its continuation comes back to the main thread through
// Queue, so resolve and reject always run where the script engine lives.
#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "Common/Foundation/Runtime/MainThread.h"

namespace qz {

class TTaskPool {
  public:
    // threadCount 0: one thread per hardware thread (at least one).
    explicit TTaskPool(unsigned threadCount = 0);
    // Shutdown, then frees the pool.
    ~TTaskPool();
    TTaskPool(const TTaskPool&) = delete;
    TTaskPool& operator=(const TTaskPool&) = delete;

    // Runs task on a pool thread, in the order of submission as threads become free. An exception
    // of the task goes to ReportBackgroundError. Raises Exception once the pool is shut down.
    void Run(std::function<void()> task);

    // Runs work on a pool thread, then queues to the main thread either resolve with its result
    // or reject with its exception. resolve and reject must stay valid until they have run.
    template <class T>
    void RunAsync(std::function<T()> work, std::function<void(T)> resolve,
                  std::function<void(std::exception_ptr)> reject);
    void RunAsync(std::function<void()> work, std::function<void()> resolve,
                  std::function<void(std::exception_ptr)> reject);

    // Stops taking tasks, lets the threads finish every task already submitted, and joins them.
    // Must not be called from a pool thread. Calling it again does nothing.
    void Shutdown();

    unsigned ThreadCount() const { return static_cast<unsigned>(threads_.size()); }

  private:
    void Work();

    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;  // guarded by lock_
    bool stopping_ = false;                    // guarded by lock_
    std::vector<std::thread> threads_;         // fixed after construction until Shutdown
};

// The process-wide pool, created on first use.
TTaskPool& TaskPool();
// Shuts down and frees the process-wide pool (foundation shut-down).
void FreeTaskPool();

template <class T>
void TTaskPool::RunAsync(std::function<T()> work, std::function<void(T)> resolve,
                         std::function<void(std::exception_ptr)> reject) {
    static_assert(!std::is_void_v<T>, "the void form has its own overload");
    Run([work = std::move(work), resolve = std::move(resolve), reject = std::move(reject)] {
        std::shared_ptr<T> result;
        std::exception_ptr error;
        try {
            result = std::make_shared<T>(work());
        } catch (...) {
            error = std::current_exception();
        }
        if (error) {
            // The error moves into the queued call: the main thread then holds its only
            // reference and frees it there.
            if (reject) Queue([reject, error = std::move(error)] { reject(error); });
        } else if (resolve) {
            Queue([resolve, result = std::move(result)] { resolve(std::move(*result)); });
        }
    });
}

}  // namespace qz
