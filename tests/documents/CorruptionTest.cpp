// Damaged or hostile stored content: each case raises naming the local path, marks the file
// non-retrievable, leaves no local copy (or the stale one it was to replace, as it was) and
// writes nothing anywhere but the folders on the way to the copy. A stored row whose NAME would
// leave the cache is reported instead, and the document's other files open.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <memory>

#include "Client/Documents/LocalCopyIndex.h"
#include "Common/Foundation/Core/BaseError.h"
#include "tests/documents/DocumentsFixtures.h"

namespace qz {
namespace {

using namespace test;

const char16_t* const kUndecipherable =
    u"Data cannot be deciphered: the key is wrong or the data is damaged";

struct TCorruptionCase {
    const char* name;
    const char* fault;
    const char* value;
    std::int32_t flags;
    const char16_t* message;  // the first line of the error
};

void PrintTo(const TCorruptionCase& ACase, std::ostream* AOut) {
    *AOut << ACase.fault << "=" << ACase.value;
}

const TCorruptionCase kCases[] = {
    {"wrong_hash", "wrong-hash", "memo.txt", kCompress | kEncrypt | kIntegrity,
     u"Retrieved file hash does not match!"},
    {"wrong_hash_plain", "wrong-hash", "memo.txt", kIntegrity,
     u"Retrieved file hash does not match!"},
    {"truncated_ciphertext", "truncate", "memo.txt", kEncrypt | kIntegrity, kUndecipherable},
    {"truncated_without_integrity", "truncate", "memo.txt", kEncrypt, kUndecipherable},
    {"missing_attachment", "no-attachment", "memo.txt", kIntegrity,
     u"The server sent no content for a file of 22 bytes."},
    {"entry_up", "zip-entry", "memo.txt:../x", kCompress | kEncrypt | kIntegrity,
     u"Zip: the entry \"../x\" would leave the folder"},
    {"entry_rooted", "zip-entry", "memo.txt:/abs", kCompress | kIntegrity,
     u"Zip: the entry \"/abs\" would leave the folder"},
    {"entry_climbing", "zip-entry", "memo.txt:a/../../x", kCompress | kEncrypt | kIntegrity,
     u"Zip: the entry \"a/../../x\" would leave the folder"},
    {"entry_link", "zip-entry", "memo.txt:@link", kCompress | kIntegrity,
     u"Zip: the entry \"link\" is a symbolic link"},
};

class DocumentCorruption : public ::testing::TestWithParam<TCorruptionCase> {};

TEST_P(DocumentCorruption, RaisesMarksTheFileAndLeavesNothingBehind) {
    const TCorruptionCase& c = GetParam();
    TDocumentHost host(TFaults{{c.fault, c.value}});
    Ref<TDataClass> cls = host.AddDocumentClass(u"Memo", c.flags);
    Ref<TDataRecord> memo = host.NewDocument(cls.get(), u"Damaged");
    static_cast<TDocumentFiles*>(memo->Files())
        ->Add(u"memo.txt", host.Source("memo.txt",
                                       "the content of a memo"
                                       "!"));
    memo->Save();

    host.UseCache("fresh");
    Ref<TDataRecord> again = host.ReadDocument(cls.get(), memo->GetID());
    TDocumentFile* file = static_cast<TDocumentFiles*>(again->Files())->Get(0);
    const String path = file->Path();
    const std::set<std::string> before = Listing(host.scratch.Path());
    String message;
    TErrorSeverity severity = esUnknownSeverity;
    try {
        file->Retrieve();
    } catch (const EClientError& e) {
        message = e.Message();
        severity = e.Severity();
    }
    ASSERT_FALSE(message.empty()) << "nothing raised";
    // The first line says what failed, the second names the local copy.
    const std::size_t cut = message.find(u"\r\n");
    ASSERT_NE(cut, String::npos) << StringToUtf8(message);
    EXPECT_EQ(message.substr(cut + 2), path);
    EXPECT_EQ(message.substr(0, cut), c.message);
    EXPECT_EQ(severity, String(c.message).find(u"hash") != String::npos ? esWarning : esError);
    EXPECT_TRUE(file->GetFlags().Contains(ffNonRetrievable));
    EXPECT_FALSE(file->IsModified());
    EXPECT_EQ(LocalKind(path), TLocalKind::lkNone);
    // Only the folders on the way to the copy may have been made, and the program's notes that
    // it made them (in its record folder's "made/", each naming one of those folders last).
    const std::string target = StringToUtf8(path);
    const std::string made = StringToUtf8(LocalCopyIndexFolder()) + "made/";
    for (const std::string& entry : Listing(host.scratch.Path())) {
        if (before.count(entry)) continue;
        const std::string full = host.scratch / entry;
        if (full.rfind(made, 0) == 0) {
            if (full == made) continue;
            const std::string note = testing::ReadBytes(full);
            EXPECT_EQ(note.rfind("quorvane made folder 1\n", 0), 0u) << entry;
            const std::string folder = note.substr(note.rfind('\n') + 1);
            EXPECT_EQ(target.rfind(folder + "/", 0), 0u) << entry << " names " << folder;
            continue;
        }
        EXPECT_EQ(entry.back(), '/') << entry;
        EXPECT_EQ(target.rfind(full, 0), 0u) << entry;
    }
    EXPECT_FALSE(std::filesystem::exists("/abs"));
}

INSTANTIATE_TEST_SUITE_P(Faults, DocumentCorruption, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<TCorruptionCase>& info) {
                             return std::string(info.param.name);
                         });

// A full disk for as long as it lives: no file may grow beyond 16 KiB (the limit's signal
// ignored, so the write fails with an error instead of ending the process).
class TFullDisk {
  public:
    TFullDisk() {
        savedSignal_ = ::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        rlimit small = saved_;
        small.rlim_cur = 16 * 1024;
        ::setrlimit(RLIMIT_FSIZE, &small);
    }
    ~TFullDisk() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        ::signal(SIGXFSZ, savedSignal_);
    }
    TFullDisk(const TFullDisk&) = delete;
    TFullDisk& operator=(const TFullDisk&) = delete;

  private:
    rlimit saved_{};
    void (*savedSignal_)(int) = SIG_DFL;
};

struct TRefreshCase {
    const char* name;
    const char* fault;  // a fault of the server, or none
    const char* value;
    std::int32_t flags;
    bool diskFull;
};

void PrintTo(const TRefreshCase& ACase, std::ostream* AOut) {
    *AOut << ACase.name;
}

const TRefreshCase kRefreshCases[] = {
    {"truncated_download", "truncate", "memo.txt", kEncrypt | kIntegrity, false},
    {"wrong_hash", "wrong-hash", "memo.txt", kIntegrity, false},
    {"missing_attachment", "no-attachment", "memo.txt", kIntegrity, false},
    {"hostile_entry_name", "zip-entry", "memo.txt:../x", kCompress | kIntegrity, false},
    {"full_disk", nullptr, nullptr, kIntegrity, true},
};

class DocumentRefresh : public ::testing::TestWithParam<TRefreshCase> {};

// A refresh of a stale local copy that fails leaves that copy as it was, bytes, time and mode:
// a run beside it whose rows are those of the copy's content (it needs nothing new) still reads
// it, and, the copy being still stale, the next refresh fetches again.
TEST_P(DocumentRefresh, AFailedRefreshLeavesTheStaleCopyForTheRunsBesideIt) {
    const TRefreshCase& c = GetParam();
    TDocumentHost host(c.fault ? TFaults{{c.fault, c.value}} : TFaults{});
    Ref<TDataClass> cls = host.AddDocumentClass(u"Memo", c.flags);
    Ref<TDataRecord> memo = host.NewDocument(cls.get(), u"Refreshed");
    // Above the full disk's limit.
    std::string content;
    while (content.size() < 64 * 1024) content += "the content of this week's memo\n";
    static_cast<TDocumentFiles*>(memo->Files())->Add(u"memo.txt", host.Source("memo.txt", content));
    memo->Save();

    host.UseCache("shared");
    Ref<TDataRecord> refreshing = host.ReadDocument(cls.get(), memo->GetID());
    TDocumentFile* file = static_cast<TDocumentFiles*>(refreshing->Files())->Get(0);
    const String path = file->Path();
    const std::string native = StringToUtf8(path);
    // The copy an earlier run fetched of the content before: a minute older than the stored
    // time, read-only as a fetch leaves it.
    const TDateTime before = file->LastWriteTime() - 1.0 / (24 * 60);
    const std::string old = "the content of last week's memo\n";
    std::filesystem::create_directories(std::filesystem::path(native).parent_path());
    testing::WriteBytes(native, old);
    SetLocalLastWriteTime(path, before);
    SetLocalReadOnly(path, true);
    // Recorded as the program's content of the version stored before.
    const String olderVersion = u"0123456789ABCDEF0123456789ABCDEF";
    TContentHash older = *LocalContentHash(native);
    older.version = StringToUtf8(olderVersion);
    RecordLocalCopy(native, older);
    const std::int64_t oldTime = MtimeMs(native);
    const mode_t oldMode = ModeOf(native);
    // A run beside it that started with the rows of that content.
    Ref<TDataRecord> besideRecord = host.ReadDocument(cls.get(), memo->GetID());
    TDocumentFile* beside = static_cast<TDocumentFiles*>(besideRecord->Files())->Get(0);
    beside->StoreValue(beside->Positions().LWT, Variant::FromDate(LocalLastWriteTime(path)), false);
    beside->StoreValue(beside->Positions().ARCHID, Variant(olderVersion), false);
    ASSERT_EQ(beside->Path(), path);
    const auto expectOldCopy = [&] {
        EXPECT_EQ(testing::ReadBytes(native), old);
        EXPECT_EQ(MtimeMs(native), oldTime);
        EXPECT_EQ(ModeOf(native), oldMode);
        // Nothing of the refresh is left beside it.
        EXPECT_EQ(Listing(StringToUtf8(LocalFolderOf(path))), std::set<std::string>{"memo.txt"});
        const std::size_t fetches = host.Sent(u"/document/file").size();
        beside->Retrieve();
        EXPECT_EQ(host.Sent(u"/document/file").size(), fetches);
        EXPECT_EQ(testing::ReadBytes(native), old);
    };

    const std::size_t fetchesBefore = host.Sent(u"/document/file").size();
    String raised;
    {
        std::unique_ptr<TFullDisk> full(c.diskFull ? new TFullDisk : nullptr);
        raised = Raised([&] { file->Retrieve(); });
    }
    EXPECT_NE(raised, u"(nothing raised)");
    EXPECT_NE(raised.find(u"\r\n" + path), String::npos) << StringToUtf8(raised);
    EXPECT_EQ(host.Sent(u"/document/file").size(), fetchesBefore + 1);
    EXPECT_TRUE(file->GetFlags().Contains(ffNonRetrievable));
    expectOldCopy();

    // The next refresh fetches again: it fails again while the server's fault lasts, and puts
    // the new content in place once the disk has room.
    const std::size_t fetchesAgain = host.Sent(u"/document/file").size();
    if (c.diskFull) {
        file->Retrieve();
        const std::string now = testing::ReadBytes(native);
        EXPECT_TRUE(now == content) << now.size() << " bytes: " << now.substr(0, 40);
        EXPECT_EQ(LastWriteTimeMs(LocalLastWriteTime(path)),
                  LastWriteTimeMs(file->LastWriteTime()));
    } else {
        EXPECT_NE(Raised([&] { file->Retrieve(); }), u"(nothing raised)");
        expectOldCopy();
    }
    EXPECT_EQ(host.Sent(u"/document/file").size(), fetchesAgain + 1);
}

INSTANTIATE_TEST_SUITE_P(Failures, DocumentRefresh, ::testing::ValuesIn(kRefreshCases),
                         [](const ::testing::TestParamInfo<TRefreshCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(DocumentCorruption, AMissingAttachmentOfAnEmptyFileGivesAnEmptyFile) {
    TDocumentHost host(TFaults{{"no-attachment", "empty.txt"}});
    Ref<TDataClass> cls = host.AddDocumentClass(u"Memo", kIntegrity);
    Ref<TDataRecord> memo = host.NewDocument(cls.get(), u"Empty");
    static_cast<TDocumentFiles*>(memo->Files())->Add(u"empty.txt", host.Source("empty.txt", ""));
    memo->Save();
    host.UseCache("fresh");
    Ref<TDataRecord> again = host.ReadDocument(cls.get(), memo->GetID());
    TDocumentFile* file = static_cast<TDocumentFiles*>(again->Files())->Get(0);
    ASSERT_FALSE(file->ArchiveID().empty());
    file->Retrieve();
    EXPECT_EQ(LocalKind(file->Path()), TLocalKind::lkFile);
    EXPECT_EQ(LocalFileSize(file->Path()), 0);
    EXPECT_FALSE(file->GetFlags().Contains(ffNonRetrievable));
}

TEST(DocumentCorruption, ARowWhoseNameLeavesTheCacheIsReportedAndTheOthersOpen) {
    TDocumentHost host(TFaults{{"bad-row", "../../x"}, {"bad-row", "a/../../../y"}});
    Ref<TDataClass> cls = host.AddDocumentClass(u"Memo", kCompress | kIntegrity);
    Ref<TDataRecord> memo = host.NewDocument(cls.get(), u"Escape");
    static_cast<TDocumentFiles*>(memo->Files())->Add(u"memo.txt", host.Source("m.txt", "memo"));
    memo->Save();
    host.UseCache("fresh");
    host.errors.clear();
    Ref<TDataRecord> again = host.ReadDocument(cls.get(), memo->GetID());
    auto* files = static_cast<TDocumentFiles*>(again->Files());
    ASSERT_EQ(files->Count(), 1);
    EXPECT_EQ(files->Get(0)->GetName(), u"memo.txt");
    files->Get(0)->Retrieve();
    EXPECT_EQ(testing::ReadBytes(StringToUtf8(files->Get(0)->Path())), "memo");
    EXPECT_EQ(host.errors,
              (std::vector<std::string>{"2:Invalid document file name \"../../x\"!",
                                        "2:Invalid document file name \"a/../../../y\"!"}));
}

TEST(DocumentCorruption, NamesThatWouldLeaveTheCacheAreRefusedBeforeAnythingIsWritten) {
    TDocumentHost host;
    Ref<TDataClass> cls = host.AddDocumentClass(u"Memo", kIntegrity);
    Ref<TDataRecord> memo = host.NewDocument(cls.get(), u"Refusals");
    auto* files = static_cast<TDocumentFiles*>(memo->Files());
    const String source = host.Source("s.txt", "text");
    const std::set<std::string> before = Listing(host.scratch.Path());
    for (const char16_t* name : {u"../x", u"/abs", u"a/../../x", u"a//b", u".", u"..\\up"}) {
        EXPECT_EQ(Raised([&] { files->InternalAdd(name, source, false); }),
                  Format(u"Invalid document file name \"%s\"!", {String(name)}))
            << StringToUtf8(name);
    }
    EXPECT_EQ(files->Count(), 0);
    EXPECT_EQ(Listing(host.scratch.Path()), before);
    // A name given to a stored file directly is refused by Path, before the delete touches it.
    TDocumentFile* file = files->Add(u"ok.txt", source);
    file->StoreValue(file->Positions().NAME, Variant(String(u"../../outside.txt")), false);
    EXPECT_EQ(Raised([&] { file->Path(); }), u"Invalid document file name \"../../outside.txt\"!");
    EXPECT_EQ(Raised([&] { file->PathDelete(); }),
              u"Invalid document file name \"../../outside.txt\"!");
    EXPECT_EQ(Listing(host.scratch.Path()).count("outside.txt"), 0u);
}

}  // namespace
}  // namespace qz
