// The record paths of the bundled test server (quorvane-test-server): a client session saves and
// locks records against it, with its faults switched on by name.
#include <gtest/gtest.h>

#include "Client/Records/DataClassCatalogues.h"
#include "Client/Records/DataClassStorage.h"
#include "Client/Records/DataClasses.h"
#include "Client/Records/Grantee.h"
#include "Common/Foundation/Crypto/Cipher.h"
#include "Communication/MemoryChannel.h"
#include "Communication/SocketRequest.h"
#include "tests/records/DataRecordFixtures.h"
#include "tests/support/QuorvaneTestServer.h"

namespace qz {
namespace {

using namespace test;

// Each fault is a name with its value, such as "fail" with "/record/add:1", which makes the first
// request of that path fail and lets later ones through. An empty list gives a server without
// faults.
TQuorvaneTestServerOptions Options(std::vector<std::pair<std::string, std::string>> AFaults) {
    TQuorvaneTestServerOptions options;
    options.dataFolder = QZ_DEMO_DIR;
    options.mode = TTestServerMode::Plain;
    options.faults = std::move(AFaults);
    options.timeLimit = TTimeout(60000);
    return options;
}

// Follows one record through add, read, lock and delete, with the first add and the lock made to
// fail. The requests are compared only after the inner block has ended, because the session sends
// its /logout when it is destroyed there.
TEST(BundledTestServer, ServesTheRecordPathsWithTheirFaults) {
    TQuorvaneTestServer server(Options(
        {{"fail", "/record/add:1"}, {"lock-status", "checked-out"}, {"lock-user", "guest"}}));
    // These settings outlive the test, so both are noted here and put back after the session is
    // gone.
    const String savedRoot = Environment().CacheRootDir();
    const String savedLanguage = Environment().ApplicationLanguage();
    {
        TSession session([] { return Ref<ISession>(Make<TClientSession>(FastConnection())); },
                         nullptr);
        ASSERT_TRUE(session.Login(u"127.0.0.1:" + Ascii(std::to_string(server.Port())), u"demo",
                                  u"demo", kApplicationCommand));
        testing::ScratchFolder scratch;
        // The class of classes is described by hand and saved to a file, because the TDataClass
        // below is built from a definition file. The class Note is then made as a record of it.
        MakeDefinition(u"SYS$CLASS", u"sysClass",
                       {{u"ID", dtFixString, kSystem},
                        {u"NAME", dtVarString, kValue, TFieldKind::Data, true},
                        {u"JSNAME"},
                        {u"LABEL"},
                        {u"FLAGS", dtInteger},
                        {u"CLSTYP", dtInteger, kSystem}})
            ->SaveToFile(Utf8ToString(scratch / "class.def"));
        TSessionHandle handle(&session);
        auto sys =
            Make<TDataClass>(handle, Utf8ToString(scratch / "class.def"), String(u"SYS$CLASS"),
                             String(u"SYS$CLASS"), String(u"Data Class"), String(kEmptyID));
        auto note = Make<TDataClass>(handle, sys.get(), nullptr);
        // Security is off while the definition, label, flags and type are filled in, and on again
        // before any list works with the class.
        note->SetDisableSecurity(true);
        std::vector<TFieldSpec> fields = SystemFields();
        fields.emplace_back(u"TEXT", dtVarString, kValue, TFieldKind::Data, true);
        note->SetDefinition(MakeDefinition(u"Note", u"note", fields).get());
        note->SetLabel(u"Notes");
        note->SetFlags(0);
        note->SetType(1);
        note->SetDisableSecurity(false);

        auto list = Make<TDataRecords>(handle, note.get());
        Ref<TDataRecord> r = list->AddRecord();
        r->SetValueByName(u"TEXT", Variant(u"first"));
        // The fault names request 1 of /record/add, so this save raises. The record must stay new
        // afterwards, or the second save would not send another add.
        EXPECT_NE(Raised([&] { r->Save(); }).find(u"Injected failure of /record/add #1"),
                  String::npos);
        EXPECT_TRUE(r->IsNew());
        r->Save();  // the second add goes through
        EXPECT_FALSE(r->IsNew());
        // Two adds were sent but one row exists, so the failed one stored nothing.
        ASSERT_EQ(server.Records().Rows(u"Note").size(), 1u);

        // A second list makes its own record from the server's answer, so the text checked below
        // has gone to the server and back instead of coming from r.
        auto read = Make<TDataRecords>(handle, note.get());
        read->Open();
        ASSERT_EQ(read->Count(), 1);
        EXPECT_EQ(read->Get(0)->GetValueByName(u"TEXT").AsString(), u"first");
        // The status and the user in this message come from the lock-status and lock-user faults.
        // The refused lock does not stop the delete that follows.
        EXPECT_NE(Raised([&] {
                      read->Get(0)->ExclusiveLock(false);
                  }).find(u"is checked out by guest and cannot be locked."),
                  String::npos);
        read->Get(0)->Delete();
        EXPECT_TRUE(server.Records().Rows(u"Note").empty());
        note = nullptr;
        sys = nullptr;
    }
    Environment().SetCacheRootDir(savedRoot);
    Environment().SetApplicationLanguage(savedLanguage);
    std::vector<String> paths;
    for (const TTestRequest& r : server.Requests()) paths.push_back(r.path);
    // The order matters as much as the paths: /record/add stands twice for the failed and the
    // repeated save, and /license/server/info follows the login without the test asking for it.
    EXPECT_EQ(paths, (std::vector<String>{u"/login", u"/license/server/info", u"/record/add",
                                          u"/record/add", u"/record/read", u"/record/lock",
                                          u"/grantee/read", u"/record/delete", u"/logout"}));
}

// One class, DemoOrder, gets metadata that cannot be applied. Loading the classes must still
// succeed, with the failure going to the session's error callback instead of being raised.
TEST(BundledTestServer, ServesTheDemoClassesWithTheirFaults) {
    TQuorvaneTestServer server(Options({{"bad-metadata", "D0000000000000000000000000000012"}}));
    const String savedRoot = Environment().CacheRootDir();
    const String savedLanguage = Environment().ApplicationLanguage();
    testing::ScratchFolder scratch;
    // Declared outside the block, since the callback holds a reference to it for as long as the
    // session lives and the checks read it afterwards.
    std::vector<std::string> errors;
    {
        Environment().SetApplicationLanguage(u"");
        TSession session([] { return Ref<ISession>(Make<TClientSession>(FastConnection())); },
                         Make<TErrorCallback>(
                             [&](TErrorData* e) { errors.push_back(StringToUtf8(e->_error)); }));
        ASSERT_TRUE(session.Login(u"127.0.0.1:" + Ascii(std::to_string(server.Port())), u"demo",
                                  u"demo", kApplicationCommand));
        // Has to come before the classes are fetched, so that their files go into the scratch
        // folder, which outlives the session.
        Environment().SetCacheRootDir(Utf8ToString(scratch.Path()) + u"/");
        Ref<TDataClasses> classes = GetDataClasses(session);
        ASSERT_NE(classes->GetByName(u"DemoOrderLine"), nullptr);
        EXPECT_EQ(classes->GetByName(u"DemoInvoice")->GetBase(), u"DemoDocument");
        // DemoOrder is the class with the bad metadata, yet the class that refers to it is still
        // found, under the class and field name joined by a hyphen.
        Ref<IDataClassDependencies> lines =
            classes->GetByName(u"DemoOrder")->GetClassesDependOnMe();
        ASSERT_EQ(lines->Count(), 1);
        EXPECT_EQ(lines->Get(0)->GetName(), u"DemoOrderLine-ORDERID");
    }
    Environment().SetCacheRootDir(savedRoot);
    Environment().SetApplicationLanguage(savedLanguage);
    ASSERT_EQ(errors.size(), 1u);
    // rfind from position 0 can match only at the very start, so 0 means that the text begins this
    // way. The reason after the colon is left open.
    EXPECT_EQ(errors[0].rfind("Class metadata of DemoOrder could not be applied: ", 0), 0u);
}

TEST(BundledTestServer, ServesTheDemoGroupsAndStoragesWithTheirFaults) {
    TQuorvaneTestServer server(Options({{"fail", "/storage/read:1"}}));
    const String savedRoot = Environment().CacheRootDir();
    const String savedLanguage = Environment().ApplicationLanguage();
    testing::ScratchFolder scratch;
    {
        Environment().SetApplicationLanguage(u"");
        TSession session([] { return Ref<ISession>(Make<TClientSession>(FastConnection())); },
                         nullptr);
        ASSERT_TRUE(session.Login(u"127.0.0.1:" + Ascii(std::to_string(server.Port())), u"demo",
                                  u"demo", kApplicationCommand));
        Environment().SetCacheRootDir(Utf8ToString(scratch.Path()) + u"/");
        // The group and its members.
        TGroup* sales = GetGroups(session)->GetByName(u"Sales");
        ASSERT_NE(sales, nullptr);
        Ref<TGranteeMembers> members = sales->GranteeMembers();
        // Stops the test before the members are fetched by index. Their order, demo, guest, sam,
        // is part of what is checked.
        ASSERT_EQ(members->Count(), 3);
        EXPECT_EQ(members->Get(0)->GetName(), u"demo");
        EXPECT_EQ(members->Get(1)->GetName(), u"guest");
        EXPECT_EQ(members->Get(2)->GetName(), u"sam");
        TUser* guest = GetUsers(session)->GetByName(u"guest");
        ASSERT_NE(guest, nullptr);
        // Asks for the same membership from the user's side, which must agree with the group's
        // list.
        EXPECT_TRUE(guest->IsMemberOf(u"Sales"));
        EXPECT_FALSE(guest->IsAdministrator());
        EXPECT_TRUE(GetUsers(session)->GetByName(u"demo")->IsAdministrator());

        // The storages: the first read fails by the fault, the next one answers.
        EXPECT_NE(Raised([&] { GetStorages(session); }).find(u"Injected failure of /storage/read"),
                  String::npos);
        // The failed call must not leave an empty catalogue behind: this one has to ask the server
        // again and get both storages.
        Ref<TDataClassStorages> storages = GetStorages(session);
        ASSERT_EQ(storages->Count(), 2);
        EXPECT_TRUE(storages->GetByName(u"MAIN")->GetIsSystem());
        EXPECT_EQ(storages->GetByType(u"A")->Count(), 1);
        TDataClass* invoice = GetDataClasses(session)->GetByName(u"DemoInvoice");
        ASSERT_NE(invoice, nullptr);
        EXPECT_EQ(invoice->GetPrimaryStorage()->GetName(), u"MAIN");
        ASSERT_EQ(invoice->GetArchiveStorages()->Count(), 1);
        EXPECT_EQ(invoice->GetArchiveStorages()->Get(0)->GetName(), u"ARCHIVE2023");
        EXPECT_TRUE(invoice->GetArchiveStorages()->Get(0)->GetIsValid());
        // A class without a primary storage gives null; it does not fall back to the system
        // storage MAIN.
        EXPECT_EQ(GetDataClasses(session)->GetByName(u"DemoOrder")->GetPrimaryStorage(), nullptr);
    }
    Environment().SetCacheRootDir(savedRoot);
    Environment().SetApplicationLanguage(savedLanguage);
}

// Makes two requests over one connection, then splits the capture file into its pieces and parses
// each one again to compare it with what the server noted.
TEST(BundledTestServer, CapturesEachHandshakeAndFrameAsAPieceOfItsConnection) {
    // Pieces of (connection, length, bytes), both numbers 32-bit big-endian: the connection's
    // handshake first, then each request frame whole.
    testing::ScratchFolder scratch;
    TQuorvaneTestServerOptions options = Options({});
    options.captureFile = scratch / "capture.bin";
    std::vector<TTestRequest> requests;
    {
        // The server lives in this block alone, so it is gone before the capture file is read. Its
        // requests are copied out first.
        TQuorvaneTestServer server(options);
        Ref<TClientSession> session = Make<TClientSession>(FastConnection());
        session->GranteeLogin(u"127.0.0.1:" + Ascii(std::to_string(server.Port())), u"demo",
                              CryptPassword(u"demo"), u"pc", kApplicationCommand);
        session->GranteesRead();
        session.reset();
        requests = server.Requests();
    }
    // The login and the reading of the grantees. This session is a bare TClientSession, and
    // dropping it sends no logout.
    ASSERT_EQ(requests.size(), 2u);
    const std::string bytes = testing::ReadBytes(scratch / "capture.bin");
    // Reads four bytes, highest first: 00 00 01 02 gives 258. The casts keep a byte such as FF at
    // 255 where char is signed. It checks no bounds, so the caller must know that the bytes are
    // there.
    auto number = [&](std::size_t at) {
        return (std::uint32_t{static_cast<unsigned char>(bytes[at])} << 24) |
               (std::uint32_t{static_cast<unsigned char>(bytes[at + 1])} << 16) |
               (std::uint32_t{static_cast<unsigned char>(bytes[at + 2])} << 8) |
               std::uint32_t{static_cast<unsigned char>(bytes[at + 3])};
    };
    std::vector<std::string> pieces;
    // Each step skips the 8 bytes of the two numbers and then the piece itself. With lengths 5 and
    // 3 the pieces start at 0 and 13, and the loop ends at 24. A cut off piece stops the test at
    // one of the two size checks.
    for (std::size_t at = 0; at < bytes.size();) {
        ASSERT_LE(at + 8, bytes.size());
        // There was one client connection, so every piece carries the number 1.
        EXPECT_EQ(number(at), 1u);
        const std::uint32_t length = number(at + 4);
        ASSERT_LE(at + 8 + length, bytes.size());
        pieces.push_back(bytes.substr(at + 8, length));
        at += 8 + length;
    }
    // One piece more than there are requests, for the handshake; request i is therefore piece 1 +
    // i below.
    ASSERT_EQ(pieces.size(), 1 + requests.size());
    EXPECT_EQ(pieces[0].front(), '{');
    EXPECT_EQ(pieces[0].back(), '}');
    for (std::size_t i = 0; i < requests.size(); ++i) {
        // A fresh pair for each piece, so bytes left over from one cannot be taken for the start
        // of the next.
        auto [near, far] = TMemoryChannel::MakePair();
        far->WriteAll(pieces[1 + i]);
        TSocketRequest frame(near.get(), nullptr);
        frame.Receive(1000);
        EXPECT_EQ(frame.GetRequest(), requests[i].path);
        // Nothing may remain once the frame is received, which shows that the piece ends exactly
        // where its frame does.
        EXPECT_FALSE(near->HasBufferedInput()) << i;
    }
}

// The constructor itself must throw, before any client connects: for a path without its leading
// slash, for request number 0, since counting starts at 1, and for an empty class ID.
TEST(BundledTestServer, RefusesARecordFaultItCannotTake) {
    EXPECT_THROW(TQuorvaneTestServer(Options({{"fail", "record/add"}})), std::runtime_error);
    EXPECT_THROW(TQuorvaneTestServer(Options({{"fail", "/record/add:0"}})), std::runtime_error);
    EXPECT_THROW(TQuorvaneTestServer(Options({{"bad-metadata", ""}})), std::runtime_error);
}

}  // namespace
}  // namespace qz
