// The SQL texts of script field objects: the table part (with and without the class prefix
// forced), the path through lookup fields, the alias-or-name and the full names, for fields with
// and without aliases and reached through lookup fields.
#include <gtest/gtest.h>

#include "Client/Scripting/ClassFieldJS.h"
#include "Client/Scripting/DataClassJS.h"
#include "Common/Foundation/Core/Exception.h"
#include "Common/Model/ClassField.h"
#include "Common/Model/ClassFieldLookupDefinition.h"

namespace qz {
namespace {

// The tests build a data class and its fields directly, without an engine, and compare the texts
// the fields give. A field reached through lookups is built from the outside in, each new field
// taking the previous one as its parent, and its texts are put together along that chain. The last
// test works on a model lookup field as well, and switches its by-reference setting to see a
// sub-field first refused and then made.
struct TFieldSpec {
    const char16_t* source;
    const char16_t* name;
    const char16_t* jsName;
    const char16_t* alias;
};

struct TCase {
    const char* label;
    const char16_t* className;
    const char16_t* classAlias;
    std::vector<TFieldSpec> chain;  // from the first lookup field to the field itself
    // Expected texts of the last field.
    const char16_t* sourceForced;
    // The class alias is put in front whenever there is one, forced or not; the class name only
    // when forced. So Order without an alias gives T here and Order_T above, while alias C gives
    // C_T in both.
    const char16_t* source;
    // Joins the names along the chain with underscores and ignores every alias: CUSTOMER_NAME,
    // although the lookup has the alias K.
    const char16_t* fieldPath;
    // The field's own alias stands alone, as in "who"; without one it is the path with the
    // lookup's alias in it, as in K_NAME.
    const char16_t* aliasOrName;
    // Takes the aliases of the lookup fields but not the field's own: K_NAME under the alias K,
    // yet customer_name for the field aliased "who".
    const char16_t* sqlName;
    // Uses the alias at every level that has one, the last included, hence customer_who.
    const char16_t* fullName;
    // Joined with dots from the script names, an alias again taking the place of the name it
    // covers: K.name.
    const char16_t* fullNameJS;
};

TEST(FieldSqlTexts, TextsFollowTheAliasesAndTheLookupChain) {
    const TCase cases[] = {
        {"plain field",
         u"Order",
         u"",
         {{u"T", u"NUMBER", u"number", u""}},
         u"Order_T",
         u"T",
         u"NUMBER",
         u"NUMBER",
         u"NUMBER",
         u"NUMBER",
         u"number"},
        {"class alias only",
         u"Order",
         u"C",
         {{u"T", u"NUMBER", u"number", u""}},
         u"C_T",
         u"C_T",
         u"NUMBER",
         u"NUMBER",
         u"NUMBER",
         u"NUMBER",
         u"number"},
        {"field alias A in class alias C, source T",
         u"Order",
         u"C",
         {{u"T", u"NUMBER", u"number", u"A"}},
         u"C_T",
         u"C_T",
         u"NUMBER",
         u"A",
         u"NUMBER",
         u"A",
         u"A"},
        {"lookup sub-field Order.customer.name",
         u"Order",
         u"",
         {{u"T", u"customer", u"customer", u""}, {u"T", u"name", u"name", u""}},
         u"Order_T_customer_T",
         u"T_customer_T",
         u"customer_name",
         u"customer_name",
         u"customer_name",
         u"customer_name",
         u"customer.name"},
        {"sub-field of an aliased lookup field",
         u"Order",
         u"O",
         {{u"ORD", u"CUSTOMER", u"customer", u"K"}, {u"CUS", u"NAME", u"name", u""}},
         u"O_ORD_CUSTOMER_CUS",
         u"O_ORD_CUSTOMER_CUS",
         u"CUSTOMER_NAME",
         u"K_NAME",
         u"K_NAME",
         u"K_NAME",
         u"K.name"},
        {"two lookups deep",
         u"Line",
         u"",
         {{u"L", u"ORDERID", u"orderid", u""},
          {u"O", u"CUSTOMER", u"customer", u""},
          {u"C", u"CITY", u"city", u""}},
         u"Line_L_ORDERID_CUSTOMER_C",
         u"L_ORDERID_CUSTOMER_C",
         u"ORDERID_CUSTOMER_CITY",
         u"ORDERID_CUSTOMER_CITY",
         u"ORDERID_CUSTOMER_CITY",
         u"ORDERID_CUSTOMER_CITY",
         u"orderid.customer.city"},
        {"aliased sub-field keeps its own alias",
         u"Order",
         u"",
         {{u"T", u"customer", u"customer", u""}, {u"T", u"name", u"name", u"who"}},
         u"Order_T_customer_T",
         u"T_customer_T",
         u"customer_name",
         u"who",
         u"customer_name",
         u"customer_who",
         u"customer.who"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.label);
        Ref<TDataClassJS> cls =
            TDataClassJS::Create(nullptr, nullptr, c.className, c.className, c.classAlias);
        // Starts out null, so the first field of a chain has no parent.
        Ref<TClassFieldJS> field;
        for (const TFieldSpec& f : c.chain)
            field = TClassFieldJS::Create(nullptr, cls.get(), nullptr, -1, f.source, f.name,
                                          f.jsName, f.alias, field.get());
        // After the class prefix come the first lookup's source, the name of each lookup and the
        // source of the last field. In the two-lookup case that is L, ORDERID, CUSTOMER, C; the
        // middle source O does not appear. Lookup aliases are not used: CUSTOMER stays although it
        // has the alias K.
        EXPECT_EQ(field->sql_Source(true), c.sourceForced);
        EXPECT_EQ(field->sql_Source(false), c.source);
        EXPECT_EQ(field->sql_FieldPath(), c.fieldPath);
        EXPECT_EQ(field->sql_AliasOrName(), c.aliasOrName);
        EXPECT_EQ(field->sql_Name(), c.sqlName);
        EXPECT_EQ(field->FullName(), c.fullName);
        EXPECT_EQ(field->FullNameJS(), c.fullNameJS);
        // The class is found from the end of the chain, however many lookups lie between.
        EXPECT_EQ(field->RootDataClassJS(), cls.get());
    }
}

TEST(FieldSqlTexts, AnAggregateKeepsEverythingElse) {
    Ref<TDataClassJS> cls = TDataClassJS::Create(nullptr, nullptr, u"Order", u"order", u"C");
    Ref<TClassFieldJS> parent = TClassFieldJS::Create(nullptr, cls.get(), nullptr, 3, u"T",
                                                      u"CUSTOMER", u"customer", u"K", nullptr);
    Ref<TClassFieldJS> field = TClassFieldJS::Create(nullptr, cls.get(), nullptr, 7, u"U", u"NAME",
                                                     u"name", u"N", parent.get());
    // Gives a separate object; the check on the first field's aggregate below would fail if the
    // call changed it in place.
    Ref<TClassFieldJS> count = field->WithAggregate(nullptr, u"COUNT");
    EXPECT_EQ(count->Aggregate(), u"COUNT");
    EXPECT_EQ(field->Aggregate(), u"");
    EXPECT_EQ(count->Alias(), u"N");
    EXPECT_EQ(count->ParentField(), parent.get());
    // The parent has index 3, so a 7 shows that the field's own index was carried over.
    EXPECT_EQ(count->FieldIndex(), 7);
    EXPECT_EQ(count->sql_Source(true), field->sql_Source(true));
    // K is the parent's alias and N the field's own; COUNT does not enter the name.
    EXPECT_EQ(count->FullNameJS(), u"K.N");
}

}  // namespace
}  // namespace qz

namespace qz {
namespace {

// A lookup that keeps its looked-up values in its own record has no sub-fields in any table: the
// refusal names the path asked for, the lookup field and the field to use instead.
TEST(FieldObjects, ASubFieldOfALookupNotByReferenceIsRefused) {
    Ref<TDataClassJS> cls = TDataClassJS::Create(nullptr, nullptr, u"Order", u"order", u"");
    auto lookup = Make<TClassField>();
    lookup->SetName(u"CUSTOMER");
    lookup->SetKind(TFieldKind::LookUp);
    lookup->GetLookUp()->SetByReference(false);
    // Makes sure of the precondition: without it a missing refusal could come from the setup
    // rather than from the check under test.
    ASSERT_TRUE(lookup->IsLookupNotByReference());
    // Unlike the fields of the other tests, this one is given its model field, from which the
    // refusal can learn how the lookup keeps its values.
    Ref<TClassFieldJS> parent = TClassFieldJS::Create(nullptr, cls.get(), lookup.get(), 4, u"T",
                                                      u"CUSTOMER", u"customer", u"", nullptr);
    try {
        // The refusal is expected while the sub-field is being made, before any text is asked of
        // it.
        TClassFieldJS::_new(nullptr, u"__field", nullptr, cls, -1, u"T", u"NAME", u"name", parent,
                            String());
        ADD_FAILURE() << "not refused";
    } catch (const Exception& e) {
        // The suggested name is the lookup's script name and the sub-field's name run together
        // without a separator: customer and NAME give customerNAME.
        EXPECT_EQ(e.Message(),
                  u"Cannot reach the field customer.NAME: the lookup field customer keeps its "
                  u"looked-up values in its own record, not by reference. Use customerNAME "
                  u"instead.");
    }
    // By reference the same sub-field is made.
    lookup->GetLookUp()->SetByReference(true);
    // The same parent is used again, so the changed setting must be read from the model field at
    // this call, not remembered from when the parent was made.
    Ref<TClassFieldJS> field = TClassFieldJS::_new(nullptr, u"__field", nullptr, cls, -1, u"T",
                                                   u"NAME", u"name", parent, String());
    EXPECT_EQ(field->FullNameJS(), u"customer.name");
}

}  // namespace
}  // namespace qz
