#include "Common/Foundation/Core/InPlaceWrite.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace qz {

namespace {

struct TUnderWay {
    std::mutex lock;
    std::condition_variable ended;
    std::vector<std::pair<std::uint64_t, String>> writes;  // guarded by lock
    std::uint64_t nextId = 1;                              // guarded by lock
};

TUnderWay& UnderWay() {
    // Never destroyed: a rewrite on a pool thread may end while the process exits.
    static TUnderWay* const state = new TUnderWay;
    return *state;
}

std::atomic<int> gCount{0};
std::atomic<int> gPendingSignal{0};
std::atomic<void (*)(int)> gPendingEnd{nullptr};

static_assert(std::atomic<int>::is_always_lock_free, "read by signal handlers");

std::atomic<int (*)(int, struct statfs*)> gStatFs{nullptr};
std::atomic<int (*)(int, int, off_t, off_t)> gAllocate{nullptr};
std::atomic<off_t (*)(int, off_t, int)> gSeek{nullptr};

int StatFs(int AFile, struct statfs* AInto) {
    const auto call = gStatFs.load(std::memory_order_acquire);
    return call ? call(AFile, AInto) : ::fstatfs(AFile, AInto);
}

int Allocate(int AFile, int AMode, off_t AOffset, off_t ALength) {
    const auto call = gAllocate.load(std::memory_order_acquire);
    return call ? call(AFile, AMode, AOffset, ALength)
                : ::fallocate(AFile, AMode, AOffset, ALength);
}

off_t Seek(int AFile, off_t AOffset, int AWhence) {
    const auto call = gSeek.load(std::memory_order_acquire);
    return call ? call(AFile, AOffset, AWhence) : ::lseek(AFile, AOffset, AWhence);
}

// Reads up to ACount bytes at AAt; answers the count (short only at the end), -1 on an error.
ssize_t ReadAt(int AFile, char* AInto, std::size_t ACount, std::int64_t AAt) {
    std::size_t done = 0;
    while (done < ACount) {
        const ssize_t n = ::pread(AFile, AInto + done, ACount - done, AAt + done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

// A stretch of a file: [from, to).
using TSpan = std::pair<std::int64_t, std::int64_t>;

// Adds [AFrom, ATo) to the spans, joined to the last one where they meet.
void AddSpan(std::vector<TSpan>& ASpans, std::int64_t AFrom, std::int64_t ATo) {
    if (!ASpans.empty() && ASpans.back().second == AFrom)
        ASpans.back().second = ATo;
    else
        ASpans.emplace_back(AFrom, ATo);
}

// The holes of the file below AEnd, which writing the new bytes there would need room for. They
// are those the file system tells (SEEK_HOLE); where it tells none but the file's own blocks
// (st_blocks) do not cover its size (ext2 may tell every file as one piece of data), every block
// below AEnd that reads as zeros counts as one. Answers 0 or the system's reason.
int FindHoles(int AFile, std::int64_t AEnd, std::vector<TSpan>& AHoles) {
    std::int64_t at = 0;
    while (at < AEnd) {
        const off_t hole = Seek(AFile, static_cast<off_t>(at), SEEK_HOLE);
        if (hole < 0) {
            if (errno == ENXIO) break;                          // past the end
            if (errno == EINVAL || errno == EOPNOTSUPP) break;  // no holes told here
            return errno;
        }
        if (hole >= AEnd) break;
        off_t data = Seek(AFile, hole, SEEK_DATA);
        if (data < 0) {
            if (errno != ENXIO) return errno;
            data = static_cast<off_t>(AEnd);  // a hole up to the end
        }
        const std::int64_t to = std::min<std::int64_t>(data, AEnd);
        if (to <= at) break;  // no progress told: the blocks are looked at below
        AddSpan(AHoles, hole, to);
        at = to;
    }
    // A file whose blocks cover its size has no holes (blocks beyond the new size count too: a
    // hole below it is filled before they are cut).
    struct stat st {};
    if (!AHoles.empty() || AEnd <= 0 || ::fstat(AFile, &st) != 0 ||
        static_cast<std::int64_t>(st.st_blocks) * 512 >= static_cast<std::int64_t>(st.st_size))
        return 0;
    // The file may be open for writing only (a file the user may write but not read): it is
    // read through a second handle. Where the user may not read it, its holes cannot be told and
    // the rewrite goes on as the system lets it.
    int reader = AFile;
    const int access = ::fcntl(AFile, F_GETFL);
    if (access < 0 || (access & O_ACCMODE) == O_WRONLY) {
        const std::string self = "/proc/self/fd/" + std::to_string(AFile);
        reader = ::open(self.c_str(), O_RDONLY | O_CLOEXEC);
        if (reader < 0) return 0;
    }
    const std::size_t block = st.st_blksize > 0 ? static_cast<std::size_t>(st.st_blksize) : 4096;
    std::vector<char> bytes(block);
    int error = 0;
    for (std::int64_t from = 0; from < AEnd; from += static_cast<std::int64_t>(block)) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::int64_t>(AEnd - from, bytes.size()));
        const ssize_t n = ReadAt(reader, bytes.data(), want, from);
        if (n < 0) error = errno;
        if (n <= 0) break;
        if (std::all_of(bytes.begin(), bytes.begin() + n, [](char c) { return c == 0; }))
            AddSpan(AHoles, from, from + n);
    }
    if (reader != AFile) ::close(reader);
    return error;
}

// The bytes the file's file system has free (f_bfree: what the most privileged writer may still
// take), or -1 where it answers no block count.
std::int64_t FreeBytes(int AFile) {
    struct statfs fs {};
    if (StatFs(AFile, &fs) != 0 || fs.f_blocks == 0) return -1;
    const std::int64_t unit = fs.f_frsize > 0 ? fs.f_frsize : fs.f_bsize;
    return static_cast<std::int64_t>(fs.f_bfree) * unit;
}

// Takes the room a rewrite to ANewSize needs where the file system cannot reserve it: zeros are
// written where no old byte lies, into the holes below the new size and past the old end. Zeros
// are what those places read as already, so the content is the old one until the new bytes
// come. Where the file system answers a block count that cannot hold them, nothing is written.
// Answers 0 or the system's reason.
int TakeRoomByWriting(int AFile, std::int64_t AOldSize, std::int64_t ANewSize) {
    std::vector<TSpan> holes;
    if (const int error = FindHoles(AFile, std::min(AOldSize, ANewSize), holes)) return error;
    std::int64_t needed = std::max<std::int64_t>(ANewSize - AOldSize, 0);
    for (const TSpan& hole : holes) needed += hole.second - hole.first;
    const std::int64_t free = FreeBytes(AFile);
    if (free >= 0 && needed > free) return ENOSPC;
    for (const TSpan& hole : holes)
        if (const int error = WriteZeros(AFile, hole.first, hole.second)) return error;
    return ANewSize > AOldSize ? WriteZeros(AFile, AOldSize, ANewSize) : 0;
}

// Not in every kernel's headers.
constexpr unsigned long kConfigFsMagic = 0x62656570;
constexpr unsigned long kFuseCtlMagic = 0x65735543;

// File systems whose files are no stored bytes (the kernel's views: procfs, sysfs and their
// kind): their sizes say nothing of the content and there is no room to reserve.
bool HoldsNoStoredBytes(const struct statfs& AFs) {
    switch (static_cast<unsigned long>(AFs.f_type)) {
        case PROC_SUPER_MAGIC:
        case SYSFS_MAGIC:
        case DEBUGFS_MAGIC:
        case TRACEFS_MAGIC:
        case SECURITYFS_MAGIC:
        case CGROUP_SUPER_MAGIC:
        case CGROUP2_SUPER_MAGIC:
        case kConfigFsMagic:
        case BPF_FS_MAGIC:
        case EFIVARFS_MAGIC:
        case PSTOREFS_MAGIC:
        case SELINUX_MAGIC:
        case SMACK_MAGIC:
        case kFuseCtlMagic:
            return true;
        default:
            return false;
    }
}

// Makes sure the new size fits the limit and the disk, the file left as it was when it does not.
int Reserve(int AFile, std::int64_t AOldSize, std::int64_t ANewSize) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        static_cast<std::uint64_t>(ANewSize) > static_cast<std::uint64_t>(limit.rlim_cur))
        return EFBIG;
    if (ANewSize <= 0) return 0;
    int rc = 0;
    do {
        rc = Allocate(AFile, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(ANewSize));
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) return 0;
    int error = errno;
    if (error == EOPNOTSUPP || error == ENOSYS) {
        // No reservation on this file system (ext2, many FUSE mounts): the room is taken by
        // writing.
        error = TakeRoomByWriting(AFile, AOldSize, ANewSize);
        if (error == 0) return 0;
    }
    // Blocks a refused reservation took past the end go again; the size is the old one.
    [[maybe_unused]] const int cut = ::ftruncate(AFile, static_cast<off_t>(AOldSize));
    return error;
}

}  // namespace

bool IsKernelViewFile(int AFile) {
    struct statfs fs {};
    return StatFs(AFile, &fs) == 0 && HoldsNoStoredBytes(fs);
}

TRoomCalls SetRoomCalls(const TRoomCalls& ACalls) {
    TRoomCalls before;
    before.statfs = gStatFs.exchange(ACalls.statfs, std::memory_order_acq_rel);
    before.allocate = gAllocate.exchange(ACalls.allocate, std::memory_order_acq_rel);
    before.seek = gSeek.exchange(ACalls.seek, std::memory_order_acq_rel);
    return before;
}

int WriteZeros(int AFile, std::int64_t AFrom, std::int64_t ATo) {
    static const char zeros[64 * 1024] = {};
    while (AFrom < ATo) {
        const std::size_t step =
            static_cast<std::size_t>(std::min<std::int64_t>(ATo - AFrom, sizeof zeros));
        const ssize_t n = ::pwrite(AFile, zeros, step, static_cast<off_t>(AFrom));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? errno : EIO;
        AFrom += n;
    }
    return 0;
}

TInPlaceWriteGuard::TInPlaceWriteGuard(const String& APath) {
    TUnderWay& state = UnderWay();
    std::lock_guard<std::mutex> guard(state.lock);
    fId = state.nextId++;
    state.writes.emplace_back(fId, APath);
    gCount.fetch_add(1);
}

TInPlaceWriteGuard::~TInPlaceWriteGuard() {
    TUnderWay& state = UnderWay();
    int left = 0;
    {
        std::lock_guard<std::mutex> guard(state.lock);
        state.writes.erase(std::find_if(state.writes.begin(), state.writes.end(),
                                        [this](const auto& w) { return w.first == fId; }));
        left = gCount.fetch_sub(1) - 1;
    }
    state.ended.notify_all();
    if (left != 0) return;
    // A signal that came while rewrites were on their way ends the process now.
    if (const int signal = gPendingSignal.exchange(0))
        if (void (*end)(int) = gPendingEnd.load()) end(signal);
}

int InPlaceWritesUnderWay() noexcept {
    return gCount.load();
}

void WaitForInPlaceWrites(const std::function<void(const std::vector<String>& ANames)>& AReport) {
    TUnderWay& state = UnderWay();
    std::unique_lock<std::mutex> guard(state.lock);
    if (state.writes.empty()) return;
    if (AReport) {
        std::vector<String> names;
        for (const auto& w : state.writes) names.push_back(w.second);
        guard.unlock();
        AReport(names);
        guard.lock();
    }
    state.ended.wait(guard, [&] { return state.writes.empty(); });
}

bool EndAfterInPlaceWrites(void (*AEnd)(int ASignal), int ASignal) noexcept {
    gPendingEnd.store(AEnd);
    gPendingSignal.store(ASignal);
    if (gCount.load() != 0) return true;
    // None on its way: unless the last one took the request meanwhile (and ends), the caller ends.
    return gPendingSignal.exchange(0) == 0;
}

int RewriteRegularFile(const String& APath, int AFile, std::int64_t ANewSize,
                       const std::function<int(std::int64_t AOldSize)>& AWriteOver) {
    const TInPlaceWriteGuard onItsWay(APath);
    struct stat st {};
    if (::fstat(AFile, &st) != 0) return errno;
    const std::int64_t oldSize = st.st_size;
    // A file system of the kernel's views (procfs, sysfs) has no room to reserve and files whose
    // size says nothing of their content: they are written, and cut only when they were longer.
    // One that merely answers no block count (some FUSE mounts) stores bytes all the same and is
    // asked for room as any other.
    struct statfs fs {};
    const bool blockless = StatFs(AFile, &fs) == 0 && HoldsNoStoredBytes(fs);
    if (!blockless)
        if (const int error = Reserve(AFile, oldSize, ANewSize)) return error;
    if (const int error = AWriteOver(oldSize)) return error;
    if (ANewSize >= oldSize && (blockless || (::fstat(AFile, &st) == 0 && st.st_size == ANewSize)))
        return 0;
    int rc = 0;
    do {
        rc = ::ftruncate(AFile, static_cast<off_t>(ANewSize));
    } while (rc != 0 && errno == EINTR);
    return rc == 0 ? 0 : errno;
}

}  // namespace qz
