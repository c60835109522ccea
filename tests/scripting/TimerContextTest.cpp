// A timer that is still running when its context goes calls nothing afterwards, in no context.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "Client/Scripting/TimerJS.h"
#include "Common/Foundation/Runtime/MainThread.h"
#include "tests/scripting/ScriptSessionFixture.h"
#include "tests/support/Patience.h"

namespace qz {
namespace {

void Pump(test::TScriptSession& host, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        host.Session().JSContextProcessMessages(true);
        CheckSynchronize(1);
    }
}

TEST(TimerContext, NoTickAfterTheContextGoes) {
    test::TScriptSession host;
    host.Open();
    host.Await(
        u"globalThis.t = new Timer(100, () => Quorvane.logInfo('tick')); t.start(); "
        u"return '';");
    // Two ticks of a 100 ms timer, however long a loaded machine holds them back.
    const auto end = std::chrono::steady_clock::now() + test::Patience(std::chrono::seconds(30));
    while (host.EntriesWith(u"tick").size() < 2 && std::chrono::steady_clock::now() < end)
        Pump(host, 50);
    const std::size_t ticked = host.EntriesWith(u"tick").size();
    EXPECT_GE(ticked, 2u);
    EXPECT_TRUE(TTimerJS::AllEnabled());
    host.Session().JSContextDestroy();
    EXPECT_FALSE(TTimerJS::AllEnabled());
    Pump(host, 450);
    EXPECT_EQ(host.EntriesWith(u"tick").size(), ticked);
    // A new context switches timers on again; the old timer still calls nothing.
    host.Session().JSContextCreate(false);
    EXPECT_TRUE(TTimerJS::AllEnabled());
    Pump(host, 450);
    EXPECT_EQ(host.EntriesWith(u"tick").size(), ticked);
}

}  // namespace
}  // namespace qz
