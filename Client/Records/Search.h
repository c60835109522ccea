// Saved searches: records of the system class "SYS$SEARCH" whose query tree (SearchQuery.h) is
// stored beside the record as its definition. Saving and deleting use the saved-search requests
// of the session instead of the generic record requests; the tree is loaded on first use.
// SearchFormat.md beside this file gives the choices made.
//
// Main-thread objects without locks, like every record.
#pragma once

#include <functional>
#include <memory>

#include "Client/Records/DataRecord.h"
#include "Client/Records/DataRecords.h"
#include "Client/Records/SearchQuery.h"

namespace qz {

// The clock that names new searches: the local time unless a test installs its own (none: the
// local time again). Main thread only.
void SetSearchClock(std::function<TDateTime()> AClock);

class TSearch : public TDataRecord {
  public:
    TSearch(const TSessionHandle& ASession, TDataClass* ADataClass, TRecords* ARecords);
    ~TSearch() override;

    String ClassName() const override { return u"TSearch"; }
    String ObjectType() const override { return u"SEARCH"; }
    Ref<TRecord> CreateRecord() override;
    // Needs a TSearch source: the records class, the record, then a copy of the source's tree
    // (none when it has none).
    void Assign(TRecord* ASource) override;
    bool IsModified() const override;
    // Loads the tree of a stored search when it was never loaded (the edit sends the whole
    // tree), then FLAGS bit 0x800 set with more than one top-level query, cleared otherwise.
    void BeforeSave(bool& AAllow) override;
    void AfterCancel() override;
    void ServerRecordAdd(const Ref<IParameters>& AAttributes, const TPreparedWrite& AWrite,
                         const Ref<ILogAttributes>& AChangeLog) override;
    void ServerRecordEdit(const Ref<IParameters>& AAttributes, const TPreparedWrite& AWrite,
                          bool AUnlockRecord, bool ACheckIn,
                          const Ref<ILogAttributes>& AChangeLog) override;
    // The one delete request of a stored search.
    void ServerRecordDelete(const TPreparedWrite& AWrite,
                            const Ref<ILogAttributes>& AChangeLog) override;
    // After an add or an edit: the tree the server now has is no longer modified.
    void ServerWriteDone(TSaveStepKind AKind) override;

    // The query tree: made on first call and, for a stored search, loaded from the server. A
    // load that fails keeps no tree (the next call asks again) and raises.
    TSearchQueries* Queries();
    bool QueriesLoaded() const { return static_cast<bool>(fQueries); }
    // Replaces the tree's content with the stored definition (nothing for a new search).
    void RetriveQueries();

    String GetName() const;
    void SetName(const String& AValue);
    String GetLabel() const;
    void SetLabel(const String& AValue);
    String GetDescription() const;
    void SetDescription(const String& AValue);
    String GetCategory() const;
    void SetCategory(const String& AValue);
    std::int32_t GetMonitorTime() const;
    void SetMonitorTime(std::int32_t AValue);
    // The icon of the session's icon catalogue named by ICON, kept once found; none (and nothing
    // kept) for a name the catalogue does not know.
    Ref<IIcon> GetIcon();
    // Keeps the icon and writes its name into ICON (clears ICON for none).
    void SetIcon(const Ref<IIcon>& AIcon);
    // Refused: searches keep no access time.
    TDateTime GetLastAccessTime();
    void SetLastAccessTime(TDateTime AValue);
    bool ConditionNeedsValue();
    bool VisibleConditionNeedsValue();
    bool MustConditionNeedsValue();
    const TDataRecordsFactory& DataRecordsClass() const { return fDataRecordsClass; }
    void SetDataRecordsClass(TDataRecordsFactory AValue) { fDataRecordsClass = std::move(AValue); }

  private:
    String Text(const char16_t* AField) const;
    void SetText(const char16_t* AField, const String& AValue);

    std::unique_ptr<TSearchQueries> fQueries;
    Ref<IIcon> fIcon;
    TDataRecordsFactory fDataRecordsClass;
};

class TSearches : public TDataRecords {
  public:
    // The searches of "SYS$SEARCH" from the session's data classes.
    explicit TSearches(const TSessionHandle& ASession);
    String ClassName() const override { return u"TSearches"; }
    String ObjectType() const override { return u"SEARCH"; }
    Ref<TRecords> CreateRecords() override;
    Ref<TRecord> CreateRecord() override;
    // Names a new search after the clock ("d-m-yy:h:n:s") and labels it "<label> (copy)".
    void AfterAdd(TRecord* ARecord) override;
    void Assign(TRecords* ASource) override;

    TSearch* Get(std::int32_t AIndex) const { return TRecords::Get<TSearch>(AIndex); }
    TSearch* GetByID(const String& AID) const;
    TSearch* GetByName(const String& AName) const;
};

}  // namespace qz
