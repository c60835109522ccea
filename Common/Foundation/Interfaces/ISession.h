// The server session: every operation the client asks of the server, one operation per request.
// Implemented by the socket session of the transport; the client session forwards to it.
//
// Conventions: a Ref<IData> result is a new result set the caller holds by its count; streams
// are the caller's, must stay alive during the call and may be none where a part is optional;
// an AMessages pointer, when not null, receives the server's state messages of the operation.
// Date-times are doubles (days since 30 December 1899).
#pragma once

#include <cstdint>

#include "Common/Foundation/Interfaces/SharedTypesFwd.h"

namespace qz {

// The methods are pure virtual, so one added or changed here leaves an implementing session
// abstract until it follows. Operations on data classes, records, documents and remarks mostly
// take a transaction first. Those on storages, schemas, generators, searches, grantees and object
// rights take none, so a caller cannot make them part of its transaction through this interface.
class ISession : public virtual IBaseInterface {
  public:
    // A 64-bit number, as EndSession expects; the identifiers of stored objects in this interface
    // are strings.
    virtual std::int64_t ID() = 0;
    // An integer, unlike the double date-times, so do not compare it directly with ServerTime.
    virtual std::int64_t CreatedAt() = 0;
    virtual String System() = 0;
    virtual Ref<INamedProperties> ServerInfo() = 0;
    // The whole part counts days and the fraction is the time of day: 2.25 is 06:00 on 1 January
    // 1900.
    virtual double ServerTime() = 0;
    virtual Ref<ISessionGrantee> Grantee() = 0;
    virtual Ref<ITransactions> Transactions() = 0;
    // The result is what the operations below take as ATransaction; pass the same one to calls
    // that must succeed or fail together.
    virtual Ref<ITransaction> AcquireTransaction() = 0;
    virtual Ref<ISessionDiagnostics> GetDiagnostics() = 0;
    // The observer is optional, so code that gets it back through GetDiagnostics has to allow for
    // none.
    virtual void SetDiagnostics(const Ref<ISessionDiagnostics>& Value) = 0;
    // Values travel in ASQLParams, apart from the statement text, so they need no quoting inside
    // ASQL. One result set comes back even though AStorages can name several storages.
    virtual Ref<IData> ExecuteSQL(const Ref<ITransaction>& ATransaction,
                                  const TStorageArray& AStorages, const String& ASQL,
                                  const Ref<IParameters>& ASQLParams) = 0;
    // Has the same parameter types as ExecuteSQL, so calling the wrong one of the two still
    // compiles.
    virtual Ref<IData> ExecuteSQLProcedure(const Ref<ITransaction>& ATransaction,
                                           const TStorageArray& AStorages, const String& ASQLProc,
                                           const Ref<IParameters>& ASQLParams) = 0;

    // Storages.
    virtual Ref<IData> StoragesRead() = 0;
    // Narrows the list to one data class. A class that overrides just one overload hides the other
    // from callers using that class directly, so override both.
    virtual Ref<IData> StoragesRead(const String& ADataClassID) = 0;
    // Takes 20 positional arguments, with runs of strings that the compiler cannot tell apart. The
    // data storage group comes first and has a character set and a UTC flag; the file storage
    // group that follows has neither.
    virtual void StorageAdd(const String& AID, const TStorageType& AStorageType,
                            const String& AName, const String& ADisplayLabel,
                            const String& ADescripiton, bool AReplicateGrantees, bool AReadonly,
                            const String& AOptions, const String& ADataStorageName,
                            const String& ADataStorageHostName, const String& ADataStorageUserName,
                            const String& ADataStoragePassword, const String& ADataStorageCharset,
                            bool ADataStorageUTC, const String& ADataStorageDriver,
                            const String& AFileStorageName, const String& AFileStorageHostName,
                            const String& AFileStorageUserName, const String& AFileStoragePassword,
                            const String& AFileStorageDriver) = 0;
    // Has the same 20 parameters in the same order as StorageAdd. No argument marks a value as
    // unchanged, so supply the full set, including the values that stay as they are.
    virtual void StorageEdit(const String& AID, const TStorageType& AStorageType,
                             const String& AName, const String& ADisplayLabel,
                             const String& ADescripiton, bool AReplicateGrantees, bool AReadonly,
                             const String& AOptions, const String& ADataStorageName,
                             const String& ADataStorageHostName, const String& ADataStorageUserName,
                             const String& ADataStoragePassword, const String& ADataStorageCharset,
                             bool ADataStorageUTC, const String& ADataStorageDriver,
                             const String& AFileStorageName, const String& AFileStorageHostName,
                             const String& AFileStorageUserName, const String& AFileStoragePassword,
                             const String& AFileStorageDriver) = 0;
    virtual void StorageDelete(const String& AID) = 0;
    // Takes an ID and no connection settings, so new settings have to be stored with StorageAdd or
    // StorageEdit before they can be tested.
    virtual bool StorageTestFileStorageConnection(const String& AStorageID) = 0;
    virtual bool StorageTestDataStorageConnection(const String& AStorageID) = 0;
    // APath is plain text and there is no stream argument, so the backup's bytes do not come back
    // through this call.
    virtual bool StorageBackupDataStorage(const String& AID, const String& APath) = 0;
    virtual bool StorageBackupFileStorage(const String& AID, const String& APath) = 0;

    // A data class's storages and schemas.
    virtual Ref<ISchemaVerifies> DataClassStorageAttach(const Ref<IDataClass>& ADataClass,
                                                        const Ref<IStorage>& AStorage,
                                                        bool ACreateSchema, bool AActive,
                                                        TStringArray* AMessages) = 0;
    // ADeleteSchema separates two decisions: with false the class is detached without asking for
    // its schema to be deleted. The result is a plain bool, not a set of findings as with
    // attaching.
    virtual bool DataClassStorageDetach(const Ref<IDataClass>& ADataClass,
                                        const Ref<IStorage>& AStorage, bool ADeleteSchema,
                                        TStringArray* AMessages) = 0;
    // ACreateKinds chooses which kinds of schema parts to create. Look at the returned findings as
    // well as AMessages, since they describe the schema and not the course of the operation.
    virtual Ref<ISchemaVerifies> DataClassStorageCreate(const Ref<IDataClass>& ADataClass,
                                                        const Ref<IStorage>& AStorage,
                                                        TSchemaKinds ACreateKinds,
                                                        TStringArray* AMessages) = 0;
    // Takes the same class, storage and kinds as DataClassStorageCreate but returns the statements
    // as text, which lets a caller show them first.
    virtual String DataClassStorageCreateDDL(const Ref<IDataClass>& ADataClass,
                                             const Ref<IStorage>& AStorage,
                                             TSchemaKinds ACreateKinds) = 0;
    // Selects by kinds, whereas DataClassSchemaAlter selects by names, so this text need not cover
    // the same changes as a later call to that method.
    virtual String DataClassStorageAlterDDL(const Ref<IDataClass>& ADataClass,
                                            const Ref<IStorage>& AStorage,
                                            TSchemaKinds AAlterKinds) = 0;
    // AActive is the one setting passed here; it is the flag first given when the storage was
    // attached.
    virtual void DataClassStorageUpdate(const Ref<IDataClass>& ADataClass,
                                        const Ref<IStorage>& AStorage, bool AActive) = 0;
    // Alter, Drop and Rebuild share one parameter list, so a mistaken method name still compiles.
    // Fields come before indices in all three.
    virtual Ref<ISchemaVerifies> DataClassSchemaAlter(const Ref<IDataClass>& ADataClass,
                                                      const Ref<IStorage>& AStorage,
                                                      const TStringArray& AFields,
                                                      const TStringArray& AIndices,
                                                      TStringArray* AMessages) = 0;
    // Dropping a field from a database table also discards the values stored in it, so build
    // AFields with care.
    virtual Ref<ISchemaVerifies> DataClassSchemaDrop(const Ref<IDataClass>& ADataClass,
                                                     const Ref<IStorage>& AStorage,
                                                     const TStringArray& AFields,
                                                     const TStringArray& AIndices,
                                                     TStringArray* AMessages) = 0;
    // Takes names rather than kinds, so the caller decides field by field and index by index what
    // is rebuilt.
    virtual Ref<ISchemaVerifies> DataClassSchemaRebuild(const Ref<IDataClass>& ADataClass,
                                                        const Ref<IStorage>& AStorage,
                                                        const TStringArray& AFields,
                                                        const TStringArray& AIndices,
                                                        TStringArray* AMessages) = 0;
    // Has no parameter for kinds; narrow the findings afterwards with ISchemaVerifies::Difference,
    // which takes AKindsToVerify.
    virtual Ref<ISchemaVerifies> DataClassStorageVerify(const Ref<IDataClass>& ADataClass,
                                                        const Ref<IStorage>& AStorage) = 0;
    virtual void DataClassDocumentSchema(const Ref<IDataClass>& ADataClass,
                                         const Ref<IStorage>& AStorage) = 0;
    virtual void DataClassAccessSchema(const Ref<IDataClass>& ADataClass,
                                       const Ref<IStorage>& AStorage) = 0;

    // Number generators.
    virtual Ref<IData> GeneratorsRead() = 0;
    // AStart and AIncrement can be swapped unnoticed: start 1000 with step 1 would turn into start
    // 1 with step 1000.
    virtual void GeneratorAdd(const String& AID, const String& AName, const String& ACode,
                              std::int32_t AStart, std::int32_t AIncrement) = 0;
    virtual void GeneratorEdit(const String& AID, const String& AName, const String& ACode,
                               std::int32_t AStart, std::int32_t AIncrement) = 0;
    // Wants both the ID and the name, in that order; both are strings.
    virtual void GeneratorDelete(const String& AID, const String& AName) = 0;
    // Looks the generator up by name, not ID, so a rename through GeneratorEdit also concerns the
    // callers of this method. Keep the result if the number is needed twice, because another call
    // asks for the next one.
    virtual Variant GeneratorNextValue(const String& AName) = 0;

    // Saved searches.
    virtual Ref<IData> SearchesRead(const String& AGranteeID) = 0;
    // AQueries is input here and in SearchEdit, but output in SearchGetDefinition, although the
    // parameter type is the same.
    virtual void SearchAdd(const String& ASearchID, const Ref<IParameters>& AAttributes,
                           TStream* AQueries) = 0;
    virtual void SearchEdit(const String& ASearchID, const Ref<IParameters>& AAttributes,
                            TStream* AQueries) = 0;
    virtual void SearchDelete(const String& ASearchID) = 0;
    // Writes the stored definition into AQueries.
    virtual void SearchGetDefinition(const String& ASeacrhID, TStream* AQueries) = 0;
    // Replaces the queries without touching the attributes; use SearchEdit when both have to
    // change.
    virtual void SearchSetDefinition(const String& ASeacrhID, TStream* AQueries) = 0;

    // Users and groups.
    virtual Ref<IData> GranteesRead() = 0;
    // AType has the type of AGranteeType in GranteeAdd. A wider integer is converted silently to
    // 16 bits, so 65536 would arrive as 0.
    virtual Ref<IData> GranteesRead(std::uint16_t AType) = 0;
    // There is no password among the arguments; passwords go through GranteeChangePassword or
    // GranteeResetPassword.
    virtual void GranteeAdd(const String& AID, const String& AName, const String& ALabel,
                            const String& ADistinguishedName, bool AEnabled,
                            std::uint16_t AGranteeType, const String& ADescription,
                            const String& AOccupation, const String& ATitle, const String& AEmail,
                            std::int32_t ALockingPeriod) = 0;
    // Parameters match GranteeAdd one for one, so a field added to one method usually belongs in
    // the other too.
    virtual void GranteeEdit(const String& AID, const String& AName, const String& ALabel,
                             const String& ADistinguishedName, bool AEnabled,
                             std::uint16_t AGranteeType, const String& ADescription,
                             const String& AOccupation, const String& ATitle, const String& AEmail,
                             std::int32_t ALockingPeriod) = 0;
    virtual void GranteeDelete(const String& AID) = 0;
    // Looks down from a group to its members; GranteeMemberOfRead looks up from a grantee to the
    // groups that contain it.
    virtual Ref<IData> GranteeMembersRead(const String& AGranteeID, const String& ADSDN) = 0;
    virtual Ref<IData> GranteeMemberOfRead(const String& AGranteeID, const String& ADSDN) = 0;
    // The member comes first and the parent second: to put user U into group G, pass U, then G.
    // Both are strings, so the reverse order compiles too.
    virtual void GranteeRelationAdd(const String& AGranteeID, const String& AGranteeParentID) = 0;
    // Removes the link between the two, using the same order of arguments as GranteeRelationAdd;
    // GranteeDelete is the call for a grantee itself.
    virtual void GranteeRelationDelete(const String& AGranteeID,
                                       const String& AGranteeParentID) = 0;
    // Returns an array of result sets, while GranteesRead returns a single one, so one login
    // request can bring back several tables.
    virtual TDataArray GranteeLogin(const String& ASystem, const String& AUserName,
                                    const String& APassword, const String& AComputer,
                                    const String& AApplicationType) = 0;
    // Has no argument because it concerns this session; EndSession names a session by its number.
    virtual void GranteeLogOut() = 0;
    // The new password comes before the old one. Swapping them compiles and would present the new
    // password as the current one.
    virtual void GranteeChangePassword(const String& AID, const String& APassword,
                                       const String& AOldPassword) = 0;
    // Does not ask for the old password, so it serves the case where that is not known.
    virtual void GranteeResetPassword(const String& AID, const String& APassword) = 0;
    virtual void GranteeChangeLanguage(const String& AID, const String& ALanguage) = 0;
    // Gives text rather than a result set, so it cannot be walked like the results of the read
    // calls.
    virtual String CheckForOpenedSessions() = 0;
    virtual void EndSession(std::int64_t AID) = 0;

    // Rights on single objects.
    virtual String RightsOnObjectRead(const Ref<IDataClass>& ADataClass,
                                      const String& AObjectID) = 0;
    // AACL is a TAnsiText, whereas RightsOnObjectRead returns a String, so text read there is of
    // another type than the text passed here.
    virtual void RightsOnObjectGrant(const Ref<IDataClass>& ADataClass, const String& AObjectID,
                                     const String& AGranteeID, const TAnsiText& AACL) = 0;
    // Mirrors RightsOnObjectGrant argument for argument; the grantee and object IDs are both
    // strings and easy to swap.
    virtual void RightsOnObjectRevoke(const Ref<IDataClass>& ADataClass, const String& AObjectID,
                                      const String& AGranteeID, const TAnsiText& AACL) = 0;

    // Data classes.
    virtual void DataClassAdd(const Ref<ITransaction>& ATransaction, const String& ADataClassID,
                              const Ref<IParameters>& AAttributes, TStream* ADefinition,
                              TStream* AAttributesLayout, TStream* AScript,
                              const Ref<IFileTransfer>& AFileTransfer,
                              const Ref<ILogAttributes>& AChangeLog) = 0;
    // Differs from DataClassAdd by the version ID and AUnlockRecord. The flag lets saving and
    // releasing the lock go in one request, with no separate RecordsUnlock.
    virtual void DataClassEdit(const Ref<ITransaction>& ATransaction, const String& ADataClassID,
                               const String& ADataClassVersionID,
                               const Ref<IParameters>& AAttributes, TStream* ADefinition,
                               TStream* AAttributesLayout, TStream* AScript,
                               const Ref<IFileTransfer>& AFileTransfer, bool AUnlockRecord,
                               const Ref<ILogAttributes>& AChangeLog) = 0;
    // The ID precedes the name, and both are plain strings; no IDataClass is needed to delete.
    virtual void DataClassDelete(const Ref<ITransaction>& ATransaction, const String& ADataClassID,
                                 const String& ADataClassName,
                                 const Ref<ILogAttributes>& AChangeLog) = 0;
    // AModifiedAfter lets a caller that already holds metadata ask for newer entries only. The
    // value 0.0 stands for midnight on 30 December 1899, so it works as a limit that modern dates
    // all pass.
    virtual Ref<IClassMetadatas> DataClassGetMetadata(const Ref<ITransaction>& ATransaction,
                                                      const Ref<IDataClass>& ADataClass,
                                                      double AModifiedAfter) = 0;
    // Takes the definition, layout and script as strings, where DataClassEdit takes the same three
    // parts as streams.
    virtual void DataClassSetMetadata(const Ref<ITransaction>& ATransaction,
                                      const Ref<IDataClass>& ADataClass, const String& ADefinition,
                                      const String& AAttributesLayout, const String& AScript) = 0;
    // Sends the script alone, so the definition and layout need not be at hand; AScript stays
    // owned by the caller.
    virtual void DataClassSaveScript(const Ref<ITransaction>& ATransaction,
                                     const Ref<IDataClass>& ADataClass, TStream* AScript) = 0;
    // ARelation picks the direction in which to follow the dependencies, so reading both sides
    // takes two calls.
    virtual Ref<IData> DataClassDependencysRead(const Ref<ITransaction>& ATransaction,
                                                const Ref<IDataClass>& ADataClass,
                                                TDependencyRelation ARelation) = 0;
    // The two ends are ADataClass with AFieldName and ARefDataClass with ARefFieldName. Their
    // types match, so swapping the ends compiles and reverses the dependency.
    virtual void DataClassDependencyEdit(const Ref<ITransaction>& ATransaction,
                                         const String& ALabel, const String& AJSName,
                                         const Ref<IDataClass>& ADataClass,
                                         const String& AFieldName,
                                         const Ref<IDataClass>& ARefDataClass,
                                         const String& ARefFieldName, TDependencyType AType,
                                         TDependencyRelation ARelation, std::int32_t APosition) = 0;

    // Records.
    virtual Ref<IData> RecordRead(const Ref<ITransaction>& ATransaction,
                                  const Ref<IStorage>& AStorage, const String& AID) = 0;
    // Names both class and storage, which suits a caller that knows where the record lives.
    virtual Ref<IData> RecordRead(const Ref<ITransaction>& ATransaction,
                                  const Ref<IDataClass>& ADataClass, const Ref<IStorage>& AStorage,
                                  const String& AID) = 0;
    // Leaves out the storage and takes a flag for the archive instead. It differs from the
    // overload above only in the type of the third argument, so take care with that argument.
    virtual Ref<IData> RecordRead(const Ref<ITransaction>& ATransaction,
                                  const Ref<IDataClass>& ADataClass, bool ASearchArchive,
                                  const String& AID) = 0;
    // Several result sets can come back, so do not look at the first alone. A result that reaches
    // AMaxRecordCount may be cut short: 500 rows for a limit of 500 do not prove that there are no
    // more.
    virtual TDataArray RecordsRead(const Ref<ITransaction>& ATransaction,
                                   const Ref<IDataClass>& ADataClass, const Ref<IStorage>& AStorage,
                                   bool ASearchArchive, const Ref<ICondition>& ACondition,
                                   const Ref<ISorting>& ASorting, std::int32_t AMaxRecordCount,
                                   bool ACheckSecurity) = 0;
    // The caller supplies AID and nothing is returned, so the ID is known beforehand and later
    // calls in the same transaction can refer to it.
    virtual void RecordAdd(const Ref<ITransaction>& ATransaction, const Ref<IDataClass>& ADataClass,
                           const String& AID, const Ref<IParameters>& AAttributes,
                           const Ref<ILogAttributes>& AChangeLog) = 0;
    // With AUnlockRecord the lock is released along with the edit; pass false when more edits to
    // the same record are to follow under that lock.
    virtual void RecordEdit(const Ref<ITransaction>& ATransaction,
                            const Ref<IDataClass>& ADataClass, const String& AID,
                            const Ref<IParameters>& AAttributes, bool AUnlockRecord,
                            const Ref<ILogAttributes>& AChangeLog) = 0;
    // Needs no attributes, but still takes AChangeLog, so a deletion can be logged like an edit.
    virtual void RecordDelete(const Ref<ITransaction>& ATransaction,
                              const Ref<IDataClass>& ADataClass, const String& AID,
                              bool AUnlockRecord, const Ref<ILogAttributes>& AChangeLog) = 0;
    // AID is the record being replaced and ANewID the one that takes its place. The reverse order
    // compiles and would replace the wrong record.
    virtual void RecordReplace(const Ref<ITransaction>& ATransaction,
                               const Ref<IDataClass>& ADataClass, const String& AID,
                               const String& ANewID, bool ATakeOverDetails) = 0;
    // The caller chooses the moment. Take AccessDate from ServerTime when differing client clocks
    // must not matter.
    virtual void RecordMarkAsRead(const Ref<ITransaction>& ATransaction,
                                  const Ref<IDataClass>& ADataClass, const String& AID,
                                  double AccessDate) = 0;
    virtual void RecordFinalize(const Ref<ITransaction>& ATransaction,
                                const Ref<IDataClass>& ADataClass, const String& AID) = 0;
    // One bool answers for the whole list, so false alone does not tell which record could not be
    // locked.
    virtual bool RecordsLock(const Ref<IRecordLockInfos>& ALockInfos) = 0;
    // AForce comes before the list, unlike the flags of the record methods above, which follow the
    // record's ID. Pass true only on purpose, as it can concern locks other than the caller's own.
    virtual bool RecordsUnlock(bool AForce, const Ref<IRecordLockInfos>& ALockInfos) = 0;

    // Documents and their files.
    virtual void DocumentAdd(const Ref<ITransaction>& ATransaction,
                             const Ref<IDataClass>& ADataClass, const String& AID,
                             const Ref<IParameters>& AAttributes,
                             const Ref<IFileTransfer>& AFileTransfer, bool ACheckIn,
                             const Ref<ILogAttributes>& AChangeLog) = 0;
    // ACheckIn and AUnlockRecord are separate decisions, one about the version and one about the
    // record lock. They stand side by side as bools, so check their order.
    virtual void DocumentEdit(const Ref<ITransaction>& ATransaction,
                              const Ref<IDataClass>& ADataClass, const String& AID,
                              const String& AVersionID, const Ref<IParameters>& AAttributes,
                              const Ref<IFileTransfer>& AFileTransfer, bool ACheckIn,
                              bool AUnlockRecord, const Ref<ILogAttributes>& AChangeLog) = 0;
    // Has no version ID, so it addresses the document as a whole and not a single version.
    virtual void DocumentDelete(const Ref<ITransaction>& ATransaction,
                                const Ref<IDataClass>& ADataClass, const String& AID,
                                bool AUnlockRecord, const Ref<ILogAttributes>& AChangeLog) = 0;
    // Major and minor are both integers: 2 and 1 give version 2.1, the reverse 1.2.
    // AWorkingVersionID has to be the one used at check-out.
    virtual void DocumentCheckIn(const Ref<ITransaction>& ATransaction,
                                 const Ref<IDataClass>& ADataClass, const String& AID,
                                 const String& AWorkingVersionID, std::int32_t AVersionMajor,
                                 std::int32_t AVersionMinor, const String& AVersionComment) = 0;
    // AVersionID is the version to start from and AWorkingVersionID the one to work on. Keep the
    // latter, because both DocumentCheckIn and DocumentUndoCheckOut ask for it.
    virtual Ref<IData> DocumentCheckOut(const Ref<ITransaction>& ATransaction,
                                        const Ref<IDataClass>& ADataClass, const String& AID,
                                        const String& AVersionID, const String& AWorkingVersionID,
                                        const String& ADisplayLabel) = 0;
    // The other way to end a check-out: it takes the working version but no version numbers or
    // comment, as no new version is to result.
    virtual void DocumentUndoCheckOut(const Ref<ITransaction>& ATransaction,
                                      const Ref<IDataClass>& ADataClass, const String& AID,
                                      const String& AWorkingVersionID) = 0;
    // Versions are listed one by one in AVersionIDs, so the caller decides which of the document's
    // versions are affected.
    virtual void DocumentFinalize(const Ref<ITransaction>& ATransaction,
                                  const Ref<IDataClass>& ADataClass, const String& AID,
                                  const TStringArray& AVersionIDs) = 0;
    // Its parameter types equal those of DocumentFinalize, so a mix-up of the two is not caught by
    // the compiler.
    virtual void DocumentPack(const Ref<ITransaction>& ATransaction,
                              const Ref<IDataClass>& ADataClass, const String& AID,
                              const TStringArray& AVersionIDs) = 0;
    // First step down to a file: this takes the document's ID, FilesRead then takes a version's ID
    // and FileVersionsRead a file's ID.
    virtual TDataArray DocumentVersionsRead(const Ref<ITransaction>& ATransaction,
                                            const Ref<IDataClass>& ADataClass,
                                            const Ref<IStorage>& AStorage, const String& AID) = 0;
    // AVersionID is a version's ID, not the document's; both are strings, so the wrong one is not
    // caught when compiling.
    virtual Ref<IData> FilesRead(const Ref<ITransaction>& ATransaction,
                                 const Ref<IDataClass>& ADataClass, const Ref<IStorage>& AStorage,
                                 const String& AVersionID) = 0;
    // Takes the ID of a single file, as opposed to the version ID that FilesRead takes.
    virtual Ref<IData> FileVersionsRead(const Ref<ITransaction>& ATransaction,
                                        const Ref<IDataClass>& ADataClass,
                                        const Ref<IStorage>& AStorage, const String& AFileID) = 0;
    // Writes the stored file to AFilePath; AFileExt and AFileFlags receive the file's extension
    // and flags as the server reports them. ADurability tells whether the file must survive a
    // crash once written (a file a user reads) or is scratch (bytes unpacked at once into the
    // file that counts, then deleted), which is never synced to the disk.
    virtual void FileRetrieve(const Ref<ITransaction>& ATransaction,
                              const Ref<IDataClass>& ADataClass, const Ref<IStorage>& AStorage,
                              const String& ArchiveID, const String& AFilePath,
                              bool ARetrieveFileExt, String& AFileExt, bool ARetrieveFileFlags,
                              TDocumentFileFlags& AFileFlags, TFileDurability ADurability) = 0;
    // AArgs is one string, so arguments that contain spaces have to be quoted by the caller. With
    // AWait set, expect the call to last as long as the program runs.
    virtual String AppRun(const String& AAppName, const String& AArgs, bool AWait) = 0;

    // Remarks.
    virtual void RemarkAdd(const Ref<ITransaction>& ATransaction, const Ref<IDataClass>& ADataClass,
                           const String& ARecordID, double ADate, const String& ARemarkText) = 0;
    // A remark has no ID here; record and date identify it. Pass ADate back exactly as read, not
    // rebuilt from text, since one second is only about 0.0000116 of a day.
    virtual void RemarkDelete(const Ref<ITransaction>& ATransaction,
                              const Ref<IDataClass>& ADataClass, const String& ARecordID,
                              double ADate) = 0;
    // Supplies the dates that RemarkDelete needs to pick out a remark.
    virtual Ref<IData> RemarksRead(const Ref<ITransaction>& ATransaction,
                                   const Ref<IDataClass>& ADataClass, const Ref<IStorage>& AStorage,
                                   const String& ARecordID) = 0;

    // Session state and server messages.
    virtual double GetLastRequestAt() = 0;
    // Values are in days, so the idle time is a difference of days: 0.5 means twelve hours.
    virtual void SetLastRequestAt(double Value) = 0;
    // Uses the type that RecordsLock and RecordsUnlock take, so entries for locking, unlocking and
    // listing have one form.
    virtual Ref<IRecordLockInfos> GetLockedRecords() = 0;
    virtual Ref<ILoggedUsers> GetLoggedUsers() = 0;
    // Addresses the receiver by grantee name and computer, not by session number as EndSession
    // does.
    virtual void PostServerMessage(const String& AGranteeName, const String& AComputer,
                                   const Ref<IServerMessage>& AMessage) = 0;
    // Concerns the whole server and so the other users' sessions too, not just this one.
    virtual void ServerRestart() = 0;
    // Subscribe an object that implements IOnServerMessage here to be told of pushed messages, and
    // unsubscribe it once it should no longer be called.
    virtual Ref<ISessionEventDispatcher> GetEventDispatcher() = 0;
};

}  // namespace qz
