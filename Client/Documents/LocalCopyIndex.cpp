#include "Client/Documents/LocalCopyIndex.h"
#include "Client/Documents/LocalCopyMoves.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "Client/Documents/LocalCopyTree.h"
#include "Common/Foundation/Core/FileNames.h"
#include "Common/Foundation/Core/FileUtils.h"
#include "Common/Foundation/Crypto/Hash.h"
#include "Common/Foundation/Runtime/Environment.h"
#include "Common/Foundation/Runtime/TemporaryFiles.h"

namespace qz {

namespace {

constexpr const char* kHeader = "quorvane local copy 2";
// Records of the first form name no version: their content is of a version not known.
constexpr const char* kHeaderWithoutVersion = "quorvane local copy 1";
constexpr const char* kLockName = ".lock";

std::mutex gStepLock;
TLocalStepHook gStep;  // guarded by gStepLock

std::mutex gFolderLock;
String gFolder;                                  // guarded by gFolderLock
TLocalCopyClock gClock;                          // guarded by gFolderLock
std::function<void(const std::string&)> gProof;  // guarded by gFolderLock

// What tells the entry at APath (links not followed) from any other entry made at its inode: when
// it was made (statx's birth time) and the inode's generation (FS_IOC_GETVERSION), which the file
// system draws anew for every inode it hands out again. Each is told only where the file system
// keeps it (-1 otherwise). Both count where both are kept: ext2- and ext3-typed mounts keep birth
// times to a coarse tick, so a file made anew at a reused inode may carry the old birth time,
// never the old generation. Nothing is told on a file system that keeps neither (a FUSE mount, a
// FAT, a network file system): there no entry is proven the one recorded.
struct TEntryIdentity {
    long long birthSec = -1, birthNsec = -1;
    long long generation = -1;
    bool Told() const { return birthSec >= 0 || generation >= 0; }
    // Whether this identity, taken of an entry once, proves that the entry now told as ANow is
    // that very entry: something was told, and every part is told alike now.
    bool Proves(const TEntryIdentity& ANow) const {
        return Told() && birthSec == ANow.birthSec && birthNsec == ANow.birthNsec &&
               generation == ANow.generation;
    }
};

// One record: what the program put at the path and the stat data it was last seen with.
struct TCopyRecord {
    std::string path;
    TContentHash content;  // its version too
    std::string aside;     // where a fetch set aside the edit it found; "" for none
    bool proven = false;   // the stat data below were taken before a content that matched
    // An undone check-out gave the copy up and the system refused its removal, or met there an
    // edit of another stored version and the system refused to set it aside: what lies there is
    // no work of the user's to send (a save refuses it with a word true of which it is).
    TGivenUpMark givenUp = TGivenUpMark::gmNone;
    long long device = 0, inode = 0, size = 0;
    long long mtimeSec = 0, mtimeNsec = 0, ctimeSec = 0, ctimeNsec = 0;
    // What the entry was (kCopyFile, kCopyDirectory; kKindNotKnown in a record of an older
    // program) and what tells it from any other entry made at its inode.
    int kind = 0;
    TEntryIdentity identity;
};

std::string IndexFolder() {
    String folder = LocalCopyIndexFolder();
    if (folder.empty()) return std::string();
    if (folder.back() != u'/') folder += u'/';
    return StringToUtf8(folder);
}

std::string RecordFileOf(const std::string& APath) {
    const std::string folder = IndexFolder();
    if (folder.empty() || APath.empty()) return std::string();
    return folder + StringToUtf8(GetHashString(APath));
}

constexpr int kKindNotKnown = 0;
constexpr int kCopyFile = 1;
constexpr int kCopyDirectory = 2;

// A record of twelve numbers wrote the generation in the birth time's place, after this mark,
// where the file system kept no birth time.
constexpr long long kGenerationMark = -2;

TEntryIdentity IdentityOf(const std::string& APath) {
    TEntryIdentity identity;
    struct statx info {};
    if (::statx(AT_FDCWD, APath.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_TYPE, &info) != 0)
        return identity;
    if (info.stx_mask & STATX_BTIME) {
        identity.birthSec = static_cast<long long>(info.stx_btime.tv_sec);
        identity.birthNsec = static_cast<long long>(info.stx_btime.tv_nsec);
    }
    if (!S_ISREG(info.stx_mode) && !S_ISDIR(info.stx_mode)) return identity;
    // The ioctl needs a descriptor of the entry itself (O_PATH gives none it accepts).
    const int fd = ::open(APath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY |
                                             (S_ISDIR(info.stx_mode) ? O_DIRECTORY : 0));
    if (fd < 0) return identity;
    int generation = 0;
    struct stat opened {};
    // The entry opened must be the one asked about (a rename may have come between).
    const bool same =
        ::fstat(fd, &opened) == 0 && opened.st_ino == static_cast<ino_t>(info.stx_ino) &&
        major(opened.st_dev) == info.stx_dev_major && minor(opened.st_dev) == info.stx_dev_minor;
    if (same && ::ioctl(fd, FS_IOC_GETVERSION, &generation) == 0)
        identity.generation = static_cast<long long>(static_cast<unsigned int>(generation));
    ::close(fd);
    return identity;
}

// The stat data of a copy: a regular file's own, or the summary of a directory's tree
// (LocalCopyTree.h), whose size is its number of entries and whose times are the latest below
// it: every write, addition, removal or rename below moves one of them to the kernel's now.
struct TCopyStat {
    long long device = 0, inode = 0, size = 0;
    long long mtimeSec = 0, mtimeNsec = 0, ctimeSec = 0, ctimeNsec = 0;
    long long bytes = 0;  // of the content: the file's size, or the bytes of the tree's files
    int kind = kKindNotKnown;
    TEntryIdentity identity;  // of the file, or of the directory itself
};

std::optional<TCopyStat> StatOfCopy(const std::string& APath) {
    struct stat info {};
    if (APath.empty() || ::lstat(APath.c_str(), &info) != 0) return std::nullopt;
    TCopyStat copy;
    copy.identity = IdentityOf(APath);
    if (S_ISREG(info.st_mode)) {
        copy.kind = kCopyFile;
        copy.device = static_cast<long long>(info.st_dev);
        copy.inode = static_cast<long long>(info.st_ino);
        copy.size = copy.bytes = static_cast<long long>(info.st_size);
        copy.mtimeSec = static_cast<long long>(info.st_mtim.tv_sec);
        copy.mtimeNsec = static_cast<long long>(info.st_mtim.tv_nsec);
        copy.ctimeSec = static_cast<long long>(info.st_ctim.tv_sec);
        copy.ctimeNsec = static_cast<long long>(info.st_ctim.tv_nsec);
        return copy;
    }
    if (!S_ISDIR(info.st_mode)) return std::nullopt;
    const std::optional<TTreeStat> tree = LocalTreeStat(APath);
    if (!tree) return std::nullopt;
    copy.kind = kCopyDirectory;
    copy.device = tree->device;
    copy.inode = tree->inode;
    copy.size = tree->entries;
    copy.bytes = tree->bytes;
    copy.mtimeSec = tree->mtimeSec;
    copy.mtimeNsec = tree->mtimeNsec;
    copy.ctimeSec = tree->ctimeSec;
    copy.ctimeNsec = tree->ctimeNsec;
    return copy;
}

void TakeStat(TCopyRecord& ARecord, const TCopyStat& AInfo) {
    ARecord.device = AInfo.device;
    ARecord.inode = AInfo.inode;
    ARecord.size = AInfo.size;
    ARecord.mtimeSec = AInfo.mtimeSec;
    ARecord.mtimeNsec = AInfo.mtimeNsec;
    ARecord.ctimeSec = AInfo.ctimeSec;
    ARecord.ctimeNsec = AInfo.ctimeNsec;
    ARecord.kind = AInfo.kind;
    ARecord.identity = AInfo.identity;
}

bool SameRecord(const TCopyRecord& A, const TCopyRecord& B) {
    return A.path == B.path && A.content.hash == B.content.hash &&
           A.content.size == B.content.size && A.content.version == B.content.version &&
           A.aside == B.aside && A.proven == B.proven && A.givenUp == B.givenUp &&
           A.device == B.device && A.inode == B.inode && A.size == B.size &&
           A.mtimeSec == B.mtimeSec && A.mtimeNsec == B.mtimeNsec && A.ctimeSec == B.ctimeSec &&
           A.ctimeNsec == B.ctimeNsec && A.kind == B.kind &&
           A.identity.birthSec == B.identity.birthSec &&
           A.identity.birthNsec == B.identity.birthNsec &&
           A.identity.generation == B.identity.generation;
}

bool SameStat(const TCopyRecord& ARecord, const TCopyStat& AInfo) {
    return AInfo.device == ARecord.device && AInfo.inode == ARecord.inode &&
           AInfo.size == ARecord.size && AInfo.mtimeSec == ARecord.mtimeSec &&
           AInfo.mtimeNsec == ARecord.mtimeNsec && AInfo.ctimeSec == ARecord.ctimeSec &&
           AInfo.ctimeNsec == ARecord.ctimeNsec;
}

long long ClockNow() {
    TLocalCopyClock clock;
    {
        std::lock_guard<std::mutex> guard(gFolderLock);
        clock = gClock;
    }
    if (clock) return clock();
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// Whether the change time lies within the granularity of AAt, a time read before the stat data
// were taken: a write after them may still have left the same stat data. (A clock read after a
// long hash would let an edit made during the hash, in the second the copy was written, pass as
// proven.)
bool Racy(const TCopyStat& AInfo, long long AAt) {
    const long long changed = AInfo.ctimeSec * 1000000000LL + AInfo.ctimeNsec;
    return changed + kCopyTimeGranularityNs > AAt;
}

bool MakeFolders(const std::string& AFolder) {
    std::string path = AFolder;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    for (std::size_t at = 1;; ++at) {
        at = path.find('/', at);
        const std::string part = path.substr(0, at);
        struct stat there {};
        if (::lstat(part.c_str(), &there) == 0) {
            if (at == std::string::npos) return true;
            continue;
        }
        LocalStep("mkdir");
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
        if (at == std::string::npos) return true;
    }
}

// A value of one line of the record; one that holds a line break is not kept (a version then
// reads as not known, which never makes a copy current).
std::string OneLine(const std::string& AValue) {
    return AValue.find_first_of("\r\n") == std::string::npos ? AValue : std::string();
}

// Holds the record folder's lock, shared by every run on the cache, while it exists: a record is
// read and replaced under it where the replacement depends on what was read.
class TIndexLock {
  public:
    explicit TIndexLock(const std::string& AFolder) {
        if (AFolder.empty()) return;
        const std::string file = AFolder + kLockName;
        fFd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fFd < 0 && errno == ENOENT && MakeFolders(AFolder))
            fFd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fFd < 0) return;
        while (::flock(fFd, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    ~TIndexLock() {
        if (fFd >= 0) ::close(fFd);  // releases the lock
    }
    TIndexLock(const TIndexLock&) = delete;
    TIndexLock& operator=(const TIndexLock&) = delete;

  private:
    int fFd = -1;
};

// Writes AText whole beside AFile and renames it over it: a reader sees the old text or the new
// one, never a part. Makes the folder when it is missing.
bool WriteWhole(const std::string& AFile, const std::string& AText) {
    const std::string folder = AFile.substr(0, AFile.rfind('/'));
    const std::string temporary = AFile + "." + StringToUtf8(NewTemporaryFileId()) + ".tmp";
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (attempt == 0 && errno == ENOENT && MakeFolders(folder)) continue;
            return false;
        }
        std::size_t done = 0;
        bool ok = true;
        while (done < AText.size()) {
            const ssize_t n = ::write(fd, AText.data() + done, AText.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                ok = false;
                break;
            }
            done += static_cast<std::size_t>(n);
        }
        ok = ::close(fd) == 0 && ok;
        if (ok) LocalStep("rename");
        if (ok && ::rename(temporary.c_str(), AFile.c_str()) == 0) return true;
        ::unlink(temporary.c_str());
        return false;
    }
    return false;
}

bool WriteRecord(const TCopyRecord& ARecord) {
    const std::string file = RecordFileOf(ARecord.path);
    if (file.empty()) return false;
    char numbers[256];
    // The kind and the birth time follow the first nine numbers, then the generation: a program
    // that reads nine, or twelve, reads this record as before (where no birth time is kept, the
    // twelve name the generation after kGenerationMark, as they did).
    const TEntryIdentity& identity = ARecord.identity;
    const bool birth = identity.birthSec >= 0;
    const bool generationOnly = !birth && identity.generation >= 0;
    std::snprintf(
        numbers, sizeof numbers, "%d %lld %lld %lld %lld %lld %lld %lld %lld %d %lld %lld %lld",
        ARecord.givenUp == TGivenUpMark::gmEdit        ? 2
        : ARecord.givenUp == TGivenUpMark::gmOlderEdit ? 3
        : ARecord.proven                               ? 1
                                                       : 0,
        static_cast<long long>(ARecord.content.size), ARecord.device, ARecord.inode, ARecord.size,
        ARecord.mtimeSec, ARecord.mtimeNsec, ARecord.ctimeSec, ARecord.ctimeNsec, ARecord.kind,
        birth            ? identity.birthSec
        : generationOnly ? kGenerationMark
                         : -1LL,
        birth            ? identity.birthNsec
        : generationOnly ? identity.generation
                         : -1LL,
        identity.generation);
    const std::string text = std::string(kHeader) + "\n" + ARecord.content.hash + "\n" + numbers +
                             "\n" + OneLine(ARecord.content.version) + "\n" +
                             OneLine(ARecord.aside) + "\n" + ARecord.path;
    return WriteWhole(file, text);
}

// The whole text of a file (at most what a record may hold); none when it cannot be read.
std::optional<std::string> ReadSmallFile(const std::string& AFile, std::size_t ALimit = 65536) {
    const int fd = ::open(AFile.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::nullopt;
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
        if (text.size() > ALimit) break;
    }
    ::close(fd);
    return text;
}

std::optional<TCopyRecord> ReadRecord(const std::string& APath) {
    const std::string file = RecordFileOf(APath);
    if (file.empty()) return std::nullopt;
    const std::optional<std::string> read = ReadSmallFile(file);
    if (!read) return std::nullopt;
    const std::string& text = *read;
    const std::size_t first = text.find('\n');
    const std::size_t second = first == std::string::npos ? first : text.find('\n', first + 1);
    const std::size_t third = second == std::string::npos ? second : text.find('\n', second + 1);
    if (third == std::string::npos) return std::nullopt;
    const std::string header = text.substr(0, first);
    if (header != kHeader && header != kHeaderWithoutVersion) return std::nullopt;
    TCopyRecord record;
    record.content.hash = text.substr(first + 1, second - first - 1);
    std::size_t pathAt = third + 1;
    if (header == kHeader) {
        const std::size_t fourth = text.find('\n', third + 1);
        const std::size_t fifth =
            fourth == std::string::npos ? fourth : text.find('\n', fourth + 1);
        if (fifth == std::string::npos) return std::nullopt;
        record.content.version = text.substr(third + 1, fourth - third - 1);
        record.aside = text.substr(fourth + 1, fifth - fourth - 1);
        pathAt = fifth + 1;
    }
    record.path = text.substr(pathAt);
    // Two paths of one hash are told apart by the path the record names.
    if (record.path != APath) return std::nullopt;
    int proven = 0;
    long long contentSize = 0;
    const std::string numbers = text.substr(second + 1, third - second - 1);
    long long birthSec = -1, birthNsec = -1, generation = -1;
    const int numbersRead =
        std::sscanf(numbers.c_str(), "%d %lld %lld %lld %lld %lld %lld %lld %lld %d %lld %lld %lld",
                    &proven, &contentSize, &record.device, &record.inode, &record.size,
                    &record.mtimeSec, &record.mtimeNsec, &record.ctimeSec, &record.ctimeNsec,
                    &record.kind, &birthSec, &birthNsec, &generation);
    if (numbersRead != 9 && numbersRead != 12 && numbersRead != 13) return std::nullopt;
    if (birthSec >= 0) {
        record.identity.birthSec = birthSec;
        record.identity.birthNsec = birthNsec;
    }
    if (numbersRead == 13) {
        record.identity.generation = generation < 0 ? -1 : generation;
    } else if (birthSec == kGenerationMark && birthNsec >= 0) {
        // Twelve numbers: the generation stood in the birth time's place where no birth time was
        // kept. Where one was, the generation was not noted, and such a record proves its entry
        // only where the file system keeps no generation either.
        record.identity.generation = birthNsec;
    }
    // A record of an older program names neither kind nor birth: it proves no entry by them.
    if (numbersRead == 9 || (record.kind != kCopyFile && record.kind != kCopyDirectory)) {
        record.kind = kKindNotKnown;
        record.identity = TEntryIdentity();
    }
    record.proven = proven == 1;
    // 2: given up; 3: an edit of another version an undo kept (their stat data are then never
    // taken as proven: the content decides).
    record.givenUp = proven == 2   ? TGivenUpMark::gmEdit
                     : proven == 3 ? TGivenUpMark::gmOlderEdit
                                   : TGivenUpMark::gmNone;
    record.content.size = contentSize;
    return record;
}

// The owner's write bit set on a folder and everything below it (links not followed), the folder
// first so that what it holds can change.
void MakeTreeWritable(const std::string& APath) {
    struct stat info {};
    if (::lstat(APath.c_str(), &info) != 0 || S_ISLNK(info.st_mode)) return;
    ::chmod(APath.c_str(),
            (info.st_mode | S_IWUSR | (S_ISDIR(info.st_mode) ? S_IXUSR : 0)) & 07777);
    if (!S_ISDIR(info.st_mode)) return;
    for (const std::string& name : SortedDirectoryEntries(APath))
        MakeTreeWritable(APath + "/" + name);
}

std::optional<TContentHash> HashOpenFile(int AFd) {
    TSha256 sha;
    TContentHash answer;
    // Not zero-filled: a copy of a few bytes then touches one page of it, not a mebibyte (a
    // folder of many small files is hashed file by file).
    constexpr std::size_t kBlock = 1 << 20;
    const std::unique_ptr<char[]> buffer(new char[kBlock]);
    for (;;) {
        const ssize_t n = ::read(AFd, buffer.get(), kBlock);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        sha.Update(std::string_view(buffer.get(), static_cast<std::size_t>(n)));
        answer.size += n;
    }
    const Bytes digest = sha.Final();
    answer.hash = StringToUtf8(HashDigestAsString(digest));
    return answer;
}

}  // namespace

void SetLocalCopyIndexFolder(const String& AFolder) {
    std::lock_guard<std::mutex> guard(gFolderLock);
    gFolder = AFolder;
}

void SetLocalCopyClock(TLocalCopyClock AClock) {
    std::lock_guard<std::mutex> guard(gFolderLock);
    gClock = std::move(AClock);
}

void SetLocalCopyProofHook(std::function<void(const std::string& APath)> AHook) {
    std::lock_guard<std::mutex> guard(gFolderLock);
    gProof = std::move(AHook);
}

String LocalCopyIndexFolder() {
    {
        std::lock_guard<std::mutex> guard(gFolderLock);
        if (!gFolder.empty()) return gFolder;
    }
    const String data = Environment().ApplicationDataDir();
    return data.empty() ? String() : data + u"copies/";
}

std::optional<TContentHash> LocalContentHash(const std::string& APath) {
    struct stat kind {};
    if (::lstat(APath.c_str(), &kind) == 0 && S_ISDIR(kind.st_mode)) {
        TContentHash tree;
        const std::optional<std::string> hash = LocalTreeHash(APath, tree.size);
        if (!hash) return std::nullopt;
        tree.hash = *hash;
        return tree;
    }
    const int fd = ::open(APath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat info {};
    std::optional<TContentHash> answer;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) answer = HashOpenFile(fd);
    ::close(fd);
    return answer;
}

TLocalCopyContent LocalCopyContent(const std::string& APath) {
    // Read before the stat data are taken, so that the racy rule judges them by when they were
    // taken, not by when a long hash ended.
    const long long at = ClockNow();
    struct stat kind {};
    if (APath.empty() || ::lstat(APath.c_str(), &kind) != 0 ||
        !(S_ISREG(kind.st_mode) || S_ISDIR(kind.st_mode)))
        return TLocalCopyContent::lccNone;
    const std::optional<TCopyRecord> record = ReadRecord(APath);
    // A directory never recorded as one copy is a folder of copies, not a copy.
    if (!record)
        return S_ISDIR(kind.st_mode) ? TLocalCopyContent::lccNone : TLocalCopyContent::lccUnknown;
    const std::optional<TCopyStat> stat = StatOfCopy(APath);
    if (!stat) return TLocalCopyContent::lccUnknown;
    const TCopyStat& info = *stat;
    // Proven stat data still there, taken when no write could hide behind them: no write since.
    if (record->proven && SameStat(*record, info)) return TLocalCopyContent::lccWritten;
    if (info.bytes != record->content.size) return TLocalCopyContent::lccEdited;
    // Stat data moved (a rename over the copy, a time set back, a mode changed) or cannot prove
    // anything yet: the content decides.
    const std::optional<TContentHash> now = LocalContentHash(APath);
    if (!now) return TLocalCopyContent::lccUnknown;
    if (now->hash != record->content.hash || now->size != record->content.size)
        return TLocalCopyContent::lccEdited;
    // The stat data were taken before the content was read, so a write after them moves them.
    // Once the change time lies beyond the granularity they prove the content next time.
    if (!Racy(info, at) && !(record->proven && SameStat(*record, info))) {
        std::function<void(const std::string&)> hook;
        {
            std::lock_guard<std::mutex> guard(gFolderLock);
            hook = gProof;
        }
        if (hook) hook(APath);
        TCopyRecord proven = *record;
        TakeStat(proven, info);
        proven.proven = true;
        // Written only over the record the answer was made from: another run may have put new
        // content in place and recorded it meanwhile, and this older answer must not stand over
        // that record.
        TIndexLock lock(IndexFolder());
        const std::optional<TCopyRecord> still = ReadRecord(APath);
        if (still && SameRecord(*still, *record)) WriteRecord(proven);
    }
    return TLocalCopyContent::lccWritten;
}

bool LocalCopyMayBeEdited(const std::string& APath) {
    const TLocalCopyContent content = LocalCopyContent(APath);
    return content == TLocalCopyContent::lccEdited || content == TLocalCopyContent::lccUnknown;
}

TLocalCopyState LocalCopyState(const std::string& APath, const std::string& AStoredVersion) {
    switch (LocalCopyContent(APath)) {
        case TLocalCopyContent::lccNone:
            return TLocalCopyState::lcsNone;
        case TLocalCopyContent::lccUnknown:
            return TLocalCopyState::lcsUnknown;
        case TLocalCopyContent::lccWritten: {
            const std::optional<TCopyRecord> record = ReadRecord(APath);
            if (!record) return TLocalCopyState::lcsUnknown;
            // A record naming no version (of an older program) is of a version not known.
            return !record->content.version.empty() && record->content.version == AStoredVersion
                       ? TLocalCopyState::lcsCurrent
                       : TLocalCopyState::lcsStale;
        }
        case TLocalCopyContent::lccEdited: {
            const std::optional<TCopyRecord> record = ReadRecord(APath);
            if (!record || record->content.version.empty()) return TLocalCopyState::lcsUnknown;
            return record->content.version == AStoredVersion ? TLocalCopyState::lcsEditedCurrent
                                                             : TLocalCopyState::lcsEditedOlder;
        }
    }
    return TLocalCopyState::lcsUnknown;
}

bool RecordLocalCopy(const std::string& APath, const TContentHash& AContent,
                     const std::string& AAside) {
    const std::optional<TCopyStat> info = StatOfCopy(APath);
    if (!info) {
        ForgetLocalCopy(APath);
        return false;
    }
    TCopyRecord record;
    record.path = APath;
    record.content = AContent;
    record.aside = AAside;
    // Not proven: a write between the program's and this stat would hide behind it.
    TakeStat(record, *info);
    record.proven = false;
    TIndexLock lock(IndexFolder());
    return WriteRecord(record);
}

bool RecordLocalEdit(const std::string& APath, const std::string& AListedVersion) {
    // A content size no copy has: the rule answers "edited" from the sizes alone.
    TContentHash edit;
    edit.size = -1;
    const std::optional<TCopyRecord> was = ReadRecord(APath);
    edit.version = was && !was->content.version.empty() ? was->content.version : AListedVersion;
    return RecordLocalCopy(APath, edit);
}

namespace {

constexpr const char* kPlacesHeader = "quorvane local places 1";

std::string PlacesFileOf(const std::string& AFolder) {
    const std::string folder = IndexFolder();
    if (folder.empty() || AFolder.empty()) return std::string();
    return folder + "places/" + StringToUtf8(GetHashString(AFolder));
}

}  // namespace

bool NoteLocalPlaces(const std::string& AFolder, const std::set<std::string>& APlaces) {
    const std::string file = PlacesFileOf(AFolder);
    if (file.empty()) return false;
    std::string text = std::string(kPlacesHeader) + "\n" + OneLine(AFolder);
    for (const std::string& place : APlaces) {
        // A place a line cannot hold makes the note useless: none is kept, and every file
        // without a record counts.
        if (place != OneLine(place) || place.empty()) {
            ::unlink(file.c_str());
            return false;
        }
        text += "\n" + place;
    }
    if (text.size() > kLargestPlacesNote) {
        ::unlink(file.c_str());
        return false;
    }
    // Under the lock: the login's prune forgets a note only while its folder is gone, which it
    // asks again under the lock, and a note is written only for a folder that is there.
    TIndexLock lock(IndexFolder());
    // The same places again (a list read again) are not written again.
    if (ReadSmallFile(file, kLargestPlacesNote) == text) return true;
    return WriteWhole(file, text);
}

std::optional<std::set<std::string>> ReadLocalPlaces(const std::string& AFolder) {
    const std::string file = PlacesFileOf(AFolder);
    if (file.empty()) return std::nullopt;
    const std::optional<std::string> text = ReadSmallFile(file, kLargestPlacesNote);
    if (!text) return std::nullopt;
    std::vector<std::string> lines;
    std::size_t at = 0;
    for (;;) {
        const std::size_t end = text->find('\n', at);
        lines.push_back(text->substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    // Two folders of one hash are told apart by the folder the note names.
    if (lines.size() < 2 || lines[0] != kPlacesHeader || lines[1] != AFolder) return std::nullopt;
    return std::set<std::string>(lines.begin() + 2, lines.end());
}

namespace {

constexpr const char* kRecordFolderHeader = "quorvane record folder 1";

std::string RecordFolderNoteOf(const std::string& AParent, const std::string& AID) {
    const std::string folder = IndexFolder();
    if (folder.empty() || AParent.empty() || AID.empty()) return std::string();
    return folder + "folders/" + StringToUtf8(GetHashString(AParent + "\n" + AID));
}

// The parent, the identifier and the folder a note of a record's folder names; none for a text
// of no form this program reads.
bool ReadRecordFolderText(const std::string& AText, std::string& AParent, std::string& AID,
                          std::string& AFolder) {
    std::size_t at = 0;
    std::string* parts[] = {nullptr, &AParent, &AID};
    for (std::string* part : parts) {
        const std::size_t end = AText.find('\n', at);
        if (end == std::string::npos) return false;
        if (part)
            *part = AText.substr(at, end - at);
        else if (AText.compare(0, end, kRecordFolderHeader) != 0)
            return false;
        at = end + 1;
    }
    AFolder = AText.substr(at);
    return !AFolder.empty() && AFolder.find('\n') == std::string::npos;
}

}  // namespace

std::optional<std::string> ReadRecordFolderNote(const std::string& AParent,
                                                const std::string& AID) {
    const std::string file = RecordFolderNoteOf(AParent, AID);
    if (file.empty()) return std::nullopt;
    const std::optional<std::string> text = ReadSmallFile(file);
    std::string parent, id, folder;
    // Two records of one hash are told apart by what the note names.
    if (!text || !ReadRecordFolderText(*text, parent, id, folder) || parent != AParent || id != AID)
        return std::nullopt;
    return folder;
}

bool WriteRecordFolderNote(const std::string& AParent, const std::string& AID,
                           const std::string& AFolder) {
    const std::string file = RecordFolderNoteOf(AParent, AID);
    if (file.empty() || AFolder.empty() || OneLine(AParent) != AParent || OneLine(AID) != AID ||
        OneLine(AFolder) != AFolder)
        return false;
    const std::string text =
        std::string(kRecordFolderHeader) + "\n" + AParent + "\n" + AID + "\n" + AFolder;
    // The same folder again (every record read anew) costs one read, no lock.
    if (ReadSmallFile(file) == text) return true;
    // Under the lock, as the prune asks again under it before a note goes.
    TIndexLock lock(IndexFolder());
    if (ReadSmallFile(file) == text) return true;
    return WriteWhole(file, text);
}

bool LiesBelow(const std::string& APath, const std::string& AFolder) {
    return APath.size() > AFolder.size() + 1 && APath.compare(0, AFolder.size(), AFolder) == 0 &&
           APath[AFolder.size()] == '/';
}

std::string LocalCopyAside(const std::string& APath) {
    const std::optional<TCopyRecord> record = ReadRecord(APath);
    return record ? record->aside : std::string();
}

std::string SetLocalCopyAside(const std::string& APath, const TAsidePlaceTaken& ATaken,
                              int* AError) {
    // The system's reason, kept before anything else can change errno.
    const auto refused = [AError](int AReason) {
        if (AError) *AError = AReason;
        return std::string();
    };
    struct stat info {};
    if (APath.empty()) return refused(ENOENT);
    if (::lstat(APath.c_str(), &info) != 0) return refused(errno);
    const bool directory = S_ISDIR(info.st_mode);
    const std::size_t slash = APath.rfind('/');
    const std::string folder =
        slash == std::string::npos ? std::string() : APath.substr(0, slash + 1);
    const std::string name = APath.substr(folder.size());
    std::size_t dot = name.rfind('.');
    if (dot == 0 || dot == std::string::npos) dot = name.size();
    const std::string stem = name.substr(0, dot), extension = name.substr(dot);
    const std::size_t longest = LongestFileName(folder);
    for (int n = 1; n < 10000; ++n) {
        const std::string suffix =
            " (conflicted copy" + (n == 1 ? std::string() : " " + std::to_string(n)) + ")";
        // Shortened to fit the file system's name limit: the suffix, its number and the
        // extension stay, the name before them gives way (an extension that leaves no room is
        // taken as part of the name).
        std::string kept = stem, tail = extension;
        if (kept.size() + suffix.size() + tail.size() > longest) {
            if (suffix.size() + tail.size() >= longest) {
                kept = stem + extension;
                tail.clear();
            }
            if (suffix.size() >= longest) return refused(ENAMETOOLONG);
            kept = CutUtf8(kept, longest - suffix.size() - tail.size());
            if (kept.empty()) return refused(ENAMETOOLONG);
        }
        const std::string target = folder + kept + suffix + tail;
        // Another file of the document has that place (its copy may not be there now): the
        // copy set aside would be taken for that file's and sent as its content.
        if (ATaken && ATaken(target)) continue;
        // A new name beside it, never over a file that is there; a file system without the
        // no-replace rename gets the same from a link, which fails when the name exists.
        LocalStep("rename");
        if (::renameat2(AT_FDCWD, APath.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
            if (errno == EEXIST) continue;
            if (errno != EINVAL && errno != ENOSYS) return refused(errno);
            // A folder cannot be linked: it takes a free name by a plain rename.
            if (directory) {
                struct stat there {};
                if (::lstat(target.c_str(), &there) == 0) continue;
                if (::rename(APath.c_str(), target.c_str()) != 0) return refused(errno);
                MakeTreeWritable(target);
                return target;
            }
            LocalStep("link");
            if (::link(APath.c_str(), target.c_str()) != 0) {
                if (errno == EEXIST) continue;
                return refused(errno);
            }
            LocalStep("unlink");
            if (::unlink(APath.c_str()) != 0) {
                const int reason = errno;
                ::unlink(target.c_str());
                return refused(reason);
            }
        }
        if (directory)
            MakeTreeWritable(target);
        else if (S_ISREG(info.st_mode))
            ::chmod(target.c_str(), (info.st_mode | S_IWUSR) & 07777);
        // A link keeps what it is: its mode is its target's.
        return target;
    }
    // Every numbered name is taken.
    return refused(EEXIST);
}

std::optional<TContentHash> RecordedLocalCopy(const std::string& APath) {
    const std::optional<TCopyRecord> record = ReadRecord(APath);
    if (!record) return std::nullopt;
    return record->content;
}

namespace {

// Whether the record was taken of the entry AInfo describes (a rename keeps it).
bool RecordOfEntry(const TCopyRecord& ARecord, const struct stat& AInfo) {
    return ARecord.device == static_cast<long long>(AInfo.st_dev) &&
           ARecord.inode == static_cast<long long>(AInfo.st_ino);
}

}  // namespace

bool RecordTakenOf(const std::string& ARecordPath, const std::string& AEntry) {
    struct stat info {};
    if (AEntry.empty() || ::lstat(AEntry.c_str(), &info) != 0 ||
        !(S_ISREG(info.st_mode) || S_ISDIR(info.st_mode)))
        return false;
    const std::optional<TCopyRecord> record = ReadRecord(ARecordPath);
    return record && RecordOfEntry(*record, info);
}

std::string GivenUpMark(const std::string& APath) {
    struct stat info {};
    if (APath.empty() || ::lstat(APath.c_str(), &info) != 0 ||
        !(S_ISREG(info.st_mode) || S_ISDIR(info.st_mode)))
        return std::string();
    // The program's unedited content answers from its record where the proven stat data still
    // stand (no read); anything else is hashed as it lies there now. Nothing is written: the
    // undo notes this before it asks the server, and changes nothing on the disk until then.
    std::optional<TContentHash> content;
    const std::optional<TCopyRecord> record = ReadRecord(APath);
    if (record && record->proven && record->givenUp == TGivenUpMark::gmNone) {
        const std::optional<TCopyStat> stat = StatOfCopy(APath);
        if (stat && stat->kind == record->kind && SameStat(*record, *stat))
            content = record->content;
    }
    if (!content) content = LocalContentHash(APath);
    if (!content) return std::string();
    const TEntryIdentity identity = IdentityOf(APath);
    char numbers[256];
    std::snprintf(numbers, sizeof numbers, "%d %lld %lld %lld %lld %lld %lld ",
                  S_ISREG(info.st_mode) ? kCopyFile : kCopyDirectory,
                  static_cast<long long>(info.st_dev), static_cast<long long>(info.st_ino),
                  identity.birthSec, identity.birthNsec, identity.generation,
                  static_cast<long long>(content->size));
    return numbers + content->hash;
}

bool StillGivenUp(const std::string& APath, const std::string& AMark) {
    int kind = kKindNotKnown;
    long long device = 0, inode = 0, size = -1;
    TEntryIdentity noted;
    int used = 0;
    if (std::sscanf(AMark.c_str(), "%d %lld %lld %lld %lld %lld %lld %n", &kind, &device, &inode,
                    &noted.birthSec, &noted.birthNsec, &noted.generation, &size, &used) != 7 ||
        used <= 0)
        return false;
    const std::string hash = AMark.substr(static_cast<std::size_t>(used));
    struct stat info {};
    if (::lstat(APath.c_str(), &info) != 0) return false;
    const int now = S_ISREG(info.st_mode)   ? kCopyFile
                    : S_ISDIR(info.st_mode) ? kCopyDirectory
                                            : kKindNotKnown;
    if (now == kKindNotKnown || now != kind || static_cast<long long>(info.st_dev) != device ||
        static_cast<long long>(info.st_ino) != inode)
        return false;
    // The very entry noted, where the file system tells it (an entry made anew at a reused inode
    // is not it); where it tells nothing, device, inode and the content below decide.
    if (noted.Told() && !noted.Proves(IdentityOf(APath))) return false;
    // Holding the very bytes given up: an edit since, in place or not, is the user's later work.
    const std::optional<TContentHash> content = LocalContentHash(APath);
    return content && content->size == size && content->hash == hash;
}

bool RecordedCopyLiesAt(const std::string& APath) {
    struct stat info {};
    if (APath.empty() || ::lstat(APath.c_str(), &info) != 0) return false;
    const int kind = S_ISREG(info.st_mode)   ? kCopyFile
                     : S_ISDIR(info.st_mode) ? kCopyDirectory
                                             : kKindNotKnown;
    const std::optional<TCopyRecord> record = ReadRecord(APath);
    // A folder where a file was recorded, or a file where a folder was, is something else. A
    // record of an earlier program names no kind: only the content can prove the entry.
    if (kind == kKindNotKnown || !record) return false;
    if (record->kind != kind && record->kind != kKindNotKnown) return false;
    // The very entry recorded, edited in place or not: an inode number may come back to an entry
    // made anew after the copy was deleted, its birth time and its generation do not (both are
    // asked where both are kept: a coarse birth time may come back with the inode).
    if (RecordOfEntry(*record, info) && record->identity.Proves(IdentityOf(APath))) return true;
    // Another entry (a rename over the copy) proves itself only by holding the recorded content.
    return LocalCopyContent(APath) == TLocalCopyContent::lccWritten;
}

namespace {

// The note of a folder the program made at AFrom follows the very folder to ATo (defined with the
// notes of made folders below).
void FollowMadeFolderNote(const std::string& AFrom, const std::string& ATo);

// Removes a record file under the lock the caller holds.
void UnlinkRecordFile(const std::string& AFile) {
    LocalStep("unlink");
    ::unlink(AFile.c_str());
}

int MoveRecords(const std::string& AFrom, const std::string& ATo, bool ASameEntryOnly) {
    const std::string folder = IndexFolder();
    if (folder.empty() || AFrom.empty() || ATo.empty() || AFrom == ATo) return 0;
    TIndexLock lock(folder);
    int moved = 0;
    // Walks what now lies at ATo, so the cost is the tree's size whatever the record folder holds.
    std::function<void(const std::string&)> walk = [&](const std::string& ARelative) {
        const std::string from = AFrom + ARelative, to = ATo + ARelative;
        struct stat info {};
        if (::lstat(to.c_str(), &info) != 0) return;
        // A record of the old place belongs to what lies there still (a merge not done yet).
        struct stat left {};
        const bool fromThere = ::lstat(from.c_str(), &left) == 0;
        std::optional<TCopyRecord> record = fromThere ? std::nullopt : ReadRecord(from);
        if (record && (!ASameEntryOnly || RecordOfEntry(*record, info))) {
            record->path = to;
            if (LiesBelow(record->aside, AFrom))
                record->aside = ATo + record->aside.substr(AFrom.size());
            if (WriteRecord(*record)) {
                UnlinkRecordFile(RecordFileOf(from));
                ++moved;
            }
            return;  // a directory recorded as one copy holds no records of its own
        }
        // A record at the new place stays only while it was taken of the very entry that lies
        // there (a move back of a move whose records were not moved yet); one left by something
        // that lay there before is no record of what lies there now.
        if (const std::optional<TCopyRecord> there = ReadRecord(to)) {
            if (RecordOfEntry(*there, info)) return;
            UnlinkRecordFile(RecordFileOf(to));
        }
        if (!S_ISDIR(info.st_mode)) return;
        // A folder the program made stays its own where it moved: found empty by a removal of the
        // program's copies, it goes.
        if (!fromThere) FollowMadeFolderNote(from, to);
        for (const std::string& name : SortedDirectoryEntries(to)) walk(ARelative + "/" + name);
    };
    walk(std::string());
    return moved;
}

constexpr const char* kMoveHeader = "quorvane move 1";
constexpr const char* kUnsavedHeader = "quorvane unsaved rename 1";
constexpr const char* kMoveExtension = ".move";

// Takes the note's lock for this process (an open-file-description lock, which the kernel lets go
// of when its holder dies); false while another process holds it.
bool LockNote(int AFd) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    return ::fcntl(AFd, F_OFD_SETLK, &lock) == 0;
}

// Writes all of AText at the descriptor's offset; false when the system refused a part.
bool WriteNoteText(int AFd, const std::string& AText) {
    for (std::size_t at = 0; at < AText.size();) {
        const ssize_t n = ::write(AFd, AText.data() + at, AText.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += static_cast<std::size_t>(n);
    }
    return true;
}

// A note's text: the header of its kind, the size of the source path, then both paths.
std::string NoteText(const std::string& AFrom, const std::string& ATo, TCopyMoveKind AKind) {
    return std::string(AKind == TCopyMoveKind::cmMove ? kMoveHeader : kUnsavedHeader) + "\n" +
           std::to_string(AFrom.size()) + "\n" + AFrom + ATo;
}

bool ReadNoteText(const std::string& AText, std::string& AFrom, std::string& ATo,
                  TCopyMoveKind* AKind = nullptr) {
    const std::size_t first = AText.find('\n');
    if (first == std::string::npos) return false;
    const std::string header = AText.substr(0, first);
    if (header != kMoveHeader && header != kUnsavedHeader) return false;
    if (AKind) *AKind = header == kMoveHeader ? TCopyMoveKind::cmMove : TCopyMoveKind::cmUnsaved;
    const std::size_t second = AText.find('\n', first + 1);
    if (second == std::string::npos) return false;
    const std::string size = AText.substr(first + 1, second - first - 1);
    if (size.empty() || size.size() > 9 ||
        size.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const std::size_t length = static_cast<std::size_t>(std::stoul(size));
    if (second + 1 + length > AText.size()) return false;
    AFrom = AText.substr(second + 1, length);
    ATo = AText.substr(second + 1 + length);
    return !AFrom.empty() && !ATo.empty();
}

bool IsNoteName(const std::string& AName) {
    const std::size_t extension = std::strlen(kMoveExtension);
    return AName.size() > extension &&
           AName.compare(AName.size() - extension, std::string::npos, kMoveExtension) == 0;
}

// The old places of the moves a live run has on its way: what left them is not gone.
std::vector<std::string> LiveMoveSources(const std::string& AFolder) {
    std::vector<std::string> sources;
    for (const std::string& name : SortedDirectoryEntries(AFolder)) {
        if (!IsNoteName(name)) continue;
        const std::string note = AFolder + name;
        const int fd = ::open(note.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) continue;
        struct flock probe {};
        probe.l_type = F_WRLCK;
        probe.l_whence = SEEK_SET;
        const bool held = ::fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
        ::close(fd);
        std::string from, to;
        const std::optional<std::string> text = held ? ReadSmallFile(note) : std::nullopt;
        if (text && ReadNoteText(*text, from, to)) sources.push_back(from);
    }
    return sources;
}

}  // namespace

int MoveLocalCopyRecords(const std::string& AFrom, const std::string& ATo) {
    return MoveRecords(AFrom, ATo, false);
}

void SetLocalStepHook(TLocalStepHook AHook) {
    std::lock_guard<std::mutex> guard(gStepLock);
    gStep = std::move(AHook);
}

void LocalStep(const char* AStep) {
    TLocalStepHook hook;
    {
        std::lock_guard<std::mutex> guard(gStepLock);
        hook = gStep;
    }
    if (hook) hook(AStep);
}

void TLocalNote::Write(const std::string& AFolder, const char* AExtension,
                       const std::string& AText) {
    const std::string note = AFolder + StringToUtf8(NewTemporaryFileId()) + AExtension;
    for (int attempt = 0; attempt < 2 && fFd < 0; ++attempt) {
        fFd = ::open(note.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fFd < 0 && (errno != ENOENT || !MakeFolders(AFolder))) return;
    }
    if (fFd < 0) return;
    if (!LockNote(fFd) || !WriteNoteText(fFd, AText)) {
        ::unlink(note.c_str());
        ::close(fFd);
        fFd = -1;
        return;
    }
    fPath = note;
}

TLocalNote::~TLocalNote() {
    if (fFd < 0) return;
    ::unlink(fPath.c_str());
    ::close(fFd);
}

void TLocalNote::Leave() {
    if (fFd < 0) return;
    ::close(fFd);
    fFd = -1;
}

TLocalCopyMove::TLocalCopyMove(const std::string& AFrom, const std::string& ATo,
                               TCopyMoveKind AKind)
    : fFrom(AFrom), fTo(ATo) {
    const std::string folder = IndexFolder();
    if (folder.empty() || AFrom.empty() || ATo.empty() || AFrom == ATo) return;
    fNote.Write(folder, kMoveExtension, NoteText(AFrom, ATo, AKind));
}

namespace {

// Walks the notes whose runs are gone (their lock taken here for the walk); AFinish answers
// whether the note is done with, and it is then removed.
void ForEachLeftNote(
    const std::function<bool(const std::string&, const std::string&, TCopyMoveKind)>& AFinish) {
    const std::string folder = IndexFolder();
    if (folder.empty()) return;
    for (const std::string& name : SortedDirectoryEntries(folder)) {
        if (!IsNoteName(name)) continue;
        const std::string note = folder + name;
        const int fd = ::open(note.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) continue;
        // A note whose lock is held is a live run's, on its way.
        if (!LockNote(fd)) {
            ::close(fd);
            continue;
        }
        const std::optional<std::string> text = ReadSmallFile(note);
        std::string from, to;
        TCopyMoveKind kind = TCopyMoveKind::cmMove;
        // A note no run can read stands for nothing to finish, and goes.
        if (!text || !ReadNoteText(*text, from, to, &kind) || AFinish(from, to, kind))
            ::unlink(note.c_str());
        ::close(fd);
    }
}

}  // namespace

int FinishLocalCopyMoves() {
    int finished = 0;
    // The run that moved the entries was killed before their records followed: those of the
    // entries that left the old place follow now, each only to the very entry it was taken of.
    ForEachLeftNote([&](const std::string& AFrom, const std::string& ATo, TCopyMoveKind AKind) {
        if (AKind != TCopyMoveKind::cmMove) return false;
        MoveRecords(AFrom, ATo, true);
        ++finished;
        return true;
    });
    return finished;
}

void ForgetLeftUnsavedRenamesTo(const std::string& ANow) {
    ForEachLeftNote([&](const std::string&, const std::string& ATo, TCopyMoveKind AKind) {
        return AKind == TCopyMoveKind::cmUnsaved && ATo == ANow;
    });
}

bool UnsavedRenameIsBack(const std::string& ANow) {
    std::string now = ANow;
    while (now.size() > 1 && now.back() == '/') now.pop_back();
    struct stat info {};
    if (::lstat(now.c_str(), &info) == 0 || errno != ENOENT) return false;
    const std::size_t slash = now.rfind('/');
    if (slash == std::string::npos) return false;
    const std::string folder = slash == 0 ? std::string("/") : now.substr(0, slash);
    return ::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

namespace {
// How many notes of unsaved renames the last walk left for later (their folders away).
std::atomic<int> gUnsavedLeft{0};
}  // namespace

bool LeftUnsavedRenamesWait() {
    return gUnsavedLeft.load() > 0;
}

int MoveBackLeftUnsavedRenames(const TUnsavedMoveBack& AMoveBack) {
    const std::string folder = IndexFolder();
    if (folder.empty()) return 0;
    struct TLeft {
        std::string note, stored, now;
        int fd = -1;
    };
    std::vector<TLeft> left;
    for (const std::string& name : SortedDirectoryEntries(folder)) {
        if (!IsNoteName(name)) continue;
        TLeft note{folder + name, std::string(), std::string(), -1};
        note.fd = ::open(note.note.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
        if (note.fd < 0) continue;
        // A note whose lock is held is a live run's, on its way; its lock is kept here while
        // this run moves the directory back.
        const std::optional<std::string> text =
            LockNote(note.fd) ? ReadSmallFile(note.note) : std::nullopt;
        TCopyMoveKind kind = TCopyMoveKind::cmMove;
        if (!text || !ReadNoteText(*text, note.stored, note.now, &kind) ||
            kind != TCopyMoveKind::cmUnsaved) {
            ::close(note.fd);
            continue;
        }
        left.push_back(std::move(note));
    }
    // The deepest place first: a folder renamed inside a renamed folder lies inside the other's
    // new place, and goes back to its stored place before the outer one merges into its own.
    const auto depth = [](const std::string& APath) {
        return std::count(APath.begin(), APath.end(), '/');
    };
    std::stable_sort(left.begin(), left.end(),
                     [&](const TLeft& A, const TLeft& B) { return depth(A.now) > depth(B.now); });
    int done = 0;
    for (bool moved = true; moved;) {
        moved = false;
        for (TLeft& note : left) {
            if (note.fd < 0) continue;
            try {
                AMoveBack(note.stored, note.now);
            } catch (...) {
                // What could not move stays where it lies; the note stays for the next start.
            }
            if (!UnsavedRenameIsBack(note.now)) continue;
            ::unlink(note.note.c_str());
            ::close(note.fd);
            note.fd = -1;
            ++done;
            moved = true;
        }
    }
    int waiting = 0;
    for (TLeft& note : left)
        if (note.fd >= 0) {
            ::close(note.fd);
            ++waiting;
        }
    gUnsavedLeft.store(waiting);
    return done;
}

namespace {

constexpr const char* kGiveUpHeader = "quorvane give up 1";
// Another extension than a move's: a run that reads only moves leaves these notes alone.
constexpr const char* kGiveUpExtension = ".giveup";

// A give-up note's text: its header, then the record's folder and each place, every one as its
// byte size, a line break and its bytes (a path may hold a line break).
std::string GiveUpText(const std::string& AFolder, const std::vector<std::string>& APlaces) {
    std::string text = std::string(kGiveUpHeader) + "\n";
    text += std::to_string(AFolder.size()) + "\n" + AFolder;
    for (const std::string& place : APlaces) text += std::to_string(place.size()) + "\n" + place;
    return text;
}

bool ReadGiveUpText(const std::string& AText, std::string& AFolder,
                    std::vector<std::string>& APlaces) {
    const std::size_t first = AText.find('\n');
    if (first == std::string::npos || AText.compare(0, first, kGiveUpHeader) != 0) return false;
    std::vector<std::string> paths;
    for (std::size_t at = first + 1; at < AText.size();) {
        const std::size_t end = AText.find('\n', at);
        if (end == std::string::npos) return false;
        const std::string size = AText.substr(at, end - at);
        if (size.empty() || size.size() > 9 ||
            size.find_first_not_of("0123456789") != std::string::npos)
            return false;
        const std::size_t length = static_cast<std::size_t>(std::stoul(size));
        if (end + 1 + length > AText.size()) return false;
        paths.push_back(AText.substr(end + 1, length));
        at = end + 1 + length;
    }
    if (paths.empty() || paths.front().empty()) return false;
    AFolder = paths.front();
    APlaces.assign(paths.begin() + 1, paths.end());
    return true;
}

bool IsGiveUpName(const std::string& AName) {
    const std::size_t extension = std::strlen(kGiveUpExtension);
    return AName.size() > extension &&
           AName.compare(AName.size() - extension, std::string::npos, kGiveUpExtension) == 0;
}

}  // namespace

TLocalGiveUp::TLocalGiveUp(const std::string& AFolder, const std::vector<std::string>& APlaces) {
    const std::string folder = IndexFolder();
    if (folder.empty() || AFolder.empty()) return;
    // Each place (its path, a NUL and the stored version the working version lists there) is
    // noted with what lies there now, after another NUL: the next start gives up only what still
    // is that (StillGivenUp), and sets aside an edit the user made after a kill.
    std::vector<std::string> places;
    places.reserve(APlaces.size());
    for (const std::string& entry : APlaces) {
        const std::size_t nul = entry.find('\0');
        places.push_back(nul == std::string::npos || entry.find('\0', nul + 1) != std::string::npos
                             ? entry
                             : entry + '\0' + GivenUpMark(entry.substr(0, nul)));
    }
    // Written whole before the server is asked: a note cut short reads as none, and a kill before
    // the write ended also came before the request.
    fNote.Write(folder, kGiveUpExtension, GiveUpText(AFolder, places));
    fPlaces = std::move(places);
}

int FinishLocalGiveUps(const TLeftGiveUp& AGiveUp) {
    const std::string index = IndexFolder();
    if (index.empty()) return 0;
    int finished = 0;
    for (const std::string& name : SortedDirectoryEntries(index)) {
        if (!IsGiveUpName(name)) continue;
        const std::string note = index + name;
        const int fd = ::open(note.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) continue;
        // A note whose lock is held is a live run's, on its way; its lock is kept here while
        // this run gives the copies up.
        if (!LockNote(fd)) {
            ::close(fd);
            continue;
        }
        const std::optional<std::string> text = ReadSmallFile(note, kLargestPlacesNote);
        std::string folder;
        std::vector<std::string> places;
        bool done = true;  // a note no run can read (cut short by a kill) stands for nothing
        if (text && ReadGiveUpText(*text, folder, places)) {
            struct stat info {};
            if (::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
                try {
                    AGiveUp(folder, places);
                    ++finished;
                } catch (...) {
                    done = false;
                }
            } else {
                // A folder away proves nothing: the copies may come back with it. One whose
                // folder above is there went (deleted by hand), and its copies with it.
                const std::size_t slash = folder.rfind('/');
                const std::string above =
                    slash == std::string::npos ? std::string() : folder.substr(0, slash);
                done =
                    !above.empty() && ::lstat(above.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
            }
        }
        if (done) ::unlink(note.c_str());
        ::close(fd);
    }
    return finished;
}

bool MarkLocalCopyGivenUp(const std::string& APath, TGivenUpMark AMark) {
    const std::string folder = IndexFolder();
    if (folder.empty()) return false;
    TIndexLock lock(folder);
    std::optional<TCopyRecord> record = ReadRecord(APath);
    if (!record) {
        // Without a record the copy cannot be told, which a save refuses already; one is made
        // so that the refusal says why.
        const std::optional<TCopyStat> info = StatOfCopy(APath);
        if (!info) return false;
        record.emplace();
        record->path = APath;
        record->content.size = -1;  // no content of any copy: it reads as edited
        TakeStat(*record, *info);
    }
    if (record->givenUp == AMark) return true;
    record->givenUp = AMark;
    record->proven = false;
    return WriteRecord(*record);
}

TGivenUpMark LocalCopyGivenUp(const std::string& APath) {
    const std::optional<TCopyRecord> record = ReadRecord(APath);
    return record ? record->givenUp : TGivenUpMark::gmNone;
}

bool ForgetLocalCopy(const std::string& APath) {
    const std::string file = RecordFileOf(APath);
    if (file.empty()) return true;
    // Under the lock: a proof made from the record before it went must not bring it back.
    TIndexLock lock(IndexFolder());
    LocalStep("unlink");
    if (::unlink(file.c_str()) == 0 || errno == ENOENT) return true;
    // A record of another path under the same name is no record of this one.
    return !ReadRecord(APath);
}

namespace {

bool IsRecordName(const char* AName) {
    if (std::strlen(AName) != 64) return false;
    for (const char* c = AName; *c; ++c)
        if (!((*c >= '0' && *c <= '9') || (*c >= 'A' && *c <= 'F') || (*c >= 'a' && *c <= 'f')))
            return false;
    return true;
}

// The copy's path a record's text names; none for a text of no form this program reads.
std::optional<std::string> PathOfRecordText(const std::string& AText) {
    const std::size_t first = AText.find('\n');
    if (first == std::string::npos) return std::nullopt;
    const std::string header = AText.substr(0, first);
    int lines = 0;
    if (header == kHeader)
        lines = 5;
    else if (header == kHeaderWithoutVersion)
        lines = 3;
    else
        return std::nullopt;
    std::size_t at = 0;
    for (int line = 0; line < lines; ++line) {
        at = AText.find('\n', at);
        if (at == std::string::npos) return std::nullopt;
        ++at;
    }
    return AText.substr(at);
}

// Whether nothing is at the copy's path while its folder is there. A missing folder (a cache
// folder unmounted, renamed or not there yet, a network folder not mounted) says nothing of the
// copy, which may come back with it; but where a folder above it that lies inside the cache root
// is there, or the cache root holding something (the record's folder, or a class folder, deleted
// by hand inside a cache that is mounted), the copy went with the folder that held it.
bool CopyIsGone(const std::string& APath, const std::string& ACacheRoot) {
    struct stat info {};
    if (::lstat(APath.c_str(), &info) == 0 || errno != ENOENT) return false;
    std::string folder = APath;
    for (bool parent = true;; parent = false) {
        const std::size_t slash = folder.rfind('/');
        if (slash == std::string::npos) return false;
        folder = slash == 0 ? std::string("/") : folder.substr(0, slash);
        const bool inside = !parent && !ACacheRoot.empty() && folder.size() > ACacheRoot.size() &&
                            folder.compare(0, ACacheRoot.size(), ACacheRoot) == 0;
        // The cache root itself proves it is mounted only while it holds something (an
        // unmounted cache leaves an empty folder behind).
        const bool root = !parent && !ACacheRoot.empty() &&
                          folder.size() + 1 == ACacheRoot.size() &&
                          ACacheRoot.compare(0, folder.size(), folder) == 0;
        if (!parent && !inside && !root) return false;
        if (::lstat(folder.c_str(), &info) == 0) {
            if (!S_ISDIR(info.st_mode)) return false;
            bool opened = false;
            return !root || (!SortedDirectoryEntries(folder, &opened).empty() && opened);
        }
        if (errno != ENOENT || root) return false;
    }
}

bool LiesBelowAny(const std::string& APath, const std::vector<std::string>& AFolders) {
    return std::any_of(AFolders.begin(), AFolders.end(),
                       [&](const std::string& AFolder) { return LiesBelow(APath, AFolder); });
}

// The folder a note of places names (its second line); none for a note of no form this program
// reads (a later program's, which is kept for it).
std::optional<std::string> FolderOfPlacesNote(const std::string& AText) {
    const std::size_t first = AText.find('\n');
    if (first == std::string::npos || AText.compare(0, first, kPlacesHeader) != 0)
        return std::nullopt;
    const std::size_t second = AText.find('\n', first + 1);
    std::string folder = AText.substr(
        first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
    if (folder.empty() || folder[0] != '/') return std::nullopt;
    return folder;
}

// Forgets the notes of places (NoteLocalPlaces) whose record folder is gone, by the rule that
// takes the records of copies: the folder is not there while a folder above it inside the cache
// root is (or the root holds something). A folder away with its cache (unmounted, renamed) keeps
// its note, as does the old place of a live run's move and a note another run rewrote meanwhile.
// Each folder a record's caption or a deleted document ever named would otherwise leave its note
// behind for good. A note only names places; nothing of the user's goes with it.
void PruneLocalPlaces(const std::string& AFolder, const std::string& ACacheRoot,
                      const std::vector<std::string>& AMoving) {
    const std::string places = AFolder + "places/";
    for (const std::string& name : SortedDirectoryEntries(places)) {
        if (!IsRecordName(name.c_str())) continue;
        const std::string file = places + name;
        const std::optional<std::string> text = ReadSmallFile(file, kLargestPlacesNote);
        if (!text) continue;
        const std::optional<std::string> folder = FolderOfPlacesNote(*text);
        if (!folder || !CopyIsGone(*folder, ACacheRoot)) continue;
        if (std::find(AMoving.begin(), AMoving.end(), *folder) != AMoving.end() ||
            LiesBelowAny(*folder, AMoving))
            continue;
        TIndexLock lock(AFolder);
        if (ReadSmallFile(file, kLargestPlacesNote) != text || !CopyIsGone(*folder, ACacheRoot))
            continue;
        ::unlink(file.c_str());
    }
}

}  // namespace

namespace {

// Forgets the notes of records' folders (WriteRecordFolderNote) whose folder is gone, by the rule
// that takes the records of copies; a folder away with its cache keeps its note.
void PruneRecordFolderNotes(const std::string& AFolder, const std::string& ACacheRoot) {
    const std::string notes = AFolder + "folders/";
    for (const std::string& name : SortedDirectoryEntries(notes)) {
        if (!IsRecordName(name.c_str())) continue;
        const std::string file = notes + name;
        const std::optional<std::string> text = ReadSmallFile(file);
        std::string parent, id, folder;
        if (!text || !ReadRecordFolderText(*text, parent, id, folder)) continue;
        while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
        if (!CopyIsGone(folder, ACacheRoot)) continue;
        TIndexLock lock(AFolder);
        if (ReadSmallFile(file) != text || !CopyIsGone(folder, ACacheRoot)) continue;
        ::unlink(file.c_str());
    }
}

constexpr const char* kMadeFolderHeader = "quorvane made folder 1";

std::string MadeFolderNoteOf(const std::string& AFolder) {
    const std::string index = IndexFolder();
    if (index.empty() || AFolder.empty()) return std::string();
    return index + "made/" + StringToUtf8(GetHashString(AFolder));
}

std::string WithoutFinalSlash(std::string APath) {
    while (APath.size() > 1 && APath.back() == '/') APath.pop_back();
    return APath;
}

// What tells the folder at APath from any other made there: its device, inode, birth time and
// generation (-1 for what the file system does not keep); "" when it is no folder, or when the
// file system keeps neither birth time nor generation: device and inode come back to a folder
// made anew at a reused inode, so nothing proves the folder the one made, and no note is taken.
std::string FolderIdentity(const std::string& APath) {
    struct stat info {};
    if (::lstat(APath.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return std::string();
    const TEntryIdentity identity = IdentityOf(APath);
    if (!identity.Told()) return std::string();
    return std::to_string(static_cast<long long>(info.st_dev)) + " " +
           std::to_string(static_cast<long long>(info.st_ino)) + " " +
           std::to_string(identity.birthSec) + " " + std::to_string(identity.birthNsec) + " " +
           std::to_string(identity.generation);
}

// The identity a note of a made folder names, and the folder; false for no note of this form.
bool ReadMadeFolderText(const std::string& AText, std::string& AIdentity, std::string& AFolder) {
    const std::size_t first = AText.find('\n');
    if (first == std::string::npos || AText.compare(0, first, kMadeFolderHeader) != 0) return false;
    const std::size_t second = AText.find('\n', first + 1);
    if (second == std::string::npos) return false;
    AIdentity = AText.substr(first + 1, second - first - 1);
    AFolder = AText.substr(second + 1);
    return !AIdentity.empty() && !AFolder.empty();
}

// Notes of made folders whose folder is no longer the one made (removed, or made anew by someone
// else) go: a note pruned wrongly only keeps an empty folder.
void PruneMadeFolderNotes(const std::string& AFolder) {
    const std::string notes = AFolder + "made/";
    for (const std::string& name : SortedDirectoryEntries(notes)) {
        if (!IsRecordName(name.c_str())) continue;
        const std::string file = notes + name;
        const std::optional<std::string> text = ReadSmallFile(file);
        std::string identity, folder;
        if (!text || !ReadMadeFolderText(*text, identity, folder)) continue;
        if (FolderIdentity(folder) == identity) continue;
        TIndexLock lock(AFolder);
        if (ReadSmallFile(file) != text) continue;
        ::unlink(file.c_str());
    }
}

void FollowMadeFolderNote(const std::string& AFrom, const std::string& ATo) {
    const std::string from = MadeFolderNoteOf(WithoutFinalSlash(AFrom));
    if (from.empty()) return;
    const std::optional<std::string> text = ReadSmallFile(from);
    std::string identity, named;
    if (!text || !ReadMadeFolderText(*text, identity, named) || named != WithoutFinalSlash(AFrom))
        return;
    // Only the very folder that was made (a rename keeps its device, inode and birth).
    const std::string to = WithoutFinalSlash(ATo);
    if (FolderIdentity(to) != identity) return;
    if (WriteWhole(MadeFolderNoteOf(to),
                   std::string(kMadeFolderHeader) + "\n" + identity + "\n" + to))
        ::unlink(from.c_str());
}

}  // namespace

bool NoteMadeFolder(const std::string& AFolder) {
    const std::string folder = WithoutFinalSlash(AFolder);
    const std::string note = MadeFolderNoteOf(folder);
    const std::string identity = FolderIdentity(folder);
    if (note.empty() || identity.empty()) return false;
    return WriteWhole(note, std::string(kMadeFolderHeader) + "\n" + identity + "\n" + folder);
}

bool ProgramMadeFolder(const std::string& AFolder) {
    const std::string folder = WithoutFinalSlash(AFolder);
    const std::string note = MadeFolderNoteOf(folder);
    if (note.empty()) return false;
    const std::optional<std::string> text = ReadSmallFile(note);
    std::string identity, named;
    if (!text || !ReadMadeFolderText(*text, identity, named) || named != folder) return false;
    const std::string now = FolderIdentity(folder);
    return !now.empty() && identity == now;
}

void ForgetMadeFolder(const std::string& AFolder) {
    const std::string note = MadeFolderNoteOf(WithoutFinalSlash(AFolder));
    if (!note.empty()) ::unlink(note.c_str());
}

int PruneLocalCopyRecords() {
    const std::string folder = IndexFolder();
    if (folder.empty()) return 0;
    // A move a killed run left half done is finished first: its records follow their entries.
    FinishLocalCopyMoves();
    const std::vector<std::string> moving = LiveMoveSources(folder);
    std::string root = StringToUtf8(Environment().CacheRootDir());
    if (!root.empty() && root.back() != '/') root += '/';
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return 0;
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(dir))
        if (IsRecordName(entry->d_name)) names.emplace_back(entry->d_name);
    ::closedir(dir);
    int pruned = 0;
    for (const std::string& name : names) {
        const std::string file = folder + name;
        const std::optional<std::string> text = ReadSmallFile(file);
        if (!text) continue;
        // A record of a form this program cannot read (a later program's) is kept for the
        // program that wrote it.
        const std::optional<std::string> path = PathOfRecordText(*text);
        if (!path || !CopyIsGone(*path, root) || LiesBelowAny(*path, moving)) continue;
        // Another run may have put a copy there and recorded it meanwhile (records are written
        // under the folder's lock): only the very record that was looked at goes.
        TIndexLock lock(folder);
        if (ReadSmallFile(file) != text) continue;
        if (::unlink(file.c_str()) == 0) ++pruned;
    }
    PruneLocalPlaces(folder, root, moving);
    PruneRecordFolderNotes(folder, root);
    PruneMadeFolderNotes(folder);
    return pruned;
}

}  // namespace qz
