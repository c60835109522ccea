// The watch of SIGINT and SIGTERM, with real signals raised in this process: what the first
// signal of an armed run leads to (nothing more when the main thread notices it and ends the
// run in time; terminated scripts when it does not notice; the overdue report and the exit code
// when the run never ends), and that a second signal, or one while no run is armed, ends the
// process at once.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <initializer_list>
#include <mutex>
#include <thread>

#include "command/Interrupts.h"
#include "tests/support/Patience.h"

namespace qz {
namespace {

using namespace std::chrono_literals;

// What the watch did, as its injected parts saw it.
struct TSeen {
    std::mutex lock;
    std::condition_variable changed;
    int wakes = 0;
    int stops = 0;
    int reports = 0;
    int reportedSignal = 0;
    int exitCode = -1;

    // Waits until `done` holds or a generous limit passes.
    template <class F>
    bool WaitFor(F done) {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, test::Patience(30s), done);
    }
};

TInterruptWatch::TOptions OptionsFor(TSeen& seen, std::chrono::milliseconds notice,
                                     std::chrono::milliseconds grace) {
    TInterruptWatch::TOptions options;
    options.notice = notice;
    options.grace = grace;
    auto note = [&seen](auto change) {
        {
            std::lock_guard<std::mutex> guard(seen.lock);
            change();
        }
        seen.changed.notify_all();
    };
    options.wake = [&seen, note] { note([&] { ++seen.wakes; }); };
    options.stopScripts = [&seen, note] { note([&] { ++seen.stops; }); };
    options.exit = [&seen, note](int code) { note([&] { seen.exitCode = code; }); };
    return options;
}

TEST(InterruptWatch, TheFirstSignalOfAnArmedRun) {
    enum class TMain { NoticesAndEnds, EndsWithoutNoticing, NeverEnds };
    struct Case {
        const char* name;
        int signal;
        TMain main;
        int settled;   // the outcome settled before the signal; -1: none
        int stops;     // scripts terminated
        int exitCode;  // -1: the watch does not end the process
        int reports;   // overdue reports
    };
    const Case cases[] = {
        {"SIGINT noticed at once", SIGINT, TMain::NoticesAndEnds, -1, 0, -1, 0},
        {"SIGTERM noticed at once", SIGTERM, TMain::NoticesAndEnds, -1, 0, -1, 0},
        {"a busy main thread", SIGTERM, TMain::EndsWithoutNoticing, -1, 1, -1, 0},
        {"SIGINT and a run that never ends", SIGINT, TMain::NeverEnds, -1, 1, 130, 1},
        {"SIGTERM and a run that never ends", SIGTERM, TMain::NeverEnds, -1, 1, 143, 1},
        // A run whose result is written ends with its own code, and nothing is reported.
        {"SIGINT and a settled run whose log-out never ends", SIGINT, TMain::NeverEnds, 0, 1, 0, 0},
        {"SIGTERM and a settled run that ends", SIGTERM, TMain::EndsWithoutNoticing, 0, 1, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TSeen seen;
        // A notice that a busy machine cannot miss when the main thread does notice, and a
        // grace that ends only the run that never ends within this test.
        const auto notice = c.main == TMain::NoticesAndEnds ? 60s : 50ms;
        const auto grace = c.main == TMain::NeverEnds ? 300ms : 120s;
        TInterruptWatch watch(OptionsFor(seen, notice, grace));
        watch.SetOverdueReport([&seen](int signal) {
            std::lock_guard<std::mutex> guard(seen.lock);
            ++seen.reports;
            seen.reportedSignal = signal;
        });
        watch.Arm();
        if (c.settled >= 0) watch.Settle(c.settled);
        EXPECT_FALSE(watch.Interrupted());
        ASSERT_EQ(::raise(c.signal), 0);
        EXPECT_EQ(watch.Signal(), c.signal);
        ASSERT_TRUE(seen.WaitFor([&] { return seen.wakes == 1; }));
        switch (c.main) {
            case TMain::NoticesAndEnds:
                watch.Noticed();
                watch.Disarm();
                break;
            case TMain::EndsWithoutNoticing:
                ASSERT_TRUE(seen.WaitFor([&] { return seen.stops == 1; }));
                watch.Disarm();
                break;
            case TMain::NeverEnds:
                ASSERT_TRUE(seen.WaitFor([&] { return seen.exitCode != -1; }));
                break;
        }
        watch.Disarm();
        std::lock_guard<std::mutex> guard(seen.lock);
        EXPECT_EQ(seen.wakes, 1);
        EXPECT_EQ(seen.stops, c.stops);
        EXPECT_EQ(seen.exitCode, c.exitCode);
        EXPECT_EQ(seen.reports, c.reports);
        if (c.reports != 0) {
            EXPECT_EQ(seen.reportedSignal, c.signal);
        }
    }
}

// A signal that the process was started to ignore (a background job of a shell script, nohup)
// is left ignored, and given back as it was; the other one is watched.
TEST(InterruptWatch, AnIgnoredSignalIsLeftAlone) {
    for (int ignored : {SIGINT, SIGTERM}) {
        const int watched = ignored == SIGINT ? SIGTERM : SIGINT;
        SCOPED_TRACE(ignored);
        struct sigaction ignore {
        }, earlier[2]{}, now{};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        ASSERT_EQ(::sigaction(ignored, &ignore, &earlier[0]), 0);
        ASSERT_EQ(::sigaction(watched, nullptr, &earlier[1]), 0);
        {
            TSeen seen;
            TInterruptWatch watch(OptionsFor(seen, 60s, 60s));
            ASSERT_EQ(::sigaction(ignored, nullptr, &now), 0);
            EXPECT_EQ(now.sa_handler, SIG_IGN);
            ASSERT_EQ(::sigaction(watched, nullptr, &now), 0);
            EXPECT_NE(now.sa_handler, SIG_IGN);
            EXPECT_NE(now.sa_handler, SIG_DFL);
            watch.Arm();
            ASSERT_EQ(::raise(ignored), 0);
            EXPECT_FALSE(watch.Interrupted());
            watch.Disarm();
        }
        ASSERT_EQ(::sigaction(ignored, nullptr, &now), 0);
        EXPECT_EQ(now.sa_handler, SIG_IGN);
        ::sigaction(ignored, &earlier[0], nullptr);
        ::sigaction(watched, &earlier[1], nullptr);
    }
}

TEST(InterruptWatch, ExitCodesFollowTheShell) {
    EXPECT_EQ(TInterruptWatch::ExitCode(SIGINT), 130);
    EXPECT_EQ(TInterruptWatch::ExitCode(SIGTERM), 143);
}

TEST(InterruptWatch, OneWatchPerProcess) {
    TSeen seen;
    TInterruptWatch first(OptionsFor(seen, 50ms, 1s));
    EXPECT_THROW(TInterruptWatch second(OptionsFor(seen, 50ms, 1s)), std::logic_error);
}

// A run armed with a main thread that never comes back, so that only the signal's own road
// can end the process.
[[noreturn]] void SignalTwiceWhileArmed(int first, int second) {
    TSeen seen;
    TInterruptWatch watch(OptionsFor(seen, 60s, 60s));
    watch.Arm();
    ::raise(first);
    ::raise(second);
    std::this_thread::sleep_for(30s);
    std::_Exit(0);
}

[[noreturn]] void SignalWhileNotArmed(int signal) {
    TSeen seen;
    TInterruptWatch watch(OptionsFor(seen, 60s, 60s));
    ::raise(signal);
    std::this_thread::sleep_for(30s);
    std::_Exit(0);
}

// A run whose outcome is settled, armed or not, with a main thread that never comes back.
[[noreturn]] void SignalAfterSettling(bool armed, int code, std::initializer_list<int> signals) {
    TSeen seen;
    TInterruptWatch watch(OptionsFor(seen, 60s, 60s));
    watch.Arm();
    watch.Settle(code);
    if (!armed) watch.Disarm();
    for (int s : signals) ::raise(s);
    std::this_thread::sleep_for(30s);
    std::_Exit(99);
}

// Once the outcome is settled, the signal that would end the process at once ends it with the
// settled code: the files the run left say how it ended, and the exit code must agree.
TEST(InterruptWatchDeathTest, ASignalAfterTheOutcomeIsSettledEndsWithItsCode) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(SignalAfterSettling(true, 0, {SIGINT, SIGINT}), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(SignalAfterSettling(true, 0, {SIGTERM, SIGINT}), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(SignalAfterSettling(false, 3, {SIGTERM}), ::testing::ExitedWithCode(3), "");
    EXPECT_EXIT(SignalAfterSettling(false, 0, {SIGINT}), ::testing::ExitedWithCode(0), "");
}

TEST(InterruptWatchDeathTest, ASecondSignalEndsTheProcessAtOnce) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(SignalTwiceWhileArmed(SIGINT, SIGINT), ::testing::KilledBySignal(SIGINT), "");
    EXPECT_EXIT(SignalTwiceWhileArmed(SIGINT, SIGTERM), ::testing::KilledBySignal(SIGTERM), "");
}

TEST(InterruptWatchDeathTest, ASignalOutsideARunEndsTheProcessAtOnce) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(SignalWhileNotArmed(SIGTERM), ::testing::KilledBySignal(SIGTERM), "");
}

}  // namespace
}  // namespace qz
