// Rewrites of a file that is there on the file systems where a reservation of its blocks says
// nothing: btrfs, which writes every block anew (a rewrite that needs more room than is left must
// leave the old content whole and say so), and xfs, which counts the blocks a file has as needed
// when they are reserved (a rewrite that fits must go through). Each is a real file system in a
// loop mount, nearly filled; the whole-file write, zipDir and an add to an archive are tried on
// it, and the file is checked to be the file it was (its inode, mode, other name, a handle held).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "Client/Scripting/FileJS.h"
#include "Client/Scripting/ZipJS.h"
#include "Common/Foundation/Archive/ZipFile.h"
#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/InPlaceWrite.h"
#include "tests/foundation/LoopFileSystem.h"
#include "tests/scripting/ArchiveFixtures.h"

namespace qz {
namespace {

namespace fs = std::filesystem;
using testing::Entries;
using testing::LoopFileSystem;
using testing::MakeArchive;
using testing::Message;
using testing::Noise;
using testing::ReadBytes;
using testing::TEntries;
using testing::WriteBytes;
using TKind = LoopFileSystem::TKind;

constexpr std::int64_t kMiB = 1024 * 1024;

enum class Op { write, zipDir, add };
const char* const kOps[] = {"File.write", "zipDir", "add"};

// One rewrite of the file "target" (old content of oldSize bytes) into newSize bytes, with about
// `room` bytes left on the file system; whether it fits.
struct TRow {
    TKind kind;
    Op op;
    std::int64_t oldSize, newSize, room;
    bool fits;
    // Another file, "copy", shares the old file's blocks (a reflink copy).
    bool shared = false;
};

const TRow kRows[] = {
    // btrfs writes the new content into new blocks before it lets the old go.
    {TKind::btrfs, Op::write, 4 * kMiB, 4 * kMiB, 2 * kMiB, false},
    {TKind::btrfs, Op::zipDir, 4 * kMiB, 4 * kMiB, 2 * kMiB, false},
    {TKind::btrfs, Op::write, 4 * kMiB, 4 * kMiB, 8 * kMiB, true},
    {TKind::btrfs, Op::zipDir, 4 * kMiB, 4 * kMiB, 8 * kMiB, true},
    {TKind::btrfs, Op::add, 4 * kMiB, 10000, 1 * kMiB, true},
    // The added entry waits beside the archive, and its tail is proven beside it again before the
    // old directory is touched: room for the first but not the second is a refusal, the old
    // directory whole.
    {TKind::btrfs, Op::add, 4 * kMiB, 1536 * 1024, 2 * kMiB, false},
    {TKind::btrfs, Op::write, 4 * kMiB + 123, 1 * kMiB + 45, 512 * 1024, false},
    // xfs writes over the blocks a file has: only the growth needs room.
    {TKind::xfs, Op::write, 4 * kMiB, 4 * kMiB, 1 * kMiB, true},
    {TKind::xfs, Op::write, 4 * kMiB, 3 * kMiB, 1 * kMiB, true},
    {TKind::xfs, Op::write, 4 * kMiB, 5 * kMiB, 2 * kMiB, true},
    {TKind::xfs, Op::write, 4 * kMiB, 6 * kMiB, 1 * kMiB, false},
    // Packing a folder over an archive makes the whole new archive beside it first (never in the
    // temporary folder), so the disk holds both for a moment: less room than the new archive is a
    // true refusal, enough for it goes through.
    {TKind::xfs, Op::zipDir, 4 * kMiB, 4 * kMiB, 1 * kMiB, false},
    {TKind::xfs, Op::zipDir, 4 * kMiB, 4 * kMiB, 6 * kMiB, true},
    {TKind::xfs, Op::add, 4 * kMiB, 10000, 2 * kMiB, true},
    // Blocks shared with a reflink copy take new ones when written over.
    {TKind::xfs, Op::write, 4 * kMiB, 4 * kMiB, 2 * kMiB, false, true},
    {TKind::xfs, Op::write, 4 * kMiB, 4 * kMiB, 8 * kMiB, true, true},
};

std::string RowName(const TRow& row) {
    return std::string(row.kind == TKind::btrfs ? "btrfs, " : "xfs, ") + kOps[int(row.op)] +
           " of " + std::to_string(row.newSize) + " B over " + std::to_string(row.oldSize) +
           " B, about " + std::to_string(row.room) + " B left" +
           (row.shared ? ", its blocks shared with a copy" : "");
}

// Makes the old file for the row: a dense file, or an archive of one entry.
void MakeOld(const TRow& row, const std::string& target) {
    if (row.op == Op::write)
        WriteBytes(target, Noise(static_cast<std::size_t>(row.oldSize), 1));
    else
        MakeArchive(target, {{"old.bin", Noise(static_cast<std::size_t>(row.oldSize), 1)}});
}

// Does the row's rewrite; answers what it raised, empty when it went through.
std::string Rewrite(const TRow& row, const std::string& target, const std::string& source) {
    const std::string bytes = Noise(static_cast<std::size_t>(row.newSize), 2);
    return Message([&] {
        switch (row.op) {
            case Op::write: {
                TFileOptions options;
                options.flags = u"w";
                options.overwrite = true;
                TFileJS::WriteWhole(Utf8ToString(target), options, bytes);
                break;
            }
            case Op::zipDir:
                fs::create_directories(source);
                WriteBytes(source + "/new.bin", bytes);
                TZipJS::ZipDir(Utf8ToString(source), Utf8ToString(target));
                break;
            case Op::add: {
                WriteBytes(source + ".bin", bytes);
                TZipJS zip;
                zip.SetArchive(Utf8ToString(target), u"");
                zip.AddFile(u"new.bin", Utf8ToString(source + ".bin"));
                zip.Close();
                break;
            }
        }
    });
}

// What the file holds after the row's rewrite went through.
bool HoldsTheNewContent(const TRow& row, const std::string& target) {
    const std::string bytes = Noise(static_cast<std::size_t>(row.newSize), 2);
    switch (row.op) {
        case Op::write:
            return ReadBytes(target) == bytes;
        case Op::zipDir:
            return Entries(target) == TEntries{{"new.bin", bytes}};
        case Op::add:
            return Entries(target) ==
                   TEntries{{"old.bin", Noise(static_cast<std::size_t>(row.oldSize), 1)},
                            {"new.bin", bytes}};
    }
    return false;
}

void RunRows(TKind kind) {
    LoopFileSystem disk(kind);
    if (!disk.Mounted()) GTEST_SKIP() << disk.Why();
    for (const TRow& row : kRows) {
        if (row.kind != kind) continue;
        SCOPED_TRACE(RowName(row));
        const std::string target = disk / "target";
        const std::string second = disk / "second";
        const std::string copy = disk / "copy";
        for (const std::string& name : {target, second, copy}) ::unlink(name.c_str());
        disk.Unfill();
        MakeOld(row, target);
        if (row.shared) {
            const int from = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
            const int into = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            const int cloned = ::ioctl(into, FICLONE, from);
            ::close(from);
            ::close(into);
            if (cloned != 0) GTEST_SKIP() << "this file system shares no blocks (reflink=0)";
        }
        ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
        ASSERT_EQ(::link(target.c_str(), second.c_str()), 0);
        const std::string before = ReadBytes(target);
        struct stat was {};
        ASSERT_EQ(::stat(target.c_str(), &was), 0);
        // A handle another program holds on the file.
        const int held = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(held, 0);
        disk.LeaveRoom(row.room);

        const std::string failed = Rewrite(row, target, disk.Outside() / "source");
        if (row.fits) {
            EXPECT_EQ(failed, "") << "a rewrite that fits goes through";
            EXPECT_TRUE(HoldsTheNewContent(row, target)) << "the new content";
        } else {
            EXPECT_EQ(failed, "Cannot write file \"" + target + "\". " + std::strerror(ENOSPC));
            EXPECT_TRUE(ReadBytes(target) == before) << "the old content, whole";
        }
        struct stat now {};
        ASSERT_EQ(::stat(target.c_str(), &now), 0);
        EXPECT_EQ(now.st_ino, was.st_ino) << "the same file";
        EXPECT_EQ(now.st_mode, was.st_mode);
        EXPECT_EQ(now.st_nlink, 2u);
        EXPECT_TRUE(ReadBytes(second) == ReadBytes(target)) << "its other name sees the same bytes";
        std::string seen(static_cast<std::size_t>(now.st_size) + 1, '\0');
        const ssize_t n = ::pread(held, seen.data(), seen.size(), 0);
        seen.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        EXPECT_TRUE(seen == ReadBytes(target)) << "the handle held sees the same bytes";
        ::close(held);
        // Nothing is left beside the file.
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(disk.Path()))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        std::vector<std::string> expected{"filler", "second", "target"};
        if (row.shared) {
            expected.insert(expected.begin(), "copy");
            EXPECT_TRUE(ReadBytes(copy) == before) << "the copy keeps the old content";
        }
        EXPECT_EQ(names, expected);
    }
}

TEST(CopyOnWriteRewrite, OnBtrfsARewriteThatDoesNotFitIsRefusedWithTheOldContentWhole) {
    RunRows(TKind::btrfs);
}

TEST(CopyOnWriteRewrite, OnXfsARewriteThatFitsGoesThroughAndOnlyOneThatDoesNotIsRefused) {
    RunRows(TKind::xfs);
}

// A copy-on-write file system that cannot clone (ZFS without block cloning).
int NoClone(int, const struct file_clone_range*) {
    errno = EOPNOTSUPP;
    return -1;
}

// A folder that takes no file of this user's.
int NoFileBeside(const char*, int, mode_t) {
    errno = EACCES;
    return -1;
}

// Where the new content cannot be cloned in, or no file can be made beside the file, the rewrite
// still proves its room before the old content is touched, or refuses saying it could not.
TEST(CopyOnWriteRewrite, OnBtrfsWithoutACloneOrAFileBesideTheRoomIsStillMadeSureOf) {
    LoopFileSystem disk(TKind::btrfs);
    if (!disk.Mounted()) GTEST_SKIP() << disk.Why();
    const std::string target = disk / "target";
    const std::string notProven =
        "The room for the new content could not be made sure of: the file system writes every "
        "block anew, and no file could be made beside this one to prove it";
    struct {
        const char* name;
        TRoomCalls calls;
        std::int64_t room;
        std::string refusal;  // empty: it goes through
    } rows[] = {
        {"no clone, 2 MiB left", {}, 2 * kMiB, std::strerror(ENOSPC)},
        {"no clone, 8 MiB left", {}, 8 * kMiB, ""},
        {"no file beside, 2 MiB left", {}, 2 * kMiB, notProven},
        {"no file beside, 8 MiB left", {}, 8 * kMiB, ""},
    };
    rows[0].calls.clone = rows[1].calls.clone = &NoClone;
    rows[2].calls.openBeside = rows[3].calls.openBeside = &NoFileBeside;
    const std::string old = Noise(4 * kMiB, 1);
    const std::string bytes = Noise(4 * kMiB, 2);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        disk.Unfill();
        WriteBytes(target, old);
        struct stat was {};
        ASSERT_EQ(::stat(target.c_str(), &was), 0);
        disk.LeaveRoom(row.room);
        const TRoomCalls saved = SetRoomCalls(row.calls);
        const std::string failed = Message([&] {
            TFileOptions options;
            options.flags = u"w";
            options.overwrite = true;
            TFileJS::WriteWhole(Utf8ToString(target), options, bytes);
        });
        SetRoomCalls(saved);
        if (row.refusal.empty()) {
            EXPECT_EQ(failed, "");
            EXPECT_TRUE(ReadBytes(target) == bytes) << "the new content";
        } else {
            EXPECT_EQ(failed, "Cannot write file \"" + target + "\". " + row.refusal);
            EXPECT_TRUE(ReadBytes(target) == old) << "the old content, whole";
        }
        struct stat now {};
        ASSERT_EQ(::stat(target.c_str(), &now), 0);
        EXPECT_EQ(now.st_ino, was.st_ino);
    }
}

// An overlay (a container's root) writes a file's blocks on its upper layer's file system: over
// btrfs its rewrite is btrfs's, proven before the old content is touched, never trusted to a
// reservation the overlay passes down; over xfs one that fits still goes through.
TEST(CopyOnWriteRewrite, ThroughAnOverlayTheUpperFileSystemDecides) {
    for (const TKind kind : {TKind::btrfs, TKind::xfs}) {
        SCOPED_TRACE(kind == TKind::btrfs ? "an overlay over btrfs" : "an overlay over xfs");
        LoopFileSystem disk(kind);
        if (!disk.Mounted()) GTEST_SKIP() << disk.Why();
        for (const char* folder : {"lower", "upper", "work", "merged"})
            ASSERT_EQ(::mkdir((disk / folder).c_str(), 0700), 0) << folder;
        const std::string options = "lowerdir=" + disk / "lower" + ",upperdir=" + disk / "upper" +
                                    ",workdir=" + disk / "work";
        if (::mount("overlay", (disk / "merged").c_str(), "overlay", 0, options.c_str()) != 0)
            GTEST_SKIP() << "an overlay cannot be mounted here: " << std::strerror(errno);
        const std::string target = disk / "merged/target";
        struct {
            std::int64_t room;
            bool fits;
        } rows[] = {{2 * kMiB, kind == TKind::xfs}, {8 * kMiB, true}};
        const std::string old = Noise(4 * kMiB, 1);
        const std::string bytes = Noise(4 * kMiB, 2);
        for (const auto& row : rows) {
            SCOPED_TRACE("about " + std::to_string(row.room) + " B left");
            disk.Unfill();
            WriteBytes(target, old);
            struct stat was {};
            ASSERT_EQ(::stat(target.c_str(), &was), 0);
            disk.LeaveRoom(row.room);
            const std::string failed = Message([&] {
                TFileOptions options;
                options.flags = u"w";
                options.overwrite = true;
                TFileJS::WriteWhole(Utf8ToString(target), options, bytes);
            });
            if (row.fits) {
                EXPECT_EQ(failed, "");
                EXPECT_TRUE(ReadBytes(target) == bytes) << "the new content";
            } else {
                EXPECT_EQ(failed, "Cannot write file \"" + target + "\". " + std::strerror(ENOSPC));
                EXPECT_TRUE(ReadBytes(target) == old) << "the old content, whole";
            }
            struct stat now {};
            ASSERT_EQ(::stat(target.c_str(), &now), 0);
            EXPECT_EQ(now.st_ino, was.st_ino) << "the same file";
            std::vector<std::string> names;
            for (const auto& e : fs::directory_iterator(disk / "upper"))
                names.push_back(e.path().filename().string());
            EXPECT_EQ(names, std::vector<std::string>{"target"}) << "nothing left beside it";
        }
        disk.Unfill();
        ::umount2((disk / "merged").c_str(), MNT_DETACH);
    }
}

// ---- A seeded model of the rewrite on both file systems
//
// Each seed makes an old file of a random size, leaves a random room, and rewrites it to a random
// size keeping a random head of it (an archive's entries before its old directory, which may end
// anywhere in a block). What must hold: answered 0, the file holds the kept head and then the new
// bytes; refused, it answered the file system's lack of room and holds the old content whole; it
// is the same file either way; and the answer is the true one: a rewrite whose new blocks fit the
// free room with a margin for the file system's own records goes through, one that needs more
// than the free room with that margin is refused. The new blocks are those past the kept head on
// btrfs (every write takes new ones), and only the growth on xfs (it writes over the file's own).
//   QZ_REWRITE_ROOM_SEEDS=N runs seeds 1 to N (40 by default); QZ_REWRITE_ROOM_SEED=N runs one.

struct TSeedCase {
    std::int64_t oldSize, newSize, kept, room;
};

TSeedCase CaseOf(unsigned seed) {
    std::mt19937_64 random(seed);
    const auto pick = [&](std::int64_t most) {
        return static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(most + 1));
    };
    TSeedCase c{};
    c.oldSize = pick(4 * kMiB);
    c.newSize = random() % 4 == 0 ? c.oldSize : pick(5 * kMiB);
    c.kept = random() % 2 == 0 ? 0 : pick(std::min(c.oldSize, c.newSize));
    const std::int64_t rooms[] = {256 * 1024, kMiB, 2 * kMiB, 3 * kMiB, 6 * kMiB};
    c.room = rooms[random() % 5];
    return c;
}

std::string Describe(unsigned seed, const TSeedCase& c) {
    return "seed " + std::to_string(seed) + ": " + std::to_string(c.oldSize) + " B rewritten to " +
           std::to_string(c.newSize) + " B keeping " + std::to_string(c.kept) + " B, about " +
           std::to_string(c.room) + " B left";
}

void RunModel(TKind kind) {
    LoopFileSystem disk(kind);
    if (!disk.Mounted()) GTEST_SKIP() << disk.Why();
    unsigned first = 1, last = 40;
    if (const char* one = std::getenv("QZ_REWRITE_ROOM_SEED"))
        first = last = static_cast<unsigned>(std::atoi(one));
    else if (const char* many = std::getenv("QZ_REWRITE_ROOM_SEEDS"))
        last = static_cast<unsigned>(std::atoi(many));
    constexpr std::int64_t kMargin = kMiB;
    const std::string target = disk / "target";
    disk.LeaveRoom(0);
    for (unsigned seed = first; seed <= last; ++seed) {
        const TSeedCase c = CaseOf(seed);
        SCOPED_TRACE(Describe(seed, c));
        ::unlink(target.c_str());
        // Room for the old file first, then only the room the case leaves.
        disk.LeaveRoomAgain(c.oldSize + 2 * kMiB);
        const std::string old = Noise(static_cast<std::size_t>(c.oldSize), seed);
        const std::string bytes = Noise(static_cast<std::size_t>(c.newSize), seed + 1000000);
        WriteBytes(target, old);
        ASSERT_TRUE(ReadBytes(target) == old) << "the old file could not be made";
        disk.LeaveRoomAgain(c.room);
        const std::int64_t free = disk.Free();
        struct stat was {};
        ASSERT_EQ(::stat(target.c_str(), &was), 0);
        const int fd = ::open(target.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        const int answer = RewriteRegularFile(
            Utf8ToString(target), fd, c.newSize,
            [&](int AInto, std::int64_t) {
                for (std::int64_t at = c.kept; at < c.newSize;) {
                    const ssize_t n = ::pwrite(AInto, bytes.data() + at,
                                               static_cast<std::size_t>(c.newSize - at), at);
                    if (n <= 0) return n < 0 ? errno : EIO;
                    at += n;
                }
                return 0;
            },
            c.kept);
        ::close(fd);
        const std::int64_t block = 4096;
        const std::int64_t needed = kind == TKind::btrfs
                                        ? c.newSize - c.kept / block * block
                                        : std::max<std::int64_t>(c.newSize - c.oldSize, 0);
        if (answer == 0) {
            EXPECT_TRUE(ReadBytes(target) == old.substr(0, static_cast<std::size_t>(c.kept)) +
                                                 bytes.substr(static_cast<std::size_t>(c.kept)))
                << "the kept head, then the new bytes";
            EXPECT_LE(needed, free + kMargin) << "went through without the room";
        } else {
            EXPECT_EQ(answer, ENOSPC) << std::strerror(answer);
            EXPECT_TRUE(ReadBytes(target) == old) << "the old content, whole";
            EXPECT_GE(needed, free - kMargin) << "refused though it fits";
        }
        struct stat now {};
        ASSERT_EQ(::stat(target.c_str(), &now), 0);
        EXPECT_EQ(now.st_ino, was.st_ino);
        if (::testing::Test::HasFailure()) break;
    }
}

TEST(CopyOnWriteRewrite, SeededRewritesOnBtrfsKeepTheOldContentOrTheNewWholeAndAnswerTruly) {
    RunModel(TKind::btrfs);
}

TEST(CopyOnWriteRewrite, SeededRewritesOnXfsKeepTheOldContentOrTheNewWholeAndAnswerTruly) {
    RunModel(TKind::xfs);
}

}  // namespace
}  // namespace qz
