// What a download makes beside a document's copies against what a user made there: a user's file
// is never taken for the program's by its name, and what a killed run's download left is no edit
// and goes by its record.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "Common/Foundation/Core/MadeFiles.h"
#include "Common/Foundation/Runtime/TemporaryFiles.h"
#include "tests/documents/LifeCycleFixtures.h"
#include "tests/foundation/MadeFilesAt.h"

namespace qz {
namespace {

using namespace test;
namespace fs = std::filesystem;

using testing::MadeFilesAt;

// A stored document of the class with one file of that name, checked out, its copy edited.
Ref<TDataRecord> EditedDocument(TDocumentHost& AHost, TDataClass* AClass, const String& AName) {
    Ref<TDataRecord> doc = AHost.NewDocument(AClass, u"Named");
    static_cast<TDocumentFiles*>(doc->Files())->Add(AName, AHost.Source("source.bin", "first"));
    doc->Save();
    doc->CheckOut();
    EditLocalCopy(static_cast<TDocumentFiles*>(doc->Files())->Get(0), "edited by the user");
    return doc;
}

// Names a user may give a file, which look like what a download made or makes: the record read
// anew, without its file list, counts the edit, and its save sends it.
TEST(DownloadLeftovers, AUsersFileNamedLikeADownloadTemporaryIsAnEditAndIsSent) {
    const char16_t* const names[] = {
        u"report~0123456789ABCDEF0123456789ABCDEF.txt",
        u"memo.txt~0123456789abcdef0123456789abcdef",
        u"memo.txt~{0A1B2C3D-0000-4000-8000-000000000000}",
        u".draft.FFFFFFFF00000000.part",
    };
    for (const char16_t* name : names) {
        SCOPED_TRACE(StringToUtf8(name));
        TDocumentHost host;
        AddLifeCycleClasses(host);
        Ref<TDataClass> cls = host.AddDocumentClass(u"Memo", 0);
        Ref<TDataRecord> doc = EditedDocument(host, cls.get(), name);
        Ref<TDataRecord> again = host.ReadDocument(cls.get(), doc->GetID());
        ASSERT_TRUE(again);
        ASSERT_FALSE(again->FilesCreated());
        EXPECT_TRUE(again->IsChanged());
        EXPECT_TRUE(again->IsFilesChangedLocally());
        const std::size_t edits = host.Sent(u"/document/edit").size();
        again->Save();
        ASSERT_EQ(host.Sent(u"/document/edit").size(), edits + 1);
        EXPECT_EQ(host.Sent(u"/document/edit").back().attachments.size(), 1u) << "the edit went";
    }
}

// A download works in a folder of its own beside the copy, recorded as its maker's. A run killed
// in the middle of one leaves that folder with fresh, writable bytes in it: no edit of the
// document, and gone, with its record, once its maker is gone and an hour has passed. The copy
// beside it stays.
TEST(DownloadLeftovers, AKilledRunsDownloadIsNoEditAndIsCleanedByItsMaker) {
    TDocumentHost host;
    testing::ScratchFolder ledger;
    MadeFilesAt records(ledger.Path());
    AddLifeCycleClasses(host);
    Ref<TDataClass> cls = host.AddDocumentClass(u"Memo", 0);
    Ref<TDataRecord> doc = StoredMemo(host, cls.get());
    doc->CheckOut();
    TDocumentFile* file = static_cast<TDocumentFiles*>(doc->Files())->Get(0);
    const String copy = file->Path();
    // A download that ends leaves nothing beside the copy, and no record.
    const std::vector<std::string> before = testing::Listing(StringToUtf8(LocalFolderOf(copy)));
    {
        host.UseCache("second");
        Ref<TDataRecord> fetched = host.ReadDocument(cls.get(), doc->GetID());
        auto* list = static_cast<TDocumentFiles*>(fetched->Files());
        list->Get(0)->Retrieve();
        EXPECT_EQ(testing::Listing(StringToUtf8(LocalFolderOf(list->Get(0)->Path()))),
                  std::vector<std::string>{"memo.txt"});
        EXPECT_TRUE(testing::Listing(ledger.Path()).empty());
        host.UseCache("cache");
    }
    const pid_t maker = ::fork();
    if (maker == 0) {
        auto* work = new TDownloadFolder(copy);
        testing::WriteBytes(StringToUtf8(work->Inside(u"content")), "half the bytes");
        ::_exit(0);
    }
    ASSERT_GT(maker, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(maker, &status, 0), maker);
    std::vector<std::string> left = testing::Listing(StringToUtf8(LocalFolderOf(copy)));
    ASSERT_EQ(left.size(), before.size() + 1);
    ASSERT_EQ(testing::Listing(ledger.Path()).size(), 1u);

    Ref<TDataRecord> again = host.ReadDocument(cls.get(), doc->GetID());
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->IsChanged()) << "a download's bytes are no edit";
    EXPECT_FALSE(again->FilesCreated());

    const String folder = Utf8ToString(ledger.Path());
    EXPECT_EQ(RemoveOrphanedMadeFiles(folder), 0) << "a moment ago: its maker may be unseen";
    EXPECT_EQ(RemoveOrphanedMadeFiles(
                  folder, ProcessAlive,
                  [] { return std::chrono::system_clock::now() + std::chrono::hours(2); }),
              1);
    EXPECT_EQ(testing::Listing(StringToUtf8(LocalFolderOf(copy))), before);
    EXPECT_EQ(testing::ReadBytes(StringToUtf8(copy)), "first");
    EXPECT_TRUE(testing::Listing(ledger.Path()).empty());
}

}  // namespace
}  // namespace qz
