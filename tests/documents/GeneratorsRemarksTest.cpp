// Number generators and remarks against the bundled test server: the definition files, the
// requests each save, delete and next value sends, and the remark text round trip.
#include <gtest/gtest.h>

#include "Client/Documents/DocumentCatalogues.h"
#include "Client/Documents/Generators.h"
#include "Client/Documents/Remarks.h"
#include "tests/documents/DocumentsFixtures.h"

namespace qz {
namespace {

using namespace test;

// The parameters of a request as NAME=VALUE texts, in the order sent.
std::vector<std::string> ParamsOf(const TTestRequest& ARequest) {
    // Values go through V2Str, so a number and its text compare equal: STARTWITH held as the
    // integer 100 comes out as "STARTWITH=100". The order of the parameters is kept, so a
    // comparison with a literal list also checks the order they were sent in.
    std::vector<std::string> out;
    for (const auto& [name, value] : ARequest.params)
        out.push_back(StringToUtf8(name) + "=" + StringToUtf8(V2Str(value)));
    return out;
}

TEST(DefinitionFiles, GeneratorAndRemarkFieldsLoadWithEveryField) {
    // One row for each set of fields; names and types run in parallel, so names[i] has types[i]. A
    // null fields pointer stands for the generator fields, which the test reads and owns itself.
    const struct {
        std::vector<const char16_t*> names;
        std::vector<TFieldDataType> types;
        TClassFields* fields;
    } cases[] = {
        {{u"ID", u"NAME", u"CODE", u"STARTWITH", u"INCREMENTBY"},
         {dtFixString, dtVarString, dtMemo, dtInteger, dtInteger},
         nullptr},
        {{u"ID", u"CUSR", u"DAT", u"NOTE"},
         {dtFixString, dtFixString, dtDateTime, dtBlob},
         RemarkFields()},
    };
    std::unique_ptr<TClassFields> generators = ReadGeneratorFields();
    for (const auto& c : cases) {
        TClassFields* fields = c.fields ? c.fields : generators.get();
        // The count is checked along with the names: as the listed names differ from one another,
        // an equal count and a hit for each name leave no room for an unlisted field.
        ASSERT_EQ(fields->Count(), static_cast<std::int32_t>(c.names.size()));
        for (std::size_t i = 0; i < c.names.size(); ++i) {
            // Fields are looked up by name, so their order in the definition is not tested. The
            // assertion on the index has to stop the test before Get is called with a negative
            // one.
            const std::int32_t at = fields->IndexOfName(c.names[i]);
            ASSERT_GE(at, 0) << StringToUtf8(c.names[i]);
            EXPECT_EQ(fields->Get(at)->GetDataType(), c.types[i]) << StringToUtf8(c.names[i]);
        }
    }
    EXPECT_EQ(generators->Get(generators->IndexOfName(u"ID"))->GetSize(), 32);
    EXPECT_EQ(RemarkFields()->Get(RemarkFields()->IndexOfName(u"CUSR"))->GetSize(), 32);
}

TEST(Generators, AddEditNextAndDeleteSendTheirParameters) {
    TDocumentHost host;
    auto list = Make<TSystemGenerators>(host.Handle());
    list->Open();
    EXPECT_EQ(list->Count(), 0);
    Ref<TSystemGenerator> invoice = list->AddGenerator();
    // The ID is there before the first save, which lets the test expect the same one in the add,
    // edit and delete requests.
    const String id = invoice->GetID();
    EXPECT_EQ(id.size(), 32u);
    invoice->SetName(u"InvoiceNo");
    invoice->SetStart(100);
    invoice->SetIncrement(5);
    invoice->Save();
    // The change is what makes the second save send something: a save without one sends no
    // request. As the generator is already stored, it goes out as an edit, with the unchanged
    // fields beside the new start.
    invoice->SetStart(200);
    invoice->Save();
    const Variant first = invoice->NextValue();
    const Variant second = invoice->NextValue();
    invoice->Delete();

    const std::string sid = StringToUtf8(id);
    // Expected requests by path: the outer list has one entry for each request, the inner one its
    // parameters. Requests are compared within a path, so the order between an add and an edit,
    // say, is not checked here.
    const struct {
        const char16_t* path;
        std::vector<std::vector<std::string>> params;
    } cases[] = {
        {u"/generator/add",
         {{"ID=" + sid, "NAME=InvoiceNo", "CODE=", "STARTWITH=100", "INCREMENTBY=5"}}},
        {u"/generator/edit",
         {{"ID=" + sid, "NAME=InvoiceNo", "CODE=", "STARTWITH=200", "INCREMENTBY=5"}}},
        {u"/generator/next", {{"NAME=InvoiceNo"}, {"NAME=InvoiceNo"}}},
        {u"/generator/delete", {{"ID=" + sid, "NAME=InvoiceNo"}}},
    };
    for (const auto& c : cases) {
        std::vector<std::vector<std::string>> sent;
        for (const TTestRequest& r : host.Sent(c.path)) sent.push_back(ParamsOf(r));
        EXPECT_EQ(sent, c.params) << StringToUtf8(c.path);
    }
    // The edit came before the first NextValue, so counting begins at the new start of 200 and not
    // at 100; the second value is 200 + 5 = 205.
    EXPECT_EQ(first.AsInt64(), 200);
    EXPECT_EQ(second.AsInt64(), 205);
    EXPECT_TRUE(host.server.Catalogues().Generators().empty());
}

TEST(Generators, AnUnchangedSaveSendsNothingAndAReadListHoldsTheStoredOnes) {
    TDocumentHost host;
    // The row is put straight into the server's store, so the list can know of it only by reading,
    // and no add request of the test's own blurs the checks below.
    host.server.Catalogues().PutGenerator(
        {{u"ID", Variant(String(u"0000000000000000000000000000A001"))},
         {u"NAME", Variant(String(u"OrderNo"))},
         {u"CODE", Variant(String(u"class OrderNo extends Generator {}"))},
         {u"STARTWITH", Variant(std::int32_t(7))},
         {u"INCREMENTBY", Variant(std::int32_t(2))}});
    auto list = Make<TSystemGenerators>(host.Handle());
    list->Open();
    // Opening an open list must not read again, hence the single read request expected next.
    list->Open();
    EXPECT_EQ(host.Sent(u"/generator/read").size(), 1u);
    ASSERT_EQ(list->Count(), 1);
    Ref<IGenerator> order = list->GetByName(u"OrderNo");
    ASSERT_TRUE(order);
    // The lookup by name tells upper from lower case and answers an empty reference when nothing
    // matches.
    EXPECT_FALSE(list->GetByName(u"orderno"));
    // The pointers are compared, not the values: both lookups must lead to the same object in the
    // list.
    EXPECT_EQ(list->GetByID(u"0000000000000000000000000000A001").get(), order.get());
    EXPECT_EQ(order->GetStart(), 7);
    EXPECT_EQ(order->GetIncrement(), 2);
    EXPECT_EQ(order->GetCode(), u"class OrderNo extends Generator {}");
    // A generator just read counts as unchanged, so its save must choose neither the add nor the
    // edit.
    list->Generator(0)->Save();
    EXPECT_TRUE(host.Sent(u"/generator/add").empty());
    EXPECT_TRUE(host.Sent(u"/generator/edit").empty());
    EXPECT_EQ(list->CacheDir(), host.cacheRoot + u"System generators/");
}

// Tried in both directions, since each class has to refuse for itself. The message names the
// source first and the target second.
TEST(Generators, AListRefusesToTakeAnotherKindOfList) {
    TDocumentHost host;
    auto list = Make<TSystemGenerators>(host.Handle());
    auto remarks = Make<TRemarks>(host.Handle(), nullptr);
    try {
        list->Assign(remarks.get());
        FAIL() << "assigned";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), u"TRemarks cannot be assigned to TSystemGenerators");
    }
    try {
        remarks->Assign(list.get());
        FAIL() << "assigned";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), u"TSystemGenerators cannot be assigned to TRemarks");
    }
}

// The test framework builds a fresh fixture for each test, so requests counted in one test never
// include those of another.
class RemarksTest : public ::testing::Test {
  protected:
    RemarksTest() {
        documents = host.AddDocumentClass(u"Letters", 0);
        record = host.NewDocument(documents.get(), u"Letter");
    }
    String RecordID() const { return V2Str(record->GetID()); }

    // The host is declared first and so destroyed last: the record and its class are released
    // while the host they were made from still exists.
    TDocumentHost host;
    Ref<TDataClass> documents;
    Ref<TDataRecord> record;
};

TEST_F(RemarksTest, TextsComeBackUnchangedFromTheServer) {
    // Text beyond ASCII shows a loss in the conversion to bytes and back, and the empty text shows
    // that a remark without content is still sent and stored.
    const String texts[] = {u"Grüße, 日本 ✓", u"", u"plain"};
    auto list = Make<TRemarks>(host.Handle(), record.get());
    list->Open();
    for (const String& text : texts) {
        Ref<TRemark> remark = list->AddRemark();
        // The user is filled in by AddRemark itself, before any text is set or anything is saved.
        EXPECT_EQ(V2Str(remark->GetValueByName(u"CUSR")), kDemoUserID);
        remark->SetRemarkAsText(text);
        remark->Save();
    }
    const std::vector<TTestRequest> adds = host.Sent(u"/record/remark/add");
    ASSERT_EQ(adds.size(), 3u);
    EXPECT_EQ(V2Str(adds[0].Param(u"CLS")), u"Letters");
    EXPECT_EQ(V2Str(adds[0].Param(u"ID")), RecordID());
    EXPECT_EQ(V2Str(adds[0].Param(u"NOTE")), texts[0]);

    // A second list for the same record has to get its remarks from the server; reading the first
    // list back would only show what was set in memory.
    auto again = Make<TRemarks>(host.Handle(), record.get());
    again->Open();
    ASSERT_EQ(again->Count(), 3);
    for (std::int32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(again->Remark(i)->GetRemarkAsText(), texts[i]);
        EXPECT_DOUBLE_EQ(again->Remark(i)->GetRemarkDate(), list->Remark(i)->GetRemarkDate());
    }
    const String id = V2Str(again->Remark(0)->GetID());
    EXPECT_EQ(again->Remark(0)->CacheDir(), record->CacheDir() + u"Remarks/ID" + id + u"/");
}

TEST_F(RemarksTest, ASavedRemarkCannotBeChangedAndNothingIsSent) {
    auto list = Make<TRemarks>(host.Handle(), record.get());
    Ref<TRemark> remark = list->AddRemark();
    remark->SetRemarkAsText(u"first");
    remark->Save();
    auto stored = Make<TRemarks>(host.Handle(), record.get());
    stored->Open();
    ASSERT_EQ(stored->Count(), 1);
    TRemark* read = stored->Remark(0);
    // Both ways for a remark to be saved are covered: the object that was saved here, and one read
    // from the server.
    for (TRemark* r : {remark.get(), read}) {
        try {
            r->SetRemarkAsText(u"second");
            FAIL() << "changed";
        } catch (const EClientError& e) {
            EXPECT_EQ(e.Message(), u"A saved remark cannot be changed!");
        }
    }
    // Setting the field directly gets past the refusal in SetRemarkAsText, so Save has to refuse
    // as well. The failed save leaves the remark modified, and the one add counted below is that
    // of the first text.
    read->SetValueByName(u"NOTE", VarArrayFromBytes("second"));
    ASSERT_TRUE(read->IsModified());
    EXPECT_THROW(read->Save(), EClientError);
    EXPECT_TRUE(read->IsModified());
    EXPECT_EQ(host.Sent(u"/record/remark/add").size(), 1u);
    EXPECT_EQ(host.server.Catalogues().Remarks(u"Letters", RecordID()).size(), 1u);
}

TEST_F(RemarksTest, ADeleteSendsTheRecordAndDat) {
    auto list = Make<TRemarks>(host.Handle(), record.get());
    for (const char16_t* text : {u"keep", u"drop"}) {
        Ref<TRemark> remark = list->AddRemark();
        // The two dates are set by hand so that they surely differ: "keep" gets 45000.25 and
        // "drop" 45001.5. The delete request carries DAT and no ID of the remark, so 45001.5 shows
        // that the second one was meant.
        remark->SetValueByName(u"DAT", Variant::FromDate(text[0] == u'k' ? 45000.25 : 45001.5));
        remark->SetRemarkAsText(text);
        remark->Save();
    }
    auto stored = Make<TRemarks>(host.Handle(), record.get());
    stored->Open();
    ASSERT_EQ(stored->Count(), 2);
    stored->Remark(1)->Delete();
    const std::vector<TTestRequest> deletes = host.Sent(u"/record/remark/delete");
    ASSERT_EQ(deletes.size(), 1u);
    EXPECT_EQ(V2Str(deletes[0].Param(u"CLS")), u"Letters");
    EXPECT_EQ(V2Str(deletes[0].Param(u"ID")), RecordID());
    EXPECT_DOUBLE_EQ(deletes[0].Param(u"DAT").AsDouble(), 45001.5);
    const std::vector<TStoredRow> left = host.server.Catalogues().Remarks(u"Letters", RecordID());
    ASSERT_EQ(left.size(), 1u);
}

// Without a record there is nothing to send a remark for, yet open, add, save and delete must all
// run through without an exception.
TEST_F(RemarksTest, AListWithoutARecordNeverAsksTheServer) {
    auto list = Make<TRemarks>(host.Handle(), nullptr);
    list->Open();
    Ref<TRemark> remark = list->AddRemark();
    remark->SetRemarkAsText(u"alone");
    remark->Save();
    remark->Delete();
    for (const char16_t* path :
         {u"/record/remark/read", u"/record/remark/add", u"/record/remark/delete"})
        EXPECT_TRUE(host.Sent(path).empty()) << StringToUtf8(path);
    EXPECT_EQ(list->CacheDir(), u"");
}

TEST_F(RemarksTest, TheRecordKeepsOneListWhichForgetsTheRecordWhenItGoes) {
    // This has to be asked before GetRemarks, which makes the list on its first call.
    EXPECT_FALSE(record->GetRemarksCreated());
    TRemarksBase* own = record->GetRemarks();
    ASSERT_TRUE(own);
    auto* remarks = dynamic_cast<TRemarks*>(own);
    ASSERT_TRUE(remarks);
    EXPECT_EQ(remarks->DataRecord(), record.get());
    EXPECT_EQ(record->GetRemarks(), own) << "made once";
    EXPECT_TRUE(host.Sent(u"/record/remark/read").empty()) << "made, not read";
    // This is the one read of the whole test; the count of 1 after the two Assign calls below
    // refers to it.
    remarks->Open();
    Ref<TRemark> remark = remarks->AddRemark();
    remark->SetRemarkAsText(u"kept");
    remark->Save();
    EXPECT_EQ(host.Sent(u"/record/remark/add").size(), 1u);

    // Assign copies the list the source has made; a list only the target has is emptied.
    Ref<TDataRecord> copy = host.NewDocument(documents.get(), u"Copy");
    copy->Assign(record.get());
    // Asserted before GetRemarks is called on the copy, because that call would make a list and
    // hide that Assign had not.
    ASSERT_TRUE(copy->GetRemarksCreated());
    ASSERT_EQ(copy->GetRemarks()->Count(), 1);
    EXPECT_EQ(static_cast<TRemarks*>(copy->GetRemarks())->Remark(0)->GetRemarkAsText(), u"kept");
    // Nobody asks this record for its remarks, so it has no list when it is assigned, and the
    // copy's list must end up empty instead of keeping "kept".
    Ref<TDataRecord> bare = host.NewDocument(documents.get(), u"Bare");
    copy->Assign(bare.get());
    EXPECT_EQ(copy->GetRemarks()->Count(), 0);
    EXPECT_EQ(host.Sent(u"/record/remark/read").size(), 1u) << "nothing is read for a copy";

    // The record holds its list, not the other way round: a list kept longer forgets it.
    Ref<TDataRecord> letter = host.NewDocument(documents.get(), u"Short-lived");
    // This reference keeps the list alive past its record. The record must then be let go twice,
    // by the list of records and by the local reference, before it is destroyed.
    Ref<TRemarksBase> kept(letter->GetRemarks());
    letter->Records()->Clear();
    letter = nullptr;
    // The list's pointer to its record must be null by now, not dangling: Open and CacheDir below
    // then act as for a list made without a record.
    EXPECT_EQ(static_cast<TRemarks*>(kept.get())->DataRecord(), nullptr);
    kept->Open();
    EXPECT_EQ(kept->Count(), 0);
    EXPECT_EQ(static_cast<TRemarks*>(kept.get())->CacheDir(), u"");

    // A memory class keeps no remarks.
    Ref<TDataClass> scratch = host.AddDocumentClass(u"Scratch", dcfMemoryClass);
    // GetRemarks can therefore answer null, and a caller that may meet a memory class has to check
    // for it.
    EXPECT_EQ(host.NewDocument(scratch.get(), u"Draft")->GetRemarks(), nullptr);
}

}  // namespace
}  // namespace qz
