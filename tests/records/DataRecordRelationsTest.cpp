// Relations of data records: linking values of new details, rules calculated from the owner's
// values (by field name with or without its class), lookup records fetched once, the query of a
// search lookup with its open values as parameters, and value transfers.
#include <gtest/gtest.h>

#include "Client/Engine/Binding/v8ClassTemplateT.h"
#include "Client/Engine/Binding/v8Engine.h"
#include "Client/Records/DataRecordRelations.h"
#include "Common/Foundation/Core/VarUtils.h"
#include "Common/Foundation/Interfaces/IQuery.h"
#include "Common/Model/Attributes.h"
#include "Common/Model/ClassFieldStaticLookupDefinition.h"
#include "Common/Model/Condition.h"
#include "Common/Model/QueryParameter.h"
#include "tests/records/DataRecordFixtures.h"

namespace qz {

// The script class of customer records, as the script host registers generated ones.
class TCustomerScript : public TDataRecord {
    QZ_CLASSINFO(TCustomerScript)
  public:
    using TDataRecord::TDataRecord;
    // Adds no script members of its own, so registering the class in an engine is all that the
    // search lookup test gets from it.
    static void DescribeScript(TClassTemplateT<TCustomerScript>&) {}
};
QZ_DEFINE_CLASSINFO(TCustomerScript, Tv8Object);

namespace {

using namespace test;

const String kMaster = u"M0000000000000000000000000000001";

// Order is the owner in these tests. Its CUST looks up a Customer and shows that customer's NAME
// as CUST_NAME, and its ID is what Line.INV refers to. Members are initialized in the order they
// are declared, so host must stay ahead of the classes it creates, and order ahead of the list
// built on it.
struct RelationsTest : ::testing::Test {
    TRecordHost host{true};
    Ref<TTestDataClass> customer = host.AddClass(
        u"Customer", u"customer", u"Customers", 0, 1,
        {{u"NAME", dtVarString, kValue, TFieldKind::Data, true}, {u"AGE", dtInteger}});
    Ref<TTestDataClass> line = host.AddClass(u"Line", u"line", u"Lines", 0, 1,
                                             {{u"INV", dtFixString}, {u"QTY", dtInteger}});
    Ref<TTestDataClass> order = host.AddClass(
        u"Order", u"order", u"Orders", dcfDetails, 1,
        {{u"NAME", dtVarString, kValue, TFieldKind::Data, true},
         {u"CUST", dtFixString, kValue, TFieldKind::LookUp, false, u"Customer", {u"NAME"}}});
    Ref<TDataRecords> orders = Make<TDataRecords>(host.Handle(), order.get());

    // Ties the classes together once all three exist: the field specs name Customer only as text,
    // and the master-detail link is not part of the specs at all.
    void SetUp() override {
        auto deps = Make<TTestDependencies>();
        // Reads as the detail relation "Lines", in which Order.ID on the master's side is matched
        // by INV of the line class. The tests' rules and new details get their linking value
        // through this pair.
        deps->items.push_back(Ref<IDataClassDependency>(Make<TTestDependency>(
            u"Lines", u"Order lines", u"Order", u"ID", Ref<IDataClass>(line.get()), u"INV")));
        order->dependOnMe = Ref<IDataClassDependencies>(deps.get());
        TClassField* cust = order->GetNormalizedFields()->ByName(u"CUST");
        // The raw pointer is backed by the fixture's customer member, which lives as long as the
        // test does.
        cust->GetLookUp()->SetDataClassObject(static_cast<IDataClass*>(customer.get()));
    }

    // The identifier is a parameter so that a test can pass a null or a second identifier. CUST
    // always starts as C1, but no such customer is on the test server unless a test puts its row
    // there.
    Ref<TDataRecord> Master(const Variant& AID) {
        return host.Stored(
            order.get(), orders.get(),
            {{u"ID", AID}, {u"NAME", Variant(u"Order 1")}, {u"CUST", Variant(u"C1")}});
    }
};

TEST_F(RelationsTest, ANewDetailTakesItsLinkingValueFromTheMaster) {
    Ref<TDataRecord> master = Master(Variant(kMaster));
    TDataRecordDetailRelations* relations = master->GetDetailRelations();
    ASSERT_EQ(relations->Count(), 1);
    EXPECT_EQ(relations->Get(0)->GetName(), u"Lines");
    Ref<TDataRecords> lines = relations->Get(0)->Records();
    // The list's name is built from the master's identifier and the relation's name, so two
    // masters' line lists get different names.
    EXPECT_EQ(lines->Name(), kMaster + u"_Detail_Lines");
    Ref<TDataRecord> added = lines->AddRecord();
    EXPECT_EQ(added->GetValueByName(u"INV").AsString(), kMaster);
    // No field of the master was set here. Adding the detail alone marks the master as modified
    // and puts it into editing.
    EXPECT_TRUE(master->IsModified());
    EXPECT_TRUE(master->IsEditing());
}

// With the reference flag set, an item's parameter is the name of an owner's field and not yet a
// value. ProcesRule swaps the name for the owner's value: "Order.ID" becomes the master's
// identifier and the bare "NAME" becomes "Order 1".
TEST_F(RelationsTest, AReferenceNamedWithOrWithoutItsClassTakesTheOwnersValue) {
    Ref<TDataRecord> master = Master(Variant(kMaster));
    auto relation = Make<TDataRecordRelation>(master.get());
    auto rule = Make<TCondition>();
    // The items keep this order in the rule, so the indexes checked below follow it: two names
    // that resolve, then an unknown one without its class and an unknown one with it.
    for (const char16_t* parameter : {u"Order.ID", u"NAME", u"NOWHERE", u"Order.NOTE"}) {
        Ref<IConditionItem> item = rule->Add();
        item->SetFieldName(u"Line.INV");
        item->AddParam(Variant(String(parameter)));
        item->SetReference(true);
    }
    relation->ProcesRule(rule.get());
    EXPECT_EQ(rule->Get(0)->Value().AsString(), kMaster);
    EXPECT_EQ(rule->Get(1)->Value().AsString(), u"Order 1");
    // A field the owner lacks is reported (once) and left as it was.
    EXPECT_EQ(rule->Get(2)->Value().AsString(), u"NOWHERE");
    // Each message quotes the name as the rule wrote it, with or without the class, and the
    // messages come in the order of the items.
    EXPECT_EQ(host.errors,
              (std::vector<std::string>{
                  "2:Lookup Query Condition for  references non-existent field NOWHERE in Order!",
                  "2:Lookup Query Condition for  references non-existent field Order.NOTE in "
                  "Order!"}));
    // The flag is cleared on unresolved items as well, so after processing "NOWHERE" stands in the
    // rule as a plain value.
    for (std::int32_t i = 0; i < rule->Count(); ++i) EXPECT_FALSE(rule->Get(i)->GetReference());
}

// The owner's ID is null here. Instead of comparing INV with a null value, ProcesRule changes the
// item's operator, so the rule asks for lines whose INV is null.
TEST_F(RelationsTest, ANullOwnerValueMakesTheItemIsNull) {
    Ref<TDataRecord> master = Master(Variant::Null());
    auto relation = Make<TDataRecordRelation>(master.get());
    auto rule = Make<TCondition>();
    Ref<IConditionItem> item = rule->Add();
    item->SetFieldName(u"Line.INV");
    item->AddParam(Variant(u"Order.ID"));
    item->SetReference(true);
    relation->ProcesRule(rule.get());
    EXPECT_EQ(item->GetOperator(), coIsNull);
}

// A detail list keeps the rule it was opened with. Changing the owner's value only marks the
// relation's rule as modified. Refresh repeats the read with the old identifier, ending in 1, and
// the new one, ending in 2, goes out only after Close and Open.
TEST_F(RelationsTest, ReopeningAfterTheOwnerChangedSendsTheNewValueRefreshTheOld) {
    Ref<TDataRecord> master = Master(Variant(kMaster));
    Ref<TDataRecords> lines = master->GetDetailRelations()->Get(0)->Records();
    TDataRecordRelation* relation = master->GetDetailRelations()->Get(0);
    master->InternalSetValueByIndex(master->IndexOfField(u"ID"),
                                    Variant(u"M0000000000000000000000000000002"), false);
    EXPECT_TRUE(relation->IsRuleModified());
    // Drops what was sent while the list was first obtained, so the two requests counted below are
    // those of Refresh and of Open.
    host.ForgetSent();
    lines->Refresh(false);
    lines->Close();
    lines->Open();
    // The flag is down again once the list has been reopened with the recalculated rule.
    EXPECT_FALSE(relation->IsRuleModified());
    const auto sent = host.Sent();
    ASSERT_EQ(sent.size(), 2u);
    // The condition travels as text with the rule wrapped in a bracket, so the value sits one
    // level down: first item, its sub-condition, first item there.
    auto value = [](const TTestRequest& r) {
        auto c = Make<TCondition>();
        c->FromString(r.Param(u"condition").AsString());
        return c->Get(0)->GetSubCondition()->Get(0)->Value().AsString();
    };
    EXPECT_EQ(value(sent[0]), kMaster);
    EXPECT_EQ(value(sent[1]), u"M0000000000000000000000000000002");
}

TEST_F(RelationsTest, TheLookupRecordIsFetchedOnce) {
    // This is the server's row and not a local record. The lookup reaches it by the C1 that Master
    // puts into CUST.
    host.handlers.PutRow(
        u"Customer",
        {{u"ID", Variant(u"C1")}, {u"CLS", Variant(u"Customer")}, {u"NAME", Variant(u"Ann")}});
    Ref<TDataRecord> master = Master(Variant(kMaster));
    host.ForgetSent();
    Ref<TDataRecord> first = master->GetLookupValue(u"CUST");
    Ref<TDataRecord> second = master->GetLookupValue(u"CUST");
    ASSERT_TRUE(first);
    // Comparing the pointers shows that the second call hands out the very record of the first,
    // not an equal copy.
    EXPECT_EQ(first.get(), second.get());
    EXPECT_EQ(first->GetValueByName(u"NAME").AsString(), u"Ann");
    const auto sent = host.Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].Param(u"CLS").AsString(), u"Customer");
    EXPECT_EQ(sent[0].Param(u"maxRecordsCount").AsInt32(), 1);

    // An empty lookup value finds nothing and asks nobody.
    Ref<TDataRecord> other = Master(Variant(u"M0000000000000000000000000000009"));
    other->InternalSetValueByIndex(other->IndexOfField(u"CUST"), Variant::Null(), false);
    host.ForgetSent();
    EXPECT_FALSE(other->GetLookupValue(u"CUST"));
    EXPECT_TRUE(host.Sent().empty());
}

// SetLookupValue writes two fields at once: the record's ID goes into CUST and its NAME into the
// shown field CUST_NAME. A null record clears both.
TEST_F(RelationsTest, SettingALookupCopiesItsShownValuesAndRefusesAnotherClass) {
    Ref<TDataRecord> master = Master(Variant(kMaster));
    Ref<TDataRecord> ann =
        host.Stored(customer.get(), nullptr, {{u"ID", Variant(u"C2")}, {u"NAME", Variant(u"Ann")}});
    master->Edit();
    master->SetLookupValue(u"CUST", ann.get());
    EXPECT_EQ(master->GetValueByName(u"CUST").AsString(), u"C2");
    EXPECT_EQ(master->GetValueByName(u"CUST_NAME").AsString(), u"Ann");
    // A lookup by reference (the default) shows its values without tracking them ...
    EXPECT_FALSE(master->GetValueIsChangedByName(u"CUST_NAME"));
    // The record just set is itself the lookup's value from now on, so it is handed back as the
    // same object.
    EXPECT_EQ(master->GetLookupValue(u"CUST").get(), ann.get());
    // ... any other keeps them as changes.
    order->GetNormalizedFields()->ByName(u"CUST")->GetLookUp()->SetByReference(false);
    // The definition belongs to the class and not to the record, so the switch above already
    // applies to the master created before it.
    Ref<TDataRecord> bob =
        host.Stored(customer.get(), nullptr, {{u"ID", Variant(u"C3")}, {u"NAME", Variant(u"Bob")}});
    master->SetLookupValue(u"CUST", bob.get());
    EXPECT_TRUE(master->GetValueIsChangedByName(u"CUST_NAME"));
    // The old value is the name shown just before this call, although Ann had been put there
    // without tracking.
    EXPECT_EQ(master->GetOldValueByName(u"CUST_NAME").AsString(), u"Ann");
    // The master is an Order, while CUST takes a Customer. The error names both classes.
    EXPECT_EQ(Raised([&] { master->SetLookupValue(u"CUST", master.get()); }),
              u"Cannot set lookup CUST (CUST) value of data class Order where Customer is "
              u"expected!");
    master->SetLookupValue(u"CUST", nullptr);
    EXPECT_TRUE(master->GetValueByName(u"CUST").IsNull());
    EXPECT_TRUE(master->GetValueByName(u"CUST_NAME").IsNull());
}

// Refreshing a lookup copies the current values of the record it points to into its shown
// fields again; a field that is no lookup, or a lookup pointing nowhere, changes nothing.
TEST_F(RelationsTest, RefreshingALookupCopiesItsRecordsCurrentValuesAgain) {
    struct Case {
        const char* name;
        const char16_t* field;
        bool pointed;
        const char16_t* shown;  // CUST_NAME afterwards (null: a null value)
    } cases[] = {
        {"a lookup to a renamed record", u"CUST", true, u"Anna"},
        {"a field that is no lookup", u"NAME", true, u"Ann"},
        {"a lookup pointing nowhere", u"CUST", false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ref<TDataRecord> master = Master(Variant(kMaster));
        Ref<TDataRecord> ann = host.Stored(customer.get(), nullptr,
                                           {{u"ID", Variant(u"C2")}, {u"NAME", Variant(u"Ann")}});
        master->Edit();
        master->SetLookupValue(u"CUST", c.pointed ? ann.get() : nullptr);
        // Renames the customer after its name was copied. The master goes on showing "Ann" until
        // the refresh, which is what tells the first case from the second.
        ann->InternalSetValueByIndex(ann->IndexOfField(u"NAME"), Variant(u"Anna"), false);
        master->RefreshLookupDetails(c.field);
        const Variant shown = master->GetValueByName(u"CUST_NAME");
        if (c.shown) {
            EXPECT_EQ(shown.AsString(), c.shown);
        } else {
            EXPECT_TRUE(shown.IsNull() || shown.IsEmpty());
        }
        // A refresh touches the shown fields only. CUST keeps pointing to C2, or stays null, which
        // V2Str turns into an empty text.
        EXPECT_EQ(V2Str(master->GetValueByName(u"CUST")), c.pointed ? u"C2" : u"");
        master->Cancel();
    }
}

// The label of a static lookup's item whose value the field holds; empty for a value no item
// has, a field that is no static lookup, and a name that is no field.
TEST(StaticLookups, TheTextIsTheLabelOfTheItemOfTheFieldsValue) {
    TRecordHost host(true);
    auto cls = host.AddClass(u"Ticket", u"ticket", u"Tickets", 0, 1,
                             {{u"STATE", dtInteger, kValue, TFieldKind::StaticLookUp}, {u"TITLE"}});
    TClassFieldStaticLookupValues* items =
        cls->GetNormalizedFields()->ByName(u"STATE")->GetStaticLookUp()->GetValues();
    const std::pair<std::int32_t, const char16_t*> offered[] = {{1, u"Open"}, {2, u"Closed"}};
    for (const auto& [value, label] : offered) {
        // Add returns a more general item type, so the cast is needed to reach the value and the
        // label.
        auto* item = static_cast<TClassFieldStaticLookupItem*>(items->Add());
        item->SetValue(Variant(value));
        item->SetLabel(label);
    }
    // The field is named by text in each case, so that one table covers STATE, a field of another
    // kind and an unknown name. The text "2" finds the item whose value is the number 2, so the
    // match does not depend on the value's type.
    struct Case {
        const char* name;
        Variant state;
        const char16_t* field;
        const char16_t* text;
    } cases[] = {
        {"the first item", Variant(std::int32_t(1)), u"STATE", u"Open"},
        {"the second item", Variant(std::int32_t(2)), u"STATE", u"Closed"},
        {"the value as text", Variant(String(u"2")), u"STATE", u"Closed"},
        {"a value no item has", Variant(std::int32_t(3)), u"STATE", u""},
        {"no value", Variant::Null(), u"STATE", u""},
        {"a field that is no static lookup", Variant(std::int32_t(1)), u"TITLE", u""},
        {"a name that is no field", Variant(std::int32_t(1)), u"NOWHERE", u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ref<TDataRecord> r =
            host.Stored(cls.get(), nullptr, {{u"ID", Variant(u"T1")}, {u"TITLE", Variant(u"Two")}});
        r->InternalSetValueByIndex(r->IndexOfField(u"STATE"), c.state, false);
        EXPECT_EQ(r->GetStaticLookupText(String(c.field)), c.text);
        // The overload taking an index must give the same text, also for whatever index
        // IndexOfField returns for an unknown name.
        const std::int32_t at = r->IndexOfField(c.field);
        EXPECT_EQ(r->GetStaticLookupText(at), c.text);
    }
}

// The rule is "Customer.AGE between ? and ?". Both bounds are left open, so the query gets a
// parameter for each, named after the field's label: "Age From" and "Age To".
TEST_F(RelationsTest, ASearchLookupQueryTurnsOpenValuesIntoNamedParameters) {
    // The record class of "customer" is known to the engine, as after an import.
    auto engine = Make<Tv8Engine>(host.session.get());
    engine->AddClass<TCustomerScript>(u"customer").Describe();
    engine->ExportClasses();
    // Moving hands the engine over to the session, and the local reference must not be used after
    // this.
    host.session->SetJSEngine(std::move(engine));
    customer->GetNormalizedFields()->ByName(u"AGE")->SetLabel(u"Age");

    TClassFieldLookupDefinition* lookup =
        order->GetNormalizedFields()->ByName(u"CUST")->GetLookUp();
    lookup->SetType(u"search");
    auto rule = Make<TCondition>();
    Ref<IConditionItem> between = rule->Add();
    between->SetFieldName(u"Customer.AGE");
    between->SetOperator(coBetween);
    // An empty Variant marks a value as open. Had a bound been given here, it would not be open
    // and the count of two below would not hold.
    between->AddParam(Variant());
    between->AddParam(Variant());
    lookup->SetCondition(Ref<ICondition>(rule.get()));

    Ref<TDataRecord> master = Master(Variant(kMaster));
    Ref<IQuery> query = master->GetLookupInfo(u"CUST")->LookupQuery();
    // If no query was made, the last reported error is printed with the failure, as the call
    // itself returns only an empty reference.
    ASSERT_TRUE(query) << (host.errors.empty() ? "" : host.errors.back());
    Ref<IQueryParameters> parameters = query->Parameters();
    ASSERT_EQ(parameters->Count(), 2);
    EXPECT_EQ(parameters->ByIndex(0)->Name(), u"Age From");
    EXPECT_EQ(parameters->ByIndex(1)->Name(), u"Age To");
    EXPECT_EQ(parameters->ByIndex(0)->Operator(), coBetween);
    // The engine was created on the session's host, so it is torn down here while the fixture's
    // host still exists.
    host.session->JSEngineDestroy();
}

// The same kind of lookup without an engine that knows the class gives an empty query and exactly
// one reported error; nothing is raised. The message names the class by its script name,
// "customer".
TEST_F(RelationsTest, AQueryOnAClassScriptsNeverImportedIsReportedNotMade) {
    TClassFieldLookupDefinition* lookup =
        order->GetNormalizedFields()->ByName(u"CUST")->GetLookUp();
    lookup->SetType(u"search");
    Ref<TDataRecord> master = Master(Variant(kMaster));
    EXPECT_FALSE(master->GetLookupInfo(u"CUST")->LookupQuery());
    ASSERT_EQ(host.errors.size(), 1u);
    EXPECT_EQ(host.errors[0],
              "2:Lookup Query cannot be created on a class that was never used. You must call "
              "'import {customer} from \"class:customer\"' at least once!");
}

TEST_F(RelationsTest, ValuesComeOverFromAttributesRecordsAndConditions) {
    Ref<TDataRecord> master = Master(Variant(kMaster));
    master->Edit();
    auto attributes = Make<TAttributes>();
    attributes->Add(u"NAME", Variant(u"From attributes"));
    attributes->Add(u"ID", Variant(u"X"));  // a system field: only with copy exact
    // Without exact copying, NAME is taken over while ID keeps the master's own identifier.
    master->InitializeAttributes(attributes.get(), false);
    EXPECT_EQ(master->GetValueByName(u"NAME").AsString(), u"From attributes");
    EXPECT_EQ(master->GetValueByName(u"ID").AsString(), kMaster);

    auto condition = Make<TCondition>();
    condition->Where(u"NAME", coEqual, Variant(u"From condition"), false);
    // The condition itself holds only an equality. The call is refused because of the relations
    // passed in, so they are checked apart from the condition's items.
    EXPECT_EQ(Raised([&] {
                  master->InitializeAttributesFromCondition(condition.get(), {coGreaterThan});
              }),
              u"InitializeAttributesFromCondition možete pozvati samo sa relacijama: =, Juče, "
              u"Danas i Sutra");
    master->InitializeAttributesFromCondition(condition.get(), {coEqual});
    EXPECT_EQ(master->GetValueByName(u"NAME").AsString(), u"From condition");

    auto copy = Make<TAttributes>();
    // The same limit holds in the other direction: the copy has NAME but no ID, hence the index of
    // -1.
    master->CopyAttributes(copy.get(), false);
    EXPECT_EQ(copy->Value(u"NAME").AsString(), u"From condition");
    EXPECT_EQ(copy->IndexOf(u"ID"), -1);
}

}  // namespace
}  // namespace qz
