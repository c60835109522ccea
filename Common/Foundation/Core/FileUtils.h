// Path and file routines: recursive removal of folders, file sizes, combining paths, file URLs,
// and appending or writing text files with a bounded retry while another writer holds them.
// Paths are Linux paths: "/" is the delimiter; a "\" in a path that is joined on is read as
// one, since scripts and stored settings may spell relative paths the Windows way.
#pragma once

#include <fcntl.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Common/Foundation/Core/MadeFiles.h"
#include "Common/Foundation/Core/Text.h"

namespace qz {

// One entry found in a folder.
struct TSearchRec {
    String Name;
    bool Directory = false;
    bool SymLink = false;   // the link itself: links are removed, never followed
    bool ReadOnly = false;  // the owner may not write it
    std::int64_t Size = 0;
};

// Asked for every file before it is deleted, with the folder (ending in "/") and the entry;
// answers true when the file may go.
using TForceRemDirectoriesCallback =
    std::function<bool(const String& folder, const TSearchRec& entry)>;

// Removes the folder with everything below it; true when all of it went. A file the callback
// refuses, or one that cannot be deleted, stops further deletions (files already visited stay
// gone) and gives false. Symbolic links are removed, not followed. An empty path fails the
// assertion "Dir path is empty in ForceRemDirectories".
bool ForceRemDirectories(const String& dir, const TForceRemDirectoriesCallback& callback = {});
// The same for the folder's content; the folder itself stays. An empty path fails the
// assertion "Dir path is empty in ForceClearDirectories".
bool ForceClearDirectories(const String& dir, const TForceRemDirectoriesCallback& callback = {});

// The size of the file in bytes (64-bit, so files beyond 4 GiB are right), -1 when the file
// cannot be examined.
std::int64_t GetFileSize(const String& path);

class TPathHelper {
  public:
    TPathHelper() = delete;

    // Joins two paths: an empty side gives the other; a rooted second path ("/..." or "\...")
    // is taken alone; otherwise the second path, every "\" in it turned into "/", is put after
    // the first with one "/" between them (none when the first already ends in "/" or ":").
    // Raises EArgumentException "Invalid characters in path" when either holds a NUL.
    static String SmartCombine(const String& path1, const String& path2);
};

// A "file:" URL as a local path: the URL's path with each "%" and two hexadecimal digits
// decoded (as UTF-8); authority, query and fragment dropped. "file:///home/a%20b" gives
// "/home/a b". Texts that do not begin with "file:", "http:", "https:", "ftp:" or "ftps:"
// (ignoring case), URLs of the other schemes and URLs that do not parse come back unchanged.
String SmartUrlToFilePath(const String& text);

class TStream;
class TFileStream;

// How a file is renamed: rename(2) unless a test puts a call of its own in its place to act out a
// failure (a rename between two file systems, EXDEV). Answers 0, or -1 with errno set.
using TRenameCall = std::function<int(const char* from, const char* to)>;

// How a file's bytes are made durable: fsync(2) unless a test installs a call of its own (to count
// the syncs, or to act out a disk that fails). Answers 0, or -1 with errno set.
using TSyncCall = int (*)(int fd);
// Installs the call through which every durable file below is synced (null: fsync(2) again) and
// answers the one it replaces. Tests install theirs before the files are written.
TSyncCall SetSyncCall(TSyncCall call);
// Whether the file's bytes are on the disk: the sync call succeeded, or the file system cannot
// sync at all (EINVAL), where there is nothing more to wait for.
bool SyncToDisk(int fd);
// Makes everything written to the file system that holds APath (an existing file or folder)
// durable at once (syncfs(2)): one call for a whole tree of new files, where a sync of each would
// wait for the disk once per file. A test's installed sync call (SetSyncCall) stands in for it,
// called on APath. Answers as SyncToDisk; false when APath cannot be opened.
bool SyncFileSystemOf(const String& APath);

// Whether a replaced file must survive a crash once it is in place.
enum class TFileDurability : std::uint8_t {
    // Its bytes reach the disk before its name does: a crash leaves the old file or the whole new
    // one. Every file a user or a later run reads.
    fdDurable,
    // Never synced: an intermediate file that is read once and deleted moments later, which a
    // crash in between leaves to be made anew (a download unpacked into the file that counts).
    fdScratch,
};

// A file written beside its target and put in its place only when it is complete, so that a
// failure on the way (a server error, a full disk, a file-size limit) never destroys the file it
// was to replace. The new content goes into a temporary file in the target's folder (a hidden
// name, ".<16 hexadecimal digits>.part", whose first 8 digits are the making process's id, as
// long whatever the target's name is); Commit renames it over the target. Until then
// the target keeps its old content; a replacement that is not committed (an exception, or the
// object simply destroyed) removes its temporary file. Used on one thread.
class TFileReplacement {
  public:
    // Creates the temporary file; raises EFCreateError with the system's reason when the folder
    // does not exist or cannot be written. A scratch replacement is committed as any other, but
    // its bytes are left to the system's write-back.
    // A private replacement's temporary file is made with no rights for group and others, so
    // that nobody else opens it while the new content goes in (a reader's handle would keep its
    // rights), and gets the mode of a new file (0666 less the umask) only at the commit, once
    // whole (for content taken from a file others may not read); in a folder with a default
    // access control list it then gets that list as a create would give it.
    explicit TFileReplacement(const String& target,
                              TFileDurability durability = TFileDurability::fdDurable,
                              bool privateUntilCommit = false);
    // The same in the folder open as `folder` (the descriptor is duplicated and kept): the
    // temporary file and the target `name` (one name, no "/") are made and renamed relative to it,
    // so that a folder on the way swapped for a link meanwhile is never walked. `shown` is the
    // target's path for messages and for the record of the temporary file. CommitByMoving is for
    // replacements made by path only.
    TFileReplacement(int folder, const std::string& name, const String& shown,
                     TFileDurability durability = TFileDurability::fdDurable,
                     bool privateUntilCommit = false);
    // Removes the temporary file unless it was committed. Never raises.
    ~TFileReplacement();
    TFileReplacement(const TFileReplacement&) = delete;
    TFileReplacement& operator=(const TFileReplacement&) = delete;

    // Where the new content is written; valid until Commit.
    TFileStream& Stream();
    // Copies the whole of `source` from its first byte into the new content, `blockSize` bytes
    // at a time; answers the number of bytes copied. EWriteError when a block cannot be written.
    std::int64_t CopyFrom(TStream& source, std::int64_t blockSize);
    // Writes out what is buffered, makes it durable (through the installed sync call, see
    // SetSyncCall; a scratch replacement is not synced), closes the file and renames it over
    // the target. `prepare`, when given, is called
    // with the temporary file's name once it is closed and before the rename (to give it its
    // time or mode). Raises EWriteError (the write, or a sync that failed: the bytes may not be
    // on the disk) or EFCreateError (the rename), or what `prepare` raises; the temporary file
    // is then removed and the target left as it was. A file system that cannot sync at all
    // (EINVAL) is not an error.
    void Commit(const std::function<void(const String& temporary)>& prepare = {});
    // As Commit, but the target's name must be free: the rename never replaces what is there
    // (renameat2 with RENAME_NOREPLACE; where the file system lacks it, a hard link, which is
    // refused as well when the name is taken; where it lacks both, as FUSE mounts do, an empty
    // placeholder made exclusively at the target and renamed over: FileUtils.md). A file at the
    // target, even one that appeared after the replacement was begun, raises EFCreateError "Cannot
    // create file "%s". File exists" and stays as it was; the temporary file is then removed.
    void CommitNew(const std::function<void(const String& temporary)>& prepare = {});
    // Puts the complete file `source` in the target's place, instead of any content written here,
    // by renaming it, which costs no pass over its bytes. It first gets the mode and group that
    // the new content's file has here (what a copy would give: the umask, a set-group-ID
    // folder's group), and its bytes reach the disk before its name does, as on Commit (through
    // the installed sync call; a scratch replacement is not synced). Answers
    // true when the replacement is committed. Answers false, with `source` holding its bytes
    // under its name and this replacement still open for writing (so the caller copies instead),
    // when the file cannot be moved like that: the rename fails (another file system, EXDEV, or
    // any other reason: a copy fails with its own error if it must), `source` is no regular
    // file, or an access control list would make the moved file differ from a copy. Never
    // raises; `rename`, when given, is called in the place of rename(2).
    bool CommitByMoving(const String& source, const TRenameCall& rename = {});

    const String& TargetName() const { return fTarget; }
    const String& TemporaryName() const { return fTemporary; }

  private:
    void Begin();

    String fTarget;
    String fTemporary;
    int fFolder = AT_FDCWD;    // paths, or the folder's own descriptor
    std::string fTargetAt;     // the target relative to fFolder
    std::string fTemporaryAt;  // the temporary file relative to fFolder
    std::unique_ptr<TFileStream> fStream;
    TFileDurability fDurability;
    bool fCommitted = false;
    // The temporary file is recorded as this process's while it lies beside the target, so that
    // a run killed on the way leaves the proof the start-up clean-up needs (MadeFiles.h).
    TMadeRecord fRecord;
    bool fNoReplace = false;  // CommitNew: the target's name must be free
    bool fPrivate = false;    // made 0600, given a new file's mode at the commit
};

// The mode a file made now with 0666 gets: 0666 less the process's umask (read without changing
// it, so that other threads never see another umask).
unsigned NewFileMode();

// Puts `bytes` at `target` unless the regular file there already holds exactly them. The bytes
// go into a temporary file of the target's folder (TFileReplacement), which is renamed over the
// target once complete, so that readers of the target, in this process or another, see the old
// content or the new, never a part, and the target is never missing on the way. `prepare` is as
// for TFileReplacement::Commit. Answers whether the target was written. Raises EFCreateError or
// EWriteError as TFileReplacement does; the target is then as it was. Every file of the local
// cache that other runs may read at the same time is written through here.
bool WriteFileIfChanged(const String& target, std::string_view bytes,
                        const std::function<void(const String& temporary)>& prepare = {});

// The names of a folder's entries (native bytes, without "." and ".."), sorted so that walks
// over them are repeatable; empty when the folder cannot be opened, which `opened`, when given,
// tells apart from an empty folder.
std::vector<std::string> SortedDirectoryEntries(const std::string& folder, bool* opened = nullptr);

// True when both paths hold the same: two regular files of equal bytes, or two folders whose
// entries have the same names and, each, the same content. Symbolic links and other entries are
// never equal to anything. Nothing is followed.
bool SameContent(const String& left, const String& right);

// Puts a complete file or folder at `source` (in the target's folder, or at least on its file
// system) in the place of `target`, unless `target` already holds the same (SameContent), in
// which case `source` is removed and `target` kept. The old target is removed only after the new
// content is in its place: a file is renamed over it, a folder (or a file where a folder was, or
// the reverse) is exchanged with it atomically and what was swapped out is then removed. Answers
// whether the target changed. Raises EFCreateError with the system's reason when the new content
// cannot be put in place; `source` is then left where it was.
// On a file system without the exchange the old entry steps aside first, under
// ".<16 hex digits>.part", recorded as this process's with the target's name to
// come back to (MadeFiles.h): a run killed between the two renames leaves the old entry there,
// and the start-up clean-up gives it back to the target's name while that name is empty.
// `calls`, when given, stand in for renameat2's exchange and for rename(2) (tests act out a file
// system without the exchange, or a run killed between the renames).
struct TReplaceCalls {
    TRenameCall exchange;
    TRenameCall rename;
};
bool ReplaceIfChanged(const String& source, const String& target,
                      const TReplaceCalls& calls = TReplaceCalls());

// How CopyWholeFile treats the two files.
struct TFileCopyOptions {
    // A file at the target is replaced by the complete copy (renamed over it: a link or a
    // read-only file there is replaced, never written through). Without it the target's name
    // must be free, and a file there, even one that appears during the copy, fails the copy
    // with "File exists" and stays as it was.
    bool replace = false;
    // A symbolic link at the source is followed; without it the copy refuses it (ELOOP).
    bool followLinks = true;
    // The copy gets the source's permission bits; without it the mode a new file gets here (the
    // umask).
    bool keepMode = true;
    // The copy gets the source's access and modification times (a move keeps them).
    bool keepTimes = false;
};

// Copies the regular file `source` to `target` whole, or not at all. The bytes go into a
// temporary file of the target's folder (TFileReplacement, named and cleaned up as its
// temporaries are), reach the disk (the installed sync call, SetSyncCall), and only then is the
// temporary renamed to the target. A failure on the way (a full disk, a failing read, a target
// that is in the way) removes the temporary, so the target's name holds what it held before
// (nothing, or the old file) and the source is never touched. Raises EFOpenError (the source
// cannot be opened or is no regular file), EReadError (reading it), EWriteError (writing or
// syncing the copy: "No space left on device" for a full disk), each "Cannot copy file "%s" to
// "%s". %s" with the system's reason, or EFCreateError with TFileReplacement's "Cannot create
// file "%s". %s" (the temporary cannot be made, or the rename into place fails: "File exists").
void CopyWholeFile(const String& source, const String& target,
                   const TFileCopyOptions& options = TFileCopyOptions());

// Moves the file `source` to `target`, never replacing anything there. On one file system a
// rename (RENAME_NOREPLACE, a hard link where the file system lacks it, or a rename over a
// placeholder made exclusively where it lacks both, as CommitNew does); across two (EXDEV) a
// CopyWholeFile that keeps the source's mode and times, then the target's folder is synced and
// the source removed. A move that fails leaves the target's name as it was and the source in
// place: when the source cannot be removed after the copy is in place, the copy (still the file
// this call made) is removed again. Raises what CopyWholeFile raises, with "move" for "copy" in
// its own messages, or EFCreateError "Cannot move file "%s" to "%s". %s" with the system's reason
// (a rename that fails for another reason than EXDEV: "File exists" for a target in the way).
void MoveWholeFile(const String& source, const String& target);

// How long the text-file routines keep trying to open a file another writer holds.
struct TFileRetry {
    std::chrono::milliseconds interval{10};
    std::chrono::milliseconds limit{5000};
};

class TFileHelper {
  public:
    TFileHelper() = delete;

    // Appends the text's UTF-8 bytes (no byte-order mark), creating the file when missing.
    // The file is held with an exclusive lock while it is written, so cooperating writers do not
    // interleave. When it cannot be opened or locked and retry is set, tries again every
    // interval until the limit has passed, then raises the last failure (EFOpenError or
    // EFCreateError); without retry the first failure is raised. A failure of the name itself
    // (a missing or non-folder parent, a name too long or looping, a folder in its place, a
    // read-only file system) is raised at once: no other writer will mend it by letting go.
    // EWriteError when the bytes cannot all be written.
    static void AppendAllTextEx(const String& fileName, StringView text, bool retry,
                                const TFileRetry& policy = TFileRetry());
    // Creates the file or truncates it, then writes the text's UTF-8 bytes (no byte-order
    // mark); retries as AppendAllTextEx.
    static void WriteAllTextEx(const String& fileName, StringView text, bool retry,
                               const TFileRetry& policy = TFileRetry());
};

}  // namespace qz
