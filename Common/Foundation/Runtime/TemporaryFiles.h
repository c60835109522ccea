// Temporary files that know their maker. The identifier of a temporary file ("<32 hex
// digits>.~tmp" in the environment's temporary folder, which every run of the user shares) begins
// with the making process's id, so that the files of a run that was killed before it could delete
// them can be told from those of runs still going and removed at the next start.
#pragma once

#include <sys/types.h>

#include <functional>

#include "Common/Foundation/Core/Text.h"

namespace qz {

// 32 upper-case hexadecimal digits: the process id in the first 8, then 24 random ones.
String NewTemporaryFileId();
// NewTemporaryFileId() + ".~tmp".
String NewTemporaryFileName();

// Whether a process of that id is alive (or exists and is not ours to signal).
using TProcessAlive = std::function<bool(pid_t)>;
bool ProcessAlive(pid_t pid);

// Deletes the regular files of the folder named "<32 hex digits>.~tmp" whose first 8 digits name
// a process that is not alive (never this process), and nothing else; answers how many went.
// Failures are skipped: the cache cleaner's aged-content passes are the second line.
int RemoveOrphanedTemporaryFiles(const String& folder, const TProcessAlive& alive = ProcessAlive);

}  // namespace qz
