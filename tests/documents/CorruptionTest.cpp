// Damaged or hostile stored content: each case raises naming the local path, marks the file
// non-retrievable, leaves no local copy and writes nothing anywhere but the folders on the way to
// the copy. A stored row whose NAME would leave the cache is reported instead, and the
// document's other files open.
#include <gtest/gtest.h>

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
    // Only the folders on the way to the copy may have been made.
    const std::string target = StringToUtf8(path);
    for (const std::string& entry : Listing(host.scratch.Path())) {
        if (before.count(entry)) continue;
        EXPECT_EQ(entry.back(), '/') << entry;
        EXPECT_EQ(target.rfind(host.scratch / entry, 0), 0u) << entry;
    }
    EXPECT_FALSE(std::filesystem::exists("/abs"));
}

INSTANTIATE_TEST_SUITE_P(Faults, DocumentCorruption, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<TCorruptionCase>& info) {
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
