#include <gtest/gtest.h>

#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Crypto/Base64.h"

namespace qz {
namespace {

Bytes Counting(std::size_t n) {
    Bytes b;
    for (std::size_t i = 0; i < n; ++i) b += char(i);
    return b;
}

TEST(Base64, LineBreakAfterEvery76CharactersIncludingTheLast) {
    // python3 -c "import sys; sys.stdout.buffer.write(bytes(range(N)))" | openssl base64 -A,
    // with CR LF put in by hand after each 76 characters.
    struct Case {
        std::size_t n;
        String text;
    } cases[] = {
        {0, u""},
        {1, u"AA=="},
        {2, u"AAE="},
        {3, u"AAEC"},
        {57, u"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4\r\n"},
        {58,
         u"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4\r\n"
         u"OQ=="},
        {114,
         u"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4\r\n"
         u"OTo7PD0+P0BBQkNERUZHSElKS0xNTk9QUVJTVFVWV1hZWltcXV5fYGFiY2RlZmdoaWprbG1ub3Bx\r\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Base64Encode(Counting(c.n)), c.text) << c.n;
        EXPECT_EQ(Base64Decode(c.text), Counting(c.n)) << c.n;
    }
}

TEST(Base64, DecoderSkipsBlanksAndToleratesMissingPadding) {
    struct Case {
        String text;
        Bytes bytes;
    } cases[] = {
        {u"AAE", Counting(2)},
        {u"AA", Counting(1)},
        {u" AA\r\nEC\t", Counting(3)},
        {u"AA==\r\n", Counting(1)},
        {u"+/+/", Bytes("\xFB\xFF\xBF", 3)},
    };
    for (const auto& c : cases) EXPECT_EQ(Base64Decode(c.text), c.bytes) << StringToUtf8(c.text);
}

TEST(Base64, DecoderRejectsWhatIsNotBase64) {
    const String bad[] = {u"A",    u"AAAAA",    u"AA=A",      u"A===", u"=AAA", u"AAAA====",
                          u"AA-_", u"AA==AA==", u"AA\u00C4A", u"AA=",  u"AAE=="};
    for (const auto& t : bad) EXPECT_THROW(Base64Decode(t), EConvertError) << StringToUtf8(t);
}

// Long texts whose groups are taken four characters at a time, interrupted at every place by a
// blank, padding or a character outside the alphabet.
TEST(Base64, LongTextsInterruptedAnywhere) {
    const Bytes bytes = Counting(300);
    const String text = Base64Encode(bytes);
    String plain;  // without line breaks
    for (char16_t c : text)
        if (c != u'\r' && c != u'\n') plain += c;
    ASSERT_EQ(plain.size(), 400u);
    EXPECT_EQ(text.size(), 400u + 400u / 76u * 2u);
    for (std::size_t at = 0; at <= 40; ++at) {
        String blank = plain;
        blank.insert(at, u" \t");
        EXPECT_EQ(Base64Decode(blank), bytes) << at;
        String bad = plain;
        bad[at] = u'-';
        EXPECT_THROW(Base64Decode(bad), EConvertError) << at;
        String wide = plain;
        wide[at] = u'\u0141';
        EXPECT_THROW(Base64Decode(wide), EConvertError) << at;
    }
    // Padding in the middle ends the text: what follows it is refused.
    EXPECT_THROW(Base64Decode(plain.substr(0, 6) + u"==" + plain.substr(8)), EConvertError);
    for (std::size_t n = 0; n <= 120; ++n)
        EXPECT_EQ(Base64Decode(Base64Encode(Counting(n))), Counting(n)) << n;
}

}  // namespace
}  // namespace qz
