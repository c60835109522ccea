// The download's unpacking of fetched bytes on its own, without a server: each stored form of a
// file unpacks to the content, and damaged or mismatching bytes raise their own kind of error.
// Either way nothing is left beside the fetched file but the result: the fetched bytes are
// removed, and no deciphered archive or extraction folder stays behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "Client/Documents/FilePipeline.h"
#include "Client/Documents/LocalFiles.h"
#include "Common/Foundation/Archive/ZipFile.h"
#include "Common/Foundation/Crypto/Cipher.h"
#include "Common/Foundation/Crypto/Hash.h"
#include "tests/documents/DocumentsFixtures.h"
#include "tests/foundation/ScratchFolder.h"

namespace qz {
namespace {

using test::Listing;

// Text of 300,000 bytes: its archive spans more than one chunk of the deciphering stream.
std::string Content() {
    std::string text;
    for (int i = 0; text.size() < 300000; ++i) text += "line " + std::to_string(i * 7919) + "\n";
    return text;
}

// How the stored bytes are spoiled before they are unpacked.
enum class TSpoil { none, crc, deflateData, truncate, hash };

struct TUnpackCase {
    const char* name;
    bool compress, encrypt;
    TSpoil spoil;
    const char16_t* error;  // the class of the error raised, or nullptr for the content
};

void PrintTo(const TUnpackCase& ACase, std::ostream* AOut) {
    *AOut << ACase.name;
}

const TUnpackCase kCases[] = {
    {"enciphered_archive", true, true, TSpoil::none, nullptr},
    {"archive", true, false, TSpoil::none, nullptr},
    {"enciphered", false, true, TSpoil::none, nullptr},
    {"enciphered_archive_crc", true, true, TSpoil::crc, u"EZipException"},
    {"archive_crc", true, false, TSpoil::crc, u"EZipException"},
    {"enciphered_archive_data", true, true, TSpoil::deflateData, u"EZipException"},
    {"enciphered_archive_truncated", true, true, TSpoil::truncate, u"ECipherError"},
    {"enciphered_archive_hash", true, true, TSpoil::hash, u"EContentHashMismatch"},
};

// Puts a wrong CRC-32 into the archive's local and central headers of its one entry.
void SpoilCrc(std::string& AArchive) {
    const std::size_t local = AArchive.find("PK\x03\x04");
    const std::size_t central = AArchive.rfind("PK\x01\x02");
    ASSERT_NE(local, std::string::npos);
    ASSERT_NE(central, std::string::npos);
    AArchive[local + 14] = static_cast<char>(AArchive[local + 14] ^ 0x5A);
    AArchive[central + 16] = static_cast<char>(AArchive[central + 16] ^ 0x5A);
}

class UnpackContent : public ::testing::TestWithParam<TUnpackCase> {};

TEST_P(UnpackContent, GivesTheContentOrItsErrorAndLeavesOnlyTheResult) {
    const TUnpackCase& c = GetParam();
    testing::ScratchFolder scratch;
    const std::string content = Content();
    const std::string sourceFolder = scratch / "source";
    const std::string fetchFolder = scratch / "fetch";
    CreateLocalFolders(Utf8ToString(sourceFolder));
    CreateLocalFolders(Utf8ToString(fetchFolder));
    testing::WriteBytes(sourceFolder + "/memo.txt", content);

    // The stored bytes as the upload makes them; a spoilt archive is enciphered again.
    TContentRules rules;
    rules.compress = c.compress;
    TPreparedContent prepared = PrepareContent(Utf8ToString(sourceFolder + "/memo.txt"), rules,
                                               Utf8ToString(sourceFolder), u"memo.txt");
    std::string stored = testing::ReadBytes(StringToUtf8(prepared.path));
    DeleteTemporaries(prepared.temporaries);
    if (c.spoil == TSpoil::crc) SpoilCrc(stored);
    if (c.spoil == TSpoil::deflateData) stored[stored.size() / 2] ^= 0x21;
    if (c.encrypt) stored = Encrypt(std::string_view(stored), cFileEncryptKey, cFileEncryptIV);
    if (c.spoil == TSpoil::truncate) stored.resize(stored.size() - 5);
    const std::string fetched = fetchFolder + "/memo.txt~fetched";
    testing::WriteBytes(fetched, stored);

    TUnpackRules unpack;
    unpack.checkHash = true;
    unpack.expectedHash = GetFileHashString(Utf8ToString(fetched));
    if (c.spoil == TSpoil::hash)
        std::reverse(unpack.expectedHash.begin(), unpack.expectedHash.end());
    unpack.decrypt = c.encrypt;
    unpack.unzip = c.compress;
    String result;
    String raised;
    try {
        result = qz::UnpackContent(Utf8ToString(fetched), unpack);
    } catch (const Exception& e) {
        raised = e.ClassName();
    }
    const std::set<std::string> left = Listing(fetchFolder);
    if (c.error) {
        EXPECT_EQ(raised, c.error);
        EXPECT_EQ(left, std::set<std::string>());
        return;
    }
    ASSERT_EQ(raised, u"");
    EXPECT_EQ(testing::ReadBytes(StringToUtf8(result)), content);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(fetchFolder + "/" + *left.begin(), StringToUtf8(result));
}

INSTANTIATE_TEST_SUITE_P(Forms, UnpackContent, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<TUnpackCase>& info) {
                             return std::string(info.param.name);
                         });

// A tree 300 folders deep, a file in each, unpacks whole: each folder on the way is looked at
// once, so the checks grow with the tree and not with its depth times its size (this ran for
// minutes when every entry had every folder above it looked at again).
TEST(UnpackContentOfATree, ATreeThreeHundredFoldersDeepUnpacksWhole) {
    testing::ScratchFolder scratch;
    const std::string source = scratch / "deep";
    std::string folder = source;
    for (int depth = 0; depth < 300; ++depth) {
        folder += "/d";
        CreateLocalFolders(Utf8ToString(folder));
        testing::WriteBytes(folder + "/f.txt", "at depth " + std::to_string(depth));
    }
    TContentRules rules;
    rules.compress = true;
    TPreparedContent prepared =
        PrepareContent(Utf8ToString(source), rules, Utf8ToString(scratch.Path()), u"deep");
    const std::string fetched = scratch / "deep.fetched";
    testing::WriteBytes(fetched, testing::ReadBytes(StringToUtf8(prepared.path)));
    DeleteTemporaries(prepared.temporaries);
    TUnpackRules unpack;
    unpack.unzip = unpack.allEntries = true;
    const String result = qz::UnpackContent(Utf8ToString(fetched), unpack);
    EXPECT_EQ(test::Tree(StringToUtf8(result)), test::Tree(source));
    EXPECT_EQ(test::Tree(source).size(), 600u);
}

}  // namespace
}  // namespace qz
