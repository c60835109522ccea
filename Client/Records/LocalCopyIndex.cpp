#include "Client/Records/LocalCopyIndex.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "Client/Records/LocalCopyTree.h"
#include "Common/Foundation/Crypto/Hash.h"
#include "Common/Foundation/Runtime/Environment.h"
#include "Common/Foundation/Runtime/TemporaryFiles.h"

namespace qz {

namespace {

constexpr const char* kHeader = "quorvane local copy 1";

std::mutex gFolderLock;
String gFolder;          // guarded by gFolderLock
TLocalCopyClock gClock;  // guarded by gFolderLock

// One record: what the program put at the path and the stat data it was last seen with.
struct TCopyRecord {
    std::string path;
    TContentHash content;
    bool proven = false;  // the stat data below were taken before a content that matched
    long long device = 0, inode = 0, size = 0;
    long long mtimeSec = 0, mtimeNsec = 0, ctimeSec = 0, ctimeNsec = 0;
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

// The stat data of a copy: a regular file's own, or the summary of a directory's tree
// (LocalCopyTree.h), whose size is its number of entries and whose times are the latest below it.
struct TCopyStat {
    bool folder = false;
    long long device = 0, inode = 0, size = 0;
    long long mtimeSec = 0, mtimeNsec = 0, ctimeSec = 0, ctimeNsec = 0;
    long long bytes = 0;  // of the content: the file's size, or the bytes of the tree's files
};

std::optional<TCopyStat> StatOfCopy(const std::string& APath) {
    struct stat info {};
    if (APath.empty() || ::lstat(APath.c_str(), &info) != 0) return std::nullopt;
    TCopyStat copy;
    if (S_ISREG(info.st_mode)) {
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
    copy.folder = true;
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
}

bool SameStat(const TCopyRecord& ARecord, const TCopyStat& AInfo) {
    return AInfo.device == ARecord.device && AInfo.inode == ARecord.inode &&
           AInfo.size == ARecord.size && AInfo.mtimeSec == ARecord.mtimeSec &&
           AInfo.mtimeNsec == ARecord.mtimeNsec && AInfo.ctimeSec == ARecord.ctimeSec &&
           AInfo.ctimeNsec == ARecord.ctimeNsec;
}

// Whether the change time lies within the granularity of now: a write after it may still leave
// the same stat data.
bool Racy(const TCopyStat& AInfo) {
    TLocalCopyClock clock;
    {
        std::lock_guard<std::mutex> guard(gFolderLock);
        clock = gClock;
    }
    long long at = 0;
    if (clock) {
        at = clock();
    } else {
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        at = static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
    }
    const long long changed = AInfo.ctimeSec * 1000000000LL + AInfo.ctimeNsec;
    return changed + kCopyTimeGranularityNs > at;
}

bool MakeFolders(const std::string& AFolder) {
    std::string path = AFolder;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    for (std::size_t at = 1;; ++at) {
        at = path.find('/', at);
        const std::string part = path.substr(0, at);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
        if (at == std::string::npos) return true;
    }
}

bool WriteRecord(const TCopyRecord& ARecord) {
    const std::string file = RecordFileOf(ARecord.path);
    if (file.empty()) return false;
    const std::string folder = file.substr(0, file.rfind('/'));
    char numbers[256];
    std::snprintf(numbers, sizeof numbers, "%d %lld %lld %lld %lld %lld %lld %lld %lld",
                  ARecord.proven ? 1 : 0, static_cast<long long>(ARecord.content.size),
                  ARecord.device, ARecord.inode, ARecord.size, ARecord.mtimeSec, ARecord.mtimeNsec,
                  ARecord.ctimeSec, ARecord.ctimeNsec);
    const std::string text =
        std::string(kHeader) + "\n" + ARecord.content.hash + "\n" + numbers + "\n" + ARecord.path;
    // Written whole beside its name and renamed over it: a reader sees the old record or the
    // new one, never a part.
    const std::string temporary = file + "." + StringToUtf8(NewTemporaryFileId()) + ".tmp";
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (attempt == 0 && errno == ENOENT && MakeFolders(folder)) continue;
            return false;
        }
        std::size_t done = 0;
        bool ok = true;
        while (done < text.size()) {
            const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                ok = false;
                break;
            }
            done += static_cast<std::size_t>(n);
        }
        ok = ::close(fd) == 0 && ok;
        if (ok && ::rename(temporary.c_str(), file.c_str()) == 0) return true;
        ::unlink(temporary.c_str());
        return false;
    }
    return false;
}

std::optional<TCopyRecord> ReadRecord(const std::string& APath) {
    const std::string file = RecordFileOf(APath);
    if (file.empty()) return std::nullopt;
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::nullopt;
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
        if (text.size() > 65536) break;
    }
    ::close(fd);
    const std::size_t first = text.find('\n');
    const std::size_t second = first == std::string::npos ? first : text.find('\n', first + 1);
    const std::size_t third = second == std::string::npos ? second : text.find('\n', second + 1);
    if (third == std::string::npos || text.compare(0, first, kHeader) != 0) return std::nullopt;
    TCopyRecord record;
    record.content.hash = text.substr(first + 1, second - first - 1);
    record.path = text.substr(third + 1);
    // Two paths of one hash are told apart by the path the record names.
    if (record.path != APath) return std::nullopt;
    int proven = 0;
    long long contentSize = 0;
    const std::string numbers = text.substr(second + 1, third - second - 1);
    if (std::sscanf(numbers.c_str(), "%d %lld %lld %lld %lld %lld %lld %lld %lld", &proven,
                    &contentSize, &record.device, &record.inode, &record.size, &record.mtimeSec,
                    &record.mtimeNsec, &record.ctimeSec, &record.ctimeNsec) != 9)
        return std::nullopt;
    record.proven = proven == 1;
    record.content.size = contentSize;
    return record;
}

std::optional<TContentHash> HashOpenFile(int AFd) {
    TSha256 sha;
    TContentHash answer;
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t n = ::read(AFd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        sha.Update(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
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

String LocalCopyIndexFolder() {
    {
        std::lock_guard<std::mutex> guard(gFolderLock);
        if (!gFolder.empty()) return gFolder;
    }
    const String data = Environment().ApplicationDataDir();
    return data.empty() ? String() : data + u"copies/";
}

std::optional<TContentHash> LocalContentHash(const std::string& APath) {
    struct stat before {};
    if (::lstat(APath.c_str(), &before) == 0 && S_ISDIR(before.st_mode)) {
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
    struct stat kind {};
    if (APath.empty() || ::lstat(APath.c_str(), &kind) != 0 ||
        !(S_ISREG(kind.st_mode) || S_ISDIR(kind.st_mode)))
        return TLocalCopyContent::lccNone;
    const std::optional<TCopyRecord> record = ReadRecord(APath);
    // A directory the program never recorded as one copy is a folder of copies, not a copy.
    if (!record)
        return S_ISDIR(kind.st_mode) ? TLocalCopyContent::lccNone : TLocalCopyContent::lccUnknown;
    const std::optional<TCopyStat> info = StatOfCopy(APath);
    if (!info) return TLocalCopyContent::lccUnknown;
    // Proven stat data still there, taken when no write could hide behind them: no write since.
    if (record->proven && SameStat(*record, *info)) return TLocalCopyContent::lccWritten;
    if (info->bytes != record->content.size) return TLocalCopyContent::lccEdited;
    // Stat data moved (a rename over the copy, a time set back, a mode changed) or cannot prove
    // anything yet: the content decides.
    const std::optional<TContentHash> now = LocalContentHash(APath);
    if (!now) return TLocalCopyContent::lccUnknown;
    if (now->hash != record->content.hash || now->size != record->content.size)
        return TLocalCopyContent::lccEdited;
    // The stat data were taken before the content was read, so a write after them moves them.
    // Once the change time lies beyond the granularity they prove the content next time.
    if (!Racy(*info) && !(record->proven && SameStat(*record, *info))) {
        TCopyRecord proven = *record;
        TakeStat(proven, *info);
        proven.proven = true;
        WriteRecord(proven);
    }
    return TLocalCopyContent::lccWritten;
}

bool LocalCopyMayBeEdited(const std::string& APath) {
    const TLocalCopyContent content = LocalCopyContent(APath);
    return content == TLocalCopyContent::lccEdited || content == TLocalCopyContent::lccUnknown;
}

void RecordLocalCopy(const std::string& APath, const TContentHash& AContent) {
    const std::optional<TCopyStat> info = StatOfCopy(APath);
    if (!info) {
        ForgetLocalCopy(APath);
        return;
    }
    TCopyRecord record;
    record.path = APath;
    record.content = AContent;
    // Not proven: a write between the program's and this stat would hide behind it.
    TakeStat(record, *info);
    record.proven = false;
    WriteRecord(record);
}

std::optional<TContentHash> RecordedLocalCopy(const std::string& APath) {
    const std::optional<TCopyRecord> record = ReadRecord(APath);
    if (!record) return std::nullopt;
    return record->content;
}

void ForgetLocalCopy(const std::string& APath) {
    const std::string file = RecordFileOf(APath);
    if (!file.empty()) ::unlink(file.c_str());
}

namespace {

// The whole text of a file (at most what a record may hold); none when it cannot be read.
std::optional<std::string> ReadSmallFile(const std::string& AFile) {
    const int fd = ::open(AFile.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::nullopt;
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
        if (text.size() > 65536) break;
    }
    ::close(fd);
    return text;
}

bool IsRecordName(const char* AName) {
    if (std::strlen(AName) != 64) return false;
    for (const char* c = AName; *c; ++c)
        if (!((*c >= '0' && *c <= '9') || (*c >= 'A' && *c <= 'F') || (*c >= 'a' && *c <= 'f')))
            return false;
    return true;
}

}  // namespace

int PruneLocalCopyRecords() {
    const std::string folder = IndexFolder();
    if (folder.empty()) return 0;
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
        // The path is the rest of the record after its third line.
        std::size_t at = 0;
        for (int line = 0; line < 3 && at != std::string::npos; ++line) {
            at = text->find('\n', at);
            if (at != std::string::npos) ++at;
        }
        bool gone = false;
        if (at == std::string::npos || text->compare(0, std::strlen(kHeader), kHeader) != 0) {
            gone = true;  // no record this program can read
        } else {
            struct stat info {};
            const std::string path = text->substr(at);
            gone = ::lstat(path.c_str(), &info) != 0 && errno == ENOENT;
        }
        if (!gone) continue;
        // Another run may have put a copy there and recorded it meanwhile: only the record that
        // was looked at goes.
        if (ReadSmallFile(file) != text) continue;
        if (::unlink(file.c_str()) == 0) ++pruned;
    }
    return pruned;
}

}  // namespace qz
