#include <gtest/gtest.h>

#include <sched.h>

#include <iterator>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Runtime/BackgroundError.h"
#include "Common/Foundation/Runtime/Environment.h"
#include "Common/Foundation/Runtime/Log.h"
#include "Common/Foundation/Runtime/ThreadTimer.h"
#include "tests/foundation/MainLoop.h"
#include "tests/foundation/ScratchFolder.h"

namespace qz {
namespace {

using testing::DrainMainQueue;
using testing::PumpUntil;

// Collects what reaches the background error hook.
class TErrorSink {
  public:
    TErrorSink() {
        SetBackgroundErrorHandler([this](StringView source, StringView text) {
            std::lock_guard<std::mutex> guard(lock_);
            lines_.push_back(String(source) + u" | " + String(text));
        });
    }
    ~TErrorSink() { SetBackgroundErrorHandler(nullptr); }
    std::vector<String> Lines() {
        std::lock_guard<std::mutex> guard(lock_);
        return lines_;
    }

  private:
    std::mutex lock_;
    std::vector<String> lines_;
};

class ThreadTimerTest : public ::testing::Test {
  protected:
    void SetUp() override { DrainMainQueue(); }
    void TearDown() override { DrainMainQueue(); }

    // A fast timer: periods of 10 ms counted in 2 ms steps.
    static std::unique_ptr<TThreadTimer> FastTimer(TThreadTimerCallback handler) {
        auto timer = std::make_unique<TThreadTimer>();
        timer->SetInterval(10);
        timer->SetCheckInterval(2);
        timer->SetOnTimer(std::move(handler));
        return timer;
    }
};

TEST_F(ThreadTimerTest, DefaultsAndNoWorkerUntilEnabled) {
    TThreadTimer timer;
    EXPECT_FALSE(timer.Enabled());
    EXPECT_EQ(timer.Interval(), 1000u);
    EXPECT_EQ(timer.CheckInterval(), 100u);
    EXPECT_EQ(timer.IntervalElapsed(), 0u);
    EXPECT_EQ(timer.ThreadPriority(), TThreadPriority::tpIdle);
    EXPECT_FALSE(timer.Running());
}

TEST_F(ThreadTimerTest, FiresOnTheMainThreadThroughCheckSynchronize) {
    int calls = 0;
    bool allOnMain = true;
    TThreadTimer* seen = nullptr;
    auto timer = FastTimer([&](TThreadTimer& t) {
        ++calls;
        allOnMain = allOnMain && IsMainThread();
        seen = &t;
    });
    timer->SetEnabled(true);
    EXPECT_TRUE(timer->Running());
    ASSERT_TRUE(PumpUntil([&] { return calls >= 3; }));
    timer->SetEnabled(false);
    EXPECT_FALSE(timer->Running());
    EXPECT_TRUE(allOnMain);
    EXPECT_EQ(seen, timer.get());
}

TEST_F(ThreadTimerTest, TheWorkerWaitsForEachHandlerCall) {
    // While the main thread does not service the queue, the worker queues one call and waits for
    // it, however many periods pass.
    int calls = 0;
    auto timer = FastTimer([&](TThreadTimer&) { ++calls; });
    timer->SetEnabled(true);
    ASSERT_TRUE(testing::WaitUntil([&] { return timer->CallPending(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(60));  // six periods' chance to misbehave
    ASSERT_TRUE(PumpUntil([&] { return calls >= 1; }));
    EXPECT_EQ(calls, 1);
}

TEST_F(ThreadTimerTest, IntervalElapsedCountsWholeSteps) {
    TThreadTimer timer;
    timer.SetInterval(100000);
    timer.SetCheckInterval(3);
    timer.SetEnabled(true);
    std::set<std::uint32_t> samples;
    ASSERT_TRUE(PumpUntil([&] {
        samples.insert(timer.IntervalElapsed());
        return samples.size() >= 4;
    }));
    timer.SetEnabled(false);
    for (std::uint32_t v : samples) EXPECT_EQ(v % 3, 0u) << v;
}

TEST_F(ThreadTimerTest, DisablingInsideItsOwnHandlerEndsTheWorkerWithoutDeadlock) {
    int calls = 0;
    bool runningAfterDisable = true;
    auto timer = FastTimer([&](TThreadTimer& t) {
        ++calls;
        t.SetEnabled(false);  // waits for the worker, which waits for this handler
        runningAfterDisable = t.Running();
    });
    timer->SetEnabled(true);
    ASSERT_TRUE(PumpUntil([&] { return calls == 1; }));
    EXPECT_FALSE(runningAfterDisable);
    DrainMainQueue();
    EXPECT_EQ(calls, 1);
    // It can start again at once.
    timer->SetEnabled(true);
    ASSERT_TRUE(PumpUntil([&] { return calls == 2; }));
}

TEST_F(ThreadTimerTest, DestroyingItselfInsideItsHandlerIsSafe) {
    std::unique_ptr<TThreadTimer> timer;
    int calls = 0;
    timer = FastTimer([&](TThreadTimer&) {
        ++calls;
        timer.reset();
    });
    timer->SetEnabled(true);
    ASSERT_TRUE(PumpUntil([&] { return calls == 1; }));
    EXPECT_EQ(timer, nullptr);
    DrainMainQueue();
    EXPECT_EQ(calls, 1);
}

// A handler call already queued for the main thread when the timer stops does not run, and does
// not touch the timer (the sanitizer builds would see it).
TEST_F(ThreadTimerTest, ACallQueuedBeforeTheTimerStopsDoesNotRun) {
    struct Case {
        const char* name;
        std::function<void(std::unique_ptr<TThreadTimer>&)> stop;
    };
    const std::vector<Case> cases = {
        {"destroyed", [](std::unique_ptr<TThreadTimer>& t) { t.reset(); }},
        {"disabled", [](std::unique_ptr<TThreadTimer>& t) { t->SetEnabled(false); }},
        {"interval 0", [](std::unique_ptr<TThreadTimer>& t) { t->SetInterval(0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int calls = 0;
        auto timer = FastTimer([&](TThreadTimer&) { ++calls; });
        timer->SetEnabled(true);
        ASSERT_TRUE(testing::WaitUntil([&] { return timer->CallPending(); }));
        c.stop(timer);  // waits for the worker, which has queued its call by then
        EXPECT_TRUE(CheckSynchronize(0));  // the stale call is there ...
        EXPECT_EQ(calls, 0);               // ... and does nothing
    }
}

TEST_F(ThreadTimerTest, AHandlerErrorIsReportedAndTheTimerGoesOn) {
    TErrorSink sink;
    int calls = 0;
    auto timer = FastTimer([&](TThreadTimer&) {
        if (++calls == 1) throw EConvertError("bad tick");
    });
    timer->SetEnabled(true);
    ASSERT_TRUE(PumpUntil([&] { return calls >= 3; }));
    EXPECT_TRUE(timer->Running());
    timer.reset();
    EXPECT_EQ(sink.Lines(), (std::vector<String>{u"TThreadTimer | EConvertError: bad tick"}));
}

// As the program runs: the foundation's start-up points background errors at the default log.
TEST_F(ThreadTimerTest, AHandlerErrorIsWrittenToTheLog) {
    LogBackgroundErrors();
    const std::string file =
        StringToUtf8(Environment().LogDir() + Environment().ApplicationName()) + ".log";
    const std::regex line(
        "\\[[^\\]\r\n]+\\] \\[\\d+\\] ERROR: TThreadTimer\r\n"
        "\tDESCRIPTION: EConvertError: tick failed 7c1e \r\n\t\r\n");
    const auto count = [&] {
        const std::string text = testing::ReadBytes(file);
        return std::distance(std::sregex_iterator(text.begin(), text.end(), line),
                             std::sregex_iterator());
    };
    const auto before = count();
    int calls = 0;
    auto timer = FastTimer([&](TThreadTimer&) {
        if (++calls == 1) throw EConvertError("tick failed 7c1e");
    });
    timer->SetEnabled(true);
    ASSERT_TRUE(PumpUntil([&] { return calls >= 2; }));
    timer.reset();
    EXPECT_EQ(count(), before + 1) << file;  // errors are written at once
}

TEST_F(ThreadTimerTest, ANewIntervalOfARunningTimerCountsFromTheNextPeriod) {
    int calls = 0;
    auto timer = FastTimer([&](TThreadTimer& t) {
        if (++calls == 1) t.SetInterval(60000);  // the same worker goes on
    });
    timer->SetEnabled(true);
    ASSERT_TRUE(PumpUntil([&] { return calls == 1; }));
    EXPECT_TRUE(timer->Running());
    // The worker counts past the old period of 10 ms without a call: it now counts towards a
    // minute. Its own count, not the clock, says so: an idle-priority worker on a busy machine
    // may not have run at all in the time its periods would take.
    ASSERT_TRUE(PumpUntil([&] { return timer->IntervalElapsed() >= 30; }))
        << timer->IntervalElapsed();
    DrainMainQueue();
    EXPECT_EQ(calls, 1);
    EXPECT_LT(timer->IntervalElapsed(), 60000u);
}

TEST_F(ThreadTimerTest, IntervalZeroStopsAndANewIntervalStartsAgain) {
    int calls = 0;
    auto timer = FastTimer([&](TThreadTimer&) { ++calls; });
    timer->SetEnabled(true);
    ASSERT_TRUE(PumpUntil([&] { return calls >= 1; }));
    timer->SetInterval(0);
    EXPECT_FALSE(timer->Running());
    EXPECT_TRUE(timer->Enabled());
    DrainMainQueue();
    const int before = calls;
    timer->SetInterval(10);
    EXPECT_TRUE(timer->Running());
    ASSERT_TRUE(PumpUntil([&] { return calls > before; }));
}

TEST_F(ThreadTimerTest, TheWorkerRunsAtTheRequestedSchedulingPolicy) {
    struct Case {
        TThreadPriority priority;
        int policy;
    };
    for (const Case& c :
         {Case{TThreadPriority::tpIdle, SCHED_IDLE}, Case{TThreadPriority::tpLower, SCHED_OTHER},
          Case{TThreadPriority::tpNormal, SCHED_OTHER}}) {
        std::optional<int> policy;
        int calls = 0;
        auto timer = FastTimer([&](TThreadTimer& t) {
            policy = t.WorkerSchedulingPolicy();  // the worker has set it before its first period
            ++calls;
        });
        timer->SetThreadPriority(c.priority);
        timer->SetEnabled(true);
        ASSERT_TRUE(PumpUntil([&] { return calls >= 1; }));
        EXPECT_EQ(policy, c.policy) << static_cast<int>(c.priority);
    }
}

}  // namespace
}  // namespace qz
