/*
 * Checks the foundation's text helpers through fixed inputs and exact results: UTF-8 and
 * Windows-1252 conversion to and from UTF-16 strings, ASCII-only name comparison, the Format
 * directives and the source names carried by failed assertions. Most tests walk a local table of
 * cases and print the input or expected text on a mismatch, so a failing row can be told from its
 * neighbours. The tests share no state and can run in any order. Malformed text is expected to
 * convert with substitutes, while a bad format template is expected to throw.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "Common/Foundation/Core/AssertSource.h"
#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/Format.h"
#include "Common/Foundation/Core/Text.h"

namespace qz {
namespace {

TEST(Utf8, RoundTripsIncludingSurrogatePairs) {
    // The last sample is built from a counted String because a plain literal converted through its
    // pointer would end at the NUL.
    const String samples[] = {
        u"", u"abc", u"Grüße", u"€ ₿", u"\U0001F600 x \U00010348", String(1, u'\0') + u"z"};
    for (const auto& s : samples) {
        EXPECT_EQ(Utf8ToString(StringToUtf8(s)), s);
    }
    // The surrogate pair must join into one four-byte sequence; encoding each half by itself would
    // give two three-byte ones.
    EXPECT_EQ(StringToUtf8(u"\U0001F600"), "\xF0\x9F\x98\x80");
    EXPECT_EQ(StringToUtf8(u"€"), "\xE2\x82\xAC");
}

TEST(Utf8, MalformedInputBecomesReplacementCharacters) {
    struct Case {
        std::string in;
        String out;
    } cases[] = {
        {"\xFF", u"\uFFFD"},              // never valid
        {"a\xC3", u"a\uFFFD"},            // truncated at end
        {"\xC3(", u"\uFFFD("},            // interrupted
        {"\xC0\xAF", u"\uFFFD\uFFFD"},    // overlong lead byte is invalid
        {"\xE0\x80\xAF", u"\uFFFD"},      // overlong three-byte form
        {"\xED\xA0\x80", u"\uFFFD"},      // encoded surrogate
        {"\xF4\x90\x80\x80", u"\uFFFD"},  // above U+10FFFF
        {"\xE2\x82", u"\uFFFD"},          // cut three-byte sequence
    };
    // A rejected sequence yields one U+FFFD for all the bytes it took: E0 80 AF gives one. C0
    // cannot start a sequence, so it and the AF after it are replaced separately, giving two. A
    // byte that merely interrupts a sequence, like the parenthesis after C3, is kept.
    for (const auto& c : cases) EXPECT_EQ(Utf8ToString(c.in), c.out) << c.in;
    // An unpaired surrogate in memory is written as U+FFFD.
    EXPECT_EQ(StringToUtf8(String(1, char16_t(0xD800)) + u"a"),
              "\xEF\xBF\xBD"
              "a");
}

// Text that is mostly ASCII goes over in blocks: a character of each width placed at every
// offset across the first blocks converts exactly as it does alone.
TEST(Utf8, AsciiRunsBrokenAtEveryOffset) {
    const String others[] = {u"\u00E9", u"\u20AC", u"\U0001F600", String(1, char16_t(0xD800))};
    for (const String& other : others) {
        // Offsets 0 to 40 put the odd character before, on and after positions 16 and 32, and the
        // 37 units behind it make the ASCII run start again at each of those offsets.
        for (std::size_t at = 0; at <= 40; ++at) {
            const String text = String(at, u'a') + other + String(37, u'b');
            const std::string utf8 =
                std::string(at, 'a') + StringToUtf8(other) + std::string(37, 'b');
            EXPECT_EQ(StringToUtf8(text), utf8) << at;
            // The way back is not compared with the original text, because the lone surrogate has
            // become U+FFFD by then; the other three characters return unchanged.
            const String back =
                String(at, u'a') + Utf8ToString(StringToUtf8(other)) + String(37, u'b');
            EXPECT_EQ(Utf8ToString(utf8), back) << at;
        }
    }
    // A byte that is not UTF-8 in the middle of a long run.
    EXPECT_EQ(Utf8ToString(std::string(33, 'x') + "\xFF" + std::string(20, 'y')),
              String(33, u'x') + u"\uFFFD" + String(20, u'y'));
    EXPECT_EQ(Utf8ToString(std::string(700, 'z')), String(700, u'z'));
    EXPECT_EQ(StringToUtf8(String(700, u'z')), std::string(700, 'z'));
}

TEST(Utf8, AsciiWidensOntoWhatIsThere) {
    // Lengths sit just below, on and above 16 and 256, where block-wise copying is most likely to
    // drop or repeat a unit.
    for (std::size_t length : {0, 1, 15, 16, 17, 255, 256, 257, 1000}) {
        std::string bytes;
        // Cycles through 0x20 to 0x7E, starting over after 95 bytes, so a block copied to the
        // wrong place shows up as a wrong character.
        for (std::size_t i = 0; i < length; ++i) bytes += static_cast<char>(0x20 + i % 0x5F);
        // Two units are already there, one of them not ASCII; appending must leave them alone and
        // put byte i at index i + 2.
        String out = u"\u00E9x";
        AppendWidenedAscii(out, bytes.data(), bytes.size());
        ASSERT_EQ(out.size(), length + 2) << length;
        EXPECT_EQ(out.substr(0, 2), u"\u00E9x");
        for (std::size_t i = 0; i < length; ++i)
            ASSERT_EQ(out[i + 2], static_cast<char16_t>(bytes[i])) << length << " at " << i;
        EXPECT_EQ(AsciiRunLength(bytes.data(), bytes.data() + bytes.size()), length);
    }
    // The run ends at the first byte above 0x7F, here after 21 bytes, which is inside a second
    // group of sixteen and not on its edge.
    const std::string mixed = std::string(21, 'a') + "\xC3\xA9";
    EXPECT_EQ(AsciiRunLength(mixed.data(), mixed.data() + mixed.size()), 21u);
}

TEST(Windows1252, HolesMapToC1ControlsAndBack) {
    struct Case {
        unsigned char byte;
        char16_t ch;
    } cases[] = {{0x80, 0x20AC}, {0x81, 0x0081}, {0x8D, 0x008D}, {0x8F, 0x008F}, {0x90, 0x0090},
                 {0x9D, 0x009D}, {0x9F, 0x0178}, {0xE9, 0x00E9}, {0x41, 0x0041}};
    // Bytes without a Windows-1252 character, such as 0x81, map to the control of the same number,
    // so they survive the trip both ways.
    for (const auto& c : cases) {
        const std::string b(1, static_cast<char>(c.byte));
        EXPECT_EQ(AnsiToString(b), String(1, c.ch)) << int(c.byte);
        EXPECT_EQ(StringToAnsi(String(1, c.ch)), b) << int(c.byte);
    }
    // A character the code page lacks becomes a question mark, so this direction can lose text.
    EXPECT_EQ(StringToAnsi(u"\u4E2D"), "?");
}

TEST(NameCompare, IgnoresOnlyAsciiCase) {
    EXPECT_TRUE(SameText(u"FieldName", u"FIELDNAME"));
    EXPECT_FALSE(SameText(u"Ä", u"ä"));
    EXPECT_FALSE(SameText(u"ab", u"abc"));
    // Case is folded before ordering: by raw code units 'a' (0x61) would sort after 'A' (0x41) and
    // the result would be positive.
    EXPECT_LT(CompareText(u"abc", u"ABD"), 0);
    EXPECT_GT(CompareText(u"b", u"A"), 0);
    // Names that SameText calls equal must hash alike, or a hashed lookup would miss them.
    EXPECT_EQ(HashText(u"Name"), HashText(u"nAME"));
    EXPECT_EQ(UpperCase(u"aé_z"), u"Aé_Z");
}

// Rules pinned by the table: hex digits are upper case and -1 prints as 32 bits, precision on an
// integer counts digits without the sign (-5 gives -005), %f defaults to two decimals, and an
// index such as 1: selects arguments counted from zero.
TEST(Format, Directives) {
    struct Case {
        String got;
        String want;
    } cases[] = {
        {Format("%.2x", {10}), u"0A"},
        {Format("%x", {255}), u"FF"},
        {Format("%x", {-1}), u"FFFFFFFF"},
        {Format("%d|%5d|%-5d|%.3d", {7, 42, 42, -5}), u"7|   42|42   |-005"},
        {Format("%u", {-1}), u"4294967295"},
        {Format("%s and %s", {u"a", String(u"b")}), u"a and b"},
        {Format("%.2s", {u"abcd"}), u"ab"},
        {Format("100%%", {}), u"100%"},
        {Format("%f", {1.0}), u"1.00"},
        {Format("%.3f", {2.5}), u"2.500"},
        {Format("%g", {1.5}), u"1.5"},
        {Format("%g", {1e20}), u"1E20"},
        {Format("%g", {1.5e-10}), u"1.5E-10"},
        {Format("%1:s %0:s", {u"b", u"a"}), u"a b"},
        {Format(u"Ω %s", {u"ü"}), u"Ω ü"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << StringToUtf8(c.want);
}

// In turn: an argument of the wrong type, too few arguments, an unknown directive letter, and a
// percent sign with nothing after it.
TEST(Format, MismatchRaises) {
    EXPECT_THROW(Format("%d", {u"x"}), Exception);
    EXPECT_THROW(Format("%s %s", {u"x"}), Exception);
    EXPECT_THROW(Format("%q", {1}), Exception);
    EXPECT_THROW(Format("50%", {}), Exception);
}

// Templates can come from outside (error texts from the server): absurd widths are refused
// instead of overflowing the parser or exhausting memory, and long numbers are not cut.
TEST(Format, OutsideTemplatesAndValuesStaySafe) {
    for (const char* bad :
         {"%99999999999d", "%1000001d", "%.1000001f", "%4294967297:s", "%-99999999999999999999s"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(Format(bad, {1}), Exception);
    }
    // One million is the largest width accepted; 1000001 above is refused.
    EXPECT_EQ(Format("%1000000d", {1}).size(), 1000000u);

    const String wide = Format("%.400f", {1e300});
    // 1e300 has 301 digits before the point, then come the point and 400 decimals, so the point is
    // at index 301.
    ASSERT_EQ(wide.size(), 301u + 1u + 400u);
    EXPECT_EQ(wide.substr(0, 5), u"10000");
    EXPECT_EQ(wide.substr(301), u"." + String(400, u'0'));

    // NaN and infinities print as words and ignore the precision, but the width still pads them:
    // INF in six columns gets three spaces.
    struct Case {
        String got;
        String want;
    } cases[] = {
        {Format("%f", {std::nan("")}), u"NAN"}, {Format("%.2f", {HUGE_VAL}), u"INF"},
        {Format("%e", {-HUGE_VAL}), u"-INF"},   {Format("%n", {std::nan("")}), u"NAN"},
        {Format("%g", {-HUGE_VAL}), u"-INF"},   {Format("[%6f]", {HUGE_VAL}), u"[   INF]"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << StringToUtf8(c.want);
}

// Messages name sources from the project's root folder on, whether the compiler was handed
// absolute paths (a plain build) or paths relative to the build folder (ccache with a base
// folder), and never a folder of the building machine.
TEST(Assertion, NamesItsSourceFromTheProjectRootOn) {
    const std::string self = __FILE__;
    const std::string own = "tests/foundation/TextTest.cpp";
    // Guards the subtraction below, which is unsigned and would wrap if the path were shorter than
    // the suffix.
    ASSERT_GE(self.size(), own.size());
    const std::string root = self.substr(0, self.size() - own.size());
    // Kept in a named string because the table stores only its c_str() pointer, which must stay
    // valid through the loop.
    const std::string inTree = root + "Common/Model/ClassField.cpp";
    struct Case {
        const char* path;
        const char* expected;
    } cases[] = {
        {__FILE__, "tests/foundation/TextTest.cpp"},
        {inTree.c_str(), "Common/Model/ClassField.cpp"},
        {"../../../../Common/Model/ClassField.cpp", "Common/Model/ClassField.cpp"},
        {"./Client/Records/Search.cpp", "Client/Records/Search.cpp"},
        {"Client/Scripting/ExportTable.cpp", "Client/Scripting/ExportTable.cpp"},
        {"Client\\v8.wrappers.classes", "Client\\v8.wrappers.classes"},
        {"/elsewhere/generated/Made.cpp", "Made.cpp"},
        {"", ""},
    };
    // A path with no known project folder in it, like the one under /elsewhere, is cut to its bare
    // file name, so no outside folder gets through.
    for (const Case& c : cases) EXPECT_STREQ(AssertSourceName(c.path), c.expected) << c.path;

    try {
        QZ_ASSERT(false, u"broken");
        FAIL();
    } catch (const EAssertionFailed& e) {
        EXPECT_STREQ(e.File(), "tests/foundation/TextTest.cpp");
        // The line number is taken from the exception, so the expected text still fits when this
        // file's lines move.
        EXPECT_EQ(e.Message(), u"broken (tests/foundation/TextTest.cpp, line " +
                                   Ascii(std::to_string(e.Line())) + u")");
    }
}

TEST(Assertion, CarriesFileAndLine) {
    try {
        QZ_ASSERT(1 + 1 == 3, u"broken");
        FAIL();
    } catch (const EAssertionFailed& e) {
        EXPECT_NE(std::string(e.File()).find("TextTest.cpp"), std::string::npos);
        EXPECT_GT(e.Line(), 0);
        // rfind with position 0 can only match at the very start, so this checks that the message
        // begins with the given text.
        EXPECT_EQ(e.Message().rfind(u"broken (", 0), 0u);
    }
}

}  // namespace
}  // namespace qz
