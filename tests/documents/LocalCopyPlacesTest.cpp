// What lies beside a document's copies and is not the program's own stays: a file renamed or
// added onto a file of the user's own is refused or numbered apart, the cache's clean-up keeps a
// read-only copy that was edited, and the records of copies go with the copies (an undone
// check-out, a cache folder deleted whole).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "Client/Documents/LocalCopyIndex.h"
#include "Client/Documents/LocalCopyMoves.h"
#include "Client/Records/RecordFolders.h"
#include "Common/Foundation/Core/FileUtils.h"
#include "Common/Foundation/Runtime/Cache.h"
#include "tests/documents/LocalCopyFixtures.h"

namespace qz {
namespace {

using namespace test;

// Runs AWork in a child process killed before its Nth step on the file system, counted from when
// AWork arms the count (the function it is handed); whether the child ended whole.
bool RanWholeKilledBefore(int AStep,
                          const std::function<void(const std::function<void()>&)>& AWork) {
    const std::optional<int> status =
        RunInAChild([&] { AWork([&] { KillThisRunBeforeStep(AStep); }); });
    EXPECT_TRUE(status && (WIFEXITED(*status) || WIFSIGNALED(*status)));
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

const std::string kUsers = "the user's own notes";
const std::string kForced = "an edit forced into a read-only copy";

// The records of copies in the host's record folder.
int RecordCount(TDocumentHost& AHost) {
    int count = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(AHost.scratch / "copies", error))
        if (entry.path().filename().string().size() == 64) ++count;
    return count;
}

String Replaces(const String& AName, const String& APath) {
    return u"The file name \"" + AName + u"\" would replace \"" + APath +
           u"\", whose content the program did not write!";
}

// A stored memo checked out, its copy fetched, and a file of the user's own put beside it.
struct TCheckedOutBesideUsersFile {
    explicit TCheckedOutBesideUsersFile(TDocumentHost& AHost) {
        cls = MemoClass(AHost);
        doc = StoredMemo(AHost, cls.get(), "memo bytes");
        doc->CheckOut();
        files = static_cast<TDocumentFiles*>(doc->Files());
        memo = files->Get(0);
        memo->Retrieve();
        users = LocalFolderOf(memo->Path()) + u"/notes.txt";
        testing::WriteBytes(StringToUtf8(users), kUsers);
    }
    Ref<TDataClass> cls;
    Ref<TDataRecord> doc;
    TDocumentFiles* files = nullptr;
    TDocumentFile* memo = nullptr;
    String users;
};

// Every road that names a file at a path: an explicit name is refused, naming the user's file;
// a name the program picks is numbered apart from it. The user's file keeps its bytes, and the
// document's own copy stays where it was.
TEST(LocalCopyPlaces, RenamesAndAddsOntoAFileOfTheUsersOwnKeepIt) {
    enum class TRoad {
        SetName,
        SetShortName,
        InternalAdd,
        InternalAddEmpty,
        GetByNameOrAdd,
        Add,
        AddEmpty,
        Move
    };
    const struct {
        const char* what;
        TRoad road;
        const char* numbered;  // the name given, when numbered apart; else refused
    } rows[] = {
        {"SetName", TRoad::SetName, nullptr},
        {"SetShortName", TRoad::SetShortName, nullptr},
        {"the internal add of a source", TRoad::InternalAdd, nullptr},
        {"the internal add without a source", TRoad::InternalAddEmpty, nullptr},
        {"GetByNameOrAdd", TRoad::GetByNameOrAdd, nullptr},
        {"add of a source", TRoad::Add, "notes (1).txt"},
        {"add without a source", TRoad::AddEmpty, "notes (1).txt"},
        {"a move out of a folder", TRoad::Move, "notes (1).txt"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        TDocumentHost host;
        TCheckedOutBesideUsersFile at(host);
        const String memoPath = at.memo->Path();
        const String source = host.Source("new.txt", "new content");
        String outcome;
        TDocumentFile* made = nullptr;
        switch (row.road) {
            case TRoad::SetName:
                outcome = Raised([&] { at.memo->SetName(u"notes.txt"); });
                break;
            case TRoad::SetShortName:
                outcome = Raised([&] { at.memo->SetShortName(u"notes.txt"); });
                break;
            case TRoad::InternalAdd:
                outcome = Raised([&] { at.files->InternalAdd(u"notes.txt", source, false); });
                break;
            case TRoad::InternalAddEmpty:
                outcome = Raised([&] { at.files->InternalAdd(u"notes.txt", String(), false); });
                break;
            case TRoad::GetByNameOrAdd:
                outcome = Raised([&] { at.files->GetByNameOrAdd(u"notes.txt"); });
                break;
            case TRoad::Add:
                made = at.files->Add(u"notes.txt", source);
                break;
            case TRoad::AddEmpty:
                made = at.files->Add(u"notes.txt", String());
                break;
            case TRoad::Move: {
                TDocumentFile* folder = at.files->InternalAdd(u"inner", String(), true);
                made = folder->Files()->Add(u"notes.txt", source);
                at.files->Move(made);
                break;
            }
        }
        if (row.numbered) {
            ASSERT_NE(made, nullptr);
            EXPECT_EQ(made->GetName(), Utf8ToString(row.numbered));
            EXPECT_NE(made->Path(), at.users);
            if (row.road != TRoad::AddEmpty) {
                EXPECT_EQ(testing::ReadBytes(StringToUtf8(made->Path())), "new content");
            }
        } else {
            EXPECT_EQ(outcome, Replaces(u"notes.txt", at.users));
            EXPECT_EQ(at.memo->GetName(), u"memo.txt");
            EXPECT_EQ(at.files->Count(), 1) << "nothing was added";
        }
        EXPECT_EQ(testing::ReadBytes(StringToUtf8(at.users)), kUsers);
        EXPECT_EQ(testing::ReadBytes(StringToUtf8(memoPath)), "memo bytes");
    }
}

// What the program can prove its own (a recorded copy it left, unedited) gives way; an edited
// copy and a directory do not; nothing there is no clash. A link on the way is refused by the
// path guard before the name changes.
TEST(LocalCopyPlaces, ARenameGivesWayOnlyToTheProgramsOwnUneditedContent) {
    enum class TThere { Nothing, OwnUnedited, OwnEdited, Directory, Link };
    enum class TOutcome { Renamed, Replaces, Invalid };
    const struct {
        const char* what;
        TThere there;
        TOutcome outcome;
    } rows[] = {
        {"nothing", TThere::Nothing, TOutcome::Renamed},
        {"the program's own unedited copy", TThere::OwnUnedited, TOutcome::Renamed},
        {"the program's copy, edited", TThere::OwnEdited, TOutcome::Replaces},
        {"a directory of the user's", TThere::Directory, TOutcome::Replaces},
        {"a symbolic link", TThere::Link, TOutcome::Invalid},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        TDocumentHost host;
        TCheckedOutBesideUsersFile at(host);
        const String target = LocalFolderOf(at.memo->Path()) + u"/other.txt";
        const std::string native = StringToUtf8(target);
        switch (row.there) {
            case TThere::Nothing:
                break;
            case TThere::OwnUnedited:
            case TThere::OwnEdited: {
                testing::WriteBytes(native, "left by the program");
                const std::optional<TContentHash> content = LocalContentHash(native);
                ASSERT_TRUE(content);
                RecordLocalCopy(native, *content);
                if (row.there == TThere::OwnEdited) testing::WriteBytes(native, "edited by hand");
                break;
            }
            case TThere::Directory:
                std::filesystem::create_directories(native);
                testing::WriteBytes(native + "/inside.txt", "inside");
                break;
            case TThere::Link:
                std::filesystem::create_symlink(StringToUtf8(at.users), native);
                break;
        }
        const String outcome = Raised([&] { at.memo->SetName(u"other.txt"); });
        switch (row.outcome) {
            case TOutcome::Renamed:
                EXPECT_EQ(outcome, u"(nothing raised)");
                EXPECT_EQ(testing::ReadBytes(native), "memo bytes");
                break;
            case TOutcome::Replaces:
                EXPECT_EQ(outcome, Replaces(u"other.txt", target));
                break;
            case TOutcome::Invalid:
                EXPECT_EQ(outcome, u"Invalid document file name \"other.txt\"!");
                break;
        }
        if (row.outcome != TOutcome::Renamed) {
            EXPECT_EQ(at.memo->GetName(), u"memo.txt");
            EXPECT_EQ(testing::ReadBytes(StringToUtf8(at.memo->Path())), "memo bytes");
        }
        if (row.there == TThere::OwnEdited) {
            EXPECT_EQ(testing::ReadBytes(native), "edited by hand");
        }
        if (row.there == TThere::Directory) {
            EXPECT_EQ(testing::ReadBytes(native + "/inside.txt"), "inside");
        }
        EXPECT_EQ(testing::ReadBytes(StringToUtf8(at.users)), kUsers);
    }
}

// The record's folder follows its caption into a folder that already holds something at the
// copy's place (a file of the user's own, left there by hand or by an earlier program). What the
// user has there is never replaced, nor taken for the copy: it is set aside, and the copy, edited
// or not, takes its place with its record; a save then sends the edit, or nothing. Where the old
// folder holds no copy of the file (never fetched there, or removed), the user's file is set aside
// all the same and the place stays empty for the fetch. The user is told where it was kept.
TEST(LocalCopyPlaces, ACaptionChangeNeverReplacesAFileOfTheUsersOwnInTheNewFolder) {
    enum class TCopy { Edited, ProgramsOwn, NoneInTheOldFolder };
    const struct {
        const char* what;
        TCopy copy;
    } rows[] = {
        {"the copy was edited", TCopy::Edited},
        {"the copy is the program's own", TCopy::ProgramsOwn},
        {"the old folder holds no copy of the file", TCopy::NoneInTheOldFolder},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        TDocumentHost host;
        TCheckedOutBesideUsersFile at(host);
        TDataRecord* doc = at.doc.get();
        TDocumentFile* memo = at.memo;
        if (row.copy == TCopy::Edited) EditLocalCopy(memo, "an edit");
        if (row.copy == TCopy::NoneInTheOldFolder) {
            ASSERT_TRUE(DeleteLocal(memo->Path()));
        }
        String old = doc->CacheDir();
        old.pop_back();
        const std::string next =
            StringToUtf8(LocalFolderOf(old) + u"/" + RecordFolderName(u"Renamed", doc->GetID()));
        std::filesystem::create_directories(next);
        testing::WriteBytes(next + "/memo.txt", kUsers);
        host.errors.clear();
        doc->SetValueByName(u"TITLE", Variant(String(u"Renamed")));
        const std::string path = StringToUtf8(memo->Path());
        ASSERT_EQ(path, next + "/memo.txt");
        const std::string aside = next + "/memo (conflicted copy).txt";
        EXPECT_EQ(testing::ReadBytes(aside), kUsers) << "the user's file, set aside";
        switch (row.copy) {
            case TCopy::Edited:
                EXPECT_EQ(testing::ReadBytes(path), "an edit");
                EXPECT_EQ(LocalCopyState(path, StringToUtf8(memo->ArchiveID())),
                          TLocalCopyState::lcsEditedCurrent)
                    << "the record moved with the copy";
                break;
            case TCopy::ProgramsOwn:
                EXPECT_EQ(testing::ReadBytes(path), "memo bytes") << "the program's copy";
                EXPECT_EQ(LocalCopyState(path, StringToUtf8(memo->ArchiveID())),
                          TLocalCopyState::lcsCurrent);
                break;
            case TCopy::NoneInTheOldFolder:
                EXPECT_FALSE(std::filesystem::exists(path)) << "nothing taken for the copy";
                break;
        }
        EXPECT_TRUE(Told(host, aside)) << "the user is told where the file was kept";
        EXPECT_EQ(testing::ReadBytes(next + "/notes.txt"), kUsers) << "moved with the folder";
        EXPECT_FALSE(std::filesystem::exists(StringToUtf8(old)));
        EXPECT_EQ(Outcome([&] { doc->Save(); }), "");
        EXPECT_EQ(StoredFileContent(host, at.cls.get(), doc->GetID()),
                  row.copy == TCopy::Edited ? "an edit" : "memo bytes")
            << "the user's file is never sent";
        EXPECT_FALSE(host.ReadDocument(at.cls.get(), doc->GetID())->IsModified())
            << "what was set aside holds nothing to send";
        memo->Retrieve();
        EXPECT_EQ(testing::ReadBytes(path), row.copy == TCopy::Edited ? "an edit" : "memo bytes");
        EXPECT_EQ(testing::ReadBytes(aside), kUsers);
    }
}

// The question without a list (a record read anew, its list not read) counts what a save would
// send: a recorded edit, and a file without a record at the place of one of the document's files
// (its record lost by a kill inside a fetch), not a copy a fetch set aside nor a file of the
// user's elsewhere in the folder.
TEST(LocalCopyPlaces, TheQuestionWithoutAListCountsOnlyWhatLiesAtAFilesPlace) {
    enum class TBeside { Nothing, SetAside, UsersFileInASubFolder, CopyWithoutRecord, Edit };
    const struct {
        const char* what;
        TBeside beside;
        bool modified;
    } rows[] = {
        {"a file of the user's beside the copy", TBeside::Nothing, false},
        {"a copy set aside", TBeside::SetAside, false},
        {"a file of the user's in a folder of their own", TBeside::UsersFileInASubFolder, false},
        {"the copy without its record", TBeside::CopyWithoutRecord, true},
        {"an edit of the copy", TBeside::Edit, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        TDocumentHost host;
        TCheckedOutBesideUsersFile at(host);
        const std::string path = StringToUtf8(at.memo->Path());
        const std::string folder = path.substr(0, path.rfind('/'));
        switch (row.beside) {
            case TBeside::Nothing:
                break;
            case TBeside::SetAside:
                testing::WriteBytes(folder + "/memo (conflicted copy).txt", "an older edit");
                break;
            case TBeside::UsersFileInASubFolder:
                std::filesystem::create_directories(folder + "/mine");
                testing::WriteBytes(folder + "/mine/draft.txt", kUsers);
                break;
            case TBeside::CopyWithoutRecord:
                ASSERT_TRUE(ForgetLocalCopy(path));
                break;
            case TBeside::Edit:
                EditLocalCopy(at.memo, "an edit");
                break;
        }
        Ref<TDataRecord> bare = host.ReadDocument(at.cls.get(), at.doc->GetID());
        EXPECT_EQ(bare->IsModified(), row.modified);
        EXPECT_EQ(bare->IsChangedLocally(), row.modified);
        EXPECT_EQ(static_cast<TDocumentFiles*>(bare->Files())->IsChanged(), row.modified)
            << "the list answers the same";
    }
}

// A document folder renamed takes the records of the copies in it along: each copy is still
// known as the program's copy of its version, at any depth.
TEST(LocalCopyPlaces, ARenamedFolderTakesTheRecordsOfItsCopies) {
    TDocumentHost host;
    Ref<TDataClass> cls = MemoClass(host);
    Ref<TDataRecord> doc = host.NewDocument(cls.get(), u"Tree");
    auto* files = static_cast<TDocumentFiles*>(doc->Files());
    TDocumentFile* folder = files->InternalAdd(u"docs", String(), true);
    CreateLocalFolders(folder->Path());
    folder->Files()->Add(u"a.txt", host.Source("a.txt", "alpha"));
    TDocumentFile* inner = folder->Files()->InternalAdd(u"docs/deep", String(), true);
    CreateLocalFolders(inner->Path());
    inner->Files()->Add(u"b.txt", host.Source("b.txt", "beta"));
    doc->Save();
    doc->CheckOut();
    const int before = RecordCount(host);
    folder->SetName(u"papers");
    for (const char16_t* name : {u"papers/a.txt", u"papers/deep/b.txt"}) {
        TDocumentFile* file = files->Find(name, true, false);
        ASSERT_NE(file, nullptr) << StringToUtf8(name);
        EXPECT_EQ(LocalCopyState(StringToUtf8(file->Path()), StringToUtf8(file->ArchiveID())),
                  TLocalCopyState::lcsCurrent)
            << StringToUtf8(name);
    }
    EXPECT_EQ(RecordCount(host), before) << "moved, none left behind";
}

// The local cache on, a list read anew clears the read-only copies of its class's folder: only
// those the program can prove hold its own unedited content go (and their records with them);
// one made writable, edited and made read-only again stays, and so does one without a record.
TEST(LocalCopyPlaces, TheCachesCleanUpKeepsAReadOnlyCopyThatWasEdited) {
    enum class TCopy { Unedited, EditedReadOnlyAgain, NoRecord };
    const struct {
        const char* what;
        TCopy copy;
        bool stays;
    } rows[] = {
        {"the program's unedited copy", TCopy::Unedited, false},
        {"an edit forced into the read-only copy", TCopy::EditedReadOnlyAgain, true},
        {"a read-only copy without a record", TCopy::NoRecord, true},
    };
    struct TCacheOn {
        TCacheOn() { Cache().SetEnabled(true); }
        ~TCacheOn() { Cache().SetEnabled(false); }
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        TCacheOn cacheOn;
        TDocumentHost host;
        Ref<TDataClass> cls = MemoClass(host);
        Ref<TDataRecord> doc = StoredMemo(host, cls.get(), "stored bytes");
        // A fresh cache reads the copy as another machine would: read-only, not checked out.
        host.UseCache("reader");
        Ref<TDataRecord> read = host.ReadDocument(cls.get(), doc->GetID());
        TDocumentFile* memo = static_cast<TDocumentFiles*>(read->Files())->Get(0);
        memo->Retrieve();
        const std::string path = StringToUtf8(memo->Path());
        ASSERT_TRUE(LocalIsReadOnly(memo->Path()));
        ASSERT_TRUE(RecordedLocalCopy(path));
        std::string expected = "stored bytes";
        if (row.copy == TCopy::EditedReadOnlyAgain) {
            ::chmod(path.c_str(), 0644);
            expected = "forced edit!";
            testing::WriteBytes(path, expected);
            ::chmod(path.c_str(), 0444);
        }
        if (row.copy == TCopy::NoRecord) ForgetLocalCopy(path);
        host.ReadDocument(cls.get(), doc->GetID());
        EXPECT_EQ(std::filesystem::exists(path), row.stays);
        if (row.stays) {
            EXPECT_EQ(testing::ReadBytes(path), expected);
        } else {
            EXPECT_FALSE(RecordedLocalCopy(path)) << "the record went with the copy";
        }
    }
}

// An undone check-out removes the document's copies, and their records go with them.
TEST(LocalCopyPlaces, AnUndoneCheckOutTakesTheRecordsOfItsCopies) {
    TDocumentHost host;
    Ref<TDataClass> cls = MemoClass(host);
    Ref<TDataRecord> doc = StoredMemo(host, cls.get(), "stored bytes");
    doc->CheckOut();
    auto* files = static_cast<TDocumentFiles*>(doc->Files());
    files->Add(u"more.txt", host.Source("more.txt", "more"));
    doc->Save();
    for (std::int32_t i = 0; i < files->Count(); ++i) files->Get(i)->Retrieve();
    EditLocalCopy(files->Get(0), "an edit given up");
    std::vector<std::string> paths;
    for (std::int32_t i = 0; i < files->Count(); ++i)
        paths.push_back(StringToUtf8(files->Get(i)->Path()));
    ASSERT_EQ(paths.size(), 2u);
    EXPECT_TRUE(RecordedLocalCopy(paths[0]));
    EXPECT_TRUE(RecordedLocalCopy(paths[1]));
    const int before = RecordCount(host);
    doc->UndoCheckOut();
    for (const std::string& path : paths) {
        EXPECT_FALSE(std::filesystem::exists(path));
        EXPECT_FALSE(RecordedLocalCopy(path)) << path;
    }
    EXPECT_EQ(RecordCount(host), before - 2);
}

// A copy deleted by hand leaves a record of a copy that is gone: a clean-up (the one at login, or
// a clearing of the cache) prunes it. A record whose copy's folder is away (a cache folder
// unmounted or renamed, or deleted whole) stays, since the copy may come back with it, and so
// does a record of a form a later program wrote; the records of copies that are there stay.
TEST(LocalCopyPlaces, ACleanUpPrunesOnlyRecordsWhoseCopiesAreGoneFromTheirFolder) {
    TDocumentHost host;
    Ref<TDataClass> cls = MemoClass(host);
    Ref<TDataRecord> doc = StoredMemo(host, cls.get(), "stored");
    auto fetch = [&](const std::string& ACache) {
        host.UseCache(ACache);
        Ref<TDataRecord> read = host.ReadDocument(cls.get(), doc->GetID());
        TDocumentFile* file = static_cast<TDocumentFiles*>(read->Files())->Get(0);
        file->Retrieve();
        return StringToUtf8(file->Path());
    };
    const std::string kept = fetch("there");
    const std::string gone = fetch("deleted-copy");
    const std::string away = fetch("away");
    for (const std::string& path : {kept, gone, away}) ASSERT_TRUE(RecordedLocalCopy(path));
    std::filesystem::remove(gone);
    SetLocalReadOnly(Utf8ToString(host.scratch / "away"), false);
    std::filesystem::remove_all(host.scratch / "away");
    const std::string later = (host.scratch / "copies") + "/" + std::string(64, 'A');
    testing::WriteBytes(later, "quorvane local copy 3\nwhat a later program keeps\n");
    const int before = RecordCount(host);
    EXPECT_EQ(PruneLocalCopyRecords(), 1);
    EXPECT_EQ(RecordCount(host), before - 1);
    EXPECT_FALSE(RecordedLocalCopy(gone));
    EXPECT_TRUE(RecordedLocalCopy(away)) << "its folder is away, not its copy";
    EXPECT_TRUE(std::filesystem::exists(later)) << "a later program's record";
    EXPECT_TRUE(RecordedLocalCopy(kept));
    EXPECT_EQ(LocalCopyContent(kept), TLocalCopyContent::lccWritten);
    // Installed as the cache's judge, the same runs wherever the program cleans up.
    const std::string again = fetch("deleted-copy");
    std::filesystem::remove(again);
    PruneJudgedRecords();
    EXPECT_FALSE(RecordedLocalCopy(again));
}

// A path is marked for removal when its removal failed; by the cleaner's later pass (or a later
// session's) a user may have edited a copy there or put a file of their own there. The pass
// removes only what the program proves its own unedited content, and drops the mark once
// nothing more of it is to go.
TEST(LocalCopyPlaces, TheRemovalOfAMarkedPathAsksTheJudge) {
    TDocumentHost host;
    testing::ScratchFolder scratch;
    const std::string folder = scratch / "marked";
    std::filesystem::create_directories(folder);
    auto recorded = [](const std::string& APath, const std::string& ABytes) {
        testing::WriteBytes(APath, ABytes);
        RecordLocalCopy(APath, *LocalContentHash(APath));
    };
    recorded(folder + "/own.txt", "the program's own");
    recorded(folder + "/edited.txt", "the program's own");
    testing::WriteBytes(folder + "/edited.txt", "edited by the user");
    testing::WriteBytes(folder + "/users.txt", "the user's own");
    recorded(scratch / "marked-file.txt", "the program's own");
    testing::WriteBytes(scratch / "marked-file.txt", "edited after the mark");

    TCacheSettings settings;
    settings.cacheRoot = Utf8ToString(scratch / "root");
    settings.marksFile = Utf8ToString(scratch / "cache.ini");
    settings.cleanInterval = std::chrono::hours(1);
    TCache cache(settings);
    cache.SetEnabled(true);
    ASSERT_TRUE(cache.Cleaner()->WaitForPasses(1, std::chrono::seconds(60)));
    cache.Cleaner()->MarkFileForRemoval(Utf8ToString(folder));
    cache.Cleaner()->MarkFileForRemoval(Utf8ToString(scratch / "marked-file.txt"));
    cache.Cleaner()->CleanUp(false);
    EXPECT_FALSE(std::filesystem::exists(folder + "/own.txt"));
    EXPECT_FALSE(RecordedLocalCopy(folder + "/own.txt")) << "its record went with it";
    EXPECT_EQ(testing::ReadBytes(folder + "/edited.txt"), "edited by the user");
    EXPECT_EQ(testing::ReadBytes(folder + "/users.txt"), "the user's own");
    EXPECT_EQ(testing::ReadBytes(scratch / "marked-file.txt"), "edited after the mark");
    EXPECT_TRUE(cache.Cleaner()->MarkedForRemoval().empty()) << "nothing more is to go";
    cache.SetEnabled(false);
}

// ---- a folder deleted, a folder moved ----------------------------------------------------------

// The regular files below a folder and their bytes, by their path below it.
std::map<std::string, std::string> FilesBelow(const std::string& AFolder) {
    std::map<std::string, std::string> files;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(AFolder, error);
         it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        if (error) break;
        if (it->is_regular_file() && !it->is_symlink())
            files[it->path().string().substr(AFolder.size())] = testing::ReadBytes(it->path());
    }
    return files;
}

// A stored document holding "docs/a.txt" and "docs/b.txt", checked out with both fetched; "b.txt"
// is edited, a copy set aside by an earlier fetch and a file of the user's own lie beside them.
struct TFolderBesideUsersFiles {
    explicit TFolderBesideUsersFiles(TDocumentHost& AHost) {
        cls = MemoClass(AHost);
        doc = AHost.NewDocument(cls.get(), u"Folder");
        files = static_cast<TDocumentFiles*>(doc->Files());
        TDocumentFile* folder = files->InternalAdd(u"docs", String(), true);
        CreateLocalFolders(folder->Path());
        folder->Files()->Add(u"a.txt", AHost.Source("a.txt", "alpha"));
        folder->Files()->Add(u"b.txt", AHost.Source("b.txt", "beta"));
        doc->Save();
        doc->CheckOut();
        for (const char16_t* name : {u"docs/a.txt", u"docs/b.txt"})
            files->Find(name, true, false)->Retrieve();
        EditLocalCopy(files->Find(u"docs/b.txt", true, false), "beta, edited");
        dir = StringToUtf8(files->Find(u"docs", false, false)->Path());
        testing::WriteBytes(dir + "/a (conflicted copy).txt", "an edit a fetch set aside");
        testing::WriteBytes(dir + "/notes.txt", kUsers);
    }
    Ref<TDataClass> cls;
    Ref<TDataRecord> doc;
    TDocumentFiles* files = nullptr;
    std::string dir;
};

// A document folder deleted, or gone in a revert to a version without it: its directory loses
// only the program's unedited copy; the edit, the copy set aside and the user's own file stay,
// the directory with them, and the user is told what was kept. The save keeps them too.
TEST(LocalCopyPlaces, ADeletedFolderKeepsWhatTheProgramCannotProveItsOwn) {
    for (bool revert : {false, true}) {
        SCOPED_TRACE(revert ? "a revert to a version without the folder" : "the folder deleted");
        TDocumentHost host;
        Ref<TDataClass> cls = MemoClass(host);
        Ref<TDataRecord> doc = StoredMemo(host, cls.get(), "memo");
        doc->CheckOut();
        auto* files = static_cast<TDocumentFiles*>(doc->Files());
        TDocumentFile* folder = files->InternalAdd(u"docs", String(), true);
        CreateLocalFolders(folder->Path());
        folder->Files()->Add(u"a.txt", host.Source("a.txt", "alpha"));
        folder->Files()->Add(u"b.txt", host.Source("b.txt", "beta"));
        doc->CheckIn(-1, -1, u"with docs");
        doc->CheckOut();
        for (const char16_t* name : {u"docs/a.txt", u"docs/b.txt"})
            files->Find(name, true, false)->Retrieve();
        EditLocalCopy(files->Find(u"docs/b.txt", true, false), "beta, edited");
        const std::string dir = StringToUtf8(files->Find(u"docs", false, false)->Path());
        testing::WriteBytes(dir + "/a (conflicted copy).txt", "an edit a fetch set aside");
        testing::WriteBytes(dir + "/notes.txt", kUsers);
        host.errors.clear();
        if (revert) {
            doc->Versions()->Get(0)->RevertToThisVersion();
            EXPECT_EQ(files->Find(u"docs", false, false), nullptr);
        } else {
            files->Find(u"docs", false, false)->Delete();
            doc->Save();
        }
        const std::map<std::string, std::string> expected = {
            {"/a (conflicted copy).txt", "an edit a fetch set aside"},
            {"/b.txt", "beta, edited"},
            {"/notes.txt", kUsers}};
        EXPECT_EQ(FilesBelow(dir), expected);
        EXPECT_FALSE(RecordedLocalCopy(dir + "/a.txt"))
            << "the program's copy went, its record too";
        bool told = false;
        for (const std::string& error : host.errors)
            told = told || (error.find("notes.txt") != std::string::npos &&
                            error.find("a (conflicted copy).txt") != std::string::npos);
        EXPECT_TRUE(told) << "the user is told what was kept";
    }
}

// A document folder renamed, or a record's folder following its caption, by a run killed before
// its Nth step on the file system (a rename, an unlink, a link, a mkdir or an rmdir), for every N
// until the run ends whole. The next run's record follows the caption the server keeps, moving
// the folder back; at its start (the login's prune) every copy in either place has its record,
// the edit is still known as an edit, and no byte of the user's is lost.
TEST(LocalCopyPlaces, AMoveCutByAKillAtEachStepLeavesEveryCopyItsRecord) {
    enum class TMove {
        Caption,
        CaptionOntoAUsersFile,
        CaptionOntoAUsersFileWithoutCopy,
        FolderRename
    };
    const struct {
        const char* what;
        TMove move;
    } rows[] = {
        {"a caption change", TMove::Caption},
        {"a caption change into a folder holding a file at a copy's place",
         TMove::CaptionOntoAUsersFile},
        {"a caption change into a folder holding a file at the place of a file whose copy the "
         "old folder lacks",
         TMove::CaptionOntoAUsersFileWithoutCopy},
        {"a document folder renamed", TMove::FolderRename},
    };
    for (const auto& row : rows) {
        bool whole = false;
        for (int step = 1; step < 200 && !whole; ++step) {
            SCOPED_TRACE(std::string(row.what) + ", killed before step " + std::to_string(step));
            TDocumentHost host;
            TFolderBesideUsersFiles at(host);
            std::string classFolder = StringToUtf8(at.doc->CacheDir());
            classFolder.pop_back();
            classFolder = classFolder.substr(0, classFolder.rfind('/'));
            if (row.move == TMove::CaptionOntoAUsersFileWithoutCopy) {
                ASSERT_TRUE(DeleteLocal(at.files->Find(u"docs/a.txt", true, false)->Path()));
            }
            if (row.move == TMove::CaptionOntoAUsersFile ||
                row.move == TMove::CaptionOntoAUsersFileWithoutCopy) {
                const std::string next =
                    classFolder + "/" + StringToUtf8(RecordFolderName(u"Renamed", at.doc->GetID()));
                std::filesystem::create_directories(next + "/docs");
                testing::WriteBytes(next + "/docs/a.txt", "the user's own at a copy's place");
            }
            const std::map<std::string, std::string> before = FilesBelow(classFolder);
            const std::optional<int> status = RunKilledBeforeStep(step, [&] {
                if (row.move == TMove::FolderRename) {
                    at.files->Find(u"docs", false, false)->SetName(u"papers");
                } else {
                    at.doc->SetValueByName(u"TITLE", Variant(String(u"Renamed")));
                    at.doc->CacheDir();
                }
            });
            ASSERT_TRUE(status.has_value());
            ASSERT_TRUE(WIFEXITED(*status) || WIFSIGNALED(*status));
            whole = WIFEXITED(*status);
            if (whole) {
                EXPECT_EQ(WEXITSTATUS(*status), 0);
            }

            if (row.move != TMove::FolderRename) {
                // The next run reads the record with the caption the server keeps: its folder
                // follows that caption back, before any prune has finished the killed move.
                Ref<TDataRecord> again = host.ReadDocument(at.cls.get(), at.doc->GetID());
                again->CacheDir();
            }
            PruneJudgedRecords();  // the next start's
            // Every byte that was there, but the program's own unedited copy (which gives way to
            // a file of the user's at its place), is still there under some name.
            std::multiset<std::string> is;
            const std::map<std::string, std::string> after = FilesBelow(classFolder);
            for (const auto& entry : after) is.insert(entry.second);
            for (const auto& entry : before) {
                if (entry.second != "alpha") {
                    EXPECT_GT(is.count(entry.second), 0u) << entry.first;
                }
            }
            // Every copy of the program's has its record wherever it lies.
            for (const auto& [path, bytes] : after) {
                const std::string full = classFolder + path;
                if (bytes == "alpha") {
                    EXPECT_EQ(LocalCopyContent(full), TLocalCopyContent::lccWritten) << path;
                } else if (bytes == "beta, edited") {
                    EXPECT_EQ(LocalCopyContent(full), TLocalCopyContent::lccEdited) << path;
                }
            }
            // A move that ended whole set the user's file aside in the new folder, so the move
            // back brings it under that name, not to the place of a file of the document.
            if (whole && row.move == TMove::CaptionOntoAUsersFileWithoutCopy) {
                EXPECT_FALSE(std::filesystem::exists(at.dir + "/a.txt"));
            }
        }
        EXPECT_TRUE(whole) << row.what << ": the move never ended whole";
    }
}

// A record's folder (or its class's) deleted by hand inside a cache that is there: the prune
// forgets the records of the copies that went with it, and the note of the folder's places. A cache
// root that is away (renamed) or empty (an unmounted cache's mount point) keeps them, since the
// copies may come back with it.
TEST(LocalCopyPlaces, ThePruneForgetsTheRecordsOfAFolderDeletedByHand) {
    enum class TGone { RecordFolder, ClassFolder, CacheRoot, CacheRootEmpty };
    const struct {
        const char* what;
        TGone gone;
        bool pruned;
    } rows[] = {
        {"the record's folder deleted", TGone::RecordFolder, true},
        {"the class's folder deleted", TGone::ClassFolder, true},
        {"the cache root away", TGone::CacheRoot, false},
        {"the cache root empty (unmounted)", TGone::CacheRootEmpty, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        TDocumentHost host;
        TFolderBesideUsersFiles at(host);
        const std::string a = StringToUtf8(at.files->Find(u"docs/a.txt", true, false)->Path());
        ASSERT_TRUE(RecordedLocalCopy(a));
        std::string record = StringToUtf8(at.doc->CacheDir());
        record.pop_back();
        const std::string cls = record.substr(0, record.rfind('/'));
        std::string root = StringToUtf8(host.cacheRoot);
        root.pop_back();
        SetLocalReadOnly(Utf8ToString(root), false);
        switch (row.gone) {
            case TGone::RecordFolder:
                std::filesystem::remove_all(record);
                break;
            case TGone::ClassFolder:
                std::filesystem::remove_all(cls);
                break;
            case TGone::CacheRoot:
                std::filesystem::rename(root, root + "-away");
                break;
            case TGone::CacheRootEmpty:
                std::filesystem::rename(root, root + "-away");
                std::filesystem::create_directory(root);
                break;
        }
        const int before = RecordCount(host);
        ASSERT_TRUE(ReadLocalPlaces(record)) << "the list noted its places";
        PruneLocalCopyRecords();
        EXPECT_EQ(RecordedLocalCopy(a).has_value(), !row.pruned);
        EXPECT_EQ(RecordCount(host), row.pruned ? before - 2 : before);
        EXPECT_EQ(ReadLocalPlaces(record).has_value(), !row.pruned)
            << "the note of the folder's places goes by the same rule";
    }
}

// A caption longer than a folder name may be (300 bytes, of one-byte and of two-byte
// characters): the record's folder takes as much of it as fits, cut on a character's boundary,
// with "_" and the identifier kept. The check-out the server made reports success, the edit is
// sent by the save, and the questions after answer without raising.
TEST(LocalCopyPlaces, ACaptionTooLongForAFolderNameIsShortened) {
    std::string accented;
    while (accented.size() < 300) accented += "\xC3\xA9";
    std::string folders;
    for (int i = 0; i < 16; ++i) folders += std::string(250, static_cast<char>('a' + i)) + "/";
    const struct {
        const char* what;
        std::string caption;
    } rows[] = {
        {"300 bytes", std::string(300, 'c')},
        {"300 bytes of two-byte characters", accented},
        {"300 bytes after a folder", "outer/" + std::string(300, 'c')},
        {"sixteen folders of 250 bytes, past the path limit", folders + "last"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        TDocumentHost host;
        Ref<TDataClass> cls = MemoClass(host);
        Ref<TDataRecord> doc = StoredMemo(host, cls.get(), "stored bytes");
        doc->SetValueByName(u"TITLE", Variant(Utf8ToString(row.caption)));
        doc->Save();
        Ref<TDataRecord> read = host.ReadDocument(cls.get(), doc->GetID());
        EXPECT_EQ(Outcome([&] { read->CheckOut(); }), "");
        EXPECT_TRUE(read->IsCheckedOutByMe());
        std::string folder = StringToUtf8(read->CacheDir());
        folder.pop_back();
        const std::string name = folder.substr(folder.rfind('/') + 1);
        EXPECT_LE(name.size(), 255u);
        const std::string id = "_" + StringToUtf8(read->GetID());
        ASSERT_GT(name.size(), id.size());
        EXPECT_EQ(name.substr(name.size() - id.size()), id);
        EXPECT_EQ(StringToUtf8(Utf8ToString(name)), name) << "whole characters only";
        TDocumentFile* memo = static_cast<TDocumentFiles*>(read->Files())->Get(0);
        memo->Retrieve();
        EditLocalCopy(memo, "an edit under a long caption");
        EXPECT_EQ(Outcome([&] { EXPECT_TRUE(read->IsModified()); }), "");
        EXPECT_EQ(Outcome([&] { read->Save(); }), "");
        EXPECT_EQ(StoredFileContent(host, cls.get(), doc->GetID()), "an edit under a long caption");
        EXPECT_EQ(Outcome([&] { host.ReadDocument(cls.get(), doc->GetID())->IsModified(); }), "");
        // The whole path of the folder stays under the system's path limit, with room for the
        // files inside it; another machine's cache fetches the saved edit.
        EXPECT_LT(folder.size(), static_cast<std::size_t>(PATH_MAX) - 1000);
        host.UseCache("another machine");
        Ref<TDataRecord> there = host.ReadDocument(cls.get(), doc->GetID());
        TDocumentFile* theirs = static_cast<TDocumentFiles*>(there->Files())->Get(0);
        EXPECT_EQ(Outcome([&] { theirs->Retrieve(); }), "");
        EXPECT_EQ(testing::ReadBytes(StringToUtf8(theirs->Path())), "an edit under a long caption");
    }
}

// A document folder renamed and the rename not saved: cancelled, given up with the record (the
// run goes on without it), or left by a run killed before its save. The folder's directory
// follows the name the document has (the stored one): at once for a cancel and for a record given
// up, at the next start for a killed run. The edit of a file in it lies where the document looks:
// the list sees it and a save sends it; the copy set aside and the user's file are there too.
TEST(LocalCopyPlaces, AFolderRenameNotSavedLeavesTheEditsWhereTheDocumentLooks) {
    enum class TEnd { Cancelled, RecordGivenUp, RunKilled };
    const struct {
        const char* what;
        TEnd end;
    } rows[] = {
        {"the rename cancelled", TEnd::Cancelled},
        {"the record given up before the save", TEnd::RecordGivenUp},
        {"the run killed before the save", TEnd::RunKilled},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        TDocumentHost host;
        TFolderBesideUsersFiles at(host);
        const String id = at.doc->GetID();
        const std::string renamed = at.dir.substr(0, at.dir.rfind('/')) + "/papers";
        switch (row.end) {
            case TEnd::Cancelled: {
                TDocumentFile* folder = at.files->Find(u"docs", false, false);
                folder->SetName(u"papers");
                ASSERT_EQ(testing::ReadBytes(renamed + "/b.txt"), "beta, edited");
                folder->Cancel();
                EXPECT_EQ(folder->GetName(), u"docs");
                EXPECT_NE(at.files->Find(u"docs/b.txt", true, false), nullptr);
                break;
            }
            case TEnd::RecordGivenUp: {
                Ref<TDataRecord> other = host.ReadDocument(at.cls.get(), id);
                static_cast<TDocumentFiles*>(other->Files())
                    ->Find(u"docs", false, false)
                    ->SetName(u"papers");
                ASSERT_EQ(testing::ReadBytes(renamed + "/b.txt"), "beta, edited");
                other = nullptr;
                host.lists.pop_back();
                break;
            }
            case TEnd::RunKilled: {
                // The child works on the disk alone: the record and its list are read first.
                Ref<TDataRecord> other = host.ReadDocument(at.cls.get(), id);
                TDocumentFile* folder =
                    static_cast<TDocumentFiles*>(other->Files())->Find(u"docs", false, false);
                ASSERT_TRUE(RunKilledRightAfter([&] { folder->SetName(u"papers"); }));
                ASSERT_EQ(testing::ReadBytes(renamed + "/b.txt"), "beta, edited");
                PruneJudgedRecords();  // the next start's
                break;
            }
        }
        EXPECT_FALSE(std::filesystem::exists(renamed));
        EXPECT_EQ(testing::ReadBytes(at.dir + "/a (conflicted copy).txt"),
                  "an edit a fetch set aside");
        EXPECT_EQ(testing::ReadBytes(at.dir + "/notes.txt"), kUsers);
        Ref<TDataRecord> read = host.ReadDocument(at.cls.get(), id);
        auto* files = static_cast<TDocumentFiles*>(read->Files());
        TDocumentFile* edited = files->Find(u"docs/b.txt", true, false);
        ASSERT_NE(edited, nullptr);
        EXPECT_EQ(testing::ReadBytes(StringToUtf8(edited->Path())), "beta, edited");
        EXPECT_EQ(LocalCopyState(StringToUtf8(edited->Path()), StringToUtf8(edited->ArchiveID())),
                  TLocalCopyState::lcsEditedCurrent);
        EXPECT_TRUE(files->IsChanged());
        const std::size_t edits = host.SentCount(u"/document/edit");
        read->Save();
        bool sent = false;
        for (const TTestRequest& request : host.Sent(u"/document/edit", edits))
            sent = sent || !request.attachments.empty();
        EXPECT_TRUE(sent) << "the save sends the edit";
    }
}

// A stored document holding "docs/a.txt" and the folder "docs/inner" with "docs/inner/c.txt",
// checked out with both fetched and "c.txt" edited.
struct TNestedFolders {
    explicit TNestedFolders(TDocumentHost& AHost) {
        cls = MemoClass(AHost);
        Ref<TDataRecord> made = AHost.NewDocument(cls.get(), u"Nested");
        auto* madeFiles = static_cast<TDocumentFiles*>(made->Files());
        TDocumentFile* docs = madeFiles->InternalAdd(u"docs", String(), true);
        CreateLocalFolders(docs->Path());
        docs->Files()->Add(u"a.txt", AHost.Source("a.txt", "alpha"));
        TDocumentFile* inner = docs->Files()->InternalAdd(u"docs/inner", String(), true);
        CreateLocalFolders(inner->Path());
        inner->Files()->Add(u"c.txt", AHost.Source("c.txt", "gamma"));
        made->Save();
        id = made->GetID();
        doc = AHost.ReadDocument(cls.get(), id);
        doc->CheckOut();
        files = static_cast<TDocumentFiles*>(doc->Files());
        for (const char16_t* name : {u"docs/a.txt", u"docs/inner/c.txt"}) {
            TDocumentFile* file = files->Find(name, true, false);
            EXPECT_NE(file, nullptr) << StringToUtf8(name);
            if (file) file->Retrieve();
        }
        EditLocalCopy(files->Find(u"docs/inner/c.txt", true, false), "gamma, edited");
        std::string folder = StringToUtf8(doc->CacheDir());
        folder.pop_back();
        record = folder;
    }
    // Renames "docs/inner" to "deep" and "docs" to "papers", in the order asked.
    void RenameBoth(TDocumentFiles* AFiles, bool AInnerFirst) {
        if (AInnerFirst) {
            AFiles->Find(u"docs/inner", true, false)->SetName(u"docs/deep");
            AFiles->Find(u"docs", false, false)->SetName(u"papers");
        } else {
            AFiles->Find(u"docs", false, false)->SetName(u"papers");
            AFiles->Find(u"papers/inner", true, false)->SetName(u"papers/deep");
        }
    }
    // The edit lies where a list read anew looks, the list sees it, and nothing is left at the
    // renamed places.
    void ExpectBackWhere(TDocumentHost& AHost) {
        EXPECT_FALSE(std::filesystem::exists(record + "/papers"));
        EXPECT_FALSE(std::filesystem::exists(record + "/docs/deep"));
        Ref<TDataRecord> read = AHost.ReadDocument(cls.get(), id);
        auto* list = static_cast<TDocumentFiles*>(read->Files());
        TDocumentFile* edited = list->Find(u"docs/inner/c.txt", true, false);
        ASSERT_NE(edited, nullptr);
        EXPECT_EQ(StringToUtf8(edited->Path()), record + "/docs/inner/c.txt");
        EXPECT_EQ(testing::ReadBytes(record + "/docs/inner/c.txt"), "gamma, edited");
        EXPECT_EQ(testing::ReadBytes(record + "/docs/a.txt"), "alpha");
        EXPECT_TRUE(list->IsChanged()) << "the list sees the edit";
    }
    Ref<TDataClass> cls;
    Ref<TDataRecord> doc;
    TDocumentFiles* files = nullptr;
    String id;
    std::string record;  // the record's folder, without its final "/"
};

// A folder and a folder inside it both renamed and neither saved, in either order: the record
// given up (the run goes on without it), or the run killed before its save and the next start's
// prune run. Both directories go back whole where the stored names put them: the edit inside the
// inner one lies where the document looks, and nothing is left at the new names.
TEST(LocalCopyPlaces, NestedFolderRenamesNotSavedGoBackWhole) {
    const struct {
        const char* what;
        bool innerFirst;
        bool killed;
    } rows[] = {
        {"the inner folder renamed first, the record given up", true, false},
        {"the outer folder renamed first, the record given up", false, false},
        {"the inner folder renamed first, the run killed", true, true},
        {"the outer folder renamed first, the run killed", false, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        TDocumentHost host;
        TNestedFolders at(host);
        Ref<TDataRecord> other = host.ReadDocument(at.cls.get(), at.id);
        auto* files = static_cast<TDocumentFiles*>(other->Files());
        ASSERT_NE(files->Find(u"docs/inner", true, false), nullptr);
        if (row.killed) {
            ASSERT_TRUE(RunKilledRightAfter([&] { at.RenameBoth(files, row.innerFirst); }));
            ASSERT_EQ(testing::ReadBytes(at.record + "/papers/deep/c.txt"), "gamma, edited");
            PruneJudgedRecords();  // the next start's
        } else {
            at.RenameBoth(files, row.innerFirst);
            ASSERT_EQ(testing::ReadBytes(at.record + "/papers/deep/c.txt"), "gamma, edited");
            files = nullptr;
            other = nullptr;
            host.lists.pop_back();
        }
        at.ExpectBackWhere(host);
    }
}

// A folder's rename not saved, and a folder above the renamed one away (the record's folder,
// its class's folder, the cache root: unmounted or renamed) when the rename is given up: at the
// next login after a run killed before its save, or when the record is given up. The move back
// cannot be done then, so its note stays; at a later login, with the folder back, the directory
// goes back where the stored name puts it.
TEST(LocalCopyPlaces, TheNoteOfAnUnsavedRenameStaysWhileItsFolderIsAway) {
    enum class TAway { RecordFolder, ClassFolder, CacheRoot };
    const struct {
        const char* what;
        TAway away;
    } rows[] = {
        {"the record's folder away", TAway::RecordFolder},
        {"the class's folder away", TAway::ClassFolder},
        {"the cache root away", TAway::CacheRoot},
    };
    for (const auto& row : rows) {
        for (bool killed : {true, false}) {
            SCOPED_TRACE(std::string(row.what) + (killed
                                                      ? ", the run killed before its save"
                                                      : ", the record given up before its save"));
            TDocumentHost host;
            TNestedFolders at(host);
            Ref<TDataRecord> other = host.ReadDocument(at.cls.get(), at.id);
            TDocumentFile* folder =
                static_cast<TDocumentFiles*>(other->Files())->Find(u"docs", false, false);
            std::string root = StringToUtf8(host.cacheRoot);
            root.pop_back();
            const std::string cls = at.record.substr(0, at.record.rfind('/'));
            const std::string away = row.away == TAway::RecordFolder  ? at.record
                                     : row.away == TAway::ClassFolder ? cls
                                                                      : root;
            SetLocalReadOnly(Utf8ToString(root), false);
            if (killed) {
                ASSERT_TRUE(RunKilledRightAfter([&] { folder->SetName(u"papers"); }));
                ASSERT_EQ(testing::ReadBytes(at.record + "/papers/inner/c.txt"), "gamma, edited");
                std::filesystem::rename(away, away + "-away");
                PruneJudgedRecords();  // a login while the folder is away
            } else {
                folder->SetName(u"papers");
                ASSERT_EQ(testing::ReadBytes(at.record + "/papers/inner/c.txt"), "gamma, edited");
                std::filesystem::rename(away, away + "-away");
                folder = nullptr;
                other = nullptr;
                host.lists.pop_back();
            }
            std::filesystem::rename(away + "-away", away);
            PruneJudgedRecords();  // a later login
            EXPECT_FALSE(std::filesystem::exists(at.record + "/papers"));
            EXPECT_EQ(testing::ReadBytes(at.record + "/docs/inner/c.txt"), "gamma, edited");
            EXPECT_EQ(testing::ReadBytes(at.record + "/docs/a.txt"), "alpha");
            Ref<TDataRecord> read = host.ReadDocument(at.cls.get(), at.id);
            auto* list = static_cast<TDocumentFiles*>(read->Files());
            ASSERT_NE(list->Find(u"docs/inner/c.txt", true, false), nullptr);
            EXPECT_TRUE(list->IsChanged()) << "the list sees the edit";
        }
    }
}

// A folder and a folder inside it renamed and not saved, by a run killed before its Nth step on
// the file system, for every N until the run ends whole (without its save); or the renames whole
// and the next start's prune killed before its Nth step while it moves them back. The next start's
// prune is the next run: both directories are back where the stored names put them, the edit is
// still known as an edit and the program's copy as its own, and no byte is lost.
TEST(LocalCopyPlaces, NestedRenamesCutByAKillAtEachStepGoBackWhole) {
    const struct {
        const char* what;
        bool innerFirst;
        bool killThePrune;
    } rows[] = {
        {"the inner folder renamed first, the renaming run killed", true, false},
        {"the outer folder renamed first, the renaming run killed", false, false},
        {"the inner folder renamed first, the prune moving them back killed", true, true},
        {"the outer folder renamed first, the prune moving them back killed", false, true},
    };
    // Runs AWork in a child process killed before its Nth step; whether it ended whole.
    const auto killedAt = [](int AStep, const std::function<void()>& AWork) {
        return RanWholeKilledBefore(AStep, [&](const std::function<void()>& AArm) {
            AArm();
            AWork();
        });
    };
    for (const auto& row : rows) {
        bool whole = false;
        for (int step = 1; step < 200 && !whole; ++step) {
            SCOPED_TRACE(std::string(row.what) + ", killed before step " + std::to_string(step));
            TDocumentHost host;
            TNestedFolders at(host);
            Ref<TDataRecord> other = host.ReadDocument(at.cls.get(), at.id);
            auto* files = static_cast<TDocumentFiles*>(other->Files());
            ASSERT_NE(files->Find(u"docs/inner", true, false), nullptr);
            const auto rename = [&] { at.RenameBoth(files, row.innerFirst); };
            if (row.killThePrune) {
                ASSERT_TRUE(killedAt(0, rename));
                ASSERT_EQ(testing::ReadBytes(at.record + "/papers/deep/c.txt"), "gamma, edited");
                whole = killedAt(step, [] { PruneJudgedRecords(); });
            } else {
                whole = killedAt(step, rename);
            }
            PruneJudgedRecords();  // the next start's
            at.ExpectBackWhere(host);
            EXPECT_EQ(LocalCopyContent(at.record + "/docs/inner/c.txt"),
                      TLocalCopyContent::lccEdited);
            EXPECT_EQ(LocalCopyContent(at.record + "/docs/a.txt"), TLocalCopyContent::lccWritten);
        }
        EXPECT_TRUE(whole) << row.what << ": the run never ended whole";
    }
}

// A checked-out document's check-out undone after an edit inside a nested folder, alone or with
// the folder and the folder inside it renamed and not saved (in either order), by a run killed
// before its Nth step on the file system, for every N until the run ends whole; or the undo killed
// after the server's answer and the next start's prune killed before its Nth step while it gives
// the copies up. The next start's prune is the next run. Where the server gave the check-out up,
// a check-out and save then send nothing of the discarded edit; where the kill came before the
// server was asked, the check-out and the edit stand where the document looks. Either way the
// directories are back where the stored names put them and the user's file is kept. Where the
// user works on the edited copy after the kill, before the next start, that later work is kept
// beside the place, never given up.
TEST(LocalCopyPlaces, AnUndoCutByAKillAtEachStepNeverSendsTheDiscardedEdit) {
    enum class TRenames { None, InnerFirst, OuterFirst };
    const struct {
        const char* what;
        TRenames renames;
        bool killThePrune;
        bool laterWork;  // the user edits the copy in place after the killed undo
    } rows[] = {
        {"the undo killed", TRenames::None, false, false},
        {"the inner folder renamed first, the undo's run killed", TRenames::InnerFirst, false,
         false},
        {"the outer folder renamed first, the undo's run killed", TRenames::OuterFirst, false,
         false},
        {"the undo killed after the server's answer, the prune giving it up killed", TRenames::None,
         true, false},
        {"the folders renamed, the undo killed after the server's answer, the prune killed",
         TRenames::InnerFirst, true, false},
        {"the undo killed, the copy worked on before the next start", TRenames::None, false, true},
        {"the undo killed after the server's answer, the copy worked on, the prune killed",
         TRenames::None, true, true},
    };
    const auto& killedAt = RanWholeKilledBefore;
    for (const auto& row : rows) {
        bool whole = false;
        for (int step = 1; step < 300 && !whole; ++step) {
            SCOPED_TRACE(std::string(row.what) + ", killed before step " + std::to_string(step));
            TDocumentHost host;
            TNestedFolders at(host);
            testing::WriteBytes(at.record + "/docs/inner/notes.txt", kUsers);
            // A copy of a file the working version no longer has (deleted from the document on
            // the user's other machine), which the user edited by force: no work of the working
            // version, so no undo gives it up.
            const std::string gone = at.record + "/docs/inner/gone.txt";
            testing::WriteBytes(gone, "stored before the file was deleted elsewhere");
            std::optional<TContentHash> held = LocalContentHash(gone);
            ASSERT_TRUE(held.has_value());
            held->version = "a version before the deletion";
            ASSERT_TRUE(RecordLocalCopy(gone, *held));
            testing::WriteBytes(gone, kForced);
            Ref<TDataRecord> other = host.ReadDocument(at.cls.get(), at.id);
            auto* files = static_cast<TDocumentFiles*>(other->Files());
            ASSERT_NE(files->Find(u"docs/inner/c.txt", true, false), nullptr);
            const auto undo = [&](const std::function<void()>& ASetHook) {
                // The renames' steps count too, unless the prune is the run to cut.
                if (!row.killThePrune) ASetHook();
                if (row.renames != TRenames::None)
                    at.RenameBoth(files, row.renames == TRenames::InnerFirst);
                if (row.killThePrune) ASetHook();
                other->UndoCheckOut();
            };
            const std::string copy = at.record + "/docs/inner/c.txt";
            // The user, the program gone, edits the copy the killed undo left, where its note of
            // the give-up stands.
            bool worked = false;
            const auto laterWork = [&] {
                bool noted = false;
                for (const std::string& name :
                     SortedDirectoryEntries(StringToUtf8(LocalCopyIndexFolder())))
                    noted = noted ||
                            (name.size() > 7 && name.compare(name.size() - 7, 7, ".giveup") == 0);
                if (!row.laterWork || !noted || !std::filesystem::is_regular_file(copy)) return;
                testing::WriteBytes(copy, "the user's later work");
                worked = true;
            };
            if (row.killThePrune) {
                // The undo's first step on the file system is its give-up's, after the answer.
                ASSERT_FALSE(killedAt(1, undo));
                ASSERT_EQ(testing::ReadBytes(at.record + (row.renames == TRenames::None
                                                              ? "/docs/inner/c.txt"
                                                              : "/papers/deep/c.txt")),
                          "gamma, edited");
                laterWork();
                whole = killedAt(step, [](const std::function<void()>& ASetHook) {
                    ASetHook();
                    PruneJudgedRecords();
                });
            } else {
                whole = killedAt(step, undo);
                laterWork();
            }
            PruneJudgedRecords();  // the next start's
            if (worked) {
                EXPECT_FALSE(std::filesystem::exists(copy)) << "nothing lies at the place";
                EXPECT_EQ(testing::ReadBytes(at.record + "/docs/inner/c (conflicted copy).txt"),
                          "the user's later work")
                    << "the later work is kept beside the place";
            }
            EXPECT_FALSE(std::filesystem::exists(at.record + "/papers"));
            EXPECT_FALSE(std::filesystem::exists(at.record + "/docs/deep"));
            EXPECT_EQ(testing::ReadBytes(at.record + "/docs/inner/notes.txt"), kUsers);
            EXPECT_EQ(testing::ReadBytes(gone), kForced)
                << "an edit the working version never held";
            Ref<TDataRecord> read = host.ReadDocument(at.cls.get(), at.id);
            if (read->IsCheckedOutByMe()) {
                // The kill came before the server was asked: nothing was given up.
                EXPECT_FALSE(row.killThePrune);
                EXPECT_EQ(testing::ReadBytes(at.record + "/docs/inner/c.txt"), "gamma, edited");
                EXPECT_EQ(LocalCopyContent(at.record + "/docs/inner/c.txt"),
                          TLocalCopyContent::lccEdited);
                continue;
            }
            EXPECT_FALSE(std::filesystem::exists(at.record + "/docs/inner/c.txt"))
                << "the discarded edit went";
            EXPECT_FALSE(std::filesystem::exists(at.record + "/docs/a.txt"));
            read->CheckOut();
            const std::size_t edits = host.SentCount(u"/document/edit");
            EXPECT_EQ(Outcome([&] { read->Save(); }), "");
            for (const TTestRequest& sent : host.Sent(u"/document/edit", edits)) {
                EXPECT_TRUE(sent.attachments.empty()) << "the discarded edit was sent";
            }
            TDocumentFile* c =
                static_cast<TDocumentFiles*>(read->Files())->Find(u"docs/inner/c.txt", true, false);
            ASSERT_NE(c, nullptr);
            c->Retrieve();
            EXPECT_EQ(testing::ReadBytes(at.record + "/docs/inner/c.txt"), "gamma");
        }
        EXPECT_TRUE(whole) << row.what << ": the run never ended whole";
    }
}

// The access time of a folder set three days before its modification time: a read of its
// entries moves it again (relatime moves an access time older than the modification time), so
// the test tells whether the folder was walked. Answers the time set; 0 when it cannot be set.
std::int64_t SetAccessTimeBack(const std::string& AFolder) {
    struct stat info {};
    if (::stat(AFolder.c_str(), &info) != 0) return 0;
    const timespec times[2] = {{info.st_mtim.tv_sec - 3 * 86400, 0}, {0, UTIME_OMIT}};
    if (::utimensat(AT_FDCWD, AFolder.c_str(), times, 0) != 0) return 0;
    return static_cast<std::int64_t>(times[0].tv_sec);
}

bool FolderWasWalked(const std::string& AFolder, std::int64_t ASet) {
    struct stat info {};
    return ::stat(AFolder.c_str(), &info) != 0 ||
           static_cast<std::int64_t>(info.st_atim.tv_sec) != ASet;
}

// Whether reading a folder's entries shows in its access time here (not on a noatime mount).
bool AccessTimesShowWalks(const std::string& AFolder) {
    const std::int64_t set = SetAccessTimeBack(AFolder);
    if (set == 0) return false;
    SortedDirectoryEntries(AFolder);
    return FolderWasWalked(AFolder, set);
}

// A stored memo of one file ("stored bytes"), its record read by a list of its own.
struct TStoredMemo {
    explicit TStoredMemo(TDocumentHost& AHost)
        : cls(MemoClass(AHost)),
          doc(StoredMemo(AHost, cls.get(), "stored bytes")),
          id(doc->GetID()) {}
    // Fetches the memo's copy; the record's folder that holds it (CacheDir without its last
    // slash).
    std::string FetchedFolder() {
        static_cast<TDocumentFiles*>(doc->Files())->Get(0)->Retrieve();
        std::string folder = StringToUtf8(doc->CacheDir());
        folder.pop_back();
        return folder;
    }
    Ref<TDataClass> cls;
    Ref<TDataRecord> doc;
    String id;
};

// The folder that holds APath.
std::string Above(const std::string& APath) {
    return APath.substr(0, APath.rfind('/'));
}

// A record read anew whose folder is there, beside other records' folders in its class's folder:
// its first CacheDir answers the folder without reading the class's folder, whether the program
// noted the folder (it made it) or not (made by hand). A caption changed meanwhile still brings
// the old folder's copies along, by the note.
TEST(LocalCopyPlaces, ARecordsFolderThatIsThereIsFoundWithoutAWalk) {
    enum class TCase { Noted, MadeByHand, CaptionChanged };
    const struct {
        const char* what;
        TCase kind;
    } rows[] = {
        {"the folder the program made", TCase::Noted},
        {"a folder made by hand, no note", TCase::MadeByHand},
        {"the caption changed by another user, the new caption's folder made by hand",
         TCase::CaptionChanged},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        TDocumentHost host;
        TStoredMemo at(host);
        const std::string folder = at.FetchedFolder();
        const std::string classFolder = Above(folder);
        for (int i = 0; i < 20; ++i) {
            char other[33];
            std::snprintf(other, sizeof other, "%032X", i);
            std::filesystem::create_directory(classFolder + "/Other " + std::to_string(i) + "_" +
                                              other);
        }
        std::string expected = folder;
        switch (row.kind) {
            case TCase::Noted:
                break;
            case TCase::MadeByHand:
                std::filesystem::remove_all(std::string(host.scratch / "copies") + "/folders");
                break;
            case TCase::CaptionChanged: {
                ASSERT_TRUE(host.server.Records().Update(at.cls->GetName(), at.id, u"TITLE",
                                                         Variant(String(u"Renamed memo"))));
                expected =
                    classFolder + "/" + StringToUtf8(RecordFolderName(u"Renamed memo", at.id));
                std::filesystem::create_directories(expected);
                break;
            }
        }
        at.doc = nullptr;
        if (!AccessTimesShowWalks(classFolder)) {
            GTEST_SKIP() << "this file system keeps no access times of folders";
        }
        const std::int64_t set = SetAccessTimeBack(classFolder);
        ASSERT_NE(set, 0);
        Ref<TDataRecord> read = host.ReadDocument(at.cls.get(), at.id);
        EXPECT_EQ(StringToUtf8(read->CacheDir()), expected + "/");
        EXPECT_FALSE(FolderWasWalked(classFolder, set)) << "the class's folder was not read";
        auto* files = static_cast<TDocumentFiles*>(read->Files());
        EXPECT_EQ(testing::ReadBytes(StringToUtf8(files->Get(0)->Path())), "stored bytes");
        EXPECT_FALSE(files->IsChanged());
        if (row.kind == TCase::CaptionChanged) {
            EXPECT_FALSE(std::filesystem::exists(folder)) << "the old folder followed";
        }
    }
}

// A caption holding "/" names folders above the record's folder. When the caption changes, the
// record's folder moves and the folders the old caption named go once they are empty; one that
// holds a file of the user's stays, with the folders above it.
TEST(LocalCopyPlaces, FoldersAnOldCaptionNamedGoOnceEmpty) {
    const struct {
        const char* what;
        const char* usersFile;  // below the class's folder; nullptr for none
        // A folder of the user's (empty) that was there before the caption named it.
        const char* usersFolder;
        std::vector<std::string> left;
    } rows[] = {
        {"nothing else in them", nullptr, nullptr, {}},
        {"a file of the user's in the middle folder",
         "year/month/notes.txt",
         nullptr,
         {"year", "year/month"}},
        {"a file of the user's in the top folder", "year/notes.txt", nullptr, {"year"}},
        {"the top folder the user's own, empty", nullptr, "year", {"year"}},
        {"both folders the user's own, empty", nullptr, "year/month", {"year", "year/month"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        TDocumentHost host;
        TStoredMemo at(host);
        if (row.usersFolder) {
            std::filesystem::create_directories(Above(at.FetchedFolder()) + "/" + row.usersFolder);
        }
        at.doc->SetValueByName(u"TITLE", Variant(String(u"year/month/day")));
        at.doc->Save();
        const std::string folder = at.FetchedFolder();
        const std::string classFolder = folder.substr(0, folder.rfind("/year/"));
        ASSERT_TRUE(std::filesystem::is_directory(classFolder + "/year/month"));
        if (row.usersFile) testing::WriteBytes(classFolder + "/" + row.usersFile, kUsers);
        at.doc->SetValueByName(u"TITLE", Variant(String(u"flat")));
        at.doc->Save();
        const std::string moved = StringToUtf8(at.doc->CacheDir());
        EXPECT_EQ(moved, classFolder + "/" + StringToUtf8(RecordFolderName(u"flat", at.id)) + "/");
        EXPECT_EQ(testing::ReadBytes(moved + "memo.txt"), "stored bytes");
        std::vector<std::string> left;
        for (const char* name : {"year", "year/month"})
            if (std::filesystem::exists(classFolder + "/" + name)) left.push_back(name);
        EXPECT_EQ(left, row.left);
        if (row.usersFile) {
            EXPECT_EQ(testing::ReadBytes(classFolder + "/" + row.usersFile), kUsers);
        }
    }
}

// A check-out given up removes the record's folder with its copies: the folders its caption named
// above it go too once empty, as when the caption moves it, so that no later caption change (by
// another user, the folder not there to follow) leaves them behind; a folder of the user's the
// caption named stays.
TEST(LocalCopyPlaces, AnUndoThatRemovedTheRecordsFolderTakesTheEmptyFoldersItsCaptionMade) {
    for (bool usersYear : {false, true}) {
        SCOPED_TRACE(usersYear ? "the top folder the user's own" : "every folder the program's");
        TDocumentHost host;
        TStoredMemo at(host);
        const std::string classFolder = Above(at.FetchedFolder());
        if (usersYear) std::filesystem::create_directories(classFolder + "/year");
        at.doc->SetValueByName(u"TITLE", Variant(String(u"year/month/day")));
        at.doc->Save();
        at.doc->CheckOut();
        const std::string folder = at.FetchedFolder();
        ASSERT_EQ(folder.rfind(classFolder + "/year/month/", 0), 0u) << folder;
        at.doc->UndoCheckOut();
        EXPECT_FALSE(std::filesystem::exists(folder)) << "the record's folder went";
        EXPECT_FALSE(std::filesystem::exists(classFolder + "/year/month"));
        EXPECT_EQ(std::filesystem::exists(classFolder + "/year"), usersYear);
        // Another user's caption change: nothing is left to follow, and nothing stays empty.
        ASSERT_TRUE(host.server.Records().Update(at.cls->GetName(), at.id, u"TITLE",
                                                 Variant(String(u"flat"))));
        Ref<TDataRecord> read = host.ReadDocument(at.cls.get(), at.id);
        static_cast<TDocumentFiles*>(read->Files())->Get(0)->Retrieve();
        EXPECT_EQ(testing::ReadBytes(StringToUtf8(read->CacheDir()) + "memo.txt"), "stored bytes");
        EXPECT_FALSE(std::filesystem::exists(classFolder + "/year/month"));
        EXPECT_TRUE(std::filesystem::is_directory(classFolder)) << "the class's folder stays";
    }
}

// An undone check-out removes the program's copies from the record's folder, and each folder the
// program made there once it is empty: a document folder, an empty one of the document's, the
// record's own; also where the record's folder moved with its caption since. A folder the user
// made there (empty, kept for notes to come) is no folder of copies: it stays, and so do the
// folders that hold it.
TEST(LocalCopyPlaces, AnUndoneCheckOutKeepsTheUsersEmptyFolders) {
    const struct {
        const char* what;
        const char* usersFolder;        // made by the user inside the record's folder, or nullptr
        bool moved;                     // the record's folder moved by a caption change
        std::vector<std::string> left;  // what stays inside the record's folder ("" itself)
    } rows[] = {
        {"nothing of the user's", nullptr, false, {}},
        {"nothing of the user's, the record's folder moved", nullptr, true, {}},
        {"an empty folder of the user's in the record's folder",
         "my notes",
         false,
         {"", "/my notes"}},
        {"an empty folder of the user's in a document folder",
         "docs/drafts",
         false,
         {"", "/docs", "/docs/drafts"}},
        {"an empty folder of the user's in a document folder, the record's folder moved",
         "docs/drafts",
         true,
         {"", "/docs", "/docs/drafts"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        TDocumentHost host;
        Ref<TDataClass> cls = MemoClass(host);
        Ref<TDataRecord> doc = StoredMemo(host, cls.get(), "memo");
        doc->CheckOut();
        auto* files = static_cast<TDocumentFiles*>(doc->Files());
        TDocumentFile* docs = files->InternalAdd(u"docs", String(), true);
        CreateLocalFolders(docs->Path());
        docs->Files()->Add(u"a.txt", host.Source("a.txt", "alpha"));
        files->InternalAdd(u"empty", String(), true);
        doc->CheckIn(-1, -1, u"with folders");
        if (row.moved) {
            for (TDocumentFile* file : files->AllFiles()) file->Retrieve();
            doc->SetValueByName(u"TITLE", Variant(String(u"moved")));
            doc->Save();
        }
        doc->CheckOut();
        for (TDocumentFile* file : files->AllFiles()) file->Retrieve();
        std::string folder = StringToUtf8(doc->CacheDir());
        folder.pop_back();
        ASSERT_EQ(testing::ReadBytes(folder + "/docs/a.txt"), "alpha");
        ASSERT_TRUE(std::filesystem::is_directory(folder + "/empty"));
        if (row.usersFolder) std::filesystem::create_directories(folder + "/" + row.usersFolder);
        doc->UndoCheckOut();
        std::vector<std::string> left;
        if (std::filesystem::exists(folder)) {
            left.push_back("");
            for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
                left.push_back(entry.path().string().substr(folder.size()));
        }
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, row.left);
        const std::string classFolder = folder.substr(0, folder.rfind('/'));
        EXPECT_TRUE(std::filesystem::is_directory(classFolder)) << "the class's folder stays";
    }
}

// Whether the file system tells anything of the folder at APath that a folder made anew at its
// inode would not share: a birth time, or the inode's generation.
bool TellsIdentity(const std::string& APath) {
    struct statx info {};
    if (::statx(AT_FDCWD, APath.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &info) == 0 &&
        (info.stx_mask & STATX_BTIME))
        return true;
    const int fd = ::open(APath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int generation = 0;
    const bool told = fd >= 0 && ::ioctl(fd, FS_IOC_GETVERSION, &generation) == 0;
    if (fd >= 0) ::close(fd);
    return told;
}

// The program makes a document folder ("docs") and an empty folder of the document's ("empty") in
// a record's folder, in the cache ACache of AHost; the user removes "docs" by hand and makes a
// folder of their own at its place, again until its inode number comes back (answered), and
// then undoes the check-out. The user's folder is never taken for the one the program made: it
// stays. The program's own empty folder goes only where the file system proves it the one made
// (a birth time or a generation); where it tells neither, nothing proves it and it stays too.
bool AUsersFolderAtAMadeFoldersInodeStays(TDocumentHost& AHost, const std::string& ACache) {
    Ref<TDataClass> cls = MemoClass(AHost);
    AHost.UseCache(ACache);
    Ref<TDataRecord> doc = StoredMemo(AHost, cls.get(), "memo");
    doc->CheckOut();
    auto* files = static_cast<TDocumentFiles*>(doc->Files());
    TDocumentFile* docs = files->InternalAdd(u"docs", String(), true);
    CreateLocalFolders(docs->Path());
    docs->Files()->Add(u"a.txt", AHost.Source("a.txt", "alpha"));
    files->InternalAdd(u"empty", String(), true);
    doc->CheckIn(-1, -1, u"with folders");
    doc->CheckOut();
    for (TDocumentFile* file : files->AllFiles()) file->Retrieve();
    std::string folder = StringToUtf8(doc->CacheDir());
    folder.pop_back();
    const std::string made = folder + "/docs";
    EXPECT_EQ(testing::ReadBytes(made + "/a.txt"), "alpha");
    const bool told = TellsIdentity(made);
    EXPECT_EQ(ProgramMadeFolder(made), told)
        << "the folder the program made is proven its own only where the file system tells it";
    struct stat before {};
    EXPECT_EQ(::lstat(made.c_str(), &before), 0);
    bool reused = false;
    for (int attempt = 0; attempt < 50 && !reused; ++attempt) {
        SetLocalReadOnly(Utf8ToString(made), false);
        std::filesystem::remove_all(made);
        EXPECT_EQ(::mkdir(made.c_str(), 0755), 0);
        struct stat now {};
        reused = ::lstat(made.c_str(), &now) == 0 && now.st_ino == before.st_ino &&
                 now.st_dev == before.st_dev;
    }
    EXPECT_FALSE(ProgramMadeFolder(made))
        << (reused ? "the user's folder at the made folder's inode" : "the user's folder");
    doc->UndoCheckOut();
    EXPECT_TRUE(std::filesystem::is_directory(made)) << "the user's folder stays";
    EXPECT_EQ(std::filesystem::is_directory(folder + "/empty"), !told)
        << "the program's own empty folder goes only where the file system proves it";
    AHost.UseCache("cache");
    return reused;
}

// On the file system the tests run on (here ext4: birth times and generations).
TEST(LocalCopyPlaces, AUsersFolderAtAMadeFoldersInodeStays) {
    TDocumentHost host;
    AUsersFolderAtAMadeFoldersInodeStays(host, "cache");
}

// On an ext4 made with 128-byte inodes: no birth times, the generation tells.
TEST(LocalCopyPlaces, AUsersFolderAtAMadeFoldersInodeStaysWithoutBirthTimes) {
    TDocumentHost host;
    TMountedFolder mounted(host.scratch / "ext4", host.scratch / "ext4.img",
                           TMountedFolder::TKind::Ext4OneSecond);
    if (!mounted.Mounted()) GTEST_SKIP() << mounted.Reason();
    EXPECT_TRUE(AUsersFolderAtAMadeFoldersInodeStays(host, "ext4"))
        << "ext4 hands the freed inode out again";
}

// On a FUSE mount (an ext4 image served by fuse2fs), which tells neither a birth time nor a
// generation (FS_IOC_GETVERSION answers ENOTTY): nothing proves a folder the one the program made.
TEST(LocalCopyPlaces, AUsersFolderAtAMadeFoldersInodeStaysWhereNothingTellsIdentity) {
    TDocumentHost host;
    TMountedFolder mounted(host.scratch / "fuse", host.scratch / "fuse.img",
                           TMountedFolder::TKind::Fuse);
    if (!mounted.Mounted()) GTEST_SKIP() << mounted.Reason();
    ::mkdir((host.scratch / "fuse/probe").c_str(), 0755);
    if (TellsIdentity(host.scratch / "fuse/probe"))
        GTEST_SKIP() << "this FUSE mount tells a birth time or a generation";
    EXPECT_TRUE(AUsersFolderAtAMadeFoldersInodeStays(host, "fuse"))
        << "the image hands the freed inode out again";
}

// Rounds of captions holding "/" (folders shared between rounds, and new ones): after the last,
// the class's folder holds only the folders on the way to the record's folder and what lies in
// it; no folder an earlier caption named is left behind.
TEST(LocalCopyPlaces, RoundsOfCaptionsWithFoldersLeaveNoEmptyFolders) {
    TDocumentHost host;
    TStoredMemo at(host);
    const std::string classFolder = Above(at.FetchedFolder());
    std::string folder;
    for (int round = 0; round < 40; ++round) {
        const std::string caption = "year " + std::to_string(round % 3) + "/month " +
                                    std::to_string(round % 5) + "/day " + std::to_string(round);
        at.doc->SetValueByName(u"TITLE", Variant(Utf8ToString(caption)));
        at.doc->Save();
        folder = StringToUtf8(at.doc->CacheDir());
        ASSERT_EQ(testing::ReadBytes(folder + "memo.txt"), "stored bytes") << caption;
    }
    folder.pop_back();
    std::vector<std::string> strays;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(classFolder)) {
        const std::string path = entry.path().string();
        if (!entry.is_directory() || path == folder || LiesBelow(path, folder) ||
            LiesBelow(folder, path))
            continue;
        strays.push_back(path.substr(classFolder.size()));
    }
    EXPECT_EQ(strays, std::vector<std::string>());
}

// A record's folder the user moved by hand into a folder of their own: the record read anew
// finds it by a walk and brings it back where its caption puts it; the user's folder, empty now,
// stays: no caption of the program's named it.
TEST(LocalCopyPlaces, AFolderOfTheUsersThatHeldAMovedRecordFolderStays) {
    TDocumentHost host;
    TStoredMemo at(host);
    const std::string folder = at.FetchedFolder();
    const std::string classFolder = Above(folder);
    const std::string archive = classFolder + "/Archive";
    std::filesystem::create_directory(archive);
    std::filesystem::rename(folder, archive + folder.substr(folder.rfind('/')));
    at.doc = nullptr;
    Ref<TDataRecord> read = host.ReadDocument(at.cls.get(), at.id);
    EXPECT_EQ(StringToUtf8(read->CacheDir()), folder + "/");
    EXPECT_EQ(testing::ReadBytes(folder + "/memo.txt"), "stored bytes");
    EXPECT_TRUE(std::filesystem::is_directory(archive)) << "the user's folder stays";
}

// A folder renamed where its record's folder was never made (nothing fetched on this machine),
// and the rename not saved: the record given up, or the run killed (and the next login's prune
// run). Then the same rename made again and saved, or a new folder of that name added and saved:
// its files are fetched there, and the next start leaves them where the saved name puts them; no
// note of the earlier rename moves them away.
TEST(LocalCopyPlaces, ASavedFolderIsNotMovedByTheNoteOfAnEarlierRename) {
    const struct {
        const char* what;
        bool killed;
        bool added;  // a new folder of the name, rather than the rename again
    } rows[] = {
        {"the earlier record given up, the rename saved", false, false},
        {"the earlier run killed, the rename saved", true, false},
        {"the earlier record given up, a new folder of the name saved", false, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        TDocumentHost host;
        TNestedFolders at(host);
        std::filesystem::remove_all(at.record);
        {
            Ref<TDataRecord> other = host.ReadDocument(at.cls.get(), at.id);
            TDocumentFile* folder =
                static_cast<TDocumentFiles*>(other->Files())->Find(u"docs", false, false);
            if (row.killed) {
                ASSERT_TRUE(RunKilledRightAfter([&] { folder->SetName(u"papers"); }));
                PruneJudgedRecords();  // the next login's
            } else {
                folder->SetName(u"papers");
                other = nullptr;
                host.lists.pop_back();
            }
        }
        Ref<TDataRecord> read = host.ReadDocument(at.cls.get(), at.id);
        auto* files = static_cast<TDocumentFiles*>(read->Files());
        std::string saved;
        if (row.added) {
            TDocumentFile* papers = files->InternalAdd(u"papers", String(), true);
            CreateLocalFolders(papers->Path());
            papers->Files()->Add(u"n.txt", host.Source("n.txt", "new"));
            saved = at.record + "/papers/n.txt";
        } else {
            files->Find(u"docs", false, false)->SetName(u"papers");
            saved = at.record + "/papers/a.txt";
        }
        read->Save();
        if (!row.added) {
            TDocumentFile* a = files->Find(u"papers/a.txt", true, false);
            ASSERT_NE(a, nullptr);
            a->Retrieve();
        }
        const std::string bytes = row.added ? "new" : "alpha";
        ASSERT_EQ(testing::ReadBytes(saved), bytes);
        PruneJudgedRecords();  // the next start's
        EXPECT_EQ(testing::ReadBytes(saved), bytes);
        EXPECT_FALSE(std::filesystem::exists(at.record + "/docs/n.txt"));
        if (!row.added) {
            EXPECT_FALSE(std::filesystem::exists(at.record + "/docs"));
        }
    }
}

}  // namespace
}  // namespace qz
