// The local cache folders: removal of cache folders on request, folders that must never be
// removed, and, while the cache is enabled, a cleaner thread that deletes what has aged in
// watched folders and retries the removal of files and folders whose deletion failed earlier.
//
// Removal marks are kept per user in "$XDG_CONFIG_HOME/Quorvane/1.3/cache.ini" (by default
// "~/.config/Quorvane/1.3/cache.ini"), section "ForRemoval": one line per marked path,
// "<path>=<local date and time of marking>". In the path, '%', '=' and line breaks, and a leading
// '[', ';', '#' or blank or a trailing blank, are written as '%' and two upper-case hex digits.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Common/Foundation/Core/Text.h"
#include "Common/Foundation/Runtime/TemporaryFiles.h"

namespace qz {

class TCache;

// Where a cache keeps its files and how often its cleaner works; tests point the folders at a
// scratch folder and shorten the intervals.
struct TCacheSettings {
    // Root of the local caches; Clear removes it. Empty: the environment's cache root, which the
    // session sets at login (TQzEnvironment::SetCacheRootDir).
    String cacheRoot;
    // Watched for aged content by every cleaner. Empty: no such watch.
    String temporaryDir;
    // The removal marks' file. Empty: DefaultCacheMarksFile().
    String marksFile;
    std::chrono::milliseconds cleanInterval{30000};  // between two passes
    std::chrono::milliseconds cleanFrequency{500};   // longest wait step between passes
    int lifetimeMinutes = 30;                        // default age after which watched content goes
    // The clock a pass compares ages with. Empty: the system clock.
    std::function<std::chrono::system_clock::time_point()> now;
    // What an entry ages from. Files written here often carry a stored modification time set
    // back (a document's copy keeps its time on the server), and the temporary folder is shared
    // by every run of the user, so by that time alone a pass would delete the copies live runs
    // are working on. By default an entry ages from the later of its modification and
    // status-change times: the second is the kernel's, moved by every write and by setting the
    // first. Tests that age files by setting their modification time ask for it alone.
    bool modificationTimeOnly = false;
    // Whether the process that made a temporary file ("<id>.~tmp", its maker's id in the name)
    // still runs: such a file is never removed while it does, however long it lies untouched.
    TProcessAlive processAlive = ProcessAlive;
};

// What a clean-up asks a higher layer that keeps records of the files it wrote (the document
// copies): a folder's mode says nothing of whether a user edited a file in it (a read-only copy
// may have been made writable, edited and made read-only again), so a clean-up that is not
// forced asks before a read-only file goes, and tells of every file or folder it removed, so
// that the record goes with it. Without a judge the mode alone decides and nothing is told.
// The functions are called from the thread that cleans (the main thread or the cleaner's) and
// must be safe on any thread.
enum class TCacheVerdict {
    cvNotKnown,    // not the judge's: a folder is entered, a file goes by its mode
    cvDisposable,  // the program's own unedited content: goes by its mode (a folder: entered,
                   // its files going by their mode alone)
    cvKeep,        // may hold what only its user has (or cannot be told): stays
};
struct TCacheFileJudge {
    // Asked for every read-only regular file and every folder a clean-up that is not forced
    // meets. Not asked for forced removals.
    std::function<TCacheVerdict(const std::string& APath, bool AFolder)> judge;
    // The file or folder at the path was removed by the cache.
    std::function<void(const std::string& APath)> removed;
    // Drops what the judge recorded of files that are gone; called by a clearing of the cache.
    std::function<void()> prune;
    // Asked by a removal that gives up the program's copies with their edits
    // (TOwnCopies::ocRecorded): cvDisposable for a copy the program recorded, edited or not;
    // cvKeep for one it has no record of; cvNotKnown for a folder of copies. Empty: `judge`
    // answers.
    std::function<TCacheVerdict(const std::string& APath, bool AFolder)> recorded;
    // Whether the program made the folder at the path (it noted so when it made it). A removal of
    // the program's own copies removes a folder inside the path it gives up only then, once
    // nothing is left in it: a user's folder, empty or holding copies the program put at their
    // places, stays, and one the program cannot read is the user's and no failure. The path
    // given up goes once empty (TOwnPath::opGoes) or, where it may be the user's, only then
    // (opIfMade). A clearing that is not forced removes a folder it found empty only then; a
    // folder whose entries all went goes. Empty: such folders go (nothing can tell).
    std::function<bool(const std::string& AFolder)> made;
};

// What a removal of the program's own copies (TCache::RemoveOwnCopies) takes.
enum class TOwnCopies {
    ocUnedited,  // what the judge proves the program's own unedited content
    ocRecorded,  // that, and the edits of the copies the program recorded (given up by the user)
};
// What such a removal does with the folder at the path it is given once nothing of the
// program's is left in it (the folders inside it go only when the judge's `made` says the program
// made them, whatever they held).
enum class TOwnPath {
    opGoes,    // the caller's own folder, named by the program's rule (a record's folder): goes
               // once empty
    opIfMade,  // a folder that may be the user's (a document folder's directory, a deleted
               // file's place, a marked path): goes only when the program made it
};
// What such a removal did: whether nothing is left at the path, and whether something that was
// to go could not be removed yet (an excluded folder among it; what the judge kept is no
// failure), with the first path the system refused and its reason (an errno value; 0 for an
// excluded folder).
struct TOwnRemoval {
    bool gone = false;
    bool failed = false;
    std::string refused;
    int error = 0;
    bool refusedCopy =
        false;  // the path refused is a copy the judge let go, not a folder of copies
};
// The words that name what such a removal could not take, what it is and the system's reason:
// ""<path>", a copy of the program's own, could not be removed. <reason>" (a folder of copies:
// "The folder "<path>" could not be removed. <reason>"). Empty when nothing failed.
String OwnRemovalRefusal(const TOwnRemoval& ARemoval);
// A path a removal leaves where it is (a folder there is still entered).
using TKeepPath = std::function<bool(const std::string& APath)>;
// Installs the judge (an empty one takes it away).
void SetCacheFileJudge(TCacheFileJudge AJudge);
// The installed judge's verdict on a path (cvNotKnown without a judge), for other walks over
// the cache that must tell a folder recorded as one copy from a folder of copies.
TCacheVerdict CacheFileVerdict(const std::string& APath, bool AFolder);
// Runs the judge's prune, whether the cache is enabled or not (TCache::Clear runs it too, when
// enabled); its failure is reported, not raised.
void PruneJudgedRecords();

// The key under which a marked path is stored, and back.
String EncodeMarkKey(StringView path);
String DecodeMarkKey(StringView key);

// The default removal marks' file, following XDG_CONFIG_HOME (an absolute path) or HOME.
String DefaultCacheMarksFile();

// One watched folder. The path carries a trailing delimiter.
struct TCacheWatch {
    static constexpr int kDefaultLifetime = 65535;  // stands for the cleaner's Lifetime

    String path;
    bool content =
        true;  // true: delete the aged entries inside; false: remove the folder once aged
    int lifetimeMinutes = kDefaultLifetime;  // 0: due at once
    // The temporary folder, which every run of the user shares, runs in other process
    // namespaces among them: a forced pass removes only what a killed run would have left there,
    // files of a maker that is not alive and everything else left untouched for
    // kOrphanedTemporaryFileAge, never what a live run may still read. Watches added by callers
    // are this run's own and a forced pass empties them.
    bool shared = false;
};

// The cleaner thread of an enabled cache: a pass at once, then one every CleanInterval. Made and
// owned by its TCache, which must outlive it; its destructor stops and joins the thread.
class TWatchedCleaner {
  public:
    TWatchedCleaner(TCache& cache, TCacheSettings settings);
    ~TWatchedCleaner();
    TWatchedCleaner(const TWatchedCleaner&) = delete;
    TWatchedCleaner& operator=(const TWatchedCleaner&) = delete;

    // Asks the thread to end and waits until it has: a running pass stops at its next entry.
    void Stop();

    // With markForRemoval: marks the file or folder for removal by later passes. Otherwise adds
    // a watch (a path already watched is added again).
    void AddWatch(const String& path, bool markForRemoval, bool watchContent = true,
                  int lifetimeMinutes = TCacheWatch::kDefaultLifetime);
    // With markForRemoval: drops the mark. Otherwise drops the first watch of the path (compared
    // ignoring case, with or without its trailing delimiter).
    void RemoveWatch(const String& path, bool markForRemoval);
    void MarkFileForRemoval(const String& path);
    void UnmarkFileForRemoval(const String& path);
    // The ini file that keeps the marks (settings, else the user's configuration folder).
    String MarksFile() const;
    // The marked paths, as marked.
    std::vector<String> MarkedForRemoval() const;

    // One pass over the watches, last added first, then over the marks. With force everything
    // watched is due (in the shared temporary folder, what has been left untouched for
    // kOrphanedTemporaryFileAge) and the pass is not cut short by Stop. Passes never overlap: a
    // pass from another thread waits for the running one.
    void CleanUp(bool force);
    // Removes of the marked files and folders what the judge proves the program's own unedited
    // content (RemoveOwnCopies): a path is marked when its removal failed, and by a later pass a
    // user may have put an edit, or a file of their own, there; a marked folder goes only when
    // the program made it (TOwnPath::opIfMade). A mark stays until its path is gone or nothing
    // more of it is to go.
    void CleanUpMarkedForRemoval();

    std::vector<TCacheWatch> Watches() const;
    // Number of passes the thread has completed.
    std::uint64_t Passes() const;
    // Waits until the thread has completed count passes; false when the limit passed first.
    bool WaitForPasses(std::uint64_t count, std::chrono::milliseconds limit);

    std::chrono::milliseconds CleanInterval() const { return settings_.cleanInterval; }
    std::chrono::milliseconds CleanFrequency() const { return settings_.cleanFrequency; }
    int Lifetime() const { return settings_.lifetimeMinutes; }

  private:
    void Execute();
    std::chrono::system_clock::time_point Now() const;
    // When an entry was last touched, as the settings age it.
    std::chrono::system_clock::time_point Touched(
        std::chrono::system_clock::time_point modified,
        std::chrono::system_clock::time_point changed) const;
    // Whether a file's name is a temporary file's whose maker still runs.
    bool MakerLives(const std::string& name) const;
    // False when the pass was stopped.
    bool CleanContent(const std::string& folder, bool force, bool allDue,
                      std::chrono::system_clock::time_point threshold);
    bool ForceRemContentDirectories(const std::string& folder, bool checkAge,
                                    std::chrono::system_clock::time_point threshold);

    TCache& cache_;
    const TCacheSettings settings_;

    mutable std::mutex watchLock_;
    std::vector<TCacheWatch> watches_;  // guarded by watchLock_

    mutable std::mutex marksLock_;  // guards the marks file (read, change, write back)
    std::mutex passLock_;           // held for a whole pass

    mutable std::mutex stateLock_;
    std::condition_variable stateChanged_;
    bool stopRequested_ = false;         // guarded by stateLock_
    std::uint64_t passes_ = 0;           // guarded by stateLock_
    std::atomic<bool> stopping_{false};  // stopRequested_, read without the lock during a pass

    std::thread thread_;  // started last in the constructor
};

// The local cache. Made, switched and cleared on the main thread; the exclusions are also read by
// the cleaner thread.
class TCache {
  public:
    explicit TCache(TCacheSettings settings = {});
    // Stops and joins the cleaner.
    ~TCache();
    TCache(const TCache&) = delete;
    TCache& operator=(const TCache&) = delete;

    bool Enabled() const { return cleaner_ != nullptr; }
    // Enabling starts a cleaner thread; disabling stops it and waits until it has ended. The same
    // value again does nothing.
    void SetEnabled(bool value);

    // The root Clear removes: the one set here, else the environment's current cache root.
    String CacheRoot() const;
    void SetCacheRoot(const String& folder);

    // Adds a folder that is never removed (ignoring case and a trailing delimiter); again does
    // nothing.
    void Exclude(const String& folder);
    bool IsExcluded(StringView folder) const;

    // Passed to the cleaner; without one (cache disabled) they do nothing.
    void AddWatch(const String& path, bool markForRemoval, bool watchContent = true,
                  int lifetimeMinutes = TCacheWatch::kDefaultLifetime);
    void RemoveWatch(const String& path, bool markForRemoval);

    // When enabled and the folder exists: ClearCacheDirectories(folder, force).
    void DeleteData(const String& folder, bool force);
    // When enabled: a forced pass with lifetime 0 (its errors are reported, not raised), then the
    // removal of the cache root without force, then the judge's prune. In the shared temporary
    // folder the forced pass keeps what another live run may use (TCacheWatch::shared).
    void Clear();

    // Removes a folder tree: files go when forced, or when read-only and the judge does not keep
    // them (TCacheFileJudge); the others stay; a sub-folder is handled the same way while nothing
    // was kept so far; excluded folders are left alone; symbolic links are removed as links and
    // never followed. A folder goes when all of it went. Unless forced, with a judge installed, a
    // special file (a pipe, a socket, a device) stays whatever its mode, since no copy is one, and
    // a folder found empty below the given one goes only when the judge's `made` says the program
    // made it. Only a forced removal makes a read-only folder writable to empty it, and gives it
    // its mode back when it stays. The judge is told of everything removed. Returns whether the
    // folder is gone. Raises EAssertionFailed for an empty path.
    bool ClearCacheDirectories(const String& folder, bool force);

    // Removes from the file or folder at the path only what the installed judge proves the
    // program's own (AWhat), whatever its mode: a file or a folder recorded as one copy goes
    // whole, a folder of copies is entered and goes once all of it went, a folder inside the path
    // only when the judge's `made` says the program made it, the path itself as APathRule says;
    // what the judge keeps (a file of the user's own, a copy set aside, an edit), links and
    // special files (with a judge: the program makes none among its copies),
    // excluded folders and the paths AKeep names stay. No folder's mode is changed: what the
    // system refuses (a folder the user may not write, an immutable one) stays, and the answer
    // names the first such path and the reason. Without a judge everything goes, as a forced
    // clearing. The judge is told of everything removed. Never raises for what it meets on the
    // disk.
    TOwnRemoval RemoveOwnCopies(const String& APath, TOwnCopies AWhat,
                                const TKeepPath& AKeep = nullptr,
                                TOwnPath APathRule = TOwnPath::opGoes);

    // The running cleaner, or none.
    TWatchedCleaner* Cleaner() const { return cleaner_.get(); }

  private:
    friend class TWatchedCleaner;
    // AJudged: the judge is asked (off inside a folder it found disposable as a whole). AInner:
    // the folder lies below the one being cleared (found empty, it asks `made`).
    bool ClearTree(const std::string& folder, bool force, bool stopAtKept = true,
                   bool AJudged = true, bool AInner = false);
    // AMadeOnly: a folder at APath goes only when the judge's `made` says the program made it
    // (every folder inside the path given up, and the path itself by TOwnPath::opIfMade).
    TOwnRemoval RemoveOwnTree(const std::string& APath, TOwnCopies AWhat, const TKeepPath& AKeep,
                              bool AMadeOnly);

    TCacheSettings settings_;  // cacheRoot guarded by lock_
    mutable std::mutex lock_;
    std::vector<String> excludes_;  // guarded by lock_; without trailing delimiter
    std::unique_ptr<TWatchedCleaner> cleaner_;
};

// The settings of the process-wide cache: the environment's temporary folder and cache root, the
// default marks file, passes every 30 s.
TCacheSettings DefaultCacheSettings();

// The process-wide cache, created on first use with DefaultCacheSettings.
TCache& Cache();
// Frees the process-wide cache, stopping its cleaner (foundation shut-down).
void FreeCache();

}  // namespace qz
