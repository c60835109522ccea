// Layout attributes: defaults, change notifications, computed properties through script
// functions, value getters and setters, copies, the tree of lists, and possible values.
#include <gtest/gtest.h>

#include <chrono>
#include <utility>
#include <vector>

#include "Client/Applications/UIAttribute.h"
#include "Client/Engine/Binding/v8ClassTemplateT.h"
#include "Client/Engine/Binding/v8Context.h"
#include "Client/Engine/Binding/v8Engine.h"
#include "Common/Foundation/Core/DateTime.h"
#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/Text.h"
#include "Common/Foundation/Core/VarUtils.h"
#include "tests/engine/ValueTestSupport.h"

namespace qz {
namespace {

// Records every change told to an attribute.
class TChangeLog : public TInterfacedObject, public TAttributeChange {
  public:
    // The attributes passed along are ignored, so a log tells what changed but not where.
    void Invoke(const Ref<IAttribute>&, std::int32_t change, const Ref<IAttribute>&) override {
        codes.push_back(change);
    }
    std::vector<std::int32_t> codes;
};

// Attaches a new log under its own address as the key. To take it off, a test calls OnChange with
// the same address and an empty listener, so the returned reference has to be kept.
Ref<TChangeLog> Watch(TUIAttribute& a) {
    auto log = Make<TChangeLog>();
    a.OnChange(log.get(), log);
    return log;
}

using Codes = std::vector<std::int32_t>;

// The table in SettersNotifyOnlyRealChanges rests on these defaults: setting visible to true or
// the alignment to -1 causes no code there because the value is already in place.
TEST(UIAttribute, Defaults) {
    auto a = Make<TUIAttribute>();
    EXPECT_EQ(a->GetKind(), akField);
    EXPECT_EQ(a->GetType(), dtSpec);
    EXPECT_TRUE(a->GetVisible());
    EXPECT_TRUE(a->GetEnabled());
    EXPECT_FALSE(a->GetReadOnly());
    EXPECT_TRUE(a->GetShowLabel());
    EXPECT_FALSE(a->GetExpanded());
    EXPECT_EQ(a->GetAlignment(), -1);
    EXPECT_FALSE(a->GetAttributes());
    EXPECT_FALSE(a->GetSubAttributes());
    EXPECT_FALSE(a->GetPossibleValues());
    EXPECT_TRUE(a->GetWidth().IsEmpty());
    EXPECT_FALSE(a->HasHandlers());
    EXPECT_EQ(a->Level(), 0);
    EXPECT_EQ(a->GetParentAttribute(), nullptr);
}

TEST(UIAttribute, SettersNotifyOnlyRealChanges) {
    // The lambdas capture nothing, so they convert to plain function pointers. An empty code list
    // means that listeners hear nothing, either because the value was already the same or because
    // the property is stored without telling.
    struct Case {
        void (*change)(TUIAttribute&);
        Codes codes;
    } cases[] = {
        {[](TUIAttribute& a) { a.SetVisible(false); }, {10}},
        {[](TUIAttribute& a) { a.SetVisible(true); }, {}},
        {[](TUIAttribute& a) { a.SetReadOnly(true); }, {11}},
        {[](TUIAttribute& a) { a.SetEnabled(false); }, {19}},
        {[](TUIAttribute& a) { a.SetBackground(u"red"); }, {12}},
        {[](TUIAttribute& a) { a.SetForeground(u"blue"); }, {13}},
        {[](TUIAttribute& a) { a.SetForeground(u""); }, {}},
        {[](TUIAttribute& a) { a.SetHint(u"hint"); }, {14}},
        {[](TUIAttribute& a) { a.SetAlignment(2); }, {18}},
        {[](TUIAttribute& a) { a.SetAlignment(-1); }, {}},
        {[](TUIAttribute& a) { a.SetShowLabel(false); }, {2}},
        {[](TUIAttribute& a) { a.SetExpanded(true); }, {25}},
        {[](TUIAttribute& a) { a.SetWidth(Variant(u"10ch")); }, {21}},
        {[](TUIAttribute& a) { a.SetHeight(Variant(5)); }, {21}},
        {[](TUIAttribute& a) { a.SetLabelWidth(Variant()); }, {}},
        {[](TUIAttribute& a) { a.SetFont(Make<TUIFont>()); }, {20}},
        {[](TUIAttribute& a) { a.SetFont(Ref<TUIFont>()); }, {}},
        {[](TUIAttribute& a) { a.SetMargins(Make<TUIMargins>()); }, {22}},
        {[](TUIAttribute& a) { a.SetAttributes(Make<TUIAttributes>()); }, {16}},
        {[](TUIAttribute& a) { a.SetSubAttributes(Make<TUIAttributes>()); }, {17}},
        {[](TUIAttribute& a) { a.SetPossibleValues(Make<TUIAttributeValues>()); }, {15}},
        {[](TUIAttribute& a) { a.SetValue(Variant(3)); }, {4}},
        {[](TUIAttribute& a) {
             // Five setters share one case because none of them tells listeners. An unexpected
             // code would show up here, but not which of the five sent it.
             a.SetData(Variant(1));
             a.SetDefaultValue(Variant(2));
             a.SetShortcut(u"Ctrl+S");
             a.SetFormatDisplay(u"0.00");
             a.SetFormatEdit(u"0");
         },
         {}},
        {[](TUIAttribute& a) { a.Invalidate(false); }, {4, 10, 19}},
    };
    // Counted from 0 and printed on failure: "case 7", for instance, is the change of the hint.
    int n = 0;
    for (const Case& c : cases) {
        // Each case gets a new attribute, so the expected codes are measured against the defaults
        // and not against what an earlier case left behind.
        auto a = Make<TUIAttribute>();
        auto log = Watch(*a);
        c.change(*a);
        EXPECT_EQ(log->codes, c.codes) << "case " << n;
        a->OnChange(log.get(), Ref<TAttributeChange>());
        ++n;
    }
}

// Reading creates the object once and later reads return the same one. Code such as
// GetFont()->SetName relies on this, since the name would otherwise be set on an object nobody
// keeps.
TEST(UIAttribute, FontAndMarginsAreMadeOnFirstRead) {
    auto a = Make<TUIAttribute>();
    Ref<TUIFont> f = a->GetFont();
    ASSERT_TRUE(f);
    EXPECT_EQ(a->GetFont(), f);
    EXPECT_EQ(f->GetName(), u"Tahoma");
    ASSERT_TRUE(a->GetMargins());
    EXPECT_EQ(a->GetMargins(), a->GetMargins());
}

// Builds layout, panel, field and item, where the field lies in the panel's attributes and the
// item in the field's sub-attributes, so both sorts of list are walked in each direction.
TEST(UIAttribute, TreeLevelParentAndDelete) {
    auto layout = Make<TUIAttributes>();
    auto panel = Make<TUIAttribute>(u"panel", Variant());
    layout->Add(Ref<IAttribute>(panel.get()));
    auto children = Make<TUIAttributes>();
    panel->SetAttributes(children);
    auto field = Make<TUIAttribute>(u"field", Variant());
    children->Add(Ref<IAttribute>(field.get()));
    auto sub = Make<TUIAttributes>();
    field->SetSubAttributes(sub);
    auto item = Make<TUIAttribute>(u"item", Variant());
    sub->Add(Ref<IAttribute>(item.get()));

    // The level counts the attributes above, not the lists: the panel lies directly in the layout
    // and has none, the field has the panel, and the item has the field and the panel.
    EXPECT_EQ(panel->Level(), 0);
    EXPECT_EQ(field->Level(), 1);
    EXPECT_EQ(item->Level(), 2);
    EXPECT_EQ(field->GetParentAttribute(), panel.get());
    EXPECT_EQ(item->GetParentAttribute(), field.get());

    // The argument tells whether to go down as well; with false only the item itself opens.
    item->Expand(false);
    EXPECT_TRUE(item->GetExpanded());
    panel->Expand(true);  // the panel has no sub-attributes: only itself
    EXPECT_TRUE(panel->GetExpanded());
    EXPECT_FALSE(field->GetExpanded());
    // The item was already open from its own call above, so the false seen after Collapse(true)
    // shows that collapsing went down through the field's sub-attributes.
    field->Expand(true);
    field->Collapse(true);
    EXPECT_FALSE(item->GetExpanded());

    auto log = Watch(*item);
    // The codes reach the item two levels down, through the panel's attributes and then the
    // field's sub-attributes. Invalidate thus enters ordinary attribute lists, which Expand above
    // did not.
    panel->Invalidate(true);
    EXPECT_EQ(log->codes, (Codes{4, 10, 19}));
    item->OnChange(log.get(), Ref<TAttributeChange>());

    // The field takes itself out of the list that holds it. The local reference keeps the object
    // alive, so it can still be looked up, and -1 means not found.
    field->Delete();
    EXPECT_EQ(children->Count(), 0);
    EXPECT_EQ(children->IndexOf(Ref<IAttribute>(field.get())), -1);
}

// The lists outlive their owner here because the test holds them too. Their back pointers do not
// keep the owner alive, so they must be cleared when it goes, or the later Parent calls and the
// Add would reach a destroyed object.
TEST(UIAttribute, ListsForgetTheirOwnerWhenItGoes) {
    auto list = Make<TUIAttributes>();
    auto values = Make<TUIAttributeValues>();
    {
        auto a = Make<TUIAttribute>();
        a->SetAttributes(list);
        a->SetPossibleValues(values);
        EXPECT_EQ(list->Parent(), a.get());
        EXPECT_EQ(values->GetParent(), a.get());
    }
    EXPECT_EQ(list->Parent(), nullptr);
    EXPECT_EQ(values->GetParent(), nullptr);
    values->Add(Variant(1), u"one");  // no owner to tell
    EXPECT_EQ(values->Count(), 1);
}

// After Assign the two attributes share neither the font, nor the value list, nor the attribute
// list. Each copied list also points back to the copy and not to the source.
TEST(UIAttribute, AssignMakesOwnCopies) {
    auto src = Make<TUIAttribute>(u"amount", Variant(5));
    src->SetHint(u"h");
    src->SetVisible(false);
    src->SetAlignment(1);
    src->SetWidth(Variant(u"50%"));
    src->GetFont()->SetName(u"Arial");
    src->GetMargins()->SetLeft(Variant(4));
    auto values = Make<TUIAttributeValues>();
    values->Add(Variant(1), u"one");
    src->SetPossibleValues(values);
    auto children = Make<TUIAttributes>();
    // The temporary keeps the new child alive until the list has taken its own hold of it.
    children->Add(Ref<IAttribute>(Make<TUIAttribute>(u"child", Variant()).get()));
    src->SetAttributes(children);

    auto copy = Make<TUIAttribute>();
    // Attached before the copy, so that the empty log proves something: Assign replaces many
    // properties and tells no listener.
    auto log = Watch(*copy);
    copy->Assign(Ref<IAttribute>(src.get()));
    EXPECT_TRUE(log->codes.empty());
    EXPECT_EQ(copy->GetName(), u"amount");
    EXPECT_EQ(copy->GetHint(), u"h");
    EXPECT_FALSE(copy->GetVisible());
    EXPECT_EQ(copy->GetAlignment(), 1);
    EXPECT_TRUE(TVarUtils::IsSame(copy->GetWidth(), Variant(u"50%")));
    EXPECT_EQ(copy->GetFont()->GetName(), u"Arial");
    EXPECT_NE(copy->GetFont(), src->GetFont());
    // Renaming the copy's font has to leave the source at Arial, which would fail if the two
    // shared one font object.
    copy->GetFont()->SetName(u"Courier");
    EXPECT_EQ(src->GetFont()->GetName(), u"Arial");
    EXPECT_TRUE(TVarUtils::IsSame(copy->GetMargins()->GetLeft(), Variant(4)));
    ASSERT_TRUE(copy->GetPossibleValues());
    EXPECT_NE(copy->GetPossibleValues(), values);
    EXPECT_EQ(copy->GetPossibleValues()->Count(), 1);
    // A copied list that still named the source as its parent would send its later changes to the
    // wrong attribute.
    EXPECT_EQ(copy->GetPossibleValues()->GetParent(), copy.get());
    ASSERT_TRUE(copy->GetAttributes());
    EXPECT_NE(copy->GetAttributes(), children);
    ASSERT_EQ(copy->GetAttributes()->Count(), 1);
    TUIAttribute* child = copy->GetAttributes()->Element(0);
    ASSERT_NE(child, nullptr);  // copied by its own class
    // The parent link has to hold inside the copied tree as well, or walking up from the child
    // would end in the source.
    EXPECT_EQ(child->GetParentAttribute(), copy.get());
    copy->OnChange(log.get(), Ref<TAttributeChange>());
}

// A member deleted from a list keeps pointing back to it; when that list becomes the member's
// own, the walks up the back pointers (Level, the modified marks of a value change) meet the
// member again and end there.
TEST(UIAttribute, WalksUpEndWhereBackPointersComeRound) {
    auto former = Make<TUIAttribute>(u"former", Variant());
    auto list = Make<TUIAttributes>();
    list->Add(Ref<IAttribute>(former.get()));
    // The list is now empty, but the attribute still names it as the list it lies in.
    list->Delete(0);
    // This closes the ring: the attribute points up to the list, and the list points up to its new
    // owner, the same attribute.
    former->SetAttributes(list);
    // The first step up leads straight back to the start, so nothing counts as being above.
    EXPECT_EQ(former->Level(), 0);
    former->SetValue(Variant(7));
    // The ring stops the walk but does not swallow the mark: the list is still reached once.
    EXPECT_TRUE(list->IsModified());
    EXPECT_EQ(V2Int(former->GetValue(), 0), 7);
}

// Copying a layout into an attribute that lies inside it ends, and the copy of that attribute
// has the lists it had (not the copy being filled).
TEST(UIAttribute, AssignFromALayoutThatHoldsTheTarget) {
    // Before the copy the tree is outer, target, child. Afterwards the target plays the part of
    // outer and holds a copy of its former self, which in turn holds a copy of the child.
    auto target = Make<TUIAttribute>(u"target", Variant());
    target->SetAttributes(Make<TUIAttributes>(
        std::vector<Ref<TUIAttribute>>{Make<TUIAttribute>(u"child", Variant())}));
    auto outer = Make<TUIAttribute>(u"outer", Variant());
    outer->SetAttributes(Make<TUIAttributes>(std::vector<Ref<TUIAttribute>>{target}));

    target->Assign(Ref<IAttribute>(outer.get()));
    EXPECT_EQ(target->GetName(), u"outer");
    ASSERT_TRUE(target->GetAttributes());
    ASSERT_EQ(target->GetAttributes()->Count(), 1);
    TUIAttribute* copy = target->GetAttributes()->Element(0);
    ASSERT_NE(copy, nullptr);
    // Were the member the target itself, the target would lie inside its own list.
    EXPECT_NE(copy, target.get());
    ASSERT_TRUE(copy->GetAttributes());
    // One member named "child" shows that the old list was copied. Taking the list being filled
    // instead would nest the target in itself without end.
    ASSERT_EQ(copy->GetAttributes()->Count(), 1);
    EXPECT_EQ(copy->GetAttributes()->Element(0)->GetName(), u"child");
}

// Each level holds the level below twice, in its attributes and in its sub-attributes: 2^64
// ways lead down from the top, yet refusing or accepting a list visits every object once.
TEST(UIAttribute, TheInsideItselfCheckVisitsASharedLayoutOnce) {
    auto bottom = Make<TUIAttribute>(u"bottom", Variant());
    bottom->SetAttributes(Make<TUIAttributes>());
    // Starts at the bottom and moves up one level per turn; each new attribute keeps the levels
    // below alive through its lists.
    Ref<TUIAttribute> top = bottom;
    for (int level = 0; level < 64; ++level) {
        auto above = Make<TUIAttribute>(u"level", Variant());
        above->SetAttributes(Make<TUIAttributes>(std::vector<Ref<TUIAttribute>>{top, top}));
        above->SetSubAttributes(Make<TUIAttributes>(std::vector<Ref<TUIAttribute>>{top}));
        top = above;
    }
    try {
        // The top already leads down to the bottom, so putting it into the bottom's list would
        // close a ring. The check has to find the bottom among everything below the top.
        bottom->GetAttributes()->Add(Ref<IAttribute>(top.get()));
        ADD_FAILURE() << "the top went into the bottom's list";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), kAttributeInsideItself);
    }
    // The refusal comes before anything is stored, so the list is left as it was.
    EXPECT_EQ(bottom->GetAttributes()->Count(), 0);
    auto holder = Make<TUIAttribute>(u"holder", Variant());
    // The same depth is accepted when no ring arises, and this too has to end in reasonable time.
    holder->SetAttributes(Make<TUIAttributes>(std::vector<Ref<TUIAttribute>>{top}));
    // There are 64 levels above the bottom, and the holder makes 65.
    EXPECT_EQ(bottom->Level(), 65);
}

// The check runs when the list is given to the attribute. Null and empty values pass for a
// whole-number attribute, while the first value of another type ends in an error naming the
// value's label.
TEST(UIAttributeValues, TypeCheck) {
    struct Case {
        TFieldDataType type;
        std::vector<Variant> values;
        const char16_t* error;  // null: accepted
    } cases[] = {
        {dtInteger, {Variant(1), Variant(2)}, nullptr},
        {dtInteger, {Variant::Null(), Variant()}, nullptr},
        {dtInteger,
         {Variant(1), Variant(u"x")},
         u"AttributeValue `v1` type is invalid. Attribute `amount` expects type `Whole number`, "
         u"actual AttributeValue type is `Variable length text`."},
        {dtSpec, {Variant(1)}, u""},
        // Types compare exactly: a text is no memo, and date-times derive type 0, so only an
        // attribute of type 0 takes them.
        {dtMemo, {Variant(u"x")}, u""},
        {dtDateTime, {Variant::FromDate(EncodeDate(2024, 3, 1))}, u""},
        {dtSpec, {Variant::FromDate(EncodeDate(2024, 3, 1))}, nullptr},
    };
    for (const Case& c : cases) {
        auto a = Make<TUIAttribute>(u"amount", Variant(), c.type);
        auto log = Watch(*a);
        auto values = Make<TUIAttributeValues>();
        // Labels follow the position, v0, v1 and so on, which is why the message expected for the
        // text in second place speaks of `v1`.
        for (std::size_t i = 0; i < c.values.size(); ++i)
            values->Add(c.values[i], u"v" + IntToStr(static_cast<std::int64_t>(i)));
        if (!c.error) {
            a->SetPossibleValues(values);
            EXPECT_EQ(log->codes, (Codes{15}));
        } else {
            try {
                a->SetPossibleValues(values);
                ADD_FAILURE() << "accepted";
            } catch (const Exception& e) {
                // Where the table gives a message it has to match exactly; otherwise an Exception
                // of whatever wording will do.
                if (*c.error) {
                    EXPECT_EQ(e.Message(), c.error);
                }
            }
            EXPECT_EQ(a->GetPossibleValues(), values);  // stays set
            // The list is in place but no code was sent, so the check falls between storing and
            // telling. A caller that catches the error has the new list without listeners having
            // heard of it.
            EXPECT_TRUE(log->codes.empty());
        }
        a->OnChange(log.get(), Ref<TAttributeChange>());
    }
}

// The read-only mark stops Add with an error, while Delete, Assign and Clear go on working and
// tell the owning attribute.
TEST(UIAttributeValues, ReadOnlyRefusesAddOnly) {
    auto a = Make<TUIAttribute>(u"n", Variant(), dtInteger);
    auto values = Make<TUIAttributeValues>();
    values->Add(Variant(1), u"one");
    values->Add(Variant(2), u"");
    values->Add(Variant(3), u"three");
    a->SetPossibleValues(values);
    auto log = Watch(*a);
    values->SetReadOnly(true);
    try {
        values->Add(Variant(4), u"four");
        ADD_FAILURE() << "accepted";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), u"Cannot add new value, AttributeValues list is in ReadOnly state");
    }
    EXPECT_EQ(values->Count(), 3);
    // Given a variant, Delete looks for the equal value; given a plain integer it takes the
    // position. From 1, 2, 3 this removes the 2, and Delete(0) below then removes the 1, leaving 3
    // in first place.
    values->Delete(Variant(2));
    values->Delete(Variant(99));  // no match: nothing
    EXPECT_EQ(values->Count(), 2);
    values->Delete(0);
    EXPECT_TRUE(TVarUtils::IsSame(values->Get(0)->GetValue(), Variant(3)));
    auto other = Make<TUIAttributeValues>();
    auto design = Make<TUIDesignPropertyValue>(Variant(7), u"seven", u"icon7", u"Kind.Seven");
    other->Add(Ref<TUIAttributeValue>(design.get()));
    // Replaces the content although the list is read-only, and takes over the source's mark along
    // with its values.
    values->Assign(other.get());
    ASSERT_EQ(values->Count(), 1);
    EXPECT_EQ(dynamic_cast<TUIDesignPropertyValue*>(values->Get(0)), nullptr);  // plain copy
    EXPECT_EQ(values->Get(0)->GetIcon(), u"icon7");
    EXPECT_FALSE(values->GetReadOnly());  // taken from the source
    // Label and icon come from the copied value, so they survive even though the copy is of the
    // plain class.
    EXPECT_TRUE(values->HaveLabels());
    EXPECT_TRUE(values->HaveIcons());
    values->Clear();
    EXPECT_FALSE(values->HaveLabels());
    // Delete (value), Delete (index), Assign's clear, Clear.
    EXPECT_EQ(log->codes, (Codes{15, 15, 15, 15}));
    a->OnChange(log.get(), Ref<TAttributeChange>());
}

// A design value copies the script identifier from another design value. A plain value has none to
// give, so label and value are taken over and the identifier stays.
TEST(UIAttributeValues, DesignValueAssign) {
    auto a = Make<TUIDesignPropertyValue>(Variant(1), u"a", u"i", u"ImageKind.Binary");
    auto b = Make<TUIDesignPropertyValue>();
    b->Assign(a.get());
    EXPECT_EQ(b->GetJSIdentifier(), u"ImageKind.Binary");
    EXPECT_EQ(b->GetLabel(), u"a");
    auto plain = Make<TUIAttributeValue>(Variant(2), u"p");
    b->Assign(plain.get());
    EXPECT_EQ(b->GetLabel(), u"p");
    EXPECT_EQ(b->GetJSIdentifier(), u"ImageKind.Binary");
}

// ---- with script functions ----

class AttributeScripts : public ::testing::Test {
  protected:
    // Classes are registered and exported before the context is made. The scripts below read
    // `name` and `kind` from attributes, so exactly these two properties are published here.
    void SetUp() override {
        engine = Make<Tv8Engine>();
        engine->AddClass<TUIAttribute>(u"Attribute")
            .New()
            .Property(u"name", &TAttribute::Name)
            .Property(u"kind", &TUIAttribute::GetKind);
        // Value lists and attribute lists are registered as well, because the getter tests hand
        // such objects to a script and take them back.
        engine->AddClass<TUIAttributeValues>(u"AttributeValues").New();
        engine->AddClass<TUIAttributes>(u"Attributes").New();
        engine->ExportClasses();
        // The callback drops what it is given; the tests look at exceptions and error callbacks
        // instead.
        context = engine->NewContext(false, [](Tv8ErrorData*) {});
    }
    // The context goes first because it was made by the engine.
    void TearDown() override {
        context.reset();
        engine.reset();
    }
    // The added parentheses turn the source into an expression, so `function (...) {...}` yields a
    // function value and not a declaration. Text that gives no function is reported by the check.
    // The returned holder has to keep the function by itself, since the variant ends with this
    // call.
    TScriptFunction Fn(const String& code) {
        Variant v = test::EvalAs<Variant>(context.get(), u"(" + code + u")");
        auto* f = TTypeHelper::VariantAsObject<Tv8Callable>(v);
        EXPECT_NE(f, nullptr);
        return TScriptFunction(f);
    }
    Variant Eval(const String& code) { return test::EvalAs<Variant>(context.get(), code); }
    // Ties the attribute to the context, as needed for those that a script receives as `this` or
    // as an argument.
    Ref<TUIAttribute> New(const String& name) {
        auto a = Make<TUIAttribute>(name, Variant());
        a->js_context(context.get());
        return a;
    }

    // The context is declared after the engine, so members would also be destroyed in the right
    // order without TearDown.
    std::unique_ptr<Tv8Engine> engine;
    std::unique_ptr<Tv8Context> context;
};

TEST_F(AttributeScripts, GettersComputeAndKeepTheirAnswer) {
    auto a = New(u"total");
    // The attribute is passed twice, as `this` and as the argument, and both have to be the very
    // same script object for `===` to hold.
    a->SetVisibleGetter(Fn(u"function (attr) { return attr.name === 'total' && this === attr; }"));
    EXPECT_TRUE(a->GetVisible());
    a->SetVisibleGetter(Fn(u"() => false"));
    EXPECT_FALSE(a->GetVisible());
    EXPECT_TRUE(a->HasHandlers());
    // Setting the stored value clears the getter without a notification.
    auto log = Watch(*a);
    // The getter last answered false and this answer was kept as the stored value, so setting
    // false is no change. Where the getter last said true, the same call does send a code, as in
    // HostsDriveAttributesThroughTheirInterfaces.
    a->SetVisible(false);
    EXPECT_EQ(a->GetVisibleGetter(), nullptr);
    EXPECT_TRUE(log->codes.empty());
    EXPECT_FALSE(a->GetVisible());
    a->OnChange(log.get(), Ref<TAttributeChange>());

    a->SetBackgroundGetter(Fn(u"(attr) => 'c-' + attr.kind"));
    // A plain attribute has kind akField, which a script sees as the number 0, hence 'c-0'.
    EXPECT_EQ(a->GetBackground(), u"c-0");
    // A script would treat 'yes' as true in a condition, but the getter's answer is not bent that
    // way: a text without a boolean form is an error.
    a->SetReadOnlyGetter(Fn(u"() => 'yes'"));
    EXPECT_THROW(a->GetReadOnly(), Exception);  // no boolean form
}

// A property is read at once, so an answer that is still to come cannot be used. Each refusal is
// raised when the property is read, not when the getter is set.
TEST_F(AttributeScripts, GettersMayNotReturnPromises) {
    auto a = New(u"x");
    a->SetEnabledGetter(Fn(u"async () => true"));
    try {
        a->GetEnabled();
        ADD_FAILURE() << "accepted a promise";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), u"Value getter cannot return a promise.");
    }
    // This getter is not async but returns a promise all the same, so the check has to look at the
    // answer and not at the sort of function.
    a->SetValueGetter(Fn(u"() => Promise.resolve(1)"));
    EXPECT_THROW(a->GetValue(), Exception);
    a->SetPossibleValuesGetter(Fn(u"async () => null"));
    try {
        a->GetPossibleValues();
        ADD_FAILURE() << "accepted a promise";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), u"AttributeValues getter cannot return a promise.");
    }
}

TEST_F(AttributeScripts, ValueGettersAndSetters) {
    Eval(u"globalThis.seen = []");
    // Getter without setter: new values are ignored.
    {
        auto a = New(u"g");
        a->SetValueGetter(Fn(u"() => 42"));
        auto log = Watch(*a);
        // With a getter and no setter there is nowhere to put the 7: it is neither stored nor
        // told.
        a->SetValue(Variant(7));
        EXPECT_TRUE(log->codes.empty());
        EXPECT_EQ(V2Int(a->GetValue()), 42);
        // An empty function takes the getter off. The value is empty afterwards, so neither the
        // ignored 7 nor the computed 42 was stored.
        a->SetValueGetter(TScriptFunction());
        EXPECT_TRUE(a->GetValue().IsEmpty());
        a->OnChange(log.get(), Ref<TAttributeChange>());
    }
    // Getter and setter: the setter receives (attribute, value); one notification.
    {
        auto a = New(u"gs");
        a->SetValueGetter(Fn(u"() => 1"));
        // With both functions present the setter gets the new value, and listeners hear of it
        // once.
        a->SetValueSetter(Fn(u"function (attr, v) { seen.push(attr.name + '=' + v); }"));
        auto log = Watch(*a);
        a->SetValue(Variant(5));
        EXPECT_EQ(log->codes, (Codes{4}));
        a->OnChange(log.get(), Ref<TAttributeChange>());
    }
    // Setter only: stored and told, then the setter runs and is told again.
    {
        auto a = New(u"s");
        a->SetValueSetter(Fn(u"function (attr, v) { seen.push(attr.name + ':' + v); }"));
        auto log = Watch(*a);
        a->SetValue(Variant(9));
        // The first 4 comes from storing the value, the second after the setter has run. A
        // listener on such an attribute has to bear being told twice for one change.
        EXPECT_EQ(log->codes, (Codes{4, 4}));
        EXPECT_EQ(V2Int(a->GetValue()), 9);
        a->OnChange(log.get(), Ref<TAttributeChange>());
    }
    // The entries stand in the order of the blocks. The getter-only block left none, as it has no
    // setter to call.
    EXPECT_EQ(V2Str(Eval(u"seen.join(',')")), u"gs=5,s:9");
}

TEST_F(AttributeScripts, PossibleValuesAndSubAttributesFromGetters) {
    auto a = New(u"n");
    // Made with the context so that it can be turned into a script value below.
    auto values = Make<TUIAttributeValues>(context.get());
    values->Add(Variant(1), u"one");
    // Parks an object in a global variable, from which the getters read it; this is how an object
    // made in C++ becomes a getter's answer.
    auto keep = Fn(u"function (v) { globalThis.kept = v; }");
    keep->CallAsFunction<Variant>(nullptr, values->AsVariant());
    a->SetPossibleValuesGetter(Fn(u"() => globalThis.kept"));
    // The same object comes back, not a copy, and by being returned it also gets the attribute as
    // its parent.
    EXPECT_EQ(a->GetPossibleValues(), values);
    EXPECT_EQ(values->GetParent(), a.get());
    a->SetPossibleValuesGetter(Fn(u"() => 5"));
    // A number is no value list, so the result is empty without an error. The list returned before
    // is let go and loses its parent, as the next check shows.
    EXPECT_FALSE(a->GetPossibleValues());
    EXPECT_EQ(values->GetParent(), nullptr);

    auto sub = Make<TUIAttributes>();
    sub->js_context(context.get());
    // Overwrites the global that held the value list, so the same getter text now yields the
    // attribute list.
    keep->CallAsFunction<Variant>(nullptr, sub->AsVariant());
    a->SetSubAttributesGetter(Fn(u"() => globalThis.kept"));
    EXPECT_EQ(a->GetSubAttributes(), sub);
    EXPECT_EQ(sub->Parent(), a.get());
}

// Without callbacks the handler runs at once and its answer is the result of the call. The
// attribute comes first among the arguments, followed by the clicked value or by the key code and
// its three flags.
TEST_F(AttributeScripts, HandlerCalls) {
    auto a = New(u"btn");
    Eval(u"globalThis.calls = []");
    auto click = Fn(u"function (attr, v) { calls.push(attr.name + ' ' + v); return 'ok'; }");
    EXPECT_EQ(V2Str(TUIAttribute::CallClick(click.get(), a.get(), Variant(u"OK"))), u"ok");
    auto key =
        Fn(u"function (attr, k, s, al, c) { calls.push([attr.name, k, s, al, c].join('/')); }");
    TUIAttribute::CallKeyDown(key.get(), a.get(), 13, true, false, true);
    // Both calls are read in one go: the click gave "btn OK", and the key 13 with true, false,
    // true gave "btn/13/true/false/true".
    EXPECT_EQ(V2Str(Eval(u"calls.join('|')")), u"btn OK|btn/13/true/false/true");
}

// Continuations: a handler's answer (a promise's settled value) reaches onSuccess, a throw or
// a rejection reaches onError; each road is taken once and only once.
TEST_F(AttributeScripts, HandlerCallsWithContinuations) {
    // For each case exactly one of the two texts is set, and this also decides which callback is
    // expected.
    struct Case {
        const char16_t* handler;
        bool keyDown;
        const char16_t* success;  // expected settled value; null when an error is expected
        const char16_t* error;    // part of the expected error text
    };
    const Case cases[] = {
        {u"function (attr, v) { return attr.name + ':' + v; }", false, u"btn:OK", nullptr},
        {u"async function (attr, v) { await null; return this.name + '/' + v; }", false, u"btn/OK",
         nullptr},
        {u"function () { throw new Error('click refused'); }", false, nullptr, u"click refused"},
        {u"async function () { await null; throw new Error('late refusal'); }", false, nullptr,
         u"late refusal"},
        {u"function (attr, k, s, al, c) { return [attr.name, k, s, al, c].join(','); }", true,
         u"btn,65,false,true,false", nullptr},
    };
    for (const auto& c : cases) {
        // Prints the handler's source with a failure, as the checks in this loop are the same for
        // every case.
        SCOPED_TRACE(StringToUtf8(c.handler));
        auto a = New(u"btn");
        auto f = Fn(c.handler);
        // Calls are counted and not just noted, so a callback that runs twice, or both running for
        // one call, is found as well.
        int successes = 0, errors = 0;
        String got, error;
        auto onSuccess = Make<TSuccessCallback<Variant>>([&](Variant v) {
            ++successes;
            got = V2Str(v);
        });
        auto onError = Make<TErrorCallback>([&](TErrorData* e) {
            ++errors;
            error = e->_error;
        });
        if (c.keyDown)
            TUIAttribute::CallKeyDown(f.get(), a.get(), 65, false, true, false, onSuccess, onError);
        else
            TUIAttribute::CallClick(f.get(), a.get(), Variant(u"OK"), onSuccess, onError);
        // An async handler settles only while the context works off its messages. The loop ends at
        // the first answer, and after twenty turns without one the counts below fail.
        for (int i = 0; i < 20 && successes + errors == 0; ++i) context->ProcessMessages(true);
        if (c.success) {
            EXPECT_EQ(successes, 1);
            EXPECT_EQ(errors, 0);
            EXPECT_EQ(got, String(c.success));
        } else {
            EXPECT_EQ(successes, 0);
            EXPECT_EQ(errors, 1);
            // Part of the text is enough, since the message may hold more than what the script
            // threw; the whole text is printed on failure.
            EXPECT_NE(error.find(c.error), String::npos) << StringToUtf8(error);
        }
    }
    // A setter with continuations is called with (subject, value) as well.
    auto a = New(u"field");
    String got;
    auto setter = Fn(u"function (attr, v) { return attr.name + '=' + v; }");
    // The error callback may be left out; only the success side is watched here.
    TUIAttribute::CallSetter(setter.get(), a.get(), Variant(7),
                             Make<TSuccessCallback<Variant>>([&](Variant v) { got = V2Str(v); }),
                             nullptr);
    // The answer itself ends the wait, which works because the expected text is not empty.
    for (int i = 0; i < 20 && got.empty(); ++i) context->ProcessMessages(true);
    EXPECT_EQ(got, u"field=7");
}

// A subject given as a value is passed as it is; the receiver is the object it holds, or none.
TEST_F(AttributeScripts, HandlerCallsWithValueSubjects) {
    auto a = New(u"total");
    // Tells what it was called with: 'self' when `this` is the subject, then the subject's name,
    // or the subject itself if it has no name, then the value if there is one. The text "rec" has
    // no name and gives "none rec". For an undefined subject `this` is the global object, so the
    // result is 'none' and not 'self'.
    const auto describe =
        Fn(u"function (s, v) { return (this === s ? 'self ' : 'none ') + String(s && s.name || s) "
           u"+ (v === undefined ? '' : ' ' + v); }");
    struct Case {
        Variant subject;
        const char16_t* getter;
        const char16_t* click;
    };
    const Case cases[] = {
        {a->AsVariant(), u"self total", u"self total 1"},
        {Variant(u"rec"), u"none rec", u"none rec 1"},
        {Variant(), u"none undefined", u"none undefined 1"},
    };
    for (const auto& c : cases) {
        // A getter gets the subject alone, so no value follows in the text.
        EXPECT_EQ(V2Str(TUIAttribute::CallGetter(describe.get(), c.subject)), c.getter);
        EXPECT_EQ(V2Str(TUIAttribute::CallClick(describe.get(), c.subject, Variant(1))), c.click);
        // Setter and click pass the same arguments, subject and value, and so share one expected
        // text.
        EXPECT_EQ(V2Str(TUIAttribute::CallSetter(describe.get(), c.subject, Variant(1))), c.click);
    }
    // A getter with a value for its subject refuses promises just as one with an attribute does.
    auto promise = Fn(u"async () => 1");
    EXPECT_THROW(TUIAttribute::CallGetter(promise.get(), a->AsVariant()), Exception);
}

// The accessors are published as properties after those of the base class; reading and
// writing through them behaves as the accessors do.
TEST_F(AttributeScripts, AccessorsArePublishedAsProperties) {
    const ClassInfo& info = TUIAttribute::StaticClassInfo();
    std::vector<String> names;
    for (const PropInfo& p : info.Props) names.push_back(p.Name);
    // Both the names and their order are compared. A newly published property needs an entry at
    // the same place here, and the three names of the base class stay in front.
    const std::vector<String> expected = {u"name",
                                          u"value",
                                          u"oldValue",
                                          u"Kind",
                                          u"Data",
                                          u"ReadOnly",
                                          u"ReadOnlyGetter",
                                          u"ShowLabel",
                                          u"LabelWidth",
                                          u"DefaultValue",
                                          u"PossibleValues",
                                          u"PossibleValuesGetter",
                                          u"Attributes",
                                          u"SubAttributes",
                                          u"SubAttributesGetter",
                                          u"Visible",
                                          u"VisibleGetter",
                                          u"Enabled",
                                          u"EnabledGetter",
                                          u"Alignment",
                                          u"ValueGetter",
                                          u"ValueSetter",
                                          u"Font",
                                          u"Margins",
                                          u"Click",
                                          u"DoubleClick",
                                          u"ButtonClick",
                                          u"KeyDown",
                                          u"Shortcut",
                                          u"ParentAttribute",
                                          u"Expanded",
                                          u"FormatDisplay",
                                          u"FormatEdit",
                                          u"Background",
                                          u"BackgroundGetter",
                                          u"Foreground",
                                          u"ForegroundGetter",
                                          u"Hint",
                                          u"Width",
                                          u"Height"};
    EXPECT_EQ(names, expected);
    // These are worked out or made by the attribute itself, so scripts can read them but not
    // replace them; the name is printed to tell which one failed.
    for (const char16_t* readOnly : {u"Kind", u"ParentAttribute", u"Font", u"Margins"})
        EXPECT_FALSE(info.FindProp(readOnly)->HasSetter()) << StringToUtf8(readOnly);

    auto a = New(u"total");
    auto prop = [&](const char16_t* name) { return info.FindProp(name); };
    // A function value sets the getter; reading the computed property runs it.
    auto getter = Fn(u"(attr) => attr.name === 'total'");
    // The function goes in as a plain value and comes back as the same function object, not
    // wrapped anew.
    prop(u"ReadOnlyGetter")->Set(*a, getter->AsVariant());
    EXPECT_EQ(a->GetReadOnlyGetter(), getter.get());
    EXPECT_EQ(TTypeHelper::VariantAsObject<Tv8Callable>(prop(u"ReadOnlyGetter")->Get(*a)),
              getter.get());
    // The property gives the computed answer: the name is 'total', so the getter says true
    // although the stored default is false.
    EXPECT_TRUE(prop(u"ReadOnly")->Get(*a).AsBool());
    // Setting the plain property clears the getter, as the setter does.
    prop(u"ReadOnly")->Set(*a, Variant(false));
    EXPECT_EQ(a->GetReadOnlyGetter(), nullptr);
    EXPECT_FALSE(prop(u"ReadOnly")->Get(*a).AsBool());
    // Anything but a function clears a handler.
    a->SetClick(getter);
    prop(u"Click")->Set(*a, Variant(3));
    EXPECT_EQ(a->GetClick(), nullptr);
    // Texts, values and the font object.
    prop(u"Hint")->Set(*a, Variant(u"help"));
    EXPECT_EQ(a->GetHint(), u"help");
    // A width may be a number as well as a text such as "50%", so it is passed on as a value.
    prop(u"Width")->Set(*a, Variant(120));
    EXPECT_EQ(V2Int(a->GetWidth()), 120);
    // The property hands out the attribute's own font, so changes made through it reach the
    // attribute.
    EXPECT_EQ(prop(u"Font")->Get(*a).AsObject(), a->GetFont().get());
    EXPECT_EQ(prop(u"Kind")->Get(*a).AsInt64(), akField);
}

// A host holds attributes and their values through the interfaces alone; one count serves the
// object whichever interface holds it.
TEST_F(AttributeScripts, HostsDriveAttributesThroughTheirInterfaces) {
    auto a = New(u"qty");
    Ref<IAttribute> plain(a.get());
    // Casts sideways from one interface to the other; this works because both belong to the same
    // object.
    Ref<IUIAttribute> ui(dynamic_cast<IUIAttribute*>(plain.get()));
    ASSERT_TRUE(ui);
    EXPECT_EQ(ui->_obj(), static_cast<TObject*>(a.get()));
    // The way through a script value leads back to the same interface pointer.
    EXPECT_EQ(TTypeHelper::VariantAsInterface<IUIAttribute>(a->AsVariant()).get(), ui.get());
    // _AddRef returns the new count, so one less is the count before the call. The _Release after
    // it restores the balance; leaving it out would keep the attribute alive for good.
    const std::int32_t before = a->_AddRef() - 1;
    a->_Release();
    {
        Ref<IUIAttribute> another(ui);
        // A reference held through another interface raises the same count by one, and it falls
        // again at the end of the block.
        EXPECT_EQ(a->_AddRef() - 1, before + 1);
        a->_Release();
    }
    auto log = Watch(*a);
    ui->SetVisibleGetter(Fn(u"(attr) => attr.name === 'qty'"));
    // This read runs the getter and keeps its answer true, which makes the SetVisible(false) below
    // a real change.
    EXPECT_TRUE(ui->GetVisible());
    EXPECT_TRUE(ui->HasHandlers());
    ui->SetHint(u"how many");
    EXPECT_EQ(a->GetHint(), u"how many");
    ui->SetVisible(false);
    EXPECT_EQ(a->GetVisibleGetter(), nullptr);
    // Hint first, then visible: setting the getter sent nothing, and clearing it through
    // SetVisible sent the one code for the changed value.
    EXPECT_EQ(log->codes,
              (std::vector<std::int32_t>{kUIAttributeHintChanged, kUIAttributeVisibleChanged}));

    auto values = Make<TUIAttributeValues>(context.get());
    Ref<IUIAttributeValues> list(values.get());
    // Attached while still empty; the values are added afterwards through the interface, and the
    // list already knows its parent.
    ui->SetPossibleValues(values);
    list->Add(Variant(1), u"one");
    list->Add(Variant(2), u"two");
    EXPECT_EQ(list->Count(), 2);
    EXPECT_EQ(list->GetParent(), a.get());
    EXPECT_TRUE(list->HaveLabels());
    Ref<IUIAttributeValue> second(list->Get(1));
    EXPECT_EQ(second->GetLabel(), u"two");
    // Get returns the list's own entry and not a copy, so an icon set here is seen by HaveIcons.
    second->SetIcon(u"star");
    EXPECT_TRUE(list->HaveIcons());
    list->Delete(0);
    // After the first entry is deleted the second moves up to position 0.
    EXPECT_EQ(V2Int(list->Get(0)->GetValue()), 2);

    // The interface reference takes hold before the temporary from Make ends, and from then on it
    // alone keeps the value alive.
    Ref<IUIDesignPropertyValue> design(
        Make<TUIDesignPropertyValue>(Variant(3), u"Binary", u"", u"ImageKind.Binary").get());
    // A design value can be held as an ordinary value too, which is how a list takes it in.
    Ref<IUIAttributeValue> asValue(design.get());
    EXPECT_EQ(asValue->GetLabel(), u"Binary");
    EXPECT_EQ(design->GetJSIdentifier(), u"ImageKind.Binary");
}

}  // namespace
}  // namespace qz
