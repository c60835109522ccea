#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "Common/Foundation/Exception.h"
#include "Common/Foundation/MainThread.h"

namespace qz {
namespace {

TEST(MainThread, SynchronizeRunsOnTheMainLoopAndReraisesThere) {
    ASSERT_TRUE(IsMainThread());
    std::thread::id ranOn;
    std::atomic<bool> finished{false};
    String caught;
    std::thread worker([&] {
        EXPECT_FALSE(IsMainThread());
        Synchronize([&] { ranOn = std::this_thread::get_id(); });
        try {
            Synchronize([] { throw Exception(u"refused on main"); });
        } catch (const Exception& e) {
            caught = e.Message();
        }
        finished = true;
    });
    while (!finished) CheckSynchronize(5);
    worker.join();
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_EQ(caught, u"refused on main");
}

TEST(MainThread, SynchronizeOnTheMainThreadRunsInline) {
    bool ran = false;
    Synchronize([&] { ran = true; });
    EXPECT_TRUE(ran);
    EXPECT_FALSE(CheckSynchronize());
}

TEST(MainThread, QueuedCallsRunInOrderAndNothingIsLostWhenOneRaises) {
    std::vector<int> order;
    Queue([&] { order.push_back(1); });
    Queue([&] { throw std::runtime_error("second fails"); });
    Queue([&] { order.push_back(3); });
    EXPECT_THROW(CheckSynchronize(), std::runtime_error);
    EXPECT_TRUE(CheckSynchronize());
    EXPECT_EQ(order, (std::vector<int>{1, 3}));
    EXPECT_FALSE(CheckSynchronize());
}

TEST(MainThread, CheckSynchronizeWaitsForWorkUpToItsTimeout) {
    std::thread late([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        Queue([] {});
    });
    EXPECT_TRUE(CheckSynchronize(5000));
    late.join();
}

}  // namespace
}  // namespace qz
