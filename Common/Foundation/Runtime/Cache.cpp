#include "Common/Foundation/Runtime/Cache.h"

#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>

#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/Format.h"
#include "Common/Foundation/Runtime/BackgroundError.h"
#include "Common/Foundation/Runtime/Environment.h"
#include "Common/Foundation/Runtime/IniFile.h"

namespace qz {
namespace {

using Clock = std::chrono::system_clock;

constexpr char16_t kForRemoval[] = u"ForRemoval";

// One entry of a folder as lstat sees it: links are never followed.
struct TDirEntry {
    std::string name;
    std::string path;
    bool isDir = false;
    bool isFile = false;
    bool isLink = false;
    bool readOnly = false;
    Clock::time_point modified;
    Clock::time_point changed;  // the status-change time
};

std::string Join(const std::string& folder, const std::string& name) {
    return !folder.empty() && folder.back() == '/' ? folder + name : folder + "/" + name;
}

// The path without trailing delimiters ("/" stays "/").
std::string StripDelimiters(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

String StripDelimiters(StringView path) {
    while (path.size() > 1 && path.back() == u'/') path.remove_suffix(1);
    return String(path);
}

String WithDelimiter(const String& path) {
    return !path.empty() && path.back() == u'/' ? path : path + u"/";
}

Clock::time_point TimeOf(const timespec& t) {
    return Clock::time_point(std::chrono::duration_cast<Clock::duration>(
        std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec)));
}

Clock::time_point ModifiedOf(const struct stat& st) {
    return TimeOf(st.st_mtim);
}

// lstat of a path; false when it does not exist or cannot be read.
bool Inspect(const std::string& path, struct stat& st) {
    return ::lstat(path.c_str(), &st) == 0;
}

bool Exists(const std::string& path) {
    struct stat st;
    return Inspect(path, st) || errno != ENOENT;
}

// The entries but "." and "..", sorted by name so that passes are repeatable. False when the
// folder cannot be read.
bool ListFolder(const std::string& folder, std::vector<TDirEntry>& entries) {
    entries.clear();
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return false;
    while (dirent* d = ::readdir(dir)) {
        const std::string name = d->d_name;
        if (name == "." || name == "..") continue;
        TDirEntry e;
        e.name = name;
        e.path = Join(folder, name);
        struct stat st;
        if (!Inspect(e.path, st)) continue;  // vanished meanwhile
        e.isDir = S_ISDIR(st.st_mode);
        e.isFile = S_ISREG(st.st_mode);
        e.isLink = S_ISLNK(st.st_mode);
        e.readOnly = !S_ISLNK(st.st_mode) && (st.st_mode & S_IWUSR) == 0;
        e.modified = ModifiedOf(st);
        e.changed = TimeOf(st.st_ctim);
        entries.push_back(std::move(e));
    }
    ::closedir(dir);
    std::sort(entries.begin(), entries.end(),
              [](const TDirEntry& a, const TDirEntry& b) { return a.name < b.name; });
    return true;
}

// Makes a folder a forced removal empties writable (never what a link points to), so that what
// it holds can go; the program's own read-only copies of folders need it. Gives the folder its
// mode back when it stays: no removal changes the rights of a folder it keeps.
class TWritableWhileEmptied {
  public:
    explicit TWritableWhileEmptied(const std::string& APath) : fPath(APath) {
        struct stat st;
        if (Inspect(APath, st) && S_ISDIR(st.st_mode) && (st.st_mode & S_IWUSR) == 0 &&
            ::chmod(APath.c_str(), (st.st_mode & 07777) | S_IWUSR) == 0) {
            fMode = st.st_mode & 07777;
            fChanged = true;
        }
    }
    ~TWritableWhileEmptied() {
        if (fChanged) ::chmod(fPath.c_str(), fMode);  // nothing when the folder went
    }
    TWritableWhileEmptied(const TWritableWhileEmptied&) = delete;
    TWritableWhileEmptied& operator=(const TWritableWhileEmptied&) = delete;

  private:
    std::string fPath;
    mode_t fMode = 0;
    bool fChanged = false;
};

std::mutex gJudgeLock;
TCacheFileJudge gJudge;  // guarded by gJudgeLock

TCacheFileJudge Judge() {
    std::lock_guard<std::mutex> guard(gJudgeLock);
    return gJudge;
}

TCacheVerdict Verdict(const std::string& path, bool folder) {
    const TCacheFileJudge judge = Judge();
    return judge.judge ? judge.judge(path, folder) : TCacheVerdict::cvNotKnown;
}

// What the judge recorded of the path goes with it.
void TellRemoved(const std::string& path) {
    const TCacheFileJudge judge = Judge();
    if (judge.removed) judge.removed(path);
}

// Deletes a file or a link (the link itself); true when it is gone. Its mode plays no part: the
// folder it lies in decides.
bool RemoveFile(const std::string& path) {
    const bool gone = ::unlink(path.c_str()) == 0 || errno == ENOENT;
    if (gone) TellRemoved(path);
    return gone;
}

// Removes an empty folder; true when it is gone. Its own mode plays no part.
bool RemoveFolder(const std::string& path) {
    const bool gone = ::rmdir(path.c_str()) == 0 || errno == ENOENT;
    if (gone) TellRemoved(path);
    return gone;
}

// The local date and time, as marks record it.
String MarkTime() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%d/%m/%Y %H:%M:%S", &local);
    return Ascii(text);
}

bool NeedsEscape(StringView path, std::size_t i) {
    const char16_t c = path[i];
    if (c == u'%' || c == u'=' || c == u'\r' || c == u'\n') return true;
    if (i == 0 && (c == u'[' || c == u';' || c == u'#' || c == u' ' || c == u'\t')) return true;
    return i + 1 == path.size() && (c == u' ' || c == u'\t');
}

int HexValue(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    return -1;
}

}  // namespace

String EncodeMarkKey(StringView path) {
    static const char16_t kHex[] = u"0123456789ABCDEF";
    String key;
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (NeedsEscape(path, i)) {
            key += u'%';
            key += kHex[(path[i] >> 4) & 0xF];
            key += kHex[path[i] & 0xF];
        } else {
            key += path[i];
        }
    }
    return key;
}

String DecodeMarkKey(StringView key) {
    String path;
    for (std::size_t i = 0; i < key.size(); ++i) {
        if (key[i] == u'%' && i + 2 < key.size() && HexValue(key[i + 1]) >= 0 &&
            HexValue(key[i + 2]) >= 0) {
            path += static_cast<char16_t>(HexValue(key[i + 1]) * 16 + HexValue(key[i + 2]));
            i += 2;
        } else {
            path += key[i];
        }
    }
    return path;
}

String DefaultCacheMarksFile() {
    std::string base;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') {
        base = xdg;
    } else {
        std::string home;
        if (const char* h = std::getenv("HOME"); h && h[0] == '/') {
            home = h;
        } else {
            passwd pw{};
            passwd* found = nullptr;
            char buffer[4096];
            if (::getpwuid_r(::getuid(), &pw, buffer, sizeof buffer, &found) == 0 && found)
                home = found->pw_dir;
        }
        base = home.empty() ? std::filesystem::temp_directory_path().string()
                            : StripDelimiters(home) + "/.config";
    }
    return Utf8ToString(StripDelimiters(base) + "/Quorvane/1.3/cache.ini");
}

// ---- TWatchedCleaner ------------------------------------------------------------------------

TWatchedCleaner::TWatchedCleaner(TCache& cache, TCacheSettings settings)
    : cache_(cache), settings_(std::move(settings)) {
    if (!settings_.temporaryDir.empty())
        watches_.push_back(TCacheWatch{WithDelimiter(settings_.temporaryDir), true,
                                       TCacheWatch::kDefaultLifetime, /*shared=*/true});
    thread_ = std::thread([this] { Execute(); });
}

TWatchedCleaner::~TWatchedCleaner() {
    Stop();
}

void TWatchedCleaner::Stop() {
    {
        std::lock_guard<std::mutex> guard(stateLock_);
        stopRequested_ = true;
    }
    stopping_ = true;
    stateChanged_.notify_all();
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

Clock::time_point TWatchedCleaner::Now() const {
    return settings_.now ? settings_.now() : Clock::now();
}

void TWatchedCleaner::Execute() {
    std::unique_lock<std::mutex> guard(stateLock_);
    while (!stopRequested_) {
        guard.unlock();
        try {
            CleanUp(false);
        } catch (...) {
            // The pass is tried again next time.
            ReportBackgroundError(u"TWatchedCleaner", std::current_exception());
        }
        guard.lock();
        ++passes_;
        stateChanged_.notify_all();
        // Waits in steps so that the wait is never longer than one step past a stop, whatever
        // wakes the thread.
        auto remaining = settings_.cleanInterval;
        const auto step = std::max(settings_.cleanFrequency, std::chrono::milliseconds(1));
        while (!stopRequested_ && remaining.count() > 0) {
            const auto wait = std::min(step, remaining);
            if (stateChanged_.wait_for(guard, wait, [&] { return stopRequested_; })) break;
            remaining -= wait;
        }
    }
}

std::uint64_t TWatchedCleaner::Passes() const {
    std::lock_guard<std::mutex> guard(stateLock_);
    return passes_;
}

bool TWatchedCleaner::WaitForPasses(std::uint64_t count, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> guard(stateLock_);
    return stateChanged_.wait_for(guard, limit, [&] { return passes_ >= count; });
}

std::vector<TCacheWatch> TWatchedCleaner::Watches() const {
    std::lock_guard<std::mutex> guard(watchLock_);
    return watches_;
}

void TWatchedCleaner::AddWatch(const String& path, bool markForRemoval, bool watchContent,
                               int lifetimeMinutes) {
    if (markForRemoval) {
        MarkFileForRemoval(path);
        return;
    }
    if (path.empty()) return;
    lifetimeMinutes = std::clamp(lifetimeMinutes, 0, TCacheWatch::kDefaultLifetime);
    std::lock_guard<std::mutex> guard(watchLock_);
    watches_.push_back(TCacheWatch{WithDelimiter(path), watchContent, lifetimeMinutes});
}

void TWatchedCleaner::RemoveWatch(const String& path, bool markForRemoval) {
    if (markForRemoval) {
        UnmarkFileForRemoval(path);
        return;
    }
    const String wanted = WithDelimiter(path);
    std::lock_guard<std::mutex> guard(watchLock_);
    for (auto it = watches_.begin(); it != watches_.end(); ++it)
        if (SameText(it->path, wanted)) {
            watches_.erase(it);
            return;
        }
}

String TWatchedCleaner::MarksFile() const {
    return settings_.marksFile.empty() ? DefaultCacheMarksFile() : settings_.marksFile;
}

namespace {

// Marks are keyed by path, so keys compare exactly.
TIniFile LoadMarks(const String& file) {
    TIniFile ini(/*caseSensitiveKeys=*/true);
    ini.Load(StringToUtf8(file));
    return ini;
}

void SaveMarks(const TIniFile& ini, const String& file) {
    const std::string path = StringToUtf8(file);
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    if (!ini.Save(path)) throw Exception(Format("Cannot write the cache marks file %s", {file}));
}

}  // namespace

void TWatchedCleaner::MarkFileForRemoval(const String& path) {
    // Callers mark a path because deleting it just failed: a mark that cannot be written is
    // reported rather than raised over their own error.
    try {
        std::lock_guard<std::mutex> guard(marksLock_);
        TIniFile ini = LoadMarks(MarksFile());
        ini.WriteString(kForRemoval, EncodeMarkKey(path), MarkTime());
        SaveMarks(ini, MarksFile());
    } catch (...) {
        ReportBackgroundError(u"TWatchedCleaner", std::current_exception());
    }
}

void TWatchedCleaner::UnmarkFileForRemoval(const String& path) {
    try {
        std::lock_guard<std::mutex> guard(marksLock_);
        TIniFile ini = LoadMarks(MarksFile());
        const String key = EncodeMarkKey(path);
        if (!ini.ValueExists(kForRemoval, key)) return;
        ini.DeleteKey(kForRemoval, key);
        SaveMarks(ini, MarksFile());
    } catch (...) {
        ReportBackgroundError(u"TWatchedCleaner", std::current_exception());
    }
}

std::vector<String> TWatchedCleaner::MarkedForRemoval() const {
    std::lock_guard<std::mutex> guard(marksLock_);
    TIniFile ini = LoadMarks(MarksFile());
    std::vector<String> paths;
    for (const String& key : ini.ReadSection(kForRemoval)) paths.push_back(DecodeMarkKey(key));
    return paths;
}

void TWatchedCleaner::CleanUpMarkedForRemoval() {
    const String marksFile = MarksFile();
    std::vector<String> keys;
    {
        std::lock_guard<std::mutex> guard(marksLock_);
        TIniFile ini = LoadMarks(marksFile);
        keys = ini.ReadSection(kForRemoval);
    }
    // The removals run without the lock, so that marking from the main thread never waits for
    // a large folder to go.
    std::vector<String> gone;
    for (const String& key : keys) {
        const std::string path = StripDelimiters(StringToUtf8(DecodeMarkKey(key)));
        if (path.empty() || path[0] != '/') {
            gone.push_back(key);  // never resolved against the working folder
            continue;
        }
        // As much as can go: the program's own unedited content, never what the judge keeps.
        const TOwnRemoval removal =
            cache_.RemoveOwnTree(path, TOwnCopies::ocUnedited, TKeepPath(), true);
        if (removal.gone || !removal.failed) gone.push_back(key);
    }
    if (gone.empty()) return;
    std::lock_guard<std::mutex> guard(marksLock_);
    TIniFile ini = LoadMarks(marksFile);
    for (const String& key : gone) ini.DeleteKey(kForRemoval, key);
    SaveMarks(ini, MarksFile());
}

void TWatchedCleaner::CleanUp(bool force) {
    std::lock_guard<std::mutex> pass(passLock_);
    const std::vector<TCacheWatch> watches = Watches();
    const Clock::time_point now = Now();
    for (std::size_t i = watches.size(); i-- > 0;) {
        const TCacheWatch& w = watches[i];
        const int lifetime = w.lifetimeMinutes == TCacheWatch::kDefaultLifetime
                                 ? settings_.lifetimeMinutes
                                 : w.lifetimeMinutes;
        Clock::time_point threshold = now - std::chrono::minutes(lifetime);
        bool allDue = force || lifetime == 0;
        if (force && w.shared) {
            // The end of this run is no end of the others: the start-up rule holds here. A
            // maker's id that this process cannot see may belong to a live run in another
            // process namespace, so a dead maker is not enough; nor are the copies that other
            // runs read by name, which carry no maker, ever due at once.
            threshold = now - kOrphanedTemporaryFileAge;
            allDue = false;
        }
        const std::string folder = StripDelimiters(StringToUtf8(w.path));
        if (w.content) {
            if (!CleanContent(folder, force, allDue, threshold)) return;  // stopped
            continue;
        }
        struct stat st;
        if (Inspect(folder, st)) {
            if (allDue || Touched(ModifiedOf(st), TimeOf(st.st_ctim)) <= threshold)
                cache_.ClearTree(folder, false);
        } else if (errno != ENOENT) {
            continue;  // unreadable now: tried again next pass
        }
        if (!Exists(folder)) {
            // Its folder is gone, which is what the watch was for.
            std::lock_guard<std::mutex> guard(watchLock_);
            for (auto it = watches_.begin(); it != watches_.end(); ++it)
                if (it->path == w.path && !it->content &&
                    it->lifetimeMinutes == w.lifetimeMinutes) {
                    watches_.erase(it);
                    break;
                }
        }
    }
    CleanUpMarkedForRemoval();
}

Clock::time_point TWatchedCleaner::Touched(Clock::time_point modified,
                                           Clock::time_point changed) const {
    return settings_.modificationTimeOnly ? modified : std::max(modified, changed);
}

bool TWatchedCleaner::MakerLives(const std::string& name) const {
    return TemporaryFileMakerLives(
        name, settings_.processAlive ? settings_.processAlive : TProcessAlive(ProcessAlive));
}

bool TWatchedCleaner::CleanContent(const std::string& folder, bool force, bool allDue,
                                   Clock::time_point threshold) {
    std::vector<TDirEntry> entries;
    if (!ListFolder(folder, entries)) return true;  // missing or unreadable: nothing to do now
    for (const TDirEntry& e : entries) {
        if (!force && stopping_) return false;
        if (!allDue && Touched(e.modified, e.changed) > threshold) continue;
        if (e.isFile && MakerLives(e.name)) continue;
        if (e.isDir)
            ForceRemContentDirectories(e.path, !allDue, threshold);
        else
            RemoveFile(e.path);
    }
    return true;
}

bool TWatchedCleaner::ForceRemContentDirectories(const std::string& folder, bool checkAge,
                                                 Clock::time_point threshold) {
    if (cache_.IsExcluded(Utf8ToString(folder))) return false;
    // The records of made files and the runs' files (in the temporary folder) are what tells a
    // live run's files from a dead one's: their own rules settle them (TemporaryFiles.md), never
    // their age, which says nothing of a run that lives for hours.
    for (const String& own : {MadeFilesFolder(), RunsFolder()})
        if (!own.empty() && StripDelimiters(StringView(own)) == Utf8ToString(folder)) return false;
    // Aged content of the program's own (a stored version's read-only copy of a folder among it).
    const TWritableWhileEmptied writable(folder);
    std::vector<TDirEntry> entries;
    if (!ListFolder(folder, entries)) return false;
    bool result = true;
    for (const TDirEntry& e : entries) {
        if (e.isDir) {
            if (result) result = ForceRemContentDirectories(e.path, checkAge, threshold);
        } else if (e.isFile && MakerLives(e.name)) {
            result = false;  // a live run's file keeps its folder
        } else if (!checkAge || Touched(e.modified, e.changed) <= threshold) {
            RemoveFile(e.path);  // a file that resists is tried again next pass
        } else {
            result = false;  // young content keeps its folder
        }
    }
    if (result) RemoveFolder(folder);
    return result;
}

// ---- TCache ---------------------------------------------------------------------------------

TCache::TCache(TCacheSettings settings) : settings_(std::move(settings)) {}

TCache::~TCache() {
    SetEnabled(false);
}

void TCache::SetEnabled(bool value) {
    if (value == Enabled()) return;
    if (value) {
        TCacheSettings settings;
        {
            std::lock_guard<std::mutex> guard(lock_);
            settings = settings_;
        }
        cleaner_ = std::make_unique<TWatchedCleaner>(*this, std::move(settings));
    } else {
        std::unique_ptr<TWatchedCleaner> cleaner = std::move(cleaner_);
        cleaner->Stop();  // waits for a running pass to end before the cleaner goes
    }
}

String TCache::CacheRoot() const {
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (!settings_.cacheRoot.empty()) return settings_.cacheRoot;
    }
    // The session moves the environment's root at login; the cache follows it from there.
    return Environment().CacheRootDir();
}

void TCache::SetCacheRoot(const String& folder) {
    std::lock_guard<std::mutex> guard(lock_);
    settings_.cacheRoot = folder;
}

void TCache::Exclude(const String& folder) {
    const String stripped = StripDelimiters(StringView(folder));
    if (stripped.empty()) return;
    std::lock_guard<std::mutex> guard(lock_);
    for (const String& e : excludes_)
        if (SameText(e, stripped)) return;
    excludes_.push_back(stripped);
}

bool TCache::IsExcluded(StringView folder) const {
    const String stripped = StripDelimiters(folder);
    std::lock_guard<std::mutex> guard(lock_);
    for (const String& e : excludes_)
        if (SameText(e, stripped)) return true;
    return false;
}

void TCache::AddWatch(const String& path, bool markForRemoval, bool watchContent,
                      int lifetimeMinutes) {
    if (cleaner_) cleaner_->AddWatch(path, markForRemoval, watchContent, lifetimeMinutes);
}

void TCache::RemoveWatch(const String& path, bool markForRemoval) {
    if (cleaner_) cleaner_->RemoveWatch(path, markForRemoval);
}

void TCache::DeleteData(const String& folder, bool force) {
    if (!Enabled() || folder.empty()) return;
    struct stat st;
    if (!Inspect(StripDelimiters(StringToUtf8(folder)), st) || !S_ISDIR(st.st_mode)) return;
    ClearCacheDirectories(folder, force);
}

void TCache::Clear() {
    if (!Enabled()) return;
    try {
        cleaner_->CleanUp(true);
    } catch (...) {
        ReportBackgroundError(u"TCache", std::current_exception());
    }
    const String root = CacheRoot();
    if (!root.empty()) ClearCacheDirectories(root, false);
    PruneJudgedRecords();
}

void PruneJudgedRecords() {
    const TCacheFileJudge judge = Judge();
    if (!judge.prune) return;
    try {
        judge.prune();
    } catch (...) {
        ReportBackgroundError(u"TCache", std::current_exception());
    }
}

TOwnRemoval TCache::RemoveOwnCopies(const String& APath, TOwnCopies AWhat, const TKeepPath& AKeep,
                                    TOwnPath APathRule) {
    const std::string path = StripDelimiters(StringToUtf8(APath));
    if (path.empty()) return TOwnRemoval{};
    return RemoveOwnTree(path, AWhat, AKeep, APathRule == TOwnPath::opIfMade);
}

namespace {

// The removal could not take APath (ACopy: a copy the judge let go; else a folder of copies): the
// system's reason (an errno value) is kept with the first such path.
void Refused(TOwnRemoval& AAnswer, const std::string& APath, int AError, bool ACopy = false) {
    if (!AAnswer.failed) {
        AAnswer.refused = APath;
        AAnswer.error = AError;
        AAnswer.refusedCopy = ACopy;
    }
    AAnswer.failed = true;
}

void TakeRefusal(TOwnRemoval& AAnswer, const TOwnRemoval& AInner) {
    if (AInner.failed) Refused(AAnswer, AInner.refused, AInner.error, AInner.refusedCopy);
}

}  // namespace

String OwnRemovalRefusal(const TOwnRemoval& ARemoval) {
    if (!ARemoval.failed) return String();
    const String path = Utf8ToString(ARemoval.refused);
    if (ARemoval.error == 0)
        return Format(u"\"%s\" is kept from removal while the program uses it.", {path});
    const String reason = Utf8ToString(std::strerror(ARemoval.error));
    return ARemoval.refusedCopy
               ? Format(u"\"%s\", a copy of the program's own, could not be removed. %s",
                        {path, reason})
               : Format(u"The folder \"%s\" could not be removed. %s", {path, reason});
}

TOwnRemoval TCache::RemoveOwnTree(const std::string& APath, TOwnCopies AWhat,
                                  const TKeepPath& AKeep, bool AMadeOnly) {
    TOwnRemoval answer;
    // An excluded folder cannot go yet: a mark of what holds it stays for a later pass.
    if (IsExcluded(Utf8ToString(APath))) {
        Refused(answer, APath, 0);
        return answer;
    }
    struct stat st;
    if (!Inspect(APath, st)) {
        answer.gone = errno == ENOENT;
        if (!answer.gone) Refused(answer, APath, errno);
        return answer;
    }
    const bool folder = S_ISDIR(st.st_mode);
    TCacheVerdict verdict = TCacheVerdict::cvNotKnown;
    const TCacheFileJudge judge = Judge();
    const bool judged = judge.judge || judge.recorded;
    if (folder || S_ISREG(st.st_mode)) {
        if (AWhat == TOwnCopies::ocRecorded && judge.recorded)
            verdict = judge.recorded(APath, folder);
        else if (judge.judge)
            verdict = judge.judge(APath, folder);
    } else if (judged) {
        // A link, a pipe, a socket, a device: the program makes none among its copies, so one
        // there is the user's.
        return answer;
    }
    // What the program cannot prove its own stays, whatever its mode.
    if (verdict == TCacheVerdict::cvKeep) return answer;
    const bool kept = AKeep && AKeep(APath);
    if (!folder || verdict == TCacheVerdict::cvDisposable) {
        if (kept) return answer;
        // A file, a link without a judge (removed as a link), or a folder recorded as one copy:
        // whole.
        if (folder) {
            answer.gone = ClearTree(APath, true, false, false);
            // The first refusal inside the copy is the system's reason.
            const int reason = errno;
            if (!answer.gone) Refused(answer, APath, reason ? reason : EIO, true);
        } else {
            answer.gone = RemoveFile(APath);
            if (!answer.gone) Refused(answer, APath, errno, true);
        }
        return answer;
    }
    // A folder of copies: each entry is asked. Its mode stays as it is: a folder the user made
    // read-only refuses the removal of what it holds, and the caller hears of it.
    // Whether the program made it: a folder of the user's (empty, holding copies the program put at
    // their places, or one it cannot read) stays, and is no failure.
    const bool users = AMadeOnly && judge.made && !judge.made(APath);
    std::vector<TDirEntry> entries;
    if (!ListFolder(APath, entries)) {
        if (!users) Refused(answer, APath, errno);
        return answer;
    }
    bool all = true;
    for (const TDirEntry& e : entries) {
        const TOwnRemoval inner = RemoveOwnTree(e.path, AWhat, AKeep, true);
        all = all && inner.gone;
        TakeRefusal(answer, inner);
    }
    if (all && !kept && !users) {
        answer.gone = RemoveFolder(APath);
        if (!answer.gone) Refused(answer, APath, errno);
    }
    return answer;
}

TCacheVerdict CacheFileVerdict(const std::string& APath, bool AFolder) {
    return Verdict(APath, AFolder);
}

void SetCacheFileJudge(TCacheFileJudge AJudge) {
    std::lock_guard<std::mutex> guard(gJudgeLock);
    gJudge = std::move(AJudge);
}

bool TCache::ClearCacheDirectories(const String& folder, bool force) {
    QZ_ASSERT(!folder.empty(), u"Dir path is empty in ClearCacheDirectories");
    return ClearTree(StripDelimiters(StringToUtf8(folder)), force);
}

bool TCache::ClearTree(const std::string& folder, bool force, bool stopAtKept, bool AJudged,
                       bool AInner) {
    if (IsExcluded(Utf8ToString(folder))) return false;
    struct stat st;
    if (!Inspect(folder, st)) return errno == ENOENT;
    // A read-only mode is no proof that nobody edited the file: one made writable, edited and
    // made read-only again looks the same. Unless forced, what the judge keeps stays.
    const bool judged = AJudged && !force;
    const TCacheFileJudge judge = judged ? Judge() : TCacheFileJudge();
    // With a judge installed, what it cannot be asked about is none of the program's copies: a
    // special file of the user's stays, however read-only.
    const bool special = judged && judge.judge && !S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode) &&
                         !S_ISLNK(st.st_mode);
    if (!S_ISDIR(st.st_mode)) {
        bool deletable = force || (!S_ISLNK(st.st_mode) && (st.st_mode & S_IWUSR) == 0);
        if (special) deletable = false;
        if (deletable && judged && S_ISREG(st.st_mode) &&
            Verdict(folder, false) == TCacheVerdict::cvKeep)
            deletable = false;
        return deletable && RemoveFile(folder);
    }
    bool inner = AJudged;
    if (judged) {
        switch (Verdict(folder, true)) {
            case TCacheVerdict::cvKeep:
                return false;
            case TCacheVerdict::cvDisposable:
                inner = false;  // one copy, the program's own: its files go by their mode
                break;
            case TCacheVerdict::cvNotKnown:
                break;
        }
    }
    // A forced removal takes a read-only folder's entries too; a folder it keeps gets its mode
    // back.
    std::optional<TWritableWhileEmptied> writable;
    if (force) writable.emplace(folder);
    std::vector<TDirEntry> entries;
    if (!ListFolder(folder, entries)) return false;
    // A folder found empty below the one cleared holds none of the program's copies: it goes only
    // when the program made it, since a user's empty folder looks the same.
    if (inner && AInner && entries.empty() && judge.made && !judge.made(folder)) return false;
    bool result = true;
    for (const TDirEntry& e : entries) {
        if (e.isDir) {
            // Once something was kept, later sub-folders are left for another time, unless all
            // that can go should go now.
            if (result || !stopAtKept)
                result = ClearTree(e.path, force, stopAtKept, inner, true) && result;
        } else if (force) {
            if (!RemoveFile(e.path)) result = false;
        } else if (e.readOnly && !(inner && judge.judge && !e.isFile && !e.isLink) &&
                   !(inner && e.isFile && Verdict(e.path, false) == TCacheVerdict::cvKeep)) {
            if (!RemoveFile(e.path)) result = false;
        } else {
            // A writable file, one that may hold an edit, or a special file of the user's keeps
            // its folder.
            result = false;
        }
    }
    if (result) result = RemoveFolder(folder);
    return result;
}

// ---- the process-wide cache -------------------------------------------------------------------

namespace {

std::mutex gCacheLock;
std::unique_ptr<TCache> gCache;  // guarded by gCacheLock

}  // namespace

TCacheSettings DefaultCacheSettings() {
    TCacheSettings settings;
    // The environment's folder is the program's own even when another user holds the plain one
    // under the shared temporary folder; when it has none, no temporary folder is watched.
    settings.temporaryDir = Environment().TemporaryDir();
    return settings;
}

TCache& Cache() {
    std::lock_guard<std::mutex> guard(gCacheLock);
    if (!gCache) gCache = std::make_unique<TCache>(DefaultCacheSettings());
    return *gCache;
}

void FreeCache() {
    std::unique_ptr<TCache> cache;
    {
        std::lock_guard<std::mutex> guard(gCacheLock);
        cache = std::move(gCache);
    }
    cache.reset();
}

}  // namespace qz
