// The program's own record of the document copies it writes, as git's index keeps the files of a
// work tree: for each copy, the hash and size of the content the program put there (fetched,
// sent by a save) and the copy's stat data (device, inode, size, modification and change times)
// when that was last proven. Whether a copy was edited is decided by its content: stat data
// that still match a proven record answer at once; otherwise, or while the record is "racily
// clean" (its change time lies within the file system's time granularity of when the record was
// taken), the content is hashed and compared. Records are small files of a folder only this
// program writes, named by the SHA-256 of the copy's path, so they work whatever file system
// holds the copies (one without extended attributes, one of one-second times).
// DocumentFilesFormat.md gives the rule and the case that breaks the naive one.
//
// Functions of any thread; two runs on one cache write whole records (renamed into place), the
// later one standing.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "Common/Foundation/Core/Text.h"

struct stat;

namespace qz {

// Where the records are kept. Empty (the default): the user's data folder's "copies/"
// (TQzEnvironment::ApplicationDataDir); tests point it at a scratch folder.
void SetLocalCopyIndexFolder(const String& AFolder);
String LocalCopyIndexFolder();

// The time granularity assumed for every file system (FAT keeps two seconds): a record whose
// change time lies closer than this to when it was taken cannot prove that a later write did
// not leave the same stat data behind.
inline constexpr std::int64_t kCopyTimeGranularityNs = 2000000000;

// The clock the racy rule reads (nanoseconds since 1970-01-01 UTC). Empty (the default): the
// system's real-time clock; tests set one.
using TLocalCopyClock = std::function<std::int64_t()>;
void SetLocalCopyClock(TLocalCopyClock AClock);

// What a copy holds, as far as the program can tell.
enum class TLocalCopyContent {
    lccNone,     // nothing at the path, no regular file or directory (a link), or a directory
                 // never recorded as one copy (a folder of copies)
    lccWritten,  // the content the program last put there
    lccEdited,   // other content: an edit the program did not write
    lccUnknown,  // no record, or the content cannot be read: counts as edited
};

// The content hash and size of a regular file (links not followed), or of a directory as one
// copy: its tree's hash and the bytes of its files (LocalTreeHash, LocalCopyTree.h); none when it
// cannot be read.
struct TContentHash {
    std::string hash;  // 64 upper-case hexadecimal digits of its SHA-256; "" for no bytes
    std::int64_t size = 0;
};
std::optional<TContentHash> LocalContentHash(const std::string& APath);

// What the copy at APath holds. Hashes the content when its stat data do not prove it; a match
// whose stat data are no longer racy is recorded as proven, so the next question needs no hash.
// A directory recorded as one copy is judged the same way over its tree's summary
// (LocalTreeStat): device and inode of the directory, the number of entries below it, the latest
// modification and change times. Never raises.
TLocalCopyContent LocalCopyContent(const std::string& APath);
// True for lccEdited and lccUnknown: the copy may hold what nobody but its user has.
bool LocalCopyMayBeEdited(const std::string& APath);

// The program has just put AContent at APath (written by a fetch, sent by a save; a regular file,
// or a directory as one copy): records it with the copy's stat data as they are now, not yet
// proven, so the next question compares the content once. Never raises: without a record the
// copy only counts as edited.
void RecordLocalCopy(const std::string& APath, const TContentHash& AContent);
// The content last recorded for APath; none without a record.
std::optional<TContentHash> RecordedLocalCopy(const std::string& APath);
// Removes the record of APath (the copy went). Never raises.
void ForgetLocalCopy(const std::string& APath);
// Removes every record whose copy is gone (nothing at its path: a copy deleted by a tool of the
// user's, a cache folder deleted whole), and records left unreadable; a record rewritten while
// it was being looked at stays. Answers how many went. Never raises.
int PruneLocalCopyRecords();

}  // namespace qz
