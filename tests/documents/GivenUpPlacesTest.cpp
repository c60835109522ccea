// What lies at the place of a document file when the user gives that file's content up: an undone
// check-out, the file deleted, a revert to a stored version, a record's folder found by its name.
// Only the program's own recorded copy goes; a file or folder of the user's own, or a copy a fetch
// set aside and named, that a file of the document came to share a name with, is set aside
// beside the place under the fetch's naming rule and the user told where; a folder named like a
// record's folder follows the record only when it is that folder, moved.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <tuple>

#include "Client/Documents/LocalCopyIndex.h"
#include "Client/Documents/LocalFiles.h"
#include "Client/Records/RecordFolders.h"
#include "Common/Foundation/Runtime/BackgroundError.h"
#include "tests/documents/LocalCopyFixtures.h"

namespace qz {
namespace {

using namespace test;

const std::string kMemo = "the memo, as stored\n";
const std::string kUsers = "the user's own bytes\n";
const std::string kTheirs = "the file the other machine added\n";
const std::string kReplacement = "the content the user chose instead\n";

// Fetches every file of the document on the machine the process is on.
void FetchAll(TDocumentHost& AHost, TDataClass* AClass, const String& AID) {
    Ref<TDataRecord> doc = AHost.ReadDocument(AClass, AID);
    for (TDocumentFile* file : FilesOf(doc.get())->AllFiles())
        if (!file->GetIsFolder()) file->Retrieve();
}

// The other machine ("b") checks the document out, adds AName holding ABytes (or, with
// AMemoBytes, writes them into "memo.txt") and checks it in.
void OtherMachineChecksIn(TDocumentHost& AHost, TDataClass* AClass, const String& AID,
                          const String& AName, const std::string& ABytes,
                          const std::string& AMemoBytes = std::string()) {
    On(AHost, "b");
    Ref<TDataRecord> doc = AHost.ReadDocument(AClass, AID);
    doc->CheckOut();
    if (!AName.empty()) {
        ASSERT_NE(FilesOf(doc.get())->InternalAdd(AName, AHost.Source("added", ABytes), false),
                  nullptr);
    }
    if (!AMemoBytes.empty()) {
        TDocumentFile* memo = FilesOf(doc.get())->Find(u"memo.txt", false, false);
        memo->Retrieve();
        EditLocalCopy(memo, AMemoBytes);
    }
    doc->CheckIn(-1, -1, u"");
    On(AHost, "a");
}

// The stored content of the document's file AName, read by a fresh cache.
std::string StoredContentOfFile(TDocumentHost& AHost, TDataClass* AClass, const String& AID,
                                const String& AName) {
    static int caches = 0;
    const String saved = AHost.cacheRoot;
    AHost.UseCache("stored-file-" + std::to_string(++caches));
    Ref<TDataRecord> stored = AHost.ReadDocument(AClass, AID);
    TDocumentFile* file = FilesOf(stored.get())->Find(AName, true, false);
    std::string bytes = "(no file " + StringToUtf8(AName) + ")";
    if (file) {
        file->Retrieve();
        bytes = testing::ReadBytes(StringToUtf8(file->Path()));
    }
    AHost.cacheRoot = saved;
    Environment().SetCacheRootDir(saved);
    return bytes;
}

// What a user keeps at a place that a file of the document comes to take.
enum class TKept { UsersFile, SetAsideCopy, UsersFolder };

struct TKeptRow {
    const char* what;
    TKept kept;
};

const TKeptRow kKeptRows[] = {
    {"a file of the user's own", TKept::UsersFile},
    {"a copy a fetch set aside and named", TKept::SetAsideCopy},
    {"a folder of the user's", TKept::UsersFolder},
};

// Puts the user's bytes at APath: a file, or a folder holding "inner.txt".
void PutUsersOwn(const std::string& APath, TKept AKept) {
    if (AKept != TKept::UsersFolder) {
        testing::WriteBytes(APath, kUsers);
        return;
    }
    std::filesystem::create_directories(APath);
    testing::WriteBytes(APath + "/inner.txt", kUsers);
}

// A stored memo; A has fetched it, and what the row names lies in A's record's folder; every
// file fetched on A; then the other machine adds a document file at that very place and checks
// it in; A checks the document out. Answers the place, where the fetch's naming rule sets it
// aside, and A's checked-out record.
struct TTaken {
    String id;
    std::string place, aside;
    Ref<TDataRecord> doc;
};

TTaken APlaceTakenByTheOtherMachine(TDocumentHost& AHost, TDataClass* AClass, TKept AKept) {
    TTaken taken;
    On(AHost, "b");
    taken.id = StoredMemo(AHost, AClass, kMemo)->GetID();
    On(AHost, "a");
    Ref<TDataRecord> doc = AHost.ReadDocument(AClass, taken.id);
    TDocumentFile* memo = FilesOf(doc.get())->Get(0);
    memo->Retrieve();
    const std::string path = StringToUtf8(memo->Path());
    const std::string folder = path.substr(0, path.rfind('/'));
    String name = u"u2.txt";
    switch (AKept) {
        case TKept::UsersFile:
        case TKept::UsersFolder:
            PutUsersOwn(folder + "/u2.txt", AKept);
            break;
        case TKept::SetAsideCopy: {
            // A's forced edit of version one meets version two: the fetch sets it aside.
            EXPECT_EQ(::chmod(path.c_str(), 0644), 0);
            testing::WriteBytes(path, kUsers);
            OtherMachineChecksIn(AHost, AClass, taken.id, String(), std::string(), kTheirs);
            Ref<TDataRecord> again = AHost.ReadDocument(AClass, taken.id);
            FilesOf(again.get())->Get(0)->Retrieve();
            EXPECT_EQ(testing::ReadBytes(folder + "/memo (conflicted copy).txt"), kUsers);
            name = u"memo (conflicted copy).txt";
            break;
        }
    }
    FetchAll(AHost, AClass, taken.id);
    OtherMachineChecksIn(AHost, AClass, taken.id, name, kTheirs);
    taken.place = folder + "/" + StringToUtf8(name);
    taken.aside = AKept == TKept::SetAsideCopy
                      ? folder + "/memo (conflicted copy) (conflicted copy).txt"
                      : folder + "/u2 (conflicted copy).txt";
    taken.doc = AHost.ReadDocument(AClass, taken.id);
    taken.doc->CheckOut();
    return taken;
}

// The user's bytes lie at APath: a file, or the folder holding "inner.txt".
std::string KeptBytes(const std::string& APath, TKept AKept) {
    return testing::ReadBytes(AKept == TKept::UsersFolder ? APath + "/inner.txt" : APath);
}

// The five steps: the user's own at a place, every file fetched, the other machine adds a file
// there, a check-out, its undo. The undo gives up what the program recorded; what it has no
// record of at the new file's place is set aside, named to the user, and nothing of it is sent;
// the next fetch brings the stored file beside it.
TEST(GivenUpPlaces, AnUndoneCheckOutSetsAsideWhatLayAtANewFilesPlace) {
    for (const TKeptRow& row : kKeptRows) {
        for (bool readAnew : {false, true}) {
            SCOPED_TRACE(std::string(row.what) + (readAnew ? ", the record read anew" : ""));
            TDocumentHost host;
            Ref<TDataClass> cls = MemoClass(host);
            TTaken taken = APlaceTakenByTheOtherMachine(host, cls.get(), row.kept);
            ASSERT_EQ(KeptBytes(taken.place, row.kept), kUsers) << "nothing fetched over it";
            host.errors.clear();
            if (readAnew)
                host.ReadDocument(cls.get(), taken.id)->UndoCheckOut();
            else
                taken.doc->UndoCheckOut();
            EXPECT_FALSE(std::filesystem::exists(taken.place)) << "nothing lies at the place";
            EXPECT_EQ(KeptBytes(taken.aside, row.kept), kUsers) << "the user's bytes are kept";
            EXPECT_TRUE(Told(host, taken.aside)) << "the user is told where";

            Ref<TDataRecord> again = host.ReadDocument(cls.get(), taken.id);
            again->CheckOut();
            EXPECT_EQ(Outcome([&] { again->Save(); }), "");
            TDocumentFile* added =
                FilesOf(again.get())
                    ->Find(Utf8ToString(taken.place.substr(taken.place.rfind('/') + 1)), false,
                           false);
            ASSERT_NE(added, nullptr);
            added->Retrieve();
            EXPECT_EQ(testing::ReadBytes(taken.place), kTheirs)
                << "the stored file, not the user's";
            EXPECT_EQ(KeptBytes(taken.aside, row.kept), kUsers);
        }
    }
}

// The same place, given up by the file's deletion (saved), by a revert (to the version before the
// file came, so the file goes, or to the version that holds it, whose copy is read again), or by
// a replace of the file's content.
TEST(GivenUpPlaces, DeletingOrRevertingAFileSetsAsideWhatLayAtItsPlace) {
    enum class TRoad { DeleteAndSave, RevertToBefore, RevertToTheFilesVersion, Replace };
    const struct {
        const char* what;
        TRoad road;
    } roads[] = {
        {"the file deleted, then saved", TRoad::DeleteAndSave},
        {"a revert to the version before the file", TRoad::RevertToBefore},
        {"a revert to a version holding the file", TRoad::RevertToTheFilesVersion},
        {"the file's content replaced, then saved", TRoad::Replace},
    };
    for (const auto& road : roads) {
        for (const TKeptRow& row : kKeptRows) {
            SCOPED_TRACE(std::string(road.what) + ", " + row.what);
            TDocumentHost host;
            Ref<TDataClass> cls = MemoClass(host);
            TTaken taken = APlaceTakenByTheOtherMachine(host, cls.get(), row.kept);
            const String name = Utf8ToString(taken.place.substr(taken.place.rfind('/') + 1));
            if (road.road == TRoad::RevertToTheFilesVersion) {
                taken.doc->UndoCheckOut();
                // The user's bytes are at the place again when the newer version comes.
                std::filesystem::remove_all(taken.aside);
                PutUsersOwn(taken.place, row.kept);
                OtherMachineChecksIn(host, cls.get(), taken.id, String(), std::string(),
                                     "the memo, changed again\n");
                taken.doc = host.ReadDocument(cls.get(), taken.id);
                taken.doc->CheckOut();
            }
            host.errors.clear();
            switch (road.road) {
                case TRoad::DeleteAndSave:
                    FilesOf(taken.doc.get())->Find(name, false, false)->Delete();
                    taken.doc->Save();
                    break;
                case TRoad::RevertToBefore:
                    ASSERT_GE(taken.doc->Versions()->Count(), 2);
                    taken.doc->Versions()->Get(0)->RevertToThisVersion();
                    break;
                case TRoad::Replace:
                    FilesOf(taken.doc.get())
                        ->Find(name, false, false)
                        ->ReplaceFile(host.Source("replacement.txt", kReplacement));
                    taken.doc->Save();
                    break;
                case TRoad::RevertToTheFilesVersion:
                    // The version before the last: the file came with it, the memo changed after.
                    ASSERT_GE(taken.doc->Versions()->Count(), 3);
                    taken.doc->Versions()
                        ->Get(taken.doc->Versions()->Count() - 2)
                        ->RevertToThisVersion();
                    break;
            }
            EXPECT_EQ(KeptBytes(taken.aside, row.kept), kUsers) << "the user's bytes are kept";
            EXPECT_TRUE(Told(host, taken.aside)) << "the user is told where";
            if (road.road == TRoad::Replace) {
                EXPECT_EQ(testing::ReadBytes(taken.place), kReplacement);
                EXPECT_EQ(StoredContentOfFile(host, cls.get(), taken.id, name), kReplacement);
            } else if (road.road == TRoad::RevertToTheFilesVersion) {
                EXPECT_EQ(testing::ReadBytes(taken.place), kTheirs) << "the version's file";
                EXPECT_EQ(StoredContentOfFile(host, cls.get(), taken.id, name), kTheirs);
            } else {
                EXPECT_FALSE(std::filesystem::exists(taken.place));
                EXPECT_EQ(StoredContentOfFile(host, cls.get(), taken.id, name),
                          "(no file " + StringToUtf8(name) + ")");
            }
        }
    }
}

// A folder named like the record's folder ("..._<id>") lies in the class's folder: a copy the user
// made by hand (its files other entries than the program recorded, one of them edited there) stays
// where it is, whether the record's folder is gone or there and moving to a new caption; the
// record's folder moved by hand (its very entries) comes back.
TEST(GivenUpPlaces, AFolderNamedLikeTheRecordsFollowsOnlyWhenItIsTheRecordsOwn) {
    enum class TCase { HandCopyFolderGone, HandCopyCaptionChanged, MovedByHand };
    const struct {
        const char* what;
        TCase kind;
    } rows[] = {
        {"a copy made by hand, the record's folder deleted", TCase::HandCopyFolderGone},
        {"a copy made by hand beside the record's folder, the caption changed",
         TCase::HandCopyCaptionChanged},
        {"the record's folder moved by hand", TCase::MovedByHand},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        TDocumentHost host;
        Ref<TDataClass> cls = MemoClass(host);
        Ref<TDataRecord> doc = StoredMemo(host, cls.get(), kMemo);
        const String id = doc->GetID();
        FilesOf(doc.get())->Get(0)->Retrieve();
        std::string folder = StringToUtf8(doc->CacheDir());
        folder.pop_back();
        doc = nullptr;
        const std::string classFolder = folder.substr(0, folder.rfind('/'));
        const std::string handMade = classFolder + "/backup" + folder.substr(folder.rfind('/'));
        std::filesystem::create_directories(classFolder + "/backup");
        SetLocalReadOnly(Utf8ToString(folder), false);
        if (row.kind == TCase::MovedByHand) {
            std::filesystem::rename(folder, handMade);
        } else {
            std::filesystem::copy(folder, handMade, std::filesystem::copy_options::recursive);
            testing::WriteBytes(handMade + "/memo.txt", kUsers);
            testing::WriteBytes(handMade + "/notes.txt", kUsers);
        }
        std::string expected = folder;
        switch (row.kind) {
            case TCase::HandCopyFolderGone:
                std::filesystem::remove_all(folder);
                break;
            case TCase::HandCopyCaptionChanged:
                // No note of the folder (made before notes were kept): the walk finds both.
                std::filesystem::remove_all(std::string(host.scratch / "copies") + "/folders");
                ASSERT_TRUE(host.server.Records().Update(cls->GetName(), id, u"TITLE",
                                                         Variant(String(u"Renamed memo"))));
                expected = classFolder + "/" + StringToUtf8(RecordFolderName(u"Renamed memo", id));
                break;
            case TCase::MovedByHand:
                break;
        }
        Ref<TDataRecord> read = host.ReadDocument(cls.get(), id);
        ASSERT_EQ(StringToUtf8(read->CacheDir()), expected + "/");
        TDocumentFile* memo = FilesOf(read.get())->Get(0);
        if (row.kind == TCase::MovedByHand) {
            EXPECT_FALSE(std::filesystem::exists(handMade)) << "the record's folder came back";
            EXPECT_EQ(testing::ReadBytes(expected + "/memo.txt"), kMemo);
            EXPECT_FALSE(FilesOf(read.get())->IsChanged()) << "its copy is still the program's";
            continue;
        }
        EXPECT_EQ(testing::ReadBytes(handMade + "/memo.txt"), kUsers) << "the copy stays put";
        EXPECT_EQ(testing::ReadBytes(handMade + "/notes.txt"), kUsers);
        EXPECT_FALSE(std::filesystem::exists(expected + "/notes.txt")) << "nothing merged in";
        memo->Retrieve();
        EXPECT_EQ(testing::ReadBytes(expected + "/memo.txt"), kMemo);
        EXPECT_FALSE(FilesOf(read.get())->IsChanged());
        read->CheckOut();
        read->UndoCheckOut();
        EXPECT_EQ(testing::ReadBytes(handMade + "/memo.txt"), kUsers) << "an undo leaves it too";
        EXPECT_EQ(testing::ReadBytes(handMade + "/notes.txt"), kUsers);
    }
}

// What happened at a recorded copy's place before it is given up.
enum class THappened {
    Untouched,
    EditedInPlace,            // bytes written into the very file (or a file added in the folder)
    RenamedOverSameBytes,     // a tool wrote the recorded bytes beside it and renamed them over
    RenamedOverOtherBytes,    // an edit saved by a rename over the copy
    NotedEditThenInPlace,     // the program noted the user's change, then an edit in place
    DeletedThenFileMadeAnew,  // the copy deleted by hand, another file made at its place
    DeletedThenFolderPut,     // the copy deleted by hand, a folder of the user's put there
};

struct TProofRow {
    const char* what;
    bool folderCopy;  // the record is of a directory as one copy
    THappened happened;
    bool own;  // the program may give it up as its own copy
};

const TProofRow kProofRows[] = {
    {"a file, untouched", false, THappened::Untouched, true},
    {"a file edited in place", false, THappened::EditedInPlace, true},
    {"a file replaced by a rename with the same bytes", false, THappened::RenamedOverSameBytes,
     true},
    {"a file whose edit was saved by a rename", false, THappened::RenamedOverOtherBytes, false},
    {"a file noted as a change, then edited in place", false, THappened::NotedEditThenInPlace,
     true},
    {"a file deleted, another file made there", false, THappened::DeletedThenFileMadeAnew, false},
    {"a file deleted, a folder put there", false, THappened::DeletedThenFolderPut, false},
    {"a folder copy, untouched", true, THappened::Untouched, true},
    {"a folder copy, a file added inside", true, THappened::EditedInPlace, true},
    {"a folder copy deleted, a file made there", true, THappened::DeletedThenFileMadeAnew, false},
    {"a folder copy deleted, another folder made there", true, THappened::DeletedThenFolderPut,
     false},
};

// Puts the program's recorded copy at APath (a file, or a folder as one copy holding
// "inner.txt") and then does what the row says happened there. Answers the bytes that lie at the
// place afterwards (of the file, or of the folder's "inner.txt").
std::string RecordedCopyThenHappened(const std::string& APath, const TProofRow& ARow) {
    if (ARow.folderCopy) {
        std::filesystem::create_directories(APath);
        testing::WriteBytes(APath + "/inner.txt", kMemo);
    } else {
        testing::WriteBytes(APath, kMemo);
    }
    std::optional<TContentHash> content = LocalContentHash(APath);
    EXPECT_TRUE(content.has_value());
    content->version = "v1";
    EXPECT_TRUE(RecordLocalCopy(APath, *content));
    const std::string file = ARow.folderCopy ? APath + "/inner.txt" : APath;
    switch (ARow.happened) {
        case THappened::Untouched:
            return kMemo;
        case THappened::EditedInPlace:
            if (ARow.folderCopy) {
                testing::WriteBytes(APath + "/added.txt", kUsers);
                return kMemo;
            }
            testing::WriteBytes(file, kUsers);
            return kUsers;
        case THappened::RenamedOverSameBytes:
        case THappened::RenamedOverOtherBytes: {
            const std::string bytes =
                ARow.happened == THappened::RenamedOverSameBytes ? kMemo : kUsers;
            testing::WriteBytes(file + ".swp", bytes);
            std::filesystem::rename(file + ".swp", file);
            return bytes;
        }
        case THappened::NotedEditThenInPlace:
            testing::WriteBytes(file, kReplacement);
            EXPECT_TRUE(RecordLocalEdit(APath, "v1"));
            testing::WriteBytes(file, kUsers);
            return kUsers;
        case THappened::DeletedThenFileMadeAnew:
            std::filesystem::remove_all(APath);
            testing::WriteBytes(APath, kUsers);
            return kUsers;
        case THappened::DeletedThenFolderPut:
            std::filesystem::remove_all(APath);
            std::filesystem::create_directories(APath);
            testing::WriteBytes(APath + "/inner.txt", kUsers);
            return kUsers;
    }
    return std::string();
}

// The bytes that lie at APath: a file's, or a folder's "inner.txt".
std::string BytesAt(const std::string& APath) {
    return std::filesystem::is_directory(APath) ? testing::ReadBytes(APath + "/inner.txt")
                                                : testing::ReadBytes(APath);
}

// A record of a copy proves only the entry it was taken of, edited or not: a file or folder the
// user put at the place after deleting the copy by hand, and an edit that replaced the copy's
// entry by a rename, are nothing the program can prove its own. The give-up of the place sets them
// aside and forgets the record; the give-up of a folder's other recorded copies leaves them, and
// leaves the program's own copy too unless it is unedited: an edit at no place of the working
// version's files was never work the undo gives up.
TEST(GivenUpPlaces, ARecordProvesOnlyTheEntryItWasTakenOf) {
    for (const TProofRow& row : kProofRows) {
        for (bool atAPlace : {true, false}) {
            SCOPED_TRACE(std::string(row.what) +
                         (atAPlace ? ", the place given up" : ", the folder's copies given up"));
            TDocumentHost host;
            const std::string folder = std::string(host.scratch / "record");
            const std::string place = folder + "/memo.txt";
            std::filesystem::create_directories(folder);
            const std::string bytes = RecordedCopyThenHappened(place, row);
            const std::string aside = folder + "/memo (conflicted copy).txt";
            if (atAPlace) {
                const TGivenUpPlace given = GiveUpLocalPlace(Utf8ToString(place));
                EXPECT_TRUE(given.empty);
                EXPECT_TRUE(given.error.empty()) << StringToUtf8(given.error);
                EXPECT_FALSE(std::filesystem::exists(place)) << "nothing lies at the place";
                if (row.own) {
                    EXPECT_EQ(given.aside, "") << "the program's own copy goes";
                    EXPECT_FALSE(std::filesystem::exists(aside));
                } else {
                    EXPECT_EQ(given.aside, aside) << "what the user put there is set aside";
                    if (std::filesystem::exists(aside)) {
                        EXPECT_EQ(BytesAt(aside), bytes);
                    }
                }
                EXPECT_FALSE(RecordedLocalCopy(place).has_value()) << "the record is forgotten";
            } else {
                GiveUpWorkingCopies(folder, {});
                const bool unedited = row.happened == THappened::Untouched ||
                                      row.happened == THappened::RenamedOverSameBytes;
                if (row.own && unedited) {
                    EXPECT_FALSE(std::filesystem::exists(place))
                        << "the program's own unedited copy goes";
                } else {
                    EXPECT_TRUE(std::filesystem::exists(place))
                        << "an edit, or what the user put there, stays";
                    if (std::filesystem::exists(place)) {
                        EXPECT_EQ(BytesAt(place), bytes);
                    }
                }
            }
        }
    }
}

// On an ext3-typed mount birth times move by the kernel's coarse tick, so a file or folder made
// anew at the inode a recorded copy or a made folder had, within one tick, carries its birth time
// (the inode's generation differs). Nothing that merely shares the old birth time is taken for
// the program's: a file at the place is set aside whole, a folder is not the one made. Whether a
// busy machine makes the new entry within the tick is chance, so the image is edited to give it
// the old birth time.
TEST(GivenUpPlaces, AnEntryMadeAnewWithinTheBirthTimesTickIsNotTheProgramsOwn) {
    TDocumentHost host;
    TMountedFolder mounted(host.scratch / "ext3", host.scratch / "ext3.img",
                           TMountedFolder::TKind::Ext3);
    if (!mounted.Mounted()) GTEST_SKIP() << mounted.Reason();
    const auto identity = [](const std::string& APath) {
        struct statx at {};
        EXPECT_EQ(::statx(AT_FDCWD, APath.c_str(), 0, STATX_BTIME | STATX_INO, &at), 0) << APath;
        EXPECT_TRUE(at.stx_mask & STATX_BTIME) << "an ext3-typed mount keeps birth times";
        unsigned generation = 0;
        const int fd = ::open(APath.c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_EQ(::ioctl(fd, FS_IOC_GETVERSION, &generation), 0) << APath;
        ::close(fd);
        return std::make_tuple(at.stx_ino, at.stx_btime.tv_sec, at.stx_btime.tv_nsec, generation);
    };
    for (const bool folder : {false, true}) {
        SCOPED_TRACE(folder ? "a folder the program made" : "a copy the program recorded");
        const std::string place = host.scratch / (folder ? "ext3/docs" : "ext3/memo.txt");
        // Made anew until the new entry takes the old one's inode (the allocator's choice, no
        // matter of time).
        std::tuple<uint64_t, int64_t, uint32_t, unsigned> before, now;
        for (int attempt = 0; attempt < 20; ++attempt) {
            std::filesystem::remove_all(place);
            if (folder) {
                ASSERT_EQ(::mkdir(place.c_str(), 0755), 0);
                ASSERT_TRUE(NoteMadeFolder(place));
                ASSERT_TRUE(ProgramMadeFolder(place));
            } else {
                testing::WriteBytes(place, "the program's");
                ASSERT_TRUE(RecordLocalCopy(place, *LocalContentHash(place)));
                ASSERT_TRUE(RecordedCopyLiesAt(place));
            }
            before = identity(place);
            std::filesystem::remove_all(place);
            if (folder)
                ASSERT_EQ(::mkdir(place.c_str(), 0755), 0);
            else
                testing::WriteBytes(place, "the user's");
            now = identity(place);
            if (std::get<0>(now) == std::get<0>(before)) break;
        }
        const uint64_t inode = std::get<0>(before);
        ASSERT_EQ(std::get<0>(now), inode) << "no entry made anew took the old one's inode";
        ASSERT_NE(std::get<3>(now), std::get<3>(before)) << "the generation tells them apart";
        if (std::get<1>(now) != std::get<1>(before) || std::get<2>(now) != std::get<2>(before)) {
            const std::string ino = "<" + std::to_string(inode) + ">";
            ASSERT_EQ(
                mounted.EditImage({"sif " + ino + " crtime @" + std::to_string(std::get<1>(before)),
                                   "sif " + ino + " crtime_extra " +
                                       std::to_string(uint64_t(std::get<2>(before)) << 2)}),
                "");
        }
        now = identity(place);
        ASSERT_EQ(
            now, std::make_tuple(inode, std::get<1>(before), std::get<2>(before), std::get<3>(now)))
            << "the entry made anew has the old one's inode and birth time";
        if (folder) {
            EXPECT_FALSE(ProgramMadeFolder(place));
            continue;
        }
        EXPECT_FALSE(RecordedCopyLiesAt(place));
        const TGivenUpPlace given = GiveUpLocalPlace(Utf8ToString(place));
        EXPECT_EQ(given.aside, host.scratch / "ext3/memo (conflicted copy).txt");
        EXPECT_EQ(testing::ReadBytes(given.aside), "the user's");
    }
}

// Writes ABytes at APlace when the undo of a check-out is about to ask the server (the user's
// editor saving while the undo is on its way: the undo's note is taken by then).
class TEditorAtUndo : public TInterfacedObject, public IOnDocumentBeforeCheckOut {
  public:
    TEditorAtUndo(std::string APlace, std::string ABytes)
        : place(std::move(APlace)), bytes(std::move(ABytes)) {}
    void OnDocumentBeforeCheckOut(TDataRecord*, std::uint16_t AOperation) override {
        if (AOperation != 4 || bytes.empty()) return;
        ::chmod(place.c_str(), 0644);
        testing::WriteBytes(place, bytes);
    }
    std::string place, bytes;
};

// An undone check-out gives up what lay at each place when it was asked for: an edit then is
// discarded, as the user asked. What the user's editor writes there while the server is asked is
// no such edit: it is set aside and the user told where, never deleted; the check-out is given
// up all the same. Where nothing changed since, nothing is set aside.
TEST(GivenUpPlaces, WhatIsWrittenWhileTheUndoIsAskedIsSetAsideNotDeleted) {
    const struct {
        const char* what;
        std::string before, during;  // the copy's bytes written before the undo, during it
    } rows[] = {
        {"unedited, nothing written", "", ""},
        {"edited before the undo", "the edit the user discards\n", ""},
        {"unedited, written while asked", "", "the editor's later save\n"},
        {"edited, written again while asked", "the edit the user discards\n",
         "the editor's later save\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        TDocumentHost host;
        Ref<TDataClass> cls = MemoClass(host);
        Ref<TDataRecord> doc = StoredMemo(host, cls.get(), kMemo);
        doc->CheckOut();
        TDocumentFile* memo = FilesOf(doc.get())->Get(0);
        memo->Retrieve();
        const std::string place = StringToUtf8(memo->Path());
        const std::string aside = place.substr(0, place.rfind('/')) + "/memo (conflicted copy).txt";
        if (!row.before.empty()) EditLocalCopy(memo, row.before);
        auto editor = Make<TEditorAtUndo>(place, row.during);
        doc->Subscribe(Ref<IBaseInterface>(static_cast<IOnDocumentBeforeCheckOut*>(editor.get())));
        std::vector<std::string> logged;
        SetBackgroundErrorHandler(
            [&](StringView, StringView AText) { logged.push_back(StringToUtf8(String(AText))); });
        const std::string outcome = Outcome([&] { doc->UndoCheckOut(); });
        SetBackgroundErrorHandler(nullptr);
        EXPECT_EQ(outcome, "");
        EXPECT_FALSE(doc->IsCheckedOutByMe()) << "the check-out is given up";
        EXPECT_FALSE(std::filesystem::exists(place)) << "nothing stays at the place";
        if (row.during.empty()) {
            EXPECT_FALSE(std::filesystem::exists(aside)) << "nothing is set aside";
            continue;
        }
        EXPECT_EQ(testing::ReadBytes(aside), row.during) << "the later save is kept";
        bool told = false;
        for (const std::string& text : logged)
            told = told ||
                   (text.find(place) != std::string::npos && text.find(aside) != std::string::npos);
        EXPECT_TRUE(told) << "the user is told where it was kept";
    }
}

// A record an earlier program wrote (nine numbers: no kind, no birth time; or twelve, a birth time
// but no generation, on a file system that keeps both) proves its copy only by the content:
// unedited, the copy goes; edited in place, nothing tells it from a file made anew at the place,
// and it is set aside. (Where no birth time is kept, twelve numbers named the generation.)
TEST(GivenUpPlaces, AnEarlierProgramsRecordProvesItsCopyOnlyByItsContent) {
    for (int numbers : {9, 12}) {
        for (bool edited : {false, true}) {
            SCOPED_TRACE(std::to_string(numbers) + " numbers, " +
                         (edited ? "edited in place" : "unedited"));
            TDocumentHost host;
            const std::string folder = std::string(host.scratch / "record");
            const std::string place = folder + "/memo.txt";
            std::filesystem::create_directories(folder);
            testing::WriteBytes(place, kMemo);
            ASSERT_TRUE(RecordLocalCopy(place, *LocalContentHash(place)));
            int rewritten = 0;
            for (const auto& entry :
                 std::filesystem::directory_iterator(StringToUtf8(LocalCopyIndexFolder()))) {
                if (!entry.is_regular_file()) continue;
                std::string text = testing::ReadBytes(entry.path().string());
                if (text.size() < place.size() ||
                    text.compare(text.size() - place.size(), place.size(), place) != 0)
                    continue;
                // The third line loses its last numbers: the generation, and for nine the kind and
                // the birth time too.
                const std::size_t second = text.find('\n', text.find('\n') + 1);
                const std::size_t third = text.find('\n', second + 1);
                std::size_t cut = third;
                for (int n = 0; n < 13 - numbers; ++n) cut = text.rfind(' ', cut - 1);
                text.erase(cut, third - cut);
                testing::WriteBytes(entry.path().string(), text);
                ++rewritten;
            }
            ASSERT_EQ(rewritten, 1);
            ASSERT_TRUE(RecordedLocalCopy(place).has_value()) << "the earlier form is read";
            if (edited) testing::WriteBytes(place, kUsers);
            const TGivenUpPlace given = GiveUpLocalPlace(Utf8ToString(place));
            EXPECT_TRUE(given.empty);
            EXPECT_FALSE(std::filesystem::exists(place));
            const std::string aside = folder + "/memo (conflicted copy).txt";
            // Twelve numbers where no birth time is kept named the generation in its place, and
            // prove the very entry by it: the edit in place is given up with it.
            struct statx birth {};
            const bool births = ::statx(AT_FDCWD, folder.c_str(), 0, STATX_BTIME, &birth) == 0 &&
                                (birth.stx_mask & STATX_BTIME);
            const bool proven = numbers == 12 && !births;
            EXPECT_EQ(given.aside, edited && !proven ? aside : "");
            if (edited && std::filesystem::exists(aside)) {
                EXPECT_EQ(testing::ReadBytes(aside), kUsers);
            }
        }
    }
}

// What a road said while a folder refused every change in it, and the system's reason for that.
struct TRefusal {
    std::string said;
    std::string reason;
};

// Runs ARoad, which answers what it said, while AFolder refuses every change in it; empty, with
// ARoad not run, where this file system cannot be made to refuse.
std::optional<TRefusal> WhileRefusing(const std::string& AFolder,
                                      const std::function<std::string()>& ARoad) {
    TRefusingFolder refusing(AFolder);
    if (!refusing.Refuses()) return std::nullopt;
    TRefusal refusal;
    refusal.reason = refusing.Reason();
    refusal.said = ARoad();
    return refusal;
}

// A refusal is said with the place refused and the system's reason.
void ExpectPlaceAndReason(const TRefusal& ARefusal, const std::string& APlace) {
    EXPECT_NE(ARefusal.said.find(APlace), std::string::npos) << ARefusal.said;
    EXPECT_NE(ARefusal.said.find(ARefusal.reason), std::string::npos) << ARefusal.said;
}

// The system refuses to set aside what lies at a given-up place: it stays there whole, and every
// road fails with the place and the system's reason instead of reporting success: the give-up of
// the place, an undone check-out (which still gives the check-out up), a file's deletion (which
// leaves the file in the list), the next start's give-up of a killed undo (in the log).
TEST(GivenUpPlaces, ASetAsideTheSystemRefusesFailsWithThePlaceAndTheReason) {
    enum class TRoad { Place, Undo, Deletion, NextStart };
    const struct {
        const char* what;
        TRoad road;
    } roads[] = {
        {"the place given up", TRoad::Place},
        {"an undone check-out", TRoad::Undo},
        {"the file deleted", TRoad::Deletion},
        {"a killed undo finished at the next start", TRoad::NextStart},
    };
    for (const auto& road : roads) {
        SCOPED_TRACE(road.what);
        TDocumentHost host;
        Ref<TDataClass> cls = MemoClass(host);
        TTaken taken = APlaceTakenByTheOtherMachine(host, cls.get(), TKept::UsersFile);
        const std::string folder = taken.place.substr(0, taken.place.rfind('/'));
        const String name = Utf8ToString(taken.place.substr(taken.place.rfind('/') + 1));
        std::vector<std::string> logged;
        SetBackgroundErrorHandler(
            [&](StringView, StringView AText) { logged.push_back(StringToUtf8(String(AText))); });
        const std::optional<TRefusal> refusal = WhileRefusing(folder, [&] {
            std::string message;
            switch (road.road) {
                case TRoad::Place: {
                    const TGivenUpPlace given = GiveUpLocalPlace(Utf8ToString(taken.place));
                    EXPECT_FALSE(given.empty);
                    EXPECT_EQ(given.aside, "");
                    message = StringToUtf8(given.error);
                    break;
                }
                case TRoad::Undo:
                    message = Outcome([&] { taken.doc->UndoCheckOut(); });
                    EXPECT_FALSE(taken.doc->IsCheckedOutByMe()) << "the check-out is given up";
                    break;
                case TRoad::Deletion:
                    message = Outcome(
                        [&] { FilesOf(taken.doc.get())->Find(name, false, false)->Delete(); });
                    EXPECT_NE(FilesOf(taken.doc.get())->Find(name, false, false), nullptr)
                        << "the file stays in the list";
                    break;
                case TRoad::NextStart:
                    GiveUpWorkingCopies(folder, {taken.place});
                    for (const std::string& text : logged)
                        if (text.find(taken.place) != std::string::npos) message = text;
                    break;
            }
            return message;
        });
        SetBackgroundErrorHandler(nullptr);
        if (!refusal) GTEST_SKIP() << "no way to make this file system refuse a rename";
        ExpectPlaceAndReason(*refusal, taken.place);
        EXPECT_EQ(KeptBytes(taken.place, TKept::UsersFile), kUsers) << "nothing was deleted";
        EXPECT_FALSE(std::filesystem::exists(taken.aside));
    }
}

// The system refuses to remove the program's own copy at a given-up place: an undone check-out
// of an edit (the check-out is still given up), the file's deletion (the file stays in the list).
// Each fails naming the place and the system's reason, the bytes stay, and the edit an undo could
// not remove is never sent later: the next check-out's save refuses it with a word until the user
// moves it, and the stored version stays.
TEST(GivenUpPlaces, ARemovalTheSystemRefusesIsSaidAndNothingOfItIsSentLater) {
    enum class TRoad { UndoOfAnEdit, Deletion };
    const struct {
        const char* what;
        TRoad road;
    } roads[] = {
        {"an undone check-out of an edit", TRoad::UndoOfAnEdit},
        {"the file deleted", TRoad::Deletion},
    };
    for (const auto& road : roads) {
        SCOPED_TRACE(road.what);
        TDocumentHost host;
        Ref<TDataClass> cls = MemoClass(host);
        const String id = StoredMemo(host, cls.get(), "stored\n")->GetID();
        Ref<TDataRecord> doc = host.ReadDocument(cls.get(), id);
        doc->CheckOut();
        TDocumentFile* memo = FilesOf(doc.get())->Get(0);
        memo->Retrieve();
        const std::string place = StringToUtf8(memo->Path());
        const std::string folder = place.substr(0, place.rfind('/'));
        const std::string bytes = road.road == TRoad::UndoOfAnEdit ? "given up\n" : "stored\n";
        if (road.road == TRoad::UndoOfAnEdit) EditLocalCopy(memo, bytes);
        const std::optional<TRefusal> refusal = WhileRefusing(folder, [&] {
            std::string message;
            switch (road.road) {
                case TRoad::UndoOfAnEdit:
                    message = Outcome([&] { doc->UndoCheckOut(); });
                    EXPECT_FALSE(doc->IsCheckedOutByMe()) << "the check-out is given up";
                    EXPECT_NE(message.find("still there"), std::string::npos) << message;
                    break;
                case TRoad::Deletion:
                    message = Outcome([&] { memo->Delete(); });
                    EXPECT_NE(FilesOf(doc.get())->Find(u"memo.txt", false, false), nullptr)
                        << "the file stays in the list";
                    break;
            }
            return message;
        });
        if (!refusal) GTEST_SKIP() << "no way to make this file system refuse";
        ExpectPlaceAndReason(*refusal, place);
        EXPECT_EQ(testing::ReadBytes(place), bytes) << "nothing was deleted";
        if (road.road != TRoad::UndoOfAnEdit) continue;
        // No later save sends what the undo gave up.
        Ref<TDataRecord> again = host.ReadDocument(cls.get(), id);
        again->CheckOut();
        const std::string refused = Outcome([&] { again->Save(); });
        EXPECT_NE(refused.find("given up"), std::string::npos) << refused;
        EXPECT_EQ(Outcome([&] { again->CheckIn(-1, -1, u""); }).empty(), false);
        EXPECT_EQ(StoredFileContent(host, cls.get(), id), "stored\n");
        // Once the user moved it away, the list's fetch brings the stored content again.
        std::filesystem::rename(place, folder + "/moved away.txt");
        FilesOf(again.get())->Get(0)->Retrieve();
        EXPECT_EQ(testing::ReadBytes(place), "stored\n");
        EXPECT_EQ(Outcome([&] { again->Save(); }), "");
        EXPECT_EQ(StoredFileContent(host, cls.get(), id), "stored\n");
    }
}

}  // namespace
}  // namespace qz
