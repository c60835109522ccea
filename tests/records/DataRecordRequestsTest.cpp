// What data records and lists send, as the protocol test server recorded it: paths, parameter
// names in order and their values, against texts written by hand from the documented forms
// (Common/Model/ParametersFormat.md, Common/Foundation/Serialization/JSONFormat.md,
// Common/Model/ServerRecordsFormat.md, Client/Records/DataRecordFormat.md).
#include <gtest/gtest.h>

#include "Client/Records/DataRecordRelations.h"
#include "Client/Records/DataRecordsOptions.h"
#include "Common/Model/Condition.h"
#include "tests/records/DataRecordFixtures.h"

namespace qz {
namespace {

using namespace test;
using Texts = std::vector<String>;

// Set by hand on new and stored records alike, so that the texts below can be written out in full.
const String kID = u"A0000000000000000000000000000001";
// The fixture's clock, 15 March 2024 10:30 in UTC, as a date inside a frame.
const String kNow = u"{\"type\":\"date\",\"value\":\"2024-03-15T10:30:00.000Z\"}";
// The creation and modification date that StoredInvoice gives its record. The two must be changed
// together.
const String kStoredDate = u"{\"type\":\"date\",\"value\":\"2024-01-02T08:00:00.000Z\"}";

// NAME is also what the change log uses as its label, "Invoice 7" below. CUST brings a further
// field, CUST_NAME, which shows the customer's name and which the tests treat as the lookup's
// child.
std::vector<TFieldSpec> InvoiceFields() {
    return {{u"NAME", dtVarString, kValue, TFieldKind::Data, true},
            {u"AMOUNT", dtInteger},
            {u"NOTE"},
            {u"CUST", dtFixString, kValue, TFieldKind::LookUp, false, u"Customer", {u"NAME"}}};
}

// The first flag brings the RHASH field and its value in each save; the second brings the
// changedFields parameter. The Contract class below has neither flag, and its edit carries neither
// of the two.
constexpr std::int32_t kInvoiceFlags = dcfRecordIntegrity | dcfLogChanges;

// The host comes first because the class and the list are built from it, and members are
// initialized in the order they are declared. The host works as user U1, which is the user written
// into new and edited records.
struct RequestsTest : ::testing::Test {
    TRecordHost host{true};
    Ref<TTestDataClass> invoice =
        host.AddClass(u"Invoice", u"invoice", u"Invoices", kInvoiceFlags, 1, InvoiceFields());
    Ref<TDataRecords> list = Make<TDataRecords>(host.Handle(), invoice.get());

    // The users are U7 and the dates are old on purpose: they differ from the session's user U1
    // and from the clock, so a test can tell a value renewed by a save from one carried over.
    // RHASH is left out, so it has no value until a save sets it.
    Ref<TDataRecord> StoredInvoice() {
        return host.Stored(invoice.get(), list.get(),
                           {{u"ID", Variant(kID)},
                            {u"CLS", Variant(String(u"Invoice"))},
                            {u"STATUS", Variant(0)},
                            {u"CUSR", Variant(String(u"U7"))},
                            {u"OUSR", Variant(String(u"U7"))},
                            {u"MUSR", Variant(String(u"U7"))},
                            {u"CDAT", Variant::FromDate(EncodeDateTime({2024, 1, 2, 8, 0, 0, 0}))},
                            {u"MDAT", Variant::FromDate(EncodeDateTime({2024, 1, 2, 8, 0, 0, 0}))},
                            {u"NAME", Variant(String(u"Invoice 7"))},
                            {u"AMOUNT", Variant(12)},
                            {u"NOTE", Variant(String(u"n"))},
                            {u"CUST", Variant(String(u"C1"))},
                            {u"CUST_NAME", Variant(String(u"Ann"))}});
    }

    // Checks with EXPECT because ASSERT cannot be used in a function that returns a value. If
    // nothing was sent, an empty request is returned, so the test fails on its comparisons instead
    // of reading the back of an empty vector.
    TTestRequest Only() {
        const auto sent = host.Sent();
        EXPECT_EQ(sent.size(), 1u);
        return sent.empty() ? TTestRequest{} : sent.back();
    }
};

TEST_F(RequestsTest, AddSendsSystemAndValueFieldsWithoutLookupChildrenAndOnlyALogHeader) {
    Ref<TDataRecord> r = list->AddRecord();
    r->SetValueByName(u"ID", Variant(kID));
    r->SetValueByName(u"NAME", Variant(String(u"Invoice 7")));
    r->SetValueByName(u"AMOUNT", Variant(12));
    // An empty text goes out as the field's name without a value, as {"name":"NOTE"} below.
    r->SetValueByName(u"NOTE", Variant(String()));
    r->SetValueByName(u"CUST", Variant(String(u"C1")));
    // Set like any other field, yet it does not appear in the sent fields: only CUST itself is
    // sent for the lookup.
    r->SetValueByName(u"CUST_NAME", Variant(String(u"Ann")));
    r->Save();

    const TTestRequest sent = Only();
    EXPECT_EQ(sent.path, u"/record/add");
    EXPECT_EQ(Names(sent), (Texts{u"CLS", u"ID", u"fields", u"changedFields"}));
    EXPECT_EQ(sent.Param(u"CLS").AsString(), u"Invoice");
    EXPECT_EQ(sent.Param(u"ID").AsString(), kID);
    // The system fields come first and the class's own fields after them, in the order they are
    // defined. The hash cannot be written by hand, so it is taken from the record, after the save
    // that calculated it.
    EXPECT_EQ(sent.Param(u"fields").AsString(),
              u"[{\"name\":\"ID\",\"value\":\"" + kID +
                  u"\"},{\"name\":\"CLS\",\"value\":\"Invoice\"},{\"name\":\"STATUS\",\"value\":0},"
                  u"{\"name\":\"CUSR\",\"value\":\"U1\"},{\"name\":\"OUSR\",\"value\":\"U1\"},"
                  u"{\"name\":\"MUSR\",\"value\":\"U1\"},{\"name\":\"CDAT\",\"value\":" +
                  kNow + u"},{\"name\":\"MDAT\",\"value\":" + kNow +
                  u"},{\"name\":\"RHASH\",\"value\":\"" + r->GetHash() +
                  u"\"},{\"name\":\"NAME\",\"value\":\"Invoice 7\"},"
                  u"{\"name\":\"AMOUNT\",\"value\":12},{\"name\":\"NOTE\"},"
                  u"{\"name\":\"CUST\",\"value\":\"C1\"}]");
    // A new record logs no items, since there are no old values to compare with. Only the log's
    // identifier and label are sent.
    EXPECT_EQ(sent.Param(u"changedFields").AsString(),
              u"{\"logID\":\"" + r->LogChangeID() + u"\",\"logLabel\":\"Invoice 7\"}");
    EXPECT_FALSE(r->IsChanged());
}

// An edit starts with OUSR, MUSR, MDAT and RHASH even when nothing changed. OUSR keeps the stored
// U7, while MUSR becomes U1 and MDAT the clock's time. What follows depends on the changes and on
// the list's option.
TEST_F(RequestsTest, EditsSendTheSystemValuesThenTheChangedOrEveryValueField) {
    // Both texts are pieces spliced into a larger one, so their commas belong to them: fields
    // starts with one because it follows RHASH, and items ends with one because logID follows it.
    struct Case {
        const char* what;
        bool change;
        bool force;
        String fields;  // after OUSR, MUSR, MDAT, RHASH
        String items;   // the change log's attribute entries
    };
    // Forcing every field widens what is sent but not what is logged: the third case sends four
    // fields and still has no log items. It also leaves out CUST_NAME, as adding does.
    const Case cases[] = {
        {"nothing changed", false, false, u"", u""},
        {"one change", true, false, u",{\"name\":\"AMOUNT\",\"value\":13}",
         u"\"items\":[{\"name\":\"AMOUNT\",\"value\":13,\"oldValue\":12}],"},
        {"every field", false, true,
         u",{\"name\":\"NAME\",\"value\":\"Invoice 7\"},{\"name\":\"AMOUNT\",\"value\":12},"
         u"{\"name\":\"NOTE\",\"value\":\"n\"},{\"name\":\"CUST\",\"value\":\"C1\"}",
         u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each round stores a record with the same identifier in the same list, so the previous
        // one is removed first.
        list->Clear();
        host.ForgetSent();
        // The option stays on the list between rounds, so it is set in each of them, also to
        // false.
        list->Options()->SetForceAllFieldsUpdate(c.force);
        Ref<TDataRecord> r = StoredInvoice();
        if (c.change) {
            r->Edit();
            r->SetValueByName(u"AMOUNT", Variant(13));
        }
        r->Save();
        const TTestRequest sent = Only();
        EXPECT_EQ(sent.path, u"/record/edit");
        EXPECT_EQ(Names(sent), (Texts{u"CLS", u"ID", u"unlock", u"fields", u"changedFields"}));
        EXPECT_TRUE(sent.Param(u"unlock").AsBool());
        EXPECT_EQ(sent.Param(u"fields").AsString(),
                  u"[{\"name\":\"OUSR\",\"value\":\"U7\"},{\"name\":\"MUSR\",\"value\":\"U1\"},"
                  u"{\"name\":\"MDAT\",\"value\":" +
                      kNow + u"},{\"name\":\"RHASH\",\"value\":\"" + r->GetHash() + u"\"}" +
                      c.fields + u"]");
        // Items, when there are some, stand before the log's identifier and label. For the one
        // change they hold both values: 13 as the new and 12 as the old.
        EXPECT_EQ(sent.Param(u"changedFields").AsString(), u"{" + c.items + u"\"logID\":\"" +
                                                               r->LogChangeID() +
                                                               u"\",\"logLabel\":\"Invoice 7\"}");
        EXPECT_FALSE(r->IsChanged());
    }
}

// The class is added with 2 where Invoice has 1, and its records go to /document instead of
// /record. MAJOR and MINOR are sent although they did not change; NAME, which did not change
// either, is not.
TEST_F(RequestsTest, ADocumentsEditAddsItsVersionNumbersAndGoesAsADocument) {
    auto contract = host.AddClass(u"Contract", u"contract", u"Contracts", 0, 2,
                                  {{u"NAME", dtVarString, kValue, TFieldKind::Data, true}});
    Ref<TDataRecord> doc =
        host.Stored(contract.get(), nullptr,
                    {{u"ID", Variant(kID)},
                     {u"OUSR", Variant(u"U7")},
                     {u"NAME", Variant(u"Lease")},
                     {u"STATUS", Variant(0)},
                     {u"VER", Variant(u"V0000000000000000000000000000001")},
                     {u"VERD", Variant::FromDate(EncodeDateTime({2024, 1, 2, 8, 0, 0, 0}))},
                     {u"WVER", Variant(u"V0000000000000000000000000000001")},
                     {u"WVERD", Variant::FromDate(EncodeDateTime({2024, 1, 2, 8, 0, 0, 0}))},
                     {u"MAJOR", Variant(2)},
                     {u"MINOR", Variant(5)}});
    doc->Save();
    const TTestRequest sent = Only();
    EXPECT_EQ(sent.path, u"/document/edit");
    // The order differs from a record's edit: the version and CHECKIN come after the fields, and
    // unlock is last. There is no changedFields, as the class does not log changes.
    EXPECT_EQ(Names(sent), (Texts{u"CLS", u"ID", u"fields", u"VER", u"CHECKIN", u"unlock"}));
    EXPECT_EQ(sent.Param(u"VER").AsString(), u"V0000000000000000000000000000001");
    EXPECT_FALSE(sent.Param(u"CHECKIN").AsBool());
    EXPECT_TRUE(sent.Param(u"unlock").AsBool());
    // No RHASH: the class has no record integrity.
    EXPECT_EQ(sent.Param(u"fields").AsString(),
              u"[{\"name\":\"OUSR\",\"value\":\"U7\"},{\"name\":\"MUSR\",\"value\":\"U1\"},"
              u"{\"name\":\"MDAT\",\"value\":" +
                  kNow + u"},{\"name\":\"MAJOR\",\"value\":2},{\"name\":\"MINOR\",\"value\":5}]");
}

// The server already holds the identifiers ending in 1 and 2. The record starts with 1, finds it
// taken, tries 2, finds it taken too, and keeps 3, for which the server has no row. That makes
// three requests, one for each identifier tried.
TEST_F(RequestsTest, ANewRecordWhoseIdentifierTheServerKnowsTakesTheNextFreeOne) {
    host.handlers.PutRow(u"Invoice", {{u"ID", Variant(kID)}, {u"CLS", Variant(u"Invoice")}});
    host.handlers.PutRow(u"Invoice", {{u"ID", Variant(u"A0000000000000000000000000000002")},
                                      {u"CLS", Variant(u"Invoice")}});
    Ref<TDataRecord> r = list->AddRecord();
    r->SetValueByName(u"ID", Variant(kID));
    host.ForgetSent();
    r->EnsureUniqueID();
    EXPECT_EQ(r->GetID(), u"A0000000000000000000000000000003");
    EXPECT_EQ(host.SentPaths(), (Texts{u"/record/get", u"/record/get", u"/record/get"}));
    // A stored record is left as it is.
    Ref<TDataRecord> stored = StoredInvoice();
    // Forgets the three requests above, so that the empty list below speaks for the stored record
    // alone.
    host.ForgetSent();
    stored->EnsureUniqueID();
    EXPECT_EQ(stored->GetID(), kID);
    EXPECT_TRUE(host.Sent().empty());
}

// The two calls treat a lock in opposite ways. Saving a locked record sends unlock as false, so
// the lock outlives the edit; deleting it sends true. For a record without a lock, the other tests
// show true on edit and false on delete.
TEST_F(RequestsTest, ALockedRecordKeepsItsLockOnEditAndReleasesItOnDelete) {
    Ref<TDataRecord> r = StoredInvoice();
    // Only marks the record as locked. It sends nothing, which is why just two requests are
    // counted below.
    r->SetExclusivelyLocked(true);
    r->Save();
    r->Delete();
    const auto sent = host.Sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].path, u"/record/edit");
    EXPECT_FALSE(sent[0].Param(u"unlock").AsBool());
    EXPECT_EQ(sent[1].path, u"/record/delete");
    EXPECT_TRUE(sent[1].Param(u"unlock").AsBool());
}

// Unlike an edit, the log here lists the record's fields with no old values, and it includes
// CUST_NAME, which is never among the fields of a save above. The values are the stored ones: the
// users stay U7 and the dates are not renewed.
TEST_F(RequestsTest, DeleteLogsEveryFieldOnce) {
    Ref<TDataRecord> r = StoredInvoice();
    r->Delete();
    const TTestRequest sent = Only();
    EXPECT_EQ(sent.path, u"/record/delete");
    EXPECT_EQ(Names(sent), (Texts{u"CLS", u"ID", u"unlock", u"changedFields"}));
    EXPECT_FALSE(sent.Param(u"unlock").AsBool());
    // RHASH has a name but no value, because StoredInvoice gives none and deleting does not
    // calculate one.
    EXPECT_EQ(
        sent.Param(u"changedFields").AsString(),
        u"{\"items\":[{\"name\":\"ID\",\"value\":\"" + kID +
            u"\"},{\"name\":\"CLS\",\"value\":\"Invoice\"},{\"name\":\"STATUS\",\"value\":0},"
            u"{\"name\":\"CUSR\",\"value\":\"U7\"},{\"name\":\"OUSR\",\"value\":\"U7\"},"
            u"{\"name\":\"MUSR\",\"value\":\"U7\"},{\"name\":\"CDAT\",\"value\":" +
            kStoredDate + u"},{\"name\":\"MDAT\",\"value\":" + kStoredDate +
            u"},{\"name\":\"RHASH\"},{\"name\":\"NAME\",\"value\":\"Invoice 7\"},"
            u"{\"name\":\"AMOUNT\",\"value\":12},{\"name\":\"NOTE\",\"value\":\"n\"},"
            u"{\"name\":\"CUST\",\"value\":\"C1\"},{\"name\":\"CUST_NAME\",\"value\":\"Ann\"}],"
            u"\"logID\":\"" +
            r->LogChangeID() + u"\",\"logLabel\":\"Invoice 7\"}");
    // The test's own reference keeps the record usable after the deletion, and its status tells
    // what happened to it.
    EXPECT_EQ(r->Status(), TRecordStatus::usDeleted);
}

TEST_F(RequestsTest, FinalizeNamesTheRecordAndForADocumentItsVersion) {
    Ref<TDataRecord> plain = StoredInvoice();
    plain->Finalize();
    plain->Finalize();  // finalized: nothing more

    auto documentClass = host.AddClass(u"Contract", u"contract", u"Contracts", 0, 2, {});
    Ref<TDataRecord> doc =
        host.Stored(documentClass.get(), nullptr,
                    {{u"ID", Variant(String(u"D0000000000000000000000000000001"))},
                     {u"VER", Variant(String(u"V0000000000000000000000000000001"))},
                     {u"STATUS", Variant(0)}});
    doc->Finalize();

    // Three calls gave two requests: one for the invoice, whose second call sent nothing, and one
    // for the document.
    const auto sent = host.Sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].path, u"/record/finalize");
    EXPECT_EQ(Names(sent[0]), (Texts{u"CLS", u"ID"}));
    EXPECT_EQ(sent[0].Param(u"ID").AsString(), kID);
    EXPECT_EQ(sent[1].path, u"/document/finalize");
    EXPECT_EQ(Names(sent[1]), (Texts{u"CLS", u"ID", u"VERS"}));
    EXPECT_EQ(sent[1].Param(u"CLS").AsString(), u"Contract");
    // The version is followed by a line break even though there is only one, so the text must be
    // compared with the break included.
    EXPECT_EQ(sent[1].Param(u"VERS").AsString(), u"V0000000000000000000000000000001\r\n");
    EXPECT_TRUE(plain->IsFinalized());
    EXPECT_TRUE(doc->IsFinalized());
}

// A record counts as read when its access date is later than its modification date. The one
// without an access date has status 0, the one accessed after its last change has 1.
TEST_F(RequestsTest, MarkReadSendsTheDateOnlyForARecordNotRead) {
    auto monitored = host.AddClass(u"Memo", u"memo", u"Memos", dcfMonitorUserAccess, 1,
                                   {{u"NAME", dtVarString, kValue, TFieldKind::Data, true}});
    const TDateTime modified = EncodeDateTime({2024, 3, 1, 9, 0, 0, 0});
    Ref<TDataRecord> unread = host.Stored(
        monitored.get(), nullptr, {{u"ID", Variant(kID)}, {u"MDAT", Variant::FromDate(modified)}});
    Ref<TDataRecord> read =
        host.Stored(monitored.get(), nullptr,
                    {{u"ID", Variant(String(u"A0000000000000000000000000000002"))},
                     {u"MDAT", Variant::FromDate(modified)},
                     {u"ACSDAT", Variant::FromDate(modified + 1)}});
    // The statuses are looked at only after the calculated fields have been worked out for both
    // records.
    unread->CalcFieldsSafe();
    read->CalcFieldsSafe();
    EXPECT_EQ(unread->AccessStatus(), 0);
    EXPECT_EQ(read->AccessStatus(), 1);
    // The read record goes first and must send nothing. The identifier in the only request then
    // shows that it came from the other one.
    read->MarkAsRead();
    unread->MarkAsRead();
    const TTestRequest sent = Only();
    EXPECT_EQ(sent.path, u"/record/markread");
    EXPECT_EQ(Names(sent), (Texts{u"CLS", u"ID", u"ACSDAT"}));
    EXPECT_EQ(sent.Param(u"ID").AsString(), kID);
    // The date sent is the fixture's clock, not the record's modification date.
    EXPECT_DOUBLE_EQ(sent.Param(u"ACSDAT").AsDateTime(),
                     EncodeDateTime({2024, 3, 15, 10, 30, 0, 0}));
    // Marking updates the local status as well, without the test calculating the fields again.
    EXPECT_EQ(unread->AccessStatus(), 1);
}

// A master class with detail class "Line" (Line.INV refers to Order.ID).
struct MasterDetailRequests : ::testing::Test {
    TRecordHost host{true};
    Ref<TTestDataClass> line = host.AddClass(u"Line", u"line", u"Lines", 0, 1,
                                             {{u"INV", dtFixString}, {u"QTY", dtInteger}});
    Ref<TTestDataClass> order =
        host.AddClass(u"Order", u"order", u"Orders", dcfDetails, 1,
                      {{u"NAME", dtVarString, kValue, TFieldKind::Data, true}});
    Ref<TDataRecords> orders = Make<TDataRecords>(host.Handle(), order.get());
    Ref<TDataRecord> master;
    Ref<TDataRecords> lines;

    // Links Line.INV to Order.ID, stores one master and takes its list of lines. Requests made on
    // the way are forgotten, so the tests count only their own.
    void SetUp() override {
        auto deps = Make<TTestDependencies>();
        deps->items.push_back(Ref<IDataClassDependency>(Make<TTestDependency>(
            u"Lines", u"Order lines", u"Order", u"ID", Ref<IDataClass>(line.get()), u"INV")));
        order->dependOnMe = Ref<IDataClassDependencies>(deps.get());
        master = host.Stored(order.get(), orders.get(),
                             {{u"ID", Variant(String(u"M0000000000000000000000000000001"))},
                              {u"NAME", Variant(String(u"Order 1"))}});
        // The dependency must be set on the class before this, since the relation at index 0 comes
        // from it.
        lines = master->GetDetailRelations()->Get(0)->Records();
        host.ForgetSent();
    }

    // Stores a line in the master's own list, with INV equal to the master's identifier as set in
    // SetUp. The two texts must stay the same for the line to belong to that master.
    Ref<TDataRecord> Line(const char16_t* id, int qty) {
        return host.Stored(line.get(), lines.get(),
                           {{u"ID", Variant(String(id))},
                            {u"INV", Variant(String(u"M0000000000000000000000000000001"))},
                            {u"QTY", Variant(qty)}});
    }
};

// Locking one line also locks its order, and both go in a single request, the detail first and
// then the master. The locks name the user as "alice", while the records' user fields hold the
// identifier U1.
TEST_F(MasterDetailRequests, LockingADetailSendsItAndItsMasterEachUnderItsOwnClass) {
    Ref<TDataRecord> detail = Line(u"L0000000000000000000000000000001", 1);
    EXPECT_TRUE(detail->ExclusiveLock(false));
    const auto sent = host.Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].path, u"/record/lock");
    EXPECT_EQ(Names(sent[0]), (Texts{u"locks"}));
    EXPECT_EQ(
        sent[0].Param(u"locks").AsString(),
        u"[{\"cls\":\"Line\",\"id\":\"L0000000000000000000000000000001\",\"user\":\"alice\"},"
        u"{\"cls\":\"Order\",\"id\":\"M0000000000000000000000000000001\",\"user\":\"alice\"}]");
    // Both local records are marked as locked, though only the detail was asked to lock.
    EXPECT_TRUE(detail->IsExclusivelyLocked());
    EXPECT_TRUE(master->IsExclusivelyLocked());
}

TEST_F(MasterDetailRequests, UnlockingSendsTheRecordAndItsUnmodifiedDetailsForcingOnlyWhenAsked) {
    // The returned reference is dropped at once; the list keeps the line, which is how the
    // unlocking below finds it.
    Line(u"L0000000000000000000000000000001", 1);
    // Modified as a save would leave it after a failure: its master is not (yet) told.
    Line(u"L0000000000000000000000000000002", 2)->SetModified(true);
    // The plain call sends no force parameter at all, rather than sending it as false. The next
    // call sends the same locks with force set to true.
    master->ExclusiveUnlock();
    master->InternalExclusiveLock(true, false, true);
    const auto sent = host.Sent();
    ASSERT_EQ(sent.size(), 2u);
    // Here the master comes before its detail, the other way round from locking. The second line
    // is modified and is left out in both requests.
    const String expected =
        u"[{\"cls\":\"Order\",\"id\":\"M0000000000000000000000000000001\",\"user\":\"alice\"},"
        u"{\"cls\":\"Line\",\"id\":\"L0000000000000000000000000000001\",\"user\":\"alice\"}]";
    EXPECT_EQ(sent[0].path, u"/record/unlock");
    EXPECT_EQ(Names(sent[0]), (Texts{u"locks"}));
    EXPECT_EQ(sent[0].Param(u"locks").AsString(), expected);
    EXPECT_EQ(Names(sent[1]), (Texts{u"force", u"locks"}));
    EXPECT_TRUE(sent[1].Param(u"force").AsBool());
    EXPECT_EQ(sent[1].Param(u"locks").AsString(), expected);
}

TEST_F(MasterDetailRequests, ADetailListReadsWithoutArchiveInTheMastersRule) {
    // Called on the spot, so that sent can be const. Requests are forgotten between closing and
    // opening, so that only the read made by Open is left.
    const auto sent = [&] {
        lines->Close();
        host.ForgetSent();
        lines->Open();
        return host.Sent();
    }();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].path, u"/record/read");
    EXPECT_EQ(sent[0].Param(u"CLS").AsString(), u"Line");
    EXPECT_FALSE(sent[0].Param(u"includeArchive").AsBool());
    // The condition is read back into an object, so the checks do not depend on the exact text it
    // was sent as.
    auto condition = Make<TCondition>();
    condition->FromString(sent[0].Param(u"condition").AsString());
    ASSERT_EQ(condition->Count(), 1);
    // The rule is not at the top level. It is wrapped in one bracket, and the linking item is
    // inside it.
    Ref<IConditionItem> bracket = condition->Get(0);
    EXPECT_EQ(bracket->GetOperator(), coOpenBracket);
    ASSERT_EQ(bracket->GetSubCondition()->Count(), 1);
    Ref<IConditionItem> item = bracket->GetSubCondition()->Get(0);
    EXPECT_EQ(item->GetFieldName(), u"Line.INV");
    // By the time it is sent, the item no longer refers to a field of the master but holds the
    // master's identifier as a plain value.
    EXPECT_FALSE(item->GetReference());
    EXPECT_EQ(item->Value().AsString(), u"M0000000000000000000000000000001");
}

struct OpenCase {
    const char* what;
    bool administrator;
    bool disabled;
    bool archive;
    bool expectSecurity;
};

TEST(DataRecordsOpen, TheConditionGoesAsOneBracketAndTheSecuritySwitchFollowsTheListFirst) {
    // Security is on only for an ordinary user with an untouched list. Either being an
    // administrator or disabling it on the list turns it off. The archive switch is varied along
    // with them, to show that it follows the list's own setting.
    const OpenCase cases[] = {
        {"user", false, false, true, true},
        {"administrator", true, false, false, false},
        {"disabled list", false, true, false, false},
    };
    for (const OpenCase& c : cases) {
        SCOPED_TRACE(c.what);
        TRecordHost host(c.administrator);
        auto invoice = host.AddClass(u"Invoice", u"invoice", u"Invoices", 0, 1, InvoiceFields());
        // The last argument decides includeArchive, which is checked against the case below.
        auto list = Make<TDataRecords>(host.Handle(), invoice.get(), c.archive);
        if (c.disabled) list->SetDisableSecurity(true);
        list->GetCondition()->Where(u"AMOUNT", coGreaterThan, Variant(10), false);
        // And with an opened bracket continues the condition one level down: AMOUNT > 10 and (OUSR
        // is the logged user). The logged user item is given an empty value, as the user is filled
        // in later.
        list->GetCondition()->And()->OpenBracket()->Where(u"OUSR", coLoggedUser, Variant(), false);
        list->Open();
        const auto sent = host.Sent();
        ASSERT_EQ(sent.size(), 1u);
        const TTestRequest& r = sent[0];
        EXPECT_EQ(r.path, u"/record/read");
        EXPECT_EQ(Names(r), (Texts{u"CLS", u"includeArchive", u"maxRecordsCount", u"condition",
                                   u"sort", u"security"}));
        EXPECT_EQ(r.Param(u"includeArchive").AsBool(), c.archive);
        // The test sets no limit, so this is the one the list uses by itself.
        EXPECT_EQ(r.Param(u"maxRecordsCount").AsInt32(), 5000);
        EXPECT_EQ(r.Param(u"security").AsBool(), c.expectSecurity);
        auto condition = Make<TCondition>();
        condition->FromString(r.Param(u"condition").AsString());
        // The list's whole condition becomes a single bracket item, with its own two items inside:
        // the amount and the inner bracket.
        ASSERT_EQ(condition->Count(), 1);
        Ref<ICondition> inner = condition->Get(0)->GetSubCondition();
        EXPECT_EQ(condition->Get(0)->GetOperator(), coOpenBracket);
        ASSERT_EQ(inner->Count(), 2);
        EXPECT_EQ(inner->Get(0)->GetFieldName(), u"AMOUNT");
        EXPECT_EQ(inner->Get(0)->Value().AsInt32(), 10);
        Ref<ICondition> user = inner->Get(1)->GetSubCondition();
        ASSERT_EQ(user->Count(), 1);
        // The operator is sent unchanged, but its empty value has been filled with the session's
        // user, U1.
        EXPECT_EQ(user->Get(0)->GetOperator(), coLoggedUser);
        EXPECT_EQ(user->Get(0)->Value().AsString(), u"U1");
        EXPECT_TRUE(list->IsOpened());
    }
}

}  // namespace
}  // namespace qz
