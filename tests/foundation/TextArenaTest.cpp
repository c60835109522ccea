// Variants whose text a TTextArena keeps: every operation answers what the same variant holding
// its own String answers, copies own their text, and the text comes back unit for unit.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "Common/Foundation/Core/TextArena.h"
#include "Common/Foundation/Core/Variant.h"

namespace qz {
namespace {

// The little-endian byte pairs the binary form carries, written out unit by unit.
std::string LittleEndian(const String& text) {
    std::string bytes;
    for (char16_t c : text) {
        bytes.push_back(static_cast<char>(c & 0xFF));
        bytes.push_back(static_cast<char>(c >> 8));
    }
    return bytes;
}

// The ways a text reaches the arena: the binary form's byte pairs, or a UTF-16 text.
enum class Way { Bytes, Units };

void Assign(TTextArena& arena, Variant& v, TVarType code, const String& text,
            Way way = Way::Bytes) {
    if (way == Way::Units) {
        arena.Assign(v, code, StringView(text));
        return;
    }
    const std::string bytes = LittleEndian(text);
    arena.Assign(v, code, reinterpret_cast<const std::uint8_t*>(bytes.data()), text.size());
}

// Compares unit by unit, so that a lost NUL or a surrogate turned into U+FFFD shows.
void ExpectUnits(StringView got, const String& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i)
        ASSERT_EQ(static_cast<unsigned>(got[i]), static_cast<unsigned>(want[i])) << "unit " << i;
}

struct TextCase {
    const char* what;
    String text;
};

std::vector<TextCase> Cases() {
    String nul(u"a");
    nul.push_back(u'\0');
    nul += u"b";
    nul.push_back(u'\0');
    String big;
    for (int i = 0; i < 40000; ++i) big.push_back(static_cast<char16_t>(u'a' + i % 26));
    return {
        {"empty", String()},
        {"one unit", u"A"},
        {"seven units (a String's own room)", u"ABCDEFG"},
        {"eight units", u"Record A"},
        {"non-BMP pair", u"x\U0001F600y\U00010348"},
        {"lone surrogates kept as they are", String(u"\xD800z\xDFFF")},
        {"embedded NULs", nul},
        {"longer than a block's half (a block of its own)", big},
    };
}

TEST(TextArena, EveryReadingAnswersTheTextUnitForUnit) {
    for (const Way way : {Way::Bytes, Way::Units})
        for (const TVarType code : {varUString, varOleStr}) {
            for (const TextCase& c : Cases()) {
                SCOPED_TRACE(std::string(c.what) +
                             (code == varOleStr ? " / code 8" : " / code 258") +
                             (way == Way::Units ? " / from UTF-16" : " / from bytes"));
                TTextArena arena;
                Variant v;
                Assign(arena, v, code, c.text, way);
                const Variant owned =
                    code == varOleStr ? Variant::FromOleStr(c.text) : Variant(c.text);

                EXPECT_EQ(v.VarType(), code);
                EXPECT_TRUE(v.IsText());
                ExpectUnits(v.HeldTextView(), c.text);
                ExpectUnits(v.AsString(), c.text);
                EXPECT_EQ(VarToStr(v), c.text);
                EXPECT_TRUE(v == owned);
                EXPECT_TRUE(owned == v);
                EXPECT_EQ(v.ChangeType(varUString), Variant(c.text));

                // A copy owns its text: it outlives the arena.
                Variant copy(v);
                Variant assigned;
                assigned = v;
                v.Clear();
                arena.Clear();
                EXPECT_EQ(copy.VarType(), code);
                ExpectUnits(copy.HeldTextView(), c.text);
                ASSERT_NE(copy.HeldText(), nullptr);
                ExpectUnits(*copy.HeldText(), c.text);
                EXPECT_TRUE(assigned == owned);
            }
        }
}

TEST(TextArena, HeldTextGivesAnOwnedStringThatOutlivesTheArena) {
    for (const TextCase& c : Cases()) {
        SCOPED_TRACE(c.what);
        TTextArena arena;
        Variant v;
        Assign(arena, v, varUString, c.text);
        const String* held = v.HeldText();
        ASSERT_NE(held, nullptr);
        ExpectUnits(*held, c.text);
        // Asked again, the same String answers; the arena is no longer needed.
        EXPECT_EQ(v.HeldText(), held);
        arena.Clear();
        ExpectUnits(v.HeldTextView(), c.text);
        EXPECT_EQ(v, Variant(c.text));
    }
}

TEST(TextArena, ValuesThatAreNoPlainTextStayApart) {
    TTextArena arena;
    Variant a;
    Variant b;
    Assign(arena, a, varUString, u"same");
    Assign(arena, b, varOleStr, u"same");
    // Same text, different codes: different values, as for owned texts.
    EXPECT_FALSE(a == b);
    EXPECT_TRUE(a != Variant(u"other"));

    // The by-reference flag hides the text from the views but not from the conversions.
    a.SetByRef(true);
    EXPECT_EQ(a.HeldText(), nullptr);
    EXPECT_TRUE(a.HeldTextView().empty());
    EXPECT_EQ(a.AsString(), u"same");
    const Variant copy(a);
    EXPECT_EQ(copy.VarType(), varUString | varByRef);
    a.SetByRef(false);
    EXPECT_EQ(a.HeldTextView(), u"same");

    // Text that is a number converts like any other text.
    Variant n;
    Assign(arena, n, varUString, u"42");
    EXPECT_EQ(n.AsInt32(), 42);
}

TEST(TextArena, AssignReplacesWhateverTheVariantHeld) {
    TTextArena arena;
    Variant v(String(u"an owned text longer than a String's own room"));
    Assign(arena, v, varUString, u"first");
    EXPECT_EQ(v.HeldTextView(), u"first");
    Assign(arena, v, varOleStr, u"second");
    EXPECT_EQ(v.VarType(), varOleStr);
    EXPECT_EQ(v.HeldTextView(), u"second");
    // Moved variants keep pointing at the arena's copy.
    Variant moved(std::move(v));
    EXPECT_TRUE(v.IsEmpty());
    EXPECT_EQ(moved.HeldTextView(), u"second");
    Variant swapped;
    swapped.Swap(moved);
    EXPECT_EQ(swapped.HeldTextView(), u"second");
}

// ASCII bytes become one code unit each, at every length around the sixteen-byte steps.
TEST(TextArena, AsciiBytesWidenUnitForUnit) {
    std::string all;
    for (int c = 0; c < 128; ++c) all.push_back(static_cast<char>(c));
    for (std::size_t length = 0; length <= all.size(); ++length) {
        SCOPED_TRACE(length);
        const std::string ascii = all.substr(all.size() - length);
        TTextArena arena;
        Variant v(String(u"an owned text longer than a String's own room"));
        arena.AssignAscii(v, varUString, ascii);
        EXPECT_EQ(v.VarType(), varUString);
        String want;
        for (const char c : ascii) want.push_back(static_cast<char16_t>(c));
        ExpectUnits(v.HeldTextView(), want);
        EXPECT_EQ(v, Variant(want));
    }
}

// Swapped arenas keep every text: the variants now live on the other arena's blocks.
TEST(TextArena, SwappedArenasKeepTheirTexts) {
    TTextArena first;
    TTextArena second;
    Variant a;
    Variant b;
    first.AssignAscii(a, varUString, "kept by the first arena");
    second.Assign(b, varOleStr, StringView(u"kept by the second"));
    const std::size_t firstCapacity = first.Capacity();
    first.Swap(second);
    EXPECT_EQ(second.Capacity(), firstCapacity);
    // Texts added after the swap go to the blocks the arena took over.
    Variant c;
    second.AssignAscii(c, varUString, "added later");
    b.Clear();
    first.Clear();
    EXPECT_EQ(a.HeldTextView(), u"kept by the first arena");
    EXPECT_EQ(c.HeldTextView(), u"added later");
    a.Clear();
    c.Clear();
    second.Clear();
    EXPECT_EQ(second.Capacity(), 0u);
}

TEST(TextArena, ManyTextsAcrossBlocksEachComeBack) {
    TTextArena arena;
    std::vector<String> texts;
    std::vector<Variant> values(20000);
    for (std::size_t i = 0; i < values.size(); ++i) {
        String t;
        for (std::size_t k = 0; k < i % 301; ++k)
            t.push_back(static_cast<char16_t>(0x0100 + (i * 7 + k) % 0xD000));
        texts.push_back(t);
        Assign(arena, values[i], i % 2 ? varOleStr : varUString, t);
    }
    // More than the first block's 64 KiB: the texts span several blocks.
    EXPECT_GT(arena.Capacity(), std::size_t{1} << 20);
    for (std::size_t i = 0; i < values.size(); ++i) {
        SCOPED_TRACE(i);
        ExpectUnits(values[i].HeldTextView(), texts[i]);
    }
    values.clear();
    arena.Clear();
    EXPECT_EQ(arena.Capacity(), 0u);
}

}  // namespace
}  // namespace qz
