// The program's own record of the document copies it writes, as git's index keeps the files of a
// work tree: for each copy, the hash and size of the content the program put there (fetched,
// sent by a save), the stored version that content is (the archive identifier it was fetched or
// sent as) and the copy's stat data (device, inode, size, modification and change times)
// when that was last proven. Whether a copy was edited is decided by its content: stat data
// that still match a proven record answer at once; otherwise, or while the record is "racily
// clean" (its change time lies within the file system's time granularity of when the record was
// taken), the content is hashed and compared. Records are small files of a folder only this
// program writes, named by the SHA-256 of the copy's path, so they work whatever file system
// holds the copies (one without extended attributes, one of one-second times).
// DocumentFilesFormat.md gives the rule and the case that breaks the naive one.
//
// Functions of any thread. Records are written whole (renamed into place) under a lock of the
// folder shared by every run on one cache: a proof is written only over the very record it was
// made from, so a run never puts its older answer over what another run recorded since.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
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
// copy (a folder sent as one file): its tree's hash and the bytes of its files (LocalTreeHash,
// LocalCopyTree.h); none when it cannot be read.
struct TContentHash {
    std::string hash;  // 64 upper-case hexadecimal digits of its SHA-256; "" for no bytes
    std::int64_t size = 0;
    // The stored version these bytes are: the archive identifier they were fetched or sent as;
    // "" when not known (LocalContentHash never knows it).
    std::string version;
};
std::optional<TContentHash> LocalContentHash(const std::string& APath);

// What the copy at APath holds. Hashes the content when its stat data do not prove it; a match
// whose stat data are no longer racy is recorded as proven, so the next question needs no hash.
// A directory recorded as one copy is judged the same way over its tree's summary
// (LocalTreeStat): the directory's device and inode, the number of entries below it, the latest
// modification and change times. Never raises.
TLocalCopyContent LocalCopyContent(const std::string& APath);
// True for lccEdited and lccUnknown: the copy may hold what nobody but its user has.
bool LocalCopyMayBeEdited(const std::string& APath);

// What a copy holds measured against the stored version the document lists now (its archive
// identifier). Only the program's unedited content of that very version is current; no time
// and no stamp make a copy of another version look current.
enum class TLocalCopyState {
    lcsNone,           // nothing at the path, no regular file, no directory recorded as one copy
    lcsCurrent,        // the program's unedited content of the listed version
    lcsStale,          // the program's unedited content of another (or an unknown) version
    lcsEditedCurrent,  // an edit whose base is the listed version
    lcsEditedOlder,    // an edit whose base is another version: the stored one moved on
    lcsUnknown,        // no record (or none naming a version for an edit), unreadable
};
TLocalCopyState LocalCopyState(const std::string& APath, const std::string& AStoredVersion);

// The program has just put AContent (of the stored version AContent.version) at APath (written
// by a fetch, sent by a save; a regular file, or a directory as one copy): records it with the
// copy's stat data as they are now, not yet proven, so the next question compares the content once.
// AAside names where a fetch set aside the edit that stood there before ("" for none). Never
// raises: without a record the copy only counts as edited; answers whether the record was written.
bool RecordLocalCopy(const std::string& APath, const TContentHash& AContent,
                     const std::string& AAside = std::string());
// The user made the copy at APath a change to send (its content replaced, or marked changed):
// records it as an edit whatever its bytes (no content is named, so no hash ever matches), of the
// version its record named (an edit stays an edit of the version it was made on), or of
// AListedVersion, the one the document lists now, when no record named one. A save then sends it
// while that version is the one listed and refuses it once another stands there, and an undone
// check-out gives it up as the program's. Never raises; answers whether the record was written.
bool RecordLocalEdit(const std::string& APath, const std::string& AListedVersion);
// The content last recorded for APath; none without a record.
std::optional<TContentHash> RecordedLocalCopy(const std::string& APath);
// A file or folder was moved from AFrom to ATo (a folder renamed, a record's folder following its
// caption): the record of every copy that lies at or below ATo now moves from its old place below
// AFrom, with its version, its proof (the moved inodes keep their stat data) and the set-aside path
// (moved along when it lay below AFrom as well); a record of a place below AFrom where something
// still lies stays with it. A record already at the new place stays only when it was taken of the
// entry that lies there (its device and inode). A directory recorded as one copy is one record,
// not entered. Answers how many records moved. Never raises.
int MoveLocalCopyRecords(const std::string& AFrom, const std::string& ATo);
// The places of a document's files (the local paths its list names, whether a copy lies there
// or not), noted for the record's folder AFolder (without its final "/") when the list is read,
// in the record folder's "places/", named by the SHA-256 of AFolder. The question without a list
// counts a file without a record only at such a place: a copy set aside and a file of the
// user's elsewhere in the folder hold nothing a save would send. A note too large or of a place
// a line cannot hold is not kept. Never raises; answers whether the note was written.
inline constexpr std::size_t kLargestPlacesNote = 16 << 20;
bool NoteLocalPlaces(const std::string& AFolder, const std::set<std::string>& APlaces);
// The places last noted for AFolder; none without a note (every file without a record counts).
std::optional<std::set<std::string>> ReadLocalPlaces(const std::string& AFolder);
// The folder the program last gave a record (TRecordFolderNotes, RecordFolders.h), noted in the
// record folder's "folders/", named by the SHA-256 of the list's folder AParent, a line break
// and the identifier's folder AID: "quorvane record folder 1" LF, AParent LF, AID LF, AFolder.
// Written only when it names another folder; the login's prune forgets a note whose folder is
// gone by the rule that forgets the records of copies. Never raise; the writer answers whether
// the note names AFolder now.
std::optional<std::string> ReadRecordFolderNote(const std::string& AParent, const std::string& AID);
bool WriteRecordFolderNote(const std::string& AParent, const std::string& AID,
                           const std::string& AFolder);
// Whether the record of ARecordPath was taken of the very entry that lies at AEntry now (a
// regular file or a directory; its device and inode, which a rename keeps and a copy does not):
// a copy moved by hand from ARecordPath to AEntry. False without a record. Never raises.
bool RecordTakenOf(const std::string& ARecordPath, const std::string& AEntry);
// Whether the entry at APath is the program's own recorded copy, edited or not, so that a user
// giving its content up may lose it: the record names the kind that lies there (a regular file,
// a directory as one copy), and the entry is the very one recorded (device, inode, and its birth
// time and inode generation, both where the file system keeps both: an edit in place keeps them;
// an entry made anew after the copy was deleted has a generation of its own, and a birth time of
// its own except within an ext3-typed mount's coarse tick, even where its inode number comes
// back) or holds the recorded content unedited (a rename over the copy with the same bytes). An
// edit saved by a rename over the copy, a record of an older program (no kind, no birth; a birth
// time without the generation the file system keeps), a file system that keeps neither: nothing
// proves the entry, false. Never raises.
bool RecordedCopyLiesAt(const std::string& APath);
// What a give-up gives up at APath, as its note records it before the server is asked: the entry
// that lies there (its kind, device, inode, birth time and inode generation, each as the file
// system keeps it) and the content it holds now (the record's hash where the program's unedited
// content lies there, else the bytes hashed), in one line: "<kind> <device> <inode> <birth s>
// <birth ns> <generation> <content size> <SHA-256>"; "" when nothing lies there that a give-up
// takes (no regular file or directory, or one that cannot be read). Never raises.
std::string GivenUpMark(const std::string& APath);
// Whether what lies at APath is still what AMark (GivenUpMark) noted: the same entry (kind,
// device, inode, and its birth time and generation where they were told) holding the same
// content. An edit made since, in place or by a rename, is not; an empty mark matches nothing.
// Never raises.
bool StillGivenUp(const std::string& APath, const std::string& AMark);
// Whether APath lies below AFolder (without its final "/"), whole names compared.
bool LiesBelow(const std::string& APath, const std::string& AFolder);
// Where the fetch that last recorded APath set aside the edit it found there; "" for none.
std::string LocalCopyAside(const std::string& APath);
// An undone check-out gave up the copy at APath and the system refused its removal (a read-only
// or immutable folder, an I/O error): the record notes it as given up, so that no later save sends
// what lies there as the user's current work; a save refuses it with a word until the user moves
// or deletes it (a fetch then records its place anew). Made where no record was. Never raises;
// answers whether the note stands.
// AMark says which: gmEdit, the program's copy given up whose removal was refused; gmOlderEdit,
// an edit of another stored version than the working version's that the undo could not set
// aside (proven 3 in the record).
enum class TGivenUpMark { gmNone, gmEdit, gmOlderEdit };
bool MarkLocalCopyGivenUp(const std::string& APath, TGivenUpMark AMark = TGivenUpMark::gmEdit);
// How the record of APath notes its copy (MarkLocalCopyGivenUp); gmNone without a note.
TGivenUpMark LocalCopyGivenUp(const std::string& APath);
// The folders the program made (CreateLocalFolders, LocalFiles.h), noted in the record folder's
// "made/" (one file named by the SHA-256 of the folder: "quorvane made folder 1" LF, its device,
// inode, birth time (two numbers) and inode generation, -1 for what the file system does not
// keep, LF, the folder), so that a clean-up removes only a folder the program made, never one of
// the user's that happens to be empty. ProgramMadeFolder answers true only while the folder there
// is the very one made, every part matching; where the file system keeps neither birth time nor
// generation (a FUSE mount) nothing proves that, no note is taken and the answer is false. A note
// follows its folder when the program moves it (MoveLocalCopyRecords: the very folder, by its
// identity); a note whose folder is no longer it goes at the login's prune. Never raise.
bool NoteMadeFolder(const std::string& AFolder);
bool ProgramMadeFolder(const std::string& AFolder);
void ForgetMadeFolder(const std::string& AFolder);
// Removes the record of APath (the copy went, or is about to be replaced). Answers whether no
// record of it is left (false: the record folder refused, and the record still stands). Never
// raises.
bool ForgetLocalCopy(const std::string& APath);

// Removes every record whose copy is gone: nothing at its path while the folder it lies in is
// there (a copy deleted by a tool of the user's), or while a folder above it inside the cache root
// (Environment's) is there, or that root holding something (a record's or class's folder deleted
// by hand). A record whose folders are missing up to an empty or missing cache root (a cache
// folder away: unmounted, renamed, not there yet) stays, and so does a record of a form this
// program cannot read (a later program's), one below the old place of a live run's move, and a
// record rewritten while it was being looked at. Moves a killed run left are finished first
// (FinishLocalCopyMoves, LocalCopyMoves.h). Answers how many went. Never raises.
int PruneLocalCopyRecords();

// Called after a copy's content was hashed and found the program's, before its proof is
// written (tests stand another run, or a slow hash, in there). Empty by default.
void SetLocalCopyProofHook(std::function<void(const std::string& APath)> AHook);

// Whether a path is another file's place (a local path of the document's files), whether or
// not anything lies there now.
using TAsidePlaceTaken = std::function<bool(const std::string& APath)>;

// Moves the entry at APath (a regular file, a directory as one copy or of the user's, a link
// kept as a link) aside within its folder, under
// a free name that says what it is: "<name> (conflicted copy)<extension>", then "(conflicted
// copy 2)", ... (never over an existing entry, nor onto a place ATaken names), made writable (a
// directory with everything in it) so that no clean-up by mode takes it. A name that would
// exceed the file system's limit (pathconf's NAME_MAX) is shortened before the suffix, cut on a
// UTF-8 character's boundary; the suffix, its number and the extension stay. Answers the new
// path; "" when it could not be moved (the copy stays where it was), and then AError (when given)
// the system's reason (an errno value).
std::string SetLocalCopyAside(const std::string& APath, const TAsidePlaceTaken& ATaken = nullptr,
                              int* AError = nullptr);

}  // namespace qz
