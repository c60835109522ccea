#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "Client/Session/SessionResources.h"

namespace qz {
namespace {

// What the replacement must answer, by the plain library search.
String Reference(StringView text, StringView from, StringView to) {
    if (from.empty()) return String(text);
    String out;
    std::size_t pos = 0;
    for (std::size_t hit; (hit = text.find(from, pos)) != StringView::npos; pos = hit + from.size())
        out.append(text.substr(pos, hit - pos)).append(to);
    return out.append(text.substr(pos));
}

TEST(ReplaceAllText, TableOfPlacesAndOverlaps) {
    struct Case {
        String text, from, to;
    } cases[] = {
        {u"", u"{X}", u"y"},
        {u"{X}", u"{X}", u""},
        {u"a{X}b{X}", u"{X}", u"Name"},
        {u"{{X}}", u"{X}", u"{X}"},  // the replacement is not searched again
        {u"aaaa", u"aa", u"b"},      // hits do not overlap
        {u"{X", u"{X}", u"y"},       // cut at the end
        {u"abc", u"", u"z"},
        {u"\u00E9{CLASS}\U0001F600", u"{CLASS}", u"Docs"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ReplaceAllText(c.text, c.from, c.to), Reference(c.text, c.from, c.to))
            << StringToUtf8(c.text);
}

// A token, and a near miss sharing its first unit, at every place across the first blocks.
TEST(ReplaceAllText, TokenAtEveryOffset) {
    for (std::size_t at = 0; at <= 40; ++at) {
        for (std::size_t tail : {std::size_t{0}, std::size_t{1}, std::size_t{9}, std::size_t{30}}) {
            const String text = String(at, u'a') + u"{CLASS}" + String(tail, u'b') + u"{CLASs}";
            const String got = ReplaceAllText(text, u"{CLASS}", u"Invoices");
            EXPECT_EQ(got, String(at, u'a') + u"Invoices" + String(tail, u'b') + u"{CLASs}")
                << at << " " << tail;
        }
        const String missing = String(at, u'{');
        EXPECT_EQ(ReplaceAllText(missing, u"{CLASS}", u"x"), missing) << at;
    }
}

// The steps one after another, each by the plain library search.
String ReferenceChain(StringView text, const std::vector<TTextReplacement>& steps) {
    String out(text);
    for (const TTextReplacement& s : steps) out = Reference(out, s.from, s.to);
    return out;
}

String Appended(const String& prefix, StringView text, const std::vector<TTextReplacement>& steps) {
    String out = prefix;
    AppendReplaced(out, text, steps.data(), steps.size());
    return out;
}

// The same through a template split once: filled twice, with the values and with values that
// hold no placeholder unit, to show that the split keeps nothing of an earlier fill.
String Compiled(const String& prefix, StringView text, const std::vector<TTextReplacement>& steps) {
    std::vector<StringView> placeholders, values;
    for (const TTextReplacement& s : steps) {
        placeholders.push_back(s.from);
        values.push_back(s.to);
    }
    const TCompiledTemplate compiled(text, placeholders);
    String out = prefix;
    compiled.AppendTo(out, values.data(), values.size());
    String plain;
    compiled.AppendTo(plain, std::vector<StringView>(values.size(), u"-").data(), values.size());
    std::vector<TTextReplacement> plainSteps = steps;
    for (TTextReplacement& s : plainSteps) s.to = u"-";
    EXPECT_EQ(plain, ReferenceChain(text, plainSteps)) << StringToUtf8(String(text));
    return out;
}

TEST(AppendReplaced, TableOfChains) {
    struct Case {
        const char16_t* text;
        std::vector<TTextReplacement> steps;
    } cases[] = {
        {u"", {{u"{A}", u"x"}}},
        {u"no placeholder", {{u"{A}", u"x"}, {u"{B}", u"y"}}},
        {u"a{A}b{B}c{A}", {{u"{A}", u"Name"}, {u"{B}", u""}}},
        // A value holding a later placeholder is replaced again; an earlier one is not.
        {u"({A}) ({B})", {{u"{A}", u"<{B}>"}, {u"{B}", u"<{A}>"}}},
        // A value completing a later placeholder with the text before or after it.
        {u"{{A}B}", {{u"{A}", u"{"}, {u"{B}", u"!"}}},
        {u"{B{A}", {{u"{A}", u"}"}, {u"{B}", u"!"}}},
        {u"{B{A}}", {{u"{A}", u""}, {u"{B}", u"!"}}},
        {u"{{A}}", {{u"{A}", u"B"}, {u"{B}", u"!"}}},
        {u"x{{A}}", {{u"{A}", u"C"}, {u"{B}", u"!"}}},
        // Placeholders without braces, as the field templates use them.
        {u"new FieldClass(FieldIndex, \"FieldName\", \"FieldJSName\")",
         {{u"FieldIndex", u"3"},
          {u"FieldName", u"FieldJSName"},
          {u"FieldJSName", u"x"},
          {u"FieldClass", u"__Field"}}},
        {u"#FieldJSName", {{u"FieldJSName", u"aField"}, {u"FieldType", u"T"}}},
        {u"FieldFieldType", {{u"FieldJSName", u"a"}, {u"FieldType", u"T"}}},
        // Overlapping placeholders: the order of the steps decides.
        {u"FieldName", {{u"Name", u"N"}, {u"FieldName", u"F"}}},
        {u"FieldName", {{u"FieldName", u"F"}, {u"Name", u"N"}}},
        {u"aaaa", {{u"aa", u"b"}, {u"ab", u"c"}}},
        // Placeholders of one unit.
        {u"a-b-c", {{u"-", u"+"}, {u"b", u"-"}}},
        {u"a-b-c", {{u"b", u"-"}, {u"-", u"+"}}},
        {u"\u00E9{CLASS}\U0001F600{JSCLASS}", {{u"{CLASS}", u"Docs"}, {u"{JSCLASS}", u"D"}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Appended(u"head:", c.text, c.steps), u"head:" + ReferenceChain(c.text, c.steps))
            << StringToUtf8(c.text);
        EXPECT_EQ(Compiled(u"head:", c.text, c.steps), u"head:" + ReferenceChain(c.text, c.steps))
            << StringToUtf8(c.text);
    }
}

// Texts, placeholders and values drawn from a few units that make placeholders easily, in one
// pass and through a split template, against the steps one after another.
TEST(AppendReplaced, AgreesWithTheStepsOneAfterAnotherOnDrawnTexts) {
    std::mt19937 random(20261213);
    const char16_t units[] = {u'{', u'}', u'A', u'B', u'x'};
    auto draw = [&](std::size_t most) {
        String text(std::uniform_int_distribution<std::size_t>(0, most)(random), u' ');
        for (char16_t& u : text) u = units[std::uniform_int_distribution<int>(0, 4)(random)];
        return text;
    };
    const String placeholders[] = {u"{A}", u"{B}", u"{AB}", u"AB", u"{A", u"B}"};
    for (int round = 0; round < 100000; ++round) {
        std::vector<String> keep;
        std::vector<TTextReplacement> steps;
        const int count = std::uniform_int_distribution<int>(1, 3)(random);
        keep.reserve(2 * count);
        for (int i = 0; i < count; ++i) {
            keep.push_back(placeholders[std::uniform_int_distribution<int>(0, 5)(random)]);
            keep.push_back(draw(4));
            steps.push_back({keep[keep.size() - 2], keep.back()});
        }
        const String text = draw(24);
        const String expected = ReferenceChain(text, steps);
        ASSERT_EQ(Appended(u"", text, steps), expected) << StringToUtf8(text) << " round " << round;
        ASSERT_EQ(Compiled(u"", text, steps), expected) << StringToUtf8(text) << " round " << round;
    }
}

}  // namespace
}  // namespace qz
