// Storages against the test server: the property rules of a storage record, the storage and
// class-storage requests of saving and deleting, and the storages a data class builds from the
// session's attachments.
#include <gtest/gtest.h>

#include "Client/Records/DataClassStorage.h"
#include "Client/Records/Grantee.h"
#include "Client/Records/RecordsStartUp.h"
#include "Client/Session/SessionLayers.h"
#include "Common/Foundation/Core/VarUtils.h"
#include "Common/Foundation/Crypto/Cipher.h"
#include "tests/records/DataRecordFixtures.h"

namespace qz::test {
namespace {

// Id under which the test host stores MAIN. The storage found by it reports itself as the system
// storage, and a plain storage, which belongs to no class, answers this same id as its data class
// id.
constexpr const char16_t* kSystem = u"00000000000000000000000000000000";

// Builds a row as the server stores it: flags as T or F and the password already enciphered. The
// archive period and the file storage's driver, host, user and password are left out, which is why
// those four file values are expected as empty text in the edit request further down.
TStoredRow StorageRow(const String& AID, const String& AName, const String& AType,
                      const String& AReadonly = u"F", const String& AReplicate = u"T") {
    return {{u"ID", Variant(AID)},
            {u"NAME", Variant(AName)},
            {u"LABEL", Variant(AName + u" storage")},
            {u"DESCRIPTION", Variant(String(u"about ") + AName)},
            {u"TYP", Variant(AType)},
            {u"OPT", Variant(String(u"a,b"))},
            {u"READONLY", Variant(AReadonly)},
            {u"REPLG", Variant(AReplicate)},
            {u"DSNAME", Variant(AName + u"_db")},
            {u"DSHOST", Variant(String(u"db.local"))},
            {u"DSUSER", Variant(String(u"dbuser"))},
            {u"DSPWD", Variant(CryptPassword(u"dbsecret"))},
            {u"DSCHARSET", Variant(String(u"UTF8"))},
            {u"DSUTC", Variant(false)},
            {u"DSDRIVER", Variant(String(u"pg"))},
            {u"FSNAME", Variant(AName + u"_files")}};
}

// An attachment of the storage AStorageID to the class AClassID.
TStoredRow AttachmentRow(const String& AStorageID, const String& AClassID, const String& AState,
                         const String& AActive = u"T") {
    return {{u"STORAGEID", Variant(AStorageID)},
            {u"CLS", Variant(AClassID)},
            {u"STATE", Variant(AState)},
            {u"VERIFY", Variant(String(u"checked"))},
            {u"ACTV", Variant(AActive)}};
}

// Host with four storages, put in before a test opens a list. Their order and types carry many
// expectations: MAIN, SALES and LOCKED are working storages (W), OLD is the one archive (A), so a
// filter by W gives three with LOCKED last. LOCKED is read-only with replication off, the pair of
// values that the read-only rule demands.
struct TStorageHost : TRecordHost {
    TStorageHost() : TRecordHost(true) {
        handlers.PutRow(u"SYS$STORAGE", StorageRow(kSystem, u"MAIN", u"W"));
        handlers.PutRow(u"SYS$STORAGE", StorageRow(u"S1", u"SALES", u"W"));
        handlers.PutRow(u"SYS$STORAGE", StorageRow(u"S2", u"OLD", u"A"));
        handlers.PutRow(u"SYS$STORAGE", StorageRow(u"S3", u"LOCKED", u"W", u"T", u"F"));
    }
    // Answers a bare pointer although the list's Ref ends with the expression, so the result is
    // usable only while the session still holds that list.
    TDataClassStorage* Plain(const String& AName) {
        return GetStorages(*session)->FindByName(AName);
    }
};

// Runs one setter per row of the table and then looks at the raw field, or at the error text when
// the rule refuses. The setters work on the interface, while the outcome is read from the record
// behind it, so a side effect on another field can be checked as well: making SALES read-only must
// turn its REPLG from T to F, and the next row but one of the same setter checks READONLY itself.
TEST(StorageProperties, EachPropertyReadsAndWritesItsFieldByTheRules) {
    TStorageHost host;
    Ref<TDataClassStorages> storages = GetStorages(*host.session);
    ASSERT_EQ(storages->Count(), 4);
    struct Case {
        const char* name;
        const char16_t* storage;  // a stored storage, or "new" for one just added
        std::function<void(IStorage&)> set;
        const char16_t* field;  // the field that holds the outcome; null: an error
        Variant stored;
        String error;
    } cases[] = {
        {"label",
         u"SALES",
         [](IStorage& s) { s.SetLabel(u"Sales 2"); },
         u"LABEL",
         Variant(String(u"Sales 2")),
         {}},
        {"options as given",
         u"SALES",
         [](IStorage& s) { s.SetOptions(u"x,y"); },
         u"OPT",
         Variant(String(u"x,y")),
         {}},
        {"read-only switches replication off",
         u"SALES",
         [](IStorage& s) { s.SetReadonly(true); },
         u"REPLG",
         Variant(String(u"F")),
         {}},
        {"read-only stored as T",
         u"SALES",
         [](IStorage& s) { s.SetReadonly(true); },
         u"READONLY",
         Variant(String(u"T")),
         {}},
        {"system storage never read-only",
         kSystem,
         [](IStorage& s) { s.SetReadonly(true); },
         nullptr,
         {},
         u"System storage cannot be read-only!"},
        {"system storage may be set writable",
         kSystem,
         [](IStorage& s) { s.SetReadonly(false); },
         u"READONLY",
         Variant(String(u"F")),
         {}},
        {"system storage keeps replication",
         kSystem,
         [](IStorage& s) { s.SetReplicateGrantees(false); },
         nullptr,
         {},
         u"It is not allowed to disable grantees replication (record's security support) on the "
         u"system storage!"},
        {"no replication on a read-only storage",
         u"LOCKED",
         [](IStorage& s) { s.SetReplicateGrantees(true); },
         nullptr,
         {},
         u"We cannot replicate grantees on a read-only storage!"},
        {"type of a stored storage",
         u"SALES",
         [](IStorage& s) { s.SetType(u"A"); },
         nullptr,
         {},
         u"It is not allowed to change existing Storage's type!"},
        {"type of a new storage",
         u"new",
         [](IStorage& s) { s.SetType(u"A"); },
         u"TYP",
         Variant(String(u"A")),
         {}},
        {"archive period of a working storage",
         u"SALES",
         [](IStorage& s) { s.SetArchivalPeriodStart(45000.0); },
         nullptr,
         {},
         u"Archive Period is valid only for 'Archive' storage type!"},
        {"archive period of an archive storage",
         u"OLD",
         [](IStorage& s) { s.SetArchivalPeriodEnd(45000.5); },
         u"APE",
         Variant::FromDate(TDateTime(45000.5)),
         {}},
        {"active is not a plain storage's",
         u"SALES",
         [](IStorage& s) { s.SetActive(false); },
         u"ACTV",
         Variant(),
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The storage is fetched by id for the system storage, by name for the others, and added
        // afresh for the type case, because the type may be set only before a storage is first
        // saved.
        Ref<IStorage> storage;
        if (String(c.storage) == u"new")
            storage = storages->AddStorage();
        else if (String(c.storage) == kSystem)
            storage = storages->GetByID(kSystem);
        else
            storage = storages->GetByName(c.storage);
        ASSERT_TRUE(storage);
        auto* record = dynamic_cast<TDataClassStorage*>(storage.get());
        // Raised turns the outcome into text: the exception's message, or the fixed words compared
        // below when the setter went through.
        const String raised = Raised([&] { c.set(*storage); });
        // A refused setter leaves nothing to look at in the record, so the row ends with the
        // message.
        if (!c.field) {
            EXPECT_EQ(raised, c.error);
            continue;
        }
        EXPECT_EQ(raised, u"(nothing raised)");
        // Only class attachments carry ACTV. On a plain storage the setter is accepted and has no
        // effect, which the table expresses with an empty stored value.
        if (record->IndexOfField(c.field) < 0) {
            EXPECT_TRUE(c.stored.IsEmpty()) << "no such field";
        } else {
            EXPECT_EQ(record->GetValueByName(c.field), c.stored);
        }
        // Takes back the change, since most rows share SALES: without it the read-only row would
        // leave REPLG at F and READONLY at T for the rows after it.
        record->Cancel();
    }
}

// Reads stored rows through the getters, where the answer may differ from the field: derived
// flags, options with a closing comma, the clear password. The second half goes through the calls
// that a plain storage or the client side must refuse.
TEST(StorageProperties, ReadingFollowsTheSystemStorageAndTheStoredForms) {
    TStorageHost host;
    Ref<TDataClassStorages> storages = GetStorages(*host.session);
    Ref<IStorage> system = storages->GetByID(kSystem);
    Ref<IStorage> locked = storages->GetByName(u"LOCKED");
    Ref<IStorage> sales = storages->GetByName(u"SALES");
    ASSERT_TRUE(system && locked && sales);
    EXPECT_TRUE(system->GetIsSystem());
    EXPECT_FALSE(system->GetReadonly());
    EXPECT_TRUE(system->GetReplicateGrantees());
    EXPECT_TRUE(locked->GetReadonly());
    EXPECT_FALSE(locked->GetReplicateGrantees());
    // The row holds a,b and the getter adds the closing comma. Writing does not: the property
    // table above finds x,y stored just as given.
    EXPECT_EQ(sales->GetOptions(), u"a,b,");
    EXPECT_EQ(sales->GetDescripiton(), u"about SALES");
    // A plain storage has neither ACTV nor STATE. Without the first it counts as active; without
    // the second it is neither valid nor operational, and its verify state is empty.
    EXPECT_TRUE(sales->GetActive());
    EXPECT_FALSE(sales->GetIsValid());
    EXPECT_FALSE(sales->GetIsOperational());
    auto* record = dynamic_cast<TDataClassStorage*>(sales.get());
    EXPECT_EQ(record->GetDataClassID(), kSystem);
    EXPECT_EQ(record->GetStructureVerifyState(), u"");
    const String root = Utf8ToString(host.scratch.Path()) + u"/cache/";
    // A storage's cache directory is the list's directory plus the storage's name, so SALES ends
    // up in Storages/SALES/ under the cache root.
    EXPECT_EQ(storages->CacheDir(), root + u"Storages/");
    EXPECT_EQ(record->CacheDir(), root + u"Storages/SALES/");
    // The password field holds the cipher text; the view reads the clear one.
    EXPECT_EQ(sales->GetDataStorage()->GetPassword(), u"dbsecret");
    EXPECT_NE(V2Str(record->GetValueByName(u"DSPWD")), u"dbsecret");
    EXPECT_EQ(sales->GetDataStorage()->GetHostName(), u"db.local");
    EXPECT_FALSE(sales->GetDataStorage()->GetUTC());
    EXPECT_EQ(sales->GetFileStorage()->GetName(), u"SALES_files");
    // The file operations are refused before the paths matter, so none of these files needs to
    // exist.
    EXPECT_EQ(Raised([&] { sales->GetFileStorage()->FileArchive(u"/tmp/a", u"X"); }),
              u"FileStorage.FileArchive cannot be used on the client side!");
    EXPECT_EQ(Raised([&] { sales->GetFileStorage()->FileRetrieve(u"X", u"/tmp/a"); }),
              u"FileStorage.FileRetrieve cannot be used on the client side!");
    EXPECT_EQ(Raised([&] { sales->GetFileStorage()->FileDelete(u"X"); }),
              u"FileStorage.FileDelete cannot be used on the client side!");
    // Appending means attaching to a class, and the session's own list has no class to attach to.
    EXPECT_EQ(Raised([&] { storages->Append(sales); }),
              u"TDataClassStorages.Append(const AStorage: TDataClassStorage) is only available "
              u"on DataClass.Storages collection");
    EXPECT_EQ(Raised([&] { record->StructureVerify(); })
                      .find(u"StructureVerify() is available only via DataClass.WorkingStorages/"
                            u"ArchiveStorages!") != String::npos,
              true);
}

// Follows three storages through saving and deleting: one added and saved, one edited and deleted,
// one added and dropped. Only real changes may reach the server, so out of all these calls exactly
// three requests remain, and sent[0], sent[1] and sent[2] below are the add, the edit and the
// delete.
TEST(StorageRequests, AddEditAndDeleteSendTheStorageRequestsWithTwentyValues) {
    TStorageHost host;
    Ref<TDataClassStorages> storages = GetStorages(*host.session);
    host.ForgetSent();

    Ref<IStorage> added = storages->AddStorage();
    EXPECT_EQ(added->GetName(), u"STORAGE");
    EXPECT_EQ(added->GetLabel(), u"Storage");
    EXPECT_EQ(added->GetType(), u"W");
    EXPECT_TRUE(added->GetActive());
    EXPECT_EQ(added->GetDataStorage()->GetHostName(), u"");
    // The id is given when the storage is added, not when it is saved, so the add request can
    // already carry it.
    EXPECT_EQ(added->GetID().size(), 32u);
    added->SetName(u"ARCHIVE2");
    added->GetDataStorage()->SetPassword(u"pw1");
    added->GetFileStorage()->SetPassword(u"pw2");
    added->GetDataStorage()->SetUTC(true);
    added->Save();
    added->Save();  // unchanged: nothing
    Ref<IStorage> sales = storages->GetByName(u"SALES");
    sales->SetLabel(u"Sales again");
    sales->Save();
    Ref<IStorage> never = storages->AddStorage();
    // The server does not know this storage yet, so deleting it must stay local.
    never->Delete();  // never saved: nothing
    storages->Delete(sales);

    const std::vector<TTestRequest> sent = host.Sent();
    ASSERT_EQ(host.SentPaths(),
              (std::vector<String>{u"/storage/add", u"/storage/edit", u"/storage/delete"}));
    // These are the 22 fields of the definition file without APS and APE. Names compares the order
    // too, and the edit request carries the full set even though only the label was changed.
    const std::vector<String> twenty = {
        u"ID",       u"TYP",    u"NAME",   u"LABEL",  u"DESCRIPTION", u"REPLG",     u"READONLY",
        u"OPT",      u"DSNAME", u"DSHOST", u"DSUSER", u"DSPWD",       u"DSCHARSET", u"DSUTC",
        u"DSDRIVER", u"FSNAME", u"FSHOST", u"FSUSER", u"FSPWD",       u"FSDRIVER"};
    EXPECT_EQ(Names(sent[0]), twenty);
    EXPECT_EQ(Names(sent[1]), twenty);
    EXPECT_EQ(V2Str(sent[0].Param(u"ID")), added->GetID());
    EXPECT_EQ(V2Str(sent[0].Param(u"NAME")), u"ARCHIVE2");
    EXPECT_EQ(V2Str(sent[0].Param(u"TYP")), u"W");
    EXPECT_TRUE(V2Bool(sent[0].Param(u"DSUTC")));
    // Passwords travel as they are stored: enciphered.
    EXPECT_NE(V2Str(sent[0].Param(u"DSPWD")), u"pw1");
    // This comparison relies on CryptPassword giving the same text for the same input; the
    // deciphering below shows that the value can be turned back into pw1.
    EXPECT_EQ(V2Str(sent[0].Param(u"DSPWD")), CryptPassword(u"pw1"));
    EXPECT_EQ(V2Str(sent[0].Param(u"FSPWD")), CryptPassword(u"pw2"));
    EXPECT_EQ(DecryptPassword(V2Str(sent[0].Param(u"DSPWD"))), u"pw1");
    EXPECT_EQ(V2Str(sent[1].Param(u"ID")), u"S1");
    EXPECT_EQ(V2Str(sent[1].Param(u"LABEL")), u"Sales again");
    // The value sent is the getter's form, with the closing comma, and not the a,b of the stored
    // row.
    EXPECT_EQ(V2Str(sent[1].Param(u"OPT")), u"a,b,");
    // The stored password goes back as it was read. Enciphering it a second time on saving would
    // make this fail.
    EXPECT_EQ(V2Str(sent[1].Param(u"DSPWD")), CryptPassword(u"dbsecret"));
    // The values travel in the getters' order and forms.
    const std::vector<String> edited = {u"S1",
                                        u"W",
                                        u"SALES",
                                        u"Sales again",
                                        u"about SALES",
                                        u"True",
                                        u"False",
                                        u"a,b,",
                                        u"SALES_db",
                                        u"db.local",
                                        u"dbuser",
                                        CryptPassword(u"dbsecret"),
                                        u"UTF8",
                                        u"False",
                                        u"pg",
                                        u"SALES_files",
                                        u"",
                                        u"",
                                        u"",
                                        u""};
    std::vector<String> values;
    for (const auto& [name, value] : sent[1].params) values.push_back(V2Str(value));
    EXPECT_EQ(values, edited);
    EXPECT_EQ(V2Str(sent[2].Param(u"ID")), u"S1");
    // The server kept what was sent.
    bool found = false;
    // The rows are searched by value because the added storage's place among them does not matter.
    for (const TStoredRow& row : host.handlers.Rows(u"SYS$STORAGE"))
        for (const auto& [name, value] : row)
            if (name == u"NAME" && V2Str(value) == u"ARCHIVE2") found = true;
    EXPECT_TRUE(found);
}

// Filtering by type works on the records already loaded: it sends no request and answers a new
// list with copies, so the caller may keep the result independently of the session's list.
TEST(StorageRequests, GetByTypeOnTheSessionsListCopiesTheMatches) {
    TStorageHost host;
    Ref<TDataClassStorages> storages = GetStorages(*host.session);
    host.ForgetSent();
    Ref<IStorages> archives;
    EXPECT_EQ(Raised([&] { archives = storages->GetByType(u"A"); }), u"(nothing raised)");
    ASSERT_TRUE(archives);
    ASSERT_EQ(archives->Count(), 1);
    EXPECT_EQ(archives->Get(0)->GetName(), u"OLD");
    EXPECT_EQ(archives->Get(0)->GetID(), u"S2");
    // MAIN, SALES and LOCKED; being read-only does not change a storage's type.
    EXPECT_EQ(storages->GetByType(u"W")->Count(), 3);
    EXPECT_TRUE(host.SentPaths().empty());
    // A copy outlives its list: it keeps its fields and loses the link to the list.
    Ref<IStorage> kept = archives->Get(0);
    // Releases the list while kept still refers to its record. The record has to drop its pointer
    // to the list at that moment, or Records() would answer a destroyed object.
    archives = nullptr;
    EXPECT_EQ(kept->GetName(), u"OLD");
    EXPECT_EQ(dynamic_cast<TDataClassStorage*>(kept.get())->Records(), nullptr);
}

// Attaches storages to a class and checks how they are split by type: W goes to the working list,
// A to the archive list. The properties of a storage reached this way come partly from the
// attachment row, such as state and verify text, and partly from the storage row, with the
// connection settings masked.
TEST(ClassStorages, AClassBuildsItsStoragesFromTheActiveAttachments) {
    TStorageHost host;
    auto cls = host.AddClass(u"Invoice", u"invoice", u"Invoices", 0, 1, {{u"NO"}},
                             u"C0000000000000000000000000000001");
    const String id = cls->GetID();
    host.handlers.PutRow(u"SYS$CLASSSTORAGE", AttachmentRow(u"S1", id, u"V"));
    host.handlers.PutRow(u"SYS$CLASSSTORAGE", AttachmentRow(kSystem, id, u"O"));
    host.handlers.PutRow(u"SYS$CLASSSTORAGE", AttachmentRow(u"S3", id, u"V", u"F"));  // inactive
    host.handlers.PutRow(u"SYS$CLASSSTORAGE", AttachmentRow(u"S2", id, u"I"));
    // The class id here starts with a small c and must not match. If ids were compared without
    // regard to case, OLD would be attached twice and the archive count of 1 would fail.
    host.handlers.PutRow(u"SYS$CLASSSTORAGE",
                         AttachmentRow(u"S2", u"c0000000000000000000000000000001", u"V"));
    Ref<IStorages> working = cls->GetWorkingStorages();
    Ref<IStorages> archive = cls->GetArchiveStorages();
    ASSERT_EQ(working->Count(), 2);
    // The order is that of the attachments, not of the storages: S1 was attached before the system
    // storage, although MAIN is stored first. This matters because the first working storage is
    // also the primary one.
    EXPECT_EQ(working->Get(0)->GetName(), u"SALES");
    EXPECT_EQ(working->Get(1)->GetName(), u"MAIN");
    ASSERT_EQ(archive->Count(), 1);
    EXPECT_EQ(archive->Get(0)->GetName(), u"OLD");
    EXPECT_EQ(cls->GetPrimaryStorage()->GetName(), u"SALES");
    // The search by name covers working and archive storages alike, but not LOCKED, whose
    // attachment is inactive.
    EXPECT_EQ(cls->GetStorageByName(u"OLD")->GetID(), u"S2");
    EXPECT_FALSE(cls->GetStorageByName(u"LOCKED"));
    // The answer follows the order of the names asked for, across both lists, and skips an unknown
    // name without an error: three names give two storages.
    Ref<IStorages> named = cls->GetStoragesByNames({u"OLD", u"NOPE", u"MAIN"});
    ASSERT_EQ(named->Count(), 2);
    EXPECT_EQ(named->Get(0)->GetName(), u"OLD");
    EXPECT_EQ(named->Get(1)->GetName(), u"MAIN");
    // Kept, not read again.
    host.ForgetSent();
    // The same list object comes back and no request goes out, so the class keeps its lists after
    // the first read.
    EXPECT_EQ(cls->GetWorkingStorages().get(), working.get());
    EXPECT_TRUE(host.SentPaths().empty());

    Ref<IStorage> sales = working->Get(0);
    auto* record = dynamic_cast<TDataClassStorage*>(sales.get());
    EXPECT_TRUE(sales->GetIsValid());
    EXPECT_TRUE(working->Get(1)->GetIsOperational());
    EXPECT_FALSE(working->Get(1)->GetIsValid());
    EXPECT_FALSE(archive->Get(0)->GetIsOperational());
    EXPECT_EQ(record->GetDataClassID(), id);
    EXPECT_EQ(record->GetStructureVerifyDescription(), u"checked");
    // The description is masked as well; the storage row itself says about SALES.
    EXPECT_EQ(sales->GetDescripiton(), u"");
    // Through a class the connection settings are hidden and cannot be set.
    EXPECT_EQ(sales->GetDataStorage()->GetName(), u"SALES_db");
    EXPECT_EQ(sales->GetDataStorage()->GetHostName(), u"");
    EXPECT_EQ(sales->GetDataStorage()->GetPassword(), u"");
    // Answers true although the row stores false, so this setting too is not passed on through a
    // class.
    EXPECT_TRUE(sales->GetDataStorage()->GetUTC());
    // The setter raises nothing and changes nothing: the field underneath still holds the stored
    // host name.
    sales->GetDataStorage()->SetHostName(u"elsewhere");
    EXPECT_EQ(V2Str(record->GetValueByName(u"DSHOST")), u"db.local");
    EXPECT_EQ(Raised([&] { working->Add(); }),
              u"Cannot call DataClass.Storages.Add(). Use DataClass.Storages.Append( storage ) "
              u"intead! To add storage use management.Storages.Add(). ");
    EXPECT_EQ(working->GetByType(u"A")->Count(), 0);
}

// Takes one attachment through its life: Append makes it, the first Save attaches it, a Save after
// a change updates it and Delete detaches it. These must become three requests in that order, and
// the plain storage it was made from must stay untouched.
TEST(ClassStorages, AttachUpdateAndDetachSendTheClassStorageRequests) {
    TStorageHost host;
    auto cls = host.AddClass(u"Invoice", u"invoice", u"Invoices", 0, 1, {{u"NO"}},
                             u"C0000000000000000000000000000001");
    // Stores the class under its id with the name Invoice. The record's CLS field holds the id,
    // while the requests below are expected to carry the name.
    host.handlers.PutRow(u"SYS$CLASS",
                         {{u"ID", Variant(cls->GetID())}, {u"NAME", Variant(String(u"Invoice"))}});
    Ref<IStorages> working = cls->GetWorkingStorages();
    ASSERT_EQ(working->Count(), 0);
    Ref<IStorage> plain = GetStorages(*host.session)->GetByName(u"SALES");
    host.ForgetSent();

    // Append answers a new record made from the plain storage, not that storage itself, and
    // nothing is sent until Save. It starts active and unverified.
    Ref<IStorage> attached = working->Append(plain);
    auto* record = dynamic_cast<TDataClassStorage*>(attached.get());
    EXPECT_NE(attached.get(), plain.get());
    EXPECT_TRUE(record->IsNew());
    EXPECT_EQ(V2Str(record->GetValueByName(u"CLS")), cls->GetID());
    EXPECT_EQ(record->GetStructureVerifyState(), u"-");
    EXPECT_TRUE(attached->GetActive());
    attached->Save();
    attached->SetActive(false);
    attached->Save();
    attached->Delete();

    const std::vector<TTestRequest> sent = host.Sent();
    ASSERT_EQ(host.SentPaths(),
              (std::vector<String>{u"/classstorage/attach", u"/classstorage/update",
                                   u"/classstorage/detach"}));
    for (const TTestRequest& r : sent) {
        EXPECT_EQ(V2Str(r.Param(u"STORAGE")), u"SALES") << StringToUtf8(r.path);
        EXPECT_EQ(V2Str(r.Param(u"CLS")), u"Invoice") << StringToUtf8(r.path);
    }
    // Attaching leaves CREATESCH off, whereas the detach request below has DELETESCH on. A change
    // to either flag changes what the server is asked to do with the class's tables.
    EXPECT_FALSE(V2Bool(sent[0].Param(u"CREATESCH"), true));
    EXPECT_TRUE(V2Bool(sent[0].Param(u"ACTV")));
    EXPECT_FALSE(V2Bool(sent[1].Param(u"ACTV"), true));
    EXPECT_TRUE(V2Bool(sent[2].Param(u"DELETESCH")));
    // The plain storage itself was neither changed nor sent.
    EXPECT_EQ(plain->GetLabel(), u"SALES storage");
}

// Calls the nine structure operations on an attached storage and then five of them on a plain one.
// Through the attachment each call gives one request that names both storage and class; the plain
// storage has no class to name, so it must refuse before sending.
TEST(ClassStorages, StructureOperationsRunThroughAnAttachmentOnly) {
    TStorageHost host;
    auto cls = host.AddClass(u"Invoice", u"invoice", u"Invoices", 0, 1, {{u"NO"}},
                             u"C0000000000000000000000000000001");
    host.handlers.PutRow(u"SYS$CLASSSTORAGE", AttachmentRow(u"S1", cls->GetID(), u"V"));
    // A bare pointer is enough here because the class keeps its list of working storages between
    // calls.
    auto* sales = dynamic_cast<TDataClassStorage*>(cls->GetWorkingStorages()->Get(0).get());
    ASSERT_NE(sales, nullptr);
    host.ForgetSent();
    EXPECT_EQ(sales->StructureCreateDDL(), u"CREATE TABLE Invoice");
    EXPECT_EQ(sales->StructureAlterDDL(), u"ALTER TABLE Invoice");
    sales->StructureCreate({sdkTable}, nullptr);
    sales->StructureAlter({u"NO"}, {}, nullptr);
    sales->StructureDrop({}, {u"IX1"}, nullptr);
    sales->StructureRebuild({u"NO"}, {u"IX1"}, nullptr);
    sales->StructureDocumentSupport();
    sales->StructureAccessSupport();
    // With nothing to report the answer is an empty list and not a null one, so callers can count
    // it directly.
    Ref<ISchemaVerifies> findings = sales->StructureVerify();
    ASSERT_TRUE(findings);
    EXPECT_EQ(findings->Count(), 0);
    const std::vector<TTestRequest> sent = host.Sent();
    // The paths stand in the order of the calls above, which is what makes sent[0] the create DDL
    // and sent[2] the create request in the checks below.
    ASSERT_EQ(
        host.SentPaths(),
        (std::vector<String>{u"/classstorage/createddl", u"/classstorage/alterddl",
                             u"/classstorage/create", u"/classstorage/alter", u"/classstorage/drop",
                             u"/classstorage/rebuild", u"/classstorage/documentschema",
                             u"/classstorage/accessschema", u"/classstorage/verify"}));
    for (const TTestRequest& r : sent) {
        EXPECT_EQ(V2Str(r.Param(u"STORAGE")), u"SALES") << StringToUtf8(r.path);
        EXPECT_EQ(V2Str(r.Param(u"CLS")), u"Invoice") << StringToUtf8(r.path);
    }
    // The DDL texts cover the table, its constraints and its indices (bits 1, 2 and 4).
    EXPECT_EQ(V2Int(sent[0].Param(u"SCHEMA")), 7);
    // StructureCreate was given sdkTable alone, so just the table's bit is set: 1, against 1 + 2 +
    // 4 = 7 for the DDL texts.
    EXPECT_EQ(V2Int(sent[2].Param(u"SCHEMA")), 1);
    // A plain storage has no class to work on.
    TDataClassStorage* plain = host.Plain(u"SALES");
    // The message is searched for as a part of the raised text, and the DDL calls are listed by
    // the shorter names CreateDDL and AlterDDL.
    const struct {
        const char* name;
        std::function<void()> run;
        const char16_t* message;
    } refusals[] = {
        {"verify", [&] { plain->StructureVerify(); }, u"StructureVerify"},
        {"create DDL", [&] { plain->StructureCreateDDL(); }, u"CreateDDL"},
        {"alter DDL", [&] { plain->StructureAlterDDL(); }, u"AlterDDL"},
        {"create", [&] { plain->StructureCreate({sdkTable}, nullptr); }, u"StructureCreate"},
        {"drop", [&] { plain->StructureDrop({}, {}, nullptr); }, u"StructureDrop"},
    };
    host.ForgetSent();
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.name);
        EXPECT_NE(
            Raised(r.run).find(String(r.message) + u"() is available only via "
                                                   u"DataClass.WorkingStorages/ArchiveStorages!"),
            String::npos);
    }
    // One check after the loop covers the five refusals together, since the list was emptied
    // before the first of them.
    EXPECT_TRUE(host.SentPaths().empty());
}

// Copies the list to arrays, whole and filtered, and expects the order of the stored rows in both.
// The filter's three matches are MAIN, SALES and LOCKED, so index 2 is LOCKED although it is the
// fourth storage of the list.
TEST(ClassStorages, ToArrayAndFilterAnswerTheRecordsInListOrder) {
    TStorageHost host;
    Ref<TDataClassStorages> storages = GetStorages(*host.session);
    TStorageArray all = storages->ToArray();
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[1]->GetName(), u"SALES");
    // The callback is a counted object, as Filter takes it by Ref; it answers true for the
    // storages to keep.
    struct TWorking : TInterfacedObject, TStorageFilterCallback {
        bool Invoke(const Ref<IStorage>& AStorage) override { return AStorage->GetType() == u"W"; }
    };
    TStorageArray working = storages->Filter(Ref<TStorageFilterCallback>(Make<TWorking>().get()));
    ASSERT_EQ(working.size(), 3u);
    EXPECT_EQ(working[2]->GetName(), u"LOCKED");
    EXPECT_NE(Raised([&] { storages->Filter(nullptr); }).find(u"Assertion failure"), String::npos);
    // A list of plain records is not a list of storages. Assign refuses it by type, and the
    // message names the source first and the target second.
    auto other = Make<TDataRecords>(host.Handle(), host.classOfClasses.get());
    EXPECT_EQ(Raised([&] { storages->Assign(other.get()); }),
              u"TDataRecords cannot be assigned to TDataClassStorages");
}

// Works on the list of attachments across classes, where a record has no class object behind it.
// To build a request the class must be looked up from the record's CLS, so an attachment whose
// class is gone cannot be saved. Saving and deleting must go to the class-storage requests here,
// not to those of the storages themselves.
TEST(ClassStorages, ARecordOfAllAttachmentsSavesAndDeletesAsAnAttachment) {
    TStorageHost host;
    const String id = u"C0000000000000000000000000000001";
    host.handlers.PutRow(u"SYS$CLASS", {{u"ID", Variant(id)},
                                        {u"NAME", Variant(String(u"Invoice"))},
                                        {u"LABEL", Variant(String(u"Invoices"))}});
    host.handlers.PutRow(u"SYS$CLASSSTORAGE", AttachmentRow(u"S1", id, u"V"));
    host.handlers.PutRow(u"SYS$CLASSSTORAGE", AttachmentRow(u"S2", u"C404", u"V"));
    Ref<TDataClassStorages> all = GetDataClassStorages(*host.session);
    ASSERT_EQ(all->Count(), 2);
    host.ForgetSent();
    Ref<IStorage> first = all->Get(0);
    first->SetActive(false);
    first->Save();
    Ref<IStorage> orphan = all->Get(1);
    orphan->SetActive(false);
    // C404 has no row among the classes, so the save stops with an error and sends no update: the
    // paths below hold only the one for the first record.
    EXPECT_EQ(Raised([&] { orphan->Save(); }),
              u"The data class 'C404' of the storage attachment does not exist!");
    all->Delete(first);

    // Looking up the class may send requests of its own, so only the storage and class-storage
    // paths are compared. Finding the prefix with rfind at position 0 means that the path starts
    // with it.
    std::vector<String> paths;
    for (const TTestRequest& r : host.Sent())
        if (r.path.rfind(u"/storage/", 0) == 0 || r.path.rfind(u"/classstorage/", 0) == 0)
            paths.push_back(r.path);
    EXPECT_EQ(paths, (std::vector<String>{u"/classstorage/update", u"/classstorage/detach"}));
    // Nothing reached the storages themselves.
    EXPECT_EQ(host.handlers.Rows(u"SYS$STORAGE").size(), 4u);
    // Of two attachments one remains: the first was detached, the one of C404 is still there.
    EXPECT_TRUE(host.handlers.Rows(u"SYS$CLASSSTORAGE").size() == 1u);
}

// Makes the first storage read fail and asks for the list twice. The failed attempt must not leave
// a half-opened list in the session, or the second call would answer that one instead of reading
// again.
TEST(ClassStorages, AFailedReadOfTheAttachmentsIsReadAgainNextTime) {
    TRecordFaults faults;
    ASSERT_TRUE(faults.Add(u"fail=/storage/read:1"));
    TRecordHost host(true, faults);
    EXPECT_NE(Raised([&] { GetStorages(*host.session); }), u"(nothing raised)");
    Ref<TDataClassStorages> storages;
    EXPECT_EQ(Raised([&] { storages = GetStorages(*host.session); }), u"(nothing raised)");
    ASSERT_TRUE(storages);
    // The host has no storage rows here, so what counts is that the list is open, not how many
    // records it holds.
    EXPECT_TRUE(storages->IsOpened());
}

// Sessions made while it lives log in with the record layer's user and its catalogue makers.
struct TRecordLayers {
    // Declare this before the host. The layers are then in place when the session is made, and
    // since locals are destroyed in reverse order, they are cleared only after the host is gone.
    TRecordLayers() {
        TSessionLayers layers;
        InstallRecordLayers(layers);
        InstallSessionLayers(std::move(layers));
    }
    ~TRecordLayers() { InstallSessionLayers({}); }
};

// Logs in as a user without the right to manage storages. Listing and finding still work; adding,
// changing a property, saving and deleting are refused with one message. The refusal comes at the
// setter already, so the record keeps its label and no request goes out.
TEST(StorageRights, WithoutTheStorageRightNothingChangesAndNothingIsSent) {
    TRecordLayers installed;
    TRecordHost host(false);
    host.handlers.PutRow(u"SYS$STORAGE", StorageRow(u"S1", u"SALES", u"W"));
    Ref<TDataClassStorages> storages = GetStorages(*host.session);
    ASSERT_EQ(storages->Count(), 1);
    Ref<IStorage> sales = storages->GetByName(u"SALES");
    host.ForgetSent();
    // The logged-in user's record has no caption value.
    const String denied = u"You do not have 'Manage storages' right granted on sysGrantee";
    EXPECT_EQ(Raised([&] { storages->AddStorage(); }), denied);
    EXPECT_EQ(Raised([&] { sales->SetLabel(u"Other"); }), denied);
    EXPECT_EQ(Raised([&] { sales->Save(); }), denied);
    EXPECT_EQ(Raised([&] { sales->Delete(); }), denied);
    EXPECT_EQ(storages->Count(), 1);
    EXPECT_EQ(sales->GetLabel(), u"SALES storage");
    EXPECT_TRUE(host.SentPaths().empty());
}

// Checks that the session's getters and the record layer's functions share their lists. Were each
// to build its own, a change made through one would not be seen through the other.
TEST(StorageCatalogues, TheSessionsSlotsHoldTheRecordLayersListsUntilLogout) {
    TRecordLayers installed;
    TStorageHost host;
    host.handlers.PutRow(u"SYS$GRANTEE", {{u"ID", Variant(String(u"U1"))},
                                          {u"NAME", Variant(String(u"alice"))},
                                          {u"TYP", Variant(std::int32_t(1))}});
    // The session's own getters answer the lists the record layer reads through.
    Ref<ICatalogueList> slot = host.session->GetStorages();
    ASSERT_TRUE(slot);
    Ref<TDataClassStorages> storages = GetStorages(*host.session);
    EXPECT_EQ(storages->Count(), 4);
    EXPECT_TRUE(host.session->GetDataClassStorages());
    Ref<TUsers> users = GetUsers(*host.session);
    // Compared by pointer: it has to be the same object, not an equal list.
    EXPECT_EQ(dynamic_cast<TUsers*>(host.session->GetUsers().get()), users.get());
    EXPECT_TRUE(dynamic_cast<TGroups*>(host.session->GetGroups().get()));
    EXPECT_TRUE(dynamic_cast<TGrantees*>(host.session->GetGrantees().get()));
    std::size_t reads = 0;
    for (const String& path : host.SentPaths()) reads += path == u"/storage/read";
    // The storages are asked for twice and the attachments once, yet only two reads go out, so the
    // second request for the storages was served from the slot.
    EXPECT_EQ(reads, 2u);
    host.session->Logout();
    // The local Refs still hold the two lists at this point, so an empty slot shows that the
    // session let go of them, not that the lists were destroyed.
    EXPECT_FALSE(host.session->PeekCatalogue(TCatalogueSlot::Storages));
    EXPECT_FALSE(host.session->PeekCatalogue(TCatalogueSlot::Users));
}

}  // namespace
}  // namespace qz::test
