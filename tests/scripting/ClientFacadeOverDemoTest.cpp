// Every member of the client facade against the bundled test server: each row calls the facade
// and checks what it answers against the session it forwards to, or against the demo data. The
// server serves the demo folder with the system classes of the catalogues that the demo lacks,
// so every catalogue row opens a list of its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <typeinfo>
#include <vector>

#include "Client/Applications/Application.h"
#include "Client/Applications/ApplicationCache.h"
#include "Client/Applications/Package.h"
#include "Client/Applications/UIAttribute.h"
#include "Client/Applications/UIAttributeValue.h"
#include "Client/Documents/DocumentFile.h"
#include "Client/Engine/Binding/Binding.h"
#include "Client/Records/ClientRecords.h"
#include "Client/Records/DataClass.h"
#include "Client/Records/DataClassStorage.h"
#include "Client/Records/Search.h"
#include "Client/Session/ScriptHelpers.h"
#include "Common/Foundation/Core/BaseError.h"
#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/VarConvert.h"
#include "Common/Foundation/Core/VarUtils.h"
#include "Common/Foundation/Interfaces/IStorage.h"
#include "Common/Foundation/Runtime/Cache.h"
#include "Common/Model/ILoggedUsers.h"
#include "Common/Model/INamedProperties.h"
#include "Common/Model/IRecordLockInfos.h"
#include "tests/engine/ValueTestSupport.h"
#include "tests/scripting/DemoClientTest.h"

namespace qz {
namespace {

namespace fs = std::filesystem;

// The system classes the catalogues are guarded by (and "SYS$SEARCH" for new searches), empty.
const char kCatalogueClasses[] = R"(
{"ID": "00000000000000000000000000000009", "NAME": "SYS$SEARCH", "JSNAME": "Search", "LABEL": "Searches", "CLSTYP": 1, "FLAGS": 0, "MDAT": "2024-03-01 09:00:00.000", "fields": [{"name": "ID", "type": "FixString", "size": 32}, {"name": "CLS", "type": "VarString", "size": 64}, {"name": "STATUS", "type": "Int"}, {"name": "CUSR", "type": "FixString", "size": 32}, {"name": "OUSR", "type": "FixString", "size": 32}, {"name": "MUSR", "type": "FixString", "size": 32}, {"name": "CDAT", "type": "DateTime"}, {"name": "MDAT", "type": "DateTime"}, {"name": "NAME", "type": "VarString", "size": 64}, {"name": "LABEL", "type": "VarString", "size": 128}, {"name": "DESCRIPTION", "type": "VarString", "size": 255}, {"name": "CAT", "type": "VarString", "size": 64}, {"name": "ICON", "type": "VarString", "size": 64}, {"name": "MON", "type": "Int"}, {"name": "FLAGS", "type": "Int"}]},
{"ID": "0000000000000000000000000000000B", "NAME": "SYS$CERT", "JSNAME": "Certificate", "LABEL": "Certificates", "CLSTYP": 1, "FLAGS": 0, "MDAT": "2024-03-01 09:00:00.000", "fields": [{"name": "ID", "type": "FixString", "size": 32}, {"name": "CLS", "type": "VarString", "size": 64}, {"name": "OUSR", "type": "FixString", "size": 32}, {"name": "NAME", "type": "VarString", "size": 128, "caption": true}]},
{"ID": "0000000000000000000000000000000C", "NAME": "SYS$VIEWER", "JSNAME": "Viewer", "LABEL": "Viewers", "CLSTYP": 1, "FLAGS": 0, "MDAT": "2024-03-01 09:00:00.000", "fields": [{"name": "ID", "type": "FixString", "size": 32}, {"name": "CLS", "type": "VarString", "size": 64}, {"name": "NAME", "type": "VarString", "size": 128, "caption": true}]},
{"ID": "0000000000000000000000000000000E", "NAME": "SYS$NEWFILE", "JSNAME": "NewFile", "LABEL": "New files", "CLSTYP": 1, "FLAGS": 0, "MDAT": "2024-03-01 09:00:00.000", "fields": [{"name": "ID", "type": "FixString", "size": 32}, {"name": "CLS", "type": "VarString", "size": 64}, {"name": "NAME", "type": "VarString", "size": 128, "caption": true}]},
{"ID": "0000000000000000000000000000000F", "NAME": "SYS$LINKDEST", "JSNAME": "LinkDestination", "LABEL": "Link destinations", "CLSTYP": 1, "FLAGS": 0, "MDAT": "2024-03-01 09:00:00.000", "fields": [{"name": "ID", "type": "FixString", "size": 32}, {"name": "CLS", "type": "VarString", "size": 64}, {"name": "NAME", "type": "VarString", "size": 128, "caption": true}]},
{"ID": "00000000000000000000000000000010", "NAME": "SYS$CHECKOUT", "JSNAME": "CheckOut", "LABEL": "Check-outs", "CLSTYP": 1, "FLAGS": 0, "MDAT": "2024-03-01 09:00:00.000", "fields": [{"name": "ID", "type": "FixString", "size": 32}, {"name": "CLS", "type": "VarString", "size": 64}, {"name": "CUSR", "type": "FixString", "size": 32}, {"name": "OUSR", "type": "FixString", "size": 32}, {"name": "DID", "type": "FixString", "size": 32}, {"name": "DCLS", "type": "VarString", "size": 64}, {"name": "LABEL", "type": "VarString", "size": 255, "caption": true}, {"name": "LOC", "type": "VarString", "size": 255}]},
)";

// Reads the bytes as they are, white space and line ends included. A file that cannot be opened
// gives an empty string.
std::string ReadAll(const fs::path& APath) {
    std::ifstream in(APath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What this fixture adds to its base is the data folder to be served and two short ways to reach
// the session and the demo's records.
class ClientFacadeOverDemo : public test::TDemoClientTest {
  protected:
    // The demo folder with the catalogues' system classes put first among its classes.
    std::string DataFolder() override {
        // The tests work on a copy in the scratch folder, so that the demo folder itself stays
        // unchanged.
        const fs::path folder = fs::path(scratch.Path()) / "data";
        fs::copy(QZ_DEMO_DIR, folder, fs::copy_options::recursive);
        std::string classes = ReadAll(folder / "classes.json");
        // The first bracket after the key opens the list of classes. In {"classes": [...]} the key
        // is found at 1 and the bracket at 12, so the new text goes in at 13.
        const std::size_t at = classes.find('[', classes.find("\"classes\""));
        // Each inserted class ends with a comma, the last one too, so the list must already hold a
        // class to follow them. In an empty list the JSON would end with a stray comma.
        classes.insert(at + 1, kCatalogueClasses);
        // The stream is a temporary that closes at the end of the statement, so the file is
        // complete before the folder is handed out.
        std::ofstream(folder / "classes.json", std::ios::binary | std::ios::trunc) << classes;
        return folder.string();
    }

    TSession& Session() { return client->Session(); }

    // A record of the demo by class name and identifier.
    TSmartPointer<TDataRecord> Demo(const char16_t* AClass, const char16_t* AID) {
        return client->Get<TDataRecord>(AClass, AID, false, nullptr);
    }
};

TEST_F(ClientFacadeOverDemo, EveryCatalogueIsTheSessionsOwnList) {
    using TGetter = Ref<ICatalogueList> (TQzClient::*)();
    // One pointer type fits each getter in the table, so a single loop can call them all on the
    // same client.
    const struct {
        const char* name;
        TGetter getter;
        TCatalogueSlot slot;
    } rows[] = {
        {"SystemGenerators", &TQzClient::GetSystemGenerators, TCatalogueSlot::SystemGenerators},
        {"Icons", &TQzClient::GetIcons, TCatalogueSlot::Icons},
        {"Certificates", &TQzClient::GetCertificates, TCatalogueSlot::Certificates},
        {"Signers", &TQzClient::GetSigners, TCatalogueSlot::Signers},
        {"Converters", &TQzClient::GetConverters, TCatalogueSlot::Converters},
        {"FileViewers", &TQzClient::GetFileViewers, TCatalogueSlot::FileViewers},
        {"NewFileTemplates", &TQzClient::GetNewFileTemplates, TCatalogueSlot::NewFileTemplates},
        {"Grantees", &TQzClient::GetGrantees, TCatalogueSlot::Grantees},
        {"Groups", &TQzClient::GetGroups, TCatalogueSlot::Groups},
        {"Users", &TQzClient::GetUsers, TCatalogueSlot::Users},
        {"Storages", &TQzClient::GetStorages, TCatalogueSlot::Storages},
        {"CheckOuts", &TQzClient::GetCheckOuts, TCatalogueSlot::CheckOuts},
        {"LinkDestinations", &TQzClient::GetLinkDestinations, TCatalogueSlot::LinkDestinations},
        {"Localizations", &TQzClient::GetLocalizations, TCatalogueSlot::Localizations},
    };
    // The demo user's language is empty: the session's comes from the environment.
    ASSERT_FALSE(client->GetLanguage().empty());
    // The getter runs before the slot is looked at, so the comparison sees the slot as the getter
    // left it.
    for (const auto& row : rows) {
        Ref<ICatalogueList> list = (client.get()->*row.getter)();
        EXPECT_TRUE(list) << row.name;
        // Pointers are compared, not contents: an equal copy of the list would fail here.
        EXPECT_EQ(list.get(), Session().PeekCatalogue(row.slot).get())
            << row.name << " is not the list the session keeps in its slot";
        // The first list is still held by the loop, so a second one could not have the same
        // address.
        EXPECT_EQ(list.get(), (client.get()->*row.getter)().get()) << row.name << " made twice";
    }
}

TEST_F(ClientFacadeOverDemo, InformationIsTheSessionsAndTheServers) {
    // The server's port differs from run to run, so the expected address is put together from it.
    const std::string port = std::to_string(server->Port());
    const struct {
        const char* name;
        // The read is kept as a function and made in the loop below, where a failure can be caught
        // and told apart by row.
        std::function<String()> read;
        String expected;
    } rows[] = {
        {"Version", [] { return TQzClient::GetVersion(); }, u"1.3"},
        {"System", [&] { return client->GetSystem(); }, u"127.0.0.1:" + Ascii(port)},
        {"SystemId", [&] { return client->GetSystemId(); }, u"DEMO"},
        {"SystemName", [&] { return client->GetSystemName(); }, u"Demo"},
        {"SystemVersion", [&] { return client->GetSystemVersion(); }, u"1.3.0"},
        {"ServerInfoVersion", [&] { return client->GetServerInfoVersion(); }, u"1.3.0"},
        {"ServerHost", [&] { return client->GetServerHost(); }, u"localhost"},
        {"ServerInfo",
         [&] { return V2Str(client->GetServerInfo()->Get(u"systemName")->GetValue()); }, u"Demo"},
        {"ApplicationType", [&] { return client->GetApplicationType(); }, kApplicationCommand},
        {"Language", [&] { return client->GetLanguage(); }, Session().GetLanguage()},
        {"LoggedUser", [&] { return client->GetLoggedUser()->GetName(); }, u"demo"},
        {"AdministrationUser", [&] { return client->GetAdministrationUser()->GetName(); }, u"demo"},
        {"IsLoggedUser", [&] { return BoolToStr(client->GetIsLoggedUser()); }, BoolToStr(true)},
        {"IsLoggedAdministrator", [&] { return BoolToStr(client->GetIsLoggedAdministrator()); },
         BoolToStr(true)},
        {"IsDeveloperMode", [&] { return BoolToStr(client->GetIsDeveloperMode()); },
         BoolToStr(false)},
        {"ErrorCallback", [&] { return BoolToStr(static_cast<bool>(client->GetErrorCallback())); },
         BoolToStr(false)},
        {"Notifier", [&] { return BoolToStr(client->GetNotifier() == Session().GetNotifier()); },
         BoolToStr(true)},
        {"UIManager", [&] { return BoolToStr(client->GetUIManager() == Session().GetUIManager()); },
         BoolToStr(true)},
        {"ServerTime", [&] { return BoolToStr(client->GetServerTime() > 45000); }, BoolToStr(true)},
        // The test server has no sessions request: the facade passes the session's failure on.
        {"CheckForOpenedSessions", [&] { return client->CheckForOpenedSessions(); },
         u"raised: Unknown request /sessions/read"},
        {"CheckServerVersion 1.3.0 exact",
         [&] { return BoolToStr(client->CheckServerVersion(1, 3, 0, vctExact)); }, BoolToStr(true)},
        {"CheckServerVersion 1.3.1 greater",
         [&] { return BoolToStr(client->CheckServerVersion(1, 3, 1, vctGreater)); },
         BoolToStr(false)},
        {"LockedRecords",
         [&] { return Ascii(std::to_string(client->GetLockedRecords()->Count())); }, u"2"},
        {"LoggedUsers", [&] { return Ascii(std::to_string(client->GetLoggedUsers()->Count())); },
         u"1"},
    };
    // A row that raises becomes a text of its own and does not keep the rows after it from
    // running.
    for (const auto& row : rows) {
        String value;
        try {
            value = row.read();
        } catch (const Exception& e) {
            // The prefix lets a row expect a failure in the same column as a value, as the row for
            // opened sessions does.
            value = u"raised: " + e.Message();
        }
        // Both sides are turned into UTF-8, which gtest prints as readable text when they differ.
        EXPECT_EQ(StringToUtf8(value), StringToUtf8(row.expected)) << row.name;
    }
}

TEST_F(ClientFacadeOverDemo, SettingsAreWrittenThroughToTheSession) {
    // The cache is reached through a free function and not through the session, so its setting
    // could outlast this test. It is put back below.
    const bool cacheWas = client->GetEnableCache();
    const struct {
        const char* name;
        std::function<void(bool)> write;
        // The same setting is read by two ways: facade asks the client, and behind asks the
        // session or the cache directly. A facade that merely kept the value for itself would fail
        // the second.
        std::function<bool()> facade;
        std::function<bool()> behind;
        bool staysOff;  // the session refuses to switch it on while a user is logged in
    } rows[] = {
        {"EnableCache", [&](bool v) { client->SetEnableCache(v); },
         [&] { return client->GetEnableCache(); }, [] { return Cache().Enabled(); }, false},
        {"IsIDEMode", [&](bool v) { client->SetIsIDEMode(v); },
         [&] { return client->GetIsIDEMode(); }, [&] { return Session().IsIDEMode(); }, false},
        {"IsCommandMode", [&](bool v) { client->SetIsCommandMode(v); },
         [&] { return client->GetIsCommandMode(); }, [&] { return Session().IsCommandMode(); },
         false},
        {"EnableLocalizationLogging", [&](bool v) { client->SetEnableLocalizationLogging(v); },
         [&] { return client->GetEnableLocalizationLogging(); },
         [&] { return Session().GetEnableLocalizationLogging(); }, true},
    };
    for (const auto& row : rows) {
        // The setting is driven both ways, since a single write could agree with what was there
        // before. Whatever the starting value, at least two of these writes have to change a
        // setting that can be switched on.
        for (const bool value : {true, false, true}) {
            row.write(value);
            // For a setting that stays off the expected value is false each time: with value true,
            // true && !true gives false.
            EXPECT_EQ(row.facade(), value && !row.staysOff) << row.name << " set to " << value;
            // Both sides are compared with each other, so a refused write must leave them in
            // agreement too.
            EXPECT_EQ(row.behind(), row.facade()) << row.name;
        }
        // Each row ends switched off, so that a mode left on does not affect the rows after it.
        row.write(false);
    }
    // The loop left the cache off, whatever it was before.
    client->SetEnableCache(cacheWas);

    // The font list: the design fonts until the host hands in its own.
    EXPECT_EQ(client->GetAvailableFonts(), DesignFontNames());
    // The names are made up, so they cannot be mistaken for the design fonts that were there
    // before.
    client->SetAvailableFonts({u"Host Sans", u"Host Mono"});
    EXPECT_EQ(client->GetAvailableFonts(), (std::vector<String>{u"Host Sans", u"Host Mono"}));
    // The addresses are compared: the facade hands out a reference to the session's own list, not
    // a copy.
    EXPECT_EQ(&client->GetAvailableFonts(), &Session().GetAvailableFonts());

    // Diagnostics: what is handed in is what the session keeps.
    Ref<ISessionDiagnostics> before = client->GetDiagnostics();
    // The reference in before keeps the object alive while the session holds none, so that the
    // same one can be handed back below.
    EXPECT_EQ(before.get(), Session().GetDiagnostics().get());
    // Null is a permitted value and leaves the session without diagnostics.
    client->SetDiagnostics(nullptr);
    EXPECT_FALSE(Session().GetDiagnostics());
    client->SetDiagnostics(before);
    EXPECT_EQ(Session().GetDiagnostics().get(), before.get());

    // ClearCache clears the local cache (nothing while it is disabled) and raises nothing.
    EXPECT_NO_THROW(client->ClearCache());
}

TEST_F(ClientFacadeOverDemo, RecordFactoriesByNameByClassAndByStorage) {
    const char16_t* acme = u"CC000000000000000000000000000001";
    // The class is looked up once and its pointer serves below to show that records and lists
    // carry this very object and not another of the same name.
    Ref<IDataClass> customers = Session().GetUserDataClasses()->GetByName(u"DemoCustomer");
    ASSERT_TRUE(customers);
    // The storage is found through the session's list of storages, by name, for the rows that read
    // without naming a class.
    Ref<TDataClassStorages> storages = GetStorages(Session());
    ASSERT_TRUE(storages);
    Ref<IStorage> main = storages->GetByName(u"MAIN");
    ASSERT_TRUE(main);

    const struct {
        const char* name;
        std::function<TSmartPointer<TDataRecord>()> get;
        const char16_t* expectedName;  // null: no record
    } reads[] = {
        {"Get by name",
         [&] { return client->Get<TDataRecord>(u"DemoCustomer", acme, false, nullptr); }, u"ACME"},
        {"Get by class", [&] { return client->Get<TDataRecord>(customers, acme, false, nullptr); },
         u"ACME"},
        {"Get by storage", [&] { return client->Get<TDataRecord>(main, acme, nullptr); }, u"ACME"},
        {"Get by class, unknown identifier",
         [&] {
             // This identifier differs from the customer's only at its end and has the same
             // length, so it is well formed but belongs to no record.
             return client->Get<TDataRecord>(customers, u"CC0000000000000000000000000000FF", false,
                                             nullptr);
         },
         nullptr},
        {"Get by storage, unknown identifier",
         [&] {
             // The lookup by storage must answer an unknown identifier the same way as the one by
             // class: with no record, not with an exception.
             return client->Get<TDataRecord>(main, u"CC0000000000000000000000000000FF", nullptr);
         },
         nullptr},
    };
    for (const auto& row : reads) {
        TSmartPointer<TDataRecord> record = row.get();
        // A row without a name expects no record and leaves here, because the checks below would
        // use a null pointer.
        if (!row.expectedName) {
            EXPECT_FALSE(record.get()) << row.name;
            continue;
        }
        ASSERT_TRUE(record.get()) << row.name;
        // The row that reads by storage passes no class, so there the class has to come from the
        // record that was found.
        EXPECT_EQ(record->DataClass()->GetName(), u"DemoCustomer") << row.name;
        EXPECT_EQ(V2Str(record->GetValueByName(u"NAME")), row.expectedName) << row.name;
        // Filling a record from the server must not count as a change to it.
        EXPECT_EQ(record->Status(), TRecordStatus::usUnmodified) << row.name;
    }

    // One transaction is shared by the new records and the lists below, so that each record can be
    // checked to carry the one it was given.
    Ref<ITransaction> trans = client->AcquireTransaction();
    ASSERT_TRUE(trans);
    const struct {
        const char* name;
        std::function<TSmartPointer<TDataRecord>()> make;
    } news[] = {
        {"New by name", [&] { return client->New<TDataRecord>(u"DemoCustomer", trans); }},
        {"New by class", [&] { return client->New<TDataRecord>(customers, trans); }},
    };
    for (const auto& row : news) {
        TSmartPointer<TDataRecord> record = row.make();
        ASSERT_TRUE(record.get()) << row.name;
        // The row by name must end at the same class object as the row that passes it.
        EXPECT_EQ(record->DataClass(), customers.get()) << row.name;
        EXPECT_EQ(record->Status(), TRecordStatus::usNew) << row.name;
        EXPECT_EQ(record->GetTransaction().get(), trans.get()) << row.name;
        // Nothing in this test sets the field, so a new record must bring its class name along.
        EXPECT_EQ(V2Str(record->GetValueByName(u"CLS")), u"DemoCustomer") << row.name;
    }
    const struct {
        const char* name;
        std::function<TSmartPointer<TDataRecords>()> make;
        // One row passes true and the other false, so a list that ignored the argument would fail
        // one of them.
        bool archive;
    } lists[] = {
        {"NewList by name",
         [&] { return client->NewList<TDataRecords>(u"DemoCustomer", true, trans); }, true},
        {"NewList by class", [&] { return client->NewList<TDataRecords>(customers, false, trans); },
         false},
    };
    for (const auto& row : lists) {
        TSmartPointer<TDataRecords> list = row.make();
        ASSERT_TRUE(list.get()) << row.name;
        EXPECT_EQ(list->DataClass(), customers.get()) << row.name;
        EXPECT_EQ(list->SearchArchive(), row.archive) << row.name;
    }

    // FromArray: one list of the first record's class holding the records, in order.
    TSmartPointer<TDataRecord> a = Demo(u"DemoCustomer", acme);
    // A second customer is needed to tell the order of the list.
    TSmartPointer<TDataRecord> g = Demo(u"DemoCustomer", u"CC000000000000000000000000000002");
    ASSERT_TRUE(a.get() && g.get());
    // The records go in with the higher identifier first, so a list that sorted them by identifier
    // would be noticed below.
    TSmartPointer<TDataRecords> both = client->FromArray<TDataRecords, TDataRecord>(
        {Ref<TDataRecord>(g.get()), Ref<TDataRecord>(a.get())});
    ASSERT_TRUE(both.get());
    ASSERT_EQ(both->Count(), 2);
    // The list holds the very records that were passed, not copies read again.
    EXPECT_EQ(both->Get(0), g.get());
    EXPECT_EQ(both->Get(1), a.get());
    // With no first record there is no class to make a list of, and the answer is null instead of
    // an empty list.
    EXPECT_FALSE((client->FromArray<TDataRecords, TDataRecord>({}).get()));

    // The transactions the facade acquires are the session's.
    Ref<ITransactions> all = client->Transactions();
    ASSERT_TRUE(all);
    // The same object is expected, so a transaction acquired through the client is among those the
    // session knows.
    EXPECT_EQ(all.get(), Session().Transactions().get());
}

TEST_F(ClientFacadeOverDemo, SmallFactoriesAndTheScriptHost) {
    // A new search of the logged-in user: unsaved, of "SYS$SEARCH", in no list.
    Ref<TSearch> search = client->CreateSearch();
    ASSERT_TRUE(search);
    EXPECT_EQ(search->DataClass()->GetName(), u"SYS$SEARCH");
    EXPECT_EQ(search->Status(), TRecordStatus::usNew);
    EXPECT_EQ(search->Records(), nullptr);
    // The first search is still held, so the second cannot be given its address and the comparison
    // is sound.
    EXPECT_NE(search.get(), client->CreateSearch().get()) << "each call makes a new one";

    Ref<Tv8JsObject> object = client->NewV8jsObject();
    ASSERT_TRUE(object);
    Ref<Tv8PromiseResolver> resolver = client->NewV8PromiseResolver();
    ASSERT_TRUE(resolver);
    // A document file of no list, no owner and no folder; a package of this session.
    Ref<IInterface> file = client->NewFile();
    // The factory answers a plain interface, so the cast is what shows which class stands behind
    // it. It gives null for any other class.
    auto* documentFile = dynamic_cast<TDocumentFile*>(file.get());
    ASSERT_NE(documentFile, nullptr) << "the documents layer makes document files";
    EXPECT_EQ(documentFile->Records(), nullptr);
    EXPECT_EQ(documentFile->Owner(), nullptr);
    EXPECT_EQ(documentFile->OwnerRecord(), nullptr);
    EXPECT_EQ(documentFile->Parent(), nullptr);
    // As with the searches, file still holds the first object while the second one is made.
    EXPECT_NE(documentFile, dynamic_cast<TDocumentFile*>(client->NewFile().get()))
        << "each call makes a new one";
    Ref<IPackage> package = client->NewPackage();
    auto* ownPackage = dynamic_cast<TPackage*>(package.get());
    ASSERT_NE(ownPackage, nullptr);
    // The package knows its session as an interface. It is turned back into the concrete session
    // before the addresses are compared.
    EXPECT_EQ(TSession::TryFrom(ownPackage->Session()), &Session());

    // The type argument chooses what the script's value is converted to: a string here, an integer
    // in the next line.
    EXPECT_EQ(client->JSEval<String>(u"facade.js", u"'fa' + 'cade'"), u"facade");
    EXPECT_EQ(client->JSEval<std::int32_t>(u"facade.js", u"6 * 7"), 42);
    // A promise job runs when the facade lets the context process its messages.
    client->JSEval<Variant>(u"facade.js",
                            u"globalThis.ran = 0; Promise.resolve().then(() => ran = 1)");
    client->JSContextProcessMessages(true);
    // The script set ran to 0 before it queued the job, so 1 can only come from the job itself.
    EXPECT_EQ(client->JSEval<std::int32_t>(u"facade.js", u"ran"), 1);
    EXPECT_FALSE(client->JSDebuggerWaitingForDebuggerClient());
    // The call has to return at once with false: a wait for a client here would hang the test.
    EXPECT_FALSE(client->JSDebuggerWaitForDebuggerClient()) << "no debugger runs";
    EXPECT_NO_THROW(client->JSDebuggerWaitForDebuggerClientStop());
    EXPECT_NO_THROW(client->JSDebuggerStop());

    // Without a context the script factories are refused, and with a new one they work again.
    client->JSContextDestroy();
    EXPECT_THROW(client->NewV8jsObject(), EAssertionFailed);
    EXPECT_THROW(client->NewV8PromiseResolver(), EAssertionFailed);
    // Evaluating without a context is a client error, while the two factories fail an assertion:
    // the types differ on purpose of the check, and each is caught by its own.
    EXPECT_THROW(client->JSEval<String>(u"facade.js", u"'x'"), EClientError);
    // The new context belongs to the same session, so nobody has to log in again before scripts
    // run.
    client->JSContextCreate(false);
    EXPECT_EQ(client->JSEval<String>(u"facade.js", u"'again'"), u"again");
}

TEST_F(ClientFacadeOverDemo, AttributeTestsAnswerInBothForms) {
    // The array mixes the two forms a value can take here, a bare string and an object with a
    // value and a label.
    const Variant values =
        client->JSEval<Variant>(u"facade.js", u"(['a', { value: 1, label: 'one' }])");
    const Variant attributes = client->JSEval<Variant>(u"facade.js", u"([{ name: 'x' }])");
    // A number is neither values nor attributes, so both rows use it as the case to be refused.
    const Variant number = client->JSEval<Variant>(u"facade.js", u"5");
    // Both results are declared outside the loop, so they still hold the accepted object when the
    // refusals are tested.
    Ref<Tv8Object> native;
    Ref<IInterface> face;

    const struct {
        const char* name;
        // The two forms are overloads told apart by the type of their second argument, which is
        // why each needs a lambda that spells that type out.
        std::function<bool(const Variant&, Ref<Tv8Object>&)> nativeForm;
        std::function<bool(const Variant&, Ref<IInterface>&)> interfaceForm;
        Variant accepted;
    } rows[] = {
        {"IsAttributeValuesObject",
         [&](const Variant& v, Ref<Tv8Object>& r) { return client->IsAttributeValuesObject(v, r); },
         [&](const Variant& v, Ref<IInterface>& r) {
             return client->IsAttributeValuesObject(v, r);
         },
         values},
        {"IsAttributesObject",
         [&](const Variant& v, Ref<Tv8Object>& r) { return client->IsAttributesObject(v, r); },
         [&](const Variant& v, Ref<IInterface>& r) { return client->IsAttributesObject(v, r); },
         attributes},
    };
    for (const auto& row : rows) {
        // These are assertions that end the test, because the comparison below dereferences both
        // results.
        ASSERT_TRUE(row.interfaceForm(row.accepted, face)) << row.name;
        ASSERT_TRUE(face) << row.name;
        ASSERT_TRUE(row.nativeForm(row.accepted, native)) << row.name;
        // Taking typeid of the dereferenced pointers compares the classes the objects really have.
        // The interface is first cast to the object behind it, since its own type would say
        // nothing.
        EXPECT_EQ(typeid(*dynamic_cast<TObject*>(face.get())), typeid(*native.get())) << row.name;
        // A native made from a plain script value must live in the session's context to be usable
        // from its scripts.
        EXPECT_EQ(dynamic_cast<Tv8Object*>(face.get())->js_context(), Session().GetJSContext())
            << row.name;
        // The result still holds the object accepted above, so finding it null afterwards shows
        // that the refusal cleared it.
        EXPECT_FALSE(row.interfaceForm(number, face)) << row.name;
        EXPECT_FALSE(face) << row.name << ": a refusal clears the interface";
        EXPECT_FALSE(row.nativeForm(number, native)) << row.name;
        EXPECT_FALSE(native) << row.name;
    }

    // The explicit tests recognise natives only.
    const Variant made = client->JSEval<Variant>(u"facade.js", u"new Attributes([])");
    // This value was built with the script's own constructor, so there is a native behind it to be
    // found.
    EXPECT_TRUE(client->IsAttributesObjectExplicit(made, native));
    // The same plain array passed IsAttributesObject in the loop above. The explicit test refuses
    // it because it does not convert.
    EXPECT_FALSE(client->IsAttributesObjectExplicit(attributes, native));
    EXPECT_FALSE(client->IsAttributeObjectExplicit(attributes, native));
}

TEST_F(ClientFacadeOverDemo, ApplicationInstancesComeFromTheSessionsCache) {
    // The cast to the concrete cache is needed for adding instances and clearing, which the test
    // does itself.
    auto* cache = dynamic_cast<TApplicationCache*>(Session().GetApplicationCache());
    ASSERT_TRUE(cache);
    // Checked before anything is added, so that the instances found later are known to come from
    // this test.
    EXPECT_TRUE(client->ApplicationInstances().empty());
    EXPECT_TRUE(client->ApplicationInstances(u"Demo.Greeting").empty());

    // The two records are fetched as applications and then entered into the cache by hand, so no
    // application has to be started.
    TSmartPointer<TApplication> greeting =
        client->Get<TApplication>(u"SYS$APP", u"D0C00000000000000000000000000010", false, nullptr);
    TSmartPointer<TApplication> report =
        client->Get<TApplication>(u"SYS$APP", u"D0C00000000000000000000000000011", false, nullptr);
    ASSERT_TRUE(greeting.get() && report.get());
    // Each instance is filed under its application's name, which is the key the facade is asked
    // for below.
    cache->Get(u"Demo.Greeting").AddInstance(Ref<TApplication>(greeting.get()));
    cache->Get(u"Demo.Report").AddInstance(Ref<TApplication>(report.get()));

    // The session's entry of a name is the cache's entry of that name.
    ISessionApplicationCacheEntry* entry = Session().ApplicationCache(u"Demo.Greeting");
    // The entry is cast to the interface first, so that both sides point to the same part of the
    // object.
    EXPECT_EQ(entry, static_cast<ISessionApplicationCacheEntry*>(&cache->Get(u"Demo.Greeting")));
    // An empty name is refused here, whereas the call without a name on the facade means all
    // applications.
    EXPECT_THROW(Session().ApplicationCache(u""), EAssertionFailed);

    // The answers are taken while the table is built, so both instances must have been added
    // before this point.
    const struct {
        const char* name;
        std::vector<Ref<ISessionApplication>> answer;
        std::vector<ISessionApplication*> expected;
    } rows[] = {
        {"all", client->ApplicationInstances(), {greeting.get(), report.get()}},
        {"Demo.Greeting", client->ApplicationInstances(u"Demo.Greeting"), {greeting.get()}},
        {"Demo.Report", client->ApplicationInstances(u"Demo.Report"), {report.get()}},
        {"unknown", client->ApplicationInstances(u"Demo.None"), {}},
        {"session, all", Session().ApplicationInstances(), {greeting.get(), report.get()}},
    };
    for (const auto& row : rows) {
        std::vector<ISessionApplication*> got;
        // The raw pointers are collected so that the vectors can be compared as wholes, which
        // checks the number and the order of the instances too.
        for (const auto& a : row.answer) got.push_back(a.get());
        EXPECT_EQ(got, row.expected) << row.name;
    }
    // The records are still held by greeting and report, so the empty answer comes from the cache
    // and not from their end.
    cache->Clear();
    EXPECT_TRUE(client->ApplicationInstances().empty());
}

// The steps build on each other: each login starts from the state the step before has left.
TEST_F(ClientFacadeOverDemo, LogoutReLoginAndLoginAgain) {
    // Logging in again takes no name or password, and the user must still be logged in afterwards.
    EXPECT_TRUE(client->ReLogin());
    EXPECT_TRUE(client->GetIsLoggedUser());
    client->Logout();
    EXPECT_FALSE(client->GetIsLoggedUser());
    // After a logout the user is null, so code that asks for the name has to test for that first.
    EXPECT_FALSE(client->GetLoggedUser());
    const String host = u"127.0.0.1:" + Ascii(std::to_string(server->Port()));
    // This login is tried while nobody is logged in, so the check after it shows that a refusal
    // leaves the session in that state.
    EXPECT_FALSE(client->Login(host, u"locked", u"locked", kApplicationCommand))
        << "a disabled user logs nobody in";
    EXPECT_FALSE(client->GetIsLoggedUser());
    // A login that works after the refused one shows that the failure did not spoil the client for
    // further use.
    EXPECT_TRUE(client->Login(host, u"guest", u"guest", kApplicationCommand));
    EXPECT_EQ(client->GetLoggedUser()->GetName(), u"guest");
    EXPECT_FALSE(client->GetIsLoggedAdministrator());
    // For a user who is no administrator this is null, while for the demo user it is the user
    // itself.
    EXPECT_FALSE(client->GetAdministrationUser());
}

}  // namespace
}  // namespace qz
