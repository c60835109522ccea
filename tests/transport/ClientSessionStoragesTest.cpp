// The socket session's storage and class-storage requests against the protocol test server:
// parameter names, order and values as the server reads them, the reading of result sets,
// findings, state messages and backups, and the failures.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "Common/Foundation/Core/TypeInfo.h"
#include "Common/Foundation/Core/VarUtils.h"
#include "Common/Foundation/Interfaces/IData.h"
#include "Common/Foundation/Interfaces/ISchema.h"
#include "tests/support/TestProtocolServer.h"
#include "tests/transport/LoggedInSession.h"
#include "tests/transport/SessionFakes.h"

namespace qz {
namespace {

using test::OneRecordSet;
using test::ParamNames;
using test::RaisedMessage;
using test::TFakeDataClass;
using test::TFakeStorage;
using test::TLoggedInSession;
using test::TTestAnswer;
using test::TTestRequest;

// Each call builds a new fake, so the tests compare classes by name and not by identity. The name
// INVOICE is what the requests carry as CLS.
Ref<IDataClass> Invoice() {
    return Ref<IDataClass>(Make<TFakeDataClass>(u"INVOICE", u""));
}
// The counterpart for the storage: its name MAIN is what the requests carry as STORAGE, and what
// findings must give back from their storage.
Ref<IStorage> Main() {
    return Ref<IStorage>(Make<TFakeStorage>(u"MAIN", u"D"));
}

// Builds a success answer without named results. An empty vector means no attachment at all, while
// a vector holding one empty Bytes means an attachment of zero bytes; the tests use both.
TTestAnswer WithAttachments(std::vector<Bytes> attachments) {
    TTestAnswer a = TTestAnswer::Success();
    a.attachments = std::move(attachments);
    return a;
}

// Binary mode keeps line-end bytes as they are, so the result can be compared byte for byte. A
// file that cannot be opened reads as an empty string, because streams do not throw by default.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// ---- storages ------------------------------------------------------------------------------

TEST(ClientSessionStorages, StoragesReadAsksForAllOrForOneClass) {
    TLoggedInSession s;
    // One answer registered for a path serves all three calls below.
    s.Answer(u"/storage/read",
             WithAttachments({OneRecordSet({u"ID", u"NAME"}, {u"S-1", u"MAIN"})}));
    Ref<IData> all = s.session->StoragesRead();
    Ref<IData> ofClass = s.session->StoragesRead(u"C-9");
    // An explicitly empty class identifier is not the same as none: this call still sends CLS,
    // while the call without an argument sends no parameters.
    Ref<IData> noClass = s.session->StoragesRead(u"");

    for (const Ref<IData>& set : {all, ofClass, noClass}) {
        ASSERT_TRUE(set);
        ASSERT_EQ(set->GetRecordsCount(), 1);
        EXPECT_EQ(set->GetValueByName(0, u"NAME").AsString(), u"MAIN");
    }
    const auto requests = s.Requests();
    // The list holds the calls made by this test, without the login. The check is an ASSERT
    // because the indexing below would run past the end of a shorter list.
    ASSERT_EQ(requests.size(), 3u);
    for (const TTestRequest& r : requests) {
        EXPECT_EQ(r.path, u"/storage/read");
        EXPECT_EQ(r.tid, 0);
        EXPECT_TRUE(r.attachments.empty());
    }
    EXPECT_TRUE(requests[0].params.empty());
    EXPECT_EQ(ParamNames(requests[1]), std::vector<String>{u"CLS"});
    EXPECT_EQ(requests[1].Param(u"CLS").AsString(), u"C-9");
    EXPECT_EQ(ParamNames(requests[2]), std::vector<String>{u"CLS"});
}

TEST(ClientSessionStorages, StoragesReadGivesAnEmptySetForAnEmptyOrMissingAttachment) {
    // First no attachment, then one attachment of zero bytes. Both must give a set that exists but
    // has neither fields nor records, so callers need no null check.
    const std::vector<std::vector<Bytes>> cases = {{}, {Bytes()}};
    for (const auto& attachments : cases) {
        TLoggedInSession s;
        s.Answer(u"/storage/read", WithAttachments(attachments));
        Ref<IData> set = s.session->StoragesRead();
        ASSERT_TRUE(set);
        EXPECT_EQ(set->GetFieldsCount(), 0);
        EXPECT_EQ(set->GetRecordsCount(), 0);
    }
}

TEST(ClientSessionStorages, StorageAddAndEditSendEveryFieldInOrder) {
    // The order matters: ParamNames gives a vector, and vectors compare element by element, so a
    // parameter sent in another place fails even if its value is right.
    const std::vector<String> names = {
        u"ID",       u"TYP",    u"NAME",   u"LABEL",  u"DESCRIPTION", u"REPLG",     u"READONLY",
        u"OPT",      u"DSNAME", u"DSHOST", u"DSUSER", u"DSPWD",       u"DSCHARSET", u"DSUTC",
        u"DSDRIVER", u"FSNAME", u"FSHOST", u"FSUSER", u"FSPWD",       u"FSDRIVER"};
    struct Case {
        const char16_t* path;
        bool edit;
        String type;
        String sentType;
        // One value feeds all three boolean arguments, which arrive as REPLG, READONLY and DSUTC.
        bool flags;
    };
    // The last case guards the cut to one character: an empty type has no first character and must
    // arrive as an empty text.
    const Case cases[] = {
        {u"/storage/add", false, u"D", u"D", true},
        {u"/storage/edit", true, u"DF", u"D", false},  // only the first character travels
        {u"/storage/add", false, u"", u"", false},
    };
    for (const Case& c : cases) {
        TLoggedInSession s;
        s.Answer(c.path, TTestAnswer::Success());
        // Both methods are called through one member pointer, which compiles only while they have
        // exactly the same signature. Changing the parameters of one means changing the other, or
        // splitting this call.
        auto call = c.edit ? &TClientSession::StorageEdit : &TClientSession::StorageAdd;
        ((*s.session).*call)(u"S-1", c.type, u"MAIN", u"Main", u"The main one", c.flags, c.flags,
                             u"o=1", u"qz", u"db.local", u"sa", u"x\"pw", u"UTF8", c.flags, u"pg",
                             u"files", u"fs.local", u"fsu", u"fspw", u"nfs");
        const TTestRequest r = s.Last();
        EXPECT_EQ(r.path, c.path);
        EXPECT_EQ(r.tid, 0);
        EXPECT_EQ(ParamNames(r), names);
        // All these texts differ, so two swapped arguments show up under their parameter names.
        // The quote in the DSPWD value must also survive the way to the server unchanged.
        const std::pair<const char16_t*, String> texts[] = {
            {u"ID", u"S-1"},          {u"NAME", u"MAIN"},
            {u"LABEL", u"Main"},      {u"DESCRIPTION", u"The main one"},
            {u"OPT", u"o=1"},         {u"DSNAME", u"qz"},
            {u"DSHOST", u"db.local"}, {u"DSUSER", u"sa"},
            {u"DSPWD", u"x\"pw"},     {u"DSCHARSET", u"UTF8"},
            {u"DSDRIVER", u"pg"},     {u"FSNAME", u"files"},
            {u"FSHOST", u"fs.local"}, {u"FSUSER", u"fsu"},
            {u"FSPWD", u"fspw"},      {u"FSDRIVER", u"nfs"}};
        for (const auto& [name, value] : texts)
            EXPECT_EQ(r.Param(name).AsString(), value) << StringToUtf8(name);
        EXPECT_EQ(r.Param(u"TYP").AsString(), c.sentType);
        for (const char16_t* flag : {u"REPLG", u"READONLY", u"DSUTC"}) {
            // The type is checked apart from the value: the flag must arrive as a boolean, not
            // just as something that AsBool can convert.
            EXPECT_EQ(r.Param(flag).BaseType(), varBoolean) << StringToUtf8(flag);
            EXPECT_EQ(r.Param(flag).AsBool(), c.flags) << StringToUtf8(flag);
        }
    }
}

TEST(ClientSessionStorages, DeleteAndConnectionTestsSendTheIdentifier) {
    TLoggedInSession s;
    for (const char16_t* path : {u"/storage/delete", u"/storage/test/file", u"/storage/test/db"})
        s.Answer(path, TTestAnswer::Success());
    // Each call gets its own identifier, so the comparison below ties every path to the call that
    // produced it and also fixes the order of sending.
    s.session->StorageDelete(u"S-1");
    // A plain success answer without results is enough for a connection test to return true. A
    // refused connection is not reported as false but raised, as the next test shows.
    EXPECT_TRUE(s.session->StorageTestFileStorageConnection(u"S-2"));
    EXPECT_TRUE(s.session->StorageTestDataStorageConnection(u"S-3"));
    const auto requests = s.Requests();
    ASSERT_EQ(requests.size(), 3u);
    const std::pair<String, String> expected[] = {{u"/storage/delete", u"S-1"},
                                                  {u"/storage/test/file", u"S-2"},
                                                  {u"/storage/test/db", u"S-3"}};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(requests[i].path, expected[i].first);
        EXPECT_EQ(ParamNames(requests[i]), std::vector<String>{u"ID"});
        EXPECT_EQ(requests[i].Param(u"ID").AsString(), expected[i].second);
    }
}

TEST(ClientSessionStorages, AFailingConnectionTestArrivesAsTheServersError) {
    TLoggedInSession s;
    s.Answer(u"/storage/test/db",
             TTestAnswer::Error(u"EServerError", 12, u"Cannot reach the database"));
    s.Answer(u"/storage/test/file",
             TTestAnswer::Error(u"EServerError", 12, u"Cannot reach the file store"));
    // RaisedMessage hands back the text of the raised error. The two answers carry different
    // texts, so a call sent to the other path would be noticed.
    EXPECT_EQ(RaisedMessage([&] { s.session->StorageTestDataStorageConnection(u"S"); }),
              u"Cannot reach the database");
    EXPECT_EQ(RaisedMessage([&] { s.session->StorageTestFileStorageConnection(u"S"); }),
              u"Cannot reach the file store");
}

// ---- backups -------------------------------------------------------------------------------

class StorageBackup : public ::testing::Test {
  protected:
    // Puts the running test's name and the given suffix into the file name, so tests and cases do
    // not overwrite each other's files. It must be called while a test runs, since
    // current_test_info is null otherwise. The files stay in the temporary directory afterwards.
    std::string Path(const char* name) {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        return ::testing::TempDir() + "qz_backup_" + info->name() + "_" + name;
    }
};

TEST_F(StorageBackup, TheFirstAttachmentIsCopiedWholeIntoTheFile) {
    // Larger than two copy blocks and not a multiple of one, so the last block is partial.
    Bytes backup(2 * 1024 * 1024 + 12345, '\0');
    // The pattern repeats every 251 bytes, which does not divide a block of 1024 * 1024. Byte 0 is
    // 0, but the byte at 1048576 is 39 (1048576 % 251 = 149, and 149 * 7 % 251 = 39), so a block
    // that is lost, repeated or swapped changes the content.
    for (std::size_t i = 0; i < backup.size(); ++i) backup[i] = static_cast<char>(i * 7 % 251);
    struct Case {
        const char16_t* path;
        bool fileStore;
    };
    for (const Case& c :
         {Case{u"/storage/backup/db", false}, Case{u"/storage/backup/file", true}}) {
        TLoggedInSession s;
        // The second attachment must be ignored. If it were appended or written instead of the
        // first, the comparison with the backup would fail.
        s.Answer(c.path, WithAttachments({backup, Bytes("second")}));
        const std::string file = Path(c.fileStore ? "fs" : "db");
        {
            // The old file has 3145728 bytes and the backup 2109497, so a file that was
            // overwritten but not cut would keep a tail of x. The inner scope closes the stream,
            // and so flushes it, before the backup starts.
            std::ofstream old(file, std::ios::binary);
            old << std::string(3 * 1024 * 1024, 'x');  // a longer file of that name goes
        }
        const String local = Utf8ToString(file);
        const bool copied = c.fileStore ? s.session->StorageBackupFileStorage(u"S-1", local)
                                        : s.session->StorageBackupDataStorage(u"S-1", local);
        EXPECT_TRUE(copied);
        // Compared inside EXPECT_TRUE, because EXPECT_EQ would print both contents of about two
        // megabytes on a mismatch.
        EXPECT_TRUE(ReadFile(file) == backup);
        const TTestRequest r = s.Last();
        EXPECT_EQ(r.path, c.path);
        EXPECT_EQ(r.tid, 0);
        EXPECT_EQ(ParamNames(r), (std::vector<String>{u"ID", u"PATH"}));
        EXPECT_EQ(r.Param(u"ID").AsString(), u"S-1");
        // The local path travels to the server as well, although the content comes back as an
        // attachment and is written on this side.
        EXPECT_EQ(r.Param(u"PATH").AsString(), local);
        EXPECT_TRUE(r.attachments.empty());
    }
}

TEST_F(StorageBackup, NoBytesLeaveAnEmptyFileAndAnswerFalse) {
    // No attachment and an attachment of zero bytes must behave alike: the answer is false,
    // although the server reported success.
    const std::vector<std::vector<Bytes>> cases = {{}, {Bytes()}};
    int n = 0;
    for (const auto& attachments : cases) {
        TLoggedInSession s;
        s.Answer(u"/storage/backup/db", WithAttachments(attachments));
        // The counter gives each case its own file, ending in 0 and 1. The temporary string lives
        // until the end of the full expression, so the pointer from c_str is valid during the
        // call.
        const std::string file = Path(std::to_string(n++).c_str());
        { std::ofstream(file, std::ios::binary) << "old content"; }
        EXPECT_FALSE(s.session->StorageBackupDataStorage(u"S-1", Utf8ToString(file)));
        // A successful answer without bytes still replaces the old content. This differs from a
        // failed request, which must leave the previous file as it was.
        EXPECT_EQ(ReadFile(file), "");
    }
}

TEST_F(StorageBackup, AFileThatCannotBeMadeStopsTheBackupBeforeAnythingIsSent) {
    TLoggedInSession s;
    s.Answer(u"/storage/backup/db", WithAttachments({Bytes("data")}));
    // The parent directory does not exist, so creating the file fails whatever name follows it.
    const String local = Utf8ToString(::testing::TempDir() + "qz_no_such_dir/backup.bak");
    EXPECT_THROW(s.session->StorageBackupDataStorage(u"S-1", local), EFCreateError);
    // The local file has to be tried before the request goes out; otherwise the server would do a
    // whole backup that has nowhere to go.
    EXPECT_TRUE(s.Requests().empty());
}

TEST_F(StorageBackup, AFailedBackupKeepsThePreviousFile) {
    TLoggedInSession s;
    s.Answer(u"/storage/backup/file", TTestAnswer::Error(u"EServerError", 3, u"No space"));
    const std::string file = Path("failed");
    { std::ofstream(file, std::ios::binary) << "last week's backup"; }
    EXPECT_EQ(RaisedMessage([&] { s.session->StorageBackupFileStorage(u"S", Utf8ToString(file)); }),
              u"No space");
    // Trying the target before sending must not cost the old content: when the server refuses, the
    // previous backup has to be there unchanged.
    EXPECT_EQ(ReadFile(file), "last week's backup");
    // Without a previous backup, nothing is left behind.
    const std::string none = Path("none");
    // Removes what an earlier run may have left, so that the last check speaks about this run. The
    // result is ignored because the file is normally absent.
    std::remove(none.c_str());
    EXPECT_EQ(RaisedMessage([&] { s.session->StorageBackupFileStorage(u"S", Utf8ToString(none)); }),
              u"No space");
    // Existence is tested by opening the file, since ReadFile gives an empty string for a missing
    // file and for an empty one alike.
    EXPECT_FALSE(std::ifstream(none).good());
}

// ---- attaching, creating and changing the schema -------------------------------------------

const char16_t kOneFinding[] =
    u"[{\"__name\":\"INVOICE\",\"__kind\":\"mdvMissingTable\",\"__description\":\"Table "
    u"INVOICE is missing\"}]";

// Each operation that answers findings or none, with its path and its own parameters.
struct FindingsOperation {
    const char16_t* path;
    // The full list of parameter names in sending order, not just those that come after STORAGE
    // and CLS.
    std::vector<String> names;
    // The list pointer is handed on as it is. Null means that no state messages are wanted, and
    // the answer then need not contain any.
    std::function<Ref<ISchemaVerifies>(TClientSession&, TStringArray*)> call;
};

std::vector<FindingsOperation> FindingsOperations() {
    // The lambdas that use these lists capture them by copy, because they are called after this
    // function has returned. Capturing by reference would leave them with dangling references.
    const TStringArray fields = {u"AMOUNT", u"DUE"};
    const TStringArray indices = {u"IX_DUE"};
    return {
        {u"/classstorage/attach",
         {u"STORAGE", u"CLS", u"CREATESCH", u"ACTV"},
         [](TClientSession& s, TStringArray* m) {
             return s.DataClassStorageAttach(Invoice(), Main(), true, false, m);
         }},
        {u"/classstorage/create",
         {u"STORAGE", u"CLS", u"SCHEMA"},
         [](TClientSession& s, TStringArray* m) {
             return s.DataClassStorageCreate(Invoice(), Main(), TSchemaKinds{sdkTable}, m);
         }},
        {u"/classstorage/alter",
         {u"STORAGE", u"CLS", u"FIELDS", u"INDICES"},
         [=](TClientSession& s, TStringArray* m) {
             // Alter, drop and rebuild send the same four parameters, so the path alone tells the
             // server which of them is meant.
             return s.DataClassSchemaAlter(Invoice(), Main(), fields, indices, m);
         }},
        {u"/classstorage/drop",
         {u"STORAGE", u"CLS", u"FIELDS", u"INDICES"},
         [=](TClientSession& s, TStringArray* m) {
             return s.DataClassSchemaDrop(Invoice(), Main(), fields, indices, m);
         }},
        {u"/classstorage/rebuild",
         {u"STORAGE", u"CLS", u"FIELDS", u"INDICES"},
         [=](TClientSession& s, TStringArray* m) {
             return s.DataClassSchemaRebuild(Invoice(), Main(), fields, indices, m);
         }},
    };
}

TEST(ClientSessionStorages, FindingsAreNoneWithoutVerifyAndReadFromItOtherwise) {
    struct Answer {
        std::vector<std::pair<String, Variant>> results;
        bool findings;
        std::int32_t count;
    };
    // A missing VERIFY gives no findings object, while one that is empty or null gives an object
    // with a count of zero. Callers can thus tell "not verified" from "verified, nothing found".
    const Answer answers[] = {
        {{}, false, 0},
        {{{u"VERIFY", Variant(u"")}}, true, 0},
        {{{u"VERIFY", Variant::Null()}}, true, 0},
        {{{u"VERIFY", Variant(kOneFinding)}}, true, 1},
    };
    for (const FindingsOperation& op : FindingsOperations()) {
        for (const Answer& a : answers) {
            TLoggedInSession s;
            s.Answer(op.path, TTestAnswer::Success(a.results));
            // No messages are asked for, so answers without STATEMSGS are accepted here and the
            // outcome depends on VERIFY alone.
            Ref<ISchemaVerifies> found = op.call(*s.session, nullptr);
            const std::string label = StringToUtf8(op.path);
            // A mismatch ends the whole test, including the operations still to come, because the
            // lines below dereference the object whenever findings are expected.
            ASSERT_EQ(static_cast<bool>(found), a.findings) << label;
            const TTestRequest r = s.Last();
            EXPECT_EQ(r.path, op.path);
            EXPECT_EQ(r.tid, 0);
            EXPECT_EQ(ParamNames(r), op.names) << label;
            EXPECT_EQ(r.Param(u"STORAGE").AsString(), u"MAIN");
            EXPECT_EQ(r.Param(u"CLS").AsString(), u"INVOICE");
            if (!found) continue;
            EXPECT_EQ(found->Count(), a.count) << label;
            // Storage and class come from the arguments of the call: an empty VERIFY text names
            // neither, yet the findings must know both.
            EXPECT_EQ(found->Storage()->GetName(), u"MAIN");
            EXPECT_EQ(found->DataClass()->GetName(), u"INVOICE");
            if (a.count == 1) {
                EXPECT_EQ(found->ByIndex(0)->Name(), u"INVOICE");
                // The kind travels as text, here "mdvMissingTable", and must be read as the
                // enumerator of that name.
                EXPECT_EQ(found->ByIndex(0)->Kind(), mdvMissingTable);
                EXPECT_EQ(found->ByIndex(0)->Description(), u"Table INVOICE is missing");
            }
        }
    }
}

TEST(ClientSessionStorages, StateMessagesAreReadOnlyWhenAskedFor) {
    for (const FindingsOperation& op : FindingsOperations()) {
        const std::string label = StringToUtf8(op.path);
        {
            // Without messages asked for, a response without them is fine.
            TLoggedInSession s;
            s.Answer(op.path, TTestAnswer::Success());
            EXPECT_FALSE(op.call(*s.session, nullptr)) << label;
        }
        {
            TLoggedInSession s;
            s.Answer(op.path, TTestAnswer::Success());
            // Once a list is passed, STATEMSGS becomes mandatory: the same success answer that was
            // fine with null now raises an error.
            TStringArray messages = {u"kept"};
            EXPECT_EQ(RaisedMessage([&] { op.call(*s.session, &messages); }),
                      u"Mandatory parameter STATEMSGS is missing")
                << label;
        }
        {
            TLoggedInSession s;
            s.Answer(op.path, TTestAnswer::Success(
                                  {{u"STATEMSGS", VarArrayOf({Variant(u"Table created"),
                                                              Variant(u"Index created")})}}));
            // The entry "old" must be gone afterwards, so the messages replace the caller's list
            // and are not appended to it.
            TStringArray messages = {u"old"};
            op.call(*s.session, &messages);
            EXPECT_EQ(messages, (TStringArray{u"Table created", u"Index created"})) << label;
        }
        {
            // A failure reads nothing back.
            TLoggedInSession s;
            TTestAnswer failed = TTestAnswer::Error(u"EServerError", 5, u"Refused");
            s.Answer(op.path, failed);
            // The failed answer has no STATEMSGS either. The server's error must therefore be
            // raised before messages are read, or the caller would see a missing parameter instead
            // of "Refused" and might lose the list's content.
            TStringArray messages = {u"kept"};
            EXPECT_EQ(RaisedMessage([&] { op.call(*s.session, &messages); }), u"Refused");
            EXPECT_EQ(messages, TStringArray{u"kept"}) << label;
        }
    }
}

TEST(ClientSessionStorages, AttachSendsItsFlags) {
    // In the first two cases the flags differ, so swapped arguments would be seen: {true, false}
    // must arrive as CREATESCH true and ACTV false.
    const std::pair<bool, bool> cases[] = {{true, false}, {false, true}, {false, false}};
    for (const auto& [create, active] : cases) {
        TLoggedInSession s;
        s.Answer(u"/classstorage/attach", TTestAnswer::Success());
        s.session->DataClassStorageAttach(Invoice(), Main(), create, active, nullptr);
        const TTestRequest r = s.Last();
        EXPECT_EQ(r.Param(u"CREATESCH").BaseType(), varBoolean);
        EXPECT_EQ(r.Param(u"CREATESCH").AsBool(), create);
        EXPECT_EQ(r.Param(u"ACTV").AsBool(), active);
    }
}

TEST(ClientSessionStorages, SchemaKindsTravelAsTheirBits) {
    // Table counts 1, constraints 2 and indices 4, so table with indices is 1 + 4 = 5 and all
    // three give 7. An empty set is sent as 0. The server reads these numbers, so a change to the
    // enumeration must not alter them.
    const std::pair<TSchemaKinds, std::int32_t> cases[] = {
        {TSchemaKinds{}, 0},
        {TSchemaKinds{sdkTable}, 1},
        {TSchemaKinds{sdkConstraints}, 2},
        {TSchemaKinds{sdkTable, sdkIndices}, 5},
        {TSchemaKinds{sdkTable, sdkConstraints, sdkIndices}, 7},
    };
    for (const auto& [kinds, bits] : cases) {
        TLoggedInSession s;
        s.Answer(u"/classstorage/create", TTestAnswer::Success());
        s.Answer(u"/classstorage/createddl",
                 TTestAnswer::Success({{u"CREATEDDL", Variant(u"create table INVOICE")}}));
        s.Answer(u"/classstorage/alterddl",
                 TTestAnswer::Success({{u"ALTERDDL", Variant(u"alter table INVOICE")}}));
        // Creating returns findings, while the two DDL calls return text from a result of their
        // own. The way the kinds are sent is the same for all three, which the loop below checks.
        s.session->DataClassStorageCreate(Invoice(), Main(), kinds, nullptr);
        EXPECT_EQ(s.session->DataClassStorageCreateDDL(Invoice(), Main(), kinds),
                  u"create table INVOICE");
        EXPECT_EQ(s.session->DataClassStorageAlterDDL(Invoice(), Main(), kinds),
                  u"alter table INVOICE");
        const auto requests = s.Requests();
        ASSERT_EQ(requests.size(), 3u);
        const char16_t* paths[] = {u"/classstorage/create", u"/classstorage/createddl",
                                   u"/classstorage/alterddl"};
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(requests[i].path, paths[i]);
            EXPECT_EQ(ParamNames(requests[i]),
                      (std::vector<String>{u"STORAGE", u"CLS", u"SCHEMA"}));
            EXPECT_EQ(requests[i].Param(u"SCHEMA").AsInt32(), bits) << bits;
        }
    }
}

// Every answer here is a success without results. Unlike in attaching or altering, where a missing
// VERIFY just means no findings, these calls cannot return anything without their result and must
// name the missing one.
TEST(ClientSessionStorages, StatementsAreMandatoryResults) {
    TLoggedInSession s;
    s.Answer(u"/classstorage/createddl", TTestAnswer::Success());
    s.Answer(u"/classstorage/alterddl", TTestAnswer::Success());
    s.Answer(u"/classstorage/verify", TTestAnswer::Success());
    s.Answer(u"/classstorage/detach", TTestAnswer::Success());
    EXPECT_EQ(RaisedMessage(
                  [&] { s.session->DataClassStorageCreateDDL(Invoice(), Main(), TSchemaKinds{}); }),
              u"Mandatory parameter CREATEDDL is missing");
    EXPECT_EQ(RaisedMessage(
                  [&] { s.session->DataClassStorageAlterDDL(Invoice(), Main(), TSchemaKinds{}); }),
              u"Mandatory parameter ALTERDDL is missing");
    EXPECT_EQ(RaisedMessage([&] { s.session->DataClassStorageVerify(Invoice(), Main()); }),
              u"Mandatory parameter VERIFY is missing");
    // STATE is needed even when no messages are asked for, because it is the return value itself.
    EXPECT_EQ(RaisedMessage(
                  [&] { s.session->DataClassStorageDetach(Invoice(), Main(), false, nullptr); }),
              u"Mandatory parameter STATE is missing");
}

TEST(ClientSessionStorages, SchemaChangesSendTheNamesAsArraysInOrder) {
    // The name with an umlaut checks that letters outside ASCII survive the transfer. The second
    // case checks that empty lists read back as empty arrays.
    const std::pair<TStringArray, TStringArray> cases[] = {
        {{u"AMOUNT", u"DUE", u"ÄNDERUNG"}, {u"IX_DUE"}},
        {{}, {}},
    };
    for (const auto& [fields, indices] : cases) {
        TLoggedInSession s;
        s.Answer(u"/classstorage/alter", TTestAnswer::Success());
        s.session->DataClassSchemaAlter(Invoice(), Main(), fields, indices, nullptr);
        const TTestRequest r = s.Last();
        EXPECT_EQ(test::ArrayTexts(r.Param(u"FIELDS")), fields);
        EXPECT_EQ(test::ArrayTexts(r.Param(u"INDICES")), indices);
    }
}

TEST(ClientSessionStorages, VerifyAlwaysAnswersFindings) {
    // An empty text means zero findings and a valid schema; one finding makes it invalid. The
    // object exists in both cases, so its validity can be asked without a null check.
    const std::pair<String, std::int32_t> cases[] = {{u"", 0}, {kOneFinding, 1}};
    for (const auto& [text, count] : cases) {
        TLoggedInSession s;
        s.Answer(u"/classstorage/verify", TTestAnswer::Success({{u"VERIFY", Variant(text)}}));
        Ref<ISchemaVerifies> found = s.session->DataClassStorageVerify(Invoice(), Main());
        ASSERT_TRUE(found);
        EXPECT_EQ(found->Count(), count);
        EXPECT_EQ(found->IsValid(), count == 0);
        EXPECT_EQ(found->Storage()->GetName(), u"MAIN");
        const TTestRequest r = s.Last();
        EXPECT_EQ(r.path, u"/classstorage/verify");
        EXPECT_EQ(ParamNames(r), (std::vector<String>{u"STORAGE", u"CLS"}));
    }
}

TEST(ClientSessionStorages, DetachAnswersTheStateAsABoolean) {
    struct Case {
        Variant state;
        bool expected;
    };
    // Only the boolean true and the text "T" count as true among these. The number 1 and the text
    // "yes" give false, so the usual rule that nonzero is true must not be used for STATE.
    const Case cases[] = {
        {Variant(true), true},  {Variant(u"T"), true}, {Variant(false), false},
        {Variant(u"F"), false}, {Variant(1), false},   {Variant(u"yes"), false},
    };
    for (const Case& c : cases) {
        TLoggedInSession s;
        // STATEMSGS has to be present because a list is passed below. Its empty array must clear
        // the list, so "old" does not stay.
        s.Answer(u"/classstorage/detach",
                 TTestAnswer::Success({{u"STATE", c.state}, {u"STATEMSGS", VarArrayOf({})}}));
        TStringArray messages = {u"old"};
        EXPECT_EQ(s.session->DataClassStorageDetach(Invoice(), Main(), true, &messages), c.expected)
            << StringToUtf8(V2Str(c.state));
        EXPECT_TRUE(messages.empty());
        const TTestRequest r = s.Last();
        EXPECT_EQ(r.path, u"/classstorage/detach");
        EXPECT_EQ(ParamNames(r), (std::vector<String>{u"STORAGE", u"CLS", u"DELETESCH"}));
        EXPECT_TRUE(r.Param(u"DELETESCH").AsBool());
    }
}

TEST(ClientSessionStorages, UpdateDocumentAndAccessSchemaSendClassAndStorage) {
    TLoggedInSession s;
    for (const char16_t* path :
         {u"/classstorage/update", u"/classstorage/documentschema", u"/classstorage/accessschema"})
        s.Answer(path, TTestAnswer::Success());
    // These three calls return nothing that is checked here, and they must accept a success answer
    // without results.
    s.session->DataClassStorageUpdate(Invoice(), Main(), true);
    s.session->DataClassDocumentSchema(Invoice(), Main());
    s.session->DataClassAccessSchema(Invoice(), Main());
    const auto requests = s.Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].path, u"/classstorage/update");
    EXPECT_EQ(ParamNames(requests[0]), (std::vector<String>{u"STORAGE", u"CLS", u"ACTV"}));
    EXPECT_TRUE(requests[0].Param(u"ACTV").AsBool());
    EXPECT_EQ(requests[1].path, u"/classstorage/documentschema");
    EXPECT_EQ(requests[2].path, u"/classstorage/accessschema");
    // Starts at 1 because the update request also carries ACTV, so its names were compared
    // separately above.
    for (std::size_t i = 1; i < 3; ++i) {
        EXPECT_EQ(ParamNames(requests[i]), (std::vector<String>{u"STORAGE", u"CLS"}));
        EXPECT_EQ(requests[i].Param(u"STORAGE").AsString(), u"MAIN");
        EXPECT_EQ(requests[i].Param(u"CLS").AsString(), u"INVOICE");
        EXPECT_EQ(requests[i].tid, 0);
    }
}

}  // namespace
}  // namespace qz

namespace qz {
namespace {

TEST(ClientSessionStorages, AMissingClassOrStorageIsNamedAndNothingIsSent) {
    struct Case {
        std::function<void(TClientSession&)> call;
        String message;
    };
    // In the last case both arguments are null and the storage is the one named, so the storage is
    // checked before the class. Each message also carries the name of the method called, which
    // keeps a shared check from reporting the wrong one.
    const Case cases[] = {
        {[](TClientSession& s) { s.DataClassStorageAttach(nullptr, Main(), true, true, nullptr); },
         u"TClientSession.DataClassStorageAttach needs a data class"},
        {[](TClientSession& s) { s.DataClassStorageDetach(Invoice(), nullptr, true, nullptr); },
         u"TClientSession.DataClassStorageDetach needs a storage"},
        {[](TClientSession& s) { s.DataClassSchemaDrop(nullptr, Main(), {}, {}, nullptr); },
         u"TClientSession.DataClassSchemaDrop needs a data class"},
        {[](TClientSession& s) { s.DataClassStorageVerify(Invoice(), nullptr); },
         u"TClientSession.DataClassStorageVerify needs a storage"},
        {[](TClientSession& s) { s.DataClassAccessSchema(nullptr, nullptr); },
         u"TClientSession.DataClassAccessSchema needs a storage"},
    };
    // One session serves all cases and has no answers registered. The arguments must be rejected
    // before anything reaches the connection, which the empty request list at the end confirms for
    // all of them together.
    TLoggedInSession s;
    for (const Case& c : cases) {
        // The error type matters as well as its text: an exception of another type is not caught
        // here and makes the test fail.
        try {
            c.call(*s.session);
            // Without this line a call that returned normally would pass unnoticed, since the
            // comparison sits in the catch block.
            ADD_FAILURE() << "nothing raised for " << StringToUtf8(c.message);
        } catch (const EArgumentException& e) {
            EXPECT_EQ(e.Message(), c.message);
        }
    }
    EXPECT_TRUE(s.Requests().empty());
}

}  // namespace
}  // namespace qz
