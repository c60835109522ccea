#include "Common/Foundation/Core/FileUtils.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/Stream.h"
#include "tests/foundation/ScratchFolder.h"

namespace qz {
namespace {

using testing::ReadBytes;
using testing::ScratchFolder;
using testing::WriteBytes;
namespace fs = std::filesystem;

std::string U8(StringView s) {
    return StringToUtf8(s);
}
String U16(const std::string& s) {
    return Utf8ToString(s);
}

TEST(FileUtils, SmartCombine) {
    struct Case {
        const char16_t* left;
        const char16_t* right;
        const char16_t* joined;
    } cases[] = {
        {u"/data", u"sub\\x.js", u"/data/sub/x.js"},
        {u"/data/", u"sub/x.js", u"/data/sub/x.js"},
        {u"C:/data", u"sub\\x.js", u"C:/data/sub/x.js"},
        {u"/data", u"/etc/y", u"/etc/y"},
        {u"/data", u"\\etc\\y", u"/etc/y"},
        {u"rel", u"a", u"rel/a"},
        {u"scheme:", u"a\\b", u"scheme:a/b"},
        {u"", u"a\\b", u"a\\b"},  // an empty side gives the other unchanged
        {u"/data", u"", u"/data"},
        {u"/data", u"*.js", u"/data/*.js"},
        {u"/da ta", u"?x", u"/da ta/?x"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(U8(TPathHelper::SmartCombine(c.left, c.right)), U8(c.joined))
            << U8(c.left) << " + " << U8(c.right);

    const String withNul(u"a\0b", 3);
    for (const auto& [l, r] : {std::pair<String, String>{withNul, u"x"}, {u"x", withNul}}) {
        try {
            TPathHelper::SmartCombine(l, r);
            ADD_FAILURE() << "no error";
        } catch (const EArgumentException& e) {
            EXPECT_STREQ(e.what(), "Invalid characters in path");
        }
    }
}

TEST(FileUtils, SmartUrlToFilePath) {
    struct Case {
        const char16_t* in;
        const char16_t* out;
    } cases[] = {
        {u"file:///home/a%20b", u"/home/a b"},
        {u"FILE:///home/x.js", u"/home/x.js"},
        {u"file://host/srv/a.js?q=1#frag", u"/srv/a.js"},
        {u"file:///home/%C3%A9t%C3%A9", u"/home/\u00E9t\u00E9"},
        {u"file:///C:/My%20Apps/a.js", u"/C:/My Apps/a.js"},
        {u"file:/tmp/a", u"/tmp/a"},
        {u"http://example.test/a%20b", u"http://example.test/a%20b"},
        {u"https://example.test/x", u"https://example.test/x"},
        {u"ftp://example.test/x", u"ftp://example.test/x"},
        {u"ftps://example.test/x", u"ftps://example.test/x"},
        {u"/home/a%20b", u"/home/a%20b"},
        {u"c:\\x", u"c:\\x"},
        {u"file:///bad%2", u"file:///bad%2"},
        {u"file:///bad%zz", u"file:///bad%zz"},
        {u"file:///nul%00", u"file:///nul%00"},
        {u"file://", u"file://"},
        {u"", u""},
    };
    for (const Case& c : cases) EXPECT_EQ(U8(SmartUrlToFilePath(c.in)), U8(c.out)) << U8(c.in);
}

TEST(FileUtils, GetFileSizeOfASparseFileBeyond4GiB) {
    ScratchFolder dir;
    const std::string path = dir / "sparse.bin";
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    const off_t size = static_cast<off_t>(5) << 30;
    ASSERT_EQ(::ftruncate(fd, size), 0);  // sparse: no blocks written
    ::close(fd);
    EXPECT_EQ(GetFileSize(U16(path)), 5LL * (1LL << 30));

    WriteBytes(dir / "small", "12345");
    EXPECT_EQ(GetFileSize(U16(dir / "small")), 5);
    EXPECT_EQ(GetFileSize(U16(dir / "missing")), -1);
}

// A tree: root/a.txt, root/ro.txt (read-only), root/sub/b.txt, root/sub/deeper/c.txt.
void MakeTree(const std::string& root) {
    fs::create_directories(root + "/sub/deeper");
    WriteBytes(root + "/a.txt", "a");
    WriteBytes(root + "/ro.txt", "r");
    ::chmod((root + "/ro.txt").c_str(), 0444);
    WriteBytes(root + "/sub/b.txt", "b");
    WriteBytes(root + "/sub/deeper/c.txt", "c");
}

TEST(FileUtils, ForceRemDirectoriesRemovesEverything) {
    ScratchFolder dir;
    const std::string root = dir / "root";
    MakeTree(root);
    ::chmod((root + "/sub/deeper").c_str(), 0555);  // a read-only folder is emptied as well

    std::vector<std::pair<std::string, std::string>> offered;
    EXPECT_TRUE(ForceRemDirectories(U16(root), [&](const String& folder, const TSearchRec& e) {
        offered.emplace_back(U8(folder), U8(e.Name));
        return true;
    }));
    EXPECT_FALSE(fs::exists(root));
    std::sort(offered.begin(), offered.end());
    const std::vector<std::pair<std::string, std::string>> expected = {
        {root + "/", "a.txt"},
        {root + "/", "ro.txt"},
        {root + "/sub/", "b.txt"},
        {root + "/sub/deeper/", "c.txt"},
    };
    EXPECT_EQ(offered, expected);
}

TEST(FileUtils, ForceRemDirectoriesKeepsWhatTheCallbackRefuses) {
    ScratchFolder dir;
    const std::string root = dir / "root";
    MakeTree(root);
    EXPECT_FALSE(ForceRemDirectories(
        U16(root), [](const String&, const TSearchRec& e) { return e.Name != u"c.txt"; }));
    EXPECT_TRUE(fs::exists(root + "/sub/deeper/c.txt"));
    EXPECT_TRUE(fs::exists(root));
}

TEST(FileUtils, ForceRemDirectoriesRemovesLinksWithoutFollowingThem) {
    ScratchFolder dir;
    const std::string outside = dir / "outside";
    fs::create_directories(outside);
    WriteBytes(outside + "/keep.txt", "k");
    const std::string root = dir / "root";
    fs::create_directories(root);
    fs::create_directory_symlink(outside, root + "/link");

    EXPECT_TRUE(ForceRemDirectories(U16(root + "/")));
    EXPECT_FALSE(fs::exists(root));
    EXPECT_TRUE(fs::exists(outside + "/keep.txt"));
}

TEST(FileUtils, ForceClearDirectoriesKeepsTheFolder) {
    ScratchFolder dir;
    const std::string root = dir / "root";
    MakeTree(root);
    EXPECT_TRUE(ForceClearDirectories(U16(root)));
    EXPECT_TRUE(fs::is_directory(root));
    EXPECT_TRUE(fs::is_empty(root));

    EXPECT_FALSE(ForceRemDirectories(U16(dir / "missing")));
}

TEST(FileUtils, RemovalOfAnEmptyPathIsAnAssertion) {
    try {
        ForceRemDirectories(u"");
        ADD_FAILURE() << "no assertion";
    } catch (const EAssertionFailed& e) {
        EXPECT_NE(std::string(e.what()).find("Dir path is empty in ForceRemDirectories"),
                  std::string::npos);
    }
    try {
        ForceClearDirectories(u"");
        ADD_FAILURE() << "no assertion";
    } catch (const EAssertionFailed& e) {
        EXPECT_NE(std::string(e.what()).find("Dir path is empty in ForceClearDirectories"),
                  std::string::npos);
    }
}

TEST(FileUtils, WriteAndAppendText) {
    ScratchFolder dir;
    const String path = U16(dir / "t.txt");
    TFileHelper::AppendAllTextEx(path, u"\u00E9", false);  // creates the file
    TFileHelper::AppendAllTextEx(path, u"b", false);
    EXPECT_EQ(ReadBytes(dir / "t.txt"),
              "\xC3\xA9"
              "b");  // UTF-8, no byte-order mark
    TFileHelper::WriteAllTextEx(path, u"new", false);
    EXPECT_EQ(ReadBytes(dir / "t.txt"), "new");
    TFileHelper::WriteAllTextEx(path, u"", false);
    EXPECT_EQ(ReadBytes(dir / "t.txt"), "");
}

TEST(FileUtils, WithoutRetryTheOpenErrorPassesAtOnce) {
    ScratchFolder dir;
    const String path = U16(dir / "no-such-folder/t.txt");
    EXPECT_THROW(TFileHelper::WriteAllTextEx(path, u"x", false), EFCreateError);
    EXPECT_THROW(TFileHelper::AppendAllTextEx(path, u"x", false), EFCreateError);
}

TEST(FileUtils, BoundedRetryGivesUpAndRaises) {
    ScratchFolder dir;
    const String path = U16(dir / "no-such-folder/t.txt");
    const TFileRetry policy{std::chrono::milliseconds(5), std::chrono::milliseconds(60)};
    for (bool append : {false, true}) {
        const auto start = std::chrono::steady_clock::now();
        if (append)
            EXPECT_THROW(TFileHelper::AppendAllTextEx(path, u"x", true, policy), EFCreateError);
        else
            EXPECT_THROW(TFileHelper::WriteAllTextEx(path, u"x", true, policy), EFCreateError);
        const auto waited = std::chrono::steady_clock::now() - start;
        EXPECT_GE(waited, policy.limit);
        EXPECT_LT(waited, std::chrono::seconds(2));
    }
}

TEST(FileUtils, AnotherWriterIsWaitedForAndThenGivenUpOn) {
    ScratchFolder dir;
    const std::string file = dir / "busy.txt";
    WriteBytes(file, "old");
    const int holder = ::open(file.c_str(), O_RDWR);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);

    // Held throughout: without retry at once, with retry after the limit.
    EXPECT_THROW(TFileHelper::AppendAllTextEx(U16(file), u"x", false), EFOpenError);
    const TFileRetry shortWait{std::chrono::milliseconds(5), std::chrono::milliseconds(40)};
    EXPECT_THROW(TFileHelper::WriteAllTextEx(U16(file), u"x", true, shortWait), EFCreateError);
    EXPECT_EQ(ReadBytes(file), "old");  // the held file was not truncated

    // Released while the writer waits: the write goes through.
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ::close(holder);
    });
    const TFileRetry longWait{std::chrono::milliseconds(5), std::chrono::milliseconds(5000)};
    TFileHelper::AppendAllTextEx(U16(file), u"+new", true, longWait);
    release.join();
    EXPECT_EQ(ReadBytes(file), "old+new");
}

// ---- files replaced whole -------------------------------------------------------------------

std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder))
        out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

TEST(FileReplacement, TheTargetChangesOnlyOnCommit) {
    struct Case {
        const char* what;
        bool previous;  // a file of that name exists before
        bool commit;
        const char* after;  // the target's content afterwards; null: no file
    };
    const Case cases[] = {
        {"committed over a file", true, true, "new content"},
        {"committed, new file", false, true, "new content"},
        {"abandoned over a file", true, false, "old"},
        {"abandoned, no file", false, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchFolder folder;
        const std::string target = folder / "t.bin";
        if (c.previous) WriteBytes(target, "old");
        {
            TFileReplacement r(Utf8ToString(target));
            EXPECT_EQ(StringToUtf8(r.TargetName()), target);
            EXPECT_EQ(StringToUtf8(r.TemporaryName()).rfind(folder / ".t.bin.", 0), 0u);
            TMemoryStream source;
            source.WriteBuffer("new content", 11);
            EXPECT_EQ(r.CopyFrom(source, 4), 11);  // from the first byte, in small blocks
            if (c.previous) {
                EXPECT_EQ(ReadBytes(target), "old");  // not yet
            }
            if (c.commit) r.Commit();
        }
        if (c.after) {
            EXPECT_EQ(ReadBytes(target), c.after);
            EXPECT_EQ(Names(folder.Path()), std::vector<std::string>{"t.bin"});
        } else {
            EXPECT_TRUE(Names(folder.Path()).empty());
        }
    }
}

TEST(FileReplacement, FailuresLeaveNoTemporaryFile) {
    ScratchFolder folder;
    // No folder to write into: nothing is made.
    EXPECT_THROW(TFileReplacement(Utf8ToString(folder / "missing/t.bin")), EFCreateError);
    // A folder in the target's place: the rename fails and the written file goes.
    fs::create_directory(folder / "dir");
    {
        TFileReplacement r(Utf8ToString(folder / "dir"));
        TMemoryStream source;
        source.WriteBuffer("x", 1);
        r.CopyFrom(source, 1024);
        EXPECT_THROW(r.Commit(), EFCreateError);
    }
    EXPECT_EQ(Names(folder.Path()), std::vector<std::string>{"dir"});
    EXPECT_THROW(TFileReplacement(Utf8ToString(folder.Path() + "/")), EFCreateError);
}

}  // namespace
}  // namespace qz
