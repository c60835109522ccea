#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include <unistd.h>

#include "Common/Foundation/Exception.h"
#include "Common/Foundation/Hash.h"

namespace qz {
namespace {

// Digests from `printf '<bytes>' | sha256sum`, upper-cased.
constexpr char16_t kAbc[] = u"BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD";
constexpr char16_t kA00[] = u"FFE9AAEAA2A2D5048174DF0B80599EF0197EC024C4B051BC9860CFF58EF7F9F3";

Bytes FromHexText(StringView hex) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out += char(std::stoi(StringToUtf8(hex.substr(i, 2)), nullptr, 16));
    return out;
}

TEST(Hash, KnownDigests) {
    EXPECT_EQ(GetHashString("abc"), kAbc);
    EXPECT_EQ(GetHashBytes("abc"), FromHexText(kAbc));
    EXPECT_EQ(GetHashString(Bytes("a\0", 2)), kA00);
    EXPECT_EQ(GetHashString(""), u"");
    EXPECT_TRUE(GetHashBytes("").empty());
}

TEST(Hash, CountSelectsAPrefix) {
    EXPECT_EQ(GetHashBytes("abcdef", 3), FromHexText(kAbc));
    EXPECT_EQ(GetHashBytes("abc", -1), FromHexText(kAbc));
    EXPECT_TRUE(GetHashBytes("abc", 0).empty());
    EXPECT_TRUE(GetHashBytes("abc", -5).empty());
    EXPECT_THROW(GetHashBytes("abc", 4), EArgumentOutOfRange);
}

TEST(Hash, HexTextIsUpperCaseHighNibbleFirst) {
    EXPECT_EQ(HashDigestAsString(Bytes("\x00\x0F\xA5\xFF", 4)), u"000FA5FF");
    EXPECT_EQ(HashDigestAsString(""), u"");
}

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
    for (int i = 0; i < 200000; ++i) content += char((i * 7 + i / 251) & 0xFF);
    std::ofstream(path, std::ios::binary) << content;

    FILE* p = popen(("sha256sum " + path).c_str(), "r");
    ASSERT_NE(p, nullptr);
    char line[128] = {};
    ASSERT_NE(fgets(line, sizeof line, p), nullptr);
    ASSERT_EQ(pclose(p), 0);
    const String expected = UpperCase(Utf8ToString(std::string(line, 64)));

    EXPECT_EQ(GetFileHashString(Utf8ToString(path)), expected);
    EXPECT_EQ(GetHashString(content), expected);

    const std::string empty =
        testing::TempDir() + "qz_hash_empty_" + std::to_string(getpid()) + ".bin";
    std::ofstream(empty, std::ios::binary).close();
    EXPECT_EQ(GetFileHashString(Utf8ToString(empty)), u"");
    EXPECT_THROW(GetFileHashString(u"/nonexistent/qz/none.bin"), Exception);
    std::remove(path.c_str());
    std::remove(empty.c_str());
}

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

    EXPECT_EQ(GetHashBytes(HashLayoutOfText(u"a")), FromHexText(kA00));
    EXPECT_TRUE(GetHashBytes(HashLayoutOfText(u"")).empty());
}

}  // namespace
}  // namespace qz
