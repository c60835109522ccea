#include "Common/Foundation/Runtime/TemporaryFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "Common/Foundation/Core/Utils.h"

namespace qz {

namespace {

constexpr std::size_t kIdDigits = 32;
constexpr std::size_t kPidDigits = 8;
constexpr const char* kExtension = ".~tmp";
constexpr const char* kPartExtension = ".part";
constexpr std::size_t kPartTagDigits = 16;
// Sub-folders the clean-up descends into at most.
constexpr int kMaxDepth = 32;

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The largest process id there is anywhere (pid_t holds 31 bits).
constexpr long long kMaxPid = 0x7FFFFFFF;

// The number in 8 hexadecimal digits; -1 when they are not.
long long PidOf(const std::string& digits) {
    long long pid = 0;
    for (const char c : digits) {
        const int digit = HexDigit(c);
        if (digit < 0) return -1;
        pid = pid * 16 + digit;
    }
    return pid;
}

// The kind of file a name is, among those that carry their maker.
enum class TMadeKind { mkNone, mkTemporary, mkReplacement };

// The kind of `name` and the process id in it; mkNone (and -1) when the name is neither a
// temporary file's ("<32 hex>.~tmp") nor a replacement's under way (".<name>.<16 hex>.part",
// TFileReplacement), or its first digits name no process.
TMadeKind KindOf(const std::string& name, long long& maker) {
    maker = -1;
    const std::string extension = kExtension;
    if (name.size() == kIdDigits + extension.size() &&
        name.compare(kIdDigits, extension.size(), extension) == 0) {
        for (std::size_t i = kPidDigits; i < kIdDigits; ++i)
            if (HexDigit(name[i]) < 0) return TMadeKind::mkNone;
        maker = PidOf(name.substr(0, kPidDigits));
        if (maker <= 0 || maker > kMaxPid) {
            maker = -1;  // never made by a process: not ours to judge
            return TMadeKind::mkNone;
        }
        return TMadeKind::mkTemporary;
    }
    const std::string part = kPartExtension;
    // "." + at least one character of the target's name + "." + the tag + ".part".
    if (name.size() < 3 + kPartTagDigits + part.size() || name[0] != '.' ||
        name.compare(name.size() - part.size(), part.size(), part) != 0)
        return TMadeKind::mkNone;
    const std::size_t tag = name.size() - part.size() - kPartTagDigits;
    if (name[tag - 1] != '.') return TMadeKind::mkNone;
    for (std::size_t i = tag + kPidDigits; i < tag + kPartTagDigits; ++i)
        if (HexDigit(name[i]) < 0) return TMadeKind::mkNone;
    maker = PidOf(name.substr(tag, kPidDigits));
    if (maker <= 0) {
        maker = -1;
        return TMadeKind::mkNone;
    }
    // Above kMaxPid: a tag of an earlier version, which did not carry its maker; no process
    // can be running it (MakerLives).
    return TMadeKind::mkReplacement;
}

long long MakerOf(const std::string& name) {
    long long maker = -1;
    KindOf(name, maker);
    return maker;
}

// Whether the maker of a temporary file (a process id) is this process or alive.
bool MakerLives(long long maker, const TProcessAlive& alive) {
    if (maker > kMaxPid) return false;
    return maker == ::getpid() || alive(static_cast<pid_t>(maker));
}

}  // namespace

String NewTemporaryFileId() {
    char pid[kPidDigits + 1];
    std::snprintf(pid, sizeof pid, "%08llX",
                  static_cast<unsigned long long>(::getpid()) & 0xFFFFFFFFull);
    // A version-4 identifier's random digits; its fixed version digit (the 13th) lies within the
    // 8 digits replaced.
    return Utf8ToString(pid) + NewGuid().substr(kPidDigits);
}

String NewTemporaryFileName() {
    return NewTemporaryFileId() + Utf8ToString(kExtension);
}

bool TemporaryFileMakerLives(const std::string& name, const TProcessAlive& alive) {
    const long long maker = MakerOf(name);
    return maker >= 0 && MakerLives(maker, alive);
}

bool ProcessAlive(pid_t pid) {
    if (pid <= 0) return true;  // never a process of ours: left alone
    return ::kill(pid, 0) == 0 || errno != ESRCH;
}

namespace {

using Clock = std::chrono::system_clock;

Clock::time_point TimeOf(const timespec& t) {
    return Clock::time_point(std::chrono::duration_cast<Clock::duration>(
        std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec)));
}

// Removes the orphaned files of `dir` (with a trailing "/") and of its sub-folders, `depth`
// levels down at most; links are never followed.
// Walks by descriptors: each sub-folder is opened from the descriptor of the folder that listed
// it, and never through a link, so a folder swapped for a link between the listing and the
// opening (the cache is shared by every run of the user) leads nowhere outside the root. Takes
// `dirFd`; at most kMaxDepth + 1 folders are open at once.
int RemoveOrphanedIn(int dirFd, int depth, const TProcessAlive& alive, Clock::time_point oldest) {
    DIR* d = ::fdopendir(dirFd);
    if (!d) {
        ::close(dirFd);
        return 0;
    }
    const int fd = ::dirfd(d);
    int removed = 0;
    std::vector<std::string> folders;
    while (dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        if (e->d_type == DT_DIR || e->d_type == DT_UNKNOWN) {
            struct stat st {};
            if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
                folders.push_back(name);
                continue;
            }
        }
        long long maker = -1;
        const TMadeKind kind = KindOf(name, maker);
        if (kind == TMadeKind::mkNone || MakerLives(maker, alive)) continue;
        struct stat st {};
        if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            continue;
        // A replacement's file gets the time of its content (often long past) just before it
        // is renamed into place: only its status-change time tells when it was last written.
        Clock::time_point touched = TimeOf(st.st_mtim);
        if (kind == TMadeKind::mkReplacement) touched = std::max(touched, TimeOf(st.st_ctim));
        if (touched > oldest) continue;
        if (::unlinkat(fd, name.c_str(), 0) == 0) ++removed;
    }
    if (depth > 0) {
        for (const std::string& folder : folders) {
            const int child =
                ::openat(fd, folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child >= 0) removed += RemoveOrphanedIn(child, depth - 1, alive, oldest);
        }
    }
    ::closedir(d);
    return removed;
}

}  // namespace

int RemoveOrphanedTemporaryFiles(const String& folder, const TProcessAlive& alive,
                                 const TWallClock& now) {
    const Clock::time_point oldest = (now ? now() : Clock::now()) - kOrphanedTemporaryFileAge;
    const std::string dir = StringToUtf8(folder);
    if (dir.empty()) return 0;
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return 0;
    return RemoveOrphanedIn(fd, kMaxDepth, alive, oldest);
}

}  // namespace qz
