// One user on two machines (two caches, each with its own record of copies) over one test host.
// A holds an older version's copy while B checks in a newer one, by every road the newer version
// can reach A: the same clock, B's clock running behind, a record update lost between two runs on
// A's cache, a record A's data folder could not take. Whatever A does first (a fetch, a check-out
// without one, a check-out with the list read), A's fetch leaves the version the document lists
// now in the copy, and A's save, with or without an edit, never puts an older version over B's.
// An edit A made of the older version is kept beside the new one, and a save of it is refused.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Client/Documents/LocalCopyIndex.h"
#include "Client/Documents/LocalCopyMoves.h"
#include "Client/Records/DocumentFilesBase.h"
#include "Client/Records/RecordFolders.h"
#include "Common/Foundation/Runtime/BackgroundError.h"
#include "Common/Foundation/Runtime/Cache.h"
#include "tests/documents/LocalCopyFixtures.h"
#include "tests/foundation/SmallFileSystem.h"

namespace qz {
namespace {

using namespace test;

const std::string kFirst = "version one, as first stored\n";
const std::string kSecond = "version two, by B\n";
const std::string kThird = "version three, again by B\n";
const std::string kLine = "a line by A\n";

constexpr std::int64_t kHourMs = 3600 * 1000;

TDocumentFile* MemoOf(TDataRecord* ADoc) {
    return static_cast<TDocumentFiles*>(ADoc->Files())->Get(0);
}

// B reads the document anew, checks it out, writes ABytes into its copy and checks it in. With
// ABehind B's clock runs three hours behind: its copy's time, which the stored time takes, lies
// before anything A's machine did.
void CheckInFromB(TDocumentHost& AHost, TDataClass* AClass, const String& AID,
                  const std::string& ABytes, bool ABehind) {
    On(AHost, "b");
    Ref<TDataRecord> doc = AHost.ReadDocument(AClass, AID);
    doc->CheckOut();
    TDocumentFile* file = MemoOf(doc.get());
    file->Retrieve();
    testing::WriteBytes(StringToUtf8(file->Path()), ABytes);
    SetLocalLastWriteTime(file->Path(),
                          FileTimeToLastWriteTime(WallMs() + (ABehind ? -3 * kHourMs : 1000)));
    doc->CheckIn(-1, -1, u"");
}

// A fetches the document's current version, read-only, as a reader of it does.
std::string FetchOnA(TDocumentHost& AHost, TDataClass* AClass, const String& AID,
                     const std::string& ARecords = std::string()) {
    On(AHost, "a", ARecords);
    Ref<TDataRecord> doc = AHost.ReadDocument(AClass, AID);
    TDocumentFile* file = MemoOf(doc.get());
    file->Retrieve();
    return StringToUtf8(file->Path());
}

// B stores a memo of version one, A fetches it, and with AForcedEdit A makes its read-only copy
// writable and adds its line. Answers the document's identifier and A's copy's path.
std::pair<String, std::string> ACopyOfVersionOne(TDocumentHost& AHost, TDataClass* AClass,
                                                 bool AForcedEdit) {
    On(AHost, "b");
    const String id = StoredMemo(AHost, AClass, kFirst)->GetID();
    const std::string path = FetchOnA(AHost, AClass, id);
    if (AForcedEdit) {
        EXPECT_EQ(::chmod(path.c_str(), 0644), 0);
        testing::WriteBytes(path, kFirst + kLine);
    }
    return {id, path};
}

// B stores a memo of version one; A reads it, checks it out and fetches its copy. Answers the
// document's identifier and A's record.
std::pair<String, Ref<TDataRecord>> ACheckOutOfVersionOne(TDocumentHost& AHost,
                                                          TDataClass* AClass) {
    On(AHost, "b");
    const String id = StoredMemo(AHost, AClass, kFirst)->GetID();
    On(AHost, "a");
    Ref<TDataRecord> doc = AHost.ReadDocument(AClass, id);
    doc->CheckOut();
    MemoOf(doc.get())->Retrieve();
    return {id, doc};
}

enum class TArrival { SameClock, SaverBehind, RecordLostBetweenRuns, RecordNotWritten };
enum class TFirst { Fetch, CheckOutWithoutFetch, CheckOutWithListRead };

const char* Name(TFirst AFirst) {
    static const char* names[] = {"A fetches first", "A checks out without a fetch",
                                  "A checks out with the list read"};
    return names[static_cast<int>(AFirst)];
}

// Makes a stored memo, gives A a copy of its first version, then brings the version A must end
// up with by the road AArrival names. Answers the document's identifier and that version's
// bytes; ARecords is A's record folder.
std::pair<String, std::string> Arrive(TDocumentHost& AHost, TDataClass* AClass, TArrival AArrival,
                                      const std::string& ARecords,
                                      testing::SmallFileSystem* ASmall) {
    On(AHost, "b");
    const String id = StoredMemo(AHost, AClass, kFirst)->GetID();
    const std::string path = FetchOnA(AHost, AClass, id, ARecords);
    switch (AArrival) {
        case TArrival::SameClock:
            CheckInFromB(AHost, AClass, id, kSecond, false);
            return {id, kSecond};
        case TArrival::SaverBehind:
            CheckInFromB(AHost, AClass, id, kSecond, true);
            return {id, kSecond};
        case TArrival::RecordLostBetweenRuns: {
            // A's run 1 proves its copy of version one while, between its hash and its proof,
            // B checks in version two and A's run 2 fetches it into the same copy.
            On(AHost, "a", ARecords);
            SetLocalCopyClock([] { return (WallMs() + kHourMs) * 1000000; });
            SetLocalCopyProofHook([&](const std::string&) {
                SetLocalCopyProofHook(nullptr);
                SetLocalCopyClock(nullptr);
                CheckInFromB(AHost, AClass, id, kSecond, false);
                FetchOnA(AHost, AClass, id, ARecords);
            });
            EXPECT_EQ(LocalCopyContent(path), TLocalCopyContent::lccWritten) << "run 1's answer";
            SetLocalCopyProofHook(nullptr);
            SetLocalCopyClock(nullptr);
            EXPECT_EQ(testing::ReadBytes(path), kSecond) << "run 2 fetched version two";
            CheckInFromB(AHost, AClass, id, kThird, false);
            return {id, kThird};
        }
        case TArrival::RecordNotWritten: {
            // Version two reaches A's copy while A's data folder has no room for a record.
            CheckInFromB(AHost, AClass, id, kSecond, false);
            ASmall->LeaveRoom(0);
            FetchOnA(AHost, AClass, id, ARecords);
            ASmall->Unfill();
            EXPECT_EQ(testing::ReadBytes(path), kSecond) << "the fetch itself succeeded";
            CheckInFromB(AHost, AClass, id, kThird, false);
            return {id, kThird};
        }
    }
    return {id, std::string()};
}

// Every first step of A, with and without an edit before A's save: A's copy after A's fetch holds
// the version the document lists, and the server then holds that version, or that version with
// A's line.
void EveryFirstStep(TDocumentHost& AHost, TDataClass* AClass, TArrival AArrival,
                    const std::string& ARecords = std::string(),
                    testing::SmallFileSystem* ASmall = nullptr) {
    for (TFirst first :
         {TFirst::Fetch, TFirst::CheckOutWithoutFetch, TFirst::CheckOutWithListRead}) {
        for (bool edit : {false, true}) {
            SCOPED_TRACE(std::string(Name(first)) + (edit ? ", then edits" : ", no edit"));
            const auto [id, current] = Arrive(AHost, AClass, AArrival, ARecords, ASmall);
            On(AHost, "a", ARecords);
            Ref<TDataRecord> doc = AHost.ReadDocument(AClass, id);
            switch (first) {
                case TFirst::Fetch:
                    MemoOf(doc.get())->Retrieve();
                    doc->CheckOut();
                    break;
                case TFirst::CheckOutWithoutFetch:
                    doc->CheckOut();
                    MemoOf(doc.get())->Retrieve();
                    break;
                case TFirst::CheckOutWithListRead:
                    doc->Files();
                    doc->CheckOut();
                    MemoOf(doc.get())->Retrieve();
                    break;
            }
            const std::string path = StringToUtf8(MemoOf(doc.get())->Path());
            EXPECT_EQ(testing::ReadBytes(path), current) << "A's copy after the fetch";
            const std::string seen = testing::ReadBytes(path);
            if (edit) testing::WriteBytes(path, seen + kLine);
            EXPECT_EQ(Outcome([&] { doc->Save(); }), "") << "A's save";
            EXPECT_EQ(StoredFileContent(AHost, AClass, id), edit ? current + kLine : current)
                << "the server after A's save";
        }
    }
}

// The name a fetch gives the copy it sets aside from `path` (a ".txt" file); the Nth when
// earlier ones are there.
std::string SetAside(const std::string& path, int n = 1) {
    return path.substr(0, path.size() - 4) + " (conflicted copy" +
           (n > 1 ? " " + std::to_string(n) : std::string()) + ").txt";
}

// A fetch puts version two at the file's place and sets A's edit of version one aside.
void ExpectTheFetchSetsTheEditAside(TDataRecord* doc, const std::string& path) {
    MemoOf(doc)->Retrieve();
    EXPECT_EQ(testing::ReadBytes(path), kSecond);
    EXPECT_EQ(testing::ReadBytes(SetAside(path)), kFirst + kLine);
}

TEST(TwoMachines, ANewerVersionByTheSameClockReachesA) {
    TDocumentHost host;
    Ref<TDataClass> cls = MemoClass(host);
    EveryFirstStep(host, cls.get(), TArrival::SameClock);
}

TEST(TwoMachines, ANewerVersionSavedByAClockBehindReachesA) {
    TDocumentHost host;
    Ref<TDataClass> cls = MemoClass(host);
    EveryFirstStep(host, cls.get(), TArrival::SaverBehind);
}

TEST(TwoMachines, ARecordUpdateLostBetweenTwoRunsLeavesNoFalseEdit) {
    TDocumentHost host;
    Ref<TDataClass> cls = MemoClass(host);
    EveryFirstStep(host, cls.get(), TArrival::RecordLostBetweenRuns);
}

TEST(TwoMachines, ARecordThatCouldNotBeWrittenLeavesNoFalseEdit) {
    TDocumentHost host;
    testing::SmallFileSystem small;
    if (!small.Mounted()) GTEST_SKIP() << small.Why();
    Ref<TDataClass> cls = MemoClass(host);
    EveryFirstStep(host, cls.get(), TArrival::RecordNotWritten, small / "copies", &small);
}

// An edit A forced into its read-only copy of version one (made writable, written), with its
// record or with none (a cleaned data folder), meets B's version two: A's fetch puts version two
// in the copy's place and keeps the edit beside it, and says where in the log and in the record.
TEST(TwoMachines, AnEditOfAnOlderVersionIsSetAsideBesideTheNewOne) {
    for (bool withRecord : {true, false}) {
        SCOPED_TRACE(withRecord ? "the record says edited" : "no record");
        TDocumentHost host;
        Ref<TDataClass> cls = MemoClass(host);
        const auto [id, path] = ACopyOfVersionOne(host, cls.get(), true);
        if (!withRecord) ForgetLocalCopy(path);
        CheckInFromB(host, cls.get(), id, kSecond, true);

        host.errors.clear();
        FetchOnA(host, cls.get(), id);
        const std::string aside = SetAside(path);
        EXPECT_EQ(testing::ReadBytes(path), kSecond);
        EXPECT_EQ(testing::ReadBytes(aside), kFirst + kLine) << "A's edit, kept";
        EXPECT_NE(ModeOf(aside) & S_IWUSR, 0u) << "no clean-up by mode takes it";
        EXPECT_EQ(LocalCopyAside(path), aside) << "the record says where";
        ASSERT_EQ(host.errors.size(), 1u);
        EXPECT_NE(host.errors[0].find(aside), std::string::npos) << host.errors[0];
        EXPECT_EQ(host.errors[0].rfind("2:", 0), 0u) << host.errors[0];

        // Fetched again, the current copy stays and nothing more is set aside.
        FetchOnA(host, cls.get(), id);
        EXPECT_EQ(testing::ReadBytes(path), kSecond);
        EXPECT_FALSE(std::filesystem::exists(SetAside(path, 2)));
    }
}

// A forced an edit into its copy of version one, then checks out once B's version two is
// stored: the check-out leaves the edit where it is, and the save is refused, naming both stored
// versions; version two stays. A's fetch then sets the edit aside, and a save without an edit
// leaves version two.
TEST(TwoMachines, ASaveOfAnEditOfAnOlderVersionIsRefused) {
    TDocumentHost host;
    Ref<TDataClass> cls = MemoClass(host);
    const auto [id, path] = ACopyOfVersionOne(host, cls.get(), true);
    Ref<TDataRecord> first = host.ReadDocument(cls.get(), id);
    const String firstVersion = MemoOf(first.get())->ArchiveID();
    CheckInFromB(host, cls.get(), id, kSecond, false);

    On(host, "a");
    Ref<TDataRecord> doc = host.ReadDocument(cls.get(), id);
    doc->CheckOut();
    ASSERT_EQ(testing::ReadBytes(path), kFirst + kLine) << "the check-out keeps the edit";
    const String secondVersion = MemoOf(doc.get())->ArchiveID();
    ASSERT_NE(firstVersion, secondVersion);
    const std::string refused = Outcome([&] { doc->Save(); });
    EXPECT_NE(refused.find(StringToUtf8(firstVersion)), std::string::npos) << refused;
    EXPECT_NE(refused.find(StringToUtf8(secondVersion)), std::string::npos) << refused;
    EXPECT_EQ(StoredFileContent(host, cls.get(), id), kSecond);
    EXPECT_EQ(testing::ReadBytes(path), kFirst + kLine) << "the edit stays where it was";

    Ref<TDataRecord> again = host.ReadDocument(cls.get(), id);
    ExpectTheFetchSetsTheEditAside(again.get(), path);
    EXPECT_EQ(Outcome([&] { again->Save(); }), "");
    EXPECT_EQ(StoredFileContent(host, cls.get(), id), kSecond);
}

// A's unedited copy of version one is replaced by the check-out itself, whatever the stored
// times say: the edit A then makes starts from version two.
TEST(TwoMachines, ACheckOutReplacesTheProgramsCopyOfAnotherVersion) {
    TDocumentHost host;
    Ref<TDataClass> cls = MemoClass(host);
    const auto [id, path] = ACopyOfVersionOne(host, cls.get(), false);
    CheckInFromB(host, cls.get(), id, kSecond, true);
    On(host, "a");
    Ref<TDataRecord> doc = host.ReadDocument(cls.get(), id);
    doc->CheckOut();
    EXPECT_EQ(testing::ReadBytes(path), kSecond);
    EXPECT_NE(ModeOf(path) & S_IWUSR, 0u) << "the user's to edit";
    EXPECT_EQ(LocalCopyState(path, StringToUtf8(MemoOf(doc.get())->ArchiveID())),
              TLocalCopyState::lcsCurrent);
}

// The document's caption becomes "Renamed memo": by A on the record it works on (ADoc), or by
// another user while A's run is over, A then reading the record anew. Answers A's record.
Ref<TDataRecord> CaptionChanged(TDocumentHost& AHost, TDataClass* AClass, const String& AID,
                                Ref<TDataRecord> ADoc, bool AByA) {
    if (AByA) {
        ADoc->SetValueByName(u"TITLE", Variant(String(u"Renamed memo")));
        return ADoc;
    }
    EXPECT_TRUE(AHost.server.Records().Update(AClass->GetName(), AID, u"TITLE",
                                              Variant(String(u"Renamed memo"))));
    return AHost.ReadDocument(AClass, AID);
}

// A's edit of its copy, then the document's caption changes: by A itself on the record it works
// on, or by another user while A's run is over (A reads the record anew). The record's folder
// follows the caption, so the list sees the edit and A's save sends it; nothing is left in the
// folder of the old caption.
TEST(TwoMachines, ACaptionChangeAfterAnEditSendsTheEdit) {
    for (bool byA : {true, false}) {
        SCOPED_TRACE(byA ? "A changes the caption" : "another user changes the caption");
        TDocumentHost host;
        Ref<TDataClass> cls = MemoClass(host);
        const auto checkedOut = ACheckOutOfVersionOne(host, cls.get());
        const String id = checkedOut.first;
        Ref<TDataRecord> doc = checkedOut.second;
        const String oldFolder = doc->CacheDir();
        const std::string oldPath = StringToUtf8(MemoOf(doc.get())->Path());
        testing::WriteBytes(oldPath, kFirst + kLine);
        doc = CaptionChanged(host, cls.get(), id, doc, byA);
        ASSERT_NE(doc->CacheDir(), oldFolder) << "the folder is named by the caption";
        const std::string path = StringToUtf8(MemoOf(doc.get())->Path());
        EXPECT_EQ(testing::ReadBytes(path), kFirst + kLine) << "the edit moved with the folder";
        EXPECT_FALSE(std::filesystem::exists(StringToUtf8(oldFolder)));
        EXPECT_TRUE(doc->IsModified()) << "the question without a list sees the edit";
        EXPECT_TRUE(static_cast<TDocumentFiles*>(doc->Files())->IsChanged());
        EXPECT_EQ(Outcome([&] { doc->Save(); }), "");
        EXPECT_EQ(StoredFileContent(host, cls.get(), id), kFirst + kLine);
    }
}

// The stored content of a file of the document, read by a fresh cache.
std::string StoredContentOf(TDocumentHost& AHost, TDataClass* AClass, const String& AID,
                            const String& AName) {
    static int caches = 0;
    const String saved = AHost.cacheRoot;
    AHost.UseCache("stored-file-" + std::to_string(++caches));
    Ref<TDataRecord> stored = AHost.ReadDocument(AClass, AID);
    TDocumentFile* file = static_cast<TDocumentFiles*>(stored->Files())->Find(AName, true, false);
    std::string bytes = "(no file " + StringToUtf8(AName) + ")";
    if (file) {
        file->Retrieve();
        bytes = testing::ReadBytes(StringToUtf8(file->Path()));
    }
    AHost.cacheRoot = saved;
    Environment().SetCacheRootDir(saved);
    return bytes;
}

// B stores a document of two files; A checks it out and fetches "memo.txt" alone ("other.txt"
// is never fetched on A). A's user keeps a file of their own at "other.txt" in the folder the
// record's new caption names (made by hand, or left by an earlier program). The caption changes,
// by A on the record it works on or by another user while A's run is over: the record's folder
// follows it, and since nothing of the program's came to that place, the user's file is set aside
// there and the user told where. The question without a list sees nothing to send, A's save sends
// nothing of it, and A's fetch brings the stored "other.txt" to its place beside it.
TEST(TwoMachines, AUsersFileAtAPlaceOfTheNewCaptionsFolderIsSetAsideNotTakenForTheCopy) {
    const std::string kOther = "the other file, as stored\n";
    const std::string kUsers = "the user's own, under the same name\n";
    for (bool byA : {true, false}) {
        SCOPED_TRACE(byA ? "A changes the caption" : "another user changes the caption");
        TDocumentHost host;
        Ref<TDataClass> cls = MemoClass(host);
        On(host, "b");
        Ref<TDataRecord> made = host.NewDocument(cls.get(), u"Two files");
        auto* madeFiles = static_cast<TDocumentFiles*>(made->Files());
        madeFiles->Add(u"memo.txt", host.Source("memo.txt", kFirst));
        madeFiles->Add(u"other.txt", host.Source("other.txt", kOther));
        ASSERT_EQ(Outcome([&] { made->Save(); }), "");
        const String id = made->GetID();
        On(host, "a");
        Ref<TDataRecord> doc = host.ReadDocument(cls.get(), id);
        doc->CheckOut();
        static_cast<TDocumentFiles*>(doc->Files())->Find(u"memo.txt", false, false)->Retrieve();
        String old = doc->CacheDir();
        old.pop_back();
        const std::string next =
            StringToUtf8(LocalFolderOf(old) + u"/" + RecordFolderName(u"Renamed memo", id));
        std::filesystem::create_directories(next);
        const std::string other = next + "/other.txt";
        const std::string aside = next + "/other (conflicted copy).txt";
        testing::WriteBytes(other, kUsers);
        host.errors.clear();
        doc = CaptionChanged(host, cls.get(), id, doc, byA);
        ASSERT_EQ(StringToUtf8(doc->CacheDir()), next + "/") << "the folder follows the caption";
        EXPECT_EQ(testing::ReadBytes(next + "/memo.txt"), kFirst) << "the copy moved";
        EXPECT_FALSE(std::filesystem::exists(other)) << "nothing is taken for the copy";
        EXPECT_EQ(testing::ReadBytes(aside), kUsers) << "the user's file, set aside";
        EXPECT_TRUE(Told(host, aside)) << "the user is told where the file was kept";
        if (!byA) {
            EXPECT_FALSE(host.ReadDocument(cls.get(), id)->IsModified())
                << "what was set aside holds nothing to send";
        }
        EXPECT_EQ(Outcome([&] { doc->Save(); }), "");
        EXPECT_EQ(StoredContentOf(host, cls.get(), id, u"other.txt"), kOther)
            << "the user's file is never sent";
        EXPECT_FALSE(host.ReadDocument(cls.get(), id)->IsModified());
        static_cast<TDocumentFiles*>(doc->Files())->Find(u"other.txt", false, false)->Retrieve();
        EXPECT_EQ(testing::ReadBytes(other), kOther) << "the fetch brings the stored file";
        EXPECT_EQ(testing::ReadBytes(aside), kUsers) << "beside what was set aside";
    }
}

// A stored document holding the folder "docs" with "docs/memo.txt" of ABytes.
String StoredFolderMemo(TDocumentHost& AHost, TDataClass* AClass, const std::string& ABytes) {
    Ref<TDataRecord> doc = AHost.NewDocument(AClass, u"Folder memo");
    auto* files = static_cast<TDocumentFiles*>(doc->Files());
    TDocumentFile* folder = files->InternalAdd(u"docs", String(), true);
    CreateLocalFolders(folder->Path());
    folder->Files()->Add(u"memo.txt", AHost.Source("memo.txt", ABytes));
    doc->Save();
    return doc->GetID();
}

// B checks the document out, writes version two into "docs/memo.txt" and checks it in.
void BChecksInDocsMemo(TDocumentHost& AHost, TDataClass* AClass, const String& AID) {
    On(AHost, "b");
    Ref<TDataRecord> onB = AHost.ReadDocument(AClass, AID);
    onB->CheckOut();
    TDocumentFile* theirs =
        static_cast<TDocumentFiles*>(onB->Files())->Find(u"docs/memo.txt", true, false);
    ASSERT_NE(theirs, nullptr);
    theirs->Retrieve();
    testing::WriteBytes(StringToUtf8(theirs->Path()), kSecond);
    onB->CheckIn(-1, -1, u"");
}

// A fetches "docs/memo.txt" of the stored document AID and forces an edit into its read-only
// copy; B then checks in version two of it. Answers A's copy's path and the version A fetched;
// the process is left on A's machine.
std::pair<std::string, String> AEditsDocsMemoWhileBChecksIn(TDocumentHost& AHost,
                                                            TDataClass* AClass, const String& AID) {
    On(AHost, "a");
    Ref<TDataRecord> first = AHost.ReadDocument(AClass, AID);
    TDocumentFile* copy =
        static_cast<TDocumentFiles*>(first->Files())->Find(u"docs/memo.txt", true, false);
    EXPECT_NE(copy, nullptr);
    if (!copy) return {};
    copy->Retrieve();
    const String firstVersion = copy->ArchiveID();
    const std::string path = StringToUtf8(copy->Path());
    EXPECT_EQ(::chmod(path.c_str(), 0644), 0);
    testing::WriteBytes(path, kFirst + kLine);

    BChecksInDocsMemo(AHost, AClass, AID);
    On(AHost, "a");
    return {path, firstVersion};
}

// A fetched "docs/memo.txt" of version one and edited it; B then checked in version two. A
// renames the folder before its save: the records of the copies in it moved with the folder, so
// the edit is still known as one of version one and the save is refused, naming both versions;
// version two stays.
TEST(TwoMachines, ARenamedDocumentFolderKeepsAnEditOfAnOlderVersionFromBeingSent) {
    TDocumentHost host;
    Ref<TDataClass> cls = MemoClass(host);
    On(host, "b");
    const String id = StoredFolderMemo(host, cls.get(), kFirst);
    const auto [path, firstVersion] = AEditsDocsMemoWhileBChecksIn(host, cls.get(), id);
    ASSERT_FALSE(path.empty());
    Ref<TDataRecord> doc = host.ReadDocument(cls.get(), id);
    doc->CheckOut();
    auto* files = static_cast<TDocumentFiles*>(doc->Files());
    files->Find(u"docs", false, false)->SetName(u"papers");
    TDocumentFile* moved = files->Find(u"papers/memo.txt", true, false);
    ASSERT_NE(moved, nullptr);
    const std::string movedPath = StringToUtf8(moved->Path());
    ASSERT_EQ(testing::ReadBytes(movedPath), kFirst + kLine) << "the copy moved with the folder";
    EXPECT_EQ(LocalCopyState(movedPath, StringToUtf8(moved->ArchiveID())),
              TLocalCopyState::lcsEditedOlder);
    const String secondVersion = moved->ArchiveID();
    ASSERT_NE(firstVersion, secondVersion);
    const std::string refused = Outcome([&] { doc->Save(); });
    EXPECT_NE(refused.find(StringToUtf8(firstVersion)), std::string::npos) << refused;
    EXPECT_NE(refused.find(StringToUtf8(secondVersion)), std::string::npos) << refused;
    EXPECT_EQ(StoredContentOf(host, cls.get(), id, u"docs/memo.txt"), kSecond);
    EXPECT_EQ(testing::ReadBytes(movedPath), kFirst + kLine) << "the edit stays where it was";
}

// On a file system of one-second times, an edit of the same size lands in the second the copy
// was recorded while the question hashes it (the clock, read as the question begins, stands in
// for a slow hash whose end the old rule read): the answer after is "edited". Rounds that
// straddle a second are passed over; at least one must not.
TEST(TwoMachines, AnEditDuringTheHashOnAFileSystemOfOneSecondTimesIsAnEdit) {
    testing::ScratchFolder scratch;
    TMountedFolder mounted(scratch / "ext4", scratch / "ext4.img",
                           TMountedFolder::TKind::Ext4OneSecond);
    if (!mounted.Mounted()) GTEST_SKIP() << mounted.Reason();
    SetLocalCopyIndexFolder(Utf8ToString(scratch / "copies") + u"/");
    int within = 0;
    for (int round = 0; round < 40 && within < 3; ++round) {
        const std::string path = scratch / ("ext4/copy" + std::to_string(round));
        testing::WriteBytes(path, "stored!");
        RecordLocalCopy(path, *LocalContentHash(path));
        struct stat recorded {};
        ::lstat(path.c_str(), &recorded);
        bool edited = false;
        SetLocalCopyClock([&] {
            if (!edited) {
                edited = true;
                testing::WriteBytes(path, "edited!");
                SetMtime(path, recorded.st_mtim);
            }
            // The hash of 2.4 GB took its time.
            return (WallMs() + 2400) * 1000000;
        });
        const TLocalCopyContent first = LocalCopyContent(path);
        SetLocalCopyClock(nullptr);
        struct stat after {};
        ::lstat(path.c_str(), &after);
        if (after.st_ctim.tv_sec != recorded.st_ctim.tv_sec) continue;
        ++within;
        EXPECT_EQ(first, TLocalCopyContent::lccEdited);
        EXPECT_EQ(LocalCopyContent(path), TLocalCopyContent::lccEdited) << "asked again";
    }
    SetLocalCopyIndexFolder(String());
    EXPECT_GT(within, 0) << "no round fell within one second";
}

// A forced an edit into its copy of version one; B checks in version two; A checks out, the save
// is refused, and A's fetch sets the edit aside as the message asks; A puts a file of its own
// beside the copies. Giving the check-out up, or deleting the document, takes the program's
// copies only: the copy set aside and named to the user, and the user's own file, stay as they
// were.
TEST(TwoMachines, GivingUpTheDocumentKeepsTheSetAsideCopyAndAUsersFile) {
    enum class TGiveUp { UndoCheckOut, UndoCheckOutOfARecordReadAnew, DeleteTheDocument };
    const struct {
        const char* what;
        TGiveUp road;
    } rows[] = {
        {"an undone check-out", TGiveUp::UndoCheckOut},
        {"an undone check-out of a record read anew", TGiveUp::UndoCheckOutOfARecordReadAnew},
        {"the document deleted", TGiveUp::DeleteTheDocument},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        TDocumentHost host;
        Ref<TDataClass> cls = MemoClass(host);
        const auto [id, path] = ACopyOfVersionOne(host, cls.get(), true);
        CheckInFromB(host, cls.get(), id, kSecond, false);

        On(host, "a");
        Ref<TDataRecord> doc = host.ReadDocument(cls.get(), id);
        doc->CheckOut();
        ASSERT_NE(Outcome([&] { doc->Save(); }), "") << "an edit of version one is refused";
        MemoOf(doc.get())->Retrieve();
        const std::string aside = SetAside(path);
        ASSERT_EQ(testing::ReadBytes(aside), kFirst + kLine);
        const std::string users = path.substr(0, path.rfind('/')) + "/notes.txt";
        testing::WriteBytes(users, "the user's own notes");
        ASSERT_EQ(testing::ReadBytes(path), kSecond);

        switch (row.road) {
            case TGiveUp::UndoCheckOut:
                doc->UndoCheckOut();
                break;
            case TGiveUp::UndoCheckOutOfARecordReadAnew:
                host.ReadDocument(cls.get(), id)->UndoCheckOut();
                break;
            case TGiveUp::DeleteTheDocument:
                doc->Delete();
                break;
        }
        EXPECT_FALSE(std::filesystem::exists(path)) << "the program's copy is given up";
        EXPECT_FALSE(RecordedLocalCopy(path));
        EXPECT_EQ(testing::ReadBytes(aside), kFirst + kLine) << "the copy set aside stays";
        EXPECT_EQ(testing::ReadBytes(users), "the user's own notes") << "the user's file stays";
        if (row.road != TGiveUp::DeleteTheDocument) {
            EXPECT_EQ(StoredFileContent(host, cls.get(), id), kSecond);
        }
    }
}

// A's copy of version one, edited or not, while B checks in version two; at A's next login A's
// cache folder is away (unmounted, renamed), and comes back. The records of A's copies outlive
// the login's prune: A's check-out replaces the unedited copy by version two, and A's save of
// the edit is refused, naming the fetch; version two stays.
TEST(TwoMachines, TheCacheFolderAwayAtTheLoginsPruneLeavesEveryCopyItsVersion) {
    for (bool realLogin : {false, true}) {
        for (bool edited : {false, true}) {
            SCOPED_TRACE(std::string(realLogin ? "a second login" : "the prune itself") +
                         (edited ? ", A's copy edited" : ", A's copy unedited"));
            TDocumentHost host;
            Ref<TDataClass> cls = MemoClass(host);
            const auto [id, path] = ACopyOfVersionOne(host, cls.get(), edited);
            CheckInFromB(host, cls.get(), id, kSecond, false);

            On(host, "a");
            const std::string cache = host.scratch / "cache-a";
            const std::string away = host.scratch / "cache-a-away";
            ASSERT_EQ(std::rename(cache.c_str(), away.c_str()), 0);
            if (realLogin) {
                TSession second(
                    [] { return Ref<ISession>(Make<TClientSession>(FastConnection())); }, nullptr);
                ASSERT_TRUE(second.Login(u"127.0.0.1:" + Ascii(std::to_string(host.server.Port())),
                                         u"demo", u"demo", kApplicationCommand));
                second.Logout();
                On(host, "a");
            } else {
                PruneJudgedRecords();
            }
            ASSERT_EQ(std::rename(away.c_str(), cache.c_str()), 0);
            EXPECT_TRUE(RecordedLocalCopy(path)) << "the record outlived the prune";

            Ref<TDataRecord> doc = host.ReadDocument(cls.get(), id);
            doc->CheckOut();
            const std::string outcome = Outcome([&] { doc->Save(); });
            if (edited) {
                EXPECT_NE(outcome.find("fetch the file"), std::string::npos) << outcome;
                EXPECT_EQ(testing::ReadBytes(path), kFirst + kLine) << "the edit stays";
            } else {
                EXPECT_EQ(outcome, "");
                EXPECT_EQ(testing::ReadBytes(path), kSecond) << "the check-out replaced it";
            }
            EXPECT_EQ(StoredFileContent(host, cls.get(), id), kSecond);
        }
    }
}

// A checks the document out and edits its copy of version one; the same user's other machine B
// saves version two into the check-out. A's record of its copy is lost (a cleaned data folder):
// its base cannot be told, and the listed version moved on since the check-out, so A's save is
// refused, naming the fetch, and version two stays. A's fetch keeps the edit beside it.
TEST(TwoMachines, ACopyWhoseVersionCannotBeToldIsNotSentOverAVersionThatMovedOn) {
    TDocumentHost host;
    Ref<TDataClass> cls = MemoClass(host);
    const auto checkedOut = ACheckOutOfVersionOne(host, cls.get());
    const String id = checkedOut.first;
    Ref<TDataRecord> doc = checkedOut.second;
    const std::string path = StringToUtf8(MemoOf(doc.get())->Path());
    testing::WriteBytes(path, kFirst + kLine);

    On(host, "b");
    Ref<TDataRecord> onB = host.ReadDocument(cls.get(), id);
    ASSERT_TRUE(onB->IsCheckedOutByMe());
    TDocumentFile* file = MemoOf(onB.get());
    file->Retrieve();
    testing::WriteBytes(StringToUtf8(file->Path()), kSecond);
    onB->Save();
    ASSERT_EQ(StoredFileContent(host, cls.get(), id), kSecond);

    On(host, "a");
    ForgetLocalCopy(path);
    Ref<TDataRecord> again = host.ReadDocument(cls.get(), id);
    ASSERT_TRUE(again->Files()->IsChanged()) << "cannot tell counts as edited";
    const std::string refused = Outcome([&] { again->Save(); });
    EXPECT_NE(refused.find("fetch the file"), std::string::npos) << refused;
    EXPECT_EQ(StoredFileContent(host, cls.get(), id), kSecond);
    EXPECT_EQ(testing::ReadBytes(path), kFirst + kLine) << "the edit stays where it was";
    ExpectTheFetchSetsTheEditAside(again.get(), path);
}

// A checked the document out and edited its copy under an older program, whose record names no
// version. The record's content is the listed version's bytes, so A's first fetch after the
// upgrade takes the edit as one of that version: it stays in place, nothing is set aside, and
// A's save sends it.
TEST(TwoMachines, AnEditUnderARecordNamingNoVersionOfTheListedBytesStaysInPlace) {
    TDocumentHost host;
    Ref<TDataClass> cls = MemoClass(host);
    On(host, "a");
    const String id = StoredMemo(host, cls.get(), kFirst)->GetID();
    Ref<TDataRecord> doc = host.ReadDocument(cls.get(), id);
    doc->CheckOut();
    MemoOf(doc.get())->Retrieve();
    const std::string path = StringToUtf8(MemoOf(doc.get())->Path());
    std::optional<TContentHash> older = RecordedLocalCopy(path);
    ASSERT_TRUE(older);
    older->version.clear();
    ASSERT_TRUE(RecordLocalCopy(path, *older)) << "as the older program recorded it";
    testing::WriteBytes(path, kFirst + kLine);

    host.errors.clear();
    Ref<TDataRecord> again = host.ReadDocument(cls.get(), id);
    MemoOf(again.get())->Retrieve();
    EXPECT_EQ(testing::ReadBytes(path), kFirst + kLine) << "the edit stays in place";
    EXPECT_FALSE(std::filesystem::exists(SetAside(path)));
    EXPECT_TRUE(host.errors.empty());
    EXPECT_EQ(LocalCopyState(path, StringToUtf8(MemoOf(again.get())->ArchiveID())),
              TLocalCopyState::lcsEditedCurrent);
    EXPECT_EQ(Outcome([&] { again->Save(); }), "");
    EXPECT_EQ(StoredFileContent(host, cls.get(), id), kFirst + kLine);
}

// A's edit of version one must be set aside where its name leaves no room, or where the plain
// set-aside name is another file's place: the name is numbered past every file of the document
// (whose copy may not be there yet), and shortened, on a character's boundary, to the file
// system's limit, keeping the suffix and the extension. A's edit is kept, every file of the
// document keeps its own content, and a second conflict is numbered on.
TEST(TwoMachines, AnEditIsSetAsideUnderANameThatFitsAndIsNoOtherFilesPlace) {
    const std::string long250 = std::string(246, 'm') + ".txt";
    std::string accented;
    while (accented.size() < 246) accented += "\xC3\xA9";  // "é", two bytes
    accented += ".txt";
    const struct {
        const char* what;
        std::string name;
        std::string other;          // another file of the document, stored with B's version
        std::string first, second;  // the names the first and second edits are set aside as
    } rows[] = {
        {"the plain name is another file's place", "memo.txt", "memo (conflicted copy).txt",
         "memo (conflicted copy 2).txt", "memo (conflicted copy 3).txt"},
        {"a name of 250 bytes", long250, "", std::string(255 - 22, 'm') + " (conflicted copy).txt",
         std::string(255 - 24, 'm') + " (conflicted copy 2).txt"},
        {"a name of 250 bytes of two-byte characters", accented, "",
         accented.substr(0, 232) + " (conflicted copy).txt",
         accented.substr(0, 230) + " (conflicted copy 2).txt"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        TDocumentHost host;
        Ref<TDataClass> cls = MemoClass(host);
        On(host, "b");
        Ref<TDataRecord> made = host.NewDocument(cls.get(), u"Memo");
        auto* files = static_cast<TDocumentFiles*>(made->Files());
        files->Add(Utf8ToString(row.name), host.Source("first.txt", kFirst));
        if (!row.other.empty())
            files->Add(Utf8ToString(row.other), host.Source("other.txt", "the other file"));
        made->Save();
        const String id = made->GetID();
        ASSERT_EQ(StringToUtf8(MemoOf(made.get())->GetName()), row.name);
        // A fetches the memo alone, and forces an edit into it; B checks in version two.
        const std::string path = FetchOnA(host, cls.get(), id);
        const std::string folder = path.substr(0, path.rfind('/') + 1);
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round == 0 ? "the first conflict" : "the second conflict");
            const std::string edit = "A's edit " + std::to_string(round);
            ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
            testing::WriteBytes(path, edit);
            CheckInFromB(host, cls.get(), id, kSecond + std::to_string(round), false);
            host.errors.clear();
            EXPECT_EQ(Outcome([&] { FetchOnA(host, cls.get(), id); }), "");
            const std::string aside = folder + (round == 0 ? row.first : row.second);
            EXPECT_EQ(testing::ReadBytes(aside), edit) << "A's edit, kept";
            EXPECT_EQ(testing::ReadBytes(path), kSecond + std::to_string(round));
            EXPECT_EQ(LocalCopyAside(path), aside);
            ASSERT_EQ(host.errors.size(), 1u);
            EXPECT_NE(host.errors[0].find(aside), std::string::npos) << host.errors[0];
        }
        if (!row.other.empty()) {
            // The other file's own copy, fetched after, holds its own content.
            On(host, "a");
            Ref<TDataRecord> read = host.ReadDocument(cls.get(), id);
            TDocumentFile* other = static_cast<TDocumentFiles*>(read->Files())->Get(1);
            ASSERT_EQ(StringToUtf8(other->GetName()), row.other);
            other->Retrieve();
            EXPECT_EQ(testing::ReadBytes(StringToUtf8(other->Path())), "the other file");
            EXPECT_EQ(testing::ReadBytes(folder + row.first), "A's edit 0");
        }
    }
}

// A fetched "docs/memo.txt" of version one and forced an edit into it; B checked in version two,
// and A's fetch set the edit aside beside it; A keeps notes of its own in the folder. A deleting
// the folder, or reverting to a version without it, gives up only the program's copy: the copy
// set aside and named to A, and A's notes, stay in the folder's directory, and A is told.
TEST(TwoMachines, DeletingAFolderKeepsTheSetAsideCopyAndAUsersFile) {
    for (bool revert : {false, true}) {
        SCOPED_TRACE(revert ? "a revert to a version without the folder" : "the folder deleted");
        TDocumentHost host;
        Ref<TDataClass> cls = MemoClass(host);
        On(host, "b");
        Ref<TDataRecord> made = StoredMemo(host, cls.get(), kFirst);
        made->CheckOut();
        TDocumentFile* folder =
            static_cast<TDocumentFiles*>(made->Files())->InternalAdd(u"docs", String(), true);
        CreateLocalFolders(folder->Path());
        folder->Files()->Add(u"memo.txt", host.Source("memo.txt", kFirst));
        made->CheckIn(-1, -1, u"with docs");
        const String id = made->GetID();
        const std::string path = AEditsDocsMemoWhileBChecksIn(host, cls.get(), id).first;
        ASSERT_FALSE(path.empty());
        Ref<TDataRecord> doc = host.ReadDocument(cls.get(), id);
        doc->CheckOut();
        auto* files = static_cast<TDocumentFiles*>(doc->Files());
        files->Find(u"docs/memo.txt", true, false)->Retrieve();
        const std::string dir = path.substr(0, path.rfind('/'));
        const std::string aside = dir + "/memo (conflicted copy).txt";
        ASSERT_EQ(testing::ReadBytes(aside), kFirst + kLine);
        ASSERT_EQ(testing::ReadBytes(path), kSecond);
        testing::WriteBytes(dir + "/notes.txt", "A's own notes");
        host.errors.clear();
        if (revert) {
            doc->Versions()->Get(0)->RevertToThisVersion();
        } else {
            files->Find(u"docs", false, false)->Delete();
            doc->Save();
        }
        EXPECT_EQ(files->Find(u"docs", false, false), nullptr);
        EXPECT_FALSE(std::filesystem::exists(path)) << "the program's copy is given up";
        EXPECT_EQ(testing::ReadBytes(aside), kFirst + kLine) << "the copy set aside stays";
        EXPECT_EQ(testing::ReadBytes(dir + "/notes.txt"), "A's own notes");
        bool told = false;
        for (const std::string& error : host.errors)
            told = told || error.find("memo (conflicted copy).txt") != std::string::npos;
        EXPECT_TRUE(told) << "A is told what was kept";
        EXPECT_EQ(StoredContentOf(host, cls.get(), id, u"docs/memo.txt"),
                  "(no file docs/memo.txt)");
    }
}

// B stores a document whose caption is longer than a folder name may be; A reads it, checks it
// out, edits and saves; B fetches A's edit. Every step answers without raising: the folder name
// keeps as much of the caption as fits, and the identifier.
TEST(TwoMachines, ACaptionTooLongForAFolderNameStillCarriesItsFiles) {
    std::string caption;
    while (caption.size() < 300) caption += "\xE2\x82\xAC";  // "€", three bytes
    TDocumentHost host;
    Ref<TDataClass> cls = MemoClass(host);
    On(host, "b");
    Ref<TDataRecord> made = host.NewDocument(cls.get(), Utf8ToString(caption));
    static_cast<TDocumentFiles*>(made->Files())->Add(u"memo.txt", host.Source("memo.txt", kFirst));
    EXPECT_EQ(Outcome([&] { made->Save(); }), "");
    const String id = made->GetID();
    On(host, "a");
    Ref<TDataRecord> doc = host.ReadDocument(cls.get(), id);
    EXPECT_EQ(Outcome([&] { doc->CheckOut(); }), "");
    EXPECT_TRUE(doc->IsCheckedOutByMe());
    TDocumentFile* memo = MemoOf(doc.get());
    EXPECT_EQ(Outcome([&] { memo->Retrieve(); }), "");
    EditLocalCopy(memo, kFirst + kLine);
    EXPECT_EQ(Outcome([&] { EXPECT_TRUE(host.ReadDocument(cls.get(), id)->IsModified()); }), "");
    EXPECT_EQ(Outcome([&] { doc->CheckIn(-1, -1, u""); }), "");
    On(host, "b");
    EXPECT_EQ(FetchOnA(host, cls.get(), id).empty(), false);
    EXPECT_EQ(StoredFileContent(host, cls.get(), id), kFirst + kLine);
}

// A checked out and edited its copy; A's run was killed while the record's folder followed a new
// caption, after the folder moved and before the records of its copies did. B then checks in
// version two. A's next start finishes the move: the edit is still known as one of version one,
// so A's save after a new check-out is refused, naming both versions, and version two stays.
TEST(TwoMachines, AnEditWhoseFolderMoveWasCutByAKillIsNotSentOverANewerVersion) {
    TDocumentHost host;
    Ref<TDataClass> cls = MemoClass(host);
    auto [id, doc] = ACheckOutOfVersionOne(host, cls.get());
    TDocumentFile* memo = MemoOf(doc.get());
    const String firstVersion = memo->ArchiveID();
    EditLocalCopy(memo, kFirst + kLine);
    const std::optional<int> status = RunInAChild([&] {
        // Killed once the folder is renamed, before the first record follows.
        SetLocalStepHook([](const char* AStep) {
            static bool renamed = false;
            if (renamed) ::kill(::getpid(), SIGKILL);
            renamed = std::string(AStep) == "rename";
        });
        doc->SetValueByName(u"TITLE", Variant(String(u"Renamed")));
        doc->CacheDir();
    });
    ASSERT_TRUE(status.has_value());
    ASSERT_TRUE(WIFSIGNALED(*status));

    CheckInFromB(host, cls.get(), id, kSecond, false);
    On(host, "a");
    PruneJudgedRecords();  // the next start's
    // A reads the record anew (its folder follows the stored caption back) and checks it out.
    Ref<TDataRecord> read = host.ReadDocument(cls.get(), id);
    read->CheckOut();
    TDocumentFile* file = MemoOf(read.get());
    const std::string path = StringToUtf8(file->Path());
    ASSERT_EQ(testing::ReadBytes(path), kFirst + kLine);
    EXPECT_EQ(LocalCopyState(path, StringToUtf8(file->ArchiveID())),
              TLocalCopyState::lcsEditedOlder);
    const std::string refused = Outcome([&] { read->Save(); });
    EXPECT_NE(refused.find(StringToUtf8(firstVersion)), std::string::npos) << refused;
    EXPECT_EQ(StoredFileContent(host, cls.get(), id), kSecond);
}

// A checked the document out and edited "docs/memo.txt"; A renamed the folder, and A's run
// ended before the save (the record given up, or the run killed). B then checks in version two.
// The folder is back where the stored name puts it, so A's next check-out finds the edit where
// the document looks, known as one of version one: A's save is refused, naming both versions,
// and version two stays.
TEST(TwoMachines, AnEditInAFolderWhoseRenameWasNeverSavedIsNotLost) {
    for (bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "A's run killed before the save" : "A's record given up");
        TDocumentHost host;
        Ref<TDataClass> cls = MemoClass(host);
        On(host, "b");
        const String id = StoredFolderMemo(host, cls.get(), kFirst);
        On(host, "a");
        String firstVersion;
        {
            Ref<TDataRecord> doc = host.ReadDocument(cls.get(), id);
            doc->CheckOut();
            TDocumentFile* memo =
                static_cast<TDocumentFiles*>(doc->Files())->Find(u"docs/memo.txt", true, false);
            memo->Retrieve();
            firstVersion = memo->ArchiveID();
            EditLocalCopy(memo, kFirst + kLine);
            TDocumentFile* folder =
                static_cast<TDocumentFiles*>(doc->Files())->Find(u"docs", false, false);
            if (killed) {
                ASSERT_TRUE(RunKilledRightAfter([&] { folder->SetName(u"papers"); }));
            } else {
                folder->SetName(u"papers");
            }
        }
        host.lists.clear();
        BChecksInDocsMemo(host, cls.get(), id);
        On(host, "a");
        PruneJudgedRecords();  // the next start's
        Ref<TDataRecord> read = host.ReadDocument(cls.get(), id);
        read->CheckOut();
        TDocumentFile* memo =
            static_cast<TDocumentFiles*>(read->Files())->Find(u"docs/memo.txt", true, false);
        ASSERT_NE(memo, nullptr);
        const std::string path = StringToUtf8(memo->Path());
        ASSERT_EQ(testing::ReadBytes(path), kFirst + kLine) << "the edit, where the document looks";
        EXPECT_EQ(LocalCopyState(path, StringToUtf8(memo->ArchiveID())),
                  TLocalCopyState::lcsEditedOlder);
        const std::string refused = Outcome([&] { read->Save(); });
        EXPECT_NE(refused.find(StringToUtf8(firstVersion)), std::string::npos) << refused;
        EXPECT_EQ(StoredContentOf(host, cls.get(), id, u"docs/memo.txt"), kSecond);
    }
}

// A's run was killed after renaming the folder "docs" of its check-out to "papers", unsaved, with
// an edit of "docs/memo.txt" in it; A's cache was away (unmounted) at the next login, so the login
// could not move the folder back, and it is back within the same run. The next read of the
// document's list moves it back where the stored name puts it: the list finds the edit, and A's
// save sends it.
TEST(TwoMachines, AnUnsavedRenameWhoseFolderCameBackWithinTheRunGoesBackAtTheNextRead) {
    TDocumentHost host;
    Ref<TDataClass> cls = MemoClass(host);
    On(host, "b");
    const String id = StoredFolderMemo(host, cls.get(), kFirst);
    On(host, "a");
    {
        Ref<TDataRecord> doc = host.ReadDocument(cls.get(), id);
        doc->CheckOut();
        TDocumentFile* memo =
            static_cast<TDocumentFiles*>(doc->Files())->Find(u"docs/memo.txt", true, false);
        memo->Retrieve();
        EditLocalCopy(memo, kFirst + kLine);
        TDocumentFile* folder =
            static_cast<TDocumentFiles*>(doc->Files())->Find(u"docs", false, false);
        ASSERT_TRUE(RunKilledRightAfter([&] { folder->SetName(u"papers"); }));
    }
    host.lists.clear();
    const std::filesystem::path cache = host.scratch / "cache-a";
    const std::filesystem::path away = host.scratch / "cache-a away";
    std::filesystem::rename(cache, away);
    std::filesystem::create_directory(cache);  // the empty mount point
    PruneJudgedRecords();                      // the login's, while the cache is away
    std::filesystem::remove(cache);
    std::filesystem::rename(away, cache);

    Ref<TDataRecord> read = host.ReadDocument(cls.get(), id);
    TDocumentFile* memo =
        static_cast<TDocumentFiles*>(read->Files())->Find(u"docs/memo.txt", true, false);
    ASSERT_NE(memo, nullptr);
    EXPECT_EQ(testing::ReadBytes(StringToUtf8(memo->Path())), kFirst + kLine)
        << "the edit, where the document looks";
    EXPECT_EQ(Outcome([&] { read->CheckIn(-1, -1, u""); }), "");
    EXPECT_EQ(StoredContentOf(host, cls.get(), id, u"docs/memo.txt"), kFirst + kLine);
}

// A's copy of version one lies in its record's folder, which A's user deletes by hand while B
// checks in version two. A's next login's prune forgets the records of the copies that went with
// it, and A's fetch then brings version two into a folder the program makes anew.
TEST(TwoMachines, TheLoginForgetsTheRecordsOfAFolderDeletedByHand) {
    TDocumentHost host;
    Ref<TDataClass> cls = MemoClass(host);
    const auto [id, path] = ACopyOfVersionOne(host, cls.get(), false);
    CheckInFromB(host, cls.get(), id, kSecond, false);
    On(host, "a");
    ASSERT_TRUE(RecordedLocalCopy(path));
    const std::string folder = path.substr(0, path.rfind('/'));
    SetLocalReadOnly(Utf8ToString(folder), false);
    std::filesystem::remove_all(folder);
    PruneJudgedRecords();  // the next login's, on A's cache
    EXPECT_FALSE(RecordedLocalCopy(path)) << "the login's prune forgot it";
    EXPECT_EQ(testing::ReadBytes(FetchOnA(host, cls.get(), id)), kSecond);
}

// A's copy of version one holds A's line and the program cannot tell its version: its record
// went (a kill inside a fetch between the record's removal and the rename leaves the old content
// without one; a cleaned data folder), or names no version (an older program's record of other
// bytes). B's version two is stored before the user's check-out: A's own check-out after it, or
// the same user's check-out on machine B. Whatever the check-out, A's save and A's check-in are
// refused, naming the fetch: version two stays, the copy stays where it was, and a check-in
// leaves the document checked out. A's fetch then keeps the copy beside version two.
TEST(TwoMachines, ACopyWhoseVersionCannotBeToldIsNeverSentOverAStoredVersion) {
    enum class TLost { RecordGone, RecordNamingNoVersion };
    enum class TCheckOut { ByAAfterB, ByTheSameUserOnB };
    enum class TSend { Save, CheckIn };
    const struct {
        const char* what;
        TLost lost;
        TCheckOut checkOut;
        TSend send;
    } rows[] = {
        {"record gone, A's check-out after B's version, a save", TLost::RecordGone,
         TCheckOut::ByAAfterB, TSend::Save},
        {"record gone, A's check-out after B's version, a check-in", TLost::RecordGone,
         TCheckOut::ByAAfterB, TSend::CheckIn},
        {"record gone, the user's check-out on B, a save", TLost::RecordGone,
         TCheckOut::ByTheSameUserOnB, TSend::Save},
        {"record gone, the user's check-out on B, a check-in", TLost::RecordGone,
         TCheckOut::ByTheSameUserOnB, TSend::CheckIn},
        {"record naming no version, A's check-out after B's version, a save",
         TLost::RecordNamingNoVersion, TCheckOut::ByAAfterB, TSend::Save},
        {"record naming no version, the user's check-out on B, a check-in",
         TLost::RecordNamingNoVersion, TCheckOut::ByTheSameUserOnB, TSend::CheckIn},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        TDocumentHost host;
        Ref<TDataClass> cls = MemoClass(host);
        const auto [id, path] = ACopyOfVersionOne(host, cls.get(), true);
        if (row.lost == TLost::RecordGone) {
            ASSERT_TRUE(ForgetLocalCopy(path));
        } else {
            std::optional<TContentHash> older = RecordedLocalCopy(path);
            ASSERT_TRUE(older);
            older->version.clear();
            ASSERT_TRUE(RecordLocalCopy(path, *older));
        }
        CheckInFromB(host, cls.get(), id, kSecond, false);
        if (row.checkOut == TCheckOut::ByTheSameUserOnB) {
            On(host, "b");
            host.ReadDocument(cls.get(), id)->CheckOut();
        }
        On(host, "a");
        Ref<TDataRecord> doc = host.ReadDocument(cls.get(), id);
        if (row.checkOut == TCheckOut::ByAAfterB) doc->CheckOut();
        ASSERT_TRUE(doc->IsCheckedOutByMe());
        ASSERT_EQ(testing::ReadBytes(path), kFirst + kLine) << "the check-out keeps the copy";
        const std::string refused = Outcome([&] {
            if (row.send == TSend::Save)
                doc->Save();
            else
                doc->CheckIn(-1, -1, u"");
        });
        EXPECT_NE(refused.find("fetch the file"), std::string::npos) << refused;
        EXPECT_EQ(StoredFileContent(host, cls.get(), id), kSecond);
        EXPECT_EQ(testing::ReadBytes(path), kFirst + kLine) << "the copy stays where it was";
        EXPECT_TRUE(doc->IsCheckedOutByMe()) << "a refused check-in leaves the check-out";
        EXPECT_TRUE(host.ReadDocument(cls.get(), id)->IsCheckedOutByMe());

        ExpectTheFetchSetsTheEditAside(doc.get(), path);
        EXPECT_EQ(Outcome([&] { doc->Save(); }), "");
        EXPECT_EQ(StoredFileContent(host, cls.get(), id), kSecond);
    }
}

// The ways a document file's copy becomes a change to send, each leaving ABytes at its place.
enum class TCopyChange { EditedInPlace, Replaced, EditMarkedChanged, EditWithoutRecord };

void ChangeCopy(TDocumentHost& AHost, TDocumentFile* AFile, TCopyChange AChange,
                const std::string& ABytes) {
    const std::string path = StringToUtf8(AFile->Path());
    switch (AChange) {
        case TCopyChange::EditedInPlace:
            EditLocalCopy(AFile, ABytes);
            break;
        case TCopyChange::Replaced:
            AFile->ReplaceFile(AHost.Source("replacement.txt", ABytes));
            break;
        case TCopyChange::EditMarkedChanged:
            testing::WriteBytes(path, ABytes);
            AFile->SetChanged(true);
            break;
        case TCopyChange::EditWithoutRecord:
            testing::WriteBytes(path, ABytes);
            ASSERT_TRUE(ForgetLocalCopy(path));
            break;
    }
    ASSERT_EQ(testing::ReadBytes(path), ABytes);
}

// A gives its check-out up after making the copy a change to send: its content replaced, an
// edit marked changed, or an edit whose record went (a kill inside a fetch). The undo takes the
// program's recorded copy at the file's place and sets aside, with a word, what it has no record
// of; nothing lies at the place afterwards, and a later check-out and save on A send nothing of
// it: version one stays. A copy set aside by an earlier fetch and a file of the user's beside the
// copies stay.
TEST(TwoMachines, AnUndoneCheckOutGivesUpWhatLiesAtTheFilesPlace) {
    const struct {
        const char* what;
        TCopyChange change;
    } rows[] = {
        {"the content replaced", TCopyChange::Replaced},
        {"an edit marked changed", TCopyChange::EditMarkedChanged},
        {"an edit whose record went", TCopyChange::EditWithoutRecord},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        TDocumentHost host;
        Ref<TDataClass> cls = MemoClass(host);
        const auto checkedOut = ACheckOutOfVersionOne(host, cls.get());
        const String id = checkedOut.first;
        Ref<TDataRecord> doc = checkedOut.second;
        TDocumentFile* memo = MemoOf(doc.get());
        const std::string path = StringToUtf8(memo->Path());
        const std::string folder = path.substr(0, path.rfind('/'));
        const std::string aside = folder + "/memo (conflicted copy).txt";
        const std::string users = folder + "/notes.txt";
        testing::WriteBytes(aside, "kept by an earlier fetch");
        testing::WriteBytes(users, "the user's own notes");
        ChangeCopy(host, memo, row.change, "given up");
        host.errors.clear();
        host.ReadDocument(cls.get(), id)->UndoCheckOut();
        EXPECT_FALSE(std::filesystem::exists(path)) << "the given-up content went";
        EXPECT_FALSE(RecordedLocalCopy(path));
        EXPECT_EQ(testing::ReadBytes(aside), "kept by an earlier fetch");
        EXPECT_EQ(testing::ReadBytes(users), "the user's own notes");
        if (row.change == TCopyChange::EditWithoutRecord) {
            // Without a record the program cannot prove the bytes its own: kept beside the place.
            const std::string kept = folder + "/memo (conflicted copy 2).txt";
            EXPECT_EQ(testing::ReadBytes(kept), "given up");
            EXPECT_TRUE(Told(host, kept));
        }

        Ref<TDataRecord> again = host.ReadDocument(cls.get(), id);
        again->CheckOut();
        EXPECT_EQ(Outcome([&] { again->Save(); }), "");
        EXPECT_EQ(StoredFileContent(host, cls.get(), id), kFirst) << "nothing given up was sent";
        MemoOf(again.get())->Retrieve();
        EXPECT_EQ(testing::ReadBytes(path), kFirst);
    }
}

// What another machine of the same user did to the document while A held read-only copies of
// memo.txt and notes.txt and forced an edit into one of them.
enum class TElsewhere { NotesDeleted, NotesRenamed, MemoStoredAnew };

// A's forced edit was never a copy of the working version A then checked out: notes.txt, deleted
// or renamed by another machine, has no place in it, and memo.txt's edit was made on the version
// another user's check-in replaced (the save refuses it). A's undo gives up the working version's
// own copies only: the edit stays where it lay, or is set aside beside its place with a word, and
// no later check-out and save sends it.
TEST(TwoMachines, AnUndoKeepsAnEditTheWorkingVersionNeverHeld) {
    const struct {
        const char* what;
        TElsewhere elsewhere;
    } rows[] = {
        {"another machine deleted notes.txt", TElsewhere::NotesDeleted},
        {"another machine renamed notes.txt", TElsewhere::NotesRenamed},
        {"another user stored memo.txt anew", TElsewhere::MemoStoredAnew},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        TDocumentHost host;
        Ref<TDataClass> cls = MemoClass(host);
        On(host, "b");
        Ref<TDataRecord> stored = StoredMemo(host, cls.get(), kFirst);
        const String id = stored->GetID();
        stored->CheckOut();
        ASSERT_NE(static_cast<TDocumentFiles*>(stored->Files())
                      ->Add(u"notes.txt", host.Source("notes.txt", "notes one\n")),
                  nullptr);
        stored->CheckIn(-1, -1, u"");

        On(host, "a");
        Ref<TDataRecord> read = host.ReadDocument(cls.get(), id);
        auto* files = static_cast<TDocumentFiles*>(read->Files());
        for (std::int32_t i = 0; i < files->Count(); ++i) files->Get(i)->Retrieve();
        const bool memo = row.elsewhere == TElsewhere::MemoStoredAnew;
        auto* target =
            static_cast<TDocumentFile*>(files->FileByName(memo ? u"memo.txt" : u"notes.txt"));
        ASSERT_NE(target, nullptr);
        const std::string path = StringToUtf8(target->Path());
        const std::string folder = path.substr(0, path.rfind('/'));
        const std::string edit = "A's forced edit\n";
        ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
        testing::WriteBytes(path, edit);

        On(host, "b");
        Ref<TDataRecord> other = host.ReadDocument(cls.get(), id);
        other->CheckOut();
        auto* theirs = static_cast<TDocumentFiles*>(other->Files());
        switch (row.elsewhere) {
            case TElsewhere::NotesDeleted:
                static_cast<TDocumentFile*>(theirs->FileByName(u"notes.txt"))->Delete();
                break;
            case TElsewhere::NotesRenamed:
                static_cast<TDocumentFile*>(theirs->FileByName(u"notes.txt"))
                    ->SetName(u"renamed.txt");
                break;
            case TElsewhere::MemoStoredAnew: {
                auto* theirMemo = static_cast<TDocumentFile*>(theirs->FileByName(u"memo.txt"));
                theirMemo->Retrieve();
                EditLocalCopy(theirMemo, kSecond);
                break;
            }
        }
        other->CheckIn(-1, -1, u"");

        On(host, "a");
        Ref<TDataRecord> doc = host.ReadDocument(cls.get(), id);
        doc->CheckOut();
        if (memo) {
            EXPECT_NE(Outcome([&] { doc->Save(); }), "") << "an edit of an older version";
        }
        host.errors.clear();
        EXPECT_EQ(Outcome([&] { doc->UndoCheckOut(); }), "");
        std::string kept;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            if (entry.is_regular_file() && testing::ReadBytes(entry.path().string()) == edit)
                kept = entry.path().string();
        ASSERT_FALSE(kept.empty()) << "the edit the working version never held is kept";
        if (memo) {
            EXPECT_EQ(kept, SetAside(path)) << "set aside beside the place";
            EXPECT_TRUE(Told(host, kept));
        } else {
            EXPECT_EQ(kept, path) << "it stays where it lay";
        }

        Ref<TDataRecord> again = host.ReadDocument(cls.get(), id);
        again->CheckOut();
        EXPECT_EQ(Outcome([&] { again->Save(); }), "");
        again->CheckIn(-1, -1, u"");
        EXPECT_EQ(testing::ReadBytes(kept), edit);
        // What the server holds, read by a machine of its own.
        On(host, "c");
        Ref<TDataRecord> server = host.ReadDocument(cls.get(), id);
        auto* storedMemo = static_cast<TDocumentFile*>(server->Files()->FileByName(u"memo.txt"));
        storedMemo->Retrieve();
        EXPECT_EQ(testing::ReadBytes(StringToUtf8(storedMemo->Path())), memo ? kSecond : kFirst)
            << "nothing of the edit was sent";
        EXPECT_EQ(server->Files()->FileByName(u"notes.txt") != nullptr, memo);
    }
}

// The notes of undone check-outs' give-ups that lie in A's record folder.
int GiveUpNotes(TDocumentHost& AHost) {
    int notes = 0;
    const std::string folder = AHost.scratch / "copies-a";
    for (const std::string& name : SortedDirectoryEntries(folder))
        if (name.size() > 7 && name.compare(name.size() - 7, 7, ".giveup") == 0) ++notes;
    return notes;
}

// A gives its check-out up after an edit (in place, its content replaced, marked changed), and
// A's run is killed after the server gave the check-out up, before the copy was given up. A's
// next start gives the copy up: a later check-out and save on A send nothing of the discarded
// edit, and the fetch brings version one. A file of the user's beside the copy stays. Where the
// server refuses the undo instead, the check-out and the edit stay, also after the next start.
TEST(TwoMachines, AnUndoKilledAfterTheServersAnswerGivesTheEditUpAtTheNextStart) {
    const struct {
        const char* what;
        TCopyChange change;
        bool refused;  // the server refuses the undo (and no kill)
    } rows[] = {
        {"an edit in place, killed after the server's answer", TCopyChange::EditedInPlace, false},
        {"the content replaced, killed after the server's answer", TCopyChange::Replaced, false},
        {"an edit marked changed, killed after the server's answer", TCopyChange::EditMarkedChanged,
         false},
        {"an edit in place, the undo refused by the server", TCopyChange::EditedInPlace, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        TFaults faults;
        if (row.refused) faults.push_back({"fail", "/document/undocheckout"});
        TDocumentHost host(faults);
        Ref<TDataClass> cls = MemoClass(host);
        const auto checkedOut = ACheckOutOfVersionOne(host, cls.get());
        const String id = checkedOut.first;
        TDocumentFile* memo = MemoOf(checkedOut.second.get());
        const std::string path = StringToUtf8(memo->Path());
        const std::string users = path.substr(0, path.rfind('/')) + "/notes.txt";
        testing::WriteBytes(users, "the user's own notes");
        ChangeCopy(host, memo, row.change, "discarded");
        Ref<TDataRecord> undone = host.ReadDocument(cls.get(), id);
        if (row.refused) {
            EXPECT_NE(Outcome([&] { undone->UndoCheckOut(); }), "");
            EXPECT_TRUE(undone->IsCheckedOutByMe());
        } else {
            // The first step on the file system is the give-up's, after the server's answer.
            const std::optional<int> status =
                RunKilledBeforeStep(1, [&] { undone->UndoCheckOut(); });
            ASSERT_TRUE(status.has_value());
            ASSERT_TRUE(WIFSIGNALED(*status)) << "the run was killed on its way";
            ASSERT_FALSE(host.ReadDocument(cls.get(), id)->IsCheckedOutByMe())
                << "the server gave the check-out up before the kill";
            ASSERT_EQ(testing::ReadBytes(path), "discarded") << "the kill came before the give-up";
            EXPECT_EQ(GiveUpNotes(host), 1);
        }
        PruneJudgedRecords();  // the next start's
        EXPECT_EQ(GiveUpNotes(host), 0);
        EXPECT_EQ(testing::ReadBytes(users), "the user's own notes");
        if (row.refused) {
            EXPECT_EQ(testing::ReadBytes(path), "discarded") << "nothing was given up";
            EXPECT_TRUE(host.ReadDocument(cls.get(), id)->IsCheckedOutByMe());
            EXPECT_EQ(Outcome([&] { host.ReadDocument(cls.get(), id)->Save(); }), "");
            EXPECT_EQ(StoredFileContent(host, cls.get(), id), "discarded")
                << "the edit the user kept is sent by the save";
            continue;
        }
        EXPECT_FALSE(std::filesystem::exists(path)) << "the discarded edit went";
        EXPECT_FALSE(RecordedLocalCopy(path));
        Ref<TDataRecord> again = host.ReadDocument(cls.get(), id);
        again->CheckOut();
        EXPECT_EQ(Outcome([&] { again->Save(); }), "");
        EXPECT_EQ(StoredFileContent(host, cls.get(), id), kFirst) << "nothing discarded was sent";
        MemoOf(again.get())->Retrieve();
        EXPECT_EQ(testing::ReadBytes(path), kFirst);
    }
}

// A gives its check-out up after an edit (in place, its content replaced), and A's run is killed
// after the server's answer, or after the undo noted its give-up and before the server was asked;
// with the program gone, the user goes on working on the copy (in place, or an editor saving by a
// rename). A's next start finishes the give-up: it gives up only what the note recorded there, so
// the later work is kept, set aside beside the place under the fetch's naming rule, and the log
// says where. Nothing of either edit reaches the server. Where the kill came before the request,
// the check-out still stands.
TEST(TwoMachines, WorkDoneAfterAKilledUndoIsKeptAtTheNextStart) {
    enum class TKill { AfterTheAnswer, BeforeTheRequest };
    const struct {
        const char* what;
        TKill kill;
        TCopyChange change;  // what the undo gives up
        TEditKind later;     // how the user works on the copy afterwards
    } rows[] = {
        {"killed after the answer, edited in place, then in place again", TKill::AfterTheAnswer,
         TCopyChange::EditedInPlace, TEditKind::InPlace},
        {"killed after the answer, the content replaced, then edited in place",
         TKill::AfterTheAnswer, TCopyChange::Replaced, TEditKind::InPlace},
        {"killed after the answer, edited in place, then saved by a rename", TKill::AfterTheAnswer,
         TCopyChange::EditedInPlace, TEditKind::ByRename},
        {"killed after the note before the request, edited in place, then in place again",
         TKill::BeforeTheRequest, TCopyChange::EditedInPlace, TEditKind::InPlace},
        {"killed after the note before the request, edited in place, then saved by a rename",
         TKill::BeforeTheRequest, TCopyChange::EditedInPlace, TEditKind::ByRename},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        TDocumentHost host;
        Ref<TDataClass> cls = MemoClass(host);
        const auto checkedOut = ACheckOutOfVersionOne(host, cls.get());
        const String id = checkedOut.first;
        TDocumentFile* memo = MemoOf(checkedOut.second.get());
        const std::string path = StringToUtf8(memo->Path());
        ChangeCopy(host, memo, row.change, "discarded");
        Ref<TDataRecord> undone = host.ReadDocument(cls.get(), id);
        std::optional<int> status;
        if (row.kill == TKill::AfterTheAnswer) {
            // The first step on the file system is the give-up's, after the server's answer.
            status = RunKilledBeforeStep(1, [&] { undone->UndoCheckOut(); });
        } else {
            // The undo's own first steps: the places named, the give-up noted; then the kill.
            status = RunInAChild([&] {
                std::unique_ptr<TLocalGiveUpNote> note =
                    undone->NoteGiveUp(undone->WorkingCopyPlaces());
                ::kill(::getpid(), SIGKILL);
            });
        }
        ASSERT_TRUE(status.has_value());
        ASSERT_TRUE(WIFSIGNALED(*status)) << "the run was killed on its way";
        ASSERT_EQ(host.ReadDocument(cls.get(), id)->IsCheckedOutByMe(),
                  row.kill == TKill::BeforeTheRequest);
        ASSERT_EQ(GiveUpNotes(host), 1);
        ASSERT_EQ(testing::ReadBytes(path), "discarded") << "the kill came before the give-up";
        EditCopy(path, row.later, "the user's later work");

        std::vector<std::string> log;
        SetBackgroundErrorHandler(
            [&](StringView, StringView AText) { log.push_back(StringToUtf8(String(AText))); });
        PruneJudgedRecords();  // the next start's
        SetBackgroundErrorHandler(nullptr);
        EXPECT_EQ(GiveUpNotes(host), 0);
        EXPECT_FALSE(std::filesystem::exists(path)) << "nothing lies at the place to be sent";
        const std::string aside = path.substr(0, path.rfind('.')) + " (conflicted copy).txt";
        EXPECT_EQ(testing::ReadBytes(aside), "the user's later work") << "the later work is kept";
        bool said = false;
        for (const std::string& line : log)
            said = said ||
                   (line.find(path) != std::string::npos && line.find(aside) != std::string::npos);
        EXPECT_TRUE(said) << "the log says where it was kept: " << ::testing::PrintToString(log);

        Ref<TDataRecord> again = host.ReadDocument(cls.get(), id);
        if (!again->IsCheckedOutByMe()) again->CheckOut();
        EXPECT_EQ(Outcome([&] { again->Save(); }), "");
        EXPECT_EQ(StoredFileContent(host, cls.get(), id), kFirst) << "nothing of it was sent";
        MemoOf(again.get())->Retrieve();
        EXPECT_EQ(testing::ReadBytes(path), kFirst);
        EXPECT_EQ(testing::ReadBytes(aside), "the user's later work");
    }
}

// The answer to an undone check-out lost on the network (the server gave the check-out up, the
// connection closed before its answer): the run cannot tell whether the server acted, and the user
// asked for the edit to go, so it goes at once. The undo fails, and no later save sends the edit.
TEST(TwoMachines, AnUndoWhoseAnswerIsLostGivesTheEditUp) {
    TDocumentHost host(TFaults{{"lose-answer", "/document/undocheckout"}});
    Ref<TDataClass> cls = MemoClass(host);
    const auto checkedOut = ACheckOutOfVersionOne(host, cls.get());
    const String id = checkedOut.first;
    TDocumentFile* memo = MemoOf(checkedOut.second.get());
    const std::string path = StringToUtf8(memo->Path());
    EditLocalCopy(memo, "discarded");
    Ref<TDataRecord> undone = host.ReadDocument(cls.get(), id);
    EXPECT_NE(Outcome([&] { undone->UndoCheckOut(); }), "");
    EXPECT_EQ(GiveUpNotes(host), 0);
    EXPECT_FALSE(std::filesystem::exists(path)) << "the discarded edit went";
    EXPECT_FALSE(RecordedLocalCopy(path));
    Ref<TDataRecord> again = host.ReadDocument(cls.get(), id);
    if (!again->IsCheckedOutByMe()) again->CheckOut();
    EXPECT_EQ(Outcome([&] { again->Save(); }), "");
    EXPECT_EQ(StoredFileContent(host, cls.get(), id), kFirst) << "nothing discarded was sent";
}

// An undone check-out whose record's folder cannot be reached (a link on the way to it, which
// the path guard refuses) fails, before the server gives the check-out up: the copy and the
// check-out stay.
TEST(TwoMachines, AnUndoThatCannotReachTheFolderFails) {
    TDocumentHost host;
    Ref<TDataClass> cls = MemoClass(host);
    const auto checkedOut = ACheckOutOfVersionOne(host, cls.get());
    const String id = checkedOut.first;
    Ref<TDataRecord> doc = checkedOut.second;
    const std::string path = StringToUtf8(MemoOf(doc.get())->Path());
    testing::WriteBytes(path, kFirst + kLine);
    std::string classFolder = StringToUtf8(doc->CacheDir());
    classFolder.pop_back();
    classFolder = classFolder.substr(0, classFolder.rfind('/'));
    const std::string real = classFolder + "-real";
    ASSERT_EQ(std::rename(classFolder.c_str(), real.c_str()), 0);
    ASSERT_EQ(::symlink(real.c_str(), classFolder.c_str()), 0);
    EXPECT_NE(Outcome([&] { doc->UndoCheckOut(); }), "");
    ASSERT_EQ(::unlink(classFolder.c_str()), 0);
    ASSERT_EQ(std::rename(real.c_str(), classFolder.c_str()), 0);
    EXPECT_TRUE(doc->IsCheckedOutByMe());
    EXPECT_TRUE(host.ReadDocument(cls.get(), id)->IsCheckedOutByMe()) << "still checked out";
    EXPECT_EQ(testing::ReadBytes(path), kFirst + kLine);
}

// An undone check-out whose give-up cannot be noted (the record folder of copies replaced by a
// file) fails before the server is asked: the copy and the check-out stay, and the error names
// the folder.
TEST(TwoMachines, AnUndoWhoseGiveUpCannotBeNotedFails) {
    TDocumentHost host;
    Ref<TDataClass> cls = MemoClass(host);
    const auto checkedOut = ACheckOutOfVersionOne(host, cls.get());
    const String id = checkedOut.first;
    Ref<TDataRecord> doc = checkedOut.second;
    const std::string path = StringToUtf8(MemoOf(doc.get())->Path());
    EditLocalCopy(MemoOf(doc.get()), kFirst + kLine);
    const std::string blocked = host.scratch / "copies-blocked";
    testing::WriteBytes(blocked, "a file where the folder would be");
    SetLocalCopyIndexFolder(Utf8ToString(blocked) + u"/");
    const std::size_t undos = host.SentCount(u"/document/undocheckout");
    const std::string error = Outcome([&] { doc->UndoCheckOut(); });
    On(host, "a");
    EXPECT_NE(error.find("copies-blocked"), std::string::npos) << error;
    EXPECT_EQ(host.SentCount(u"/document/undocheckout"), undos) << "the server was not asked";
    EXPECT_TRUE(doc->IsCheckedOutByMe());
    EXPECT_TRUE(host.ReadDocument(cls.get(), id)->IsCheckedOutByMe()) << "still checked out";
    EXPECT_EQ(testing::ReadBytes(path), kFirst + kLine);
    EXPECT_EQ(LocalCopyContent(path), TLocalCopyContent::lccEdited);
}

// The regular files below AFolders, each path once, sorted.
std::set<std::string> FilesBelow(const std::vector<std::filesystem::path>& AFolders) {
    std::set<std::string> found;
    for (const auto& folder : AFolders) {
        std::error_code error;
        for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
             !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
            if (it->is_regular_file()) found.insert(it->path().string());
    }
    return found;
}

// The files, one a line: what a failure shows of a folder that grew.
std::string OneALine(const std::set<std::string>& AFiles) {
    std::string listed;
    for (const auto& file : AFiles) listed += file + "\n";
    return listed;
}

// A works on its check-out round after round: an edit, the content replaced from another file, a
// file added, the check-out undone, the document fetched. Everything a round makes is given up
// by its undo, so the cache and the records of copies hold after the last round what they held
// after the fifth (the classes' files, the document's copy, its record, the note of its places),
// and the document's folder holds its copy alone.
TEST(TwoMachines, RoundsOfGivenUpWorkLeaveTheCacheBounded) {
    constexpr int kRounds = 50;
    constexpr int kSettled = 5;
    TDocumentHost host;
    Ref<TDataClass> cls = MemoClass(host);
    const String id = ACheckOutOfVersionOne(host, cls.get()).first;
    const std::vector<std::filesystem::path> folders = {host.scratch / "cache-a",
                                                        host.scratch / "copies-a"};
    std::set<std::string> settled;
    std::string counts;
    for (int round = 1; round <= kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string n = std::to_string(round);
        Ref<TDataRecord> doc = host.ReadDocument(cls.get(), id);
        if (!doc->IsCheckedOutByMe()) doc->CheckOut();
        auto* files = static_cast<TDocumentFiles*>(doc->Files());
        TDocumentFile* memo = files->Get(0);
        memo->Retrieve();
        EditLocalCopy(memo, kFirst + "an edit of round " + n + "\n");
        memo->ReplaceFile(host.Source("replacement.txt", "replaced in round " + n));
        ASSERT_NE(files->Add(u"added.txt", host.Source("added.txt", "added in round " + n)),
                  nullptr);
        doc->UndoCheckOut();
        const std::string path = FetchOnA(host, cls.get(), id);
        ASSERT_EQ(testing::ReadBytes(path), kFirst) << "the fetch brings the stored version";
        const std::set<std::string> now = FilesBelow(folders);
        counts += " " + std::to_string(now.size());
        if (round == kSettled) settled = now;
        if (round == kRounds) {
            // The document's folder holds its copy alone: nothing of the rounds was kept.
            std::set<std::string> inFolder;
            for (const auto& file : now)
                if (file.rfind(path.substr(0, path.rfind('/') + 1), 0) == 0) inFolder.insert(file);
            EXPECT_EQ(inFolder, std::set<std::string>{path});
            EXPECT_EQ(now, settled) << "files per round:" << counts << "\n" << OneALine(now);
        }
    }
}

// Round after round, folders come and go on A: another user gives the document a new caption (A's
// record's folder follows it and the old one goes), A fetches a document and deletes it, and A's
// user deletes a document's folder by hand; a login follows each round. What the program keeps of
// the folders that went (the records of their copies, the notes of their files' places) goes at
// the login's prune, so A's record folder holds as many files after the last round as after the
// fifth.
TEST(TwoMachines, RoundsThatMakeAndRemoveFoldersLeaveTheRecordFolderBounded) {
    constexpr int kRounds = 30;
    constexpr int kSettled = 5;
    TDocumentHost host;
    Ref<TDataClass> cls = MemoClass(host);
    const String id = ACheckOutOfVersionOne(host, cls.get()).first;
    const std::vector<std::filesystem::path> records = {host.scratch / "copies-a"};
    std::size_t settled = 0;
    std::string counts;
    for (int round = 1; round <= kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string n = std::to_string(round);
        On(host, "a");
        ASSERT_TRUE(host.server.Records().Update(cls->GetName(), id, u"TITLE",
                                                 Variant(Utf8ToString("Memo of round " + n))));
        Ref<TDataRecord> doc = host.ReadDocument(cls.get(), id);
        MemoOf(doc.get())->Retrieve();
        ASSERT_EQ(testing::ReadBytes(StringToUtf8(MemoOf(doc.get())->Path())), kFirst);

        Ref<TDataRecord> passing = StoredMemo(host, cls.get(), "passing, round " + n);
        MemoOf(passing.get())->Retrieve();
        passing->Delete();

        Ref<TDataRecord> dropped = StoredMemo(host, cls.get(), "dropped, round " + n);
        MemoOf(dropped.get())->Retrieve();
        std::string folder = StringToUtf8(dropped->CacheDir());
        folder.pop_back();
        SetLocalReadOnly(Utf8ToString(folder), false);
        std::filesystem::remove_all(folder);

        PruneJudgedRecords();  // the next login's
        const std::set<std::string> now = FilesBelow(records);
        counts += " " + std::to_string(now.size());
        if (round == kSettled) settled = now.size();
        if (round == kRounds) {
            EXPECT_EQ(now.size(), settled) << "files per round:" << counts << "\n" << OneALine(now);
        }
    }
}

}  // namespace
}  // namespace qz
