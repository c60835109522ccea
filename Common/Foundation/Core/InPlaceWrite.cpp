#include "Common/Foundation/Core/InPlaceWrite.h"

#include <stdlib.h>

#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/FileUtils.h"
#include "Common/Foundation/Core/Format.h"
#include "Common/Foundation/Core/Stream.h"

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
std::atomic<int (*)(int, struct fiemap*)> gMap{nullptr};
std::atomic<int (*)(int, const struct file_clone_range*)> gClone{nullptr};
std::atomic<int (*)(const char*, int, mode_t)> gOpenBeside{nullptr};

int StatFs(int AFile, struct statfs* AInto) {
    const auto call = gStatFs.load(std::memory_order_acquire);
    return call ? call(AFile, AInto) : ::fstatfs(AFile, AInto);
}

int Allocate(int AFile, int AMode, off_t AOffset, off_t ALength) {
    const auto call = gAllocate.load(std::memory_order_acquire);
    return call ? call(AFile, AMode, AOffset, ALength)
                : ::fallocate(AFile, AMode, AOffset, ALength);
}

int Map(int AFile, struct fiemap* AInto) {
    const auto call = gMap.load(std::memory_order_acquire);
    return call ? call(AFile, AInto) : ::ioctl(AFile, FS_IOC_FIEMAP, AInto);
}

int Clone(int AInto, const struct file_clone_range* ARange) {
    const auto call = gClone.load(std::memory_order_acquire);
    return call ? call(AInto, ARange) : ::ioctl(AInto, FICLONERANGE, ARange);
}

int OpenBesideCall(const char* APath, int AFlags, mode_t AMode) {
    const auto call = gOpenBeside.load(std::memory_order_acquire);
    return call ? call(APath, AFlags, AMode) : ::open(APath, AFlags, AMode);
}

off_t Seek(int AFile, off_t AOffset, int AWhence) {
    const auto call = gSeek.load(std::memory_order_acquire);
    return call ? call(AFile, AOffset, AWhence) : ::lseek(AFile, AOffset, AWhence);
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

// The holes of the file in [AFrom, AEnd), which writing the new bytes there would need room for, as
// the file system tells them: SEEK_HOLE first; where it tells none (NFS v3, FUSE mounts without
// lseek and ext2 answer every file as one piece of data, holes or not), FIEMAP's extents. Answers
// whether they are known: where neither tells, they are not, and the caller counts every byte of
// the new size as needing room. Holes are never ruled out from the file's block count (st_blocks
// counts indirect blocks too, behind which a small hole hides) nor read from zeros (written
// zeros are data, and a file the user may write but not read cannot be read at all).
bool FindHoles(int AFile, std::int64_t AFrom, std::int64_t AEnd, std::vector<TSpan>& AHoles) {
    AHoles.clear();
    struct stat st {};
    if (::fstat(AFile, &st) != 0) return false;
    const std::int64_t size = st.st_size;
    AEnd = std::min(AEnd, size);
    if (AEnd <= AFrom) return true;
    // SEEK_HOLE: a hole it tells below the file's end shows that it tells them.
    bool told = false;
    std::vector<TSpan> holes;
    std::int64_t at = AFrom;
    while (at < size) {
        const off_t hole = Seek(AFile, static_cast<off_t>(at), SEEK_HOLE);
        if (hole < 0) break;
        if (hole >= size) break;
        told = true;
        off_t data = Seek(AFile, hole, SEEK_DATA);
        if (data < 0) data = static_cast<off_t>(size);  // a hole up to the end (ENXIO)
        if (data <= hole) break;
        if (hole < AEnd) AddSpan(holes, hole, std::min<std::int64_t>(data, AEnd));
        at = data;
    }
    if (told) {
        AHoles = std::move(holes);
        return true;
    }
    // FIEMAP: the gaps between the extents below AEnd are its holes.
    constexpr unsigned kExtents = 64;
    std::vector<char> buffer(sizeof(struct fiemap) + kExtents * sizeof(struct fiemap_extent));
    std::int64_t next = AFrom;  // where the last extent told ended
    std::int64_t from = AFrom;
    for (;;) {
        std::fill(buffer.begin(), buffer.end(), 0);
        auto* map = reinterpret_cast<struct fiemap*>(buffer.data());
        map->fm_start = static_cast<std::uint64_t>(from);
        map->fm_length = static_cast<std::uint64_t>(AEnd - from);
        map->fm_extent_count = kExtents;
        if (Map(AFile, map) != 0) return false;
        bool last = map->fm_mapped_extents == 0;
        for (unsigned i = 0; i < map->fm_mapped_extents; ++i) {
            const struct fiemap_extent& e = map->fm_extents[i];
            const auto start = static_cast<std::int64_t>(e.fe_logical);
            const auto end = start + static_cast<std::int64_t>(e.fe_length);
            if (start > next) AddSpan(AHoles, next, std::min(start, AEnd));
            next = std::max(next, end);
            if ((e.fe_flags & FIEMAP_EXTENT_LAST) != 0) last = true;
        }
        if (last || next >= AEnd) break;
        if (next <= from) return false;  // no progress told
        from = next;
    }
    if (next < AEnd) AddSpan(AHoles, next, AEnd);
    return true;
}

// The bytes the file's file system has free (f_bfree: what the most privileged writer may still
// take), or -1 where it answers no block count.
std::int64_t FreeBytes(int AFile) {
    struct statfs fs {};
    if (StatFs(AFile, &fs) != 0 || fs.f_blocks == 0) return -1;
    const std::int64_t unit = fs.f_frsize > 0 ? fs.f_frsize : fs.f_bsize;
    return static_cast<std::int64_t>(fs.f_bfree) * unit;
}

// The bytes of data a file may still take where the file system keeps more than data in its
// free count (btrfs counts the room its metadata may take in f_bfree): f_bavail, its own estimate
// of the data that still fits; -1 where it answers no block count.
std::int64_t FreeDataBytes(int AFile) {
    struct statfs fs {};
    if (StatFs(AFile, &fs) != 0 || fs.f_blocks == 0) return -1;
    const std::int64_t unit = fs.f_frsize > 0 ? fs.f_frsize : fs.f_bsize;
    return static_cast<std::int64_t>(fs.f_bavail) * unit;
}

// Gives back the blocks a refused reservation took: the holes that were there below the old size
// (AHoles, known before) and everything past the old end. The content is the old one
// (FALLOC_FL_KEEP_SIZE, and zeros where holes were).
void GiveBack(int AFile, const std::vector<TSpan>& AHoles, std::int64_t AOldSize,
              std::int64_t ANewSize) {
    constexpr int kPunch = FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE;
    for (const TSpan& hole : AHoles)
        Allocate(AFile, kPunch, static_cast<off_t>(hole.first),
                 static_cast<off_t>(hole.second - hole.first));
    if (ANewSize > AOldSize)
        Allocate(AFile, kPunch, static_cast<off_t>(AOldSize),
                 static_cast<off_t>(ANewSize - AOldSize));
}

// Takes the room a rewrite to ANewSize needs where the file system cannot reserve it: zeros are
// written where no old byte lies, into the holes of [AKept, ANewSize) and past the old end. Zeros
// are what those places read as already, so the content is the old one until the new bytes
// come. Where the file system answers a block count that cannot hold them, nothing is written;
// where it tells no holes, every byte from AKept to the new size counts as needed, and a count
// that cannot hold them refuses with kRoomNotSure. Answers 0 or the reason.
int TakeRoomByWriting(int AFile, std::int64_t AOldSize, std::int64_t ANewSize, std::int64_t AKept,
                      const std::vector<TSpan>& AHoles, bool AKnown) {
    const std::int64_t growth = std::max<std::int64_t>(ANewSize - AOldSize, 0);
    std::int64_t needed = growth;
    for (const TSpan& hole : AHoles) needed += hole.second - hole.first;
    const std::int64_t free = FreeBytes(AFile);
    if (free >= 0 && growth > free) return ENOSPC;
    if (free >= 0 && AKnown && needed > free) return ENOSPC;
    if (free >= 0 && !AKnown && ANewSize - AKept > free) return kRoomNotSure;
    for (const TSpan& hole : AHoles)
        if (const int error = WriteZeros(AFile, hole.first, hole.second)) return error;
    return ANewSize > AOldSize ? WriteZeros(AFile, AOldSize, ANewSize) : 0;
}

// Not in every kernel's headers.
constexpr unsigned long kConfigFsMagic = 0x62656570;
constexpr unsigned long kFuseCtlMagic = 0x65735543;
constexpr unsigned long kZfsMagic = 0x2fc12fc1;
constexpr unsigned long kBcachefsMagic = 0xca451a4e;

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

// File systems that write every block of a file anew (copy on write), so that a reservation of
// the blocks a file has holds nothing: btrfs, ZFS, bcachefs.
bool CopiesEveryWrite(const struct statfs& AFs) {
    switch (static_cast<unsigned long>(AFs.f_type)) {
        case BTRFS_SUPER_MAGIC:
        case kZfsMagic:
        case kBcachefsMagic:
            return true;
        default:
            return false;
    }
}

// Undoes the kernel's escapes in a field of /proc/self/mountinfo ("\040" for a space).
std::string Unescaped(const std::string& AField) {
    std::string out;
    for (std::size_t i = 0; i < AField.size(); ++i) {
        if (AField[i] == '\\' && i + 3 < AField.size() && AField[i + 1] >= '0' &&
            AField[i + 1] <= '3' && AField[i + 2] >= '0' && AField[i + 2] <= '7' &&
            AField[i + 3] >= '0' && AField[i + 3] <= '7') {
            out += static_cast<char>((AField[i + 1] - '0') * 64 + (AField[i + 2] - '0') * 8 +
                                     (AField[i + 3] - '0'));
            i += 3;
        } else {
            out += AField[i];
        }
    }
    return out;
}

// The folder an overlay mount writes its files' blocks to ("upperdir=" of the mount the file
// lies on, as /proc/self/mountinfo tells it); empty where that is not told.
std::string OverlayUpperFolder(int AFile) {
    struct statx sx {};
    if (::statx(AFile, "", AT_EMPTY_PATH, STATX_MNT_ID, &sx) != 0 || !(sx.stx_mask & STATX_MNT_ID))
        return std::string();
    const std::string id = std::to_string(sx.stx_mnt_id) + " ";
    std::string text;
    {
        const int info = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
        if (info < 0) return std::string();
        char buffer[65536];
        ssize_t n = 0;
        // A table of mounts is small; one of more than 64 MiB is not read further.
        while (text.size() < (std::size_t(64) << 20) &&
               ((n = ::read(info, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)))
            if (n > 0) text.append(buffer, static_cast<std::size_t>(n));
        ::close(info);
    }
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        if (text.compare(at, id.size(), id) == 0) {
            const std::string line = text.substr(at, end - at);
            // "ID PARENT MAJOR:MINOR ROOT POINT OPTIONS [TAGS] - TYPE SOURCE SUPER-OPTIONS"
            const std::size_t dash = line.find(" - ");
            if (dash == std::string::npos) return std::string();
            const std::size_t options = line.rfind(' ');
            if (options == std::string::npos || options < dash) return std::string();
            // Commas inside a value are escaped, so every ',' separates two options.
            const std::string all = "," + line.substr(options + 1) + ",";
            const std::size_t upper = all.find(",upperdir=");
            if (upper == std::string::npos) return std::string();
            const std::size_t from = upper + 10;
            return Unescaped(all.substr(from, all.find(',', from) - from));
        }
        at = end + 1;
    }
    return std::string();
}

// Whether writing over the file's blocks takes new ones, so that a reservation of the blocks it
// has holds nothing. An overlay writes to its upper layer's file system: that one decides
// (through overlays over overlays too); where it cannot be told, the answer is yes, whose road
// proves the room on any file system.
bool WritesEveryBlockAnew(int AFile, const struct statfs& AFs) {
    if (static_cast<unsigned long>(AFs.f_type) != OVERLAYFS_SUPER_MAGIC)
        return CopiesEveryWrite(AFs);
    int file = AFile;
    int opened = -1;
    bool anew = true;
    for (int depth = 0; depth < 8; ++depth) {
        const std::string upper = OverlayUpperFolder(file);
        if (upper.empty()) break;
        if (opened >= 0) ::close(opened);
        opened = ::open(upper.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        struct statfs under {};
        if (opened < 0 || ::fstatfs(opened, &under) != 0) break;
        if (static_cast<unsigned long>(under.f_type) != OVERLAYFS_SUPER_MAGIC) {
            anew = CopiesEveryWrite(under);
            break;
        }
        file = opened;
    }
    if (opened >= 0) ::close(opened);
    return anew;
}

// The parts of [AFrom, ATo) whose blocks the file shares with another file (a clone, a
// snapshot), as FIEMAP tells them: writing there takes new blocks, though they are there. Empty
// where the file system has no FIEMAP (none of those share blocks without telling so).
std::vector<TSpan> FindShared(int AFile, std::int64_t AFrom, std::int64_t ATo) {
    std::vector<TSpan> shared;
    constexpr unsigned kExtents = 64;
    std::vector<char> buffer(sizeof(struct fiemap) + kExtents * sizeof(struct fiemap_extent));
    for (std::int64_t from = AFrom; from < ATo;) {
        std::fill(buffer.begin(), buffer.end(), 0);
        auto* map = reinterpret_cast<struct fiemap*>(buffer.data());
        map->fm_start = static_cast<std::uint64_t>(from);
        map->fm_length = static_cast<std::uint64_t>(ATo - from);
        map->fm_extent_count = kExtents;
        if (Map(AFile, map) != 0 || map->fm_mapped_extents == 0) break;
        std::int64_t next = from;
        bool last = false;
        for (unsigned i = 0; i < map->fm_mapped_extents; ++i) {
            const struct fiemap_extent& e = map->fm_extents[i];
            const auto start = std::max(static_cast<std::int64_t>(e.fe_logical), AFrom);
            const auto end = std::min(static_cast<std::int64_t>(e.fe_logical + e.fe_length), ATo);
            if ((e.fe_flags & FIEMAP_EXTENT_SHARED) != 0 && start < end)
                AddSpan(shared, start, end);
            next = std::max(next, end);
            if ((e.fe_flags & FIEMAP_EXTENT_LAST) != 0) last = true;
        }
        if (last || next <= from) break;
        from = next;
    }
    return shared;
}

// Reserves each span (FALLOC_FL_KEEP_SIZE); 0 or the reason of the first refusal.
int ReserveSpans(int AFile, const std::vector<TSpan>& ASpans) {
    for (const TSpan& span : ASpans) {
        int rc = 0;
        do {
            rc = Allocate(AFile, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(span.first),
                          static_cast<off_t>(span.second - span.first));
        } while (rc != 0 && errno == EINTR);
        if (rc != 0) return errno;
    }
    return 0;
}

// What Reserve answers where the file's blocks are shared and the file system cannot make them
// its own: only a copy made beside it can prove the room.
constexpr int kGoBeside = -2000;

// Makes sure the new content from AKept to ANewSize fits the disk, the file left as it was when
// it does not. The bytes below AKept are kept as they are and need no room.
int Reserve(int AFile, std::int64_t AOldSize, std::int64_t ANewSize, std::int64_t AKept) {
    if (ANewSize <= AKept) return 0;
    // The holes as they are now: what a refused reservation filled of them is given back.
    // (Asking moves the file's position, which the writer that follows writes at: it is kept.)
    std::vector<TSpan> holes;
    const off_t position = ::lseek(AFile, 0, SEEK_CUR);
    const std::int64_t overwritten = std::min(AOldSize, ANewSize);
    const bool known = FindHoles(AFile, AKept, overwritten, holes);
    std::vector<TSpan> shared =
        AKept < overwritten ? FindShared(AFile, AKept, overwritten) : std::vector<TSpan>();
    if (position >= 0) ::lseek(AFile, position, SEEK_SET);
    // Blocks the file shares (a clone's, a snapshot's) take new ones when written: the file
    // system makes them the file's own first (xfs), which needs their room now, or where it
    // cannot, the rewrite goes beside the file.
    for (const TSpan& span : shared) {
        int rc = 0;
        do {
            rc = Allocate(AFile, FALLOC_FL_UNSHARE_RANGE | FALLOC_FL_KEEP_SIZE,
                          static_cast<off_t>(span.first),
                          static_cast<off_t>(span.second - span.first));
        } while (rc != 0 && errno == EINTR);
        if (rc == 0) continue;
        if (errno == ENOSPC || errno == EDQUOT) return errno;
        return kGoBeside;
    }
    int rc = 0;
    do {
        rc = Allocate(AFile, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(AKept),
                      static_cast<off_t>(ANewSize - AKept));
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) return 0;
    int error = errno;
    // Refused for room by the reservation itself (not by a count of ours).
    const bool refused = error == ENOSPC || error == EDQUOT;
    if (error == EOPNOTSUPP || error == ENOSYS) {
        // No reservation on this file system (ext2, many FUSE mounts): the room is taken by
        // writing.
        error = TakeRoomByWriting(AFile, AOldSize, ANewSize, AKept, holes, known);
        if (error == 0) return 0;
    }
    // What a refused reservation took goes again (a reservation may fill part of the room before
    // it fails, as ext4's does): the holes it filled where they are known, and past the end; the
    // size is the old one.
    GiveBack(AFile, known ? holes : std::vector<TSpan>(), AOldSize, ANewSize);
    [[maybe_unused]] int cut = ::ftruncate(AFile, static_cast<off_t>(AOldSize));
    if (refused && known) {
        // Some file systems (xfs) count every block of the range as needed, those the file has
        // too, though they write over them in place: the room is asked for what is not there
        // only, the holes and the growth.
        std::vector<TSpan> missing = holes;
        if (ANewSize > AOldSize) AddSpan(missing, std::max(AOldSize, AKept), ANewSize);
        const int again = ReserveSpans(AFile, missing);
        if (again == 0) return 0;
        if (again == ENOSPC || again == EDQUOT) error = again;
        GiveBack(AFile, holes, AOldSize, ANewSize);
        cut = ::ftruncate(AFile, static_cast<off_t>(AOldSize));
    }
    return error;
}

// A descriptor closed when it goes.
struct TFd {
    int fd = -1;
    TFd() = default;
    explicit TFd(int AFd) : fd(AFd) {}
    ~TFd() {
        if (fd >= 0) ::close(fd);
    }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
};

// The folder of a path ("." for a bare name).
std::string FolderOf(const std::string& APath) {
    const auto slash = APath.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : APath.substr(0, slash);
}

// A private (0600) file without a name (O_TMPFILE) on the file system of AFile, in the folder
// that holds it (as the system names it), else in the folder of APath. Never a named one: a kill
// between its making and its unlinking would leave a file in the user's folder that no clean-up
// knows. -1 with errno set when no folder of the file's file system takes one.
int OpenBeside(int AFile, const String& APath) {
    struct stat target {};
    if (::fstat(AFile, &target) != 0) return -1;
    std::vector<std::string> folders;
    char held[4096];
    const std::string self = "/proc/self/fd/" + std::to_string(AFile);
    const ssize_t n = ::readlink(self.c_str(), held, sizeof held - 1);
    if (n > 0 && held[0] == '/') folders.push_back(FolderOf(std::string(held, n)));
    char* real = ::realpath(StringToUtf8(APath).c_str(), nullptr);
    if (real) {
        folders.push_back(FolderOf(real));
        ::free(real);
    }
    folders.push_back(FolderOf(StringToUtf8(APath)));
    int error = ENOENT;
    for (const std::string& folder : folders) {
        const int fd = OpenBesideCall(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd < 0) {
            error = errno;
            continue;
        }
        struct stat made {};
        if (::fstat(fd, &made) == 0 && made.st_dev == target.st_dev) return fd;
        ::close(fd);
        error = EXDEV;
    }
    errno = error;
    return -1;
}

// Copies [AFrom, ATo) of one file to the same place of another; 0 or the reason.
int CopySpan(int AFrom, int AInto, std::int64_t AStart, std::int64_t AEnd) {
    std::vector<char> block(64 * 1024);
    for (std::int64_t at = AStart; at < AEnd;) {
        const ssize_t n = ::pread(AFrom, block.data(),
                                  static_cast<std::size_t>(std::min<std::int64_t>(
                                      AEnd - at, static_cast<std::int64_t>(block.size()))),
                                  at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? errno : EIO;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w =
                ::pwrite(AInto, block.data() + done, static_cast<std::size_t>(n - done), at + done);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return w < 0 ? errno : EIO;
            done += w;
        }
        at += n;
    }
    return 0;
}

// Cuts the file to ASize; 0 or the reason.
int Cut(int AFile, std::int64_t ASize) {
    int rc = 0;
    do {
        rc = ::ftruncate(AFile, static_cast<off_t>(ASize));
    } while (rc != 0 && errno == EINTR);
    return rc == 0 ? 0 : errno;
}

// Whether a clone's refusal says that the file system (or these two files) cannot share blocks,
// rather than that it lacked room.
bool CloneUnsupported(int AError) {
    return AError == EOPNOTSUPP || AError == ENOTTY || AError == EXDEV || AError == EINVAL ||
           AError == ENOSYS || AError == EPERM || AError == ETXTBSY;
}

// The rewrite where writing over the file's blocks takes new ones (copy on write): the new
// content from AKept on is written first into a private unnamed file beside the file, on its file
// system, which proves the room for it by the file system's own count while the old content is
// untouched; a refusal there leaves the file as it was and is the true one. Then the new blocks
// are moved into the file by cloning them (FICLONERANGE: the file keeps its inode, so its owner,
// mode, ACL, attributes, other names and the handles others hold), and the rest is cut last.
//   A file system that cannot clone (a ZFS without block cloning) has had its room proven all the
// same: the unnamed file goes, giving its blocks back, and the new bytes are written over the old
// in place. Where no unnamed file can be made on the file's file system (a folder the user may
// not write), the whole new content counts as needed against the free block count, and a count
// that cannot hold it refuses with kRoomNotProven.
int RewriteBeside(const String& APath, int AFile, std::int64_t AOldSize, std::int64_t ANewSize,
                  std::int64_t AKept, const struct statfs& AFs,
                  const std::function<int(int AInto, std::int64_t AOldSize)>& AWriteOver) {
    const auto inPlace = [&]() -> int {
        if (const int error = AWriteOver(AFile, AOldSize)) return error;
        struct stat st {};
        if (::fstat(AFile, &st) == 0 && st.st_size == ANewSize) return 0;
        return Cut(AFile, ANewSize);
    };
    TFd beside(OpenBeside(AFile, APath));
    if (beside.fd < 0) {
        const std::int64_t free = FreeDataBytes(AFile);
        if (free >= 0 && ANewSize - AKept > free) return kRoomNotProven;
        return inPlace();
    }
    // A file the file system keeps without copying on write (btrfs's NOCOW) clones only to and
    // from its kind.
    int flags = 0;
    if (::ioctl(AFile, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_NOCOW_FL) != 0) {
        int mine = 0;
        if (::ioctl(beside.fd, FS_IOC_GETFLAGS, &mine) == 0) {
            mine |= FS_NOCOW_FL;
            ::ioctl(beside.fd, FS_IOC_SETFLAGS, &mine);
        }
    }
    // Blocks are cloned whole: from the block that holds AKept on, the bytes of that block below
    // AKept copied from the file, and to the end of the last block, zeros past the new size (cut
    // last).
    const std::int64_t block = AFs.f_bsize > 0 ? static_cast<std::int64_t>(AFs.f_bsize) : 4096;
    const std::int64_t start = AKept / block * block;
    const std::int64_t end = (ANewSize + block - 1) / block * block;
    if (const int error = CopySpan(AFile, beside.fd, start, AKept)) return error;
    if (const int error = AWriteOver(beside.fd, AOldSize)) return error;
    if (end > start) {
        if (const int error = Cut(beside.fd, end)) return error;
        // Blocks the file system writes out only now (a compressed or delayed write) are refused
        // here, not in the file.
        if (::sync_file_range(beside.fd, start, end - start,
                              SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                                  SYNC_FILE_RANGE_WAIT_AFTER) != 0 &&
            (errno == ENOSPC || errno == EDQUOT || errno == EIO))
            return errno;
        struct file_clone_range range {};
        range.src_fd = beside.fd;
        range.src_offset = static_cast<std::uint64_t>(start);
        range.src_length = static_cast<std::uint64_t>(end - start);
        range.dest_offset = static_cast<std::uint64_t>(start);
        int rc = 0;
        do {
            rc = Clone(AFile, &range);
        } while (rc != 0 && errno == EINTR);
        if (rc != 0) {
            const int error = errno;
            if (!CloneUnsupported(error)) return error;
            // The room is proven; the unnamed file gives its blocks back first.
            ::close(beside.fd);
            beside.fd = -1;
            return inPlace();
        }
    }
    return Cut(AFile, ANewSize);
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
    before.map = gMap.exchange(ACalls.map, std::memory_order_acq_rel);
    before.clone = gClone.exchange(ACalls.clone, std::memory_order_acq_rel);
    before.openBeside = gOpenBeside.exchange(ACalls.openBeside, std::memory_order_acq_rel);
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
                       const std::function<int(int AInto, std::int64_t AOldSize)>& AWriteOver,
                       std::int64_t AKept) {
    const TInPlaceWriteGuard onItsWay(APath);
    struct stat st {};
    if (::fstat(AFile, &st) != 0) return errno;
    const std::int64_t oldSize = st.st_size;
    // A file system of the kernel's views (procfs, sysfs) has no room to reserve and files whose
    // size says nothing of their content: they are written, and cut only when they were longer.
    // One that merely answers no block count (some FUSE mounts) stores bytes all the same and is
    // asked for room as any other.
    struct statfs fs {};
    const bool told = StatFs(AFile, &fs) == 0;
    if (told && HoldsNoStoredBytes(fs)) {
        if (const int error = AWriteOver(AFile, oldSize)) return error;
        return ANewSize >= oldSize ? 0 : Cut(AFile, ANewSize);
    }
    rlimit limit{};
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        static_cast<std::uint64_t>(ANewSize) > static_cast<std::uint64_t>(limit.rlim_cur))
        return EFBIG;
    const std::int64_t kept = std::clamp<std::int64_t>(AKept, 0, std::min(oldSize, ANewSize));
    if (told && WritesEveryBlockAnew(AFile, fs))
        return RewriteBeside(APath, AFile, oldSize, ANewSize, kept, fs, AWriteOver);
    const int reserved = Reserve(AFile, oldSize, ANewSize, kept);
    if (reserved == kGoBeside)
        return RewriteBeside(APath, AFile, oldSize, ANewSize, kept, fs, AWriteOver);
    if (reserved != 0) return reserved;
    if (const int error = AWriteOver(AFile, oldSize)) return error;
    if (ANewSize >= oldSize && ::fstat(AFile, &st) == 0 && st.st_size == ANewSize) return 0;
    return Cut(AFile, ANewSize);
}

String RewriteReason(int AError) {
    if (AError == kRoomNotSure)
        return u"The room for the new content could not be made sure of: the file system tells "
               u"neither where the file's holes are nor keeps room for it";
    if (AError == kRoomNotProven)
        return u"The room for the new content could not be made sure of: the file system writes "
               u"every block anew, and no file could be made beside this one to prove it";
    return Utf8ToString(std::strerror(AError));
}

namespace {

// An unnamed private file in the folder: O_TMPFILE where the file system takes it, else a file of
// a random name removed at once. -1 with errno set (the first attempt's reason where both fail).
int OpenScratchIn(const std::string& AFolder) {
    int fd = ::open(AFolder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    const int first = errno;
    std::string pattern = AFolder + "/.qz-scratch-XXXXXX";
    fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd >= 0) {
        ::unlink(pattern.c_str());
        return fd;
    }
    // A file system without O_TMPFILE answers EOPNOTSUPP or EISDIR: the second reason is the
    // true one then.
    if (first != EOPNOTSUPP && first != EISDIR && first != EINVAL) errno = first;
    return -1;
}

// The folder of the file a path names, a symbolic link followed to the file it leads to (which
// may lie on another file system than the link).
std::string FolderOfFile(const std::string& APath) {
    struct stat st {};
    if (::lstat(APath.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        if (char* real = ::realpath(APath.c_str(), nullptr)) {
            const std::string resolved = real;
            std::free(real);
            return FolderOf(resolved);
        }
    }
    return FolderOf(APath);
}

}  // namespace

int OpenScratchFile() {
    const char* named = std::getenv("TMPDIR");
    return OpenScratchIn(named && *named ? named : "/tmp");
}

int OpenScratchFileBeside(const String& APath) {
    return OpenScratchIn(FolderOfFile(StringToUtf8(APath)));
}

void RaiseBesideRefusal(const String& APath, int AError) {
    throw EWriteError(
        Format("Cannot write file \"%s\". Its new content cannot be made beside it, in \"%s\": %s",
               {APath, Utf8ToString(FolderOfFile(StringToUtf8(APath))), RewriteReason(AError)}));
}

std::string EndOfLink(std::string APath) {
    for (int step = 0; step < 40; ++step) {
        char target[4096];
        const ssize_t n = ::readlink(APath.c_str(), target, sizeof target - 1);
        if (n < 0) return errno == EINVAL ? APath : std::string();
        const std::string to(target, static_cast<std::size_t>(n));
        const auto slash = APath.rfind('/');
        APath = to.empty() || to[0] == '/' || slash == std::string::npos
                    ? to
                    : APath.substr(0, slash + 1) + to;
        struct stat st {};
        if (::lstat(APath.c_str(), &st) != 0) return APath;
    }
    return std::string();
}

namespace {

// Copies the whole of AFrom (from its start) to AInto at its position; 0 or the reason.
int CopyAll(int AFrom, int AInto) {
    std::vector<char> block(256 * 1024);
    std::int64_t at = 0;
    for (;;) {
        const ssize_t n = ::pread(AFrom, block.data(), block.size(), at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return 0;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w =
                ::write(AInto, block.data() + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return w < 0 ? errno : EIO;
            done += w;
        }
        at += n;
    }
}

// Fills the stream and flushes it; a failing write raises "Cannot write file "%s". %s" naming
// APath and the system's reason (the stream's own message names neither).
void FillWhole(const String& APath, TFileStream& AOut,
               const std::function<void(TStream& AOut)>& AFill) {
    try {
        errno = 0;
        AFill(AOut);
        AOut.Flush();
    } catch (const EWriteError& e) {
        if (e.Message().find(u"Stream write error") == String::npos) throw;
        throw EWriteError(Format("Cannot write file \"%s\". %s",
                                 {APath, RewriteReason(errno != 0 ? errno : EIO)}));
    }
}

// Rewrites the regular file open as AFile with the bytes of AFrom; raises as WriteFileKeepingIt.
void RewriteFrom(const String& APath, int AFile, int AFrom) {
    struct stat from {};
    if (::fstat(AFrom, &from) != 0)
        throw EWriteError(Format("Cannot write file \"%s\". %s", {APath, RewriteReason(errno)}));
    const int error = RewriteRegularFile(APath, AFile, from.st_size, [&](int AInto, std::int64_t) {
        if (::lseek(AInto, 0, SEEK_SET) < 0) return errno;
        return CopyAll(AFrom, AInto);
    });
    if (error != 0)
        throw EWriteError(Format("Cannot write file \"%s\". %s", {APath, RewriteReason(error)}));
}

// Writes into the regular file that is under the name; false when nothing is there any more.
bool WriteInto(const String& APath, int AFlags, const std::function<void(int AFile)>& AWrite) {
    const std::string path = StringToUtf8(APath);
    const int file = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | AFlags);
    if (file < 0 && errno == ENOENT) return false;
    if (file < 0)
        throw EFCreateError(Format("Cannot create file \"%s\". %s", {APath, RewriteReason(errno)}));
    struct stat st {};
    if (::fstat(file, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(file);
        throw EFCreateError(
            Format("Cannot create file \"%s\". %s", {APath, u"It is no regular file"}));
    }
    ::fcntl(file, F_SETFL, ::fcntl(file, F_GETFL) & ~O_NONBLOCK);
    try {
        AWrite(file);
    } catch (...) {
        ::close(file);
        throw;
    }
    // A file system that reports a failed write only at the close (NFS) fails the write.
    if (::close(file) != 0 && errno != EINTR)
        throw EWriteError(Format("Cannot write file \"%s\". %s", {APath, RewriteReason(errno)}));
    return true;
}

}  // namespace

void WriteFileKeepingIt(const String& APath, const std::function<void(TStream& AOut)>& AFill) {
    const std::string path = StringToUtf8(APath);
    struct stat st {};
    // A file that is there is written into: the new content is made whole in a private unnamed
    // copy first, then the room is made sure of and the file rewritten.
    const auto rewrite = [&](int AFlags) {
        return WriteInto(APath, AFlags, [&](int AFile) {
            // Beside the file, on its file system: the system's temporary folder may be small,
            // read-only or elsewhere, and its room says nothing of the file's.
            const int scratch = OpenScratchFileBeside(APath);
            if (scratch < 0) RaiseBesideRefusal(APath, errno);
            TFileStream copy(scratch, APath);
            FillWhole(APath, copy, AFill);
            RewriteFrom(APath, AFile, scratch);
        });
    };
    if (::stat(path.c_str(), &st) == 0 && rewrite(0)) return;
    // A symbolic link that leads nowhere is followed as a plain write follows it: the new file is
    // made at its end.
    String target = APath;
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        const std::string end = EndOfLink(path);
        if (end.empty())
            throw EFCreateError(
                Format("Cannot create file \"%s\". %s", {APath, RewriteReason(ELOOP)}));
        target = Utf8ToString(end);
    }
    // A new file: made private beside its name, named only once whole.
    TFileReplacement made(target, TFileDurability::fdDurable, true);
    FillWhole(APath, made.Stream(), AFill);
    const int checked = ::open(StringToUtf8(made.TemporaryName()).c_str(), O_RDONLY | O_CLOEXEC);
    try {
        made.CommitNew();
    } catch (const EFCreateError&) {
        // What took the name meanwhile is written into as if it had been there, never through a
        // link that came.
        if (checked < 0 || ::lstat(StringToUtf8(target).c_str(), &st) != 0) {
            if (checked >= 0) ::close(checked);
            throw;
        }
        try {
            WriteInto(target, O_NOFOLLOW, [&](int AFile) { RewriteFrom(target, AFile, checked); });
        } catch (...) {
            ::close(checked);
            throw;
        }
    }
    if (checked >= 0) ::close(checked);
}

}  // namespace qz
