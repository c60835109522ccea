/*
 * Checks how a schema compares the table a class expects with the one actually present, and what
 * becomes of the findings. A test builds a fake class, wraps it in a TSchema, fills the actual
 * tables by hand and calls Verify. The findings are mostly flattened to text, so that kind, name,
 * message and order are compared together. The same list can then feed Difference, which fills the
 * schema's create, alter and drop lists, or be saved to text and loaded again. The actual tables
 * have to be filled before Verify, because a schema that has none reads them itself.
 */
#include <gtest/gtest.h>

#include "Common/Model/Schema.h"
#include "Common/Model/SchemaVerifies.h"
#include "tests/model/SchemaFakes.h"

namespace qz {
namespace {

using test::TSchemaTestClass;

// Converts to UTF-8, so that results can be compared with narrow literals and printed readably
// when a test fails.
std::string Text(const String& s) {
    return StringToUtf8(s);
}

// Every finding as "kind name: description" on its own line.
std::string Findings(const Ref<ISchemaVerifies>& v) {
    std::string out;
    // A null list and an empty one both give an empty text, so a caller that must tell them apart
    // has to test the pointer.
    for (std::int32_t i = 0; v && i < v->Count(); ++i) {
        Ref<ISchemaVerify> f = v->ByIndex(i);
        out += std::to_string(f->Kind()) + " " + Text(f->Name()) + ": " + Text(f->Description()) +
               "\n";
    }
    return out;
}

// The actual table ORDERS as a server without differences would report it for a class with
// fields ID and F: the ID column and the primary key.
ISchemaTable& ActualOrders(TSchema& schema) {
    Ref<ISchemaTable> t = schema.AddTable(u"ORDERS");
    // The true is the not-null flag: an expected key column that allowed no value would add a
    // finding of kind 8 to every test.
    t->AddField(u"ID", dtFixString, 32, 0, true, Variant());
    // The three flags mark a primary, a foreign and a unique key in that order; exactly one of
    // them is set in each call in these tests.
    t->AddConstraint(u"PK_ORDERS", u"ORDERS", u"ID", true, false, false, u"", u"",
                     scrUpdateNoAction, scrDeleteNoAction);
    // The local Ref is released on return, so the reference stays usable only while the schema
    // holds the table. Callers keep the schema alive for as long as they use it.
    return *t;
}

// An unsupported schema answers with a null list, which differs from a list without findings: null
// means that nothing was compared. Once support is switched on, the same schema gives a real list.
TEST(SchemaVerify, UnsupportedGivesNoListAndMissingTableOneFinding) {
    Ref<TSchemaTestClass> cls = Make<TSchemaTestClass>(u"ORDERS");
    Ref<TSchema> schema = Make<TSchema>(Ref<IDataClass>(cls));
    // One unrelated table keeps the list of actual tables from being empty while ORDERS itself is
    // still absent.
    schema->AddTable(u"SOMETHING");
    schema->SetSupported(false);
    EXPECT_FALSE(schema->Verify());
    schema->SetSupported(true);
    cls->document = true;  // nothing after a missing data table is examined
    Ref<ISchemaVerifies> v = schema->Verify();
    ASSERT_TRUE(v);
    // With document set, a full check would also ask for ORDERS$V and ORDERS$F, as the
    // CompanionTables rows show. A single finding of kind 1 proves that the check ended at the
    // data table.
    EXPECT_EQ(Findings(v), "1 ORDERS: Expected table ORDERS is missing\n");
    EXPECT_FALSE(v->IsOperational());
    EXPECT_FALSE(v->IsValid());
    // Description closes each message with a carriage return and a line feed, while the Findings
    // helper uses a bare line feed.
    EXPECT_EQ(Text(v->Description()), "Expected table ORDERS is missing\r\n");
}

// A transaction schema stand-in: reading fills the actual tables.
class TReadingSchema : public TSchema {
  public:
    using TSchema::TSchema;
    // Counts the calls, so that a test can tell a read from a reuse of tables already held.
    int reads = 0;
    void Read() override {
        ++reads;
        ActualOrders(*this);
    }
};

TEST(SchemaVerify, ReadsTheActualSchemaWhenItHasNone) {
    Ref<TSchemaTestClass> cls = Make<TSchemaTestClass>(u"ORDERS");
    Ref<TReadingSchema> schema = Make<TReadingSchema>(Ref<IDataClass>(cls));
    Ref<ISchemaVerifies> v = schema->Verify();
    EXPECT_EQ(schema->reads, 1);
    ASSERT_TRUE(v);
    EXPECT_TRUE(v->IsValid());
    EXPECT_TRUE(v->IsOperational());
    EXPECT_EQ(Text(v->Description()), "");
    // The table filled by the first call is still there, so this call must not read again. A
    // second read would also call AddTable for ORDERS once more.
    schema->Verify();
    EXPECT_EQ(schema->reads, 1);
}

// Each row pairs the type a class expects with the type the column has. An empty text means the
// pair is accepted, kind 6 reports a compatible type, and kind 7 a mismatch. The relation has a
// direction: an expected dtFloat accepts a dtDouble column, but an expected dtDouble rejects a
// dtFloat one. Sizes count too: dtInteger is compatible with a decimal column of 10 digits and not
// with one of 9, while dtNumeric 10,2 accepts 12,2 but neither 8,2 nor 12,1.
TEST(SchemaVerify, FieldTypes) {
    struct Case {
        TFieldDataType expected;
        // For text types the size is the length; for dtNumeric it is the number of digits, with
        // scale as the digits after the point.
        std::int32_t size, scale;
        TFieldDataType actual;
        std::int32_t actualSize, actualScale;
        const char* findings;
    } cases[] = {
        {dtInteger, 0, 0, dtNumeric, 9, 0,
         "7 F: Table ORDERS expected field F type is Whole number, \r\nbut the actual type is "
         "Decimal number\n"},
        {dtInteger, 0, 0, dtNumeric, 10, 0,
         "6 F: Table ORDERS expected field F type is Whole number, \r\nbut the actual type is "
         "Decimal number (actual type is compatible, but might cause problems)\n"},
        {dtInteger, 0, 0, dtInteger, 0, 0, ""},
        {dtLargeint, 0, 0, dtNumeric, 19, 0,
         "6 F: Table ORDERS expected field F type is Large whole number, \r\nbut the actual type "
         "is Decimal number (actual type is compatible, but might cause problems)\n"},
        {dtLargeint, 0, 0, dtNumeric, 18, 0,
         "7 F: Table ORDERS expected field F type is Large whole number, \r\nbut the actual type "
         "is Decimal number\n"},
        {dtCurrency, 0, 0, dtNumeric, 18, 4, ""},
        {dtCurrency, 0, 0, dtNumeric, 18, 2,
         "7 F: Table ORDERS expected field F type is Currency (scale 4), \r\nbut the actual type "
         "is Decimal number (scale 2)\n"},
        {dtNumeric, 10, 2, dtNumeric, 12, 2, ""},
        {dtNumeric, 10, 2, dtNumeric, 8, 2,
         "7 F: Table ORDERS expected field F type is Decimal number (scale 2), but the actual "
         "type is Decimal number (scale 2)\n"},
        {dtNumeric, 10, 2, dtNumeric, 12, 1,
         "7 F: Table ORDERS expected field F type is Decimal number (scale 2), but the actual "
         "type is Decimal number (scale 1)\n"},
        {dtBoolean, 0, 0, dtFixString, 1, 0, ""},
        {dtBoolean, 0, 0, dtFixString, 2, 0,
         "7 F: Table ORDERS expected field F type is Yes/No (0), \r\nbut the actual type is Fixed "
         "length text (2)\n"},
        {dtFloat, 0, 0, dtDouble, 0, 0, ""},
        {dtDouble, 0, 0, dtFloat, 0, 0,
         "7 F: Table ORDERS expected field F type is Floating-point numbers(double precision), "
         "\r\nbut the actual type is Floating-point numbers\n"},
        {dtDate, 0, 0, dtDateTime, 0, 0, ""},
        {dtTime, 0, 0, dtDateTime, 0, 0, ""},
        {dtDateTime, 0, 0, dtDate, 0, 0,
         "7 F: Table ORDERS expected field F type is Date and time, \r\nbut the actual type is "
         "Date\n"},
        {dtFixString, 10, 0, dtFixString, 12, 0,
         "7 F: Table ORDERS expected field F type is Fixed length text (10), \r\nbut the actual "
         "type is Fixed length text (12)\n"},
        {dtVarString, 20, 0, dtPassword, 20, 0, ""},
        {dtPassword, 20, 0, dtHyperLink, 30, 0,
         "7 F: Table ORDERS expected field F type is Masked text (20), \r\nbut the actual type is "
         "HyperLink (30)\n"},
        {dtMemo, 0, 0, dtImage, 0, 0, ""},
        {dtRichText, 0, 0, dtBlob, 0, 0, ""},
        {dtBlob, 0, 0, dtMemo, 0, 0,
         "7 F: Table ORDERS expected field F type is Binary, \r\nbut the actual type is Large "
         "text\n"},
        {dtImage, 0, 0, dtBlob, 0, 0, ""},
    };
    for (const Case& c : cases) {
        Ref<TSchemaTestClass> cls = Make<TSchemaTestClass>(u"ORDERS");
        // The class expects F while the column added below is f, so every row also depends on
        // field names matching without regard to case.
        cls->AddField(u"F", c.expected, c.size, c.scale);
        Ref<TSchema> schema = Make<TSchema>(Ref<IDataClass>(cls));
        ActualOrders(*schema).AddField(u"f", c.actual, c.actualSize, c.actualScale, false,
                                       Variant());
        Ref<ISchemaVerifies> v = schema->Verify();
        EXPECT_EQ(Findings(v), c.findings) << c.expected << " " << c.actual;
        // Searching backwards from position 0 tests whether the text starts with "7 ". For
        // dtInteger against dtNumeric 10 it starts with "6 ", so the table must be operational;
        // against dtNumeric 9 it starts with "7 ", so it must not. An empty text counts as
        // operational. This works because a row gives at most one finding.
        EXPECT_TRUE(v->IsOperational() == (std::string(c.findings).rfind("7 ", 0) != 0))
            << c.expected << " " << c.actual;
    }
}

TEST(SchemaVerify, UnsupportedFieldTypeStopsVerification) {
    Ref<TSchemaTestClass> cls = Make<TSchemaTestClass>(u"ORDERS");
    // An expected dtObject ends the check with an exception instead of a finding. The dtBlob
    // column is not the cause, since the rows above accept it for dtImage and dtRichText.
    cls->AddField(u"F", dtObject);
    Ref<TSchema> schema = Make<TSchema>(Ref<IDataClass>(cls));
    // The actual column found ignoring case; the message names it as the table has it.
    ActualOrders(*schema).AddField(u"f", dtBlob, 0, 0, false, Variant());
    try {
        schema->Verify();
        // Reached only if Verify returns normally, which would mean that the unsupported type went
        // through unnoticed.
        ADD_FAILURE();
    } catch (const Exception& e) {
        EXPECT_EQ(Text(e.Message()), "DB driver. Field f data type is not supported.");
    }
}

// Expected fields are compared first, in the order the class declares them, and columns unknown to
// the class follow in table order. Within one field, nullability is reported before the type. The
// positions used further down rely on this order.
TEST(SchemaVerify, NullabilityMissingAndRedundantFields) {
    Ref<TSchemaTestClass> cls = Make<TSchemaTestClass>(u"ORDERS");
    cls->AddField(u"NULLABLE", dtInteger);
    cls->AddField(u"MUST", dtInteger, 0, 0, true);
    cls->AddField(u"GONE", dtVarString, 40);
    Ref<TSchema> schema = Make<TSchema>(Ref<IDataClass>(cls));
    ISchemaTable& t = ActualOrders(*schema);
    // This column differs in two ways, as it is both not nullable and of another type, so it must
    // give two findings.
    t.AddField(u"NULLABLE", dtDouble, 0, 0, true, Variant());
    t.AddField(u"MUST", dtInteger, 0, 0, false, Variant());
    t.AddField(u"EXTRA", dtInteger, 0, 0, false, Variant());
    // An ordinary table gets no exemption for a column named PWD; the grantee tables at the end of
    // the test do.
    t.AddField(u"PWD", dtInteger, 0, 0, false, Variant());
    Ref<ISchemaVerifies> v = schema->Verify();
    EXPECT_EQ(Findings(v),
              "8 NULLABLE: Table ORDERS expected field NULLABLE is nullable (can be without a "
              "value), \r\nbut the actual field is not nullable (must have a value)!\n"
              "7 NULLABLE: Table ORDERS expected field NULLABLE type is Whole number, \r\nbut the "
              "actual type is Floating-point numbers(double precision)\n"
              "8 MUST: Table ORDERS expected field MUST is not nullable (must have a value), "
              "\r\nbut the actual field is nullable (can be without a value)!\n"
              "4 GONE: Table ORDERS expected field Variable length text (40) is missing\n"
              "5 EXTRA: Table ORDERS has redundant field EXTRA\n"
              "5 PWD: Table ORDERS has redundant field PWD\n");
    // The finding carries the expected field, for Difference.
    EXPECT_EQ(Text(v->ByIndex(3)->Field()->Name()), "GONE");
    // A redundant column has no expected counterpart, so its finding carries the actual field.
    EXPECT_EQ(Text(v->ByIndex(4)->Field()->Name()), "EXTRA");
    // A finding carries one object, so one that holds a field answers null when asked for an
    // index.
    EXPECT_FALSE(v->ByIndex(3)->Index());
    EXPECT_FALSE(v->IsOperational());

    // The grantee tables keep their password column.
    for (const char16_t* name : {u"SYS$GRANTEE", u"sys$dsgrantee"}) {
        Ref<TSchemaTestClass> g = Make<TSchemaTestClass>(name);
        Ref<TSchema> gs = Make<TSchema>(Ref<IDataClass>(g));
        Ref<ISchemaTable> gt = gs->AddTable(name);
        gt->AddField(u"ID", dtFixString, 32, 0, true, Variant());
        gt->AddField(u"pwd", dtVarString, 64, 0, false, Variant());
        gt->AddConstraint(u"PK", name, u"ID", true, false, false, u"", u"", scrUpdateNoAction,
                          scrDeleteNoAction);
        // One table name is in upper case and the other in lower case, and the column is pwd
        // rather than PWD, so the exemption has to hold whatever the case.
        EXPECT_EQ(Findings(gs->Verify()), "") << Text(name);
    }
}

// Indexes are matched by their list of fields and not by name. Case is ignored, but order counts:
// (a, b) serves IX_ORDERS_AB and leaves IX_ORDERS_BA missing. An index on the right fields with
// the wrong uniqueness is a mismatch, so IX_B gives one finding of kind 11 rather than one missing
// and one redundant index.
TEST(SchemaVerify, Indices) {
    Ref<TSchemaTestClass> cls = Make<TSchemaTestClass>(u"ORDERS");
    cls->AddField(u"A", dtInteger);
    cls->AddField(u"B", dtInteger);
    // The last argument declares the field unique, which makes the class expect the unique key
    // UK_ORDERS_C.
    cls->AddField(u"C", dtInteger, 0, 0, false, true);
    cls->AddIndex(u"IX_ORDERS_AB", u"A,B", false);
    cls->AddIndex(u"IX_ORDERS_B", u"B", true);
    cls->AddIndex(u"IX_ORDERS_BA", u"B,A", false);
    Ref<TSchema> schema = Make<TSchema>(Ref<IDataClass>(cls));
    ISchemaTable& t = ActualOrders(*schema);
    for (const char16_t* f : {u"A", u"B", u"C"}) t.AddField(f, dtInteger, 0, 0, false, Variant());
    // Satisfies the unique field C. Without this key the list would also hold a missing
    // constraint.
    t.AddConstraint(u"UK_ORDERS_C", u"ORDERS", u"C", false, false, true, u"", u"",
                    scrUpdateNoAction, scrDeleteNoAction);
    t.AddIndex(u"SOME_OTHER_NAME", false, {u"a", u"b"});  // same fields: no finding
    t.AddIndex(u"IX_B", false, {u"B"});                   // uniqueness differs
    t.AddIndex(u"pk_orders", true, {u"id"});              // stands for the primary key
    t.AddIndex(u"uk_orders_c", true, {u"C"});             // stands for the unique key
    // Expected to pass without a finding, although the class declares no index on ID and the table
    // has no constraint of this name.
    t.AddIndex(u"FK_APP_BASE", false, {u"ID"});
    t.AddIndex(u"IX_STRAY", false, {u"C", u"A"});
    Ref<ISchemaVerifies> v = schema->Verify();
    EXPECT_EQ(Findings(v),
              "11 IX_ORDERS_B: Table's ORDERS index IX_ORDERS_B on field(s) B is mismatched. "
              "Expected unique index, while actual index is not-unique\n"
              "9 IX_ORDERS_BA: Table ORDERS is missing index IX_ORDERS_BA on field(s) B,A\n"
              "10 IX_STRAY: Table ORDERS has redundant index IX_STRAY on field(s) C,A\n");
    // Missing, redundant and mismatched indexes are reported but leave the table operational,
    // unlike a wrong field type.
    EXPECT_TRUE(v->IsOperational());
    EXPECT_EQ(Text(v->ByIndex(0)->Index()->Name()), "IX_ORDERS_B");  // the expected index
    EXPECT_EQ(Text(v->ByIndex(2)->Index()->Name()), "IX_STRAY");     // the actual index
}

// A foreign key is matched by the table and field it refers to, so its name may differ from the
// expected one. Delete rules are compared with some leniency, and each expected or actual key
// without a partner becomes a finding of its own.
TEST(SchemaVerify, Constraints) {
    Ref<TSchemaTestClass> base = Make<TSchemaTestClass>(u"DOCS");
    Ref<TSchemaTestClass> cls = Make<TSchemaTestClass>(u"ORDERS");
    // Having a base class makes the table expect a foreign key from its ID to the base table, here
    // DOCS.
    cls->base = Ref<IDataClass>(base);
    cls->AddLookup(u"CUST1", u"CUSTOMERS", u"ID");
    cls->AddLookup(u"CUST2", u"CUSTOMERS", u"ID");
    cls->AddLookup(u"HEAD", u"HEADS", u"ID");
    // Unique but given no key in the table below, which leads to the finding for UK_ORDERS_CODE.
    cls->AddField(u"CODE", dtFixString, 8, 0, false, true);
    // HEADS is now both a lookup target and a master. The key expected for HEAD carries ON DELETE
    // CASCADE, as the message further down shows.
    cls->dependencies->items.push_back(
        Make<test::TSchemaTestDependency>(MasterDetailDependency, u"HEADS", u"ID"));
    Ref<TSchema> schema = Make<TSchema>(Ref<IDataClass>(cls));
    ISchemaTable& t = ActualOrders(*schema);
    // The columns agree with the class in type and size, so that the list holds nothing but
    // constraint findings.
    t.AddField(u"CUST1", dtFixString, 32, 0, false, Variant());
    t.AddField(u"CUST2", dtFixString, 32, 0, false, Variant());
    t.AddField(u"HEAD", dtFixString, 32, 0, false, Variant());
    t.AddField(u"CODE", dtFixString, 8, 0, false, Variant());
    // The base key with a lenient delete rule: Cascade against Restrict is no mismatch.
    t.AddConstraint(u"FK_ORDERS_BASE", u"ORDERS", u"ID", false, true, false, u"docs", u"id",
                    scrUpdateNoAction, scrDeleteRestrict);
    // One foreign key to CUSTOMERS.ID serves both lookups (the constrained field is not compared).
    t.AddConstraint(u"FK_ANY", u"ORDERS", u"CUST2", false, true, false, u"CUSTOMERS", u"ID",
                    scrUpdateNoAction, scrDeleteNoAction);
    // Cascade expected, Set null found.
    t.AddConstraint(u"FK_ORDERS_HEAD", u"ORDERS", u"HEAD", false, true, false, u"HEADS", u"ID",
                    scrUpdateNoAction, scrDeleteSetNull);
    // No lookup, dependency or base of the class refers to ELSEWHERE, so this key has no partner
    // and is redundant.
    t.AddConstraint(u"FK_STRAY", u"ORDERS", u"CODE", false, true, false, u"ELSEWHERE", u"ID",
                    scrUpdateCascade, scrDeleteNoAction);
    // Nothing in the class refers to SYS$CLASS either, yet this key must not be listed as
    // redundant. Its name is in lower case.
    t.AddConstraint(u"fk_class_base", u"ORDERS", u"ID", false, true, false, u"SYS$CLASS", u"X",
                    scrUpdateNoAction, scrDeleteNoAction);
    // Expected constraints are worked through first, with the key to HEADS ahead of the unique key
    // on CODE, and leftover actual ones come last. The positions checked below depend on that
    // order.
    Ref<ISchemaVerifies> v = schema->Verify();
    EXPECT_EQ(Findings(v),
              "14 FK_ORDERS_HEAD: Table ORDERS constraint FK_ORDERS_HEAD is mismatched.\r\n"
              "Expected constraint is CONSTRAINT FK_ORDERS_HEAD FOREIGN KEY (HEAD) REFERENCES "
              "HEADS (ID) ON DELETE CASCADE\r\n"
              "Actual constraint is   CONSTRAINT FK_ORDERS_HEAD FOREIGN KEY (HEAD) REFERENCES "
              "HEADS (ID) ON DELETE SET NULL\n"
              "12 UK_ORDERS_CODE: Table ORDERS is missing expected CONSTRAINT UK_ORDERS_CODE "
              "UNIQUE KEY (CODE).\n"
              "13 FK_STRAY: Table ORDERS has redundant CONSTRAINT FK_STRAY FOREIGN KEY (CODE) "
              "REFERENCES ELSEWHERE (ID) ON UPDATE CASCADE.\n");
    // Constraint differences of kinds 12 to 14 are reported without making the table unusable.
    EXPECT_TRUE(v->IsOperational());
    EXPECT_EQ(Text(v->ByIndex(2)->Constraint()->Name()), "FK_STRAY");

    // Into lists: the mismatched key dropped and added again, the missing one added, the stray
    // one dropped.
    v->Difference(Ref<ISchema>(schema), TSchemaKinds{sdkConstraints}, false);
    // The alter and drop lists hold tables, with the constraints below them. Item 0 is the entry
    // for ORDERS in either list.
    TSchemaTable& alter = *schema->GetTablesAlter()->Item(0);
    TSchemaTable& drop = *schema->GetTablesDrop()->Item(0);
    EXPECT_EQ(Text(alter.GetConstraints()->Item(0)->Name()), "FK_ORDERS_HEAD");
    EXPECT_EQ(Text(alter.GetConstraints()->Item(1)->Name()), "UK_ORDERS_CODE");
    EXPECT_EQ(Text(drop.GetConstraints()->Item(0)->Name()), "FK_ORDERS_HEAD");
    EXPECT_EQ(Text(drop.GetConstraints()->Item(1)->Name()), "FK_STRAY");
}

// A document class needs ORDERS$V and ORDERS$F beside its data table, unless a base class is
// already a document. A monitored class needs a table named after the root of its base chain, so
// ORDERS asks for ROOT$A and not ORDERS$A. Table names match without regard to case, which is why
// orders$v satisfies the first need.
TEST(SchemaVerify, CompanionTables) {
    struct Case {
        bool document, baseDocument, monitored;
        // Tables added beside ORDERS before the check; an empty list leaves all companions absent.
        std::vector<const char16_t*> present;
        const char* findings;
    } cases[] = {
        {true,
         false,
         false,
         {},
         "2 ORDERS$V: Expected table ORDERS$V is missing\n"
         "2 ORDERS$F: Expected table ORDERS$F is missing\n"},
        {true, false, false, {u"orders$v"}, "2 ORDERS$F: Expected table ORDERS$F is missing\n"},
        {true, false, false, {u"ORDERS$V", u"ORDERS$F"}, ""},
        {true, true, false, {}, ""},
        {false, false, true, {}, "3 ROOT$A: Expected table ROOT$A is missing\n"},
        {false, false, true, {u"ROOT$A"}, ""},
    };
    for (const Case& c : cases) {
        Ref<TSchemaTestClass> root = Make<TSchemaTestClass>(u"ROOT");
        // A class between ORDERS and ROOT forces the search for a document base or a root to go
        // beyond the direct base.
        Ref<TSchemaTestClass> middle = Make<TSchemaTestClass>(u"MIDDLE");
        middle->base = Ref<IDataClass>(root);
        root->document = c.baseDocument;
        Ref<TSchemaTestClass> cls = Make<TSchemaTestClass>(u"ORDERS");
        cls->base = Ref<IDataClass>(middle);
        cls->document = c.document;
        cls->monitored = c.monitored;
        Ref<TSchema> schema = Make<TSchema>(Ref<IDataClass>(cls));
        // Each row has MIDDLE as the direct base, so this key must exist, or a missing constraint
        // would join the expected findings.
        ActualOrders(*schema).AddConstraint(u"FK_ORDERS_BASE", u"ORDERS", u"ID", false, true, false,
                                            u"MIDDLE", u"ID", scrUpdateNoAction, scrDeleteCascade);
        for (const char16_t* name : c.present) schema->AddTable(name);
        Ref<ISchemaVerifies> v = schema->Verify();
        EXPECT_EQ(Findings(v), c.findings) << c.document << c.baseDocument << c.monitored;
        // Here any finding is a missing companion table, and each kind of them makes the table
        // unusable.
        EXPECT_EQ(v->IsOperational(), std::string(c.findings).empty());
    }
}

// Findings can be added by hand, without a schema or a comparison. Add takes any object, and the
// finding offers it as a field, an index or a constraint according to what it turns out to be.
TEST(SchemaVerify, FindingsAddDescribeAndTravelAsText) {
    Ref<TSchemaVerifies> v = Make<TSchemaVerifies>(nullptr, nullptr, nullptr);
    Ref<TSchemaField> field = Make<TSchemaField>(dtInteger, u"A", 0, 0, false, Variant(), u"");
    Ref<TSchemaIndex> index = Make<TSchemaIndex>(nullptr, u"IX", false, TStringArray{u"A"});
    v->Add(u"A", mdvCompatibleFieldType, u"first", Ref<IBaseInterface>(field));
    v->Add(u"IX", mdvRedundantIndex, u"second", Ref<IBaseInterface>(index));
    // The list passes itself as the object because it is a valid interface of another sort, which
    // is a different case from passing null.
    v->Add(u"X", mdvMissingVersionTable, u"", Ref<IBaseInterface>(v));  // neither of the three
    EXPECT_EQ(v->ByIndex(0)->Field().get(), static_cast<ISchemaField*>(field.get()));
    EXPECT_FALSE(v->ByIndex(0)->Index());
    EXPECT_EQ(v->ByIndex(1)->Index().get(), static_cast<ISchemaIndex*>(index.get()));
    EXPECT_FALSE(v->ByIndex(2)->Field() || v->ByIndex(2)->Index() || v->ByIndex(2)->Constraint());
    // The third description is empty but still gets its line end, hence the two line ends in a row
    // after "second".
    EXPECT_EQ(Text(v->Description()), "first\r\nsecond\r\n\r\n");
    // A compatible type and a redundant index leave a table operational in the tests above, so it
    // is the missing version table that decides here.
    EXPECT_FALSE(v->IsOperational());

    // Kinds are written by their enumerator names rather than as numbers, and an empty description
    // is left out altogether, as the entry for X shows.
    const std::string golden =
        R"([{"__name":"A","__kind":"mdvCompatibleFieldType","__description":"first"},)"
        R"({"__name":"IX","__kind":"mdvRedundantIndex","__description":"second"},)"
        R"({"__name":"X","__kind":"mdvMissingVersionTable"}])";
    EXPECT_EQ(Text(v->SaveToString()), golden);

    Ref<TSchemaVerifies> back = Make<TSchemaVerifies>(nullptr, nullptr, nullptr);
    // Loading has to replace what the list held: if this entry survived, the count below would be
    // 3 instead of 2.
    back->Add(u"stale", mdvMissingField, u"", Ref<IBaseInterface>());
    back->LoadFromString(Utf8ToString(
        R"([{"__name":"ORDERS","__kind":"mdvMissingTable","__description":"Expected table ORDERS is missing"},)"
        R"({"__name":"B","__kind":"mdvMissingField","__description":"d"}])"));
    ASSERT_EQ(back->Count(), 2);
    EXPECT_EQ(back->ByIndex(0)->Kind(), mdvMissingTable);
    EXPECT_EQ(Text(back->ByIndex(1)->Name()), "B");
    EXPECT_FALSE(back->ByIndex(1)->Field());  // the text carries no objects
    EXPECT_TRUE(back->IsValid() == false);

    // Findings without objects put nothing into the alter list; the missing table still counts.
    Ref<TSchemaTestClass> cls = Make<TSchemaTestClass>(u"ORDERS");
    Ref<TSchema> schema = Make<TSchema>(Ref<IDataClass>(cls));
    back->Difference(Ref<ISchema>(schema), TSchemaKinds{sdkTable}, false);
    EXPECT_EQ(schema->GetTablesAlter()->Count(), 0);
    ASSERT_EQ(schema->GetTablesCreate()->Count(), 1);
    EXPECT_EQ(Text(schema->GetTablesCreate()->Item(0)->GetTableName()), "ORDERS");
}

}  // namespace
}  // namespace qz
