/*
 * Pins the values, names and text helpers that the shared types offer to other code. Tables of
 * expected results are run through the conversions for field data types, storage codes and GUID
 * texts, and one template checks the name table of each listed enumeration in both directions. The
 * remaining tests cover the statement holder TSQLs, whose setters also discard bound parameters,
 * and the type information of enumerations, which must give the same names as the tables.
 */
#include <gtest/gtest.h>

#include "Common/Foundation/Core/Consts.h"
#include "Common/Foundation/Core/Enumerations.h"
#include "Common/Foundation/Core/InterfacedObject.h"
#include "Common/Foundation/Serialization/SQLs.h"

namespace qz {
namespace {

// Rows 0 to 20 are the declared field types; 21 and 255 lie past the end and must give empty texts
// and type 0 instead of failing. Type 8 is declared but gives the same empty answers. Row 1 is the
// one place where preferring text changes the variant type, from 11 to 258.
TEST(SharedTypes, DataTypeTable) {
    struct Row {
        int dt;
        const char16_t* display;
        TVarType varType;        // text not preferred
        TVarType varTypeAsText;  // text preferred
        const char16_t* js;
    } rows[] = {
        {0, u"Reserved", 0, 0, u"AttributeRawType.Empty"},
        {1, u"Yes/No", 11, 258, u"AttributeRawType.Boolean"},
        {2, u"Whole number", 3, 3, u"AttributeRawType.Integer"},
        {3, u"Large whole number", 20, 20, u"AttributeRawType.Integer64"},
        {4, u"Decimal number", 5, 5, u"AttributeRawType.Double"},
        {5, u"Currency", 6, 6, u"AttributeRawType.Currency"},
        {6, u"Floating-point numbers", 5, 5, u"AttributeRawType.Double"},
        {7, u"Floating-point numbers(double precision)", 5, 5, u"AttributeRawType.Double"},
        {8, u"", 0, 0, u"AttributeRawType.Empty"},
        {9, u"Date", 7, 7, u"AttributeRawType.Date"},
        {10, u"Time", 7, 7, u"AttributeRawType.Date"},
        {11, u"Date and time", 7, 7, u"AttributeRawType.Date"},
        {12, u"Fixed length text", 258, 258, u"AttributeRawType.String"},
        {13, u"Variable length text", 258, 258, u"AttributeRawType.String"},
        {14, u"Masked text", 258, 258, u"AttributeRawType.String"},
        {15, u"HyperLink", 258, 258, u"AttributeRawType.String"},
        {16, u"Large text", 258, 258, u"AttributeRawType.String"},
        {17, u"Large rich text", 258, 258, u"AttributeRawType.String"},
        {18, u"Binary", 0x2011, 0x2011, u"AttributeRawType.ByteArray"},
        {19, u"Image", 0x2011, 0x2011, u"AttributeRawType.ByteArray"},
        {20, u"Object", 0x49, 0x49, u"AttributeRawType.Object"},
        {21, u"", 0, 0, u"AttributeRawType.Empty"},
        {255, u"", 0, 0, u"AttributeRawType.Empty"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.dt);
        const auto dt = static_cast<TFieldDataType>(r.dt);
        EXPECT_EQ(DataTypeToStr(dt), r.display);
        EXPECT_EQ(DataTypeToVarType(dt, false), r.varType);
        EXPECT_EQ(DataTypeToVarType(dt, true), r.varTypeAsText);
        EXPECT_EQ(DataTypeToVarTypeJSText(dt), r.js);
    }
    EXPECT_EQ(dtImage, 19);
    EXPECT_EQ(sizeof(TFieldDataType), 1u);
}

// The anchors tie chosen ordinals to names typed by hand. They are needed beside the round trip
// below, which would still succeed if two names in the table were swapped, since both directions
// use the same table.
template <class E>
void ExpectNames(std::size_t count, std::initializer_list<std::pair<int, const char*>> anchors) {
    SCOPED_TRACE(TEnumNames<E>::Type);
    EXPECT_EQ(TEnumNames<E>::Count, count);
    EXPECT_EQ(sizeof(E), 1u);
    for (const auto& [ordinal, name] : anchors) {
        EXPECT_EQ(EnumName(static_cast<E>(ordinal)), Ascii(name));
        E back{};
        // A failed ASSERT leaves this helper but not the calling test, so the enumerations after
        // this one are still checked. It also requires the helper to return void.
        ASSERT_TRUE(EnumFromName(Ascii(name), back));
        EXPECT_EQ(static_cast<int>(back), ordinal);
    }
    // Every name reads back to its own ordinal, so no two names collide.
    for (std::size_t i = 0; i < count; ++i) {
        E back{};
        ASSERT_TRUE(EnumFromName(EnumName(static_cast<E>(i)), back));
        EXPECT_EQ(static_cast<std::size_t>(back), i);
    }
    // The first ordinal past the table must give an empty text. For TFieldKind, with 5 names at 0
    // to 4, this asks for 5.
    EXPECT_EQ(EnumName(static_cast<E>(count)), u"");
    E unused{};
    // An unknown name is reported through the result, not by an exception.
    EXPECT_FALSE(EnumFromName(u"noSuchValue", unused));
}

TEST(SharedTypes, EnumerationValueNames) {
    // The first argument is the number of values, so the last ordinal is one less: 21 values here
    // end with dtObject at 20. A value added to an enumeration changes its count, and one inserted
    // in the middle also moves the anchors behind it.
    ExpectNames<TFieldDataType>(
        21,
        {{0, "dtSpec"}, {3, "dtLargeint"}, {8, "dtFMTBcd"}, {15, "dtHyperLink"}, {20, "dtObject"}});
    ExpectNames<TFieldKind>(5, {{0, "Data"}, {1, "LookUp"}, {4, "Calculated"}});
    ExpectNames<TFieldVisibilityFlag>(3, {{0, "inSearch"}, {2, "inAttribute"}});
    ExpectNames<TDataSerializationFormat>(
        4, {{0, "dsfBinary"}, {1, "dsfXML"}, {2, "dsfJson"}, {3, "dsfJS"}});
    ExpectNames<TDocumentFileFlag>(5, {{0, "ffFolder"}, {4, "ffNonRetrievable"}});
    ExpectNames<TSchemaConstraintUpdateRule>(5,
                                             {{0, "scrUpdateNoAction"}, {4, "scrUpdateRestrict"}});
    ExpectNames<TSchemaConstraintDeleteRule>(5,
                                             {{2, "scrDeleteSetNull"}, {3, "scrDeleteSetDefault"}});
    ExpectNames<TConditionOperator>(33, {{0, "coEqual"},
                                         {4, "coGreaterThanOrEqual"},
                                         {7, "coIsNotNull"},
                                         {11, "coLike"},
                                         {24, "coOpenBracket"},
                                         {30, "coLoggedUser"},
                                         {32, "coFromNow"}});
    ExpectNames<TConditionValueFlag>(2, {{0, "CaseInsensitive"}, {1, "Field"}});
    ExpectNames<TDependencyType>(2, {{0, "LookupDependency"}, {1, "MasterDetailDependency"}});
    ExpectNames<TDependencyRelation>(2, {{0, "IDependOnClasses"}, {1, "ClassesDependOnMe"}});
    ExpectNames<TSchemaKind>(3, {{0, "sdkTable"}, {2, "sdkIndices"}});
    ExpectNames<TSchemaVerifyError>(15, {{0, "mdvNone"},
                                         {6, "mdvCompatibleFieldType"},
                                         {8, "mdvMismatchedFieldMust"},
                                         {14, "mdvMismatchedConstraint"}});
    // These two compare the C++ constants themselves with their numbers, where the calls above
    // reach the values by casting ordinals.
    EXPECT_EQ(coFromNow, 32);
    EXPECT_EQ(mdvMismatchedConstraint, 14);
}

TEST(SharedTypes, ConstantsAndTextHelpers) {
    EXPECT_EQ(NullDate, -700000.0);
    EXPECT_EQ(String(EnvApplicationType::ApplicationCommand), u"quor.vane.cmd");
    // The first letter decides, so Bx gives Backup. Case matters: a small w is treated like an
    // empty or unknown code and gives the bare letter W, not Working.
    struct StorageCase {
        const char16_t* code;
        const char16_t* name;
    } storages[] = {
        {u"W", u"Working"}, {u"A", u"Archive"}, {u"B", u"Backup"}, {u"Archive", u"Archive"},
        {u"w", u"W"},       {u"", u"W"},        {u"X", u"W"},      {u"Bx", u"Backup"},
    };
    for (const StorageCase& c : storages) EXPECT_EQ(StorageTypeToStr(c.code), c.name);
    // Letter case is ignored, but the texts are otherwise compared as they stand: braces or a
    // hyphen on one side make them unequal.
    struct GuidCase {
        const char16_t* a;
        const char16_t* b;
        bool equal;
    } guids[] = {
        {u"00000000000000000000000000100000", u"00000000000000000000000000100000", true},
        {u"ABCDEF00112233445566778899AABBCC", u"abcdef00112233445566778899aabbcc", true},
        {u"{ABCDEF00-1122}", u"ABCDEF00-1122", false},
        {u"ABCD-EF", u"ABCDEF", false},
    };
    for (const GuidCase& c : guids) EXPECT_EQ(IsGuidEqual(c.a, c.b), c.equal);
    TStringArray arr;
    TStringArrayHelper::Add(arr, u"a");
    TStringArrayHelper::Add(arr, u"b");
    EXPECT_EQ(TStringArrayHelper::Count(arr), 2);
    EXPECT_EQ(arr.back(), u"b");
}

// An empty counted object, so that RefCount can show whether a statement still holds its
// parameters.
class TFakeParams : public TInterfacedObject {};

TEST(SharedTypes, SQLsTexts) {
    TSQLs s;
    Ref<TFakeParams> params = Make<TFakeParams>();
    s.Select.Params = params;
    // Setting a new text also releases the parameters bound to the former one. The count of params
    // goes from 2, the local reference and Select.Params, back to 1.
    s.SelectSQL(u"select 1");
    EXPECT_EQ(s.SelectSQL(), u"select 1");
    EXPECT_FALSE(s.Select.Params);
    EXPECT_EQ(params->RefCount(), 1);
    s.InsertSQLs({u"i1", u"i2"});
    s.Insert[0].Params = params;
    EXPECT_EQ(s.InsertSQLs(), (std::vector<String>{u"i1", u"i2"}));
    // The new list replaces the old one: two entries become one, and the entry at index 0 does not
    // inherit the Params set on its predecessor.
    s.InsertSQLs({u"only"});
    ASSERT_EQ(s.Insert.size(), 1u);
    EXPECT_FALSE(s.Insert[0].Params);
    // An empty list is accepted and leaves no statements; the update list, which was not set at
    // all, reads as empty too.
    s.DeleteSQLs({});
    EXPECT_TRUE(s.Delete.empty());
    EXPECT_TRUE(s.UpdateSQLs().empty());
}

}  // namespace
}  // namespace qz

namespace qz {
namespace {

// Published properties of the shared enumerations reach their value names through the same
// tables the text conversions use.
TEST(SharedTypes, EnumerationTypeInformationFollowsTheNameTables) {
    // The null pointer serves to name the type: its static type selects the information, and no
    // object is needed.
    const TTypeInfo* dt = TypeInfoFor(static_cast<TFieldDataType*>(nullptr));
    EXPECT_EQ(dt->Kind, TTypeKind::tkEnumeration);
    EXPECT_EQ(dt->Name, u"TFieldDataType");
    EXPECT_EQ(dt->EnumName(dtImage), u"dtImage");
    EXPECT_EQ(dt, TypeInfoFor(static_cast<TFieldDataType*>(nullptr)));  // one per type
    // The type information of a set is obtained from that of its element type, which supplies the
    // value names.
    const TTypeInfo* flags = SetTypeInfoOf(TypeInfoFor(static_cast<TDocumentFileFlag*>(nullptr)));
    TDocumentFileFlags f{ffCompressed, ffEncrypted};
    // Mask passes the set on as a bare value, so flags must describe the same element type as f,
    // or the names would come from another enumeration.
    EXPECT_EQ(SetToString(flags, f.Mask()), u"[ffCompressed,ffEncrypted]");
}

}  // namespace
}  // namespace qz
