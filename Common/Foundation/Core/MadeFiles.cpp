#include "Common/Foundation/Core/MadeFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

namespace qz {

namespace {

// Records of this version ("2") are held under their maker's lock; those of version "1" were not.
constexpr const char kHeader[] = "quorvane made 2\n";
constexpr const char kHeaderUnlocked[] = "quorvane made 1\n";
constexpr const char kExtension[] = ".made";
constexpr std::size_t kPidDigits = 8;
constexpr std::size_t kTagDigits = 16;
// A record is a few hundred bytes; a longer file is none of ours.
constexpr std::size_t kMaxRecord = 64 * 1024;

std::mutex gFolderLock;
std::string gFolder;  // guarded by gFolderLock; with a trailing "/", or empty

std::string Folder() {
    std::lock_guard<std::mutex> lock(gFolderLock);
    return gFolder;
}

// Creates the folder and the folders above it that are missing, readable by the user alone.
bool MakeFolders(const std::string& folder) {
    for (std::size_t at = 1; at <= folder.size(); ++at) {
        if (at < folder.size() && folder[at] != '/') continue;
        const std::string part = folder.substr(0, at);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    return true;
}

std::uint64_t NextTag() {
    static std::atomic<std::uint64_t> counter{0};
    const auto now =
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    return (now * 0x9E3779B97F4A7C15ull) ^ (counter.fetch_add(1) * 0xBF58476D1CE4E5B9ull);
}

bool WriteAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return false;
        done += static_cast<std::size_t>(wrote);
    }
    return true;
}

// The path from the root: the clean-up runs in another process, from another folder.
std::string Absolute(const std::string& path) {
    if (path.empty() || path[0] == '/') return path;
    char* cwd = ::getcwd(nullptr, 0);
    if (!cwd) return std::string();
    std::string folder = cwd;
    std::free(cwd);
    if (folder.back() != '/') folder += '/';
    return folder + path;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

void SetMadeFilesFolder(const String& folder) {
    std::string native = StringToUtf8(folder);
    if (!native.empty() && native.back() != '/') native += '/';
    std::lock_guard<std::mutex> lock(gFolderLock);
    gFolder = native;
}

String MadeFilesFolder() {
    return Utf8ToString(Folder());
}

bool IsMadeRecordName(const std::string& name, long long& maker) {
    maker = -1;
    const std::string extension = kExtension;
    if (name.size() != kPidDigits + kTagDigits + extension.size() ||
        name.compare(kPidDigits + kTagDigits, extension.size(), extension) != 0)
        return false;
    long long pid = 0;
    for (std::size_t i = 0; i < kPidDigits + kTagDigits; ++i) {
        const int digit = HexDigit(name[i]);
        if (digit < 0) return false;
        if (i < kPidDigits) pid = pid * 16 + digit;
    }
    maker = pid;
    return true;
}

bool ReadMadeRecordFrom(int fd, const std::string& name, TMadeEntry& entry) {
    long long maker = -1;
    if (!IsMadeRecordName(name, maker)) return false;
    std::string bytes;
    char block[4096];
    for (off_t at = 0;;) {
        const ssize_t got = ::pread(fd, block, sizeof block, at);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        bytes.append(block, static_cast<std::size_t>(got));
        at += got;
        if (bytes.size() > kMaxRecord) break;
    }
    const std::string header = kHeader;
    const std::string unlocked = kHeaderUnlocked;
    const bool locked = bytes.compare(0, header.size(), header) == 0;
    if (bytes.size() > kMaxRecord || (!locked && bytes.compare(0, unlocked.size(), unlocked) != 0))
        return false;
    const std::size_t lineEnd = bytes.find('\n', header.size());
    if (lineEnd == std::string::npos) return false;
    const std::string line = bytes.substr(header.size(), lineEnd - header.size());
    long long pid = 0;
    unsigned long long device = 0, inode = 0;
    std::size_t pathSize = 0, restoreSize = 0;
    int kind = 0;
    int used = 0;
    if (locked) {
        if (std::sscanf(line.c_str(), "%lld %llu %llu %zu %zu %d%n", &pid, &device, &inode,
                        &pathSize, &restoreSize, &kind, &used) != 6)
            return false;
    } else if (std::sscanf(line.c_str(), "%lld %llu %llu %zu %zu%n", &pid, &device, &inode,
                           &pathSize, &restoreSize, &used) != 5) {
        return false;
    }
    if (static_cast<std::size_t>(used) != line.size()) return false;
    if (kind != static_cast<int>(TMadeRecordKind::rkEntry) &&
        kind != static_cast<int>(TMadeRecordKind::rkPlaceholder))
        return false;
    // The name and the content must agree on the maker.
    if (pid != maker || pid <= 0) return false;
    const std::size_t body = lineEnd + 1;
    if (pathSize == 0 || pathSize > kMaxRecord || restoreSize > kMaxRecord ||
        bytes.size() != body + pathSize + restoreSize)
        return false;
    entry.maker = pid;
    entry.device = static_cast<dev_t>(device);
    entry.inode = static_cast<ino_t>(inode);
    entry.path = bytes.substr(body, pathSize);
    entry.restoreTo = bytes.substr(body + pathSize, restoreSize);
    entry.kind = static_cast<TMadeRecordKind>(kind);
    entry.locked = locked;
    return entry.path.front() == '/' && (entry.restoreTo.empty() || entry.restoreTo[0] == '/');
}

bool ReadMadeRecord(int folderFd, const std::string& name, TMadeEntry& entry) {
    long long maker = -1;
    if (!IsMadeRecordName(name, maker)) return false;
    const int fd = ::openat(folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    const bool read = ReadMadeRecordFrom(fd, name, entry);
    ::close(fd);
    return read;
}

namespace {

// The whole file, for a lock of one's own.
struct flock WholeFile(short type) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    lock.l_pid = 0;  // must be 0 for open-file-description locks
    return lock;
}

}  // namespace

TRecordLock TakeRecordLock(int fd) {
    struct flock lock = WholeFile(F_WRLCK);
    while (::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EACCES ? TRecordLock::tlHeld : TRecordLock::tlUnknown;
    }
    return TRecordLock::tlTaken;
}

TMadeRecord::~TMadeRecord() {
    Forget();
}

bool TMadeRecord::Record(const std::string& relativePath, const struct stat& st,
                         const std::string& relativeRestoreTo, TMadeRecordKind kind) {
    Forget();
    const std::string folder = Folder();
    if (folder.empty() || relativePath.empty()) return false;
    const std::string path = Absolute(relativePath);
    const std::string restoreTo = Absolute(relativeRestoreTo);
    if (path.empty() || (!relativeRestoreTo.empty() && restoreTo.empty())) return false;
    const unsigned long long pid = static_cast<unsigned long long>(::getpid()) & 0xFFFFFFFFull;
    char line[160];
    std::snprintf(line, sizeof line, "%llu %llu %llu %zu %zu %d\n", pid,
                  static_cast<unsigned long long>(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino), path.size(), restoreTo.size(),
                  static_cast<int>(kind));
    const std::string bytes = std::string(kHeader) + line + path + restoreTo;
    for (int attempt = 0; attempt < 8; ++attempt) {
        char name[64];
        std::snprintf(name, sizeof name, "%08llX%016llX%s", pid,
                      static_cast<unsigned long long>(NextTag()), kExtension);
        const std::string file = folder + name;
        // Opened for writing, which the lock needs; a descriptor that an exec'd program does
        // not inherit, so that only this process (and a fork of it) keeps the record alive.
        const int flags = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
        int fd = ::open(file.c_str(), flags, 0600);
        if (fd < 0 && errno == ENOENT && MakeFolders(folder))
            fd = ::open(file.c_str(), flags, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return false;
        }
        // Locked before a byte is written: a clean-up that reads a whole record took the lock
        // after its maker did, so it finds the lock free only once the maker has died. One that
        // takes the lock of the empty file first holds it for a moment only; this waits.
        struct flock lock = WholeFile(F_WRLCK);
        int locked = -1;
        do {
            locked = ::fcntl(fd, F_OFD_SETLKW, &lock);
        } while (locked != 0 && errno == EINTR);
        const bool written = locked == 0 && WriteAll(fd, bytes);
        if (!written) {
            ::unlink(file.c_str());
            ::close(fd);
            return false;
        }
        fFile = file;
        fFd = fd;
        return true;
    }
    return false;
}

bool TMadeRecord::Record(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return false;
    return Record(path, st);
}

void TMadeRecord::Forget() {
    if (fFile.empty()) return;
    // The name goes before the lock: a clean-up that takes the lock then finds the record
    // unlinked, and leaves it.
    ::unlink(fFile.c_str());
    fFile.clear();
    if (fFd >= 0) ::close(fFd);
    fFd = -1;
}

std::vector<TMadeEntry> MadeEntries(const String& folder) {
    std::vector<TMadeEntry> entries;
    const std::string native = StringToUtf8(folder);
    if (native.empty()) return entries;
    const int fd = ::open(native.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return entries;
    DIR* d = ::fdopendir(fd);
    if (!d) {
        ::close(fd);
        return entries;
    }
    while (const dirent* e = ::readdir(d)) {
        TMadeEntry entry;
        if (ReadMadeRecord(::dirfd(d), e->d_name, entry)) entries.push_back(std::move(entry));
    }
    ::closedir(d);
    return entries;
}

bool IsMadeEntry(const std::vector<TMadeEntry>& entries, const std::string& name,
                 const struct stat& st) {
    for (const TMadeEntry& entry : entries) {
        if (entry.device != st.st_dev || entry.inode != st.st_ino) continue;
        const std::size_t slash = entry.path.rfind('/');
        if (entry.path.compare(slash + 1, std::string::npos, name) == 0) return true;
    }
    return false;
}

}  // namespace qz
