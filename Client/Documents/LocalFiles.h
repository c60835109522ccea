// The local copies of document files on disk: their kind, last-write times, read-only state,
// deletion and copying. Symbolic links are never followed: a link where a local copy should be
// counts as something else and is removed, not entered. Times go through one conversion between
// a file's modification time and a stored last-write time (DocumentFilesFormat.md).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Client/Documents/LocalCopyIndex.h"
#include "Client/Records/RecordFolders.h"
#include "Common/Foundation/Core/DateTime.h"
#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/MadeFiles.h"
#include "Common/Foundation/Core/Text.h"
#include "Common/Foundation/Runtime/Cache.h"

namespace qz {

// ---- times
// ---------------------------------------------------------------------------------------

// A modification time (milliseconds since 1970-01-01 UTC) as a stored last-write time: the
// local date-time of that instant, truncated to the millisecond.
TDateTime FileTimeToLastWriteTime(std::int64_t AUnixMs);
// The reverse: the instant of a local date-time, in milliseconds since 1970-01-01 UTC.
std::int64_t LastWriteTimeToFileTime(TDateTime ALastWriteTime);
// The stored value in milliseconds, for comparisons (no date: the smallest value).
std::int64_t LastWriteTimeMs(TDateTime ALastWriteTime);

// ---- what is at a path (lstat) -----------------------------------------------------------------

enum class TLocalKind { lkNone, lkFile, lkDirectory, lkOther };
TLocalKind LocalKind(const String& APath);
// A regular file or a directory is there.
bool LocalExists(const String& APath);
bool LocalIsDirectory(const String& APath);
// The modification time as a last-write time; NullDate when nothing is there.
TDateTime LocalLastWriteTime(const String& APath);
// Sets the modification time (the access time stays); nothing when neither a file nor a
// directory is there. Raises Exception (with the system's reason) when the system refuses.
void SetLocalLastWriteTime(const String& APath, TDateTime ALastWriteTime);
// The program has just put AContent into the regular file APath (a fetch's result, a save's
// sent content still there): gives it its stored last-write time, notes the stamp on a file
// (NoteLocalCopyStamp, DocumentFilesBase.h: a hint for other tools, never read to decide) and
// records the content as the program's (RecordLocalCopy, LocalCopyIndex.h; a directory as one
// copy with its tree's hash). Raises as SetLocalLastWriteTime does.
void StampLocalCopy(const String& APath, TDateTime ALastWriteTime, const TContentHash& AContent);
// Gives a copy its stored last-write time back only while it holds, unedited, the content of the
// stored version AVersion (its archive identifier) that the program put there (a check-out's, a
// check-in's, a save's copy that sent nothing): a copy edited since, one of another version, or
// one the program cannot tell keeps its time and its record. A directory recorded as one copy
// is judged the same way; any other directory takes the time. Answers whether the copy was
// stamped. Raises as SetLocalLastWriteTime does.
bool StampLocalCopy(const String& APath, TDateTime ALastWriteTime, const String& AVersion);
// Whether the regular file at APath may hold what nobody but its user has: its content is not
// the one the program last put there (LocalCopyContent, LocalCopyIndex.h), or the program
// cannot tell (no record, unreadable). Time plays no part. A directory is asked as one copy (a
// folder sent as one file): without a record it counts as edited. False for anything else.
bool LocalCopyEdited(const String& APath);
// Whether something lies at APath that a file added or renamed there would replace, and that the
// program cannot prove is its own unedited copy: a file it has no record of (a file of the
// user's own), an edited copy, a link or another special file, or a directory (unless AFolder:
// a folder made there takes the directory as it is and replaces nothing). False when nothing is
// there.
bool LocalPlaceTaken(const String& APath, bool AFolder);
// The cache's question before a clean-up that is not forced removes what lies at APath
// (TCacheFileJudge, Runtime/Cache.h): a regular file goes (by its mode) only when it holds the
// program's own unedited content; one edited, or one the program cannot tell (no record), stays.
// A folder recorded as one copy is judged the same way, whole; any other folder is entered.
TCacheVerdict CachedCopyVerdict(const std::string& APath, bool AFolder);
// The same question where the user gives the copies up with their edits (an undone check-out):
// a copy the program recorded goes, edited or not; one it has no record of (a copy set aside, a
// file of the user's own) stays; any other folder is entered.
TCacheVerdict RecordedCopyVerdict(const std::string& APath, bool AFolder);
// Installs the judge of the document copies into the cache: the verdicts above, the notes of the
// folders the program made (ProgramMadeFolder: a folder of copies found empty goes only then),
// the records and notes of what the cache removes forgotten, the records of gone copies pruned
// with a clearing.
void InstallCachedCopyJudge();

// Read-only: no write bit at all on the file or directory at the path.
bool LocalIsReadOnly(const String& APath);
// Read-only clears every write bit of the file, or of the directory and everything below it;
// writable sets the owner's write bit again (a directory's first, then what it holds). Nothing
// when neither a file nor a directory is there.
void SetLocalReadOnly(const String& APath, bool AReadOnly);

// ---- changing what is there --------------------------------------------------------------------

// Removes the file, the directory with its content (made writable first, as the program's own
// read-only copy of a folder needs), or whatever else is there (a link is removed, not followed),
// and the record of the copy that was there (ForgetLocalCopy). The mode of the folder it lies in
// never changes. True when nothing is left.
bool DeleteLocal(const String& APath);
// Gives up the working copies an undone check-out left in the record's folder AFolder (without
// its final "/") when its run was killed after the server gave the check-out up (the next
// start's prune finishes its note, TLocalGiveUp, LocalCopyMoves.h): what lies at each of APlaces
// (entries as WorkingPlaceEntry makes them, or bare paths of an older note) by the rule of the
// live undo (GiveUpLocalPlace: the program's own copy goes, an edit of another stored version and
// anything else is set aside beside it, never onto another of APlaces, and the log names where it
// was kept), then every other copy the program proves its own unedited content; an edit at no
// such place and what it has no record of (a copy set aside, a file of the user's own) stay.
// Only what still is what the note recorded at a place (StillGivenUp), or the program's own
// unedited content, is given up there: anything else (work the user did at the place after the
// run was killed, a place an older note recorded nothing of) is set aside the same way, with a
// word in the log. Never raises.
void GiveUpWorkingCopies(const std::string& AFolder, const std::vector<std::string>& APlaces);
// The places of an undo's note (entries as the note holds them), read once: what lay at each when
// the note was written (none: nothing recorded there to prove).
struct TNotedPlaces {
    explicit TNotedPlaces(const std::vector<std::string>& APlaces);
    std::map<std::string, std::optional<std::string>> marks;
};
// The rule above for one place of the note, for a live undo just before it gives the place up:
// what lies at APlace that is neither what the note recorded there nor the program's own unedited
// content is set aside, with a word in the log; answers whether the place was dealt with so
// (false: the give-up's own rule goes on).
bool SetAsideWorkSinceNoted(const std::string& APlace, const TNotedPlaces& ANoted);
// Moves back the directories of unsaved renames whose runs are gone (MoveBackLeftUnsavedRenames,
// LocalCopyMoves.h), where the stored name puts them, with their records. Run by every login's
// prune, and by a document's list read while a note waits for its folder. Never raises.
void MoveBackUnsavedRenamesLeft();
// A place of the working version as an undo names it (in its note too): the local path, then,
// after a NUL (which no path holds), the stored version (ARCHID) the working version lists there
// ("" for a file never stored). SplitWorkingPlace reads one back; a bare path (an older note)
// names no version. The note adds what lay at the place when it was written (GivenUpMark,
// LocalCopyIndex.h), after another NUL; WorkingPlaceMark reads it back (none: an older note).
std::string WorkingPlaceEntry(const std::string& APlace, const std::string& AVersion);
std::pair<std::string, std::optional<std::string>> SplitWorkingPlace(const std::string& AEntry);
std::optional<std::string> WorkingPlaceMark(const std::string& AEntry);
// The words of a give-up whose removal of the program's own unedited copies in AFolder the system
// refused: the path refused, what it is, and the system's reason (OwnRemovalRefusal, Cache.h).
String OwnCopiesKeptMessage(const String& AFolder, const TOwnRemoval& ARemoval);
// Creates the folder and its missing parents. Raises EFCreateError when it cannot. Each folder it
// makes above a record's folder (one that AFolder names below it, or every one with
// AAboveRecordFolder: the folder a record's folder is about to be moved into), and each it makes
// inside one (a document folder), is noted as made (NoteMadeFolder, LocalCopyIndex.h), so that a
// caption's folders and a document's go once empty and a user's stay.
void CreateLocalFolders(const String& AFolder, bool AAboveRecordFolder = false);
// Copies a regular file (replacing the target) or a directory tree (links inside are left
// out). Each file is written beside its target and renamed into place only when complete
// (CopyWholeFile, FileUtils.h), so a copy that fails (a full disk) leaves no part of a file under
// its name: the old file stays, or nothing is there. A tree copy that fails removes the files and
// folders it made where nothing was; files it replaced hold their whole new content. Raises
// EFCreateError, EFOpenError, EReadError or EWriteError with the system's reason on failure.
void CopyLocal(const String& ASource, const String& ATarget);
// Whether AInner is AOuter's entry itself (the same file or directory under any of its names:
// "d/./f", a hard link) or lies below the directory AOuter, following the links of the folders
// above AInner but not a link at AInner or AOuter themselves. False when nothing is at AOuter. A
// path that does not exist yet is judged by the nearest existing folder above it.
bool LocalLiesWithin(const String& AInner, const String& AOuter);
// Renames, replacing a file at the target. Raises Exception (with the reason) on failure.
void RenameLocal(const String& ASource, const String& ATarget);

// The user gives up what lies at the place of a document file (an undone check-out, the file
// deleted, a revert, a replace): only the program's own copy there goes, the one it recorded
// (LocalCopyIndex.h; edited or not, since its content is what the user gives up), with its
// record. When AVersion is given (the stored version the working version lists at the place; ""
// for a file never stored), an edit the record says was made on another stored version (one a
// save refuses as an edit of an older version) is no work of that version: it is set aside, never
// deleted. Anything else (a file or folder the program has no record of, or cannot prove its own,
// a copy a fetch set aside and named to the user that a file of the document has taken the name
// of, a link) is no content the user gave up: it is set aside beside the place under the fetch's
// naming rule (SetLocalCopyAside, never onto a place ATaken names), so that nothing lies at the
// place to be sent and nothing of the user's goes. Answers where it was kept ("" when nothing was
// set aside), why, and whether the place is empty now (false: the removal or the move was
// refused, and what lay there stays). A removal or move aside the system refuses gives error: a
// message naming the place and the system's reason; where AVersion is given (an undone
// check-out's give-up) an edit whose removal was refused is noted as given up
// (MarkLocalCopyGivenUp), so that no later save sends it. Raises nothing.
enum class TGivenUpWhy {
    gwNoRecord,   // the program has no record of what lay there
    gwNotProven,  // a record stands, but nothing proves the entry the one it was taken of
    gwOlderEdit,  // the program's copy, edited on another stored version than the listed one
};
struct TGivenUpPlace {
    bool empty = true;
    std::string aside;
    TGivenUpWhy why = TGivenUpWhy::gwNoRecord;  // of a copy set aside
    std::string version;                        // of gwOlderEdit: the version the edit was made on
    String error;  // "" unless what lay there could not be removed or set aside
};
// What lay at a given-up place could not be removed or set aside: it stays there (an edit noted as
// given up), and the message names the place and the system's reason.
class ELocalPlaceKept : public Exception {
  public:
    using Exception::Exception;
    String ClassName() const override { return u"ELocalPlaceKept"; }
};
TGivenUpPlace GiveUpLocalPlace(const String& APath, const TAsidePlaceTaken& ATaken = nullptr,
                               const std::string* AVersion = nullptr);
// The words that tell the user where a give-up set aside what lay at APlace, and why.
String GivenUpAsideMessage(const String& APlace, const TGivenUpPlace& AGiven);

// Whether the folder ACandidate, found by its name ("..._<id>") somewhere below a list's folder,
// is the record's own folder moved there: the program noted its files' places for ACandidate
// itself, or recorded a copy at a place in it (a folder an earlier caption named), or an entry in
// it is the very entry (device and inode) the program recorded at the same place below
// ARecordFolder, where the record's folder is now (a folder the user moved away by hand). A copy
// made by hand lies at places the program never wrote and holds other entries: it proves nothing
// and stays where it is. Never raises.
bool FolderHoldsRecordedEntries(const String& ACandidate, const String& ARecordFolder);

// A record's folder follows its caption (RecordFolders.h, installed by DocumentsStartUp): what
// lies in AFrom moves to ATo with the records of its copies (MoveLocalCopyRecords). Where ATo
// already holds an entry of that name, folders of copies are merged; a copy the program proves its
// own unedited content gives way (it is fetched again where the program looks); anything else at
// the new place is set aside beside it (SetLocalCopyAside), never replaced. So is what ATo holds
// without a record at the place of a file of the document (the places its list last noted for
// AFrom, ReadLocalPlaces) whose copy AFrom does not hold: nothing comes to that place, and what
// lies there is no copy. The noted places follow the folder. What cannot be moved stays in AFrom
// under its name. Answers what was set aside (where it lay, where it was kept). Raises
// EFCreateError when a move the system refuses fails.
TKeptAside MoveRecordFolderWithCopies(const String& AFrom, const String& ATo);

// A download's work folder beside a local copy ("~<temporary file id>" in the copy's folder, the
// id beginning with this process's id, Runtime/TemporaryFiles.h): everything the download makes
// until its result takes the copy's place (the fetched bytes, what is deciphered, unpacked or
// encoded) lies in it, and it is recorded as this process's while it exists (MadeFiles.h). So the
// change tests pass over it by its record, not by a name that a user's file may also have, and the
// start-up clean-up removes it whole when a killed run left it. Used on one thread.
class TDownloadFolder {
  public:
    // Makes the folder (readable by the user alone) and records it. Raises EFCreateError when
    // it cannot be made.
    explicit TDownloadFolder(const String& ACopy);
    // Removes the folder with what is left in it, then its record. Never raises.
    ~TDownloadFolder();
    TDownloadFolder(const TDownloadFolder&) = delete;
    TDownloadFolder& operator=(const TDownloadFolder&) = delete;

    const String& Path() const { return fPath; }
    // A path inside the folder.
    String Inside(const String& AName) const { return fPath + u"/" + AName; }

  private:
    String fPath;
    TMadeRecord fRecord;
};
// The size of a regular file in bytes; 0 for a directory, -1 when nothing is there.
std::int64_t LocalFileSize(const String& APath);
// The folder part of a path ("/a/b/c" -> "/a/b"), and the last part ("c").
String LocalFolderOf(const String& APath);
String LocalNameOf(const String& APath);

}  // namespace qz
