// Fonts and font styles: defaults, copying, the object-literal text and reading a style from a
// script object.
#include <gtest/gtest.h>

#include "Client/Applications/UIAttributeValue.h"
#include "Client/Applications/UIFont.h"
#include "Client/Engine/Binding/v8Arg.h"
#include "Common/Foundation/Core/VarUtils.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/engine/ValueTestSupport.h"

namespace qz {
namespace {

// The flags go in the order bold, italic, underline, strikeout, the same as b, i, u, k in the case
// tables below. All four are written on each call, so no flag from an earlier call survives.
void SetFlags(TUIFontStyle& s, bool b, bool i, bool u, bool k) {
    s.SetBold(b);
    s.SetItalic(i);
    s.SetUnderline(u);
    s.SetStrikeout(k);
}

TEST(UIFont, Defaults) {
    auto f = Make<TUIFont>();
    EXPECT_EQ(f->GetName(), u"Tahoma");
    EXPECT_EQ(f->GetSize(), 10);
    // StoredStyle only reports what the font holds, while GetStyle makes the style on first use.
    // This check must therefore come before the first GetStyle call.
    EXPECT_EQ(f->StoredStyle(), nullptr);
    Ref<TUIFontStyle> s = f->GetStyle();
    ASSERT_TRUE(s);
    EXPECT_EQ(f->GetStyle(), s);  // made once
    EXPECT_FALSE(s->GetBold() || s->GetItalic() || s->GetUnderline() || s->GetStrikeout());
}

TEST(UIFont, SetStyleCopiesFlagsAndNoneDropsTheStyle) {
    auto f = Make<TUIFont>();
    auto given = Make<TUIFontStyle>();
    SetFlags(*given, true, false, true, false);
    f->SetStyle(given.get());
    EXPECT_NE(f->StoredStyle(), given.get());  // copied, not shared
    EXPECT_TRUE(f->GetStyle()->GetBold());
    EXPECT_TRUE(f->GetStyle()->GetUnderline());
    given->SetItalic(true);
    EXPECT_FALSE(f->GetStyle()->GetItalic());
    // None drops the stored object. The last line then goes through GetStyle, which makes a new
    // style, so the bold flag copied earlier is gone.
    f->SetStyle(nullptr);
    EXPECT_EQ(f->StoredStyle(), nullptr);
    EXPECT_FALSE(f->GetStyle()->GetBold());
}

TEST(UIFont, AssignCopiesAndNoneResets) {
    auto src = Make<TUIFont>();
    src->SetName(u"Arial");
    src->SetSize(14);
    SetFlags(*src->GetStyle(), false, true, false, true);
    auto dst = Make<TUIFont>();
    dst->Assign(src.get());
    EXPECT_EQ(dst->GetName(), u"Arial");
    EXPECT_EQ(dst->GetSize(), 14);
    EXPECT_TRUE(dst->GetStyle()->GetItalic());
    EXPECT_TRUE(dst->GetStyle()->GetStrikeout());
    EXPECT_NE(dst->GetStyle(), src->GetStyle());

    auto plain = Make<TUIFont>();  // no style object: the copy drops its own
    // At this point dst still holds a style with italic and strikeout set. Nothing has called
    // GetStyle on plain, so it has no style to copy and dst ends with none.
    dst->Assign(plain.get());
    EXPECT_EQ(dst->StoredStyle(), nullptr);

    // Each property is first moved off its default, so that the reset shows in all three: Courier
    // goes back to Tahoma, 8 to 10, and the style object is dropped.
    dst->SetName(u"Courier");
    dst->SetSize(8);
    SetFlags(*dst->GetStyle(), true, true, true, true);
    dst->Assign(nullptr);
    EXPECT_EQ(dst->GetName(), u"Tahoma");
    EXPECT_EQ(dst->GetSize(), 10);
    EXPECT_EQ(dst->StoredStyle(), nullptr);
}

TEST(UIFontStyle, AssignCopiesOrClears) {
    auto a = Make<TUIFontStyle>();
    SetFlags(*a, true, true, false, true);
    auto b = Make<TUIFontStyle>();
    b->Assign(a.get());
    EXPECT_TRUE(b->GetBold() && b->GetItalic() && !b->GetUnderline() && b->GetStrikeout());
    // None clears the flags inside the existing style object. This differs from a font's Assign,
    // where none also drops the style object.
    b->Assign(nullptr);
    EXPECT_FALSE(b->GetBold() || b->GetItalic() || b->GetUnderline() || b->GetStrikeout());
}

// The text lists name, size and style in that order and leaves out what equals the default. The
// name is compared without regard to case, so TAHOMA gives nothing. An empty name and a size of 0
// are left out too, but -3 is written. In the style part only the set flags appear, and strikeout
// is spelled strikethrough.
TEST(UIFont, JavascriptProperties) {
    struct Case {
        const char16_t* name;
        std::int32_t size;
        bool b, i, u, k;
        const char16_t* text;
    } cases[] = {
        {u"Tahoma", 10, false, false, false, false, u""},
        {u"TAHOMA", 10, false, false, false, false, u""},
        {u"", 0, false, false, false, false, u""},
        {u"Arial", 12, true, false, true, false,
         u"name: 'Arial', size: 12, style: { bold: true, underline: true }"},
        // A quote is escaped so that the literal reads back as the name.
        {u"O'Hara", 10, false, false, false, false, u"name: 'O\\'Hara'"},
        {u"A\\B", 10, false, false, false, false, u"name: 'A\\\\B'"},
        {u"Tahoma", 9, false, false, false, false, u"size: 9"},
        {u"Tahoma", 10, true, true, true, true,
         u"style: { bold: true, italic: true, underline: true, strikethrough: true }"},
        {u"Tahoma", -3, false, false, false, true, u"size: -3, style: { strikethrough: true }"},
    };
    for (const Case& c : cases) {
        auto f = Make<TUIFont>();
        f->SetName(c.name);
        f->SetSize(c.size);
        // GetStyle makes a style even for the rows with no flag set, so those rows also show that
        // a style with all flags off adds nothing to the text.
        SetFlags(*f->GetStyle(), c.b, c.i, c.u, c.k);
        EXPECT_EQ(f->JavascriptProperites(), c.text);
    }
}

// Asking for the text has a side effect: the font gets a style object even when the text is empty.
// After this call a non-null StoredStyle does not mean that somebody set a style.
TEST(UIFont, JavascriptPropertiesMakesTheStyle) {
    auto f = Make<TUIFont>();
    EXPECT_EQ(f->JavascriptProperites(), u"");
    EXPECT_NE(f->StoredStyle(), nullptr);
}

TEST(UIFont, PublishedProperties) {
    std::vector<String> font, style;
    for (const PropInfo& p : TUIFont::StaticClassInfo().Props) font.push_back(p.Name);
    for (const PropInfo& p : TUIFontStyle::StaticClassInfo().Props) style.push_back(p.Name);
    // The vectors are compared by position, so the order of the published properties counts as
    // well as their names.
    EXPECT_EQ(font, (std::vector<String>{u"Name", u"Size", u"Style"}));
    auto f = Make<TUIFont>();
    const PropInfo* published = TUIFont::StaticClassInfo().FindProp(u"Style");
    ASSERT_NE(published, nullptr);
    // The published getter must give the very object that GetStyle returns, not a copy, or script
    // writes to its flags would miss the font.
    EXPECT_EQ(published->Get(*f).AsObject(), static_cast<TObject*>(f->GetStyle().get()));
    EXPECT_EQ(style, (std::vector<String>{u"Bold", u"Italic", u"Underline", u"Strikeout"}));
}

class FontStyleFromScript : public ::testing::Test {
  protected:
    // The session uses the host's script context, the same one Eval runs code in. The host is
    // declared first, so it is destroyed after the session that points into it.
    FontStyleFromScript() { session._js_context = host.context.get(); }
    Variant Eval(const String& code) { return test::EvalAs<Variant>(host.context.get(), code); }

    test::TScriptHost host;
    TSessionBase session;
};

// An object with none of the known keys is refused, as {} is. The key is strikethrough, matching
// the text a font writes, so {strikeout: true} is refused as well. The string 'true' sets a flag
// just as the boolean does.
TEST_F(FontStyleFromScript, ScriptObjectsGiveNewStyles) {
    struct Case {
        const char16_t* code;
        bool isStyle;
        bool b, i, u, k;
    } cases[] = {
        {u"({italic: true})", true, false, true, false, false},
        {u"({bold: true, strikethrough: 'true', underline: false})", true, true, false, false,
         true},
        {u"({strikeout: true})", false, false, false, false, false},
        {u"({})", false, false, false, false, false},
        {u"42", false, false, false, false, false},
        {u"'bold'", false, false, false, false, false},
        {u"null", false, false, false, false, false},
    };
    for (const Case& c : cases) {
        // The reference starts empty for each row, so a refused value can be seen to leave it
        // empty.
        Ref<TUIFontStyle> style;
        EXPECT_EQ(TUIFontStyle::IsFontStyleObject(&session, Eval(c.code), style), c.isStyle)
            << String(c.code).size();
        if (!c.isStyle) {
            EXPECT_FALSE(style);
            continue;
        }
        ASSERT_TRUE(style);
        EXPECT_EQ(style->js_context(), host.context.get());
        EXPECT_EQ(style->GetBold(), c.b);
        EXPECT_EQ(style->GetItalic(), c.i);
        EXPECT_EQ(style->GetUnderline(), c.u);
        EXPECT_EQ(style->GetStrikeout(), c.k);
    }
}

TEST_F(FontStyleFromScript, NativeStylesAreTakenAsTheyAre) {
    auto native = Make<TUIFontStyle>();
    native->SetBold(true);
    Ref<TUIFontStyle> style;
    EXPECT_TRUE(TUIFontStyle::IsFontStyleObject(&session, native->AsVariant(), style));
    // A native style comes back as the same object, so writes through the result change the
    // original. Only script objects lead to a new style.
    EXPECT_EQ(style, native);
    auto font = Make<TUIFont>();
    EXPECT_FALSE(TUIFontStyle::IsFontStyleObject(&session, font->AsVariant(), style));
}

// The default entry takes index 0, so n fonts give n + 1 entries and font i sits at i + 1. All
// leading at signs go, so @@Twice becomes Twice, while the one inside Mid@dle stays.
TEST(FontNameChoices, DefaultFirstThenTheFontsWithoutLeadingAtSigns) {
    const struct {
        std::vector<String> fonts;
        std::vector<std::pair<String, String>> expected;  // value, label after the default
    } cases[] = {
        {{}, {}},
        {{u"Arial", u"@MS Gothic", u"@@Twice", u"Mid@dle"},
         {{u"Arial", u"Arial"},
          {u"MS Gothic", u"MS Gothic"},
          {u"Twice", u"Twice"},
          {u"Mid@dle", u"Mid@dle"}}},
        // The removal may make duplicates; they stay.
        {{u"Gothic", u"@Gothic"}, {{u"Gothic", u"Gothic"}, {u"Gothic", u"Gothic"}}},
    };
    for (const auto& c : cases) {
        Ref<TUIAttributeValues> values = FontNameChoices(c.fonts);
        ASSERT_EQ(values->Count(), static_cast<std::int32_t>(c.expected.size()) + 1);
        EXPECT_EQ(V2Str(values->Get(0)->GetValue()), u"");
        EXPECT_EQ(values->Get(0)->GetLabel(), u"Default(Parent Font)");
        for (std::size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_EQ(V2Str(values->Get(static_cast<std::int32_t>(i) + 1)->GetValue()),
                      c.expected[i].first);
            EXPECT_EQ(values->Get(static_cast<std::int32_t>(i) + 1)->GetLabel(),
                      c.expected[i].second);
        }
    }
    // Built once per process: a later font list changes nothing.
    Ref<TUIAttributeValues> once = ProcessFontNameChoices({u"@First"});
    EXPECT_EQ(ProcessFontNameChoices({u"Other", u"More"}), once);
    // The first call in the process fixes the list, so this test relies on no earlier call having
    // been made. The default entry and First make two; Other and More are ignored.
    ASSERT_EQ(once->Count(), 2);
    EXPECT_EQ(once->Get(1)->GetLabel(), u"First");
}

}  // namespace
}  // namespace qz
