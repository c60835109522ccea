#include "Common/Foundation/Runtime/TemporaryFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "Common/Foundation/Core/MadeFiles.h"
#include "Common/Foundation/Core/Utils.h"

namespace qz {

namespace {

constexpr std::size_t kIdDigits = 32;
constexpr std::size_t kPidDigits = 8;
constexpr const char* kExtension = ".~tmp";
constexpr const char* kPartExtension = ".part";
constexpr std::size_t kPartTagDigits = 16;
// Folders below a work folder that its removal descends into at most.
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
    // "." + the tag + ".part"; an earlier version put the target's name and a dot between the
    // first dot and the tag.
    if (name.size() < 1 + kPartTagDigits + part.size() || name[0] != '.' ||
        name.compare(name.size() - part.size(), part.size(), part) != 0)
        return TMadeKind::mkNone;
    const std::size_t tag = name.size() - part.size() - kPartTagDigits;
    if (tag != 1 && (tag < 3 || name[tag - 1] != '.')) return TMadeKind::mkNone;
    for (std::size_t i = tag; i < tag + kPartTagDigits; ++i)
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

// Whether the maker of a temporary file (a process id) is this process or alive.
bool MakerLives(long long maker, const TProcessAlive& alive) {
    if (maker > kMaxPid) return false;
    return maker == ::getpid() || alive(static_cast<pid_t>(maker));
}

// ---- the run's own lock --------------------------------------------------------------------

constexpr std::size_t kRunTagDigits = 16;
constexpr const char* kRunExtension = ".run";

std::mutex gRunsLock;
std::string gRunsFolder;  // guarded by gRunsLock; with a trailing "/", or empty
pid_t gRunPid = 0;        // guarded by gRunsLock: the process that made gRunTag
std::string gRunTag;      // guarded by gRunsLock
int gRunFd = -1;          // guarded by gRunsLock: the run file, open and locked

std::string RunsFolderNative() {
    std::lock_guard<std::mutex> lock(gRunsLock);
    return gRunsFolder;
}

std::string RandomHex(std::size_t digits) {
    std::string hex;
    while (hex.size() < digits) hex += StringToUtf8(NewGuid());
    return hex.substr(0, digits);
}

// This run's tag (16 upper-case hexadecimal digits), made at the first call of a process together
// with its run file "<runs folder><pid, 8 hex digits><tag>.run", which the process holds under an
// open-file-description lock for its life: the kernel lets go of it when the process dies, in
// whatever process namespace it runs. Empty when no runs folder is set, or the file cannot be
// made or locked there. A fork makes a run of its own.
std::string RunTag() {
    std::lock_guard<std::mutex> lock(gRunsLock);
    const pid_t self = ::getpid();
    if (gRunPid == self) return gRunTag;
    // A fork's copy of its parent's run: the parent keeps its own descriptor, and its lock.
    if (gRunFd >= 0) ::close(gRunFd);
    gRunFd = -1;
    gRunTag.clear();
    gRunPid = self;
    if (gRunsFolder.empty()) return gRunTag;
    ::mkdir(gRunsFolder.c_str(), 0700);
    char pid[kPidDigits + 1];
    std::snprintf(pid, sizeof pid, "%08llX", static_cast<unsigned long long>(self) & 0xFFFFFFFFull);
    for (int attempt = 0; attempt < 8; ++attempt) {
        const std::string tag = RandomHex(kRunTagDigits);
        const std::string file = gRunsFolder + pid + tag + kRunExtension;
        const int fd =
            ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            // Another run that ended a moment ago removed the folder, empty then (EndRun).
            if (errno == ENOENT && ::mkdir(gRunsFolder.c_str(), 0700) == 0) continue;
            return gRunTag;
        }
        struct flock whole {};
        whole.l_type = F_WRLCK;
        whole.l_whence = SEEK_SET;
        int locked = -1;
        do {
            locked = ::fcntl(fd, F_OFD_SETLKW, &whole);
        } while (locked != 0 && errno == EINTR);
        // A clean-up that took the lock of the new, empty file first may have removed it: the
        // lock must be on the file that has the name.
        struct stat st {};
        if (locked != 0 || ::fstat(fd, &st) != 0 || st.st_nlink == 0) {
            ::close(fd);
            if (locked != 0) return gRunTag;
            continue;
        }
        gRunFd = fd;
        gRunTag = tag;
        return gRunTag;
    }
    return gRunTag;
}

// The folder the runs folder lies in (the temporary folder), with a trailing "/"; empty when
// the runs folder is the root or not set.
std::string ParentOf(std::string folder) {
    while (!folder.empty() && folder.back() == '/') folder.pop_back();
    const std::size_t slash = folder.rfind('/');
    if (slash == std::string::npos) return std::string();
    return folder.substr(0, slash + 1);
}

}  // namespace

void EndRun() {
    std::lock_guard<std::mutex> lock(gRunsLock);
    if (gRunsFolder.empty()) return;
    const pid_t self = ::getpid();
    if (gRunPid == self && gRunFd >= 0) {
        char pid[kPidDigits + 1];
        std::snprintf(pid, sizeof pid, "%08llX",
                      static_cast<unsigned long long>(self) & 0xFFFFFFFFull);
        const std::string prefix = pid + gRunTag;
        // A file of this run that is still there (one it could not delete) keeps the run file:
        // the clean-up tells by it that the maker is dead.
        bool left = false;
        if (DIR* dir = ::opendir(ParentOf(gRunsFolder).c_str())) {
            while (const dirent* e = ::readdir(dir))
                if (std::strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0) left = true;
            ::closedir(dir);
        } else {
            left = true;
        }
        if (!left) {
            // Unlinked before the lock goes: a clean-up that takes the lock then finds a file
            // without a name, which is no run's.
            ::unlink((gRunsFolder + prefix + kRunExtension).c_str());
            ::close(gRunFd);
            gRunFd = -1;
            gRunTag.clear();
        }
    }
    // Only when empty: another run's file keeps it (and a run that finds it gone makes it
    // again).
    ::rmdir(gRunsFolder.c_str());
}

namespace {

enum class TRunState { rsAlive, rsDead, rsUnknown };

// The state of the run whose run file is `name` in the runs folder (open as `runsFd`): alive while
// its lock is held, dead once it is free; unknown without such a file (an earlier version's
// file, or a run without a runs folder). When dead and `held` is given, the file stays open and
// locked there for the caller to close.
TRunState RunStateOf(int runsFd, const std::string& name, int* held = nullptr) {
    if (runsFd < 0) return TRunState::rsUnknown;
    const int fd = ::openat(runsFd, name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return TRunState::rsUnknown;
    const TRecordLock lock = TakeRecordLock(fd);
    struct stat st {};
    TRunState state = TRunState::rsUnknown;
    if (lock == TRecordLock::tlHeld)
        state = TRunState::rsAlive;
    else if (lock == TRecordLock::tlTaken && ::fstat(fd, &st) == 0 && st.st_nlink > 0)
        state = TRunState::rsDead;
    if (state == TRunState::rsDead && held) {
        *held = fd;
    } else {
        ::close(fd);
    }
    return state;
}

// The run file's name for a temporary file's name ("<pid 8><tag 16><8>.~tmp").
std::string RunFileOf(const std::string& temporaryName) {
    return temporaryName.substr(0, kPidDigits + kRunTagDigits) + kRunExtension;
}

// Whether the maker of the temporary file `name` (KindOf: mkTemporary, maker `maker`) lives:
// its run's lock tells where its run file is there; else its process id.
bool TemporaryMakerLives(int runsFd, const std::string& name, long long maker,
                         const TProcessAlive& alive) {
    switch (RunStateOf(runsFd, RunFileOf(name))) {
        case TRunState::rsAlive:
            return true;
        case TRunState::rsDead:
            return false;
        case TRunState::rsUnknown:
            break;
    }
    return MakerLives(maker, alive);
}

int OpenRunsFolder() {
    const std::string runs = RunsFolderNative();
    return runs.empty() ? -1 : ::open(runs.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

}  // namespace

void SetRunsFolder(const String& folder) {
    std::string native = StringToUtf8(folder);
    if (!native.empty() && native.back() != '/') native += '/';
    std::lock_guard<std::mutex> lock(gRunsLock);
    gRunsFolder = native;
}

String RunsFolder() {
    return Utf8ToString(RunsFolderNative());
}

String NewTemporaryFileId() {
    char pid[kPidDigits + 1];
    std::snprintf(pid, sizeof pid, "%08llX",
                  static_cast<unsigned long long>(::getpid()) & 0xFFFFFFFFull);
    // The run's tag, then random digits; without a run file, random digits throughout (a
    // version-4 identifier's, whose fixed version digit, the 13th, lies within the 8 replaced).
    const std::string tag = RunTag();
    if (tag.empty()) return Utf8ToString(pid) + NewGuid().substr(kPidDigits);
    return Utf8ToString(pid + tag + RandomHex(kIdDigits - kPidDigits - kRunTagDigits));
}

String NewTemporaryFileName() {
    return NewTemporaryFileId() + Utf8ToString(kExtension);
}

bool TemporaryFileMakerLives(const std::string& name, const TProcessAlive& alive) {
    long long maker = -1;
    const TMadeKind kind = KindOf(name, maker);
    if (kind == TMadeKind::mkNone) return false;
    if (kind != TMadeKind::mkTemporary) return MakerLives(maker, alive);
    const int runsFd = OpenRunsFolder();
    const bool lives = TemporaryMakerLives(runsFd, name, maker, alive);
    if (runsFd >= 0) ::close(runsFd);
    return lives;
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

// Removes the orphaned temporary files ("<32 hex>.~tmp") of the folder open as `dirFd`, its own
// entries only: the program makes them nowhere else, while its sub-folders hold copies of stored
// versions, named as their users named them. A replacement's name (".<name>.<tag>.part") is no
// proof either: those go by their records alone (RemoveOrphanedMadeFiles). Takes `dirFd`.
// The run files of the files that stay are added to `staying`.
int RemoveOrphanedIn(int dirFd, int runsFd, const TProcessAlive& alive, Clock::time_point oldest,
                     std::set<std::string>& staying) {
    DIR* d = ::fdopendir(dirFd);
    if (!d) {
        ::close(dirFd);
        return 0;
    }
    const int fd = ::dirfd(d);
    int removed = 0;
    while (dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        long long maker = -1;
        if (KindOf(name, maker) != TMadeKind::mkTemporary) continue;
        // The run whose files stay keeps its run file, whatever becomes of the run.
        const auto stays = [&] { staying.insert(RunFileOf(name)); };
        if (TemporaryMakerLives(runsFd, name, maker, alive)) {
            stays();
            continue;
        }
        struct stat st {};
        if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
            stays();
            continue;
        }
        if (TimeOf(st.st_mtim) > oldest || ::unlinkat(fd, name.c_str(), 0) != 0) {
            stays();
            continue;
        }
        ++removed;
    }
    ::closedir(d);
    return removed;
}

// Removes the run files of dead runs (their lock free) that no temporary file of theirs still
// needs (`staying`) and that were made at least `oldest` ago. The lock is held while the file is
// removed, so a run that is making it (created, not yet locked) finds it gone and makes another.
void RemoveDeadRunFiles(int runsFd, const std::set<std::string>& staying,
                        Clock::time_point oldest) {
    const int listFd = ::dup(runsFd);
    if (listFd < 0) return;
    DIR* d = ::fdopendir(listFd);
    if (!d) {
        ::close(listFd);
        return;
    }
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        const std::string extension = kRunExtension;
        if (name.size() == kPidDigits + kRunTagDigits + extension.size() &&
            name.compare(kPidDigits + kRunTagDigits, extension.size(), extension) == 0 &&
            !staying.count(name))
            names.push_back(name);
    }
    ::closedir(d);
    for (const std::string& name : names) {
        int held = -1;
        if (RunStateOf(runsFd, name, &held) != TRunState::rsDead) continue;
        struct stat st {};
        if (::fstat(held, &st) == 0 && TimeOf(st.st_mtim) <= oldest)
            ::unlinkat(runsFd, name.c_str(), 0);
        ::close(held);
    }
}

// Removes the entry `name` of the folder open as `dirFd`, and for a folder everything below it
// (made writable by its owner first: a copy is often read-only); links are removed, never
// followed. `depth` folders down at most. False when something stayed.
bool RemoveTreeAt(int dirFd, const std::string& name, int depth) {
    struct stat st {};
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
    if (!S_ISDIR(st.st_mode)) return ::unlinkat(dirFd, name.c_str(), 0) == 0 || errno == ENOENT;
    if (depth <= 0) return false;
    const int child =
        ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (child < 0) return false;
    ::fchmod(child, (st.st_mode & 07777) | S_IRWXU);
    DIR* d = ::fdopendir(child);
    if (!d) {
        ::close(child);
        return false;
    }
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(d)) {
        const std::string entry = e->d_name;
        if (entry != "." && entry != "..") names.push_back(entry);
    }
    bool all = true;
    for (const std::string& entry : names) all = RemoveTreeAt(::dirfd(d), entry, depth - 1) && all;
    ::closedir(d);
    return all && ::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) == 0;
}

// The folder and the name of a path ("/a/b/c" -> "/a/b/", "c").
bool SplitPath(const std::string& path, std::string& folder, std::string& name) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash + 1 >= path.size()) return false;
    folder = path.substr(0, slash + 1);
    name = path.substr(slash + 1);
    return name != "." && name != "..";
}

// When an entry was last touched: the later of its modification and status-change times (a
// replacement's file gets its content's time, often long past, before it is renamed into place;
// an entry set aside changes its status when it is renamed), for a folder also of its own
// entries (a download writes into its work folder).
Clock::time_point Touched(int dirFd, const std::string& name, const struct stat& st) {
    Clock::time_point touched = std::max(TimeOf(st.st_mtim), TimeOf(st.st_ctim));
    if (!S_ISDIR(st.st_mode)) return touched;
    const int child =
        ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (child < 0) return touched;
    DIR* d = ::fdopendir(child);
    if (!d) {
        ::close(child);
        return touched;
    }
    while (const dirent* e = ::readdir(d)) {
        struct stat inner {};
        if (::fstatat(::dirfd(d), e->d_name, &inner, AT_SYMLINK_NOFOLLOW) == 0)
            touched = std::max({touched, TimeOf(inner.st_mtim), TimeOf(inner.st_ctim)});
    }
    ::closedir(d);
    return touched;
}

// Acts on one record of a process that is not alive; answers whether the record is done with
// (the entry went, came back, or is no longer the one recorded). `removed` counts what went or
// came back.
bool SettleRecord(int ledgerFd, const std::string& recordName, const TMadeEntry& entry,
                  Clock::time_point oldest, int& removed) {
    struct stat record {};
    if (::fstatat(ledgerFd, recordName.c_str(), &record, AT_SYMLINK_NOFOLLOW) != 0) return false;
    const bool recordAged = TimeOf(record.st_mtim) <= oldest;
    std::string folder, name;
    if (!SplitPath(entry.path, folder, name)) return recordAged;
    const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) return recordAged;  // its folder went: so did the entry
    struct stat st {};
    const bool same = ::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                      st.st_dev == entry.device && st.st_ino == entry.inode &&
                      st.st_uid == ::geteuid();
    bool done = false;
    if (same && entry.kind == TMadeRecordKind::rkPlaceholder) {
        // An empty file that held a target's name for the moment of a rename: still empty, it
        // is nothing but the killed run's; written into since, it is someone's file now, and
        // stays.
        if (!S_ISREG(st.st_mode) || st.st_size != 0) {
            done = recordAged;
        } else if (Touched(dirFd, name, st) <= oldest && recordAged) {
            if (::unlinkat(dirFd, name.c_str(), 0) == 0) ++removed;
            done = true;
        }
    } else if (!same) {
        // Gone, or another entry has the name now (renamed into place, or made anew): nothing
        // there is ours. A record younger than the hour may belong to a live run that is about
        // to make its entry (one of another process namespace): it stays until then.
        done = recordAged;
    } else if (!entry.restoreTo.empty()) {
        // An old entry set aside by a replacement that was cut short. Where its name is empty
        // it comes back at once: it is the only copy. Where a new entry has taken the name the
        // replacement had done its work; the old one goes after the hour, as other leftovers.
        std::string backFolder, backName;
        struct stat there {};
        if (SplitPath(entry.restoreTo, backFolder, backName) && backFolder == folder &&
            ::fstatat(dirFd, backName.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0 &&
            errno == ENOENT) {
            // A file system without the flag (FUSE answers EINVAL or EPERM) gets a plain rename:
            // the name was found free a moment ago.
            if (::renameat2(dirFd, name.c_str(), dirFd, backName.c_str(), RENAME_NOREPLACE) == 0 ||
                ((errno == EINVAL || errno == ENOSYS || errno == EPERM || errno == EOPNOTSUPP) &&
                 ::renameat(dirFd, name.c_str(), dirFd, backName.c_str()) == 0)) {
                ++removed;
                done = true;
            }
        } else if (Touched(dirFd, name, st) <= oldest && recordAged) {
            if (RemoveTreeAt(dirFd, name, kMaxDepth)) ++removed;
            done = true;
        }
    } else if (Touched(dirFd, name, st) <= oldest && recordAged) {
        if (RemoveTreeAt(dirFd, name, kMaxDepth)) ++removed;
        done = true;
    }
    ::close(dirFd);
    return done;
}

}  // namespace

int RemoveOrphanedTemporaryFiles(const String& folder, const TProcessAlive& alive,
                                 const TWallClock& now) {
    const Clock::time_point oldest = (now ? now() : Clock::now()) - kOrphanedTemporaryFileAge;
    const std::string dir = StringToUtf8(folder);
    if (dir.empty()) return 0;
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return 0;
    const int runsFd = OpenRunsFolder();
    std::set<std::string> staying;
    const int removed = RemoveOrphanedIn(fd, runsFd, alive, oldest, staying);
    // The runs folder lies in the temporary folder, and only a pass over that folder knows which
    // runs still have files there.
    std::string self = dir;
    if (self.back() != '/') self += '/';
    if (runsFd >= 0 && RunsFolderNative() == self + "runs/")
        RemoveDeadRunFiles(runsFd, staying, oldest);
    if (runsFd >= 0) ::close(runsFd);
    return removed;
}

int RemoveOrphanedMadeFiles(const String& ledger, const TProcessAlive& alive,
                            const TWallClock& now) {
    const Clock::time_point oldest = (now ? now() : Clock::now()) - kOrphanedTemporaryFileAge;
    const std::string dir = StringToUtf8(ledger);
    if (dir.empty()) return 0;
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return 0;
    DIR* d = ::fdopendir(fd);
    if (!d) {
        ::close(fd);
        return 0;
    }
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(d)) names.emplace_back(e->d_name);
    int removed = 0;
    for (const std::string& name : names) {
        long long maker = -1;
        if (!IsMadeRecordName(name, maker)) continue;
        const int recordFd = ::openat(fd, name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
        if (recordFd < 0) continue;
        // A record's maker holds its lock for the record's life, so a lock taken here is a dead
        // run's (or a record let go a moment ago, which is unlinked by then). Held while the
        // record is settled, and read only once held: its maker locks it before writing it.
        const TRecordLock lock = TakeRecordLock(recordFd);
        TMadeEntry entry;
        struct stat record {};
        bool settle = lock != TRecordLock::tlHeld && ReadMadeRecordFrom(recordFd, name, entry) &&
                      ::fstat(recordFd, &record) == 0 && record.st_nlink > 0;
        if (settle && entry.locked)
            settle = lock == TRecordLock::tlTaken;
        else if (settle)
            settle = !MakerLives(maker, alive);  // an earlier version's: its process id tells
        if (settle && SettleRecord(fd, name, entry, oldest, removed))
            ::unlinkat(fd, name.c_str(), 0);
        ::close(recordFd);
    }
    ::closedir(d);
    return removed;
}

}  // namespace qz
