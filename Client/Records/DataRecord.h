// A record of one data class: the generic record over the class's normalized field list, with the
// system fields of the class, a storage, an optional transaction, rights, exclusive locks,
// relations to master and detail records, lookups, auto-generated values and a change log. Every
// write of a data record to the server goes through the save road (DataRecordSave.h: prepare,
// exchange, complete) or the delete road here; classes derived from it reuse both by overriding
// ServerRecordAdd, ServerRecordEdit and ServerRecordDelete. DataRecordFormat.md describes the
// requests, the record hash and the folder rule.
//
// Main-thread object without locks: Save, Delete, Edit, the lock calls, Finalize and MarkAsRead
// assert that they run on the main thread. Only the exchange stage of a save may run elsewhere.
#pragma once

#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <vector>

#include "Client/Records/Record.h"
#include "Client/Records/RecordEventDispatcher.h"
#include "Common/Foundation/Core/SessionHandle.h"
#include "Common/Foundation/Interfaces/IStorage.h"
#include "Common/Foundation/Interfaces/ITransaction.h"
#include "Common/Foundation/Interfaces/SharedTypesFwd.h"
#include "Common/Model/Rights.h"

namespace qz {

class TDataClass;
class TDataRecords;
class TDocumentFilesBase;
class TLocalGiveUpNote;
class IFileTransfer;
class TDataRecordsOptions;
class TRecordSecurity;
class TSavePlan;
class TLinedSave;
struct TSaveLine;
struct TPreparedWrite;
struct TScopeOpening;
enum class TSaveStepKind : std::uint8_t;
class TSession;
class TDataRecordRelation;
class TDataRecordDetailRelations;
class TDataRecordLookupRelation;
class TDataRecordLookupRelations;
class TSystemGeneratorInfos;
class TLogChanges;
class IAttributes;
class ILogAttributes;
class IParameters;
class ICondition;
class IGenerator;
class IStorage;
class ITransaction;
class IGrantee;
class TCheckOutDocument;
class TDataRecordVersion;
class TDataRecordVersions;
class TRemarksBase;
class ICommand;
class IClassAttributesLayout;
template <class T>
class TSuccessCallback;
class TErrorCallback;

// What a record's export writes besides "attributes.json".
enum class TDataRecordExportOption { dreoExportFiles, dreoExportDetails };
using TDataRecordExportOptions = TSet<TDataRecordExportOption>;

// The kinds of fields a road takes values from.
using TFieldKinds = TSet<TFieldKind>;

// The transaction a record's or list's writes go in. One joined in a script's transaction scope
// (ForOpening) counts only for that opening of the scope (Client/Session/SessionLayers.h): once
// the opening has ended the link answers none, though later scopes start the same transaction
// object again.
struct TTransactionLink {
    Ref<ITransaction> Transaction;
    std::weak_ptr<const TScopeOpening> Opening;
    bool ForOpening = false;
    // Joined for an opening of a scope that has ended since.
    bool OpeningEnded() const { return ForOpening && Opening.expired(); }
};

// The script transaction scope open now in the session, for the opening it counts for; none
// without an open scope, or off the main thread.
TTransactionLink OpenScopeLink(const TSessionHandle& ASession);

// What a record was before a save touched it: the save puts it back when the save fails.
struct TDataRecordState {
    std::vector<Variant> Values;
    std::vector<Variant> OldValues;
    std::vector<bool> Changed;
    TRecordStatus Status = TRecordStatus::usNew;
    std::int32_t EditLock = 0;
};

class TDataRecord : public TRecord {
    QZ_CLASSINFO(TDataRecord)
  public:
    // A record of ADataClass (counted; the class's normalized fields become the record's) in
    // ARecords (borrowed; a record in a list shares the list's options).
    TDataRecord(const TSessionHandle& ASession, TDataClass* ADataClass, TRecords* ARecords);
    ~TDataRecord() override;

    // ---- identity ----
    Ref<TRecord> CreateRecord() override;
    String ObjectType() const override { return u"DATA"; }
    String KeyField() const override { return u"ID"; }
    String ClassName() const override { return u"TDataRecord"; }
    // The data record a variant carries, or null.
    static TDataRecord* FromVariant(const Variant& AValue);
    static bool IsRecordObject(const Variant& AValue, TDataRecord*& ARecord);
    TDataClass* DataClass() const { return fDataClass; }
    Ref<IDataClass> GetDataClass() const;
    // The list as a data-record list, or null.
    TDataRecords* DataRecords() const;
    // The handle of the record's session (the generic record's).
    const TSessionHandle& SessionHandle() const { return Session(); }
    // Raises once the session is gone.
    TSession& ClientSession() const;
    // The shared options of the list, or the record's own, created with their defaults.
    TDataRecordsOptions* GetOptions();
    TDataRecordsOptions* OptionsIfAny() const;
    // A source that is not a data record raises "<class> cannot be assigned to TDataRecord";
    // another data class (by name) is an assertion.
    void Assign(TRecord* ASource) override;
    void Copy(TRecord* ASource) override;
    std::unique_ptr<TRecordEventDispatcher> EventDispatcherClass() override;
    // The record's own dispatcher as a data-record dispatcher (null before a subscription).
    TDataRecordEventDispatcher* DataEventDispatcher() const;

    // ---- hooks of the generic record ----
    void InitDefaultValues() override;
    void CalcFields() override;
    void BeforeEdit() override;
    void AfterDataChange(std::int32_t AIndex, const String& AFieldName) override;
    // Checks the right "w" and refuses finalized records, then edits.
    void Edit() override;
    // The save road: prepare, exchange, complete (DataRecordSave.h). A save that fails leaves
    // every record it touched (this record and its details) as it was. Saves of this record
    // still lined up (LineUpSave) take effect first.
    void Save() override;
    void Delete() override;
    // Drops the edits not sent yet. While a save of the record is on its way (prepared, not yet
    // completed or undone) the record goes back to what that save sends, which the server gets;
    // otherwise to what the server has, as the generic record does.
    void Cancel() override;
    bool AddOnItsWay() const override { return fAddsOnItsWay > 0; }
    // A save that carries a check-in (WasCheckedOutByMe) has emptied the working-version fields
    // on purpose: they are not required then, whatever the definition says.
    bool ValueRequired(std::int32_t AIndex) const override;
    void BeforeDelete(bool& AAllow) override;
    void AfterDeleteFrom(bool& AKeepAsDeleted, TRecords* AList) override;
    bool IsModified() const override;
    bool IsChanged() const override;
    // The list's (or the class label's) cache folder, then the record's folder: its caption
    // made safe, "_" and the ID (RecordFolders.h). Raises EClientError for a folder outside the
    // cache root. The folder follows the caption: the first answer for a caption moves there
    // what lay in the folder of the caption this record had before, or, when nothing is there
    // yet, in a folder an earlier caption of the record named (another user changed it).
    String CacheDir() override;
    String FilesCacheDir() { return CacheDir(); }
    // The folder the record's folder lies in: its list's, or its class's.
    String ParentCacheDir();
    void Load(IData* AData, std::int32_t ARecordIndex) override;

    // ---- the save road (stages in DataRecordSave.h) ----
    // Puts this record (and the details it applies) into the plan: right checks, system and
    // generated values, the attribute bag, the change-log header and the before-events. Answers
    // whether the record takes part; a record that does not is left as it was.
    bool PrepareSave(TSavePlan& APlan);
    // Puts the server deletion of this deleted record into the plan.
    void PrepareDelete(TSavePlan& APlan);
    // The requests of the roads; derived classes send their own. They run in the exchange stage,
    // which may be a pool thread: they send and touch nothing else of the program (no records'
    // values or events, no lists, no script engine). What goes besides the bag comes with the
    // save's step (AWrite), its transaction too, never from members a later save's prepare stage
    // may change.
    virtual void ServerRecordAdd(const Ref<IParameters>& AAttributes, const TPreparedWrite& AWrite,
                                 const Ref<ILogAttributes>& AChangeLog);
    virtual void ServerRecordEdit(const Ref<IParameters>& AAttributes, const TPreparedWrite& AWrite,
                                  bool AUnlockRecord, bool ACheckIn,
                                  const Ref<ILogAttributes>& AChangeLog);
    virtual void ServerRecordDelete(const TPreparedWrite& AWrite,
                                    const Ref<ILogAttributes>& AChangeLog);
    // What a derived record does around its own request, on the main thread: ServerWritePrepared
    // in the prepare stage once the attribute bag is built (for an add or an edit), filling in
    // what its request sends besides the bag; ServerWriteDone in the complete stage, after a
    // successful exchange and before the saved records' state and events (for an add, an edit
    // or a deletion).
    virtual void ServerWritePrepared(TSaveStepKind, TPreparedWrite&) {}
    virtual void ServerWriteDone(TSaveStepKind) {}
    // Sends the deletion of a stored record now (memory classes, and custom classes without
    // delete statements, send nothing).
    virtual void DeleteRecord();
    // Adds name = value for every field of level 0 whose kind and attributes qualify; with
    // AOnlyModified only fields changed and not the same (strict sameness) as their old value;
    // an empty text goes as unassigned.
    void AttributesToParams(IParameters* AParams, bool AOnlyModified, TFieldKinds AKinds,
                            TClassFieldAttributes AInclude, TClassFieldAttributes AExclude);
    // One entry (name, new, old) per changed value field that is not calculated and whose value
    // differs from its old value by the converting comparison.
    void GetChangedAttributes(ILogAttributes* ALog);
    // The upper-case hexadecimal SHA-256 of the concatenated digests of every level-0 value
    // field but RHASH; empty when no value has bytes.
    String CalcRecordHash();
    bool CheckIntegrity();
    // Asks the server to replace this record by AOther (right "w"); nothing changes locally.
    void Replace(TDataRecord* AOther, bool ATakeOverDetails);
    const String& LogChangeID() const { return fLogChangeID; }
    // The state a failed save puts back. With ASent, the values the record held when the save
    // was prepared: a field whose value has changed since keeps its new value, changed, and
    // the record stays changed, so that an edit made while the save was on its way is not lost.
    TDataRecordState CaptureState() const;
    void RestoreState(const TDataRecordState& AState, const std::vector<Variant>* ASent = nullptr);

    // ---- the line of saves (DataRecordSave.h) ----
    // Saves are lined up per row: every record object of one data class and identifier in a
    // session (the record a query read again, a lookup record, a list's row) shares one line,
    // so that the saves of the row reach the server in the order they were made, whichever
    // object made them.
    // A save of this record that runs its requests away from the main thread ("saveAsync"),
    // behind every save of the row lined up before it.
    std::shared_ptr<TLinedSave> LineUpSave();
    // Runs every save of the row lined up so far to its end here and now, in their order (a
    // failed one is undone and keeps its failure for its own caller). Every other road that
    // writes the record (Save, a deletion, a list's ApplyChanges, a check-in) calls it first,
    // so that it never overtakes a save made before it.
    void FinishLinedSaves();
    // Runs to their end the lined-up saves of every record whose transaction is ATransaction
    // (every record's, when none is given), before that transaction ends: a scope's commit or
    // rollback must not reach the server before the saves made inside it. Main thread.
    static void FinishLinedSavesIn(const ITransaction* ATransaction);
    // Whether any record has saves lined up that have not settled (main thread).
    static bool AnySavesLinedUp();
    // Lets go, in one step, every lined-up save of every record whose turn has not come (not
    // started): each is undone when it was prepared and leaves its line unsent, and its caller
    // is let go unsettled (the run that made it has ended). A save on its way stays to finish.
    // Answers how many went. Main thread.
    static std::int32_t LetGoLinedSaves();
    // The file stages of the save road: prepare the transfer (raises, leaving the files as they
    // were; none for a record that sends no files), take the server's answer in that transfer
    // back, or put the prepared files back after a failure.
    Ref<IFileTransfer> PrepareFilesUpdate(TSavePlan& APlan);
    void CompleteFilesUpdate(const Ref<IFileTransfer>& ATransfer);
    void CancelFilesUpdate(const Ref<IFileTransfer>& ATransfer);

    // ---- rights ----
    bool DisableSecurity() const { return fDisableSecurity > 0; }
    void SetDisableSecurity(bool AValue);
    // The record-level security of a class with record security, created and loaded on first
    // use; none otherwise.
    virtual TRecordSecurity* Security();
    // The rights the list denies to its records; none without a list.
    TRights DataDenyRights() const;
    bool CheckRightSilent(const String& ARight, bool AIgnoreUnknown = false) override;
    // Raises EAccessDenied when the right is missing.
    bool CheckRight(const String& ARight, bool AIgnoreUnknown = false) override;
    bool CheckAnyRight(const std::vector<String>& ARights, bool AIgnoreUnknown = false) override;

    // ---- status, finalization, check-out state (none of the questions raises) ----
    std::int32_t RecordStatus() const;
    bool IsFinalized() const { return (RecordStatus() & 8) != 0; }
    bool IsCheckedOut() const { return (RecordStatus() & 1) != 0; }
    // The user holding the check-out: WVERC when checked out and the class has it (empty when
    // the field is); 32 zeros otherwise.
    String CheckedOutUserID() const;
    // Stored (neither new nor new-and-deleted), checked out, and by someone else.
    bool IsCheckedOutNOTByMe() const;
    // Being edited, not checked out, and VER changed in this edit: a check-in waits for the
    // next save.
    bool WasCheckedOutByMe() const;
    // Raises EAccessDenied "Finalized data can not be changed!".
    void CheckFinalized() const;
    virtual bool CanFinalize();
    void Finalize();

    // ---- the document life cycle (DataRecordDocument.cpp, DataRecordFormat.md) ----
    // The holder of the check-out, looked up once in the session's users; none when the
    // document is not checked out.
    Ref<IGrantee> CheckoutUser();
    bool CanCheckOut();
    bool CanCheckIn();
    // False at version 1.0; otherwise held by me with the right "w", or held by anyone and the
    // logged-in user is an administrator.
    bool CanCheckUndoOut();
    bool CheckOutCreated() const { return static_cast<bool>(fCheckOut); }
    bool VersionsCreated() const { return static_cast<bool>(fVersions); }
    // Takes the document for the logged-in user (events 1/1). Raises EClientError (method
    // "CheckOut", esWarning) "The document has already been checked out." for another user's
    // check-out, the finalized refusal, or the right error of "w".
    // Raises "The transaction was rolled back by ..." when work on this record would go in the
    // scope current for it where another level has rolled that scope's transaction back: such
    // work is sent neither in the ended transaction nor outside it. Every request that writes
    // for the record asks this first.
    void CheckScopeWork() const;
    void CheckOut();
    // Makes the working version the current one (events 2/2); -1 stands for VersionMajor or
    // VersionMinor. Raises EClientError (method "CheckIn", esWarning) for a version that is not
    // larger. Saves still lined up take effect first. A stored record in edit, or one whose
    // files changed, is saved here with the check-in. A failed request or save leaves the
    // version fields, STATUS and the check-out record as they were (the edit pending) and
    // raises again.
    void CheckIn(std::int32_t AVersionMajor, std::int32_t AVersionMinor, const String& AComment);
    // Gives the check-out up (events 4/3) and clears the local cache of the files. CheckOut
    // and UndoCheckOut run the record's lined-up saves to their end first. The give-up of the
    // files' copies is noted before the server is asked (NoteGiveUp): a run killed after the
    // server's answer leaves the note, and the next start gives the copies up; a refusal from
    // the server drops it with nothing given up.
    void UndoCheckOut();
    // A document's versions (all, or the working version without a list) become final; a
    // record of another class finalizes as Finalize() does.
    void Finalize(const TStringArray* AVersionIDs);
    // Asks the server to drop the given versions (administrators, stored documents that are
    // not checked out).
    void Pack(const std::vector<TDataRecordVersion*>& AVersions);
    // The check-out record of a document checked out by me (read from the server once, else
    // filled locally); none otherwise.
    TCheckOutDocument* CheckOut_();
    // The stored versions of a document, made and opened on first use; none for other classes
    // or without the class "SYS$VERSION".
    TDataRecordVersions* Versions();
    // Writes "attributes.json" (UTF-8 without byte-order mark), the files and the details into
    // ADirectory, which is emptied first. Raises EClientError (method "ExportData") "Cannot
    // export into folder "%s"!" for an empty path, "/", the home folder or the cache root.
    void ExportData(const String& ADirectory, TDataRecordExportOptions AOptions);
    // Reads what ExportData wrote; nothing without "attributes.json". System fields are set only
    // with AOverwriteSystemFields. A relation whose subfolder is missing stays as it is.
    void ImportData(const String& ADirectory, bool AOverwriteSystemFields,
                    bool AIgnoreAllExceptions);

    // ---- change state ----
    // IsChanged, IsModified and their local forms count a document's files too: the list's
    // answer when it exists; without a list none is made (no server read, nothing raised), and
    // a copy edited before the list was made (in an earlier run, by an outside editor) is found
    // in the record's local folder (HasEditedLocalCopy).
    bool IsChangedLocally() const;
    bool IsModifiedLocally() const;
    bool IsDetailsChanged() const;
    bool IsDetailsModified() const;
    bool IsDetailsChangedLocally() const;
    bool IsDetailsModifiedLocally() const;
    // A file of the record's list is changed on this machine (without a list: a copy in the
    // record's local folder was edited).
    bool IsFilesChangedLocally() const;
    // A stored document's local folder holds a copy whose content is not the one the program
    // last put there (fetched, sent by a save), or one it cannot tell (LocalCopyMayHoldEdit): the
    // same content rule the list's files answer by, whatever the clocks say. Read-only copies
    // count only while the user has the document checked out (or is checking it in); a user
    // without the right "fa" has none to send. Asks the server nothing and never raises.
    bool HasEditedLocalCopy() const;
    // Makes and opens the file list (Files) of a document that has none when the user has it
    // checked out (or is checking it in) and its local folder holds an edited copy, so that a
    // save or check-in sends it. Raises what opening raises.
    void TakeFilesOfEditedCopies();
    // A place of a file of the working version: its local path and the stored version (ARCHID)
    // the working version lists there ("" for a file never stored).
    struct TWorkingPlace {
        String path;
        String version;
    };
    // The places of the working version's files (folders left out; the list is read when the
    // record has none and its folder holds a file), for GiveUpLocalCopies. Raises when no folder
    // can be named for the record, or the list cannot be read.
    std::vector<TWorkingPlace> WorkingCopyPlaces();
    // Gives the working copies up, whether the cache is enabled or not (an undone check-out):
    // whatever lies at APlaces (the program's own copy of that version goes, edited or not; an
    // edit of another stored version and anything else is set aside), and every other copy the
    // program proves its own unedited content; an edit at no such place (a file another machine
    // deleted or renamed) and what it cannot prove its own stay. Raises ELocalPlaceKept, once all
    // the rest is given up, when the system refused to remove or set aside what lay at a place
    // (an edit is then noted as given up: no later save sends it), or to remove the program's
    // own copies in the folder.
    // ANote, the undo's note taken before the server was asked, proves each place again just
    // before it is given up (TLocalGiveUpNote::SetAsideLaterWork).
    void GiveUpLocalCopies(const std::vector<TWorkingPlace>& APlaces, TLocalGiveUpNote* ANote);
    // Notes the give-up of the working copies at APlaces in the record's folder before the server
    // is asked to undo the check-out (NoteLocalGiveUp, DocumentFilesBase.h); none when the folder
    // is not there (nothing to give up) or no documents layer notes it. Raises when the note
    // cannot be written, or no folder can be named for the record.
    std::unique_ptr<TLocalGiveUpNote> NoteGiveUp(const std::vector<TWorkingPlace>& APlaces);
    // Rereads what the record keeps besides its values: its files, when their list exists and
    // is open, clearing their cache (not forced: read-only copies only).
    virtual void Refresh();

    // ---- document files (DocumentFilesBase.h) ----
    // The record's file list, made through the documents layer's maker and opened on first use
    // when the user holds the right "fa" on the record (checked silently); none otherwise, and
    // none while no documents layer is installed. The record keeps it until it goes.
    TDocumentFilesBase* Files();
    bool FilesCreated() const { return static_cast<bool>(fFiles); }
    TDocumentFilesBase* FilesIfAny() const { return fFiles.get(); }
    // Whether the record's own add and edit requests carry its files (documents do).
    virtual bool SendsFiles() const;
    // The file transfer of the save being prepared or sent last (prepared in the prepare stage),
    // for the save's events; none outside a save or for a record without files. The request
    // sends the transfer its step carries.
    const Ref<IFileTransfer>& PendingFileTransfer() const { return fFileTransfer; }

    // ---- remarks (RemarksBase.h) ----
    // The record's remarks, made through the documents layer's maker on first use (not opened)
    // and kept until the record goes; none for a memory class and while no maker is installed.
    TRemarksBase* GetRemarks();
    bool GetRemarksCreated() const { return static_cast<bool>(fRemarks); }

    // ---- the user interface ----
    // The commands of the script members "commands" and "fileCommands" of the record's script
    // object, read as command objects (defined by the UI model, Client/Applications).
    std::vector<Ref<ICommand>> Commands();
    std::vector<Ref<ICommand>> FileCommands();
    // Calls the script method "edit" of the record; its outcome, a settled promise included,
    // reaches one of the callbacks. Raises EClientError without a script context.
    void ShowEditor(Ref<TSuccessCallback<Variant>> on_success, Ref<TErrorCallback> on_error);
    // The data class's attribute layout; none when it has none.
    Ref<IClassAttributesLayout> AttributesLayout();

    // ---- transactions ----
    // Main thread, after ATransaction was ended by whoever holds it (a script scope, the owner
    // of a record's or list's own transaction): nothing while it is still open (an inner level
    // ended). Otherwise the saves completed in it since it was opened are forgotten; when a
    // rollback ended it (ARolledBack), they are undone first, last saved first: each record
    // keeps the values it holds and reads changed again against what the server holds once
    // more (a record added in it new again), so that its next save sends it all again, a
    // detail's deletion is put back among its list's deleted records, a stored record's
    // deletion leaves it stored and in its list again, and a check-out made in it reads undone
    // (DataRecordFormat.md).
    static void TransactionEnded(const ITransaction* ATransaction, bool ARolledBack);
    // The list's transaction when it has one, else the record's own; none once the scope
    // opening the record joined it for has ended. A record in none works in the script scope
    // open now, whatever scope it was made or read in (OpenScopeLink), so that a rollback of
    // that scope undoes its writes too; with no scope open each save uses a transaction of its
    // own where it needs one, never a finished one.
    Ref<ITransaction> GetTransaction() const { return TransactionLink().Transaction; }
    // GetTransaction with the opening it counts for.
    TTransactionLink TransactionLink() const;
    // Whether GetTransaction would answer the own transaction of ARecord or AList (either may
    // be null) were every link on its way empty but that one.
    bool TakesTransactionOf(const TDataRecord* ARecord, const TDataRecords* AList) const;
    bool InTransaction() const;
    // Adopted (not owned) only while the record has none of its own.
    void SetTransaction(const Ref<ITransaction>& ATransaction);
    // The same for a link, which keeps the scope opening it counts for.
    void JoinTransaction(const TTransactionLink& ALink);
    Ref<ITransaction> StartTransaction();
    void CommitTransaction();
    void RollbackTransaction();
    std::int64_t TransactionID() const;
    bool OwnsTransaction() const { return fTransactionOwner; }

    // ---- access monitoring ----
    std::int32_t AccessStatus() const;
    void MarkAsRead();
    void MarkAsUnRead();
    void CalcUserAccessStatus();

    // ---- identity and system fields ----
    // ID as identifier text; empty when the class has no ID.
    String GetID() const;
    // A new record whose ID the server already knows gets the next free one (and VER with it).
    void EnsureUniqueID();
    String GetCreatorID() const;
    String GetOwnerID() const;
    String GetModifierID() const;
    Ref<IGrantee> GetCreator();
    Ref<IGrantee> GetOwner();
    Ref<IGrantee> GetModifier();
    void SetOwner(const Ref<IGrantee>& AGrantee);
    TDateTime GetCreationDate() const;
    TDateTime GetModificationDate() const;
    std::int32_t GetType() const;
    String GetCaption() const;
    String GetHash() const;
    void SetHash(const String& AValue);
    Ref<IStorage> GetStorage();
    void SetStorage(const Ref<IStorage>& AStorage) { fStorage = AStorage; }
    String VersionID() const;
    String VersionCreatorID() const;
    // The user of VersionCreatorID, looked up once and kept; none for a class that is no
    // document class.
    Ref<IGrantee> VersionCreator();
    TDateTime VersionDate() const;
    TDateTime VersionCreationDate() const;
    std::int32_t VersionMajor() const;
    std::int32_t VersionMinor() const;
    // Checked out by the logged-in user (the working version is the user's).
    bool IsCheckedOutByMe() const;

    // ---- exclusive locks ----
    bool ExclusiveLock(bool ALockDetails);
    void ExclusiveUnlock();
    bool IsExclusivelyLocked() const { return fExclusivelyLocked; }
    void SetExclusivelyLocked(bool AValue) { fExclusivelyLocked = AValue; }
    // True when the server granted the whole set, false when it refused without a known
    // status; raises EExclusivelyLockError for a known refusal.
    bool InternalExclusiveLock(bool ALockDetails, bool ALock, bool AForce);

    // ---- generators and change log ----
    TSystemGeneratorInfos* GetGeneratorInfos();
    bool GeneratorInfosCreated() const { return fGeneratorInfos != nullptr; }
    bool HasAutoGeneratedFields();
    Ref<IGenerator> GetGeneratorByName(const String& AName) const;
    // None for a field that is not AutoGenerated or no field of the record.
    Ref<IGenerator> GetGeneratorByFieldName(const String& AFieldName) const;
    void GenerateAutoGeneratedValues();
    // The change log, read once when first asked for; none for a class that logs no changes.
    Ref<TLogChanges> GetLogChanges();
    bool GetLogChangesCreated() const { return static_cast<bool>(fLogChanges); }

    // ---- relations and lookups ----
    TDataRecordRelation* GetMasterRecordRelation() const;
    TDataRecord* GetMasterRecord() const;
    bool GetIsMasterDependent() const;
    // Copies the linking values from the master record.
    virtual void InitMasterDependentValues();
    TDataRecordDetailRelations* GetDetailRelations();
    bool GetDetailRelationsCreated() const { return static_cast<bool>(fDetailRelations); }
    TDataRecordLookupRelations* GetLookupInfos();
    bool GetLookupInfosCreated() const { return static_cast<bool>(fLookupInfos); }
    TDataRecordLookupRelation* GetLookupInfo(std::int32_t AIndex);
    TDataRecordLookupRelation* GetLookupInfo(const String& AName);
    // The candidates of a lookup field (opened unless the options say otherwise); an assertion
    // for a field that is no lookup.
    Ref<TDataRecords> GetLookupData(std::int32_t AIndex);
    Ref<TDataRecords> GetLookupData(const String& AName);
    Ref<TDataRecord> GetLookupValue(std::int32_t AIndex);
    Ref<TDataRecord> GetLookupValue(const String& AName);
    void SetLookupValue(std::int32_t AIndex, TDataRecord* ALookupRecord);
    void SetLookupValue(const String& AName, TDataRecord* ALookupRecord);
    String GetStaticLookupText(std::int32_t AIndex) const;
    String GetStaticLookupText(const String& AName) const;
    void RefreshLookupDetails(const String& AFieldName);
    void InitializeAttributes(IAttributes* AAttributes, bool ACopyExact);
    void InitializeAttributes(TRecord* ASource, bool ACopyExact);
    void InitializeAttributesFromCondition(ICondition* ACondition,
                                           TSet<TConditionOperator> AOperators);
    void CopyAttributes(IAttributes* AAttributes, bool ACopyExact);

  protected:
    // The bootstrap: a class record that is its own data class (ASelf, not counted). Only the
    // bootstrap data class calls it; the field list comes later through BindFields.
    TDataRecord(const TSessionHandle& ASession, TDataClass* ASelf, TRecords* ARecords,
                bool ABootstrap);
    // Lays the record over a field list (the bootstrap's, made after construction).
    void BindFields(TClassFields* AFields);
    // Fires a data-record event on the record's dispatcher, then on the list's (AList: the list
    // the record left, when it left one).
    template <class F>
    void RaiseData(F&& ACall, TRecords* AList = nullptr) {
        if (TDataRecordEventDispatcher* own = DataEventDispatcher()) ACall(*own);
        if (auto* d =
                dynamic_cast<TDataRecordEventDispatcher*>(ListDispatcher(AList ? AList : fRecords)))
            ACall(*d);
    }
    Variant ValueAt(std::int32_t APosition) const;
    bool HasField(std::int32_t APosition) const {
        return APosition >= 0 && APosition < FieldCount();
    }

    // Made on first request by Security (a class record's by its own rule).
    std::unique_ptr<TRecordSecurity> fSecurity;

  private:
    friend class TSavePlan;
    friend class TLinedSave;
    friend class TDataRecords;

    // The files' part of the change questions (see IsChanged).
    enum class TFilesQuestion { Changed, Modified, ChangedLocally, ModifiedLocally };
    bool FilesAnswer(TFilesQuestion AQuestion) const;

    // Saving stages of one record (DataRecordSave.cpp).
    void PrepareAdd(TSavePlan& APlan, TRecordStatus APrevious);
    void PrepareEdit(TSavePlan& APlan, TRecordStatus APrevious);
    Ref<ILogAttributes> NewChangeLogHeader();
    // ASent: the values the save sent (see RestoreState); fields changed since stay changed.
    void CompleteSaveState(TDateTime ANow, bool AAdded, bool AEdited, bool ACheckedIn,
                           const std::vector<Variant>* ASent);
    // A document that went out checked in: its local copies get their recorded times and
    // become read-only, as after a plain check-in.
    void StampCheckedInCopies();
    void CompleteSaveEvents(TRecordStatus APrevious, bool AAdded, bool AEdited);
    // A deleted document's copies go, as far as the program proves them its own unedited
    // content, then the after-delete events run; raises, naming the place and the system's
    // reason, when the system refused to remove a copy.
    void CompleteDeleteEvents();
    bool SendsWrites(bool AAdding) const;
    bool SendsDeletes() const;
    void DoEditMaster();
    void MarkMasterModified(TRecords* AList);
    // What a rollback of the link's transaction undoes (DataRecordRollback.cpp): a completed
    // save of ARecord, with its state before that save (the first save in the transaction
    // counts), and a detail's deletion that AList let go.
    static void RememberSave(const TTransactionLink& ALink, TDataRecord* ARecord,
                             const TDataRecordState& ABefore);
    static void RememberDeletion(const TTransactionLink& ALink, TDataRecord* ARecord,
                                 TDataRecords* AList);
    // A stored record's own deletion (no master's list keeps it): its status before, and the
    // list it was in with its place there, which it leaves once deleted.
    static void RememberOwnDeletion(const TTransactionLink& ALink, TDataRecord* ARecord,
                                    TRecordStatus APrevious);
    // A check-out of ARecord the server served in the link's transaction.
    static void RememberCheckOut(const TTransactionLink& ALink, TDataRecord* ARecord);
    // The record's own side of a check-out's end with nothing sent: the working version's
    // fields, the checked-out flag and the check-out record go; the local copies stay as they
    // are (what the user wrote in them is never dropped here).
    void ForgetCheckOut();

    TDataClass* fDataClass;  // counted unless the record is its own class
    bool fOwnClass = false;
    Ref<IStorage> fStorage;
    Ref<ITransaction> fTransaction;
    bool fTransactionOwner = false;
    // The script scope opening fTransaction was joined for (TTransactionLink).
    std::weak_ptr<const TScopeOpening> fTransactionOpening;
    bool fTransactionForOpening = false;
    // The own transaction, as a link: none once its opening ended.
    TTransactionLink OwnTransactionLink() const;
    // After a cancel: a record whose details still have something to send reads modified.
    void KeepModifiedForDetails(std::int32_t AEditLock);
    Ref<TDataRecordLookupRelations> fLookupInfos;
    Ref<TDataRecordDetailRelations> fDetailRelations;
    std::unique_ptr<TSystemGeneratorInfos> fGeneratorInfos;
    Ref<TLogChanges> fLogChanges;
    String fLogChangeID;
    Ref<IGrantee> fCreator, fOwner, fModifier;
    bool fCreatorLooked = false, fOwnerLooked = false, fModifierLooked = false;
    bool fExclusivelyLocked = false;
    Ref<TDataRecordsOptions> fOptions;
    std::int32_t fDisableSecurity = 0;
    // The permanent-delete notifications of the current deletion were given (once per deletion).
    bool fDeleteNotified = false;
    Ref<TDocumentFilesBase> fFiles;
    String fFolderFollowed;            // the record's folder as CacheDir last answered it
    String fFolderNoted;               // the record's folder as last noted (NoteRecordFolder)
    Ref<IFileTransfer> fFileTransfer;  // the transfer of the save in progress
    // Held as their bases: the record layer's headers include this one.
    Ref<TRecord> fCheckOut;   // a TCheckOutDocument
    Ref<TRecords> fVersions;  // a TDataRecordVersions
    // Moves what lies in the folder of an earlier caption into AFolder (CacheDir).
    void FollowCaption(const String& AParent, const String& AID, const String& AFolder);
    TCheckOutDocument* CheckOutRecord() const;
    TDataRecordVersions* VersionList() const;
    Ref<IGrantee> fCheckOutUser;
    Ref<IGrantee> fVersionCreator;
    bool fVersionCreatorLooked = false;
    Ref<TRemarksBase> fRemarks;
    // The line of saves of the record's row (session, class, identifier), shared by every
    // record object of that row: none while no save of the row is lined up (main thread only).
    std::shared_ptr<TSaveLine> SaveLine() const;
    // What the record's saves on their way send (TSavePlan::Prepared), oldest first: a cancel
    // goes back to the last one.
    std::vector<std::shared_ptr<TDataRecordState>> fOnItsWay;
    // Saves on their way that add the record.
    std::int32_t fAddsOnItsWay = 0;
    // The outcome of the record's last save (none: it succeeded), which a lined-up save with
    // nothing left to send settles with.
    std::exception_ptr fLastSaveFailure;

    void FireCheckOut(bool ABefore, std::uint16_t AOperation);
    // The file list becomes a copy of the source's (made when missing), or is emptied when the
    // source has none.
    void CopyFilesFrom(TDataRecord& ASource);
    void DropCheckOut();
    void RefreshVersions();
    void FillCheckOut(TCheckOutDocument* ACheckOut, const String& AOwnerID);
};

}  // namespace qz
