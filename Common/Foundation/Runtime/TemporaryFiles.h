// Temporary files that know their maker. The identifier of a temporary file ("<32 hex
// digits>.~tmp" in the environment's temporary folder, which every run of the user shares) begins
// with the making process's id, so that the files of a run that was killed before it could delete
// them can be told from those of runs still going and removed at the next start, once they have
// also been left untouched for an hour. The half-written files of replacements under way
// (".<name>.<16 hex digits>.part" beside their targets in the local cache) carry their maker the
// same way and go by the same rule.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>

#include "Common/Foundation/Core/Text.h"

namespace qz {

// 32 upper-case hexadecimal digits: the process id in the first 8, then 24 random ones.
String NewTemporaryFileId();
// NewTemporaryFileId() + ".~tmp".
String NewTemporaryFileName();

// Whether a process of that id is alive (or exists and is not ours to signal).
using TProcessAlive = std::function<bool(pid_t)>;
bool ProcessAlive(pid_t pid);

// Whether `name` is a temporary file's ("<32 hex digits>.~tmp") or a replacement's under way
// (".<target's name>.<16 hex digits>.part", TFileReplacement in Core/FileUtils.h), whose maker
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

// Deletes the regular files of the folder and of its sub-folders (links are never followed)
// that carry their maker in their name, a temporary file's or a replacement's under way, as
// TemporaryFileMakerLives reads them, whose maker is a process that is not alive (never this
// process) and that were last touched at least kOrphanedTemporaryFileAge before `now`, and
// nothing else; answers how many went. A temporary file is touched when it is modified; a
// replacement also when its status changes (it is given its content's time, often long past,
// before it is renamed into place). Failures are skipped: the cache cleaner's aged-content passes
// are the second line.
int RemoveOrphanedTemporaryFiles(const String& folder, const TProcessAlive& alive = ProcessAlive,
                                 const TWallClock& now = {});

}  // namespace qz
