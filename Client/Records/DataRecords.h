// The list of records of one data class: the generic record list over the class's normalized
// fields, with a selection condition and sorting, a transaction, the archive switch, the rights
// denied to its records, the shared list options and, for the detail or lookup records of a
// record, the relation that owns it. Open reads the records through the session's RecordsRead;
// ApplyChanges writes back deletions, new records and modifications in one save plan.
//
// Main-thread object without locks: Open, Refresh and ApplyChanges assert that they run on the
// main thread.
#pragma once

#include <functional>
#include <memory>

#include <cstdint>

#include "Client/Records/DataRecord.h"
#include "Client/Records/Records.h"
#include "Common/Foundation/Core/SessionHandle.h"
#include "Common/Foundation/Interfaces/ITransaction.h"
#include "Common/Model/Rights.h"

namespace qz {

class TDataClass;
class TDataRecordsOptions;
class TRecordFolderIndex;
class TDataRecordRelation;
class TSavePlan;
class ICondition;
class ISorting;
class IStorage;
class TDataRecords;

// Walks the active records of a list from the first: MoveNext before each GetCurrent. The list
// must stay alive while the enumerator is used.
class TDataRecordsEnumerator {
  public:
    explicit TDataRecordsEnumerator(const TDataRecords* AList) : fDataRecords(AList) {}
    // Advances when a record follows (the count is asked at every step) and answers whether it
    // did.
    bool MoveNext();
    // The record at the position reached; null before the first MoveNext and once the list has
    // shrunk below it.
    TDataRecord* GetCurrent() const;

  private:
    std::int32_t fIndex = -1;
    const TDataRecords* fDataRecords;  // not owned
};

class TDataRecords : public TRecords {
    QZ_CLASSINFO(TDataRecords)
  public:
    // A list of ADataClass (counted; a missing class is the assertion "DataRecords/Documents is
    // not posasible to create without of DataClass") with the rights denied to its records.
    // Name and label are the class's; the list starts closed, with fresh options, no
    // transaction and no master relation.
    TDataRecords(const TSessionHandle& ASession, TDataClass* ADataClass,
                 const TRights& ADataDenyRights = TRights());
    // The same with no denied rights and the archive switch.
    TDataRecords(const TSessionHandle& ASession, TDataClass* ADataClass, bool ASearchArchive);
    ~TDataRecords() override;

    // ---- identity ----
    String ObjectType() const override { return u"DATA"; }
    String KeyField() const override { return u"ID"; }
    String ClassName() const override { return u"TDataRecords"; }
    static TDataRecords* FromVariant(const Variant& AValue);
    Ref<TRecords> CreateRecords() override;
    // A record of the list's class (through the class's record factory) in this list.
    Ref<TRecord> CreateRecord() override;
    std::unique_ptr<TRecordEventDispatcher> EventDispatcherClass() override;
    TDataClass* DataClass() const { return fDataClass; }
    Ref<IDataClass> GetDataClass() const;
    // The class's attribute layout, as each record of the list has it; none when it has none.
    Ref<IClassAttributesLayout> AttributesLayout();
    // The handle of the list's session (the generic list's).
    const TSessionHandle& SessionHandle() const { return Session(); }
    const String& Name() const { return fName; }
    void SetName(const String& AValue) { fName = AValue; }
    const String& Label() const { return fLabel; }
    void SetLabel(const String& AValue) { fLabel = AValue; }
    const TRights& DataDenyRights() const { return fDataDenyRights; }
    bool SearchArchive() const { return fSearchArchive; }
    void SetSearchArchive(bool AValue) { fSearchArchive = AValue; }
    TDataRecordsOptions* Options() const { return fOptions.get(); }
    TDataRecordRelation* MasterRecordRelation() const { return fMasterRecordRelation; }
    void SetMasterRecordRelation(TDataRecordRelation* AValue) { fMasterRecordRelation = AValue; }
    TDataRecord* GetMasterRecord() const;
    bool GetIsMasterDependent() const;

    // ---- condition and sorting ----
    Ref<ICondition> GetCondition();
    bool ConditionCreated() const { return static_cast<bool>(fCondition); }
    void SetCondition(const Ref<ICondition>& AValue);
    Ref<ISorting> GetSorting();
    bool SortingCreated() const { return static_cast<bool>(fSorting); }
    void SetSorting(const Ref<ISorting>& AValue);

    // ---- records ----
    TDataRecord* Get(std::int32_t AIndex) const { return TRecords::Get<TDataRecord>(AIndex); }
    TDataRecord* GetDeleted(std::int32_t AIndex) const {
        return TRecords::GetDeleted<TDataRecord>(AIndex);
    }
    // The first active record whose ID text equals AID's text; none when there is none.
    TDataRecord* GetByID(const Variant& AID) const;
    TDataRecordsEnumerator GetEnumerator() const { return TDataRecordsEnumerator(this); }
    Ref<TDataRecord> AddRecord() {
        return Ref<TDataRecord>(static_cast<TDataRecord*>(Add().get()));
    }
    // Add; a document's STATUS becomes 1 (checked out) or 0 without being marked changed.
    Ref<TDataRecord> Add(bool ACheckedOut);
    using TRecords::Add;

    // ---- state ----
    bool IsChanged() const;
    bool IsModified() const;
    bool IsChangedLocally() const;
    bool IsModifiedLocally() const;
    bool Saving() const { return fSaving > 0; }
    void SetSaving(bool AValue) { fSaving += AValue ? 1 : -1; }
    bool DisableSecurity() const { return fDisableSecurity > 0; }
    void SetDisableSecurity(bool AValue) { fDisableSecurity += AValue ? 1 : -1; }
    bool GetLockEvents() const override;

    // ---- rights: the class record's, or all while security is disabled ----
    virtual bool CheckRightSilent(const String& ARight, bool AIgnoreUnknownRights = false);
    virtual bool CheckRight(const String& ARight, bool AIgnoreUnknownRights = false);
    virtual bool CheckAnyRight(const std::vector<String>& ARights,
                               bool AIgnoreUnknownRights = false);

    // ---- transactions ----
    // A master-dependent list uses its master record's transaction; none once the script scope
    // opening the list joined its own for has ended. A list in none works in the script scope
    // open now, if any (OpenScopeLink).
    Ref<ITransaction> GetTransaction() const;
    // GetTransaction with the opening it counts for.
    TTransactionLink TransactionLink() const;
    // The transaction the list was given or joined (or its master's), without the open scope.
    TTransactionLink StoredTransactionLink() const;
    // Whether GetTransaction would answer the own transaction of ARecord or AList (either may
    // be null) were every link on its way empty but that one.
    bool TakesTransactionOf(const TDataRecord* ARecord, const TDataRecords* AList) const;
    bool InTransaction() const { return static_cast<bool>(GetTransaction()); }
    Ref<ITransaction> StartTransaction();
    void CommitTransaction();
    void RollbackTransaction();
    std::int64_t TransactionID() const;
    // Adopted (not owned) only while the list has none.
    void SetTransaction(const Ref<ITransaction>& ATransaction);
    // The same for a link, which keeps the scope opening it counts for.
    void JoinTransaction(const TTransactionLink& ALink);
    bool OwnsTransaction() const { return fTransactionOwner; }

    // ---- whole-list operations ----
    // The master record's folder and the relation's label, or the cache root and the class
    // label, each made safe (RecordFolders.h); raises EClientError outside the cache root.
    String CacheDir() override;
    // The record folders below AParent (a record's parent folder, CacheDir), walked once for the
    // list and again after an Open or Refresh, or for another parent (RecordFolders.h).
    TRecordFolderIndex& RecordFolderIndex(const String& AParent);
    void Open() override;
    void Refresh(bool AClearCache) override;
    void Close() override;
    // Writes deletions (last to first), then new and modified records in list order, as one
    // save plan: all or nothing.
    virtual void ApplyChanges();
    // Exports every active record into the subfolder of ADirectory named after its ID (right
    // "fe"); AOnExport, when given, hears of each (list, record, index, count).
    void ExportData(const String& ADirectory, TDataRecordExportOptions AOptions,
                    const std::function<void(TDataRecords*, TDataRecord*, std::int32_t,
                                             std::int32_t)>& AOnExport = {});
    // Imports every subfolder of ADirectory as a new record, each in its own transaction (right
    // "fi"). With AIgnoreAllExceptions a failed folder is rolled back and noted, and the notes
    // are raised together at the end (EClientError, method "ImportData").
    void ImportData(const String& ADirectory, bool AIgnoreAllExceptions,
                    bool AOverwriteSystemFields,
                    const std::function<void(TDataRecords*, TDataRecord*)>& AOnImport = {});
    // Puts this list's changes into a plan (details of a master, or ApplyChanges).
    void PrepareApplyChanges(TSavePlan& APlan);
    // Opens every record's detail lists, recursively.
    void Expand();
    // A source that is not a data-record list raises "<class> cannot be assigned to
    // TDataRecords"; another data class is an assertion.
    void Assign(TRecords* ASource) override;
    void Copy(TRecords* ASource) override;

    // ---- hooks ----
    // Lets a subclass change the condition and sorting of a read.
    virtual void BeforeOpen(const Ref<ICondition>& ACondition, const Ref<ISorting>& ASorting) {}
    void BeforeAdd(bool& AAllow) override;
    void AfterAdd(TRecord* ARecord) override;
    void OnLoadedRecord(const String& ASource, std::int32_t AIndex, TRecord* ARecord) override;

  protected:
    // The read of Open (events locked): builds the condition and sorting and loads the answer.
    void ReadRecords();

    String fName;
    String fLabel;
    TDataClass* fDataClass;  // counted
    Ref<ITransaction> fTransaction;
    bool fTransactionOwner = false;
    // The script scope opening fTransaction was joined for (TTransactionLink).
    std::weak_ptr<const TScopeOpening> fTransactionOpening;
    bool fTransactionForOpening = false;
    TRights fDataDenyRights;
    Ref<ICondition> fCondition;
    Ref<ISorting> fSorting;
    Ref<IStorage> fLastStorage;
    bool fSearchArchive = false;
    std::int32_t fSaving = 0;
    std::int32_t fDisableSecurity = 0;
    Ref<TDataRecordsOptions> fOptions;
    TDataRecordRelation* fMasterRecordRelation = nullptr;  // not counted
    std::shared_ptr<TRecordFolderIndex> fFolderIndex;
};

inline bool TDataRecordsEnumerator::MoveNext() {
    if (fIndex >= fDataRecords->Count() - 1) return false;
    ++fIndex;
    return true;
}

inline TDataRecord* TDataRecordsEnumerator::GetCurrent() const {
    return fIndex < 0 || fIndex >= fDataRecords->Count() ? nullptr : fDataRecords->Get(fIndex);
}

}  // namespace qz
