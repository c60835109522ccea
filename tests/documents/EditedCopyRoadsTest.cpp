// Every road that judges a checked-out copy agrees on whether it was edited, whatever tool
// changed it, whatever the clocks say and whether the copy carries a note: the list, the
// question without a list, a fetch (which keeps an edit) and a save (which sends it). Then the
// same on file systems users keep files on: one without extended attributes (ramfs) and one of
// one-second times (ext4 with 128-byte inodes), where an edit within the second of a save leaves
// every stat datum as it was.
#include <gtest/gtest.h>

#include <optional>

#include "Client/Documents/LocalCopyIndex.h"
#include "Client/Records/RecordEvents.h"
#include "Common/Foundation/Runtime/Cache.h"
#include "tests/documents/LocalCopyFixtures.h"

namespace qz {
namespace {

using namespace test;

// The stored and the edited content have one size, so that only the bytes tell them apart.
const std::string kFirst = "stored text!";
const std::string kSecond = "second text!";
const std::string kEdited = "edited text!";

enum class TLast { CheckOut, Save };

// A stored memo, checked out, whose copy was last given its content by ALast; its stored times
// lie around ABaseMs (this machine's clock, or one that runs hours ahead). Answers the record
// and what the server holds.
std::pair<Ref<TDataRecord>, std::string> CheckedOutMemo(TDocumentHost& AHost, TDataClass* AClass,
                                                        TLast ALast, std::int64_t ABaseMs) {
    Ref<TDataRecord> doc = AHost.NewDocument(AClass, u"Memo");
    TDocumentFile* file = static_cast<TDocumentFiles*>(doc->Files())
                              ->Add(u"memo.txt", AHost.Source("memo.txt", kFirst));
    SetLocalLastWriteTime(file->Path(), FileTimeToLastWriteTime(ABaseMs - 60000));
    doc->Save();
    doc->CheckOut();
    if (ALast == TLast::CheckOut) return {doc, kFirst};
    testing::WriteBytes(StringToUtf8(file->Path()), kSecond);
    SetLocalLastWriteTime(file->Path(), FileTimeToLastWriteTime(ABaseMs - 30000));
    doc->Save();
    return {doc, kSecond};
}

// The rows: every tool (or none) after a check-out or a save, the stored time from this clock or
// from one three hours ahead, the note kept or gone. Each row checks every road and what the
// server holds afterwards.
void EveryRoadAgrees(TDocumentHost& AHost, TDataClass* AClass, bool ARemoveNotes) {
    for (std::int64_t ahead : {std::int64_t(0), std::int64_t(3) * 3600 * 1000}) {
        for (TLast last : {TLast::CheckOut, TLast::Save}) {
            for (int kind = -1; kind <= static_cast<int>(TEditKind::KeepsItsTime); ++kind) {
                const bool edited = kind >= 0;
                SCOPED_TRACE(std::string(ahead ? "stored time 3 h ahead" : "no clock gap") +
                             (last == TLast::CheckOut ? ", after a check-out" : ", after a save") +
                             ", " + (edited ? Name(TEditKind(kind)) : "unedited") +
                             (ARemoveNotes ? ", no note" : ""));
                auto [doc, stored] = CheckedOutMemo(AHost, AClass, last, WallMs() + ahead);
                const std::string path =
                    StringToUtf8(static_cast<TDocumentFiles*>(doc->Files())->Get(0)->Path());
                if (ARemoveNotes) RemoveNote(path);
                if (edited) EditCopy(path, TEditKind(kind), kEdited);
                const std::string expected = edited ? kEdited : stored;

                const TRoads roads = AskEveryRoad(AHost, AClass, doc->GetID(), path);
                EXPECT_EQ(roads.withoutList, edited) << "the question without a list";
                EXPECT_EQ(roads.list, edited) << "the list";
                EXPECT_EQ(roads.fetched, expected) << "what a fetch left in the copy";
                EXPECT_EQ(roads.sent, edited) << "what a save sent";
                EXPECT_EQ(StoredFileContent(AHost, AClass, doc->GetID()), expected);
            }
        }
    }
}

TEST(EditedCopyRoads, EveryRoadAgreesWhateverTheToolAndTheClock) {
    TDocumentHost host;
    Ref<TDataClass> cls = MemoClass(host);
    EveryRoadAgrees(host, cls.get(), false);
}

TEST(EditedCopyRoads, EveryRoadAgreesWithNoNoteOnAnyCopy) {
    TDocumentHost host;
    Ref<TDataClass> cls = MemoClass(host);
    EveryRoadAgrees(host, cls.get(), true);
}

// The cache on a file system that keeps no user extended attributes: no copy can take a note.
TEST(EditedCopyRoads, EveryRoadAgreesOnAFileSystemWithoutExtendedAttributes) {
    TDocumentHost host;
    TMountedFolder mounted(host.scratch / "ramfs", std::string(), TMountedFolder::TKind::Ramfs);
    if (!mounted.Mounted()) GTEST_SKIP() << mounted.Reason();
    Ref<TDataClass> cls = MemoClass(host);
    host.UseCache("ramfs");
    const std::string probe = host.scratch / "ramfs/probe";
    testing::WriteBytes(probe, "x");
    ASSERT_NE(::lsetxattr(probe.c_str(), "user.quorvane.stamp", "1", 1, 0), 0)
        << "the file system keeps user extended attributes";
    EveryRoadAgrees(host, cls.get(), false);
    host.UseCache("cache");
}

// Write, save, write again within the same second, on a file system of one-second times: the
// copy's size, modification and change times all equal those the save left. Every round that
// fell within one second (the change time of the save's stamp and of the edit in one second)
// checks every road; rounds that straddled a second are passed over, and at least one must not.
TEST(EditedCopyRoads, AnEditWithinTheSecondOfASaveIsSentOnAFileSystemOfOneSecondTimes) {
    TDocumentHost host;
    TMountedFolder mounted(host.scratch / "ext4", host.scratch / "ext4.img",
                           TMountedFolder::TKind::Ext4OneSecond);
    if (!mounted.Mounted()) GTEST_SKIP() << mounted.Reason();
    Ref<TDataClass> cls = MemoClass(host);
    host.UseCache("ext4");
    int within = 0;
    for (int round = 0; round < 40 && within < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        auto [doc, stored] = CheckedOutMemo(host, cls.get(), TLast::CheckOut, WallMs());
        TDocumentFile* file = static_cast<TDocumentFiles*>(doc->Files())->Get(0);
        const std::string path = StringToUtf8(file->Path());
        testing::WriteBytes(path, kSecond);
        doc->Save();
        struct stat saved {};
        ASSERT_EQ(::lstat(path.c_str(), &saved), 0);
        ASSERT_EQ(saved.st_ctim.tv_nsec, 0) << "the file system keeps times to the second";
        testing::WriteBytes(path, kEdited);
        struct stat edited {};
        ASSERT_EQ(::lstat(path.c_str(), &edited), 0);
        if (edited.st_ctim.tv_sec != saved.st_ctim.tv_sec ||
            edited.st_mtim.tv_sec != saved.st_mtim.tv_sec)
            continue;
        ++within;
        EXPECT_EQ(edited.st_size, saved.st_size);
        const TRoads roads = AskEveryRoad(host, cls.get(), doc->GetID(), path);
        EXPECT_TRUE(roads.withoutList) << "the question without a list";
        EXPECT_TRUE(roads.list) << "the list";
        EXPECT_EQ(roads.fetched, kEdited) << "what a fetch left in the copy";
        EXPECT_TRUE(roads.sent) << "what a save sent";
        EXPECT_EQ(StoredFileContent(host, cls.get(), doc->GetID()), kEdited);
    }
    EXPECT_GT(within, 0) << "no round wrote, saved and wrote again within one second";
    host.UseCache("cache");
}

// Edits the copy while its save is on its way: after the content was prepared, before the
// request.
class TEditWhileSaving : public TInterfacedObject, public IOnRecordBeforeSave {
  public:
    TEditWhileSaving(std::string APath, TEditKind AKind) : fPath(std::move(APath)), fKind(AKind) {}
    void OnRecordBeforeSave(TRecord* ARecord) override {
        auto* record = dynamic_cast<TDataRecord*>(ARecord);
        if (done || !record || !record->PendingFileTransfer()) return;
        EditCopy(fPath, fKind, kEdited);
        done = true;
    }
    bool done = false;

  private:
    std::string fPath;
    TEditKind fKind;
};

// An edit made while a save's request is on its way (within the second of the save, in its
// place, with the exact old time or by rename) is not what the save sent: the copy keeps it,
// every road counts it, and the next save sends it.
TEST(EditedCopyRoads, AnEditWhileTheSaveIsOnItsWayIsSentByTheNextSave) {
    TDocumentHost host;
    AddLifeCycleClasses(host);
    // Compressed, so that the save sends the content it prepared, not the copy itself.
    Ref<TDataClass> cls = host.AddDocumentClass(u"Memo", kCompress);
    for (TEditKind kind : {TEditKind::InPlace, TEditKind::KeepsItsTime, TEditKind::ByRename}) {
        SCOPED_TRACE(Name(kind));
        auto [doc, stored] = CheckedOutMemo(host, cls.get(), TLast::CheckOut, WallMs());
        TDocumentFile* file = static_cast<TDocumentFiles*>(doc->Files())->Get(0);
        const std::string path = StringToUtf8(file->Path());
        testing::WriteBytes(path, kSecond);
        auto editor = Make<TEditWhileSaving>(path, kind);
        doc->Subscribe(Ref<IBaseInterface>(editor.get()));
        doc->Save();
        doc->Unsubscribe(Ref<IBaseInterface>(editor.get()));
        ASSERT_TRUE(editor->done);
        EXPECT_EQ(StoredFileContent(host, cls.get(), doc->GetID()), kSecond) << "the first save";
        EXPECT_EQ(testing::ReadBytes(path), kEdited);
        const TRoads roads = AskEveryRoad(host, cls.get(), doc->GetID(), path);
        EXPECT_TRUE(roads.withoutList) << "the question without a list";
        EXPECT_TRUE(roads.list) << "the list";
        EXPECT_EQ(roads.fetched, kEdited) << "what a fetch left in the copy";
        EXPECT_TRUE(roads.sent) << "what the next save sent";
        EXPECT_EQ(StoredFileContent(host, cls.get(), doc->GetID()), kEdited);
    }
}

// A file deleted and another added under its name in one save, by hand or by an import of the
// document's files: the new file has the deleted one's local path, so the save's end leaves the
// copy in place, and an edit made while the request was on its way is kept and sent next.
TEST(EditedCopyRoads, ADeleteAndAnAddUnderOneNameInOneSaveKeepTheCopyAndItsEdit) {
    TDocumentHost host;
    AddLifeCycleClasses(host);
    Ref<TDataClass> cls = host.AddDocumentClass(u"Memo", kCompress);
    for (bool import : {false, true}) {
        for (bool editDuring : {false, true}) {
            SCOPED_TRACE(std::string(import ? "an import" : "a delete and an add") +
                         (editDuring ? ", an edit while the save is on its way" : ""));
            auto [doc, stored] = CheckedOutMemo(host, cls.get(), TLast::CheckOut, WallMs());
            auto* files = static_cast<TDocumentFiles*>(doc->Files());
            const std::string path = StringToUtf8(files->Get(0)->Path());
            if (import) {
                const std::string in = host.scratch / "import";
                std::filesystem::create_directories(in + "/files");
                testing::WriteBytes(
                    in + "/files.json",
                    R"([{"name": "memo.txt", "hash": "", "size": 0, )"
                    R"("folder": false, "encrypted": false, "compressed": false}])");
                testing::WriteBytes(in + "/files/memo.txt", kSecond);
                files->ImportData(Utf8ToString(in));
            } else {
                files->Get(0)->Delete();
                files->Add(u"memo.txt", host.Source("new.txt", kSecond));
            }
            ASSERT_EQ(files->Count(), 1);
            ASSERT_EQ(StringToUtf8(files->Get(0)->Path()), path) << "the deleted file's place";
            auto editor = Make<TEditWhileSaving>(path, TEditKind::InPlace);
            if (editDuring) doc->Subscribe(Ref<IBaseInterface>(editor.get()));
            doc->Save();
            if (editDuring) doc->Unsubscribe(Ref<IBaseInterface>(editor.get()));
            ASSERT_EQ(editor->done, editDuring);
            EXPECT_EQ(StoredFileContent(host, cls.get(), doc->GetID()), kSecond);
            ASSERT_TRUE(std::filesystem::exists(path)) << "the new file's copy stays";
            const std::string expected = editDuring ? kEdited : kSecond;
            EXPECT_EQ(testing::ReadBytes(path), expected);
            const TRoads roads = AskEveryRoad(host, cls.get(), doc->GetID(), path);
            EXPECT_EQ(roads.list, editDuring) << "the list";
            EXPECT_EQ(roads.fetched, expected) << "what a fetch left in the copy";
            EXPECT_EQ(roads.sent, editDuring) << "what the next save sent";
            EXPECT_EQ(StoredFileContent(host, cls.get(), doc->GetID()), expected);
        }
    }
}

// A check-out given up discards the edit whatever the cache setting and however the record was
// read: the copy no longer holds it, a later check-out and save through a record read anew
// send nothing, and the server and a fetch keep the stored content.
TEST(EditedCopyRoads, AnUndoneCheckOutGivesTheWorkingCopyUpWhateverTheCacheSetting) {
    TDocumentHost host;
    Ref<TDataClass> cls = MemoClass(host);
    for (bool cacheOn : {false, true}) {
        for (bool withList : {true, false}) {
            SCOPED_TRACE(std::string(cacheOn ? "cache on" : "cache off") +
                         (withList ? ", undone with the list" : ", undone by a record read anew"));
            Cache().SetEnabled(cacheOn);
            auto [doc, stored] = CheckedOutMemo(host, cls.get(), TLast::CheckOut, WallMs());
            const std::string path =
                StringToUtf8(static_cast<TDocumentFiles*>(doc->Files())->Get(0)->Path());
            EditCopy(path, TEditKind::InPlace, "discarded text");
            Ref<TDataRecord> undoing = withList ? doc : host.ReadDocument(cls.get(), doc->GetID());
            undoing->UndoCheckOut();
            EXPECT_FALSE(undoing->IsCheckedOut());
            const std::string left = testing::ReadBytes(path);
            EXPECT_TRUE(left.empty() || left == stored) << "the copy holds \"" << left << "\"";

            Ref<TDataRecord> again = host.ReadDocument(cls.get(), doc->GetID());
            again->CheckOut();
            EXPECT_FALSE(again->IsModified());
            const std::size_t edits = host.Sent(u"/document/edit").size();
            again->Save();
            for (std::size_t i = edits; i < host.Sent(u"/document/edit").size(); ++i)
                EXPECT_TRUE(host.Sent(u"/document/edit")[i].attachments.empty());
            auto* files = static_cast<TDocumentFiles*>(again->Files());
            files->Get(0)->Retrieve();
            EXPECT_EQ(testing::ReadBytes(path), stored) << "a fetch brings the stored content";
            EXPECT_EQ(StoredFileContent(host, cls.get(), doc->GetID()), stored);
            again->UndoCheckOut();
        }
    }
    Cache().SetEnabled(false);
}

// A check-out through a record read anew, without its file list, makes the copies a fetch left
// read-only writable: a plain edit is allowed, counts, and a save sends it.
TEST(EditedCopyRoads, ACheckOutOfARecordReadAnewMakesTheCopiesWritable) {
    TDocumentHost host;
    Ref<TDataClass> cls = MemoClass(host);
    Ref<TDataRecord> doc = StoredMemo(host, cls.get(), kFirst);
    Ref<TDataRecord> reader = host.ReadDocument(cls.get(), doc->GetID());
    TDocumentFile* file = static_cast<TDocumentFiles*>(reader->Files())->Get(0);
    file->Retrieve();
    const std::string path = StringToUtf8(file->Path());
    ASSERT_TRUE(LocalIsReadOnly(file->Path())) << "a copy of a document not checked out";

    Ref<TDataRecord> bare = host.ReadDocument(cls.get(), doc->GetID());
    ASSERT_FALSE(bare->FilesCreated());
    bare->CheckOut();
    EXPECT_FALSE(LocalIsReadOnly(Utf8ToString(path))) << "the check-out made the copy writable";
    EXPECT_FALSE(bare->IsModified()) << "an unedited copy is no change";
    testing::WriteBytes(path, kEdited);
    EXPECT_EQ(testing::ReadBytes(path), kEdited) << "the edit was allowed";

    Ref<TDataRecord> saving = host.ReadDocument(cls.get(), doc->GetID());
    EXPECT_TRUE(saving->IsModified());
    const std::size_t edits = host.Sent(u"/document/edit").size();
    saving->Save();
    ASSERT_EQ(host.Sent(u"/document/edit").size(), edits + 1);
    EXPECT_EQ(host.Sent(u"/document/edit").back().attachments.size(), 1u) << "the content went";
    EXPECT_EQ(StoredFileContent(host, cls.get(), doc->GetID()), kEdited);
}

// An edit that puts the copy's exact old time back reaches the server by a check-in of the
// record read anew, and a refresh with the cache on afterwards leaves the server's content.
TEST(EditedCopyRoads, AnEditKeepingItsExactTimeIsCheckedIn) {
    TDocumentHost host;
    Ref<TDataClass> cls = MemoClass(host);
    auto [doc, stored] = CheckedOutMemo(host, cls.get(), TLast::Save, WallMs());
    const std::string path =
        StringToUtf8(static_cast<TDocumentFiles*>(doc->Files())->Get(0)->Path());
    EditCopy(path, TEditKind::KeepsItsTime, kEdited);
    Ref<TDataRecord> again = host.ReadDocument(cls.get(), doc->GetID());
    EXPECT_TRUE(again->IsModified());
    again->CheckIn(-1, -1, u"");
    EXPECT_FALSE(again->IsCheckedOut());
    Cache().SetEnabled(true);
    again->Files()->Refresh(true);
    Cache().SetEnabled(false);
    EXPECT_EQ(StoredFileContent(host, cls.get(), doc->GetID()), kEdited);
}

}  // namespace
}  // namespace qz

namespace qz {
namespace {

using namespace test;

// A revert to a stored version gives the version's content, however the copy was changed: an
// edit whose time was set to the version's stored time is no copy of that version.
TEST(EditedCopyRoads, ARevertReplacesAnEditThatCarriesTheVersionsTime) {
    TDocumentHost host;
    AddLifeCycleClasses(host);
    Ref<TDataClass> cls = host.AddDocumentClass(u"Memo", 0);
    Ref<TDataRecord> doc = StoredMemo(host, cls.get(), "version one");
    doc->CheckOut();
    EditLocalCopy(static_cast<TDocumentFiles*>(doc->Files())->Get(0), "version two");
    doc->CheckIn(-1, -1, u"two");
    // A check-out reads the versions anew: they are taken after it.
    doc->CheckOut();
    TDataRecordVersions* versions = doc->Versions();
    ASSERT_NE(versions, nullptr);
    ASSERT_EQ(versions->Count(), 2);
    TDocumentFile* firstFile = static_cast<TDocumentFiles*>(versions->Get(0)->Files())->Get(0);
    TDocumentFile* current = static_cast<TDocumentFiles*>(doc->Files())->Get(0);
    const std::string path = StringToUtf8(current->Path());
    testing::WriteBytes(path, "edited text");
    SetLocalLastWriteTime(current->Path(), firstFile->LastWriteTime());
    firstFile->RevertToThisVersion();
    EXPECT_EQ(testing::ReadBytes(path), "version one");
    EXPECT_EQ(StoredFileContent(host, cls.get(), doc->GetID()), "version one");
}

}  // namespace
}  // namespace qz
