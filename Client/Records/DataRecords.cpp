/*
 * Keeps a list of records of one data class, reads it from the server and writes its changes back.
 * Opening copies the condition and sorting, completes them and loads the sets of the answer;
 * saving first collects all deletions and saves in a plan and then exchanges that plan with the
 * server. A list may hang on a master record through fMasterRecordRelation, and a list that
 * depends on its master also uses the master's transaction and puts the master into editing when a
 * record is added. Opening, refreshing and saving belong to the main thread.
 */
#include "Client/Records/DataRecords.h"

#include "Client/Records/DataClass.h"
#include "Client/Records/DataRecordRelations.h"
#include "Client/Records/DataRecordSave.h"
#include "Client/Records/DataRecordsOptions.h"
#include "Client/Records/RecordFolders.h"
#include "Client/Records/RecordSession.h"
#include "Common/Foundation/Core/BaseError.h"
#include "Common/Foundation/Core/Format.h"
#include "Common/Foundation/Core/VarConvert.h"
#include "Common/Foundation/Core/VarUtils.h"
#include "Common/Foundation/Interfaces/IData.h"
#include "Common/Foundation/Interfaces/IStorage.h"
#include "Common/Foundation/Interfaces/ITransaction.h"
#include "Common/Foundation/Runtime/MainThread.h"
#include "Common/Model/Condition.h"
#include "Common/Model/IParameters.h"
#include "Common/Model/Sorting.h"

namespace qz {

QZ_DEFINE_CLASSINFO(TDataRecords, Tv8Object);

namespace {

// Balances the list's event lock, also when the read raises.
class TEventsLocked {
  public:
    explicit TEventsLocked(TRecords& AList) : list_(AList) { list_.LockEvents_(); }
    ~TEventsLocked() { list_.UnlockEvents(); }

  private:
    TRecords& list_;
};

TClassFields* FieldsOf(TDataClass* ADataClass) {
    // Runs while the base class is being constructed, before the constructor's body touches the
    // class, so a missing class is caught here.
    QZ_ASSERT(ADataClass, u"DataRecords/Documents is not posasible to create without of DataClass");
    return ADataClass->GetNormalizedFields();
}

// Gives the logged-in user's identifier to every "current user" item, brackets included.
void PrepareForUser(ICondition* ACondition, const String& AUserID) {
    for (std::int32_t i = 0; i < ACondition->Count(); ++i) {
        Ref<IConditionItem> item = ACondition->Get(i);
        if (item->IsItemList()) {
            // Brackets can nest, so the search goes down through every level.
            PrepareForUser(item->GetSubCondition().get(), AUserID);
            continue;
        }
        if (item->GetOperator() != coLoggedUser) continue;
        Ref<IParameters> params = item->GetParams();
        // An item that already has parameters gets its first one overwritten, so no second user
        // identifier is added beside it.
        if (params->Count() > 0)
            params->Get(0)->SetValue(Variant(AUserID));
        else
            item->AddParam(Variant(AUserID));
    }
}

}  // namespace

TDataRecords::TDataRecords(const TSessionHandle& ASession, TDataClass* ADataClass,
                           const TRights& ADataDenyRights)
    : TRecords(ASession, FieldsOf(ADataClass)),
      fDataClass(ADataClass),
      fDataDenyRights(ADataDenyRights),
      fOptions(Make<TDataRecordsOptions>()) {
    // The class is held as a raw pointer and counted by hand; the destructor gives this reference
    // back.
    fDataClass->_AddRef();
    fName = fDataClass->GetName();
    fLabel = fDataClass->GetLabel();
}

TDataRecords::TDataRecords(const TSessionHandle& ASession, TDataClass* ADataClass,
                           bool ASearchArchive)
    : TDataRecords(ASession, ADataClass, TRights()) {
    // The constructor delegated to has no archive parameter, so the flag is set afterwards, with
    // no rights denied.
    fSearchArchive = ASearchArchive;
}

TDataRecords::~TDataRecords() {
    fTransaction = nullptr;
    fCondition = nullptr;
    fSorting = nullptr;
    fOptions = nullptr;
    // Every record holds its class itself, so the fields they lie on outlive them.
    if (fDataClass) fDataClass->_Release();
}

// Gives null when the variant holds another kind of record list.
TDataRecords* TDataRecords::FromVariant(const Variant& AValue) {
    return dynamic_cast<TDataRecords*>(TRecords::FromVariant(AValue));
}

Ref<TRecords> TDataRecords::CreateRecords() {
    // The new list shares the class, denied rights, master relation and archive flag. Condition,
    // sorting, options and transaction are not passed on; Assign does that.
    auto list = Make<TDataRecords>(fSession, fDataClass, fDataDenyRights);
    list->fMasterRecordRelation = fMasterRecordRelation;
    list->fSearchArchive = fSearchArchive;
    return Ref<TRecords>(list.get());
}

Ref<TRecord> TDataRecords::CreateRecord() {
    return Ref<TRecord>(fDataClass->NewRecord(this));
}

std::unique_ptr<TRecordEventDispatcher> TDataRecords::EventDispatcherClass() {
    return std::make_unique<TDataRecordEventDispatcher>(this);
}

Ref<IDataClass> TDataRecords::GetDataClass() const {
    return Ref<IDataClass>(static_cast<IDataClass*>(fDataClass));
}

Ref<IClassAttributesLayout> TDataRecords::AttributesLayout() {
    return fDataClass ? fDataClass->AttributesLayout() : nullptr;
}

TDataRecord* TDataRecords::GetMasterRecord() const {
    return fMasterRecordRelation ? fMasterRecordRelation->OwnerRecord() : nullptr;
}

// False does not mean that there is no master: a relation can have an owner record on which the
// list does not depend. Code that needs the master itself asks GetMasterRecord.
bool TDataRecords::GetIsMasterDependent() const {
    return fMasterRecordRelation && fMasterRecordRelation->IsMasterDependent();
}

// ---- condition and sorting
// --------------------------------------------------------------------------

Ref<ICondition> TDataRecords::GetCondition() {
    // Created on the first request, so callers never get null. Code that only wants to know
    // whether a condition exists tests fCondition instead, as this call would create an empty one.
    if (!fCondition) fCondition = Ref<ICondition>(Make<TCondition>().get());
    return fCondition;
}

void TDataRecords::SetCondition(const Ref<ICondition>& AValue) {
    if (!AValue) {
        fCondition = nullptr;
        return;
    }
    // The list keeps its own condition object and takes the value over through Assign, while a
    // null value above drops the object altogether.
    GetCondition()->Assign(AValue);
}

Ref<ISorting> TDataRecords::GetSorting() {
    if (!fSorting) fSorting = Ref<ISorting>(Make<TSorting>().get());
    return fSorting;
}

void TDataRecords::SetSorting(const Ref<ISorting>& AValue) {
    if (!AValue) {
        fSorting = nullptr;
        return;
    }
    GetSorting()->Assign(AValue);
}

// ---- records
// -------------------------------------------------------------------------------------------

TDataRecord* TDataRecords::GetByID(const Variant& AID) const {
    // Both sides are compared as text, so the number 15 finds a record whose ID is "15". The
    // search is linear and returns the first match.
    const String id = V2Str(AID);
    for (std::int32_t i = 0; i < Count(); ++i)
        if (V2Str(Get(i)->GetValueByName(u"ID")) == id) return Get(i);
    return nullptr;
}

Ref<TDataRecord> TDataRecords::Add(bool ACheckedOut) {
    Ref<TDataRecord> record = AddRecord();
    if (record && fDataClass->IsDocumentClass()) {
        // Only document classes get a starting status: 1 for checked out, 0 otherwise. A negative
        // position means the class has no such field, and the record is left as it is.
        const std::int32_t at = fDataClass->Positions().Status;
        if (at >= 0) record->InternalSetValueByIndex(at, Variant(ACheckedOut ? 1 : 0), true);
    }
    return record;
}

// ---- state
// -----------------------------------------------------------------------------------------------

bool TDataRecords::IsChanged() const {
    // A deleted record is itself a change to the list, even when every remaining record is
    // untouched.
    if (DeletedCount() > 0) return true;
    for (std::int32_t i = 0; i < Count(); ++i)
        if (Get(i)->IsChanged()) return true;
    return false;
}

bool TDataRecords::IsModified() const {
    if (DeletedCount() > 0) return true;
    for (std::int32_t i = 0; i < Count(); ++i)
        if (Get(i)->IsModified()) return true;
    return false;
}

// Looks at the remaining records only: with one record deleted and the others untouched, IsChanged
// is true and this is false.
bool TDataRecords::IsChangedLocally() const {
    for (std::int32_t i = 0; i < Count(); ++i)
        if (Get(i)->IsChangedLocally()) return true;
    return false;
}

bool TDataRecords::IsModifiedLocally() const {
    for (std::int32_t i = 0; i < Count(); ++i)
        if (Get(i)->IsModifiedLocally()) return true;
    return false;
}

bool TDataRecords::GetLockEvents() const {
    // A lock on the master silences its lists too, and as the master is asked the same way, the
    // question can travel further up.
    if (TRecords::GetLockEvents()) return true;
    TDataRecord* master = GetMasterRecord();
    return master && master->GetLockEvents();
}

// ---- rights
// ----------------------------------------------------------------------------------------------

bool TDataRecords::CheckRightSilent(const String& ARight, bool AIgnoreUnknownRights) {
    if (DisableSecurity()) return true;
    // The data class is itself a record, and its rights decide for the whole list. The qualified
    // call runs the TDataRecord version directly, passing over any override in the class.
    return fDataClass->TDataRecord::CheckRightSilent(ARight, AIgnoreUnknownRights);
}

bool TDataRecords::CheckRight(const String& ARight, bool AIgnoreUnknownRights) {
    if (DisableSecurity()) return true;
    return fDataClass->TDataRecord::CheckRight(ARight, AIgnoreUnknownRights);
}

bool TDataRecords::CheckAnyRight(const std::vector<String>& ARights, bool AIgnoreUnknownRights) {
    if (DisableSecurity()) return true;
    return fDataClass->TDataRecord::CheckAnyRight(ARights, AIgnoreUnknownRights);
}

// ---- transactions
// -----------------------------------------------------------------------------------------

Ref<ITransaction> TDataRecords::GetTransaction() const {
    // Goes through the link rather than fTransaction, so a transaction of the master or of an open
    // scope counts as well.
    return TransactionLink().Transaction;
}

TTransactionLink TDataRecords::TransactionLink() const {
    // As a record's: a link joined in a script scope leaves the choice to the scope current.
    TTransactionLink link = StoredTransactionLink();
    // A stored transaction wins unless it was joined for an opening; in that case, as with none
    // stored, the scope open now decides.
    if (link.Transaction && !link.ForOpening) return link;
    return OpenScopeLink(fSession);
}

TTransactionLink TDataRecords::StoredTransactionLink() const {
    // A dependent list with a master never reaches its own fields: whatever the master uses
    // applies, also when that is no transaction.
    if (GetIsMasterDependent())
        if (TDataRecord* master = GetMasterRecord()) return master->TransactionLink();
    TTransactionLink link{fTransaction, fTransactionOpening, fTransactionForOpening};
    // Joined in a script scope that has ended (a lookup list of a record made in it): none now.
    if (link.OpeningEnded()) return {};
    return link;
}

bool TDataRecords::TakesTransactionOf(const TDataRecord* ARecord, const TDataRecords* AList) const {
    // Climbs the same chain of dependent masters as StoredTransactionLink, so both agree on whose
    // transaction is used. At the top, a list matches only itself.
    if (GetIsMasterDependent())
        if (TDataRecord* master = GetMasterRecord())
            return master->TakesTransactionOf(ARecord, AList);
    return this == AList;
}

Ref<ITransaction> TDataRecords::StartTransaction() {
    // A transaction already in force, also one from the master or a scope, is not doubled, and
    // memory classes never start one. The fields are set only after Start has succeeded, so a
    // failure leaves the list without a half-started transaction.
    if (!GetTransaction() && !fDataClass->IsMemoryClass()) {
        Ref<ITransaction> t = ClientSessionOf(fSession).AcquireTransaction();
        t->Start();
        fTransaction = t;
        fTransactionOwner = true;
        fTransactionOpening.reset();
        fTransactionForOpening = false;
    }
    return fTransaction;
}

void TDataRecords::CommitTransaction() {
    // Only the list that started a transaction may end it; one that was joined is left to its
    // owner.
    if (!fTransaction || !fTransactionOwner || fDataClass->IsMemoryClass()) return;
    // The local reference keeps the transaction alive while the list lets go of it. If Commit
    // raises, the list is already free of it, and TransactionEnded is not called.
    Ref<ITransaction> t = fTransaction;
    fTransactionOwner = false;
    fTransaction = nullptr;
    t->Commit();
    TDataRecord::TransactionEnded(t.get(), false);
}

void TDataRecords::RollbackTransaction() {
    if (!fTransaction || !fTransactionOwner || fDataClass->IsMemoryClass()) return;
    // Same order as in CommitTransaction; the flag passed to TransactionEnded is true here, for a
    // rollback.
    Ref<ITransaction> t = fTransaction;
    fTransactionOwner = false;
    fTransaction = nullptr;
    t->Rollback();
    TDataRecord::TransactionEnded(t.get(), true);
}

std::int64_t TDataRecords::TransactionID() const {
    Ref<ITransaction> t = GetTransaction();
    return t ? t->ID() : 0;
}

void TDataRecords::SetTransaction(const Ref<ITransaction>& ATransaction) {
    JoinTransaction(TTransactionLink{ATransaction, {}, false});
}

void TDataRecords::JoinTransaction(const TTransactionLink& ALink) {
    // The first transaction stays: while one is stored, neither another one nor null replaces it.
    // One whose opening has ended no longer counts as stored, so a new one can take its place.
    if (StoredTransactionLink().Transaction) return;
    fTransaction = ALink.Transaction;
    // A joined transaction belongs to someone else, which keeps CommitTransaction and
    // RollbackTransaction of this list away from it.
    fTransactionOwner = false;
    fTransactionOpening = ALink.Opening;
    fTransactionForOpening = ALink.Transaction && ALink.ForOpening;
}

// ---- paths
// ------------------------------------------------------------------------------------------------

String TDataRecords::CacheDir() {
    TDataRecord* master = GetMasterRecord();
    // With a master, the folder lies inside the master's own folder and is named after the
    // relation; without one it is derived from the label and identifier of the class.
    if (master && fMasterRecordRelation) {
        const String name = FolderOfDisplayText(fMasterRecordRelation->GetName(), u"_");
        return FolderUnderRoot(CacheRootFolder(),
                               master->CacheDir() +
                                   FolderOfDisplayText(fMasterRecordRelation->GetLabel(), name) +
                                   u"/",
                               ClassName(), u"CacheDir");
    }
    return ClassCacheFolder(fDataClass->GetLabel(), fDataClass->GetID(), ClassName(), u"CacheDir");
}

// ---- open, refresh, close
// ------------------------------------------------------------------------------

void TDataRecords::Open() {
    QZ_ASSERT(IsMainThread(), u"Record lists are opened on the main thread only");
    if (IsOpened()) return;
    fFolderIndex = nullptr;
    ClearCache(false);
    // A memory class has nothing on the server, so the list counts as opened without a request.
    if (fDataClass->IsMemoryClass()) {
        SetOpened(true);
        return;
    }
    TDataRecord* master = GetMasterRecord();
    // A master not yet saved has no stored details to read. The list is not marked as opened, so a
    // later Open, once the master is saved, does read them.
    if (GetIsMasterDependent() && master && (master->IsNew() || master->IsNewDeleted())) return;
    ReadRecords();
    // A lookup list offers the relation's default record as its first entry, inserted after
    // reading so that it stands before the loaded ones.
    if (fMasterRecordRelation && fMasterRecordRelation->IsLookup())
        if (TDataRecord* def = fMasterRecordRelation->GetDefaultValueRecord())
            Insert(0, Ref<TRecord>(def), false, false);
    TRecords::Open();
}

void TDataRecords::ReadRecords() {
    // The request works on copies, so neither what BeforeOpen adds nor the user identifier filled
    // in below ends up in the list's own condition.
    auto condition = Make<TCondition>();
    auto sorting = Make<TSorting>();
    {
        TEventsLocked locked(*this);
        // The relation's rule is worked out once and then reused; Close resets the mark, so the
        // next reading checks it again.
        if (fMasterRecordRelation && !fMasterRecordRelation->GetRuleCalculated())
            fMasterRecordRelation->CheckRule();
        // The bracket keeps the list's condition together as one unit: when it says "A or B" and
        // "and C" is joined to it, C applies to both, giving "(A or B) and C".
        if (fCondition && fCondition->Count() > 0) condition->OpenBracket()->Assign(fCondition);
        if (fSorting) sorting->Assign(fSorting);
        Ref<ICondition> c(condition.get());
        Ref<ISorting> s(sorting.get());
        BeforeOpen(c, s);
        // Has to follow BeforeOpen, so that "current user" items added there receive their value
        // too.
        PrepareForUser(c.get(), LoggedUserIDOf(fSession));
        TDataRecord* master = GetMasterRecord();
        // The list's own switch decides first; only then is the user asked about.
        const bool security = !DisableSecurity() && !IsAdministratorOf(fSession);
        // The archive flag counts only for a list without a relation; a list under a relation
        // passes false whatever the flag says.
        TDataArray sets = ClientSessionOf(fSession).RecordsRead(
            GetTransaction(), GetDataClass(), master ? master->GetStorage() : nullptr,
            fMasterRecordRelation ? false : fSearchArchive, c, s, fOptions->MaxRecordCount(),
            security);
        for (const Ref<IData>& set : sets)
            if (set) Load(set.get());
    }
    // Reached only when the reading succeeded. From here on the condition and sorting count as
    // unmodified, as the records now match them; after a failure their marks stay.
    if (fSorting) fSorting->IsModified(false);
    if (fCondition) fCondition->IsModified(false);
}

void TDataRecords::OnLoadedRecord(const String& ASource, std::int32_t AIndex, TRecord* ARecord) {
    auto* record = static_cast<TDataRecord*>(ARecord);
    // Without a source the record lies in the primary storage, found when first needed.
    if (ASource.empty()) {
        record->SetStorage(nullptr);
        return;
    }
    // The last storage is remembered, because neighbouring records often share it: for the sources
    // A, A, B the lookup runs twice, not three times.
    if (!fLastStorage || !SameText(fLastStorage->GetName(), ASource)) {
        // The primary storage is tried by name before the archives are searched.
        Ref<IStorage> primary = fDataClass->GetPrimaryStorage();
        if (primary && (ASource.empty() || SameText(primary->GetName(), ASource))) {
            fLastStorage = primary;
        } else {
            Ref<IStorages> archives = fDataClass->GetArchiveStorages();
            fLastStorage = archives ? archives->GetByName(ASource) : nullptr;
        }
    }
    record->SetStorage(fLastStorage);
}

// Only one index is kept, for the parent asked for last. The reference returned should not be held
// beyond a call with another parent, an Open or a Refresh, each of which lets the index go.
TRecordFolderIndex& TDataRecords::RecordFolderIndex(const String& AParent) {
    if (!fFolderIndex || fFolderIndex->Parent() != AParent)
        fFolderIndex = std::make_shared<TRecordFolderIndex>(AParent);
    return *fFolderIndex;
}

void TDataRecords::Refresh(bool AClearCache) {
    QZ_ASSERT(IsMainThread(), u"Record lists are refreshed on the main thread only");
    fFolderIndex = nullptr;
    TRecords::Refresh(AClearCache);
}

void TDataRecords::Close() {
    TRecords::Close();
    // Makes ReadRecords check the relation's rule again at the next opening, when the master's
    // values may have changed.
    if (fMasterRecordRelation) fMasterRecordRelation->SetRuleCalculated(false);
}

// ---- adding
// ------------------------------------------------------------------------------------------

void TDataRecords::BeforeAdd(bool& AAllow) {
    CheckRight(TRights::Create, true);
    TDataRecord* master = GetMasterRecord();
    // A list that does not depend on its master is saved on its own, so the master has to be
    // stored first. A dependent list may grow under a new master, since both are saved together.
    if (fMasterRecordRelation && !fMasterRecordRelation->IsMasterDependent() && master &&
        master->IsNew())
        throw EClientError(ClassName(), u"BeforeAdd", -1, esError,
                           u"Before saving %s you have to save the master record first %s",
                           {fDataClass->GetLabel(), master->DataClass()->GetLabel()});
    // The master enters editing before the record is added, so if Edit raises, nothing has been
    // added yet.
    if (GetIsMasterDependent() && master && !master->IsEditing()) master->Edit();
    TRecords::BeforeAdd(AAllow);
}

void TDataRecords::AfterAdd(TRecord* ARecord) {
    TRecords::AfterAdd(ARecord);
    auto* record = static_cast<TDataRecord*>(ARecord);
    record->SetExclusivelyLocked(true);
    record->InitMasterDependentValues();
    // A new detail record counts as a change of the master, whose save also applies the dependent
    // list.
    if (GetIsMasterDependent())
        if (TDataRecord* master = GetMasterRecord()) master->SetModified(true);
}

// ---- applying changes
// ------------------------------------------------------------------------------------

void TDataRecords::ApplyChanges() {
    QZ_ASSERT(IsMainThread(), u"Record lists are saved on the main thread only");
    // Saves still on their way take effect first: the master's (which apply this list when it
    // depends on the master) and the list's records'.
    if (GetIsMasterDependent())
        if (TDataRecord* master = GetMasterRecord()) master->FinishLinedSaves();
    for (std::int32_t i = 0; i < DeletedCount(); ++i) GetDeleted(i)->FinishLinedSaves();
    // A counted copy of the list is walked, so the records stay alive and the loop stays valid
    // even if finishing a save alters the list.
    const std::vector<Ref<TRecord>> records = ActiveList();
    for (const Ref<TRecord>& r : records) static_cast<TDataRecord*>(r.get())->FinishLinedSaves();
    TSavePlan plan;
    try {
        PrepareApplyChanges(plan);
        // Several writes go in one transaction, so that they all stand or all fall.
        if (!GetTransaction() && !fDataClass->IsMemoryClass() && plan.RequestCount() > 1)
            plan.StartTransactionOn(this);
        plan.Prepared();
        plan.Exchange();
    } catch (...) {
        // The plan is told of the failure before the exception goes on to the caller. Complete
        // stands outside the try block, so an error raised there does not abort a plan that has
        // already been exchanged.
        plan.Abort(std::current_exception());
        throw;
    }
    plan.Complete();
}

void TDataRecords::PrepareApplyChanges(TSavePlan& APlan) {
    // Marks the list as saving while the plan is being filled; the mark is taken off on the normal
    // path as well as when preparing a record raises.
    SetSaving(true);
    try {
        // Deletions enter the plan before the saves below.
        for (std::int32_t i = DeletedCount() - 1; i >= 0; --i) GetDeleted(i)->PrepareDelete(APlan);
        if (DeletedCount() > 0) {
            // The deleted records are not dropped here; the plan gets a step for that. The step
            // holds counted references to the list and to exactly these records, so they live
            // until it is carried out.
            TSaveStep clear;
            clear.Kind = TSaveStepKind::ClearDeleted;
            clear.List = Ref<TDataRecords>(this);
            for (std::int32_t i = 0; i < DeletedCount(); ++i)
                clear.Deleted.emplace_back(GetDeleted(i));
            APlan.Add(std::move(clear));
        }
        const std::vector<Ref<TRecord>> records = ActiveList();
        for (const Ref<TRecord>& r : records) {
            auto* record = static_cast<TDataRecord*>(r.get());
            // A new record is saved even when nobody has changed a value in it.
            if (record->IsNew() || record->IsModified()) record->PrepareSave(APlan);
        }
    } catch (...) {
        SetSaving(false);
        throw;
    }
    SetSaving(false);
}

void TDataRecords::Expand() {
    for (std::int32_t i = 0; i < Count(); ++i) {
        TDataRecordDetailRelations* relations = Get(i)->GetDetailRelations();
        // Goes down through the detail lists of every record to any depth; a relation that gives
        // no list ends its branch.
        for (std::int32_t j = 0; j < relations->Count(); ++j)
            if (Ref<TDataRecords> list = relations->Get(j)->Records()) list->Expand();
    }
}

// ---- copying
// -----------------------------------------------------------------------------------------------

void TDataRecords::Assign(TRecords* ASource) {
    auto* source = dynamic_cast<TDataRecords*>(ASource);
    if (!source)
        throw Exception((ASource ? ASource->ClassName() : String(u"nil")) +
                        u" cannot be assigned to TDataRecords");
    // Classes are compared by name, so two class objects with the same name are accepted.
    if (source->fDataClass->GetName() != fDataClass->GetName())
        AssertFailed(Format(u"DataRecords.Assign can be called on DataRecords with the same "
                            u"DataClass!(%s - %s)",
                            {source->fDataClass->GetName(), fDataClass->GetName()}),
                     __FILE__, __LINE__);
    fName = source->fName;
    fLabel = source->fLabel;
    fOptions->Assign(source->fOptions.get());
    // A transaction already in force here is kept. Otherwise the source's is joined, not owned, so
    // ending it stays with whoever started it.
    if (!GetTransaction()) JoinTransaction(source->TransactionLink());
    TRecords::Assign(ASource);
    // A source without a condition clears the one here, so nothing left over can narrow the next
    // reading; sorting is handled the same way below.
    if (source->fCondition)
        GetCondition()->Assign(source->fCondition);
    else
        fCondition = nullptr;
    if (source->fSorting)
        GetSorting()->Assign(source->fSorting);
    else
        fSorting = nullptr;
}

void TDataRecords::Copy(TRecords* ASource) {
    TRecords::Copy(ASource);
    auto* source = dynamic_cast<TDataRecords*>(ASource);
    if (!source)
        throw Exception(u"Cannot copy " + (ASource ? ASource->ClassName() : String(u"nil")) +
                        u" to TDataRecords");
    // Beyond what the base class copies, only name and label are taken over; unlike Assign, this
    // leaves condition, sorting, options and transaction as they are.
    fName = source->fName;
    fLabel = source->fLabel;
}

}  // namespace qz
