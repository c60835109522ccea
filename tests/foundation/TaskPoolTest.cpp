/*
 * Exercises TTaskPool: work runs on the pool's threads, and RunAsync brings its result or
 * exception back to the main thread. The tests occupy the main thread themselves, so they must
 * pump its queue with PumpUntil before a callback can set their flags. Tasks given to Run have no
 * callback, and those tests wait with Shutdown instead. Variables that tasks write are atomic or
 * guarded by a mutex, while those written only by the main-thread callbacks are plain.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Common/Foundation/Runtime/BackgroundError.h"
#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Runtime/TaskPool.h"
#include "tests/foundation/MainLoop.h"

namespace qz {
namespace {

using testing::DrainMainQueue;
using testing::PumpUntil;

// Drains the main queue on both sides of a test, so that a callback left by one test does not run
// during the next.
class TaskPoolTest : public ::testing::Test {
  protected:
    void SetUp() override { DrainMainQueue(); }
    void TearDown() override {
        // The handler goes before the draining: it may refer to locals of the test body, which has
        // already returned.
        SetBackgroundErrorHandler(nullptr);
        DrainMainQueue();
    }
};

TEST_F(TaskPoolTest, WorkRunsOffTheMainThreadAndResolvesOnIt) {
    TTaskPool pool(2);
    // Starts as true, so the check below also fails if the work never stores its answer.
    std::atomic<bool> workOnMain{true};
    bool resolveOnMain = false;
    int result = 0;
    bool done = false;
    pool.RunAsync<int>(
        [&] {
            workOnMain = IsMainThread();
            return 6 * 7;
        },
        [&](int v) {
            resolveOnMain = IsMainThread();
            result = v;
            done = true;
        },
        [&](std::exception_ptr) { done = true; });
    ASSERT_TRUE(PumpUntil([&] { return done; }));
    EXPECT_FALSE(workOnMain.load());
    EXPECT_TRUE(resolveOnMain);
    EXPECT_EQ(result, 42);
}

TEST_F(TaskPoolTest, AnErrorOfTheWorkRejectsOnTheMainThread) {
    TTaskPool pool(1);
    String message;
    bool resolved = false, rejectOnMain = false, done = false;
    // The return type is spelled out because a body that only throws would be deduced as void.
    pool.RunAsync<std::string>([]() -> std::string { throw EConvertError("not a number"); },
                               [&](std::string) { resolved = done = true; },
                               [&](std::exception_ptr e) {
                                   rejectOnMain = IsMainThread();
                                   message = DescribeError(e);
                                   done = true;
                               });
    ASSERT_TRUE(PumpUntil([&] { return done; }));
    EXPECT_FALSE(resolved);
    EXPECT_TRUE(rejectOnMain);
    EXPECT_EQ(message, u"EConvertError: not a number");
}

TEST_F(TaskPoolTest, VoidWorkResolvesOrRejects) {
    TTaskPool pool(2);
    // One slot per task, since two threads may finish in either order. The callbacks take i by
    // value because they run after the loop has moved on.
    std::vector<std::string> outcomes(2);
    int finished = 0;
    for (int i = 0; i < 2; ++i)
        pool.RunAsync(
            [i] {
                if (i == 1) throw std::runtime_error("second");
            },
            [&, i] {
                outcomes[i] = "resolved";
                ++finished;
            },
            [&, i](std::exception_ptr e) {
                outcomes[i] = "rejected " + StringToUtf8(DescribeError(e));
                ++finished;
            });
    ASSERT_TRUE(PumpUntil([&] { return finished == 2; }));
    EXPECT_EQ(outcomes, (std::vector<std::string>{"resolved", "rejected second"}));
}

TEST_F(TaskPoolTest, TasksRunInParallelUpToTheThreadCount) {
    constexpr unsigned kThreads = 4;
    TTaskPool pool(kThreads);
    EXPECT_EQ(pool.ThreadCount(), kThreads);
    // Every task waits until all of them have started: only possible when they run at once.
    std::mutex lock;
    std::condition_variable cv;
    unsigned started = 0;
    std::atomic<unsigned> metUp{0};
    for (unsigned i = 0; i < kThreads; ++i)
        pool.Run([&] {
            // Waiting releases the mutex, which lets the other tasks in to raise the count. The
            // last to arrive finds the condition already true. With too few threads the wait times
            // out and metUp stays below 4, so the test fails instead of hanging.
            std::unique_lock<std::mutex> guard(lock);
            ++started;
            cv.notify_all();
            if (cv.wait_for(guard, testing::kPatience, [&] { return started == kThreads; }))
                ++metUp;
        });
    pool.Shutdown();
    EXPECT_EQ(metUp.load(), kThreads);
}

TEST_F(TaskPoolTest, ShutdownFinishesEverySubmittedTaskThenRefusesMore) {
    TTaskPool pool(3);
    std::atomic<int> ran{0};
    // With 200 tasks for 3 threads, many can still be queued when Shutdown is called, and it has
    // to run those too.
    for (int i = 0; i < 200; ++i) pool.Run([&] { ++ran; });
    pool.Shutdown();
    EXPECT_EQ(ran.load(), 200);
    EXPECT_THROW(pool.Run([] {}), Exception);
    pool.Shutdown();  // again: nothing happens
}

TEST_F(TaskPoolTest, AFailedTaskIsReportedAndThePoolGoesOn) {
    std::mutex lock;
    std::vector<std::u16string> reports;
    SetBackgroundErrorHandler([&](StringView source, StringView text) {
        std::lock_guard<std::mutex> guard(lock);
        reports.push_back(String(source) + u" | " + String(text));
    });
    // A single thread makes the second task follow the failing one on the same thread, so it runs
    // only if that thread survived the exception.
    TTaskPool pool(1);
    std::atomic<bool> after{false};
    pool.Run([] { throw EAbort(); });
    pool.Run([&] { after = true; });
    pool.Shutdown();
    EXPECT_TRUE(after.load());
    // Read without the mutex, as Shutdown has finished the tasks that could add a report.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], u"TTaskPool | EAbort: Operation aborted");
}

TEST_F(TaskPoolTest, TheProcessWidePoolHasHardwareThreads) {
    // hardware_concurrency may return 0 when the number is unknown; the shared pool then has one
    // thread.
    const unsigned hw = std::thread::hardware_concurrency();
    EXPECT_EQ(TaskPool().ThreadCount(), hw == 0 ? 1u : hw);
    EXPECT_EQ(&TaskPool(), &TaskPool());
}

}  // namespace
}  // namespace qz
