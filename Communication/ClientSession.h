// The socket session: the transport's implementation of the server session. One object per
// server login; it owns the one client connection, keeps the list of open transactions and the
// dispatcher through which pushed server messages reach their subscribers, logs in (following
// redirections to other servers), logs in again by itself after a reconnection, and logs out.
// Every request operation makes one exchange (SessionRequest.h) posted under the connection's
// request lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

#include "Common/Foundation/Core/DateTime.h"
#include "Common/Foundation/Core/FileUtils.h"
#include "Common/Foundation/Core/InterfacedObject.h"
#include "Common/Foundation/Core/ThreadInterfaceList.h"
#include "Common/Foundation/Interfaces/IGrantee.h"
#include "Common/Foundation/Interfaces/IServerMessage.h"
#include "Common/Foundation/Interfaces/ISession.h"
#include "Communication/LogOutAside.h"
#include "Communication/SocketClientConnection.h"
#include "Communication/Transaction.h"

namespace qz {

class TClientSession;

// How a transaction (or anything else the session hands out) reaches its session without
// keeping it alive: the session clears the link when it is destroyed, so a late call fails
// cleanly instead of touching a freed session.
class TClientSessionLink {
  public:
    explicit TClientSessionLink(TClientSession* session) : fSession(session) {}
    // The session; raises EClientError "The session has already been closed." once it is gone.
    TClientSession& Get() const;
    TClientSession* TryGet() const { return fSession.load(); }
    void Clear() { fSession.store(nullptr); }

  private:
    std::atomic<TClientSession*> fSession;
};

// Counted; made with Make<TClientSession>() or CreateSession(). The operations may be called
// from several threads: the connection's request lock serialises the exchanges, and the logged-in
// user's fields are guarded by their own lock.
class TClientSession : public TInterfacedObject, public ISessionGrantee, public ISession {
  public:
    // Hands each pushed message to every subscriber that implements IOnServerMessage. Holds
    // the session without a count; the session clears it when it goes.
    class TEventDispatcher : public TInterfacedObject, public ISessionEventDispatcher {
      public:
        explicit TEventDispatcher(TClientSession* session) : fSession(session) {}

        // Adds the subscriber unless the list already holds it.
        void Subscribe(const Ref<IInterface>& ASync) override;
        // Removes the subscriber when present.
        void Unsubscribe(const Ref<IInterface>& ASync) override;
        // The subscribers present when the dispatch starts are told, in list order; one that
        // another thread removes meanwhile may still be told this once.
        void DoServerMessage(const Ref<IServerMessage>& AMsg) override;

        std::int32_t Count() { return fEventList.Count(); }
        void DetachSession() { fSession.store(nullptr); }

      private:
        TThreadInterfaceList<IInterface> fEventList;  // takes its own lock for every access
        std::atomic<TClientSession*> fSession;
    };

    // The connection's time limits may be given (tests shorten them).
    explicit TClientSession(TSocketClientConnectionOptions options = {});
    // Frees the connection (which disconnects) and lets go of the dispatcher.
    ~TClientSession() override;

    TObject* _obj() override { return this; }
    String ClassName() const override { return u"TClientSession"; }

    // ---- ISessionGrantee: the logged-in user as the login answered ----
    String GetID() override;
    String GetName() override;
    void SetName(const String&) override {}
    String GetLabel() override;
    void SetLabel(const String&) override {}
    String GetDistinguishedName() override;
    void SetDistinguishedName(const String&) override {}
    bool GetEnabled() override { return true; }
    void SetEnabled(bool) override {}
    String GetDescription() override;
    void SetDescription(const String&) override {}
    std::uint16_t GetGranteeType() override { return 1; }  // a user; groups are 2
    void SetGranteeType(std::uint16_t) override {}
    String GetEmail() override;
    void SetEmail(const String&) override {}
    // The three membership questions cannot be answered here: each raises a plain Exception
    // that names the logged-in user object to ask instead.
    bool IsMemberOf(const String& AGroupName) override;
    bool IsAdministrator() override;
    bool IsDeveloper() override;
    String GetGranteeComputer() override;
    String GetGranteeApplicationType() override;
    double GetGranteeLastLoginAt() override;

    // ---- ISession: session state, login and session-level requests ----
    // The server session identifier of the last successful login ("sid"); 0 before.
    std::int64_t ID() override;
    std::int64_t CreatedAt() override;
    String System() override;
    Ref<INamedProperties> ServerInfo() override;
    double ServerTime() override;
    Ref<ISessionGrantee> Grantee() override;
    Ref<ITransactions> Transactions() override;
    Ref<ITransaction> AcquireTransaction() override;
    Ref<ISessionDiagnostics> GetDiagnostics() override;
    void SetDiagnostics(const Ref<ISessionDiagnostics>& Value) override;
    Ref<IData> ExecuteSQL(const Ref<ITransaction>& ATransaction, const TStorageArray& AStorages,
                          const String& ASQL, const Ref<IParameters>& ASQLParams) override;
    Ref<IData> ExecuteSQLProcedure(const Ref<ITransaction>& ATransaction,
                                   const TStorageArray& AStorages, const String& ASQLProc,
                                   const Ref<IParameters>& ASQLParams) override;
    TDataArray GranteeLogin(const String& ASystem, const String& AUserName, const String& APassword,
                            const String& AComputer, const String& AApplicationType) override;
    void GranteeLogOut() override;
    String CheckForOpenedSessions() override;
    void EndSession(std::int64_t AID) override;
    double GetLastRequestAt() override;
    void SetLastRequestAt(double Value) override;
    void ServerRestart() override;
    Ref<ISessionEventDispatcher> GetEventDispatcher() override;

    // ---- ISession: the request operations, one exchange each ----
    // Storages and class storages (ClientSessionStorages.cpp), records and documents
    // (ClientSessionRecords.cpp, ClientSessionDocuments.cpp), catalogues, grantees, rights and
    // statistics (ClientSessionCatalogues.cpp), class definitions
    // (ClientSessionClassDefinitions.cpp); the requests are listed in SessionRequests.md.
    Ref<IData> StoragesRead() override;
    Ref<IData> StoragesRead(const String& ADataClassID) override;
    void StorageAdd(const String& AID, const TStorageType& AStorageType, const String& AName,
                    const String& ADisplayLabel, const String& ADescripiton,
                    bool AReplicateGrantees, bool AReadonly, const String& AOptions,
                    const String& ADataStorageName, const String& ADataStorageHostName,
                    const String& ADataStorageUserName, const String& ADataStoragePassword,
                    const String& ADataStorageCharset, bool ADataStorageUTC,
                    const String& ADataStorageDriver, const String& AFileStorageName,
                    const String& AFileStorageHostName, const String& AFileStorageUserName,
                    const String& AFileStoragePassword, const String& AFileStorageDriver) override;
    void StorageEdit(const String& AID, const TStorageType& AStorageType, const String& AName,
                     const String& ADisplayLabel, const String& ADescripiton,
                     bool AReplicateGrantees, bool AReadonly, const String& AOptions,
                     const String& ADataStorageName, const String& ADataStorageHostName,
                     const String& ADataStorageUserName, const String& ADataStoragePassword,
                     const String& ADataStorageCharset, bool ADataStorageUTC,
                     const String& ADataStorageDriver, const String& AFileStorageName,
                     const String& AFileStorageHostName, const String& AFileStorageUserName,
                     const String& AFileStoragePassword, const String& AFileStorageDriver) override;
    void StorageDelete(const String& AID) override;
    bool StorageTestFileStorageConnection(const String& AStorageID) override;
    bool StorageTestDataStorageConnection(const String& AStorageID) override;
    bool StorageBackupDataStorage(const String& AID, const String& APath) override;
    bool StorageBackupFileStorage(const String& AID, const String& APath) override;
    Ref<ISchemaVerifies> DataClassStorageAttach(const Ref<IDataClass>& ADataClass,
                                                const Ref<IStorage>& AStorage, bool ACreateSchema,
                                                bool AActive, TStringArray* AMessages) override;
    bool DataClassStorageDetach(const Ref<IDataClass>& ADataClass, const Ref<IStorage>& AStorage,
                                bool ADeleteSchema, TStringArray* AMessages) override;
    Ref<ISchemaVerifies> DataClassStorageCreate(const Ref<IDataClass>& ADataClass,
                                                const Ref<IStorage>& AStorage,
                                                TSchemaKinds ACreateKinds,
                                                TStringArray* AMessages) override;
    String DataClassStorageCreateDDL(const Ref<IDataClass>& ADataClass,
                                     const Ref<IStorage>& AStorage,
                                     TSchemaKinds ACreateKinds) override;
    String DataClassStorageAlterDDL(const Ref<IDataClass>& ADataClass,
                                    const Ref<IStorage>& AStorage,
                                    TSchemaKinds AAlterKinds) override;
    void DataClassStorageUpdate(const Ref<IDataClass>& ADataClass, const Ref<IStorage>& AStorage,
                                bool AActive) override;
    Ref<ISchemaVerifies> DataClassSchemaAlter(const Ref<IDataClass>& ADataClass,
                                              const Ref<IStorage>& AStorage,
                                              const TStringArray& AFields,
                                              const TStringArray& AIndices,
                                              TStringArray* AMessages) override;
    Ref<ISchemaVerifies> DataClassSchemaDrop(const Ref<IDataClass>& ADataClass,
                                             const Ref<IStorage>& AStorage,
                                             const TStringArray& AFields,
                                             const TStringArray& AIndices,
                                             TStringArray* AMessages) override;
    Ref<ISchemaVerifies> DataClassSchemaRebuild(const Ref<IDataClass>& ADataClass,
                                                const Ref<IStorage>& AStorage,
                                                const TStringArray& AFields,
                                                const TStringArray& AIndices,
                                                TStringArray* AMessages) override;
    Ref<ISchemaVerifies> DataClassStorageVerify(const Ref<IDataClass>& ADataClass,
                                                const Ref<IStorage>& AStorage) override;
    void DataClassDocumentSchema(const Ref<IDataClass>& ADataClass,
                                 const Ref<IStorage>& AStorage) override;
    void DataClassAccessSchema(const Ref<IDataClass>& ADataClass,
                               const Ref<IStorage>& AStorage) override;
    Ref<IData> GeneratorsRead() override;
    void GeneratorAdd(const String& AID, const String& AName, const String& ACode,
                      std::int32_t AStart, std::int32_t AIncrement) override;
    void GeneratorEdit(const String& AID, const String& AName, const String& ACode,
                       std::int32_t AStart, std::int32_t AIncrement) override;
    void GeneratorDelete(const String& AID, const String& AName) override;
    Variant GeneratorNextValue(const String& AName) override;
    Ref<IData> SearchesRead(const String& AGranteeID) override;
    void SearchAdd(const String& ASearchID, const Ref<IParameters>& AAttributes,
                   TStream* AQueries) override;
    void SearchEdit(const String& ASearchID, const Ref<IParameters>& AAttributes,
                    TStream* AQueries) override;
    void SearchDelete(const String& ASearchID) override;
    void SearchGetDefinition(const String& ASeacrhID, TStream* AQueries) override;
    void SearchSetDefinition(const String& ASeacrhID, TStream* AQueries) override;
    Ref<IData> GranteesRead() override;
    Ref<IData> GranteesRead(std::uint16_t AType) override;
    void GranteeAdd(const String& AID, const String& AName, const String& ALabel,
                    const String& ADistinguishedName, bool AEnabled, std::uint16_t AGranteeType,
                    const String& ADescription, const String& AOccupation, const String& ATitle,
                    const String& AEmail, std::int32_t ALockingPeriod) override;
    void GranteeEdit(const String& AID, const String& AName, const String& ALabel,
                     const String& ADistinguishedName, bool AEnabled, std::uint16_t AGranteeType,
                     const String& ADescription, const String& AOccupation, const String& ATitle,
                     const String& AEmail, std::int32_t ALockingPeriod) override;
    void GranteeDelete(const String& AID) override;
    Ref<IData> GranteeMembersRead(const String& AGranteeID, const String& ADSDN) override;
    Ref<IData> GranteeMemberOfRead(const String& AGranteeID, const String& ADSDN) override;
    void GranteeRelationAdd(const String& AGranteeID, const String& AGranteeParentID) override;
    void GranteeRelationDelete(const String& AGranteeID, const String& AGranteeParentID) override;
    void GranteeChangePassword(const String& AID, const String& APassword,
                               const String& AOldPassword) override;
    void GranteeResetPassword(const String& AID, const String& APassword) override;
    void GranteeChangeLanguage(const String& AID, const String& ALanguage) override;
    String RightsOnObjectRead(const Ref<IDataClass>& ADataClass, const String& AObjectID) override;
    void RightsOnObjectGrant(const Ref<IDataClass>& ADataClass, const String& AObjectID,
                             const String& AGranteeID, const TAnsiText& AACL) override;
    void RightsOnObjectRevoke(const Ref<IDataClass>& ADataClass, const String& AObjectID,
                              const String& AGranteeID, const TAnsiText& AACL) override;
    void DataClassAdd(const Ref<ITransaction>& ATransaction, const String& ADataClassID,
                      const Ref<IParameters>& AAttributes, TStream* ADefinition,
                      TStream* AAttributesLayout, TStream* AScript,
                      const Ref<IFileTransfer>& AFileTransfer,
                      const Ref<ILogAttributes>& AChangeLog) override;
    void DataClassEdit(const Ref<ITransaction>& ATransaction, const String& ADataClassID,
                       const String& ADataClassVersionID, const Ref<IParameters>& AAttributes,
                       TStream* ADefinition, TStream* AAttributesLayout, TStream* AScript,
                       const Ref<IFileTransfer>& AFileTransfer, bool AUnlockRecord,
                       const Ref<ILogAttributes>& AChangeLog) override;
    void DataClassDelete(const Ref<ITransaction>& ATransaction, const String& ADataClassID,
                         const String& ADataClassName,
                         const Ref<ILogAttributes>& AChangeLog) override;
    Ref<IClassMetadatas> DataClassGetMetadata(const Ref<ITransaction>& ATransaction,
                                              const Ref<IDataClass>& ADataClass,
                                              double AModifiedAfter) override;
    void DataClassSetMetadata(const Ref<ITransaction>& ATransaction,
                              const Ref<IDataClass>& ADataClass, const String& ADefinition,
                              const String& AAttributesLayout, const String& AScript) override;
    void DataClassSaveScript(const Ref<ITransaction>& ATransaction,
                             const Ref<IDataClass>& ADataClass, TStream* AScript) override;
    Ref<IData> DataClassDependencysRead(const Ref<ITransaction>& ATransaction,
                                        const Ref<IDataClass>& ADataClass,
                                        TDependencyRelation ARelation) override;
    void DataClassDependencyEdit(const Ref<ITransaction>& ATransaction, const String& ALabel,
                                 const String& AJSName, const Ref<IDataClass>& ADataClass,
                                 const String& AFieldName, const Ref<IDataClass>& ARefDataClass,
                                 const String& ARefFieldName, TDependencyType AType,
                                 TDependencyRelation ARelation, std::int32_t APosition) override;
    Ref<IData> RecordRead(const Ref<ITransaction>& ATransaction, const Ref<IStorage>& AStorage,
                          const String& AID) override;
    Ref<IData> RecordRead(const Ref<ITransaction>& ATransaction, const Ref<IDataClass>& ADataClass,
                          const Ref<IStorage>& AStorage, const String& AID) override;
    Ref<IData> RecordRead(const Ref<ITransaction>& ATransaction, const Ref<IDataClass>& ADataClass,
                          bool ASearchArchive, const String& AID) override;
    TDataArray RecordsRead(const Ref<ITransaction>& ATransaction, const Ref<IDataClass>& ADataClass,
                           const Ref<IStorage>& AStorage, bool ASearchArchive,
                           const Ref<ICondition>& ACondition, const Ref<ISorting>& ASorting,
                           std::int32_t AMaxRecordCount, bool ACheckSecurity) override;
    void RecordAdd(const Ref<ITransaction>& ATransaction, const Ref<IDataClass>& ADataClass,
                   const String& AID, const Ref<IParameters>& AAttributes,
                   const Ref<ILogAttributes>& AChangeLog) override;
    void RecordEdit(const Ref<ITransaction>& ATransaction, const Ref<IDataClass>& ADataClass,
                    const String& AID, const Ref<IParameters>& AAttributes, bool AUnlockRecord,
                    const Ref<ILogAttributes>& AChangeLog) override;
    void RecordDelete(const Ref<ITransaction>& ATransaction, const Ref<IDataClass>& ADataClass,
                      const String& AID, bool AUnlockRecord,
                      const Ref<ILogAttributes>& AChangeLog) override;
    void RecordReplace(const Ref<ITransaction>& ATransaction, const Ref<IDataClass>& ADataClass,
                       const String& AID, const String& ANewID, bool ATakeOverDetails) override;
    void RecordMarkAsRead(const Ref<ITransaction>& ATransaction, const Ref<IDataClass>& ADataClass,
                          const String& AID, double AccessDate) override;
    void RecordFinalize(const Ref<ITransaction>& ATransaction, const Ref<IDataClass>& ADataClass,
                        const String& AID) override;
    bool RecordsLock(const Ref<IRecordLockInfos>& ALockInfos) override;
    bool RecordsUnlock(bool AForce, const Ref<IRecordLockInfos>& ALockInfos) override;
    void DocumentAdd(const Ref<ITransaction>& ATransaction, const Ref<IDataClass>& ADataClass,
                     const String& AID, const Ref<IParameters>& AAttributes,
                     const Ref<IFileTransfer>& AFileTransfer, bool ACheckIn,
                     const Ref<ILogAttributes>& AChangeLog) override;
    void DocumentEdit(const Ref<ITransaction>& ATransaction, const Ref<IDataClass>& ADataClass,
                      const String& AID, const String& AVersionID,
                      const Ref<IParameters>& AAttributes, const Ref<IFileTransfer>& AFileTransfer,
                      bool ACheckIn, bool AUnlockRecord,
                      const Ref<ILogAttributes>& AChangeLog) override;
    void DocumentDelete(const Ref<ITransaction>& ATransaction, const Ref<IDataClass>& ADataClass,
                        const String& AID, bool AUnlockRecord,
                        const Ref<ILogAttributes>& AChangeLog) override;
    void DocumentCheckIn(const Ref<ITransaction>& ATransaction, const Ref<IDataClass>& ADataClass,
                         const String& AID, const String& AWorkingVersionID,
                         std::int32_t AVersionMajor, std::int32_t AVersionMinor,
                         const String& AVersionComment) override;
    Ref<IData> DocumentCheckOut(const Ref<ITransaction>& ATransaction,
                                const Ref<IDataClass>& ADataClass, const String& AID,
                                const String& AVersionID, const String& AWorkingVersionID,
                                const String& ADisplayLabel) override;
    void DocumentUndoCheckOut(const Ref<ITransaction>& ATransaction,
                              const Ref<IDataClass>& ADataClass, const String& AID,
                              const String& AWorkingVersionID) override;
    void DocumentFinalize(const Ref<ITransaction>& ATransaction, const Ref<IDataClass>& ADataClass,
                          const String& AID, const TStringArray& AVersionIDs) override;
    void DocumentPack(const Ref<ITransaction>& ATransaction, const Ref<IDataClass>& ADataClass,
                      const String& AID, const TStringArray& AVersionIDs) override;
    TDataArray DocumentVersionsRead(const Ref<ITransaction>& ATransaction,
                                    const Ref<IDataClass>& ADataClass,
                                    const Ref<IStorage>& AStorage, const String& AID) override;
    Ref<IData> FilesRead(const Ref<ITransaction>& ATransaction, const Ref<IDataClass>& ADataClass,
                         const Ref<IStorage>& AStorage, const String& AVersionID) override;
    Ref<IData> FileVersionsRead(const Ref<ITransaction>& ATransaction,
                                const Ref<IDataClass>& ADataClass, const Ref<IStorage>& AStorage,
                                const String& AFileID) override;
    void FileRetrieve(const Ref<ITransaction>& ATransaction, const Ref<IDataClass>& ADataClass,
                      const Ref<IStorage>& AStorage, const String& ArchiveID,
                      const String& AFilePath, bool ARetrieveFileExt, String& AFileExt,
                      bool ARetrieveFileFlags, TDocumentFileFlags& AFileFlags,
                      TFileDurability ADurability) override;
    String AppRun(const String& AAppName, const String& AArgs, bool AWait) override;
    void RemarkAdd(const Ref<ITransaction>& ATransaction, const Ref<IDataClass>& ADataClass,
                   const String& ARecordID, double ADate, const String& ARemarkText) override;
    void RemarkDelete(const Ref<ITransaction>& ATransaction, const Ref<IDataClass>& ADataClass,
                      const String& ARecordID, double ADate) override;
    Ref<IData> RemarksRead(const Ref<ITransaction>& ATransaction, const Ref<IDataClass>& ADataClass,
                           const Ref<IStorage>& AStorage, const String& ARecordID) override;
    Ref<IRecordLockInfos> GetLockedRecords() override;
    Ref<ILoggedUsers> GetLoggedUsers() override;
    void PostServerMessage(const String& AGranteeName, const String& AComputer,
                           const Ref<IServerMessage>& AMessage) override;

    // The handler of the connection's OnReconnect: logs in again with the remembered user and
    // the last session identifier. Runs inside the request that found the connection down,
    // which holds the request lock. Before the first login has succeeded there is no one to log
    // in again: the reconnection stays bare and the request that found the connection down (the
    // login itself) goes on over it. A refusal raises EClientError "User '%s' does not egsist in
    // the system or is deactivated".
    void OnReconnect(TSocketClientConnection* sender);
    // The handler of the connection's OnServerMessage: passes the message to the dispatcher.
    void OnServerMessage(TSocketClientConnection* sender, const Ref<IServerMessage>& message);

    // The connection the session's requests travel through; owned by the session.
    TSocketClientConnection& Connection() { return *fSocketConnection; }
    // The session's list of open transactions.
    TTransactions& TransactionList() { return *fTransactions; }
    // The link that transactions hold instead of a counted reference.
    const std::shared_ptr<TClientSessionLink>& Link() const { return fLink; }
    // How FileRetrieve renames a download received into a temporary file into its target:
    // rename(2) unless set. Tests put a call of their own here, before the session is used, to
    // act out a rename that fails (the temporary folder on another file system).
    void SetRenameCall(TRenameCall ACall) { fRename = std::move(ACall); }

  private:
    // Redirections a login follows; one more raises EClientError.
    static constexpr std::int32_t kMaxLoginRedirections = 10;
    TDataArray GranteeLoginAt(const String& ASystem, const String& AUserName,
                              const String& APassword, const String& AComputer,
                              const String& AApplicationType, std::int32_t redirections);

    Ref<IData> RunSQL(std::int32_t requestId, const Ref<ITransaction>& ATransaction,
                      const TStorageArray& AStorages, const String& ASQL,
                      const Ref<IParameters>& ASQLParams);

    std::atomic<std::int64_t> fID{0};
    // True from a successful login to the logout: only then has a reconnection a user to log
    // in again.
    std::atomic<bool> fLoggedIn{false};
    std::int64_t fCreatedAt = 0;
    std::unique_ptr<TSocketClientConnection> fSocketConnection;
    // The log-out on a connection of its own that a forced end of the process sends in place of
    // the session's own (LogOutAside.h).
    std::shared_ptr<TLogOutAside> fLogOutAside;
    Ref<TEventDispatcher> fEventDispatcher;
    Ref<TTransactions> fTransactions;
    std::shared_ptr<TClientSessionLink> fLink;
    TRenameCall fRename;  // empty: rename(2)

    mutable std::mutex fUserSync;  // guards fSystem and the grantee fields below
    String fSystem;
    String fGranteeID, fGranteeName, fGranteeDescription, fGranteeDistinguishedName;
    String fGranteePassword;
    String fGranteeLabel;
    String fGranteeComputer, fGranteeApplicationType;
    TDateTime fGranteeLastLoginAt = 0;
    String fGranteeEmail;
};

// The exported factory: a new unconnected socket session, the only reference being the
// caller's.
Ref<ISession> CreateSession();

}  // namespace qz
