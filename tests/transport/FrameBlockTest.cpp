/*
 * Pins down the block framing by writing at one end of an in-memory channel pair and reading at
 * the other: the exact bytes sent, the lengths refused in either direction, and what a target
 * holds after a block fails part way. Two small doubles stand in where a pair can't show the
 * point: a channel that records each write, and a stream that fills up. Input is written, and
 * where a cut is wanted the sending end closed, before the read starts, which is why the reads can
 * use a zero timeout.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "Communication/FrameBlock.h"
#include "Communication/MemoryChannel.h"
#include "Communication/SocketError.h"

namespace qz {
namespace {

using namespace std::chrono_literals;

// Takes ints because a braced list of char would reject constants such as 0xFF as narrowing where
// char is signed; the cast keeps the low eight bits.
Bytes Hex(std::initializer_list<int> bytes) {
    Bytes out;
    for (int b : bytes) out.push_back(static_cast<char>(b));
    return out;
}

TEST(FrameBlock, LengthsAreFourBytesBigEndian) {
    struct Case {
        std::int64_t length;
        Bytes prefix;
    };
    // 300 is 1 * 256 + 44, hence 01 2C; 0x01020304 has four different bytes, so any wrong byte
    // order shows.
    const Case cases[] = {
        {0, Hex({0x00, 0x00, 0x00, 0x00})},          {300, Hex({0x00, 0x00, 0x01, 0x2C})},
        {0x40000, Hex({0x00, 0x04, 0x00, 0x00})},    {0x01020304, Hex({0x01, 0x02, 0x03, 0x04})},
        {0x7FFFFFFF, Hex({0x7F, 0xFF, 0xFF, 0xFF})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        auto [a, b] = TMemoryChannel::MakePair();
        WriteBlockLength(*a, c.length);
        EXPECT_EQ(b->ReadAvailable(0ms), c.prefix);
    }
}

TEST(FrameBlock, LengthsThatDoNotFitAreRefusedBeforeAnythingIsWritten) {
    // 0x80000000 is one past the largest signed 32-bit value. The low 32 bits of 1 << 40 are all
    // zero, so a plain truncation would announce an empty block instead of failing.
    for (std::int64_t length :
         {std::int64_t{-1}, std::int64_t{0x80000000}, std::int64_t{1} << 40}) {
        SCOPED_TRACE(length);
        auto [a, b] = TMemoryChannel::MakePair();
        EXPECT_THROW(WriteBlockLength(*a, length), EFrameError);
        // A prefix sent before the throw would leave the peer waiting for a block that never
        // comes.
        EXPECT_EQ(a->BytesWritten(), 0u);
    }
}

TEST(FrameBlock, ABlockIsItsLengthThenItsBytes) {
    auto [a, b] = TMemoryChannel::MakePair();
    WriteBlock(*a, "");
    WriteBlock(*a, "abc");
    EXPECT_EQ(b->ReadAvailable(0ms), Hex({0, 0, 0, 0}) + Hex({0, 0, 0, 3}) + "abc");
}

// Records every write it is handed, to count the writes (each one a system call on a socket).
class TWriteCounter : public TObjectImplements, public IByteChannel {
  public:
    void ReadExact(void*, std::size_t, TTimeout) override {}
    Bytes ReadAvailable(TTimeout) override { return Bytes(); }
    bool HasBufferedInput() override { return false; }
    // Copies the bytes, since a view need not outlive the call.
    void WriteAll(std::string_view bytes) override { writes.emplace_back(bytes); }
    bool Connected() override { return true; }
    std::vector<Bytes> writes;
};

TEST(FrameBlock, ABlockGoesOutInOneWrite) {
    struct Case {
        Bytes bytes;
        Bytes expected;
    };
    const Case cases[] = {
        {"", Hex({0, 0, 0, 0})},
        {"abc", Hex({0, 0, 0, 3}) + "abc"},
        {Bytes(300, 'j'), Hex({0, 0, 1, 0x2C}) + Bytes(300, 'j')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes.size());
        auto counter = Make<TWriteCounter>();
        WriteBlock(*counter, c.bytes);
        // Must be an ASSERT: with no write recorded, the index below would be out of range.
        ASSERT_EQ(counter->writes.size(), 1u);
        EXPECT_EQ(counter->writes[0], c.expected);
    }
}

TEST(FrameBlock, BadLengthsRaiseAFrameErrorThatDropsTheConnection) {
    struct Case {
        Bytes prefix;
        std::int32_t cap;
    };
    // The first two are negative as signed 32-bit numbers. The JSON text reads as 0x7B227469,
    // about 2 billion, so it is positive and only the cap stops it. The last announces 11 against
    // a cap of 10.
    const Case cases[] = {
        {Hex({0xFF, 0xFF, 0xFF, 0xFF}), kMaxJsonBlockLength},  // -1
        {Hex({0x80, 0x00, 0x00, 0x00}), kMaxJsonBlockLength},  // most negative
        {"{\"ti", kMaxJsonBlockLength},                        // JSON where a length belongs
        {Hex({0x10, 0x00, 0x00, 0x01}), kMaxJsonBlockLength},  // 256 MiB + 1
        {Hex({0x00, 0x00, 0x00, 0x0B}), 10},
    };
    for (const Case& c : cases) {
        auto [a, b] = TMemoryChannel::MakePair();
        a->WriteAll(c.prefix);
        try {
            ReadBlock(*b, 0ms, c.cap);
            // Reached only when ReadBlock returns; without it an accepted length would pass
            // unnoticed.
            ADD_FAILURE() << "accepted";
        } catch (const ESocketError& e) {
            // The catch takes the base class, so the name is what tells a frame error from another
            // socket error.
            EXPECT_EQ(e.ClassName(), u"EFrameError");
            EXPECT_EQ(e.Kind(), TSocketErrorKind::Disconnected);
        }
    }
    // Exactly at the cap is fine.
    auto [a, b] = TMemoryChannel::MakePair();
    a->WriteAll(Hex({0, 0, 0, 10}) + "0123456789");
    EXPECT_EQ(ReadBlock(*b, 0ms, 10), "0123456789");
}

TEST(FrameBlock, AnnouncedLengthWithoutTheBytesIsADisconnectionNotAnAllocation) {
    auto [a, b] = TMemoryChannel::MakePair();
    // Announces 268,435,455 bytes, one under 256 MiB, and delivers nine.
    a->WriteAll(Hex({0x0F, 0xFF, 0xFF, 0xFF}) + "only this");
    a->Close();
    EXPECT_THROW(ReadBlock(*b, 0ms, kMaxJsonBlockLength), ESocketDisconnected);
}

TEST(FrameBlock, StreamsTravelInChunksBothWays) {
    Bytes payload;
    // 31 is odd, so the bytes run through all 256 values before repeating, and a slip of a few
    // bytes can't compare equal.
    for (int i = 0; i < 100000; ++i) payload.push_back(static_cast<char>(i * 31));
    TMemoryStream source(payload);
    source.Position(10);  // from the position on
    auto [a, b] = TMemoryChannel::MakePair();
    WriteStreamBlock(*a, source, static_cast<std::int64_t>(payload.size()) - 10);

    // This cap admits every length that fits, so only the round trip is tested. The prefix is
    // consumed here, and ReadBlockInto takes just the bytes after it.
    const std::int32_t length = ReadBlockLength(*b, 0ms, 0x7FFFFFFF);
    EXPECT_EQ(length, 99990);
    TMemoryStream target;
    ReadBlockInto(*b, target, length, 0ms);
    EXPECT_EQ(target.Bytes(), payload.substr(10));
}

// A block cut short leaves a memory target holding the whole chunks that arrived, and nothing of
// the chunk the cut fell in, whatever the stream held before.
TEST(FrameBlock, ABlockCutShortLeavesTheMemoryTargetTheWholeChunksThatArrived) {
    // Nothing at all, inside the first chunk, exactly on a chunk boundary, and inside the third
    // chunk.
    const std::size_t cuts[] = {0, 7, kBlockChunkSize, 2 * kBlockChunkSize + 7};
    for (const std::size_t sent : cuts) {
        SCOPED_TRACE(sent);
        auto [a, b] = TMemoryChannel::MakePair();
        a->WriteAll(Bytes(sent, 'x'));
        a->Close();
        TMemoryStream target(std::string("ab"));
        // Starts at the end of "ab", so the block is appended and the old content must survive.
        target.Position(2);
        EXPECT_THROW(ReadBlockInto(*b, target, static_cast<std::int32_t>(3 * kBlockChunkSize), 0ms),
                     ESocketDisconnected);
        // Integer division drops the partial chunk: 7 bytes give 0, two chunks and 7 bytes give
        // two chunks.
        const std::size_t whole = sent / kBlockChunkSize * kBlockChunkSize;
        EXPECT_EQ(target.Bytes(), "ab" + Bytes(whole, 'x'));
        EXPECT_EQ(target.Position(), static_cast<std::int64_t>(2 + whole));
    }
}

// A target that takes `capacity` bytes and then no more, like a file on a full disk.
class TFullStream : public TStream {
  public:
    explicit TFullStream(std::int64_t capacity) : capacity_(capacity) {}
    std::int64_t Read(void*, std::int64_t) override { return 0; }
    // Reports a full target by a short count, not an exception: with capacity 3, a write of 10
    // returns 3 and the next returns 0.
    std::int64_t Write(const void*, std::int64_t count) override {
        const std::int64_t n = std::min(count, capacity_ - size_);
        size_ += n;
        return n;
    }
    std::int64_t Seek(std::int64_t, TSeekOrigin) override { return size_; }
    void SetSize(std::int64_t) override {}
    std::int64_t Size() override { return size_; }

  private:
    std::int64_t capacity_;
    std::int64_t size_ = 0;
};

TEST(FrameBlock, ATargetThatStopsTakingBytesIsAFrameErrorThatDropsTheConnection) {
    struct Case {
        std::int64_t capacity;
        std::int32_t length;
    };
    // Full from the start, full inside the first chunk, full in a later chunk.
    const Case cases[] = {{0, 1}, {3, 10}, {kBlockChunkSize + 5, 3 * kBlockChunkSize}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.capacity);
        auto [a, b] = TMemoryChannel::MakePair();
        // The whole block is waiting, so a failure can only come from the target.
        a->WriteAll(Bytes(static_cast<std::size_t>(c.length), 'x'));
        TFullStream target(c.capacity);
        try {
            ReadBlockInto(*b, target, c.length, 0ms);
            ADD_FAILURE() << "accepted";
        } catch (const ESocketError& e) {
            EXPECT_EQ(e.ClassName(), u"EFrameError");
            EXPECT_EQ(e.Kind(), TSocketErrorKind::Disconnected);
        }
        // What fitted stays in the target: 3 of 10 bytes in the second case, one chunk and 5 bytes
        // in the third.
        EXPECT_EQ(target.Size(), c.capacity);
    }
}

TEST(FrameBlock, ASourceShorterThanAnnouncedIsAFrameError) {
    TMemoryStream source(std::string("short"));
    auto [a, b] = TMemoryChannel::MakePair();
    // The source has five bytes left, half of the ten asked for.
    EXPECT_THROW(WriteStreamBlock(*a, source, 10), EFrameError);
}

}  // namespace
}  // namespace qz
