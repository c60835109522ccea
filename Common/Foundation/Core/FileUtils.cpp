#include "Common/Foundation/Core/FileUtils.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/Format.h"
#include "Common/Foundation/Core/Stream.h"

namespace qz {

// ---------------------------------------------------------------------------------------------
// Folder removal

namespace {

String Reason(int error) {
    return Utf8ToString(std::strerror(error));
}

// Lets the owner write the entry, so that a folder's content can be removed and the file is not
// left behind as read-only; a failure shows up when the deletion itself fails.
void ClearReadOnly(const std::string& path, const struct stat& st) {
    if ((st.st_mode & S_IWUSR) == 0) ::chmod(path.c_str(), (st.st_mode & 07777) | S_IWUSR);
}

bool RemoveContent(const std::string& dir, const TForceRemDirectoriesCallback& callback) {
    struct stat self {};
    if (::lstat(dir.c_str(), &self) != 0 || !S_ISDIR(self.st_mode)) return false;
    ClearReadOnly(dir, self);

    std::unique_ptr<DIR, int (*)(DIR*)> handle(::opendir(dir.c_str()), &::closedir);
    if (!handle) return false;
    const std::string folder = dir.back() == '/' ? dir : dir + "/";
    const String folderText = Utf8ToString(folder);

    bool result = true;
    while (const dirent* entry = ::readdir(handle.get())) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        const std::string path = folder + name;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) {
            // Gone meanwhile is what we wanted; anything else leaves the entry in place.
            if (errno != ENOENT) result = false;
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            if (result) result = ForceRemDirectories(Utf8ToString(path), callback);
            continue;
        }
        TSearchRec rec;
        rec.Name = Utf8ToString(name);
        rec.SymLink = S_ISLNK(st.st_mode);
        rec.ReadOnly = (st.st_mode & S_IWUSR) == 0;
        rec.Size = static_cast<std::int64_t>(st.st_size);
        if (callback && !callback(folderText, rec)) {
            result = false;
            continue;
        }
        if (!rec.SymLink) ClearReadOnly(path, st);
        if (result) result = ::unlink(path.c_str()) == 0;
    }
    return result;
}

}  // namespace

bool ForceRemDirectories(const String& dir, const TForceRemDirectoriesCallback& callback) {
    QZ_ASSERT(!dir.empty(), u"Dir path is empty in ForceRemDirectories");
    std::string path = StringToUtf8(dir);
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    if (!RemoveContent(path, callback)) return false;
    return ::rmdir(path.c_str()) == 0;
}

bool ForceClearDirectories(const String& dir, const TForceRemDirectoriesCallback& callback) {
    QZ_ASSERT(!dir.empty(), u"Dir path is empty in ForceClearDirectories");
    return RemoveContent(StringToUtf8(dir), callback);
}

std::int64_t GetFileSize(const String& path) {
    struct stat st {};
    if (::stat(StringToUtf8(path).c_str(), &st) != 0) return -1;
    return static_cast<std::int64_t>(st.st_size);
}

// ---------------------------------------------------------------------------------------------
// Paths and URLs

String TPathHelper::SmartCombine(const String& path1, const String& path2) {
    if (path1.empty()) return path2;
    if (path2.empty()) return path1;
    if (path1.find(u'\0') != String::npos || path2.find(u'\0') != String::npos)
        throw EArgumentException(u"Invalid characters in path");
    String right = path2;
    for (char16_t& c : right)
        if (c == u'\\') c = u'/';
    if (right[0] == u'/') return right;
    const char16_t last = path1.back();
    if (last == u'/' || last == u':') return path1 + right;
    return path1 + u'/' + right;
}

namespace {

int HexDigit(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

bool StartsWithText(StringView text, StringView prefix) {
    return text.size() >= prefix.size() && SameText(text.substr(0, prefix.size()), prefix);
}

// Decodes the %XX escapes of a URL part; false when an escape is malformed.
bool PercentDecode(StringView part, String& out) {
    std::string bytes;
    for (std::size_t i = 0; i < part.size(); ++i) {
        if (part[i] != u'%') {
            bytes += StringToUtf8(part.substr(i, 1));
            continue;
        }
        const int hi = i + 1 < part.size() ? HexDigit(part[i + 1]) : -1;
        const int lo = i + 2 < part.size() ? HexDigit(part[i + 2]) : -1;
        if (hi < 0 || lo < 0) return false;
        bytes += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    out = Utf8ToString(bytes);
    return true;
}

}  // namespace

String SmartUrlToFilePath(const String& text) {
    static const char16_t* const kSchemes[] = {u"file:", u"http:", u"https:", u"ftp:", u"ftps:"};
    bool known = false;
    for (const char16_t* scheme : kSchemes) known = known || StartsWithText(text, scheme);
    if (!known || !StartsWithText(text, u"file:")) return text;

    StringView rest = StringView(text).substr(5);
    // Authority ("//host"), then the path up to a query or fragment.
    if (rest.substr(0, 2) == u"//") {
        const std::size_t end = rest.find_first_of(u"/?#", 2);
        rest = end == StringView::npos ? StringView() : rest.substr(end);
    }
    rest = rest.substr(0, rest.find_first_of(u"?#"));
    if (rest.empty()) return text;
    for (char16_t c : rest)
        if (c <= u' ' || c == u'\\') return text;  // not a URI
    String path;
    if (!PercentDecode(rest, path) || path.find(u'\0') != String::npos) return text;
    return path;
}

// ---------------------------------------------------------------------------------------------
// Text files

namespace {

// An open, exclusively locked file descriptor, closed with the object.
class TLockedFile {
  public:
    explicit TLockedFile(int fd) : fd_(fd) {}
    ~TLockedFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    TLockedFile(const TLockedFile&) = delete;
    TLockedFile& operator=(const TLockedFile&) = delete;
    int fd() const { return fd_; }

  private:
    int fd_;
};

enum class TOpenKind { Append, AppendCreate, Create };

// Opens and locks the file, or raises the failure as the stream classes word it (its system
// error number left in `error`).
std::unique_ptr<TLockedFile> OpenLocked(const String& fileName, TOpenKind kind, int& error) {
    const std::string path = StringToUtf8(fileName);
    const int flags = kind == TOpenKind::Append ? O_RDWR : (O_RDWR | O_CREAT);
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
    const bool creating = kind != TOpenKind::Append;
    const auto fail = [&](int code) {
        error = code;
        const String reason = code == EWOULDBLOCK
                                  ? String(u"The file is being written by another process.")
                                  : Reason(code);
        if (creating)
            throw EFCreateError(Format("Cannot create file \"%s\". %s", {fileName, reason}));
        throw EFOpenError(Format("Cannot open file \"%s\". %s", {fileName, reason}));
    };
    if (fd < 0) fail(errno);
    auto file = std::make_unique<TLockedFile>(fd);
    // Other writers are shut out while this one writes: a writer that holds the lock makes the
    // open fail (and retry) just as a file opened without sharing would.
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        fail(errno);
    }
    if (kind == TOpenKind::Create && ::ftruncate(fd, 0) != 0) fail(errno);
    return file;
}

// Whether an open failure may pass once another writer lets go: a held lock, a file made
// read-only for the moment of another's write, a busy file or exhausted descriptors may; a name
// that does not lead to a file does not.
bool MayPass(int error) {
    switch (error) {
        case ENOENT:
        case ENOTDIR:
        case ENAMETOOLONG:
        case ELOOP:
        case EISDIR:
        case EROFS:
        case EINVAL:
            return false;
        default:
            return true;
    }
}

std::unique_ptr<TLockedFile> OpenWithRetry(const String& fileName, TOpenKind kind, bool retry,
                                           const TFileRetry& policy) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + policy.limit;
    for (;;) {
        int error = 0;
        try {
            return OpenLocked(fileName, kind, error);
        } catch (const EStreamError&) {
            if (!retry || Clock::now() >= deadline || !MayPass(error)) throw;
        }
        std::this_thread::sleep_for(policy.interval);
    }
}

void WriteAll(const TLockedFile& file, const String& fileName, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(file.fd(), bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw EWriteError(Format("Cannot write file \"%s\". %s", {fileName, Reason(errno)}));
        }
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace

void TFileHelper::AppendAllTextEx(const String& fileName, StringView text, bool retry,
                                  const TFileRetry& policy) {
    // The mode is chosen once, as the file was found at the first attempt.
    struct stat st {};
    const bool exists = ::stat(StringToUtf8(fileName).c_str(), &st) == 0;
    auto file = OpenWithRetry(fileName, exists ? TOpenKind::Append : TOpenKind::AppendCreate, retry,
                              policy);
    if (::lseek(file->fd(), 0, SEEK_END) < 0)
        throw EWriteError(Format("Cannot write file \"%s\". %s", {fileName, Reason(errno)}));
    WriteAll(*file, fileName, StringToUtf8(text));
}

void TFileHelper::WriteAllTextEx(const String& fileName, StringView text, bool retry,
                                 const TFileRetry& policy) {
    auto file = OpenWithRetry(fileName, TOpenKind::Create, retry, policy);
    WriteAll(*file, fileName, StringToUtf8(text));
}

// ---------------------------------------------------------------------------------------------
// Files replaced whole

namespace {

// A replacement hands its bytes to the disk in steps of 8 MiB while it is written.
constexpr std::int64_t kWriteBehindStep = 8 * 1024 * 1024;

// A name in the target's folder that no other replacement uses: ".<tag>.part", the tag in 16
// hexadecimal digits. Its length (22 bytes) does not depend on the target's, so any name the
// folder takes can be written through it: a name of 255 bytes as well as a short one.
String TemporaryNameFor(const String& target, std::uint64_t tag) {
    const std::size_t slash = target.rfind(u'/');
    const String folder = slash == String::npos ? String() : target.substr(0, slash + 1);
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(tag));
    return folder + u"." + Utf8ToString(hex) + u".part";
}

// The tag's first 8 digits are the making process's id, as in the temporary folder's names
// (Runtime/TemporaryFiles.h), so that the cache's cleaner leaves a live run's file alone. The
// other 8 differ from call to call.
std::uint64_t NextTag() {
    static std::atomic<std::uint64_t> counter{0};
    const auto now =
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    const std::uint64_t pid = static_cast<std::uint64_t>(::getpid()) & 0xFFFFFFFFull;
    const std::uint64_t mixed = ((now * 0x9E3779B97F4A7C15ull) >> 32) ^ counter.fetch_add(1);
    return (pid << 32) | (mixed & 0xFFFFFFFFull);
}

// Whether a failing renameat2 flag or link(2) says that the file system lacks the call, not that
// the name is taken or the folder refused: FUSE file systems (sshfs) answer EINVAL or EPERM,
// others ENOSYS or EOPNOTSUPP. A real refusal (a folder the user may not write) comes back again
// from the plain rename that follows, with its own reason.
bool Unsupported(int error) {
    return error == EINVAL || error == ENOSYS || error == EPERM || error == EOPNOTSUPP;
}

// Renames `from` over the empty file this call creates exclusively at `to`, on a file system that
// has neither RENAME_NOREPLACE nor hard links: the exclusive create fails when the name is taken,
// and once it holds the name no other creator can take it. The placeholder is recorded as this
// process's while it stands (MadeFiles.h), so that a run killed before the rename leaves no empty
// file under the target's name for good; the clean-up removes it only while it is still empty.
// Just before the rename the name must still hold the placeholder, empty: what another process
// put there meanwhile (a rename over it) is kept and the call fails with EEXIST.
int RenameOverPlaceholder(int at, const std::string& from, const std::string& to,
                          const std::string& recordedTo) {
    const int fd =
        ::openat(at, to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    struct stat made {};
    const bool known = ::fstat(fd, &made) == 0;
    ::close(fd);
    TMadeRecord record;
    if (known) record.Record(recordedTo, made, std::string(), TMadeRecordKind::rkPlaceholder);
    const auto stillOurs = [&] {
        struct stat now {};
        return known && ::fstatat(at, to.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
               S_ISREG(now.st_mode) && now.st_dev == made.st_dev && now.st_ino == made.st_ino &&
               now.st_size == 0;
    };
    if (!stillOurs()) {
        errno = EEXIST;
        return -1;
    }
    if (::renameat(at, from.c_str(), at, to.c_str()) == 0) return 0;
    const int error = errno;
    if (stillOurs()) ::unlinkat(at, to.c_str(), 0);
    errno = error;
    return -1;
}

// Renames without ever replacing `to`; answers 0, or -1 with errno set. A file system without
// RENAME_NOREPLACE gets the same from a hard link, which fails when the name is taken; one
// without hard links either (sshfs and other FUSE mounts) from an exclusive create of the name
// that the rename then takes over (RenameOverPlaceholder). Both names are relative to the folder
// open as `at` (AT_FDCWD: paths); `recordedTo` is the target's path for the placeholder's record.
int RenameNoReplaceAt(int at, const std::string& from, const std::string& to,
                      const std::string& recordedTo) {
    if (::renameat2(at, from.c_str(), at, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (!Unsupported(errno)) return -1;
    if (::linkat(at, from.c_str(), at, to.c_str(), 0) == 0) {
        ::unlinkat(at, from.c_str(), 0);
        return 0;
    }
    if (!Unsupported(errno)) return -1;
    return RenameOverPlaceholder(at, from, to, recordedTo);
}

int RenameNoReplace(const std::string& from, const std::string& to) {
    return RenameNoReplaceAt(AT_FDCWD, from, to, to);
}

}  // namespace

unsigned NewFileMode() {
    // Linux tells the umask in /proc/self/status ("Umask:\t0022") since 4.7; umask(2) could only
    // be read by setting it, which races with every thread that creates a file meanwhile.
    unsigned mask = 022;
    if (FILE* status = std::fopen("/proc/self/status", "re")) {
        char line[256];
        while (std::fgets(line, sizeof line, status))
            if (std::sscanf(line, "Umask: %o", &mask) == 1) break;
        std::fclose(status);
    }
    return 0666u & ~mask;
}

TFileReplacement::TFileReplacement(const String& target, TFileDurability durability,
                                   bool privateUntilCommit)
    : fTarget(target), fDurability(durability), fPrivate(privateUntilCommit) {
    if (target.empty() || target.back() == u'/')
        throw EFCreateError(Format("Cannot create file \"%s\". %s", {target, Reason(EISDIR)}));
    fTargetAt = StringToUtf8(target);
    Begin();
}

TFileReplacement::TFileReplacement(int folder, const std::string& name, const String& shown,
                                   TFileDurability durability, bool privateUntilCommit)
    : fTarget(shown), fDurability(durability), fPrivate(privateUntilCommit) {
    if (name.empty() || name.find('/') != std::string::npos)
        throw EFCreateError(Format("Cannot create file \"%s\". %s", {shown, Reason(EISDIR)}));
    fFolder = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    if (fFolder < 0)
        throw EFCreateError(Format("Cannot create file \"%s\". %s", {shown, Reason(errno)}));
    fTargetAt = name;
    try {
        Begin();
    } catch (...) {
        ::close(fFolder);
        throw;
    }
}

void TFileReplacement::Begin() {
    // Created exclusively, so another writer's file of the same name is never taken over.
    int fd = -1;
    for (int attempt = 0;; ++attempt) {
        fTemporary = TemporaryNameFor(fTarget, NextTag());
        const std::string native = StringToUtf8(fTemporary);
        fTemporaryAt = fFolder == AT_FDCWD ? native : native.substr(native.rfind('/') + 1);
        fd = ::openat(fFolder, fTemporaryAt.c_str(),
                      O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, fPrivate ? 0600 : 0666);
        if (fd >= 0) {
            // Made here, exclusively: recorded as ours, so that what a killed run leaves can be
            // told from a file that merely has such a name.
            struct stat st {};
            if (::fstat(fd, &st) == 0) fRecord.Record(native, st);
            break;
        }
        if (errno != EEXIST || attempt >= 16)
            throw EFCreateError(Format("Cannot create file \"%s\". %s", {fTarget, Reason(errno)}));
    }
    fStream = std::make_unique<TFileStream>(fd, fTemporary);
    // Commit syncs the whole file: the disk may as well start while it is written. A scratch
    // file is deleted before the system would write it back, so the disk never sees it.
    if (fDurability == TFileDurability::fdDurable) fStream->SetWriteBehind(kWriteBehindStep);
}

TFileReplacement::~TFileReplacement() {
    if (fCommitted) {
        if (fFolder != AT_FDCWD) ::close(fFolder);
        return;
    }
    try {
        fStream.reset();  // its last buffered bytes may fail to go out: they are not wanted
    } catch (...) {
    }
    ::unlinkat(fFolder, fTemporaryAt.c_str(), 0);
    if (fFolder != AT_FDCWD) ::close(fFolder);
}

TFileStream& TFileReplacement::Stream() {
    return *fStream;
}

std::int64_t TFileReplacement::CopyFrom(TStream& source, std::int64_t blockSize) {
    source.Position(0);
    std::vector<char> block(static_cast<std::size_t>(blockSize));
    std::int64_t copied = 0;
    for (;;) {
        const std::int64_t got = source.Read(block.data(), blockSize);
        if (got <= 0) break;
        fStream->WriteBuffer(block.data(), got);
        copied += got;
    }
    return copied;
}

namespace {

std::atomic<TSyncCall> gSyncCall{nullptr};

}  // namespace

TSyncCall SetSyncCall(TSyncCall call) {
    return gSyncCall.exchange(call, std::memory_order_acq_rel);
}

bool SyncToDisk(int fd) {
    const TSyncCall sync = gSyncCall.load(std::memory_order_acquire);
    return (sync ? sync : ::fsync)(fd) == 0 || errno == EINVAL;
}

bool SyncFileSystemOf(const String& APath) {
    const int fd = ::open(StringToUtf8(APath).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    const TSyncCall sync = gSyncCall.load(std::memory_order_acquire);
    const bool synced = (sync ? sync : ::syncfs)(fd) == 0 || errno == EINVAL;
    ::close(fd);
    return synced;
}

namespace {

// The names of the attributes that hold a file's access control list and a folder's default one.
constexpr const char kAccessAclName[] = "system.posix_acl_access";
constexpr const char kDefaultAclName[] = "system.posix_acl_default";

// The stored form of an access control list (little-endian): a 4-byte version, then entries of
// a 2-byte tag, 2-byte rights and a 4-byte id.
constexpr std::size_t kAclHeaderSize = 4;
constexpr std::size_t kAclEntrySize = 2 + 2 + 4;
constexpr unsigned kAclUserObj = 0x01;
constexpr unsigned kAclGroupObj = 0x04;
constexpr unsigned kAclMask = 0x10;
constexpr unsigned kAclOther = 0x20;

// Gives the file made in private (0600) at `path` the rights a plain create with 0666 would have
// given it in its folder: without a default access control list there, 0666 less the umask;
// with one, that list as its own with the owner's, the mask's (the owning group's where there is
// no mask) and the others' rights cut to those of 0666, and no umask, as the system's create
// does. A chmod would not do: on a file with a list it sets the mask, which takes the write right
// from the named users the folder's list gives one. Answers 0 or the system's reason.
int GiveNewFileRights(int at, const std::string& name) {
    const int fd = ::openat(at, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno;
    // The folder's default list: of the folder open as `at`, or of the path's folder.
    int folder = at;
    if (at == AT_FDCWD) {
        const std::size_t slash = name.rfind('/');
        const std::string path =
            slash == std::string::npos ? std::string(".") : name.substr(0, slash == 0 ? 1 : slash);
        folder = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    std::string acl(4096, '\0');
    ssize_t n = folder < 0 ? -1 : ::fgetxattr(folder, kDefaultAclName, acl.data(), acl.size());
    if (n < 0 && errno == ERANGE) {
        n = ::fgetxattr(folder, kDefaultAclName, nullptr, 0);
        if (n > 0) {
            acl.resize(static_cast<std::size_t>(n));
            n = ::fgetxattr(folder, kDefaultAclName, acl.data(), acl.size());
        }
    }
    if (folder >= 0 && folder != at) ::close(folder);
    int error = 0;
    if (n < static_cast<ssize_t>(kAclHeaderSize + kAclEntrySize) ||
        (static_cast<std::size_t>(n) - kAclHeaderSize) % kAclEntrySize != 0) {
        // No default list (or none this program can read): the mode a create gives.
        if (::fchmod(fd, NewFileMode()) != 0) error = errno;
    } else {
        acl.resize(static_cast<std::size_t>(n));
        const auto at = [&](std::size_t i) { return static_cast<unsigned char>(acl[i]); };
        bool hasMask = false;
        for (std::size_t i = kAclHeaderSize; i < acl.size(); i += kAclEntrySize)
            hasMask = hasMask || (at(i) | at(i + 1) << 8) == kAclMask;
        for (std::size_t i = kAclHeaderSize; i < acl.size(); i += kAclEntrySize) {
            const unsigned tag = at(i) | at(i + 1) << 8;
            if (tag == kAclUserObj || tag == kAclOther || tag == kAclMask ||
                (tag == kAclGroupObj && !hasMask))
                acl[i + 2] = static_cast<char>(at(i + 2) & 06);
        }
        if (::fsetxattr(fd, kAccessAclName, acl.data(), acl.size(), 0) != 0) error = errno;
    }
    ::close(fd);
    return error;
}

}  // namespace

void TFileReplacement::Commit(const std::function<void(const String& temporary)>& prepare) {
    fStream->Flush();
    // A flush of the write-behind that failed may have taken its failure with it: the sync below
    // need not see it again.
    const bool flushed = fStream->FinishWriteBehind();
    // The bytes reach the disk before the name does, so a crash leaves the old file or the
    // whole new one. A sync that fails leaves the target as it was: the new bytes may never
    // reach the disk, and renaming them into place would report that as a success.
    if (fDurability == TFileDurability::fdDurable) {
        const int fd = ::openat(fFolder, fTemporaryAt.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) throw EWriteError("Stream write error");
        const bool synced = flushed && SyncToDisk(fd);
        ::close(fd);
        if (!synced) throw EWriteError("Stream write error");
    }
    fStream.reset();
    if (fPrivate)
        if (const int error = GiveNewFileRights(fFolder, fTemporaryAt))
            throw EWriteError(Format("Cannot write file \"%s\". %s", {fTarget, Reason(error)}));
    if (prepare) prepare(fTemporary);
    const std::string& from = fTemporaryAt;
    const std::string& to = fTargetAt;
    const std::string shownTo = StringToUtf8(fTarget);
    if ((fNoReplace ? RenameNoReplaceAt(fFolder, from, to, shownTo)
                    : ::renameat(fFolder, from.c_str(), fFolder, to.c_str())) != 0)
        throw EFCreateError(Format("Cannot create file \"%s\". %s", {fTarget, Reason(errno)}));
    fCommitted = true;
    fRecord.Forget();  // it is the target now, no longer ours
}

void TFileReplacement::CommitNew(const std::function<void(const String& temporary)>& prepare) {
    fNoReplace = true;
    Commit(prepare);
}

namespace {

// The name of the attribute that holds a file's access control list.
constexpr const char kAccessAcl[] = "system.posix_acl_access";

// The file has an access control list beyond its mode bits (a failing look-up counts as none:
// the file system then keeps none).
bool HasAccessAcl(int fd) {
    return ::fgetxattr(fd, kAccessAcl, nullptr, 0) >= 0;
}

}  // namespace

bool TFileReplacement::CommitByMoving(const String& source, const TRenameCall& rename) {
    if (fCommitted || !fStream) return false;
    const std::string from = StringToUtf8(source);
    const std::string to = StringToUtf8(fTarget);
    const int fd = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    // The file made here for the new content shows what a copy would be: its mode (the umask,
    // a default access control list of the folder) and its group (a set-group-ID folder's).
    struct stat made {};
    struct stat moved {};
    const int placeholder = ::open(StringToUtf8(fTemporary).c_str(), O_RDONLY | O_CLOEXEC);
    bool movable = placeholder >= 0 && ::fstat(placeholder, &made) == 0 &&
                   ::fstat(fd, &moved) == 0 && S_ISREG(moved.st_mode) &&
                   !HasAccessAcl(placeholder) && !HasAccessAcl(fd);
    if (placeholder >= 0) ::close(placeholder);
    if (movable && (moved.st_mode & 07777) != (made.st_mode & 07777))
        movable = ::fchmod(fd, made.st_mode & 07777) == 0;
    if (movable && moved.st_gid != made.st_gid)
        movable = ::fchown(fd, static_cast<uid_t>(-1), made.st_gid) == 0;
    // The bytes reach the disk before the name does, so a crash leaves the old file or the whole
    // new one; a sync that fails leaves the file to the copy, which writes every byte anew.
    if (movable && fDurability == TFileDurability::fdDurable) movable = SyncToDisk(fd);
    ::close(fd);
    if (!movable) return false;
    const int renamed =
        rename ? rename(from.c_str(), to.c_str()) : ::rename(from.c_str(), to.c_str());
    if (renamed != 0) return false;
    fCommitted = true;
    fStream.reset();  // nothing was written through it that is wanted
    ::unlink(StringToUtf8(fTemporary).c_str());
    return true;
}

// ---------------------------------------------------------------------------------------------
// Files put in place only when their content changed

namespace {

constexpr std::size_t kCompareBlock = 64 * 1024;

// Reads up to `size` bytes, retrying short reads; answers the count, -1 on an error.
ssize_t ReadFull(int fd, char* buffer, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, buffer + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

// The regular file at the path holds exactly `bytes` (nothing followed).
bool FileHolds(const std::string& path, std::string_view bytes) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::uint64_t>(st.st_size) != bytes.size())
        return false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    std::vector<char> block(kCompareBlock);
    std::size_t at = 0;
    bool same = true;
    for (;;) {
        const ssize_t n = ReadFull(fd, block.data(), block.size());
        if (n < 0) {
            same = false;
            break;
        }
        if (n == 0) break;
        const auto got = static_cast<std::size_t>(n);
        if (at + got > bytes.size() || std::memcmp(block.data(), bytes.data() + at, got) != 0) {
            same = false;
            break;
        }
        at += got;
    }
    ::close(fd);
    return same && at == bytes.size();
}

bool SameFiles(const std::string& left, const std::string& right) {
    const int a = ::open(left.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (a < 0) return false;
    const int b = ::open(right.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (b < 0) {
        ::close(a);
        return false;
    }
    std::vector<char> x(kCompareBlock), y(kCompareBlock);
    bool same = true;
    for (;;) {
        const ssize_t n = ReadFull(a, x.data(), x.size());
        const ssize_t m = ReadFull(b, y.data(), y.size());
        if (n < 0 || m < 0 || n != m ||
            std::memcmp(x.data(), y.data(), static_cast<std::size_t>(n)) != 0) {
            same = false;
            break;
        }
        if (n == 0) break;
    }
    ::close(a);
    ::close(b);
    return same;
}

bool SamePaths(const std::string& left, const std::string& right) {
    struct stat a {};
    struct stat b {};
    if (::lstat(left.c_str(), &a) != 0 || ::lstat(right.c_str(), &b) != 0) return false;
    if (S_ISREG(a.st_mode) && S_ISREG(b.st_mode))
        return a.st_size == b.st_size && SameFiles(left, right);
    if (!S_ISDIR(a.st_mode) || !S_ISDIR(b.st_mode)) return false;
    bool okA = false, okB = false;
    const std::vector<std::string> x = SortedDirectoryEntries(left, &okA);
    const std::vector<std::string> y = SortedDirectoryEntries(right, &okB);
    if (!okA || !okB || x != y) return false;
    for (const std::string& name : x)
        if (!SamePaths(left + "/" + name, right + "/" + name)) return false;
    return true;
}

// Removes what is at the path, a folder with everything in it; failures are left to the cache
// cleaner's later passes.
void RemoveAny(const String& path) {
    struct stat st {};
    const std::string native = StringToUtf8(path);
    if (::lstat(native.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode))
        ForceRemDirectories(path);
    else
        ::unlink(native.c_str());
}

}  // namespace

bool WriteFileIfChanged(const String& target, std::string_view bytes,
                        const std::function<void(const String& temporary)>& prepare) {
    if (FileHolds(StringToUtf8(target), bytes)) return false;
    TFileReplacement replacement(target);
    replacement.Stream().WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    replacement.Commit(prepare);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Files copied and moved whole

namespace {

// Copies go through a buffer of this size: 1 MiB.
constexpr std::size_t kCopyBlock = 1024 * 1024;

// A descriptor closed with the object.
class TDescriptor {
  public:
    explicit TDescriptor(int fd) : fd_(fd) {}
    ~TDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    TDescriptor(const TDescriptor&) = delete;
    TDescriptor& operator=(const TDescriptor&) = delete;
    int fd() const { return fd_; }
    // Closes now; answers 0, or -1 with errno set (a file system may report a full disk only
    // here).
    int Close() {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd);
    }

  private:
    int fd_;
};

// Writes all `count` bytes; false with errno set when they cannot all be written.
bool WriteFully(int fd, const char* bytes, std::size_t count) {
    while (count > 0) {
        const ssize_t n = ::write(fd, bytes, count);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) {
            errno = EIO;  // no progress and no reason: never loop on it
            return false;
        }
        bytes += n;
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

// What a copy made: the file that now holds the target's name.
struct TCopied {
    dev_t device = 0;
    ino_t inode = 0;
};

// CopyWholeFile with the verb of its messages ("copy", "move").
TCopied CopyWhole(const String& source, const String& target, const TFileCopyOptions& options,
                  const char* verb) {
    const auto failure = [&](int error) {
        return Format(std::string("Cannot ") + verb + " file \"%s\" to \"%s\". %s",
                      {source, target, Reason(error)});
    };
    // Non-blocking, so that a pipe at the source's name fails below instead of waiting.
    const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (options.followLinks ? 0 : O_NOFOLLOW);
    TDescriptor in(::open(StringToUtf8(source).c_str(), flags));
    if (in.fd() < 0) throw EFOpenError(failure(errno));
    struct stat from {};
    if (::fstat(in.fd(), &from) != 0) throw EFOpenError(failure(errno));
    if (!S_ISREG(from.st_mode)) throw EFOpenError(failure(S_ISDIR(from.st_mode) ? EISDIR : EINVAL));
    ::fcntl(in.fd(), F_SETFL, ::fcntl(in.fd(), F_GETFL) & ~O_NONBLOCK);
    // A target in the way is refused before a byte is copied; CommitNew refuses one that comes
    // meanwhile.
    struct stat existing {};
    if (!options.replace && ::lstat(StringToUtf8(target).c_str(), &existing) == 0)
        throw EFCreateError(failure(EEXIST));

    TFileReplacement replacement(target);
    // The bytes go through a descriptor of their own, so that a failing write keeps its reason;
    // the replacement's stream takes none of them.
    TDescriptor out(::open(StringToUtf8(replacement.TemporaryName()).c_str(),
                           O_WRONLY | O_CLOEXEC | O_NOFOLLOW));
    if (out.fd() < 0) throw EFCreateError(failure(errno));
    std::vector<char> block(kCopyBlock);
    for (;;) {
        const ssize_t n = ::read(in.fd(), block.data(), block.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw EReadError(failure(errno));
        if (n == 0) break;
        if (!WriteFully(out.fd(), block.data(), static_cast<std::size_t>(n)))
            throw EWriteError(failure(errno));
    }
    if (options.keepMode && ::fchmod(out.fd(), from.st_mode & 07777) != 0)
        throw EWriteError(failure(errno));
    if (options.keepTimes) {
        const timespec times[2] = {from.st_atim, from.st_mtim};
        if (::futimens(out.fd(), times) != 0) throw EWriteError(failure(errno));
    }
    TCopied made;
    struct stat copy {};
    if (::fstat(out.fd(), &copy) == 0) {
        made.device = copy.st_dev;
        made.inode = copy.st_ino;
    }
    // The bytes reach the disk before the name does (the replacement syncs again, finding
    // nothing left to write); a sync or a close that fails is a copy that failed.
    if (!SyncToDisk(out.fd())) throw EWriteError(failure(errno));
    if (out.Close() != 0) throw EWriteError(failure(errno));
    if (options.replace)
        replacement.Commit();
    else
        replacement.CommitNew();
    return made;
}

// Whether the entry at the path is still the file a copy made.
bool StillTheCopy(const std::string& path, const TCopied& made) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == made.device &&
           st.st_ino == made.inode;
}

// Makes a folder's entries durable: what was renamed into it stays after a crash.
bool SyncFolder(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".")
                               : slash == 0               ? std::string("/")
                                                          : path.substr(0, slash);
    TDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return fd.fd() >= 0 && SyncToDisk(fd.fd());
}

}  // namespace

void CopyWholeFile(const String& source, const String& target, const TFileCopyOptions& options) {
    CopyWhole(source, target, options, "copy");
}

void MoveWholeFile(const String& source, const String& target) {
    const std::string from = StringToUtf8(source);
    const std::string to = StringToUtf8(target);
    const auto failure = [&](int error) {
        return Format("Cannot move file \"%s\" to \"%s\". %s", {source, target, Reason(error)});
    };
    if (RenameNoReplace(from, to) == 0) return;
    if (errno != EXDEV) throw EFCreateError(failure(errno));
    TFileCopyOptions options;
    options.keepTimes = true;
    const TCopied made = CopyWhole(source, target, options, "move");
    // The source goes only once the copy is sure to stay, and a source that cannot go takes the
    // copy back with it: the move either happened or it did not.
    int error = SyncFolder(to) ? 0 : errno;
    if (error == 0 && ::unlink(from.c_str()) != 0) error = errno;
    if (error == 0) return;
    if (StillTheCopy(to, made)) ::unlink(to.c_str());
    throw EFCreateError(failure(error));
}

std::vector<std::string> SortedDirectoryEntries(const std::string& folder, bool* opened) {
    std::vector<std::string> names;
    DIR* d = ::opendir(folder.c_str());
    if (opened) *opened = d != nullptr;
    if (!d) return names;
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

bool SameContent(const String& left, const String& right) {
    return SamePaths(StringToUtf8(left), StringToUtf8(right));
}

bool ReplaceIfChanged(const String& source, const String& target, const TReplaceCalls& calls) {
    const auto renamePaths = [&calls](const std::string& from, const std::string& to) {
        return calls.rename ? calls.rename(from.c_str(), to.c_str())
                            : ::rename(from.c_str(), to.c_str());
    };
    const std::string from = StringToUtf8(source);
    const std::string to = StringToUtf8(target);
    struct stat src {};
    struct stat old {};
    if (::lstat(from.c_str(), &src) != 0)
        throw EFCreateError(Format("Cannot create file \"%s\". %s", {target, Reason(errno)}));
    const bool exists = ::lstat(to.c_str(), &old) == 0;
    if (exists && SamePaths(from, to)) {
        RemoveAny(source);
        return false;
    }
    // A file replaces a file (or a link, or nothing) in one rename; a folder cannot be renamed
    // over anything but an empty folder, so it trades places with the old entry, which is then
    // removed from where the new one was.
    const bool swap = exists && (S_ISDIR(src.st_mode) || S_ISDIR(old.st_mode));
    if (!swap) {
        if (renamePaths(from, to) != 0)
            throw EFCreateError(Format("Cannot create file \"%s\". %s", {target, Reason(errno)}));
        return true;
    }
    const int exchanged =
        calls.exchange ? calls.exchange(from.c_str(), to.c_str())
                       : ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE);
    if (exchanged == 0) {
        RemoveAny(source);
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS)
        throw EFCreateError(Format("Cannot create file \"%s\". %s", {target, Reason(errno)}));
    // A file system without the exchange: the old entry steps aside under a name of its own
    // first, and comes back when the new one cannot take its place. Until the new one is in
    // place the old entry is recorded as set aside by this process, with the name it comes back
    // to: a run killed between the renames leaves the only copy of it there, and the clean-up
    // gives it back instead of deleting it (MadeFiles.h, Runtime/TemporaryFiles.h).
    const String aside = TemporaryNameFor(target, NextTag());
    const std::string asideNative = StringToUtf8(aside);
    TMadeRecord asideRecord;
    asideRecord.Record(asideNative, old, to);
    if (renamePaths(to, asideNative) != 0)
        throw EFCreateError(Format("Cannot create file \"%s\". %s", {target, Reason(errno)}));
    if (renamePaths(from, to) != 0) {
        const int error = errno;
        ::rename(asideNative.c_str(), to.c_str());
        throw EFCreateError(Format("Cannot create file \"%s\". %s", {target, Reason(error)}));
    }
    RemoveAny(aside);
    return true;
}

}  // namespace qz
