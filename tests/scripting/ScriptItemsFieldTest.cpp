// Sort keys, group keys and aggregates described by script objects whose "field" is a script
// field object: the item names the field's root data class and the field as queries name it.
#include <gtest/gtest.h>

#include "Client/Records/ScriptItems.h"
#include "Client/Scripting/ClassFieldJS.h"
#include "Client/Scripting/DataClassJS.h"
#include "tests/scripting/ScriptSessionFixture.h"

namespace qz::test {
namespace {

// Builds three field objects by hand, wraps each in a script object and passes that same object to
// the sorting, grouping and summary recognisers, which must agree on class and field name.
TEST(ScriptItemsOfFieldObjects, TheItemNamesTheRootClassAndTheQueryName) {
    TScriptSession host;
    host.Open();
    Tv8Context* context = host.Context();
    // Order (no alias) with a lookup field customer and its sub-field name; a field with alias.
    Ref<TDataClassJS> order = TDataClassJS::Create(nullptr, nullptr, u"Order", u"order", u"");
    // The last argument is the parent field; null places customer directly under the class.
    Ref<TClassFieldJS> customer = TClassFieldJS::Create(context, order.get(), nullptr, 3, u"T",
                                                        u"CUSTOMER", u"customer", u"", nullptr);
    // With customer as its parent, the expected query name joins both names: CUSTOMER and NAME
    // give CUSTOMER_NAME.
    Ref<TClassFieldJS> name = TClassFieldJS::Create(context, order.get(), nullptr, 1, u"T", u"NAME",
                                                    u"name", u"", customer.get());
    // This field has an alias, and the alias "num" is expected in place of NUMBER.
    Ref<TClassFieldJS> aliased = TClassFieldJS::Create(context, order.get(), nullptr, 2, u"T",
                                                       u"NUMBER", u"number", u"num", nullptr);
    // A script function does the wrapping, so the field arrives as a live script object, which
    // JSON text could not carry. The keys of extra are copied in beside it.
    Ref<Tv8Callable> describe =
        EvaluateAndWait<Ref<Tv8Callable>>(context, Environment().GetAppsRootDir() + u"items.js",
                                          u"(field, extra) => Object.assign({ field }, extra)");
    ASSERT_TRUE(describe);
    // Parses the extra JSON in the script engine and merges it with the field: for {"sorting":
    // "desc"} the result is { field, sorting: 'desc' }.
    auto object = [&](const Ref<TClassFieldJS>& f, const String& extraJson) {
        Ref<Tv8Callable> parse = EvaluateAndWait<Ref<Tv8Callable>>(
            context, Environment().GetAppsRootDir() + u"parse.js", u"(t) => JSON.parse(t)");
        const Variant extra = parse->CallAsFunction<Variant>(nullptr, Variant(extraJson));
        return describe->CallAsFunction<Variant>(nullptr, f->AsVariant(), extra);
    };

    // The last two members are expected results. An empty extra leaves out "sorting", and the
    // expected direction is then "asc".
    struct Case {
        Ref<TClassFieldJS> field;
        const char16_t* extra;
        const char16_t* field_name;
        const char16_t* sort;
    } cases[] = {
        {customer, u"{}", u"CUSTOMER", u"asc"},
        {name, u"{\"sorting\": \"desc\"}", u"CUSTOMER_NAME", u"desc"},
        {aliased, u"{}", u"num", u"asc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(StringToUtf8(c.field_name));
        const Variant value = object(c.field, c.extra);
        Ref<ISortingItem> sorting;
        // These checks are assertions because the item is dereferenced right after; a refused
        // value must end the test first.
        ASSERT_TRUE(IsSortingItem(value, sorting));
        EXPECT_EQ(sorting->GetDataClass(), u"Order");
        EXPECT_EQ(sorting->GetField(), c.field_name);
        EXPECT_EQ(sorting->GetSort(), c.sort);
        Ref<IGroupingItem> grouping;
        ASSERT_TRUE(IsGroupingItem(value, grouping));
        EXPECT_EQ(grouping->GetDataClass(), u"Order");
        EXPECT_EQ(grouping->GetFieldName(), c.field_name);
        Ref<ISummaryItem> summary;
        ASSERT_TRUE(IsSummaryItem(value, summary));
        EXPECT_EQ(summary->GetDataClass(), u"Order");
        EXPECT_EQ(summary->GetField(), c.field_name);
        // None of the cases names a kind of aggregate, so this pins the sum as the default.
        EXPECT_EQ(summary->GetKind(), skSum);
    }

    // A "field" that is neither a text nor a field object is no item.
    const Variant other = EvaluateAndWait<Variant>(
        context, Environment().GetAppsRootDir() + u"other.js", u"({ field: { name: 'x' } })");
    // Each item starts out null, and the sorting check also requires that a refusal leaves it
    // null.
    Ref<ISortingItem> sorting;
    EXPECT_FALSE(IsSortingItem(other, sorting));
    EXPECT_FALSE(sorting);
    Ref<IGroupingItem> grouping;
    EXPECT_FALSE(IsGroupingItem(other, grouping));
    Ref<ISummaryItem> summary;
    EXPECT_FALSE(IsSummaryItem(other, summary));
}

}  // namespace
}  // namespace qz::test
