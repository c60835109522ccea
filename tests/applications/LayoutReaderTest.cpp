// The layout readers: script objects and arrays as the layout constructors receive them.
#include <gtest/gtest.h>

#include "Client/Applications/ClientLayers.h"
#include "Client/Applications/UIAttributeKinds.h"
#include "Client/Engine/Binding/v8ClassTemplateT.h"
#include "Client/Engine/Binding/v8Context.h"
#include "Client/Engine/Binding/v8Engine.h"
#include "Client/Records/DataClass.h"
#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/VarUtils.h"
#include "tests/engine/ValueTestSupport.h"

namespace qz {
namespace {

// Evaluates short layout literals in a script context and checks what the layout readers make of
// them: attributes and their kinds, value lists, fonts, margins and nested lists. Tests go either
// through Read, which keeps the script value in `held` and returns an empty reference when the
// reader does not recognise it, or straight to a reader with the fixture's session. That session
// has a raw pointer to the context, which therefore has to exist before anything is read. The last
// two tests write a layout as script and read it back, and compare the installed record-layer
// reader with the list reader.
class LayoutReader : public ::testing::Test {
  protected:
    void SetUp() override {
        engine = Make<Tv8Engine>();
        engine->AddClass<TUIAttribute>(u"Attribute").New();
        engine->AddClass<TUIAttributes>(u"Attributes").New();
        engine->ExportClasses();
        context = engine->NewContext(false, [](Tv8ErrorData*) {});
        // The session is a plain member that never logs in, so its context is set by hand; the
        // readers are given no other context than the one reached through it.
        session._js_context = context.get();
    }
    void TearDown() override {
        held = Variant();  // script values go before their context
        context.reset();
        engine.reset();
    }
    Variant Eval(const String& code) {
        // The parentheses make a literal such as `{}` an object and let a bare `function (...)
        // {...}` be evaluated as a value.
        return test::EvalAs<Variant>(context.get(), u"(" + code + u")");
    }
    Ref<TUIAttribute> Read(const String& code) {
        Ref<TUIAttribute> a;
        // Kept in the fixture so the script value is still there while the test looks at the
        // attribute; each Read replaces the one before.
        held = Eval(code);
        // A value that is not recognised gives an empty reference, but a refusal by exception, as
        // for an unknown kind, passes through to the test.
        if (!TUIAttribute::IsAttributeObject(&session, held, a)) return Ref<TUIAttribute>();
        return a;
    }

    std::unique_ptr<Tv8Engine> engine;
    std::unique_ptr<Tv8Context> context;
    TSessionBase session;
    Variant held;
};

TEST_F(LayoutReader, RecognisedKeys) {
    // One recognised key, such as `hint`, `name` or `pages`, is enough. Keys like `kind`, `width`
    // or `format` are read once an object is accepted but do not make it an attribute by
    // themselves, so five of them together are still refused.
    struct Case {
        const char16_t* code;
        bool accepted;
    } cases[] = {
        {u"{width: 10, height: 20}", false},
        {u"{kind: 0, defaultValue: 1, expanded: true, data: 1, format: 'x'}", false},
        {u"{}", false},
        {u"{hint: 'h'}", true},
        {u"{name: 'n'}", true},
        {u"{pages: []}", true},
        {u"42", false},
        {u"'text'", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(static_cast<bool>(Read(c.code)), c.accepted) << String(c.code).size();
}

TEST_F(LayoutReader, NativesAreTakenAsTheyAre) {
    auto native = Make<TUIAttributePanel>();
    Ref<TUIAttribute> a;
    EXPECT_TRUE(TUIAttribute::IsAttributeObject(&session, native->AsVariant(), a));
    // The same object comes back, not a copy, so changes made through either reference are seen by
    // both.
    EXPECT_EQ(a.get(), native.get());
    Ref<TUIAttributeButton> b;
    // A native object of another class is refused when a certain class is asked for: a panel is
    // not converted to a button.
    EXPECT_FALSE(TUIAttribute::IsKindObject(&session, native->AsVariant(), b));
}

TEST_F(LayoutReader, KindSelectsTheClass) {
    auto a = Read(u"{kind: 1, name: 'p'}");
    ASSERT_TRUE(a);
    auto* panel = dynamic_cast<TUIAttributePanel*>(a.get());
    ASSERT_NE(panel, nullptr);
    // Neither key was given, so header and border are on by default; a layout has to switch them
    // off explicitly.
    EXPECT_TRUE(panel->GetHeader());
    EXPECT_TRUE(panel->GetBorder());
    EXPECT_EQ(a->js_context(), context.get());
    try {
        // An unknown number throws, while a value that is no attribute at all only makes the
        // reader answer false. Callers have to expect both.
        Read(u"{kind: 7, name: 'x'}");
        ADD_FAILURE() << "accepted kind 7";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), u"Attribute's 'kind' property type is invalid.");
    }
    // A text kind is no kind: the reader's own class.
    auto plain = Read(u"{kind: '1', name: 'x'}");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->GetKind(), akField);

    held = Eval(u"{}");
    Ref<TUIAttributePanel> empty;
    // IsAttributeObject refuses the same `{}`, as it has nothing to recognise it by. Here the
    // caller has already fixed the class, so an empty object is a panel with its defaults.
    ASSERT_TRUE(TUIAttribute::IsKindObject(&session, held, empty));
    EXPECT_TRUE(empty->GetHeader());
    EXPECT_TRUE(empty->GetBorder());
}

TEST_F(LayoutReader, PlainProperties) {
    auto a = Read(
        u"{name: 'amount', label: 'Amount', hint: 'h', alignment: 1, readOnly: true, "
        u"visible: false, enabled: false, background: 'Red', width: '10ch', labelWidth: 80, "
        u"format: '0.00', formatEdit: '0', expanded: true, margins: 5, "
        u"font: {name: 'Arial', size: 12, style: {bold: true}}}");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->GetName(), u"amount");
    EXPECT_EQ(a->GetLabel(), u"Amount");
    EXPECT_TRUE(a->GetShowLabel());
    EXPECT_EQ(a->GetType(), dtVarString);  // no type, value or values: 13
    EXPECT_EQ(a->GetHint(), u"h");
    EXPECT_EQ(a->GetAlignment(), 1);
    EXPECT_TRUE(a->GetReadOnly());
    EXPECT_FALSE(a->GetVisible());
    EXPECT_FALSE(a->GetEnabled());
    EXPECT_EQ(a->GetBackground(), u"Red");
    // A width with a unit stays the text it was given, while the plain number below stays a
    // number.
    EXPECT_EQ(V2Str(a->GetWidth()), u"10ch");
    EXPECT_EQ(V2Int(a->GetLabelWidth()), 80);
    EXPECT_EQ(a->GetFormatDisplay(), u"0.00");
    EXPECT_EQ(a->GetFormatEdit(), u"0");
    EXPECT_TRUE(a->GetExpanded());
    // `margins` was the bare number 5 and named no side, yet the bottom margin reads 5.
    EXPECT_TRUE(TVarUtils::IsSame(a->GetMargins()->GetBottom(), Variant(5)));
    EXPECT_EQ(a->GetFont()->GetName(), u"Arial");
    EXPECT_EQ(a->GetFont()->GetSize(), 12);
    EXPECT_TRUE(a->GetFont()->GetStyle()->GetBold());
}

// The label text and its visibility are separate: `false` hides the label but is still stored as
// the text "False", and an empty string is shown although it has nothing to show. Leaving the key
// out hides it with an empty text.
TEST_F(LayoutReader, LabelShownOnlyForTextsOrTrue) {
    struct Case {
        const char16_t* code;
        bool shown;
        const char16_t* label;
    } cases[] = {
        {u"{name: 'a'}", false, u""},
        {u"{name: 'a', label: false}", false, u"False"},
        {u"{name: 'a', label: true}", true, u"True"},
        {u"{name: 'a', label: ''}", true, u""},
    };
    for (const Case& c : cases) {
        auto a = Read(c.code);
        ASSERT_TRUE(a);
        EXPECT_EQ(a->GetShowLabel(), c.shown) << String(c.code).size();
        EXPECT_EQ(a->GetLabel(), c.label);
    }
}

// An explicit type other than 0 wins, then the value, then the first possible value that can be
// read. In the first row the bare 5 is skipped and 'x' decides, so the later {value: 3} has no
// say; without any readable value the type is dtVarString. A Date as the only possible value gives
// dtSpec.
TEST_F(LayoutReader, TypeFromValueOrFirstPossibleValue) {
    struct Case {
        const char16_t* code;
        TFieldDataType type;
    } cases[] = {
        {u"{name: 'a', values: [5, 'x', {value: 3}]}", dtVarString},  // first accepted: 'x'
        {u"{name: 'a', values: [{value: 3}]}", dtInteger},
        {u"{name: 'a', values: []}", dtVarString},
        {u"{name: 'a', value: true}", dtBoolean},
        // A value wins over the possible values.
        {u"{name: 'a', value: 2.5, values: [{value: 'x'}]}",
         TAttribute::TypeFromVariant(Variant(2.5))},
        {u"{name: 'a', type: 16}", dtMemo},
        // Without a type the attribute takes the one of what it stores, a function included.
        {u"{name: 'a', type: 0, value: 7}", dtInteger},
        {u"{name: 'a', type: 0}", dtSpec},
        {u"{name: 'a', type: 0, value: () => 7}", dtObject},
        {u"{name: 'a', value: () => 7, values: [{value: new Date(0)}]}", dtObject},
        {u"{name: 'a', values: [{value: new Date(0)}]}", dtSpec},
    };
    for (const Case& c : cases) {
        auto a = Read(c.code);
        ASSERT_TRUE(a);
        EXPECT_EQ(a->GetType(), c.type) << StringToUtf8(c.code);
    }
}

TEST_F(LayoutReader, ValueFunctionIsStoredAndAsked) {
    auto a = Read(u"{name: 'a', value: () => 'computed'}");
    ASSERT_TRUE(a);
    ASSERT_NE(a->GetValueGetter(), nullptr);
    // Value() hands out the stored function itself, while GetValue() below calls it and returns
    // the result; code that needs the computed value must use the latter.
    EXPECT_EQ(TTypeHelper::VariantAsObject<Tv8Callable>(a->Value()), a->GetValueGetter());
    EXPECT_EQ(V2Str(a->GetValue()), u"computed");
}

TEST_F(LayoutReader, PossibleValuesArraysSkipWhatTheyCannotRead) {
    held = Eval(u"['one', 2, {value: 3, label: 'three', icon: 'i'}, {label: 'no value'}]");
    Ref<TUIAttributeValues> values;
    ASSERT_TRUE(TUIAttributeValues::IsAttributeValuesObject(&session, held, values));
    // Four entries go in and two come out: the bare number 2 and the object without `value` are
    // dropped. The rest close up, so {value: 3} moves from script index 2 to index 1, unlike
    // command lists, which keep a gap.
    ASSERT_EQ(values->Count(), 2);
    EXPECT_EQ(V2Str(values->Get(0)->GetValue()), u"one");
    EXPECT_EQ(V2Int(values->Get(1)->GetValue()), 3);
    EXPECT_EQ(values->Get(1)->GetLabel(), u"three");
    EXPECT_EQ(values->Get(1)->GetIcon(), u"i");
    EXPECT_FALSE(TUIAttributeValues::IsAttributeValuesObject(&session, Variant(1), values));

    Ref<TUIDesignPropertyValue> design;
    held = Eval(u"{value: 0, label: 'Binary', identifier: 'ImageKind.Binary'}");
    ASSERT_TRUE(TUIDesignPropertyValue::IsDesignPropertyValueObject(&session, held, design));
    EXPECT_EQ(design->GetJSIdentifier(), u"ImageKind.Binary");
    held = Eval(u"{value: 0}");
    // A value alone is not enough for a design property value, though it is for an ordinary
    // possible value.
    EXPECT_FALSE(TUIDesignPropertyValue::IsDesignPropertyValueObject(&session, held, design));
}

TEST_F(LayoutReader, ListsAndSheets) {
    held = Eval(
        u"(() => { const p1 = {name: 'p1'}; return {kind: 2, name: 's', "
        u"pages: [p1, {name: 'p2'}, 7, {name: 'p3'}], activePageIndex: 2}; })()");
    Ref<TUIAttribute> a;
    ASSERT_TRUE(TUIAttribute::IsAttributeObject(&session, held, a));
    auto* sheet = dynamic_cast<TUIAttributeSheet*>(a.get());
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(sheet->GetAttributes());
    // The 7 is skipped, so p3 moves from script index 3 to 2 and `activePageIndex: 2` points at
    // the last page.
    EXPECT_EQ(sheet->GetAttributes()->Count(), 3);
    EXPECT_EQ(sheet->GetActivePage(), 2);
    // Reading the list also links each way: the first page knows the sheet it belongs to.
    EXPECT_EQ(sheet->GetAttributes()->Element(0)->GetParentAttribute(), sheet);

    // The active page given as one of the page objects.
    auto second = Make<TUIAttribute>(u"second", Variant());
    auto pages = Make<TUIAttributes>(std::vector<Ref<TUIAttribute>>{
        Make<TUIAttribute>(u"first", Variant()), second, Make<TUIAttribute>(u"third", Variant())});
    // Native objects cannot be written inside a script literal, so a script function receives them
    // as arguments and returns a layout object that holds them.
    auto give = Eval(
        u"function (pages, page) { return {kind: 2, pages: pages, activePageIndex: "
        u"page}; }");
    auto* f = TTypeHelper::VariantAsObject<Tv8Callable>(give);
    ASSERT_NE(f, nullptr);
    held = f->CallAsFunction<Variant>(nullptr, pages->AsVariant(), second->AsVariant());
    ASSERT_TRUE(TUIAttribute::IsAttributeObject(&session, held, a));
    // The native list is taken over as the same object, not rebuilt, and that is what lets the
    // page object be found in it.
    EXPECT_EQ(a->GetAttributes(), pages);
    // `activePageIndex` was given the page object here; it is looked up in the list and becomes
    // its index, 1 for the second of three pages.
    EXPECT_EQ(dynamic_cast<TUIAttributeSheet*>(a.get())->GetActivePage(), 1);

    Ref<TUIAttributes> list;
    EXPECT_TRUE(TUIAttributes::IsAttributesObject(&session, Eval(u"[]"), list));
    // An empty array is a valid, empty list, so callers have to tell it from a refusal by the
    // return value and not by the count.
    EXPECT_EQ(list->Count(), 0);
    EXPECT_FALSE(TUIAttributes::IsAttributesObject(&session, Eval(u"{}"), list));
}

TEST_F(LayoutReader, PanelButtonImageAndCaption) {
    auto panel = Read(
        u"{kind: 1, caption: 'Address', label: 'ignored', border: false, "
        u"borderColor: 'Red', header: false, headerBackground: 'Blue', "
        u"attributes: [{name: 'street'}]}");
    auto* p = dynamic_cast<TUIAttributePanel*>(panel.get());
    ASSERT_NE(p, nullptr);
    // `caption` wins over `label` when a panel has both.
    EXPECT_EQ(p->GetLabel(), u"Address");
    EXPECT_FALSE(p->GetBorder());
    EXPECT_EQ(p->GetBorderColor(), u"Red");
    EXPECT_FALSE(p->GetHeader());
    EXPECT_EQ(p->GetHeaderBackground(), u"Blue");
    ASSERT_TRUE(p->GetAttributes());
    EXPECT_EQ(p->GetAttributes()->Element(0)->Level(), 1);  // one step up: the panel

    auto button = Read(u"{kind: 4, caption: 'OK', icon: 'check', shortcut: 'Enter'}");
    // If Read gave an empty reference, the cast of its null pointer is null too, so the check that
    // follows covers both a refusal and a wrong class.
    auto* b = dynamic_cast<TUIAttributeButton*>(button.get());
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->GetIcon(), u"check");
    EXPECT_EQ(b->GetShortcut(), u"Enter");
    EXPECT_EQ(b->GetLabel(), u"OK");

    auto withValue = Read(u"{kind: 5, name: 'i', value: 'v', image: 'img', stretch: true}");
    auto* i = dynamic_cast<TUIAttributeImage*>(withValue.get());
    ASSERT_NE(i, nullptr);
    // With both keys present the image comes from `value` and 'img' is passed over; the second
    // object has no `value`, and there `image` is used. Without `imageKind` the kind is ikIcon.
    EXPECT_EQ(V2Str(i->GetImage()), u"v");
    EXPECT_TRUE(i->GetStretch());
    EXPECT_EQ(i->GetImageKind(), ikIcon);
    auto withoutValue = Read(u"{kind: 5, name: 'i', image: 'img', imageKind: 3}");
    auto* j = dynamic_cast<TUIAttributeImage*>(withoutValue.get());
    ASSERT_NE(j, nullptr);
    EXPECT_EQ(V2Str(j->GetImage()), u"img");
    EXPECT_EQ(j->GetImageKind(), ikUrl);
}

TEST_F(LayoutReader, FunctionsBecomeGettersAndHandlers) {
    auto a = Read(
        u"{name: 'f', visible: () => false, value: () => 5, setValue: (a, v) => {}, "
        u"click: () => 0, commands: [{label: 'Go', command: () => 1}]}");
    ASSERT_TRUE(a);
    EXPECT_NE(a->GetVisibleGetter(), nullptr);
    // The getter is stored and asked on the read, so the false comes from the script function and
    // not from a stored flag.
    EXPECT_FALSE(a->GetVisible());
    EXPECT_EQ(V2Int(a->GetValue()), 5);
    EXPECT_NE(a->GetValueSetter(), nullptr);
    EXPECT_NE(a->GetClick(), nullptr);
    ASSERT_EQ(a->GetCommands().size(), 1u);
    // A command read with its attribute gets that attribute as its owner.
    EXPECT_EQ(a->GetCommands()[0]->Owner(), a.get());
}

TEST_F(LayoutReader, FontsAndMargins) {
    Ref<TUIFont> font;
    EXPECT_FALSE(TUIFont::IsFontObject(&session, Eval(u"{}"), font));
    held = Eval(u"{size: 9}");
    ASSERT_TRUE(TUIFont::IsFontObject(&session, held, font));
    // One key is enough for a font, and what was left out stays empty; `{}` above has no key and
    // is refused.
    EXPECT_EQ(font->GetName(), u"");
    EXPECT_EQ(font->GetSize(), 9);
    Ref<TUIMargins> margins;
    held = Eval(u"{left: 2}");
    ASSERT_TRUE(TUIMargins::IsMarginsObject(&session, held, margins));
    EXPECT_TRUE(TVarUtils::IsSame(margins->GetLeft(), Variant(2)));
    // Only the side that was named has a value; the top was not set to 0 but has no pixels at all.
    EXPECT_FALSE(margins->_Top().HasPixels());
    // The bare number is refused here, although an attribute's own `margins` key takes one.
    EXPECT_FALSE(TUIMargins::IsMarginsObject(&session, Variant(5), margins));
}

// What the writer writes, the reader reads back.
TEST_F(LayoutReader, WrittenLayoutsReadBack) {
    // The quote, the backslashes and the line break in these texts would break or change a script
    // literal if the writer did not escape them, so reading them back unchanged checks the
    // escaping.
    auto panel = Make<TUIAttributePanel>(u"It's \\ here");
    panel->SetBorder(false);
    auto field = Make<TUIAttribute>(u"total", Variant());
    field->SetLabel(u"Line\nbreak");
    field->SetHint(u"C:\\temp");
    field->SetWidth(Variant(u"50%"));
    panel->SetAttributes(Make<TUIAttributes>(std::vector<Ref<TUIAttribute>>{field}));
    auto layout = Make<TUIAttributes>(std::vector<Ref<TUIAttribute>>{panel});
    // The result is an expression that calls Attribute and AttributePanel with the properties
    // first and the children second. The local functions below hide the engine's own Attribute
    // class, so plain objects with a `kind` come back and the reader has to do all the work.
    const String code = layout->JavascriptCode();
    // Minimal script classes that hand their arguments back as the reader's input.
    held = Eval(
        u"(() => { const mk = (kind) => function (p, c) { const o = Object.assign({kind}, p); "
        u"if (c) o.attributes = c; return o; }; const Attribute = mk(0), AttributePanel = "
        u"mk(1); return " +
        code + u"; })()");
    Ref<TUIAttributes> read;
    ASSERT_TRUE(TUIAttributes::IsAttributesObject(&session, held, read));
    ASSERT_EQ(read->Count(), 1);
    // The panel is recognised by the `kind` 1 that its local function added.
    auto* p = dynamic_cast<TUIAttributePanel*>(read->Element(0));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->GetLabel(), u"It's \\ here");
    EXPECT_FALSE(p->GetBorder());
    ASSERT_TRUE(p->GetAttributes());
    TUIAttribute* f = p->GetAttributes()->Element(0);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->GetName(), u"total");
    EXPECT_EQ(f->GetLabel(), u"Line\nbreak");
    EXPECT_EQ(f->GetHint(), u"C:\\temp");
    EXPECT_EQ(V2Str(f->GetWidth()), u"50%");
}

TEST_F(LayoutReader, DataClassLayoutsAreReadForTheRecordLayer) {
    InstallClientLayers();
    const TAttributesLayoutReader& reader = AttributesLayoutReader();
    ASSERT_TRUE(static_cast<bool>(reader));
    const Variant value = Eval(u"[{name: 'NUMBER'}, {name: 'CUSTOMER', caption: 'Customer'}]");
    Ref<IClassAttributesLayout> layout = reader(TSessionHandle(&session), value);
    ASSERT_NE(layout, nullptr);
    Ref<TUIAttributes> list;
    ASSERT_TRUE(TUIAttributes::IsAttributesObject(&session, value, list));
    // The record layer sees the layout only through its interface, so the two results are compared
    // by the script they write.
    EXPECT_EQ(layout->JavascriptCode(), list->JavascriptCode());
    // Equal texts alone would also pass if both readers had dropped the attributes, so one name is
    // looked for as well.
    EXPECT_NE(layout->JavascriptCode().find(u"CUSTOMER"), String::npos);
    // A value that is no layout gives null here and does not throw.
    EXPECT_EQ(reader(TSessionHandle(&session), Eval(u"42")), nullptr);
    // The reader is installed for the whole process, so it is taken out again before other tests
    // run.
    SetAttributesLayoutReader(nullptr);
}

}  // namespace
}  // namespace qz
