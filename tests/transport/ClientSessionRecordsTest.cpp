// The socket session's record requests against the protocol test server: the path, the
// transaction id, the parameters in their order with their values, and what each operation
// takes from the response.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "Common/Foundation/Core/DateTime.h"
#include "Common/Foundation/Core/Enumerations.h"
#include "Common/Foundation/Interfaces/IData.h"
#include "Common/Model/Attributes.h"
#include "Common/Model/Condition.h"
#include "Common/Model/Parameters.h"
#include "Common/Model/RecordLockInfos.h"
#include "Common/Model/Sorting.h"
#include "tests/transport/SessionFakes.h"
#include "tests/transport/SessionRequestTestSupport.h"

namespace qz {
namespace {

using test::TTestAnswer;
using test::TTestProtocolServer;
using test::TTestRequest;
using test::TTestServerMode;
using Names = std::vector<String>;

// Builds a new fake on each call. Its first argument is the text the tests expect back as the CLS
// or CLASS_NAME parameter.
Ref<IDataClass> Invoice() {
    return Make<test::TFakeDataClass>(u"Invoice", u"");
}
// Only the first argument, W1, is expected on the wire, as the storage parameter; the second never
// shows up in the checks.
Ref<IStorage> Working() {
    return Make<test::TFakeStorage>(u"W1", u"W");
}

using test::AnswerSuccess;

// Four reads cover the overloads: storage only, class with storage, and class with the archive
// flag both ways. The server records each request, and the parameter lists are compared afterwards
// in one go.
TEST(ClientSessionRecords, RecordReadSendsItsThreeFormsAndReadsTheFirstAttachment) {
    TTestProtocolServer server(TTestServerMode::Plain);
    test::AnswerLogin(server);
    // Answers R-7 whatever ID was asked for. The later read of R-8 therefore still yields R-7,
    // which shows that the value comes from the attachment and is not echoed from the request.
    server.On(u"/record/get", [](const TTestRequest&) {
        TTestAnswer a = TTestAnswer::Success();
        a.attachments = {test::ResultSetOf({u"ID"}, {u"R-7"})};
        return a;
    });
    // Supplies the id that requests made under the started transaction must carry; the check on
    // tid 42 below depends on it.
    server.On(u"/transaction/start", [](const TTestRequest&) {
        return TTestAnswer::Success({{u"transactionId", Variant(static_cast<long long>(42))}});
    });
    Ref<TClientSession> session = test::LoggedInSession(server);
    Ref<ITransaction> t = session->AcquireTransaction();
    // Start has to come before the first read: it makes the /transaction/start exchange from which
    // the transaction gets its id. That exchange is also recorded, as the first request after the
    // login.
    t->Start();

    EXPECT_EQ(session->RecordRead(t, Working(), u"R-7")->GetValueByName(0, u"ID").AsString(),
              u"R-7");
    EXPECT_EQ(session->RecordRead(nullptr, Invoice(), Working(), u"R-8")
                  ->GetValueByName(0, u"ID")
                  .AsString(),
              u"R-7");
    // These two calls differ only in the archive flag, so requests 2 and 3 can be compared for
    // false and true.
    session->RecordRead(nullptr, Invoice(), false, u"R-9");
    session->RecordRead(nullptr, Invoice(), true, u"R-9");

    auto requests = test::RequestsAfterLogin(server);
    // One transaction start plus four reads. This is an ASSERT because the erase and the indexing
    // below need the elements to exist.
    ASSERT_EQ(requests.size(), 5u);
    // Once the start is dropped, indexes 0 to 3 match the four RecordRead calls in the order they
    // were made.
    requests.erase(requests.begin());  // the transaction's start
    for (const TTestRequest& r : requests) EXPECT_EQ(r.path, u"/record/get");
    // The read given the transaction carries its id, while a null transaction is sent as 0.
    EXPECT_EQ(requests[0].tid, 42);
    EXPECT_EQ(requests[1].tid, 0);
    // The vectors are compared element by element, so a changed order fails as well as a missing
    // or extra name.
    EXPECT_EQ(test::ParamNames(requests[0]), (Names{u"storage", u"ID"}));
    EXPECT_EQ(requests[0].Param(u"storage").AsString(), u"W1");
    EXPECT_EQ(requests[0].Param(u"ID").AsString(), u"R-7");
    EXPECT_EQ(test::ParamNames(requests[1]), (Names{u"CLS", u"storage", u"ID"}));
    EXPECT_EQ(requests[1].Param(u"CLS").AsString(), u"Invoice");
    EXPECT_EQ(test::ParamNames(requests[2]), (Names{u"CLS", u"includeArchive", u"ID"}));
    // The type is checked as well as the value: false must travel as a real boolean and not be
    // left out or turned into a number or text.
    EXPECT_EQ(requests[2].Param(u"includeArchive").VarType(), varBoolean);
    EXPECT_FALSE(requests[2].Param(u"includeArchive").AsBool());
    EXPECT_TRUE(requests[3].Param(u"includeArchive").AsBool());
}

// A successful answer without an attachment is an error for a single-record read. RecordsRead
// differs here, since it takes the same answer as an empty array.
TEST(ClientSessionRecords, RecordReadWithoutAnAttachmentFailsInTheResultSetReader) {
    TTestProtocolServer server(TTestServerMode::Plain);
    test::AnswerLogin(server);
    AnswerSuccess(server, {u"/record/get"});
    Ref<TClientSession> session = test::LoggedInSession(server);
    EXPECT_THROW(session->RecordRead(nullptr, Working(), u"R-1"), Exception);
}

// Table-driven: each row holds the arguments for one RecordsRead call and the exact parameter
// names that call must send. All calls run first, then the recorded requests are matched to the
// rows by index.
TEST(ClientSessionRecords, RecordsReadSendsOnlyTheParametersThatApply) {
    struct Case {
        bool storage;
        // Sent as maxRecordsCount only when above zero. The rows with 0 and -3 both expect the
        // name to be absent, and the rows with 25 and 1 expect it.
        std::int32_t maxCount;
        bool condition, sorting;
        bool archive, security;
        // The names in sending order. includeArchive and security stand in every row, even when
        // false, while storage, maxRecordsCount, condition and sort depend on the arguments.
        Names expected;
    };
    // The values are positional: storage, maxCount, condition, sorting, archive, security,
    // expected. The fourth row turns on every optional parameter and so fixes the full order, with
    // security last.
    const Case cases[] = {
        {false, 0, false, false, false, false, {u"CLS", u"includeArchive", u"security"}},
        {false, -3, false, false, true, true, {u"CLS", u"includeArchive", u"security"}},
        {true, 0, false, false, false, true, {u"CLS", u"storage", u"includeArchive", u"security"}},
        {true,
         25,
         true,
         true,
         false,
         false,
         {u"CLS", u"storage", u"includeArchive", u"maxRecordsCount", u"condition", u"sort",
          u"security"}},
        {false,
         1,
         false,
         true,
         false,
         false,
         {u"CLS", u"includeArchive", u"maxRecordsCount", u"sort", u"security"}},
    };
    TTestProtocolServer server(TTestServerMode::Plain);
    test::AnswerLogin(server);
    // No attachments are needed, because RecordsRead then returns an empty array and this test
    // looks only at the requests.
    AnswerSuccess(server, {u"/record/read"});
    Ref<TClientSession> session = test::LoggedInSession(server);

    // One condition and one sorting object serve all the rows; a row's flags decide whether they
    // or null are passed.
    auto condition = Make<TCondition>();
    condition->Add()->SetFieldName(u"AMOUNT");
    auto sorting = Make<TSorting>();
    // The two overloads give two JSON shapes. With class, field and direction all three keys are
    // written; with field DATE and an empty direction only the field key remains, as the expected
    // sort text below shows.
    sorting->Add(u"CLS", u"NAME", u"asc");
    sorting->Add(u"DATE", u"");
    for (const Case& c : cases) {
        session->RecordsRead(nullptr, Invoice(), c.storage ? Working() : nullptr, c.archive,
                             c.condition ? Ref<ICondition>(condition) : nullptr,
                             c.sorting ? Ref<ISorting>(sorting) : nullptr, c.maxCount, c.security);
    }
    const auto requests = test::RequestsAfterLogin(server);
    // One request per row is what makes index i refer to the same case in both lists, so a
    // mismatch stops the test here.
    ASSERT_EQ(requests.size(), std::size(cases));
    for (std::size_t i = 0; i < requests.size(); ++i) {
        const TTestRequest& r = requests[i];
        const Case& c = cases[i];
        EXPECT_EQ(r.path, u"/record/read");
        // The streamed index names the failing row, which the loop would otherwise hide.
        EXPECT_EQ(test::ParamNames(r), c.expected) << i;
        EXPECT_EQ(r.Param(u"CLS").AsString(), u"Invoice");
        EXPECT_EQ(r.Param(u"includeArchive").VarType(), varBoolean) << i;
        EXPECT_EQ(r.Param(u"includeArchive").AsBool(), c.archive) << i;
        EXPECT_EQ(r.Param(u"security").AsBool(), c.security) << i;
        if (c.storage) {
            EXPECT_EQ(r.Param(u"storage").AsString(), u"W1");
        }
        // The same limit as in the sending rule: for rows with 0 or -3 there is no parameter to
        // read.
        if (c.maxCount > 0) {
            EXPECT_EQ(r.Param(u"maxRecordsCount").AsInt32(), c.maxCount);
        }
        if (c.sorting) {
            EXPECT_EQ(r.Param(u"sort").AsString(),
                      u"[{\"dataClass\":\"CLS\",\"field\":\"NAME\",\"sort\":\"asc\"},"
                      u"{\"field\":\"DATE\"}]");
        }
        // Only the quoted field name is searched for, so the rest of the condition's JSON can
        // change without breaking this test.
        if (c.condition) {
            EXPECT_NE(r.Param(u"condition").AsString().find(u"\"AMOUNT\""), String::npos);
        }
    }
}

// The position of an attachment is kept: an empty one in the middle becomes an empty set instead
// of being skipped, so A, empty, C gives three entries with C still at index 2.
TEST(ClientSessionRecords, RecordsReadGivesOneSetPerAttachmentAndNoneForNoAttachment) {
    TTestProtocolServer server(TTestServerMode::Plain);
    test::AnswerLogin(server);
    int calls = 0;
    server.On(u"/record/read", [&calls](const TTestRequest&) {
        TTestAnswer a = TTestAnswer::Success();
        // The first call gets three attachments and the second none, so a single handler serves
        // both halves of the test.
        if (calls++ == 0) {
            a.attachments = {test::ResultSetOf({u"ID"}, {u"A"}), Bytes(),
                             test::ResultSetOf({u"ID"}, {u"C"})};
        }
        return a;
    });
    Ref<TClientSession> session = test::LoggedInSession(server);

    TDataArray three =
        session->RecordsRead(nullptr, Invoice(), nullptr, false, nullptr, nullptr, 0, true);
    ASSERT_EQ(three.size(), 3u);
    EXPECT_EQ(three[0]->GetValueByName(0, u"ID").AsString(), u"A");
    // The entry for the empty attachment must be a real object, not null; the ASSERT guards the
    // calls on it that follow.
    ASSERT_TRUE(three[1]);
    EXPECT_EQ(three[1]->GetRecordsCount(), 0);
    EXPECT_EQ(three[1]->GetFieldsCount(), 0);
    EXPECT_EQ(three[2]->GetValueByName(0, u"ID").AsString(), u"C");

    EXPECT_TRUE(session->RecordsRead(nullptr, Invoice(), nullptr, false, nullptr, nullptr, 0, true)
                    .empty());
}

// Eight calls run in a fixed order and are then compared with a table in that same order. Adding
// or moving a call means changing the table and the indexed checks at the end too.
TEST(ClientSessionRecords, ChangesSendTheirParametersInOrder) {
    TTestProtocolServer server(TTestServerMode::Plain);
    test::AnswerLogin(server);
    AnswerSuccess(server, {u"/record/add", u"/record/edit", u"/record/delete", u"/record/replace",
                           u"/record/finalize"});
    Ref<TClientSession> session = test::LoggedInSession(server);
    auto fields = Make<TParameters>();
    fields->Add(u"AMOUNT", Variant(12));
    // Holds 10 for AMOUNT where the fields hold 12. Passing it makes changedFields appear as the
    // last parameter; passing null leaves that name out.
    auto changeLog = Make<TLogAttributes>();
    changeLog->Add(u"AMOUNT", Variant(10));

    session->RecordAdd(nullptr, Invoice(), u"R-1", Ref<IParameters>(fields), nullptr);
    session->RecordAdd(nullptr, Invoice(), u"R-1", Ref<IParameters>(fields),
                       Ref<ILogAttributes>(changeLog));
    session->RecordEdit(nullptr, Invoice(), u"R-1", Ref<IParameters>(fields), true, nullptr);
    session->RecordEdit(nullptr, Invoice(), u"R-1", Ref<IParameters>(fields), false,
                        Ref<ILogAttributes>(changeLog));
    session->RecordDelete(nullptr, Invoice(), u"R-1", false, nullptr);
    session->RecordDelete(nullptr, Invoice(), u"R-1", true, Ref<ILogAttributes>(changeLog));
    session->RecordReplace(nullptr, Invoice(), u"R-1", u"R-2", true);
    session->RecordFinalize(nullptr, Invoice(), u"R-1");

    struct Expect {
        const char16_t* path;
        Names names;
    };
    // Row i describes the i-th call above. unlock is listed for both edits and both deletes, so it
    // is sent whether true or false, and in an edit it comes before fields.
    const Expect expected[] = {
        {u"/record/add", {u"CLS", u"ID", u"fields"}},
        {u"/record/add", {u"CLS", u"ID", u"fields", u"changedFields"}},
        {u"/record/edit", {u"CLS", u"ID", u"unlock", u"fields"}},
        {u"/record/edit", {u"CLS", u"ID", u"unlock", u"fields", u"changedFields"}},
        {u"/record/delete", {u"CLS", u"ID", u"unlock"}},
        {u"/record/delete", {u"CLS", u"ID", u"unlock", u"changedFields"}},
        {u"/record/replace", {u"CLS", u"ID", u"NEW_ID", u"takeoverDetails"}},
        {u"/record/finalize", {u"CLS", u"ID"}},
    };
    const auto requests = test::RequestsAfterLogin(server);
    ASSERT_EQ(requests.size(), std::size(expected));
    for (std::size_t i = 0; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].path, expected[i].path) << i;
        EXPECT_EQ(test::ParamNames(requests[i]), expected[i].names) << i;
        EXPECT_EQ(requests[i].Param(u"CLS").AsString(), u"Invoice") << i;
        EXPECT_EQ(requests[i].Param(u"ID").AsString(), u"R-1") << i;
        // Every call passed a null transaction, which goes out as id 0.
        EXPECT_EQ(requests[i].tid, 0) << i;
    }
    // The whole text is compared here: an array of name and value pairs, with the number 12
    // written without quotes.
    EXPECT_EQ(requests[0].Param(u"fields").AsString(), u"[{\"name\":\"AMOUNT\",\"value\":12}]");
    EXPECT_NE(requests[1].Param(u"changedFields").AsString().find(u"AMOUNT"), String::npos);
    EXPECT_TRUE(requests[2].Param(u"unlock").AsBool());
    // Request 3 is the edit with unlock false; the flag must still arrive, and as a boolean.
    EXPECT_EQ(requests[3].Param(u"unlock").VarType(), varBoolean);
    EXPECT_FALSE(requests[3].Param(u"unlock").AsBool());
    EXPECT_TRUE(requests[5].Param(u"unlock").AsBool());
    EXPECT_EQ(requests[6].Param(u"NEW_ID").AsString(), u"R-2");
    EXPECT_TRUE(requests[6].Param(u"takeoverDetails").AsBool());
}

// The date is a plain double, so "not set" has to be recognised by value. The cases probe zero and
// both sides of a lower limit.
TEST(ClientSessionRecords, MarkAsReadSendsTheAccessDateOnlyWhenOneIsSet) {
    struct Case {
        double date;
        bool sent;
    };
    // -328351 is left out and -328350 is sent, which pins the lower limit to the day. 0.0 lies
    // above that limit but still counts as not set, while 1.0 and the fractional 45000.5 are sent.
    const Case cases[] = {{0.0, false},    {-700000.0, false}, {-328351.0, false},
                          {45000.5, true}, {-328350.0, true},  {1.0, true}};
    TTestProtocolServer server(TTestServerMode::Plain);
    test::AnswerLogin(server);
    AnswerSuccess(server, {u"/record/markread"});
    Ref<TClientSession> session = test::LoggedInSession(server);
    for (const Case& c : cases) session->RecordMarkAsRead(nullptr, Invoice(), u"R-3", c.date);

    const auto requests = test::RequestsAfterLogin(server);
    ASSERT_EQ(requests.size(), std::size(cases));
    for (std::size_t i = 0; i < requests.size(); ++i) {
        const TTestRequest& r = requests[i];
        EXPECT_EQ(r.path, u"/record/markread");
        if (cases[i].sent) {
            EXPECT_EQ(test::ParamNames(r), (Names{u"CLS", u"ID", u"ACSDAT"})) << i;
            // The parameter must be typed as a date, not as a bare floating-point number, and must
            // keep its fraction, such as the half day in 45000.5.
            EXPECT_EQ(r.Param(u"ACSDAT").VarType(), varDate) << i;
            EXPECT_DOUBLE_EQ(r.Param(u"ACSDAT").AsDateTime(), cases[i].date) << i;
        } else {
            EXPECT_EQ(test::ParamNames(r), (Names{u"CLS", u"ID"})) << i;
        }
    }
}

// The server's lock list in its documented text form.
const char16_t* kServerLocks =
    u"[{\"cls\":\"Invoice\",\"id\":\"42\",\"user\":\"anna\",\"comp\":\"PC-1\","
    u"\"ipAddress\":\"127.0.0.1\",\"lockDate\":\"2023-03-15T12:00:00.000Z\","
    u"\"status\":\"locked\"}]";

// The caller's list is both input and output: its content is sent, then replaced by what the
// server answers. The list is followed through a lock, an unlock and a forced unlock.
TEST(ClientSessionRecords, LocksSendTheListAndTakeBackTheServers) {
    TTestProtocolServer server(TTestServerMode::Plain);
    test::AnswerLogin(server);
    // The locks come back as JSON text inside a parameter, next to the boolean flag that becomes
    // the return value of RecordsLock.
    server.On(u"/record/lock", [](const TTestRequest&) {
        return TTestAnswer::Success(
            {{u"locked", Variant(true)}, {u"locks", Variant(kServerLocks)}});
    });
    // The flag is false and there is no "locks", so this covers both the false return value and
    // the clearing of the list.
    server.On(u"/record/unlock", [](const TTestRequest&) {
        return TTestAnswer::Success({{u"unlocked", Variant(false)}});
    });
    Ref<TClientSession> session = test::LoggedInSession(server);
    auto locks = Make<TRecordLockInfos>();
    Ref<IRecordLockInfo> mine = locks->Add();
    mine->SetCls(u"Invoice");
    mine->SetID(u"7");

    EXPECT_TRUE(session->RecordsLock(Ref<IRecordLockInfos>(locks)));
    // A count of 1 with ID 42 shows replacement: had the answer been appended, the caller's entry
    // 7 would still be there and the count would be 2.
    ASSERT_EQ(locks->Count(), 1);
    EXPECT_EQ(locks->Get(0)->GetID(), u"42");
    EXPECT_EQ(locks->Get(0)->GetUser(), u"anna");
    EXPECT_EQ(locks->Get(0)->GetStatus(), u"locked");

    // An answer without "locks" leaves the list empty.
    EXPECT_FALSE(session->RecordsUnlock(false, Ref<IRecordLockInfos>(locks)));
    EXPECT_EQ(locks->Count(), 0);
    // The list was emptied by the previous answer, so an entry is added to give the forced unlock
    // something to send.
    locks->Add()->SetID(u"9");
    session->RecordsUnlock(true, Ref<IRecordLockInfos>(locks));

    const auto requests = test::RequestsAfterLogin(server);
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].path, u"/record/lock");
    EXPECT_EQ(test::ParamNames(requests[0]), (Names{u"locks"}));
    // Only the two fields that were set are written; user, comp and the other unset ones are left
    // out of the JSON.
    EXPECT_EQ(requests[0].Param(u"locks").AsString(), u"[{\"cls\":\"Invoice\",\"id\":\"7\"}]");
    EXPECT_EQ(requests[1].path, u"/record/unlock");
    EXPECT_EQ(test::ParamNames(requests[1]), (Names{u"locks"}));
    // The list taken from the lock answer goes back out in the unlock request with every field
    // intact, including the date in the same text form with milliseconds and Z.
    EXPECT_EQ(requests[1].Param(u"locks").AsString(),
              u"[{\"cls\":\"Invoice\",\"id\":\"42\","
              u"\"user\":\"anna\",\"comp\":\"PC-1\","
              u"\"ipAddress\":\"127.0.0.1\","
              u"\"lockDate\":\"2023-03-15T12:00:00.000Z\","
              u"\"status\":\"locked\"}]");
    // force appears, ahead of locks, only in the call that passed true; the earlier unlock with
    // false sent locks alone.
    EXPECT_EQ(test::ParamNames(requests[2]), (Names{u"force", u"locks"}));
    EXPECT_TRUE(requests[2].Param(u"force").AsBool());
    for (const TTestRequest& r : requests) EXPECT_EQ(r.tid, 0);
}

// The caller's list must survive a failed exchange, both when the answer lacks its mandatory flag
// and when the server reports an error.
TEST(ClientSessionRecords, LockAnswersWithoutTheirFlagFailAndKeepTheList) {
    TTestProtocolServer server(TTestServerMode::Plain);
    test::AnswerLogin(server);
    // The empty "locks" text would clear the list if it were applied before the missing "locked"
    // flag is noticed.
    server.On(u"/record/lock", [](const TTestRequest&) {
        return TTestAnswer::Success({{u"locks", Variant(u"[]")}});
    });
    server.On(u"/record/unlock", [](const TTestRequest&) {
        return TTestAnswer::Error(u"EServerError", 17, u"record is not locked");
    });
    Ref<TClientSession> session = test::LoggedInSession(server);
    auto locks = Make<TRecordLockInfos>();
    locks->Add()->SetID(u"7");

    EXPECT_EQ(test::MessageRaisedBy([&] { session->RecordsLock(Ref<IRecordLockInfos>(locks)); }),
              u"Mandatory parameter locked is missing");
    // Still 1 although the answer carried an empty list, so the flag has to be read before the
    // list is touched.
    EXPECT_EQ(locks->Count(), 1);
    // For an error answer the raised message is the server's own text, unchanged.
    EXPECT_EQ(
        test::MessageRaisedBy([&] { session->RecordsUnlock(true, Ref<IRecordLockInfos>(locks)); }),
        u"record is not locked");
    ASSERT_EQ(locks->Count(), 1);
    EXPECT_EQ(locks->Get(0)->GetID(), u"7");
}

// AppRun takes no transaction and returns the "result" parameter as text. Unlike the lock flags, a
// missing result is no error and gives an empty string.
TEST(ClientSessionRecords, AppRunSendsNameArgumentsAndWaitAndAnswersTheResultText) {
    TTestProtocolServer server(TTestServerMode::Plain);
    test::AnswerLogin(server);
    int calls = 0;
    // Only the first answer has a result; the second call meets a plain success without one.
    server.On(u"/app/run", [&calls](const TTestRequest&) {
        if (calls++ == 0) return TTestAnswer::Success({{u"result", Variant(u"done: 3")}});
        return TTestAnswer::Success();
    });
    Ref<TClientSession> session = test::LoggedInSession(server);
    EXPECT_EQ(session->AppRun(u"nightly", u"{\"n\":3}", true), u"done: 3");
    EXPECT_EQ(session->AppRun(u"nightly", u"", false), u"");

    const auto requests = test::RequestsAfterLogin(server);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].tid, 0);
    EXPECT_EQ(test::ParamNames(requests[0]), (Names{u"NAME", u"args", u"wait"}));
    EXPECT_EQ(requests[0].Param(u"NAME").AsString(), u"nightly");
    EXPECT_EQ(requests[0].Param(u"args").AsString(), u"{\"n\":3}");
    EXPECT_TRUE(requests[0].Param(u"wait").AsBool());
    EXPECT_EQ(requests[1].Param(u"wait").VarType(), varBoolean);
    EXPECT_FALSE(requests[1].Param(u"wait").AsBool());
}

// Reads the dependencies in both directions and edits one, checking that enumerations travel as
// their integer ordinals.
TEST(ClientSessionRecords, DependenciesSendClassesFieldsAndOrdinals) {
    TTestProtocolServer server(TTestServerMode::Plain);
    test::AnswerLogin(server);
    AnswerSuccess(server, {u"/dataclass/dependency/edit"});
    int calls = 0;
    server.On(u"/dataclass/dependency/read", [&calls](const TTestRequest&) {
        TTestAnswer a = TTestAnswer::Success();
        // The second answer has an attachment of zero bytes, which is a different case from having
        // no attachment at all.
        if (calls++ == 0)
            a.attachments = {test::ResultSetOf({u"REF_CLASS_NAME"}, {u"Customer"})};
        else
            a.attachments = {Bytes()};
        return a;
    });
    Ref<TClientSession> session = test::LoggedInSession(server);
    Ref<IData> set = session->DataClassDependencysRead(nullptr, Invoice(), ClassesDependOnMe);
    EXPECT_EQ(set->GetValueByName(0, u"REF_CLASS_NAME").AsString(), u"Customer");
    Ref<IData> empty = session->DataClassDependencysRead(nullptr, Invoice(), IDependOnClasses);
    // A zero-byte attachment gives a usable set without records, so callers need no null check for
    // an empty result.
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->GetRecordsCount(), 0);
    // The argument order is not the sending order: the label and the JS text come first here but
    // are sent sixth and seventh, after the class and field names and the reference type.
    session->DataClassDependencyEdit(nullptr, u"Customer of", u"customer", Invoice(), u"CUST_ID",
                                     Make<test::TFakeDataClass>(u"Customer", u""), u"ID",
                                     MasterDetailDependency, ClassesDependOnMe, 4);

    const auto requests = test::RequestsAfterLogin(server);
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].path, u"/dataclass/dependency/read");
    EXPECT_EQ(test::ParamNames(requests[0]), (Names{u"CLASS_NAME", u"DEPEND_RELATION"}));
    EXPECT_EQ(requests[0].Param(u"CLASS_NAME").AsString(), u"Invoice");
    // ClassesDependOnMe is sent as 1 and IDependOnClasses as 0. Reordering the enumerators would
    // change these numbers and break the exchange with the server.
    EXPECT_EQ(requests[0].Param(u"DEPEND_RELATION").AsInt32(), 1);
    EXPECT_EQ(requests[1].Param(u"DEPEND_RELATION").AsInt32(), 0);
    const TTestRequest& edit = requests[2];
    EXPECT_EQ(edit.path, u"/dataclass/dependency/edit");
    EXPECT_EQ(test::ParamNames(edit),
              (Names{u"CLASS_NAME", u"FIELD_NAME", u"REF_CLASS_NAME", u"REF_FIELD_NAME",
                     u"REF_TYPE", u"LABEL", u"JS", u"DEPEND_RELATION", u"POS"}));
    EXPECT_EQ(edit.Param(u"CLASS_NAME").AsString(), u"Invoice");
    EXPECT_EQ(edit.Param(u"FIELD_NAME").AsString(), u"CUST_ID");
    EXPECT_EQ(edit.Param(u"REF_CLASS_NAME").AsString(), u"Customer");
    EXPECT_EQ(edit.Param(u"REF_FIELD_NAME").AsString(), u"ID");
    EXPECT_EQ(edit.Param(u"REF_TYPE").AsInt32(), 1);
    EXPECT_EQ(edit.Param(u"LABEL").AsString(), u"Customer of");
    EXPECT_EQ(edit.Param(u"JS").AsString(), u"customer");
    EXPECT_EQ(edit.Param(u"DEPEND_RELATION").AsInt32(), 1);
    EXPECT_EQ(edit.Param(u"POS").AsInt32(), 4);
}

// Null arguments must be caught on the client, with a message that names the method and what it
// lacks.
TEST(ClientSessionRecords, MissingDataClassOrStorageIsRefusedBeforeAnythingIsSent) {
    TTestProtocolServer server(TTestServerMode::Plain);
    test::AnswerLogin(server);
    Ref<TClientSession> session = test::LoggedInSession(server);
    EXPECT_EQ(test::MessageRaisedBy(
                  [&] { session->RecordAdd(nullptr, nullptr, u"R", nullptr, nullptr); }),
              u"TClientSession.RecordAdd needs a data class");
    // With three arguments this is the storage form of RecordRead, so the second null is the
    // storage and the message asks for that, not for a data class.
    EXPECT_EQ(test::MessageRaisedBy([&] { session->RecordRead(nullptr, nullptr, u"R"); }),
              u"TClientSession.RecordRead needs a storage");
    EXPECT_THROW(session->RecordsLock(nullptr), EArgumentException);
    // The refusals must come before any exchange; even one recorded request would mean an
    // incomplete call had reached the server.
    EXPECT_TRUE(test::RequestsAfterLogin(server).empty());
}

}  // namespace
}  // namespace qz

namespace qz {
namespace {

// Non-empty bytes that are not a result set must raise an error, and not be taken as an empty set
// the way a zero-byte attachment is.
TEST(ClientSessionRecords, ABrokenResultSetRaisesTheReadersError) {
    TTestProtocolServer server(TTestServerMode::Plain);
    test::AnswerLogin(server);
    server.On(u"/record/get", [](const TTestRequest&) {
        TTestAnswer a = TTestAnswer::Success();
        a.attachments = {std::string("not a result set")};
        return a;
    });
    Ref<TClientSession> session = test::LoggedInSession(server);
    EXPECT_THROW(session->RecordRead(nullptr, Working(), u"R-1"), Exception);
}

// Several threads share one session: each exchange is whole, so every caller gets the answer to
// its own request.
TEST(ClientSessionRecords, ThreadsSharingTheSessionEachGetTheirOwnRecord) {
    TTestProtocolServer server(TTestServerMode::Plain);
    test::AnswerLogin(server);
    // Echoes the requested ID into the attachment, so an answer handed to the wrong thread shows
    // up as a different ID.
    server.On(u"/record/get", [](const TTestRequest& r) {
        TTestAnswer a = TTestAnswer::Success();
        a.attachments = {test::ResultSetOf({u"ID"}, {r.Param(u"ID").AsString()})};
        return a;
    });
    Ref<TClientSession> session = test::LoggedInSession(server);
    // Atomic because all four threads may add to it. The threads only count, and the expectation
    // is checked once in the main thread.
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop goes on changing it while the thread runs. The
        // rest is captured by reference and outlives the threads, since they are joined in this
        // scope.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 15; ++i) {
                // The IDs are unique across threads: with i below 15, thread 2 uses 200 to 214 and
                // thread 3 uses 300 to 314, so no two callers expect the same answer.
                const String id = Ascii(std::to_string(t * 100 + i));
                Ref<IData> row = session->RecordRead(nullptr, Invoice(), Working(), id);
                if (row->GetValueByName(0, u"ID").AsString() != id) ++mismatches;
            }
        });
    }
    // Joining must precede reading the totals and leaving the scope; destroying a std::thread that
    // is still joinable ends the program.
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(mismatches.load(), 0);
    // 4 threads times 15 reads: no request was lost or sent twice.
    EXPECT_EQ(test::RequestsAfterLogin(server).size(), 60u);
}

}  // namespace
}  // namespace qz
