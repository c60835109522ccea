#include <gtest/gtest.h>

#include "Common/Foundation/Compression.h"

namespace qz {
namespace {

Bytes FromHex(std::string_view hex) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out += char(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    return out;
}

Bytes Mixed(std::size_t n) {
    Bytes b(n, '\0');
    unsigned x = 12345;
    for (std::size_t i = 0; i < n; ++i) {
        x = x * 1103515245 + 12345;
        b[i] = (i / 1000) % 2 ? char('a' + (i % 7)) : char(x >> 16);  // runs and noise
    }
    return b;
}

TEST(Compression, FastestLevelHeader) {
    for (std::size_t n : {1, 100, 70000}) {
        const Bytes z = CompressBytes(Mixed(n));
        ASSERT_GE(z.size(), 2u);
        EXPECT_EQ(z.substr(0, 2), Bytes("\x78\x01", 2)) << n;
    }
}

TEST(Compression, RoundTripsAcrossBufferSizes) {
    for (std::size_t n : {std::size_t(1), std::size_t(16383), std::size_t(16384),
                          std::size_t(16385), (std::size_t(1) << 20) + 3}) {
        const Bytes data = Mixed(n);
        EXPECT_EQ(DecompressBytes(CompressBytes(data)), data) << n;
    }
}

TEST(Compression, ReadsAStreamWrittenElsewhere) {
    // python3 -c "import zlib; print(zlib.compress(b'Quorvane keeps records.'*3, 9).hex())"
    const Bytes z = FromHex("78da0b2ccd2f2a4bcc4b55c84e4d2d2856284a4dce2f4a29d60b24491800a0d41a5c");
    EXPECT_EQ(DecompressBytes(z),
              "Quorvane keeps records.Quorvane keeps records.Quorvane keeps records.");
}

TEST(Compression, EmptySourceWritesNothing) {
    EXPECT_EQ(CompressBytes(""), "");
    EXPECT_EQ(DecompressBytes(""), "");
}

TEST(Compression, CorruptInputRaises) {
    const Bytes good = CompressBytes(Mixed(5000));
    Bytes flipped = good;
    flipped[good.size() / 2] ^= 0x55;
    Bytes badChecksum = good;
    badChecksum.back() ^= 0x01;
    struct Case {
        const char* what;
        Bytes data;
    } cases[] = {
        {"not zlib", "hello, world"},       {"damaged middle", flipped},
        {"wrong Adler-32", badChecksum},    {"truncated", good.substr(0, good.size() - 10)},
        {"header only", good.substr(0, 2)},
    };
    for (const auto& c : cases)
        EXPECT_THROW(DecompressBytes(c.data), EZDecompressionError) << c.what;
}

TEST(Compression, StreamFormsReadInPieces) {
    const Bytes data = Mixed(50000);
    const Bytes z = CompressBytes(data);
    std::size_t pos = 0;
    Bytes out;
    DecompressStream(
        [&](char* buf, std::size_t size) {
            const std::size_t n = std::min<std::size_t>({size, 3, z.size() - pos});
            std::copy_n(z.data() + pos, n, buf);
            pos += n;
            return n;
        },
        [&](const char* p, std::size_t n) { out.append(p, n); });
    EXPECT_EQ(out, data);
}

}  // namespace
}  // namespace qz
