// Text forms of the server records and the named-property list. Expected texts are written by
// hand from the documented forms (Common/Model/ServerRecordsFormat.md).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Common/Model/FileTransfer.h"
#include "Common/Model/LoggedUsers.h"
#include "Common/Model/NamedProperties.h"
#include "Common/Model/RecordLockInfos.h"
#include "Common/Model/ServerMessage.h"
#include "tests/model/ModelTestSupport.h"

namespace qz {
namespace {

// Records hand out String while the goldens are narrow UTF-8 literals, so comparisons with a
// golden go through this conversion.
std::string Text(const String& s) {
    return StringToUtf8(s);
}

// 2023-03-15 12:00 and 18:00.
constexpr TDateTime kNoon = 45000.5;
// The whole part counts days and the fraction is the time of day: 0.75 of 24 hours is 18:00.
// Halves and quarters are exact in binary floating point, which lets the golden tests compare
// these dates with EXPECT_EQ.
constexpr TDateTime kEvening = 45000.75;

// The reader is fed the handwritten golden and not the writer's output, so a mistake made the same
// way in both directions cannot cancel itself out.
TEST(RecordLockInfosText, Goldens) {
    // The golden shows kNoon as 12:00 with the Z of UTC. Pinning the zone keeps that hour
    // independent of the machine that runs the test.
    test::TimeZoneScope utc("UTC0");
    Ref<TRecordLockInfos> list = Make<TRecordLockInfos>();
    Ref<IRecordLockInfo> a = list->Add();
    a->SetSessionID(991);  // never part of the text
    a->SetCls(u"Invoice");
    a->SetID(u"42");
    a->SetUser(u"anna");
    a->SetComp(u"PC-1");
    a->SetIPAddress(u"127.0.0.1");
    a->SetLockDate(kNoon);
    a->SetStatus(u"locked");
    Ref<IRecordLockInfo> b = list->Add();
    // With only an ID and a status set, the other keys must be missing from the text altogether,
    // lockDate included, and not be written as empty strings.
    b->SetID(u"7");
    b->SetStatus(u"modified");
    const char* golden =
        R"([{"cls":"Invoice","id":"42","user":"anna","comp":"PC-1","ipAddress":"127.0.0.1",)"
        R"("lockDate":"2023-03-15T12:00:00.000Z","status":"locked"},{"id":"7","status":"modified"}])";
    EXPECT_EQ(Text(list->ToString()), golden);

    Ref<TRecordLockInfos> back = Make<TRecordLockInfos>();
    // An entry present before the load shows that FromString replaces the contents: the count
    // below is 2, not 3, and the lookup of "stale" finds nothing.
    back->Add()->SetID(u"stale");
    back->FromString(Utf8ToString(golden));
    ASSERT_EQ(back->Count(), 2);
    // The 991 set above is not in the golden, so the loaded record has the zero of a new one.
    EXPECT_EQ(back->Get(0)->GetSessionID(), 0);
    EXPECT_EQ(back->Get(0)->GetLockDate(), kNoon);
    EXPECT_EQ(back->Get(0)->GetComp(), u"PC-1");
    // Get with a number goes by position, with a string by ID: "7" finds the second record
    // although the list has no index 7.
    EXPECT_EQ(back->Get(u"7")->GetStatus(), u"modified");
    const TDateTime none = back->Get(u"7")->GetLockDate();
    EXPECT_TRUE(none == 0.0 || none == -700000.0) << none;  // either form of "no date"
    EXPECT_EQ(back->Get(u"stale"), nullptr);
}

// Writing and reading must use the same offset, so that it cancels out. In these zone strings a
// positive number lies west of UTC and a negative one east, so both signs are covered.
TEST(RecordLockInfosText, DatesRoundTripInAnyZone) {
    for (const char* tz : {"UTC0", "EST5EDT", "CET-1CEST", "NZST-12NZDT"}) {
        // The scope has to span both the writing and the reading; changing the zone between them
        // would shift the date.
        test::TimeZoneScope zone(tz);
        Ref<TRecordLockInfos> list = Make<TRecordLockInfos>();
        list->Add()->SetLockDate(kEvening);
        Ref<TRecordLockInfos> back = Make<TRecordLockInfos>();
        back->FromString(list->ToString());
        ASSERT_EQ(back->Count(), 1);
        // 1e-8 of a day is about 0.86 ms, less than one step of the text's milliseconds, so a date
        // off by a whole millisecond fails.
        EXPECT_NEAR(back->Get(0)->GetLockDate(), kEvening, 1e-8) << tz;
    }
}

TEST(LoggedUsersText, Goldens) {
    test::TimeZoneScope utc("UTC0");
    Ref<TLoggedUsers> list = Make<TLoggedUsers>();
    Ref<ILoggedUserStatistics> u = list->Add();
    u->SetSID(12);
    u->SetID(u"U1");
    u->SetUserName(u"anna");
    u->SetLabel(u"Anna");
    u->SetComputer(u"PC");
    u->SetIPAddress(u"127.0.0.1");
    u->SetLastLoginAt(kNoon);
    u->SetLastRequestAt(kEvening);
    u->SetBytesSent(200);
    u->SetBytesReceived(100);
    u->SetApplicationType(u"quor.vane.cmd");
    list->Add()->SetUserName(u"bob");  // zero numbers and missing dates left out
    const char* golden =
        R"([{"sid":12,"id":"U1","userName":"anna","label":"Anna","computer":"PC",)"
        R"("ipAddress":"127.0.0.1","lastLoginAt":"2023-03-15T12:00:00.000Z",)"
        R"("lastRequestAt":"2023-03-15T18:00:00.000Z","bytesSent":200,"bytesReceived":100,)"
        R"("applicationType":"quor.vane.cmd"},{"userName":"bob"}])";
    EXPECT_EQ(Text(list->ToString()), golden);

    Ref<TLoggedUsers> back = Make<TLoggedUsers>();
    back->FromString(Utf8ToString(golden));
    ASSERT_EQ(back->Count(), 2);
    Ref<ILoggedUserStatistics> r = back->Get(0);
    EXPECT_EQ(r->GetSID(), 12);
    EXPECT_EQ(r->GetLastRequestAt(), kEvening);
    EXPECT_EQ(r->GetBytesSent(), 200u);
    EXPECT_EQ(r->GetBytesReceived(), 100u);
    EXPECT_EQ(r->GetApplicationType(), u"quor.vane.cmd");
    // The second entry has no "sid" key. A missing number reads as 0, so leaving zeros out of the
    // text loses nothing.
    EXPECT_EQ(back->Get(1)->GetSID(), 0);
}

// Fills all but the ID, action and local path with empty values, so that an entry's text shows
// only what those three and the later numbering bring in.
TFileTransferItem* AddEntry(TFileTransfer& files, const char16_t* id, const char16_t* action,
                            const char16_t* path) {
    return files.AddFile(id, u"", u"", u"", 0, 0, u"", 0, 0, action, path, TDocumentFileFlags{},
                         u"", u"");
}

// Empty strings, zero size and dates, an empty flag set and an unset attachment index must all
// leave no key behind.
TEST(FileTransferText, DeleteEntryCarriesOnlyItsKeys) {
    Ref<TFileTransfer> files = Make<TFileTransfer>();
    files->AddFile(u"F1", u"", u"", u"", 0, 0, u"A1", 0, 3, u"delete", u"", TDocumentFileFlags{},
                   u"", u"");
    const char* golden = R"([{"fileID":"F1","archiveID":"A1","build":3,"action":"delete"}])";
    EXPECT_EQ(Text(files->ToString()), golden);
    Ref<TFileTransfer> back = Make<TFileTransfer>();
    back->FromString(Utf8ToString(golden));
    ASSERT_EQ(back->Count(), 1);
    TFileTransferItem* item = back->Get(0);
    EXPECT_EQ(item->FileID(), u"F1");
    EXPECT_EQ(item->ArchiveID(), u"A1");
    EXPECT_EQ(item->Build(), 3);
    EXPECT_EQ(item->Action(), u"delete");
    // No attachment is -1 and not 0, because 0 is the number of the first attachment.
    EXPECT_EQ(item->LargeDataIndex(), -1);
    EXPECT_TRUE(item->Flags().Empty());
}

TEST(FileTransferText, EveryKeyInOrderAndFlagsAsASet) {
    test::TimeZoneScope utc("UTC0");
    Ref<TFileTransfer> files = Make<TFileTransfer>();
    // AddFile takes the last write time before the signing time. The two dates differ, so swapping
    // them would show in the golden.
    TFileTransferItem* item = files->AddFile(
        u"F2", u"a.pdf", u"H1", u"S1", kNoon, kEvening, u"A2", 1234, 5, u"update", u"/tmp/a.pdf",
        TDocumentFileFlags{ffCompressed, ffEncrypted}, u"Project", u"P7");
    item->Data(u"payload");
    // The entry has a local path and so gets number 0. Unlike a zero size or build, this zero must
    // be written: without the key it would read back as -1.
    files->NumberAttachments(0);
    const char* golden =
        R"([{"fileID":"F2","fileName":"a.pdf","linkClass":"Project","linkID":"P7","size":1234,)"
        R"("archiveID":"A2","build":5,"hash":"H1","signedHash":"S1",)"
        R"("signTime":"2023-03-15T18:00:00.000Z","lastWriteTime":"2023-03-15T12:00:00.000Z",)"
        R"("action":"update","flags":"[ffCompressed,ffEncrypted]","largeDataIndex":0,)"
        R"("data":"payload"}])";
    EXPECT_EQ(Text(files->ToString()), golden);

    Ref<TFileTransfer> back = Make<TFileTransfer>();
    back->FromString(Utf8ToString(golden));
    ASSERT_EQ(back->Count(), 1);
    TFileTransferItem* r = back->Get(0);
    EXPECT_EQ(r->Flags(), (TDocumentFileFlags{ffCompressed, ffEncrypted}));
    EXPECT_EQ(r->LargeDataIndex(), 0);
    EXPECT_EQ(r->Size(), 1234u);
    EXPECT_EQ(r->SignTime(), kEvening);
    EXPECT_EQ(r->LastWriteTime(), kNoon);
    EXPECT_EQ(r->LinkID(), u"P7");
    EXPECT_EQ(r->Data(), u"payload");
    EXPECT_EQ(r->FilePath(), u"");  // the local path never travels
}

TEST(FileTransferText, AttachmentNumberingRoundTrip) {
    // A save of three inserted files, the second without a local path: the first and third
    // carry attachments 0 and 1, the second none.
    Ref<TFileTransfer> files = Make<TFileTransfer>();
    AddEntry(*files, u"1", u"insert", u"/tmp/one");
    AddEntry(*files, u"2", u"insert", u"");
    AddEntry(*files, u"3", u"insert", u"/tmp/three");
    // Before the numbering the index is -1 in all three entries and has no key, whether there is a
    // path or not.
    EXPECT_EQ(Text(files->ToString()),
              R"([{"fileID":"1","action":"insert"},{"fileID":"2","action":"insert"},)"
              R"({"fileID":"3","action":"insert"}])");
    files->NumberAttachments(0);
    const char* golden =
        R"([{"fileID":"1","action":"insert","largeDataIndex":0},{"fileID":"2","action":"insert"},)"
        R"({"fileID":"3","action":"insert","largeDataIndex":1}])";
    EXPECT_EQ(Text(files->ToString()), golden);

    // The answer is loaded into the same list, replacing the entries.
    files->FromString(Utf8ToString(golden));
    std::vector<std::int32_t> indices;
    for (std::int32_t i = 0; i < files->Count(); ++i)
        indices.push_back(files->Get(i)->LargeDataIndex());
    // The loaded text holds no paths, so these indices can only come from "largeDataIndex"; the
    // second entry lacks the key and gets -1.
    EXPECT_EQ(indices, (std::vector<std::int32_t>{0, -1, 1}));
}

// The text breaks off after the first key. Besides the exception, the old entry is gone and no
// half-read one remains, so a caller that catches the error cannot count on the previous contents.
TEST(FileTransferText, MalformedTextLeavesTheListEmpty) {
    Ref<TFileTransfer> files = Make<TFileTransfer>();
    AddEntry(*files, u"1", u"insert", u"");
    EXPECT_THROW(files->FromString(u"[{\"fileID\":"), Exception);
    EXPECT_EQ(files->Count(), 0);
}

TEST(ServerMessageText, Goldens) {
    struct Case {
        const char* what;
        std::uint32_t type;
        const char16_t* message;
        bool withParams;
        const char* golden;
    };
    const Case cases[] = {
        {"notification", 100002, u"hello", false, R"({"_type":100002,"_message":"hello"})"},
        {"with parameters", 100002, u"hello", true,
         R"({"_type":100002,"_message":"hello","_params":[{"name":"from","value":"anna"}]})"},
        {"terminated", 100001, u"Connection closed", false,
         R"({"_type":100001,"_message":"Connection closed"})"},
        {"empty", 0, u"", false, "{}"},
    };
    for (const Case& c : cases) {
        Ref<TServerMessage> msg = Make<TServerMessage>(c.type, c.message);
        // Parameters go in after construction. In the rows without them the bag stays empty and
        // must not add a "_params" key, which is why the last row gives just "{}".
        if (c.withParams) msg->Params()->Add(u"from", Variant(u"anna"));
        EXPECT_EQ(Text(msg->ToString()), c.golden) << c.what;

        // A pushed message is read into a new, empty message; its own bag receives the entries.
        Ref<TServerMessage> back = Make<TServerMessage>();
        TParameters* bag = back->ParamsObject();
        back->FromString(Utf8ToString(c.golden));
        EXPECT_EQ(back->Type(), c.type) << c.what;
        EXPECT_EQ(back->Message(), c.message) << c.what;
        // The address is the same as before the load, so a pointer to the bag taken earlier still
        // leads to the live entries.
        EXPECT_EQ(back->ParamsObject(), bag);
        EXPECT_EQ(back->Params()->Count(), c.withParams ? 1 : 0) << c.what;
        if (c.withParams) {
            // The parameter was stored as "from"; finding it as "FROM" shows that lookup in the
            // bag ignores case.
            EXPECT_EQ(back->Params()->Value(u"FROM"), Variant(u"anna"));
        }
    }
}

TEST(NamedPropertiesText, Goldens) {
    Ref<TNamedProperties> list = Make<TNamedProperties>();
    // The value keeps its type in the text: 443 appears as a bare number, "localhost" below in
    // quotes.
    list->Add(u"Port", Variant(443), u"Port number")->SetFlags(2);
    list->Add(u"host", Variant(u"localhost"), u"");
    // An entry with nothing set is still written, as {}, so the count of 3 survives the round
    // trip.
    list->Add(u"", Variant(), u"");
    const char* golden = R"([{"name":"Port","label":"Port number","value":443,"flags":2},)"
                         R"({"name":"host","value":"localhost"},{}])";
    EXPECT_EQ(Text(list->ToString()), golden);

    Ref<TNamedProperties> back = Make<TNamedProperties>();
    back->Add(u"stale", Variant(1), u"");
    back->FromString(Utf8ToString(golden));
    ASSERT_EQ(back->Count(), 3);
    EXPECT_FALSE(back->Exists(u"stale"));
    EXPECT_EQ(back->Get(u"Port")->GetFlags(), 2);
    EXPECT_EQ(back->Get(u"Port")->GetLabel(), u"Port number");
    // Comparing through AsInt32 checks the number without fixing which integer type the reader
    // stores in the Variant.
    EXPECT_EQ(back->Get(u"Port")->GetValue().AsInt32(), 443);
    EXPECT_EQ(back->Get(u"host")->GetValue(), Variant(u"localhost"));
}

}  // namespace
}  // namespace qz
