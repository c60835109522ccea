// One file or folder of a document: a small record over the fields of "SYS$DATA$F" with its
// owner (the document record, a stored version of it, or, in a file's version list, the file),
// the folder it sits in, and, made on demand, the list of a folder's files and of a file's stored
// versions. Every file has a local copy in a cache folder; Path says where, through the path
// guard: a name that would leave the cache is refused. Retrieve fetches the stored content into
// the local copy (the download pipeline); the list's BeginFilesUpdate prepares it for upload.
// DocumentFilesFormat.md gives the paths, the stored bytes and the time and mode rules.
//
// Main-thread object without locks, like every record.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "Client/Documents/DocumentFileFields.h"
#include "Client/Records/Record.h"
#include "Common/Foundation/Core/ClassInfo.h"
#include "Common/Foundation/Core/DateTime.h"
#include "Common/Foundation/Core/Enumerations.h"
#include "Common/Foundation/Core/FileUtils.h"

namespace qz {

class TLocalCopyMove;

class TSigner;
class TConverter;
using TScriptDone = std::function<void()>;
using TScriptFailed = std::function<void(const String& AMessage)>;

class TDocumentFiles;
class TDataRecord;
class TDataRecordVersion;
class TDataClass;
class IIcon;

// What owns a file; a record version is told apart from a data record first.
enum class TFileOwnerKind { fokNone, fokDocument, fokVersion, fokFile };

class TDocumentFile : public TRecord {
    QZ_CLASSINFO(TDocumentFile)
  public:
    // "/": the separator of folders inside NAME.
    static constexpr char16_t PathSeparator = u'/';

    // A file of ARecords (borrowed; may be none) owned by AOwner (a data record, a record version
    // or a file; not counted, may be none) in the folder AParent (not counted, may be none), over
    // the shared file fields, or over AFields (borrowed, must outlive the file).
    TDocumentFile(const TSessionHandle& ASession, TRecords* ARecords, TRecord* AOwner,
                  TDocumentFile* AParent);
    TDocumentFile(const TSessionHandle& ASession, TClassFields* AFields, TRecords* ARecords,
                  TRecord* AOwner, TDocumentFile* AParent);
    ~TDocumentFile() override;

    // ---- the generic record's hooks ----
    Ref<TRecord> CreateRecord() override;
    // Silent abort (EAbort) for files of versions and version lists; otherwise the owner record
    // goes into edit state and is marked modified.
    void BeforeEdit() override;
    void BeforeSave(bool& AAllow) override;
    // Silent abort for files of versions and version lists; otherwise the owner goes into edit
    // state and is marked modified, the files-delete event fires and the files still in the
    // folder are deleted.
    void BeforeDelete(bool& AAllow) override;
    // Kept among the list's deleted files, so that the upload sends "delete".
    void AfterDelete(bool& AKeepAsDeleted) override;
    // A folder's rename cancelled: its directory follows the name it has again, and so do the
    // names of its files.
    void BeforeCancel() override;
    void AfterCancel() override;
    String ObjectType() const override { return u"FILE"; }
    String KeyField() const override { return u"ID"; }
    String ClassName() const override { return u"TDocumentFile"; }
    // Accepts another document file only ("<class> cannot be assigned to TDocumentFile").
    void Assign(TRecord* ASource) override;
    // Deletes the folder's files (last to first), the local copy (failures ignored), then the
    // file record.
    void Delete() override;
    bool IsModified() const override;
    bool IsChanged() const override;
    // The folder the local copy lies in, ending with "/": the parent's path and "/", the owner's
    // files cache folder, or the version folder below the temporary folder.
    String CacheDir() override;

    // ---- owner and place ----
    TFileOwnerKind OwnerKind() const;
    TRecord* Owner() const { return fOwner; }
    TDocumentFile* Parent() const { return fParent; }
    // The owner as a data record that is no version; null otherwise.
    TDataRecord* OwnerRecord() const;
    TDataRecordVersion* OwnerVersion() const;
    TDocumentFile* OwnerFile() const;
    // Set by the list a file is appended to, and cleared when an owner or folder goes.
    void SetParent(TDocumentFile* AParent) { fParent = AParent; }
    void SetOwner(TRecord* AOwner) { fOwner = AOwner; }
    TDocumentFiles* FileList() const;

    // ---- values ----
    String GetID() const;
    String GetVersionID() const;
    String GetName() const;
    String ArchiveID() const;
    String Hash() const;
    String LastSignedHash() const;
    String LinkClassName() const;
    // The data class LINKC names, from the session's data classes (loaded when they are not
    // yet); none for a file that is no link or a class the session does not know.
    Ref<TDataClass> LinkClass() const;
    String LinkID() const;
    TDateTime LastWriteTime() const;
    TDateTime SignTime() const;
    std::int64_t GetSize() const;
    std::int32_t VersionBuild() const;
    // Of the owner (a document or version record), of the file itself (MAJOR, MINOR) in a
    // version list, else 0.
    std::int32_t VersionMajor() const;
    std::int32_t VersionMinor() const;
    TDocumentFileFlags GetFlags() const;
    // Stores the low 8 bits; the change events fire, the status stays.
    void SetFlags(TDocumentFileFlags AFlags);
    bool GetIsFolder() const { return GetFlags().Contains(ffFolder); }
    bool GetIsCompressed() const { return GetFlags().Contains(ffCompressed); }
    bool GetIsEncrypted() const { return GetFlags().Contains(ffEncrypted); }
    bool IsSigned() const { return GetFlags().Contains(ffSigned); }
    void SetIsFolder(bool AValue);
    bool IsLink() const { return !LinkID().empty(); }
    // The part of NAME after its last "/"; without extension; the extension of NAME (with its
    // dot, lower case).
    String GetShortName() const;
    String GetNameWithoutExtension() const;
    String GetShortNameWithoutExtension() const;
    String GetExt() const;
    // The data class of the document: the version's record's, the owner record's, or (owner a
    // file) that file's; none without owner.
    TDataClass* DocumentDataClass() const;
    // The owner record's answers when the owner is a data record that is no version; false
    // otherwise.
    bool IsDocumentNew() const;
    bool IsDocumentCheckedOut() const;
    bool IsDocumentCheckedOutByMe() const;
    bool IsDocumentCheckedOutNOTByMe() const;
    bool WasCheckedOutByMe() const;

    // ---- lists below the file ----
    // The folder's files: made on first use with the folder's owner and the folder as parent.
    TDocumentFiles* Files();
    bool HasFiles() const { return static_cast<bool>(fFiles); }
    TDocumentFiles* FilesIfAny() const { return fFiles.get(); }
    // The file's stored versions: made on first use (and opened) for a file of a document
    // record when the user holds "fa" on it; none otherwise.
    TDocumentFiles* Versions();
    bool HasVersions() const { return static_cast<bool>(fVersions); }
    // Forgets the version list, so that it is read again when asked for.
    void ReleaseVersions();
    // The icon of the file from the session's icon catalogue: "folder" for a folder, "file" and
    // the extension for a file ("file.pdf"), else "file"; cached. None without a catalogue.
    Ref<IIcon> GetIcon();

    // ---- the local copy ----
    // The local copy's path: the owner's files cache folder and the adjusted NAME (a file with
    // an empty NAME: the folder itself), or the version folder and the adjusted short name; the
    // empty text without owner. Raises EClientError (method "Path") "Invalid document file name
    // "%s"!" for a name (or, below the temporary folder, an identifier) that would not lie under
    // its folder, before anything is written or deleted.
    String Path();
    // Path, or the empty text where Path raises.
    String TryPath();
    bool PathExists();
    bool PathIsFolder();
    TDateTime PathLastWriteTime();
    void PathLastWriteTime(TDateTime AValue);
    bool PathIsReadOnly();
    void PathIsReadOnly(bool AValue);
    // Creation times are not kept on Linux: checks the path (raising as Path does) and sets
    // nothing.
    void PathCreationTime(TDateTime AValue);
    // Gives up what lies at the local copy's place (GiveUpPlace, DocumentFiles.h); true when it is
    // gone. Raises ELocalPlaceKept when what lies there is not the program's own copy and cannot
    // be set aside.
    bool PathDelete();
    // The same for whatever is at APath, a local path the caller has made (never a name from the
    // server or a script): a file or a directory with its content; true when nothing is left.
    static bool PathDelete(const String& APath);
    // Deletes ADestination as PathDelete does, then copies the file (or directory tree) ASource
    // over it. Both are local paths the caller has made. Two paths of one file or folder ("f"
    // and "d/./f", a hard link) leave it as it was. Raises EFCreateError, before anything is
    // deleted, when ADestination holds ASource or lies inside the folder ASource, and
    // EFCreateError, EFOpenError or EWriteError when the copy fails.
    static void PathCopy(const String& ASource, const String& ADestination);

    // ---- paths inside a document ("/"-separated NAMEs, never local paths) ----
    // APath2 when APath1 is empty; else the two joined with one "/" unless APath1 ends with one.
    static String PathCombine(const String& APath1, const String& APath2);
    // The folder part: the text before the last "/" ("" without one).
    static String PathFolder(const String& APath);
    // The name part: the text after the last "/" (the whole path without one).
    static String PathFileName(const String& APath);
    // The "/"-separated parts in order; empty parts are kept ("a//b" gives "a", "", "b") and an
    // empty path gives none.
    static std::vector<String> PathSplit(const String& APath);

    // ---- change questions ----
    // The local copy holds an edit: not a folder, and its content is not the one the program
    // last put there, or the program cannot tell (LocalCopyEdited, LocalFiles.h); a read-only
    // copy counts only while the document is new or checked out by the user. A directory as the
    // copy of a file is judged by its time: writable and later than LWT.
    bool IsLocalCopyNewer();
    bool IsChangedLocally();
    bool IsModifiedLocally();
    // For a new document or one checked out by the user: makes the local copy writable and
    // stamps it with the current time, a change to send whatever its bytes (true), or gives it
    // back the stored LWT and records what it holds as the stored content (false).
    void SetChanged(bool AValue);

    // ---- the download pipeline ----
    // Makes the local copy current: fetched (RetrieveRaw), checked, decrypted, unpacked and
    // optionally left encoded (WriteEncodedCopy with AEncoderHeader), stamped with LWT and made
    // read-only unless the user has the document checked out. On failure the local path holds
    // what it held before (a stale copy stays, with its time, so the next call fetches again:
    // other runs on the same cache may be reading it), ffNonRetrievable is set and EClientError
    // (method "Retrieve") naming the local path is raised. A file of a document whose local path
    // another of its files shares (two rows of one NAME) is refused before anything, with
    // "The file name "%s" would share the local copy of "%s"!".
    void Retrieve(bool ALeaveEncoded = false, const String& AEncoderHeader = String());
    // Fetches the stored bytes into AToPath and checks their hash for files of current
    // documents of classes with file integrity.
    void RetrieveRaw(const String& AToPath);

    // ---- file operations (DocumentFileOperations.cpp) ----
    // Renames the file and its local copy, then the folder's files. Raises EClientError (method
    // "Rename") "Cannot rename read-only file!", "Cannot rename a link!", for a name that
    // cannot be a path under the cache "Invalid document file name "%s"!", for another
    // file's name, or one of the same local path, "The file name "%s" would share the local
    // copy of "%s"!", and for a name whose local path holds something the program cannot prove
    // its own (a file of the user's own: LocalPlaceTaken, LocalFiles.h) "The file name "%s"
    // would replace "%s", whose content the program did not write!" (the name, the local path),
    // each before NAME changes.
    void SetName(const String& AValue);
    void SetShortName(const String& AValue);
    void SetExt(const String& AValue);
    // Takes a local file as the new content; the local copy is stamped with the current time so
    // that the next upload sends it. Raises EClientError (method "ReplaceFile") for a link, a
    // file of a version, or a stored document not checked out by the user.
    void ReplaceFile(const String& AFilePath);
    // Takes another file's values and content (its local copy keeps the stored time, which
    // matches the content copied with it). Raises Exception "Cannot copy <class> to
    // TDocumentFile" for a source of another kind.
    void Copy(TRecord* ASource) override;
    // On a file of a stored version: makes it the document's current file, checking the
    // document out and in around it when it was not checked out.
    void RevertToThisVersion();
    // Raise EClientError "Cannot compress a Folder!" / "Cannot encrypt a Folder!" for a folder.
    void SetIsCompressed(bool AValue);
    void SetIsEncrypted(bool AValue);
    // Moves the local copy from AOldPath to ANewPath (exact comparison), keeping its mode bits.
    static void PathChange(const String& AOldPath, const String& ANewPath);
    // Renames the folder's files after the folder.
    void BuildChildrenNames();
    // The current file of the same ID in the document's files takes this version file's values.
    void InternalRevertToThisVersion();
    // Whether this file's local copy must give way to the content of AVersion (a stored version
    // of it) when the file reverts to it: the copy exists, AVersion is no folder, and the copy
    // holds an edit, one the program cannot tell, or a time other than AVersion's LWT.
    bool CopyIsNotOf(TDocumentFile* AVersion);
    // Takes NAME, ARCHID, FLAG, FSIZE, FHASH, SHASH, SDAT, LWT, LINKC and LINKD from AFrom.
    void CopyStoredValues(TDocumentFile* AFrom);

    // ---- signing and converting (DocumentFileSigning.cpp, Signers.h) ----
    // The session's signer for the file's extension; none without one.
    TSigner* GetSigner();
    // Not read-only, not a link, and a signer exists.
    bool CanSign();
    // Signs the local copy in place with the certificate record; on success the file carries
    // ffSigned, SDAT = the copy's last-write time, and is marked modified, then ADone runs. A
    // failure of the signer's script reaches AFailed only. Raises EClientError (method "Sign")
    // "Cannot sign link to a file!", "Check out the document before signing!" and "Signing
    // module %s does not exist in the system".
    void Sign(TDataRecord* ACert, TScriptDone ADone, TScriptFailed AFailed);
    // The session's converters for the file's extension, in list order.
    std::vector<TConverter*> GetConvereters();
    bool CanConvert(const String& AFormat);
    // Converts the content into AFileOut (the file itself does not change): to its own type a
    // copy, else the first converter offering the format. Raises "No matching converter found to
    // convert %s to %s." when none offers it.
    void Convert(const String& AFormat, const String& AFileOut, TScriptDone ADone,
                 TScriptFailed AFailed);

    // ---- writes that do not mark the record ----
    // Stores a value without marking the file modified; with AEvent the change events fire.
    void StoreValue(std::int32_t AIndex, const Variant& AValue, bool AEvent);
    const TFileFieldPositions& Positions() const { return fPositions; }
    // Saves the file locally: old values become the values, the status unmodified; no events.
    void SaveLocally();
    // Forgets the owner and parent in this file and in the lists below it.
    void DetachOwner();

  private:
    friend class TDocumentFiles;
    // SetName; ACheckPlace false for a folder's files, whose copies moved with its directory.
    void Rename(const String& AValue, bool ACheckPlace);
    void ReplaceContent(const String& AFilePath, bool AKeepStoredTime);
    Variant Value(std::int32_t AIndex) const;
    // The root the local copy must lie under, and the path before the guard.
    String LocalRoot();
    String UnguardedPath();
    [[noreturn]] void InvalidName() const;
    // Fetches the stored bytes into ATarget (no hash check); raises when the server sends none
    // for content that has bytes. ADurability as for ISession::FileRetrieve.
    void Fetch(const String& ATarget, TFileDurability ADurability);
    // The hash of the fetched bytes is checked: files of current documents (links included) of
    // classes with file integrity.
    bool ChecksHash() const;
    // Gives up the unsaved renames of this folder and of every folder inside it, the inner ones
    // first: each directory goes back where its stored name puts it. A note whose directory
    // cannot go back now (its folder away) is left for the next start.
    void GiveBackUnsavedRenames();
    // Whether the directory of the unsaved rename may lie at its new place (fUnsavedRename set).
    bool DirectoryMayLieRenamed();

    TRecord* fOwner;         // not counted
    TDocumentFile* fParent;  // not counted
    Ref<TDocumentFiles> fVersions;
    Ref<TDocumentFiles> fFiles;
    Ref<IIcon> fIcon;
    TFileFieldPositions fPositions;
    // While a stored folder's rename is not saved: its directory lies at the new name, noted with
    // the place the stored name gives it, so that a run ending before the save leaves the next
    // start what it needs to move it back (LocalCopyMoves.h). Dropped by the save, and by a
    // cancel or a give-up once the directory is back.
    std::unique_ptr<TLocalCopyMove> fUnsavedRename;
    // Whether a directory lay at the renamed place while the rename stood: a rename that never
    // moved anything, of a folder never fetched here, leaves nothing to move back.
    bool fUnsavedRenameMoved = false;
    String fPathBeforeCancel;
};

}  // namespace qz
