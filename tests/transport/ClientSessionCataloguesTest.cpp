// The socket session's catalogue, grantee, rights, statistics, message and class-definition
// requests against the protocol test server: parameter names, order and values as the server
// reads them, transaction identifiers, uploaded class files, and the reading of results.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <vector>

#include "Common/Foundation/Archive/Compression.h"
#include "Common/Foundation/Core/ByteValueLimit.h"

#include "Common/Foundation/Core/VarUtils.h"
#include "Common/Foundation/Interfaces/IData.h"
#include "Common/Foundation/Interfaces/ITransaction.h"
#include "Common/Model/Attributes.h"
#include "Common/Model/ClassMetadatas.h"
#include "Common/Model/FileTransfer.h"
#include "Common/Model/FileTransferItem.h"
#include "Common/Model/ILoggedUsers.h"
#include "Common/Model/IRecordLockInfos.h"
#include "Common/Model/LoggedUser.h"
#include "Common/Model/Parameters.h"
#include "Common/Model/RecordLockInfo.h"
#include "Common/Model/ServerMessage.h"
#include "Communication/RequestMapping.h"
#include "Communication/SocketRequestIds.h"
#include "Communication/SocketRequestTable.h"
#include "tests/support/TestProtocolServer.h"
#include "tests/transport/LoggedInSession.h"
#include "tests/transport/SessionFakes.h"

namespace qz {
namespace {

using test::OneRecordSet;
using test::ParamNames;
using test::RaisedMessage;
using test::TFakeDataClass;
using test::TLoggedInSession;
using test::TTestAnswer;
using test::TTestRequest;

// A data class that also answers its record identifier.
class TIdentifiedClass : public TFakeDataClass {
  public:
    // The base class keeps the name and this class keeps the identifier, so a test can tell which
    // of the two a request carries.
    TIdentifiedClass(String name, String id) : TFakeDataClass(std::move(name), u""), id_(id) {}
    String GetID() override { return id_; }

  private:
    String id_;
};

// Name and identifier differ, so sending one in place of the other shows up at once. The rights
// requests are expected to carry INVOICE under CLASS, while the metadata and script requests are
// expected to carry C-INV under ID.
Ref<IDataClass> Invoice() {
    return Ref<IDataClass>(Make<TIdentifiedClass>(u"INVOICE", u"C-INV"));
}

// The set becomes attachment 0 of a plain success answer, which is where the list requests look
// for their records. Answers that carry named values use TTestAnswer::Success with parameters
// instead.
TTestAnswer WithSet(Bytes set) {
    TTestAnswer a = TTestAnswer::Success();
    a.attachments = {std::move(set)};
    return a;
}

// Streams arrive as byte arrays inside a variant, so they are unpacked before they are compared.
// Parameters that travel as text are read with AsString instead.
Bytes BytesOf(const Variant& v) {
    return TVarUtils::VariantArrayToBytes(v);
}

// One operation, the path it goes to and the parameters the server must read, in order.
struct Sent {
    // The case tables fill this struct by position, so a change in the order of its fields has to
    // be made in every table as well.
    const char16_t* label;
    std::function<void(TClientSession&)> call;
    const char16_t* path;
    // A vector of pairs and not a map, because ExpectSent compares by index and the order on the
    // wire is part of what is checked.
    std::vector<std::pair<String, Variant>> params;
};

// Runs one case against a session of its own, so Last() can only be the request of this case. The
// answer has to be registered before the call is made. A bare success is enough here because the
// calls listed in the Sent tables read nothing back from it.
void ExpectSent(const Sent& c) {
    TLoggedInSession s;
    s.Answer(c.path, TTestAnswer::Success());
    c.call(*s.session);
    const TTestRequest r = s.Last();
    const std::string label = StringToUtf8(c.label);
    EXPECT_EQ(r.path, c.path) << label;
    // None of the calls in the Sent tables takes a transaction, so each must go out with the
    // identifier 0.
    EXPECT_EQ(r.tid, 0) << label;
    // The sizes must agree before the loop indexes both lists. A fatal assertion leaves only this
    // function, so the calling test still goes on to its next case.
    ASSERT_EQ(r.params.size(), c.params.size()) << label;
    for (std::size_t i = 0; i < c.params.size(); ++i) {
        EXPECT_EQ(r.params[i].first, c.params[i].first) << label;
        // Values are compared as text, which does not tell the number 2 from the text "2". Where
        // the type matters a test of its own checks it, as GranteeFlagsTravelAsBooleans does for
        // ENABLED.
        EXPECT_EQ(V2Str(r.params[i].second), V2Str(c.params[i].second))
            << label << " " << StringToUtf8(c.params[i].first);
    }
}

// ---- generators ----------------------------------------------------------------------------

TEST(ClientSessionCatalogues, GeneratorRequestsSendTheirParametersInOrder) {
    // The edit case uses an empty code, a negative start and an increment of 0. All three must
    // arrive as given, since a parameter dropped for being empty or zero would change the count
    // that ExpectSent checks.
    const Sent cases[] = {
        {u"add",
         [](TClientSession& s) { s.GeneratorAdd(u"G-1", u"INVNO", u"INV-", 1000, 5); },
         u"/generator/add",
         {{u"ID", u"G-1"},
          {u"NAME", u"INVNO"},
          {u"CODE", u"INV-"},
          {u"STARTWITH", 1000},
          {u"INCREMENTBY", 5}}},
        {u"edit",
         [](TClientSession& s) { s.GeneratorEdit(u"G-1", u"INVNO", u"", -7, 0); },
         u"/generator/edit",
         {{u"ID", u"G-1"},
          {u"NAME", u"INVNO"},
          {u"CODE", u""},
          {u"STARTWITH", -7},
          {u"INCREMENTBY", 0}}},
        {u"delete",
         [](TClientSession& s) { s.GeneratorDelete(u"G-1", u"INVNO"); },
         u"/generator/delete",
         {{u"ID", u"G-1"}, {u"NAME", u"INVNO"}}},
    };
    for (const Sent& c : cases) ExpectSent(c);
}

// The server may answer a number or a text, and the caller must get the same kind back. The text
// form alone could not show this, as a number 41 and a text "41" read alike, so IsText is compared
// as well.
TEST(ClientSessionCatalogues, NextValueKeepsTheTypeItArrivedIn) {
    const Variant values[] = {Variant(41), Variant(u"INV-0041"), Variant(2.5)};
    for (const Variant& value : values) {
        TLoggedInSession s;
        s.Answer(u"/generator/next", TTestAnswer::Success({{u"VALUE", value}}));
        const Variant next = s.session->GeneratorNextValue(u"INVNO");
        EXPECT_EQ(next.IsText(), value.IsText());
        EXPECT_EQ(V2Str(next), V2Str(value));
        const TTestRequest r = s.Last();
        EXPECT_EQ(r.path, u"/generator/next");
        EXPECT_EQ(ParamNames(r), std::vector<String>{u"NAME"});
        EXPECT_EQ(r.Param(u"NAME").AsString(), u"INVNO");
    }
    TLoggedInSession s;
    // A success answer without VALUE is an error for the caller and not an empty value. The
    // message names the parameter that was expected.
    s.Answer(u"/generator/next", TTestAnswer::Success());
    EXPECT_EQ(RaisedMessage([&] { s.session->GeneratorNextValue(u"INVNO"); }),
              u"Mandatory parameter VALUE is missing");
}

// ---- result sets ---------------------------------------------------------------------------

TEST(ClientSessionCatalogues, ListsAreReadFromTheFirstAttachmentOrEmpty) {
    // Expected values are plain strings here, and the check below turns what the server read into
    // text first, so the number 2 passed to GranteesRead is matched against "2".
    struct Case {
        const char16_t* path;
        std::function<Ref<IData>(TClientSession&)> call;
        std::vector<std::pair<String, String>> params;
    };
    // The path /grantee/read appears twice: called without an argument the request has no
    // parameters at all, called with 2 it has TYP. An empty DSDN, on the other hand, is still
    // sent.
    const Case cases[] = {
        {u"/generator/read", [](TClientSession& s) { return s.GeneratorsRead(); }, {}},
        {u"/grantee/read", [](TClientSession& s) { return s.GranteesRead(); }, {}},
        {u"/grantee/read", [](TClientSession& s) { return s.GranteesRead(2); }, {{u"TYP", u"2"}}},
        {u"/grantee/members",
         [](TClientSession& s) { return s.GranteeMembersRead(u"G-7", u"cn=staff"); },
         {{u"ID", u"G-7"}, {u"DSDN", u"cn=staff"}}},
        {u"/grantee/memberof",
         [](TClientSession& s) { return s.GranteeMemberOfRead(u"U-1", u""); },
         {{u"ID", u"U-1"}, {u"DSDN", u""}}},
    };
    for (const Case& c : cases) {
        const std::string label = StringToUtf8(c.path);
        // Each request runs twice, once with a one-record set attached and once with no
        // attachment. The second run must still give a set, with 0 records and not a null
        // reference, so callers can read the count without a check.
        for (bool empty : {false, true}) {
            TLoggedInSession s;
            s.Answer(c.path, empty ? TTestAnswer::Success()
                                   : WithSet(OneRecordSet({u"ID", u"NAME"}, {u"X-1", u"one"})));
            Ref<IData> set = c.call(*s.session);
            ASSERT_TRUE(set) << label;
            EXPECT_EQ(set->GetRecordsCount(), empty ? 0 : 1) << label;
            // Record 0 exists only when a set was attached, so the value is read only in that run.
            if (!empty) {
                EXPECT_EQ(set->GetValueByName(0, u"NAME").AsString(), u"one");
            }
            const TTestRequest r = s.Last();
            EXPECT_EQ(r.path, c.path);
            EXPECT_EQ(r.tid, 0);
            ASSERT_EQ(r.params.size(), c.params.size()) << label;
            for (std::size_t i = 0; i < c.params.size(); ++i) {
                EXPECT_EQ(r.params[i].first, c.params[i].first) << label;
                EXPECT_EQ(V2Str(r.params[i].second), c.params[i].second) << label;
            }
        }
    }
}

// ---- grantees ------------------------------------------------------------------------------

TEST(ClientSessionCatalogues, GranteeRequestsSendTheirParametersInOrder) {
    // Add and edit carry the same eleven parameters in the same order. The password cases pass the
    // new value before the old one, and both must reach the server exactly as the caller gave
    // them.
    const Sent cases[] = {
        {u"add",
         [](TClientSession& s) {
             // Nearly every argument has a different value, so two swapped neighbours would show
             // up as a wrong value under a name.
             s.GranteeAdd(u"U-1", u"anna", u"Anna", u"cn=anna", true, 1, u"Accounts", u"Clerk",
                          u"Ms", u"anna@q.test", 30);
         },
         u"/grantee/add",
         {{u"ID", u"U-1"},
          {u"NAME", u"anna"},
          {u"LABEL", u"Anna"},
          {u"DSDN", u"cn=anna"},
          {u"ENABLED", true},
          {u"TYP", 1},
          {u"DESCRIPTION", u"Accounts"},
          {u"OCCUPATION", u"Clerk"},
          {u"TITLE", u"Ms"},
          {u"EMAIL", u"anna@q.test"},
          {u"LOCKPER", 30}}},
        {u"edit, disabled group without locking period",
         [](TClientSession& s) {
             // Empty texts, a false flag and a locking period of 0 are values like any other: the
             // request still has all eleven parameters.
             s.GranteeEdit(u"G-2", u"staff", u"", u"", false, 2, u"", u"", u"", u"", 0);
         },
         u"/grantee/edit",
         {{u"ID", u"G-2"},
          {u"NAME", u"staff"},
          {u"LABEL", u""},
          {u"DSDN", u""},
          {u"ENABLED", false},
          {u"TYP", 2},
          {u"DESCRIPTION", u""},
          {u"OCCUPATION", u""},
          {u"TITLE", u""},
          {u"EMAIL", u""},
          {u"LOCKPER", 0}}},
        {u"delete",
         [](TClientSession& s) { s.GranteeDelete(u"U-1"); },
         u"/grantee/delete",
         {{u"ID", u"U-1"}}},
        {u"relation add",
         [](TClientSession& s) { s.GranteeRelationAdd(u"U-1", u"G-2"); },
         u"/grantee/relation/add",
         {{u"GRANTEE", u"U-1"}, {u"GRANTEE_PARENT", u"G-2"}}},
        {u"relation delete",
         [](TClientSession& s) { s.GranteeRelationDelete(u"U-1", u"G-2"); },
         u"/grantee/relation/delete",
         {{u"GRANTEE", u"U-1"}, {u"GRANTEE_PARENT", u"G-2"}}},
        {u"change password",
         [](TClientSession& s) { s.GranteeChangePassword(u"U-1", u"c1pher==", u"0ld=="); },
         u"/grantee/password/change",
         {{u"ID", u"U-1"}, {u"PWD", u"c1pher=="}, {u"OLD_PWD", u"0ld=="}}},
        {u"reset password",
         [](TClientSession& s) { s.GranteeResetPassword(u"U-1", u"c1pher=="); },
         u"/grantee/password/reset",
         {{u"ID", u"U-1"}, {u"PWD", u"c1pher=="}}},
        {u"language",
         [](TClientSession& s) { s.GranteeChangeLanguage(u"U-1", u"de"); },
         u"/grantee/language/change",
         {{u"ID", u"U-1"}, {u"LANG", u"de"}}},
    };
    for (const Sent& c : cases) ExpectSent(c);
}

// ExpectSent sees only the text of a value, so the type of ENABLED is checked here on the variant
// itself. The flag is false, which also shows that a false value is sent and not left out.
TEST(ClientSessionCatalogues, GranteeFlagsTravelAsBooleans) {
    TLoggedInSession s;
    s.Answer(u"/grantee/add", TTestAnswer::Success());
    s.session->GranteeAdd(u"U", u"n", u"l", u"d", false, 1, u"", u"", u"", u"", 0);
    const TTestRequest r = s.Last();
    EXPECT_EQ(r.Param(u"ENABLED").BaseType(), varBoolean);
    EXPECT_FALSE(r.Param(u"ENABLED").AsBool());
    EXPECT_EQ(r.Param(u"LOCKPER").AsInt32(), 0);
}

// ---- rights --------------------------------------------------------------------------------

TEST(ClientSessionCatalogues, RightsNameTheClassAndTheObject) {
    // Rights requests identify the class by its name, INVOICE, and not by its identifier. The
    // revoke case has an empty ACL, which is sent as an empty parameter and not skipped.
    const Sent cases[] = {
        {u"grant",
         [](TClientSession& s) { s.RightsOnObjectGrant(Invoice(), u"42", u"U-1", "RW"); },
         u"/right/grant",
         {{u"CLASS", u"INVOICE"}, {u"ID", u"42"}, {u"GRANTEE", u"U-1"}, {u"ACL", u"RW"}}},
        {u"revoke",
         [](TClientSession& s) { s.RightsOnObjectRevoke(Invoice(), u"42", u"G-2", ""); },
         u"/right/revoke",
         {{u"CLASS", u"INVOICE"}, {u"ID", u"42"}, {u"GRANTEE", u"G-2"}, {u"ACL", u""}}},
    };
    for (const Sent& c : cases) ExpectSent(c);

    TLoggedInSession s;
    // Counts the reads so that one handler can give two answers: the first with the rights text,
    // the later ones a success with nothing in it.
    int calls = 0;
    s.server.On(u"/right/read", [&](const TTestRequest&) {
        return ++calls == 1 ? TTestAnswer::Success({{u"RIGHS", Variant(u"U-1:RW;G-2:R")}})
                            : TTestAnswer::Success();
    });
    // The key is RIGHS in the answer and in the error text alike. The session looks it up by
    // exactly this spelling, so server and client have to agree on it.
    EXPECT_EQ(s.session->RightsOnObjectRead(Invoice(), u"42"), u"U-1:RW;G-2:R");
    EXPECT_EQ(RaisedMessage([&] { s.session->RightsOnObjectRead(Invoice(), u"42"); }),
              u"Mandatory parameter RIGHS is missing");
    // Two requests are listed although the second call raised: the error comes from reading the
    // answer, after the request has already gone out.
    const auto requests = s.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].path, u"/right/read");
    EXPECT_EQ(ParamNames(requests[0]), (std::vector<String>{u"CLASS", u"ID"}));
    EXPECT_EQ(requests[0].Param(u"CLASS").AsString(), u"INVOICE");
    EXPECT_EQ(requests[0].Param(u"ID").AsString(), u"42");
}

// The argument is checked before anything is sent, and the message names the method that refused.
// One session serves all the cases, so the single check at the end covers every one of them.
TEST(ClientSessionCatalogues, AMissingArgumentIsNamedAndNothingIsSent) {
    struct Case {
        std::function<void(TClientSession&)> call;
        String message;
    };
    // In the two DataClass cases the first null is the transaction, which may be absent, as other
    // tests here show. It is the second null, the class, that raises.
    const Case cases[] = {
        {[](TClientSession& s) { s.RightsOnObjectRead(nullptr, u"1"); },
         u"TClientSession.RightsOnObjectRead needs a data class"},
        {[](TClientSession& s) { s.RightsOnObjectGrant(nullptr, u"1", u"U", "R"); },
         u"TClientSession.RightsOnObjectGrant needs a data class"},
        {[](TClientSession& s) { s.RightsOnObjectRevoke(nullptr, u"1", u"U", "R"); },
         u"TClientSession.RightsOnObjectRevoke needs a data class"},
        {[](TClientSession& s) { s.DataClassSetMetadata(nullptr, nullptr, u"", u"", u""); },
         u"TClientSession.DataClassSetMetadata needs a data class"},
        {[](TClientSession& s) { s.DataClassSaveScript(nullptr, nullptr, nullptr); },
         u"TClientSession.DataClassSaveScript needs a data class"},
        {[](TClientSession& s) { s.PostServerMessage(u"anna", u"pc", nullptr); },
         u"TClientSession.PostServerMessage needs a message"},
    };
    TLoggedInSession s;
    for (const Case& c : cases) {
        // The exception is caught by type, since the text alone would not show that it is an
        // EArgumentException. An exception of another kind leaves the loop and fails the test.
        try {
            c.call(*s.session);
            // Records a failure without leaving the test, so the remaining cases still run.
            ADD_FAILURE() << "nothing raised for " << StringToUtf8(c.message);
        } catch (const EArgumentException& e) {
            EXPECT_EQ(e.Message(), c.message);
        }
    }
    EXPECT_TRUE(s.Requests().empty());
}

// ---- saved searches ------------------------------------------------------------------------

TEST(ClientSessionCatalogues, SavedSearchesHaveNoPathAndFailBeforeSending) {
    // The lambdas below hold these by reference, so both must outlive the loop that makes the
    // calls.
    TMemoryStream queries(std::string("<queries/>"));
    auto attributes = Make<TParameters>();
    const std::function<void(TClientSession&)> calls[] = {
        [](TClientSession& s) { s.SearchesRead(u"U-1"); },
        [&](TClientSession& s) { s.SearchAdd(u"S-1", Ref<IParameters>(attributes), &queries); },
        [&](TClientSession& s) { s.SearchEdit(u"S-1", Ref<IParameters>(attributes), &queries); },
        [](TClientSession& s) { s.SearchDelete(u"S-1"); },
        [&](TClientSession& s) { s.SearchGetDefinition(u"S-1", &queries); },
        [&](TClientSession& s) { s.SearchSetDefinition(u"S-1", &queries); },
    };
    // Only /generator/read gets an answer. It serves as the follow-up request after each failed
    // call.
    TLoggedInSession s;
    s.Answer(u"/generator/read", TTestAnswer::Success());
    for (const auto& call : calls) {
        // The text is matched letter for letter, so the spelling here has to stay the same as the
        // one the session raises.
        EXPECT_EQ(RaisedMessage([&] { call(*s.session); }), u"Unrecoginzed TSocketRequest.Request");
        // The request lock was let go: the next request goes through.
        EXPECT_TRUE(s.session->GeneratorsRead());
    }
    // Six calls fail and each is followed by one good read, which makes exactly six requests, all
    // to one path. A search request that slipped out would break both checks.
    for (const TTestRequest& r : s.Requests()) EXPECT_EQ(r.path, u"/generator/read");
    EXPECT_EQ(s.Requests().size(), 6u);
}

// A server whose request table has a path for reading a saved search's definition: the
// definition that comes back is inflated into the caller's stream, as much of it as a byte value
// may hold. A small zlib stream that expands past that is refused, naming the search, as soon as
// its output would pass the bound, and the caller's stream keeps what it had.
TEST(ClientSessionCatalogues, ASearchDefinitionIsInflatedWithinTheBoundOfAByteValue) {
    // The mapping is set through a static call and would stay changed for the tests that follow,
    // so a destructor puts it back even when an exception ends this test. Locals are destroyed in
    // reverse order, so the session declared further down is gone before the table is restored.
    struct RestoreTable {
        ~RestoreTable() { TRequestMapping::InitMappings(SocketRequestTable()); }
    } restoreTable;
    // Starts from the full table and adds one pair, so all other requests keep their paths while
    // the definition request gains one.
    std::vector<TRequestPair> table = SocketRequestTable();
    table.push_back({rqSearchGetDefinition, u"/search/definition/read"});
    TRequestMapping::InitMappings(table);
    // The byte limit is also set by a free function and outlasts the test, so it is undone in the
    // same way as the table.
    struct RestoreLimit {
        ~RestoreLimit() { SetByteValueLimit(-1); }
    } restoreLimit;
    // 1024 * 1024 is 1048576, the number that the expected error texts below contain.
    SetByteValueLimit(1024 * 1024);

    // zlib streams of `size` bytes of "q", compressed without holding them.
    const auto compressedRun = [](std::int64_t size) {
        // Collects only the compressed output. The input is made piece by piece on demand, so even
        // the 64 MiB row never exists in memory in its expanded form here.
        Bytes out;
        std::int64_t left = size;
        CompressStream(
            [&left](char* buffer, std::size_t want) {
                // Hands out the smaller of what is left and what was asked for. With a size of 10
                // and a larger buffer the first call gives 10 and leaves 0, and the next gives 0,
                // which marks the end of the input. The comparison is made in 64 bits so that
                // neither side is cut short.
                const auto n = static_cast<std::size_t>(
                    std::min<std::int64_t>(left, static_cast<std::int64_t>(want)));
                std::memset(buffer, 'q', n);
                left -= static_cast<std::int64_t>(n);
                return n;
            },
            [&out](const char* data, std::size_t n) { out.append(data, n); });
        return out;
    };
    // An empty error marks a row that must be read. For refused rows the expanded size is not
    // looked at and stays 0. The bound itself is allowed: 1048576 bytes pass and 1048577 are
    // refused.
    const struct {
        const char* name;
        Bytes definition;  // as the server keeps it
        std::int64_t expanded;
        const char* error;  // "" when read
    } rows[] = {
        {"Small", compressedRun(10), 10, ""},
        {"AtTheBound", compressedRun(1024 * 1024), 1024 * 1024, ""},
        {"OneByteOver", compressedRun(1024 * 1024 + 1), 0,
         "The definition of the search 'S-1' expands to more than 1048576 bytes"},
        // 64 MiB from under 512 KiB.
        {"Bomb", compressedRun(64 * 1024 * 1024), 0,
         "The definition of the search 'S-1' expands to more than 1048576 bytes"},
    };
    TLoggedInSession s;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Each compressed definition is less than half the limit, so a refusal can only come from
        // the expanded size and not from the size of what was received.
        EXPECT_LT(row.definition.size(), 512u * 1024);
        // The same session serves all rows, and each row replaces the answer for the path. The
        // last row follows a refused one, so it also shows that a refusal leaves the session
        // usable.
        s.Answer(u"/search/definition/read",
                 TTestAnswer::Success(
                     {{u"DEFINITION", TVarUtils::BytesToVariantArray(row.definition)}}));
        // The stream already holds 6 bytes and stands at its end, which lets the checks tell
        // appending from overwriting and shows whether a refused definition left anything behind.
        TMemoryStream queries(std::string("before"));
        queries.Position(queries.Size());
        try {
            s.session->SearchGetDefinition(u"S-1", &queries);
            // Reached only when nothing was raised, so a row that should have been refused fails
            // here because its error is not empty.
            EXPECT_STREQ(row.error, "");
            // After a successful read the stream is back at its start, while the definition has
            // been added behind the old content: for the Small row the size is 6 + 10 = 16.
            EXPECT_EQ(queries.Position(), 0);
            EXPECT_EQ(queries.Size(), 6 + row.expanded);
            // Compared as a plain condition, so that a mismatch does not print a megabyte of text.
            EXPECT_TRUE(queries.Bytes() == "before" + std::string(row.expanded, 'q'));
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), Ascii(row.error));
            EXPECT_EQ(e.ClassName(), u"EByteValueTooLarge");
            EXPECT_EQ(queries.Size(), 6);  // nothing kept
            EXPECT_TRUE(queries.Bytes() == "before");
        }
    }
}

// ---- statistics and messages ---------------------------------------------------------------

TEST(ClientSessionCatalogues, LockedRecordsAndLoggedUsersAreReadFromTheirTexts) {
    TLoggedInSession s;
    // Both statistics come back as JSON text in a named parameter and not as an attached set. The
    // second lock has only a class and an identifier, and must still be read as an entry of its
    // own.
    s.Answer(
        u"/stats/lockedrecords",
        TTestAnswer::Success(
            {{u"lockedRecords",
              Variant(u"[{\"cls\":\"Invoice\",\"id\":\"42\",\"user\":\"anna\",\"comp\":\"PC-1\","
                      u"\"status\":\"locked\"},{\"cls\":\"Order\",\"id\":\"7\"}]")}}));
    s.Answer(u"/stats/loggedusers",
             TTestAnswer::Success({{u"loggedUsers", Variant(u"[{\"sid\":12,\"userName\":\"anna\","
                                                            u"\"computer\":\"PC-1\"}]")}}));
    Ref<IRecordLockInfos> locks = s.session->GetLockedRecords();
    ASSERT_TRUE(locks);
    ASSERT_EQ(locks->Count(), 2);
    EXPECT_EQ(locks->Get(0)->GetCls(), u"Invoice");
    EXPECT_EQ(locks->Get(0)->GetID(), u"42");
    EXPECT_EQ(locks->Get(1)->GetID(), u"7");
    Ref<ILoggedUsers> users = s.session->GetLoggedUsers();
    ASSERT_TRUE(users);
    ASSERT_EQ(users->Count(), 1);
    EXPECT_EQ(users->Get(0)->GetUserName(), u"anna");
    const auto requests = s.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].path, u"/stats/lockedrecords");
    EXPECT_EQ(requests[1].path, u"/stats/loggedusers");
    EXPECT_TRUE(requests[0].params.empty());
    EXPECT_TRUE(requests[1].params.empty());

    // Unlike the lists read from attachments, a missing text is an error and not an empty list.
    TLoggedInSession bare;
    bare.Answer(u"/stats/lockedrecords", TTestAnswer::Success());
    bare.Answer(u"/stats/loggedusers", TTestAnswer::Success());
    EXPECT_EQ(RaisedMessage([&] { bare.session->GetLockedRecords(); }),
              u"Mandatory parameter lockedRecords is missing");
    EXPECT_EQ(RaisedMessage([&] { bare.session->GetLoggedUsers(); }),
              u"Mandatory parameter loggedUsers is missing");
}

// The message object is turned into one JSON text holding its type and its wording. The type
// kUserNotification appears there as the number 100002, so a change to that constant changes what
// is sent.
TEST(ClientSessionCatalogues, AServerMessageTravelsAsItsOwnText) {
    TLoggedInSession s;
    s.Answer(u"/message", TTestAnswer::Success());
    auto message = Make<TServerMessage>(TServerMessage::kUserNotification, u"lunch?");
    s.session->PostServerMessage(u"anna", u"PC-1", Ref<IServerMessage>(message));
    const TTestRequest r = s.Last();
    EXPECT_EQ(r.path, u"/message");
    EXPECT_EQ(ParamNames(r), (std::vector<String>{u"user", u"host", u"message"}));
    EXPECT_EQ(r.Param(u"user").AsString(), u"anna");
    EXPECT_EQ(r.Param(u"host").AsString(), u"PC-1");
    EXPECT_TRUE(r.Param(u"message").IsText());
    EXPECT_EQ(r.Param(u"message").AsString(), u"{\"_type\":100002,\"_message\":\"lunch?\"}");
}

// ---- class definitions ---------------------------------------------------------------------

struct ClassFiles {
    std::string dir = ::testing::TempDir();
    std::string Write(const std::string& name, const std::string& bytes) {
        const std::string path = dir + "qz_classfile_" + name;
        // The stream is a temporary that is closed at the end of this statement, so the bytes are
        // on disk before the path is handed to the session. Binary mode keeps them unchanged.
        // Writing the same name again replaces the file, so each test uses names of its own.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
};

Ref<TFileTransfer> Manifest() {
    return Make<TFileTransfer>();
}

// Only identifier, action and path vary; the file name is the identifier plus ".txt". The fields
// left empty or 0 do not appear in the manifest text that is sent. A successful upload refills the
// list from the server's answer, so read entries through the list afterwards and not through the
// pointer returned here.
TFileTransferItem* AddItem(TFileTransfer& list, const String& id, const String& action,
                           const String& path) {
    return list.AddFile(id, id + u".txt", u"", u"", 0, 0, u"", 0, 0, action, path, {}, u"", u"");
}

// Follows one edit from the caller's objects to the server and back, with a transaction, all parts
// but the script, and a manifest whose three entries each treat content differently.
TEST(ClientSessionClassDefinitions, EditSendsEveryPartAndOnlyTheFilesThatCarryContent) {
    ClassFiles files;
    const std::string third = files.Write("third", "third file bytes");
    auto manifest = Manifest();
    // A delete sends no content even though it has a path, and this path is not expected to exist.
    // The second entry is an update with an empty path, which has nothing to send either. Only the
    // third is uploaded.
    TFileTransferItem* first = AddItem(*manifest, u"F1", u"delete", u"/nowhere/first");
    TFileTransferItem* second = AddItem(*manifest, u"F2", u"update", u"");
    TFileTransferItem* last = AddItem(*manifest, u"F3", u"insert", Utf8ToString(third));

    TLoggedInSession s;
    // The number 55 given here must come back as the transaction identifier of the edit request.
    s.server.On(u"/transaction/start", [](const TTestRequest&) {
        return TTestAnswer::Success({{u"transactionId", Variant(55)}});
    });
    String sentFiles;
    std::vector<std::int32_t> indicesWhenSent;
    // The answer lists only F3, now with an archive identifier and a build number, so the checks
    // can tell the server's manifest from the caller's.
    s.server.On(u"/dataclass/edit", [&](const TTestRequest&) {
        return TTestAnswer::Success(
            {{u"files", Variant(u"[{\"fileID\":\"F3\",\"archiveID\":\"A9\",\"build\":2,"
                                u"\"action\":\"insert\"}]")}});
    });
    // The transaction has to be started before the edit, because its identifier comes from the
    // server's answer. Acquiring and starting it account for one request together.
    Ref<ITransaction> transaction = s.session->AcquireTransaction();
    transaction->Start();

    auto attributes = Make<TParameters>();
    attributes->Add(u"NAME", Variant(u"INVOICE"));
    auto changeLog = Make<TLogAttributes>();
    changeLog->SetLogID(u"L-1");
    TMemoryStream definition(std::string("<class/>"));
    TMemoryStream layout(std::string("layout();"));
    definition.Position(3);  // read from the first byte whatever the position

    // The null after the layout is the script and the flag near the end is unlock. The attributes
    // travel as "fields" and the change log as "changedFields".
    s.session->DataClassEdit(transaction, u"C-INV", u"V-3", Ref<IParameters>(attributes),
                             &definition, &layout, nullptr, Ref<IFileTransfer>(manifest), true,
                             Ref<ILogAttributes>(changeLog));

    const auto requests = s.Requests();
    ASSERT_EQ(requests.size(), 2u);
    // Request 0 is the start of the transaction, so the edit is request 1.
    const TTestRequest& r = requests[1];
    EXPECT_EQ(r.path, u"/dataclass/edit");
    EXPECT_EQ(r.tid, 55);
    // The order on the wire differs from the order of the arguments: unlock is passed next to last
    // but sent second, and the manifest comes at the very end.
    EXPECT_EQ(ParamNames(r),
              (std::vector<String>{u"ID", u"unlock", u"fields", u"VER", u"definition", u"layout",
                                   u"SCRIPT", u"changedFields", u"files"}));
    EXPECT_EQ(r.Param(u"ID").AsString(), u"C-INV");
    EXPECT_TRUE(r.Param(u"unlock").AsBool());
    EXPECT_NE(V2Str(r.Param(u"fields")).find(u"\"INVOICE\""), String::npos);
    EXPECT_EQ(r.Param(u"VER").AsString(), u"V-3");
    EXPECT_EQ(BytesOf(r.Param(u"definition")), "<class/>");
    EXPECT_EQ(BytesOf(r.Param(u"layout")), "layout();");
    // The script was null, yet SCRIPT is listed among the names above and simply holds no bytes.
    EXPECT_TRUE(BytesOf(r.Param(u"SCRIPT")).empty());
    EXPECT_NE(V2Str(r.Param(u"changedFields")).find(u"\"logID\":\"L-1\""), String::npos);
    // The manifest as one quoted string, the third entry pointing at attachment 0.
    ASSERT_TRUE(r.Param(u"files").IsText());
    EXPECT_EQ(r.Param(u"files").AsString(),
              u"[{\"fileID\":\"F1\",\"fileName\":\"F1.txt\",\"action\":\"delete\"},"
              u"{\"fileID\":\"F2\",\"fileName\":\"F2.txt\",\"action\":\"update\"},"
              u"{\"fileID\":\"F3\",\"fileName\":\"F3.txt\",\"action\":\"insert\","
              u"\"largeDataIndex\":0}]");
    // The index counts uploaded files and not manifest entries: F3 is third in the list but its
    // content is attachment 0, as the other two upload nothing.
    ASSERT_EQ(r.attachments.size(), 1u);
    EXPECT_EQ(r.attachments[0], "third file bytes");

    // The server's manifest replaced the caller's entries.
    ASSERT_EQ(manifest->Count(), 1);
    EXPECT_EQ(manifest->Get(0)->FileID(), u"F3");
    EXPECT_EQ(manifest->Get(0)->ArchiveID(), u"A9");
    EXPECT_EQ(manifest->Get(0)->Build(), 2);
    (void)first;
    (void)second;
    (void)last;
}

// The indices are written into the caller's manifest while the request is built, before any answer
// is known. When the server refuses, the entries are not replaced and the indices stay: -1 for the
// two without content and 0 for the one uploaded.
TEST(ClientSessionClassDefinitions, AFailedEditKeepsTheIndicesSetForTheUpload) {
    ClassFiles files;
    auto manifest = Manifest();
    AddItem(*manifest, u"F1", u"delete", u"");
    AddItem(*manifest, u"F2", u"update", u"");
    AddItem(*manifest, u"F3", u"insert", Utf8ToString(files.Write("failed", "x")));
    TLoggedInSession s;
    s.Answer(u"/dataclass/edit", TTestAnswer::Error(u"EServerError", 4, u"Locked"));
    EXPECT_EQ(RaisedMessage([&] {
                  s.session->DataClassEdit(nullptr, u"C", u"V", nullptr, nullptr, nullptr, nullptr,
                                           Ref<IFileTransfer>(manifest), false, nullptr);
              }),
              u"Locked");
    ASSERT_EQ(manifest->Count(), 3);
    EXPECT_EQ(manifest->Get(0)->LargeDataIndex(), -1);
    EXPECT_EQ(manifest->Get(1)->LargeDataIndex(), -1);
    EXPECT_EQ(manifest->Get(2)->LargeDataIndex(), 0);
    EXPECT_EQ(s.Last().tid, 0);
}

// The answer has no "files" and the call still succeeds, because the manifest is read back only
// when one was sent. Compare the edit with a manifest of deletes, where the same bare answer
// raises.
TEST(ClientSessionClassDefinitions, AddWithoutManifestOrChangeLogSendsNeither) {
    TLoggedInSession s;
    s.Answer(u"/dataclass/add", TTestAnswer::Success());
    TMemoryStream script(std::string("function go() {}"));
    s.session->DataClassAdd(nullptr, u"C-NEW", nullptr, nullptr, nullptr, &script, nullptr,
                            nullptr);
    const TTestRequest r = s.Last();
    EXPECT_EQ(r.path, u"/dataclass/add");
    EXPECT_EQ(r.tid, 0);
    // An absent bag or stream has no value, so the frame leaves it out or sends it empty.
    const std::vector<String> names = ParamNames(r);
    EXPECT_EQ(std::count(names.begin(), names.end(), u"files"), 0);
    EXPECT_EQ(std::count(names.begin(), names.end(), u"changedFields"), 0);
    EXPECT_EQ(names.front(), u"ID");
    EXPECT_EQ(r.Param(u"ID").AsString(), u"C-NEW");
    EXPECT_EQ(BytesOf(r.Param(u"SCRIPT")), "function go() {}");
    EXPECT_TRUE(r.attachments.empty());
}

// Same order as the edit but without unlock and VER. Both files have content, so they become
// attachments 0 and 1 in manifest order, and their different bytes would reveal a swap.
TEST(ClientSessionClassDefinitions, AddSendsItsPartsInOrder) {
    ClassFiles files;
    const std::string a = files.Write("add_a", "AAA");
    const std::string b = files.Write("add_b", "BB");
    auto manifest = Manifest();
    AddItem(*manifest, u"F1", u"insert", Utf8ToString(a));
    AddItem(*manifest, u"F2", u"update", Utf8ToString(b));
    TLoggedInSession s;
    // Because a manifest is sent, the answer must contain "files". An empty list is valid and
    // empties the caller's manifest.
    s.Answer(u"/dataclass/add", TTestAnswer::Success({{u"files", Variant(u"[]")}}));
    auto attributes = Make<TParameters>();
    attributes->Add(u"NAME", Variant(u"NEW"));
    auto changeLog = Make<TLogAttributes>();
    changeLog->SetLogID(u"L-2");
    TMemoryStream definition(std::string("<d/>")), layout(std::string("l")),
        script(std::string("s"));
    s.session->DataClassAdd(nullptr, u"C-NEW", Ref<IParameters>(attributes), &definition, &layout,
                            &script, Ref<IFileTransfer>(manifest), Ref<ILogAttributes>(changeLog));
    const TTestRequest r = s.Last();
    EXPECT_EQ(ParamNames(r), (std::vector<String>{u"ID", u"fields", u"definition", u"layout",
                                                  u"SCRIPT", u"changedFields", u"files"}));
    EXPECT_EQ(BytesOf(r.Param(u"definition")), "<d/>");
    EXPECT_EQ(BytesOf(r.Param(u"layout")), "l");
    EXPECT_EQ(BytesOf(r.Param(u"SCRIPT")), "s");
    ASSERT_EQ(r.attachments.size(), 2u);
    EXPECT_EQ(r.attachments[0], "AAA");
    EXPECT_EQ(r.attachments[1], "BB");
    EXPECT_EQ(manifest->Count(), 0);  // the server answered an empty manifest
}

// With nothing to upload the manifest is still sent, without any largeDataIndex and without
// attachments. The server must then answer with a manifest too, and its absence is raised as an
// error.
TEST(ClientSessionClassDefinitions, AManifestOfDeletesStillTravelsAndIsReadBack) {
    auto manifest = Manifest();
    AddItem(*manifest, u"F1", u"delete", u"");
    AddItem(*manifest, u"F2", u"delete", u"");
    {
        TLoggedInSession s;
        s.Answer(u"/dataclass/edit", TTestAnswer::Success());
        EXPECT_EQ(RaisedMessage([&] {
                      s.session->DataClassEdit(nullptr, u"C", u"V", nullptr, nullptr, nullptr,
                                               nullptr, Ref<IFileTransfer>(manifest), false,
                                               nullptr);
                  }),
                  u"Mandatory parameter files is missing");
        // The error arose while reading the answer, so the request itself had arrived and can
        // still be inspected.
        const TTestRequest r = s.Last();
        EXPECT_EQ(r.Param(u"files").AsString(),
                  u"[{\"fileID\":\"F1\",\"fileName\":\"F1.txt\",\"action\":\"delete\"},"
                  u"{\"fileID\":\"F2\",\"fileName\":\"F2.txt\",\"action\":\"delete\"}]");
        EXPECT_TRUE(r.attachments.empty());
    }
}

// Delete sends the change log under "fields", where add and edit use "changedFields". Without a
// log the parameter is left out altogether and not sent empty.
TEST(ClientSessionClassDefinitions, DeleteSendsTheChangeLogAsFields) {
    auto changeLog = Make<TLogAttributes>();
    changeLog->SetLogID(u"L-9");
    for (bool withLog : {true, false}) {
        TLoggedInSession s;
        s.Answer(u"/dataclass/delete", TTestAnswer::Success());
        s.session->DataClassDelete(nullptr, u"C-INV", u"INVOICE",
                                   withLog ? Ref<ILogAttributes>(changeLog) : nullptr);
        const TTestRequest r = s.Last();
        EXPECT_EQ(r.path, u"/dataclass/delete");
        if (withLog) {
            EXPECT_EQ(ParamNames(r), (std::vector<String>{u"ID", u"NAME", u"fields"}));
            EXPECT_NE(V2Str(r.Param(u"fields")).find(u"\"logID\":\"L-9\""), String::npos);
        } else {
            EXPECT_EQ(ParamNames(r), (std::vector<String>{u"ID", u"NAME"}));
        }
        EXPECT_EQ(r.Param(u"ID").AsString(), u"C-INV");
        EXPECT_EQ(r.Param(u"NAME").AsString(), u"INVOICE");
    }
}

TEST(ClientSessionClassDefinitions, MetadataIsAskedForByClassAndDate) {
    {
        // Without a class and with a date of 0 the request has no parameters. An answer without
        // "meta" gives a null reference and no error, so callers have to check for it.
        TLoggedInSession s;
        s.Answer(u"/dataclass/metadata", TTestAnswer::Success());
        EXPECT_FALSE(s.session->DataClassGetMetadata(nullptr, nullptr, 0));
        EXPECT_TRUE(s.Last().params.empty());
    }
    TLoggedInSession s;
    s.Answer(u"/dataclass/metadata",
             TTestAnswer::Success({{u"meta", Variant(u"[{\"id\":\"C-INV\",\"definition\":\"<c/>\","
                                                     u"\"script\":\"go();\"}]")}}));
    // The class goes out by its identifier, not its name. The date has a fraction, which must
    // survive the trip to the server along with the whole part.
    Ref<IClassMetadatas> meta = s.session->DataClassGetMetadata(nullptr, Invoice(), 45000.5);
    ASSERT_TRUE(meta);
    ASSERT_EQ(meta->Count(), 1);
    EXPECT_EQ(meta->Get(0)->_id, u"C-INV");
    EXPECT_EQ(meta->Get(0)->_definition, u"<c/>");
    EXPECT_EQ(meta->Get(0)->_script, u"go();");
    const TTestRequest r = s.Last();
    EXPECT_EQ(ParamNames(r), (std::vector<String>{u"ID", u"MDAT"}));
    EXPECT_EQ(r.Param(u"ID").AsString(), u"C-INV");
    EXPECT_DOUBLE_EQ(V2DateTime(r.Param(u"MDAT")), 45000.5);
}

// Both requests use the identifier C-INV, unlike the rights requests, which use the name. SCRIPT
// differs between them: set with the metadata it travels as text, saved on its own it travels as
// the bytes of a stream.
TEST(ClientSessionClassDefinitions, MetadataAndScriptAreWrittenByTheClassIdentifier) {
    TLoggedInSession s;
    s.Answer(u"/dataclass/metadata/set", TTestAnswer::Success());
    s.Answer(u"/dataclass/script", TTestAnswer::Success());
    s.session->DataClassSetMetadata(nullptr, Invoice(), u"<c/>", u"lay();", u"go();");
    TMemoryStream script(std::string("run();"));
    s.session->DataClassSaveScript(nullptr, Invoice(), &script);
    const auto requests = s.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].path, u"/dataclass/metadata/set");
    EXPECT_EQ(ParamNames(requests[0]),
              (std::vector<String>{u"ID", u"definition", u"layout", u"SCRIPT"}));
    EXPECT_EQ(requests[0].Param(u"ID").AsString(), u"C-INV");
    EXPECT_EQ(requests[0].Param(u"definition").AsString(), u"<c/>");
    EXPECT_EQ(requests[0].Param(u"layout").AsString(), u"lay();");
    EXPECT_EQ(requests[0].Param(u"SCRIPT").AsString(), u"go();");
    EXPECT_EQ(requests[1].path, u"/dataclass/script");
    EXPECT_EQ(ParamNames(requests[1]), (std::vector<String>{u"ID", u"SCRIPT"}));
    EXPECT_EQ(BytesOf(requests[1].Param(u"SCRIPT")), "run();");
}

}  // namespace
}  // namespace qz
