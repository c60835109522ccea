/*
 * Checks the general helpers for identifiers, command line switches, text and local names, mostly
 * through tables of inputs and exact results. Wide results are usually converted to UTF-8 before
 * they are compared, which keeps failure messages readable. Several tables fix edge behaviour that
 * callers may depend on, such as what a missing separator or an empty text gives.
 */
#include "Common/Foundation/Core/Utils.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <set>

#include "Common/Foundation/Core/Exception.h"

namespace qz {
namespace {

std::string U8(StringView s) {
    return StringToUtf8(s);
}

TEST(Utils, NewGuidIsThirtyTwoUpperCaseHexDigitsOfAVersion4Uuid) {
    std::set<String> seen;
    for (int i = 0; i < 200; ++i) {
        // Both generators feed the same set, so an identifier may not repeat within one of them or
        // across the two.
        const String id = i % 2 ? NewGuid() : NewUnicodeGuid();
        // This has to be an ASSERT, since the checks below index positions 12 and 16.
        ASSERT_EQ(id.size(), 32u) << U8(id);
        EXPECT_EQ(id.find_first_not_of(u"0123456789ABCDEF"), String::npos) << U8(id);
        // Canonical text 8-4-4-4-12: the version digit opens the third group, the variant
        // digit the fourth.
        EXPECT_EQ(id[12], u'4') << U8(id);
        // Without dashes the fourth group starts at 8 + 4 + 4 = 16. The variant bits are binary 10
        // followed by two free bits, which leaves the digits 8, 9, A and B.
        EXPECT_NE(String(u"89AB").find(id[16]), String::npos) << U8(id);
        EXPECT_TRUE(seen.insert(id).second) << "repeated " << U8(id);
    }
}

// The text is one 128-bit number with the highest digit first. The cases carry across one digit,
// several digits and the middle of the number, and the largest value wraps to zero. Lower-case
// input comes back in upper case: a final cdef becomes CDF0.
TEST(Utils, IncrementHex) {
    struct Case {
        const char16_t* in;
        const char16_t* out;
    } cases[] = {
        {u"00000000000000000000000000000000", u"00000000000000000000000000000001"},
        {u"0000000000000000000000000000000F", u"00000000000000000000000000000010"},
        {u"000000000000000000000000000000FF", u"00000000000000000000000000000100"},
        {u"0123456789abcdef0123456789abcdef", u"0123456789ABCDEF0123456789ABCDF0"},
        {u"0000000000000000FFFFFFFFFFFFFFFF", u"00000000000000010000000000000000"},
        {u"FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF", u"00000000000000000000000000000000"},
        {u"7FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF", u"80000000000000000000000000000000"},
    };
    for (const Case& c : cases) EXPECT_EQ(U8(IncrementHex(c.in)), U8(c.out)) << U8(c.in);
}

TEST(Utils, IncrementHexRejectsOtherTexts) {
    struct Case {
        const char16_t* in;
        const char* message;
    } lengths[] = {
        {u"000000000000000000000000000000F", "Input must be a 32-character hexadecimal string."},
        {u"", "Input must be a 32-character hexadecimal string."},
        {u"000000000000000000000000000000000", "Input must be a 32-character hexadecimal string."},
    };
    // A wrong length must raise the general exception, not a conversion error; the EConvertError
    // handler comes first to tell the two apart.
    for (const Case& c : lengths) {
        try {
            IncrementHex(c.in);
            ADD_FAILURE() << "no error for " << U8(c.in);
        } catch (const EConvertError&) {
            ADD_FAILURE() << "length error raised as a conversion error";
        } catch (const Exception& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    // These have the right length but a bad character. The blank and the minus sign catch a parser
    // that skips spaces or accepts a sign inside the text.
    for (const char16_t* bad :
         {u"0000000000000000000000000000000G", u"G0000000000000000000000000000000",
          u"00000000000000000000000000000 01", u"0000000000000000000000000000-001"}) {
        EXPECT_THROW(IncrementHex(bad), EConvertError) << U8(bad);
    }
}

TEST(Utils, CmdLineSwitches) {
    using Pairs = TCmdLineSwitches;
    // A switch takes the next parameter as its value even if that is a switch too, and the scan
    // then still visits it. So -debug -USER u1 gives debug the value "-USER", and USER the value
    // "u1". For -a 1 -A 2 the second pair also gets "1", because the value is looked up by name
    // without regard to case and the first match wins.
    struct Case {
        const char* name;
        std::vector<String> params;
        Pairs expected;
    } cases[] = {
        {"value after each switch; a switch as value also gives its own pair",
         {u"-host", u"s1", u"-debug", u"-USER", u"u1"},
         {{u"host", u"s1"}, {u"debug", u"-USER"}, {u"USER", u"u1"}}},
        {"an absolute path is a value, not a switch",
         {u"-out", u"/tmp/r.txt"},
         {{u"out", u"/tmp/r.txt"}}},
        {"the switch is the whole parameter; last switch has no value",
         {u"-out:/x"},
         {{u"out:/x", u""}}},
        {"repeated switch takes the first occurrence's value, names ignore case",
         {u"-a", u"1", u"-A", u"2"},
         {{u"a", u"1"}, {u"A", u"1"}}},
        {"plain parameters and empty ones are skipped",
         {u"file.js", u"", u"/abs", u"-x"},
         {{u"x", u""}}},
        {"a lone dash gives an empty name", {u"-", u"v"}, {{u"", u"v"}}},
        {"no parameters", {}, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(CmdLineSwitches(c.params), c.expected) << c.name;
}

TEST(Utils, CmdLineSwitchesOfThisProcessComeFromItsArguments) {
    // The process's own command line, as the program received it, without the program name.
    std::vector<String> params;
    const std::vector<std::string> argv = ::testing::internal::GetArgvs();
    for (std::size_t i = 1; i < argv.size(); ++i) params.push_back(Utf8ToString(argv[i]));
    EXPECT_EQ(CmdLineSwitches(), CmdLineSwitches(params));
}

TEST(Utils, Quoting) {
    struct Case {
        String (*fn)(StringView);
        const char16_t* in;
        const char16_t* out;
    } cases[] = {
        {QuotedJsString, u"i's", u"'i\\'s'"},
        {QuotedJsString, u"", u"''"},
        {QuotedJsString, u"a\\b\n\"c\"", u"'a\\b\n\"c\"'"},  // only the single quote escaped
        {QuotedJsLiterals, u"it's `x`", u"`it\\'s `x``"},
        {JsEscapeQuotes, u"'a''", u"\\'a\\'\\'"},
        {JsEscapeQuotes, u"plain", u"plain"},
        {DoubleQuotedStr, u"say \"hi\" it's", u"\"say \"hi\" it's\""},
        {DoubleQuotedStr, u"", u"\"\""},
        {JsStringLiteral, u"plain", u"\"plain\""},
        {JsStringLiteral, u"", u"\"\""},
        {JsStringLiteral, u"a\"b'c`${d}", u"\"a\\\"b'c`${d}\""},
        {JsStringLiteral, u"back\\slash", u"\"back\\\\slash\""},
        {JsStringLiteral, u"l1\nl2\rl3\u2028\u2029\t\x01",
         u"\"l1\\nl2\\rl3\\u2028\\u2029\\u0009\\u0001\""},
    };
    for (const Case& c : cases) EXPECT_EQ(U8(c.fn(c.in)), U8(c.out)) << U8(c.in);
}

TEST(Utils, SplitString) {
    // Every separator adds a part, so "," gives two empty ones and "a," ends with one. Empty input
    // is the exception and gives no parts at all.
    struct Case {
        const char16_t* in;
        std::vector<String> parts;
    } cases[] = {
        {u"a,,b", {u"a", u"", u"b"}}, {u"", {}},          {u"a,", {u"a", u""}},
        {u",", {u"", u""}},           {u"abc", {u"abc"}}, {u",a", {u"", u"a"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SplitString(StringView(c.in), u','), c.parts) << U8(c.in);
        std::vector<std::string> narrow;
        for (const String& p : c.parts) narrow.push_back(U8(p));
        // The string made by U8 lives until the end of the full expression, so the view on it
        // stays valid during the call.
        EXPECT_EQ(SplitString(std::string_view(U8(c.in)), ','), narrow) << U8(c.in);
    }
}

TEST(Utils, TrimAndSeparate) {
    EXPECT_EQ(U8(TrimEx(u"--a-b--", u"-")), "a-b");
    // The second argument is a set of characters, not a piece of text: the trailing * and / go in
    // whatever order they stand, while the same characters inside remain.
    EXPECT_EQ(U8(TrimEx(u"x/*x*/", u"/*")), "x/*x");
    EXPECT_EQ(U8(TrimEx(u"/**/", u"/*")), "");
    EXPECT_EQ(U8(TrimEx(u"", u"/*")), "");
    EXPECT_EQ(TrimEx(std::string_view(" \tv \t"), std::string_view(" \t")), "v");
    // An empty set trims nothing.
    EXPECT_EQ(TrimEx(std::string_view("ab"), std::string_view("")), "ab");

    // The split is at the first separator, so "name=value=x" leaves "value=x" on the right.
    // Without a separator both functions return the whole text, so a caller cannot tell that case
    // from the result of one side alone.
    struct Case {
        const char16_t* text;
        const char16_t* sep;
        const char16_t* left;
        const char16_t* right;
    } cases[] = {
        {u"name=value=x", u"=", u"name", u"value=x"},
        {u"no separator", u"=", u"no separator", u"no separator"},
        {u"a::b", u"::", u"a", u"b"},
        {u"=v", u"=", u"", u"v"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(U8(SeparateLeft(c.text, c.sep)), U8(c.left)) << U8(c.text);
        EXPECT_EQ(U8(SeparateRight(c.text, c.sep)), U8(c.right)) << U8(c.text);
    }
}

TEST(Utils, AdjustForFileSystemAndJavaScript) {
    // Reserved characters become underscores one for one, a backslash becomes a slash, and blanks
    // at the ends are trimmed. The extra characters are replaced as well: with " ." added, "a b.c"
    // turns into "a_b_c".
    struct Case {
        const char16_t* in;
        const char16_t* extra;
        const char16_t* out;
    } fileCases[] = {
        {u"a:b/c ", u"", u"a_b/c"},     {u"a\\b", u"", u"a/b"},
        {u"\"*:<>?|", u"", u"_______"}, {u" \t x.y \r\n", u"", u"x.y"},
        {u"a b.c", u" .", u"a_b_c"},    {u"\u010Cesk\u00E9", u"", u"\u010Cesk\u00E9"},
    };
    for (const Case& c : fileCases)
        EXPECT_EQ(U8(AdjustForFileSystem(c.in, c.extra)), U8(c.out)) << U8(c.in);

    // A leading digit is replaced rather than prefixed, so "1abc" becomes "_abc"; later digits
    // stay. Letters outside ASCII are replaced too.
    struct JsCase {
        const char16_t* in;
        const char16_t* out;
    } jsCases[] = {
        {u"1abc", u"_abc"},
        {u"a1-b c", u"a1_b_c"},
        {u"\u00E9t\u00E9", u"_t_"},
        {u"_ok_9", u"_ok_9"},
        {u"", u""},
    };
    for (const JsCase& c : jsCases) EXPECT_EQ(U8(AdjustForJavaScript(c.in)), U8(c.out)) << U8(c.in);
}

TEST(Utils, CaseOfTheFirstCharacter) {
    EXPECT_EQ(U8(UpperCaseFirstChar(u"hELLO")), "HELLO");
    EXPECT_EQ(U8(UpperCaseFirstChar(u"hELLO", true)), "Hello");
    // The first character is converted beyond ASCII, here from U+00E9 to U+00C9.
    EXPECT_EQ(U8(UpperCaseFirstChar(u"\u00E9COLE", true)), "\u00C9cole");
    EXPECT_EQ(U8(UpperCaseFirstChar(u"")), "");
    EXPECT_EQ(U8(LowerCaseFirstChar(u"FirstName")), "firstName");
    EXPECT_EQ(U8(LowerCaseFirstChar(u"\u010CÍSLO", true)), "\u010D\u00CDslo");  // rest: ASCII only
    // U+0100 is listed in the set but stays in the text; just the dots and the comma are replaced.
    EXPECT_EQ(U8(StringReplaceChars(u"a.b,c\u0100.", u'_', u".,\u0100")), "a_b_c\u0100_");
}

TEST(Utils, AnsiSameText) {
    EXPECT_TRUE(AnsiSameText("Hello", "hELLO"));
    EXPECT_TRUE(AnsiSameText("\xC9T\xC9", "\xE9t\xE9"));  // É/é in Windows-1252
    // This pair lies 0x10 apart, the accented pair above 0x20, and the two signs below also 0x20.
    // Adding a fixed offset can therefore not stand in for a real case table.
    EXPECT_TRUE(AnsiSameText("\x8A", "\x9A"));            // Š/š
    EXPECT_FALSE(AnsiSameText("\xD7", "\xF7"));           // × and ÷ are no letters
    EXPECT_FALSE(AnsiSameText("ab", "abc"));
}

TEST(Utils, Iff) {
    int a = 1, b = 2;
    EXPECT_EQ(iff(true, 3, 4), 3);
    EXPECT_EQ(iff(false, 3, 4), 4);
    EXPECT_EQ(iff(false, &a, &b), &b);
}

TEST(Utils, LocalComputerAndUserNames) {
    char host[256] = {};
    // One byte less than the buffer is offered, so the zeroed last byte ends the text even if the
    // name is cut.
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
    std::string expected(host);
    // Cut at the first dot, then to 15 characters: "box.lan" gives "box". Without a dot, find
    // returns npos and the whole name is kept.
    expected = expected.substr(0, expected.find('.')).substr(0, 15);
    EXPECT_EQ(U8(GetLocalComputerName()), expected);

    const String user = GetLocalUserName();
    EXPECT_FALSE(user.empty());
    EXPECT_LE(user.size(), 256u);
}

}  // namespace
}  // namespace qz
