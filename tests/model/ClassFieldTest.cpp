/*
 * Checks how one TClassField behaves when it is built, typed, verified, copied, emptied and turned
 * into text and back. A test takes a field without a parent, drives it through its setters and
 * reads the outcome from the getters, the Verify message or the text form. Many tests are tables,
 * each row holding an input and the result it must give. The order of setter calls matters: the
 * data type decides what SetSize stores, and the kind decides whether there is a lookup object to
 * fill. Several tests clear the modified mark after setup so that the next call alone decides it.
 */
#include <gtest/gtest.h>

#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Serialization/ObjectText.h"
#include "Common/Model/ClassField.h"
#include "Common/Model/ClassFieldLookupDefinition.h"
#include "Common/Model/ClassFieldStaticLookupDefinition.h"
#include "Common/Model/ClassFields.h"

namespace qz {
namespace {

// Goes through the ordinary setters, so their side effects apply: the name adds attribute flags,
// and dtNumeric brings size 18 and scale 4. The caller owns the field. The default name F keeps
// Verify from stopping at its missing-name rule.
std::unique_ptr<TClassField> NewField(TFieldDataType type, const String& name = u"F") {
    auto f = TClassField::WithParent(nullptr);
    f->SetName(name);
    f->SetDataType(type);
    return f;
}

// The message of the plain exception Verify raises; empty when it passes.
String VerifyMessage(TClassField& f) {
    try {
        f.Verify();
    } catch (const EAssertionFailed&) {
        // Handlers are tried in order, so an assertion is caught here before the general handler
        // can turn it into a message. Passed on, it fails the calling test instead of being
        // compared with a rule text.
        throw;
    } catch (const Exception& e) {
        return e.Message();
    }
    return String();
}

TEST(ClassField, ConstructionDefaults) {
    auto f = TClassField::WithParent(nullptr);
    EXPECT_EQ(f->GetKind(), TFieldKind::Data);
    EXPECT_EQ(f->GetDataType(), dtSpec);
    EXPECT_TRUE(f->GetDefaultValue().IsEmpty());
    EXPECT_TRUE(f->GetVisibilityFlags().Empty());
    EXPECT_EQ(f->GetAttributesFlags(), TClassFieldAttributes{TClassFieldAttribute::faValue});
    EXPECT_FALSE(f->GetIsReference());
    EXPECT_EQ(f->GetLevel(), 0);  // -1 stored: not set, so the level is computed
    EXPECT_EQ(f->GetLookUp(), nullptr);
    EXPECT_EQ(f->GetStaticLookUp(), nullptr);
    EXPECT_FALSE(f->GetIsModified());
}

// Reading ignores case and accepts long forms, while writing uses one spelling: Bool and boolean
// both give dtBoolean, which is written as Bool. An empty text stands for dtSpec in both
// directions.
TEST(ClassField, TypeTextsBothWays) {
    struct Case {
        const char16_t* read;
        TFieldDataType type;
        const char16_t* written;
    };
    const Case cases[] = {
        {u"", dtSpec, u""},
        {u"Bool", dtBoolean, u"Bool"},
        {u"boolean", dtBoolean, u"Bool"},
        {u"Int", dtInteger, u"Int"},
        {u"integer", dtInteger, u"Int"},
        {u"LARGEINT", dtLargeint, u"LargeInt"},
        {u"Numeric", dtNumeric, u"Numeric"},
        {u"Currency", dtCurrency, u"Currency"},
        {u"Float", dtFloat, u"Float"},
        {u"Double", dtDouble, u"Double"},
        {u"fmtbcd", dtFMTBcd, u"FMTBcd"},
        {u"Date", dtDate, u"Date"},
        {u"Time", dtTime, u"Time"},
        {u"DateTime", dtDateTime, u"DateTime"},
        {u"FixString", dtFixString, u"FixString"},
        {u"varstring", dtVarString, u"VarString"},
        {u"Password", dtPassword, u"Password"},
        {u"HyperLink", dtHyperLink, u"HyperLink"},
        {u"Memo", dtMemo, u"Memo"},
        {u"RichText", dtRichText, u"RichText"},
        {u"Blob", dtBlob, u"Blob"},
        {u"Image", dtImage, u"Image"},
        {u"Object", dtObject, u"Object"},
    };
    for (const Case& c : cases) {
        auto f = NewField(dtMemo);
        // The setters in NewField may leave a mark. Clearing it here makes the last check of the
        // loop speak for SetTypeName alone.
        f->SetIsModified(false);
        f->SetTypeName(c.read);
        EXPECT_EQ(f->GetDataType(), c.type) << StringToUtf8(c.read);
        EXPECT_EQ(f->GetTypeName(), c.written) << StringToUtf8(c.read);
        EXPECT_FALSE(f->GetIsModified()) << "the type text is stored without a mark";
    }
}

// An unknown text raises an assertion and the type set before stays. The message is compared by
// its beginning: rfind with position 0 can match at index 0 and nowhere else, so whatever follows
// the sentence does not matter.
TEST(ClassField, UnknownTypeTextIsAnAssertionAndKeepsTheType) {
    auto f = NewField(dtDate);
    try {
        f->SetTypeName(u"Decimal");
        FAIL() << "no assertion";
    } catch (const EAssertionFailed& e) {
        EXPECT_EQ(e.Message().rfind(u"Add Field type to TClassField.SetTypeName method!", 0), 0u);
    }
    EXPECT_EQ(f->GetDataType(), dtDate);
    // The loops further down walk the types as 0 to 20, so 21 is the first number past them.
    // Turning it into text must assert, not give an empty string.
    EXPECT_THROW(FieldDataTypeToText(static_cast<TFieldDataType>(21)), EAssertionFailed);
}

// Two rules are at work. After SetSize, five types report the new value and the others report 0.
// GetSize by itself shows a stored value for a wider group of fourteen types. Boolean shows the
// difference: SetSize(7) ends in 0, but a stored 8 reads back as 8.
TEST(ClassField, SizeKeptAndReportedByType) {
    struct Case {
        TFieldDataType type;
        bool kept;  // SetSize stores the value
    };
    const Case cases[] = {
        {dtSpec, false},     {dtBoolean, false},  {dtInteger, false}, {dtLargeint, false},
        {dtNumeric, true},   {dtCurrency, false}, {dtFloat, false},   {dtDouble, false},
        {dtFMTBcd, false},   {dtDate, false},     {dtTime, false},    {dtDateTime, false},
        {dtFixString, true}, {dtVarString, true}, {dtPassword, true}, {dtHyperLink, true},
        {dtMemo, false},     {dtRichText, false}, {dtBlob, false},    {dtImage, false},
        {dtObject, false},
    };
    for (const Case& c : cases) {
        auto f = NewField(c.type);
        f->SetSize(7);
        EXPECT_EQ(f->GetSize(), c.kept ? 7 : 0) << int(c.type);
    }
    // Reported sizes: a size set directly (as TClassFields::Add does) reads back for the types
    // whose size is read, and as 0 for the others.
    const TFieldDataType reported[] = {
        dtBoolean,  dtNumeric,   dtCurrency,  dtFloat,    dtDouble,    dtFMTBcd, dtTime,
        dtDateTime, dtFixString, dtVarString, dtPassword, dtHyperLink, dtBlob,   dtObject};
    const TFieldDataType hidden[] = {dtSpec, dtInteger,  dtLargeint, dtDate,
                                     dtMemo, dtRichText, dtImage};
    // This form of Add writes the size straight into the field, past the SetSize rule, so the
    // reading rule is tested on its own. The checks use the returned pointer because the fields
    // share one name.
    TClassFields list(u"C");
    for (TFieldDataType t : reported) {
        TClassField* f = list.Add(u"A", u"", u"", TFieldKind::Data, t, Variant(), 8, 0, false,
                                  false, -1, {}, u"", false, u"");
        EXPECT_EQ(f->GetSize(), 8) << int(t);
    }
    for (TFieldDataType t : hidden) {
        TClassField* f = list.Add(u"A", u"", u"", TFieldKind::Data, t, Variant(), 8, 0, false,
                                  false, -1, {}, u"", false, u"");
        EXPECT_EQ(f->GetSize(), 0) << int(t);
    }
}

// dtCurrency reports a size yet does not accept one through SetSize, so the 9 asked for never
// appears. The two checks of the mark show that Add leaves a new field unmarked while this SetSize
// call marks it.
TEST(ClassField, SizeOnATypeWithoutSizeStoresZero) {
    TClassFields list(u"C");
    TClassField* f = list.Add(u"AMOUNT", u"", u"", TFieldKind::Data, dtCurrency, Variant(), 8, 0,
                              false, false, -1, {}, u"", false, u"");
    EXPECT_EQ(f->GetSize(), 8);
    EXPECT_FALSE(f->GetIsModified());
    f->SetSize(9);
    EXPECT_EQ(f->GetSize(), 0);
    EXPECT_TRUE(f->GetIsModified());  // the stored 8 became 0
}

// Moving to dtNumeric does more than store the type: it sets size 18 and scale 4 and drops the
// default value, here a string from the former type. The result passes Verify at once, since 18 is
// above 4 and both are above zero.
TEST(ClassField, NumericThroughSetDataType) {
    auto f = NewField(dtVarString);
    f->SetDefaultValue(Variant(u"x"));
    f->SetDataType(dtNumeric);
    EXPECT_EQ(f->GetSize(), 18);
    EXPECT_EQ(f->GetScale(), 4);
    EXPECT_TRUE(f->GetDefaultValue().IsEmpty());
    EXPECT_EQ(VerifyMessage(*f), u"");
}

// For numerics the size must be strictly greater than the scale: 10/10 fails and 11/10 passes.
// Size 0 with scale 2 breaks that rule too, but the missing size is what gets reported. A field
// named exactly ID must be a dtFixString, of size 32 and mandatory; three rows break one of these
// each.
TEST(ClassField, VerifyRules) {
    struct Case {
        const char16_t* name;
        TFieldDataType type;
        int size;
        int scale;
        bool must;
        const char16_t* message;
    };
    const Case cases[] = {
        {u"", dtInteger, 0, 0, false, u"Field must have name!"},
        {u"N", dtNumeric, 0, 2, false, u"Float fields must have size specified grater than zero!"},
        {u"N", dtNumeric, 10, 0, false,
         u"Float fields must have scale specified grater than zero!"},
        {u"N", dtNumeric, 10, 10, false, u"Float fields must have size grater then scale!"},
        {u"N", dtNumeric, 10, 11, false, u"Float fields must have size grater then scale!"},
        {u"N", dtNumeric, 11, 10, false, u""},
        {u"S", dtFixString, 0, 0, false,
         u"Character fields must have size specified between 1 and 256!"},
        {u"S", dtVarString, 0, 0, false,
         u"Character fields must have size specified between 1 and 256!"},
        {u"S", dtFixString, 300, 0, false, u""},  // no upper bound
        {u"S", dtVarString, 1, 0, false, u""},
        {u"ID", dtVarString, 32, 0, true,
         u"Data type for document unique identifier can not be changed!"},
        {u"ID", dtFixString, 36, 0, true,
         u"Data size for document unique identifier can not be changed!"},
        {u"ID", dtFixString, 32, 0, false,
         u"Document unique identifier must be a mandatory field!"},
        {u"ID", dtFixString, 32, 0, true, u""},
        {u"id", dtVarString, 10, 0, false, u""},  // only the exact name "ID" is the identifier
        {u"M", dtMemo, 0, 0, false, u""},
    };
    for (const Case& c : cases) {
        auto f = TClassField::WithParent(nullptr);
        f->SetName(c.name);
        f->SetDataType(c.type);
        // Size and scale come after the type. SetSize looks at the current type to decide whether
        // to keep the value, and a later switch to dtNumeric would overwrite both numbers with 18
        // and 4.
        f->SetSize(c.size);
        f->SetScale(c.scale);
        f->SetMust(c.must);
        EXPECT_EQ(VerifyMessage(*f), c.message)
            << StringToUtf8(c.name) << " " << int(c.type) << " " << c.size << "/" << c.scale;
    }
}

// Verify reports one gap at a time, in the order data class, key field, display fields. Each step
// fills in what the last message asked for and expects the next message.
TEST(ClassField, VerifyLookupRules) {
    auto f = NewField(dtFixString, u"OWNER");
    f->SetSize(32);
    f->SetKind(TFieldKind::LookUp);
    TClassFieldLookupDefinition* lookup = f->GetLookUp();
    ASSERT_NE(lookup, nullptr);
    EXPECT_EQ(VerifyMessage(*f),
              u"Field [OWNER] is a lookup, please specify the source data class.");
    lookup->SetDataClass(u"PERSON");
    EXPECT_EQ(VerifyMessage(*f),
              u"Field [OWNER] is a lookup, please specify the lookup key field.");
    lookup->SetKeyField(u"ID");
    EXPECT_EQ(VerifyMessage(*f),
              u"Field [OWNER] is a lookup, please specify at leas one display "
              u"field from lookup data class.");
    lookup->GetFields()->Add()->SetName(u"NAME");
    EXPECT_EQ(VerifyMessage(*f), u"");

    // A system lookup needs no display fields.
    auto cusr = NewField(dtFixString, u"CUSR");
    cusr->SetSize(32);
    cusr->SetKind(TFieldKind::LookUp);
    cusr->GetLookUp()->SetDataClass(u"SYS$GRANTEE");
    cusr->GetLookUp()->SetKeyField(u"ID");
    EXPECT_EQ(VerifyMessage(*cusr), u"");
}

// Names are matched whole and ignoring case: mdat counts as a system name, while ACS, the mere
// beginning of ACSUSR, is an ordinary one. Ordinary names add faValue, system names faSystem, and
// ID and RHASH add both.
TEST(ClassField, DefaultAttributesFromTheName) {
    using A = TClassFieldAttribute;
    struct Case {
        const char16_t* name;
        TClassFieldAttributes flags;
    };
    const Case cases[] = {
        {u"TITLE", {A::faValue}},
        {u"id", {A::faSystem, A::faValue}},
        {u"RHASH", {A::faSystem, A::faValue}},
        {u"CLS", {A::faSystem}},
        {u"mdat", {A::faSystem}},
        {u"STATUS", {A::faSystem}},
        {u"VERD", {A::faSystem}},
        {u"MINOR", {A::faSystem}},
        {u"ACSUSR", {A::faSystem, A::faAccess}},
        {u"acsdat", {A::faSystem, A::faAccess}},
        {u"ACSSTAT", {A::faSystem, A::faAccess}},
        {u"ACS", {A::faValue}},
    };
    for (const Case& c : cases) {
        auto f = TClassField::WithParent(nullptr);
        // A new field already holds faValue. Left in place, it would make CLS show system and
        // value instead of system alone.
        f->SetAttributesFlags({});
        f->SetName(c.name);
        EXPECT_EQ(f->GetAttributesFlags(), c.flags) << StringToUtf8(c.name);
    }
    // Flags are only added: a renamed system column keeps its system flag.
    auto f = TClassField::WithParent(nullptr);
    // Construction gave faValue, so CDAT brings the flags to system plus value. TITLE would add
    // faValue, which is there already, and the set stays the same.
    f->SetName(u"CDAT");
    f->SetName(u"TITLE");
    EXPECT_EQ(f->GetAttributesFlags(), (TClassFieldAttributes{A::faSystem, A::faValue}));
}

// The visibility text is searched for its words, not split, so brackets and commas are not needed
// for reading. Writing uses the fixed order search, result, attribute. Each call replaces the
// earlier flags, which lets one field serve all rows.
TEST(ClassField, VisibilityAndAttributeTexts) {
    using A = TClassFieldAttribute;
    using V = TFieldVisibilityFlag;
    auto f = TClassField::WithParent(nullptr);
    struct VCase {
        const char16_t* text;
        TFieldVisibility flags;
        const char16_t* written;
    };
    const VCase vcases[] = {
        {u"[]", {}, u"[]"},
        {u"", {}, u"[]"},
        {u"[attribute,search]", {V::inSearch, V::inAttribute}, u"[search,attribute]"},
        {u"[result]", {V::inResult}, u"[result]"},
        {u"[Search]", {}, u"[]"},  // containment is case-sensitive
        {u"searchresultattribute",
         {V::inSearch, V::inResult, V::inAttribute},
         u"[search,result,attribute]"},
    };
    for (const VCase& c : vcases) {
        f->SetVisibility(c.text);
        EXPECT_EQ(f->GetVisibilityFlags(), c.flags) << StringToUtf8(c.text);
        EXPECT_EQ(f->GetVisibility(), c.written) << StringToUtf8(c.text);
    }
    struct ACase {
        const char16_t* text;
        TClassFieldAttributes flags;
        const char16_t* written;
    };
    // An empty attribute text gives the default, faValue alone, while [] gives no flags at all. In
    // the other direction faValue alone is written as an empty text, so [value] does not come back
    // as it was given.
    const ACase acases[] = {
        {u"", {A::faValue}, u""},
        {u"[]", {}, u"[]"},
        {u"[system,value]", {A::faSystem, A::faValue}, u"[system,value]"},
        {u"[access,system]", {A::faSystem, A::faAccess}, u"[system,access]"},
        {u"[value]", {A::faValue}, u""},
    };
    for (const ACase& c : acases) {
        f->SetAttributes(c.text);
        EXPECT_EQ(f->GetAttributesFlags(), c.flags) << StringToUtf8(c.text);
        EXPECT_EQ(f->GetAttributes(), c.written) << StringToUtf8(c.text);
    }
}

// The expected sets build on one another. The first has 12 operators; without coContaining 11 are
// left; 16 day and period operators bring that to 27, and coUntilNow and coFromNow to 29. byType
// holds one set for each type number from 0 to 20.
TEST(ClassField, OperatorSetsByType) {
    const TConditionOperators a{
        coEqual,  coNotEqual,  coGreaterThan, coLessThan, coGreaterThanOrEqual, coLessThanOrEqual,
        coIsNull, coIsNotNull, coIn,          coBetween,  coContaining,         coLike};
    const TConditionOperators b{coEqual, coNotEqual, coIsNull, coIsNotNull};
    const TConditionOperators c = a - TConditionOperators{coContaining};
    const TConditionOperators d =
        c + TConditionOperators{coYesterday, coToday,     coTomorrow,   coLastWeek,
                                coLastMonth, coLastYear,  coThisWeek,   coThisMonth,
                                coThisYear,  coNextWeek,  coNextMonth,  coNextYear,
                                coLastNDays, coNextNDays, coUntilToday, coFromToday};
    const TConditionOperators e = d + TConditionOperators{coUntilNow, coFromNow};
    const TConditionOperators f = a - TConditionOperators{coBetween};
    const TConditionOperators byType[] = {a, b, c, c, c, c, c, c, a, d, c,
                                          e, f, f, a, a, a, a, a, a, a};
    // These counts guard the sets built above, where a name listed twice or left out would shift
    // the number. They cannot replace the comparison itself: the sets lacking coContaining and
    // coBetween both have 11 entries.
    int sizes[] = {12, 4,  11, 11, 11, 11, 11, 11, 12, 27, 11,
                   29, 11, 11, 12, 12, 12, 12, 12, 12, 12};
    for (int t = 0; t <= 20; ++t) {
        const TConditionOperators ops =
            GetSupportConditionOperatorsByType(static_cast<TFieldDataType>(t));
        EXPECT_EQ(ops, byType[t]) << t;
        EXPECT_EQ(__builtin_popcountll(ops.Mask()), sizes[t]) << t;
        EXPECT_FALSE(ops.Contains(coOpenBracket));
        EXPECT_FALSE(ops.Contains(coCloseBracket));
        EXPECT_FALSE(ops.Contains(coLoggedUser));
    }
}

// A lookup by reference gets a short list of its own instead of the one for its data type.
// coLoggedUser joins it for the two grantee classes, matched ignoring case.
TEST(ClassField, OperatorsOfLookupsAndKinds) {
    const TConditionOperators byRef{coEqual, coNotEqual, coIsNull, coIsNotNull, coIn};
    struct Case {
        const char16_t* dataClass;
        bool byRef;
        bool loggedUser;
    };
    const Case cases[] = {
        {u"sys$grantee", true, true},
        {u"SYS$DSGRANTEE", true, true},
        {u"PERSON", true, false},
    };
    for (const Case& c : cases) {
        auto f = NewField(dtFixString, u"OWNER");
        f->SetKind(TFieldKind::LookUp);
        f->GetLookUp()->SetDataClass(c.dataClass);
        f->GetLookUp()->SetByReference(c.byRef);
        TConditionOperators expected = byRef;
        if (c.loggedUser) expected.Include(coLoggedUser);
        EXPECT_EQ(f->GetSupportConditionOperators(), expected) << StringToUtf8(c.dataClass);
    }
    auto f = NewField(dtFixString, u"OWNER");
    f->SetKind(TFieldKind::LookUp);
    f->GetLookUp()->SetDataClass(u"SYS$GRANTEE");
    // With by-reference off the data class no longer counts: even SYS$GRANTEE gets the plain
    // dtFixString set, which has no coLoggedUser.
    f->GetLookUp()->SetByReference(false);
    EXPECT_EQ(f->GetSupportConditionOperators(), GetSupportConditionOperatorsByType(dtFixString));

    for (TFieldKind k : {TFieldKind::Data, TFieldKind::StaticLookUp, TFieldKind::AutoGenerated}) {
        auto g = NewField(dtDate);
        g->SetKind(k);
        EXPECT_EQ(g->GetSupportConditionOperators(), GetSupportConditionOperatorsByType(dtDate));
    }
    auto calc = NewField(dtDate);
    calc->SetKind(TFieldKind::Calculated);
    EXPECT_TRUE(calc->GetSupportConditionOperators().Empty());
}

TEST(ClassField, KindChanges) {
    auto f = NewField(dtInteger);
    f->SetMust(true);
    f->SetUnique(true);
    f->SetDefaultValue(Variant(5));
    f->SetKind(TFieldKind::Calculated);
    EXPECT_FALSE(f->GetMust());
    EXPECT_FALSE(f->GetUnique());
    EXPECT_TRUE(f->GetDefaultValue().IsEmpty());

    // A lookup field turned into Data keeps its (cleared) lookup, which is no longer written.
    auto g = NewField(dtFixString, u"OWNER");
    g->SetKind(TFieldKind::LookUp);
    TClassFieldLookupDefinition* lookup = g->GetLookUp();
    lookup->SetDataClass(u"PERSON");
    lookup->SetKeyField(u"ID");
    lookup->GetFields()->Add()->SetName(u"NAME");
    g->SetKind(TFieldKind::Data);
    // The field still owns the same object, so a pointer taken before the change of kind stays
    // usable. Its type after clearing is list, not the search that a new lookup starts with.
    EXPECT_EQ(g->GetLookUp(), lookup);
    EXPECT_EQ(lookup->GetDataClass(), u"");
    EXPECT_EQ(lookup->GetType(), u"list");
    EXPECT_EQ(lookup->GetSortOrder(), u"asc");
    EXPECT_EQ(lookup->GetFields()->Count(), 0);
    EXPECT_FALSE(g->IsLookupByReference());
    EXPECT_EQ(ObjectToString(g.get(), soWriteText).find(u"lookUp"), String::npos);
}

// Each step clears the mark, makes a call and looks again. What counts as an equal value depends
// on the member: display widths ignore case, while default values also compare the variant type.
TEST(ClassField, SettersMarkOnlyOnChange) {
    auto f = NewField(dtVarString, u"NAME");
    f->SetIsModified(false);
    f->SetLabel(u"Name");
    EXPECT_TRUE(f->GetIsModified());
    f->SetIsModified(false);
    f->SetLabel(u"Name");
    EXPECT_FALSE(f->GetIsModified());
    f->SetDisplayWidth(u"10PX");
    f->SetIsModified(false);
    f->SetDisplayWidth(u"10px");  // display sizes compare ignoring case
    EXPECT_FALSE(f->GetIsModified());
    EXPECT_EQ(f->GetDisplayWidth(), u"10PX");
    f->SetDefaultValue(Variant(1));
    f->SetIsModified(false);
    // Both variants hold the number 1, yet this counts as a change. ByValue of a fixed list is
    // more lenient and finds an entry across number types.
    f->SetDefaultValue(Variant(static_cast<long long>(1)));  // another variant type
    EXPECT_TRUE(f->GetIsModified());
    f->SetIsModified(false);
    f->SetSource(u"OTHER");  // the source is stored without a mark
    EXPECT_FALSE(f->GetIsModified());
    EXPECT_EQ(f->GetSource(), u"OTHER");

    // The field counts as modified while its lookup is; clearing the field clears the lookup.
    f->SetKind(TFieldKind::LookUp);
    f->SetIsModified(false);
    f->GetLookUp()->SetType(u"master");
    EXPECT_TRUE(f->GetIsModified());
    f->SetIsModified(false);
    EXPECT_FALSE(f->GetLookUp()->GetIsModified());
}

// The first question goes to a field that has no lookup and must give false, not reach for a null
// object. The later steps change one lookup member at a time and ask again.
TEST(ClassField, LookupQueries) {
    auto f = NewField(dtFixString, u"OWNER");
    EXPECT_FALSE(f->IsListLookup());
    f->SetKind(TFieldKind::LookUp);
    TClassFieldLookupDefinition* lookup = f->GetLookUp();
    EXPECT_EQ(lookup->GetType(), u"search");  // a new lookup
    EXPECT_TRUE(lookup->GetByReference());
    EXPECT_TRUE(f->IsSearchLookup());
    EXPECT_TRUE(f->IsLookupByReference());
    lookup->SetType(u"List");  // exact comparisons
    EXPECT_FALSE(f->IsListLookup());
    lookup->SetType(u"master");
    EXPECT_TRUE(f->IsMasterLookup());
    lookup->SetByReference(false);
    EXPECT_TRUE(f->IsLookupNotByReference());
    // The name is compared exactly here, so sys$data is refused, whereas the operator rules above
    // accept sys$grantee in lower case.
    lookup->SetDataClass(u"SYS$DATA");
    EXPECT_TRUE(f->IsDataLink());
    lookup->SetDataClass(u"sys$data");
    EXPECT_FALSE(f->IsDataLink());
}

TEST(ClassField, FormattingAndLargeTypes) {
    for (int t = 0; t <= 20; ++t) {
        auto f = NewField(static_cast<TFieldDataType>(t));
        EXPECT_EQ(f->GetSupportsFormatting(), t >= 2 && t <= 13) << t;
        EXPECT_EQ(f->IsBlob(), t >= 16 && t <= 19) << t;
        f->SetKind(TFieldKind::AutoGenerated);
        EXPECT_FALSE(f->GetSupportsFormatting()) << t;
    }
}

// Empty is a partial reset: hint, display format, read-only and attributes survive it. Code that
// reuses an emptied field has to set those four itself if the old values must not show through.
TEST(ClassField, EmptyKeepsFlagsHintsAndFormats) {
    auto f = NewField(dtDate, u"DUE");
    f->SetLabel(u"Due");
    f->SetHint(u"hint");
    f->SetFormatDisplay(u"dd.mm.yyyy");
    f->SetReadOnly(true);
    f->SetMust(true);
    f->SetVisibility(u"[search]");
    f->SetAttributes(u"[system]");
    f->Empty();
    EXPECT_EQ(f->GetName(), u"");
    EXPECT_EQ(f->GetLabel(), u"");
    EXPECT_EQ(f->GetDataType(), dtSpec);
    EXPECT_FALSE(f->GetMust());
    EXPECT_TRUE(f->GetVisibilityFlags().Empty());
    EXPECT_EQ(f->GetHint(), u"hint");
    EXPECT_EQ(f->GetFormatDisplay(), u"dd.mm.yyyy");
    EXPECT_TRUE(f->GetReadOnly());
    EXPECT_EQ(f->GetAttributesFlags(), TClassFieldAttributes{TClassFieldAttribute::faSystem});
}

// The target starts with another type and a fixed value list, so the test shows that Assign also
// removes parts the source lacks. The lookup is copied into an object of its own, so editing one
// field leaves the other alone.
TEST(ClassField, AssignCopiesLookupOrDropsIt) {
    auto src = NewField(dtFixString, u"OWNER");
    src->SetKind(TFieldKind::LookUp);
    src->GetLookUp()->SetDataClass(u"PERSON");
    src->GetLookUp()->SetKeyField(u"ID");
    src->GetLookUp()->GetFields()->Add()->SetName(u"NAME");
    src->SetSize(32);
    src->SetLabel(u"Owner");

    auto dst = NewField(dtInteger, u"OTHER");
    dst->SetKind(TFieldKind::StaticLookUp);
    dst->GetStaticLookUp()->GetValues()->Add()->SetValue(Variant(1));
    dst->Assign(src.get());
    EXPECT_EQ(dst->GetName(), u"OWNER");
    EXPECT_EQ(dst->GetLabel(), u"Owner");
    EXPECT_EQ(dst->GetSize(), 32);
    EXPECT_EQ(dst->GetKind(), TFieldKind::LookUp);
    ASSERT_NE(dst->GetLookUp(), nullptr);
    EXPECT_NE(dst->GetLookUp(), src->GetLookUp());
    EXPECT_EQ(dst->GetLookUp()->GetDataClass(), u"PERSON");
    EXPECT_EQ(dst->GetLookUp()->GetFields()->Count(), 1);
    EXPECT_EQ(dst->GetStaticLookUp(), nullptr);  // the fixed list went with the old kind

    auto plain = NewField(dtInteger, u"N");
    // Assigning a plain field removes the lookup object altogether. Changing the kind to Data with
    // SetKind is different: it keeps the object and clears it.
    dst->Assign(plain.get());
    EXPECT_EQ(dst->GetLookUp(), nullptr);
}

// Hand-written: a top-level field with the options of the wire (defaults and empty values left
// out), and the same field as a display field of a lookup, which leaves out must, unique,
// default value, caption flag, generator, visibility, attributes, description and hint.
TEST(ClassField, TextFormTopLevelAndInsideALookup) {
    auto f = TClassField::WithParent(nullptr);
    f->SetName(u"CODE");
    f->SetJavaScriptName(u"code");
    f->SetLabel(u"Code");
    f->SetDataType(dtVarString);
    f->SetSize(20);
    f->SetMust(true);
    f->SetDefaultValue(Variant(u"X"));
    f->SetVisibility(u"[result,search]");
    f->SetAttributes(u"[system]");
    f->SetDescription(u"d");
    f->SetHint(u"h");
    f->SetFormatEdit(u"!>");
    EXPECT_EQ(ObjectToString(f.get(), soWriteText),
              u"{\"name\":\"CODE\",\"jsName\":\"code\",\"label\":\"Code\",\"type\":\"VarString\","
              u"\"size\":20,\"must\":true,\"defaultValue\":\"X\",\"formatEdit\":\"!>\","
              u"\"visibility\":\"[search,result]\",\"attributes\":\"[system]\","
              u"\"description\":\"d\",\"hint\":\"h\"}");

    auto owner = NewField(dtFixString, u"OWNER");
    owner->SetKind(TFieldKind::LookUp);
    owner->GetLookUp()->SetDataClass(u"PERSON");
    TClassField* child = owner->GetLookUp()->GetFields()->Add();
    // Assign copies the members but not the place in the tree. The source has no parent field, and
    // the child still answers with OWNER afterwards, so it is written in the short form.
    child->Assign(f.get());
    EXPECT_TRUE(child->IsLookupChild());
    EXPECT_EQ(child->GetParentField(), owner.get());
    EXPECT_EQ(ObjectToString(child, soWriteText),
              u"{\"name\":\"CODE\",\"jsName\":\"code\",\"label\":\"Code\",\"type\":\"VarString\","
              u"\"size\":20,\"formatEdit\":\"!>\"}");
}

// Size 12 and scale 2 must come from the text, not the 18 and 4 that SetDataType gives a numeric
// field, and the default 1.5 must survive although SetDataType clears defaults. The old hint is
// there to show that absent members are reset.
TEST(ClassField, ReadsItsTextForm) {
    const String text =
        u"{\"name\":\"PRICE\",\"label\":\"Price\",\"kind\":\"Data\",\"type\":\"numeric\","
        u"\"scale\":2,\"size\":12,\"must\":true,\"defaultValue\":1.5,"
        u"\"visibility\":\"[search]\",\"attributes\":\"[]\"}";
    auto f = TClassField::WithParent(nullptr);
    f->SetHint(u"old hint");
    StringToObject(text, f.get(), soReadText);
    EXPECT_EQ(f->GetName(), u"PRICE");
    EXPECT_EQ(f->GetDataType(), dtNumeric);
    EXPECT_EQ(f->GetTypeName(), u"Numeric");
    EXPECT_EQ(f->GetSize(), 12);
    EXPECT_EQ(f->GetScale(), 2);
    EXPECT_TRUE(f->GetMust());
    EXPECT_EQ(f->GetDefaultValue().AsDouble(), 1.5);
    EXPECT_EQ(f->GetVisibilityFlags(), TFieldVisibility{TFieldVisibilityFlag::inSearch});
    EXPECT_TRUE(f->GetAttributesFlags().Empty());
    EXPECT_EQ(f->GetHint(), u"");  // absent from the text: reset
}

TEST(ClassField, FixedValueList) {
    auto f = NewField(dtInteger, u"STATE");
    f->SetKind(TFieldKind::StaticLookUp);
    TClassFieldStaticLookupDefinition* list = f->GetStaticLookUp();
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(list->GetFixed());
    auto* open = list->GetValues()->Add();
    open->SetValue(Variant(1));
    open->SetLabel(u"Open");
    auto* closed = list->GetValues()->Add();
    closed->SetValue(Variant(u"2"));
    closed->SetLabel(u"Closed");
    EXPECT_EQ(open->GetParent(), f.get());
    EXPECT_EQ(list->ByValue(Variant(1)), open);
    EXPECT_EQ(list->ByValue(Variant(static_cast<long long>(1))), open);  // by value
    // The integer 2 finds the entry stored as the string 2, so the search goes by content and not
    // by variant type.
    EXPECT_EQ(list->ByValue(Variant(2)), closed);
    EXPECT_EQ(list->ByValue(Variant(3)), nullptr);
    EXPECT_EQ(list->ByValue(Variant()), nullptr);

    // The stored variant types show in the text: the integer is written as a bare 1, the string as
    // a quoted 2. The fixed flag is still at its default of true and is left out, while an empty
    // visibility is written as [].
    EXPECT_EQ(
        ObjectToString(f.get(), soWriteText),
        u"{\"name\":\"STATE\",\"kind\":\"StaticLookUp\",\"type\":\"Int\",\"visibility\":\"[]\","
        u"\"staticLookUp\":{\"values\":[{\"value\":1,\"label\":\"Open\"},"
        u"{\"value\":\"2\",\"label\":\"Closed\"}]}}");
    // Moves the flag off its default. A copy starts with true by itself, so a round trip with true
    // would not show that the flag is carried over.
    list->SetFixed(false);
    auto copy = TClassField::WithParent(nullptr);
    StringToObject(ObjectToString(f.get(), soWriteText), copy.get(), soReadText);
    ASSERT_NE(copy->GetStaticLookUp(), nullptr);
    EXPECT_FALSE(copy->GetStaticLookUp()->GetFixed());
    ASSERT_EQ(copy->GetStaticLookUp()->GetValues()->Count(), 2);
    EXPECT_EQ(copy->GetStaticLookUp()->GetValues()->Get(1)->GetLabel(), u"Closed");
}

}  // namespace
}  // namespace qz
