// The file list of a document as the record layer reaches it. Documents, applications and data
// classes own a tree of files; the documents layer (Client/Documents) implements the list, and
// the record layer, which lies below it, reaches it only through this base and the maker the
// documents layer installs at start-up (DocumentsStartUp). Without a maker a record has no files.
//
// Main-thread objects without locks, like every record list.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Client/Records/Records.h"
#include "Common/Model/IFileTransfer.h"

namespace qz {

class TDataRecord;
class IIcon;

// The UTF-8 text of a file's bytes: a byte-order mark decides (UTF-8, UTF-16 LE or BE); without
// one the bytes are UTF-8.
std::string TextBytesAsUtf8(std::string ABytes);

class TDocumentFilesBase : public TRecords {
  public:
    using TRecords::TRecords;

    // ---- change questions (the list's top level; folders answer for what they hold) ----
    // Deleted files are kept, or a file is changed (new, edited, or its local copy is newer).
    virtual bool IsChanged() = 0;
    virtual bool IsModified() = 0;
    virtual bool IsChangedLocally() = 0;
    virtual bool IsModifiedLocally() = 0;
    // A file (top level) is changed; deleted files do not count.
    virtual bool HasChanges() = 0;

    // ---- the save road of the owner (DataRecordSave.h) ----
    // Prepare stage: compresses, encrypts and hashes the content of every new or changed file
    // into temporary files and answers the transfer the owner's request sends (insert, update
    // and delete entries). Remembers each prepared file's previous values; a failure puts them
    // back, deletes what was prepared and raises.
    virtual Ref<IFileTransfer> BeginFilesUpdate() = 0;
    // Complete stage, after the server took the request: the transfer holds the server's
    // answer (archive identifiers and builds). Takes them back, removes the local copies of
    // deleted files, stamps the local copies with their last-write times and saves the files
    // locally; a file whose sent content got no archive identifier keeps its previous values and
    // stays changed. Deletes the prepared temporary files. Does not raise.
    virtual void EndFilesUpdate(const Ref<IFileTransfer>& ATransfer) = 0;
    // After a failed exchange of the save that prepared ATransfer: every file it prepared gets
    // its previous values back and stays changed, so that the next save prepares its content
    // again; its prepared temporary files are deleted. What another save prepared stays. Does
    // not raise.
    virtual void CancelFilesUpdate(const Ref<IFileTransfer>& ATransfer) = 0;

    // ---- the document life cycle of the owner ----
    // Every file (folders' files too) whose local copy exists gets its stored last-write time
    // back and is made read-only, or writable.
    virtual void StampLocalCopies(bool AReadOnly) = 0;
    // Writes the files and "files.json" under ADirectory; reads them back in place of the
    // current files.
    virtual void ExportData(const String& ADirectory) = 0;
    virtual void ImportData(const String& ADirectory) = 0;
    // The file of that NAME (added, empty, when there is none) is marked changed: its local
    // copy is stamped with the current time, so that the next save sends it.
    virtual void MarkChanged(const String& AName) = 0;
    // Makes the files equal to those of a stored version (AVerFiles: a version's file list).
    virtual void RevertToThisVersion(TDocumentFilesBase* AVerFiles) = 0;

    // The owner is going away: the list, its files and the lists below them forget it (a file
    // kept elsewhere then answers as a file without owner).
    virtual void DetachOwner() = 0;

    // Gives up what lies at APath, a local path of one of the list's files (an undone check-out
    // gives up the working content there): the program's recorded copy goes with its record,
    // edited or not, unless it is an edit of another stored version than AVersion, the one the
    // working version lists there ("" for a file never stored), which is set aside as anything
    // else there is, and the user told where. True when nothing is left at the place. Raises
    // when the system refused to remove or set aside what lies there (it stays; an edit is noted
    // as given up, so that no later save sends it).
    virtual bool GiveUpLocalCopyAt(const String& APath, const String& AVersion) = 0;
    // The stored version (ARCHID) a file of the list names; "" for a file never stored or a
    // record that is no document file.
    virtual String StoredVersionOf(TRecord* AFile) = 0;

    // ---- single files, for the layers below the documents layer (applications) ----
    // The file whose NAME is exactly AName, folders searched too (depth first); none otherwise.
    virtual TRecord* FileByName(const String& AName) = 0;
    // The path of a file's local copy (raises as the file's Path does); the empty text for a
    // record that is no document file.
    virtual String LocalPath(TRecord* AFile) = 0;
    // Makes a file's local copy current, optionally left in the encoded form with AHeader (the
    // file's Retrieve); nothing for a record that is no document file.
    virtual void RetrieveFile(TRecord* AFile, bool ALeaveEncoded, const String& AHeader) = 0;
    // Every file and folder of the list, the top level first, then each folder's, depth first.
    virtual std::vector<TRecord*> AllFileRecords() = 0;
    // A new file of the list under AName (in a folder's list inside that folder) with the
    // content of ASourcePath (a file, or a whole folder; may be empty), or a new folder entry.
    virtual TRecord* AddFile(const String& AName, const String& ASourcePath, bool AFolder) = 0;
    // A file entry's questions: is it a folder, its name inside its folder, the folder's own
    // list (none for a file); and its compressed flag.
    virtual bool IsFolderFile(TRecord* AFile) = 0;
    virtual String FileShortName(TRecord* AFile) = 0;
    virtual TDocumentFilesBase* FolderFiles(TRecord* AFile) = 0;
    virtual void SetFileCompressed(TRecord* AFile, bool AValue) = 0;
};

// ---- the stamp note of a local copy ----
// A local copy that the program has just given its stored content notes the modification time it
// now has on itself (the extended attribute "user.quorvane.stamp": seconds and nanoseconds), a
// hint for other tools. Nothing the program decides reads it: whether a copy was edited is told
// by its content (LocalCopyMayHoldEdit). Nothing for what is no regular file (a link is not
// followed), nor where the file system keeps no such attribute. Never raises.
void NoteLocalCopyStamp(const String& APath);

// ---- whether a local copy may hold an edit ----
// The documents layer keeps the record of which content each copy holds and installs the judge
// at start-up (Client/Documents/LocalCopyIndex.h). Without a judge every file counts as one the
// program has no record of: nothing is taken for the program's own on no proof.
enum class TLocalCopyHold {
    lchOwn,       // the content the program last put there
    lchEdited,    // a copy the program recorded, edited since (or unreadable)
    lchNoRecord,  // a file the program has no record of: it cannot tell
};
using TLocalCopyJudge = std::function<TLocalCopyHold(const std::string& APath)>;
// Main thread, at start-up, before records ask about their copies.
void SetLocalCopyJudge(TLocalCopyJudge AJudge);
// The installed judge's answer; lchNoRecord without one. Never raises.
TLocalCopyHold LocalCopyHold(const std::string& APath);
// True unless the judge proves the content the program's own.
bool LocalCopyMayHoldEdit(const std::string& APath);

// The local paths of a document's files as its list last named them, noted by the documents
// layer for the record's folder (AFolder without its final "/"); none when no list noted them
// (the question without a list then counts every file it has no record of). Installed at
// start-up beside the judge.
using TLocalPlacesReader =
    std::function<std::optional<std::set<std::string>>(const std::string& AFolder)>;
void SetLocalPlacesReader(TLocalPlacesReader AReader);
// The installed reader's answer; none without one. Never raises.
std::optional<std::set<std::string>> NotedLocalPlaces(const std::string& AFolder);

// ---- the note of an undone check-out's give-up ----
// An undone check-out gives the working copies up after the server gave the check-out up; a run
// killed in between would leave the edit the user discarded, for a later check-out's save to send
// as the current version. So the give-up is noted before the server is asked, by the documents
// layer (beside its records of copies, which it installs at start-up): the note names the
// record's folder AFolder (without its final "/") and the places of the working version's files,
// each followed by a NUL (which no path holds) and the stored version its file lists there.
// It goes with the object (the copies given up, or the server refused and nothing is to go); a
// run killed while it exists leaves it, and the next start gives the copies up.
class TLocalGiveUpNote {
  public:
    virtual ~TLocalGiveUpNote() = default;
    // Just before the undo gives up APlace: where what lies there is no longer what the note
    // recorded, nor the program's own unedited content (the user's editor wrote it while the
    // server was asked), it is set aside and the user told, never deleted; true then, and the
    // place is left. False: the give-up's own rule goes on.
    virtual bool SetAsideLaterWork(const std::string& APlace) {
        (void)APlace;
        return false;
    }
};
using TLocalGiveUpNoter = std::function<std::unique_ptr<TLocalGiveUpNote>(
    const std::string& AFolder, const std::vector<std::string>& APlaces)>;
// Main thread, at start-up, beside the judge.
void SetLocalGiveUpNoter(TLocalGiveUpNoter ANoter);
// The installed noter's note; none without one (nothing records the copies then). Raises what
// the noter raises when the note cannot be written (EFCreateError): the undo must not go on.
std::unique_ptr<TLocalGiveUpNote> NoteLocalGiveUp(const std::string& AFolder,
                                                  const std::vector<std::string>& APlaces);

// Makes the (not yet opened) file list of a record: a document's current files, a stored
// version's files. Answers none when it makes no list for that owner.
using TDocumentFilesMaker = std::function<Ref<TDocumentFilesBase>(TDataRecord* AOwner)>;

// Installs the maker for the whole process (none: records have no files). Main thread, at
// start-up, before records ask for their files.
void SetDocumentFilesMaker(TDocumentFilesMaker AMaker);
// A new file list of the record through the installed maker; none without one.
Ref<TDocumentFilesBase> MakeDocumentFiles(TDataRecord* AOwner);

// The icon of a document file record (its own icon from the session's icon catalogue); none
// for a record that is no document file, or when no icon fits.
using TDocumentFileIconReader = std::function<Ref<IIcon>(TRecord* AFile)>;

// Installs the reader for the whole process (none: files show no icon). Main thread, at
// start-up, beside the maker.
void SetDocumentFileIconReader(TDocumentFileIconReader AReader);
// The icon of a file through the installed reader; none without one or without a file.
Ref<IIcon> DocumentFileIcon(TRecord* AFile);

}  // namespace qz
