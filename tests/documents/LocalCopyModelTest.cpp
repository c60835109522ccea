// A seeded random test of a checked-out document's local copy against a small model of what
// must hold: sequences of a user's edits (in place, by rename, moved in with an older time,
// keeping the exact old time, within the second of the program's last write, with and without
// the note) and of the program's operations (the list, the question without a list, a fetch, a
// save, a check-in and check-out again, a clean-up of the cache, new content stored by another
// run, a check-in from another machine with a cache and a record of copies of its own, the same
// user's save into the check-out from that machine, the copy's record lost (as a kill inside a
// fetch, between the record's removal and the rename, leaves it), a check-out given up beside a
// file of the user's own after the copy's content was replaced or marked changed (its run killed
// now and then before one of its first steps, the next start finishing it, the user sometimes
// working on the copy in between: that later work is set aside, never given up), the cache
// folder away at a login, the document folder holding the copy deleted beside a copy set aside
// and a file of the user's own,
// the document folder holding the copy renamed, the document's caption changed by this user or
// another, which moves the record's folder, a file or folder of the user's own at a place where
// the user's other machine then adds a file of the document and the check-out given up after it,
// a copy of the record's folder the user made by hand, with the note of the folder sometimes
// lost, the copy deleted by hand and a file or folder of the user's put at its place before a
// check-out given up). The
// model: the server's content and its version, what the program last put in the copy and which
// version that was, what the copy holds, and the edits set aside. Neither the user's content nor
// any other version is lost from the current content: the copy always holds what the model says,
// a copy counts as changed exactly when its content differs from what the program last put there,
// or its record is lost; a save sends an edit of the current version and refuses one of an older
// version, and one whose version cannot be told whatever the check-out; a fetch replaces the
// program's content of an older version and sets an edit of one (or a copy it cannot tell, unless
// it holds the current bytes) aside, whole; the user's own bytes stay readable in this machine's
// cache whatever the program does (set aside, with a word, where a file of the document comes to
// their place), and are never sent as a file's content; a copy made by hand of the record's folder
// stays where it is and never takes the copy's place. The
// same runs again with a folder sent as one file as the copy, every edit landing in its
// sub-folder, where the folder's own time never moves.
//
// QZ_LOCAL_COPY_SEEDS sets how many seeds run (default 200, fewer under a sanitizer);
// QZ_LOCAL_COPY_SEED runs that one seed alone. A failure prints its seed and its operations.
// tests/README.md has the command that runs thousands.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "Client/Documents/LocalCopyMoves.h"
#include "Common/Foundation/Core/FileUtils.h"
#include "Common/Foundation/Runtime/BackgroundError.h"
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

// The first seeds reach every road the model is for (the folder copy's save of an older copy
// whose record is lost comes only within the first 44); a run draws a few hundred unless
// QZ_LOCAL_COPY_SEEDS says otherwise, fewer under a sanitizer, never fewer than those.
const int kRoadSeeds = 48;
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
        fMine = StringToUtf8(fHost.cacheRoot);
        for (int step = 0; step < ASteps && !::testing::Test::HasFailure(); ++step) {
            const int pick = Pick(0, 21);
            if (pick <= 3)
                Edit();
            else if (pick == 18)
                UsersOwnAtAPlaceTheOtherMachineFills();
            else if (pick == 19)
                CopyOfTheRecordsFolderByHand();
            else if (pick == 20)
                ForcedEditOfAFileGoneElsewhere();
            else if (pick == 21)
                RefusedDeletion();
            else if (pick >= 16)
                Move(pick - 16);
            else
                Operate(pick - 4);
            EXPECT_EQ(testing::ReadBytes(fEdited), fModel.copy)
                << "a user's content was lost" << Log();
            ExpectTheUsersOwnKept();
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
        // The files the other machine added at places where the user's own lay hold what that
        // machine stored: nothing of the user's was sent as theirs.
        for (const auto& [name, bytes] : fAdded)
            EXPECT_EQ(StoredContent(name), bytes) << "the file \"" << name << "\"" << Log();
        last->UndoCheckOut();
        // The last undo gives up the program's copies; nothing of the user's goes with them.
        ExpectTheUsersOwnKept();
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

    // The content the server holds of the top-level file AName, fetched by a fresh cache.
    std::string StoredContent(const std::string& AName) {
        const String saved = fHost.cacheRoot;
        fHost.UseCache("stored-" + std::to_string(fSeed) + "-" + std::to_string(++fOthers));
        Ref<TDataRecord> stored = fHost.ReadDocument(fClass, fID);
        TDocumentFile* file =
            static_cast<TDocumentFiles*>(stored->Files())->Find(Utf8ToString(AName), false, false);
        std::string bytes = "(no file)";
        if (file) {
            file->Retrieve();
            bytes = testing::ReadBytes(StringToUtf8(file->Path()));
        }
        fHost.cacheRoot = saved;
        Environment().SetCacheRootDir(saved);
        return bytes;
    }

    // Every content of the user's own the run put into this machine's cache is still there to
    // read, in a file of some name (where it lay, or set aside beside it).
    void ExpectTheUsersOwnKept() {
        if (fUsers.empty()) return;
        std::set<std::string> found;
        std::error_code error;
        for (auto it = std::filesystem::recursive_directory_iterator(fMine, error);
             !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
            if (it->is_regular_file() && !it->is_symlink())
                found.insert(testing::ReadBytes(it->path().string()));
        for (const std::string& own : fUsers)
            EXPECT_EQ(found.count(own), 1u) << "the user's own \"" << own << "\" was lost" << Log();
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

    // Runs AWork as the user's other machine, with a cache and a record of copies of its own
    // (the same ones for the whole run); this machine's are back afterwards.
    void OnTheOtherMachine(const std::function<void()>& AWork) {
        const String mine = fHost.cacheRoot;
        const String records = LocalCopyIndexFolder();
        const std::string machine = "machine-" + std::to_string(fSeed);
        fHost.UseCache(machine);
        SetLocalCopyIndexFolder(Utf8ToString(fHost.scratch / ("copies-" + machine)) + u"/");
        AWork();
        SetLocalCopyIndexFolder(records);
        fHost.cacheRoot = mine;
        Environment().SetCacheRootDir(mine);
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
                OnTheOtherMachine([&] {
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
                });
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
    // or marked changed first, or not; then checks the document out again and fetches it: the
    // program's copy at the copy's place goes, edited or not, with its record; one whose record is
    // lost is set aside beside it; nothing lies at the place afterwards; the user's file stays;
    // the server gives back the version of the last check-in.
    // fUndoElsewhere: whether the undo ran in a run of its own (which a kill may have cut).
    void UndoCheckOut() {
        fUndoElsewhere = false;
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
        // A copy whose record is lost is no content the program can prove its own: it is set
        // aside beside its place, not deleted; the program's recorded copy (a replace and a
        // change marked record it) goes.
        const bool setAside = before == 0 && !fModel.known;
        const std::string unknown = fModel.copy;
        // Now and then the user deletes the copy by hand and puts a file or a folder of their own
        // at its place before anything clears its record: the record proves no such entry, and
        // it is set aside whole, never deleted.
        const int byHand = before == 0 && Pick(0, 2) == 0 ? Pick(1, 2) : 0;
        const std::string handMade = "made anew by hand " + std::to_string(fSeed);
        if (byHand > 0) {
            fLog += byHand == 1 ? ", the copy deleted and a file made there by hand first"
                                : ", the copy deleted and a folder put there by hand first";
            ++fReached["a copy replaced by hand by another entry, then an undone check-out"];
            SetLocalReadOnly(Utf8ToString(fPath), false);
            std::filesystem::remove_all(fPath);
            if (byHand == 1) {
                testing::WriteBytes(fPath, handMade);
            } else {
                std::filesystem::create_directories(fPath + "/sub");
                testing::WriteBytes(fPath + "/sub/b.txt", handMade);
            }
        }
        // Now and then the system refuses the copy's removal (an immutable folder): the undo fails
        // naming the copy, which stays whole, though the check-out is given up; an edit left so
        // is never sent: a save refuses it, with a word, until the user moves it away.
        const bool refuse = !fFolder && byHand == 0 && !setAside && Pick(0, 3) == 0 &&
                            std::filesystem::exists(fPath);
        std::optional<TRefusingFolder> refusing;
        if (refuse) refusing.emplace(folder);
        std::string later;  // what the user wrote into the copy after a killed undo
        const bool refused = refusing && refusing->Refuses();
        if (refused) {
            ++fReached["an undone check-out whose removal the system refuses"];
            fLog += "\n    (the system refusing the copy's removal; the user moves it away)";
            const std::string bytes = testing::ReadBytes(fPath);
            const bool edit = before > 0 || fModel.Edited();
            const std::string said = Outcome([&] { undone->UndoCheckOut(); });
            refusing.reset();
            EXPECT_NE(said.find(fPath), std::string::npos) << said << Log();
            EXPECT_EQ(testing::ReadBytes(fPath), bytes) << "nothing was deleted" << Log();
            fName = fCheckedInName;  // a folder renamed since the check-in is named so no more
            Ref<TDataRecord> next = fHost.ReadDocument(fClass, fID);
            EXPECT_FALSE(next->IsCheckedOutByMe()) << "the check-out is given up" << Log();
            next->CheckOut();
            // A save refuses the edit with a word where it lies at a file's place still (a
            // folder renamed since the check-in leaves it at none, where nothing sends it), in
            // words true of it: an edit the undo gave up, or one of another version it could not
            // set aside; what it could not prove its own copy (an edit saved by a rename) is
            // content whose version cannot be told.
            const std::string no = Outcome([&] { next->Save(); });
            if (edit && !no.empty()) {
                const bool unproven = said.find("cannot prove") != std::string::npos ||
                                      said.find("no record of") != std::string::npos;
                EXPECT_NE(no.find(unproven ? "cannot be told" : "given up"), std::string::npos)
                    << no << Log();
            }
            EXPECT_EQ(StoredContent(), fModel.checkedIn) << "nothing given up was sent" << Log();
            const std::string moved = folder + "/moved away " + std::to_string(++fMovedAway);
            // (An unedited copy of another version the check-out replaced: nothing of the
            // user's was in it.)
            std::filesystem::rename(fPath, moved);
            if (edit) fUsers.push_back(bytes);
        } else if (Pick(0, 1) == 0) {
            refusing.reset();
            // Now and then the undo's run is killed before one of its first steps on the file
            // system, and the next start's prune runs: where the server gave the check-out up,
            // that start gives the copy up; where the kill came before the server was asked, the
            // check-out stands and the user undoes it again.
            const int step = Pick(1, 4);
            fLog += "\n    (the undo's run killed before its step " + std::to_string(step) +
                    ", the next start run)";
            fUndoElsewhere = true;
            const std::optional<int> end =
                RunKilledBeforeStep(step, [&] { undone->UndoCheckOut(); });
            ASSERT_TRUE(end.has_value()) << Log();
            const int status = *end;
            ASSERT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 0))
                << Log();
            // Now and then the user, the program gone, goes on working on the copy the killed run
            // left: the next start gives up only what the undo noted there, and sets the later
            // work aside with a word.
            if (WIFSIGNALED(status) && GiveUpNoteLeft() &&
                std::filesystem::is_regular_file(fEdited) && Pick(0, 1) == 0) {
                ++fReached["work done on the copy after a killed undo"];
                const auto kind = static_cast<TEditKind>(Pick(0, 3));
                later = "later work " + std::to_string(fSeed) + " " + std::to_string(++fLater);
                fLog += "\n    (the copy edited " + std::string(Name(kind)) + " \"" + later +
                        "\" before the next start)";
                if (!fFolder) SetLocalReadOnly(Utf8ToString(fPath), false);
                ::chmod(fEdited.c_str(), 0644);
                EditCopy(fEdited, kind, later);
                fUsers.push_back(later);
            }
            const std::size_t said = fHost.errors.size();
            // The next start has no session to tell: what it set aside is named in the log.
            SetBackgroundErrorHandler([this](StringView, StringView AText) {
                fHost.errors.push_back(StringToUtf8(String(AText)));
            });
            PruneJudgedRecords();
            SetBackgroundErrorHandler(nullptr);
            if (!later.empty()) {
                bool told = false;
                for (std::size_t at = said; at < fHost.errors.size(); ++at)
                    told = told || fHost.errors[at].find(fPath) != std::string::npos;
                EXPECT_TRUE(told) << "the log names the place of the later work" << Log();
            }
            if (fHost.ReadDocument(fClass, fID)->IsCheckedOutByMe()) {
                fLog += "\n    (killed before the server was asked: the undo made again)";
                undone->UndoCheckOut();
            } else if (WIFSIGNALED(status)) {
                ++fReached["an undone check-out killed after the server gave it up"];
            }

        } else {
            refusing.reset();
            undone->UndoCheckOut();
        }
        EXPECT_FALSE(std::filesystem::exists(fPath)) << "the copy was given up" << Log();
        if (!refused) {
            EXPECT_FALSE(RecordedLocalCopy(fPath)) << Log();
        }
        EXPECT_EQ(testing::ReadBytes(users), "the user's own notes") << Log();
        if (!later.empty()) {
            EXPECT_TRUE(SetAsideHolds(later))
                << "the later work was kept beside the place" << Log();
        } else if (byHand > 0) {
            EXPECT_TRUE(SetAsideHolds(handMade)) << "what the user made was kept" << Log();
        } else if (setAside) {
            ++fReached["an undone check-out of a copy whose record is lost"];
            EXPECT_TRUE(SetAsideHolds(unknown)) << "the copy without a record was kept" << Log();
        }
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

    // Whether a killed undo left its note of the give-up in the record folder of copies.
    static bool GiveUpNoteLeft() {
        for (const std::string& name : SortedDirectoryEntries(StringToUtf8(LocalCopyIndexFolder())))
            if (name.size() > 7 && name.compare(name.size() - 7, 7, ".giveup") == 0) return true;
        return false;
    }

    // Whether an entry set aside beside the copy's place ("<name> (conflicted copy...") holds
    // ABytes: a file, or a folder in its "sub/b.txt", whatever the copy is.
    bool SetAsideHolds(const std::string& ABytes) const {
        const std::string folder = fPath.substr(0, fPath.rfind('/'));
        std::string stem = fPath.substr(folder.size() + 1);
        if (!fFolder) stem = stem.substr(0, stem.rfind('.'));
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind(stem + " (conflicted copy", 0) != 0) continue;
            const std::string path = entry.path().string();
            const bool directory = std::filesystem::is_directory(path, error);
            if (testing::ReadBytes(directory ? path + "/sub/b.txt" : path) == ABytes) return true;
        }
        return false;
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

    // The user keeps something of their own in the record's folder (a file, a folder, a file
    // named as a fetch names what it sets aside), where the user's other machine then adds a
    // file of the document of that name and checks it in or saves it into the check-out; the
    // user gives the check-out up. The undo gives up the program's own copies only: what the
    // program has no record of at the new file's place is set aside beside it under the fetch's
    // naming rule, the user told where, and nothing lies at the place; the file's stored content
    // stays the other machine's.
    void UsersOwnAtAPlaceTheOtherMachineFills() {
        const int k = ++fStrangers;
        const int shape = Pick(0, 2);
        static const char* shapes[] = {"a file", "a folder", "a file named like a set-aside copy"};
        const std::string name = shape == 2
                                     ? "memo (conflicted copy " + std::to_string(100 + k) + ").txt"
                                     : "u" + std::to_string(k) + ".txt";
        const std::string own =
            "the user's own #" + std::to_string(k) + " of seed " + std::to_string(fSeed);
        const std::string theirs = "added by the other machine #" + std::to_string(k);
        const bool checksIn = Pick(0, 1) == 0;
        fLog += std::string("\n  the user's own (") + shapes[shape] + ") at \"" + name +
                "\", where another machine adds a file and " +
                (checksIn ? "checks it in" : "saves it") + "; the check-out undone";
        ++fReached["a user's own at a place another machine fills, then an undone check-out"];
        std::string folder = StringToUtf8(fHost.ReadDocument(fClass, fID)->CacheDir());
        folder.pop_back();
        const std::string place = folder + "/" + name;
        if (shape == 1) {
            std::filesystem::create_directories(place);
            testing::WriteBytes(place + "/inner.txt", own);
        } else {
            testing::WriteBytes(place, own);
        }
        fUsers.push_back(own);

        OnTheOtherMachine([&] {
            Ref<TDataRecord> other = fHost.ReadDocument(fClass, fID);
            EXPECT_NE(
                static_cast<TDocumentFiles*>(other->Files())
                    ->InternalAdd(Utf8ToString(name), fHost.Source("added.txt", theirs), false),
                nullptr)
                << Log();
            if (checksIn) {
                other->CheckIn(-1, -1, u"");
                fHost.ReadDocument(fClass, fID)->CheckOut();
            } else {
                other->Save();
            }
        });
        if (checksIn) {
            CheckedIn();
            CheckedOut(true);
            fAdded[name] = theirs;
        }

        fHost.errors.clear();
        UndoCheckOut();
        const std::size_t dot = name.rfind('.');
        const std::string aside =
            folder + "/" + name.substr(0, dot) + " (conflicted copy)" + name.substr(dot);
        EXPECT_FALSE(std::filesystem::exists(place)) << "nothing lies at the place" << Log();
        EXPECT_EQ(testing::ReadBytes(shape == 1 ? aside + "/inner.txt" : aside), own) << Log();
        // A run of its own told the user in its own log when it set the bytes aside itself.
        if (!fUndoElsewhere) {
            EXPECT_TRUE(Told(fHost, aside)) << "the user is told where" << Log();
        }
    }

    // The user's other machine adds a file into the check-out and saves it; this machine fetches
    // it and the user edits it; the other machine then deletes or renames the file and saves; the
    // check-out is undone here. The edit was never work of the working version the undo gives
    // up: it stays readable in this machine's cache, and nothing of it is ever sent.
    void ForcedEditOfAFileGoneElsewhere() {
        const int k = ++fGone;
        const bool renamed = Pick(0, 1) == 0;
        const std::string name = "g" + std::to_string(k) + ".txt";
        const std::string edit =
            "an edit of \"" + name + "\", gone elsewhere, of seed " + std::to_string(fSeed);
        fLog += "\n  another machine adds \"" + name + "\", the user edits its copy, the other " +
                (renamed ? "renames" : "deletes") + " it; the check-out undone";
        ++fReached
            ["an edit of a file another machine deleted or renamed, then an undone check-out"];
        const auto other = [&](const std::function<void(TDocumentFiles*)>& AChange) {
            OnTheOtherMachine([&] {
                Ref<TDataRecord> there = fHost.ReadDocument(fClass, fID);
                AChange(static_cast<TDocumentFiles*>(there->Files()));
                there->Save();
            });
        };
        other([&](TDocumentFiles* AFiles) {
            EXPECT_NE(
                AFiles->InternalAdd(Utf8ToString(name), fHost.Source("gone.txt", "theirs"), false),
                nullptr)
                << Log();
        });
        {
            Ref<TDataRecord> here = fHost.ReadDocument(fClass, fID);
            TDocumentFile* file =
                static_cast<TDocumentFiles*>(here->Files())->Find(Utf8ToString(name), false, false);
            ASSERT_NE(file, nullptr) << Log();
            file->Retrieve();
            const std::string path = StringToUtf8(file->Path());
            ::chmod(path.c_str(), 0644);
            testing::WriteBytes(path, edit);
        }
        other([&](TDocumentFiles* AFiles) {
            TDocumentFile* file = AFiles->Find(Utf8ToString(name), false, false);
            ASSERT_NE(file, nullptr) << Log();
            if (renamed)
                file->SetName(Utf8ToString("r" + name));
            else
                file->Delete();
        });
        fUsers.push_back(edit);
        UndoCheckOut();
    }

    // The user deletes the file while the system refuses its copy's removal (an immutable
    // folder): the deletion fails naming the copy, and the file stays in the list with its copy
    // whole, edited or not.
    void RefusedDeletion() {
        if (fFolder) return;
        Ref<TDataRecord> doc = fHost.ReadDocument(fClass, fID);
        TDocumentFile* file = Followed(doc.get());
        Relocate(doc.get());
        if (!file || !std::filesystem::exists(fPath)) return;
        const std::string folder = fPath.substr(0, fPath.rfind('/'));
        const std::string bytes = testing::ReadBytes(fPath);
        std::string said;
        {
            TRefusingFolder refusing(folder);
            if (!refusing.Refuses()) return;
            fLog += "\n  the file deleted, the system refusing its copy's removal";
            ++fReached["a deletion whose removal the system refuses"];
            said = Outcome([&] { file->Delete(); });
        }
        EXPECT_NE(said.find(fPath), std::string::npos) << said << Log();
        EXPECT_EQ(Followed(doc.get()), file) << "the file stays in the list" << Log();
        EXPECT_EQ(testing::ReadBytes(fPath), bytes) << "nothing was deleted" << Log();
    }

    // The user copies the record's folder by hand into a folder of their own (the copy keeps the
    // record's folder's name, "..._<id>") and writes their own bytes into the copy's file, and
    // sometimes the note of the record's folder is lost (made before notes were kept): a record
    // read anew whose folder is not there (another user's caption) finds both by their names. Only
    // the record's own folder follows; the copy made by hand stays where it is, whole, and its
    // bytes never take the place of the program's copy.
    void CopyOfTheRecordsFolderByHand() {
        const int k = ++fHandCopies;
        const bool noteLost = Pick(0, 1) == 0;
        fLog += "\n  the record's folder copied by hand" +
                std::string(noteLost ? ", the note of the folder lost" : "");
        ++fReached["a copy of the record's folder made by hand"];
        std::string folder = StringToUtf8(fHost.ReadDocument(fClass, fID)->CacheDir());
        folder.pop_back();
        const std::string copy = folder.substr(0, folder.rfind('/')) + "/backup " +
                                 std::to_string(k) + folder.substr(folder.rfind('/'));
        std::filesystem::create_directories(copy.substr(0, copy.rfind('/')));
        std::filesystem::copy(folder, copy, std::filesystem::copy_options::recursive);
        const std::string inCopy = copy + fEdited.substr(folder.size());
        ::chmod(inCopy.c_str(), 0644);
        const std::string own =
            "the user's copy #" + std::to_string(k) + " of seed " + std::to_string(fSeed);
        testing::WriteBytes(inCopy, own);
        fUsers.push_back(own);
        if (noteLost) {
            ++fReached["a copy of the record's folder made by hand, the note lost"];
            std::filesystem::remove_all(StringToUtf8(LocalCopyIndexFolder()) + "folders");
        }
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
    bool fUndoElsewhere = false;
    int fOthers = 0;
    TReached& fReached;
    std::string fMine;                          // this machine's cache folder
    std::vector<std::string> fUsers;            // the user's own contents, never to be lost
    std::map<std::string, std::string> fAdded;  // files the other machine added and checked in
    int fStrangers = 0;
    int fHandCopies = 0;
    int fGone = 0;
    int fMovedAway = 0;
    int fLater = 0;  // how many later works were written, to tell them apart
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
            "an undone check-out killed after the server gave it up",
            "work done on the copy after a killed undo",
            "a user's own at a place another machine fills, then an undone check-out",
            "a copy of the record's folder made by hand",
            "a copy of the record's folder made by hand, the note lost",
            "an undone check-out of a copy whose record is lost",
            "a copy replaced by hand by another entry, then an undone check-out",
            "an edit of a file another machine deleted or renamed, then an undone check-out"};
        if (!AFolder) roads.push_back("a replace before an undone check-out");
        // Where this file system lets a folder refuse (root may set the immutable flag, or
        // anyone may take the write bits) a run of a file's copy reaches the refused removal.
        const std::string probe = host.scratch / "refusal probe";
        std::filesystem::create_directories(probe);
        if (!AFolder && TRefusingFolder(probe).Refuses()) {
            roads.push_back("an undone check-out whose removal the system refuses");
            roads.push_back("a deletion whose removal the system refuses");
        }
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
