// What a removal leaves of the user's, and what it says where the system refuses it: a document
// folder's or a whole document's deletion the system refuses raises, naming the place and the
// reason; a file of the user's own that an undone check-out cannot set aside is said in words true
// of it, by the undo and by every later save; the cache's clearing, an undone check-out and a
// deletion keep the user's folders (empty, read-only, unreadable, or holding copies the program
// put there) and special files, each with its mode.
#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "Client/Documents/LocalCopyIndex.h"
#include "Client/Documents/LocalFiles.h"
#include "Common/Foundation/Runtime/Cache.h"
#include "tests/documents/LocalCopyFixtures.h"

namespace qz {
namespace {

using namespace test;

std::string PathOf(TDocumentFile* AFile) {
    return StringToUtf8(AFile->Path());
}

std::string FolderOf(const std::string& APath) {
    return APath.substr(0, APath.rfind('/'));
}

// The mode bits of what lies at APath (lstat), or -1 when nothing is there.
int ModeOf(const std::string& APath) {
    struct stat info {};
    if (::lstat(APath.c_str(), &info) != 0) return -1;
    return static_cast<int>(info.st_mode & 07777);
}

bool IsFifo(const std::string& APath) {
    struct stat info {};
    return ::lstat(APath.c_str(), &info) == 0 && S_ISFIFO(info.st_mode);
}

// A stored memo with a document folder "docs" holding "a.txt", checked in: its copies read-only.
Ref<TDataRecord> StoredMemoWithDocs(TDocumentHost& AHost, TDataClass* AClass) {
    Ref<TDataRecord> doc = StoredMemo(AHost, AClass, "memo\n");
    doc->CheckOut();
    TDocumentFile* folder = FilesOf(doc.get())->InternalAdd(u"docs", String(), true);
    CreateLocalFolders(folder->Path());
    folder->Files()->Add(u"a.txt", AHost.Source("a.txt", "alpha\n"));
    doc->CheckIn(-1, -1, u"with docs");
    return doc;
}

// The user the rows that need one other than root run as, when the tests run as root.
constexpr uid_t kNobody = 65534;

// Runs AWork as a user other than root: where this process is root, in a child process that
// gives the test's scratch folder to the user nobody and becomes that user; here otherwise.
// Answers what AWork answered.
std::string AsAUser(TDocumentHost& AHost, const std::function<std::string()>& AWork) {
    if (::geteuid() != 0) return AWork();
    const std::string answer = AHost.scratch / "the user's answer";
    testing::WriteBytes(answer, "the child gave no answer");
    RunInAChild([&] {
        std::error_code error;
        const std::string root = AHost.scratch.Path();
        ::lchown(root.c_str(), kNobody, kNobody);
        for (auto it = std::filesystem::recursive_directory_iterator(root, error);
             it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
            if (error) break;
            ::lchown(it->path().c_str(), kNobody, kNobody);
        }
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
            testing::WriteBytes(answer, "cannot become nobody");
            return;
        }
        testing::WriteBytes(answer, AWork());
    });
    return testing::ReadBytes(answer);
}

// A document folder's deletion and a whole document's, while the system refuses the removal of
// the program's copy in the folder (immutable, or not writable by the user): each raises, naming
// what it could not remove and the system's reason, in words true of a copy of the program's
// own; the copy stays whole. A folder's deletion then leaves the folder and its file in the list.
TEST(RefusedRemovals, ADeletionTheSystemRefusesRaisesNamingThePlaceAndTheReason) {
    enum class TRoad { Folder, Document };
    const struct {
        const char* what;
        TRoad road;
    } rows[] = {
        {"a document folder deleted", TRoad::Folder},
        {"the document deleted", TRoad::Document},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        TDocumentHost host;
        Ref<TDataClass> cls = MemoClass(host);
        const String id = StoredMemoWithDocs(host, cls.get())->GetID();
        Ref<TDataRecord> doc = host.ReadDocument(cls.get(), id);
        TDocumentFile* copy = FilesOf(doc.get())->Find(u"docs/a.txt", true, false);
        copy->Retrieve();
        const std::string place = PathOf(copy);
        if (row.road == TRoad::Folder) doc->CheckOut();
        std::string said;
        std::string reason;
        {
            TRefusingFolder refusing(FolderOf(place));
            if (!refusing.Refuses()) GTEST_SKIP() << "no way to make this file system refuse";
            reason = refusing.Reason();
            said = Outcome([&] {
                if (row.road == TRoad::Folder)
                    FilesOf(doc.get())->Find(u"docs", false, false)->Delete();
                else
                    doc->Delete();
            });
        }
        EXPECT_NE(said.find(place), std::string::npos) << said;
        EXPECT_NE(said.find(reason), std::string::npos) << said;
        EXPECT_NE(said.find("a copy of the program's own"), std::string::npos) << said;
        EXPECT_EQ(said.find("did not write"), std::string::npos) << said;
        EXPECT_EQ(testing::ReadBytes(place), "alpha\n") << "the copy stays whole";
        if (row.road == TRoad::Folder) {
            TDocumentFile* kept = FilesOf(doc.get())->Find(u"docs", false, false);
            EXPECT_NE(kept, nullptr) << "the folder stays in the list";
            EXPECT_NE(FilesOf(doc.get())->Find(u"docs/a.txt", true, false), nullptr);
            if (!kept) continue;
            // Once the system lets go, the deletion goes through.
            EXPECT_EQ(Outcome([&] { kept->Delete(); }), "");
            EXPECT_EQ(Outcome([&] { doc->Save(); }), "");
            EXPECT_FALSE(std::filesystem::exists(place));
        }
    }
}

// An undone check-out meets a file of the user's own at the place of the working version's file
// and the system refuses to set it aside: the undo says so in words true of it (what the program
// has no record of, or cannot prove its own copy; never an edit it gave up), with a full stop
// before "No save will send it.", and the file stays whole. Every later save refuses it in words
// true of it too (its version cannot be told), never as an edit given up by an undo, and the
// stored version stays.
TEST(RefusedRemovals, AUsersOwnFileAnUndoCannotSetAsideIsSaidInWordsTrueOfIt) {
    const std::string users = "the user's own memo\n";
    const struct {
        const char* what;
        bool recordStands;
        const char* said;
    } rows[] = {
        {"where the copy and its record went", false, "has no record of"},
        {"where the copy was deleted by hand, its record standing", true, "cannot prove"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        TDocumentHost host;
        Ref<TDataClass> cls = MemoClass(host);
        const String id = StoredMemo(host, cls.get(), "stored\n")->GetID();
        Ref<TDataRecord> doc = host.ReadDocument(cls.get(), id);
        doc->CheckOut();
        TDocumentFile* memo = FilesOf(doc.get())->Get(0);
        memo->Retrieve();
        const std::string place = PathOf(memo);
        ASSERT_EQ(::unlink(place.c_str()), 0);
        if (!row.recordStands) ForgetLocalCopy(place);
        testing::WriteBytes(place, users);
        std::string said;
        std::string reason;
        {
            TRefusingFolder refusing(FolderOf(place));
            if (!refusing.Refuses()) GTEST_SKIP() << "no way to make this file system refuse";
            reason = refusing.Reason();
            said = Outcome([&] { doc->UndoCheckOut(); });
        }
        EXPECT_FALSE(doc->IsCheckedOutByMe()) << "the check-out is given up";
        EXPECT_NE(said.find(place), std::string::npos) << said;
        EXPECT_NE(said.find(row.said), std::string::npos) << said;
        EXPECT_NE(said.find(reason + ". No save will send it."), std::string::npos) << said;
        EXPECT_EQ(said.find("edit given up"), std::string::npos) << said;
        EXPECT_EQ(testing::ReadBytes(place), users) << "nothing was deleted";
        EXPECT_EQ(LocalCopyGivenUp(place), TGivenUpMark::gmNone) << "no edit was given up there";

        Ref<TDataRecord> again = host.ReadDocument(cls.get(), id);
        again->CheckOut();
        for (int save = 0; save < 2; ++save) {
            const std::string refused = Outcome([&] { again->Save(); });
            EXPECT_NE(refused.find("cannot be told"), std::string::npos) << refused;
            EXPECT_EQ(refused.find("given up"), std::string::npos) << refused;
        }
        EXPECT_EQ(StoredFileContent(host, cls.get(), id), "stored\n");
        EXPECT_EQ(testing::ReadBytes(place), users);
    }
}

// The cache's clearing (not forced) beside what a user keeps in a record's folder: the program's
// read-only copies go, the user's empty folders and read-only pipes stay, with their modes, and
// so do the folders that hold them.
TEST(RefusedRemovals, TheCachesClearingKeepsTheUsersFoldersAndSpecialFiles) {
    enum class TKind { EmptyFolder, Fifo };
    const struct {
        const char* what;
        const char* below;  // below the record's folder
        TKind kind;
    } rows[] = {
        {"an empty folder in the record's folder", "my notes", TKind::EmptyFolder},
        {"an empty folder in a document folder", "docs/drafts", TKind::EmptyFolder},
        {"a read-only pipe alone in a folder of the user's", "pipes/feed", TKind::Fifo},
        {"a read-only pipe in the record's folder", "feed", TKind::Fifo},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        TDocumentHost host;
        Ref<TDataClass> cls = MemoClass(host);
        const String id = StoredMemoWithDocs(host, cls.get())->GetID();
        Ref<TDataRecord> doc = host.ReadDocument(cls.get(), id);
        for (TDocumentFile* file : FilesOf(doc.get())->AllFiles()) file->Retrieve();
        const std::string memo = PathOf(FilesOf(doc.get())->Find(u"memo.txt", false, false));
        const std::string copy = PathOf(FilesOf(doc.get())->Find(u"docs/a.txt", true, false));
        ASSERT_TRUE(LocalIsReadOnly(Utf8ToString(memo))) << "a copy the clearing takes";
        const std::string users = FolderOf(memo) + "/" + row.below;
        std::filesystem::create_directories(row.kind == TKind::EmptyFolder ? users
                                                                           : FolderOf(users));
        if (row.kind == TKind::Fifo) {
            ASSERT_EQ(::mkfifo(users.c_str(), 0444), 0);
        }
        ASSERT_EQ(::chmod(users.c_str(), row.kind == TKind::Fifo ? 0444 : 0750), 0);
        const int mode = ModeOf(users);
        // The clearing of the class's folder, as a list read anew with the cache on makes it (the
        // cache root's own clearing stops at the classes' folder, which the session keeps).
        Cache().ClearCacheDirectories(Utf8ToString(FolderOf(FolderOf(memo))), false);
        EXPECT_FALSE(std::filesystem::exists(memo)) << "the program's copy went";
        EXPECT_FALSE(std::filesystem::exists(copy)) << "the program's copy went";
        EXPECT_EQ(ModeOf(users), mode) << "the user's stays as it was";
        if (row.kind == TKind::Fifo) {
            EXPECT_TRUE(IsFifo(users));
        }
    }
}

// An undone check-out beside a folder of the user's in the record's folder that is read-only
// (empty, or holding a file of the user's) or that the user cannot read (run as a user other than
// root, which reads anything): the undo gives up every copy of the program's and succeeds, and
// the folder keeps its mode and what it holds.
TEST(RefusedRemovals, AnUndoBesideAUsersReadOnlyOrUnreadableFolderKeepsItsMode) {
    const struct {
        const char* what;
        int mode;
        bool holdsAFile;
    } rows[] = {
        {"a read-only empty folder", 0555, false},
        {"a read-only folder holding a file of the user's", 0555, true},
        {"a folder the user cannot read", 0000, false},
        {"a folder the user cannot read, holding a file of the user's", 0000, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        TDocumentHost host;
        Ref<TDataClass> cls = MemoClass(host);
        const String id = StoredMemo(host, cls.get(), "stored\n")->GetID();
        Ref<TDataRecord> doc = host.ReadDocument(cls.get(), id);
        doc->CheckOut();
        TDocumentFile* memo = FilesOf(doc.get())->Get(0);
        memo->Retrieve();
        EditLocalCopy(memo, "an edit given up\n");
        const std::string place = PathOf(memo);
        const std::string users = FolderOf(place) + "/kept";
        ASSERT_TRUE(std::filesystem::create_directory(users));
        if (row.holdsAFile) testing::WriteBytes(users + "/notes.txt", "notes\n");
        ASSERT_EQ(::chmod(users.c_str(), static_cast<mode_t>(row.mode)), 0);
        const std::string said =
            AsAUser(host, [&] { return Outcome([&] { doc->UndoCheckOut(); }); });
        EXPECT_EQ(said, "");
        EXPECT_EQ(ModeOf(users), row.mode) << "the folder keeps its mode";
        EXPECT_FALSE(std::filesystem::exists(place)) << "the program's copy is given up";
        ::chmod(users.c_str(), 0755);
        if (row.holdsAFile) {
            EXPECT_EQ(testing::ReadBytes(users + "/notes.txt"), "notes\n");
        }
    }
}

// A document folder the user made before a fetch put the program's copies in it: the copies go
// with the folder's deletion (and its save) or the document's, the folder stays, as at an undo.
// A folder the program made goes.
TEST(RefusedRemovals, AFolderTheUserMadeStaysWhenTheCopiesInItGo) {
    enum class TRoad { Folder, Document };
    const struct {
        const char* what;
        TRoad road;
        bool usersFolder;
    } rows[] = {
        {"the document folder deleted, a folder of the user's", TRoad::Folder, true},
        {"the document folder deleted, the program's folder", TRoad::Folder, false},
        {"the document deleted, a folder of the user's", TRoad::Document, true},
        {"the document deleted, the program's folder", TRoad::Document, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        TDocumentHost host;
        Ref<TDataClass> cls = MemoClass(host);
        // Stored from another machine, so that nothing of it lies on this one yet.
        On(host, "b");
        const String id = StoredMemoWithDocs(host, cls.get())->GetID();
        On(host, "a");
        Ref<TDataRecord> doc = host.ReadDocument(cls.get(), id);
        TDocumentFile* memo = FilesOf(doc.get())->Find(u"memo.txt", false, false);
        memo->Retrieve();
        const std::string folder = FolderOf(PathOf(memo)) + "/docs";
        if (row.usersFolder) {
            ASSERT_TRUE(std::filesystem::create_directory(folder));
        }
        for (TDocumentFile* file : FilesOf(doc.get())->AllFiles()) file->Retrieve();
        const std::string copy = PathOf(FilesOf(doc.get())->Find(u"docs/a.txt", true, false));
        ASSERT_EQ(testing::ReadBytes(copy), "alpha\n");
        std::string said;
        if (row.road == TRoad::Folder) {
            doc->CheckOut();
            said = Outcome([&] {
                FilesOf(doc.get())->Find(u"docs", false, false)->Delete();
                doc->Save();
            });
        } else {
            said = Outcome([&] { doc->Delete(); });
        }
        EXPECT_EQ(said, "");
        EXPECT_FALSE(std::filesystem::exists(copy)) << "the program's copy went";
        EXPECT_EQ(std::filesystem::is_directory(folder), row.usersFolder);
    }
}

}  // namespace
}  // namespace qz
