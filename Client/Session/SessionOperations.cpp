// The typed server operations of the session: nearly all forward to the transport session
// unchanged; the few that do more say so in Session.h.
#include "Client/Session/Session.h"

#include <atomic>
#include <thread>

#include "Client/Engine/Binding/v8Engine.h"
#include "Common/Foundation/Core/BaseError.h"
#include "Common/Foundation/Crypto/Cipher.h"
#include "Common/Foundation/Interfaces/IData.h"
#include "Common/Foundation/Interfaces/IDataClass.h"
#include "Common/Foundation/Interfaces/ISchema.h"
#include "Common/Foundation/Interfaces/ITransaction.h"
#include "Common/Model/ClassDefinition.h"
#include "Common/Model/IClassMetadatas.h"
#include "Common/Model/ILoggedUsers.h"
#include "Common/Model/IRecordLockInfos.h"

namespace qz {

Ref<ITransactions> TSession::Transactions() {
    return fOp->Transactions();
}
// Hands out whatever the transport session supplies, without looking at script scopes. Code that
// has to take part in an open scope goes through ScriptTransaction instead.
Ref<ITransaction> TSession::AcquireTransaction() {
    return fOp->AcquireTransaction();
}

// Gives script work the transaction it belongs to, with three outcomes: a scope rolled back by
// another level raises the stored error, an open scope yields its running transaction, and with no
// scope a transaction is acquired. The acquired one is not started here and is not recorded in
// fScopes, so a second call outside a scope acquires again.
Ref<ITransaction> TSession::ScriptTransaction() {
    // Only the open scope of the work done now is joined; other code's scopes are not its.
    TScriptScope scope = OpenScope();
    // The error has to be tested before the transaction. OpenScope reports a rolled back scope
    // with a null transaction plus the text, so without this line the call would fall through to
    // AcquireTransaction and the work would carry on outside the scope that failed.
    if (!scope.RolledBack.empty()) throw Exception(scope.RolledBack);
    if (scope.Transaction) return scope.Transaction;
    return AcquireTransaction();
}

// ---- script transaction scopes -----------------------------------------------------------------

namespace {

// Scopes are numbered for the process: a number never names two scopes, of any session.
std::atomic<std::uint64_t> g_lastScope{0};

// The error text doubles as the flag: a level group counts as rolled back once its text is not
// empty. A null pointer counts as not rolled back, so callers need no test of their own.
bool RolledBack(const std::shared_ptr<TSession::TScopeLevels>& ALevels) {
    return ALevels && !ALevels->RolledBack.empty();
}

}  // namespace

// Finds the number under which the current work looks up its scope in fScopes. A number set by
// TScopeChainOverride wins outright, before the thread is compared and without checking that the
// scope is still open. Otherwise the engine lists the numbers the running script flow belongs to,
// and the first one that still matters is taken.
std::uint64_t TSession::ScopeChain() const {
    if (fChainOverridden) return fChainOverride;
    // Script code runs on the engine's thread only: other threads work for no scope.
    if (!fJavaScriptEngine || fJavaScriptEngine->Thread() != std::this_thread::get_id()) return 0;
    // Before any scope opened nothing is asked of the engine.
    if (fScopes.empty()) return 0;
    // fScopeFlow is a member used as the buffer for the engine's answer, so its content is good
    // only until the next call. The order of the list decides which scope is joined when several
    // are open.
    fJavaScriptEngine->ScopeFlow(fScopeFlow);
    for (std::uint64_t scope : fScopeFlow) {
        const TScriptScope open = OpenScope(scope);
        // A rolled back scope is a hit just like an open one, so that its work raises instead of
        // slipping into another scope further down the list. Finished and unknown numbers are
        // passed over: with 7 and 4 listed, 7 finished and 4 still open, the result is 4.
        if (open.Transaction || !open.RolledBack.empty()) return scope;
    }
    // Zero means work of no numbered scope, and g_lastScope is incremented before use, so no scope
    // is ever numbered 0. It can still be a key in fScopes: OpenScriptScope files a scope under 0
    // when it is opened where no script flow can carry its number.
    return 0;
}

// Looks up one number and answers in one of three forms: an empty scope when there is nothing to
// join, a scope holding just the error text when another level rolled it back, or a copy of the
// stored scope with its running transaction. Callers therefore test RolledBack first and
// Transaction second.
TSession::TScriptScope TSession::OpenScope(std::uint64_t AChain) const {
    auto it = fScopes.find(AChain);
    if (it == fScopes.end()) return {};
    // Rolled back by another level while this one is open: its work raises, and nothing of it
    // goes in the ended transaction, nor in a later opening of the same transaction object.
    if (RolledBack(it->second.Levels))
        return TScriptScope{nullptr, nullptr, it->second.Levels->RolledBack};
    // A scope whose transaction has finished (its level was ended by another scope's
    // collection) is joined by nobody.
    const TScriptScope& scope = it->second.Scope;
    if (!scope.Transaction || !scope.Transaction->InTransaction()) return {};
    return scope;
}

// Lets work that does not ask for a transaction itself still fail when its scope was rolled back.
// With no scope, or an open one, it does nothing.
void TSession::CheckScopeWork() const {
    const TScriptScope scope = OpenScope();
    if (!scope.RolledBack.empty()) throw Exception(scope.RolledBack);
}

// Opens one level of a script scope. Inside an open scope it starts the same transaction again and
// shares the levels record; otherwise it starts an idle or newly acquired transaction with a new
// Opening and a new record. AScope receives the joined scope, and the returned value has to be
// given to ScriptScopeEnded later so that the level is taken off the books. A scope already rolled
// back raises before anything is changed.
TSession::TOpenedScope TSession::OpenScriptScope(TScriptScope& AScope, const String& APlace) {
    const std::uint64_t current = ScopeChain();
    TScriptScope scope = OpenScope(current);
    if (!scope.RolledBack.empty()) throw Exception(scope.RolledBack);
    std::shared_ptr<TScopeLevels> levels;
    if (scope.Transaction) {
        scope.Transaction->Start();
        // The entry is certain to exist, because the transaction just started came from
        // OpenScope(current), so the index operator inserts nothing. Sharing the record is what
        // lets a rollback in one level reach the others.
        levels = fScopes[current].Levels;
    } else {
        // Entries whose transaction has finished go here; their transactions serve later
        // scopes. Those rolled back by another level stay until their scopes end: their work
        // raises meanwhile.
        for (auto it = fScopes.begin(); it != fScopes.end();) {
            // Transaction can be dereferenced without a test, since an entry is stored further
            // down only after its scope has been given a started transaction.
            if (it->second.Scope.Transaction->InTransaction() || RolledBack(it->second.Levels)) {
                ++it;
                continue;
            }
            // The transaction goes to the idle list before the erase, which destroys the entry
            // that refers to it. Erase returns the next iterator, which is why the loop header
            // does not advance.
            fIdleScopeTransactions.push_back(it->second.Scope.Transaction);
            it = fScopes.erase(it);
        }
        // A transaction a scope has ended starts again (what joined it then holds that opening
        // only, which has ended); one is made when every one is open elsewhere.
        while (!fIdleScopeTransactions.empty() && !scope.Transaction) {
            Ref<ITransaction> idle = std::move(fIdleScopeTransactions.back());
            fIdleScopeTransactions.pop_back();
            // The idle list can hold one transaction twice, because nested levels under their own
            // numbers have entries with the same object. If entries 1 and 2 shared it and both
            // were swept up, the first copy may be running again by the time the second is popped;
            // the second is then dropped here instead of being started for an unrelated scope.
            if (!idle->InTransaction()) scope.Transaction = std::move(idle);
        }
        if (!scope.Transaction) scope.Transaction = AcquireTransaction();
        try {
            scope.Transaction->Start();
        } catch (...) {
            // If Start fails, no level, number or entry has been made yet, so the caller has
            // nothing to report to ScriptScopeEnded. The transaction goes back to the idle list
            // and a later opening can try it again.
            fIdleScopeTransactions.push_back(scope.Transaction);
            throw;
        }
        // A new object for each outermost start, so that two uses of the same transaction object
        // can be told apart by comparing pointers. A nested level keeps the Opening it copied from
        // the scope it joined.
        scope.Opening = std::make_shared<const TScopeOpening>();
    }
    TOpenedScope opened;
    // The new number serves first as both Chain and Level. Level stays unique to this opening,
    // while Chain may be replaced below by the number of the surrounding work. The counter is
    // atomic because it is shared by the sessions of the process.
    opened.Chain = ++g_lastScope;
    opened.Level = opened.Chain;
    if (!levels) {
        levels = std::make_shared<TScopeLevels>();
        // Set only when the record is created, so it keeps naming the level that began the
        // transaction however many levels join afterwards.
        levels->Outermost = opened.Level;
    }
    // Open maps each level still running to the place it was opened at. ScriptScopeEnded removes
    // the level again, so what is left at any time are the levels not yet ended.
    levels->Open[opened.Level] = APlace;
    opened.Levels = levels;
    // Opened where no script code runs (native code), or while the main thread works for a
    // scope named to it: the scope holds the work done now (0: work of no scope) as a level.
    opened.Own = !fChainOverridden && fJavaScriptEngine &&
                 fJavaScriptEngine->Thread() == std::this_thread::get_id() &&
                 fJavaScriptEngine->EnterScopeFlow(opened.Chain, current);
    // Without its own flow the scope is filed under the number of the surrounding work, because
    // that is the number ScopeChain will return for what follows. Two nested native scopes with
    // levels 5 and 6 and no script running thus share entry 0, whose holders become 5 and 6.
    if (!opened.Own) opened.Chain = current;
    TScopeEntry& entry = fScopes[opened.Chain];
    // Holders may list only levels that belong to the entry's current levels record; leftovers of
    // another record would keep the entry alive after its real levels have ended. An entry just
    // created by the index operator has no record yet and also comes through here, with nothing to
    // clear.
    if (entry.Levels != levels) entry.Holders.clear();
    entry.Scope = scope;
    entry.Levels = levels;
    entry.Holders.insert(opened.Level);
    AScope = scope;
    return opened;
}

// Takes a level off the books and drops its entry once nothing needs it. The state of the
// transaction is read here, so the level must have been committed or rolled back on the
// transaction before this call; otherwise the transaction is still seen as running and is not put
// on the idle list.
void TSession::ScriptScopeEnded(const TOpenedScope& AScope, const ITransaction* ATransaction) {
    if (AScope.Levels) AScope.Levels->Open.erase(AScope.Level);
    auto it = fScopes.find(AScope.Chain);
    // The entry may be gone, swept up by a later OpenScriptScope, or its number may have passed to
    // another scope, which can happen with a shared number such as 0. Comparing both the levels
    // record and the transaction keeps a late ending from removing somebody else's entry.
    // ATransaction is used for the comparison only and is never dereferenced.
    if (it == fScopes.end() || it->second.Levels != AScope.Levels ||
        it->second.Scope.Transaction.get() != ATransaction)
        return;
    TScopeEntry& entry = it->second;
    entry.Holders.erase(AScope.Level);
    const bool ended = !entry.Scope.Transaction->InTransaction();
    // A number shared by several levels goes with the last of them, or with its transaction;
    // one whose transaction another level rolled back stays while a level of it is open.
    if (!entry.Holders.empty() && (!ended || RolledBack(entry.Levels))) return;
    // Only a finished transaction becomes available for reuse. One still running belongs to an
    // outer level as well, so this number merely lets go of it.
    if (ended) fIdleScopeTransactions.push_back(entry.Scope.Transaction);
    fScopes.erase(it);
}

// Marks the whole group of nested levels as rolled back by storing the error in the record they
// share. From then on ScriptTransaction, CheckScopeWork and OpenScriptScope raise this text for
// work in those levels. The transaction itself is not touched here, and since a new outermost
// scope gets a new record, the mark does not carry over to it.
void TSession::ScriptScopeRolledBack(const TOpenedScope& AScope, const String& AError) {
    if (AScope.Levels) AScope.Levels->RolledBack = AError;
}

// Makes the session treat the work done during this object's lifetime as work of scope AChain.
// AChain may be 0, which names work of no scope and differs from having no override; that is why a
// separate flag is kept. A null session turns the object into a no-op. The session is held by
// plain pointer and must outlive it.
TSession::TScopeChainOverride::TScopeChainOverride(TSession* ASession, std::uint64_t AChain)
    : fSession(ASession) {
    if (!fSession) return;
    // Both the flag and the number are saved, so overrides can be nested: with 7 set inside an
    // override of 0, the end of the inner one brings back 0, and the end of the outer one removes
    // the override. This relies on the objects being destroyed in reverse order of creation.
    fHad = fSession->fChainOverridden;
    fPrevious = fSession->fChainOverride;
    fSession->fChainOverridden = true;
    fSession->fChainOverride = AChain;
}

TSession::TScopeChainOverride::~TScopeChainOverride() {
    if (!fSession) return;
    fSession->fChainOverridden = fHad;
    fSession->fChainOverride = fPrevious;
}

Ref<ISessionDiagnostics> TSession::GetDiagnostics() {
    return fOp->GetDiagnostics();
}
void TSession::SetDiagnostics(const Ref<ISessionDiagnostics>& Value) {
    fOp->SetDiagnostics(Value);
}

// Replaces a missing transaction by one acquired from the transport session. It does not look for
// an open script scope, so a caller working inside one has to pass that scope's transaction
// explicitly.
Ref<ITransaction> TSession::TransactionOrNew(const Ref<ITransaction>& ATransaction) {
    return ATransaction ? ATransaction : fOp->AcquireTransaction();
}

// ---- records ---------------------------------------------------------------------------------

TDataArray TSession::RecordsRead(const Ref<ITransaction>& ATransaction,
                                 const Ref<IDataClass>& ADataClass, const Ref<IStorage>& AStorage,
                                 bool ASearchArchive, const Ref<ICondition>& ACondition,
                                 const Ref<ISorting>& ASorting, std::int32_t AMaxRecordCount,
                                 bool ACheckSecurity) {
    // ATransaction goes through as given, null included. The record, document, file and remark
    // operations do not fill in a missing transaction the way DataClassAdd and DataClassEdit do
    // through TransactionOrNew.
    return fOp->RecordsRead(ATransaction, ADataClass, AStorage, ASearchArchive, ACondition,
                            ASorting, AMaxRecordCount, ACheckSecurity);
}
void TSession::RecordAdd(const Ref<ITransaction>& ATransaction, const Ref<IDataClass>& ADataClass,
                         const String& AID, const Ref<IParameters>& AAttributes,
                         const Ref<ILogAttributes>& AChangeLog) {
    fOp->RecordAdd(ATransaction, ADataClass, AID, AAttributes, AChangeLog);
}
void TSession::RecordEdit(const Ref<ITransaction>& ATransaction, const Ref<IDataClass>& ADataClass,
                          const String& AID, const Ref<IParameters>& AAttributes,
                          bool AUnlockRecord, const Ref<ILogAttributes>& AChangeLog) {
    fOp->RecordEdit(ATransaction, ADataClass, AID, AAttributes, AUnlockRecord, AChangeLog);
}
void TSession::RecordDelete(const Ref<ITransaction>& ATransaction,
                            const Ref<IDataClass>& ADataClass, const String& AID,
                            bool AUnlockRecord, const Ref<ILogAttributes>& AChangeLog) {
    fOp->RecordDelete(ATransaction, ADataClass, AID, AUnlockRecord, AChangeLog);
}
void TSession::RecordReplace(const Ref<ITransaction>& ATransaction,
                             const Ref<IDataClass>& ADataClass, const String& AID,
                             const String& ANewID, bool ATakeOverDetails) {
    fOp->RecordReplace(ATransaction, ADataClass, AID, ANewID, ATakeOverDetails);
}
void TSession::RecordMarkAsRead(const Ref<ITransaction>& ATransaction,
                                const Ref<IDataClass>& ADataClass, const String& AID,
                                double& AccessDate) {
    // AccessDate refers to the caller's own variable and is not preset here, so it keeps its old
    // value if the transport session stores nothing in it.
    fOp->RecordMarkAsRead(ATransaction, ADataClass, AID, AccessDate);
}
void TSession::RecordFinalize(const Ref<ITransaction>& ATransaction,
                              const Ref<IDataClass>& ADataClass, const String& AID) {
    fOp->RecordFinalize(ATransaction, ADataClass, AID);
}
bool TSession::RecordsLock(const Ref<IRecordLockInfos>& ALockInfos) {
    return fOp->RecordsLock(ALockInfos);
}
bool TSession::RecordsUnlock(bool ALockForce, const Ref<IRecordLockInfos>& ALockInfos) {
    return fOp->RecordsUnlock(ALockForce, ALockInfos);
}
void TSession::PostServerMessage(const String& AGranteeName, const String& AComputer,
                                 const Ref<IServerMessage>& AMessage) {
    fOp->PostServerMessage(AGranteeName, AComputer, AMessage);
}

// ---- documents, files and remarks -----------------------------------------------------------

void TSession::DocumentAdd(const Ref<ITransaction>& ATransaction, const Ref<IDataClass>& ADataClass,
                           const String& AID, const Ref<IParameters>& AAttributes,
                           const Ref<IFileTransfer>& AFileTransfer, bool ACheckIn,
                           const Ref<ILogAttributes>& AChangeLog) {
    fOp->DocumentAdd(ATransaction, ADataClass, AID, AAttributes, AFileTransfer, ACheckIn,
                     AChangeLog);
}
void TSession::DocumentEdit(const Ref<ITransaction>& ATransaction,
                            const Ref<IDataClass>& ADataClass, const String& AID,
                            const String& AVersionID, const Ref<IParameters>& AAttributes,
                            const Ref<IFileTransfer>& AFileTransfer, bool ACheckIn,
                            bool AUnlockRecord, const Ref<ILogAttributes>& AChangeLog) {
    fOp->DocumentEdit(ATransaction, ADataClass, AID, AVersionID, AAttributes, AFileTransfer,
                      ACheckIn, AUnlockRecord, AChangeLog);
}
void TSession::DocumentDelete(const Ref<ITransaction>& ATransaction,
                              const Ref<IDataClass>& ADataClass, const String& AID,
                              bool AUnlockRecord, const Ref<ILogAttributes>& AChangeLog) {
    fOp->DocumentDelete(ATransaction, ADataClass, AID, AUnlockRecord, AChangeLog);
}
void TSession::DocumentCheckIn(const Ref<ITransaction>& ATransaction,
                               const Ref<IDataClass>& ADataClass, const String& AID,
                               const String& AWorkingVersionID, std::int32_t AVersionMajor,
                               std::int32_t AVersionMinor, const String& AVersionComment) {
    fOp->DocumentCheckIn(ATransaction, ADataClass, AID, AWorkingVersionID, AVersionMajor,
                         AVersionMinor, AVersionComment);
}
Ref<IData> TSession::DocumentCheckOut(const Ref<ITransaction>& ATransaction,
                                      const Ref<IDataClass>& ADataClass, const String& AID,
                                      const String& AVersionID, const String& AWorkingVersionID,
                                      const String& ADisplayLabel) {
    return fOp->DocumentCheckOut(ATransaction, ADataClass, AID, AVersionID, AWorkingVersionID,
                                 ADisplayLabel);
}
void TSession::DocumentUndoCheckOut(const Ref<ITransaction>& ATransaction,
                                    const Ref<IDataClass>& ADataClass, const String& AID,
                                    const String& AWorkingVersionID) {
    fOp->DocumentUndoCheckOut(ATransaction, ADataClass, AID, AWorkingVersionID);
}
void TSession::DocumentFinalize(const Ref<ITransaction>& ATransaction,
                                const Ref<IDataClass>& ADataClass, const String& AID,
                                const TStringArray& AVersionIDs) {
    fOp->DocumentFinalize(ATransaction, ADataClass, AID, AVersionIDs);
}
void TSession::DocumentPack(const Ref<ITransaction>& ATransaction,
                            const Ref<IDataClass>& ADataClass, const String& AID,
                            const TStringArray& AVersionIDs) {
    fOp->DocumentPack(ATransaction, ADataClass, AID, AVersionIDs);
}
TDataArray TSession::DocumentVersionsRead(const Ref<ITransaction>& ATransaction,
                                          const Ref<IDataClass>& ADataClass,
                                          const Ref<IStorage>& AStorage, const String& AID) {
    return fOp->DocumentVersionsRead(ATransaction, ADataClass, AStorage, AID);
}
Ref<IData> TSession::FilesRead(const Ref<ITransaction>& ATransaction,
                               const Ref<IDataClass>& ADataClass, const Ref<IStorage>& AStorage,
                               const String& AVersionID) {
    return fOp->FilesRead(ATransaction, ADataClass, AStorage, AVersionID);
}
Ref<IData> TSession::FileVersionsRead(const Ref<ITransaction>& ATransaction,
                                      const Ref<IDataClass>& ADataClass,
                                      const Ref<IStorage>& AStorage, const String& AFileID) {
    return fOp->FileVersionsRead(ATransaction, ADataClass, AStorage, AFileID);
}
void TSession::FileRetrieve(const Ref<ITransaction>& ATransaction,
                            const Ref<IDataClass>& ADataClass, const Ref<IStorage>& AStorage,
                            const String& ArchiveID, const String& AFilePath, bool ARetrieveFileExt,
                            String& AFileExt, bool ARetrieveFileFlags,
                            TDocumentFileFlags& AFileFlags, TFileDurability ADurability) {
    // The two retrieve switches go with the two outputs AFileExt and AFileFlags. Neither output is
    // cleared here, so one that is not filled keeps whatever the caller had in it.
    fOp->FileRetrieve(ATransaction, ADataClass, AStorage, ArchiveID, AFilePath, ARetrieveFileExt,
                      AFileExt, ARetrieveFileFlags, AFileFlags, ADurability);
}
Ref<IData> TSession::RemarksRead(const Ref<ITransaction>& ATransaction,
                                 const Ref<IDataClass>& ADataClass, const Ref<IStorage>& AStorage,
                                 const String& ARecordID) {
    return fOp->RemarksRead(ATransaction, ADataClass, AStorage, ARecordID);
}
void TSession::RemarkAdd(const Ref<ITransaction>& ATransaction, const Ref<IDataClass>& ADataClass,
                         const String& ARecordID, double ADate, const String& ARemarkText) {
    fOp->RemarkAdd(ATransaction, ADataClass, ARecordID, ADate, ARemarkText);
}
void TSession::RemarkDelete(const Ref<ITransaction>& ATransaction,
                            const Ref<IDataClass>& ADataClass, const String& ARecordID,
                            double ADate) {
    fOp->RemarkDelete(ATransaction, ADataClass, ARecordID, ADate);
}

// ---- applications and sessions ----------------------------------------------------------------

String TSession::AppRun(const String& AAppName, const String& AArgs, bool AWait) {
    return fOp->AppRun(AAppName, AArgs, AWait);
}
void TSession::EndSession(std::int64_t AID) {
    fOp->EndSession(AID);
}
String TSession::CheckForOpenedSessions() {
    return fOp->CheckForOpenedSessions();
}
Ref<IRecordLockInfos> TSession::GetLockedRecords() {
    // For a user who is not an administrator the server is not asked and the result is a null
    // reference, not an empty list and not an error. Callers have to test it before use.
    return IsAdministrator() ? fOp->GetLockedRecords() : Ref<IRecordLockInfos>();
}
Ref<ILoggedUsers> TSession::GetLoggedUsers() {
    // Follows the same rule as GetLockedRecords: null for anyone but an administrator.
    // GranteeResetPassword, by contrast, raises in that case.
    return IsAdministrator() ? fOp->GetLoggedUsers() : Ref<ILoggedUsers>();
}
void TSession::ServerRestart() {
    fOp->ServerRestart();
}

// ---- grantees and rights ---------------------------------------------------------------------

Ref<IData> TSession::GranteesRead() {
    return fOp->GranteesRead();
}
Ref<IData> TSession::GranteesRead(std::uint16_t AType) {
    return fOp->GranteesRead(AType);
}

namespace {
// Turns a missing grantee into a client error that carries the name of the calling method. It has
// to run before the grantee is used, because the callers read its ID and distinguished name
// straight afterwards.
void RequireGrantee(const Ref<IGrantee>& AGrantee, const char16_t* method) {
    if (!AGrantee) throw EClientError(u"TSession", method, -1, esError, u"No grantee given");
}
}  // namespace

Ref<IData> TSession::GranteeMembersRead(const Ref<IGrantee>& AGrantee) {
    RequireGrantee(AGrantee, u"GranteeMembersRead");
    // The transport operation takes the grantee's two identifying values instead of the object,
    // which is why the null test above cannot be left to it.
    return fOp->GranteeMembersRead(AGrantee->GetID(), AGrantee->GetDistinguishedName());
}
Ref<IData> TSession::GranteeMemberOfRead(const Ref<IGrantee>& AGrantee) {
    RequireGrantee(AGrantee, u"GranteeMemberOfRead");
    return fOp->GranteeMemberOfRead(AGrantee->GetID(), AGrantee->GetDistinguishedName());
}
TDataArray TSession::GranteeLogin(const String& ASystem, const String& AUserName,
                                  const String& APassword, const String& AComputer,
                                  const String& AApplicationType) {
    return fOp->GranteeLogin(ASystem, AUserName, APassword, AComputer, AApplicationType);
}
void TSession::GranteeAdd(const String& AID, const String& AName, const String& ALabel,
                          const String& ADistinguishedName, bool AEnabled,
                          std::uint16_t AGranteeType, const String& ADescription,
                          const String& AOccupation, const String& ATitle, const String& AEmail,
                          std::int32_t ALockingPeriod) {
    // Long runs of String arguments stand side by side here, so a swapped pair would compile
    // without complaint. When a parameter is added, the order has to be checked against the
    // transport session's declaration; the same goes for GranteeEdit, StorageAdd and StorageEdit.
    fOp->GranteeAdd(AID, AName, ALabel, ADistinguishedName, AEnabled, AGranteeType, ADescription,
                    AOccupation, ATitle, AEmail, ALockingPeriod);
}
void TSession::GranteeEdit(const String& AID, const String& AName, const String& ALabel,
                           const String& ADistinguishedName, bool AEnabled,
                           std::uint16_t AGranteeType, const String& ADescription,
                           const String& AOccupation, const String& ATitle, const String& AEmail,
                           std::int32_t ALockingPeriod) {
    fOp->GranteeEdit(AID, AName, ALabel, ADistinguishedName, AEnabled, AGranteeType, ADescription,
                     AOccupation, ATitle, AEmail, ALockingPeriod);
}
void TSession::GranteeDelete(const String& AID) {
    fOp->GranteeDelete(AID);
}
void TSession::GranteeRelationAdd(const String& AGranteeID, const String& AGranteeParentID) {
    fOp->GranteeRelationAdd(AGranteeID, AGranteeParentID);
}
void TSession::GranteeRelationDelete(const String& AGranteeID, const String& AGranteeParentID) {
    fOp->GranteeRelationDelete(AGranteeID, AGranteeParentID);
}
// Both passwords go through CryptPassword here, so callers pass them as the user typed them. A
// value already run through it would be converted a second time and no longer match.
void TSession::GranteeChangePassword(const String& AID, const String& APassword,
                                     const String& AOldPassword) {
    fOp->GranteeChangePassword(AID, CryptPassword(APassword), CryptPassword(AOldPassword));
}
void TSession::GranteeResetPassword(const String& AID, const String& APassword) {
    // The check comes before the password is converted or anything is sent, so a refused call has
    // no effect. It raises instead of returning quietly, because the method has no result that
    // could show the refusal.
    if (!IsAdministrator())
        throw EClientError(u"TSession", u"ResetPassword", -1, esWarning,
                           u"Only administrators can resset user passwords!");
    fOp->GranteeResetPassword(AID, CryptPassword(APassword));
}
void TSession::GranteeChangeLanguage(const String& AID, const String& ALanguage) {
    fOp->GranteeChangeLanguage(AID, ALanguage);
}
String TSession::RightsOnObjectRead(const Ref<IDataClass>& ADataClass, const String& AObjectID) {
    return fOp->RightsOnObjectRead(ADataClass, AObjectID);
}
void TSession::RightsOnObjectGrant(const Ref<IDataClass>& ADataClass, const String& AObjectID,
                                   const String& AGranteeID, const TAnsiText& AACL) {
    fOp->RightsOnObjectGrant(ADataClass, AObjectID, AGranteeID, AACL);
}
void TSession::RightsOnObjectRevoke(const Ref<IDataClass>& ADataClass, const String& AObjectID,
                                    const String& AGranteeID, const TAnsiText& AACL) {
    fOp->RightsOnObjectRevoke(ADataClass, AObjectID, AGranteeID, AACL);
}

// ---- storages --------------------------------------------------------------------------------

Ref<IData> TSession::StoragesRead() {
    return fOp->StoragesRead();
}
Ref<IData> TSession::StoragesRead(const Ref<IDataClass>& ADataClass) {
    // The transport operation works with an ID, so a null data class is turned into an empty one
    // instead of being dereferenced.
    return fOp->StoragesRead(ADataClass ? ADataClass->GetID() : String());
}
void TSession::StorageAdd(const String& AID, const TStorageType& AStorageType, const String& AName,
                          const String& ADisplayLabel, const String& ADescripiton,
                          bool AReplicateGrantees, bool AReadonly, const String& AOptions,
                          const String& ADataStorageName, const String& ADataStorageHostName,
                          const String& ADataStorageUserName, const String& ADataStoragePassword,
                          const String& ADataStorageCharset, bool ADataStorageUTC,
                          const String& ADataStorageDriver, const String& AFileStorageName,
                          const String& AFileStorageHostName, const String& AFileStorageUserName,
                          const String& AFileStoragePassword, const String& AFileStorageDriver) {
    fOp->StorageAdd(AID, AStorageType, AName, ADisplayLabel, ADescripiton, AReplicateGrantees,
                    AReadonly, AOptions, ADataStorageName, ADataStorageHostName,
                    ADataStorageUserName, ADataStoragePassword, ADataStorageCharset,
                    ADataStorageUTC, ADataStorageDriver, AFileStorageName, AFileStorageHostName,
                    AFileStorageUserName, AFileStoragePassword, AFileStorageDriver);
}
void TSession::StorageEdit(const String& AID, const TStorageType& AStorageType, const String& AName,
                           const String& ADisplayLabel, const String& ADescripiton,
                           bool AReplicateGrantees, bool AReadonly, const String& AOptions,
                           const String& ADataStorageName, const String& ADataStorageHostName,
                           const String& ADataStorageUserName, const String& ADataStoragePassword,
                           const String& ADataStorageCharset, bool ADataStorageUTC,
                           const String& ADataStorageDriver, const String& AFileStorageName,
                           const String& AFileStorageHostName, const String& AFileStorageUserName,
                           const String& AFileStoragePassword, const String& AFileStorageDriver) {
    fOp->StorageEdit(AID, AStorageType, AName, ADisplayLabel, ADescripiton, AReplicateGrantees,
                     AReadonly, AOptions, ADataStorageName, ADataStorageHostName,
                     ADataStorageUserName, ADataStoragePassword, ADataStorageCharset,
                     ADataStorageUTC, ADataStorageDriver, AFileStorageName, AFileStorageHostName,
                     AFileStorageUserName, AFileStoragePassword, AFileStorageDriver);
}
void TSession::StorageDelete(const String& AID) {
    fOp->StorageDelete(AID);
}
bool TSession::StorageTestDataStorageConnection(const String& AStorageID) {
    return fOp->StorageTestDataStorageConnection(AStorageID);
}
bool TSession::StorageTestFileStorageConnection(const String& AStorageID) {
    return fOp->StorageTestFileStorageConnection(AStorageID);
}
bool TSession::StorageBackupDataStorage(const String& AID, const String& APath) {
    return fOp->StorageBackupDataStorage(AID, APath);
}
bool TSession::StorageBackupFileStorage(const String& AID, const String& APath) {
    return fOp->StorageBackupFileStorage(AID, APath);
}

// ---- storage attachments and schemas ------------------------------------------------------------

Ref<ISchemaVerifies> TSession::DataClassStorageAttach(const Ref<IDataClass>& ADataClass,
                                                      const Ref<IStorage>& AStorage,
                                                      bool ACreateSchema, bool AActive,
                                                      TStringArray* AMessages) {
    // AMessages is a plain pointer owned by the caller. It is handed on without a null test, as in
    // the other attachment and schema operations that take it.
    return fOp->DataClassStorageAttach(ADataClass, AStorage, ACreateSchema, AActive, AMessages);
}
bool TSession::DataClassStorageDetach(const Ref<IDataClass>& ADataClass,
                                      const Ref<IStorage>& AStorage, bool ADeleteSchema,
                                      TStringArray* AMessages) {
    return fOp->DataClassStorageDetach(ADataClass, AStorage, ADeleteSchema, AMessages);
}
Ref<ISchemaVerifies> TSession::DataClassStorageCreate(const Ref<IDataClass>& ADataClass,
                                                      const Ref<IStorage>& AStorage,
                                                      TSchemaKinds ACreateKinds,
                                                      TStringArray* AMessages) {
    return fOp->DataClassStorageCreate(ADataClass, AStorage, ACreateKinds, AMessages);
}
String TSession::DataClassStorageCreateDDL(const Ref<IDataClass>& ADataClass,
                                           const Ref<IStorage>& AStorage,
                                           TSchemaKinds ACreateKinds) {
    return fOp->DataClassStorageCreateDDL(ADataClass, AStorage, ACreateKinds);
}
String TSession::DataClassStorageAlterDDL(const Ref<IDataClass>& ADataClass,
                                          const Ref<IStorage>& AStorage, TSchemaKinds AAlterKinds) {
    return fOp->DataClassStorageAlterDDL(ADataClass, AStorage, AAlterKinds);
}
void TSession::DataClassStorageUpdate(const Ref<IDataClass>& ADataClass,
                                      const Ref<IStorage>& AStorage, bool AActive) {
    fOp->DataClassStorageUpdate(ADataClass, AStorage, AActive);
}
Ref<ISchemaVerifies> TSession::DataClassSchemaAlter(const Ref<IDataClass>& ADataClass,
                                                    const Ref<IStorage>& AStorage,
                                                    const TStringArray& AFields,
                                                    const TStringArray& AIndices,
                                                    TStringArray* AMessages) {
    return fOp->DataClassSchemaAlter(ADataClass, AStorage, AFields, AIndices, AMessages);
}
Ref<ISchemaVerifies> TSession::DataClassSchemaDrop(const Ref<IDataClass>& ADataClass,
                                                   const Ref<IStorage>& AStorage,
                                                   const TStringArray& AFields,
                                                   const TStringArray& AIndices,
                                                   TStringArray* AMessages) {
    return fOp->DataClassSchemaDrop(ADataClass, AStorage, AFields, AIndices, AMessages);
}
Ref<ISchemaVerifies> TSession::DataClassSchemaRebuild(const Ref<IDataClass>& ADataClass,
                                                      const Ref<IStorage>& AStorage,
                                                      const TStringArray& AFields,
                                                      const TStringArray& AIndices,
                                                      TStringArray* AMessages) {
    return fOp->DataClassSchemaRebuild(ADataClass, AStorage, AFields, AIndices, AMessages);
}
Ref<ISchemaVerifies> TSession::DataClassStorageVerify(const Ref<IDataClass>& ADataClass,
                                                      const Ref<IStorage>& AStorage) {
    return fOp->DataClassStorageVerify(ADataClass, AStorage);
}
void TSession::DataClassDocumentSchema(const Ref<IDataClass>& ADataClass,
                                       const Ref<IStorage>& AStorage) {
    fOp->DataClassDocumentSchema(ADataClass, AStorage);
}
void TSession::DataClassAccessSchema(const Ref<IDataClass>& ADataClass,
                                     const Ref<IStorage>& AStorage) {
    fOp->DataClassAccessSchema(ADataClass, AStorage);
}

// ---- data classes ----------------------------------------------------------------------------

namespace {
// The definition in its own stream form; empty without a definition.
std::string DefinitionBytes(TClassDefinition* ADefinition) {
    TMemoryStream out;
    // A null definition writes nothing, so the result is an empty string. The data class
    // operations then still pass a stream with no bytes in it, not a null pointer.
    if (ADefinition) ADefinition->SaveToStream(out);
    return out.ReleaseBytes();
}
}  // namespace

// Converts the definition to its stream form and leaves the rest to the overload that takes bytes,
// so both ways of calling send the same thing. The std::string result is what selects that
// overload; passing the pointer on would make this one call itself.
void TSession::DataClassAdd(const Ref<ITransaction>& ATransaction, const String& ADataClassID,
                            const Ref<IParameters>& AAttributes, TClassDefinition* ADefinition,
                            const String& AAttributesLayout, const String& AScript,
                            const Ref<IFileTransfer>& AFileTransfer,
                            const Ref<ILogAttributes>& AChangeLog) {
    DataClassAdd(ATransaction, ADataClassID, AAttributes, DefinitionBytes(ADefinition),
                 AAttributesLayout, AScript, AFileTransfer, AChangeLog);
}
void TSession::DataClassAdd(const Ref<ITransaction>& ATransaction, const String& ADataClassID,
                            const Ref<IParameters>& AAttributes, const std::string& ADefinition,
                            const String& AAttributesLayout, const String& AScript,
                            const Ref<IFileTransfer>& AFileTransfer,
                            const Ref<ILogAttributes>& AChangeLog) {
    // The three streams are locals passed by address, so the pointers are valid only until the
    // transport call returns. Layout and script are encoded as UTF-8, while the definition bytes
    // are passed on unconverted.
    TMemoryStream definition(ADefinition);
    TStringStream layout(AAttributesLayout, TTextEncoding::UTF8);
    TStringStream script(AScript, TTextEncoding::UTF8);
    // A transaction acquired here for a null argument is not handed back to the caller. Whoever
    // wants further work in the same transaction has to pass one in.
    fOp->DataClassAdd(TransactionOrNew(ATransaction), ADataClassID, AAttributes, &definition,
                      &layout, &script, AFileTransfer, AChangeLog);
}
// Mirrors the definition overload of DataClassAdd: a null definition becomes empty bytes, and the
// overload below does the sending.
void TSession::DataClassEdit(const Ref<ITransaction>& ATransaction, const String& ADataClassID,
                             const String& ADataClassVersionID, const Ref<IParameters>& AAttributes,
                             TClassDefinition* ADefinition, const String& AAttributesLayout,
                             const String& AScript, const Ref<IFileTransfer>& AFileTransfer,
                             bool AUnlockRecord, const Ref<ILogAttributes>& AChangeLog) {
    DataClassEdit(ATransaction, ADataClassID, ADataClassVersionID, AAttributes,
                  DefinitionBytes(ADefinition), AAttributesLayout, AScript, AFileTransfer,
                  AUnlockRecord, AChangeLog);
}
void TSession::DataClassEdit(const Ref<ITransaction>& ATransaction, const String& ADataClassID,
                             const String& ADataClassVersionID, const Ref<IParameters>& AAttributes,
                             const std::string& ADefinition, const String& AAttributesLayout,
                             const String& AScript, const Ref<IFileTransfer>& AFileTransfer,
                             bool AUnlockRecord, const Ref<ILogAttributes>& AChangeLog) {
    TMemoryStream definition(ADefinition);
    TStringStream layout(AAttributesLayout, TTextEncoding::UTF8);
    TStringStream script(AScript, TTextEncoding::UTF8);
    // Uses the same stream lifetimes and the same filling in of a missing transaction as
    // DataClassAdd. In addition, the version ID and the unlock flag go along unchanged.
    fOp->DataClassEdit(TransactionOrNew(ATransaction), ADataClassID, ADataClassVersionID,
                       AAttributes, &definition, &layout, &script, AFileTransfer, AUnlockRecord,
                       AChangeLog);
}
void TSession::DataClassDelete(const Ref<ITransaction>& ATransaction, const String& ADataClassID,
                               const String& ADataClassName,
                               const Ref<ILogAttributes>& AChangeLog) {
    fOp->DataClassDelete(TransactionOrNew(ATransaction), ADataClassID, ADataClassName, AChangeLog);
}
Ref<IClassMetadatas> TSession::DataClassGetMetadata(const Ref<ITransaction>& ATransaction,
                                                    const Ref<IDataClass>& ADataClass,
                                                    double AModifiedAfter) {
    // Even this reading call is given a transaction when the caller has none, so the transport
    // session does not receive a null one from here.
    return fOp->DataClassGetMetadata(TransactionOrNew(ATransaction), ADataClass, AModifiedAfter);
}
void TSession::DataClassSetMetadata(const Ref<ITransaction>& ATransaction,
                                    const Ref<IDataClass>& ADataClass,
                                    TClassDefinition* ADefinition, const String& AAttributesLayout,
                                    const String& AScript) {
    // Differs from DataClassAdd and DataClassEdit in two ways: the definition travels as text from
    // ToString instead of stream bytes, with an empty string for null, and a missing transaction
    // is passed on as null.
    fOp->DataClassSetMetadata(ATransaction, ADataClass,
                              ADefinition ? ADefinition->ToString() : String(), AAttributesLayout,
                              AScript);
}
void TSession::DataClassSaveScript(const Ref<ITransaction>& ATransaction,
                                   const Ref<IDataClass>& ADataClass, const String& AScript) {
    TStringStream script(AScript, TTextEncoding::UTF8);
    // The script goes as a UTF-8 stream that lives only for this call, and ATransaction is passed
    // as given, without TransactionOrNew.
    fOp->DataClassSaveScript(ATransaction, ADataClass, &script);
}
Ref<IData> TSession::DataClassDependencysRead(const Ref<IDataClass>& ADataClass,
                                              TDependencyRelation ARelation) {
    // The signature takes no transaction, so one is acquired for each call. It comes straight from
    // the transport session and therefore does not join an open script scope.
    return fOp->DataClassDependencysRead(fOp->AcquireTransaction(), ADataClass, ARelation);
}
void TSession::DataClassDependencyEdit(const String& ALabel, const String& AJSName,
                                       const Ref<IDataClass>& ADataClass, const String& AFieldName,
                                       const Ref<IDataClass>& ARefDataClass,
                                       const String& ARefFieldName, TDependencyType AType,
                                       TDependencyRelation ARelation, std::int32_t APosition) {
    // As with DataClassDependencysRead, the edit runs with a transaction acquired just for it. A
    // caller cannot tie it to a transaction of its own.
    fOp->DataClassDependencyEdit(fOp->AcquireTransaction(), ALabel, AJSName, ADataClass, AFieldName,
                                 ARefDataClass, ARefFieldName, AType, ARelation, APosition);
}

// ---- number generators -----------------------------------------------------------------------

Ref<IData> TSession::GeneratorsRead() {
    return fOp->GeneratorsRead();
}
void TSession::GeneratorAdd(const String& AID, const String& AName, const String& ACode,
                            std::int32_t AStart, std::int32_t AIncrement) {
    fOp->GeneratorAdd(AID, AName, ACode, AStart, AIncrement);
}
void TSession::GeneratorEdit(const String& AID, const String& AName, const String& ACode,
                             std::int32_t AStart, std::int32_t AIncrement) {
    fOp->GeneratorEdit(AID, AName, ACode, AStart, AIncrement);
}
void TSession::GeneratorDelete(const String& AID, const String& AName) {
    fOp->GeneratorDelete(AID, AName);
}
Variant TSession::GeneratorNextValue(const String& AName) {
    return fOp->GeneratorNextValue(AName);
}

// ---- saved searches --------------------------------------------------------------------------

Ref<IData> TSession::SearchesRead(const String& AGranteeID) {
    return fOp->SearchesRead(AGranteeID);
}
// Sends the search together with its queries in stream form. A null AQueries produces an empty
// stream, not a null pointer, which differs from SearchSetDefinition.
void TSession::SearchAdd(const String& ASearchID, const Ref<IParameters>& AAttributes,
                         ISearchQueriesStream* AQueries) {
    TMemoryStream queries;
    if (AQueries) AQueries->SaveToStream(queries);
    // Saving leaves the position behind the last byte written. Without going back to 0, a reader
    // that starts at the current position would find no queries.
    queries.Position(0);
    fOp->SearchAdd(ASearchID, AAttributes, &queries);
}
void TSession::SearchEdit(const String& ASearchID, const Ref<IParameters>& AAttributes,
                          ISearchQueriesStream* AQueries) {
    // Built the same way as in SearchAdd: null queries give an empty stream, and the position is
    // reset before the stream is handed over.
    TMemoryStream queries;
    if (AQueries) AQueries->SaveToStream(queries);
    queries.Position(0);
    fOp->SearchEdit(ASearchID, AAttributes, &queries);
}
void TSession::SearchDelete(const String& ASearchID) {
    fOp->SearchDelete(ASearchID);
}
// Fetches the stored queries of a search into AQueries, replacing what it held. The server is
// asked even when AQueries is null; its answer is then dropped, though an error from the call
// still reaches the caller.
void TSession::SearchGetDefinition(const String& ASeacrhID, ISearchQueriesStream* AQueries) {
    TMemoryStream queries;
    fOp->SearchGetDefinition(ASeacrhID, &queries);
    if (!AQueries) return;
    // An empty answer means there is nothing to load, so the target is cleared explicitly.
    // Returning without that would leave the queries of an earlier search in it, and loading would
    // have to parse a stream with no content.
    if (queries.Size() == 0) {
        AQueries->Clear();
        return;
    }
    // The transport session has just written to this stream, so it has to be rewound before
    // loading starts from its beginning.
    queries.Position(0);
    AQueries->LoadFromStream(queries);
}
void TSession::SearchSetDefinition(const String& ASeacrhID, ISearchQueriesStream* AQueries) {
    // Null is passed on as null and so stays distinct from a query set that is merely empty, which
    // is sent as whatever SaveToStream writes for it. SearchAdd and SearchEdit do not make this
    // distinction.
    if (!AQueries) {
        fOp->SearchSetDefinition(ASeacrhID, nullptr);
        return;
    }
    TMemoryStream queries;
    AQueries->SaveToStream(queries);
    queries.Position(0);
    fOp->SearchSetDefinition(ASeacrhID, &queries);
}

}  // namespace qz
