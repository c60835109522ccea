// The one bound on a byte value (2^31 - 1 bytes, a variant array's 32-bit count): the byte
// array itself refuses more before it allocates, and inflate and deflate stop as soon as their
// output would pass it. The real sizes are given without their memory (a view that claims them);
// the roads that must stop early are run against a lowered limit.
#include <gtest/gtest.h>

#include <string>

#include "Common/Foundation/Archive/Compression.h"
#include "Common/Foundation/Core/ByteValueLimit.h"
#include "Common/Foundation/Core/Stream.h"
#include "Common/Foundation/Core/VarUtils.h"
#include "Common/Foundation/Core/Variant.h"

namespace qz {
namespace {

// Lowers the process's limit while it lives.
class LimitScope {
  public:
    explicit LimitScope(std::int64_t bytes) { SetByteValueLimit(bytes); }
    ~LimitScope() { SetByteValueLimit(kMaxByteValueSize); }
};

// Bytes that deflate cannot shrink.
Bytes Noise(std::size_t size) {
    Bytes b(size, '\0');
    unsigned x = 12345;
    for (char& c : b) {
        x = x * 1103515245 + 12345;
        c = static_cast<char>(x >> 16);
    }
    return b;
}

// The text of the refusal `f` raises, or "" when it raises nothing.
template <class F>
std::string Refusal(F f) {
    try {
        f();
    } catch (const EByteValueTooLarge& e) {
        return StringToUtf8(e.Message());
    }
    return "";
}

TEST(ByteValueLimit, IsTheLargestCountOfAVariantArray) {
    EXPECT_EQ(kMaxByteValueSize, 2147483647);
    EXPECT_EQ(ByteValueLimit(), kMaxByteValueSize);
    // 2^31 - 1 bytes is the largest byte array there is: one more has no 32-bit high bound.
    EXPECT_THROW(VarArrayCreate(0, static_cast<std::int32_t>(kMaxByteValueSize), varByte),
                 EVariantError);
    {
        LimitScope scope(-1);  // out of range: back to the largest
        EXPECT_EQ(ByteValueLimit(), kMaxByteValueSize);
    }
}

TEST(ByteValueLimit, ByteArraysBeyondItAreRefusedBeforeAnythingIsAllocated) {
    // A view that claims the size over a few real bytes: a refusal reads none of them, where a
    // count cut to 32 bits made a short array and copied every claimed byte into it.
    static const char kBytes[4096] = {};
    const struct {
        std::uint64_t size;
        const char* error;
    } rows[] = {
        {(std::uint64_t{1} << 32) + 4096,
         "A byte value of 4294971392 bytes exceeds the limit of 2147483647 bytes"},
        {std::uint64_t{1} << 32,
         "A byte value of 4294967296 bytes exceeds the limit of 2147483647 bytes"},
        {(std::uint64_t{1} << 31) + 4096,
         "A byte value of 2147487744 bytes exceeds the limit of 2147483647 bytes"},
        {std::uint64_t{1} << 31,
         "A byte value of 2147483648 bytes exceeds the limit of 2147483647 bytes"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.size);
        EXPECT_EQ(
            Refusal([&] {
                VarArrayFromBytes(std::string_view(kBytes, static_cast<std::size_t>(row.size)));
            }),
            row.error);
    }
}

TEST(ByteValueLimit, ALoweredLimitHoldsAtItsByte) {
    LimitScope scope(16);
    const Variant atLimit = VarArrayFromBytes(Bytes(16, 'a'));
    EXPECT_EQ(atLimit.ArrayCount(), 16);
    EXPECT_EQ(Refusal([] { VarArrayFromBytes(Bytes(17, 'a')); }),
              "A byte value of 17 bytes exceeds the limit of 16 bytes");
    // A stream too large gives the empty value of a failed conversion.
    TMemoryStream small(Bytes(16, 'b'));
    TMemoryStream large(Bytes(17, 'b'));
    EXPECT_EQ(TVarUtils::StreamToVariant(&small).ArrayCount(), 16);
    EXPECT_TRUE(TVarUtils::StreamToVariant(&large).IsEmpty());
}

TEST(ByteValueLimit, InflateStopsAsSoonAsItsOutputWouldPassTheLimit) {
    constexpr std::int64_t kLimit = 1 << 20;
    // 16 MiB of zeros in about 70 KB of zlib, sixteen times the limit.
    const Bytes bomb = CompressBytes(Bytes(16 << 20, '\0'));
    const Bytes exact = CompressBytes(Bytes(kLimit, '\0'));
    LimitScope scope(kLimit);
    EXPECT_EQ(DecompressBytes(exact).size(), static_cast<std::size_t>(kLimit));
    const std::string error = Refusal([&] { DecompressBytes(bomb); });
    const std::string prefix = "A byte value of at least ";
    const std::string suffix = " bytes exceeds the limit of 1048576 bytes";
    ASSERT_EQ(error.substr(0, prefix.size()), prefix) << error;
    ASSERT_GT(error.size(), prefix.size() + suffix.size()) << error;
    EXPECT_EQ(error.substr(error.size() - suffix.size()), suffix) << error;
    // The size it names is what was made when it stopped: the limit and at most one more piece
    // of output (64 KiB), not the 16 MiB the whole stream would give.
    const std::int64_t made =
        std::stoll(error.substr(prefix.size(), error.size() - prefix.size() - suffix.size()));
    EXPECT_GT(made, kLimit);
    EXPECT_LE(made, kLimit + 65536);
}

TEST(ByteValueLimit, DeflateOutputIsHeldToTheLimitToo) {
    LimitScope scope(4096);
    // Zeros shrink well below the limit; noise of the limit's size grows past it.
    EXPECT_LT(CompressBytes(Bytes(4096, '\0')).size(), 100u);
    const std::string error = Refusal([] { CompressBytes(Noise(4096)); });
    EXPECT_EQ(error.substr(0, 25), "A byte value of at least ") << error;
    EXPECT_NE(error.find(" bytes exceeds the limit of 4096 bytes"), std::string::npos) << error;
}

}  // namespace
}  // namespace qz
