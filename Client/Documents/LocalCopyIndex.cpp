#include "Client/Documents/LocalCopyIndex.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <vector>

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

void TakeStat(TCopyRecord& ARecord, const struct stat& AInfo) {
    ARecord.device = static_cast<long long>(AInfo.st_dev);
    ARecord.inode = static_cast<long long>(AInfo.st_ino);
    ARecord.size = static_cast<long long>(AInfo.st_size);
    ARecord.mtimeSec = static_cast<long long>(AInfo.st_mtim.tv_sec);
    ARecord.mtimeNsec = static_cast<long long>(AInfo.st_mtim.tv_nsec);
    ARecord.ctimeSec = static_cast<long long>(AInfo.st_ctim.tv_sec);
    ARecord.ctimeNsec = static_cast<long long>(AInfo.st_ctim.tv_nsec);
}

bool SameStat(const TCopyRecord& ARecord, const struct stat& AInfo) {
    TCopyRecord now;
    TakeStat(now, AInfo);
    return now.device == ARecord.device && now.inode == ARecord.inode && now.size == ARecord.size &&
           now.mtimeSec == ARecord.mtimeSec && now.mtimeNsec == ARecord.mtimeNsec &&
           now.ctimeSec == ARecord.ctimeSec && now.ctimeNsec == ARecord.ctimeNsec;
}

// Whether the change time lies within the granularity of now: a write after it may still leave
// the same stat data.
bool Racy(const struct stat& AInfo) {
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
    const long long changed =
        static_cast<long long>(AInfo.st_ctim.tv_sec) * 1000000000LL + AInfo.st_ctim.tv_nsec;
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
    const int fd = ::open(APath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat info {};
    std::optional<TContentHash> answer;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) answer = HashOpenFile(fd);
    ::close(fd);
    return answer;
}

TLocalCopyContent LocalCopyContent(const std::string& APath) {
    struct stat info {};
    if (APath.empty() || ::lstat(APath.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return TLocalCopyContent::lccNone;
    const std::optional<TCopyRecord> record = ReadRecord(APath);
    if (!record) return TLocalCopyContent::lccUnknown;
    // Proven stat data still there, taken when no write could hide behind them: no write since.
    if (record->proven && SameStat(*record, info)) return TLocalCopyContent::lccWritten;
    if (static_cast<long long>(info.st_size) != record->content.size)
        return TLocalCopyContent::lccEdited;
    // Stat data moved (a rename over the copy, a time set back, a mode changed) or cannot prove
    // anything yet: the content decides.
    const std::optional<TContentHash> now = LocalContentHash(APath);
    if (!now) return TLocalCopyContent::lccUnknown;
    if (now->hash != record->content.hash || now->size != record->content.size)
        return TLocalCopyContent::lccEdited;
    // The stat data were taken before the content was read, so a write after them moves them.
    // Once the change time lies beyond the granularity they prove the content next time.
    if (!Racy(info) && !(record->proven && SameStat(*record, info))) {
        TCopyRecord proven = *record;
        TakeStat(proven, info);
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
    struct stat info {};
    if (APath.empty() || ::lstat(APath.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        ForgetLocalCopy(APath);
        return;
    }
    TCopyRecord record;
    record.path = APath;
    record.content = AContent;
    // Not proven: a write between the program's and this stat would hide behind it.
    TakeStat(record, info);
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

}  // namespace qz
