// The operations that change a document's files on the client, and the export to a folder with
// "files.json" and the import from one, against the test server.
#include <gtest/gtest.h>

#include "Client/Documents/DocumentFileHelper.h"
#include "tests/documents/LifeCycleFixtures.h"

namespace qz {
namespace {

using namespace test;

// Walks the entries in order and returns the first whose file name matches exactly, or null when
// none does, so a test asserts on the result before reading it. The pointer is borrowed from the
// transfer.
TFileTransferItem* EntryNamed(const Ref<TFileTransfer>& ATransfer, const String& AName) {
    for (std::int32_t i = 0; i < ATransfer->Count(); ++i)
        if (ATransfer->Get(i)->FileName() == AName) return ATransfer->Get(i);
    return nullptr;
}

// Follows the order of AllFiles(), which lists folders as well as the files inside them, under
// names that start at the document's top: a folder "docs" holding "a.txt" gives "docs" and
// "docs/a.txt". Comparing the whole vector therefore checks order and nesting at once.
std::vector<String> Names(TDocumentFiles* AFiles) {
    std::vector<String> names;
    for (TDocumentFile* file : AFiles->AllFiles()) names.push_back(file->GetName());
    return names;
}

// The expected names are whole names with the folder part, although Add is given just
// "report.pdf".
struct TUniqueCase {
    const char* name;
    bool inFolder;
    std::vector<String> expected;
};

// The number goes before the extension and is counted within the list the file is added to. The
// first add finds the name free, the second finds it taken and gets " (1)", and the third finds
// both taken and gets " (2)".
TEST(DocumentFileOperations, AddingOneNameThreeTimesNumbersTheCopies) {
    const TUniqueCase cases[] = {
        {"top level", false, {u"report.pdf", u"report (1).pdf", u"report (2).pdf"}},
        {"folder", true, {u"docs/report.pdf", u"docs/report (1).pdf", u"docs/report (2).pdf"}}};
    for (const TUniqueCase& c : cases) {
        SCOPED_TRACE(c.name);
        TDocumentHost host;
        Ref<TDataClass> cls = host.AddDocumentClass(u"Memo", 0);
        Ref<TDataRecord> doc = host.NewDocument(cls.get(), u"Reports");
        auto* files = static_cast<TDocumentFiles*>(doc->Files());
        TDocumentFiles* target = files;
        // An empty source with true as the last argument makes a folder record. Its Files() is a
        // list of its own, so the adds below land in "docs" while the top level holds just the
        // folder.
        if (c.inFolder) target = files->InternalAdd(u"docs", String(), true)->Files();
        std::vector<String> names;
        for (int i = 0; i < 3; ++i)
            names.push_back(target->Add(u"report.pdf", host.Source("r.pdf", "pdf"))->GetName());
        EXPECT_EQ(names, c.expected);
        // Each has its own local copy.
        for (std::int32_t i = 0; i < target->Count(); ++i)
            EXPECT_EQ(LocalKind(target->Get(i)->Path()), TLocalKind::lkFile);
    }
}

// The stored memo is not checked out at first, so both ways of changing its files are refused,
// each with its own text. The same Add call succeeds once the document is checked out.
TEST(DocumentFileOperations, AddingToAStoredDocumentNeedsACheckOut) {
    TDocumentHost host;
    AddLifeCycleClasses(host);
    Ref<TDataClass> cls = host.AddDocumentClass(u"Memo", 0);
    Ref<TDataRecord> doc = StoredMemo(host, cls.get());
    auto* files = static_cast<TDocumentFiles*>(doc->Files());
    EXPECT_EQ(Raised([&] { files->Add(u"more.txt", host.Source("m.txt", "m")); }),
              u"Checkout the document before adding or modifying its files!");
    EXPECT_EQ(Raised([&] { files->Get(0)->ReplaceFile(host.Source("m.txt", "m")); }),
              u"Checkout the document before replacing a file!");
    // A refused Add must stop before it makes a record; otherwise "more.txt" would already be
    // listed here, and the later add would be numbered "more (1).txt".
    EXPECT_EQ(Names(files), std::vector<String>{u"memo.txt"});
    doc->CheckOut();
    files->Add(u"more.txt", host.Source("m.txt", "m"));
    EXPECT_EQ(Names(files), (std::vector<String>{u"memo.txt", u"more.txt"}));
}

// The name of a nested file contains its folder's name, so renaming the folder has to rewrite the
// names below it and move the local copies along, or the records would point at paths that no
// longer exist.
TEST(DocumentFileOperations, RenamingAFolderRenamesItsFilesAndMovesTheirCopies) {
    TDocumentHost host;
    Ref<TDataClass> cls = host.AddDocumentClass(u"Memo", 0);
    Ref<TDataRecord> doc = host.NewDocument(cls.get(), u"Tree");
    auto* files = static_cast<TDocumentFiles*>(doc->Files());
    TDocumentFile* folder = files->InternalAdd(u"docs", String(), true);
    CreateLocalFolders(folder->Path());
    TDocumentFile* inner = folder->Files()->Add(u"a.txt", host.Source("a.txt", "alpha"));
    ::chmod(StringToUtf8(inner->Path()).c_str(), 0640);
    folder->SetName(u"papers");
    EXPECT_EQ(Names(files), (std::vector<String>{u"papers", u"papers/a.txt"}));
    // Path() is asked again after the rename, because it follows the new name. A path kept from
    // before would still lead into "docs".
    EXPECT_EQ(testing::ReadBytes(StringToUtf8(inner->Path())), "alpha");
    // The mode was set to 0640 before the rename, so a file written anew with default permissions
    // would show up here. The mask 07777 drops the file type bits from the mode and leaves the
    // permission bits.
    EXPECT_EQ(ModeOf(StringToUtf8(inner->Path())) & 07777, 0640u);
    EXPECT_EQ(LocalKind(doc->CacheDir() + u"docs"), TLocalKind::lkNone);
    // A case-only rename moves the copy too: paths compare exactly.
    inner->SetShortName(u"A.txt");
    // SetShortName replaces the last part of the name and keeps the folder, while SetName further
    // down takes the whole name.
    EXPECT_EQ(inner->GetName(), u"papers/A.txt");
    EXPECT_EQ(testing::ReadBytes(StringToUtf8(doc->CacheDir() + u"papers/A.txt")), "alpha");
    // Names that would leave the cache are refused.
    EXPECT_EQ(Raised([&] { inner->SetName(u"../escape.txt"); }),
              u"Invalid document file name \"../escape.txt\"!");
    EXPECT_EQ(inner->GetName(), u"papers/A.txt");
}

// A link stands for a file of another document. It keeps that file's ID and names the owning
// document through LinkID, so renaming it or replacing its content here is refused.
TEST(DocumentFileOperations, LinksCannotBeRenamedAndAreNotExported) {
    TDocumentHost host;
    Ref<TDataClass> cls = host.AddDocumentClass(u"Memo", 0);
    Ref<TDataRecord> source = StoredMemo(host, cls.get(), "linked bytes");
    TDocumentFile* original = static_cast<TDocumentFiles*>(source->Files())->Get(0);
    Ref<TDataRecord> doc = host.NewDocument(cls.get(), u"With link");
    auto* files = static_cast<TDocumentFiles*>(doc->Files());
    files->Add(u"own.txt", host.Source("own.txt", "own"));
    TDocumentFile* link = files->AddLink(original);
    EXPECT_TRUE(link->IsLink());
    EXPECT_EQ(link->LinkID(), source->GetID());
    EXPECT_EQ(link->LinkClassName(), u"Memo");
    // Two different IDs are involved: GetID() is that of the linked file, LinkID() that of the
    // document holding it. A copied file, by contrast, gets an ID of its own.
    EXPECT_EQ(link->GetID(), original->GetID());
    EXPECT_EQ(Raised([&] { link->SetName(u"other.txt"); }), u"Cannot rename a link!");
    EXPECT_EQ(Raised([&] { link->ReplaceFile(host.Source("x.txt", "x")); }),
              u"Cannot replace link to a file!");
    const std::string out = host.scratch / "export";
    files->ExportData(Utf8ToString(out));
    // The document has two entries but the folder gets one. The manifest is checked as well, since
    // an entry there without its bytes would make a later import fail for a missing source.
    EXPECT_EQ(Listing(out + "/files"), std::set<std::string>{"own.txt"});
    EXPECT_EQ(
        Shell("python3 -S -c \"import json,sys; "
              "print([e['name'] for e in json.load(open(sys.argv[1], encoding='utf-8'))])\" '" +
              out + "/files.json'"),
        "['own.txt']\n");
}

// The base name stays and the extension comes from the new source: "memo.txt" replaced by "new.md"
// becomes "memo.md". The local copy under the old name has to go, or two files would remain for
// one record.
TEST(DocumentFileOperations, AReplacementWithAnotherExtensionRenamesAndIsUploaded) {
    TDocumentHost host;
    AddLifeCycleClasses(host);
    Ref<TDataClass> cls = host.AddDocumentClass(u"Memo", 0);
    Ref<TDataRecord> doc = StoredMemo(host, cls.get(), "plain text");
    doc->CheckOut();
    TDocumentFile* memo = static_cast<TDocumentFiles*>(doc->Files())->Get(0);
    memo->ReplaceFile(host.Source("new.md", "# markdown"));
    EXPECT_EQ(memo->GetName(), u"memo.md");
    EXPECT_EQ(testing::ReadBytes(StringToUtf8(memo->Path())), "# markdown");
    EXPECT_EQ(LocalKind(doc->CacheDir() + u"memo.txt"), TLocalKind::lkNone);
    doc->Save();
    // The host keeps the requests it has sent; the last edit is the one made by the Save above,
    // whatever the set-up sent before it.
    const TTestRequest edit = host.Sent(u"/document/edit").back();
    // The transfer owns its entries: it is kept while the entry is read.
    Ref<TFileTransfer> sent = FilesOf(edit);
    TFileTransferItem* entry = EntryNamed(sent, u"memo.md");
    ASSERT_NE(entry, nullptr);
    // Despite the new name this is still the same file record, so it goes out as one "update" and
    // not as a delete and an add.
    EXPECT_EQ(entry->Action(), u"update");
    // A rename alone could be sent without content. An index other than kNoAttachment shows that
    // the new bytes travel with the entry.
    ASSERT_NE(entry->LargeDataIndex(), TFileTransferItem::kNoAttachment);
    EXPECT_EQ(host.server.Documents().Content(memo->ArchiveID()), "# markdown");
}

// Every list keeps its live and its deleted files apart. Deleting the folder moves one record at
// the top level, the folder itself, and two in the folder's own list, so the counts are 1 and 2
// and not 3 in one place.
TEST(DocumentFileOperations, ADeletedFolderKeepsItsFilesAsDeletedRecords) {
    TDocumentHost host;
    Ref<TDataClass> cls = host.AddDocumentClass(u"Memo", 0);
    Ref<TDataRecord> doc = host.NewDocument(cls.get(), u"Tree");
    auto* files = static_cast<TDocumentFiles*>(doc->Files());
    TDocumentFile* folder = files->InternalAdd(u"docs", String(), true);
    folder->Files()->Add(u"a.txt", host.Source("a.txt", "a"));
    folder->Files()->Add(u"b.txt", host.Source("b.txt", "b"));
    doc->Save();
    // The inner list is fetched before the deletion because afterwards the folder can no longer be
    // reached through the live entries of the top level. It is still read after Delete().
    TDocumentFiles* inner = folder->Files();
    folder->Delete();
    EXPECT_EQ(files->Count(), 0);
    EXPECT_EQ(files->DeletedCount(), 1);
    EXPECT_EQ(inner->DeletedCount(), 2);
    EXPECT_EQ(inner->Count(), 0);
}

// Adding a folder from another document takes its content along. A file copied both with the
// folder and on its own would appear twice in the list of names, the second time with a number.
TEST(DocumentFileOperations, ACopiedFolderCopiesEachFileOnce) {
    TDocumentHost host;
    Ref<TDataClass> cls = host.AddDocumentClass(u"Memo", 0);
    Ref<TDataRecord> from = host.NewDocument(cls.get(), u"From");
    auto* source = static_cast<TDocumentFiles*>(from->Files());
    TDocumentFile* folder = source->InternalAdd(u"docs", String(), true);
    CreateLocalFolders(folder->Path());
    folder->Files()->Add(u"a.txt", host.Source("a.txt", "alpha"));
    folder->Files()->Add(u"b.txt", host.Source("b.txt", "beta"));
    Ref<TDataRecord> to = host.NewDocument(cls.get(), u"To");
    auto* target = static_cast<TDocumentFiles*>(to->Files());
    TDocumentFile* copy = target->Add(folder);
    EXPECT_TRUE(copy->GetIsFolder());
    EXPECT_EQ(Names(target), (std::vector<String>{u"docs", u"docs/a.txt", u"docs/b.txt"}));
    // Index 1 is "b.txt". Reading its bytes through the copy's own path shows that content was
    // copied into the second document's cache, not just the record.
    EXPECT_EQ(testing::ReadBytes(StringToUtf8(copy->Files()->Get(1)->Path())), "beta");
    // The copies are new files with new IDs; sharing an ID is what a link does.
    EXPECT_NE(copy->Files()->Get(0)->GetID(), folder->Files()->Get(0)->GetID());
}

TEST(DocumentFileOperations, FoldersCannotBeCompressedOrEncrypted) {
    TDocumentHost host;
    Ref<TDataClass> cls = host.AddDocumentClass(u"Memo", 0);
    Ref<TDataRecord> doc = host.NewDocument(cls.get(), u"Flags");
    auto* files = static_cast<TDocumentFiles*>(doc->Files());
    TDocumentFile* folder = files->InternalAdd(u"docs", String(), true);
    EXPECT_EQ(Raised([&] { folder->SetIsCompressed(true); }), u"Cannot compress a Folder!");
    EXPECT_EQ(Raised([&] { folder->SetIsEncrypted(true); }), u"Cannot encrypt a Folder!");
    TDocumentFile* file = files->Add(u"a.txt", host.Source("a.txt", "a"));
    // The status is taken before the flags are set, to show that switching compression and
    // encryption on leaves it as it was.
    const TRecordStatus status = file->Status();
    file->SetIsCompressed(true);
    file->SetIsEncrypted(true);
    EXPECT_TRUE(file->GetIsCompressed());
    EXPECT_TRUE(file->GetIsEncrypted());
    EXPECT_EQ(file->Status(), status);
    file->SetIsCompressed(false);
    EXPECT_FALSE(file->GetIsCompressed());
}

// A move keeps the record and changes where it belongs, so the ID survives, unlike with a copy.
// The target folder already holds an "a.txt", which forces the moved file to take a numbered name.
TEST(DocumentFileOperations, MovingAFileKeepsItsIDAndMovesItsCopy) {
    TDocumentHost host;
    Ref<TDataClass> cls = host.AddDocumentClass(u"Memo", 0);
    Ref<TDataRecord> doc = host.NewDocument(cls.get(), u"Move");
    auto* files = static_cast<TDocumentFiles*>(doc->Files());
    TDocumentFile* folder = files->InternalAdd(u"docs", String(), true);
    TDocumentFile* file = files->Add(u"a.txt", host.Source("a.txt", "alpha"));
    folder->Files()->Add(u"a.txt", host.Source("a2.txt", "other"));
    const String id = file->GetID();
    // The name is made unique in the target by the same pattern as in Add: "docs/a.txt" is taken,
    // so the file arrives as "docs/a (1).txt".
    folder->Files()->Move(file);
    EXPECT_EQ(file->GetName(), u"docs/a (1).txt");
    EXPECT_EQ(file->GetID(), id);
    // The two files were given different bytes on purpose. "other" here would mean that the record
    // now points at the copy of the file that was in the folder before.
    EXPECT_EQ(testing::ReadBytes(StringToUtf8(file->Path())), "alpha");
    // The moved file comes last in the folder, and its former place at the top level is gone.
    EXPECT_EQ(Names(files), (std::vector<String>{u"docs", u"docs/a.txt", u"docs/a (1).txt"}));
}

// The two names are passed to Add without a folder, while secondMapped is the whole name, with
// "docs/" in the rows that use the folder.
struct TLocalClashCase {
    const char* what;
    const char16_t* first;
    const char16_t* second;
    const char16_t* secondMapped;  // the name the second gets from Add
    bool inFolder;
};

// Names that are one name or adjust to one local path never share a local copy: Add numbers the
// second apart, and an explicit name or a rename to it is refused before anything is written.
TEST(DocumentFileOperations, NamesOfOneLocalPathAreKeptApart) {
    const TLocalClashCase cases[] = {
        {"colon and underscore", u"x:y.txt", u"x_y.txt", u"x_y (1).txt", false},
        {"a trailing blank", u"n.txt ", u"n.txt", u"n (1).txt", false},
        {"question mark and bar", u"q?.txt", u"q|.txt", u"q| (1).txt", false},
        {"in a folder", u"a*b.txt", u"a<b.txt", u"docs/a<b (1).txt", true},
        // One name is one local path too.
        {"the same name", u"same.txt", u"same.txt", u"same (1).txt", false},
        {"the same name in a folder", u"s.txt", u"s.txt", u"docs/s (1).txt", true},
    };
    for (const TLocalClashCase& c : cases) {
        SCOPED_TRACE(c.what);
        TDocumentHost host;
        Ref<TDataClass> cls = host.AddDocumentClass(u"Memo", 0);
        Ref<TDataRecord> doc = host.NewDocument(cls.get(), u"Clashes");
        auto* files = static_cast<TDocumentFiles*>(doc->Files());
        TDocumentFiles* target = files;
        if (c.inFolder) target = files->InternalAdd(u"docs", String(), true)->Files();
        TDocumentFile* first = target->Add(c.first, host.Source("first.txt", "first"));
        // The sources hold different bytes, so if both names led to one path, the second add would
        // overwrite "first" and the reads below would show it.
        TDocumentFile* second = target->Add(c.second, host.Source("second.txt", "second"));
        EXPECT_EQ(second->GetName(), c.secondMapped);
        EXPECT_NE(first->Path(), second->Path());
        EXPECT_EQ(testing::ReadBytes(StringToUtf8(first->Path())), "first");
        EXPECT_EQ(testing::ReadBytes(StringToUtf8(second->Path())), "second");
        const String prefix = c.inFolder ? String(u"docs/") : String();
        // InternalAdd and SetName take a whole name, so the folder has to be put in front: in the
        // folder row with "a<b.txt" this is "docs/a<b.txt". For a row at the top level it is just
        // the second name.
        const String exact = prefix + c.second;
        const String clash = u"The file name \"" + exact + u"\" would share the local copy of \"" +
                             first->GetName() + u"\"!";
        EXPECT_EQ(
            Raised([&] { target->InternalAdd(exact, host.Source("third.txt", "third"), false); }),
            clash);
        // The second file now carries its numbered name. Renaming it back to the plain one must
        // fail with the same text as the explicit add.
        EXPECT_EQ(Raised([&] { second->SetName(exact); }), clash);
        // After two refusals both copies must hold their old bytes. "third" in the first file
        // would mean that the source was written before the clash was found.
        EXPECT_EQ(testing::ReadBytes(StringToUtf8(first->Path())), "first");
        EXPECT_EQ(testing::ReadBytes(StringToUtf8(second->Path())), "second");
        EXPECT_EQ(second->GetName(), c.secondMapped);
        // A name that adjusts to a file's own path is no clash with itself.
        EXPECT_EQ(files->FindLocalClash(first->GetName(), first), nullptr);
    }
}

// ---- export and import -------------------------------------------------------------------------

const std::string kUmlautName =
    "\xC3\x9C"
    "berblick/na\xC3\xAFve caf\xC3\xA9.txt";
// The escape before ".pdf" needs no split literal, because a dot is not a hex digit. In the name
// above, the "b" after \x9C is one and would be read as part of the escape.
const std::string kJapaneseName = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.pdf";

// A stored document with a folder "Überblick" holding "naïve café.txt", and "日本語.pdf".
Ref<TDataRecord> StoredWithNames(TDocumentHost& AHost, TDataClass* AClass) {
    Ref<TDataRecord> doc = AHost.NewDocument(AClass, u"Names");
    auto* files = static_cast<TDocumentFiles*>(doc->Files());
    TDocumentFile* folder = files->InternalAdd(u"\u00DCberblick", String(), true);
    folder->Files()->Add(u"na\u00EFve caf\u00E9.txt",
                         AHost.Source("cafe.txt", "caf\xC3\xA9 bytes"));
    // The length is given because the content contains a zero byte: four characters, the zero and
    // one more byte make 6. Built from the bare literal, the string would end after "%PDF".
    files->Add(Utf8ToString(kJapaneseName), AHost.Source("jp.pdf", std::string("%PDF\0\x01", 6)));
    doc->Save();
    return doc;
}

// The names go out through the manifest and the folder tree, into a second document, up to the
// server and back into an empty cache, so a loss at one of these steps shows as a different name
// or different bytes.
TEST(DocumentFileExport, ExportThenImportIntoAnotherDocumentGivesTheSameNamesAndBytes) {
    TDocumentHost host;
    AddLifeCycleClasses(host);
    // All three storage options are on, so the exported files match the sources only if the export
    // writes the plain content and not its stored form.
    Ref<TDataClass> cls = host.AddDocumentClass(u"Memo", kCompress | kEncrypt | kIntegrity);
    Ref<TDataRecord> doc = StoredWithNames(host, cls.get());
    auto* files = static_cast<TDocumentFiles*>(doc->Files());
    const std::string out = host.scratch / "export";
    files->ExportData(Utf8ToString(out));
    const std::string manifest = testing::ReadBytes(out + "/files.json");
    EXPECT_NE(manifest.substr(0, 3), "\xEF\xBB\xBF");
    // Python's json reads the manifest; members in order.
    EXPECT_EQ(Shell("python3 -S -c \"import json,sys\n"
                    "for e in json.load(open(sys.argv[1], encoding='utf-8')): "
                    "print(list(e.keys()), e['name'].encode('utf-8').hex(), e['folder'])\" '" +
                    out + "/files.json'"),
              "['name', 'hash', 'size', 'folder', 'encrypted', 'compressed'] " +
                  HexOf("\xC3\x9C"
                        "berblick") +
                  " True\n" + "['name', 'hash', 'size', 'folder', 'encrypted', 'compressed'] " +
                  HexOf(kUmlautName) + " False\n" +
                  "['name', 'hash', 'size', 'folder', 'encrypted', 'compressed'] " +
                  HexOf(kJapaneseName) + " False\n");
    EXPECT_EQ(testing::ReadBytes(out + "/files/" + kUmlautName), "caf\xC3\xA9 bytes");

    Ref<TDataRecord> other = host.NewDocument(cls.get(), u"Imported");
    auto* target = static_cast<TDocumentFiles*>(other->Files());
    target->ImportData(Utf8ToString(out));
    other->Save();
    // Changing to another cache folder keeps the local copies of this run out of the way. The
    // names and bytes checked next have to come from the server.
    host.UseCache("fresh");
    Ref<TDataRecord> again = host.ReadDocument(cls.get(), other->GetID());
    auto* read = static_cast<TDocumentFiles*>(again->Files());
    // Read back from the server, the nested file comes after both top-level entries, while the
    // manifest listed it right behind its folder. The order of the list is not something the round
    // trip keeps.
    EXPECT_EQ(Names(read), (std::vector<String>{u"\u00DCberblick", Utf8ToString(kJapaneseName),
                                                Utf8ToString(kUmlautName)}));
    for (TDocumentFile* file : read->AllFiles()) {
        // A folder has no content of its own, so there is nothing to retrieve or compare.
        if (file->GetIsFolder()) continue;
        file->Retrieve();
        EXPECT_EQ(testing::ReadBytes(StringToUtf8(file->Path())),
                  testing::ReadBytes(out + "/files/" + StringToUtf8(file->GetName())));
    }
}

// A manifest in UTF-16 with its byte-order mark is read as such; one in UTF-8 with a mark too.
TEST(DocumentFileExport, AByteOrderMarkDecidesTheManifestsEncoding) {
    // The entry leaves out "hash" and "size", which the export writes; an import works without
    // them. The name has a letter outside ASCII, so decoding with the wrong encoding would give
    // another name.
    const std::string manifest =
        "[{\"name\": \"caf\xC3\xA9.txt\", \"folder\": false, \"encrypted\": false, "
        "\"compressed\": false}]";
    // FF FE marks little-endian UTF-16, so the loop writes the low byte of each unit first: U+00E9
    // becomes E9 00.
    std::string utf16le = "\xFF\xFE";
    for (char16_t c : Utf8ToString(manifest)) {
        utf16le.push_back(static_cast<char>(c & 0xFF));
        utf16le.push_back(static_cast<char>(c >> 8));
    }
    // The third form has no mark at all and is read as UTF-8.
    for (const std::string& bytes : {utf16le, "\xEF\xBB\xBF" + manifest, manifest}) {
        TDocumentHost host;
        Ref<TDataClass> cls = host.AddDocumentClass(u"Memo", 0);
        Ref<TDataRecord> doc = host.NewDocument(cls.get(), u"Encoded");
        const std::string in = host.scratch / "import";
        // The import looks for the content under "files" beside the manifest, so the file is
        // created there under the very name the manifest gives.
        std::filesystem::create_directories(in + "/files");
        testing::WriteBytes(in + "/files/caf\xC3\xA9.txt", "bytes");
        testing::WriteBytes(in + "/files.json", bytes);
        auto* files = static_cast<TDocumentFiles*>(doc->Files());
        files->ImportData(Utf8ToString(in));
        EXPECT_EQ(Names(files), std::vector<String>{u"caf\u00E9.txt"}) << HexOf(bytes.substr(0, 3));
    }
}

struct TBrokenImportCase {
    const char* name;
    const char* manifest;      // null: no "files.json"
    bool filesIsLink = false;  // "files" is a link to a folder elsewhere that holds "a.txt"
};

// The rows fail at different stages, from a manifest that cannot be read to a source that is not
// there. In the row with one source missing, "a.txt" is valid and comes first, so adding entries
// while still checking would leave it behind.
TEST(DocumentFileExport, BrokenImportsKeepEveryFile) {
    const TBrokenImportCase cases[] = {
        {"no manifest", nullptr},
        {"not an array", R"({"name": "a.txt"})"},
        {"not JSON", "[{"},
        {"no folder flag", R"([{"name": "a.txt", "encrypted": false, "compressed": false}])"},
        {"escaping name",
         R"([{"name": "../x", "folder": false, "encrypted": false, "compressed": false}])"},
        {"a source missing",
         R"([{"name": "a.txt", "folder": false, "encrypted": false, "compressed": false},)"
         R"( {"name": "gone.txt", "folder": false, "encrypted": false, "compressed": false}])"},
        {"every source missing",
         R"([{"name": "gone.txt", "folder": false, "encrypted": false, "compressed": false}])"},
        {"a file where a folder should be",
         R"([{"name": "a.txt", "folder": true, "encrypted": false, "compressed": false}])"},
        {"\"files\" is a link",
         R"([{"name": "a.txt", "folder": false, "encrypted": false, "compressed": false}])", true},
    };
    for (const TBrokenImportCase& c : cases) {
        SCOPED_TRACE(c.name);
        TDocumentHost host;
        AddLifeCycleClasses(host);
        Ref<TDataClass> cls = host.AddDocumentClass(u"Memo", 0);
        Ref<TDataRecord> doc = StoredMemo(host, cls.get());
        doc->CheckOut();
        const std::string in = host.scratch / "import";
        // In the link row the bytes lie outside the import folder and "files" leads to them.
        // Following the link would find "a.txt", so the refusal has to come from the link itself.
        const std::string source = c.filesIsLink ? host.scratch / "elsewhere" : in + "/files";
        std::filesystem::create_directories(in);
        std::filesystem::create_directories(source);
        testing::WriteBytes(source + "/a.txt", "a");
        if (c.filesIsLink) std::filesystem::create_directory_symlink(source, in + "/files");
        testing::WriteBytes(host.scratch / "x", "outside");
        if (c.manifest) testing::WriteBytes(in + "/files.json", c.manifest);
        auto* files = static_cast<TDocumentFiles*>(doc->Files());
        const String raised = Raised([&] { files->ImportData(Utf8ToString(in)); });
        // rfind with position 0 can match just at the start, so this tests for a prefix. The
        // reason after the colon differs from row to row and is printed if the check fails.
        EXPECT_EQ(raised.rfind(u"Cannot import files from \"" + Utf8ToString(in) + u"\": ", 0), 0u)
            << StringToUtf8(raised);
        EXPECT_EQ(Names(files), std::vector<String>{u"memo.txt"});
        // The name list alone would not show a file that was dropped and then added again; its
        // deleted record would still count here.
        EXPECT_EQ(files->DeletedCount(), 0);
        // Raised gives "(nothing raised)" when the call succeeds, so this demands that the
        // document can still be saved after the failed import.
        EXPECT_EQ(Raised([&] { doc->Save(); }), u"(nothing raised)");
        const auto edits = host.Sent(u"/document/edit");
        // With nothing changed, the save may send no edit or one without files, and both are fine.
        // The entries are looked at only when a transfer was sent.
        if (!edits.empty() && !V2Str(edits.back().Param(u"files")).empty()) {
            Ref<TFileTransfer> sent = FilesOf(edits.back());
            for (std::int32_t i = 0; i < sent->Count(); ++i)
                EXPECT_NE(sent->Get(i)->Action(), u"delete");
        }
    }
}

// ---- the revert of a document and of a file ----------------------------------------------------

TEST(DocumentRevert, RefusalsAndARevertThatChecksOutAndIn) {
    TDocumentHost host;
    AddLifeCycleClasses(host);
    Ref<TDataClass> cls = host.AddDocumentClass(u"Memo", 0);
    Ref<TDataRecord> doc = StoredMemo(host, cls.get(), "version one");
    doc->CheckOut();
    EditLocalCopy(static_cast<TDocumentFiles*>(doc->Files())->Get(0), "version two");
    doc->CheckIn(-1, -1, u"two");
    TDataRecordVersions* versions = doc->Versions();
    ASSERT_NE(versions, nullptr);
    ASSERT_EQ(versions->Count(), 2);
    TDataRecordVersion* first = versions->Get(0);
    TDataRecordVersion* last = versions->Get(1);
    // Outcome gives the severity along with the text, so a refusal that turned from a warning into
    // an error would fail here even with the same words.
    EXPECT_EQ(Outcome([&] { last->RevertToThisVersion(); }),
              Warning("Cannot revert to the last version!"));
    // The file revert keeps its own text and severity.
    TDocumentFile* lastFile = static_cast<TDocumentFiles*>(last->Files())->Get(0);
    EXPECT_EQ(Outcome([&] { lastFile->RevertToThisVersion(); }),
              std::to_string(static_cast<int>(esError)) + ":Cannot revert to the last version.");
    // This file belongs to the document and not to one of its versions, so there is no version it
    // could go back to.
    TDocumentFile* current = static_cast<TDocumentFiles*>(doc->Files())->Get(0);
    EXPECT_EQ(Outcome([&] { current->RevertToThisVersion(); }),
              std::to_string(static_cast<int>(esError)) +
                  ":revertToVersion() can be called only on a Version object.");

    // Not checked out: checked out, saved and checked in at the next minor.
    const std::size_t checkIns = host.Sent(u"/document/checkin").size();
    ASSERT_NE(first->Files(), nullptr);
    first->RevertToThisVersion();
    EXPECT_FALSE(doc->IsCheckedOut());
    // The check-in of "version two" took one minor number and the one made by the revert takes the
    // next.
    EXPECT_EQ(V2Int(doc->GetValueByName(u"MINOR")), 2);
    // The set-up has already sent a check-in, so the count is compared with the one taken just
    // before the revert.
    EXPECT_EQ(host.Sent(u"/document/checkin").size(), checkIns + 1);
    host.UseCache("fresh");
    Ref<TDataRecord> again = host.ReadDocument(cls.get(), doc->GetID());
    ASSERT_NE(again, nullptr);
    auto* read = static_cast<TDocumentFiles*>(again->Files());
    ASSERT_EQ(Names(read), std::vector<String>{u"memo.txt"});
    read->Get(0)->Retrieve();
    // Without the fresh cache this could read a copy left by the revert; here it shows that the
    // old content was stored on the server as the current one.
    EXPECT_EQ(testing::ReadBytes(StringToUtf8(read->Get(0)->Path())), "version one");
}

// Both refusals are tried on version 0 of two, so the rule about the last version cannot be what
// stops them. The states are set through stored values, without a real finalizing or a second
// user.
TEST(DocumentRevert, FinalizedAndOtherUsersDocumentsAreNotReverted) {
    TDocumentHost host;
    AddLifeCycleClasses(host);
    Ref<TDataClass> cls = host.AddDocumentClass(u"Memo", 0);
    Ref<TDataRecord> doc = StoredMemo(host, cls.get());
    doc->CheckOut();
    doc->CheckIn(-1, -1, u"");
    Ref<TDataRecord> finalized =
        WithStoredValues(host, cls.get(), doc->GetID(), {{u"STATUS", Variant(std::int32_t(8))}});
    ASSERT_EQ(finalized->Versions()->Count(), 2);
    EXPECT_EQ(Outcome([&] { finalized->Versions()->Get(0)->RevertToThisVersion(); }),
              Warning("Cannot revert to a version on a finalized document!"));
    // STATUS is set away from 8 as well as naming the other user; left at 8, the document would
    // still count as finalized and that refusal could answer first.
    Ref<TDataRecord> other = WithStoredValues(
        host, cls.get(), doc->GetID(),
        {{u"STATUS", Variant(std::int32_t(1))}, {u"WVERC", Variant(kOtherUserID)}});
    EXPECT_EQ(Outcome([&] { other->Versions()->Get(0)->RevertToThisVersion(); }),
              Warning("Cannot revert version on a document checked out by another user."));
    // The one check-out is that of the set-up. A revert that checked the document out before
    // testing its state would have sent another.
    EXPECT_TRUE(host.Sent(u"/document/checkout").size() == 1u);
}

}  // namespace
}  // namespace qz

namespace qz {
namespace {

using namespace test;

// ExportData clears its target before writing, so a wrong folder would cost the user's data. The
// folder has to be refused before anything in it is removed.
TEST(DocumentRecordExport, FoldersThatMustNotBeEmptiedAreRefused) {
    TDocumentHost host;
    Ref<TDataClass> cls = host.AddDocumentClass(u"Memo", 0);
    Ref<TDataRecord> doc = StoredMemo(host, cls.get());
    // HOME may be unset, and building a string from a null pointer is not allowed; the root then
    // takes its place in the list.
    const char* home = std::getenv("HOME");
    // "/." is the root in another spelling, and the cache with ".." leads above it, so comparing
    // the texts alone would let both through.
    for (const String& folder :
         {String(), String(u"/"), String(u"/."), home ? Utf8ToString(home) : String(u"/"),
          host.cacheRoot, host.cacheRoot + u".."}) {
        SCOPED_TRACE(StringToUtf8(folder));
        // The message quotes the folder as it was passed in, not in a resolved form.
        EXPECT_EQ(Raised([&] { doc->ExportData(folder, {}); }),
                  u"Cannot export into folder \"" + folder + u"\"!");
    }
    EXPECT_EQ(Listing(StringToUtf8(host.cacheRoot)).empty(), false) << "the cache is untouched";
}

// One export is used for three imports, so the differences between them come from the flags and
// the folder passed in.
TEST(DocumentRecordExport, ExportEmptiesTheFolderAndImportSetsTheValues) {
    TDocumentHost host;
    Ref<TDataClass> cls = host.AddDocumentClass(u"Memo", 0);
    Ref<TDataRecord> doc = host.NewDocument(cls.get(), u"Caf\u00E9 record");
    static_cast<TDocumentFiles*>(doc->Files())->Add(u"a.txt", host.Source("a.txt", "alpha"));
    doc->Save();
    const std::string out = host.scratch / "record";
    // A leftover in a subfolder checks that the target is emptied in depth; "old/" or its file in
    // the listing below would mean it was not.
    std::filesystem::create_directories(out + "/old");
    testing::WriteBytes(out + "/old/stale.txt", "stale");
    doc->ExportData(Utf8ToString(out), {TDataRecordExportOption::dreoExportFiles});
    // Listing marks folders with a trailing slash and returns a set, so the order on disk does not
    // matter.
    EXPECT_EQ(Listing(out),
              (std::set<std::string>{"attributes.json", "files/", "files.json", "files/a.txt"}));
    const std::string attributes = testing::ReadBytes(out + "/attributes.json");
    EXPECT_NE(attributes.substr(0, 3), "\xEF\xBB\xBF");
    EXPECT_EQ(Shell("python3 -S -c \"import json,sys\n"
                    "print([a['value'] for a in json.load(open(sys.argv[1], encoding='utf-8')) "
                    "if a['name'] == 'TITLE'][0].encode('utf-8').hex())\" '" +
                    out + "/attributes.json'"),
              HexOf("Caf\xC3\xA9 record") + "\n");

    // Without the option the files stay home.
    const std::string bare = host.scratch / "bare";
    // The folder "bare" does not exist yet; the export creates it.
    doc->ExportData(Utf8ToString(bare), {});
    EXPECT_EQ(Listing(bare), std::set<std::string>{"attributes.json"});

    // Import: value fields are set; system fields only when asked.
    Ref<TDataRecord> other = host.NewDocument(cls.get(), u"Other");
    // The ID is noted first, because the exported attributes carry the first document's ID and the
    // import must leave this one alone.
    const String ownID = other->GetID();
    other->ImportData(Utf8ToString(out), false, false);
    EXPECT_EQ(V2Str(other->GetValueByName(u"TITLE")), u"Caf\u00E9 record");
    EXPECT_EQ(other->GetID(), ownID);
    auto* files = static_cast<TDocumentFiles*>(other->Files());
    ASSERT_EQ(files->Count(), 1);
    EXPECT_EQ(testing::ReadBytes(StringToUtf8(files->Get(0)->Path())), "alpha");
    Ref<TDataRecord> third = host.NewDocument(cls.get(), u"Third");
    third->ImportData(Utf8ToString(out), true, false);
    // With the first flag true the system fields are taken too, so this record now has the ID of
    // the exported document.
    EXPECT_EQ(third->GetID(), doc->GetID());

    // A folder without "attributes.json" changes nothing.
    Ref<TDataRecord> fourth = host.NewDocument(cls.get(), u"Fourth");
    // The folder was never created, yet nothing is raised and the title stays. This differs from
    // the import of files alone, where a missing manifest is an error.
    fourth->ImportData(Utf8ToString(host.scratch / "old-nothing"), false, false);
    EXPECT_EQ(V2Str(fourth->GetValueByName(u"TITLE")), u"Fourth");
}

}  // namespace
}  // namespace qz
