// A file whose name is as long as its folder takes (233 and 255 bytes here) is added to a
// document, saved, and fetched again into a fresh cache: nothing the program writes beside the
// copy on the way (a replacement's temporary, a download's work folder) has a name longer than
// the copy's, and nothing of it is left.
#include <gtest/gtest.h>

#include <string>

#include "tests/documents/DocumentsFixtures.h"

namespace qz {
namespace {

using namespace test;

TEST(DocumentLongNames, AFileNamedAsLongAsTheFolderTakesIsAddedSavedAndFetched) {
    std::string wide;
    for (int i = 0; i < 127; ++i) wide += "\xC3\xA9";
    const std::string names[] = {std::string(229, 'n') + ".txt", std::string(251, 'n') + ".txt",
                                 wide + "x"};
    for (const std::string& name : names) {
        for (const std::int32_t flags : {std::int32_t(0), kCompress | kEncrypt | kIntegrity}) {
            SCOPED_TRACE("a name of " + std::to_string(name.size()) + " bytes, flags " +
                         std::to_string(flags));
            TDocumentHost host;
            Ref<TDataClass> cls = host.AddDocumentClass(u"Memo", flags);
            Ref<TDataRecord> memo = host.NewDocument(cls.get(), u"Long");
            auto* files = static_cast<TDocumentFiles*>(memo->Files());
            TDocumentFile* added =
                files->Add(Utf8ToString(name), host.Source("source.txt", "the long one"));
            ASSERT_NE(added, nullptr);
            EXPECT_EQ(testing::ReadBytes(StringToUtf8(added->Path())), "the long one");
            memo->Save();
            EXPECT_EQ(Listing(StringToUtf8(LocalFolderOf(added->Path()))),
                      std::set<std::string>{name});

            host.UseCache("fresh");
            Ref<TDataRecord> again = host.ReadDocument(cls.get(), memo->GetID());
            ASSERT_TRUE(again);
            TDocumentFile* file = static_cast<TDocumentFiles*>(again->Files())->Get(0);
            ASSERT_NE(file, nullptr);
            file->Retrieve();
            EXPECT_EQ(LocalNameOf(file->Path()), Utf8ToString(name));
            EXPECT_EQ(testing::ReadBytes(StringToUtf8(file->Path())), "the long one");
            EXPECT_EQ(Listing(StringToUtf8(LocalFolderOf(file->Path()))),
                      std::set<std::string>{name});
        }
    }
}

}  // namespace
}  // namespace qz
