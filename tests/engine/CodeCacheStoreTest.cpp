// The local store of compiled code: what it gives back, what it refuses to give back (a file that
// is not whole, or not the key's), and that it stays bounded.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Client/Engine/Binding/CodeCacheStore.h"
#include "Common/Foundation/Core/Text.h"
#include "tests/support/FifoReader.h"

namespace qz::test {
namespace {

namespace fs = std::filesystem;

// Keys here are 32 bytes, the size the store accepts; one repeated character makes distinct keys
// easy to tell apart.
std::string Key(char fill) {
    return std::string(32, fill);
}

// Gives each test its own root folder, named by process id and test name so that runs side by side
// don't share files, and removes it afterwards.
class CodeCacheStoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() /
                ("qz-codecache-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A run that died before TearDown may have left a folder of the same name, and its files
        // would upset the counts.
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
    void TearDown() override { fs::remove_all(root_); }

    // The lambda holds its own copy of the folder, so the store doesn't depend on this function's
    // locals. A small maxEntries lets a test reach the bound with few files.
    TCodeCacheStore Store(std::size_t maxEntries = 256) const {
        const String folder = Utf8ToString(root_.string()) + u"/";
        return TCodeCacheStore([folder] { return folder; }, maxEntries);
    }
    fs::path Folder() const { return root_ / "$codecache"; }
    // SetUp makes only the root, so the store's folder may not exist yet; that counts as no files,
    // where directory_iterator would throw.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        if (fs::exists(Folder()))
            for (const auto& e : fs::directory_iterator(Folder()))
                names.push_back(e.path().filename().string());
        return names;
    }

    fs::path root_;
};

TEST_F(CodeCacheStoreTest, GivesBackWhatWasPutUnderItsKeyOnly) {
    const TCodeCacheStore store = Store();
    std::string code;
    EXPECT_FALSE(store.Get(Key('a'), code)) << "nothing stored yet";
    store.Put(Key('a'), "compiled code of a");
    // The length is given because the literal has zeros inside: 4 + 1 + 4 + 1 + 5 = 15. Without it
    // the string would end at "code".
    store.Put(Key('b'), std::string("code\0with\0zeros", 15));
    ASSERT_TRUE(store.Get(Key('a'), code));
    EXPECT_EQ(code, "compiled code of a");
    ASSERT_TRUE(store.Get(Key('b'), code));
    EXPECT_EQ(code, std::string("code\0with\0zeros", 15));
    EXPECT_FALSE(store.Get(Key('c'), code));

    // Replaced whole; no temporary file stays behind.
    store.Put(Key('a'), "newer");
    ASSERT_TRUE(store.Get(Key('a'), code));
    EXPECT_EQ(code, "newer");
    // Three puts under two keys leave two files, so the second put for 'a' took the place of the
    // first.
    EXPECT_EQ(Names().size(), 2u);
    for (const std::string& name : Names()) EXPECT_EQ(name.substr(name.size() - 4), ".bin");
}

TEST_F(CodeCacheStoreTest, AFileThatIsNotWholeOrNotTheKeysIsNotGivenBack) {
    const TCodeCacheStore store = Store();
    store.Put(Key('a'), std::string(4000, 'x') + "end of the code");
    ASSERT_EQ(Names().size(), 1u);
    const fs::path file = Folder() / Names()[0];
    std::string original;
    {
        std::ifstream in(file, std::ios::binary);
        original.assign(std::istreambuf_iterator<char>(in), {});
    }
    struct TDamage {
        const char* what;
        std::string bytes;
    };
    std::string flipped = original;
    // The length stays the same, so a size check alone can't notice this change.
    flipped[flipped.size() - 3] ^= 0x20;
    std::string otherKey = original;
    // The key's 32 bytes start at offset 8 in the file. The file keeps the name made for 'a', so
    // the key inside has to be compared as well.
    otherKey.replace(8, 32, Key('z'));
    std::string otherMagic = original;
    otherMagic[0] = 'X';
    const TDamage damages[] = {
        {"cut short", original.substr(0, original.size() - 100)},
        {"header only", original.substr(0, 72)},
        {"a byte of the code changed", flipped},
        {"stored under another key", otherKey},
        {"another format", otherMagic},
        {"empty", ""},
    };
    for (const TDamage& d : damages) {
        // The temporary stream closes at the end of the statement, so the bytes are on file before
        // Get reads. Truncating keeps one row's damage out of the next.
        std::ofstream(file, std::ios::binary | std::ios::trunc) << d.bytes;
        std::string code = "untouched";
        EXPECT_FALSE(store.Get(Key('a'), code)) << d.what;
        EXPECT_EQ(code, "untouched") << d.what;
    }
    // With the original bytes back the same key hits again, which shows that the damage alone
    // caused the misses.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << original;
    std::string code;
    EXPECT_TRUE(store.Get(Key('a'), code));
}

// Something other than a regular file in a file's place is a miss, found without waiting: a FIFO
// opened as a file would hold the run until a writer came.
TEST_F(CodeCacheStoreTest, WhatIsNoRegularFileIsAMissFoundWithoutWaiting) {
    const TCodeCacheStore store = Store();
    store.Put(Key('a'), "compiled code of a");
    ASSERT_EQ(Names().size(), 1u);
    const fs::path file = Folder() / Names()[0];
    const struct {
        const char* what;
        std::function<void()> make;
    } rows[] = {
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }},
        {"a folder", [&] { fs::create_directory(file); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // mkfifo fails if the path is taken, so the stored file, or the FIFO of the previous row,
        // has to go first.
        fs::remove_all(file);
        row.make();
        std::string code = "untouched";
        // Starts as true so that a false afterwards proves Get ran and reported a miss.
        bool found = true;
        const TFifoReaderOutcome outcome =
            RunFifoReader(file.string(), [&] { found = store.Get(Key('a'), code); });
        EXPECT_FALSE(outcome.waited);
        EXPECT_FALSE(outcome.raised);
        EXPECT_FALSE(found);
        EXPECT_EQ(code, "untouched");
    }
}

TEST_F(CodeCacheStoreTest, KeepsNothingWithoutAFolderOrWithAKeyOfAnotherSize) {
    const TCodeCacheStore nowhere([] { return String(); });
    nowhere.Put(Key('a'), "code");
    std::string code;
    EXPECT_FALSE(nowhere.Get(Key('a'), code));

    const TCodeCacheStore store = Store();
    store.Put("short key", "code");
    store.Put(Key('a'), "");
    // Covers both puts above: a key of 9 bytes, and a good key with empty code.
    EXPECT_TRUE(Names().empty());
    EXPECT_FALSE(store.Get("short key", code));
}

TEST_F(CodeCacheStoreTest, StaysBoundedDroppingTheOldestFirst) {
    const TCodeCacheStore store = Store(8);
    for (char c = 'a'; c < 'a' + 20; ++c) {
        store.Put(Key(c), std::string("code ") + c);
        // Checked after every put, so the bound holds all along and not just at the end.
        ASSERT_LE(Names().size(), 8u) << "after " << c;
    }
    std::string code;
    EXPECT_TRUE(store.Get(Key('a' + 19), code)) << "the newest is kept";
    EXPECT_EQ(code, std::string("code ") + static_cast<char>('a' + 19));
    // Three quarters of 8 is 6, so between 6 and 8 files may remain after the twenty puts.
    EXPECT_GE(Names().size(), 6u) << "pruned to three quarters, not emptied";
}

}  // namespace
}  // namespace qz::test
