// The socket session's document, file and remark requests against the protocol test server:
// parameters in their order, the upload of a manifest's files as attachments named by their
// local paths, the server's manifest taken back, the download of a stored file to a local path,
// and the result sets of the reading requests.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "Common/Foundation/Core/Enumerations.h"
#include "Common/Foundation/Core/Stream.h"
#include "Common/Foundation/Interfaces/IData.h"
#include "Common/Foundation/Runtime/Environment.h"
#include "Common/Model/Attributes.h"
#include "Common/Model/FileTransfer.h"
#include "Common/Model/FileTransferItem.h"
#include "Common/Model/Parameters.h"
#include "tests/foundation/ScratchFolder.h"
#include "tests/foundation/SyncRecorder.h"
#include "tests/transport/SessionFakes.h"
#include "tests/transport/SessionRequestTestSupport.h"

namespace qz {
namespace {

using test::TTestAnswer;
using test::TTestProtocolServer;
using test::TTestRequest;
using test::TTestServerMode;
using Names = std::vector<String>;

// Builds a fresh fake on each call. Its first argument is the text the tests expect in the CLS
// parameter, so changing it changes the expected values throughout.
Ref<IDataClass> Contract() {
    return Make<test::TFakeDataClass>(u"Contract", u"");
}
// Its first argument, A1, is what the reading and retrieving requests are expected to send as
// their storage parameter. Tests that pass a null storage instead expect that parameter to be left
// out.
Ref<IStorage> Archive() {
    return Make<test::TFakeStorage>(u"A1", u"A");
}

using test::AnswerSuccess;

// The scratch folder gives UTF-8 std::string paths, while the manifest and FileRetrieve take
// String. Converting in one place lets a test compare a path it put in with the one it gets back.
String Path(const std::string& path) {
    return Utf8ToString(path);
}

// The server's manifest after a save, in the documented text form.
const char16_t* kServerFiles =
    u"[{\"fileID\":\"F-1\",\"fileName\":\"a.txt\",\"archiveID\":\"AR-1\",\"build\":2,"
    u"\"action\":\"insert\"},{\"fileID\":\"F-3\",\"fileName\":\"c.txt\",\"archiveID\":\"AR-3\","
    u"\"build\":1,\"action\":\"update\"}]";

// Lists F-1 and F-3 but no F-2, and adds archive ids and builds that the tests do not send. A
// manifest taken from this answer can therefore be told from the caller's own, both by its count
// of two and by those values.
TTestAnswer SavedAnswer() {
    return TTestAnswer::Success({{u"files", Variant(kServerFiles)}});
}

// Fills in the id, name, action and path and leaves the other values empty or zero, so the
// manifest text a test expects holds no more than these, without the path, plus largeDataIndex
// where a file is attached. The item is returned so that a test can alter it before the save.
TFileTransferItem* AddItem(TFileTransfer& files, const String& id, const String& name,
                           const String& action, const String& path) {
    return files.AddFile(id, name, u"", u"", 0, 0, u"", 0, 0, action, path, {}, u"", u"");
}

// Follows one manifest through a save: the items with a sending action and a local path become
// attachments, the text refers to them by position, and the answer's manifest then replaces the
// caller's items in the same object.
TEST(ClientSessionDocuments, DocumentAddAttachesTheFilesToSendAndTakesBackTheServersManifest) {
    testing::ScratchFolder folder;
    testing::WriteBytes(folder / "a.txt", "first file");
    testing::WriteBytes(folder / "b.txt", "not sent");
    testing::WriteBytes(folder / "c.txt", std::string(300000, 'c'));  // beyond the memory switch
    TTestProtocolServer server(TTestServerMode::Plain);
    test::AnswerLogin(server);
    server.On(u"/document/add", [](const TTestRequest&) { return SavedAnswer(); });
    Ref<TClientSession> session = test::LoggedInSession(server);

    // The concrete reference stays with the test and is wrapped in Ref<IFileTransfer> for the
    // call. Both refer to one object, which is how the replaced items can be inspected after the
    // save.
    auto files = Make<TFileTransfer>();
    AddItem(*files, u"F-1", u"a.txt", u"insert", Path(folder / "a.txt"));
    TFileTransferItem* second =
        AddItem(*files, u"F-2", u"b.txt", u"delete", Path(folder / "b.txt"));
    AddItem(*files, u"F-3", u"c.txt", u"update", Path(folder / "c.txt"));
    // The expected text below has no largeDataIndex for F-2, so the save has to drop this 5. If it
    // were sent, the server would be pointed at a sixth attachment in a request that has two.
    second->LargeDataIndex(5);  // left from an earlier save
    auto fields = Make<TParameters>();
    fields->Add(u"TITLE", Variant(u"Lease"));

    session->DocumentAdd(nullptr, Contract(), u"D-1", Ref<IParameters>(fields),
                         Ref<IFileTransfer>(files), true, nullptr);

    const auto requests = test::RequestsAfterLogin(server);
    ASSERT_EQ(requests.size(), 1u);
    const TTestRequest& r = requests[0];
    EXPECT_EQ(r.path, u"/document/add");
    // Compares names as an ordered list, so a reordered parameter fails as surely as a missing
    // one. The null change log is why changedFields does not appear.
    EXPECT_EQ(test::ParamNames(r), (Names{u"CLS", u"ID", u"CHECKIN", u"fields", u"files"}));
    EXPECT_EQ(r.Param(u"CLS").AsString(), u"Contract");
    EXPECT_EQ(r.Param(u"ID").AsString(), u"D-1");
    EXPECT_TRUE(r.Param(u"CHECKIN").AsBool());
    EXPECT_EQ(r.Param(u"fields").AsString(), u"[{\"name\":\"TITLE\",\"value\":\"Lease\"}]");
    // largeDataIndex counts attachments, not items. F-1 takes 0, the deleted F-2 takes none, and
    // F-3, though third in the list, takes 1. Local paths stay out of the text.
    EXPECT_EQ(r.Param(u"files").AsString(),
              u"[{\"fileID\":\"F-1\",\"fileName\":\"a.txt\",\"action\":\"insert\","
              u"\"largeDataIndex\":0},"
              u"{\"fileID\":\"F-2\",\"fileName\":\"b.txt\",\"action\":\"delete\"},"
              u"{\"fileID\":\"F-3\",\"fileName\":\"c.txt\",\"action\":\"update\","
              u"\"largeDataIndex\":1}]");
    // An assertion rather than an expectation, because the next two lines index into the
    // attachments and would read past the end if fewer had arrived.
    ASSERT_EQ(r.attachments.size(), 2u);
    EXPECT_EQ(r.attachments[0], "first file");
    EXPECT_EQ(r.attachments[1], std::string(300000, 'c'));

    // Afterwards the manifest is the server's, without local paths.
    ASSERT_EQ(files->Count(), 2);
    // F-2 is absent from the server's list, so F-3 moves up to position 1. The archive id and
    // build can have come from the answer alone, since AddItem set them to empty and zero.
    EXPECT_EQ(files->Get(0)->FileID(), u"F-1");
    EXPECT_EQ(files->Get(0)->ArchiveID(), u"AR-1");
    EXPECT_EQ(files->Get(0)->Build(), 2);
    EXPECT_EQ(files->Get(1)->FileID(), u"F-3");
    EXPECT_EQ(files->Get(1)->Action(), u"update");
    for (std::int32_t i = 0; i < 2; ++i) EXPECT_TRUE(files->Get(i)->FilePath().empty());
}

// An item needs both a sending action and a local path to get an attachment. F-1 lacks the path,
// F-2 has the wrong action, and F-3 meets both conditions, so its file is attachment 0 although it
// is the third item.
TEST(ClientSessionDocuments, ItemsWithoutBytesToSendGetNoAttachment) {
    testing::ScratchFolder folder;
    testing::WriteBytes(folder / "x.bin", "xx");
    TTestProtocolServer server(TTestServerMode::Plain);
    test::AnswerLogin(server);
    // An empty list is a valid manifest and empties the caller's. It differs from an answer with
    // no files parameter at all, which makes the save fail.
    server.On(u"/document/add", [](const TTestRequest&) {
        return TTestAnswer::Success({{u"files", Variant(u"[]")}});
    });
    Ref<TClientSession> session = test::LoggedInSession(server);
    auto files = Make<TFileTransfer>();
    AddItem(*files, u"F-1", u"a", u"insert", u"");                     // no local file
    // Shares x.bin with F-3, so an existing local file alone is shown not to be enough: the action
    // decides, and the bytes travel once.
    AddItem(*files, u"F-2", u"b", u"rename", Path(folder / "x.bin"));  // not a sending action
    AddItem(*files, u"F-3", u"c", u"insert", Path(folder / "x.bin"));
    session->DocumentAdd(nullptr, Contract(), u"D-1", nullptr, Ref<IFileTransfer>(files), false,
                         nullptr);

    // The request is copied, so it does not depend on the lifetime of the returned list. at()
    // throws when no request arrived, which fails the test instead of reading past the end.
    const TTestRequest r = test::RequestsAfterLogin(server).at(0);
    ASSERT_EQ(r.attachments.size(), 1u);
    EXPECT_EQ(r.attachments[0], "xx");
    EXPECT_EQ(
        r.Param(u"files").AsString(),
        u"[{\"fileID\":\"F-1\",\"fileName\":\"a\",\"action\":\"insert\"},"
        u"{\"fileID\":\"F-2\",\"fileName\":\"b\",\"action\":\"rename\"},"
        u"{\"fileID\":\"F-3\",\"fileName\":\"c\",\"action\":\"insert\",\"largeDataIndex\":0}]");
    EXPECT_FALSE(r.Param(u"CHECKIN").AsBool());
    // The value test above does not show how false was sent. The type check pins it to a boolean,
    // rather than a number or text that merely converts to false.
    EXPECT_EQ(r.Param(u"CHECKIN").VarType(), varBoolean);
    EXPECT_EQ(files->Count(), 0);  // the server's empty manifest
}

// With a null manifest the files parameter is left out and none is looked for in the answer. The
// fields parameter is different: it is sent even when the caller passes null.
TEST(ClientSessionDocuments, DocumentAddWithoutAManifestSendsAndReadsNoFiles) {
    TTestProtocolServer server(TTestServerMode::Plain);
    test::AnswerLogin(server);
    // The plain success carries no files parameter. A save that still tried to read a manifest
    // would raise an error about the missing parameter, so returning normally is part of what this
    // test shows.
    AnswerSuccess(server, {u"/document/add"});
    Ref<TClientSession> session = test::LoggedInSession(server);
    auto changeLog = Make<TLogAttributes>();
    changeLog->Add(u"TITLE", Variant(u"Old"));
    session->DocumentAdd(nullptr, Contract(), u"D-1", nullptr, nullptr, true,
                         Ref<ILogAttributes>(changeLog));

    const TTestRequest r = test::RequestsAfterLogin(server).at(0);
    EXPECT_EQ(test::ParamNames(r), (Names{u"CLS", u"ID", u"CHECKIN", u"fields", u"changedFields"}));
    EXPECT_TRUE(r.attachments.empty());
}

// Covers an edit with everything supplied, inside a transaction, and one with the optional
// arguments null. Together they fix the place of each optional parameter and show which ones
// disappear.
TEST(ClientSessionDocuments, DocumentEditSendsTheManifestBeforeCheckInAndUnlock) {
    testing::ScratchFolder folder;
    testing::WriteBytes(folder / "a.txt", "edited");
    TTestProtocolServer server(TTestServerMode::Plain);
    test::AnswerLogin(server);
    server.On(u"/document/edit", [](const TTestRequest&) { return SavedAnswer(); });
    // The id handed out here has to come back as the tid of each request made under the
    // transaction. Nine is easily told from the zero sent without one.
    server.On(u"/transaction/start", [](const TTestRequest&) {
        return TTestAnswer::Success({{u"transactionId", Variant(static_cast<long long>(9))}});
    });
    Ref<TClientSession> session = test::LoggedInSession(server);
    Ref<ITransaction> t = session->AcquireTransaction();
    // Starting sends a request of its own, and its answer brings the id. It must come before the
    // edit that uses the transaction, and it is why three requests are expected and the edits sit
    // at positions 1 and 2.
    t->Start();
    auto files = Make<TFileTransfer>();
    AddItem(*files, u"F-1", u"a.txt", u"update", Path(folder / "a.txt"));
    auto changeLog = Make<TLogAttributes>();
    changeLog->Add(u"TITLE", Variant(u"Old"));

    session->DocumentEdit(t, Contract(), u"D-1", u"V-2", nullptr, Ref<IFileTransfer>(files), false,
                          true, Ref<ILogAttributes>(changeLog));
    // Passes no transaction although t is still started. The expected tid of 0 shows that the
    // transaction is taken from the argument and not from whatever the session has open.
    session->DocumentEdit(nullptr, Contract(), u"D-1", u"V-2", nullptr, nullptr, true, false,
                          nullptr);

    const auto requests = test::RequestsAfterLogin(server);
    ASSERT_EQ(requests.size(), 3u);
    const TTestRequest& withFiles = requests[1];
    EXPECT_EQ(withFiles.path, u"/document/edit");
    EXPECT_EQ(withFiles.tid, 9);
    // The version stands before the manifest, and the two switches after it. In DocumentAdd
    // CHECKIN comes ahead of the fields, so the two orders cannot share one expected list.
    EXPECT_EQ(test::ParamNames(withFiles), (Names{u"CLS", u"ID", u"fields", u"VER", u"files",
                                                  u"CHECKIN", u"unlock", u"changedFields"}));
    EXPECT_EQ(withFiles.Param(u"VER").AsString(), u"V-2");
    EXPECT_FALSE(withFiles.Param(u"CHECKIN").AsBool());
    EXPECT_TRUE(withFiles.Param(u"unlock").AsBool());
    ASSERT_EQ(withFiles.attachments.size(), 1u);
    EXPECT_EQ(withFiles.attachments[0], "edited");
    // The caller put in one item and SavedAnswer lists two, so the count alone proves the
    // replacement.
    EXPECT_EQ(files->Count(), 2);  // the server's manifest

    const TTestRequest& bare = requests[2];
    EXPECT_EQ(bare.tid, 0);
    EXPECT_EQ(test::ParamNames(bare),
              (Names{u"CLS", u"ID", u"fields", u"VER", u"CHECKIN", u"unlock"}));
    EXPECT_TRUE(bare.attachments.empty());
}

// The same name list as the bare edit above, this time with real fields. Supplying them changes
// the value of the parameter but not its presence or position.
TEST(ClientSessionDocuments, WithFieldsTheEditSendsThemBeforeTheVersion) {
    TTestProtocolServer server(TTestServerMode::Plain);
    test::AnswerLogin(server);
    AnswerSuccess(server, {u"/document/edit"});
    Ref<TClientSession> session = test::LoggedInSession(server);
    auto fields = Make<TParameters>();
    fields->Add(u"TITLE", Variant(u"Lease"));
    session->DocumentEdit(nullptr, Contract(), u"D-1", u"V-2", Ref<IParameters>(fields), nullptr,
                          true, true, nullptr);
    EXPECT_EQ(test::ParamNames(test::RequestsAfterLogin(server).at(0)),
              (Names{u"CLS", u"ID", u"fields", u"VER", u"CHECKIN", u"unlock"}));
}

// The caller's manifest may be replaced only once a complete answer has been read. One case fails
// at the server; the other succeeds there but leaves out the manifest. In both the caller keeps
// the items and local paths needed to try again.
TEST(ClientSessionDocuments, AFailedSaveKeepsTheCallersManifestWithItsPositions) {
    testing::ScratchFolder folder;
    testing::WriteBytes(folder / "a.txt", "a");
    struct Case {
        TTestAnswer answer;
        String message;
    };
    const Case cases[] = {
        {TTestAnswer::Success(), u"Mandatory parameter files is missing"},
        {TTestAnswer::Error(u"EServerError", 3, u"document is locked"), u"document is locked"},
    };
    for (const Case& c : cases) {
        TTestProtocolServer server(TTestServerMode::Plain);
        test::AnswerLogin(server);
        // The handlers capture this local copy by value, so each owns its answer and does not
        // refer back to the table or the loop variable.
        const TTestAnswer answer = c.answer;
        server.On(u"/document/add", [answer](const TTestRequest&) { return answer; });
        server.On(u"/document/edit", [answer](const TTestRequest&) { return answer; });
        Ref<TClientSession> session = test::LoggedInSession(server);
        auto files = Make<TFileTransfer>();
        // A deletion placed first keeps item position and attachment position apart: the second
        // item is expected to hold largeDataIndex 0, not 1.
        AddItem(*files, u"F-0", u"old", u"delete", u"");
        AddItem(*files, u"F-1", u"a.txt", u"insert", Path(folder / "a.txt"));

        EXPECT_EQ(test::MessageRaisedBy([&] {
                      session->DocumentAdd(nullptr, Contract(), u"D-1", nullptr,
                                           Ref<IFileTransfer>(files), true, nullptr);
                  }),
                  c.message);
        ASSERT_EQ(files->Count(), 2);
        EXPECT_EQ(files->Get(0)->FileID(), u"F-0");
        // The position assigned while the request was being built stays on the item after the
        // failure. It is not rolled back.
        EXPECT_EQ(files->Get(1)->LargeDataIndex(), 0);
        EXPECT_EQ(files->Get(1)->FilePath(), Path(folder / "a.txt"));

        // Reuses the manifest that the failed add left behind, so the edit starts from items that
        // already carry a position and must end in the same error with both items still in place.
        EXPECT_EQ(test::MessageRaisedBy([&] {
                      session->DocumentEdit(nullptr, Contract(), u"D-1", u"V", nullptr,
                                            Ref<IFileTransfer>(files), true, false, nullptr);
                  }),
                  c.message);
        EXPECT_EQ(files->Count(), 2);
    }
}

// The server stands ready with a good answer, so the error can only come from opening the local
// file. The manifest stays the caller's single item, where SavedAnswer would have made it two.
TEST(ClientSessionDocuments, ALocalFileThatCannotBeOpenedFailsTheSave) {
    testing::ScratchFolder folder;
    TTestProtocolServer server(TTestServerMode::Plain);
    test::AnswerLogin(server);
    server.On(u"/document/add", [](const TTestRequest&) { return SavedAnswer(); });
    Ref<TClientSession> session = test::LoggedInSession(server);
    auto files = Make<TFileTransfer>();
    AddItem(*files, u"F-1", u"gone.txt", u"insert", Path(folder / "gone.txt"));
    EXPECT_THROW(session->DocumentAdd(nullptr, Contract(), u"D-1", nullptr,
                                      Ref<IFileTransfer>(files), true, nullptr),
                 EFOpenError);
    ASSERT_EQ(files->Count(), 1);
    EXPECT_EQ(files->Get(0)->LargeDataIndex(), 0);
    EXPECT_EQ(files->Get(0)->FileID(), u"F-1");
}

// Sends eight requests in a row and then checks them against a table by position. A call added or
// moved here needs its row added or moved in the table as well.
TEST(ClientSessionDocuments, VersionAndRemarkRequestsSendTheirParametersInOrder) {
    TTestProtocolServer server(TTestServerMode::Plain);
    test::AnswerLogin(server);
    AnswerSuccess(server, {u"/document/delete", u"/document/checkin", u"/document/undocheckout",
                           u"/document/finalize", u"/document/pack", u"/record/remark/add",
                           u"/record/remark/delete"});
    Ref<TClientSession> session = test::LoggedInSession(server);
    auto changeLog = Make<TLogAttributes>();
    changeLog->Add(u"TITLE", Variant(u"Old"));

    session->DocumentDelete(nullptr, Contract(), u"D-1", true, nullptr);
    // Differs from the call before it in the unlock switch and in having a change log. Only the
    // log changes the parameter list, since unlock is sent as true or false either way.
    session->DocumentDelete(nullptr, Contract(), u"D-1", false, Ref<ILogAttributes>(changeLog));
    // The minor number of -1 is passed on unchanged, as the check on MINOR below shows. The
    // session neither rejects nor adjusts it.
    session->DocumentCheckIn(nullptr, Contract(), u"D-1", u"WV-1", 2, -1, u"second draft");
    session->DocumentUndoCheckOut(nullptr, Contract(), u"D-1", u"WV-1");
    session->DocumentFinalize(nullptr, Contract(), u"D-1", {u"A", u"B"});
    // An empty version list still sends VERS, with empty text, so the server receives the
    // parameter in both the finalize and the pack request.
    session->DocumentPack(nullptr, Contract(), u"D-1", {});
    session->RemarkAdd(nullptr, Contract(), u"D-1", 45001.25, u"checked");
    // A remark is deleted by class, record and time, with no id of its own, so the time must reach
    // the server exactly as it was given when the remark was added. The fraction .25 is exact in
    // binary and suits that comparison.
    session->RemarkDelete(nullptr, Contract(), u"D-1", 45001.25);

    struct Expect {
        const char16_t* path;
        Names names;
    };
    const Expect expected[] = {
        {u"/document/delete", {u"CLS", u"ID", u"unlock"}},
        {u"/document/delete", {u"CLS", u"ID", u"unlock", u"changedFields"}},
        {u"/document/checkin", {u"CLS", u"ID", u"WVER", u"MAJOR", u"MINOR", u"CMNT"}},
        {u"/document/undocheckout", {u"CLS", u"ID", u"WVER"}},
        {u"/document/finalize", {u"CLS", u"ID", u"VERS"}},
        {u"/document/pack", {u"CLS", u"ID", u"VERS"}},
        {u"/record/remark/add", {u"CLS", u"ID", u"DAT", u"NOTE"}},
        {u"/record/remark/delete", {u"CLS", u"ID", u"DAT"}},
    };
    const auto requests = test::RequestsAfterLogin(server);
    // The counts must agree before the loop, which uses one index for both the requests and the
    // table.
    ASSERT_EQ(requests.size(), std::size(expected));
    for (std::size_t i = 0; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].path, expected[i].path) << i;
        EXPECT_EQ(test::ParamNames(requests[i]), expected[i].names) << i;
        EXPECT_EQ(requests[i].Param(u"CLS").AsString(), u"Contract") << i;
        EXPECT_EQ(requests[i].Param(u"ID").AsString(), u"D-1") << i;
    }
    EXPECT_TRUE(requests[0].Param(u"unlock").AsBool());
    EXPECT_FALSE(requests[1].Param(u"unlock").AsBool());
    EXPECT_EQ(requests[2].Param(u"WVER").AsString(), u"WV-1");
    EXPECT_EQ(requests[2].Param(u"MAJOR").AsInt32(), 2);
    EXPECT_EQ(requests[2].Param(u"MINOR").AsInt32(), -1);
    EXPECT_EQ(requests[2].Param(u"CMNT").AsString(), u"second draft");
    EXPECT_EQ(requests[3].Param(u"WVER").AsString(), u"WV-1");
    // Each version is followed by a carriage return and line feed, the last one included. A and B
    // therefore become six characters, and an empty list becomes empty text with no line end.
    EXPECT_EQ(requests[4].Param(u"VERS").AsString(), u"A\r\nB\r\n");
    EXPECT_EQ(requests[5].Param(u"VERS").AsString(), u"");
    // The time must travel as a date value. A plain floating-point number would pass the
    // comparison on the next line but reach the server with another type.
    EXPECT_EQ(requests[6].Param(u"DAT").VarType(), varDate);
    EXPECT_DOUBLE_EQ(requests[6].Param(u"DAT").AsDateTime(), 45001.25);
    EXPECT_EQ(requests[6].Param(u"NOTE").AsString(), u"checked");
    EXPECT_DOUBLE_EQ(requests[7].Param(u"DAT").AsDateTime(), 45001.25);
}

// Three answers separate no attachment from an empty one: the first gives a null reference, the
// second a set with no records, and the third a set with one record. Callers have to test the
// result before using it.
TEST(ClientSessionDocuments, CheckOutGivesNoSetWithoutAnAttachmentAndAnEmptyOneForZeroBytes) {
    TTestProtocolServer server(TTestServerMode::Plain);
    test::AnswerLogin(server);
    int calls = 0;
    // calls starts at 0 and rises after each answer, so the first request gets no attachment, the
    // second a zero-length one and the third a real result set.
    server.On(u"/document/checkout", [&calls](const TTestRequest&) {
        TTestAnswer a = TTestAnswer::Success();
        if (calls == 1) a.attachments = {Bytes()};
        if (calls == 2) a.attachments = {test::ResultSetOf({u"WVER"}, {u"WV-7"})};
        ++calls;
        return a;
    });
    Ref<TClientSession> session = test::LoggedInSession(server);
    EXPECT_FALSE(session->DocumentCheckOut(nullptr, Contract(), u"D-1", u"V-1", u"WV-1", u"Draft"));
    Ref<IData> empty = session->DocumentCheckOut(nullptr, Contract(), u"D-1", u"V-1", u"", u"");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->GetRecordsCount(), 0);
    Ref<IData> set = session->DocumentCheckOut(nullptr, Contract(), u"D-1", u"V-1", u"", u"");
    EXPECT_EQ(set->GetValueByName(0, u"WVER").AsString(), u"WV-7");

    // The first request is the one examined because it alone was given a working version and a
    // caption. The later two passed empty text for both.
    const TTestRequest r = test::RequestsAfterLogin(server).at(0);
    EXPECT_EQ(r.path, u"/document/checkout");
    EXPECT_EQ(test::ParamNames(r), (Names{u"CLS", u"ID", u"VER", u"WVER", u"CAPT"}));
    EXPECT_EQ(r.Param(u"VER").AsString(), u"V-1");
    EXPECT_EQ(r.Param(u"WVER").AsString(), u"WV-1");
    EXPECT_EQ(r.Param(u"CAPT").AsString(), u"Draft");
}

// Versions and remarks send storage in lower case, files and file versions in upper case. The
// names are compared exactly, so making the spelling uniform in the session would break this test
// and change what the server receives.
TEST(ClientSessionDocuments, ReadingRequestsSpellTheirStorageParameterEachTheirWay) {
    TTestProtocolServer server(TTestServerMode::Plain);
    test::AnswerLogin(server);
    const auto oneSet = [](const TTestRequest&) {
        TTestAnswer a = TTestAnswer::Success();
        a.attachments = {test::ResultSetOf({u"N"}, {u"1"})};
        return a;
    };
    // Two attachments must come back as two sets in the same order. The zero-length one becomes a
    // set without records and keeps its place in the array.
    server.On(u"/document/versions", [](const TTestRequest&) {
        TTestAnswer a = TTestAnswer::Success();
        a.attachments = {test::ResultSetOf({u"N"}, {u"1"}), Bytes()};
        return a;
    });
    server.On(u"/document/files", oneSet);
    server.On(u"/document/file/versions", oneSet);
    server.On(u"/record/remark/read", oneSet);
    Ref<TClientSession> session = test::LoggedInSession(server);

    // Runs the four requests with a storage and then without. The second element is written as a
    // typed null reference because a bare nullptr would leave the list without a single element
    // type to deduce.
    for (const Ref<IStorage>& storage : {Archive(), Ref<IStorage>()}) {
        TDataArray versions = session->DocumentVersionsRead(nullptr, Contract(), storage, u"D-1");
        ASSERT_EQ(versions.size(), 2u);
        EXPECT_EQ(versions[0]->GetValueByName(0, u"N").AsString(), u"1");
        EXPECT_EQ(versions[1]->GetRecordsCount(), 0);
        EXPECT_EQ(session->FilesRead(nullptr, Contract(), storage, u"V-1")
                      ->GetValueByName(0, u"N")
                      .AsString(),
                  u"1");
        EXPECT_EQ(session->FileVersionsRead(nullptr, Contract(), storage, u"F-1")
                      ->GetValueByName(0, u"N")
                      .AsString(),
                  u"1");
        EXPECT_EQ(session->RemarksRead(nullptr, Contract(), storage, u"D-1")
                      ->GetValueByName(0, u"N")
                      .AsString(),
                  u"1");
    }
    const auto requests = test::RequestsAfterLogin(server);
    ASSERT_EQ(requests.size(), 8u);
    // Rows follow the order of the four calls in the loop above. Requests 0 to 3 belong to this
    // table, and 4 to 7 to the one without a storage.
    const Names withStorage[] = {{u"CLS", u"storage", u"ID"},
                                 {u"CLS", u"STORAGE", u"VER"},
                                 {u"CLS", u"STORAGE", u"ID"},
                                 {u"CLS", u"storage", u"ID"}};
    const Names without[] = {{u"CLS", u"ID"}, {u"CLS", u"VER"}, {u"CLS", u"ID"}, {u"CLS", u"ID"}};
    const char16_t* paths[] = {u"/document/versions", u"/document/files",
                               u"/document/file/versions", u"/record/remark/read"};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(requests[i].path, paths[i]);
        EXPECT_EQ(test::ParamNames(requests[i]), withStorage[i]) << i;
        // Read by position because the name's case varies from row to row. The storage is the
        // second parameter in each of the four requests.
        EXPECT_EQ(requests[i].params[1].second.AsString(), u"A1") << i;
        // The last parameter names what is being read: a version for the files request, a file for
        // its versions, and the document for the other two.
        EXPECT_EQ(requests[i].params.back().second.AsString(),
                  i == 1 ? u"V-1" : (i == 2 ? u"F-1" : u"D-1"))
            << i;
        EXPECT_EQ(test::ParamNames(requests[4 + i]), without[i]) << i;
    }
}

// Files are answered with a zero-length attachment and remarks with none, and both give a set
// without records. This differs from a check-out, where a missing attachment gives a null
// reference.
TEST(ClientSessionDocuments, FilesReadOnAnEmptyOrMissingAttachmentGivesAnEmptySet) {
    TTestProtocolServer server(TTestServerMode::Plain);
    test::AnswerLogin(server);
    server.On(u"/document/files", [](const TTestRequest&) {
        TTestAnswer a = TTestAnswer::Success();
        a.attachments = {Bytes()};
        return a;
    });
    AnswerSuccess(server, {u"/record/remark/read"});
    Ref<TClientSession> session = test::LoggedInSession(server);
    Ref<IData> files = session->FilesRead(nullptr, Contract(), nullptr, u"V-1");
    ASSERT_TRUE(files);
    EXPECT_EQ(files->GetRecordsCount(), 0);
    Ref<IData> remarks = session->RemarksRead(nullptr, Contract(), nullptr, u"D-1");
    ASSERT_TRUE(remarks);
    EXPECT_EQ(remarks->GetRecordsCount(), 0);
}

// ---- FileRetrieve --------------------------------------------------------------------------

TEST(ClientSessionDocuments, FileRetrieveWritesTheDownloadIntoNewFoldersAndReadsExtAndFlags) {
    testing::ScratchFolder folder;
    // Larger than two copy blocks, so the download waits in a temporary file and is copied in
    // three pieces.
    std::string content(2 * 1024 * 1024 + 77, '\0');
    // Successive bytes step by 7 and wrap at 256: 3, 10, 17 and so on up to 255 at index 36, then
    // 6. The 77 extra bytes make the last piece a partial one.
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 + 3);
    TTestProtocolServer server(TTestServerMode::Plain);
    test::AnswerLogin(server);
    server.On(u"/document/file", [content](const TTestRequest&) {
        TTestAnswer a = TTestAnswer::Success({{u"EXT", Variant(u".pdf")}, {u"FLAG", Variant(6)}});
        a.attachments = {content};
        return a;
    });
    Ref<TClientSession> session = test::LoggedInSession(server);

    // Neither folder exists yet, so the retrieve has to create both levels before it can place the
    // file.
    const std::string target = folder / "one/two/file.bin";
    // Both results start with values the answer does not contain. If the retrieve merely added to
    // them, or left them alone, the old extension or the folder flag would still be there.
    String ext = u"stale";
    TDocumentFileFlags flags{ffFolder};
    session->FileRetrieve(nullptr, Contract(), Archive(), u"AR-9", Path(target), true, ext, false,
                          flags, TFileDurability::fdDurable);
    EXPECT_EQ(testing::ReadBytes(target), content);
    EXPECT_EQ(ext, u".pdf");
    // The answer's 6 is binary 110, so bits 1 and 2 are set, giving compressed and encrypted. The
    // flags are filled in even though the call asked with GETFLAGS false: what the answer holds
    // decides, not the switch.
    EXPECT_EQ(flags, (TDocumentFileFlags{ffCompressed, ffEncrypted}));

    const TTestRequest r = test::RequestsAfterLogin(server).at(0);
    EXPECT_EQ(r.path, u"/document/file");
    EXPECT_EQ(test::ParamNames(r), (Names{u"CLS", u"STORAGE", u"ARCHID", u"GETEXT", u"GETFLAGS"}));
    EXPECT_EQ(r.Param(u"CLS").AsString(), u"Contract");
    EXPECT_EQ(r.Param(u"STORAGE").AsString(), u"A1");
    EXPECT_EQ(r.Param(u"ARCHID").AsString(), u"AR-9");
    EXPECT_TRUE(r.Param(u"GETEXT").AsBool());
    EXPECT_EQ(r.Param(u"GETFLAGS").VarType(), varBoolean);
    EXPECT_FALSE(r.Param(u"GETFLAGS").AsBool());
}

// A successful answer without an attachment counts as an empty file and replaces the 16 bytes
// already there. The missing extension and flags clear both results, although the call asked for
// each of them.
TEST(ClientSessionDocuments, FileRetrieveWithoutExtFlagOrAttachmentWritesAnEmptyFile) {
    testing::ScratchFolder folder;
    const std::string target = folder / "old.bin";
    testing::WriteBytes(target, "previous content");
    TTestProtocolServer server(TTestServerMode::Plain);
    test::AnswerLogin(server);
    AnswerSuccess(server, {u"/document/file"});
    Ref<TClientSession> session = test::LoggedInSession(server);
    String ext = u"stale";
    TDocumentFileFlags flags{ffSigned};
    session->FileRetrieve(nullptr, Contract(), nullptr, u"AR-1", Path(target), true, ext, true,
                          flags, TFileDurability::fdDurable);
    EXPECT_TRUE(std::filesystem::exists(target));
    EXPECT_EQ(testing::ReadBytes(target), "");
    EXPECT_EQ(ext, u"");
    EXPECT_TRUE(flags.Empty());
    EXPECT_EQ(test::ParamNames(test::RequestsAfterLogin(server).at(0)),
              (Names{u"CLS", u"ARCHID", u"GETEXT", u"GETFLAGS"}));
}

TEST(ClientSessionDocuments, FileRetrieveTakesTheDefinedFlagsOfTheLowByte) {
    struct Case {
        int flag;
        TDocumentFileFlags expected;
    };
    // Bits 0 to 4 stand for folder, compressed, encrypted, signed and non-retrievable. Take 0x111,
    // which is 256 + 16 + 1: the 256 is dropped, 16 gives non-retrievable and 1 gives folder. In
    // 0xE8 only bit 3 has a name.
    const Case cases[] = {
        {0, {}},
        {1, {ffFolder}},
        {6, {ffCompressed, ffEncrypted}},
        {0x1F, {ffFolder, ffCompressed, ffEncrypted, ffSigned, ffNonRetrievable}},
        {0x111, {ffFolder, ffNonRetrievable}},  // bit 8 lies outside the byte
        {0xE8, {ffSigned}},                     // bits 5 to 7 name no flag
    };
    testing::ScratchFolder folder;
    TTestProtocolServer server(TTestServerMode::Plain);
    test::AnswerLogin(server);
    std::atomic<int> next{0};
    // Request n is answered from case n. The loop below makes one retrieve for each case in table
    // order, which keeps this index in step and within the table.
    server.On(u"/document/file", [&cases, &next](const TTestRequest&) {
        TTestAnswer a = TTestAnswer::Success({{u"FLAG", Variant(cases[next++].flag)}});
        a.attachments = {std::string("x")};
        return a;
    });
    Ref<TClientSession> session = test::LoggedInSession(server);
    for (const Case& c : cases) {
        String ext;
        // Starts with a flag set, so the case with 0 proves that the result is cleared. The target
        // path is the same in each round, so later rounds also replace an existing file.
        TDocumentFileFlags flags{ffSigned};
        session->FileRetrieve(nullptr, Contract(), nullptr, u"AR-1", Path(folder / "f"), false, ext,
                              true, flags, TFileDurability::fdDurable);
        EXPECT_EQ(flags.Mask(), c.expected.Mask()) << c.flag;
    }
}

// The target's parent folder does not exist beforehand and must not exist afterwards. Folders may
// thus be created only once the server's answer is known not to be an error.
TEST(ClientSessionDocuments, AFailedRetrieveLeavesTheTargetUntouched) {
    testing::ScratchFolder folder;
    TTestProtocolServer server(TTestServerMode::Plain);
    test::AnswerLogin(server);
    server.On(u"/document/file", [](const TTestRequest&) {
        return TTestAnswer::Error(u"EServerError", 4, u"file is not retrievable");
    });
    Ref<TClientSession> session = test::LoggedInSession(server);
    const std::string target = folder / "new/f.bin";
    String ext;
    TDocumentFileFlags flags;
    EXPECT_EQ(test::MessageRaisedBy([&] {
                  session->FileRetrieve(nullptr, Contract(), nullptr, u"AR-1", Path(target), true,
                                        ext, true, flags, TFileDurability::fdDurable);
              }),
              u"file is not retrievable");
    EXPECT_FALSE(std::filesystem::exists(folder / "new"));
}

// Tries two obstacles: a path that runs through a plain file, so the folder cannot be made, and a
// target that is itself a folder. The answer is a good one, and both failures must surface as the
// same exception type.
TEST(ClientSessionDocuments, ARetrieveTargetThatCannotBeCreatedRaisesTheFileSystemsError) {
    testing::ScratchFolder folder;
    testing::WriteBytes(folder / "plain", "a file where a folder should be");
    TTestProtocolServer server(TTestServerMode::Plain);
    test::AnswerLogin(server);
    server.On(u"/document/file", [](const TTestRequest&) {
        TTestAnswer a = TTestAnswer::Success();
        a.attachments = {std::string("x")};
        return a;
    });
    Ref<TClientSession> session = test::LoggedInSession(server);
    String ext;
    TDocumentFileFlags flags;
    EXPECT_THROW(session->FileRetrieve(nullptr, Contract(), nullptr, u"AR-1",
                                       Path(folder / "plain/sub/f.bin"), true, ext, true, flags,
                                       TFileDurability::fdDurable),
                 EFCreateError);
    EXPECT_THROW(session->FileRetrieve(nullptr, Contract(), nullptr, u"AR-1", Path(folder.Path()),
                                       true, ext, true, flags, TFileDurability::fdDurable),
                 EFCreateError);
}

// The rename a session uses to put a download in place: records what it was asked to rename and
// either renames or fails with the given error (EXDEV: the temporary folder on another file
// system).
struct TRenameRecorder {
    explicit TRenameRecorder(int AError) : error(AError) {}
    int error;  // 0: renames for real
    // Source first, then target, in the order of the calls. An empty list means the session placed
    // the file without trying a rename.
    std::vector<std::pair<std::string, std::string>> calls;
    ino_t renamedInode = 0;  // the file the last call was asked to rename
    // The returned function keeps a pointer to this recorder, so the recorder must neither move
    // nor end while the session may still call it.
    TRenameCall Call() {
        return [this](const char* from, const char* to) {
            calls.emplace_back(from, to);
            struct stat st {};
            // Noted before the rename, while the source name still exists. A rename within a file
            // system keeps the inode, so a test can later tell a moved file from a copy. Zero
            // means the source could not be examined.
            renamedInode = ::lstat(from, &st) == 0 ? st.st_ino : 0;
            if (error == 0) return ::rename(from, to);
            // Set last because the lstat above may change errno, and the caller reads it to learn
            // why the rename failed.
            errno = error;
            return -1;
        };
    }
};

std::string PatternedBytes(std::size_t size) {
    std::string bytes(size, '\0');
    // The step of 13 wraps at 256: 5, 18, 31 and so on to 252 at index 19, then 9. Neighbouring
    // bytes differ, so lost or shifted bytes show up in the comparison.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 13 + 5);
    return bytes;
}

// The server answers the log-in, and every file request with `content` as its one attachment.
void AnswerLoginAndFile(TTestProtocolServer& server, const std::string& content) {
    test::AnswerLogin(server);
    // The content is captured by value, so the handler keeps its own copy and can answer
    // repeatedly after the caller's string is gone.
    server.On(u"/document/file", [content](const TTestRequest&) {
        TTestAnswer a = TTestAnswer::Success();
        a.attachments = {content};
        return a;
    });
}

// The size decides where the download waits, and that decides how it reaches the target. A large
// one is renamed into place, or copied if the rename reports another file system; 1000 bytes are
// written from memory without a rename.
TEST(ClientSessionDocuments, FileRetrieveMovesADownloadInATemporaryFileOrCopiesIt) {
    struct Case {
        const char* what;
        std::size_t size;
        int renameError;
        bool renamed;  // the rename was tried
    };
    const Case cases[] = {
        {"in a temporary file, moved", 2 * 1024 * 1024 + 77, 0, true},
        {"in a temporary file, another file system: copied", 2 * 1024 * 1024 + 77, EXDEV, true},
        {"in memory: copied", 1000, 0, false},
    };
    // The folder's name ends in "/": its parent path is the folder itself.
    const std::filesystem::path temporaryFolder =
        std::filesystem::path(StringToUtf8(Environment().TemporaryDir())).parent_path();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing::ScratchFolder folder;
        const std::string content = PatternedBytes(c.size);
        TTestProtocolServer server(TTestServerMode::Plain);
        AnswerLoginAndFile(server, content);
        Ref<TClientSession> session = test::LoggedInSession(server);
        TRenameRecorder rename(c.renameError);
        // Must be set before the retrieve, which is the call that uses it. This lets the test
        // produce EXDEV without having a second file system.
        session->SetRenameCall(rename.Call());
        const std::string target = folder / "sub/file.bin";
        String ext;
        TDocumentFileFlags flags;
        session->FileRetrieve(nullptr, Contract(), nullptr, u"AR-1", Path(target), false, ext,
                              false, flags, TFileDurability::fdDurable);
        EXPECT_EQ(testing::ReadBytes(target), content);
        // The listing must hold the target and nothing else, so a partial or helper file left
        // beside it fails the test.
        EXPECT_EQ(testing::Listing(folder / "sub"), std::vector<std::string>{"file.bin"});
        ASSERT_EQ(rename.calls.size(), c.renamed ? 1u : 0u);
        if (c.renamed) {
            const std::filesystem::path received(rename.calls[0].first);
            EXPECT_EQ(received.parent_path(), temporaryFolder);
            // The rename goes straight to the final name, with no intermediate name in the
            // target's folder.
            EXPECT_EQ(rename.calls[0].second, target);
            // Moved, the target is the received file itself; copied, a file of its own.
            struct stat st {};
            ASSERT_EQ(::lstat(target.c_str(), &st), 0);
            // Compares two truths. With error 0 the inodes must match, because the received file
            // became the target; with EXDEV they must differ, because the bytes went into a new
            // file.
            EXPECT_EQ(st.st_ino == rename.renamedInode, c.renameError == 0);
            // Moved or copied, the received file is gone.
            EXPECT_FALSE(std::filesystem::exists(received));
        }
    }
}

// Durability decides whether data is flushed at all, and the route decides how often. A scratch
// target gets no sync on any of the three routes, while a durable one has its own file synced
// last.
TEST(ClientSessionDocuments, FileRetrieveSyncsADurableTargetOnceAndAScratchOneNever) {
    struct Case {
        const char* what;
        std::size_t size;
        int renameError;
        TFileDurability durability;
        std::size_t syncs;  // the last of them the target's
    };
    const std::size_t large = 2 * 1024 * 1024 + 77;  // received into a temporary file
    const Case cases[] = {
        {"durable, moved", large, 0, TFileDurability::fdDurable, 1},
        // The received file is synced before its rename is refused, the copy once complete.
        {"durable, copied", large, EXDEV, TFileDurability::fdDurable, 2},
        {"durable, from memory", 1000, 0, TFileDurability::fdDurable, 1},
        {"scratch, moved", large, 0, TFileDurability::fdScratch, 0},
        {"scratch, copied", large, EXDEV, TFileDurability::fdScratch, 0},
        {"scratch, from memory", 1000, 0, TFileDurability::fdScratch, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing::ScratchFolder folder;
        const std::string content = PatternedBytes(c.size);
        TTestProtocolServer server(TTestServerMode::Plain);
        AnswerLoginAndFile(server, content);
        Ref<TClientSession> session = test::LoggedInSession(server);
        TRenameRecorder rename(c.renameError);
        session->SetRenameCall(rename.Call());
        const std::string target = folder / "file.bin";
        // Created just before the retrieve, so the syncs it counts are those of that call and not
        // of setting up the server and session.
        testing::SyncRecorder syncs;
        String ext;
        TDocumentFileFlags flags;
        session->FileRetrieve(nullptr, Contract(), nullptr, u"AR-1", Path(target), false, ext,
                              false, flags, c.durability);
        EXPECT_EQ(testing::ReadBytes(target), content);
        EXPECT_EQ(testing::Listing(folder.Path()), std::vector<std::string>{"file.bin"});
        // The received file must be gone after a move and after a copy. When the download stayed
        // in memory the list is empty and nothing is checked here.
        for (const auto& call : rename.calls) EXPECT_FALSE(std::filesystem::exists(call.first));
        const std::vector<ino_t> synced = syncs.Synced();
        ASSERT_EQ(synced.size(), c.syncs);
        if (c.syncs > 0) {
            // For a moved file the sync came before the rename, yet the inode still matches,
            // because the target is that same file. The guard above matters because back() on an
            // empty list is undefined.
            EXPECT_EQ(synced.back(), testing::InodeAt(target));
        }
    }
}

// Covers both routes into the same obstacle. With error 0 the real rename is refused because a
// file cannot replace a folder; with EXDEV the session turns to the copy, which meets the same
// folder.
TEST(ClientSessionDocuments, ARetrieveThatCannotBeMovedNorCopiedLeavesNoFileBehind) {
    const int errors[] = {0, EXDEV};
    for (int error : errors) {
        SCOPED_TRACE(error);
        testing::ScratchFolder folder;
        std::filesystem::create_directory(folder / "taken");
        // Content inside the folder shows that the retrieve does not clear it away to make room
        // for the file.
        testing::WriteBytes(folder / "taken/inside", "kept");
        TTestProtocolServer server(TTestServerMode::Plain);
        test::AnswerLogin(server);
        server.On(u"/document/file", [](const TTestRequest&) {
            TTestAnswer a = TTestAnswer::Success();
            // One mebibyte is already enough to be received into a temporary file, which the
            // single recorded rename below confirms. A download held in memory would leave no
            // received file to look for.
            a.attachments = {PatternedBytes(1024 * 1024)};
            return a;
        });
        Ref<TClientSession> session = test::LoggedInSession(server);
        TRenameRecorder rename(error);
        session->SetRenameCall(rename.Call());
        String ext;
        TDocumentFileFlags flags;
        // A folder holds the target's name: neither the move nor the copy can replace it.
        EXPECT_THROW(
            session->FileRetrieve(nullptr, Contract(), nullptr, u"AR-1", Path(folder / "taken"),
                                  false, ext, false, flags, TFileDurability::fdDurable),
            EFCreateError);
        EXPECT_EQ(testing::Listing(folder.Path()), std::vector<std::string>{"taken"});
        EXPECT_EQ(testing::ReadBytes(folder / "taken/inside"), "kept");
        // One attempt in both rounds: the refused rename is not repeated. The size is asserted
        // because the next line uses the recorded source path to check that the temporary file was
        // removed despite the failure.
        ASSERT_EQ(rename.calls.size(), 1u);
        EXPECT_FALSE(std::filesystem::exists(rename.calls[0].first));
    }
}

}  // namespace
}  // namespace qz
