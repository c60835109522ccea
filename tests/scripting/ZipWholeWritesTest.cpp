// Writes of the script classes Zip and OS over files that are there keep them what they were:
// adding to an archive, packing a folder over one and writing a launcher leave the old file whole
// on a full disk and at the file-size limit, and packing keeps the archive's identity, mode, group,
// access control list and other names. An extraction walks its folders by descriptor, so that a
// folder swapped for a link between two entries is never walked; a colon is an ordinary character
// of a name, and two entries that would land on one file are refused.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "Client/Scripting/OSJS.h"
#include "Client/Scripting/ZipJS.h"
#include "Common/Foundation/Archive/ZipFile.h"
#include "Common/Model/EncryptedZipFile.h"
#include "tests/foundation/ScratchFolder.h"
#include "tests/foundation/SmallFileSystem.h"
#include "tests/scripting/ArchiveFixtures.h"
#include "tests/scripting/OtherUser.h"

namespace qz {
namespace {

namespace fs = std::filesystem;
using testing::Entries;
using testing::Listing;
using testing::MakeArchive;
using testing::Message;
using testing::Noise;
using testing::ReadBytes;
using testing::ScratchFolder;
using testing::SmallFileSystem;
using testing::TEntries;
using testing::WriteBytes;

// No file may grow beyond `bytes` while it lasts.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(std::int64_t bytes) {
        ::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        rlimit small = saved_;
        small.rlim_cur = static_cast<rlim_t>(bytes);
        ::setrlimit(RLIMIT_FSIZE, &small);
    }
    ~FileSizeLimit() { ::setrlimit(RLIMIT_FSIZE, &saved_); }

  private:
    rlimit saved_{};
};

// ---- Extraction by descriptor

// The subfolder "sub" of the target is renamed away and a link to a folder outside put in its
// place while the extraction runs, once the entry `before` begins.
struct SwapOnEntry {
    std::string target, outside, before;
    bool done = false;
    SwapOnEntry(std::string t, std::string o, std::string b)
        : target(std::move(t)), outside(std::move(o)), before(std::move(b)) {
        TZipFile::SetExtractHook([this](const String& entry) {
            if (done || StringToUtf8(entry) != before) return;
            done = true;
            fs::rename(target + "/sub", target + "/sub-moved");
            fs::create_directory_symlink(outside, target + "/sub");
        });
    }
    ~SwapOnEntry() { TZipFile::SetExtractHook(nullptr); }
};

TEST(ZipWholeWrites, AFolderSwappedForALinkBetweenTwoEntriesIsNeverWalked) {
    enum class Way { allEntries, extractAll };
    for (Way way : {Way::allEntries, Way::extractAll}) {
        SCOPED_TRACE(way == Way::allEntries ? "extract('*', folder)" : "extractAll");
        ScratchFolder scratch;
        const std::string archive = scratch / "in.zip";
        MakeArchive(archive, {{"sub/first.bin", Noise(200 * 1024)},
                              {"sub/passwd", "rewritten"},
                              {"sub/new.txt", "new beside it"}});
        const std::string outside = scratch / "outside";
        fs::create_directory(outside);
        WriteBytes(outside + "/passwd", "root's own");
        const std::string out = scratch / "out";
        SwapOnEntry swap(out, outside, "sub/passwd");
        const std::string failed = Message([&] {
            if (way == Way::extractAll)
                return TZipJS::ExtractAll(Utf8ToString(archive), Utf8ToString(out));
            TZipJS zip;
            zip.SetArchive(Utf8ToString(archive), u"");
            zip.Extract(u"*", Utf8ToString(out));
        });
        EXPECT_TRUE(swap.done);
        EXPECT_EQ(failed, "Zip: the entry \"sub/passwd\" would leave the folder");
        // Nothing went through the link.
        EXPECT_EQ(ReadBytes(outside + "/passwd"), "root's own");
        EXPECT_EQ(Listing(outside), std::vector<std::string>{"passwd"});
        // What was written before the swap is in the folder that was moved, whole.
        EXPECT_EQ(ReadBytes(out + "/sub-moved/first.bin"), Noise(200 * 1024));
    }
}

TEST(ZipWholeWrites, NamesWithAColonAreExtractedAndTwoNamesForOneFileAreRefused) {
    ScratchFolder scratch;
    {
        const std::string archive = scratch / "colon.zip";
        MakeArchive(archive, {{"logs/10:00.txt", "ten"}, {"at 10:00", "at ten"}});
        const std::string out = scratch / "colon";
        TZipJS zip;
        zip.SetArchive(Utf8ToString(archive), u"");
        EXPECT_EQ(Message([&] { zip.Extract(u"*", Utf8ToString(out)); }), "");
        EXPECT_EQ(ReadBytes(out + "/logs/10:00.txt"), "ten");
        EXPECT_EQ(ReadBytes(out + "/at 10:00"), "at ten");
    }
    // Names stored as bytes that are no UTF-8 ("a\xFF.txt", "a\xFE.txt") read as one name.
    const std::string archive = scratch / "pair.zip";
    {
        TZipFile zip;
        zip.SetEncoding(TTextEncoding::Ansi);
        zip.Open(Utf8ToString(archive), TZipMode::zmWrite);
        zip.Add(std::string_view("first"), u"a\u00ff.txt");
        zip.Add(std::string_view("second"), u"a\u00fe.txt");
        zip.Close();
    }
    const std::string refused =
        "Zip: the entries \"a\\xFF.txt\" and \"a\\xFE.txt\" would be written to one file";
    for (bool all : {false, true}) {
        SCOPED_TRACE(all ? "extractAll" : "extract('*', folder)");
        const std::string out = scratch / (all ? "pair-all" : "pair-one");
        fs::create_directory(out);
        const std::string failed = Message([&] {
            if (all) return TZipJS::ExtractAll(Utf8ToString(archive), Utf8ToString(out));
            TZipJS zip;
            zip.SetArchive(Utf8ToString(archive), u"");
            zip.Extract(u"*", Utf8ToString(out));
        });
        EXPECT_EQ(failed, refused);
        EXPECT_TRUE(Listing(out).empty()) << "nothing is written";
    }
}

// ---- Adding to and packing over an archive that is there

enum class Op { add, zipDir, zipFiles };
const char* const kOps[] = {"add", "zipDir", "zipDir of document files"};

// Does the operation over the archive with files of noise of the given sizes in the folder
// `source` ("f0.bin", "f1.bin", ...): add puts the first in, the others pack them all.
void Rewrite(Op op, const std::string& archive, const std::string& source,
             const std::vector<std::size_t>& sizes) {
    fs::create_directories(source);
    std::vector<String> files;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const std::string file = source + "/f" + std::to_string(i) + ".bin";
        WriteBytes(file, Noise(sizes[i], 11 + static_cast<unsigned>(i)));
        files.push_back(Utf8ToString(file));
    }
    switch (op) {
        case Op::add: {
            TZipJS zip;
            zip.SetArchive(Utf8ToString(archive), u"");
            zip.AddFile(u"f0.bin", files[0]);
            zip.Close();
            break;
        }
        case Op::zipDir:
            TZipJS::ZipDir(Utf8ToString(source), Utf8ToString(archive));
            break;
        case Op::zipFiles:
            TZipJS::ZipFiles(Utf8ToString(source + "/"), files, Utf8ToString(archive));
            break;
    }
}

TEST(ZipWholeWrites, AnArchiveThatIsThereStaysWholeOnAFullDiskAndAtTheSizeLimit) {
    const std::vector<std::pair<std::string, std::string>> old = {{"old.txt", Noise(8 * 1024, 3)}};
    for (Op op : {Op::add, Op::zipDir, Op::zipFiles})
        for (bool fullDisk : {true, false}) {
            SCOPED_TRACE(std::string(kOps[static_cast<int>(op)]) +
                         (fullDisk ? ", full disk" : ", size limit"));
            SmallFileSystem small;
            ScratchFolder scratch;
            std::string archive = scratch / "a.zip";
            if (fullDisk) {
                if (!small.Mounted()) GTEST_SKIP() << small.Why();
                archive = small / "a.zip";
            }
            MakeArchive(archive, old);
            const std::string before = ReadBytes(archive);
            std::string failed;
            if (fullDisk) {
                small.LeaveRoom(16 * 1024);
                failed = Message([&] { Rewrite(op, archive, scratch / "src", {40 * 1024}); });
            } else {
                // Each file fits the limit; the archive with them does not.
                FileSizeLimit limit(24 * 1024);
                failed = Message([&] {
                    Rewrite(op, archive, scratch / "src", {20 * 1024, 20 * 1024});
                });
            }
            const std::string reason = std::strerror(fullDisk ? ENOSPC : EFBIG);
            EXPECT_EQ(failed, "Cannot write file \"" + archive + "\". " + reason);
            EXPECT_EQ(ReadBytes(archive), before) << "the old archive, whole";
            EXPECT_EQ(Entries(archive), old);
            if (fullDisk) {
                small.Unfill();
                // The new content is made beside the archive, on its file system, before it goes
                // in: the disk holds it twice while it is written (20 KiB twice fit, 40 KiB not).
                EXPECT_EQ(Message([&] { Rewrite(op, archive, scratch / "src", {20 * 1024}); }), "");
                const auto now = Entries(archive);
                ASSERT_FALSE(now.empty());
                EXPECT_EQ(now.back(), std::make_pair(std::string("f0.bin"), Noise(20 * 1024, 11)));
                EXPECT_EQ(Listing(small.Path()), std::vector<std::string>{"a.zip"});
            }
        }
}

TEST(ZipWholeWrites, PackingOverAnArchiveKeepsTheFileItWas) {
    for (Op op : {Op::zipDir, Op::zipFiles}) {
        SCOPED_TRACE(kOps[static_cast<int>(op)]);
        ScratchFolder scratch;
        const std::string archive = scratch / "a.zip";
        MakeArchive(archive, {{"old.txt", "old"}});
        ASSERT_EQ(::chmod(archive.c_str(), 0640), 0);
        ASSERT_EQ(::chown(archive.c_str(), 0, 1234), 0);
        const std::string second = scratch / "second.zip";
        ASSERT_EQ(::link(archive.c_str(), second.c_str()), 0);
        // An access control list: the owner, a named user 4321 with read, the group, a mask and
        // the others (version 2, entries of tag, rights and id).
        const unsigned char acl[] = {2,    0, 0, 0,                           //
                                     1,    0, 6, 0, 0xff, 0xff, 0xff, 0xff,   // user::rw-
                                     2,    0, 4, 0, 0xe1, 0x10, 0,    0,      // user:4321:r--
                                     4,    0, 4, 0, 0xff, 0xff, 0xff, 0xff,   // group::r--
                                     0x10, 0, 4, 0, 0xff, 0xff, 0xff, 0xff,   // mask::r--
                                     0x20, 0, 0, 0, 0xff, 0xff, 0xff, 0xff};  // other::---
        const bool hasAcl =
            ::setxattr(archive.c_str(), "system.posix_acl_access", acl, sizeof acl, 0) == 0;
        ::setxattr(archive.c_str(), "user.kept", "yes", 3, 0);
        struct stat before {};
        ASSERT_EQ(::stat(archive.c_str(), &before), 0);

        EXPECT_EQ(Message([&] { Rewrite(op, archive, scratch / "src", {1000}); }), "");
        struct stat after {};
        ASSERT_EQ(::stat(archive.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino) << "the same file";
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_gid, 1234u);
        EXPECT_EQ(after.st_nlink, 2u);
        const auto now = Entries(archive);
        ASSERT_EQ(now.size(), 1u);
        EXPECT_EQ(now[0].first, "f0.bin");
        EXPECT_EQ(Entries(second), now) << "its other name sees the new archive";
        if (hasAcl) {
            char read[64];
            EXPECT_EQ(::getxattr(archive.c_str(), "system.posix_acl_access", read, sizeof read),
                      static_cast<ssize_t>(sizeof acl));
        }
        char kept[8];
        const ssize_t n = ::getxattr(archive.c_str(), "user.kept", kept, sizeof kept);
        if (n >= 0) {
            EXPECT_EQ(std::string(kept, static_cast<std::size_t>(n)), "yes");
        }
        EXPECT_EQ(Listing(scratch.Path()),
                  (std::vector<std::string>{"a.zip", "second.zip", "src"}));
    }
}

// An archive of another user's that the system does not let this user write is refused, never
// deleted and made again.
TEST(ZipWholeWrites, PackingOverAnArchiveTheUserMayNotWriteIsRefused) {
    ScratchFolder scratch;
    ASSERT_EQ(::chmod(scratch.Path().c_str(), 0777), 0);
    const std::string archive = scratch / "theirs.zip";
    MakeArchive(archive, {{"old.txt", "old"}});
    ASSERT_EQ(::chmod(archive.c_str(), 0644), 0);
    const std::string before = ReadBytes(archive);
    const std::string source = scratch / "src";
    fs::create_directory(source);
    WriteBytes(source + "/x.txt", "x");
    ::chmod(source.c_str(), 0755);
    ::chmod((source + "/x.txt").c_str(), 0644);
    const std::string failed = test::AsUser([&] {
        if (::access(archive.c_str(), W_OK) == 0) return std::string("may write it");
        return Message([&] { TZipJS::ZipDir(Utf8ToString(source), Utf8ToString(archive)); });
    });
    if (failed == "may write it") GTEST_SKIP() << "this user may write every file";
    EXPECT_EQ(failed, "Cannot create file \"" + archive + "\". " + std::strerror(EACCES));
    EXPECT_EQ(ReadBytes(archive), before);
}

// A new archive is made privately beside its name and takes it only whole: a full disk leaves no
// archive and nothing beside it.
TEST(ZipWholeWrites, ANewArchiveOnAFullDiskLeavesNothing) {
    SmallFileSystem small;
    if (!small.Mounted()) GTEST_SKIP() << small.Why();
    ScratchFolder scratch;
    const std::string archive = small / "new.zip";
    small.LeaveRoom(16 * 1024);
    const std::string failed =
        Message([&] { Rewrite(Op::zipDir, archive, scratch / "src", {40 * 1024}); });
    EXPECT_EQ(failed, "Cannot write file \"" + archive + "\". " + std::strerror(ENOSPC));
    small.Unfill();
    EXPECT_TRUE(Listing(small.Path()).empty());
}

// ---- Launchers

TEST(ZipWholeWrites, ALauncherThatIsThereStaysWholeOnAFullDisk) {
    SmallFileSystem small;
    if (!small.Mounted()) GTEST_SKIP() << small.Why();
    const std::string launcher = small / "tool.desktop";
    const std::string old = "[Desktop Entry]\nType=Application\nName=tool\nExec=/bin/true\n";
    WriteBytes(launcher, old);
    ASSERT_EQ(::chmod(launcher.c_str(), 0754), 0);
    small.LeaveRoom(0);
    const String args = Utf8ToString(std::string(20000, 'a'));
    EXPECT_FALSE(TOSJS::CreateShortcut(Utf8ToString(small.Path()), u"tool", u"/bin/true", args));
    EXPECT_EQ(ReadBytes(launcher), old) << "the launcher, whole";
    small.Unfill();
    struct stat before {};
    ::stat(launcher.c_str(), &before);
    EXPECT_TRUE(TOSJS::CreateShortcut(Utf8ToString(small.Path()), u"tool", u"/bin/true", args));
    struct stat after {};
    ::stat(launcher.c_str(), &after);
    EXPECT_EQ(after.st_ino, before.st_ino) << "written into, the same file";
    EXPECT_EQ(after.st_mode & 07777, 0754u);
    EXPECT_NE(ReadBytes(launcher).find(std::string(20000, 'a')), std::string::npos);
    EXPECT_EQ(Listing(small.Path()), std::vector<std::string>{"tool.desktop"});
}

}  // namespace
}  // namespace qz
