// Temporary files that know their maker. The identifier of a temporary file ("<32 hex
// digits>.~tmp" in the environment's temporary folder, which every run of the user shares) begins
// with the making process's id, so that the files of a run that was killed before it could delete
// them can be told from those of runs still going and removed at the next start, once they have
// also been left untouched for an hour. What the program makes beside other files (replacements
// under way, ".<16 hex digits>.part"; old entries set aside; a download's work folder; the
// result's scratch) goes only as its record (MadeFiles.h) names it, once the record's lock says
// its maker is dead: such names are also names the server and users give document copies.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>

#include "Common/Foundation/Core/MadeFiles.h"
#include "Common/Foundation/Core/Text.h"

namespace qz {

// Where each run keeps its run file, "<pid, 8 hex digits><tag, 16 hex digits>.run", held under an
// open-file-description lock for the run's life (the kernel lets go of it when the run dies, in
// whatever process namespace it ran). Empty (the default): no run files, and temporary files are
// told by their maker's process id alone. The foundation's start-up sets the temporary folder's
// "runs/".
void SetRunsFolder(const String& folder);
String RunsFolder();
// At the normal end of the process: this run's run file goes (unlinked, then its lock let go)
// unless a temporary file of this run is still in the temporary folder (the runs folder's
// parent), which keeps it for a later run's clean-up; the runs folder goes when it is then
// empty. A temporary file made after this call has 24 random digits.
void EndRun();

// 32 upper-case hexadecimal digits: the process id in the first 8, then the run's tag in 16 (its
// run file's, see SetRunsFolder), then 8 random ones; without a run file, 24 random ones.
String NewTemporaryFileId();
// NewTemporaryFileId() + ".~tmp".
String NewTemporaryFileName();

// Whether a process of that id is alive (or exists and is not ours to signal).
using TProcessAlive = std::function<bool(pid_t)>;
bool ProcessAlive(pid_t pid);

// Whether `name` is a temporary file's ("<32 hex digits>.~tmp": its run's lock tells where its
// run file is in the runs folder, its maker's id where none is) or a replacement's under way
// (".<16 hex digits>.part", TFileReplacement in Core/FileUtils.h, or an earlier version's
// ".<target's name>.<16 hex digits>.part"), whose maker
// (the process id in its first 8 digits) is this process or one that `alive` finds alive: a run
// still going may read it again by name, or rename it into place.
bool TemporaryFileMakerLives(const std::string& name, const TProcessAlive& alive = ProcessAlive);

// The clock the clean-up ages files by; the system clock unless a test gives its own.
using TWallClock = std::function<std::chrono::system_clock::time_point()>;

// How long a temporary file must have been left untouched before the clean-up may remove it.
// The process id in a name is no proof on its own: runs in other process namespaces (containers)
// or on other machines that share the temporary folder have ids this process cannot see, so a
// live run's file (an upload's archive, read again by name) looks orphaned by its id alone.
inline constexpr std::chrono::hours kOrphanedTemporaryFileAge{1};

// Deletes the temporary files ("<32 hex digits>.~tmp", regular files) among the folder's own
// entries whose maker is not alive (its run file's lock is free; where it has none in the runs
// folder, the process id in their first 8 digits is not alive and not this process's) and that
// were last modified at least kOrphanedTemporaryFileAge before `now`, and nothing else; answers
// how many went. When the folder holds the runs folder ("runs/"), the run files of dead runs
// with no file left there, made at least as long ago, go too. Its sub-folders are not entered: they
// hold the copies of stored versions, which may have any name. Failures are skipped: the cache
// cleaner's aged-content passes are the second line.
int RemoveOrphanedTemporaryFiles(const String& folder, const TProcessAlive& alive = ProcessAlive,
                                 const TWallClock& now = {});

// Settles what the records of `ledger` (MadeFiles.h) name for makers that are not alive: a
// record whose lock this call can take is a dead run's (the maker holds it for the record's
// life, in whatever process namespace it runs, this process included); a record of an earlier
// version, held under no lock, is a dead run's when `alive` says so of its maker's id (never
// this process). An old entry set aside by a replacement comes back to its name at once when
// that name is empty, and goes when a new entry has taken it; a placeholder goes while it is
// still empty; any other entry (a replacement's new content, a download's work folder with what
// it holds, the result's scratch) goes. An entry goes only when it is still the one recorded
// (device, inode, owner) and it and its record were last touched at least
// kOrphanedTemporaryFileAge before `now`; a record whose entry is gone is dropped after that
// time. Nothing a record does not name is touched, whatever its name. Answers how many entries
// went or came back; failures are skipped.
int RemoveOrphanedMadeFiles(const String& ledger = MadeFilesFolder(),
                            const TProcessAlive& alive = ProcessAlive, const TWallClock& now = {});

}  // namespace qz
