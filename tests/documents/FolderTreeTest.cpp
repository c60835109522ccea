// The folder tree built from the server's flat list of files, the local paths of current files
// and of the files of a stored version, searches, and where a file belongs.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <memory>

#include "Client/Documents/DocumentFileHelper.h"
#include "Client/Records/DataRecordVersion.h"
#include "Common/Foundation/Core/BaseError.h"
#include "Common/Foundation/Crypto/Hash.h"
#include "tests/documents/DocumentsFixtures.h"

namespace qz {
namespace {

using namespace test;

// A stored document of the class with rows the test writes into the server's store.
struct TStoredDocument {
    Ref<TDataClass> cls;
    // The version is the document's VersionID after its save. Rows must be put into the store
    // under it, since ReadDocument builds the file list from the rows of that version.
    String id, version;
};

// Saves the document without files, so every row a test later puts under its version is the test's
// own. The record made here is not handed back: the tests read the document anew by its ID, and so
// get a list built from the server's rows.
TStoredDocument StoreDocument(TDocumentHost& AHost, const String& ATitle) {
    TStoredDocument stored;
    stored.cls = AHost.AddDocumentClass(u"Memo", kIntegrity);
    Ref<TDataRecord> doc = AHost.NewDocument(stored.cls.get(), ATitle);
    doc->Save();
    stored.id = doc->GetID();
    stored.version = doc->VersionID();
    return stored;
}

// Builds the smallest row the list accepts: FLAG is 1 for a folder and 0 for a file. It names no
// content; a test that wants to fetch appends ARCHID, FSIZE, FHASH and LWT itself, as the twins
// test does.
TStoredRow Row(const String& AID, const String& AName, const String& AVersion, bool AFolder) {
    return {{u"ID", Variant(AID)},
            {u"NAME", Variant(AName)},
            {u"VER", Variant(AVersion)},
            {u"FLAG", Variant(std::int32_t(AFolder ? 1 : 0))},
            {u"BUILD", Variant(std::int32_t(1))}};
}

// Lists only the list's own level, not what its folders hold. The names are whole names from the
// document's top, so a folder b inside a shows up as "a/b".
std::vector<String> Names(TDocumentFiles* AFiles) {
    std::vector<String> names;
    for (std::int32_t i = 0; i < AFiles->Count(); ++i) names.push_back(AFiles->Get(i)->GetName());
    return names;
}

TEST(DocumentFolderTree, FoldersMissingFromTheRowsAreMadeLocallyAndUnmodified) {
    TDocumentHost host;
    TStoredDocument stored = StoreDocument(host, u"Tree");
    // The only row is the file itself. Its name splits into a, b and c.txt, so the two folders
    // asserted below can come from nothing but that name. The content is empty and never fetched
    // here.
    host.server.Documents().PutFile(stored.version, Row(u"F1", u"a/b/c.txt", stored.version, false),
                                    Bytes());
    Ref<TDataRecord> doc = host.ReadDocument(stored.cls.get(), stored.id);
    auto* files = static_cast<TDocumentFiles*>(doc->Files());
    ASSERT_EQ(Names(files), std::vector<String>{u"a"});
    TDocumentFile* a = files->Get(0);
    EXPECT_TRUE(a->GetIsFolder());
    EXPECT_EQ(a->Status(), TRecordStatus::usUnmodified);
    ASSERT_EQ(Names(a->Files()), std::vector<String>{u"a/b"});
    TDocumentFile* b = a->Files()->Get(0);
    EXPECT_TRUE(b->GetIsFolder());
    EXPECT_EQ(b->Status(), TRecordStatus::usUnmodified);
    EXPECT_EQ(b->Parent(), a);
    ASSERT_EQ(Names(b->Files()), std::vector<String>{u"a/b/c.txt"});
    TDocumentFile* c = b->Files()->Get(0);
    EXPECT_EQ(c->Parent(), b);
    EXPECT_EQ(c->GetID(), u"F1");
    // Made locally: nothing to send, the owner unchanged.
    EXPECT_FALSE(doc->IsModified());
    // Searches compare exactly; the flag of Find ignores case.
    EXPECT_EQ(files->GetByName(u"a/b/c.txt", true), c);
    EXPECT_EQ(files->GetByName(u"A/B/C.TXT", true), nullptr);
    // Without the second argument the search stays on the list's own level, which holds only a;
    // the file lies two levels further down.
    EXPECT_EQ(files->GetByName(u"a/b/c.txt", false), nullptr);
    EXPECT_EQ(files->GetByShortName(u"c.txt", true), c);
    EXPECT_EQ(files->GetByID(u"F1", true), c);
    EXPECT_EQ(files->GetByID(u"f1", true), nullptr);
    EXPECT_EQ(files->Find(u"A/B/C.TXT", true, true), c);
    EXPECT_EQ(files->Find(u"A/B/C.TXT", true, false), nullptr);
    // AllFiles flattens the tree with each folder ahead of what it holds, here a, then a/b, then
    // a/b/c.txt.
    const std::vector<TDocumentFile*> all = files->AllFiles();
    EXPECT_EQ(all, (std::vector<TDocumentFile*>{a, b, c}));
    // The local copy lies in the folders of the name below the document's folder.
    EXPECT_EQ(c->Path(), doc->CacheDir() + u"a/b/c.txt");
    // CacheDir of a file already includes the folders of its name and ends in a slash, so the path
    // is CacheDir followed by the last part of the name.
    EXPECT_EQ(c->CacheDir(), doc->CacheDir() + u"a/b/");
}

// Rows F1 and F2 are both folders named f, and both stay in the list in the order they were
// stored. The name f/x.txt fits either; F3 has to land in F2, the later one, and in no other.
TEST(DocumentFolderTree, OfTwoRowsWithOneNameTheLaterHoldsTheFolder) {
    TDocumentHost host;
    TStoredDocument stored = StoreDocument(host, u"Twice");
    TDocumentStore& store = host.server.Documents();
    store.PutFile(stored.version, Row(u"F1", u"f", stored.version, true), Bytes());
    store.PutFile(stored.version, Row(u"F2", u"f", stored.version, true), Bytes());
    store.PutFile(stored.version, Row(u"F3", u"f/x.txt", stored.version, false), Bytes());
    Ref<TDataRecord> doc = host.ReadDocument(stored.cls.get(), stored.id);
    auto* files = static_cast<TDocumentFiles*>(doc->Files());
    ASSERT_EQ(files->Count(), 2);
    EXPECT_EQ(files->Get(0)->GetID(), u"F1");
    EXPECT_EQ(files->Get(1)->GetID(), u"F2");
    // Either state is accepted for the first folder: it has no list at all, or it has an empty
    // one.
    EXPECT_FALSE(files->Get(0)->HasFiles() && files->Get(0)->Files()->Count() > 0);
    ASSERT_EQ(files->Get(1)->Files()->Count(), 1);
    EXPECT_EQ(files->Get(1)->Files()->Get(0)->GetID(), u"F3");
}

// Two rows of one file name both stay, but each would fetch its content over the other's local
// copy: neither is fetched, and a copy already there stays as it was.
TEST(DocumentFolderTree, OfTwoRowsWithOneFileNameNeitherIsFetched) {
    TDocumentHost host;
    TStoredDocument stored = StoreDocument(host, u"Twins");
    TDocumentStore& store = host.server.Documents();
    const std::pair<const char16_t*, std::string> twins[] = {{u"F1", "first"}, {u"F2", "second"}};
    for (const auto& [id, bytes] : twins) {
        TStoredRow row = Row(id, u"memo.txt", stored.version, false);
        // Each twin gets its own archive ID (A-F1, A-F2) and the true size and hash of its own
        // bytes, 5 for "first" and 6 for "second". The rows are thus complete for a fetch, and the
        // shared name is what stands in the way.
        row.emplace_back(u"ARCHID", Variant(String(u"A-") + id));
        row.emplace_back(u"FSIZE", Variant(static_cast<std::int64_t>(bytes.size())));
        row.emplace_back(u"FHASH", Variant(GetHashString(bytes)));
        row.emplace_back(u"LWT", Variant::FromDate(45000.5));
        store.PutFile(stored.version, row, bytes);
    }
    Ref<TDataRecord> doc = host.ReadDocument(stored.cls.get(), stored.id);
    auto* files = static_cast<TDocumentFiles*>(doc->Files());
    ASSERT_EQ(files->Count(), 2);
    TDocumentFile* first = files->Get(0);
    TDocumentFile* second = files->Get(1);
    EXPECT_EQ(first->GetID(), u"F1");
    EXPECT_EQ(second->GetID(), u"F2");
    // The name appears twice because the message gives the file asked for and the file it collides
    // with, and here both are called memo.txt. That makes the text the same for both twins.
    const String clash = u"The file name \"memo.txt\" would share the local copy of \"memo.txt\"!";
    const std::string path = StringToUtf8(first->Path());
    // The empty string stands for no copy on disk, and *before is then the terminating zero, which
    // is false. This round must come first, as the second one leaves a file at the path that would
    // spoil the check that nothing exists there.
    for (const char* before : {"", "a copy an earlier run left"}) {
        SCOPED_TRACE(before);
        if (*before) {
            std::filesystem::create_directories(std::filesystem::path(path).parent_path());
            testing::WriteBytes(path, before);
        }
        EXPECT_EQ(Raised([&] { first->Retrieve(); }), clash);
        EXPECT_EQ(Raised([&] { second->Retrieve(); }), clash);
        EXPECT_EQ(std::filesystem::exists(path), *before != 0);
        if (*before) {
            EXPECT_EQ(testing::ReadBytes(path), before);
        }
        // The refusal is not recorded on the file: it is not flagged as non-retrievable, so the
        // clash is a matter of the list and not a verdict on the stored content.
        EXPECT_FALSE(first->GetFlags().Contains(ffNonRetrievable));
    }
    // Four calls were refused and no request went out, so the clash is found before the server is
    // asked for content.
    EXPECT_TRUE(host.Sent(u"/document/file").empty());
}

TEST(DocumentFolderTree, AFolderWithAnExtensionGivesItsFilesTheNameWithoutIt) {
    TDocumentHost host;
    Ref<TDataClass> cls = host.AddDocumentClass(u"Memo", kIntegrity);
    Ref<TDataRecord> doc = host.NewDocument(cls.get(), u"Versions");
    auto* files = static_cast<TDocumentFiles*>(doc->Files());
    // An empty source together with true adds a folder. The dot in the name is the point: what
    // follows it is treated as an extension and dropped when the folder names its files, so
    // version1.0 gives version1/notes.txt.
    TDocumentFile* folder = files->InternalAdd(u"version1.0", String(), true);
    TDocumentFile* inner = folder->Files()->Add(u"notes.txt", host.Source("n.txt", "notes"));
    EXPECT_EQ(inner->GetName(), u"version1/notes.txt");
    doc->Save();
    // Read again, the file's folder is the one its name gives, made beside version1.0.
    host.UseCache("again");
    Ref<TDataRecord> again = host.ReadDocument(cls.get(), doc->GetID());
    auto* list = static_cast<TDocumentFiles*>(again->Files());
    EXPECT_EQ(Names(list), (std::vector<String>{u"version1.0", u"version1"}));
    // The folder that was added comes back empty. The file's name splits into version1 and
    // notes.txt, no row is called version1, and so a second folder is made to hold the file.
    EXPECT_EQ(Names(list->Get(0)->Files()), std::vector<String>{});
    EXPECT_EQ(Names(list->Get(1)->Files()), std::vector<String>{u"version1/notes.txt"});
    TDocumentFile* notes = list->Get(1)->Files()->Get(0);
    notes->Retrieve();
    EXPECT_EQ(testing::ReadBytes(StringToUtf8(notes->Path())), "notes");
}

TEST(DocumentFolderTree, CharactersAFileSystemRefusesBecomeUnderscores) {
    TDocumentHost host;
    Ref<TDataClass> cls = host.AddDocumentClass(u"Memo", kIntegrity);
    Ref<TDataRecord> doc = host.NewDocument(cls.get(), u"Odd names");
    auto* files = static_cast<TDocumentFiles*>(doc->Files());
    struct Case {
        const char16_t* name;
        const char16_t* local;
    } cases[] = {{u"a:b?.txt", u"a_b_.txt"},
                 {u"q\"*<>|.txt", u"q_____.txt"},
                 {u"dir/x.txt", u"dir/x.txt"},
                 {u" trimmed.txt ", u"trimmed.txt"}};
    // Each refused character becomes one underscore, so the five in q"*<>|.txt give q_____.txt. A
    // slash stays, as it separates folders, and blanks at both ends are cut. Only the local path
    // changes this way. The copy is expected on disk right after the add, with no save in between.
    for (const Case& c : cases) {
        TDocumentFile* file = files->InternalAdd(c.name, host.Source("s.txt", "s"), false);
        EXPECT_EQ(file->Path(), doc->CacheDir() + c.local) << StringToUtf8(c.name);
        EXPECT_EQ(LocalKind(file->Path()), TLocalKind::lkFile) << StringToUtf8(c.name);
    }
}

TEST(DocumentFolderTree, TheFilesOfAStoredVersionLieInTheTemporaryFolder) {
    TDocumentHost host;
    Ref<TDataClass> cls = host.AddDocumentClass(u"Memo", kCompress | kIntegrity);
    Ref<TDataRecord> doc = host.NewDocument(cls.get(), u"Versioned");
    auto* files = static_cast<TDocumentFiles*>(doc->Files());
    TDocumentFile* folder = files->InternalAdd(u"docs", String(), true);
    TDocumentFile* current = folder->Files()->Add(u"report.txt", host.Source("r.txt", "report"));
    doc->Save();
    // The server's versions class, and a stored version 2.1 of the document's content.
    auto versionClass = Make<TDataClass>(host.Handle(), host.classOfClasses.get(), nullptr);
    // Security is switched off only while the definition, type and flags are written, and the
    // modified mark is cleared before it is switched on again, so the class looks like one that
    // was loaded and not one edited here.
    versionClass->SetDisableSecurity(true);
    versionClass->SetDefinition(MakeDefinition(u"SYS$VERSION", u"sysVersion",
                                               {{u"ID", dtFixString, kSystem},
                                                {u"CLS", dtVarString, kSystem},
                                                {u"VER", dtFixString, kSystem},
                                                {u"MAJOR", dtInteger, kSystem},
                                                {u"MINOR", dtInteger, kSystem},
                                                {u"CMNT", dtVarString, kValue},
                                                {u"VERD", dtDateTime, kSystem}})
                                    .get());
    versionClass->SetType(1);
    versionClass->SetFlags(0);
    versionClass->SetModified(false);
    versionClass->SetDisableSecurity(false);
    auto version = Make<TDataRecordVersion>(host.Handle(), versionClass.get(), nullptr, doc.get());
    // The version record is not read from the server; its values are put in field by field, with
    // the index looked up by name. Once they are in, the status is set to unmodified, as for a
    // stored record.
    auto put = [&](const char16_t* AName, const Variant& AValue) {
        version->InternalSetValueByIndex(version->IndexOfField(AName), AValue, false);
    };
    put(u"ID", Variant(NewGuid()));
    // VER is the version the document has just been saved under. The version's file list therefore
    // finds the rows of that save, which is why report below has the same ID as current.
    put(u"VER", Variant(doc->VersionID()));
    // MAJOR and MINOR make up the folder name: 2 and 1 give VER2.1 in every path of this version.
    put(u"MAJOR", Variant(std::int32_t(2)));
    put(u"MINOR", Variant(std::int32_t(1)));
    version->SetStatusSilently(TRecordStatus::usUnmodified);
    EXPECT_EQ(version->CacheDir(), Environment().TemporaryDir() + doc->GetID() + u"/VER2.1/");

    auto* versionFiles = static_cast<TDocumentFiles*>(version->Files());
    ASSERT_NE(versionFiles, nullptr);
    EXPECT_TRUE(versionFiles->ReadOnly());
    ASSERT_EQ(versionFiles->Count(), 1);
    TDocumentFile* docs = versionFiles->Get(0);
    ASSERT_EQ(docs->Files()->Count(), 1);
    TDocumentFile* report = docs->Files()->Get(0);
    EXPECT_EQ(report->GetID(), current->GetID());
    // The version's own CacheDir goes by the document's ID, but its files go by the ID of the
    // entry at the top of the tree. report.txt lies below docs and so uses the ID of docs, not its
    // own, which keeps the folder's content together.
    const String topPath = Environment().TemporaryDir() + docs->GetID() + u"/VER2.1/docs";
    EXPECT_EQ(docs->Path(), topPath);
    EXPECT_EQ(report->Path(), topPath + u"/report.txt");
    report->Retrieve();
    EXPECT_EQ(testing::ReadBytes(StringToUtf8(report->Path())), "report");
    // 0222 masks the write bits of owner, group and others; zero means nobody may write to the
    // copy.
    EXPECT_EQ(ModeOf(StringToUtf8(report->Path())) & 0222, 0u);
    // Nothing changes in a stored version.
    EXPECT_EQ(Raised([&] { versionFiles->Add(u"new.txt", String()); }),
              u"Cannot add file. File version object is read-only!");
    // Delete and Edit raise EAbort, whereas Add on the read-only list raises an error with a
    // message to show.
    EXPECT_THROW(report->Delete(), EAbort);
    EXPECT_THROW(report->Edit(), EAbort);

    // Where a file belongs.
    EXPECT_EQ(TDocumentFileHelper::Document(current), doc.get());
    EXPECT_EQ(TDocumentFileHelper::Container(current), folder);
    EXPECT_EQ(TDocumentFileHelper::Container(folder), doc.get());
    EXPECT_TRUE(TDocumentFileHelper::IsLatestVersion(current));
    // A file of a stored version belongs to the version record, not to the document it was taken
    // from, even though both lists show the same file ID. Code that needs the current document
    // cannot get it from this call.
    EXPECT_EQ(TDocumentFileHelper::Document(report), version.get());
    EXPECT_EQ(TDocumentFileHelper::Container(report), docs);
    EXPECT_FALSE(TDocumentFileHelper::IsLatestVersion(report));
    // The fetched copies are read-only, so the mark is taken off the folder before it is deleted.
    SetLocalReadOnly(Environment().TemporaryDir() + docs->GetID(), false);
    DeleteLocal(Environment().TemporaryDir() + docs->GetID());
    DeleteLocal(Environment().TemporaryDir() + report->GetID());
}

TEST(DocumentFolderTree, TheStoredVersionsOfAFileAreItsSavedContents) {
    TDocumentHost host(TFaults{{"wrong-hash", "memo.txt"}});
    Ref<TDataClass> cls = host.AddDocumentClass(u"Memo", kIntegrity);
    Ref<TDataRecord> doc = host.NewDocument(cls.get(), u"History");
    TDocumentFile* memo =
        static_cast<TDocumentFiles*>(doc->Files())->Add(u"memo.txt", host.Source("m.txt", "one"));
    doc->Save();
    CheckOutLocally(doc.get());
    const String path = memo->Path();
    testing::WriteBytes(StringToUtf8(path), "two");
    // "one" and "two" are both three bytes long, so the size cannot tell the edit. The write time
    // is moved past the recorded one, because two quick writes in a test might otherwise end up
    // with the same time and the save would find nothing to send.
    SetLocalLastWriteTime(
        path, FileTimeToLastWriteTime(LastWriteTimeToFileTime(memo->LastWriteTime()) + 2000));
    doc->Save();
    EXPECT_EQ(memo->VersionBuild(), 2);

    TDocumentFiles* versions = memo->Versions();
    ASSERT_NE(versions, nullptr);
    // The list is built once and kept: a second call gives the same object, so pointers into it
    // hold between calls.
    EXPECT_EQ(memo->Versions(), versions);
    EXPECT_TRUE(versions->ReadOnly());
    ASSERT_EQ(versions->Count(), 2);
    // The versions run from the oldest to the newest: build 1 is "one" from the first save, build
    // 2 is "two" from the second.
    EXPECT_EQ(versions->Get(0)->VersionBuild(), 1);
    EXPECT_EQ(versions->Get(1)->VersionBuild(), 2);
    // The server serves every content of memo.txt with its first byte changed: a version is
    // fetched without a hash check, as it is, and left read-only.
    TDocumentFile* first = versions->Get(0);
    EXPECT_EQ(first->OwnerKind(), TFileOwnerKind::fokFile);
    EXPECT_EQ(first->Path(), Environment().TemporaryDir() + memo->GetID() + u"/VER1.0/memo.txt");
    first->Retrieve();
    const std::string copy = testing::ReadBytes(StringToUtf8(first->Path()));
    // The first stored content is "one". Its first byte 'o' is 0x6F and arrives inverted as 0x90,
    // followed by "ne". The ending also proves that build 1 was fetched, since "two" would end in
    // "wo".
    EXPECT_EQ(copy, std::string(1, static_cast<char>(~'o')) + "ne");
    EXPECT_EQ(ModeOf(StringToUtf8(first->Path())) & 0222, 0u);
    EXPECT_FALSE(first->GetFlags().Contains(ffNonRetrievable));
    // Read again with the cache cleared: the version's copies go, nothing else of the
    // temporary folder does.
    const String copyPath = first->Path();
    const String sentinel = Environment().TemporaryDir() + NewGuid() + u".sentinel";
    testing::WriteBytes(StringToUtf8(sentinel), "kept");
    // The path was copied out beforehand because the refresh reads the list anew; entries taken
    // from the old list, such as first, are not used after this call.
    versions->Refresh(true);
    EXPECT_EQ(LocalKind(copyPath), TLocalKind::lkNone);
    EXPECT_EQ(LocalKind(sentinel), TLocalKind::lkFile);
    EXPECT_EQ(versions->Count(), 2);
    DeleteLocal(sentinel);
    // The current document's file is checked and refused.
    host.UseCache("fresh");
    // A fresh cache holds no copy of memo.txt, so Retrieve has to go to the server and meets the
    // altered bytes. The same fault that a version's fetch lets through must stop this one.
    Ref<TDataRecord> again = host.ReadDocument(cls.get(), doc->GetID());
    TDocumentFile* current = static_cast<TDocumentFiles*>(again->Files())->Get(0);
    EXPECT_NE(Raised([&] { current->Retrieve(); }).find(u"Retrieved file hash does not match!"),
              String::npos);
    DeleteLocal(Environment().TemporaryDir() + memo->GetID());
}

TEST(DocumentFolderTree, ALinkFetchesThroughTheClassItNamesAndStaysReadOnly) {
    TDocumentHost host;
    Ref<TDataClass> cls = host.AddDocumentClass(u"Memo", kEncrypt | kIntegrity);
    Ref<TDataRecord> source = host.NewDocument(cls.get(), u"Source");
    TDocumentFile* original = static_cast<TDocumentFiles*>(source->Files())
                                  ->Add(u"shared.txt", host.Source("s.txt", "shared content"));
    source->Save();
    Ref<TDataRecord> doc = host.NewDocument(cls.get(), u"Linking");
    auto* files = static_cast<TDocumentFiles*>(doc->Files());
    TDocumentFile* link = files->InternalAdd(u"shared.txt", String(), false);
    // A link to a file of a record of "SYS$APP", a class of the server's catalogue.
    const TFileFieldPositions& p = link->Positions();
    // The link takes over archive ID, hash, size, write time and flags from the original, so it
    // refers to content the server already holds. They are read after source was saved, when that
    // content has been stored.
    link->StoreValue(p.ARCHID, Variant(original->ArchiveID()), false);
    link->StoreValue(p.FHASH, Variant(original->Hash()), false);
    link->StoreValue(p.FSIZE, Variant(original->GetSize()), false);
    link->StoreValue(p.LWT, Variant::FromDate(original->LastWriteTime()), false);
    link->SetFlags(original->GetFlags());
    // LINKC names the class to fetch through and LINKD the record that owns the content. The class
    // named here differs from Memo on purpose, so the request below shows which of the two was
    // used.
    link->StoreValue(p.LINKC, Variant(String(u"SYS$APP")), false);
    link->StoreValue(p.LINKD, Variant(source->GetID()), false);
    EXPECT_TRUE(link->IsLink());
    // The class LINKC names, from the session's catalogue; a file that is no link has none.
    ASSERT_NE(link->LinkClass(), nullptr);
    EXPECT_EQ(link->LinkClass()->GetName(), u"SYS$APP");
    EXPECT_EQ(original->LinkClass(), nullptr);
    doc->Save();
    // A link's content is never uploaded.
    EXPECT_TRUE(host.Sent(u"/document/add").back().attachments.empty());

    CheckOutLocally(doc.get());
    link->SaveLocally();
    // With the local copy gone, Retrieve has nothing to fall back on and must ask the server, so
    // the last /document/file request is the one to examine.
    DeleteLocal(link->Path());
    link->Retrieve();
    EXPECT_EQ(testing::ReadBytes(StringToUtf8(link->Path())), "shared content");
    const TTestRequest fetch = host.Sent(u"/document/file").back();
    EXPECT_EQ(V2Str(fetch.Param(u"CLS")), u"SYS$APP");
    EXPECT_EQ(V2Str(fetch.Param(u"ARCHID")), original->ArchiveID());
    // Checked out by the user, yet a link stays read-only.
    EXPECT_TRUE(doc->IsCheckedOutByMe());
    EXPECT_EQ(ModeOf(StringToUtf8(link->Path())) & 0222, 0u);

    link->StoreValue(p.LINKC, Variant(String(u"NoSuchClass")), false);
    EXPECT_EQ(link->LinkClass(), nullptr);
    DeleteLocal(link->Path());
    // The class is looked up by name at the time of the fetch, so changing LINKC is enough to make
    // it fail. The message gives the unknown class, then the local path on a line of its own.
    EXPECT_EQ(Raised([&] { link->Retrieve(); }),
              u"The data class \"NoSuchClass\" of a linked file is not known.\r\n" + link->Path());
}

TEST(DocumentFolderTree, AFileWithoutOwnerHasNoPath) {
    TDocumentHost host;
    // The three null arguments leave the file without list, folder or document. Each question must
    // still have an answer: empty paths, no change, no document, no container. IsLatestVersion
    // says true, as the file is not part of a stored version.
    auto file = Make<TDocumentFile>(host.Handle(), nullptr, nullptr, nullptr);
    file->StoreValue(file->Positions().NAME, Variant(String(u"a.txt")), false);
    EXPECT_EQ(file->Path(), u"");
    EXPECT_EQ(file->CacheDir(), u"");
    EXPECT_FALSE(file->IsChanged());
    EXPECT_EQ(TDocumentFileHelper::Document(file.get()), nullptr);
    EXPECT_EQ(TDocumentFileHelper::Container(file.get()), nullptr);
    EXPECT_TRUE(TDocumentFileHelper::IsLatestVersion(file.get()));
}

TEST(DocumentFolderTree, PathsInsideADocumentAreJoinedAndSplitAtSlashes) {
    struct Case {
        const char16_t *path, *folder, *name;
        std::vector<String> parts;
    } cases[] = {{u"a/b/c.txt", u"a/b", u"c.txt", {u"a", u"b", u"c.txt"}},
                 {u"c.txt", u"", u"c.txt", {u"c.txt"}},
                 {u"a/", u"a", u"", {u"a", u""}},
                 {u"/c", u"", u"c", {u"", u"c"}},
                 {u"a//b", u"a/", u"b", {u"a", u"", u"b"}},
                 {u"", u"", u"", {}}};
    // Folder and name are cut at the last slash: "a//b" gives "a/" and "b". PathSplit cuts at
    // every slash and keeps empty parts, so "a/" yields two parts, yet an empty path yields none.
    // "/c" and "c" both have an empty folder, so the leading slash cannot be recovered from folder
    // and name.
    for (const Case& c : cases) {
        const std::string label = StringToUtf8(c.path);
        EXPECT_EQ(TDocumentFile::PathFolder(c.path), c.folder) << label;
        EXPECT_EQ(TDocumentFile::PathFileName(c.path), c.name) << label;
        EXPECT_EQ(TDocumentFile::PathSplit(c.path), c.parts) << label;
    }
    struct Join {
        const char16_t *first, *second, *joined;
    } joins[] = {{u"", u"b.txt", u"b.txt"},
                 {u"a", u"b.txt", u"a/b.txt"},
                 {u"a/", u"b.txt", u"a/b.txt"},
                 {u"a", u"", u"a/"},
                 {u"a/b", u"c/d", u"a/b/c/d"}};
    // A slash is put in only when the first part is not empty and does not end in one. An empty
    // second part changes nothing in that: "a" with "" becomes "a/".
    for (const Join& j : joins)
        EXPECT_EQ(TDocumentFile::PathCombine(j.first, j.second), j.joined)
            << StringToUtf8(j.first) << " + " << StringToUtf8(j.second);
}

TEST(DocumentFolderTree, TheEnumeratorWalksTheTopLevelInOrder) {
    TDocumentHost host;
    Ref<TDataClass> cls = host.AddDocumentClass(u"Memo", kIntegrity);
    Ref<TDataRecord> doc = host.NewDocument(cls.get(), u"Walked");
    auto* files = static_cast<TDocumentFiles*>(doc->Files());
    std::unique_ptr<TDocumentFilesEnumerator> empty = files->GetEnumerator();
    // On an empty list the first MoveNext already fails, and there is no current file before or
    // after it.
    EXPECT_FALSE(empty->MoveNext());
    EXPECT_EQ(empty->GetCurrent(), nullptr);
    files->InternalAdd(u"one.txt", host.Source("1.txt", "1"), false);
    TDocumentFile* folder = files->InternalAdd(u"dir", String(), true);
    folder->Files()->InternalAdd(u"inner.txt", host.Source("2.txt", "2"), false);
    files->InternalAdd(u"two.txt", host.Source("3.txt", "3"), false);
    std::vector<String> walked;
    std::unique_ptr<TDocumentFilesEnumerator> e = files->GetEnumerator();
    EXPECT_EQ(e->GetCurrent(), nullptr);  // before the first MoveNext
    while (e->MoveNext()) walked.push_back(e->GetCurrent()->GetName());
    // The folder dir is visited as one entry and inner.txt inside it is left out; a walk through
    // all depths needs AllFiles.
    EXPECT_EQ(walked, (std::vector<String>{u"one.txt", u"dir", u"two.txt"}));
    EXPECT_FALSE(e->MoveNext());  // stays at the end
    EXPECT_EQ(e->GetCurrent()->GetName(), u"two.txt");
}

TEST(DocumentFolderTree, PathCopyReplacesWhatIsAtTheDestination) {
    namespace fs = std::filesystem;
    TDocumentHost host;
    const fs::path root = host.scratch.Path();
    const std::string source = (root / "copy" / "source.txt").string();
    struct Case {
        const char* label;
        std::string before;  // what is at the destination: "" nothing, "file", "dir"
        std::string target;  // the destination; empty: "copy/<label>.txt"
        // The file at the destination afterwards; the source always keeps "new content".
        std::string after;
        const char* raised;  // the start of the message, or none
    } cases[] = {
        {"nothing there", "", "", "new content", nullptr},
        {"a read-only file", "file", "", "new content", nullptr},
        {"a directory", "dir", "", "new content", nullptr},
        // One file under two names is its own copy: nothing is deleted or written.
        {"the source itself", "", "copy/source.txt", "new content", nullptr},
        {"the source through a dot", "", "copy/./source.txt", "new content", nullptr},
        {"the source through its folder's parent", "", "copy/../copy/source.txt", "new content",
         nullptr},
        {"a hard link of the source", "link", "", "new content", nullptr},
        // A folder above the source would take the source with it.
        {"the folder holding the source", "", "copy", "", "Cannot copy "},
    };
    // The source is written anew for each row, so a row that damaged it would fail its own check
    // and not the next one's. Rows without a target get one named after their label.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        host.Source("copy/source.txt", "new content");
        const fs::path target =
            c.target.empty() ? root / "copy" / (std::string(c.label) + ".txt") : root / c.target;
        if (c.before == "file") {
            testing::WriteBytes(target.string(), "old");
            ::chmod(target.c_str(), 0444);
        } else if (c.before == "dir") {
            // The directory gets a sub-folder with a file in it, so replacing it takes a recursive
            // delete; removing an empty directory would not be enough.
            fs::create_directories(target / "sub");
            testing::WriteBytes((target / "sub" / "x").string(), "x");
        } else if (c.before == "link") {
            // Both names now lead to the same file. Opening the destination for writing would
            // truncate it and empty the source too, so the copy must compare the files themselves
            // and not just their paths.
            fs::create_hard_link(source, target);
        }
        const String copied = Raised(
            [&] { TDocumentFile::PathCopy(Utf8ToString(source), Utf8ToString(target.string())); });
        // rfind from position 0 tests for a prefix. "(nothing raised)" is what Raised answers when
        // the call went through.
        EXPECT_EQ(StringToUtf8(copied).rfind(c.raised ? c.raised : "(nothing raised)", 0), 0u)
            << StringToUtf8(copied);
        EXPECT_EQ(testing::ReadBytes(source), "new content");
        if (!c.after.empty()) {
            EXPECT_EQ(LocalKind(Utf8ToString(target.string())), TLocalKind::lkFile);
            EXPECT_EQ(testing::ReadBytes(target.string()), c.after);
        }
        // Only the targets made from a label are deleted. The explicit ones are the source under
        // another spelling, or the folder that holds it.
        if (c.target.empty()) {
            EXPECT_TRUE(TDocumentFile::PathDelete(Utf8ToString(target.string())));
            EXPECT_FALSE(fs::exists(target));
        }
    }
    // A folder copied into itself would never end: refused before anything is deleted.
    fs::create_directories(root / "tree" / "inner");
    testing::WriteBytes((root / "tree" / "inner" / "f").string(), "f");
    const String tree = Utf8ToString((root / "tree").string());
    // The first destination exists, the other two do not, and the last has a dot in it. The check
    // must therefore work on cleaned-up paths, including those of folders still to be created.
    for (const char* inside : {"tree/inner", "tree/new", "tree/./inner/deeper"}) {
        SCOPED_TRACE(inside);
        EXPECT_EQ(StringToUtf8(Raised([&] {
                      TDocumentFile::PathCopy(tree, Utf8ToString((root / inside).string()));
                  })).rfind("Cannot copy ", 0),
                  0u);
        // Tree gives pairs of path and content, a folder with a trailing slash and no content. An
        // exact match shows that nothing was lost and that no folder such as new was created
        // before the refusal.
        EXPECT_EQ(Tree((root / "tree").string()), (std::set<std::pair<std::string, std::string>>{
                                                      {"inner/", ""}, {"inner/f", "f"}}));
    }
    // A folder onto itself is left as it was.
    TDocumentFile::PathCopy(tree, Utf8ToString((root / "tree" / ".").string()));
    EXPECT_EQ(Tree((root / "tree").string()),
              (std::set<std::pair<std::string, std::string>>{{"inner/", ""}, {"inner/f", "f"}}));
    // A directory with content goes as a whole; nothing there is no failure.
    fs::create_directories(root / "gone" / "a");
    testing::WriteBytes((root / "gone" / "a" / "f").string(), "f");
    EXPECT_TRUE(TDocumentFile::PathDelete(Utf8ToString((root / "gone").string())));
    EXPECT_FALSE(fs::exists(root / "gone"));
    // The second delete of the same path finds nothing and still answers true: the result tells
    // that the path is free, not that something was removed.
    EXPECT_TRUE(TDocumentFile::PathDelete(Utf8ToString((root / "gone").string())));
}

TEST(DocumentFolderTree, SettingACreationTimeChecksThePathAndKeepsTheWriteTime) {
    TDocumentHost host;
    Ref<TDataClass> cls = host.AddDocumentClass(u"Memo", kIntegrity);
    Ref<TDataRecord> doc = host.NewDocument(cls.get(), u"Times");
    auto* files = static_cast<TDocumentFiles*>(doc->Files());
    TDocumentFile* file = files->InternalAdd(u"t.txt", host.Source("t.txt", "t"), false);
    const TDateTime written = file->PathLastWriteTime();
    file->PathCreationTime(written - 10);
    // Setting the creation time must put the write time back exactly, since the write time is part
    // of what tells an edited copy from an unedited one.
    EXPECT_EQ(file->PathLastWriteTime(), written);
    // A name that would leave the cache is refused before anything is touched.
    file->StoreValue(file->Positions().NAME, Variant(String(u"../../escape.txt")), false);
    // StoreValue takes the name as it is; it is refused only when a path is made from it. The two
    // steps up would lead out of the document's folder.
    EXPECT_THROW(file->PathCreationTime(written), EClientError);
}

}  // namespace
}  // namespace qz
