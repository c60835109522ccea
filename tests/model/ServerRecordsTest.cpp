/*
 * Checks the plain records exchanged about locks, logged users, file transfers and messages. The
 * lock and user lists hand out counted interfaces to their entries, so an entry must survive its
 * removal and even the end of its list, and Assign must copy values rather than share entries. The
 * file list is different: it hands out raw pointers and numbers the files whose bytes go along as
 * attachments.
 */
#include <gtest/gtest.h>

#include <vector>

#include "Common/Model/FileTransfer.h"
#include "Common/Model/LoggedUsers.h"
#include "Common/Model/RecordLockInfos.h"
#include "Common/Model/ServerMessage.h"

namespace qz {
namespace {

// Shows the content and the order of a list in one comparison.
std::vector<String> Ids(const Ref<TRecordLockInfos>& list) {
    std::vector<String> ids;
    for (std::int32_t i = 0; i < list->Count(); ++i) ids.push_back(list->Get(i)->GetID());
    return ids;
}

// The list may hold the same identifier twice. Looking up by identifier gives the first match,
// which is why the status set at position 0 is found, and deleting by identifier removes every
// match: R1, R2, R1, r1 becomes R2, r1.
TEST(RecordLockInfos, IdentifiersCompareExactly) {
    Ref<TRecordLockInfos> list = Make<TRecordLockInfos>();
    for (const char16_t* id : {u"R1", u"R2", u"R1", u"r1"}) list->Add()->SetID(id);
    list->Get(0)->SetStatus(u"locked");
    EXPECT_EQ(list->Get(u"R1")->GetStatus(), u"locked");
    // An unknown identifier gives null, whereas a position out of range throws.
    EXPECT_EQ(list->Get(u"r2"), nullptr);
    list->Delete(u"R1");
    EXPECT_EQ(Ids(list), (std::vector<String>{u"R2", u"r1"}));
    list->Delete(0);
    EXPECT_EQ(Ids(list), (std::vector<String>{u"r1"}));
    // One entry is left, so 1 is the first position past the end.
    EXPECT_THROW(list->Delete(1), EArgumentOutOfRange);
}

TEST(RecordLockInfos, AssignCopiesEveryField) {
    Ref<TRecordLockInfos> source = Make<TRecordLockInfos>();
    Ref<IRecordLockInfo> e = source->Add();
    e->SetSessionID(77);
    e->SetCls(u"Invoice");
    e->SetID(u"42");
    e->SetUser(u"anna");
    e->SetComp(u"PC-1");
    e->SetIPAddress(u"127.0.0.1");
    e->SetLockDate(45000.25);
    e->SetStatus(u"checked-out");
    Ref<TRecordLockInfos> list = Make<TRecordLockInfos>();
    // Assign replaces the content, so this entry must be gone afterwards and the count must be 1.
    list->Add()->SetID(u"old");
    list->Assign(Ref<IRecordLockInfos>(source));
    ASSERT_EQ(list->Count(), 1);
    Ref<IRecordLockInfo> c = list->Get(0);
    // The copy is an object of its own; sharing the entry would let a change in one list show up
    // in the other.
    EXPECT_NE(c, e);
    EXPECT_EQ(c->GetSessionID(), 77);
    EXPECT_EQ(c->GetCls(), u"Invoice");
    EXPECT_EQ(c->GetID(), u"42");
    EXPECT_EQ(c->GetUser(), u"anna");
    EXPECT_EQ(c->GetComp(), u"PC-1");
    EXPECT_EQ(c->GetIPAddress(), u"127.0.0.1");
    EXPECT_EQ(c->GetLockDate(), 45000.25);
    EXPECT_EQ(c->GetStatus(), u"checked-out");
    // Assigning null resets the entry to zeros and empty strings, and assigning a null list below
    // empties the list.
    c->Assign(Ref<IRecordLockInfo>());
    EXPECT_EQ(c->GetSessionID(), 0);
    EXPECT_EQ(c->GetID(), u"");
    EXPECT_EQ(c->GetLockDate(), 0.0);
    list->Assign(Ref<IRecordLockInfos>());
    EXPECT_EQ(list->Count(), 0);
}

// An interface to an entry stays usable after its list lets the entry go; the sanitizer build
// reports a read of freed memory if it does not.
TEST(RecordLockInfos, EntryOutlivesItsList) {
    // Declared outside the block so that they outlast the list. Each stands for one way of losing
    // an entry: by Clear, by Delete and by the end of the list itself.
    Ref<IRecordLockInfo> cleared, deleted, freed;
    {
        Ref<TRecordLockInfos> list = Make<TRecordLockInfos>();
        list->Add()->SetID(u"a");
        list->Add()->SetID(u"b");
        list->Add()->SetID(u"c");
        cleared = list->Get(u"a");
        deleted = list->Get(u"b");
        list->Delete(u"b");
        list->Clear();
        list->Add()->SetID(u"d");
        freed = list->Get(0);
    }
    EXPECT_EQ(cleared->GetID(), u"a");
    EXPECT_EQ(deleted->GetID(), u"b");
    EXPECT_EQ(freed->GetID(), u"d");
    // Writing has to work as well, not just reading what was stored before.
    freed->SetStatus(u"locked");
    EXPECT_EQ(freed->GetStatus(), u"locked");
}

TEST(LoggedUsers, EntryOutlivesItsList) {
    Ref<ILoggedUserStatistics> kept;
    {
        Ref<TLoggedUsers> list = Make<TLoggedUsers>();
        Ref<ILoggedUserStatistics> u = list->Add();
        u->SetSID(12);
        u->SetUserName(u"anna");
        // Both the list and u are gone after the block, which leaves this as the last reference to
        // the entry.
        kept = list->Get(0);
        list->Clear();
        EXPECT_EQ(list->Count(), 0);
    }
    EXPECT_EQ(kept->GetSID(), 12);
    EXPECT_EQ(kept->GetUserName(), u"anna");
}

// Each field gets a value different from its default, so a field that Assign skips shows up in the
// checks.
TEST(LoggedUsers, AssignCopiesAllElevenFields) {
    Ref<TLoggedUsers> list = Make<TLoggedUsers>();
    Ref<ILoggedUserStatistics> a = list->Add();
    a->SetSID(5);
    a->SetID(u"U1");
    a->SetLastLoginAt(45000.5);
    a->SetLabel(u"Anna");
    a->SetComputer(u"PC");
    a->SetIPAddress(u"127.0.0.1");
    a->SetUserName(u"anna");
    a->SetBytesReceived(100);
    a->SetBytesSent(200);
    a->SetLastRequestAt(45000.75);
    a->SetApplicationType(u"quor.vane.cmd");
    Ref<ILoggedUserStatistics> b = list->Add();
    b->Assign(a);
    EXPECT_EQ(b->GetSID(), 5);
    EXPECT_EQ(b->GetID(), u"U1");
    EXPECT_EQ(b->GetLastLoginAt(), 45000.5);
    EXPECT_EQ(b->GetLabel(), u"Anna");
    EXPECT_EQ(b->GetComputer(), u"PC");
    EXPECT_EQ(b->GetIPAddress(), u"127.0.0.1");
    EXPECT_EQ(b->GetUserName(), u"anna");
    EXPECT_EQ(b->GetBytesReceived(), 100u);
    EXPECT_EQ(b->GetBytesSent(), 200u);
    EXPECT_EQ(b->GetLastRequestAt(), 45000.75);
    EXPECT_EQ(b->GetApplicationType(), u"quor.vane.cmd");
    // As with the lock entries, assigning null brings the fields back to their defaults.
    b->Assign(Ref<ILoggedUserStatistics>());
    EXPECT_EQ(b->GetSID(), 0);
    EXPECT_EQ(b->GetBytesSent(), 0u);
    EXPECT_EQ(b->GetApplicationType(), u"");
}

// Fills in the arguments that play no part in the numbering, leaving identifier, path and action
// to the caller.
TFileTransferItem* AddInsert(TFileTransfer& files, const char16_t* id, const char16_t* path,
                             const char16_t* action = u"insert") {
    return files.AddFile(id, u"name.txt", u"hash", u"", 45000.0, 0.0, u"", 10, 1, action, path,
                         TDocumentFileFlags{}, u"", u"");
}

TEST(FileTransfer, AddFileSetsTheFieldsAndNoAttachment) {
    Ref<TFileTransfer> files = Make<TFileTransfer>();
    TFileTransferItem* item = files->AddFile(
        u"F1", u"a.pdf", u"H", u"SH", 45000.5, 45001.5, u"AR", 123, 4, u"update", u"/tmp/a.pdf",
        TDocumentFileFlags{ffCompressed, ffSigned}, u"Project", u"P7");
    EXPECT_EQ(item->FileID(), u"F1");
    EXPECT_EQ(item->FileName(), u"a.pdf");
    EXPECT_EQ(item->Hash(), u"H");
    EXPECT_EQ(item->SignedHash(), u"SH");
    EXPECT_EQ(item->LastWriteTime(), 45000.5);
    EXPECT_EQ(item->SignTime(), 45001.5);
    EXPECT_EQ(item->ArchiveID(), u"AR");
    EXPECT_EQ(item->Size(), 123u);
    EXPECT_EQ(item->Build(), 4);
    EXPECT_EQ(item->Action(), u"update");
    EXPECT_EQ(item->FilePath(), u"/tmp/a.pdf");
    EXPECT_EQ(item->Flags(), (TDocumentFileFlags{ffCompressed, ffSigned}));
    EXPECT_EQ(item->LinkClass(), u"Project");
    EXPECT_EQ(item->LinkID(), u"P7");
    // -1 means that no attachment belongs to the file; a number is given later by
    // NumberAttachments.
    EXPECT_EQ(item->LargeDataIndex(), -1);
    EXPECT_EQ(item->Data(), u"");
    // The lookup returns the very item held by the list and not a copy, so changes through either
    // pointer reach the same file.
    EXPECT_EQ(files->GetByFileID(u"F1"), item);
    EXPECT_EQ(files->GetByFileID(u"f1"), nullptr);
}

// A file is attached if it has a local path and its action is exactly insert or update. The
// attached files are numbered without gaps, beginning at the count of attachments the request
// already has, and the others get -1. With two already there, files 1, 3 and 5 get 2, 3 and 4.
TEST(FileTransfer, AttachmentNumbering) {
    struct Case {
        const char* what;
        std::int32_t already;  // attachments the request holds before the files
        std::vector<std::int32_t> expected;
    };
    const Case cases[] = {
        {"fresh request", 0, {0, -1, 1, -1, 2, -1}},
        {"after two attachments", 2, {2, -1, 3, -1, 4, -1}},
    };
    for (const Case& c : cases) {
        Ref<TFileTransfer> files = Make<TFileTransfer>();
        AddInsert(*files, u"1", u"/tmp/one");
        AddInsert(*files, u"2", u"");  // no local path: nothing to attach
        AddInsert(*files, u"3", u"/tmp/three");
        AddInsert(*files, u"4", u"/tmp/four", u"delete");  // deletes carry no bytes
        AddInsert(*files, u"5", u"/tmp/five", u"update");
        AddInsert(*files, u"6", u"/tmp/six", u"Insert");  // actions compare exactly
        // The second file has no path, so its old 7 must be reset to -1; otherwise it would point
        // at an attachment that is not its own.
        files->Get(1)->LargeDataIndex(7);                 // left from an earlier save
        // The result lists the files in the order of their numbers: the one at position k has the
        // number c.already + k.
        const std::vector<TFileTransferItem*> attach = files->NumberAttachments(c.already);
        std::vector<std::int32_t> got;
        for (std::int32_t i = 0; i < files->Count(); ++i)
            got.push_back(files->Get(i)->LargeDataIndex());
        EXPECT_EQ(got, c.expected) << c.what;
        ASSERT_EQ(attach.size(), 3u);
        EXPECT_EQ(attach[0]->FilePath(), u"/tmp/one");
        EXPECT_EQ(attach[1]->FilePath(), u"/tmp/three");
        EXPECT_EQ(attach[2]->FilePath(), u"/tmp/five");
    }
}

TEST(ServerMessage, Construction) {
    Ref<TServerMessage> empty = Make<TServerMessage>();
    EXPECT_EQ(empty->Type(), 0u);
    EXPECT_EQ(empty->Message(), u"");
    // Params exists even on a message built without arguments, so callers can add to it straight
    // away.
    ASSERT_TRUE(empty->Params());
    EXPECT_EQ(empty->Params()->Count(), 0);
    Ref<IServerMessage> note = Make<TServerMessage>(TServerMessage::kUserNotification, u"hello");
    EXPECT_EQ(note->Type(), 100002u);
    EXPECT_EQ(note->Message(), u"hello");
    note->Params()->Add(u"from", Variant(u"anna"));
    // Stored as from and found as FROM, so parameter names ignore case, unlike the identifiers in
    // the lists above.
    EXPECT_EQ(note->Params()->Value(u"FROM"), Variant(u"anna"));
    // The numbers are written out here and for the notification type, so that renumbering either
    // constant makes the test fail.
    EXPECT_EQ(TServerMessage::kConnectionTerminated, 100001u);
}

}  // namespace
}  // namespace qz
