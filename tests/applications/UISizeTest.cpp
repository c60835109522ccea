// Sizes in pixels, characters and percent: parsing, arithmetic and the script form; margins.
#include <gtest/gtest.h>

#include "Client/Applications/UIMargins.h"
#include "Client/Applications/UISize.h"
#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/VarUtils.h"

namespace qz {
namespace {

// Characters is a double while the other two fields are 32-bit integers, so "not set" needs one
// sentinel for each type.
constexpr std::int32_t kUnset = TUISize::kUnset;
constexpr double kNoChars = TUISize::kUnsetCharacters;

// The raised message is compared whole, so a change to its wording, even by one character, has to
// be made here too.
const char16_t kInvalid[] =
    u"Warning: ViewSize value is invalid! Value must be like: 10 or 10px ot 10ch or 10%.";

TEST(UISize, FreshSizeHasNothingSet) {
    TUISize s;
    EXPECT_EQ(s.Pixels, kUnset);
    EXPECT_EQ(s.Characters, kNoChars);
    EXPECT_EQ(s.Procentage, kUnset);
    EXPECT_FALSE(s.PixelsAsString);
    EXPECT_TRUE(s.Get().IsNull());
}

TEST(UISize, ValidValues) {
    struct Case {
        Variant value;
        bool valid;
    } cases[] = {
        {Variant(10), true},        {Variant(10.7), true},       {Variant(u"10"), true},
        {Variant(u"10px"), true},   {Variant(u"10ch"), true},    {Variant(u"10%"), true},
        {Variant(u"2.5ch"), true},  {Variant(u"1,000px"), true}, {Variant(u"10PX"), false},
        {Variant(u"10 em"), false}, {Variant(u"abc"), false},    {Variant::Null(), false},
        {Variant(), false},         {Variant(u""), false},
    };
    // The unit is matched with its case, so "10px" passes and "10PX" does not, and a comma inside
    // the number is accepted, as in "1,000px". A failing row prints the length of the value's
    // text, not the text itself.
    for (const Case& c : cases)
        EXPECT_EQ(TUISize::IsValidValue(c.value), c.valid) << V2Str(c.value).size();
}

TEST(UISize, SetRecomputesAllThreeFromOneValue) {
    struct Case {
        Variant value;
        std::int32_t pixels;
        bool asString;
        double chars;
        std::int32_t percent;
    } cases[] = {
        {Variant(10), 10, false, kNoChars, kUnset},
        {Variant(10.7), 10, false, kNoChars, kUnset},
        {Variant(u"10"), 10, false, kNoChars, kUnset},
        {Variant(u"10px"), 10, true, kNoChars, kUnset},
        {Variant(u"10ch"), kUnset, false, 10.0, kUnset},
        {Variant(u"2.5ch"), kUnset, false, 2.5, kUnset},
        {Variant(u"10%"), kUnset, false, kNoChars, 10},
        // Numbers that do not fit the unit's type keep that unit's (unset) previous value.
        {Variant(u"10.7"), kUnset, false, kNoChars, kUnset},
        {Variant(u"1.5%"), kUnset, false, kNoChars, kUnset},
    };
    // Each row starts from a fresh size, so a number that cannot be stored leaves the sentinel in
    // place. The number 10.7 is cut to 10, whereas the text "10.7" is let through by validation
    // but is no whole number, so Pixels stays unset.
    for (const Case& c : cases) {
        TUISize s;
        s.Set(c.value);
        EXPECT_EQ(s.Pixels, c.pixels) << V2Str(c.value).size();
        EXPECT_EQ(s.PixelsAsString, c.asString);
        EXPECT_EQ(s.Characters, c.chars);
        EXPECT_EQ(s.Procentage, c.percent);
    }
}

TEST(UISize, AnUnparsableNumberOfTheSameUnitKeepsThePreviousValue) {
    TUISize s;
    s.Set(Variant(u"20"));
    // The text counts as pixels again but cannot be stored, so the earlier 20 is neither cleared
    // nor replaced by 10.
    s.Set(Variant(u"10.7"));
    EXPECT_EQ(s.Pixels, 20);
    s.Set(Variant(u"30%"));
    s.Set(Variant(u"1.5%"));
    EXPECT_EQ(s.Procentage, 30);
    // Switching unit clears the others.
    s.Set(Variant(u"3ch"));
    EXPECT_EQ(s.Procentage, kUnset);
    EXPECT_EQ(s.Characters, 3.0);
}

TEST(UISize, AnInvalidValueRaisesAndChangesNothing) {
    for (const Variant& bad : {Variant(u"10PX"), Variant::Null(), Variant(), Variant(u"x")}) {
        TUISize s;
        // Starting from "12px" instead of 12 sets the number and the text flag together, so a Set
        // that touched either one before validating would show up below.
        s.Set(Variant(u"12px"));
        try {
            s.Set(bad);
            FAIL() << "accepted an invalid size";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), kInvalid);
        }
        EXPECT_EQ(s.Pixels, 12);
        EXPECT_TRUE(s.PixelsAsString);
    }
}

TEST(UISize, PixelsFromPercentAndCharacters) {
    struct Case {
        const char16_t* value;
        std::int32_t parent;
        std::int32_t charSize;
        std::int32_t pixels;
        double pixelsF;
    } cases[] = {
        {u"25%", 200, 8, 50, 50.0},  {u"25%", -200, 8, -50, -50.0}, {u"25%", 199, 8, 49, 49.75},
        {u"2.5ch", 0, 7, 18, 17.5},  {u"1.5ch", 0, 7, 10, 10.5},    {u"0.5ch", 0, 5, 2, 2.5},
        {u"10px", 500, 9, 10, 10.0}, {u"10", 500, 9, 10, 10.0},
    };
    // Percentages truncate, while characters round with halves going to the even number. 25% of
    // 199 is 49.75 and gives 49; 2.5 characters of 7 are 17.5 and give 18, but 1.5 of 7 are 10.5
    // and give 10, and 0.5 of 5 are 2.5 and give 2.
    for (const Case& c : cases) {
        TUISize s;
        s.Set(Variant(c.value));
        EXPECT_EQ(s.GetF(c.parent, c.charSize), c.pixelsF) << String(c.value).size();
        EXPECT_EQ(s.Get(c.parent, c.charSize), c.pixels);
        EXPECT_EQ(s.Pixels, c.pixels);  // kept
        // The static forms take the value and the two measures in one call and must agree with Set
        // followed by the member calls.
        EXPECT_EQ(TUISize::Get(Variant(c.value), c.parent, c.charSize), c.pixels);
        EXPECT_EQ(TUISize::GetF(Variant(c.value), c.parent, c.charSize), c.pixelsF);
    }
}

TEST(UISize, PixelsWithoutAnythingSetStayUnset) {
    TUISize s;
    // With no unit set there is nothing to scale, so the sentinel comes out instead of 0 and a
    // caller has to check for it before using the result as a length.
    EXPECT_EQ(s.Get(100, 8), kUnset);
}

TEST(UISize, ScriptForm) {
    struct Case {
        Variant value;
        Variant form;
    } cases[] = {
        {Variant(10), Variant(10)},           {Variant(u"10"), Variant(10)},
        {Variant(u"10px"), Variant(u"10px")}, {Variant(u"10%"), Variant(u"10%")},
        {Variant(u"3ch"), Variant(u"3ch")},   {Variant(u"2.4ch"), Variant(u"2ch")},
        {Variant(u"10.7"), Variant::Null()},
    };
    // The form follows the unit that was stored: the text "10" comes back as the number 10, while
    // "10px" stays text because PixelsAsString is set. Characters are written as a whole number,
    // so "2.4ch" gives "2ch", and the text "10.7" stored nothing and gives null.
    for (const Case& c : cases) {
        TUISize s;
        s.Set(c.value);
        Variant form = s.Get();
        EXPECT_TRUE(TVarUtils::IsSame(form, c.form))
            << V2Str(c.value).size() << " gave " << V2Str(form).size();
    }
}

TEST(UIMargins, UnsetSidesReadZeroAndSettersTakeEveryUnit) {
    auto m = Make<TUIMargins>();
    // A bare TUISize reads as null when unset; a margin side gives 0 in that case.
    EXPECT_TRUE(TVarUtils::IsSame(m->GetLeft(), Variant(0)));
    EXPECT_TRUE(TVarUtils::IsSame(m->GetBottom(), Variant(0)));
    m->SetLeft(Variant(u"5px"));
    m->SetTop(Variant(7));
    m->SetRight(Variant(u"10%"));
    m->SetBottom(Variant(u"2ch"));
    EXPECT_TRUE(TVarUtils::IsSame(m->GetLeft(), Variant(u"5px")));
    EXPECT_TRUE(TVarUtils::IsSame(m->GetTop(), Variant(7)));
    EXPECT_TRUE(TVarUtils::IsSame(m->GetRight(), Variant(u"10%")));
    EXPECT_TRUE(TVarUtils::IsSame(m->GetBottom(), Variant(u"2ch")));
    // 10% of 300 is 30; the character size of 8 plays no part in a percentage.
    EXPECT_EQ(m->_Right().Get(300, 8), 30);
    EXPECT_THROW(m->SetLeft(Variant::Null()), Exception);
    EXPECT_TRUE(TVarUtils::IsSame(m->GetLeft(), Variant(u"5px")));
}

TEST(UIMargins, AssignCopiesSidesAndNoneChangesNothing) {
    auto a = Make<TUIMargins>();
    a->SetLeft(Variant(3));
    a->SetBottom(Variant(u"4%"));
    auto b = Make<TUIMargins>();
    b->SetTop(Variant(9));
    // Assign replaces all the sides instead of merging: the Top of 9 is overwritten by the unset
    // Top of the source and then reads 0.
    b->Assign(a.get());
    EXPECT_TRUE(TVarUtils::IsSame(b->GetLeft(), Variant(3)));
    EXPECT_TRUE(TVarUtils::IsSame(b->GetTop(), Variant(0)));
    EXPECT_TRUE(TVarUtils::IsSame(b->GetBottom(), Variant(u"4%")));
    b->Assign(nullptr);
    EXPECT_TRUE(TVarUtils::IsSame(b->GetLeft(), Variant(3)));
}

TEST(UIMargins, EmptyIsSharedAndUnset) {
    TUIMargins* e = TUIMargins::Empty();
    ASSERT_NE(e, nullptr);
    // Both calls give the same object, so a side set on it would be seen by everyone who holds it.
    EXPECT_EQ(e, TUIMargins::Empty());
    EXPECT_FALSE(e->_Left().HasPixels());
    EXPECT_EQ(e->js_context(), nullptr);
}

TEST(UIMargins, PublishedSides) {
    std::vector<String> names;
    for (const PropInfo& p : TUIMargins::StaticClassInfo().Props) names.push_back(p.Name);
    // The vectors are compared in order, so reordering the published properties fails as surely as
    // dropping one.
    EXPECT_EQ(names, (std::vector<String>{u"Left", u"Top", u"Right", u"Bottom"}));
}

}  // namespace
}  // namespace qz
