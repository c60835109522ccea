/*
 * Checks the SHA-256 functions against digests obtained from outside tools, for byte strings,
 * files and variants. Values are hashed in two steps, first laid out as the bytes they occupy in
 * memory and then digested, and the tests cover the layouts alone as well as the digests of whole
 * variants. One rule runs through all of it: input with no bytes gives an empty result, not the
 * digest that SHA-256 defines for an empty message. Expected digests are kept as upper-case hex,
 * and FromHexText turns them into raw bytes where a function returns those.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include <unistd.h>

#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Crypto/Hash.h"
#include "Common/Foundation/Core/InterfacedObject.h"
#include "Common/Foundation/Core/Variant.h"

namespace qz {
namespace {

// Digests from `printf '<bytes>' | sha256sum`, upper-cased.
constexpr char16_t kAbc[] = u"BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD";
// Digest of the two bytes 61 00, which is the letter a as one UTF-16 unit with the low byte first;
// the layout and variant tests rely on that match.
constexpr char16_t kA00[] = u"FFE9AAEAA2A2D5048174DF0B80599EF0197EC024C4B051BC9860CFF58EF7F9F3";

// Takes two digits at a time, so 64 digits give 32 bytes; an odd last digit would be dropped.
Bytes FromHexText(StringView hex) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out += char(std::stoi(StringToUtf8(hex.substr(i, 2)), nullptr, 16));
    return out;
}

// The two-byte input is built with its length, since the trailing NUL belongs to the message and
// changes the digest.
TEST(Hash, KnownDigests) {
    EXPECT_EQ(GetHashString("abc"), kAbc);
    EXPECT_EQ(GetHashBytes("abc"), FromHexText(kAbc));
    EXPECT_EQ(GetHashString(Bytes("a\0", 2)), kA00);
    EXPECT_EQ(GetHashString(""), u"");
    EXPECT_TRUE(GetHashBytes("").empty());
}

// A count of -1 means the whole input, while 0 and -5 select nothing and so give the empty result.
// Asking for 4 bytes out of 3 throws instead of being cut down to what is there.
TEST(Hash, CountSelectsAPrefix) {
    EXPECT_EQ(GetHashBytes("abcdef", 3), FromHexText(kAbc));
    EXPECT_EQ(GetHashBytes("abc", -1), FromHexText(kAbc));
    EXPECT_TRUE(GetHashBytes("abc", 0).empty());
    EXPECT_TRUE(GetHashBytes("abc", -5).empty());
    EXPECT_THROW(GetHashBytes("abc", 4), EArgumentOutOfRange);
}

// 00 and 0F would show a lost leading zero, and A5 would turn into 5A if the nibbles were swapped.
TEST(Hash, HexTextIsUpperCaseHighNibbleFirst) {
    EXPECT_EQ(HashDigestAsString(Bytes("\x00\x0F\xA5\xFF", 4)), u"000FA5FF");
    EXPECT_EQ(HashDigestAsString(""), u"");
}

// Splitting the message must not matter, and an empty piece in the middle must leave the state
// alone. An object that was never fed follows the same empty rule as GetHashBytes.
TEST(Hash, IncrementalEqualsWhole) {
    TSha256 sha;
    sha.Update("a");
    sha.Update("");
    sha.Update("bc");
    EXPECT_EQ(sha.Final(), FromHexText(kAbc));
    TSha256 nothing;
    EXPECT_TRUE(nothing.Final().empty());
}

TEST(Hash, FileDigestAgreesWithSha256sum) {
    const std::string path =
        testing::TempDir() + "qz_hash_file_" + std::to_string(getpid()) + ".bin";
    Bytes content;
    // The multiplier alone would repeat every 256 bytes. The i / 251 term breaks that: byte 0 is 0
    // and byte 256 is 1, so blocks taken out of order change the digest.
    for (int i = 0; i < 200000; ++i) content += char((i * 7 + i / 251) & 0xFF);
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before sha256sum opens it.
    std::ofstream(path, std::ios::binary) << content;

    FILE* p = popen(("sha256sum " + path).c_str(), "r");
    ASSERT_NE(p, nullptr);
    char line[128] = {};
    ASSERT_NE(fgets(line, sizeof line, p), nullptr);
    ASSERT_EQ(pclose(p), 0);
    // The tool prints 64 lower-case digits followed by the file name, so only the digits are kept
    // and then raised to the case that GetFileHashString returns.
    const String expected = UpperCase(Utf8ToString(std::string(line, 64)));

    EXPECT_EQ(GetFileHashString(Utf8ToString(path)), expected);
    EXPECT_EQ(GetHashString(content), expected);

    const std::string empty =
        testing::TempDir() + "qz_hash_empty_" + std::to_string(getpid()) + ".bin";
    std::ofstream(empty, std::ios::binary).close();
    // Not compared with sha256sum, which prints a digest even for an empty file. A missing file
    // throws, so callers can tell it from an empty one.
    EXPECT_EQ(GetFileHashString(Utf8ToString(empty)), u"");
    EXPECT_THROW(GetFileHashString(u"/nonexistent/qz/none.bin"), Exception);
    std::remove(path.c_str());
    std::remove(empty.c_str());
}

// Multi-byte values are laid out low byte first. The integer form keeps just the given number of
// low bytes, so -2 with size 1 is FE. Characters beyond the 16-bit range take two units: U+1F600
// is D83D DE00 and becomes 3D D8 00 DE. True fills both of its bytes with FF, and currency is a
// count of ten-thousandths.
TEST(HashLayout, ValueKindsHashTheirBytesAsHeldInMemory) {
    struct Case {
        const char* what;
        Bytes layout;
        Bytes bytes;
    } cases[] = {
        {"text a", HashLayoutOfText(u"a"), Bytes("a\0", 2)},
        {"text with surrogates", HashLayoutOfText(u"\u20AC\U0001F600"),
         Bytes("\xAC\x20\x3D\xD8\x00\xDE", 6)},
        {"OLE text stops at NUL", HashLayoutOfOleText(String(u"ab\0c", 4)), Bytes("a\0b\0", 4)},
        {"8-bit text", HashLayoutOfAnsiText("\xE9t\xE9"), Bytes("\xE9t\xE9")},
        {"true", HashLayoutOfBoolean(true), Bytes("\xFF\xFF", 2)},
        {"false", HashLayoutOfBoolean(false), Bytes(2, '\0')},
        {"8-bit", HashLayoutOfInteger(std::uint64_t(-2), 1), Bytes("\xFE", 1)},
        {"16-bit", HashLayoutOfInteger(0x1234, 2), Bytes("\x34\x12", 2)},
        {"32-bit negative", HashLayoutOfInteger(std::uint64_t(-1), 4), Bytes(4, '\xFF')},
        {"64-bit", HashLayoutOfInteger(0x0102030405060708ull, 8),
         Bytes("\x08\x07\x06\x05\x04\x03\x02\x01", 8)},
        {"currency 1.5 = 15000", HashLayoutOfInteger(15000, 8), Bytes("\x98\x3A\0\0\0\0\0\0", 8)},
        {"single 1.0", HashLayoutOfSingle(1.0f), Bytes("\0\0\x80\x3F", 4)},
        {"double 1.0", HashLayoutOfDouble(1.0), Bytes("\0\0\0\0\0\0\xF0\x3F", 8)},
        {"date 2000-01-01", HashLayoutOfDouble(36526.0), Bytes("\0\0\0\0\xC0\xD5\xE1\x40", 8)},
    };
    for (const auto& c : cases) EXPECT_EQ(c.layout, c.bytes) << c.what;

    // Joins the two steps: the layout of the text must lead to the digest of 61 00, and empty text
    // to no digest at all.
    EXPECT_EQ(GetHashBytes(HashLayoutOfText(u"a")), FromHexText(kA00));
    EXPECT_TRUE(GetHashBytes(HashLayoutOfText(u"")).empty());
}

// Any counted object: interfaces are references, not values, and have no layout.
class TSomeObject : public TInterfacedObject {};

TEST(Hash, VariantsHashTheirValuesAsHeldInMemory) {
    Variant ints = VarArrayCreate(5, 6, varInteger);  // bounds need not start at 0
    // Elements are addressed by the array's own bounds, 5 and 6, yet the layout is just the two
    // four-byte values in order, with no trace of the bounds.
    ints.SetElement(5, Variant(1));
    ints.SetElement(6, Variant(2));
    // Digests of the layout bytes given, from python3 hashlib.sha256(bytes).hexdigest().upper().
    struct Case {
        const char* what;
        Variant value;
        // Printed when a case fails but never compared, so an edit here has to be matched by a new
        // digest.
        const char* bytes;  // the layout, for the reader
        // An empty string marks a kind that must yield no digest, since HashDigestAsString turns
        // an empty digest into empty text.
        const char16_t* digest;
    } cases[] = {
        {"text a", Variant(u"a"), "61 00", kA00},
        {"OLE text stops at NUL", Variant::FromOleStr(String(u"ab\0c", 4)), "61 00 62 00",
         u"8FB20EF63CED4145FC2E983FFE597D1DCFF39154C3BF21F0FA9DDE6A0C50FDC9"},
        {"8-bit text", Variant::FromAnsi("\xE9"), "E9",
         u"DE2E331D891AE267A7009CB45B4E8830F170E0C937288EA2731A1941C7A53B0D"},
        {"8-bit signed -1", Variant(static_cast<signed char>(-1)), "FF",
         u"A8100AE6AA1940D0B663BB31CD466142EBBDBD5187131B92D93818987832EB89"},
        {"8-bit unsigned 7", Variant(static_cast<unsigned char>(7)), "07",
         u"CA358758F6D27E6CF45272937977A748FD88391DB679CEDA7DC7BF1F005EE879"},
        {"16-bit signed -2", Variant(static_cast<short>(-2)), "FE FF",
         u"F197692810D457E297FCE9C5653B02581FF99A50852370F29D7E5FE47D9D37E6"},
        {"16-bit unsigned 0x1234", Variant(static_cast<unsigned short>(0x1234)), "34 12",
         u"E74D0E44A658FFCDC0EE7266EBD171413B8FCF182C97A27254D9F48ABAEA6266"},
        {"32-bit signed 1", Variant(1), "01 00 00 00",
         u"67ABDD721024F0FF4E0B3F4C2FC13BC5BAD42D0B7851D456D88D203D15AAA450"},
        {"32-bit unsigned max", Variant(0xFFFFFFFFu), "FF FF FF FF",
         u"AD95131BC0B799C0B1AF477FB14FCF26A6A9F76079E48BF090ACB7E8367BFD0E"},
        {"error code 5", Variant::FromError(5), "05 00 00 00",
         u"2594B6A92EBFB1C3312DEB7D01C015FB95E9FBE9BD7BC6B527AF07813EC7B910"},
        {"single 1.0", Variant(1.0f), "00 00 80 3F",
         u"E00E5EB9444182F352323374EF4E08EBCB784725FDD4FD612D7730540B3E0C8C"},
        {"double 0.1", Variant(0.1), "9A 99 99 99 99 99 B9 3F",
         u"45D2B662D9D490AE9B932759C910B26B9A874065DE620F4AC0A3A23A65E40B8C"},
        {"currency 1.5", Variant(TCurrency{15000}), "98 3A 00 00 00 00 00 00",
         u"AD999743E68C975E3990D054F22D18D3E8B7F8DD745A36F97B059CFF5085A678"},
        {"date 45356.5", Variant::FromDate(45356.5), "00 00 00 00 90 25 E6 40",
         u"C36F1CF1918FF936264D1E8271DBE060550A0B1E65753271CA2E4F5A88EF7D7D"},
        {"true", Variant(true), "FF FF",
         u"CA2FD00FA001190744C15C317643AB092E7048CE086A243E2BE9437C898DE1BB"},
        {"false", Variant(false), "00 00",
         u"96A296D224F285C67BEE93C30F8A309157F0DAA35DC5B87E410B78630A09CFC7"},
        {"64-bit signed -2", Variant(-2LL), "FE FF FF FF FF FF FF FF",
         u"81B37F7F8B78762FEB067131152A700548754F937A0668C1F327D2EE1A2D2801"},
        {"64-bit unsigned", Variant(0x8000000000000001ull), "01 00 00 00 00 00 00 80",
         u"A43055F8BD67768DD864754D821BA89C8379418F1C93347514FAD2169D9EE378"},
        {"byte array", VarArrayFromBytes("\x01\x02\x03"), "01 02 03",
         u"039058C6F2C0CB492C533B0A4D14EF77CC0F78ABCCCED5287D84A1A2011CFB81"},
        {"integer array 5..6", ints, "01 00 00 00 02 00 00 00",
         u"34FB5C825DE7CA4AEA6E712F19D439C1DA0C92C37B423936C5F618545CA4FA1F"},
        // Kinds without a layout.
        {"empty", Variant(), "", u""},
        {"null", Variant::Null(), "", u""},
        {"empty text", Variant(u""), "", u""},
        {"interface", Variant(Ref<IInterface>(Make<TSomeObject>())), "", u""},
        {"empty interface", Variant(Ref<IInterface>()), "", u""},
        {"variant array", VarArrayOf({Variant(1), Variant(2)}), "", u""},
        {"text array", VarArrayCreate(0, 1, varUString), "", u""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HashDigestAsString(GetHashBytes(c.value)), c.digest) << c.what << ": " << c.bytes;
    }
    // Byte arrays and text literals still take the byte form beside the variant one.
    EXPECT_EQ(GetHashBytes(Bytes("a\0", 2)), FromHexText(kA00));
    // As UTF-16 text the literal would be six bytes, 61 00 62 00 63 00, with another digest; kAbc
    // shows that the three plain bytes were hashed.
    EXPECT_EQ(GetHashBytes("abc"), FromHexText(kAbc));
}

}  // namespace
}  // namespace qz
