// The files of one owner: a document's current files (top level, or a folder's), the files of a
// stored version, or the stored versions of one file. The server answers a document's files as
// one flat list; the list builds the folder tree from their names. The owner's save prepares
// the upload here (BeginFilesUpdate) and hands the server's answer back (EndFilesUpdate).
// DocumentFilesFormat.md gives the folder rules, the upload entries and the choices made.
//
// Main-thread object without locks, like every record list.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <vector>

#include "Client/Documents/DocumentFile.h"
#include "Client/Records/DocumentFilesBase.h"

namespace qz {

class TFileTransfer;
class TDocumentFiles;
struct TPreparedFilesUpdate;

// Fires the files-delete event of AFile in AList on the owner record's dispatchers.
void RaiseFilesDelete(TDocumentFiles* AList, TDocumentFile* AFile);

// Walks the active files of a list in order: MoveNext answers whether it advanced to another
// file, Current is that file. Holds the list; a list that changes while it is walked is read at
// the positions as they are then.
class TDocumentFilesEnumerator {
  public:
    explicit TDocumentFilesEnumerator(TDocumentFiles* AFiles);
    virtual ~TDocumentFilesEnumerator() = default;
    virtual bool MoveNext();
    TDocumentFile* GetCurrent() const;

  private:
    Ref<TDocumentFiles> fFiles;
    std::int32_t fIndex = -1;
};

class TDocumentFiles : public TDocumentFilesBase {
    QZ_CLASSINFO(TDocumentFiles)
  public:
    // The files of AOwner (a data record, a record version or a file; not counted: the owner
    // keeps the list and tells it when it goes) in the folder AParent (not counted, may be
    // none). A file as owner gives the list of its stored versions (the version field set).
    TDocumentFiles(const TSessionHandle& ASession, TRecord* AOwner, TDocumentFile* AParent);
    ~TDocumentFiles() override;

    // The shared field sets ("files.fields"), read once per process.
    static TClassFields* InitFileFields() { return FileFields(); }
    static TClassFields* InitFileVersionFields() { return FileVersionFields(); }

    // ---- the generic list's hooks ----
    // Reads the list by owner kind (nothing for a new document, or for a folder of current
    // files, which the tree fills), builds the folder tree, then fires the files-open event.
    void Open() override;
    // Reads the list again. Clearing the cache empties the document's folder for current files;
    // for the files of a version (which share the temporary folder with everything else) only
    // their own local copies go.
    void Refresh(bool AClearCache) override;
    void BeforeAdd(bool& AAllow) override;
    // A new file gets a new ID, FLAG 0 and BUILD 0.
    void AfterAdd(TRecord* ARecord) override;
    Ref<TRecords> CreateRecords() override;
    Ref<TRecord> CreateRecord() override;
    String ObjectType() const override { return u"FILE"; }
    String KeyField() const override { return u"ID"; }
    String ClassName() const override { return u"TDocumentFiles"; }
    void Assign(TRecords* ASource) override;
    Ref<TRecord> Append(const Ref<TRecord>& ARecord, bool AMakeCopy, bool ALockEvents,
                        bool AAttach) override;
    void Clear() override;
    // Loads the rows; a row whose NAME cannot be a path under the cache, or whose local copy
    // would be that of an earlier row of another NAME, is left out and reported at level 2 on
    // the session's error channel.
    void Load(IData* AData) override;
    String CacheDir() override;

    // ---- owner and place ----
    TRecord* Owner() const { return fOwner; }
    TDocumentFile* Parent() const { return fParent; }
    TFileOwnerKind OwnerKind() const;
    bool IsLoading() const { return fLoading > 0; }
    void SetLoading(bool AValue) { fLoading += AValue ? 1 : -1; }
    bool IsDocumentNew() const;
    bool IsDocumentCheckedOutByMe() const;

    // ---- files ----
    TDocumentFile* Get(std::int32_t AIndex) const { return TRecords::Get<TDocumentFile>(AIndex); }
    TDocumentFile* GetDeleted(std::int32_t AIndex) const {
        return TRecords::GetDeleted<TDocumentFile>(AIndex);
    }
    bool HasDeletedFiles() const { return DeletedCount() > 0; }
    // A new enumerator over the list's active files; the caller owns it.
    std::unique_ptr<TDocumentFilesEnumerator> GetEnumerator();
    // The first file (in order; with ARecursive each folder's files right after the folder)
    // for which the test holds.
    TDocumentFile* Find(const std::function<bool(TDocumentFile*)>& AIs, bool ARecursive);
    // NAME compared exactly, or ignoring case when ACaseInsensitive.
    TDocumentFile* Find(const String& AFileName, bool ARecursive, bool ACaseInsensitive);
    TDocumentFile* GetByID(const String& AID, bool ARecursive);
    TDocumentFile* GetByName(const String& AFileName, bool ARecursive);
    TDocumentFile* GetByShortName(const String& AShortFileName, bool ARecursive);
    // The list's files, then each folder's files (depth first).
    std::vector<TDocumentFile*> AllFiles();
    // Builds the folder tree from the flat list the server answers (DocumentFilesFormat.md).
    void BuildFolderStructure();

    // Another file of the document (any folder, this list's or not; never AExcept) whose local
    // copy a file named AName would share: its NAME is AName itself or adjusts to the same local
    // path ("x:y.txt" and "x_y.txt", "n.txt " and "n.txt"). None when there is no such file.
    TDocumentFile* FindLocalClash(const String& AName, const TDocumentFile* AExcept = nullptr);
    // The local paths (UTF-8) of every file of the document, any folder's, from the top list:
    // the files' places, whether or not a copy lies there now.
    std::set<std::string> DocumentLocalPaths();
    // A document's top list notes its files' places for the record's folder (NoteLocalPlaces,
    // LocalCopyIndex.h), so that the question without a list in a later run counts only what
    // lies there. Nothing for other lists; never raises.
    void NoteDocumentPlaces();
    // Gives up what lies at APath, the local path of a file of the document (GiveUpLocalPlace,
    // LocalFiles.h): what is set aside is numbered past every file's place, and the session's
    // error channel says where it was kept. True when nothing is left at the place. Raises
    // ELocalPlaceKept (the place and the system's reason) when the system refused to remove or
    // set aside what lies there: it stays (an edit noted as given up). AVersion (the version the
    // working version lists at the place) keeps an edit of another stored version
    // (GiveUpLocalPlace).
    bool GiveUpPlace(const String& APath, const String* AVersion = nullptr);
    // The document's top list (this one, or the list of the folder above, up to the top).
    TDocumentFiles* TopList();
    // Whether the record's folder of a document's list is there (true for other lists, and when
    // it cannot be named): a fetch that makes it notes the places (NoteDocumentPlaces), which a
    // list read before the folder was there could not. Never raises.
    bool RecordFolderIsThere();

    // ---- adding ----
    // With counter 0 the name itself, with n "name (n).ext"; the next counter while a file of
    // that NAME exists (folders searched too, exact comparison), another file's local copy
    // lies where its own would (FindLocalClash), or, while the list is not loading, something
    // the program cannot prove its own lies at its local path (LocalPlaceTaken; AForFolder: a
    // directory there is no clash for a folder; nor is AContentPath, the content the new file
    // is made from, when it already lies at that place).
    String GetUniqueFileName(const String& AFileName, std::int32_t ACounter = 0,
                             bool AForFolder = false, const String& AContentPath = String());
    // The local path a file named AName of this list's document would have (as its Path);
    // empty for a list of no document, or a name that cannot be a path under the cache.
    String LocalPathOf(const String& AName);
    // A new file under the unique form of AFileName (in a folder's list: the folder's name
    // without extension, "/" and that name), with AFilePath (may be empty) as its content.
    TDocumentFile* Add(const String& AFileName, const String& AFilePath);
    // The common step of every add: refusals, the right "fc", the record, its values, the local
    // copy taken from AFilePath, the files-add event. Raises EClientError (method "InternalAdd")
    // for a name that cannot be a path under the cache, and (while not loading) for a name whose
    // local copy would be another file's (FindLocalClash), or whose local path holds something
    // the program cannot prove its own (LocalPlaceTaken) unless AFilePath is that path itself
    // or AKeepsLocalCopy says the program has just written the content there: "The file name
    // "%s" would replace "%s", whose content the program did not write!" (the name, the local
    // path), before anything is written.
    TDocumentFile* InternalAdd(const String& AFileName, const String& AFilePath, bool AIsFolder,
                               bool AKeepsLocalCopy = false);
    // ---- file operations (DocumentFileOperations.cpp) ----
    // A copy of AFile (a folder with its files, each once) under its unique short name.
    TDocumentFile* Add(TDocumentFile* AFile);
    // A link to AFile (and, for a folder, to its files): no content of its own.
    TDocumentFile* AddLink(TDocumentFile* AFile);
    // The file of that NAME (folders searched too), else a new empty file of that name.
    TDocumentFile* GetByNameOrAdd(const String& AFileName);
    // Moves AFile from its list into this one under its unique short name.
    void Move(TDocumentFile* AFile);
    void RevertToThisVersion(TDocumentFilesBase* AVerFiles) override;
    // Writes the files (links left out) under ADirectory's "files" and the manifest
    // "files.json" (DocumentFilesFormat.md).
    void ExportData(const String& ADirectory) override;
    // Checks the whole manifest first; then replaces the files by those it lists. Raises
    // EClientError (method "ImportData") "Cannot import files from "%s": %s" before anything
    // changes.
    void ImportData(const String& ADirectory) override;
    void StampLocalCopies(bool AReadOnly) override;
    void MarkChanged(const String& AName) override;

    // Deletes the file at the position as the file's own Delete does.
    void Delete(std::int32_t AIndex) override;

    // ---- change questions ----
    bool IsChanged() override;
    bool IsModified() override;
    bool IsChangedLocally() override;
    bool IsModifiedLocally() override;
    bool HasChanges() override;

    // ---- the upload (the owner's save road) ----
    Ref<IFileTransfer> BeginFilesUpdate() override;
    void EndFilesUpdate(const Ref<IFileTransfer>& ATransfer) override;
    void CancelFilesUpdate(const Ref<IFileTransfer>& ATransfer) override;
    void DetachOwner() override;
    TRecord* FileByName(const String& AName) override { return GetByName(AName, true); }
    String LocalPath(TRecord* AFile) override;
    bool GiveUpLocalCopyAt(const String& APath, const String& AVersion) override;
    String StoredVersionOf(TRecord* AFile) override;
    void RetrieveFile(TRecord* AFile, bool ALeaveEncoded, const String& AHeader) override;
    std::vector<TRecord*> AllFileRecords() override;
    TRecord* AddFile(const String& AName, const String& ASourcePath, bool AFolder) override;
    bool IsFolderFile(TRecord* AFile) override;
    String FileShortName(TRecord* AFile) override;
    TDocumentFilesBase* FolderFiles(TRecord* AFile) override;
    void SetFileCompressed(TRecord* AFile, bool AValue) override;

    // The data record the list's requests go with: the owner record, the version's record, or
    // the record of the owner file's document.
    TDataRecord* RequestRecord() const;

  private:
    friend class TDocumentFile;
    void ReadFromServer();
    void FillTransfer(TFileTransfer& ATransfer, TPreparedFilesUpdate& AUpdate);
    void AddDeletedEntries(TFileTransfer& ATransfer, TPreparedFilesUpdate& AUpdate);
    void TakeAnswer(IFileTransfer* ATransfer, TPreparedFilesUpdate& AUpdate);
    // Fires a document-files event on the owner record's dispatcher, then its list's.
    template <class F>
    void RaiseFilesEvent(F&& ACall);
    friend void RaiseFilesDelete(TDocumentFiles* AList, TDocumentFile* AFile);

    TRecord* fOwner;         // not counted
    TDocumentFile* fParent;  // not counted
    std::int32_t fLoading = 0;
    // What BeginFilesUpdate prepared for a transfer: its own until EndFilesUpdate or
    // CancelFilesUpdate of that transfer.
    struct TPendingUpload {
        Ref<IFileTransfer> transfer;
        std::unique_ptr<TPreparedFilesUpdate> update;
    };
    // The uploads prepared and not yet ended, one per save under way: two saves of one document
    // may overlap (a second "saveAsync" before the first settles), and neither may take or
    // cancel what the other prepared while its request still reads the prepared content.
    std::vector<TPendingUpload> fPending;
    std::unique_ptr<TPreparedFilesUpdate> TakePending(const Ref<IFileTransfer>& ATransfer);
};

}  // namespace qz
