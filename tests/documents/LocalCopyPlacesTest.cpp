// What lies beside a document's copies and is not the program's own stays: a file renamed or
// added onto a file of the user's own is refused or numbered apart, the cache's clean-up keeps a
// read-only copy that was edited, and the records of copies go with the copies (an undone
// check-out, a cache folder deleted whole).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>

#include "Client/Documents/LocalCopyIndex.h"
#include "Client/Records/RecordFolders.h"
#include "Common/Foundation/Runtime/Cache.h"
#include "tests/documents/LocalCopyFixtures.h"

namespace qz {
namespace {

using namespace test;

const std::string kUsers = "the user's own notes";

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
        AddLifeCycleClasses(AHost);
        cls = AHost.AddDocumentClass(u"Memo", 0);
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
// or not, takes its place with its record; a save then sends the edit, or nothing.
TEST(LocalCopyPlaces, ACaptionChangeNeverReplacesAFileOfTheUsersOwnInTheNewFolder) {
    for (bool edited : {true, false}) {
        SCOPED_TRACE(edited ? "the copy was edited" : "the copy is the program's own");
        TDocumentHost host;
        TCheckedOutBesideUsersFile at(host);
        TDataRecord* doc = at.doc.get();
        TDocumentFile* memo = at.memo;
        if (edited) EditLocalCopy(memo, "an edit");
        String old = doc->CacheDir();
        old.pop_back();
        const std::string next =
            StringToUtf8(LocalFolderOf(old) + u"/" + RecordFolderName(u"Renamed", doc->GetID()));
        std::filesystem::create_directories(next);
        testing::WriteBytes(next + "/memo.txt", kUsers);
        doc->SetValueByName(u"TITLE", Variant(String(u"Renamed")));
        const std::string path = StringToUtf8(memo->Path());
        ASSERT_EQ(path, next + "/memo.txt");
        const std::string aside = next + "/memo (conflicted copy).txt";
        if (edited) {
            EXPECT_EQ(testing::ReadBytes(path), "an edit");
            EXPECT_EQ(testing::ReadBytes(aside), kUsers) << "the user's file, set aside";
            EXPECT_EQ(LocalCopyState(path, StringToUtf8(memo->ArchiveID())),
                      TLocalCopyState::lcsEditedCurrent)
                << "the record moved with the copy";
        } else {
            EXPECT_EQ(testing::ReadBytes(path), "memo bytes") << "the program's copy";
            EXPECT_EQ(testing::ReadBytes(aside), kUsers) << "the user's file, set aside";
            EXPECT_EQ(LocalCopyState(path, StringToUtf8(memo->ArchiveID())),
                      TLocalCopyState::lcsCurrent);
        }
        EXPECT_EQ(testing::ReadBytes(next + "/notes.txt"), kUsers) << "moved with the folder";
        EXPECT_FALSE(std::filesystem::exists(StringToUtf8(old)));
        EXPECT_EQ(Outcome([&] { doc->Save(); }), "");
        EXPECT_EQ(StoredFileContent(host, at.cls.get(), doc->GetID()),
                  edited ? "an edit" : "memo bytes")
            << "the user's file is never sent";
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
    AddLifeCycleClasses(host);
    Ref<TDataClass> cls = host.AddDocumentClass(u"Memo", 0);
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
        AddLifeCycleClasses(host);
        Ref<TDataClass> cls = host.AddDocumentClass(u"Memo", 0);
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
    AddLifeCycleClasses(host);
    Ref<TDataClass> cls = host.AddDocumentClass(u"Memo", 0);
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
    AddLifeCycleClasses(host);
    Ref<TDataClass> cls = host.AddDocumentClass(u"Memo", 0);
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

}  // namespace
}  // namespace qz
