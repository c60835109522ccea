// The record of the files and folders this process makes beside other people's (the new content
// of a replacement, ".<name>.<tag>.part"; an old entry set aside while a folder takes its place; a
// download's work folder beside a document's copy). A name proves nothing: the server and other
// users name document copies as they please, ".draft.FFFFFFFF00000000.part" among them. So each
// such entry is recorded, while it exists, in a small file of a folder that only this program
// writes ("<maker's pid, 8 hex digits><16 hex digits>.made"): its path, its device and inode, and
// for an entry set aside the name it comes back to. A run that ends normally removes its records
// with its entries; the records of a run that was killed are the proof the start-up clean-up
// (Runtime/TemporaryFiles.h, RemoveOrphanedMadeFiles) needs before it touches anything that run
// left. Each record is held, for as long as it exists, under an open-file-description lock
// (F_OFD_SETLK) of its maker: the kernel lets go of it when the maker dies, in whatever process
// namespace it ran, so a record whose lock can be taken is a dead run's (a process id is no
// such proof: a container's entry point is process 1, and its ids name other processes here).
// Record files are not synced: a record lost to a crash leaves its entry alone, never someone
// else's deleted. Described in Runtime/TemporaryFiles.md.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "Common/Foundation/Core/Text.h"

namespace qz {

// Where records are kept. Empty (the default): none are, and nothing this process leaves is
// ever cleaned. The foundation's start-up sets the temporary folder's "made/".
void SetMadeFilesFolder(const String& folder);
String MadeFilesFolder();

// What a recorded entry is.
enum class TMadeRecordKind {
    rkEntry,        // made for the program's own bytes: a dead run's goes
    rkPlaceholder,  // an empty file that holds a target's name for a moment: goes while empty
};

// What one record says.
struct TMadeEntry {
    long long maker = -1;   // the process id that made the entry (as that process saw it)
    std::string path;       // where the entry lies
    std::string restoreTo;  // for an entry set aside: the name it comes back to; else empty
    dev_t device = 0;
    ino_t inode = 0;
    TMadeRecordKind kind = TMadeRecordKind::rkEntry;
    // Its maker held it under a lock for its life (records of this version); a record of an
    // earlier version was not, and only its process id tells of its maker.
    bool locked = false;
};

// Reads the record file `name` of the folder open as `folderFd`; false when it is none (a
// damaged or foreign file).
bool ReadMadeRecord(int folderFd, const std::string& name, TMadeEntry& entry);
// As ReadMadeRecord, from the record file `name` open as `fd` (read from its start).
bool ReadMadeRecordFrom(int fd, const std::string& name, TMadeEntry& entry);
// Whether `name` is a record file's name; its maker's process id in `maker`.
bool IsMadeRecordName(const std::string& name, long long& maker);

// One record, kept from Record until Forget (or the destructor). Used on one thread.
class TMadeRecord {
  public:
    TMadeRecord() = default;
    ~TMadeRecord();
    TMadeRecord(const TMadeRecord&) = delete;
    TMadeRecord& operator=(const TMadeRecord&) = delete;

    // Records the entry `path` with the device and inode of `st` (the entry as it is, or as it
    // will be there once renamed) as this process's; `restoreTo`, when given, is where it is
    // to come back if this process dies before Forget. Replaces a record kept before. Answers
    // whether the record is kept. Never raises: without a record the entry is only never cleaned
    // (so too where the records' folder takes no locks). The record file stays open, and locked,
    // until Forget: one descriptor per record.
    bool Record(const std::string& path, const struct stat& st,
                const std::string& restoreTo = std::string(),
                TMadeRecordKind kind = TMadeRecordKind::rkEntry);
    // Records the entry at `path` as lstat finds it now.
    bool Record(const std::string& path);
    // Removes the record (the entry is gone, or is in its place and no longer ours).
    void Forget();

  private:
    std::string fFile;  // the record file, or empty
    int fFd = -1;       // the record file, open and locked while it is kept
};

// Takes the lock of the record file open (for writing) as `fd` without waiting. Answers
// tlTaken when it was free: the record's maker is dead, or has let the record go; tlHeld when
// a live process holds it; tlUnknown when the file system keeps no such locks.
enum class TRecordLock { tlTaken, tlHeld, tlUnknown };
TRecordLock TakeRecordLock(int fd);

// Every entry that a record of `folder` names, whoever made it: what the program made and
// nobody edited, which a change test passes over.
std::vector<TMadeEntry> MadeEntries(const String& folder = MadeFilesFolder());
// Whether the entry `name` (its last path part) with the device and inode of `st` is one that
// `entries` name: the same inode under the recorded name (a replacement renamed into place is
// the target's now, no longer made).
bool IsMadeEntry(const std::vector<TMadeEntry>& entries, const std::string& name,
                 const struct stat& st);

}  // namespace qz
