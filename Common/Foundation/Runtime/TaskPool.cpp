/*
 * Worker threads share one queue under lock_: Run appends a task and wakes one thread, and Work
 * takes tasks from the front until the pool is stopping and the queue is empty. RunAsync wraps
 * work and its continuation into one such task. TaskPool and FreeTaskPool manage the single shared
 * instance.
 */
#include "Common/Foundation/Runtime/TaskPool.h"

#include "Common/Foundation/Runtime/BackgroundError.h"
#include "Common/Foundation/Core/Exception.h"

namespace qz {

TTaskPool::TTaskPool(unsigned threadCount) {
    if (threadCount == 0) threadCount = std::thread::hardware_concurrency();
    // hardware_concurrency may return 0 when the number is not known.
    if (threadCount == 0) threadCount = 1;
    threads_.reserve(threadCount);
    // The threads use the other members at once, which is possible because threads_ is declared
    // last and so is built after them.
    for (unsigned i = 0; i < threadCount; ++i) threads_.emplace_back([this] { Work(); });
}

TTaskPool::~TTaskPool() {
    Shutdown();
}

void TTaskPool::Run(std::function<void()> task) {
    if (!task) return;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (stopping_) throw Exception(u"The task pool is shut down");
        tasks_.push_back(std::move(task));
    }
    wake_.notify_one();
}

void TTaskPool::RunAsync(std::function<void()> work, std::function<void()> resolve,
                         std::function<void(std::exception_ptr)> reject) {
    Run([work = std::move(work), resolve = std::move(resolve), reject = std::move(reject)] {
        std::exception_ptr error;
        try {
            if (work) work();
        } catch (...) {
            error = std::current_exception();
        }
        // Without a reject the exception ends here: Work sees a task that finished normally and
        // reports nothing.
        if (error) {
            // The error moves into the queued call: the main thread then holds its only
            // reference and frees it there.
            if (reject) Queue([reject, error = std::move(error)] { reject(error); });
        } else if (resolve) {
            Queue(resolve);
        }
    });
}

void TTaskPool::Shutdown() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (stopping_) return;
        // Set under the lock, so a thread cannot miss the wake-up between testing the condition
        // and going to sleep.
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_) t.join();
}

void TTaskPool::Work() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock<std::mutex> guard(lock_);
            wake_.wait(guard, [&] { return stopping_ || !tasks_.empty(); });
            if (tasks_.empty()) return;  // stopping and drained
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        // Runs with the lock released, so other threads can take tasks meanwhile. An exception
        // leaving the thread function would end the program.
        try {
            task();
        } catch (...) {
            ReportBackgroundError(u"TTaskPool", std::current_exception());
        }
    }
}

namespace {
std::mutex gPoolLock;
std::unique_ptr<TTaskPool> gPool;  // guarded by gPoolLock
}  // namespace

TTaskPool& TaskPool() {
    std::lock_guard<std::mutex> guard(gPoolLock);
    if (!gPool) gPool = std::make_unique<TTaskPool>();
    return *gPool;
}

void FreeTaskPool() {
    std::unique_ptr<TTaskPool> pool;
    {
        std::lock_guard<std::mutex> guard(gPoolLock);
        pool = std::move(gPool);
    }
    pool.reset();  // joins outside the lock: a finishing task may still ask for the pool
}

}  // namespace qz
