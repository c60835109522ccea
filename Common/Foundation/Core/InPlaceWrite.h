// Rewriting a file that is there, in place, so that it stays the file it was (its owner, mode,
// access control list, other names and the handles others hold), without the old content being
// lost where the failure can be known first.
//
// A rewrite makes sure of what it needs before the first old byte is touched: the process's
// file-size limit (RLIMIT_FSIZE) and the room for the new content. How the room is made sure of
// depends on how the file system writes over a file's blocks:
//
// - In place (ext4, ext2, tmpfs, xfs, most others): the room for the new size is reserved
//   (fallocate with FALLOC_FL_KEEP_SIZE, so that the file neither grows nor changes until the
//   new bytes come). Only then are the new bytes written over the old, and the rest is cut last
//   (ftruncate). Some file systems (xfs) count every block of a reserved range as needed, those
//   the file has too: refused so, the room is asked again for what is not there only (the holes
//   and the growth), since the blocks that are there are written over where they lie. Blocks the
//   file shares with another file (a reflink copy, a clone) take new ones when written: the file
//   system is asked to make them the file's own first (FALLOC_FL_UNSHARE_RANGE, which needs and
//   takes their room now); where it cannot, the rewrite goes as on a copy-on-write file system.
// - Copy on write (btrfs, ZFS, bcachefs; statfs's f_type tells): a reservation of blocks that are
//   there holds nothing, since every write takes new ones. The new content is written first into
//   a private unnamed file (O_TMPFILE) beside the file, on its file system: the file system's own
//   count refuses it there if the room is not there, the old content untouched. Then its blocks
//   are cloned into the file (FICLONERANGE), which keeps its inode and so its owner, mode, ACL,
//   attributes, other names and the handles others hold, and the rest is cut. Where the file
//   system cannot clone (ZFS without block cloning) the room is proven all the same: the unnamed
//   file goes, and the new bytes are written in place. Where no unnamed file can be made beside it
//   (a folder the user may not write), the whole new content counts as needed against the free
//   block count, and a count that cannot hold it refuses with kRoomNotProven.
//
// A disk or a limit that refuses the new content therefore leaves the file as it was, and a
// rewrite that fits is not refused.
//
// A file system without fallocate (EOPNOTSUPP: ext2, some FUSE and network mounts) gets its room
// by writing zeros where no old byte lies: into the holes of a sparse file below the new size and
// past the old end up to the new size. Holes are known, never guessed: those SEEK_HOLE tells, or
// where it tells none (NFS v3, FUSE mounts without lseek and ext2 answer every file as one piece
// of data) those FIEMAP tells; never from the file's block count (it counts indirect blocks too)
// nor from zeros read (written zeros are data; a write-only file cannot be read). Where neither
// tells, the whole new size counts as needed, and a block count that cannot hold it refuses
// with kRoomNotSure. Zeros are what those places read as already; refused, the file is cut back
// to its old size, so it is as it was. Where the file system's block count (f_bfree) shows that
// they cannot fit, nothing is written at all. A reservation that fails half way (ext4 may fill
// part of the room first) gives back what it took: the holes known before it and the blocks past
// the old end are punched again. A file system of the kernel's views (procfs, sysfs: no size says
// anything of their files) reserves nothing, and its file is cut only when it was longer; one
// that merely answers no block count (some FUSE mounts) is asked for room as any other. A file
// system that promises room and still fails a write later (a quota of a server), or one that
// answers no block count, takes no reservation and tells no holes, leaves the file holding part
// of the new content: that cannot be known first.
//
// A rewrite on its way is recorded while it lasts (the end of the program waits for it: a signal
// never cuts one, only a kill can), and its name is what that wait reports.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "Common/Foundation/Core/Text.h"

struct statfs;
struct fiemap;
struct file_clone_range;

namespace qz {

// Rewrites the regular file open (for writing, not truncated) at AFile, named APath, so that it
// holds ANewSize bytes, of which the first AKept are the old ones: first the limit and the room
// for what is new, then AWriteOver writes the new bytes into the open file it is given (the file
// itself, or a private unnamed file beside it that is then cloned into it), and last the file is
// cut to ANewSize. AWriteOver (given the file and the old size) must write every byte of
// [AKept, ANewSize) that lies below the old size; past the old size what it does not write reads
// as zeros. It may be called twice (a file system that cannot clone: once beside the file, once
// in it), and writes the same bytes each time: it reads its source by position and sets the
// position of the file it writes. The room asked for is that of the bytes from AKept on only,
// never the whole file's (an archive's entries, below the directory an add writes over, ask for
// nothing). Where AKept is not 0, AFile must be open for reading too.
// Answers 0, or the system's reason (EFBIG over the size limit, ENOSPC or EDQUOT without room,
// kRoomNotSure or kRoomNotProven, or what AWriteOver or the cut answer); with the limit's or the
// room's reason the file is as it was. The rewrite counts as on its way until it answers.
int RewriteRegularFile(const String& APath, int AFile, std::int64_t ANewSize,
                       const std::function<int(int AInto, std::int64_t AOldSize)>& AWriteOver,
                       std::int64_t AKept = 0);

class TStream;

// Writes a whole new content, made by AFill into the stream it is given, to the file APath so that
// the file stays what it was: a regular file that is there (a link to one followed, as a plain
// write follows it) is opened for writing without truncation, refused by the system as a plain
// write would be ("Cannot create file "%s". %s", EFCreateError), and rewritten in place
// (RewriteRegularFile) from a private unnamed copy made first beside it, in its own folder and on
// its own file system (never the system's temporary folder, whose room and rights say nothing of
// the file's: a folder that takes no such copy refuses with RaiseBesideRefusal), so its owner,
// group, mode, access control list, attributes and other names stay and a full disk or the size
// limit leave it as it was ("Cannot write file "%s". %s", EWriteError). A file that is not there is
// made private beside its name (TFileReplacement) and takes the name only whole, never replacing
// or following what came there meanwhile (a regular file that came is written into, without
// following a link). A symbolic link that leads nowhere is followed as a plain write follows it:
// the new file is made at its end (EndOfLink). What AFill raises is raised, the file as it was.
void WriteFileKeepingIt(const String& APath, const std::function<void(TStream& AOut)>& AFill);

// An unnamed private (0600) file of the system's temporary folder, open for reading and writing:
// nothing of it is left whatever happens. -1 with errno set.
int OpenScratchFile();

// The same in the folder of the file APath (which need not exist; a symbolic link is followed to
// the file it leads to), on that file's file system: where new content of that file waits until
// it is whole. -1 with errno set.
int OpenScratchFileBeside(const String& APath);

// The refusal of a write of APath whose new content cannot be made beside it, for the system's
// reason AError: raises "Cannot write file "%s". Its new content cannot be made beside it, in
// "%s": %s" (the file, its folder, the reason), an EWriteError.
[[noreturn]] void RaiseBesideRefusal(const String& APath, int AError);

// Where a symbolic link that leads nowhere points: the first name on its way that is no link
// (relative links count from their own folder); the path itself when it is no link. Empty when
// the way is too long to follow (ELOOP).
std::string EndOfLink(std::string APath);

// The text of a reason RewriteRegularFile answers: the system's, or for kRoomNotSure that the
// room could not be made sure of.
String RewriteReason(int AError);

// What RewriteRegularFile answers where the file system tells neither where the file's holes are
// nor takes a reservation, and the whole new size does not fit what it has free: the room
// cannot be made sure of (the file is as it was).
constexpr int kRoomNotSure = -1000;

// What RewriteRegularFile answers where the file system copies every write, no file can be made
// beside the file to prove the room, and the whole new content does not fit what it has free.
constexpr int kRoomNotProven = -1001;

// How a rewrite asks the file system about its file: fstatfs(2), fallocate(2) (to reserve, to
// unshare, and to punch what a refused reservation took), lseek(2) and the FIEMAP ioctl for its
// holes and shared blocks, the FICLONERANGE ioctl (on the file, from the file made beside it) and
// open(2) of the unnamed file beside it (O_TMPFILE, given its folder), unless a test puts calls
// of its own in their place (to act out a file system without fallocate that tells no holes by
// lseek, as ext2, NFS v3 or FUSE mounts without lseek; one without FIEMAP; one that answers no
// block count, as some FUSE mounts; a reservation that fails half way; a copy-on-write file
// system that cannot clone, as ZFS without block cloning; a folder that takes no file). Each
// answers as the system's call does, with errno set on a failure.
struct TRoomCalls {
    int (*statfs)(int AFile, struct statfs* AInto) = nullptr;
    int (*allocate)(int AFile, int AMode, off_t AOffset, off_t ALength) = nullptr;
    off_t (*seek)(int AFile, off_t AOffset, int AWhence) = nullptr;
    int (*map)(int AFile, struct fiemap* AInto) = nullptr;
    int (*clone)(int AInto, const struct file_clone_range* ARange) = nullptr;
    int (*openBeside)(const char* AFolder, int AFlags, mode_t AMode) = nullptr;
};
// Installs the calls (a null one: the system's again) and answers those it replaces. Tests
// install theirs before the files are written.
TRoomCalls SetRoomCalls(const TRoomCalls& ACalls);

// Whether the open file lies on a file system of the kernel's views (procfs, sysfs and their
// kind), whose files' sizes say nothing of their content: they are read to their end and written
// without room reserved.
bool IsKernelViewFile(int AFile);

// Writes zeros over the bytes [AFrom, ATo) of the open file (pwrite: its position stays); 0 or
// the system's reason.
int WriteZeros(int AFile, std::int64_t AFrom, std::int64_t ATo);

// Marks a rewrite of a file that is there as on its way while it lives (RewriteRegularFile makes
// one; a caller that rewrites in other ways makes its own).
class TInPlaceWriteGuard {
  public:
    explicit TInPlaceWriteGuard(const String& APath);
    ~TInPlaceWriteGuard();
    TInPlaceWriteGuard(const TInPlaceWriteGuard&) = delete;
    TInPlaceWriteGuard& operator=(const TInPlaceWriteGuard&) = delete;

  private:
    std::uint64_t fId;
};

// Any thread, and signal handlers (a lock-free atomic): how many rewrites are on their way.
int InPlaceWritesUnderWay() noexcept;

// Any thread: waits until no rewrite is on its way. When some are, AReport (if given) gets their
// names first, in the order they began, once.
void WaitForInPlaceWrites(const std::function<void(const std::vector<String>& ANames)>& AReport);

// Signal handlers: when rewrites are on their way, asks that AEnd(ASignal) be called by the
// thread whose rewrite ends last and answers true; answers false when none is (the caller ends
// the process itself). One request stands at a time; a later one replaces it.
bool EndAfterInPlaceWrites(void (*AEnd)(int ASignal), int ASignal) noexcept;

}  // namespace qz
