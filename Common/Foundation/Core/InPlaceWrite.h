// Rewriting a file that is there, in place, so that it stays the file it was (its owner, mode,
// access control list, other names and the handles others hold), without the old content being
// lost where the failure can be known first.
//
// A rewrite makes sure of what it needs before the first old byte is touched: the process's
// file-size limit (RLIMIT_FSIZE) and the room for the new size (fallocate with
// FALLOC_FL_KEEP_SIZE, so that the file neither grows nor changes until the new bytes come). Only
// then are the new bytes written over the old, and the rest is cut last (ftruncate). A disk or a
// limit that refuses the new content therefore leaves the file as it was.
//
// A file system without fallocate (EOPNOTSUPP: ext2, some FUSE and network mounts) gets its room
// by writing zeros where no old byte lies: into the holes of a sparse file below the new size
// (those SEEK_HOLE tells; where it tells none but the file's blocks, st_blocks, fall short of its
// size, into every block that reads as zeros) and past the old end up to the new size. Zeros are
// what those places read as already; refused, the file is cut back to its old size, so it is as
// it was. Where the file system's block count (f_bfree) shows that they cannot fit, nothing is
// written at all. A file system of the kernel's views (procfs, sysfs: no size says anything of
// their files) reserves nothing, and its file is cut only when it was longer; one that merely
// answers no block count (some FUSE mounts) is asked for room as any other. A file system that
// promises room and still fails a write later (a copy-on-write file system, a quota of a server)
// leaves the file holding part of the new content: that cannot be known first.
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

namespace qz {

// Rewrites the regular file open (for writing, not truncated) at AFile, named APath, so that it
// holds ANewSize bytes: first the limit and the room, then AWriteOver (given the old size) writes
// the new bytes over the old ones (it must write every byte of [0, ANewSize) that is not to read
// as a zero: the old bytes below the old size stay where it does not write), and last the file is
// cut to ANewSize. Answers 0, or the system's reason (EFBIG over the size limit, ENOSPC or EDQUOT
// without room, or what AWriteOver or the cut answer); with the limit's or the room's reason the
// file is as it was. The rewrite counts as on its way until it answers.
int RewriteRegularFile(const String& APath, int AFile, std::int64_t ANewSize,
                       const std::function<int(std::int64_t AOldSize)>& AWriteOver);

// How a rewrite asks the file system about its file: fstatfs(2), fallocate(2) and lseek(2) for
// its holes, unless a test puts calls of its own in their place (to act out a file system
// without fallocate that tells no holes, as ext2, or one that answers no block count, as some
// FUSE mounts). Each answers as the system's call does, with errno set on a failure.
struct TRoomCalls {
    int (*statfs)(int AFile, struct statfs* AInto) = nullptr;
    int (*allocate)(int AFile, int AMode, off_t AOffset, off_t ALength) = nullptr;
    off_t (*seek)(int AFile, off_t AOffset, int AWhence) = nullptr;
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
