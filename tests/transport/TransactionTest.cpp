// Transactions of the socket session against the protocol test server: nesting, the session's
// list, failures of the start and end requests, statements with parameter pairs, the storage and
// rights checks, and the query and schema requests made under a transaction.
#include <gtest/gtest.h>

#include "Common/Foundation/Core/BaseError.h"
#include "Common/Foundation/Core/VarUtils.h"
#include "Common/Foundation/Interfaces/IData.h"
#include "Common/Model/Data.h"
#include "Common/Model/Parameters.h"
#include "Communication/ClientSession.h"
#include "Communication/SessionRequest.h"
#include "Communication/Transaction.h"
#include "tests/support/Patience.h"
#include "tests/support/TestProtocolServer.h"
#include "tests/transport/SessionFakes.h"

namespace qz {
namespace test {
QZ_DEFINE_CLASSINFO(TFakeQuery, TObject);
void TFakeQuery::Describe(ClassBuilder<TFakeQuery>& b) {
    // The select requests below write the query object from its published properties, so this line
    // is what makes them carry {"table":"INVOICE"}.
    b.Prop("table", &TFakeQuery::table);
}
}  // namespace test

namespace {

using namespace std::chrono_literals;
using test::TFakeDataClass;
using test::TFakeQuery;
using test::TFakeSchema;
using test::TFakeStorage;
using test::TTestAnswer;
using test::TTestProtocolServer;
using test::TTestRequest;
using test::TTestServerMode;

// Turns a failure into a text that can be compared. When f raises nothing the marker comes back,
// so a missing failure shows as a mismatch in EXPECT_EQ. Exceptions that do not derive from
// Exception pass through.
template <class F>
String MessageOf(F f) {
    try {
        f();
    } catch (const Exception& e) {
        return e.Message();
    }
    return u"(nothing raised)";
}

// An attachment as the server would send it: one column V with one record in binary form. The text
// in it tells a test which of several attachments it got back.
Bytes ResultSetBytes(const String& value) {
    auto data = Make<TData>();
    data->SetFields({u"V"});
    data->SetValue(0, 0, Variant(value));
    TMemoryStream out;
    data->SaveToStream(out, dsfBinary);
    return out.Bytes();
}

// The default of 1 skips the login, which Fixture::Login sends as request 0; a test that has also
// started a transaction passes 2 to skip the start. A value past the end gives an empty list.
std::vector<String> Paths(const std::vector<TTestRequest>& requests, std::size_t from = 1) {
    std::vector<String> paths;
    for (std::size_t i = from; i < requests.size(); ++i) paths.push_back(requests[i].path);
    return paths;
}

// Keeps the order in which the parameters travelled, so comparing with a list checks the order as
// well as the names.
std::vector<String> Names(const TTestRequest& r) {
    std::vector<String> names;
    for (const auto& p : r.params) names.push_back(p.first);
    return names;
}

// A logged-in session on a plain test server whose transaction start hands out 100, 101, ...
// and whose every other handler the test adds.
struct Fixture {
    // Declared before the session so that it is destroyed after it: members go in reverse order.
    TTestProtocolServer server{TTestServerMode::Plain};
    Ref<TClientSession> session;
    std::int64_t nextID = 100;

    // The start handler counts in this very object through its captured pointer, so a Fixture must
    // stay where it was built and not be copied or moved.
    Fixture() {
        server.On(u"/login", [](const TTestRequest&) {
            return TTestAnswer::Success({{u"loginSuccess", Variant(true)}, {u"sid", Variant(3)}});
        });
        server.On(u"/transaction/start", [this](const TTestRequest&) {
            return TTestAnswer::Success(
                {{u"transactionId", Variant(static_cast<long long>(nextID++))}});
        });
        server.On(u"/transaction/commit",
                  [](const TTestRequest&) { return TTestAnswer::Success(); });
        server.On(u"/transaction/rollback",
                  [](const TTestRequest&) { return TTestAnswer::Success(); });
    }
    // A step of its own, so that a test can add handlers, or put its own in place of those above,
    // before the first request travels.
    void Login() {
        TSocketClientConnectionOptions options;
        // Has to agree with the Plain mode the server was built with.
        options.socket.useTls = false;
        options.socket.connectTimeout = test::Patience(30s);
        options.handshakeAnswerTimeout = test::Patience(30s);
        session = Make<TClientSession>(options);
        session->GranteeLogin(u"127.0.0.1:" + Ascii(std::to_string(server.Port())), u"alice", u"p",
                              u"c", u"a");
    }
    // The tests need the class itself, for example for the TransactionQuery functions, and not the
    // interface. The cast is not checked at run time and holds only as long as the session hands
    // out TTransaction objects. The temporary reference keeps the object alive until the new one
    // has taken hold of it.
    Ref<TTransaction> NewTransaction() {
        return Ref<TTransaction>(static_cast<TTransaction*>(session->AcquireTransaction().get()));
    }
};

// ---- nesting -------------------------------------------------------------------------------

TEST(Transaction, OnlyTheOutermostStartAndEndReachTheServer) {
    // Starts and ends are counted as levels. A request goes out when the level rises from 0 to 1
    // and when it falls from 1 to 0; the steps in between stay in the client.
    struct Case {
        const char* steps;  // S start, C commit, R rollback
        std::vector<String> paths;
        std::vector<bool> inTransaction;  // after each step
    };
    // In SSRC the levels run 1, 2, 1, 0. The rollback at level 2 sends nothing and the commit at
    // level 1 travels as a commit, so an inner rollback does not turn the outer end into a
    // rollback. In SSCR it is the last step again that decides, and a rollback is sent.
    const Case cases[] = {
        {"SSCC", {u"/transaction/start", u"/transaction/commit"}, {true, true, true, false}},
        {"SSRC", {u"/transaction/start", u"/transaction/commit"}, {true, true, true, false}},
        {"SSCR", {u"/transaction/start", u"/transaction/rollback"}, {true, true, true, false}},
        {"SR", {u"/transaction/start", u"/transaction/rollback"}, {true, false}},
    };
    for (const Case& c : cases) {
        // A new fixture for each case starts the identifiers at 100 again, which the checks after
        // the loop count on.
        Fixture f;
        f.Login();
        Ref<TTransaction> t = f.NewTransaction();
        EXPECT_FALSE(t->InTransaction());
        // Runs to the terminating zero of the text. inTransaction needs one entry for each letter,
        // as its index is not checked.
        for (std::size_t i = 0; c.steps[i]; ++i) {
            switch (c.steps[i]) {
                case 'S':
                    t->Start();
                    break;
                case 'C':
                    t->Commit();
                    break;
                case 'R':
                    t->Rollback();
                    break;
            }
            EXPECT_EQ(t->InTransaction(), c.inTransaction[i]) << c.steps << " step " << i;
        }
        const auto requests = f.server.Requests();
        EXPECT_EQ(Paths(requests), c.paths) << c.steps;
        // The end request carries the identifier the start answered, and no parameters.
        ASSERT_EQ(requests.size(), 3u);
        // The start itself goes out under 0, because no identifier has been handed out yet.
        EXPECT_EQ(requests[1].tid, 0);
        EXPECT_EQ(requests[2].tid, 100);
        EXPECT_TRUE(requests[2].params.empty());
        EXPECT_EQ(t->ID(), 100);  // kept after the end
    }
}

// The session lists a transaction from its successful start to its successful end. The list is
// fetched once, before the start, and still shows the later changes, so it is a live view and not
// a snapshot.
TEST(Transaction, ANewTransactionIsIdleAndAStartedOneIsListed) {
    Fixture f;
    f.Login();
    Ref<TTransaction> t = f.NewTransaction();
    EXPECT_EQ(t->Name(), u"0");
    EXPECT_EQ(t->ID(), 0);
    Ref<ITransactions> list = f.session->Transactions();
    EXPECT_EQ(list->Count(), 0);
    // An identifier that is not listed gives an empty reference, even 0, which is the ID of the
    // idle transaction. Get, in contrast, raises for an index past the end.
    EXPECT_FALSE(list->GetByID(0));

    t->Start();
    EXPECT_EQ(t->Name(), u"100");
    ASSERT_EQ(list->Count(), 1);
    // The cast gives the address of the ITransaction part of t, so both sides compare the same
    // interface of one object.
    EXPECT_EQ(list->Get(0).get(), static_cast<ITransaction*>(t.get()));
    EXPECT_EQ(list->GetByID(100).get(), static_cast<ITransaction*>(t.get()));
    EXPECT_FALSE(list->GetByID(7));
    EXPECT_THROW(list->Get(1), EArgumentOutOfRange);

    Ref<TTransaction> idle = f.NewTransaction();
    list->Remove(Ref<ITransaction>(idle));  // not listed: nothing changes
    EXPECT_EQ(list->Count(), 1);

    t->Commit();
    EXPECT_EQ(list->Count(), 0);
}

// The identifier outlives the commit and goes along with the next start, both as the request's tid
// and as the parameter transactionId. The answer then replaces it: 0 is sent and 100 comes back,
// then 100 is sent and 101 comes back.
TEST(Transaction, AStartAfterTheEndSendsThePreviousIdentifier) {
    Fixture f;
    f.Login();
    Ref<TTransaction> t = f.NewTransaction();
    t->Start();
    t->Commit();
    t->Start();
    EXPECT_EQ(t->ID(), 101);
    const auto requests = f.server.Requests();
    // Login, start, commit and the second start, which is therefore request 3.
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[1].Param(u"transactionId").AsInt64(), 0);
    EXPECT_EQ(Names(requests[3]), std::vector<String>{u"transactionId"});
    EXPECT_EQ(requests[3].tid, 100);
    EXPECT_EQ(requests[3].Param(u"transactionId").AsInt64(), 100);
}

// A start can fail through an error answer or through a success that lacks the identifier. In both
// cases the level, the ID and the session's list must be as they were before the call.
TEST(Transaction, AFailedStartChangesNothing) {
    const TTestAnswer answers[] = {
        TTestAnswer::Error(u"EServerError", 5, u"no more transactions"),
        TTestAnswer::Success(),  // no "transactionId"
    };
    const String messages[] = {u"no more transactions",
                               u"Mandatory parameter transactionId is missing"};
    for (int i = 0; i < 2; ++i) {
        Fixture f;
        // Copied again into the handler. This variable is declared after the fixture and destroyed
        // before it, so a handler holding a reference would be left with a dead object while the
        // server still runs.
        const TTestAnswer answer = answers[i];
        f.server.On(u"/transaction/start", [answer](const TTestRequest&) { return answer; });
        f.Login();
        Ref<TTransaction> t = f.NewTransaction();
        EXPECT_EQ(MessageOf([&] { t->Start(); }), messages[i]);
        EXPECT_FALSE(t->InTransaction());
        EXPECT_EQ(t->ID(), 0);
        EXPECT_EQ(f.session->Transactions()->Count(), 0);
    }
}

// The level falls to zero even when the server refuses the end, but the entry leaves the list only
// after a success. The transaction is then listed although InTransaction() is false, and the next
// start has to cope with its own entry being there already.
TEST(Transaction, AFailedEndLeavesLevelZeroAndTheEntryListedOnce) {
    Fixture f;
    int commits = 0;
    f.server.On(u"/transaction/commit", [&](const TTestRequest&) {
        // The first commit is refused, and those after it succeed.
        return ++commits == 1 ? TTestAnswer::Error(u"EServerError", 9, u"deadlock")
                              : TTestAnswer::Success();
    });
    f.Login();
    Ref<TTransaction> t = f.NewTransaction();
    t->Start();
    EXPECT_EQ(MessageOf([&] { t->Commit(); }), u"deadlock");
    EXPECT_FALSE(t->InTransaction());
    EXPECT_EQ(f.session->Transactions()->Count(), 1);
    EXPECT_EQ(t->ID(), 100);

    // Starting again must not list it a second time: one commit then leaves the list empty.
    t->Start();
    // The second start was answered with 101, yet it belongs to the same object, so there is still
    // one entry.
    EXPECT_EQ(f.session->Transactions()->Count(), 1);
    t->Commit();
    EXPECT_EQ(f.session->Transactions()->Count(), 0);
}

// An end at level 0 has to raise before it touches the level or the server. If the two calls
// lowered the level to -2, the start after them would bring it to -1 and not to 1, and would not
// count as the outermost one.
TEST(Transaction, AnEndWithoutAStartRaisesAndSendsNothing) {
    Fixture f;
    f.Login();
    Ref<TTransaction> t = f.NewTransaction();
    EXPECT_THROW(t->Commit(), EClientError);
    EXPECT_THROW(t->Rollback(), EClientError);
    EXPECT_FALSE(t->InTransaction());
    t->Start();
    EXPECT_TRUE(t->InTransaction());  // the failed calls did not lower the level
    EXPECT_EQ(Paths(f.server.Requests()), std::vector<String>{u"/transaction/start"});
}

// A transaction does not keep its session alive. Once the session is gone, a start has to raise a
// readable error and leave the level at 0.
TEST(Transaction, ATransactionThatOutlivesItsSessionFailsCleanly) {
    Fixture f;
    f.Login();
    Ref<TTransaction> t = f.NewTransaction();
    f.session.reset();
    EXPECT_EQ(MessageOf([&] { t->Start(); }), u"The session has already been closed.");
    EXPECT_FALSE(t->InTransaction());
}

// A query sends the identifier of the transaction that made it. As the ID is kept after the end,
// the requests here still travel under 100 although the commit has already gone out.
TEST(Transaction, ItsQueriesRunUnderItAndKeepItAlive) {
    Fixture f;
    f.server.On(u"/record/query/insert",
                [](const TTestRequest&) { return TTestAnswer::Success(); });
    f.server.On(u"/record/query/delete",
                [](const TTestRequest&) { return TTestAnswer::Success(); });
    f.server.On(u"/record/query/exists", [](const TTestRequest&) {
        return TTestAnswer::Success({{u"exists", Variant(true)}});
    });
    f.Login();
    Ref<TTransaction> t = f.NewTransaction();
    t->Start();
    t->Commit();  // ID 100 stays
    Ref<IQuery> q = t->Query({Make<TFakeStorage>(u"W1", u"W")}, u"T_INVOICE", u"i", true);
    // Made without arguments, a query has neither storages nor a root data class. That leaves
    // nothing for the storage and rights checks to refuse, so its delete is sent with an empty
    // storage list.
    Ref<IQuery> bare = t->Query();
    EXPECT_TRUE(bare->Storages().empty());
    EXPECT_FALSE(bare->RootDataClass());
    t.reset();  // the queries hold the transaction

    q->InsertData();
    EXPECT_TRUE(q->Exists());
    bare->DeleteData();
    const auto requests = f.server.Requests();
    // Requests 0 to 2 are the login, the start and the commit.
    ASSERT_EQ(Paths(requests, 3),
              (std::vector<String>{u"/record/query/insert", u"/record/query/exists",
                                   u"/record/query/delete"}));
    for (std::size_t i = 3; i < 6; ++i) EXPECT_EQ(requests[i].tid, 100) << i;
    // A change carries the whole query as the text that ToString() gives, under a parameter named
    // after the operation.
    EXPECT_EQ(requests[3].Param(u"insert").AsString(), q->ToString());
    EXPECT_NE(q->ToString().find(u"T_INVOICE"), String::npos);
    EXPECT_EQ(TVarUtils::VariantToStringArray(requests[3].Param(u"storage")),
              std::vector<String>{u"W1"});
    EXPECT_EQ(TVarUtils::VariantToStringArray(requests[5].Param(u"storage")),
              std::vector<String>{});
    // An archive storage is refused before anything is sent.
    Ref<IQuery> archive = f.session->AcquireTransaction()->Query({Make<TFakeStorage>(u"A1", u"A")},
                                                                 u"T_INVOICE", u"i", true);
    EXPECT_EQ(MessageOf([&] { archive->UpdateData(); }),
              u"'A1' is Archive storage. 'Update' operation can be performed only on working "
              u"storage.");
    // Still the login, the start, the commit and the three queries: the refused update added
    // nothing.
    EXPECT_EQ(f.server.Requests().size(), 6u);
}

TEST(Transaction, ItsSchemasRunUnderIt) {
    Fixture f;
    // SCHDATA has two roles: in the request it holds the schema's saved text, in the answer the
    // DDL text that DDL() returns.
    f.server.On(u"/dataclass/schema/ddl", [](const TTestRequest&) {
        return TTestAnswer::Success({{u"SCHDATA", Variant(u"CREATE TABLE T")}});
    });
    f.server.On(u"/dataclass/schema/write",
                [](const TTestRequest&) { return TTestAnswer::Success(); });
    f.Login();
    Ref<TTransaction> t = f.NewTransaction();
    t->Start();
    Ref<ISchema> schema = t->Schema(Ref<IStorage>(Make<TFakeStorage>(u"W1", u"W")),
                                    Ref<IDataClass>(Make<TFakeDataClass>(u"INVOICE", u"")));
    EXPECT_EQ(schema->DDL(), u"CREATE TABLE T");
    schema->Write();
    const auto requests = f.server.Requests();
    // Requests 0 and 1 are the login and the start.
    ASSERT_EQ(Paths(requests, 2),
              (std::vector<String>{u"/dataclass/schema/ddl", u"/dataclass/schema/write"}));
    for (std::size_t i = 2; i < 4; ++i) {
        EXPECT_EQ(requests[i].tid, 100);
        EXPECT_EQ(requests[i].Param(u"SCHSTORAGE").AsString(), u"W1");
        EXPECT_EQ(requests[i].Param(u"SCHCLS").AsString(), u"INVOICE");
        EXPECT_EQ(requests[i].Param(u"SCHDATA").AsString(), schema->SaveToString());
    }
}

// ---- statements ----------------------------------------------------------------------------

TEST(Transaction, StatementsRunUnderTheTransactionAndPairsMakeOneBag) {
    Fixture f;
    // The rows travel as an attachment and the output parameters as JSON text under params, the
    // same name under which the request sends its input parameters.
    f.server.On(u"/record/query/runsql", [](const TTestRequest&) {
        TTestAnswer a = TTestAnswer::Success(
            {{u"params", Variant(u"[{\"name\":\"OUT\",\"value\":1,\"kind\":\"\"}]")}});
        a.attachments = {ResultSetBytes(u"sql")};
        return a;
    });
    f.server.On(u"/record/query/runproc", [](const TTestRequest&) {
        TTestAnswer a = TTestAnswer::Success(
            {{u"params", Variant(u"[{\"name\":\"OUT\",\"value\":2,\"kind\":\"\"}]")}});
        a.attachments = {ResultSetBytes(u"proc")};
        return a;
    });
    f.Login();
    Ref<TTransaction> t = f.NewTransaction();
    t->Start();
    // An archive storage is accepted here because statements skip the check that the insert,
    // update and delete of a query go through.
    const TStorageArray storages = {Make<TFakeStorage>(u"A1", u"A")};  // not checked

    // The bag compares names without regard to case. The pairs P=1, Q=q, p=2 become two
    // parameters: P keeps its place and spelling and takes the later value 2, followed by Q.
    Ref<IData> rows = t->ExecuteSQL(
        storages, u"update x",
        std::vector<TParameterRec>{{u"P", Variant(1)}, {u"Q", Variant(u"q")}, {u"p", Variant(2)}});
    EXPECT_EQ(rows->GetValueByName(0, u"V").AsString(), u"sql");
    auto bag = Make<TParameters>();
    bag->Add(u"IN", Variant(3));
    // The bag is handed over by reference, not copied, which is why OUT can be read from it after
    // the call.
    Ref<IData> proc = t->ExecuteProcedure(storages, u"p_x", Ref<IParameters>(bag));
    EXPECT_EQ(proc->GetValueByName(0, u"V").AsString(), u"proc");
    EXPECT_EQ(bag->Value(u"OUT").AsInt32(), 2);  // output parameters come back in the bag
    t->ExecuteProcedure(storages, u"p_y", std::vector<TParameterRec>{});

    const auto requests = f.server.Requests();
    ASSERT_EQ(Paths(requests),
              (std::vector<String>{u"/transaction/start", u"/record/query/runsql",
                                   u"/record/query/runproc", u"/record/query/runproc"}));
    EXPECT_EQ(requests[2].tid, 100);
    EXPECT_EQ(requests[2].Param(u"sql").AsString(), u"update x");
    EXPECT_EQ(requests[2].Param(u"params").AsString(),
              u"[{\"name\":\"P\",\"value\":2},{\"name\":\"Q\",\"value\":\"q\"}]");
    EXPECT_EQ(TVarUtils::VariantToStringArray(requests[2].Param(u"storage")),
              std::vector<String>{u"A1"});
    EXPECT_EQ(requests[3].tid, 100);
    EXPECT_EQ(requests[3].Param(u"sql").AsString(), u"p_x");
    // Only IN is here: the request was written before the answer added OUT to the bag.
    EXPECT_EQ(requests[3].Param(u"params").AsString(), u"[{\"name\":\"IN\",\"value\":3}]");
    // An empty bag is still given: the parameter travels, its value left out as empty.
    EXPECT_EQ(Names(requests[4]), (std::vector<String>{u"storage", u"sql", u"params"}));
    EXPECT_TRUE(requests[4].Param(u"params").IsEmpty());
}

// ---- storage checks ------------------------------------------------------------------------

TEST(WorkingStorages, TheFirstStorageThatIsNotWorkingIsNamed) {
    // The storages are checked in their order and the first one that is not working ends the check
    // with its name.
    struct Case {
        TStorageArray storages;
        String operation;
        String message;  // empty: passes
    };
    // In the fourth case both storages are refused, and the message names the Backup one because
    // it comes first. Quotes inside a name are doubled, so O'Neil is shown as 'O''Neil' and
    // Up'date as 'Up''date'. The letter Q has no word of its own and appears unchanged. An empty
    // list passes.
    const Case cases[] = {
        {{}, u"Insert", u""},
        {{Make<TFakeStorage>(u"W1", u"W"), Make<TFakeStorage>(u"W2", u"W")}, u"Insert", u""},
        {{Make<TFakeStorage>(u"W1", u"W"), Make<TFakeStorage>(u"A1", u"A")},
         u"Insert",
         u"'A1' is Archive storage. 'Insert' operation can be performed only on working storage."},
        {{Make<TFakeStorage>(u"O'Neil", u"B"), Make<TFakeStorage>(u"A1", u"A")},
         u"Up'date",
         u"'O''Neil' is Backup storage. 'Up''date' operation can be performed only on working "
         u"storage."},
        {{Make<TFakeStorage>(u"X", u"Q")},
         u"Delete",
         u"'X' is Q storage. 'Delete' operation can be performed only on working storage."},
    };
    for (const Case& c : cases) {
        if (c.message.empty()) {
            EXPECT_NO_THROW(CheckWorkingStorages(c.operation, c.storages));
        } else {
            EXPECT_EQ(MessageOf([&] { CheckWorkingStorages(c.operation, c.storages); }), c.message);
        }
    }
    EXPECT_EQ(StorageTypeToStr(u"A"), u"Archive");
    EXPECT_EQ(StorageTypeToStr(u"B"), u"Backup");
    // The working type has no word either and comes back as its letter, just as Q does in the
    // cases above.
    EXPECT_EQ(StorageTypeToStr(u"W"), u"W");
}

// ---- queries -------------------------------------------------------------------------------

TEST(TransactionQuery, SelectsSendTheQueryObjectAndReadTheirSets) {
    // The three selects share one form of request: the query object, the storages and a flag for
    // several sets. They accept an archive storage next to a working one, as reading needs no
    // working storage.
    Fixture f;
    int exists = 0;
    f.server.On(u"/record/query/exists", [&](const TTestRequest&) {
        // The second answer leaves out "exists", which has to be read as false and not as an
        // error.
        return ++exists == 1 ? TTestAnswer::Success({{u"exists", Variant(true)}})
                             : TTestAnswer::Success();
    });
    f.server.On(u"/record/query/select", [](const TTestRequest& r) {
        TTestAnswer a = TTestAnswer::Success();
        // Answers by the flag in the request, so the test fails if ReadData and ReadDataMany mix
        // it up. The empty attachment in the middle stands for a set without content.
        if (r.Param(u"selectMany").AsBool())
            a.attachments = {ResultSetBytes(u"one"), Bytes(), ResultSetBytes(u"three")};
        else
            a.attachments = {ResultSetBytes(u"only")};
        return a;
    });
    f.Login();
    Ref<TTransaction> t = f.NewTransaction();
    t->Start();
    // The text {"q":1} must not turn up in a request. A change would send it, whereas a select
    // writes the object from its published properties, and the different contents tell the two
    // forms apart.
    auto query = Make<TFakeQuery>(
        TStorageArray{Make<TFakeStorage>(u"W1", u"W"), Make<TFakeStorage>(u"A1", u"A")},
        u"{\"q\":1}", nullptr);

    EXPECT_TRUE(TransactionQuery::Exists(*t, *query));
    EXPECT_FALSE(TransactionQuery::Exists(*t, *query));  // no "exists" in the answer
    EXPECT_EQ(TransactionQuery::ReadData(*t, *query)->GetValueByName(0, u"V").AsString(), u"only");
    TDataArray many = TransactionQuery::ReadDataMany(*t, *query);
    ASSERT_EQ(many.size(), 3u);
    EXPECT_EQ(many[0]->GetValueByName(0, u"V").AsString(), u"one");
    // The empty attachment keeps its place as a set without records, so the sets after it do not
    // move up.
    EXPECT_EQ(many[1]->GetRecordsCount(), 0);
    EXPECT_EQ(many[2]->GetValueByName(0, u"V").AsString(), u"three");

    const auto requests = f.server.Requests();
    ASSERT_EQ(requests.size(), 6u);
    // Requests 2 and 3 are the two Exists calls, 4 is ReadData and 5 is ReadDataMany.
    for (std::size_t i = 2; i < 6; ++i) {
        EXPECT_EQ(requests[i].tid, 100) << i;
        EXPECT_EQ(Names(requests[i]), (std::vector<String>{u"select", u"storage", u"selectMany"}));
        // The object itself travels, written in place with its published properties.
        EXPECT_EQ(requests[i].Param(u"select").AsString(), u"{\"table\":\"INVOICE\"}");
        EXPECT_EQ(TVarUtils::VariantToStringArray(requests[i].Param(u"storage")),
                  (std::vector<String>{u"W1", u"A1"}));
    }
    EXPECT_EQ(requests[2].path, u"/record/query/exists");
    EXPECT_FALSE(requests[2].Param(u"selectMany").AsBool());
    EXPECT_FALSE(requests[4].Param(u"selectMany").AsBool());
    EXPECT_TRUE(requests[5].Param(u"selectMany").AsBool());
}

// An answer without an attachment is not the same as one with an empty attachment: ReadData raises
// here, while ReadDataMany above turns the empty one into a set without records.
TEST(TransactionQuery, ReadDataWithoutAnAttachmentFailsInTheReader) {
    Fixture f;
    f.server.On(u"/record/query/select",
                [](const TTestRequest&) { return TTestAnswer::Success(); });
    f.Login();
    Ref<TTransaction> t = f.NewTransaction();
    auto query = Make<TFakeQuery>(TStorageArray{}, u"{}", nullptr);
    EXPECT_THROW(TransactionQuery::ReadData(*t, *query), Exception);
}

// The checks have a fixed order: the right on the root data class, then the storages, then the
// request. Each failing query below gets one step further than the one before, so the message
// shows where it stopped.
TEST(TransactionQuery, ChangesCheckRightsThenStoragesThenSendTheText) {
    struct Case {
        void (*op)(TTransaction&, IQuery&);
        // The letter of the right that the operation asks the data class for.
        const char16_t* right;
        const char16_t* path;
        // The request parameter that carries the query's text. It is in lower case, unlike the
        // word the storage message uses for the same operation.
        const char16_t* key;
        const char16_t* operation;
    };
    const Case cases[] = {
        {TransactionQuery::InsertData, u"c", u"/record/query/insert", u"insert", u"Insert"},
        {TransactionQuery::UpdateData, u"w", u"/record/query/update", u"update", u"Update"},
        {TransactionQuery::DeleteData, u"d", u"/record/query/delete", u"delete", u"Delete"},
    };
    for (const Case& c : cases) {
        Fixture f;
        f.server.On(c.path, [](const TTestRequest&) { return TTestAnswer::Success(); });
        f.Login();
        Ref<TTransaction> t = f.NewTransaction();
        const TStorageArray working = {Make<TFakeStorage>(u"W1", u"W")};
        const TStorageArray mixed = {Make<TFakeStorage>(u"W1", u"W"),
                                     Make<TFakeStorage>(u"A1", u"A")};

        // Without the right: the rights error, even over an archive storage.
        auto denied = Make<TFakeDataClass>(u"INVOICE", u"r");
        // The mixed storages would fail as well, so getting the rights message proves that the
        // rights come first.
        auto q1 = Make<TFakeQuery>(mixed, u"{\"t\":1}", Ref<IDataClass>(denied));
        EXPECT_EQ(MessageOf([&] { c.op(*t, *q1); }),
                  String(u"no right ") + c.right + u" on INVOICE");
        // With it, the storages are checked next.
        auto granted = Make<TFakeDataClass>(u"INVOICE", u"cwd");
        auto q2 = Make<TFakeQuery>(mixed, u"{\"t\":2}", Ref<IDataClass>(granted));
        EXPECT_EQ(MessageOf([&] { c.op(*t, *q2); }),
                  String(u"'A1' is Archive storage. '") + c.operation +
                      u"' operation can be performed only on working storage.");
        EXPECT_TRUE(granted->lastIgnoreUnknown);
        // Without a root data class only the storages are checked.
        auto q3 = Make<TFakeQuery>(mixed, u"{\"t\":3}", nullptr);
        EXPECT_THROW(c.op(*t, *q3), Exception);
        // The one request is the login.
        EXPECT_EQ(f.server.Requests().size(), 1u) << "nothing sent so far";

        // The texts differ in their number, which lets the checks below match each request to its
        // query, with and without a root data class.
        auto q4 = Make<TFakeQuery>(working, u"{\"t\":4}", Ref<IDataClass>(granted));
        c.op(*t, *q4);
        auto q5 = Make<TFakeQuery>(working, u"{\"t\":5}", nullptr);
        c.op(*t, *q5);
        const auto requests = f.server.Requests();
        ASSERT_EQ(requests.size(), 3u);
        EXPECT_EQ(requests[1].path, c.path);
        EXPECT_EQ(Names(requests[1]), (std::vector<String>{c.key, u"storage"}));
        EXPECT_EQ(requests[1].Param(c.key).AsString(), u"{\"t\":4}");
        EXPECT_EQ(requests[2].Param(c.key).AsString(), u"{\"t\":5}");
        EXPECT_EQ(TVarUtils::VariantToStringArray(requests[1].Param(u"storage")),
                  std::vector<String>{u"W1"});
    }
}

// All four results must be in the answer. An empty array counts as present and gives no
// statements, while a missing name raises an error.
TEST(TransactionQuery, ReadSQLsTakesFourMandatoryResults) {
    Fixture f;
    int calls = 0;
    f.server.On(u"/record/query/sqls", [&](const TTestRequest&) {
        // The second answer lacks both the updates and the deletes. The error names sqls_updates,
        // so that one is looked up before sqls_deletes.
        if (++calls == 2)
            return TTestAnswer::Success(
                {{u"sqls_select", Variant(u"select 1")}, {u"sqls_inserts", VarArrayOf({})}});
        return TTestAnswer::Success(
            {{u"sqls_select", Variant(u"select * from T")},
             {u"sqls_inserts", VarArrayOf({Variant(u"insert a"), Variant(u"insert b")})},
             {u"sqls_updates", Variant(u"update a")},
             {u"sqls_deletes", VarArrayOf({})}});
    });
    f.Login();
    Ref<TTransaction> t = f.NewTransaction();
    auto query =
        Make<TFakeQuery>(TStorageArray{Make<TFakeStorage>(u"W1", u"W")}, u"{\"s\":1}", nullptr);
    TSQLs sqls = TransactionQuery::ReadSQLs(*t, *query);
    EXPECT_EQ(sqls.SelectSQL(), u"select * from T");
    EXPECT_EQ(sqls.InsertSQLs(), (std::vector<String>{u"insert a", u"insert b"}));
    // The server sent this one as a plain text and not as an array; it is read as a list of one.
    EXPECT_EQ(sqls.UpdateSQLs(), std::vector<String>{u"update a"});
    EXPECT_TRUE(sqls.DeleteSQLs().empty());
    // The answer holds statement texts alone, so the parameter bags stay empty.
    EXPECT_FALSE(sqls.Select.Params);
    for (const TSQL& s : sqls.Insert) EXPECT_FALSE(s.Params);

    EXPECT_EQ(MessageOf([&] { TransactionQuery::ReadSQLs(*t, *query); }),
              u"Mandatory parameter sqls_updates is missing");
    const auto requests = f.server.Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(Names(requests[1]), (std::vector<String>{u"sqls", u"storage", u"shortSqls"}));
    EXPECT_EQ(requests[1].Param(u"sqls").AsString(), u"{\"s\":1}");
    // ReadSQLs sets this flag itself, as the caller passes nothing for it.
    EXPECT_TRUE(requests[1].Param(u"shortSqls").AsBool());
}

// ---- schemas -------------------------------------------------------------------------------

TEST(TransactionSchema, ReadDDLAndWriteNameStorageAndClass) {
    // Reading a schema sends just the storage and the class. DDL and Write also send the schema's
    // own saved text, here {"mine":1}.
    Fixture f;
    f.server.On(u"/dataclass/schema/read", [](const TTestRequest&) {
        return TTestAnswer::Success({{u"SCHDATA", Variant(u"{\"tables\":[]}")}});
    });
    int ddls = 0;
    f.server.On(u"/dataclass/schema/ddl", [&](const TTestRequest&) {
        // The second answer has no SCHDATA. DDL gives an empty text for it, unlike a start, which
        // raises when its transactionId is missing.
        return ++ddls == 1 ? TTestAnswer::Success({{u"SCHDATA", Variant(u"ALTER TABLE T")}})
                           : TTestAnswer::Success();
    });
    f.server.On(u"/dataclass/schema/write",
                [](const TTestRequest&) { return TTestAnswer::Success(); });
    f.Login();
    Ref<TTransaction> t = f.NewTransaction();
    t->Start();
    auto schema =
        Make<TFakeSchema>(Ref<IStorage>(Make<TFakeStorage>(u"W1", u"W")),
                          Ref<IDataClass>(Make<TFakeDataClass>(u"INVOICE", u"")), u"{\"mine\":1}");
    TransactionSchema::Read(*t, *schema);
    // The fake collects each text it is given to load, so this also proves that Read loads the
    // answer exactly once.
    EXPECT_EQ(schema->loaded, std::vector<String>{u"{\"tables\":[]}"});
    EXPECT_EQ(TransactionSchema::DDL(*t, *schema), u"ALTER TABLE T");
    EXPECT_EQ(TransactionSchema::DDL(*t, *schema), u"");
    TransactionSchema::Write(*t, *schema);

    const auto requests = f.server.Requests();
    ASSERT_EQ(Paths(requests, 2),
              (std::vector<String>{u"/dataclass/schema/read", u"/dataclass/schema/ddl",
                                   u"/dataclass/schema/ddl", u"/dataclass/schema/write"}));
    EXPECT_EQ(Names(requests[2]), (std::vector<String>{u"SCHSTORAGE", u"SCHCLS"}));
    // Requests 3 and 4 are the two DDL calls and 5 is the write; 2 is the read, which has no
    // SCHDATA.
    for (std::size_t i = 3; i < 6; ++i) {
        EXPECT_EQ(Names(requests[i]), (std::vector<String>{u"SCHSTORAGE", u"SCHCLS", u"SCHDATA"}));
        EXPECT_EQ(requests[i].Param(u"SCHDATA").AsString(), u"{\"mine\":1}");
    }
    for (std::size_t i = 2; i < 6; ++i) {
        EXPECT_EQ(requests[i].tid, 100);
        EXPECT_EQ(requests[i].Param(u"SCHSTORAGE").AsString(), u"W1");
        EXPECT_EQ(requests[i].Param(u"SCHCLS").AsString(), u"INVOICE");
    }
}

}  // namespace
}  // namespace qz
