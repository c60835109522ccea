// A seeded random test of a checked-out document's local copy against a small model of what
// must hold: sequences of a user's edits (in place, by rename, moved in with an older time,
// keeping the exact old time, within the second of the program's last write, with and without
// the note) and of the program's operations (the list, the question without a list, a fetch, a
// save, a check-in and check-out again, a clean-up of the cache, new content stored by another
// run, a check-in from another machine with a cache and a record of copies of its own, the same
// user's save into the check-out from that machine, the copy's record lost (as a kill inside a
// fetch, between the record's removal and the rename, leaves it), a check-out given up beside a
// file of the user's own after the copy's content was replaced or marked changed (its run killed
// now and then before one of its first steps, the next start finishing it), the cache folder away
// at a login, the document folder holding the copy deleted beside a copy set aside
// and a file of the user's own,
// the document folder holding the copy renamed, the document's caption changed by this user or
// another, which moves the record's folder). The
// model: the server's content and its version, what the program last put in the copy and which
// version that was, what the copy holds, and the edits set aside. Neither the user's content nor
// any other version is lost from the current content: the copy always holds what the model says,
// a copy counts as changed exactly when its content differs from what the program last put there,
// or its record is lost; a save sends an edit of the current version and refuses one of an older
// version, and one whose version cannot be told whatever the check-out; a fetch replaces the
// program's content of an older version and sets an edit of one (or a copy it cannot tell, unless
// it holds the current bytes) aside, whole. The
// same runs again with a folder sent as one file as the copy, every edit landing in its
// sub-folder, where the folder's own time never moves.
//
// QZ_LOCAL_COPY_SEEDS sets how many seeds run (default 200, fewer under a sanitizer);
// QZ_LOCAL_COPY_SEED runs that one seed alone. A failure prints its seed and its operations.
// tests/README.md has the command that runs thousands.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "Client/Documents/LocalCopyMoves.h"
#include "Common/Foundation/Core/FileUtils.h"
#include "Common/Foundation/Runtime/Cache.h"
#include "tests/documents/LocalCopyFixtures.h"
#include "tests/support/Patience.h"

namespace qz {
namespace {

using namespace test;

struct TModel {
    std::string server;  // what the server holds
    int serverVersion = 0;
    std::string program;  // what the program last put in the copy
    int programVersion = 0;
    std::string copy;  // what the copy holds
    // What the last check-in left as the document's version, and that version's number: an
    // undone check-out gives back to it.
    std::string checkedIn;
    int checkedInVersion = 0;
    // The version the document was last checked out from, and whether that check-out was made on
    // the user's other machine.
    int checkedOutVersion = 0;
    bool checkedOutElsewhere = false;
    // The program's record of the copy is there: without it the program cannot tell the copy's
    // version, and the copy counts as changed.
    bool known = true;
    bool Edited() const { return !known || copy != program; }
    // The copy's content is of a version the server has moved on from.
    bool Older() const { return programVersion != serverVersion; }
    // A save of the copy is refused: an edit of an older version, or a copy whose version
    // cannot be told (the server always holds a version of the file).
    bool Refused() const { return Edited() && (!known || Older()); }
    // The copy is now the program's content of the server's version.
    void Fetched() {
        copy = program = server;
        programVersion = serverVersion;
        known = true;
    }
};

// Thousands of seeds run for many minutes: the test server serves until the test ends.
const TTimeout kServesAsLongAsTheTest = std::chrono::hours(24);

// How often a run reached each of the roads it must reach, by name.
using TReached = std::map<std::string, int>;

// The first seeds reach every road the model is for; a run draws a few hundred unless
// QZ_LOCAL_COPY_SEEDS says otherwise, fewer under a sanitizer, never fewer than those.
const int kRoadSeeds = 16;
const int kDefaultSeeds = std::max(kRoadSeeds, 200 / kSanitizerSlowdown);

int SeedCount() {
    const char* text = std::getenv("QZ_LOCAL_COPY_SEEDS");
    return text ? std::max(1, std::atoi(text)) : kDefaultSeeds;
}

class TRun {
  public:
    // AFolder: the copy is a folder sent as one file ("bundle" holding "a.txt" and "sub/b.txt"),
    // whose content the model follows in "sub/b.txt".
    TRun(TDocumentHost& AHost, TDataClass* AClass, unsigned ASeed, bool AFolder, TReached& AReached)
        : fHost(AHost),
          fClass(AClass),
          fRandom(ASeed),
          fSeed(ASeed),
          fFolder(AFolder),
          fReached(AReached) {}

    void Go(int ASteps) {
        Ref<TDataRecord> doc = fHost.NewDocument(fClass, u"Memo");
        fModel.copy = Content(8);
        String source = fHost.Source("model.txt", fModel.copy);
        if (fFolder) {
            const std::string folder = fHost.scratch / ("bundle-" + std::to_string(fSeed));
            std::filesystem::create_directories(folder + "/sub");
            testing::WriteBytes(folder + "/a.txt", "fixed");
            testing::WriteBytes(folder + "/sub/b.txt", fModel.copy);
            source = Utf8ToString(folder);
        }
        // The copy lies in a document folder, which the moves below rename.
        TDocumentFile* folder =
            static_cast<TDocumentFiles*>(doc->Files())->InternalAdd(u"docs", String(), true);
        CreateLocalFolders(folder->Path());
        TDocumentFile* file = folder->Files()->Add(fFolder ? u"bundle" : u"memo.txt", source);
        fName = file->GetName();
        doc->Save();
        doc->CheckOut();
        fID = doc->GetID();
        fPath = StringToUtf8(file->Path());
        fEdited = fFolder ? fPath + "/sub/b.txt" : fPath;
        fModel.server = fModel.program = fModel.checkedIn = fModel.copy;
        fCheckedInName = fName;
        for (int step = 0; step < ASteps && !::testing::Test::HasFailure(); ++step) {
            const int pick = Pick(0, 17);
            if (pick <= 3)
                Edit();
            else if (pick >= 16)
                Move(pick - 16);
            else
                Operate(pick - 4);
            EXPECT_EQ(testing::ReadBytes(fEdited), fModel.copy)
                << "a user's content was lost" << Log();
        }
        if (::testing::Test::HasFailure()) return;
        // A last save sends an edit; a copy that holds the program's content sends nothing, and
        // the server keeps what it has.
        // An edit of an older version is refused and the server keeps what it has.
        const bool sends = fModel.Edited() && !fModel.Refused();
        const std::string expected = sends ? fModel.copy : fModel.server;
        Ref<TDataRecord> last = fHost.ReadDocument(fClass, fID);
        NoteSend();
        EXPECT_EQ(Outcome([&] { last->Save(); }).empty(), !fModel.Refused()) << Log();
        EXPECT_EQ(StoredContent(), expected) << Log();
        last->UndoCheckOut();
    }

  private:
    int Pick(int ALow, int AHigh) {
        return std::uniform_int_distribution<int>(ALow, AHigh)(fRandom);
    }

    std::string Content(std::size_t ASize) {
        std::string text(ASize, 'a');
        for (char& c : text) c = static_cast<char>('a' + Pick(0, 3));
        return text;
    }

    std::string Log() const {
        return "\nseed " + std::to_string(fSeed) + (fFolder ? " of a folder copy" : "") +
               " (QZ_LOCAL_COPY_SEED=" + std::to_string(fSeed) + " replays it):" + fLog;
    }

    // The content the server holds, fetched by a fresh cache: the file's, or the folder's
    // "sub/b.txt" (its "a.txt" must be as it was).
    std::string StoredContent() {
        const String saved = fHost.cacheRoot;
        fHost.UseCache("stored-" + std::to_string(fSeed) + "-" + std::to_string(++fOthers));
        Ref<TDataRecord> stored = fHost.ReadDocument(fClass, fID);
        TDocumentFile* file = Followed(stored.get());
        file->Retrieve();
        const std::string path = StringToUtf8(file->Path());
        if (fFolder) {
            EXPECT_EQ(testing::ReadBytes(path + "/a.txt"), "fixed") << Log();
        }
        const std::string bytes = testing::ReadBytes(fFolder ? path + "/sub/b.txt" : path);
        fHost.cacheRoot = saved;
        Environment().SetCacheRootDir(saved);
        return bytes;
    }

    // Another cache's copy of the document now holds ABytes, as its user wrote them.
    void WriteOthersCopy(TDocumentFile* AFile, const std::string& ABytes) {
        if (!fFolder) {
            EditLocalCopy(AFile, ABytes);
            return;
        }
        const std::string inner = StringToUtf8(AFile->Path()) + "/sub/b.txt";
        ::chmod(inner.c_str(), 0644);
        EditCopy(inner, TEditKind::InPlace, ABytes);
    }

    void Edit() {
        const auto kind = static_cast<TEditKind>(Pick(0, 3));
        // Often the same size, sometimes the content the program wrote back again.
        std::string bytes;
        switch (Pick(0, 3)) {
            case 0:
                bytes = fModel.program;
                break;
            case 1:
                bytes = Content(static_cast<std::size_t>(Pick(1, 12)));
                break;
            default:
                bytes = Content(fModel.copy.size());
                break;
        }
        const bool dropNote = Pick(0, 2) == 0;
        fLog += "\n  edit " + std::string(Name(kind)) + " \"" + bytes + "\"" +
                (dropNote ? ", note removed" : "");
        EditCopy(fEdited, kind, bytes);
        if (dropNote) RemoveNote(fEdited);
        fModel.copy = bytes;
    }

    bool SentContent(std::size_t AFrom) const {
        for (const TTestRequest& sent : fHost.Sent(u"/document/edit", AFrom))
            if (!sent.attachments.empty()) return true;
        return false;
    }

    void Operate(int AWhich) {
        const bool edited = fModel.Edited();
        switch (AWhich) {
            case 0: {
                fLog += "\n  the list's question";
                Ref<TDataRecord> listed = fHost.ReadDocument(fClass, fID);
                EXPECT_EQ(listed->Files()->IsChanged(), edited) << Log();
                break;
            }
            case 1: {
                fLog += "\n  the question without a list";
                Ref<TDataRecord> bare = fHost.ReadDocument(fClass, fID);
                EXPECT_EQ(bare->IsModified(), edited) << Log();
                break;
            }
            case 2: {
                fLog += "\n  a fetch";
                Ref<TDataRecord> listed = fHost.ReadDocument(fClass, fID);
                Followed(listed.get())->Retrieve();
                // An edit of the current version stays; anything else gives way to the current
                // version, and an edit of an older one or a copy the program cannot tell (unless
                // it holds the current content) is set aside beside it, whole.
                if (edited && fModel.known && !fModel.Older()) break;
                if (edited && fModel.copy != fModel.server) {
                    const std::string aside = LocalCopyAside(fPath);
                    EXPECT_FALSE(aside.empty()) << Log();
                    if (!aside.empty()) {
                        EXPECT_EQ(testing::ReadBytes(fFolder ? aside + "/sub/b.txt" : aside),
                                  fModel.copy)
                            << Log();
                        std::filesystem::remove_all(aside);  // the user took it
                    }
                }
                fModel.Fetched();
                break;
            }
            case 3: {
                fLog += "\n  a save";
                Ref<TDataRecord> listed = fHost.ReadDocument(fClass, fID);
                ASSERT_TRUE(listed->Files());
                const std::size_t edits = fHost.SentCount(u"/document/edit");
                NoteSend();
                const bool refused = fModel.Refused();
                EXPECT_EQ(Outcome([&] { listed->Save(); }).empty(), !refused) << Log();
                EXPECT_EQ(SentContent(edits), edited && !refused) << Log();
                if (edited && !refused) Stored();
                break;
            }
            case 4: {
                fLog += "\n  a check-in, then a check-out of a record read anew";
                Ref<TDataRecord> record = fHost.ReadDocument(fClass, fID);
                const std::size_t edits = fHost.SentCount(u"/document/edit");
                NoteSend();
                const bool refused = fModel.Refused();
                EXPECT_EQ(Outcome([&] { record->CheckIn(-1, -1, u""); }).empty(), !refused)
                    << Log();
                EXPECT_EQ(SentContent(edits), edited && !refused) << Log();
                if (edited && !refused) Stored();
                if (!refused) CheckedIn();
                fHost.ReadDocument(fClass, fID)->CheckOut();
                CheckedOut(false);
                // The check-out fetches the program's copy of an older version anew.
                if (!edited && fModel.Older()) fModel.Fetched();
                EXPECT_FALSE(LocalIsReadOnly(Utf8ToString(fPath))) << Log();
                break;
            }
            case 5: {
                fLog += "\n  a clean-up of the cache";
                Cache().ClearCacheDirectories(fHost.cacheRoot, false);
                break;
            }
            case 6: {
                // Another run of the user, with a cache of its own, stores new content.
                const std::string bytes = Content(static_cast<std::size_t>(Pick(1, 12)));
                fLog += "\n  another run stores \"" + bytes + "\"";
                const String mine = fHost.cacheRoot;
                fHost.UseCache("other-" + std::to_string(fSeed) + "-" + std::to_string(++fOthers));
                Ref<TDataRecord> other = fHost.ReadDocument(fClass, fID);
                TDocumentFile* file = Followed(other.get());
                file->Retrieve();
                WriteOthersCopy(file, bytes);
                other->Save();
                fHost.cacheRoot = mine;
                Environment().SetCacheRootDir(mine);
                // The same bytes again are no new version: nothing was sent.
                if (bytes != fModel.server) ++fModel.serverVersion;
                fModel.server = bytes;
                break;
            }
            case 7: {
                // Another machine of the user, with a cache and a record of copies of its own,
                // checks in new content and checks the document out again, or saves it into the
                // user's check-out.
                const std::string bytes = Content(static_cast<std::size_t>(Pick(1, 12)));
                const bool checksIn = Pick(0, 1) == 0;
                fLog += std::string(checksIn ? "\n  another machine checks in \""
                                             : "\n  another machine saves \"") +
                        bytes + "\"";
                const String mine = fHost.cacheRoot;
                const String records = LocalCopyIndexFolder();
                const std::string machine = "machine-" + std::to_string(fSeed);
                fHost.UseCache(machine);
                SetLocalCopyIndexFolder(Utf8ToString(fHost.scratch / ("copies-" + machine)) + u"/");
                Ref<TDataRecord> other = fHost.ReadDocument(fClass, fID);
                TDocumentFile* file = Followed(other.get());
                file->Retrieve();
                // Whatever that machine's copy held, it now holds what its user wrote.
                WriteOthersCopy(file, bytes);
                if (checksIn) {
                    other->CheckIn(-1, -1, u"");
                    fHost.ReadDocument(fClass, fID)->CheckOut();
                } else {
                    other->Save();
                }
                SetLocalCopyIndexFolder(records);
                fHost.cacheRoot = mine;
                Environment().SetCacheRootDir(mine);
                // The same bytes again are no new version: nothing was sent.
                if (bytes != fModel.server) ++fModel.serverVersion;
                fModel.server = bytes;
                if (checksIn) {
                    CheckedIn();
                    CheckedOut(true);
                }
                break;
            }
            case 8:
                UndoCheckOut();
                break;
            case 9:
                FolderAwayAtLogin();
                break;
            case 10:
                FolderDeleted();
                break;
            case 11:
                // A kill inside a fetch, after the copy's record was removed and before the new
                // content was renamed into place, leaves the copy as it was without a record.
                fLog += "\n  the copy's record lost";
                ASSERT_TRUE(ForgetLocalCopy(fPath)) << Log();
                fModel.known = false;
                ++fReached["a copy's record lost"];
                break;
        }
    }

    // The file the model follows in a record of the document (found by the name the server
    // holds now).
    TDocumentFile* Followed(TDataRecord* ADoc) {
        TDocumentFile* file = static_cast<TDocumentFiles*>(ADoc->Files())->Find(fName, true, false);
        EXPECT_NE(file, nullptr) << "no file " << StringToUtf8(fName) << Log();
        return file;
    }

    // Where the copy lies now: a record read anew names it (its folder following the caption).
    void Relocate(TDataRecord* ADoc) {
        fPath = StringToUtf8(Followed(ADoc)->Path());
        fEdited = fFolder ? fPath + "/sub/b.txt" : fPath;
    }

    // A save on a record read anew that carries a change of its own (a new caption, a renamed
    // folder): it sends the copy's edit of the current version, and is refused over an edit of an
    // older one; then the fetch the refusal asks for sets the edit aside, and the save again
    // stores the change.
    void SaveWithChange(TDataRecord* ADoc) {
        const bool edited = fModel.Edited();
        const bool refused = fModel.Refused();
        const std::size_t edits = fHost.SentCount(u"/document/edit");
        NoteSend();
        EXPECT_EQ(Outcome([&] { ADoc->Save(); }).empty(), !refused) << Log();
        EXPECT_EQ(SentContent(edits), edited && !refused) << Log();
        if (edited && !refused) Stored();
        if (!refused) return;
        Followed(ADoc)->Retrieve();
        if (fModel.copy != fModel.server) {
            const std::string aside = LocalCopyAside(StringToUtf8(Followed(ADoc)->Path()));
            EXPECT_FALSE(aside.empty()) << Log();
            if (!aside.empty()) {
                EXPECT_EQ(testing::ReadBytes(fFolder ? aside + "/sub/b.txt" : aside), fModel.copy)
                    << Log();
                std::filesystem::remove_all(aside);  // the user took it
            }
        }
        fModel.Fetched();
        EXPECT_EQ(Outcome([&] { ADoc->Save(); }), "") << Log();
    }

    // Moves of the copy's place: the document folder that holds it renamed, the document's
    // caption changed (the record's folder follows it).
    void Move(int AWhich) {
        switch (AWhich) {
            case 0: {
                const String name = u"docs-" + Ascii(std::to_string(++fMoves));
                fLog += "\n  the document folder renamed to \"" + StringToUtf8(name) + "\", saved";
                Ref<TDataRecord> doc = fHost.ReadDocument(fClass, fID);
                TDocumentFile* file = Followed(doc.get());
                ASSERT_TRUE(file && file->Parent()) << Log();
                file->Parent()->SetName(name);
                fName = file->GetName();
                Relocate(doc.get());
                SaveWithChange(doc.get());
                break;
            }
            case 1: {
                const String caption = u"Memo " + Ascii(std::to_string(++fMoves));
                const bool byAnother = Pick(0, 1) == 0;
                fLog += std::string(byAnother ? "\n  another user" : "\n  this user") +
                        " changes the caption to \"" + StringToUtf8(caption) + "\"";
                if (byAnother) {
                    ASSERT_TRUE(fHost.server.Records().Update(fClass->GetName(), fID, u"TITLE",
                                                              Variant(caption)));
                    Ref<TDataRecord> doc = fHost.ReadDocument(fClass, fID);
                    Relocate(doc.get());
                    EXPECT_EQ(doc->IsModified(), fModel.Edited()) << Log();
                    break;
                }
                Ref<TDataRecord> doc = fHost.ReadDocument(fClass, fID);
                doc->SetValueByName(u"TITLE", Variant(caption));
                Relocate(doc.get());
                EXPECT_EQ(doc->Files()->IsChanged(), fModel.Edited()) << Log();
                SaveWithChange(doc.get());
                break;
            }
        }
    }

    // The user gives the check-out up beside a file of their own, the copy's content replaced
    // or marked changed first, or not; then checks the document out again and fetches it: what
    // lies at the copy's place goes, edited or not, recorded or not, and its records with it; the
    // user's file stays; the server gives back the version of the last check-in.
    void UndoCheckOut() {
        const int before = Pick(0, 2);
        static const char* befores[] = {"", ", the content replaced first",
                                        ", an edit marked changed first"};
        fLog += std::string("\n  an undone check-out") + befores[before] +
                ", a check-out again and a fetch";
        const std::string folder = fPath.substr(0, fPath.rfind('/'));
        const std::string users = folder + "/notes-" + std::to_string(fSeed) + ".txt";
        testing::WriteBytes(users, "the user's own notes");
        Ref<TDataRecord> undone = fHost.ReadDocument(fClass, fID);
        if (before == 1 && !fFolder) {
            ++fReached["a replace before an undone check-out"];
            Followed(undone.get())->ReplaceFile(fHost.Source("replaced.txt", "given up"));
        } else if (before > 0) {
            // A copy that a folder's deletion took is fetched first: the user edits what is there.
            TDocumentFile* file = Followed(undone.get());
            if (!std::filesystem::exists(StringToUtf8(file->Path()))) file->Retrieve();
            WriteOthersCopy(file, "given up");
            file->SetChanged(true);
        }
        // Now and then the undo's run is killed before one of its first steps on the file
        // system, and the next start's prune runs: where the server gave the check-out up, that
        // start gives the copy up; where the kill came before the server was asked, the check-out
        // stands and the user undoes it again.
        if (Pick(0, 1) == 0) {
            const int step = Pick(1, 4);
            fLog += "\n    (the undo's run killed before its step " + std::to_string(step) +
                    ", the next start run)";
            const pid_t child = ::fork();
            if (child == 0) {
                int steps = 0;
                SetLocalStepHook([&](const char*) {
                    if (++steps == step) ::kill(::getpid(), SIGKILL);
                });
                undone->UndoCheckOut();
                ::_exit(0);
            }
            ASSERT_GT(child, 0) << Log();
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child) << Log();
            ASSERT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 0))
                << Log();
            PruneJudgedRecords();
            if (fHost.ReadDocument(fClass, fID)->IsCheckedOutByMe()) {
                fLog += "\n    (killed before the server was asked: the undo made again)";
                undone->UndoCheckOut();
            } else if (WIFSIGNALED(status)) {
                ++fReached["an undone check-out killed after the server gave it up"];
            }
        } else {
            undone->UndoCheckOut();
        }
        EXPECT_FALSE(std::filesystem::exists(fPath)) << "the copy was given up" << Log();
        EXPECT_FALSE(RecordedLocalCopy(fPath)) << Log();
        EXPECT_EQ(testing::ReadBytes(users), "the user's own notes") << Log();
        std::filesystem::remove(users);
        fModel.server = fModel.checkedIn;
        fModel.serverVersion = fModel.checkedInVersion;
        fName = fCheckedInName;  // a folder renamed since the check-in is named so no more
        Ref<TDataRecord> again = fHost.ReadDocument(fClass, fID);
        again->CheckOut();
        CheckedOut(false);
        Followed(again.get())->Retrieve();
        Relocate(again.get());
        fModel.Fetched();
    }

    // The document folder that holds the copy is deleted beside a copy a fetch set aside and a
    // file of the user's own: only the program's unedited copy goes; an edit, the copy set aside
    // and the user's file stay. The user then gives the check-out up, as above.
    void FolderDeleted() {
        fLog += "\n  the document folder deleted beside a copy set aside and a user's file";
        ++fReached["a folder deleted beside a copy set aside and a user's file"];
        const std::string folder = fPath.substr(0, fPath.rfind('/'));
        const std::string users = folder + "/notes-" + std::to_string(fSeed) + ".txt";
        const std::string aside =
            folder + "/memo (conflicted copy " + std::to_string(fSeed) + ").txt";
        testing::WriteBytes(users, "the user's own notes");
        testing::WriteBytes(aside, "an edit a fetch set aside");
        {
            Ref<TDataRecord> doc = fHost.ReadDocument(fClass, fID);
            TDocumentFile* file = Followed(doc.get());
            ASSERT_TRUE(file && file->Parent()) << Log();
            file->Parent()->Delete();
            EXPECT_EQ(testing::ReadBytes(users), "the user's own notes") << Log();
            EXPECT_EQ(testing::ReadBytes(aside), "an edit a fetch set aside") << Log();
            if (fModel.Edited()) {
                EXPECT_EQ(testing::ReadBytes(fEdited), fModel.copy) << "the edit stays" << Log();
            } else {
                EXPECT_FALSE(std::filesystem::exists(fPath)) << "the program's copy goes" << Log();
            }
            doc->Cancel();
        }
        std::filesystem::remove(users);
        std::filesystem::remove(aside);
        UndoCheckOut();
    }

    // The cache folder is away (unmounted, renamed) while the user logs in, and comes back: the
    // login's prune must leave the records of its copies, so nothing changes for them.
    void FolderAwayAtLogin() {
        fLog += "\n  the cache folder away at a login";
        std::string cache = StringToUtf8(fHost.cacheRoot);
        while (cache.size() > 1 && cache.back() == '/') cache.pop_back();
        const std::string away = cache + "-away";
        ASSERT_EQ(std::rename(cache.c_str(), away.c_str()), 0) << Log();
        PruneJudgedRecords();
        ASSERT_EQ(std::rename(away.c_str(), cache.c_str()), 0) << Log();
    }

    // The user's check-out is now of the server's version: made on this machine or the other.
    void CheckedOut(bool AElsewhere) {
        fModel.checkedOutVersion = fModel.serverVersion;
        fModel.checkedOutElsewhere = AElsewhere;
    }

    // Notes the roads of a save or a check-in about to be tried: a copy whose record is lost is
    // refused, also when the check-out was made after the version the copy holds (on this
    // machine or the user's other one).
    void NoteSend() {
        if (!fModel.Refused() || fModel.known) return;
        ++fReached["a save of a copy whose record is lost"];
        if (fModel.Older() && fModel.checkedOutVersion == fModel.serverVersion)
            ++fReached
                ["a save of an older copy whose record is lost, checked out from the newest "
                 "version"];
        if (fModel.checkedOutElsewhere)
            ++fReached["a save of a copy whose record is lost, checked out on the other machine"];
    }

    // What the server holds is now the document's checked-in version.
    void CheckedIn() {
        fModel.checkedIn = fModel.server;
        fModel.checkedInVersion = fModel.serverVersion;
        fCheckedInName = fName;
    }

    // The copy's content is now what the server holds, as a new version.
    void Stored() {
        fModel.server = fModel.program = fModel.copy;
        fModel.programVersion = ++fModel.serverVersion;
        fModel.known = true;
    }

    TDocumentHost& fHost;
    TDataClass* fClass;
    std::mt19937 fRandom;
    unsigned fSeed;
    TModel fModel;
    String fID;
    bool fFolder;
    std::string fPath;
    std::string fEdited;    // the file the model follows: the copy, or the folder's "sub/b.txt"
    String fName;           // the followed file's NAME
    String fCheckedInName;  // its NAME in the checked-in version
    int fMoves = 0;
    std::string fLog;
    int fOthers = 0;
    TReached& fReached;
};

// Removes folders on a thread of its own, in the order given, while the test goes on: on a busy
// disk a folder's removal waits on the journal longer than a seed's own work takes. Its end waits
// for every removal.
class TRemovals {
  public:
    TRemovals() : fThread([this] { Run(); }) {}
    ~TRemovals() {
        {
            std::lock_guard<std::mutex> guard(fLock);
            fEnd = true;
        }
        fWake.notify_one();
        fThread.join();
    }
    TRemovals(const TRemovals&) = delete;
    TRemovals& operator=(const TRemovals&) = delete;

    void Add(const std::string& AFolder) {
        {
            std::lock_guard<std::mutex> guard(fLock);
            fFolders.push_back(AFolder);
        }
        fWake.notify_one();
    }

  private:
    void Run() {
        std::unique_lock<std::mutex> guard(fLock);
        for (;;) {
            fWake.wait(guard, [this] { return fEnd || !fFolders.empty(); });
            if (fFolders.empty()) return;
            const std::string folder = std::move(fFolders.front());
            fFolders.pop_front();
            guard.unlock();
            // Read-only copies would keep the folder from going.
            SetLocalReadOnly(Utf8ToString(folder), false);
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
            guard.lock();
        }
    }

    std::mutex fLock;
    std::condition_variable fWake;
    std::deque<std::string> fFolders;  // guarded by fLock
    bool fEnd = false;                 // guarded by fLock
    std::thread fThread;
};

// Runs the seeds (or the one QZ_LOCAL_COPY_SEED names) against one server and one login, each
// seed on a class, a cache folder and a folder of copies' records of its own, all removed (with
// the seed's lists) once it passes: a seed then costs what its own document does, not what every
// earlier seed left on the server, in memory, in the cache and among the records, so thousands
// run in one command. Nothing here kills the machine, so the flushes of the files the program
// writes (which only order what a crash could leave) are skipped: they would be most of a seed's
// time on a busy disk and change nothing the model sees.
void RunSeeds(bool AFolder) {
    TDocumentHost host({}, kServesAsLongAsTheTest);
    AddLifeCycleClasses(host);
    const TSyncCall flushes = SetSyncCall([](int) { return 0; });
    TRemovals removals;  // ends (every removal done) before the host's scratch folder goes
    TReached reached;
    auto run = [&](unsigned ASeed) {
        const std::string n = std::to_string(ASeed);
        Ref<TDataClass> cls =
            host.AddDocumentClass(u"Memo" + Ascii(n), 0, u"Documents " + Ascii(n));
        host.UseCache("cache-" + n);
        SetLocalCopyIndexFolder(Utf8ToString(host.scratch / ("copies-" + n)) + u"/");
        TRun(host, cls.get(), ASeed, AFolder, reached).Go(24);
        if (::testing::Test::HasFailure()) return;  // what the seed left stays to be looked at
        host.lists.clear();
        host.classes.clear();
        for (const auto& entry : std::filesystem::directory_iterator(host.scratch.Path())) {
            const std::string name = entry.path().filename().string();
            for (const char* made : {"cache-", "copies-", "stored-", "other-", "machine-",
                                     "copies-machine-", "bundle-"})
                if (name == made + n || name.rfind(made + n + "-", 0) == 0) {
                    removals.Add(entry.path().string());
                    break;
                }
        }
    };
    if (const char* one = std::getenv("QZ_LOCAL_COPY_SEED")) {
        run(static_cast<unsigned>(std::strtoul(one, nullptr, 10)));
    } else {
        for (int seed = 1; seed <= SeedCount() && !::testing::Test::HasFailure(); ++seed)
            run(static_cast<unsigned>(seed));
        // A run of the first seeds or more reaches each road the model is for.
        std::vector<std::string> roads = {
            "a copy's record lost",
            "a save of a copy whose record is lost",
            "a save of an older copy whose record is lost, checked out from the newest version",
            "a save of a copy whose record is lost, checked out on the other machine",
            "a folder deleted beside a copy set aside and a user's file",
            "an undone check-out killed after the server gave it up"};
        if (!AFolder) roads.push_back("a replace before an undone check-out");
        for (const std::string& road : roads) {
            if (SeedCount() >= kRoadSeeds && !::testing::Test::HasFailure()) {
                EXPECT_GT(reached[road], 0) << road;
            }
        }
    }
    SetSyncCall(flushes);
}

TEST(LocalCopyModel, NoUsersContentIsEverLost) {
    RunSeeds(false);
}

// The same with a folder sent as one file as the copy: every edit lands in its sub-folder.
TEST(LocalCopyModel, NoUsersContentIsEverLostFromAFolderCopy) {
    RunSeeds(true);
}

}  // namespace
}  // namespace qz
