/*
 * Checks a read-write lock whose writing thread may begin further reads and writes without
 * blocking itself. WriteThread() shows the current writer, with 0 for none, and second threads
 * show whether the lock is really held or free. Each begin needs its matching end on the same
 * thread, and only the outermost EndWrite lets others in. Waits on other threads carry a time
 * limit, so a lock that stays held shows up as a failed check.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/RecursiveLightweightMREW.h"
#include "tests/support/Patience.h"

namespace qz {
namespace {

// Generous bound so that a lock that is never released fails the test instead of hanging it.
constexpr auto kHangBound = test::Patience(std::chrono::seconds(60));

// Runs fn on another thread; true when it finished within the bound.
template <class Fn>
bool FinishesOnOtherThread(Fn fn) {
    // The async policy forces a separate thread; a deferred call would run only when asked for its
    // result, and wait_for would never report ready.
    auto done = std::async(std::launch::async, fn);
    return done.wait_for(kHangBound) == std::future_status::ready;
}

const String kEndWriteMessage = u"Cannot call LightweightMREWEx.EndWrite() before BeginWrite()";

TEST(RecursiveLightweightMREW, ThreadIdsAreDistinctAndNonZero) {
    const std::uint32_t mine = CurrentThreadId();
    std::uint32_t other = 0;
    // The join comes before other is read, so the plain variable needs no further protection.
    std::thread([&] { other = CurrentThreadId(); }).join();
    EXPECT_NE(mine, 0u);
    EXPECT_NE(other, 0u);
    EXPECT_NE(mine, other);
}

TEST(RecursiveLightweightMREW, ReadsAndWritesNestInsideTheOwnWrite) {
    TRecursiveLightweightMREW lock;
    lock.BeginWrite();
    EXPECT_EQ(lock.WriteThread(), CurrentThreadId());
    for (int depth = 0; depth < 3; ++depth) {
        lock.BeginRead();  // would wait for itself if it touched the underlying lock
        lock.BeginWrite();
        lock.BeginRead();
        lock.EndRead();
        lock.EndWrite();
        lock.EndRead();
        EXPECT_EQ(lock.WriteThread(), CurrentThreadId()) << "released by an inner end";
    }
    lock.EndWrite();
    EXPECT_EQ(lock.WriteThread(), 0u);
    // Released for real: another thread can now write and read.
    EXPECT_TRUE(FinishesOnOtherThread([&] {
        lock.BeginWrite();
        lock.EndWrite();
        lock.BeginRead();
        lock.EndRead();
    }));
}

TEST(RecursiveLightweightMREW, WriteReentryKeepsOtherThreadsOutUntilTheOutermostEnd) {
    TRecursiveLightweightMREW lock;
    std::atomic<bool> otherRead{false};
    lock.BeginWrite();
    lock.BeginWrite();
    auto reader = std::async(std::launch::async, [&] {
        lock.BeginRead();
        otherRead = true;
        lock.EndRead();
    });
    // Two begins against one end leave the write held, so the reader must still be waiting; the
    // next EndWrite lets it through.
    lock.EndWrite();
    EXPECT_FALSE(otherRead.load()) << "a reader got in while the write was still held";
    lock.EndWrite();
    ASSERT_EQ(reader.wait_for(kHangBound), std::future_status::ready);
    EXPECT_TRUE(otherRead.load());
}

TEST(RecursiveLightweightMREW, EndWriteWithoutBeginWriteRaisesAndChangesNothing) {
    TRecursiveLightweightMREW lock;
    try {
        lock.EndWrite();
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), kEndWriteMessage);
    }
    // From a thread that is not the writer, while another thread writes.
    lock.BeginWrite();
    String seen;
    // The exception is caught inside the thread, because one that leaves a thread function ends
    // the whole program. The message is compared after the join.
    std::thread([&] {
        try {
            lock.EndWrite();
        } catch (const Exception& e) {
            seen = e.Message();
        }
    }).join();
    EXPECT_EQ(seen, kEndWriteMessage);
    EXPECT_EQ(lock.WriteThread(), CurrentThreadId());
    lock.EndWrite();  // the count was untouched: one end releases
    EXPECT_EQ(lock.WriteThread(), 0u);
    // The refused call did not push the count below zero either, so a further end without a begin
    // raises again.
    EXPECT_THROW(lock.EndWrite(), Exception);
}

TEST(RecursiveLightweightMREW, FourThreadsKeepWritersExclusiveAndReadersApart) {
    TRecursiveLightweightMREW lock;
    constexpr int kThreads = 4;
    constexpr int kRounds = 2000;
    long long total = 0;  // guarded by lock (plain on purpose: races show under the sanitizers)
    std::atomic<int> writersInside{0};
    std::atomic<int> violations{0};

    // The seed shifts which rounds read: thread 0 reads at i = 0, 3, 6 and thread 1 at i = 2, 5,
    // 8, so reads and writes of different threads mix.
    auto work = [&](int seed) {
        for (int i = 0; i < kRounds; ++i) {
            if ((i + seed) % 3 == 0) {
                lock.BeginRead();
                if (writersInside.load() != 0) ++violations;
                const long long seen = total;
                (void)seen;
                lock.EndRead();
            } else {
                lock.BeginWrite();
                // fetch_add returns the value before the addition, so anything but 0 means that
                // another writer is inside.
                if (writersInside.fetch_add(1) != 0) ++violations;
                lock.BeginRead();  // a read inside the own write
                // Reading and storing are separate steps, so two overlapping writers could store
                // the same number and total would end too low.
                const long long before = total;
                lock.EndRead();
                lock.BeginWrite();  // and a nested write
                total = before + 1;
                lock.EndWrite();
                // Must come before the outer EndWrite; otherwise the next writer could enter,
                // still find a count of 1 and report a false violation.
                writersInside.fetch_sub(1);
                lock.EndWrite();
            }
        }
    };
    std::vector<std::future<void>> threads;
    for (int t = 0; t < kThreads; ++t) threads.push_back(std::async(std::launch::async, work, t));
    for (auto& t : threads) ASSERT_EQ(t.wait_for(kHangBound), std::future_status::ready);

    // Repeats the choice made in work. Of 2000 rounds, threads 0, 2 and 3 write 1333 times and
    // thread 1 writes 1334 times, 5333 in all.
    long long expectedWrites = 0;
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kRounds; ++i)
            if ((i + t) % 3 != 0) ++expectedWrites;
    EXPECT_EQ(violations.load(), 0);
    EXPECT_EQ(total, expectedWrites);
    EXPECT_EQ(lock.WriteThread(), 0u);
}

TEST(RecursiveLightweightMREW, ScopesEndWhatTheyBeganWhenAnExceptionPasses) {
    TRecursiveLightweightMREW lock;
    try {
        // Scopes are destroyed in reverse order, so the read ends before the write that surrounds
        // it, and both end before the handler runs.
        TRecursiveLightweightMREW::TWriteScope write(lock);
        TRecursiveLightweightMREW::TReadScope read(lock);
        throw Exception(u"boom");
    } catch (const Exception&) {
    }
    EXPECT_EQ(lock.WriteThread(), 0u);
    EXPECT_TRUE(FinishesOnOtherThread([&] {
        lock.BeginWrite();
        lock.EndWrite();
    }));
}

}  // namespace
}  // namespace qz
