/*
 * Builds small data classes in memory, hands them to a TSchema and compares the tables it produces
 * with literal text. Create, Alter, Drop and Delete each have their own table list in the schema,
 * and the helpers Constraints and Fields turn the content of one table into lines, so a single
 * comparison covers values, count and order. Further tests cover refused input, the SQL text of
 * constraints, the sorting of verification findings into lists, and saving and loading. Tests
 * share nothing but the helpers and a constant, but within a test the schema keeps its lists
 * between calls, so the order of the calls matters.
 */
#include "Common/Model/Schema.h"

#include <gtest/gtest.h>

#include "Common/Model/SchemaVerifies.h"
#include "tests/model/SchemaFakes.h"

namespace qz {
namespace {

using test::TSchemaTestClass;

// Converts to UTF-8 so that results compare with narrow literals and gtest prints them readably on
// failure.
std::string Text(const String& s) {
    return StringToUtf8(s);
}

// One line per constraint: name table field kind ref-table ref-field update delete.
std::string Constraints(TSchemaTable& t) {
    std::string out;
    TSchemaConstraints& list = *t.GetConstraints();
    for (std::int32_t i = 0; i < list.Count(); ++i) {
        TSchemaConstraint& c = *list.Item(i);
        // Empty names still get their separators: a primary key has no referenced table or field,
        // which gives "PK", three spaces, then "0 0". The flags are tested in the order primary,
        // foreign, unique, so a constraint carrying several of them prints as the first. Rules
        // print as numbers, where 0 is no action and a delete rule of 1 is cascade.
        out += Text(c.Name()) + " " + Text(c.TableName()) + " " + Text(c.FieldName()) + " " +
               (c.IsPrimaryKey()   ? "PK"
                : c.IsForeignKey() ? "FK"
                : c.IsUniqueKey()  ? "UK"
                                   : "-") +
               " " + Text(c.RefTableName()) + " " + Text(c.RefFieldName()) + " " +
               std::to_string(c.UpdateRule()) + " " + std::to_string(c.DeleteRule()) + "\n";
    }
    return out;
}

// One line per field: name type-code size scale must.
std::string Fields(TSchemaTable& t) {
    std::string out;
    TSchemaFields& list = *t.GetFields();
    for (std::int32_t i = 0; i < list.Count(); ++i) {
        TSchemaField& f = *list.Item(i);
        // The type prints as its enumeration value: 2 is dtInteger, 4 dtNumeric, 12 dtFixString
        // and 13 dtVarString. Renumbering the enumeration breaks the expected texts in this file.
        out += Text(f.Name()) + " " + std::to_string(f.DataType()) + " " +
               std::to_string(f.Size()) + " " + std::to_string(f.Scale()) + " " +
               (f.IsMust() ? "must" : "null") + "\n";
    }
    return out;
}

const TSchemaKinds kAll{sdkTable, sdkConstraints, sdkIndices};

// The class declares no ID, yet the table starts with a mandatory ID of dtFixString 32 and a
// primary key on it. The table keeps its full name SYS$CLASS, while the key is called PK_CLASS,
// without the SYS$ part.
TEST(Schema, ExpectedTableOfASystemClass) {
    Ref<TSchemaTestClass> cls = Make<TSchemaTestClass>(u"SYS$CLASS");
    cls->AddField(u"NAME", dtVarString, 64, 0, true);
    cls->AddField(u"AMOUNT", dtNumeric, 12, 2);
    cls->AddIndex(u"IX_CLASS_NAME", u"NAME", true);
    Ref<TSchema> schema = Make<TSchema>(Ref<IDataClass>(cls));
    schema->Create(kAll);
    // A fatal check, because the next line dereferences item 0 and makes no sense on an empty
    // list. The later ASSERT_EQ calls on counts have the same purpose.
    ASSERT_EQ(schema->GetTablesCreate()->Count(), 1);
    TSchemaTable& t = *schema->GetTablesCreate()->Item(0);
    EXPECT_EQ(Text(t.GetTableName()), "SYS$CLASS");
    EXPECT_EQ(Fields(t), "ID 12 32 0 must\nNAME 13 64 0 must\nAMOUNT 4 12 2 null\n");
    EXPECT_EQ(Constraints(t), "PK_CLASS SYS$CLASS ID PK   0 0\n");
    ASSERT_EQ(t.GetIndices()->Count(), 1);
    EXPECT_EQ(Text(t.GetIndices()->Item(0)->Name()), "IX_CLASS_NAME");
    EXPECT_EQ(t.GetIndices()->Item(0)->Fields(), (TStringArray{u"NAME"}));
    EXPECT_TRUE(t.GetIndices()->Item(0)->IsUnique());
}

// Collects the sources of keys in one class: the primary key, the base class, unique fields and
// lookups. The expected text also fixes their order: primary key, base key, then the fields in the
// order of declaration.
TEST(Schema, KeysOfBaseClassesLookupsAndUniqueFields) {
    Ref<TSchemaTestClass> docs = Make<TSchemaTestClass>(u"DOCS");
    Ref<TSchemaTestClass> customers = Make<TSchemaTestClass>(u"CUSTOMERS");
    customers->AddField(u"CODE", dtFixString, 8);
    // The source differs from the class name, and the expected foreign key refers to
    // CUSTOMER_CODES and not to CUSTOMERS. That needs the class object, which the CUSTCODE lookup
    // below passes along.
    customers->GetFields()->Get(0)->SetSource(u"CUSTOMER_CODES");
    Ref<TSchemaTestClass> cls = Make<TSchemaTestClass>(u"ORDERS");
    // A base class makes ID a foreign key to the base table too, with delete rule 1, so deleting
    // the DOCS row takes the ORDERS row with it.
    cls->base = Ref<IDataClass>(docs);
    cls->AddField(u"ID", dtFixString, 32, 0, true, true);  // unique "ID": no key of its own
    cls->AddField(u"Id", dtInteger, 0, 0, false, true);    // no field, but a unique key
    cls->AddLookup(u"CUST", u"CUSTOMERS", u"ID");
    // CODE is 8 long in the referenced class, but the column keeps its own declared size of 32;
    // the size is not taken over from the key.
    cls->AddLookup(u"CUSTCODE", u"CUSTOMERS", u"CODE", true, customers.get());
    // An ordinary reference until the dependency pushed below names the same class and field,
    // HEADS and ID, as master-detail. That turns its delete rule from 0, as for CUST, into 1.
    cls->AddLookup(u"MASTER", u"HEADS", u"ID");
    // Not by reference, so it becomes a column like the others but gets no foreign key.
    cls->AddLookup(u"LOOSE", u"CUSTOMERS", u"ID", false);
    cls->dependencies->items.push_back(
        Make<test::TSchemaTestDependency>(MasterDetailDependency, u"HEADS", u"ID"));
    Ref<TSchema> schema = Make<TSchema>(Ref<IDataClass>(cls));
    schema->Alter(kAll);
    TSchemaTable& t = *schema->GetTablesAlter()->Item(0);
    EXPECT_EQ(Constraints(t),
              "PK_ORDERS ORDERS ID PK   0 0\n"
              "FK_ORDERS_BASE ORDERS ID FK DOCS ID 0 1\n"
              "UK_ORDERS_Id ORDERS Id UK   0 0\n"
              "FK_ORDERS_CUST ORDERS CUST FK CUSTOMERS ID 0 0\n"
              "FK_ORDERS_CUSTCODE ORDERS CUSTCODE FK CUSTOMER_CODES CODE 0 0\n"
              "FK_ORDERS_MASTER ORDERS MASTER FK HEADS ID 0 1\n");
    EXPECT_EQ(Fields(t),
              "ID 12 32 0 must\nCUST 12 32 0 null\nCUSTCODE 12 32 0 null\n"
              "MASTER 12 32 0 null\nLOOSE 12 32 0 null\n");
}

// Walks through two checks in turn on the same lookup: first the referenced class object is
// absent, then it is present but lacks the key field. The same schema is used for both, so a
// Create that threw must leave it fit for another call.
TEST(Schema, LookupKeyFieldFailures) {
    Ref<TSchemaTestClass> other = Make<TSchemaTestClass>(u"OTHER");
    Ref<TSchemaTestClass> cls = Make<TSchemaTestClass>(u"X");
    // The key field is CODE and not ID, so its existence has to be looked up in the class object,
    // which is null here.
    cls->AddLookup(u"F", u"OTHER", u"CODE", true, nullptr);
    Ref<TSchema> schema = Make<TSchema>(Ref<IDataClass>(cls));
    try {
        schema->Create(kAll);
        // Reached only if Create did not throw; without it a missing exception would let the test
        // pass unnoticed.
        ADD_FAILURE();
    } catch (const EAssertionFailed& e) {
        EXPECT_NE(Text(e.Message())
                      .find("LookUp.DataClass object not initialized. Expecting class OTHER"),
                  std::string::npos);
        // The line number carried by the exception is part of the expectation, so a change of that
        // number fails the test even if the message stays the same.
        EXPECT_EQ(e.Line(), 567);
    }
    // OTHER has no fields at all, so the object check now passes and the search for CODE fails,
    // with a plain message in place of an assertion.
    cls->GetFields()->Get(0)->GetLookUp()->SetDataClassObject(other.get());
    try {
        schema->Create(kAll);
        ADD_FAILURE();
    } catch (const Exception& e) {
        EXPECT_EQ(Text(e.Message()),
                  "Key field CODE for lookup F does not exist in lookup class OTHER");
    }
    // A schema without a data class can be constructed, but both forms of building from a class
    // refuse it: the one by kinds and the one by names.
    Ref<TSchema> orphan = Make<TSchema>(Ref<IDataClass>());
    EXPECT_THROW(orphan->Create(kAll), EAssertionFailed);
    EXPECT_THROW(orphan->Alter(TStringArray{u"A"}, TStringArray{}), EAssertionFailed);
}

// Covers the form that takes field and index names in place of kinds. It treats names differently
// from the form by kinds, so the test runs both on one class.
TEST(Schema, NamedFormKeepsSysInKeyNamesAndRefusesUnknownNames) {
    Ref<TSchemaTestClass> base = Make<TSchemaTestClass>(u"SYS$BASE");
    base->AddField(u"INHERITED", dtInteger);
    Ref<TSchemaTestClass> cls = Make<TSchemaTestClass>(u"SYS$X");
    cls->base = Ref<IDataClass>(base);
    cls->AddLookup(u"F", u"OTHER", u"ID");
    cls->AddField(u"U", dtInteger, 0, 0, false, true);
    cls->AddIndex(u"IX_X_U", u"U", false);
    Ref<TSchema> schema = Make<TSchema>(Ref<IDataClass>(cls));
    // The names are given in another case than declared. They still match, and the output shows
    // the declared spelling F, not f.
    schema->Alter(TStringArray{u"f", u"U"}, TStringArray{u"ix_x_u"});
    TSchemaTable& t = *schema->GetTablesAlter()->Item(0);
    EXPECT_EQ(Text(t.GetTableName()), "SYS$X");
    // The result holds just the named fields: no ID is added, and the constraints below have no
    // primary key and no key to the base class.
    EXPECT_EQ(Fields(t), "F 12 32 0 null\nU 2 0 0 null\n");
    EXPECT_EQ(Constraints(t), "FK_SYS$X_F SYS$X F FK OTHER ID 0 0\nUK_SYS$X_U SYS$X U UK   0 0\n");
    EXPECT_EQ(t.GetIndices()->Count(), 1);
    schema->Create(kAll);
    // Index 2 follows from the order of keys: 0 is the primary key, 1 the key to the base class, 2
    // the first lookup. Its name is FK_X_F here, where the form by names gave FK_SYS$X_F.
    EXPECT_EQ(Text(schema->GetTablesCreate()->Item(0)->GetConstraints()->Item(2)->Name()),
              "FK_X_F");

    // A field of the base class gets a longer message that names the class to edit, while an
    // unknown field or index is just reported as absent. The name appears as the caller wrote it:
    // "inherited", although the base declares INHERITED.
    struct Case {
        TStringArray fields, indices;
        const char* message;
    } cases[] = {
        {{u"inherited"},
         {},
         "Schema alter is not possible. The field inherited does not exist in data class SYS$X. "
         "It belongs to base data class. To change it, please edit SYS$BASE"},
        {{u"NOWHERE"},
         {},
         "Schema alter is not possible. The field NOWHERE does not exist in data class SYS$X"},
        {{},
         {u"IX_NONE"},
         "Schema alter is not possible. The index IX_NONE does not exist in data class SYS$X"},
    };
    for (const Case& c : cases) {
        try {
            schema->Drop(c.fields, c.indices);
            ADD_FAILURE() << c.message;
        } catch (const Exception& e) {
            EXPECT_EQ(Text(e.Message()), c.message);
        }
    }
}

// Shows which calls append and which start over: two calls of Delete leave two entries, while two
// calls of Alter by kinds leave one table, made by the second call.
TEST(Schema, ListsRebuiltOrAddedTo) {
    Ref<TSchemaTestClass> cls = Make<TSchemaTestClass>(u"ORDERS");
    cls->AddField(u"A", dtInteger);
    Ref<TSchema> schema = Make<TSchema>(Ref<IDataClass>(cls));
    schema->Delete();
    schema->Delete();
    EXPECT_EQ(schema->GetTablesDelete()->Count(), 2);
    schema->Alter(kAll);
    // Asking for constraints alone replaces the full table of the call before. The new one has no
    // table name and no fields, yet its constraint still carries ORDERS.
    schema->Alter(TSchemaKinds{sdkConstraints});
    ASSERT_EQ(schema->GetTablesAlter()->Count(), 1);
    TSchemaTable& t = *schema->GetTablesAlter()->Item(0);
    EXPECT_EQ(Text(t.GetTableName()), "");
    EXPECT_EQ(t.GetFields()->Count(), 0);
    EXPECT_EQ(Constraints(t), "PK_ORDERS ORDERS ID PK   0 0\n");
    // Find-or-add by name ignoring case.
    Ref<ISchemaTable> a = schema->AddTable(u"orders");
    // Compares pointers, so it proves that the second call returned the existing table and not an
    // equal copy.
    EXPECT_EQ(a.get(), schema->AddTable(u"ORDERS").get());
    EXPECT_EQ(schema->GetTables()->Count(), 1);
    // Adding a field again by name keeps the first.
    a->AddField(u"X", dtInteger, 0, 0, true, Variant());
    a->AddField(u"x", dtMemo, 0, 0, false, Variant());
    EXPECT_EQ(Fields(*schema->GetTables()->Item(0)), "X 2 0 0 must\n");
}

// The base schema refuses the operations that need a database, and each message points to the
// class that offers them. Verify is expected to give the same text as Read.
TEST(Schema, BaseOperationsBelongToTheTransport) {
    Ref<TSchema> schema = Make<TSchema>(Ref<IDataClass>());
    struct Case {
        // The lambdas capture the schema by reference and run in the loop below, while the schema
        // is still alive.
        std::function<void()> call;
        const char* message;
    } cases[] = {
        {[&] { schema->Read(); }, "Schema.Read is not implemented use TransactionSchema.Read"},
        {[&] { schema->Write(); }, "Schema.Write is not implemented use TransactionSchema.Write"},
        {[&] { schema->DDL(); }, "Schema.DDL is not implemented use TransactionSchema.CreateDDL"},
        {[&] { schema->Verify(); }, "Schema.Read is not implemented use TransactionSchema.Read"},
    };
    for (const Case& c : cases) {
        try {
            c.call();
            ADD_FAILURE() << c.message;
        } catch (const Exception& e) {
            EXPECT_EQ(Text(e.Message()), c.message);
        }
    }
}

// Table, field and reference are the same in the rows, so the SQL differs by name, flags and rules
// alone. A no-action rule adds no clause, and REFERENCES appears just for foreign keys. SYS$ is
// dropped from the constraint name, as in PK_SYS$CLASS to PK_CLASS, but stays in the referenced
// table SYS$MODULE. With the three flags set together, the primary key wins.
TEST(Schema, ConstraintText) {
    TSchemaConstraints list;
    struct Case {
        const char16_t* name;
        bool pk, fk, uk;
        TSchemaConstraintUpdateRule update;
        TSchemaConstraintDeleteRule del;
        const char* text;
    } cases[] = {
        {u"PK_SYS$CLASS", true, false, false, scrUpdateNoAction, scrDeleteNoAction,
         "CONSTRAINT PK_CLASS PRIMARY KEY (ID)"},
        {u"FK_APP_BASE", false, true, false, scrUpdateNoAction, scrDeleteCascade,
         "CONSTRAINT FK_APP_BASE FOREIGN KEY (ID) REFERENCES SYS$MODULE (ID) ON DELETE CASCADE"},
        {u"UK_X_CODE", false, false, true, scrUpdateCascade, scrDeleteSetNull,
         "CONSTRAINT UK_X_CODE UNIQUE KEY (ID) ON UPDATE CASCADE ON DELETE SET NULL"},
        {u"ALL", true, true, true, scrUpdateSetNull, scrDeleteSetDefault,
         "CONSTRAINT ALL PRIMARY KEY (ID) ON UPDATE SET NULL ON DELETE SET DEFAULT"},
        {u"R", false, true, false, scrUpdateRestrict, scrDeleteRestrict,
         "CONSTRAINT R FOREIGN KEY (ID) REFERENCES SYS$MODULE (ID) ON UPDATE RESTRICT ON DELETE "
         "RESTRICT"},
        {u"D", false, false, true, scrUpdateSetDefault, scrDeleteNoAction,
         "CONSTRAINT D UNIQUE KEY (ID) ON UPDATE SET DEFAULT"},
    };
    for (const Case& c : cases) {
        // The constraint is rendered from the returned reference, so the ones that pile up in the
        // list from earlier rows do not affect the text.
        Ref<TSchemaConstraint> k =
            list.Add(c.name, u"T", u"ID", c.pk, c.fk, c.uk, u"SYS$MODULE", u"ID", c.update, c.del);
        EXPECT_EQ(Text(ConstraintSql(*k)), c.text);
    }
    // With no flag set there is no kind of key to write, and the function throws. The message
    // keeps the full name with SYS$, unlike the SQL text.
    Ref<TSchemaConstraint> none = list.Add(u"SYS$NONE", u"T", u"ID", false, false, false, u"", u"",
                                           scrUpdateNoAction, scrDeleteNoAction);
    try {
        ConstraintSql(*none);
        ADD_FAILURE();
    } catch (const Exception& e) {
        EXPECT_EQ(Text(e.Message()), "Constraint SYS$NONE is of unsupported type");
    }
}

// Findings say how the database departs from the class. A mismatch goes to both lists, to be
// dropped and made again; something redundant goes to Drop, something missing to Alter.
TEST(Schema, DifferencePutsFindingsIntoLists) {
    Ref<TSchemaTestClass> cls = Make<TSchemaTestClass>(u"ORDERS");
    cls->AddField(u"A", dtInteger);
    Ref<TSchema> schema = Make<TSchema>(Ref<IDataClass>(cls));
    Ref<TSchemaVerifies> none = Make<TSchemaVerifies>(nullptr, nullptr, Ref<IDataClass>(cls));
    // With no findings the call returns the schema itself and leaves its lists empty. The cast is
    // needed to compare addresses of the same interface.
    EXPECT_EQ(schema->Difference(Ref<ISchemaVerifies>(none), kAll, false).get(),
              static_cast<ISchema*>(schema.get()));
    EXPECT_EQ(schema->GetTablesAlter()->Count() + schema->GetTablesDrop()->Count() +
                  schema->GetTablesCreate()->Count(),
              0);

    // A table outside the schema that merely supplies field, index and constraint objects for the
    // findings to point to.
    TSchemaTable spare(u"ORDERS");
    Ref<ISchemaField> typeField = spare.AddField(u"A", dtInteger, 0, 0, false, Variant());
    Ref<ISchemaField> extraField = spare.AddField(u"OLD", dtInteger, 0, 0, false, Variant());
    Ref<ISchemaIndex> index = spare.AddIndex(u"IX", false, {u"A"});
    Ref<ISchemaConstraint> constraint = spare.AddConstraint(
        u"UK", u"ORDERS", u"A", false, false, true, u"", u"", scrUpdateNoAction, scrDeleteNoAction);
    Ref<TSchemaVerifies> v = Make<TSchemaVerifies>(nullptr, nullptr, Ref<IDataClass>(cls));
    // Traced with the kinds used below: A goes to Alter and Drop, OLD to Drop, UK to both, and IX
    // is skipped. That gives one field in Alter and two in Drop.
    v->Add(u"A", mdvMismatchedFieldType, u"", Ref<IBaseInterface>(typeField.get()));
    v->Add(u"OLD", mdvRedundantField, u"", Ref<IBaseInterface>(extraField.get()));
    v->Add(u"IX", mdvMissingIndex, u"", Ref<IBaseInterface>(index.get()));
    v->Add(u"UK", mdvMismatchedConstraint, u"", Ref<IBaseInterface>(constraint.get()));
    // Carries no object, and the checks on Alter and Drop below count nothing for it.
    v->Add(u"ORDERS$V", mdvMissingVersionTable, u"", Ref<IBaseInterface>());

    // Without indices in the kinds, the index finding is ignored.
    v->Difference(Ref<ISchema>(schema), TSchemaKinds{sdkTable, sdkConstraints}, false);
    ASSERT_EQ(schema->GetTablesAlter()->Count(), 1);
    ASSERT_EQ(schema->GetTablesDrop()->Count(), 1);
    TSchemaTable& alter = *schema->GetTablesAlter()->Item(0);
    TSchemaTable& drop = *schema->GetTablesDrop()->Item(0);
    EXPECT_EQ(Text(alter.GetTableName()), "ORDERS");
    // _obj() leads from the interface to the object behind it, so the pointers can be compared.
    // The lists hold the very object of the finding, and a later change to it would show in both.
    EXPECT_EQ(alter.GetFields()->Item(0), static_cast<TSchemaField*>(typeField->_obj()));
    EXPECT_EQ(drop.GetFields()->Item(0), alter.GetFields()->Item(0));  // the same object
    EXPECT_EQ(Fields(drop), "A 2 0 0 null\nOLD 2 0 0 null\n");
    EXPECT_EQ(alter.GetIndices()->Count(), 0);
    EXPECT_EQ(alter.GetConstraints()->Count(), 1);
    EXPECT_EQ(drop.GetConstraints()->Count(), 1);

    // Again: everything once more, into the same two tables.
    schema->Difference(Ref<ISchemaVerifies>(v), kAll, false);
    EXPECT_EQ(schema->GetTablesAlter()->Count(), 1);
    EXPECT_EQ(alter.GetFields()->Count(), 2);
    EXPECT_EQ(drop.GetFields()->Count(), 4);
    EXPECT_EQ(alter.GetIndices()->Count(), 1);

    // A missing table is always created, filled only with what the kinds ask for.
    Ref<TSchemaVerifies> missing = Make<TSchemaVerifies>(nullptr, nullptr, Ref<IDataClass>(cls));
    missing->Add(u"ORDERS", mdvMissingTable, u"", Ref<IBaseInterface>());
    // With no kinds at all the created table has neither name nor fields, so its presence in the
    // list is the sole trace of the finding.
    schema->Difference(Ref<ISchemaVerifies>(missing), TSchemaKinds{}, false);
    ASSERT_EQ(schema->GetTablesCreate()->Count(), 1);
    EXPECT_EQ(Text(schema->GetTablesCreate()->Item(0)->GetTableName()), "");
    EXPECT_EQ(schema->GetTablesCreate()->Item(0)->GetFields()->Count(), 0);

    // A compatible type is left alone when asked to ignore it.
    Ref<TSchema> other = Make<TSchema>(Ref<IDataClass>(cls));
    Ref<TSchemaVerifies> compatible = Make<TSchemaVerifies>(nullptr, nullptr, Ref<IDataClass>(cls));
    compatible->Add(u"A", mdvCompatibleFieldType, u"", Ref<IBaseInterface>(typeField.get()));
    other->Difference(Ref<ISchemaVerifies>(compatible), kAll, true);
    EXPECT_EQ(other->GetTablesAlter()->Count(), 0);
    other->Difference(Ref<ISchemaVerifies>(compatible), kAll, false);
    EXPECT_EQ(other->GetTablesAlter()->Item(0)->GetFields()->Count(), 1);
    EXPECT_EQ(other->GetTablesDrop()->Item(0)->GetFields()->Count(), 1);
}

// Saves a schema as text, loads that text into another one and saves again. The comparison is on
// the exact string, so the order of keys and the left-out defaults are part of the format.
TEST(Schema, TextForm) {
    Ref<TSchema> schema = Make<TSchema>(Ref<IDataClass>());
    Ref<ISchemaTable> t = schema->AddTable(u"ORDERS");
    t->AddField(u"ID", dtFixString, 32, 0, true, Variant());
    // A default value is the one property here that holds a Variant; the load below has to bring
    // it back as the number 5.
    t->AddField(u"QTY", dtInteger, 0, 0, false, Variant(5));
    t->AddIndex(u"IX_ORDERS_QTY", true, {u"QTY", u"ID"});
    t->AddConstraint(u"FK_ORDERS_BASE", u"ORDERS", u"ID", false, true, false, u"DOCS", u"ID",
                     scrUpdateNoAction, scrDeleteCascade);
    schema->AddDeleteTable(u"OLD");
    // Keys keep their two underscores; false, zero and empty values and empty lists are left out
    // by the option set; enumerations are written by name, the array of names as a variant array.
    const std::string golden =
        R"({"__supported":true,"__tables":[{"__table":"ORDERS","__fields":[)"
        R"({"__dataType":"dtFixString","__name":"ID","__size":32,"__isMust":true},)"
        R"({"__dataType":"dtInteger","__name":"QTY","__default":5}],)"
        R"("__indices":[{"__name":"IX_ORDERS_QTY",)"
        R"("__fields":{"kind":"array","type":"string","value":["QTY","ID"]},"__isUnique":true}],)"
        R"("__constraints":[{"__name":"FK_ORDERS_BASE","__tableName":"ORDERS","__fieldName":"ID",)"
        R"("__refTableName":"DOCS","__refFieldName":"ID","__deleteRule":"scrDeleteCascade",)"
        R"("__isForeignKey":true}]}],"__delete":[{"__table":"OLD"}]})";
    EXPECT_EQ(Text(schema->SaveToString()), golden);

    Ref<TSchema> back = Make<TSchema>(Ref<IDataClass>());
    // The saved text has no list of created tables, so this entry shows whether loading clears
    // lists that the text does not mention.
    back->AddCreateTable(u"STALE");
    back->SetSupported(true);
    back->LoadFromString(Utf8ToString(golden));
    EXPECT_EQ(back->GetTablesCreate()->Count(), 0);
    ASSERT_EQ(back->GetTables()->Count(), 1);
    TSchemaTable& r = *back->GetTables()->Item(0);
    // Scale and the mandatory flag of QTY are absent from the text and come back as 0 and false.
    EXPECT_EQ(Fields(r), "ID 12 32 0 must\nQTY 2 0 0 null\n");
    EXPECT_EQ(r.GetFields()->Item(1)->Default().AsInt32(), 5);
    EXPECT_EQ(Constraints(r), "FK_ORDERS_BASE ORDERS ID FK DOCS ID 0 1\n");
    EXPECT_EQ(r.GetIndices()->Item(0)->Fields(), (TStringArray{u"QTY", u"ID"}));
    // Saving again gives the same text, which also covers what is not checked one by one, such as
    // the deleted table OLD and the unique flag of the index.
    EXPECT_EQ(Text(back->SaveToString()), golden);

    // A text with a single key resets the rest: the flag takes the given false, and the table
    // loaded before is gone.
    back->LoadFromString(u"{\"__supported\":false}");
    EXPECT_FALSE(back->IsSupported());
    EXPECT_EQ(back->GetTables()->Count(), 0);
}

}  // namespace
}  // namespace qz
