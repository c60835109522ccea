// The watch of SIGINT and SIGTERM, with real signals raised in this process: what the first
// signal of an armed run leads to (nothing more when the main thread notices it and ends the
// run in time; terminated scripts when it does not notice; the overdue report and the exit code
// when the run never ends); that later signals join the first unless a SIGINT comes past the
// window of signals that come together, which ends the run at once; and that a signal while no
// run is armed ends the process at once.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <initializer_list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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
    // What the watch did when it ended the process, in order: "report", "log-out", "exit".
    std::vector<std::string> ending;
    std::chrono::milliseconds logOutLimit{-1};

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
    options.exit = [&seen, note](int code) {
        note([&] {
            seen.exitCode = code;
            seen.ending.push_back("exit");
        });
    };
    options.logOutLimit = 1234ms;
    options.logOut = [&seen, note](std::chrono::milliseconds limit) {
        note([&] {
            seen.logOutLimit = limit;
            seen.ending.push_back("log-out");
        });
    };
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
        // What the watch did as it ended the process, in order.
        std::vector<std::string> ending;
    };
    using E = std::vector<std::string>;
    const E none, reported = {"report", "log-out", "exit"},
                  cutShort = {"cut short", "log-out", "exit"};
    const Case cases[] = {
        {"SIGINT noticed at once", SIGINT, TMain::NoticesAndEnds, -1, 0, -1, 0, none},
        {"SIGTERM noticed at once", SIGTERM, TMain::NoticesAndEnds, -1, 0, -1, 0, none},
        {"SIGHUP noticed at once", SIGHUP, TMain::NoticesAndEnds, -1, 0, -1, 0, none},
        {"a busy main thread", SIGTERM, TMain::EndsWithoutNoticing, -1, 1, -1, 0, none},
        // The watch ends the process: the report, then the log-out the run did not send.
        {"SIGINT and a run that never ends", SIGINT, TMain::NeverEnds, -1, 1, 130, 1, reported},
        {"SIGTERM and a run that never ends", SIGTERM, TMain::NeverEnds, -1, 1, 143, 1, reported},
        {"SIGHUP and a run that never ends", SIGHUP, TMain::NeverEnds, -1, 1, 129, 1, reported},
        // Ctrl-\ is taken as SIGTERM is.
        {"SIGQUIT noticed at once", SIGQUIT, TMain::NoticesAndEnds, -1, 0, -1, 0, none},
        {"SIGQUIT and a run that never ends", SIGQUIT, TMain::NeverEnds, -1, 1, 131, 1, reported},
        // A run whose result is written ends with its own code, and no interruption is
        // reported: only that what was left (the log-out) was cut short. The log-out is still
        // sent (a run that sent its own sends none aside).
        {"SIGINT and a settled run whose log-out never ends", SIGINT, TMain::NeverEnds, 0, 1, 0, 0,
         cutShort},
        {"SIGTERM and a settled run that ends", SIGTERM, TMain::EndsWithoutNoticing, 0, 1, -1, 0,
         none},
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
            seen.ending.push_back("report");
        });
        watch.SetCutShortReport([&seen](int) {
            std::lock_guard<std::mutex> guard(seen.lock);
            seen.ending.push_back("cut short");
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
        EXPECT_EQ(seen.ending, c.ending);
        if (!c.ending.empty()) {
            EXPECT_EQ(seen.logOutLimit, 1234ms);
        }
    }
}

// A signal that the process was started to ignore (a background job of a shell script, nohup)
// is left ignored, and given back as it was; the other one is watched.
TEST(InterruptWatch, AnIgnoredSignalIsLeftAlone) {
    for (int ignored : {SIGINT, SIGTERM, SIGHUP}) {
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

// The outcome the main thread settles and the end the watch forces exclude each other: a
// result being written is finished and then stands (the process ends with its code, nothing
// reported), and once the watch has begun to end the process, the main thread writes nothing.
TEST(InterruptWatch, ASettledWriteAndAForcedEndExcludeEachOther) {
    for (const bool writeFirst : {true, false}) {
        SCOPED_TRACE(writeFirst ? "forced during the write" : "forced before the write");
        TSeen seen;
        TInterruptWatch::TOptions options = OptionsFor(seen, 60s, 120s);
        options.together = 0ms;
        TInterruptWatch watch(std::move(options));
        watch.SetOverdueReport([&seen](int) {
            std::lock_guard<std::mutex> guard(seen.lock);
            ++seen.reports;
        });
        watch.Arm();
        ASSERT_EQ(::raise(SIGINT), 0);
        bool wrote = false;
        if (writeFirst) {
            // The deliberate second SIGINT comes while the result is written.
            EXPECT_TRUE(watch.Settle(0, [&] {
                ASSERT_EQ(::raise(SIGINT), 0);
                EXPECT_TRUE(watch.Forced());
                wrote = true;
            }));
            EXPECT_TRUE(wrote);
            ASSERT_TRUE(seen.WaitFor([&] { return seen.exitCode != -1; }));
            std::lock_guard<std::mutex> guard(seen.lock);
            EXPECT_EQ(seen.exitCode, 0);
            EXPECT_EQ(seen.reports, 0);
        } else {
            ASSERT_EQ(::raise(SIGINT), 0);
            ASSERT_TRUE(seen.WaitFor([&] { return seen.exitCode != -1; }));
            EXPECT_FALSE(watch.Settle(0, [&] { wrote = true; }));
            EXPECT_FALSE(wrote);
            std::lock_guard<std::mutex> guard(seen.lock);
            EXPECT_EQ(seen.exitCode, 130);
            EXPECT_EQ(seen.reports, 1);
        }
        watch.Disarm();
    }
}

// Once the watch has begun to end the process, a main thread that comes back and disarms waits
// for that end (the report, the log-out, the exit) instead of ending the process first and
// cutting the log-out short.
TEST(InterruptWatch, DisarmWaitsForTheEndTheWatchHasBegun) {
    TSeen seen;
    TInterruptWatch::TOptions options = OptionsFor(seen, 60s, 120s);
    options.together = 0ms;
    std::mutex lock;
    std::condition_variable changed;
    bool loggingOut = false, disarming = false;
    std::vector<std::string> order;  // guarded by lock
    options.logOut = [&](std::chrono::milliseconds) {
        std::unique_lock<std::mutex> guard(lock);
        loggingOut = true;
        changed.notify_all();
        // The main thread disarms while the log-out is under way.
        changed.wait_for(guard, test::Patience(30s), [&] { return disarming; });
        order.push_back("log-out");
    };
    TInterruptWatch watch(std::move(options));
    watch.Arm();
    ASSERT_EQ(::raise(SIGINT), 0);
    ASSERT_EQ(::raise(SIGINT), 0);  // deliberate: the watch ends the run at once
    {
        std::unique_lock<std::mutex> guard(lock);
        ASSERT_TRUE(changed.wait_for(guard, test::Patience(30s), [&] { return loggingOut; }));
        disarming = true;
        changed.notify_all();
    }
    watch.Disarm();
    {
        std::lock_guard<std::mutex> guard(lock);
        order.push_back("disarmed");
        EXPECT_EQ(order, (std::vector<std::string>{"log-out", "disarmed"}));
    }
    std::lock_guard<std::mutex> guard(seen.lock);
    EXPECT_EQ(seen.exitCode, 130);
}

TEST(InterruptWatch, ExitCodesFollowTheShell) {
    EXPECT_EQ(TInterruptWatch::ExitCode(SIGINT), 130);
    EXPECT_EQ(TInterruptWatch::ExitCode(SIGTERM), 143);
    EXPECT_EQ(TInterruptWatch::ExitCode(SIGHUP), 129);
    EXPECT_EQ(TInterruptWatch::ExitCode(SIGQUIT), 131);
}

TEST(InterruptWatch, OneWatchPerProcess) {
    TSeen seen;
    TInterruptWatch first(OptionsFor(seen, 50ms, 1s));
    EXPECT_THROW(TInterruptWatch second(OptionsFor(seen, 50ms, 1s)), std::logic_error);
}

[[noreturn]] void SignalWhileNotArmed(int signal) {
    TSeen seen;
    TInterruptWatch watch(OptionsFor(seen, 60s, 60s));
    ::raise(signal);
    std::this_thread::sleep_for(30s);
    std::_Exit(0);
}

// A run whose outcome is settled, armed or not, with a main thread that never comes back; every
// later signal comes past the window of signals that come together. The watch's end of the
// process ends the child with the code it was given when it told what it had to (armed: the
// log-out was reported cut short; disarmed: the console was told to stop waiting, and no
// log-out was cut short), with 96 when it did not.
[[noreturn]] void SignalAfterSettling(bool armed, int code, std::initializer_list<int> signals) {
    TSeen seen;
    TInterruptWatch::TOptions options = OptionsFor(seen, 60s, 60s);
    options.together = 0ms;
    options.signalled = [&seen] {
        std::lock_guard<std::mutex> guard(seen.lock);
        seen.ending.push_back("signalled");
    };
    options.exit = [&seen, armed](int exitCode) {
        std::lock_guard<std::mutex> guard(seen.lock);
        const auto told = [&seen](const char* what) {
            return std::find(seen.ending.begin(), seen.ending.end(), what) != seen.ending.end();
        };
        const bool right = armed ? told("cut short") : told("signalled") && !told("cut short");
        std::_Exit(right ? exitCode : 96);
    };
    TInterruptWatch watch(std::move(options));
    watch.SetCutShortReport([&seen](int) {
        std::lock_guard<std::mutex> guard(seen.lock);
        seen.ending.push_back("cut short");
    });
    watch.Arm();
    watch.Settle(code);
    if (!armed) watch.Disarm();
    for (int s : signals) ::raise(s);
    std::this_thread::sleep_for(30s);
    std::_Exit(99);
}

// Once the outcome is settled, the signal that would end the process ends it with the settled
// code: the files the run left say how it ended, and the exit code must agree. Armed, a
// deliberate second SIGINT has the watch end it, after the line that the log-out was cut short;
// disarmed, the watch ends it once the console no longer waits, so that the end can still count
// what the console did not get.
TEST(InterruptWatchDeathTest, ASignalAfterTheOutcomeIsSettledEndsWithItsCode) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(SignalAfterSettling(true, 0, {SIGINT, SIGINT}), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(SignalAfterSettling(true, 3, {SIGINT, SIGINT}), ::testing::ExitedWithCode(3), "");
    EXPECT_EXIT(SignalAfterSettling(true, 0, {SIGTERM, SIGINT}), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(SignalAfterSettling(false, 3, {SIGTERM}), ::testing::ExitedWithCode(3), "");
    EXPECT_EXIT(SignalAfterSettling(false, 0, {SIGINT}), ::testing::ExitedWithCode(0), "");
}

// A run armed with a main thread that never comes back on its own: the signals are raised one
// after the other on this thread, each handled before the next, `together` apart as far as the
// watch can tell. The child then ends with a code that tells what the watch made of them: the
// first signal's number when they were one request (the main thread notices it and ends the
// run), the code the watch ended the process with when a later signal forced the end (only
// after its report), 98 when the watch took them for a forced end it then did not carry out,
// and killed by a signal when one ended the process at once.
[[noreturn]] void SignalsWhileArmed(std::chrono::milliseconds together,
                                    const std::vector<int>& signals, bool forces) {
    TSeen seen;
    TInterruptWatch::TOptions options = OptionsFor(seen, 60s, 60s);
    options.together = together;
    TInterruptWatch watch(std::move(options));
    watch.SetOverdueReport([&seen](int) {
        std::lock_guard<std::mutex> guard(seen.lock);
        ++seen.reports;
    });
    watch.Arm();
    for (int s : signals) ::raise(s);
    if (forces) {
        if (!seen.WaitFor([&] { return seen.exitCode != -1; })) std::_Exit(97);
        std::lock_guard<std::mutex> guard(seen.lock);
        std::_Exit(seen.reports == 1 ? seen.exitCode : 96);
    }
    if (watch.Forced()) std::_Exit(98);
    watch.Noticed();
    watch.Disarm();
    std::_Exit(watch.Signal());
}

// Signals that come together are one request: a later signal within the window of the first,
// and a later SIGTERM whenever it comes, only join it. A SIGINT past the window is a deliberate
// second one: the watch reports the run and ends it with the first signal's code; one more ends
// the process at once.
TEST(InterruptWatchDeathTest, ALaterSignalJoinsTheFirstOrForcesTheEnd) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    constexpr auto kLong = std::chrono::milliseconds(std::chrono::hours(1));
    constexpr auto kPast = 0ms;  // every later signal comes past the window
    struct Case {
        const char* name;
        std::chrono::milliseconds together;
        std::vector<int> signals;
        bool forces;
        int exitCode;  // -1: killed
        int killedBy;
    };
    const Case cases[] = {
        {"two SIGTERMs together", kLong, {SIGTERM, SIGTERM}, false, SIGTERM, 0},
        {"SIGINT and SIGTERM together", kLong, {SIGINT, SIGTERM}, false, SIGINT, 0},
        {"SIGTERM and SIGINT together", kLong, {SIGTERM, SIGINT}, false, SIGTERM, 0},
        {"two SIGINTs together", kLong, {SIGINT, SIGINT}, false, SIGINT, 0},
        {"many signals together", kLong, {SIGTERM, SIGINT, SIGTERM, SIGINT}, false, SIGTERM, 0},
        {"a later SIGTERM never forces", kPast, {SIGTERM, SIGTERM, SIGTERM}, false, SIGTERM, 0},
        {"a SIGTERM after SIGINT never forces", kPast, {SIGINT, SIGTERM}, false, SIGINT, 0},
        {"SIGHUP and SIGTERM together", kLong, {SIGHUP, SIGTERM}, false, SIGHUP, 0},
        // A hung-up terminal sends no deliberate second signal.
        {"a later SIGHUP never forces", kPast, {SIGINT, SIGHUP, SIGHUP}, false, SIGINT, 0},
        {"a deliberate SIGINT after SIGHUP", kPast, {SIGHUP, SIGINT}, true, 129, 0},
        {"a deliberate second SIGINT", kPast, {SIGINT, SIGINT}, true, 130, 0},
        {"a deliberate SIGINT after SIGTERM", kPast, {SIGTERM, SIGINT}, true, 143, 0},
        {"a third SIGINT once the end is forced",
         kPast,
         {SIGINT, SIGINT, SIGINT},
         false,
         -1,
         SIGINT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.exitCode >= 0) {
            EXPECT_EXIT(SignalsWhileArmed(c.together, c.signals, c.forces),
                        ::testing::ExitedWithCode(c.exitCode), "");
        } else {
            EXPECT_EXIT(SignalsWhileArmed(c.together, c.signals, c.forces),
                        ::testing::KilledBySignal(c.killedBy), "");
        }
    }
}

TEST(InterruptWatchDeathTest, ASignalOutsideARunEndsTheProcessAtOnce) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(SignalWhileNotArmed(SIGTERM), ::testing::KilledBySignal(SIGTERM), "");
}

}  // namespace
}  // namespace qz
