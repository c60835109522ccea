/*
 * Tests how other threads get calls run on the main thread: Synchronize posts a call and waits for
 * it, Queue posts and goes on, and CheckSynchronize, called on the main thread, runs what was
 * posted. The thread running the tests plays the main thread, so nothing is served unless a test
 * pumps the queue itself. A test whose worker sits in Synchronize therefore pumps first and joins
 * afterwards; the other way round both threads would wait for ever. Results written inside posted
 * calls need no lock, as the test thread both runs those calls and reads the results.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Runtime/MainThread.h"
#include "tests/foundation/MainLoop.h"

namespace qz {
namespace {

using testing::DrainMainQueue;
using testing::PumpUntil;

// The queue outlives a single test, so it is emptied on both sides of each. TearDown runs after
// the test body's locals are gone: a test whose queued calls refer to its locals has to get them
// served before it returns.
class MainThreadTest : public ::testing::Test {
  protected:
    void SetUp() override { DrainMainQueue(); }
    void TearDown() override { DrainMainQueue(); }
};

TEST_F(MainThreadTest, TheTestRunnerThreadIsTheMainThread) {
    EXPECT_TRUE(IsMainThread());
    // Starts as the wrong answer, so the check below passes only if the thread really wrote its
    // own.
    bool onOther = true;
    std::thread([&] { onOther = IsMainThread(); }).join();
    EXPECT_FALSE(onOther);
}

TEST_F(MainThreadTest, SynchronizeFromAWorkerRunsOnTheMainThread) {
    const std::thread::id mainId = std::this_thread::get_id();
    std::thread::id ranOn;
    bool sawMain = false;
    // Atomic because the worker sets it while the main thread polls it between checks.
    std::atomic<bool> returned{false};
    std::thread worker([&] {
        Synchronize([&] {
            ranOn = std::this_thread::get_id();
            sawMain = IsMainThread();
        });
        returned = true;
    });
    ASSERT_TRUE(PumpUntil([&] { return returned.load(); }));
    worker.join();
    EXPECT_EQ(ranOn, mainId);
    EXPECT_TRUE(sawMain);
}

TEST_F(MainThreadTest, SynchronizeWaitsUntilTheMainLoopHasRunTheCall) {
    std::atomic<int> stage{0};
    std::thread worker([&] {
        Synchronize([&] { stage = 1; });
        stage = stage.load() == 1 ? 2 : -1;  // the call ran before Synchronize returned
    });
    // The pump ends at the first value other than 0, which may be the 1 set by the call itself.
    // Only the join makes sure that the worker has gone on to write 2, or -1 had Synchronize
    // returned too early.
    ASSERT_TRUE(PumpUntil([&] { return stage.load() != 0; }));
    worker.join();
    EXPECT_EQ(stage.load(), 2);
}

// The error a Synchronize'd call raises on the main thread reaches the calling thread with its
// type and message.
TEST_F(MainThreadTest, SynchronizeRaisesTheCallsErrorAgainInTheCaller) {
    struct Case {
        const char* name;
        std::function<void()> raise;
        std::string expected;  // "<kind>:<message>"
    };
    const std::vector<Case> cases = {
        {"qz exception", [] { throw EAbort(); }, "EAbort:Operation aborted"},
        {"assertion", [] { QZ_ASSERT(false, u"broken"); }, "EAssertionFailed:broken"},
        {"std exception", [] { throw std::out_of_range("index 7"); }, "std:index 7"},
        {"non-exception", [] { throw 42; }, "int:42"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string seen;
        std::atomic<bool> done{false};
        std::thread worker([&] {
            try {
                Synchronize(c.raise);
                // Reached only if no error came back; the text matches no expected value, so a
                // lost error fails the case.
                seen = "none";
            } catch (const Exception& e) {
                // Cuts the message at the first " (", so whatever follows it, such as a place in
                // the source, does not matter. Where there is none, find gives npos and substr
                // keeps the whole message.
                std::string msg = StringToUtf8(e.Message());
                seen = StringToUtf8(e.ClassName()) + ":" + msg.substr(0, msg.find(" ("));
            } catch (const std::exception& e) {
                seen = std::string("std:") + e.what();
            } catch (int v) {
                seen = "int:" + std::to_string(v);
            }
            done = true;
        });
        ASSERT_TRUE(PumpUntil([&] { return done.load(); }));
        worker.join();
        EXPECT_EQ(seen, c.expected);
    }
}

// The main thread cannot wait for itself to serve the queue, so the call has to run within
// Synchronize, and its error comes straight out of it.
TEST_F(MainThreadTest, SynchronizeOnTheMainThreadRunsInlineAndRaisesDirectly) {
    int ran = 0;
    Synchronize([&] { ++ran; });
    EXPECT_EQ(ran, 1);
    EXPECT_FALSE(CheckSynchronize(0));  // nothing was queued
    EXPECT_THROW(Synchronize([] { throw EAbort(); }), EAbort);
}

// Order is promised only among the calls of one thread. The four producers may interleave freely,
// so each call appends to its own producer's list, and each list must read 0 to 249.
TEST_F(MainThreadTest, QueuedCallsRunInPostingOrderPerThread) {
    constexpr int kThreads = 4, kPerThread = 250;
    std::vector<std::vector<int>> seen(kThreads);
    std::vector<std::thread> producers;
    for (int t = 0; t < kThreads; ++t)
        producers.emplace_back([&, t] {
            // t and i are copied into the call: by the time it runs, the loop has moved on or
            // ended.
            for (int i = 0; i < kPerThread; ++i) Queue([&, t, i] { seen[t].push_back(i); });
        });
    ASSERT_TRUE(PumpUntil([&] {
        for (auto& s : seen)
            if (s.size() != kPerThread) return false;
        return true;
    }));
    for (auto& p : producers) p.join();
    std::vector<int> expected(kPerThread);
    for (int i = 0; i < kPerThread; ++i) expected[i] = i;
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(seen[t], expected) << "producer " << t;
}

// Unlike Synchronize, Queue does not run the call inline on the main thread. CheckSynchronize
// answers true when it ran something and false when it found nothing.
TEST_F(MainThreadTest, QueueFromTheMainThreadDefersToTheNextCheck) {
    std::vector<int> order;
    Queue([&] { order.push_back(1); });
    Queue([&] { order.push_back(2); });
    EXPECT_TRUE(order.empty());
    EXPECT_TRUE(CheckSynchronize(0));
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_FALSE(CheckSynchronize(0));
}

TEST_F(MainThreadTest, CheckSynchronizeWaitsForACallToArrive) {
    testing::TSignal waiting;
    bool ran = false;
    std::thread worker([&] {
        // Posts only once the main thread is about to wait; the wait must pick the call up long
        // before its limit.
        waiting.Wait();
        Queue([&] { ran = true; });
    });
    waiting.Raise();
    const auto start = std::chrono::steady_clock::now();
    bool any = false;
    // A check that comes back with nothing is repeated until the limit. The worker may also post
    // before the wait begins; the call is then already in the queue and is picked up all the same.
    while (!any && std::chrono::steady_clock::now() - start < testing::kPatience)
        any = CheckSynchronize(static_cast<int>(testing::kPatience.count()));
    worker.join();
    EXPECT_TRUE(any);
    EXPECT_TRUE(ran);
}

TEST_F(MainThreadTest, CallsQueuedWhileRunningWaitForTheNextCheck) {
    int runs = 0;
    // The lambda refers to the variable that holds it, so each run posts whatever `again` holds at
    // that moment.
    std::function<void()> again = [&] {
        ++runs;
        Queue(again);  // would keep the loop here for ever if served in the same check
    };
    Queue(again);
    EXPECT_TRUE(CheckSynchronize(0));
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(CheckSynchronize(0));
    EXPECT_EQ(runs, 2);
    // Leave no self-reposting call behind for the next test.
    again = [&] { ++runs; };
    // A pending call with the old body posts `again` once more, but that is now the plain counter,
    // which posts nothing, so the drain comes to an end.
    DrainMainQueue();
}

TEST_F(MainThreadTest, AQueuedErrorLeavesTheCheckAndTheRestStayQueuedInOrder) {
    std::vector<int> order;
    Queue([&] { order.push_back(1); });
    Queue([] { throw EAbort(); });
    Queue([&] { order.push_back(3); });
    Queue([&] { order.push_back(4); });
    // The failing call is used up: the check stops at it with 1 done, and the next check goes on
    // with 3 and 4 instead of raising the error again.
    EXPECT_THROW(CheckSynchronize(0), EAbort);
    EXPECT_EQ(order, (std::vector<int>{1}));
    EXPECT_TRUE(CheckSynchronize(0));
    EXPECT_EQ(order, (std::vector<int>{1, 3, 4}));
}

// Only the order and the single run of each call are pinned. Whether the inner check runs 2 and 3
// or leaves them to the outer one is open.
TEST_F(MainThreadTest, ANestedCheckKeepsTheOrder) {
    std::vector<int> order;
    Queue([&] {
        order.push_back(1);
        CheckSynchronize(0);  // e.g. a modal wait inside a queued call
    });
    Queue([&] { order.push_back(2); });
    Queue([&] { order.push_back(3); });
    CheckSynchronize(0);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST_F(MainThreadTest, CheckSynchronizeOutsideTheMainThreadIsRefused) {
    bool refused = false;
    // The error is caught inside the thread, since an exception leaving a thread's function ends
    // the whole program.
    std::thread([&] {
        try {
            CheckSynchronize(0);
        } catch (const EAssertionFailed&) {
            refused = true;
        }
    }).join();
    EXPECT_TRUE(refused);
}

TEST_F(MainThreadTest, SetMainThreadMovesTheMainThread) {
    bool workerWasMain = false;
    std::thread([&] {
        SetMainThread();
        workerWasMain = IsMainThread();
    }).join();
    const bool mainNow = IsMainThread();
    // Taken back before anything is checked: the worker that became the main thread has ended, and
    // the tests that follow need this thread in that role.
    SetMainThread();  // back to the test runner
    EXPECT_TRUE(workerWasMain);
    EXPECT_FALSE(mainNow);
    EXPECT_TRUE(IsMainThread());
}

// The shut-down joins the pool: a task waiting for the main thread there, or asking it later,
// is released with an error rather than waiting for ever; Queue'd calls are kept, and serving
// again restores Synchronize.
TEST_F(MainThreadTest, AQueueNoLongerServedReleasesSynchronizeWithAnError) {
    std::atomic<int> waiting{0};
    std::vector<std::string> outcomes(2);
    bool ran = false;
    std::thread early([&] {
        // Raised before Synchronize, as the thread can report nothing while it waits in there. The
        // main thread then waits with WaitUntil, because PumpUntil would serve the queue and might
        // run the call that is to be refused.
        ++waiting;
        try {
            Synchronize([&] { ran = true; });
            outcomes[0] = "ran";
        } catch (const Exception& e) {
            outcomes[0] = StringToUtf8(e.Message());
        }
    });
    // The call is queued or about to be: either way it is refused, never run.
    ASSERT_TRUE(testing::WaitUntil([&] { return waiting.load() == 1; }));
    int queued = 0;
    Queue([&] { ++queued; });
    StopServingMainQueue();
    // Joined without pumping: the thread can end only because the stop released it.
    early.join();
    std::thread late([&] {
        try {
            Synchronize([&] { ran = true; });
            outcomes[1] = "ran";
        } catch (const Exception& e) {
            outcomes[1] = StringToUtf8(e.Message());
        }
    });
    late.join();
    const std::string refused = "The main thread no longer serves its queue: the program is ending";
    EXPECT_EQ(outcomes, (std::vector<std::string>{refused, refused}));
    // Serving resumes, and the one check that follows must run the Queue'd call, kept through the
    // stop, but not the refused one. `ran` still being false shows that the refused call was
    // dropped from the queue rather than left there to run later, when its caller had long gone
    // on.
    ServeMainQueue();
    CheckSynchronize();
    EXPECT_FALSE(ran);
    EXPECT_EQ(queued, 1);
    std::atomic<bool> served{false};
    std::thread again([&] {
        Synchronize([&] { ran = true; });
        served = true;
    });
    ASSERT_TRUE(PumpUntil([&] { return served.load(); }));
    again.join();
    EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace qz
