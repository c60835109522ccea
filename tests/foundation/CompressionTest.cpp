/*
 * Checks zlib compression and decompression through byte strings, read and write callbacks, and
 * stream objects. Mixed supplies data that is the same on each run, while hex strings hold streams
 * made by Python's zlib, so the format is checked against another producer too. The stream tests
 * also fix where source and target stand afterwards: compressing leaves the target at its end,
 * decompressing rewinds it. Damaged or cut input must raise EZDecompressionError.
 */
#include <gtest/gtest.h>

#include "Common/Foundation/Archive/Compression.h"
#include "Common/Foundation/Core/Stream.h"

namespace qz {
namespace {

// Reads two digits per byte, so "78da" gives 0x78 and 0xda. A single digit left at the end is
// ignored.
Bytes FromHex(std::string_view hex) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out += char(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    return out;
}

// The fixed seed makes the result depend on n alone, so a failure can be repeated.
Bytes Mixed(std::size_t n) {
    Bytes b(n, '\0');
    unsigned x = 12345;
    for (std::size_t i = 0; i < n; ++i) {
        x = x * 1103515245 + 12345;
        // Blocks of 1000 bytes alternate: 0 to 999 are noise, 1000 to 1999 cycle through a to g,
        // starting at 'g' because 1000 % 7 is 6. The noise takes the higher bits since the low
        // bits of such a generator repeat quickly.
        b[i] = (i / 1000) % 2 ? char('a' + (i % 7)) : char(x >> 16);  // runs and noise
    }
    return b;
}

TEST(Compression, FastestLevelHeader) {
    for (std::size_t n : {1, 100, 70000}) {
        const Bytes z = CompressBytes(Mixed(n));
        ASSERT_GE(z.size(), 2u);
        // The second byte of a zlib header carries a hint of the level: 0x01 for the fastest, 0xda
        // for the best, as in the Python stream below. The explicit length keeps the literal at
        // two bytes.
        EXPECT_EQ(z.substr(0, 2), Bytes("\x78\x01", 2)) << n;
    }
}

TEST(Compression, RoundTripsAcrossBufferSizes) {
    // One byte either side of 16384 and a little over 1 MiB, where a mistake at the edge of a
    // buffer would show.
    for (std::size_t n : {std::size_t(1), std::size_t(16383), std::size_t(16384),
                          std::size_t(16385), (std::size_t(1) << 20) + 3}) {
        const Bytes data = Mixed(n);
        EXPECT_EQ(DecompressBytes(CompressBytes(data)), data) << n;
    }
}

TEST(Compression, ReadsAStreamWrittenElsewhere) {
    // python3 -c "import zlib; print(zlib.compress(b'Quorvane keeps records.'*3, 9).hex())"
    const Bytes z = FromHex("78da0b2ccd2f2a4bcc4b55c84e4d2d2856284a4dce2f4a29d60b24491800a0d41a5c");
    // This stream was packed at level 9, so reading must not depend on the header that
    // CompressBytes writes.
    EXPECT_EQ(DecompressBytes(z),
              "Quorvane keeps records.Quorvane keeps records.Quorvane keeps records.");
}

// zlib itself would make a short valid stream from empty input. Here empty maps to empty both
// ways, and reading nothing does not count as a truncated stream.
TEST(Compression, EmptySourceWritesNothing) {
    EXPECT_EQ(CompressBytes(""), "");
    EXPECT_EQ(DecompressBytes(""), "");
}

TEST(Compression, CorruptInputRaises) {
    const Bytes good = CompressBytes(Mixed(5000));
    Bytes flipped = good;
    flipped[good.size() / 2] ^= 0x55;
    Bytes badChecksum = good;
    // The stream ends with its four-byte Adler-32, so this leaves the packed data intact and only
    // the final check can fail.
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
            // Hands out at most 3 bytes a call, however large the buffer, so headers and codes are
            // split between reads. Once everything has been read it returns 0.
            const std::size_t n = std::min<std::size_t>({size, 3, z.size() - pos});
            std::copy_n(z.data() + pos, n, buf);
            pos += n;
            return n;
        },
        [&](const char* p, std::size_t n) { out.append(p, n); });
    EXPECT_EQ(out, data);
}

TEST(Compression, StreamObjects) {
    const Bytes text = "Quorvane keeps records.Quorvane keeps records.Quorvane keeps records.";
    // python3 -c "import zlib; print(zlib.compress(b'Quorvane keeps records.'*3, 1).hex())"
    const Bytes z = FromHex("78010b2ccd2f2a4bcc4b55c84e4d2d2856284a4dce2f4a29d60b24491800a0d41a5c");

    // The whole source is compressed whatever its position; the target is written at its own.
    TMemoryStream source(text);
    // Position 30 lies inside the 69 bytes of text; the result must still cover them from the
    // start.
    source.Position(30);
    TMemoryStream target(Bytes("pre"));
    target.Position(3);
    CompressStream(&source, target);
    EXPECT_EQ(target.Bytes(), "pre" + z);
    EXPECT_EQ(target.Position(), static_cast<std::int64_t>(3 + z.size()));

    TSmartPointer<TMemoryStream> own = CompressStream(&source);
    EXPECT_EQ(own->Bytes(), z);
    EXPECT_EQ(own->Position(), static_cast<std::int64_t>(z.size()));

    // Decompression starts at the source's position and rewinds the target.
    TMemoryStream packed("xy" + z);
    // Skips the two bytes "xy", which are no zlib header and would make decompression fail.
    packed.Position(2);
    TMemoryStream plain(Bytes("pre"));
    plain.Position(3);
    DecompressStream(&packed, plain);
    EXPECT_EQ(plain.Bytes(), "pre" + text);
    // The rewind goes to the very start, not to position 3 where writing began.
    EXPECT_EQ(plain.Position(), 0);

    TMemoryStream packedAgain(z);
    TSmartPointer<TMemoryStream> unpacked = DecompressStream(&packedAgain);
    EXPECT_EQ(unpacked->Bytes(), text);
    EXPECT_EQ(unpacked->Position(), 0);

    // No source, or an empty one: nothing written, no header, the target not rewound.
    TMemoryStream empty;
    TMemoryStream untouched(Bytes("abc"));
    untouched.Position(2);
    // The casts give both entries one type, which the braced list needs.
    for (TStream* none : {static_cast<TStream*>(nullptr), static_cast<TStream*>(&empty)}) {
        CompressStream(none, untouched);
        DecompressStream(none, untouched);
        EXPECT_EQ(untouched.Bytes(), "abc");
        EXPECT_EQ(untouched.Position(), 2);
        EXPECT_EQ(CompressStream(none)->Size(), 0);
        EXPECT_EQ(DecompressStream(none)->Size(), 0);
    }

    // Corrupt input raises; what was written before stays.
    TMemoryStream notZlib(Bytes("hello, world"));
    TMemoryStream sink;
    EXPECT_THROW(DecompressStream(&notZlib, sink), EZDecompressionError);
}

// Memory streams are inflated straight into the target: outputs larger than one slice, with
// the target's room set aside or not, exactly or short, and bytes after the zlib stream left
// unread in the source.
TEST(Compression, MemoryStreamsInflateInPlace) {
    const Bytes text = Mixed(2500000);
    const Bytes z = CompressBytes(text);
    struct Case {
        const char* what;
        // The text is written after the 3 bytes of "pre", so the exact room is 2500003; the "one
        // byte short" row sets aside 2500002.
        std::int64_t reserve;  // room set aside in the target first
        Bytes trailer;         // bytes after the zlib stream in the source
    } cases[] = {
        {"no room set aside", 0, ""},
        {"the exact room", 3 + static_cast<std::int64_t>(text.size()), ""},
        {"too little room", 1000000, ""},
        {"one byte short", 2 + static_cast<std::int64_t>(text.size()), "tail"},
        {"more room than needed", 5000000, "tail"},
    };
    for (const auto& c : cases) {
        TMemoryStream source("xy" + z + c.trailer);
        source.Position(2);
        TMemoryStream target(Bytes("pre"));
        // Reserving must not change the size: with 5000000 set aside, the target still ends up
        // with 2500003 bytes.
        target.Reserve(c.reserve);
        target.Position(3);
        DecompressStream(&source, target);
        EXPECT_EQ(target.Size(), static_cast<std::int64_t>(3 + text.size())) << c.what;
        // Compared inside EXPECT_TRUE so that a failure does not print megabytes of data.
        EXPECT_TRUE(target.Bytes() == "pre" + text) << c.what;
        EXPECT_EQ(target.Position(), 0) << c.what;
        // The source must stop right after the checksum, with "tail" still unread, even if input
        // was fetched in larger pieces.
        EXPECT_EQ(source.Position(), static_cast<std::int64_t>(2 + z.size())) << c.what;
    }

    // Cut or damaged data raises; the target keeps only bytes of the text.
    struct Bad {
        // A cut two bytes before the end removes half of the checksum: the whole text may already
        // be out, yet the call must still raise.
        const char* what;
        Bytes data;
        const char16_t* message;  // null: zlib's own
    } bad[] = {
        {"cut in the middle", z.substr(0, z.size() / 2),
         u"Compressed data ends before the zlib stream does"},
        {"cut before the checksum", z.substr(0, z.size() - 2),
         u"Compressed data ends before the zlib stream does"},
        {"wrong checksum", z.substr(0, z.size() - 1) + static_cast<char>(z.back() ^ 1), nullptr},
    };
    for (const auto& c : bad) {
        TMemoryStream source(c.data);
        TMemoryStream target;
        try {
            DecompressStream(&source, target);
            ADD_FAILURE() << c.what << ": no error";
        } catch (const EZDecompressionError& e) {
            if (c.message) {
                EXPECT_EQ(e.Message(), c.message) << c.what;
            }
            try {
                DecompressBytes(c.data);
                ADD_FAILURE() << c.what << ": the byte form passed";
            } catch (const EZDecompressionError& again) {
                // Both forms must report the same error. For the row without a message of its own,
                // this is the only check on the wording.
                EXPECT_EQ(e.Message(), again.Message()) << c.what;
            }
        }
        EXPECT_LE(target.Bytes().size(), text.size()) << c.what;
        // Output written before the error may stay, but it must be a prefix of the text; an empty
        // target passes as well.
        EXPECT_TRUE(text.compare(0, target.Bytes().size(), target.Bytes()) == 0) << c.what;
    }
}

}  // namespace
}  // namespace qz
