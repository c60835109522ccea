/*
 * Exercises a list of named properties through adding, lookup by name and by index, overwriting by
 * name, and copying one property or a whole list. Each test builds its own lists, and its later
 * expectations rest on the entries and order left by the earlier steps. A property or list given
 * to Set or Assign is only a source to copy from, and an empty reference as the source clears the
 * target.
 */
#include <gtest/gtest.h>

#include "Common/Model/NamedProperties.h"

namespace qz {
namespace {

TEST(NamedProperties, NamesCompareWithCase) {
    Ref<TNamedProperties> list = Make<TNamedProperties>();
    list->Add(u"Port", Variant(443), u"Port number");
    EXPECT_TRUE(list->Exists(u"Port"));
    EXPECT_FALSE(list->Exists(u"port"));
    EXPECT_EQ(list->Get(u"port"), nullptr);
    list->Add(u"port", Variant(80), u"");         // a different property
    list->Add(u"Port", Variant(8080), u"again");  // Add never looks: a second Port
    ASSERT_EQ(list->Count(), 3);
    // With two entries called Port, lookup by name finds the earlier one: 443, not 8080.
    EXPECT_EQ(list->Get(u"Port")->GetValue(), Variant(443));
    EXPECT_EQ(list->Get(u"port")->GetValue(), Variant(80));
    EXPECT_EQ(list->Get(0)->GetLabel(), u"Port number");
    EXPECT_EQ(list->Get(0)->GetFlags(), 0);
    // A missing index throws, while a missing name gives null.
    EXPECT_THROW(list->Get(3), EArgumentOutOfRange);
}

TEST(NamedProperties, SetCopiesAllFieldsIncludingTheName) {
    Ref<TNamedProperties> list = Make<TNamedProperties>();
    Ref<TNamedProperties> other = Make<TNamedProperties>();
    Ref<INamedProperty> p = other->Add(u"b", Variant(2), u"label b");
    p->SetFlags(4);

    list->Set(u"a", p);  // no "a": appended, and named after p
    ASSERT_EQ(list->Count(), 1);
    EXPECT_EQ(list->Get(0)->GetName(), u"b");
    EXPECT_EQ(list->Get(0)->GetValue(), Variant(2));
    EXPECT_EQ(list->Get(0)->GetLabel(), u"label b");
    EXPECT_EQ(list->Get(0)->GetFlags(), 4);
    EXPECT_NE(list->Get(0), p);  // a copy, not the same property

    list->Add(u"c", Variant(3), u"");
    p->SetValue(Variant(20));
    // The first Set named entry 0 after p, which is why "b" matches it. The new value 20 arrives
    // only through this call, since the list holds a copy.
    list->Set(u"b", p);  // existing: overwritten in place
    ASSERT_EQ(list->Count(), 2);
    EXPECT_EQ(list->Get(0)->GetValue(), Variant(20));

    list->Set(u"c", Ref<INamedProperty>());  // no source: emptied under its name
    EXPECT_EQ(list->Get(1)->GetName(), u"c");
    EXPECT_TRUE(list->Get(1)->GetValue().IsEmpty());
}

TEST(NamedProperties, AssignReplacesWithCopies) {
    Ref<TNamedProperties> source = Make<TNamedProperties>();
    source->Add(u"x", Variant(1), u"X")->SetFlags(2);
    source->Add(u"y", Variant(u"why"), u"");
    Ref<TNamedProperties> list = Make<TNamedProperties>();
    list->Add(u"old", Variant(0), u"");

    list->Assign(Ref<INamedProperties>(source));
    ASSERT_EQ(list->Count(), 2);
    EXPECT_EQ(list->Get(0)->GetName(), u"x");
    EXPECT_EQ(list->Get(0)->GetLabel(), u"X");
    EXPECT_EQ(list->Get(0)->GetFlags(), 2);
    EXPECT_EQ(list->Get(1)->GetValue(), Variant(u"why"));
    EXPECT_FALSE(list->Exists(u"old"));

    // Copies: changing the source afterwards leaves the list alone, and the other way round.
    source->Get(0)->SetValue(Variant(99));
    EXPECT_EQ(list->Get(0)->GetValue(), Variant(1));
    list->Get(1)->SetLabel(u"changed");
    EXPECT_EQ(source->Get(1)->GetLabel(), u"");

    // Clearing the target before reading the source would lose both entries here.
    list->Assign(Ref<INamedProperties>(list));  // onto itself: unchanged
    EXPECT_EQ(list->Count(), 2);
    list->Assign(Ref<INamedProperties>());
    EXPECT_EQ(list->Count(), 0);
}

TEST(NamedProperties, PropertyAssign) {
    Ref<TNamedProperties> list = Make<TNamedProperties>();
    Ref<INamedProperty> a = list->Add(u"a", Variant(1), u"A");
    a->SetFlags(3);
    Ref<INamedProperty> b = list->Add(u"b", Variant(2), u"B");
    // The name is copied along with the rest, so the list now holds two entries called "a".
    b->Assign(a);
    EXPECT_EQ(b->GetName(), u"a");
    EXPECT_EQ(b->GetLabel(), u"A");
    EXPECT_EQ(b->GetFlags(), 3);
    b->Assign(Ref<INamedProperty>());
    EXPECT_EQ(b->GetName(), u"");
    EXPECT_EQ(b->GetLabel(), u"");
    EXPECT_EQ(b->GetFlags(), 0);
    EXPECT_TRUE(b->GetValue().IsEmpty());
}

}  // namespace
}  // namespace qz
