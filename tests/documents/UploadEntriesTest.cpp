// The entries the upload sends with a document's save, read back from the request the test
// server recorded ("files"), and what the save leaves locally.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "Client/Records/DataRecordSave.h"
#include "Common/Foundation/Crypto/Hash.h"
#include "tests/documents/DocumentsFixtures.h"

namespace qz {
namespace {

using namespace test;

// Saves documents through a test host and compares the request the client sent with the state its
// file objects hold afterwards. A test picks storage flags for a document class, adds files or
// folders and saves; where a later change matters, it checks the document out, alters the local
// copy and saves again. Entries are parsed from a recorded request with FilesOf, and content
// travels apart from them, as attachments an entry points to by index. Injected faults withhold an
// archive identifier or fail a numbered request, to show which local state a bad save leaves
// behind.
const String kZeros(64, u'0');

// Scans in order and answers the first entry whose name is equal, or nullptr, so callers assert
// the result before using it. The pointer is borrowed: keep the Ref to the transfer alive for as
// long as the entry is read.
TFileTransferItem* EntryNamed(const Ref<TFileTransfer>& ATransfer, const String& AName) {
    for (std::int32_t i = 0; i < ATransfer->Count(); ++i)
        if (ATransfer->Get(i)->FileName() == AName) return ATransfer->Get(i);
    return nullptr;
}

// Moves the local copy's time a number of milliseconds past the stored LWT; that time.
TDateTime TouchAfterLastWriteTime(TDocumentFile* AFile, std::int64_t AMilliseconds,
                                  const std::string& ANewContent) {
    const String path = AFile->Path();
    // The content goes first, because writing a file moves its modification time and would undo
    // the time set below.
    testing::WriteBytes(StringToUtf8(path), ANewContent);
    // The offset counts from the stored time and not from the clock: with the stored time
    // unchanged, calls with 5000 and 9000 put the copy at two times 4000 ms apart.
    const TDateTime when =
        FileTimeToLastWriteTime(LastWriteTimeToFileTime(AFile->LastWriteTime()) + AMilliseconds);
    SetLocalLastWriteTime(path, when);
    return when;
}

// Two folders differ only in whether a local directory exists. The one that has it goes out with
// the zero hash and the directory's time, the other with an empty hash and no date.
TEST(DocumentUpload, ANewFolderIsInsertedWithTheZeroHashAndBuildOne) {
    TDocumentHost host;
    Ref<TDataClass> cls = host.AddDocumentClass(u"Memo", kIntegrity);
    Ref<TDataRecord> doc = host.NewDocument(cls.get(), u"Folders");
    auto* files = static_cast<TDocumentFiles*>(doc->Files());
    TDocumentFile* folder = files->InternalAdd(u"docs", String(), true);
    CreateLocalFolders(folder->Path());
    files->InternalAdd(u"bare", String(), true);  // no local directory
    doc->Save();
    const TTestRequest add = host.Sent(u"/document/add").back();
    EXPECT_TRUE(add.attachments.empty());
    Ref<TFileTransfer> sent = FilesOf(add);
    TFileTransferItem* docs = EntryNamed(sent, u"docs");
    ASSERT_NE(docs, nullptr);
    EXPECT_EQ(docs->Action(), u"insert");
    // A folder has no content to hash, so its entry carries 64 zeros, as long as a SHA-256 written
    // in hexadecimal.
    EXPECT_EQ(docs->Hash(), kZeros);
    EXPECT_EQ(docs->Build(), 1);
    // No attachment index, in step with the empty attachment list checked above.
    EXPECT_EQ(docs->LargeDataIndex(), TFileTransferItem::kNoAttachment);
    // The whole mask is compared, so a flag sent in addition to ffFolder fails the test as well.
    EXPECT_EQ(docs->Flags().Mask(), TDocumentFileFlags{ffFolder}.Mask());
    EXPECT_EQ(LastWriteTimeMs(docs->LastWriteTime()),
              LastWriteTimeMs(LocalLastWriteTime(folder->Path())));
    TFileTransferItem* bare = EntryNamed(sent, u"bare");
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(bare->Action(), u"insert");
    EXPECT_EQ(bare->Hash(), u"");
    EXPECT_TRUE(IsNoDate(bare->LastWriteTime()));
    // After the save the folder no longer counts as changed, though nothing but its entry was
    // sent.
    EXPECT_FALSE(folder->IsChanged());
}

// The first save gives the file a hash and an archive identifier. The second, after a change of
// name only, has to repeat both, since they are what ties the renamed entry to content the server
// already holds.
TEST(DocumentUpload, ARenameAloneIsAnUpdateWithoutContentAndTheOldHash) {
    TDocumentHost host;
    Ref<TDataClass> cls = host.AddDocumentClass(u"Memo", kCompress | kEncrypt | kIntegrity);
    Ref<TDataRecord> doc = host.NewDocument(cls.get(), u"Rename");
    TDocumentFile* file =
        static_cast<TDocumentFiles*>(doc->Files())->Add(u"a.txt", host.Source("a.txt", "alpha"));
    doc->Save();
    // Both values are copied before the rename, so the later comparison is with what the first
    // save stored and not with the file's current state.
    const String hash = file->Hash();
    const String archive = file->ArchiveID();
    CheckOutLocally(doc.get());
    // Only the NAME value is written; the test leaves the content alone, so the name is the one
    // reason for the document to be modified.
    file->SetValueByName(u"NAME", Variant(String(u"b.txt")));
    EXPECT_TRUE(doc->IsModified());
    doc->Save();
    const TTestRequest edit = host.Sent(u"/document/edit").back();
    EXPECT_TRUE(edit.attachments.empty());
    Ref<TFileTransfer> sent = FilesOf(edit);
    ASSERT_EQ(sent->Count(), 1);
    TFileTransferItem* entry = sent->Get(0);
    EXPECT_EQ(entry->FileName(), u"b.txt");
    EXPECT_EQ(entry->Action(), u"update");
    EXPECT_EQ(entry->Hash(), hash);
    EXPECT_EQ(entry->ArchiveID(), archive);
    EXPECT_EQ(entry->LargeDataIndex(), TFileTransferItem::kNoAttachment);
    // The local file keeps its identifier too: an update without content must not clear it.
    EXPECT_EQ(file->ArchiveID(), archive);
}

// Both files are signed in the same way, with the signing time equal to the copy's time. Only one
// is written again afterwards, and that alone must cost it the signature, in the request and
// locally.
TEST(DocumentUpload, ASignatureHoldsOnlyForTheContentItWasMadeFor) {
    TDocumentHost host;
    Ref<TDataClass> cls = host.AddDocumentClass(u"Memo", kIntegrity);
    Ref<TDataRecord> doc = host.NewDocument(cls.get(), u"Signed");
    auto* files = static_cast<TDocumentFiles*>(doc->Files());
    TDocumentFile* kept = files->Add(u"kept.txt", host.Source("k.txt", "kept"));
    TDocumentFile* broken = files->Add(u"broken.txt", host.Source("b.txt", "broken"));
    doc->Save();
    CheckOutLocally(doc.get());
    // A signature is imitated by two stored values, the signing time in SDAT and the ffSigned
    // flag. The flags are read, extended and written back, so those already set remain.
    auto sign = [](TDocumentFile* AFile, TDateTime AWhen) {
        AFile->StoreValue(AFile->Positions().SDAT, Variant::FromDate(AWhen), false);
        TDocumentFileFlags flags = AFile->GetFlags();
        flags.Include(ffSigned);
        AFile->SetFlags(flags);
    };
    // Signed as it is now: the signature's time is the copy's.
    sign(kept, TouchAfterLastWriteTime(kept, 5000, "kept, signed"));
    // Signed, then changed.
    sign(broken, TouchAfterLastWriteTime(broken, 5000, "broken, signed"));
    // The copy now stands 9000 ms past the stored time while the signature says 5000, so it is
    // 4000 ms newer than what was signed.
    TouchAfterLastWriteTime(broken, 9000, "broken, changed after signing");
    doc->Save();
    Ref<TFileTransfer> sent = FilesOf(host.Sent(u"/document/edit").back());
    TFileTransferItem* k = EntryNamed(sent, u"kept.txt");
    TFileTransferItem* b = EntryNamed(sent, u"broken.txt");
    ASSERT_TRUE(k && b);
    EXPECT_TRUE(k->Flags().Contains(ffSigned));
    EXPECT_EQ(k->SignedHash(), k->Hash());
    // The class neither compresses nor encrypts, so the hash is that of the plain text, and of the
    // signed text rather than the "kept" of the first save.
    EXPECT_EQ(k->Hash(), GetHashString("kept, signed"));
    EXPECT_FALSE(b->Flags().Contains(ffSigned));
    EXPECT_TRUE(kept->IsSigned());
    EXPECT_FALSE(broken->IsSigned());
}

// Deleting a folder must reach what lies inside it: one Delete call yields two entries, removes
// the local directory and leaves the server no file rows for this version.
TEST(DocumentUpload, ADeletedFolderDeletesItselfAndItsFiles) {
    TDocumentHost host;
    Ref<TDataClass> cls = host.AddDocumentClass(u"Memo", kIntegrity);
    Ref<TDataRecord> doc = host.NewDocument(cls.get(), u"Tree");
    auto* files = static_cast<TDocumentFiles*>(doc->Files());
    TDocumentFile* folder = files->InternalAdd(u"docs", String(), true);
    CreateLocalFolders(folder->Path());
    // Adding through the folder's own list puts the folder's name in front: "a.txt" becomes
    // "docs/a.txt".
    TDocumentFile* inner = folder->Files()->Add(u"a.txt", host.Source("a.txt", "inside"));
    EXPECT_EQ(inner->GetName(), u"docs/a.txt");
    doc->Save();
    // Identifiers and path are taken before the deletion; from there on the test compares with
    // these copies and does not touch the two file objects.
    const String folderID = folder->GetID(), innerID = inner->GetID();
    const String folderPath = folder->Path();
    CheckOutLocally(doc.get());
    folder->Delete();
    EXPECT_TRUE(doc->IsModified());
    doc->Save();
    Ref<TFileTransfer> sent = FilesOf(host.Sent(u"/document/edit").back());
    // The order is part of the check: the folder comes first, its file second.
    ASSERT_EQ(sent->Count(), 2);
    EXPECT_EQ(sent->Get(0)->FileID(), folderID);
    EXPECT_EQ(sent->Get(0)->Action(), u"delete");
    EXPECT_EQ(sent->Get(1)->FileID(), innerID);
    EXPECT_EQ(sent->Get(1)->Action(), u"delete");
    EXPECT_EQ(LocalKind(folderPath), TLocalKind::lkNone);
    // No deletion may stay pending, or a later save would have it to send again.
    EXPECT_FALSE(files->HasDeletedFiles());
    EXPECT_TRUE(host.server.Documents().FileRows(doc->VersionID()).empty());
}

TEST(DocumentUpload, TheNonRetrievableFlagIsNotSent) {
    TDocumentHost host;
    Ref<TDataClass> cls = host.AddDocumentClass(u"Memo", kIntegrity);
    Ref<TDataRecord> doc = host.NewDocument(cls.get(), u"Flags");
    TDocumentFile* file =
        static_cast<TDocumentFiles*>(doc->Files())->Add(u"a.txt", host.Source("a.txt", "alpha"));
    doc->Save();
    CheckOutLocally(doc.get());
    TDocumentFileFlags flags = file->GetFlags();
    flags.Include(ffNonRetrievable);
    file->SetFlags(flags);
    // This flag alone does not mark the file as modified. The new content written next is what
    // brings the file into the request, where the missing flag can be seen.
    EXPECT_EQ(file->Status(), TRecordStatus::usUnmodified);
    TouchAfterLastWriteTime(file, 3000, "beta");
    doc->Save();
    const TTestRequest edit = host.Sent(u"/document/edit").back();
    ASSERT_EQ(edit.attachments.size(), 1u);
    EXPECT_EQ(edit.attachments[0], "beta");
    Ref<TFileTransfer> sent = FilesOf(edit);
    TFileTransferItem* entry = sent->Get(0);
    EXPECT_FALSE(entry->Flags().Contains(ffNonRetrievable));
}

// The class does not ask for compression, yet a directory can only travel as one archive. The flag
// is off after Add and on after the save, so it is the save that sets it.
TEST(DocumentUpload, ADirectoryAsLocalCopyIsAlwaysCompressed) {
    TDocumentHost host;
    Ref<TDataClass> cls = host.AddDocumentClass(u"Memo", kIntegrity);
    Ref<TDataRecord> doc = host.NewDocument(cls.get(), u"Directory");
    // Called for its effect only: it creates the directory "dir" with one file, and the directory
    // itself is then added as "bundle".
    host.Source("dir/one.txt", "one");
    TDocumentFile* file = static_cast<TDocumentFiles*>(doc->Files())
                              ->Add(u"bundle", Utf8ToString(host.scratch / "dir"));
    EXPECT_FALSE(file->GetIsCompressed());
    doc->Save();
    EXPECT_TRUE(file->GetIsCompressed());
    Ref<TFileTransfer> sent = FilesOf(host.Sent(u"/document/add").back());
    TFileTransferItem* entry = sent->Get(0);
    EXPECT_TRUE(entry->Flags().Contains(ffCompressed));
    const std::string blob = host.StoredBlob(file->ArchiveID());
    // Names in the archive are relative to the directory, "one.txt" and not "dir/one.txt".
    EXPECT_EQ(PythonZipNames(blob), "one.txt 2048\n");
}

// The fault withholds the archive identifier for one of two files. The save as a whole succeeds,
// the other file is finished, and the affected one goes back to the state of a file not yet sent.
TEST(DocumentUpload, ContentWithoutAnArchiveIdentifierStaysChangedAndIsSentAgain) {
    TDocumentHost host(TFaults{{"no-archive-id", "memo.txt"}});
    Ref<TDataClass> cls = host.AddDocumentClass(u"Memo", kEncrypt | kIntegrity);
    Ref<TDataRecord> doc = host.NewDocument(cls.get(), u"Lost");
    auto* files = static_cast<TDocumentFiles*>(doc->Files());
    TDocumentFile* memo = files->Add(u"memo.txt", host.Source("m.txt", "memo"));
    TDocumentFile* other = files->Add(u"other.txt", host.Source("o.txt", "other"));
    doc->Save();
    EXPECT_FALSE(doc->IsNew());
    EXPECT_TRUE(memo->IsNew());
    EXPECT_EQ(memo->ArchiveID(), u"");
    EXPECT_EQ(memo->Hash(), u"");
    EXPECT_TRUE(IsNoDate(memo->LastWriteTime()));
    EXPECT_FALSE(other->IsNew());
    EXPECT_FALSE(other->ArchiveID().empty());
    EXPECT_EQ(host.errors,
              (std::vector<std::string>{"2:The server did not store file \"memo.txt\"."}));
    // Nothing is changed in between: that memo.txt is still new is enough for a second save to
    // send it. The document itself exists by now, so the request is an edit.
    doc->Save();
    const TTestRequest second = host.Sent(u"/document/edit").back();
    Ref<TFileTransfer> sent = FilesOf(second);
    ASSERT_EQ(sent->Count(), 1);
    EXPECT_EQ(sent->Get(0)->FileName(), u"memo.txt");
    // Still an insert, since the file never got past being new; its content is the only
    // attachment, hence index 0.
    EXPECT_EQ(sent->Get(0)->Action(), u"insert");
    EXPECT_EQ(sent->Get(0)->LargeDataIndex(), 0);
    EXPECT_EQ(second.attachments.size(), 1u);
}

// The fault hits the first "/document/add" request only, so the same document can be saved again
// at once. The watcher notes the path of each prepared file and whether it existed then, which
// shows that temporary copies are gone after a failure and after a success.
TEST(DocumentUpload, ASaveThatFailsPutsThePreparedFilesBackAndTheNextSendsThemAgain) {
    TDocumentHost host(TFaults{{"fail", "/document/add:1"}});
    Ref<TDataClass> cls = host.AddDocumentClass(u"Memo", kCompress | kEncrypt | kIntegrity);
    Ref<TDataRecord> doc = host.NewDocument(cls.get(), u"Healed");
    TDocumentFile* memo =
        static_cast<TDocumentFiles*>(doc->Files())->Add(u"memo.txt", host.Source("m.txt", "memo"));
    auto watcher = Make<TPreparedPaths>();
    doc->Subscribe(Ref<IBaseInterface>(watcher.get()));
    EXPECT_NE(Raised([&] { doc->Save(); }).find(u"Injected failure of /document/add #1"),
              String::npos);
    ASSERT_EQ(watcher->paths.size(), 1u);
    EXPECT_TRUE(watcher->existed[0]);
    EXPECT_FALSE(std::filesystem::exists(watcher->paths[0]));
    EXPECT_TRUE(doc->IsNew());
    EXPECT_TRUE(memo->IsNew());
    // As it was before the save: the size of the content added, no hash, no time.
    EXPECT_EQ(memo->Hash(), u"");
    // Four is the length of "memo"; the size of the compressed and encrypted copy prepared for
    // sending must not remain here.
    EXPECT_EQ(memo->GetSize(), 4);
    EXPECT_TRUE(IsNoDate(memo->LastWriteTime()));
    EXPECT_FALSE(memo->GetIsCompressed());

    doc->Save();
    ASSERT_EQ(watcher->paths.size(), 2u);
    EXPECT_FALSE(std::filesystem::exists(watcher->paths[1]));
    const TTestRequest add = host.Sent(u"/document/add").back();
    EXPECT_EQ(add.attachments.size(), 1u);
    const std::vector<TStoredRow> rows = host.server.Documents().FileRows(doc->VersionID());
    ASSERT_EQ(rows.size(), 1u);
    String hash, archive;
    for (const auto& [name, value] : rows[0]) {
        if (name == u"FHASH") hash = V2Str(value);
        if (name == u"ARCHID") archive = V2Str(value);
    }
    // The hash covers the bytes as the server stores them, after compression and encryption, and
    // is worked out a second time in Python, independently of the client.
    EXPECT_EQ(StringToUtf8(hash), PythonSha256(host.StoredBlob(archive)));
    EXPECT_EQ(memo->Hash(), hash);
    EXPECT_EQ(MtimeMs(StringToUtf8(memo->Path())), LastWriteTimeToFileTime(memo->LastWriteTime()));
}

// Two saves of one document that overlap, as two "saveAsync" calls before the first settles: the
// second is prepared while the first is still to be sent. Each sends the content it prepared, and
// a failure of one puts back only what it prepared: the other's prepared content, which its
// request still reads, stays.
TEST(DocumentUpload, TwoOverlappingSavesSendEachTheContentTheyPrepared) {
    const struct {
        const char* name;
        bool firstFails;
    } rows[] = {{"both succeed", false}, {"the first fails", true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TFaults faults;
        // Counts edit requests only: the add request of the initial save is not affected, and the
        // first plan's exchange is the one that fails.
        if (row.firstFails) faults.push_back({"fail", "/document/edit:1"});
        TDocumentHost host(faults);
        // Compressed: each save sends a temporary copy of its own, made when it is prepared.
        Ref<TDataClass> cls = host.AddDocumentClass(u"Memo", kCompress | kIntegrity);
        Ref<TDataRecord> doc = host.NewDocument(cls.get(), u"Twice");
        TDocumentFile* memo = static_cast<TDocumentFiles*>(doc->Files())
                                  ->Add(u"memo.txt", host.Source("m.txt", "zero"));
        doc->Save();
        CheckOutLocally(doc.get());

        TouchAfterLastWriteTime(memo, 2000, "one");
        TSavePlan first;
        ASSERT_TRUE(doc->PrepareSave(first));
        // The local copy is overwritten while the first plan is still unsent, so that plan must
        // not read its content from here any more.
        TouchAfterLastWriteTime(memo, 2000, "two");
        TSavePlan second;
        ASSERT_TRUE(doc->PrepareSave(second));

        if (row.firstFails) {
            EXPECT_NE(Raised([&] { first.Exchange(); }).find(u"Injected failure"), String::npos);
            // After a failed exchange Abort takes the place of Complete. It runs before the second
            // exchange, which is where removing too much would show.
            first.Abort();
        } else {
            first.Exchange();
            first.Complete();
        }
        second.Exchange();
        second.Complete();

        const std::vector<TTestRequest> edits = host.Sent(u"/document/edit");
        ASSERT_EQ(edits.size(), 2u);
        // The failed request counts too: it was recorded with its attachment before the failure
        // came back.
        for (const TTestRequest& edit : edits) EXPECT_EQ(edit.attachments.size(), 1u);
        EXPECT_FALSE(memo->IsModified());
        // What the server keeps is the second content, as a fresh cache fetches it.
        host.UseCache("fresh");
        Ref<TDataRecord> again = host.ReadDocument(cls.get(), doc->GetID());
        ASSERT_TRUE(again);
        auto* list = static_cast<TDocumentFiles*>(again->Files());
        ASSERT_EQ(list->Count(), 1);
        list->Get(0)->Retrieve();
        EXPECT_EQ(testing::ReadBytes(StringToUtf8(list->Get(0)->Path())), "two");
    }
}

TEST(DocumentUpload, ContentTooLargeForTheTransferIsRefusedBeforeAnythingIsSent) {
    TDocumentHost host;
    Ref<TDataClass> cls = host.AddDocumentClass(u"Memo", kIntegrity);
    Ref<TDataRecord> doc = host.NewDocument(cls.get(), u"Large");
    // Added without a source; the test makes the content itself, directly at the file's local
    // path.
    TDocumentFile* big = static_cast<TDocumentFiles*>(doc->Files())->Add(u"big.bin", String());
    const std::string path = StringToUtf8(big->Path());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // 2147483648 is one more than 2147483647, the largest signed 32-bit number.
    ASSERT_EQ(::ftruncate(fd, 2147483648LL), 0);  // sparse: no block is written
    ::close(fd);
    // Counted just before the save, so requests made while setting up do not matter.
    const std::size_t before = host.server.Requests().size();
    EXPECT_EQ(Raised([&] { doc->Save(); }), u"File \"big.bin\" is too large to upload.");
    EXPECT_EQ(host.server.Requests().size(), before);
    EXPECT_TRUE(doc->IsNew());
    EXPECT_TRUE(big->IsNew());
    EXPECT_TRUE(big->Hash().empty());
}

}  // namespace
}  // namespace qz
