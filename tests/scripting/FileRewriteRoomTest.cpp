// A whole-file write over a file that is there, where the file system cannot reserve room the
// usual way: one without fallocate (as ext2) and one that answers no block count (as some FUSE
// mounts, with and without fallocate). Each is acted out on a small tmpfs through the rewrite's
// own calls (SetRoomCalls). A rewrite that does not fit is refused before any old byte is
// overwritten, the holes of a sparse old file included, and names the file; once there is room it
// goes through.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fiemap.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "Client/Scripting/FileJS.h"
#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/InPlaceWrite.h"
#include "tests/foundation/SmallFileSystem.h"

namespace qz {
namespace {

using testing::Listing;
using testing::ReadBytes;
using testing::SmallFileSystem;

constexpr std::int64_t kBlock = 4096;
// The old file: 48 KiB long; sparse, it holds only its first and its last block.
constexpr std::int64_t kOldSize = 12 * kBlock;
// The new content: shorter than the sparse old file, longer than the dense one.
const std::string kNew(40000, 'n');

int NoFallocate(int, int, off_t, off_t) {
    errno = EOPNOTSUPP;
    return -1;
}

// What a file system that tells no holes answers (ext2): the whole file is data.
off_t NoHolesTold(int fd, off_t offset, int whence) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return -1;
    if ((whence != SEEK_HOLE && whence != SEEK_DATA) || offset < 0)
        return ::lseek(fd, offset, whence);
    if (offset >= st.st_size) {
        errno = ENXIO;
        return -1;
    }
    return whence == SEEK_HOLE ? st.st_size : offset;
}

// What FIEMAP answers on a file system that has it (ext2 among them), acted out on tmpfs (which
// has none) from what its lseek tells: the extents of the file's data.
int MapFromSeek(int fd, struct fiemap* into) {
    const std::int64_t from = static_cast<std::int64_t>(into->fm_start);
    const std::int64_t end = from + static_cast<std::int64_t>(into->fm_length);
    into->fm_mapped_extents = 0;
    for (std::int64_t at = from; at < end && into->fm_mapped_extents < into->fm_extent_count;) {
        const off_t data = ::lseek(fd, at, SEEK_DATA);
        if (data < 0 || data >= end) break;
        off_t hole = ::lseek(fd, data, SEEK_HOLE);
        if (hole < 0) break;
        struct fiemap_extent& e = into->fm_extents[into->fm_mapped_extents++];
        e = fiemap_extent{};
        e.fe_logical = static_cast<std::uint64_t>(data);
        e.fe_length = static_cast<std::uint64_t>(hole - data);
        at = hole;
    }
    return 0;
}

// A file system without FIEMAP (NFS, FUSE mounts, tmpfs).
int NoMap(int, struct fiemap*) {
    errno = EOPNOTSUPP;
    return -1;
}

// What a FUSE mount that keeps no count of its blocks answers.
int NoBlockCount(int fd, struct statfs* into) {
    if (::fstatfs(fd, into) != 0) return -1;
    into->f_type = FUSE_SUPER_MAGIC;
    into->f_blocks = into->f_bfree = into->f_bavail = 0;
    return 0;
}

enum class Shape { sparse, dense };

// Makes the old file; answers its content.
std::string MakeOld(const std::string& path, Shape shape) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return std::string();
    const std::string block(static_cast<std::size_t>(kBlock), 'o');
    std::string content;
    if (shape == Shape::sparse) {
        [[maybe_unused]] ssize_t n = ::pwrite(fd, block.data(), block.size(), 0);
        n = ::pwrite(fd, block.data(), block.size(), kOldSize - kBlock);
        content =
            block + std::string(static_cast<std::size_t>(kOldSize - 2 * kBlock), '\0') + block;
    } else {
        [[maybe_unused]] ssize_t n = ::pwrite(fd, block.data(), block.size(), 0);
        n = ::pwrite(fd, block.data(), block.size(), kBlock);
        content = block + block;
    }
    ::close(fd);
    return content;
}

std::string Write(const std::string& target, const std::string& data) {
    TFileOptions options;
    options.flags = u"w";
    options.overwrite = true;
    try {
        TFileJS::WriteWhole(Utf8ToString(target), options, data);
    } catch (const Exception& e) {
        return StringToUtf8(e.Message());
    }
    return std::string();
}

TEST(FileRewriteRoom, ARewriteThatDoesNotFitLeavesTheFileWholeWhereRoomCannotBeReserved) {
    struct Row {
        const char* name;
        TRoomCalls calls;
        Shape shape;
        bool counted;  // the file system answers a block count: a refusal takes no room
    } rows[] = {
        {"no fallocate, sparse", {nullptr, &NoFallocate}, Shape::sparse, true},
        {"no fallocate, no holes told by lseek, FIEMAP (ext2), sparse",
         {nullptr, &NoFallocate, &NoHolesTold, &MapFromSeek},
         Shape::sparse,
         true},
        {"no fallocate, no holes told by lseek, FIEMAP (ext2), dense",
         {nullptr, &NoFallocate, &NoHolesTold, &MapFromSeek},
         Shape::dense,
         true},
        {"no block count, sparse", {&NoBlockCount, nullptr}, Shape::sparse, false},
        {"no block count, dense", {&NoBlockCount, nullptr}, Shape::dense, false},
        {"no block count, no fallocate, sparse",
         {&NoBlockCount, &NoFallocate},
         Shape::sparse,
         false},
        {"no block count, no fallocate, dense", {&NoBlockCount, &NoFallocate}, Shape::dense, false},
    };
    const std::string noRoom = std::strerror(ENOSPC);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SmallFileSystem small;
        if (!small.Mounted()) GTEST_SKIP() << small.Why();
        const std::string target = small / "t.bin";
        const std::string old = MakeOld(target, row.shape);
        ASSERT_FALSE(old.empty());
        // Room for four blocks: the new content needs ten, the old file holds two.
        small.LeaveRoom(4 * kBlock);
        ASSERT_LT(small.Free(), 8 * kBlock);

        const std::int64_t room = small.Free();
        const TRoomCalls before = SetRoomCalls(row.calls);
        const std::string failed = Write(target, kNew);
        const bool whole = ReadBytes(target) == old;
        const std::int64_t roomAfter = small.Free();
        small.Unfill();
        const std::string again = Write(target, kNew);
        SetRoomCalls(before);

        EXPECT_EQ(failed, "Cannot write file \"" + target + "\". " + noRoom);
        EXPECT_TRUE(whole) << "the old content was overwritten";
        if (row.counted) {
            EXPECT_EQ(roomAfter, room) << "the refusal took room";
        }
        EXPECT_EQ(again, "") << "tried again with room";
        EXPECT_TRUE(ReadBytes(target) == kNew) << "the new content, whole";
        EXPECT_EQ(Listing(small.Path()), std::vector<std::string>{"t.bin"});
    }
}

// Where nothing tells the file's holes (lseek answers every file as one piece of data, as on NFS
// v3 and FUSE mounts without lseek, and there is no FIEMAP), they are never guessed: not from the
// file's block count, not from zeros read. The whole new size counts as needed; where that does
// not fit, the rewrite is refused, saying that the room could not be made sure of, and the file
// is as it was. Where FIEMAP tells, written zeros are data and a rewrite that fits goes through.
TEST(FileRewriteRoom, HolesAreKnownNeverGuessed) {
    const TRoomCalls nothingTells{nullptr, &NoFallocate, &NoHolesTold, &NoMap};
    const TRoomCalls mapTells{nullptr, &NoFallocate, &NoHolesTold, &MapFromSeek};
    struct Row {
        const char* name;
        TRoomCalls calls;
        bool zeros;           // the old file's blocks are written zeros, its last block a hole
        mode_t mode;          // the old file's mode
        std::int64_t room;    // free bytes before the rewrite
        const char* refusal;  // null: the rewrite goes through
    } rows[] = {
        {"nothing tells, sparse", nothingTells, false, 0644, 4 * kBlock, "not sure"},
        {"nothing tells, sparse, write-only", nothingTells, false, 0200, 4 * kBlock, "not sure"},
        {"nothing tells, written zeros", nothingTells, true, 0644, 2 * kBlock, "not sure"},
        {"FIEMAP tells, written zeros", mapTells, true, 0644, 2 * kBlock, nullptr},
        {"FIEMAP tells, sparse", mapTells, false, 0644, 4 * kBlock, "no room"},
    };
    const std::string notSure = StringToUtf8(RewriteReason(kRoomNotSure));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SmallFileSystem small;
        if (!small.Mounted()) GTEST_SKIP() << small.Why();
        const std::string target = small / "t.bin";
        std::string old;
        if (row.zeros) {
            old = std::string(static_cast<std::size_t>(kOldSize), '\0');
            testing::WriteBytes(target, old.substr(0, static_cast<std::size_t>(kOldSize - kBlock)));
            ASSERT_EQ(::truncate(target.c_str(), kOldSize), 0);
        } else {
            old = MakeOld(target, Shape::sparse);
        }
        ASSERT_EQ(::chmod(target.c_str(), row.mode), 0);
        small.LeaveRoom(row.room);
        const TRoomCalls before = SetRoomCalls(row.calls);
        const std::string failed = Write(target, kNew);
        SetRoomCalls(before);
        ::chmod(target.c_str(), 0644);
        if (!row.refusal) {
            EXPECT_EQ(failed, "");
            EXPECT_TRUE(ReadBytes(target) == kNew) << "the new content, whole";
            continue;
        }
        const std::string reason =
            std::string(row.refusal) == "not sure" ? notSure : std::strerror(ENOSPC);
        EXPECT_EQ(failed, "Cannot write file \"" + target + "\". " + reason);
        EXPECT_TRUE(ReadBytes(target) == old) << "the old content was overwritten";
    }
}

// A reservation that fails half way (as ext4's may on a full disk) gives back what it took: the
// holes it filled and the blocks past the end, so the disk has the room it had.
int HalfThenFull(int fd, int mode, off_t offset, off_t length) {
    if (mode != FALLOC_FL_KEEP_SIZE) return ::fallocate(fd, mode, offset, length);
    ::fallocate(fd, mode, offset, length / 2);
    errno = ENOSPC;
    return -1;
}

TEST(FileRewriteRoom, AReservationThatFailsGivesBackWhatItTook) {
    for (Shape shape : {Shape::sparse, Shape::dense}) {
        SCOPED_TRACE(shape == Shape::sparse ? "sparse" : "dense");
        SmallFileSystem small;
        if (!small.Mounted()) GTEST_SKIP() << small.Why();
        const std::string target = small / "t.bin";
        const std::string old = MakeOld(target, shape);
        small.LeaveRoom(4 * kBlock);
        const std::int64_t room = small.Free();
        struct stat before {};
        ::stat(target.c_str(), &before);
        const TRoomCalls saved = SetRoomCalls({nullptr, &HalfThenFull});
        const std::string failed = Write(target, std::string(20 * kBlock, 'n'));
        SetRoomCalls(saved);
        struct stat after {};
        ::stat(target.c_str(), &after);
        EXPECT_EQ(failed, "Cannot write file \"" + target + "\". " + std::strerror(ENOSPC));
        EXPECT_TRUE(ReadBytes(target) == old);
        EXPECT_EQ(after.st_blocks, before.st_blocks) << "the file's blocks";
        EXPECT_EQ(small.Free(), room) << "the disk's free room";
    }
}

}  // namespace
}  // namespace qz
