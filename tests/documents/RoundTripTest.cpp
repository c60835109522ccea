// Upload through the test server, then retrieve into a fresh cache: every combination of the
// class's compression and encryption with content of 0, 1, 16 and 4097 bytes and with a folder
// tree, and the module form. The stored blobs are checked with tools that share no code with the
// client: OpenSSL deciphers them, Python's zipfile reads the archives, Python's hashlib gives
// FHASH.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/documents/DocumentsFixtures.h"
#include "tests/foundation/SyncRecorder.h"

namespace qz {
namespace {

using namespace test;
using testing::ReadBytes;

struct TFlagsCase {
    const char* name;
    std::int32_t flags;
};

void PrintTo(const TFlagsCase& ACase, std::ostream* AOut) {
    *AOut << ACase.name;
}

const TFlagsCase kFlagCases[] = {{"plain", 0},
                                 {"compressed", kCompress},
                                 {"encrypted", kEncrypt},
                                 {"both", kCompress | kEncrypt}};

std::string TextLike(std::size_t ASize) {
    static const char* words[] = {"record ", "document ", "file ", "version ", "quorvane\n"};
    std::string out;
    for (std::size_t i = 0; out.size() < ASize; ++i) out += words[(i * 7 + i / 3) % 5];
    out.resize(ASize);
    return out;
}

// A folder tree with a file at the top, files in nested folders, an empty folder and a name
// beyond ASCII.
std::string MakeTree(const std::string& ARoot) {
    std::filesystem::create_directories(ARoot + "/sub/deeper");
    std::filesystem::create_directories(ARoot + "/empty");
    testing::WriteBytes(ARoot + "/top.txt", TextLike(300));
    testing::WriteBytes(ARoot + "/sub/inner.txt", TextLike(17));
    testing::WriteBytes(ARoot +
                            "/sub/deeper/B\xC3\xBC"
                            "cher.txt",
                        "\xC3\xA4\xC3\xB6");
    testing::WriteBytes(ARoot + "/sub/deeper/empty.bin", "");
    return ARoot;
}

// Uploads one file (or folder tree) and retrieves it into a fresh cache; checks the blob with
// the oracles and the copy against the source.
void RoundTrip(const TFlagsCase& AFlags, const std::string& AContentName, std::int64_t ASize) {
    SCOPED_TRACE(std::string(AFlags.name) + " " + AContentName);
    TDocumentHost host;
    Ref<TDataClass> cls = host.AddDocumentClass(u"Memo", AFlags.flags | kIntegrity);
    const bool tree = ASize < 0;
    const std::string bytes = tree ? std::string() : TextLike(static_cast<std::size_t>(ASize));
    const String source = tree ? Utf8ToString(MakeTree(host.scratch / "source-tree"))
                               : host.Source("source.txt", bytes);
    const String name = tree ? String(u"tree") : String(u"memo.txt");

    Ref<TDataRecord> memo = host.NewDocument(cls.get(), u"Round trip");
    TDocumentFiles* files = static_cast<TDocumentFiles*>(memo->Files());
    ASSERT_NE(files, nullptr);
    TDocumentFile* file = files->Add(name, source);
    ASSERT_NE(file, nullptr);
    memo->Save();
    ASSERT_FALSE(memo->IsModified());
    const String id = memo->GetID();

    // What the server stores.
    const std::vector<TStoredRow> rows = host.server.Documents().FileRows(memo->VersionID());
    ASSERT_EQ(rows.size(), 1u);
    auto value = [&](const char16_t* AName) {
        for (const auto& [n, v] : rows[0])
            if (n == AName) return v;
        return Variant();
    };
    const String archive = V2Str(value(u"ARCHID"));
    ASSERT_FALSE(archive.empty());
    const std::string blob = host.StoredBlob(archive);
    const std::string stored = ReadBytes(blob);
    const bool compressed = tree || (AFlags.flags & kCompress);
    const bool encrypted = (AFlags.flags & kEncrypt) != 0;
    const std::int32_t flag = V2Int(value(u"FLAG"), -1);
    EXPECT_EQ((flag >> ffCompressed) & 1, compressed ? 1 : 0);
    EXPECT_EQ((flag >> ffEncrypted) & 1, encrypted ? 1 : 0);
    EXPECT_EQ(V2Int64(value(u"FSIZE"), -1), static_cast<std::int64_t>(stored.size()));
    if (ASize == 0 && !compressed) {
        // No bytes: nothing stored, and no hash.
        EXPECT_EQ(stored, "");
        EXPECT_EQ(V2Str(value(u"FHASH")), u"");
    } else {
        EXPECT_EQ(StringToUtf8(V2Str(value(u"FHASH"))), PythonSha256(blob));
    }
    std::string plain = stored;
    if (encrypted && !stored.empty()) {
        plain = OpensslDecipher(blob);
        testing::WriteBytes(blob + ".plain", plain);
    }
    if (compressed) {
        const std::string names = PythonZipNames(encrypted ? blob + ".plain" : blob);
        if (tree)
            EXPECT_EQ(names,
                      "empty/ 2048\nsub/ 2048\nsub/deeper/ 2048\nsub/deeper/B\xC3\xBC"
                      "cher.txt 2048\nsub/deeper/empty.bin 2048\nsub/inner.txt 2048\n"
                      "top.txt 2048\n");
        else
            EXPECT_EQ(names, "memo.txt 2048\n");
    } else {
        EXPECT_EQ(plain, bytes);
    }

    // A fresh cache: the copy is fetched, stamped and read-only (the document is not checked
    // out).
    host.UseCache("fresh");
    Ref<TDataRecord> again = host.ReadDocument(cls.get(), id);
    ASSERT_TRUE(again);
    auto* list = static_cast<TDocumentFiles*>(again->Files());
    ASSERT_EQ(list->Count(), 1);
    TDocumentFile* copy = list->Get(0);
    copy->Retrieve();
    const std::string path = StringToUtf8(copy->Path());
    EXPECT_EQ(path.rfind(StringToUtf8(host.cacheRoot), 0), 0u) << path;
    if (tree)
        EXPECT_EQ(Tree(path), Tree(StringToUtf8(source)));
    else
        EXPECT_EQ(ReadBytes(path), bytes);
    EXPECT_EQ(MtimeMs(path), LastWriteTimeToFileTime(copy->LastWriteTime()));
    EXPECT_EQ(ModeOf(path) & 0222, 0u);
    EXPECT_FALSE(copy->GetFlags().Contains(ffNonRetrievable));
    // A current copy is not fetched again.
    const std::size_t fetched = host.Sent(u"/document/file").size();
    copy->Retrieve();
    EXPECT_EQ(host.Sent(u"/document/file").size(), fetched);
}

class DocumentRoundTripOfClass : public ::testing::TestWithParam<TFlagsCase> {};

TEST_P(DocumentRoundTripOfClass, EverySizeAndAFolderTree) {
    for (std::int64_t size : {0, 1, 16, 4097}) RoundTrip(GetParam(), std::to_string(size), size);
    RoundTrip(GetParam(), "folder tree", -1);
}

INSTANTIATE_TEST_SUITE_P(Stages, DocumentRoundTripOfClass, ::testing::ValuesIn(kFlagCases),
                         [](const ::testing::TestParamInfo<TFlagsCase>& info) {
                             return std::string(info.param.name);
                         });

// The inodes of the regular files at the path (the path itself, or the files of the tree below
// it), sorted.
std::vector<ino_t> FileInodes(const std::string& APath) {
    std::vector<ino_t> inodes;
    if (std::filesystem::is_regular_file(APath)) inodes.push_back(testing::InodeAt(APath));
    if (std::filesystem::is_directory(APath))
        for (const auto& e : std::filesystem::recursive_directory_iterator(APath))
            if (e.is_regular_file()) inodes.push_back(testing::InodeAt(e.path().string()));
    std::sort(inodes.begin(), inodes.end());
    return inodes;
}

// The local copy reaches the disk before it takes its place; fetched bytes that are deciphered
// or unpacked into it are deleted at once and are never synced. A folder tree reaches the disk
// in one sync of its file system, asked on the folder, not in one per file.
TEST(DocumentRoundTrip, EveryFileOfTheLocalCopyIsSyncedOnceAndNothingElse) {
    struct Case {
        const char* what;
        std::int32_t flags;
        bool tree;
    };
    const Case cases[] = {
        {"plain: the fetched file is the copy", 0, false},
        {"compressed", kCompress, false},
        {"encrypted", kEncrypt, false},
        {"both", kCompress | kEncrypt, false},
        {"a folder tree", kCompress | kEncrypt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TDocumentHost host;
        Ref<TDataClass> cls = host.AddDocumentClass(u"Memo", c.flags | kIntegrity);
        const String source = c.tree ? Utf8ToString(MakeTree(host.scratch / "source-tree"))
                                     : host.Source("source.txt", TextLike(4097));
        Ref<TDataRecord> memo = host.NewDocument(cls.get(), u"Synced");
        static_cast<TDocumentFiles*>(memo->Files())->Add(c.tree ? u"tree" : u"memo.txt", source);
        memo->Save();
        host.UseCache("fresh");
        Ref<TDataRecord> again = host.ReadDocument(cls.get(), memo->GetID());
        TDocumentFile* copy = static_cast<TDocumentFiles*>(again->Files())->Get(0);
        std::vector<ino_t> synced;
        {
            testing::SyncRecorder syncs;
            copy->Retrieve();
            synced = syncs.Synced();
        }
        const std::string path = StringToUtf8(copy->Path());
        if (c.tree)
            EXPECT_EQ(Tree(path), Tree(StringToUtf8(source)));
        else
            EXPECT_EQ(ReadBytes(path), TextLike(4097));
        std::sort(synced.begin(), synced.end());
        EXPECT_FALSE(synced.empty());
        if (c.tree)
            EXPECT_EQ(synced, std::vector<ino_t>{testing::InodeAt(path)});
        else
            EXPECT_EQ(synced, FileInodes(path));
    }
}

TEST(DocumentRoundTrip, ACopyIsWritableWhileTheUserHasTheDocumentCheckedOut) {
    TDocumentHost host;
    Ref<TDataClass> cls = host.AddDocumentClass(u"Memo", kCompress | kEncrypt | kIntegrity);
    Ref<TDataRecord> memo = host.NewDocument(cls.get(), u"Checked out");
    memo->Files();
    static_cast<TDocumentFiles*>(memo->Files())->Add(u"a.txt", host.Source("a.txt", "alpha"));
    memo->Save();
    const String id = memo->GetID();
    // The server shows the document checked out by the demo user, on its current version.
    host.server.Records().Update(u"Memo", id, u"STATUS", Variant(std::int32_t(1)));
    host.server.Records().Update(u"Memo", id, u"WVERC", Variant(kDemoUserID));
    host.server.Records().Update(u"Memo", id, u"WVER", Variant(memo->VersionID()));
    host.UseCache("fresh");
    Ref<TDataRecord> again = host.ReadDocument(cls.get(), id);
    ASSERT_TRUE(again->IsCheckedOutByMe());
    TDocumentFile* copy = static_cast<TDocumentFiles*>(again->Files())->Get(0);
    copy->Retrieve();
    const std::string path = StringToUtf8(copy->Path());
    EXPECT_EQ(ReadBytes(path), "alpha");
    EXPECT_NE(ModeOf(path) & S_IWUSR, 0u);
    EXPECT_EQ(MtimeMs(path), LastWriteTimeToFileTime(copy->LastWriteTime()));
}

TEST(DocumentRoundTrip, TheModuleFormIsTheWholeFolderOfTheDocument) {
    TDocumentHost host;
    Ref<TDataClass> cls = host.AddDocumentClass(u"Module", kEncrypt | kIntegrity);
    Ref<TDataRecord> module = host.NewDocument(cls.get(), u"Tools");
    const std::string source = MakeTree(host.scratch / "module-source");
    auto* files = static_cast<TDocumentFiles*>(module->Files());
    TDocumentFile* whole = files->InternalAdd(String(), Utf8ToString(source), false);
    ASSERT_NE(whole, nullptr);
    // The local copy of the empty NAME is the document's folder itself.
    EXPECT_EQ(whole->Path() + u"/", module->CacheDir());
    module->Save();
    const String archive = whole->ArchiveID();
    ASSERT_FALSE(archive.empty());
    EXPECT_TRUE(whole->GetIsCompressed());
    const std::string blob = host.StoredBlob(archive);
    testing::WriteBytes(blob + ".plain", OpensslDecipher(blob));
    EXPECT_NE(PythonZipNames(blob + ".plain").find("sub/deeper/empty.bin"), std::string::npos);

    host.UseCache("fresh");
    Ref<TDataRecord> again = host.ReadDocument(cls.get(), module->GetID());
    TDocumentFile* copy = static_cast<TDocumentFiles*>(again->Files())->Get(0);
    EXPECT_EQ(copy->GetName(), u"");
    copy->Retrieve();
    const std::string path = StringToUtf8(copy->Path());
    EXPECT_EQ(Tree(path), Tree(source));
    EXPECT_EQ(MtimeMs(path), LastWriteTimeToFileTime(copy->LastWriteTime()));
    EXPECT_EQ(ModeOf(path) & 0222, 0u);
    // Nothing of the fetch is left beside the folder.
    for (const std::string& entry : Listing(StringToUtf8(LocalFolderOf(copy->Path()))))
        EXPECT_EQ(entry.find('~'), std::string::npos) << entry;
}

TEST(DocumentRoundTrip, WithoutFileIntegrityTheHashIsZerosAndAnEmptyFileStoresNothing) {
    TDocumentHost host;
    Ref<TDataClass> cls = host.AddDocumentClass(u"Plain", kEncrypt);
    Ref<TDataRecord> memo = host.NewDocument(cls.get(), u"No integrity");
    auto* files = static_cast<TDocumentFiles*>(memo->Files());
    TDocumentFile* empty = files->Add(u"empty.txt", host.Source("empty.txt", ""));
    TDocumentFile* full = files->Add(u"full.txt", host.Source("full.txt", "some text"));
    memo->Save();
    EXPECT_EQ(empty->Hash(), String(64, u'0'));
    EXPECT_EQ(full->Hash(), String(64, u'0'));
    EXPECT_EQ(empty->GetSize(), 0);
    EXPECT_EQ(ReadBytes(host.StoredBlob(empty->ArchiveID())), "");
    EXPECT_EQ(OpensslDecipher(host.StoredBlob(full->ArchiveID())), "some text");
}

}  // namespace
}  // namespace qz
