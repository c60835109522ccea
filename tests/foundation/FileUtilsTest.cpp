/*
 * Checks path joining, URL conversion, tree removal, text writing and whole-file replacement on
 * real files in scratch folders. Replacements write a temporary file beside the target and rename
 * it on commit, so these tests look at the target's bytes, at a listing that must show no
 * leftover, and often at the inode, which tells a rename from a rewrite. Disk trouble is brought
 * about by installing another sync call, passing in a rename, or filling a small file system. A
 * test that installs its own sync function keeps the previous one and puts it back afterwards.
 */
#include "Common/Foundation/Core/FileUtils.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <regex>
#include <thread>

#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/Stream.h"
#include "tests/foundation/ScratchFolder.h"
#include "tests/foundation/SmallFileSystem.h"
#include "tests/foundation/SyncRecorder.h"
#include "tests/support/Patience.h"

namespace qz {
namespace {

using testing::Listing;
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

// Whether `path` is a replacement's temporary in `folder`: ".<16 hex digits>.part", a hidden
// name as long whatever the target's is.
bool TemporaryBeside(const std::string& path, const std::string& folder) {
    // The prefix is tested first, since substr throws for a path shorter than the folder. The
    // pattern has to match the whole rest and allows no slash, so a temporary in a subfolder does
    // not count.
    return path.rfind(folder + "/", 0) == 0 &&
           std::regex_match(path.substr(folder.size() + 1), std::regex("\\.[0-9a-f]{16}\\.part"));
}

// A right side that starts with a slash of either kind wins over the left side. Otherwise one
// slash joins the two, and none is added where the left side already ends in one. Backslashes
// become slashes when both sides have text, but with an empty left side `a\b` comes back as it is.
// Wildcards are no error.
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

    // The length of 3 keeps the NUL and the `b`; a literal without it would end at the NUL. The
    // character is refused on either side, with the same message.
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
    // This is 5368709120 bytes, more than 32 bits can hold. A size cut to 32 bits would come back
    // as 1073741824, which is 1 GiB.
    const off_t size = static_cast<off_t>(5) << 30;
    ASSERT_EQ(::ftruncate(fd, size), 0);  // sparse: no blocks written
    ::close(fd);
    EXPECT_EQ(GetFileSize(U16(path)), 5LL * (1LL << 30));

    WriteBytes(dir / "small", "12345");
    EXPECT_EQ(GetFileSize(U16(dir / "small")), 5);
    // A missing file answers -1 instead of raising, which keeps it apart from an empty file of
    // size 0.
    EXPECT_EQ(GetFileSize(U16(dir / "missing")), -1);
}

// A tree: root/a.txt, root/ro.txt (read-only), root/sub/b.txt, root/sub/deeper/c.txt.
void MakeTree(const std::string& root) {
    fs::create_directories(root + "/sub/deeper");
    WriteBytes(root + "/a.txt", "a");
    // The file is written before it is made read-only, since an ordinary user could not open it
    // for writing afterwards.
    WriteBytes(root + "/ro.txt", "r");
    ::chmod((root + "/ro.txt").c_str(), 0444);
    WriteBytes(root + "/sub/b.txt", "b");
    WriteBytes(root + "/sub/deeper/c.txt", "c");
}

// Deleting an entry needs write permission on its folder, which mode 0555 takes away. For an
// ordinary user the removal of `deeper/c.txt` therefore succeeds only if the folder's mode is
// dealt with too.
TEST(FileUtils, ForceRemDirectoriesRemovesEverything) {
    ScratchFolder dir;
    const std::string root = dir / "root";
    MakeTree(root);
    ::chmod((root + "/sub/deeper").c_str(), 0555);  // a read-only folder is emptied as well

    // The callback is asked about files only; the folders are removed without being offered. It
    // gets the containing folder with a slash at its end, although the root was passed without
    // one.
    std::vector<std::pair<std::string, std::string>> offered;
    EXPECT_TRUE(ForceRemDirectories(U16(root), [&](const String& folder, const TSearchRec& e) {
        offered.emplace_back(U8(folder), U8(e.Name));
        return true;
    }));
    EXPECT_FALSE(fs::exists(root));
    // The order in which a folder yields its entries is not fixed, so the pairs are sorted before
    // they are compared.
    std::sort(offered.begin(), offered.end());
    const std::vector<std::pair<std::string, std::string>> expected = {
        {root + "/", "a.txt"},
        {root + "/", "ro.txt"},
        {root + "/sub/", "b.txt"},
        {root + "/sub/deeper/", "c.txt"},
    };
    EXPECT_EQ(offered, expected);
}

// One refused file keeps the whole chain of folders above it, because a folder can only be removed
// when empty, and the result is then false. Refusing a file is not an error, so nothing is raised.
// What happens to the other files is not checked here.
TEST(FileUtils, ForceRemDirectoriesKeepsWhatTheCallbackRefuses) {
    ScratchFolder dir;
    const std::string root = dir / "root";
    MakeTree(root);
    EXPECT_FALSE(ForceRemDirectories(
        U16(root), [](const String&, const TSearchRec& e) { return e.Name != u"c.txt"; }));
    EXPECT_TRUE(fs::exists(root + "/sub/deeper/c.txt"));
    EXPECT_TRUE(fs::exists(root));
}

// The link is an entry of the tree, but the folder it points to is not. A removal that treated the
// link as a subfolder would empty `outside`, so the link itself has to be unlinked. The root is
// passed with a slash at its end here, a form that is accepted as well.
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

    // A folder that does not exist gives false and no exception. An empty path is another matter:
    // the next test expects an assertion for it.
    EXPECT_FALSE(ForceRemDirectories(U16(dir / "missing")));
}

// An empty path is a mistake of the caller and must stop before any folder is touched. The text is
// searched for inside the message, so the test does not depend on what else the message holds.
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
    // The literal is in two parts because a hex escape takes in every hex digit that follows:
    // written together, `\xA9b` would be read as a single escape.
    EXPECT_EQ(ReadBytes(dir / "t.txt"),
              "\xC3\xA9"
              "b");  // UTF-8, no byte-order mark
    TFileHelper::WriteAllTextEx(path, u"new", false);
    EXPECT_EQ(ReadBytes(dir / "t.txt"), "new");
    // Empty text still has to replace what was there, so a shortcut that writes nothing for it
    // would leave `new` in the file.
    TFileHelper::WriteAllTextEx(path, u"", false);
    EXPECT_EQ(ReadBytes(dir / "t.txt"), "");
}

// With the third argument false there is no waiting. Both calls raise EFCreateError for the
// missing parent folder, since an append to a file that does not exist has to create it.
TEST(FileUtils, WithoutRetryTheOpenErrorPassesAtOnce) {
    ScratchFolder dir;
    const String path = U16(dir / "no-such-folder/t.txt");
    EXPECT_THROW(TFileHelper::WriteAllTextEx(path, u"x", false), EFCreateError);
    EXPECT_THROW(TFileHelper::AppendAllTextEx(path, u"x", false), EFCreateError);
}

// A name that leads to no file stays so however long one waits: the retry, meant for another
// writer's lock, raises it at once instead of after its limit.
TEST(FileUtils, AFailureOfTheNameIsNotRetried) {
    ScratchFolder dir;
    WriteBytes(dir / "plain.txt", "p");
    fs::create_directories(dir / "folder");
    // The limit of 60 seconds makes an unwanted retry visible: it would run far beyond the 6
    // seconds allowed below, while a slow machine still has ample time for a single attempt.
    const TFileRetry patient{std::chrono::milliseconds(5), std::chrono::seconds(60)};
    const std::string cases[] = {
        dir / "no-such-folder/t.txt",  // a missing parent
        dir / "plain.txt/t.txt",       // a file as parent
        dir / "folder",                // a folder in the file's place
    };
    for (const std::string& path : cases) {
        SCOPED_TRACE(path);
        for (bool append : {false, true}) {
            const auto start = std::chrono::steady_clock::now();
            // An append opens a file that exists and creates one that does not, and the two fail
            // with different exceptions, so only their common base is asked for. A write is
            // expected to fail as a creation in each case.
            if (append)
                EXPECT_THROW(TFileHelper::AppendAllTextEx(U16(path), u"x", true, patient),
                             EStreamError);
            else
                EXPECT_THROW(TFileHelper::WriteAllTextEx(U16(path), u"x", true, patient),
                             EFCreateError);
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(6));
        }
    }
}

TEST(FileUtils, AnotherWriterIsWaitedForAndThenGivenUpOn) {
    ScratchFolder dir;
    const std::string file = dir / "busy.txt";
    WriteBytes(file, "old");
    // A flock lock belongs to the open file description and not to the process. This descriptor
    // therefore counts as another writer, although the test holds it in its own process, and
    // closing it gives the lock up.
    const int holder = ::open(file.c_str(), O_RDWR);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);

    // Held throughout: without retry at once, with retry after the limit.
    EXPECT_THROW(TFileHelper::AppendAllTextEx(U16(file), u"x", false), EFOpenError);
    // The lock is still held here, so the limit is short: the write keeps trying for about 40 ms
    // and then raises the error it would have raised at once. A held file shows as EFCreateError
    // from a write and as EFOpenError from an append.
    const TFileRetry shortWait{std::chrono::milliseconds(5), std::chrono::milliseconds(40)};
    EXPECT_THROW(TFileHelper::WriteAllTextEx(U16(file), u"x", true, shortWait), EFCreateError);
    EXPECT_EQ(ReadBytes(file), "old");  // the held file was not truncated

    // Released while the writer waits: the write goes through.
    std::thread release([&] {
        // The pause makes it likely that the append meets the lock before it is released. If the
        // append starts later it finds the file free and succeeds as well, so the order of the
        // threads does not decide the result.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ::close(holder);
    });
    const TFileRetry longWait{std::chrono::milliseconds(5),
                              test::Patience(std::chrono::seconds(30))};
    TFileHelper::AppendAllTextEx(U16(file), u"+new", true, longWait);
    release.join();
    EXPECT_EQ(ReadBytes(file), "old+new");
}

// ---- files replaced whole -------------------------------------------------------------------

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
            // The inner scope ends the replacement before the folder is checked. A replacement
            // that was not committed removes its temporary file when it is destroyed, so the
            // abandoned rows must show the old file alone, or an empty folder.
            TFileReplacement r(Utf8ToString(target));
            EXPECT_EQ(StringToUtf8(r.TargetName()), target);
            EXPECT_TRUE(TemporaryBeside(StringToUtf8(r.TemporaryName()), folder.Path()))
                << StringToUtf8(r.TemporaryName());
            TMemoryStream source;
            // Writing leaves the source's position at its end, so a copy from the current position
            // would find nothing. The expected 11 shows that CopyFrom goes back to the start; with
            // blocks of 4 it takes 4, 4 and 3 bytes.
            source.WriteBuffer("new content", 11);
            EXPECT_EQ(r.CopyFrom(source, 4), 11);  // from the first byte, in small blocks
            if (c.previous) {
                EXPECT_EQ(ReadBytes(target), "old");  // not yet
            }
            if (c.commit) r.Commit();
        }
        if (c.after) {
            EXPECT_EQ(ReadBytes(target), c.after);
            EXPECT_EQ(Listing(folder.Path()), std::vector<std::string>{"t.bin"});
        } else {
            EXPECT_TRUE(Listing(folder.Path()).empty());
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
        // Construction succeeds, because the temporary file goes beside `dir` and the folder in
        // the way matters only to the rename. rename(2) does not put a file in the place of a
        // folder, so the failure comes from Commit.
        TFileReplacement r(Utf8ToString(folder / "dir"));
        TMemoryStream source;
        source.WriteBuffer("x", 1);
        r.CopyFrom(source, 1024);
        EXPECT_THROW(r.Commit(), EFCreateError);
    }
    EXPECT_EQ(Listing(folder.Path()), std::vector<std::string>{"dir"});
    // A path that ends in a slash has no file name to give to the result, so the constructor
    // refuses it just as it refuses a missing parent.
    EXPECT_THROW(TFileReplacement(Utf8ToString(folder.Path() + "/")), EFCreateError);
}

TEST(FileReplacement, ASyncThatFailsLeavesTheTargetAsItWas) {
    struct Case {
        const char* what;
        int (*sync)(int);
        const char* after;  // the target's bytes once Commit is done or has raised
    };
    // After EIO or ENOSPC the bytes may not be on the disk, so Commit must raise before it
    // renames. EINVAL from fsync says that the file cannot be synced at all, and Commit then goes
    // on as after a success. Each lambda captures nothing, which lets it convert to a plain
    // function pointer, and the comma sets errno before -1 is returned.
    const Case cases[] = {
        {"the disk reports an error", [](int) { return errno = EIO, -1; }, "old"},
        {"the disk is full", [](int) { return errno = ENOSPC, -1; }, "old"},
        {"the file system cannot sync", [](int) { return errno = EINVAL, -1; }, "new"},
        {"synced", [](int) { return 0; }, "new"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchFolder folder;
        const std::string target = folder / "t.bin";
        WriteBytes(target, "old");
        {
            // SetSyncCall hands back the call that was installed before. EXPECT_THROW catches what
            // Commit raises, so the line that restores it is reached after an expected failure
            // too; otherwise later tests would run with this row's sync.
            const TSyncCall previous = SetSyncCall(c.sync);
            TFileReplacement r(Utf8ToString(target));
            r.Stream().WriteBuffer("new", 3);
            if (std::string(c.after) == "old") {
                EXPECT_THROW(r.Commit(), EWriteError);
            } else {
                r.Commit();
            }
            SetSyncCall(previous);
        }
        EXPECT_EQ(ReadBytes(target), c.after);
        EXPECT_EQ(Listing(folder.Path()), std::vector<std::string>{"t.bin"});
    }
}

TEST(FileReplacement, ADurableFileIsSyncedOnceThroughTheInstalledCallAScratchFileNever) {
    struct Case {
        const char* what;
        TFileDurability durability;
        bool moved;  // CommitByMoving, else written and Commit
        bool synced;
    };
    const Case cases[] = {
        {"durable, written", TFileDurability::fdDurable, false, true},
        {"durable, moved", TFileDurability::fdDurable, true, true},
        {"scratch, written", TFileDurability::fdScratch, false, false},
        {"scratch, moved", TFileDurability::fdScratch, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchFolder folder;
        const std::string source = folder / "download.~tmp";
        const std::string target = folder / "t.bin";
        WriteBytes(source, "downloaded bytes");
        WriteBytes(target, "old");
        // The recorder is made after the files of the setup are written, and it outlives the
        // replacement, so it is there for whatever the commit and the destructor do.
        testing::SyncRecorder syncs;
        {
            TFileReplacement r(Utf8ToString(target), c.durability);
            if (c.moved) {
                ASSERT_TRUE(r.CommitByMoving(Utf8ToString(source)));
            } else {
                r.Stream().WriteBuffer("downloaded bytes", 16);
                r.Commit();
            }
        }
        // Either way the new bytes are in place and nothing else is left beside them.
        EXPECT_EQ(ReadBytes(target), "downloaded bytes");
        // A move uses the source up, while a written replacement has nothing to do with it and
        // leaves `download.~tmp` where it was.
        EXPECT_EQ(Listing(folder.Path()),
                  c.moved ? std::vector<std::string>{"t.bin"}
                          : (std::vector<std::string>{"download.~tmp", "t.bin"}));
        // The sync happens on the temporary or moved file, and a rename keeps the inode, so the
        // recorded number must be that of the file now under the target's name. A list of exactly
        // one entry also rules out a second sync through the installed call.
        EXPECT_EQ(syncs.Synced(),
                  c.synced ? std::vector<ino_t>{testing::InodeAt(target)} : std::vector<ino_t>{});
    }
}

TEST(FileReplacement, AScratchFileThatIsNotCommittedLeavesTheTargetAndNoTemporaryFile) {
    ScratchFolder folder;
    const std::string target = folder / "t.bin";
    WriteBytes(target, "old");
    {
        // Scratch durability drops the sync and nothing else. The target stays untouched until
        // Commit, and the destructor still removes a temporary file that was not committed.
        TFileReplacement r(Utf8ToString(target), TFileDurability::fdScratch);
        r.Stream().WriteBuffer("part of the new", 15);
    }
    EXPECT_EQ(ReadBytes(target), "old");
    EXPECT_EQ(Listing(folder.Path()), std::vector<std::string>{"t.bin"});
    // A folder in the target's place: the rename fails and the written file goes.
    fs::create_directory(folder / "dir");
    {
        TFileReplacement r(Utf8ToString(folder / "dir"), TFileDurability::fdScratch);
        r.Stream().WriteBuffer("x", 1);
        EXPECT_THROW(r.Commit(), EFCreateError);
    }
    EXPECT_EQ(Listing(folder.Path()), (std::vector<std::string>{"dir", "t.bin"}));
    EXPECT_TRUE(fs::is_empty(folder / "dir"));
}

}  // namespace
}  // namespace qz

namespace qz {
namespace {

using testing::Listing;
using testing::ReadBytes;
using testing::ScratchFolder;
using testing::WriteBytes;
namespace fs = std::filesystem;

// lstat looks at a link itself and not at the file behind it, so a link that gives way to a
// regular file shows as another inode. A name that does not exist gives 0.
ino_t Inode(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST(WriteFileIfChanged, WritesOnlyOtherContentAndNeverInPlace) {
    enum class Before { none, file, readOnlyFile, link, folder };
    struct Case {
        const char* what;
        Before before;
        const char* old;  // content of the file before
        bool written;
    };
    // Only a regular file with exactly these bytes is left alone. `other!!` has the same 7 bytes
    // in length as `content`, so comparing sizes is not enough, and the prefix and the longer text
    // show that the comparison may not stop where the shorter one ends. A link is replaced even
    // when the file behind it has the right bytes.
    const Case cases[] = {
        {"no file yet", Before::none, "", true},
        {"the same bytes", Before::file, "content", false},
        {"other bytes", Before::file, "other!!", true},
        {"a prefix of the bytes", Before::file, "conte", true},
        {"longer than the bytes", Before::file, "content and more", true},
        {"an empty file", Before::file, "", true},
        {"a read-only file of other bytes", Before::readOnlyFile, "old", true},
        {"a link to a file of the same bytes", Before::link, "content", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchFolder folder;
        const std::string target = folder / "m.mjs";
        const std::string elsewhere = folder / "elsewhere";
        if (c.before == Before::file || c.before == Before::readOnlyFile) WriteBytes(target, c.old);
        // A read-only file can be replaced all the same, because a rename needs write permission
        // on the folder and not on the file that gives way.
        if (c.before == Before::readOnlyFile) ::chmod(target.c_str(), 0444);
        if (c.before == Before::link) {
            WriteBytes(elsewhere, c.old);
            fs::create_symlink(elsewhere, target);
        }
        const ino_t before = Inode(target);
        bool prepared = false;
        // The callback is the last step before the rename, when both the complete new file and the
        // untouched old one can be seen. It does not run when the content is the same, which
        // `prepared` records.
        const bool written = WriteFileIfChanged(U16(target), "content", [&](const String& tmp) {
            // Called on the complete temporary file beside the target, before it takes its place.
            prepared = true;
            EXPECT_EQ(ReadBytes(U8(tmp)), "content");
            EXPECT_TRUE(TemporaryBeside(U8(tmp), folder.Path())) << U8(tmp);
            if (c.before != Before::none && c.before != Before::link) {
                EXPECT_EQ(ReadBytes(target), c.old);
            }
        });
        EXPECT_EQ(written, c.written);
        EXPECT_EQ(prepared, c.written);
        EXPECT_EQ(ReadBytes(target), "content");
        struct stat st {};
        ASSERT_EQ(::lstat(target.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        // Unchanged content keeps the very file; a change is a new file, never a rewrite.
        if (c.written) {
            // The old and the new file exist side by side until the rename, so they cannot share
            // an inode number. A rewrite in place would keep the number and fail here.
            EXPECT_NE(Inode(target), before);
        } else {
            EXPECT_EQ(Inode(target), before);
        }
        if (c.before == Before::link) {
            EXPECT_EQ(ReadBytes(elsewhere), c.old);
        }
        std::vector<std::string> expected{"m.mjs"};
        if (c.before == Before::link) expected.insert(expected.begin(), "elsewhere");
        EXPECT_EQ(Listing(folder.Path()), expected);
    }
}

TEST(WriteFileIfChanged, AFailureLeavesTheTarget) {
    ScratchFolder folder;
    const std::string target = folder / "c.xml";
    WriteBytes(target, "old");
    // The exception of the callback reaches the caller as it was thrown. Since the callback runs
    // before the rename, the old bytes are still there, and the temporary file has to be removed
    // on the way out.
    EXPECT_THROW(WriteFileIfChanged(U16(target), "new",
                                    [](const String&) { throw EWriteError(u"no room"); }),
                 EWriteError);
    EXPECT_EQ(ReadBytes(target), "old");
    EXPECT_EQ(Listing(folder.Path()), std::vector<std::string>{"c.xml"});
    EXPECT_THROW(WriteFileIfChanged(U16(folder / "missing/c.xml"), "new"), EFCreateError);
}

// Readers never see a part of a file that writers keep replacing, nor miss it.
TEST(WriteFileIfChanged, ReadersSeeOldOrNewWhole) {
    ScratchFolder folder;
    const std::string target = folder / "class.mjs";
    // The two contents differ in length and in every byte, so an empty, cut-off or mixed read
    // equals neither of them and counts as torn.
    const std::string a(200000, 'a'), b(150000, 'b');
    WriteBytes(target, a);
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0}, reads{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i)
        readers.emplace_back([&] {
            while (!stop) {
                const std::string got = ReadBytes(target);
                if (got != a && got != b) ++torn;
                ++reads;
            }
        });
    std::vector<std::thread> writers;
    for (int w = 0; w < 2; ++w)
        writers.emplace_back([&, w] {
            // The two writers take opposite contents in the same round: in round 0 writer 0 puts
            // `b` and writer 1 puts `a`. They also race for the target, and each must use a
            // temporary file of its own.
            for (int round = 0; round < 100; ++round)
                WriteFileIfChanged(U16(target), (round + w) % 2 ? a : b);
        });
    // The readers are stopped only after both writers have finished, so they keep reading through
    // the replacements. The counters are checked once all threads are joined.
    for (std::thread& t : writers) t.join();
    stop = true;
    for (std::thread& t : readers) t.join();
    // Without a single read the check for torn content would pass without having seen anything.
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(Listing(folder.Path()), std::vector<std::string>{"class.mjs"});
}

TEST(ReplaceIfChanged, PutsTheNewContentInPlaceBeforeTheOldGoes) {
    enum class Kind { none, file, folder };
    struct Case {
        const char* what;
        Kind source;
        Kind target;
        const char* targetBytes;  // of the file, or of "lib/text.mjs" in the folder
        bool changed;
    };
    const Case cases[] = {
        {"a file, nothing there", Kind::file, Kind::none, "", true},
        {"a file over the same file", Kind::file, Kind::file, "new", false},
        {"a file over another", Kind::file, Kind::file, "old", true},
        {"a folder, nothing there", Kind::folder, Kind::none, "", true},
        {"a folder over the same folder", Kind::folder, Kind::folder, "new", false},
        {"a folder over another", Kind::folder, Kind::folder, "old", true},
        {"a file over a folder", Kind::file, Kind::folder, "new", true},
        {"a folder over a file", Kind::folder, Kind::file, "new", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchFolder folder;
        const std::string source = folder / "app~new";
        const std::string target = folder / "app";
        // The modes are set last, after all files are written, since a folder of mode 0555 takes
        // no new entries from an ordinary user. Kind::none makes nothing, so the target's name
        // stays free.
        auto make = [](Kind kind, const std::string& path, const std::string& bytes) {
            if (kind == Kind::file) WriteBytes(path, bytes);
            if (kind == Kind::folder) {
                fs::create_directories(path + "/lib");
                WriteBytes(path + "/lib/text.mjs", bytes);
                WriteBytes(path + "/main.mjs", "main");
                // Local copies are kept read-only.
                ::chmod((path + "/lib/text.mjs").c_str(), 0444);
                ::chmod((path + "/lib").c_str(), 0555);
            }
        };
        make(c.source, source, "new");
        make(c.target, target, c.targetBytes);
        const ino_t before = Inode(target);
        EXPECT_EQ(ReplaceIfChanged(U16(source), U16(target)), c.changed);
        if (c.source == Kind::file) {
            EXPECT_EQ(ReadBytes(target), "new");
        } else {
            EXPECT_EQ(ReadBytes(target + "/lib/text.mjs"), "new");
            EXPECT_EQ(ReadBytes(target + "/main.mjs"), "main");
        }
        // An unchanged target must be the very same file or folder as before, not an equal one
        // moved over it.
        if (!c.changed) {
            EXPECT_EQ(Inode(target), before);
        }
        // The source is used up in every row: it either becomes the target or is removed because
        // it was the same. What stood there before is gone too, even a read-only folder. `lib` is
        // made writable again afterwards, because its entries could not be deleted by an ordinary
        // user otherwise.
        EXPECT_EQ(Listing(folder.Path()), std::vector<std::string>{"app"});
        ::chmod((target + "/lib").c_str(), 0755);
    }
}

TEST(ReplaceIfChanged, AMissingSourceChangesNothing) {
    ScratchFolder folder;
    WriteBytes(folder / "t", "old");
    // The missing source has to be noticed before the target is moved aside or deleted; otherwise
    // the call would end with neither content in place.
    EXPECT_THROW(ReplaceIfChanged(U16(folder / "gone"), U16(folder / "t")), EFCreateError);
    EXPECT_EQ(ReadBytes(folder / "t"), "old");
}

// A reader that keeps opening a file inside a folder that is replaced again and again always
// finds it.
TEST(ReplaceIfChanged, AFolderIsNeverMissingWhileReplaced) {
    ScratchFolder folder;
    const std::string target = folder / "app";
    fs::create_directories(target + "/lib");
    WriteBytes(target + "/lib/text.mjs", "0");
    std::atomic<bool> stop{false};
    std::atomic<int> missing{0};
    std::thread reader([&] {
        // The reader asks for a file two levels below the name that changes. A moment in which
        // `app` does not exist, or is not yet filled, would show as a failed lookup.
        while (!stop) {
            struct stat st {};
            if (::lstat((target + "/lib/text.mjs").c_str(), &st) != 0) ++missing;
        }
    });
    // The round's number is the content, so each folder differs from the one before and none of
    // the 200 calls may take the shortcut for equal content. The last number read back shows that
    // the final replacement took effect.
    for (int round = 1; round <= 200; ++round) {
        const std::string next = folder / ("app~" + std::to_string(round));
        fs::create_directories(next + "/lib");
        WriteBytes(next + "/lib/text.mjs", std::to_string(round));
        ReplaceIfChanged(U16(next), U16(target));
    }
    stop = true;
    reader.join();
    EXPECT_EQ(ReadBytes(target + "/lib/text.mjs"), "200");
    EXPECT_EQ(Listing(folder.Path()), std::vector<std::string>{"app"});
    // Only a lookup caught halfway through the very exchange could miss it; deleting the old
    // folder before renaming the new one in misses it tens of thousands of times here.
    EXPECT_LT(missing.load(), 20);
}

// A rename(2) in the place of the real one: counts its calls and either renames or fails with
// the given error, as a rename between two file systems does (EXDEV).
struct TRenameSpy {
    explicit TRenameSpy(int AError) : error(AError) {}
    int error;  // 0: renames for real
    int calls = 0;
    // The function returned holds a pointer to this spy, so the spy must outlive it and may not be
    // moved meanwhile. For a failure errno is set right before -1 is returned, which is how
    // rename(2) reports one.
    TRenameCall Call() {
        return [this](const char* from, const char* to) {
            ++calls;
            if (error == 0) return ::rename(from, to);
            errno = error;
            return -1;
        };
    }
};

ino_t InodeOf(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST(FileReplacement, CommitByMovingRenamesTheFileOrLeavesItToTheCopy) {
    struct Case {
        const char* what;
        bool previous;    // a file of the target's name exists before
        bool sourceFile;  // the source is a regular file (else a folder)
        int renameError;  // what the rename fails with; 0: it renames
        bool renameCalled;
        bool moved;
    };
    // A failed rename and a folder as source get the same answer: false and no exception, after
    // which the caller can go on with CopyFrom and Commit on the same object. The folder is turned
    // down before the rename is tried, which the expected count of 0 calls shows.
    const Case cases[] = {
        {"moved over a file", true, true, 0, true, true},
        {"moved, new file", false, true, 0, true, true},
        {"another file system", true, true, EXDEV, true, false},
        {"another file system, new file", false, true, EXDEV, true, false},
        {"rename refused", true, true, EACCES, true, false},
        {"a folder is never moved", true, false, 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchFolder folder;
        // Source and target have separate folders, so the listing of `out` shows only what the
        // replacement itself put there or left behind.
        fs::create_directory(folder / "in");
        fs::create_directory(folder / "out");
        const std::string source = folder / "in/download.~tmp";
        const std::string target = folder / "out/t.bin";
        if (c.sourceFile)
            WriteBytes(source, "downloaded bytes");
        else
            fs::create_directory(source);
        if (c.previous) WriteBytes(target, "old");
        const ino_t sourceInode = InodeOf(source);
        TRenameSpy spy(c.renameError);
        {
            TFileReplacement r(U16(target));
            EXPECT_EQ(r.CommitByMoving(U16(source), spy.Call()), c.moved);
            // One call at most: a rename that fails is not tried a second time, whatever its
            // error.
            EXPECT_EQ(spy.calls, c.renameCalled ? 1 : 0);
            if (c.moved) {
                // The same file under the new name: no byte was copied.
                EXPECT_EQ(InodeOf(target), sourceInode);
                EXPECT_FALSE(fs::exists(source));
            } else {
                // Nothing changed: the source keeps its bytes and the target its old ones, and the
                // replacement still takes a copy.
                EXPECT_EQ(InodeOf(source), sourceInode);
                if (c.sourceFile) {
                    EXPECT_EQ(ReadBytes(source), "downloaded bytes");
                }
                if (c.previous) {
                    EXPECT_EQ(ReadBytes(target), "old");
                }
                TMemoryStream copy;
                copy.WriteBuffer("copied bytes", 12);
                r.CopyFrom(copy, 5);
                r.Commit();
            }
        }
        EXPECT_EQ(ReadBytes(target), c.moved ? "downloaded bytes" : "copied bytes");
        EXPECT_EQ(Listing(folder / "out"), std::vector<std::string>{"t.bin"});
    }
}

TEST(FileReplacement, AMovedFileGetsTheModeAndGroupACopyGets) {
    ScratchFolder folder;
    const std::string out = folder / "out";
    fs::create_directory(out);
    // A set-group-ID folder of another group gives its group to the files made in it; only the
    // superuser can give a folder a group it is not a member of.
    const bool otherGroup = ::geteuid() == 0;
    if (otherGroup) {
        // The owner argument of -1 leaves the owner alone. The group is one the process does not
        // run with, so a file that merely kept its maker's group would be noticed, and the leading
        // 2 of 02775 is the set-group-ID bit. An ordinary user skips this part, and then only the
        // equality of the two groups is checked.
        ASSERT_EQ(::chown(out.c_str(), static_cast<uid_t>(-1), ::getegid() + 4242), 0);
        ASSERT_EQ(::chmod(out.c_str(), 02775), 0);
    }
    // Under this mask a file created with 0666 gets 0640, as 0027 takes away group write and all
    // rights of others. The source is given 0600, so a move that kept the source's mode would
    // differ from the copy. The mask holds for the whole process and is put back after the
    // commits.
    const mode_t previousMask = ::umask(027);
    const std::string source = folder / "download.~tmp";
    WriteBytes(source, "moved");
    ::chmod(source.c_str(), 0600);
    {
        TFileReplacement copied(U16(out + "/copied.bin"));
        copied.Stream().WriteBuffer("copied", 6);
        copied.Commit();
        // A rename by itself carries the source's mode and group along. CommitByMoving has to give
        // the file those of a newly created one, so that nobody can tell from the result which way
        // was taken.
        TFileReplacement moved(U16(out + "/moved.bin"));
        EXPECT_TRUE(moved.CommitByMoving(U16(source)));
    }
    ::umask(previousMask);
    struct stat copy {};
    struct stat move {};
    ASSERT_EQ(::stat((out + "/copied.bin").c_str(), &copy), 0);
    ASSERT_EQ(::stat((out + "/moved.bin").c_str(), &move), 0);
    EXPECT_EQ(copy.st_mode & 07777, 0640u);
    EXPECT_EQ(move.st_mode & 07777, copy.st_mode & 07777);
    EXPECT_EQ(move.st_gid, copy.st_gid);
    if (otherGroup) {
        EXPECT_EQ(move.st_gid, ::getegid() + 4242);
    }
    EXPECT_EQ(ReadBytes(out + "/moved.bin"), "moved");
    EXPECT_EQ(Listing(out), (std::vector<std::string>{"copied.bin", "moved.bin"}));
}

TEST(FileReplacement, AMoveAndCopyThatBothFailLeaveNoFileBehind) {
    ScratchFolder folder;
    const std::string source = folder / "download.~tmp";
    WriteBytes(source, "bytes");
    // A folder in the target's place: the rename fails, then the copy's rename does.
    fs::create_directory(folder / "dir");
    {
        TFileReplacement r(U16(folder / "dir"));
        EXPECT_FALSE(r.CommitByMoving(U16(source)));
        // The refused move leaves the source under its own name, so it can still be opened and
        // copied, here in blocks of 2, 2 and 1 bytes. The copy only reads it, which is why its
        // bytes are intact after the second failure.
        TFileStream in(U16(source), TFileMode::fmOpenRead);
        r.CopyFrom(in, 2);
        EXPECT_THROW(r.Commit(), EFCreateError);
    }
    EXPECT_EQ(Listing(folder.Path()), (std::vector<std::string>{"dir", "download.~tmp"}));
    EXPECT_TRUE(fs::is_empty(folder / "dir"));
    EXPECT_EQ(ReadBytes(source), "bytes");
}

// A whole-file copy takes the target's name only once its bytes are synced: a sync that fails
// is a copy that failed, named by its cause, and leaves the target's name as it was.
TEST(WholeFileCopy, TakesTheTargetsNameOnlyWhenSynced) {
    struct Case {
        const char* what;
        int (*sync)(int);
        int cause;  // 0: copied
    };
    // The same distinction as for Commit: EINVAL counts as copied, because the file system offers
    // no sync, whereas EIO and ENOSPC make the whole copy fail.
    const Case cases[] = {
        {"the disk reports an error", [](int) { return errno = EIO, -1; }, EIO},
        {"the disk is full", [](int) { return errno = ENOSPC, -1; }, ENOSPC},
        {"the file system cannot sync", [](int) { return errno = EINVAL, -1; }, 0},
        {"synced", [](int) { return 0; }, 0},
    };
    for (const Case& c : cases) {
        // `replace` sets both the option and the situation: with true there is an old file to
        // lose, with false the name must stay free after a failure.
        for (const bool replace : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (replace ? ", over an old file" : ", a new file"));
            ScratchFolder folder;
            const std::string source = folder / "source.bin";
            const std::string target = folder / "target.bin";
            WriteBytes(source, "new");
            ::chmod(source.c_str(), 0640);
            if (replace) WriteBytes(target, "old");
            TFileCopyOptions options;
            options.replace = replace;
            std::string failed;
            {
                // The exception is caught inside this scope, so the previous sync call is back in
                // place before the results are checked. Only EWriteError is expected; its message
                // is kept, and an empty string means that nothing was raised.
                const TSyncCall previous = SetSyncCall(c.sync);
                try {
                    CopyWholeFile(U16(source), U16(target), options);
                } catch (const EWriteError& e) {
                    failed = U8(e.Message());
                }
                SetSyncCall(previous);
            }
            EXPECT_EQ(ReadBytes(source), "new");
            if (c.cause == 0) {
                EXPECT_EQ(failed, "");
                EXPECT_EQ(ReadBytes(target), "new");
                struct stat st {};
                ASSERT_EQ(::stat(target.c_str(), &st), 0);
                // The source has 0640, and the copy must end with exactly that, whatever mode its
                // temporary file was created with.
                EXPECT_EQ(st.st_mode & 07777, 0640u) << "the source's mode";
                EXPECT_EQ(Listing(folder.Path()),
                          (std::vector<std::string>{"source.bin", "target.bin"}));
            } else {
                // The message ends with the text of the error that the sync reported. Removing the
                // temporary file comes in between or after, so the cause must not be lost to
                // another errno value set by that cleanup.
                EXPECT_EQ(failed, "Cannot copy file \"" + source + "\" to \"" + target + "\". " +
                                      std::strerror(c.cause));
                const std::vector<std::string> left =
                    replace ? std::vector<std::string>{"source.bin", "target.bin"}
                            : std::vector<std::string>{"source.bin"};
                EXPECT_EQ(Listing(folder.Path()), left);
                if (replace) {
                    EXPECT_EQ(ReadBytes(target), "old");
                }
            }
        }
    }
}

// A file that takes the target's name while a copy is written is never replaced by it.
TEST(WholeFileCopy, ATargetThatAppearsMeanwhileIsKept) {
    ScratchFolder folder;
    const std::string target = folder / "target.bin";
    {
        TFileReplacement replacement(U16(target));
        replacement.Stream().WriteBuffer("mine", 4);
        // The other file appears after the replacement was constructed, so a test for existence at
        // construction would miss it. CommitNew has to find out in the very step that gives the
        // name, and it reports EEXIST.
        WriteBytes(target, "theirs");
        try {
            replacement.CommitNew();
            ADD_FAILURE() << "committed over another file";
        } catch (const EFCreateError& e) {
            EXPECT_EQ(U8(e.Message()),
                      "Cannot create file \"" + target + "\". " + std::strerror(EEXIST));
        }
    }
    EXPECT_EQ(ReadBytes(target), "theirs");
    EXPECT_EQ(Listing(folder.Path()), std::vector<std::string>{"target.bin"});

    // Without one in the way, the new file takes the name.
    TFileReplacement replacement(U16(folder / "fresh.bin"));
    replacement.Stream().WriteBuffer("mine", 4);
    replacement.CommitNew();
    EXPECT_EQ(ReadBytes(folder / "fresh.bin"), "mine");
}

// A move on one file system is a rename that never replaces; a source that is not there names
// its cause and makes nothing.
TEST(WholeFileCopy, AMoveOnOneFileSystemIsARename) {
    ScratchFolder folder;
    const std::string source = folder / "source.bin";
    WriteBytes(source, "moved");
    const ino_t inode = testing::InodeAt(source);
    MoveWholeFile(U16(source), U16(folder / "target.bin"));
    // The same inode under the new name shows that the file was renamed and not copied.
    EXPECT_EQ(testing::InodeAt(folder / "target.bin"), inode);
    EXPECT_EQ(Listing(folder.Path()), std::vector<std::string>{"target.bin"});

    WriteBytes(source, "other");
    // The target exists by now, and a plain rename(2) would silently replace it. The refusal must
    // leave both files, so `source.bin` is still there in the last listing.
    EXPECT_THROW(MoveWholeFile(U16(source), U16(folder / "target.bin")), EFCreateError);
    EXPECT_EQ(ReadBytes(folder / "target.bin"), "moved");
    try {
        MoveWholeFile(U16(folder / "missing.bin"), U16(folder / "elsewhere.bin"));
        ADD_FAILURE() << "a missing source moved";
    } catch (const EFCreateError& e) {
        EXPECT_NE(U8(e.Message()).find(std::strerror(ENOENT)), std::string::npos)
            << U8(e.Message());
    }
    EXPECT_EQ(Listing(folder.Path()), (std::vector<std::string>{"source.bin", "target.bin"}));
}

// Copies and moves into a small file system with no room or part of the room fail whole, name
// the cause and keep the source (and an old target); tried again with room, they succeed.
TEST(WholeFileCopy, AFullDiskLeavesTheTargetsNameAsItWas) {
    enum class Op { copyNew, copyOverOld, moveAcross };
    struct Row {
        const char* name;
        Op op;
        std::int64_t room;
    };
    // 16 KiB holds about a third of the 48000 bytes, so that copy starts and breaks off midway,
    // while a room of 0 leaves no space for data from the beginning. Each operation meets both
    // situations.
    const Row rows[] = {
        {"a new copy, no room", Op::copyNew, 0},
        {"a new copy, partial room", Op::copyNew, 16 * 1024},
        {"a copy over an old file, no room", Op::copyOverOld, 0},
        {"a copy over an old file, partial room", Op::copyOverOld, 16 * 1024},
        {"a move across file systems, no room", Op::moveAcross, 0},
        {"a move across file systems, partial room", Op::moveAcross, 16 * 1024},
    };
    std::string content(48000, '\0');
    // The pattern repeats every 253 bytes, which does not divide a block of 4096: 4096 % 253 is
    // 48. Bytes at the same place in neighbouring blocks therefore differ, and a lost or exchanged
    // block would show.
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i % 253);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        testing::SmallFileSystem small;
        // Each row gets a fresh file system. Where none can be mounted, the skip leaves the whole
        // test and reports the reason.
        if (!small.Mounted()) GTEST_SKIP() << small.Why();
        // The source lies outside the small file system, so filling that one does not touch it,
        // and a move to the target cannot be done by a rename alone.
        const std::string source = small.Outside() / "source.bin";
        const std::string target = small / "target.bin";
        WriteBytes(source, content);
        if (row.op == Op::copyOverOld) WriteBytes(target, "old");
        // The space is taken only now, because the old target has to be written while there is
        // still room for it.
        small.LeaveRoom(row.room);
        // The same attempt runs twice, first on the full file system and then with room, so the
        // second run also shows that the first left nothing that gets in the way.
        const auto attempt = [&] {
            if (row.op == Op::moveAcross) {
                MoveWholeFile(U16(source), U16(target));
                return;
            }
            TFileCopyOptions options;
            options.replace = row.op == Op::copyOverOld;
            CopyWholeFile(U16(source), U16(target), options);
        };
        std::string failed;
        try {
            attempt();
        } catch (const EWriteError& e) {
            failed = U8(e.Message());
        }
        const std::string verb = row.op == Op::moveAcross ? "move" : "copy";
        EXPECT_EQ(failed, "Cannot " + verb + " file \"" + source + "\" to \"" + target + "\". " +
                              std::strerror(ENOSPC));
        // The comparison is made outside the macro, so a failure prints the label and not 48000
        // bytes.
        EXPECT_TRUE(ReadBytes(source) == content) << "the source, whole";
        if (row.op == Op::copyOverOld) {
            EXPECT_EQ(ReadBytes(target), "old");
            // `filler` is what takes up the space. Beside it only the old target may appear, which
            // shows that the partly written temporary file was removed even when some of its bytes
            // had found room.
            EXPECT_EQ(Listing(small.Path()), (std::vector<std::string>{"filler", "target.bin"}));
        } else {
            EXPECT_EQ(Listing(small.Path()), std::vector<std::string>{"filler"});
        }

        small.Unfill();
        attempt();
        EXPECT_TRUE(ReadBytes(target) == content) << "the target, whole";
        EXPECT_EQ(Listing(small.Path()), std::vector<std::string>{"target.bin"});
        // A move removes its source only once the target is whole; a copy leaves it.
        EXPECT_EQ(fs::exists(source), row.op != Op::moveAcross);
    }
}

// The temporary a file is written into is named apart from its target, so any name the folder
// takes can be written, copied and moved to: names of 233 and 255 bytes (the longest a folder
// takes here) among them, in one-byte and two-byte characters. A name longer than the folder
// takes is refused naming the target, and leaves nothing behind.
TEST(WholeFileCopy, NamesAsLongAsTheFolderTakes) {
    enum class Op { copyNew, copyOverOld, replacement, writeIfChanged, moveWithin, moveAcross };
    const struct {
        const char* what;
        Op op;
    } ops[] = {
        {"a copy", Op::copyNew},
        {"a copy over an old file", Op::copyOverOld},
        {"a replacement", Op::replacement},
        {"a file put in place when changed", Op::writeIfChanged},
        {"a move within a file system", Op::moveWithin},
        {"a move across file systems", Op::moveAcross},
    };
    // 127 two-byte characters and one more byte: 255 bytes.
    std::string wide;
    for (int i = 0; i < 127; ++i) wide += "\xC3\xA9";
    // The lengths are 229 + 4 = 233, 251 + 4 = 255 and 127 * 2 + 1 = 255 bytes, which fit, and 252
    // + 4 = 256, one too many. The wide name has only 128 characters, so a limit counted in
    // characters would be wrong. A temporary named after its target with something added would
    // fail for the names of 255 bytes.
    const struct {
        std::string name;
        bool fits;
    } names[] = {
        {std::string(229, 'n') + ".txt", true},
        {std::string(251, 'n') + ".txt", true},
        {wide + "x", true},
        {std::string(252, 'n') + ".txt", false},
    };
    for (const auto& op : ops) {
        for (const auto& name : names) {
            SCOPED_TRACE(std::string(op.what) + ", a name of " + std::to_string(name.name.size()) +
                         " bytes");
            testing::SmallFileSystem small;
            ScratchFolder local;
            // The skip ends the whole test, but the move across file systems is the last operation
            // in the table, so all the others have run by then.
            if (op.op == Op::moveAcross && !small.Mounted()) GTEST_SKIP() << small.Why();
            const std::string folder = op.op == Op::moveAcross ? small.Path() : local.Path();
            const std::string source =
                op.op == Op::moveAcross ? small.Outside() / "source.bin" : local / "source.bin";
            const std::string target = folder + "/" + name.name;
            WriteBytes(source, "content");
            // A name that is too long cannot have an old file, so the copy over one runs without
            // it there and must fail on the name alone.
            if (op.op == Op::copyOverOld && name.fits) WriteBytes(target, "old");
            std::string failed;
            try {
                TFileCopyOptions options;
                options.replace = op.op == Op::copyOverOld;
                switch (op.op) {
                    case Op::copyNew:
                    case Op::copyOverOld:
                        CopyWholeFile(U16(source), U16(target), options);
                        break;
                    case Op::replacement: {
                        TFileReplacement replacement(U16(target));
                        replacement.Stream().WriteBuffer("content", 7);
                        replacement.Commit();
                        break;
                    }
                    case Op::writeIfChanged:
                        WriteFileIfChanged(U16(target), "content");
                        break;
                    case Op::moveWithin:
                    case Op::moveAcross:
                        MoveWholeFile(U16(source), U16(target));
                        break;
                }
            } catch (const Exception& e) {
                // The operations raise different exceptions for a bad name, so the common base is
                // caught and only the message is judged.
                failed = U8(e.Message());
            }
            const bool moved = op.op == Op::moveWithin || op.op == Op::moveAcross;
            std::vector<std::string> left;
            // The source goes only with a move that succeeded. The replacement and the file put in
            // place when changed never use it, so it stays for them as well.
            if (!moved || !name.fits) left.push_back("source.bin");
            if (name.fits) {
                EXPECT_EQ(failed, "");
                EXPECT_EQ(ReadBytes(target), "content");
                left.push_back(name.name);
            } else {
                EXPECT_NE(failed.find(std::strerror(ENAMETOOLONG)), std::string::npos) << failed;
                // The failure happens on the way from the temporary file to the target, but the
                // message has to name the path the caller gave, in quotes.
                EXPECT_NE(failed.find("\"" + target + "\""), std::string::npos)
                    << "names the target: " << failed;
            }
            if (op.op == Op::moveAcross) {
                EXPECT_EQ(fs::exists(source), !name.fits);
                // Here the source lies outside the folder that is listed, so its fate is checked
                // by itself and its name taken out of the expected list.
                left.erase(std::remove(left.begin(), left.end(), "source.bin"), left.end());
                EXPECT_EQ(Listing(small.Path()), left) << "nothing else in the target's folder";
            } else {
                // The expected names are put in byte order: those beginning with `n` come before
                // `source.bin`, and the wide name, which begins with the byte C3, comes after it.
                std::sort(left.begin(), left.end());
                EXPECT_EQ(Listing(local.Path()), left) << "nothing else in the target's folder";
            }
        }
    }
}

}  // namespace
}  // namespace qz
