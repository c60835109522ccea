// One user on two machines (two caches, each with its own record of copies) over one test host.
// A holds an older version's copy while B checks in a newer one, by every road the newer version
// can reach A: the same clock, B's clock running behind, a record update lost between two runs on
// A's cache, a record A's data folder could not take. Whatever A does first (a fetch, a check-out
// without one, a check-out with the list read), A's fetch leaves the version the document lists
// now in the copy, and A's save, with or without an edit, never puts an older version over B's.
// An edit A made of the older version is kept beside the new one, and a save of it is refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "Client/Documents/LocalCopyIndex.h"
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

// Points the process at one machine's cache and its record of copies.
void On(TDocumentHost& AHost, const std::string& AMachine,
        const std::string& ARecords = std::string()) {
    AHost.UseCache("cache-" + AMachine);
    SetLocalCopyIndexFolder(
        Utf8ToString(ARecords.empty() ? AHost.scratch / ("copies-" + AMachine) : ARecords) + u"/");
}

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

Ref<TDataClass> MemoClass(TDocumentHost& AHost) {
    AddLifeCycleClasses(AHost);
    return AHost.AddDocumentClass(u"Memo", 0);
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
        On(host, "b");
        const String id = StoredMemo(host, cls.get(), kFirst)->GetID();
        const std::string path = FetchOnA(host, cls.get(), id);
        ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
        testing::WriteBytes(path, kFirst + kLine);
        if (!withRecord) ForgetLocalCopy(path);
        CheckInFromB(host, cls.get(), id, kSecond, true);

        host.errors.clear();
        FetchOnA(host, cls.get(), id);
        const std::string aside = path.substr(0, path.size() - 4) + " (conflicted copy).txt";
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
        EXPECT_FALSE(
            std::filesystem::exists(path.substr(0, path.size() - 4) + " (conflicted copy 2).txt"));
    }
}

// A forced an edit into its copy of version one, then checks out once B's version two is
// stored: the check-out leaves the edit where it is, and the save is refused, naming both stored
// versions; version two stays. A's fetch then sets the edit aside, and a save without an edit
// leaves version two.
TEST(TwoMachines, ASaveOfAnEditOfAnOlderVersionIsRefused) {
    TDocumentHost host;
    Ref<TDataClass> cls = MemoClass(host);
    On(host, "b");
    const String id = StoredMemo(host, cls.get(), kFirst)->GetID();
    const std::string path = FetchOnA(host, cls.get(), id);
    Ref<TDataRecord> first = host.ReadDocument(cls.get(), id);
    const String firstVersion = MemoOf(first.get())->ArchiveID();
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    testing::WriteBytes(path, kFirst + kLine);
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
    MemoOf(again.get())->Retrieve();
    EXPECT_EQ(testing::ReadBytes(path), kSecond);
    EXPECT_EQ(testing::ReadBytes(path.substr(0, path.size() - 4) + " (conflicted copy).txt"),
              kFirst + kLine);
    EXPECT_EQ(Outcome([&] { again->Save(); }), "");
    EXPECT_EQ(StoredFileContent(host, cls.get(), id), kSecond);
}

// A's unedited copy of version one is replaced by the check-out itself, whatever the stored
// times say: the edit A then makes starts from version two.
TEST(TwoMachines, ACheckOutReplacesTheProgramsCopyOfAnotherVersion) {
    TDocumentHost host;
    Ref<TDataClass> cls = MemoClass(host);
    On(host, "b");
    const String id = StoredMemo(host, cls.get(), kFirst)->GetID();
    const std::string path = FetchOnA(host, cls.get(), id);
    CheckInFromB(host, cls.get(), id, kSecond, true);
    On(host, "a");
    Ref<TDataRecord> doc = host.ReadDocument(cls.get(), id);
    doc->CheckOut();
    EXPECT_EQ(testing::ReadBytes(path), kSecond);
    EXPECT_NE(ModeOf(path) & S_IWUSR, 0u) << "the user's to edit";
    EXPECT_EQ(LocalCopyState(path, StringToUtf8(MemoOf(doc.get())->ArchiveID())),
              TLocalCopyState::lcsCurrent);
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
        On(host, "b");
        const String id = StoredMemo(host, cls.get(), kFirst)->GetID();
        On(host, "a");
        Ref<TDataRecord> doc = host.ReadDocument(cls.get(), id);
        doc->CheckOut();
        MemoOf(doc.get())->Retrieve();
        const String oldFolder = doc->CacheDir();
        const std::string oldPath = StringToUtf8(MemoOf(doc.get())->Path());
        testing::WriteBytes(oldPath, kFirst + kLine);
        if (byA) {
            doc->SetValueByName(u"TITLE", Variant(String(u"Renamed memo")));
        } else {
            ASSERT_TRUE(host.server.Records().Update(cls->GetName(), id, u"TITLE",
                                                     Variant(String(u"Renamed memo"))));
            doc = host.ReadDocument(cls.get(), id);
        }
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

// A fetched "docs/memo.txt" of version one and edited it; B then checked in version two. A
// renames the folder before its save: the records of the copies in it moved with the folder, so
// the edit is still known as one of version one and the save is refused, naming both versions;
// version two stays.
TEST(TwoMachines, ARenamedDocumentFolderKeepsAnEditOfAnOlderVersionFromBeingSent) {
    TDocumentHost host;
    Ref<TDataClass> cls = MemoClass(host);
    On(host, "b");
    const String id = StoredFolderMemo(host, cls.get(), kFirst);
    On(host, "a");
    Ref<TDataRecord> first = host.ReadDocument(cls.get(), id);
    TDocumentFile* copy =
        static_cast<TDocumentFiles*>(first->Files())->Find(u"docs/memo.txt", true, false);
    ASSERT_NE(copy, nullptr);
    copy->Retrieve();
    const String firstVersion = copy->ArchiveID();
    const std::string path = StringToUtf8(copy->Path());
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    testing::WriteBytes(path, kFirst + kLine);

    On(host, "b");
    Ref<TDataRecord> onB = host.ReadDocument(cls.get(), id);
    onB->CheckOut();
    TDocumentFile* theirs =
        static_cast<TDocumentFiles*>(onB->Files())->Find(u"docs/memo.txt", true, false);
    theirs->Retrieve();
    testing::WriteBytes(StringToUtf8(theirs->Path()), kSecond);
    onB->CheckIn(-1, -1, u"");

    On(host, "a");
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

}  // namespace
}  // namespace qz
