/*
 * Exercises a pair of connected in-memory channel ends: bytes must arrive whole in both
 * directions, and a failed read or write must carry the kind its caller branches on. Each test
 * makes its own pair, and a second thread writes or closes where the reading end has to wait.
 */
#include <gtest/gtest.h>

#include <thread>

#include "Communication/MemoryChannel.h"
#include "Communication/SocketError.h"

namespace qz {
namespace {

using namespace std::chrono_literals;

TEST(MemoryChannel, BytesWrittenInPiecesAreReadWholeOnTheOtherEnd) {
    auto [a, b] = TMemoryChannel::MakePair();
    Bytes sent;
    for (int i = 0; i < 1000; ++i) sent.push_back(static_cast<char>(i * 7));
    std::thread writer([&, &a = a] {
        for (std::size_t at = 0; at < sent.size(); at += 37) {
            // 1000 bytes make 27 pieces of 37 and one single byte, to which substr clips the last
            // piece.
            a->WriteAll(std::string_view(sent).substr(at, 37));
            std::this_thread::yield();
        }
    });
    EXPECT_EQ(ReadBytes(*b, sent.size(), 5000ms), sent);
    writer.join();
    EXPECT_EQ(a->BytesWritten(), sent.size());
    EXPECT_FALSE(b->HasBufferedInput());

    // And the other way round.
    b->WriteAll(std::string("\0\xFFz", 3));
    // The explicit length keeps the leading zero byte, where a bare literal would end.
    EXPECT_EQ(ReadBytes(*a, 3, 0ms), std::string("\0\xFFz", 3));
}

TEST(MemoryChannel, FailuresHaveTheKindTheCallerActsOn) {
    auto [a, b] = TMemoryChannel::MakePair();
    char c;
    try {
        b->ReadExact(&c, 1, 10ms);
        FAIL() << "no time-out";
    } catch (const ESocketError& e) {
        EXPECT_EQ(e.Kind(), TSocketErrorKind::TimedOut);
    }
    EXPECT_EQ(b->ReadAvailable(5ms), "");  // nothing arrived: no failure

    a->WriteAll("tail");
    a->Close();
    EXPECT_FALSE(b->Connected());
    EXPECT_TRUE(b->HasBufferedInput());
    EXPECT_EQ(ReadBytes(*b, 2, 0ms), "ta");  // written before the close: still readable
    EXPECT_EQ(b->ReadAvailable(0ms), "il");
    // The buffer is empty and the peer closed, so even an unlimited wait must fail at once;
    // otherwise the test would hang.
    EXPECT_THROW(b->ReadExact(&c, 1, kWaitForever), ESocketDisconnected);
    EXPECT_THROW(b->ReadAvailable(kWaitForever), ESocketDisconnected);
    EXPECT_THROW(b->WriteAll("x"), ESocketDisconnected);
}

TEST(MemoryChannel, ReadFailsAsDisconnectedWhenThePeerClosesMidBlock) {
    auto [a, b] = TMemoryChannel::MakePair();
    a->WriteAll("abc");
    std::thread closer([&a = a] {
        std::this_thread::sleep_for(10ms);
        a->Close();
    });
    char buf[8];
    // Three of the eight bytes are there, so only the close can end this wait.
    EXPECT_THROW(b->ReadExact(buf, sizeof buf, kWaitForever), ESocketDisconnected);
    closer.join();
}

}  // namespace
}  // namespace qz
