// The query tree of a saved search: an ordered collection of queries, each naming one data class
// with a selection condition, sorting, grouping, limits and sub-queries of the same kind. The
// tree is the search's stored definition, written and read by the object serializer as JSON
// (SearchFormat.md gives the keys). Running a top-level query makes a record list of its class
// filtered by its condition.
//
// Main-thread objects without locks.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "Client/Records/DataClass.h"
#include "Client/Records/DataRecords.h"
#include "Client/Session/Session.h"
#include "Common/Foundation/Core/SessionHandle.h"
#include "Common/Foundation/Serialization/Persistent.h"
#include "Common/Model/Condition.h"
#include "Common/Model/Grouping.h"
#include "Common/Model/Sorting.h"

namespace qz {

class TSearch;
class TSearchQuery;
class TDataClass;

enum TSearchQueryType : std::uint8_t { qtNormal, qtSubqry, qtDetailSubqry };
QZ_DECLARE_ENUM_TYPE(TSearchQueryType);

// Makes the record list a query runs into; none: the search's, else TDataRecords.
using TSearchRecordsFactory = TDataRecordsFactory;

class TSearchQueries : public TCollection, public ISearchQueriesStream {
    QZ_CLASSINFO(TSearchQueries)
  public:
    using TQueryEvent = std::function<void(TSearchQuery*)>;
    using TCollectionEvent = std::function<void(TSearchQueries*)>;

    TSearchQueries();
    // The queries of ASearch (not owned, may be none) read through ASession.
    TSearchQueries(TSessionHandle ASession, TSearch* ASearch);
    ~TSearchQueries() override;

    // A new query of the class (the assertion "Data class is not set to a query in
    // (Queries.Add...)!" without one); a sub-query (qtSubqry) in a collection with a parent query.
    TSearchQuery* Add(const Ref<IDataClass>& ADataClass);
    // The same by the class's name in the session's data classes.
    TSearchQuery* Add(const String& ADataClassName);
    TSearchQuery* Get(std::int32_t AIndex) const;
    // Compared exactly.
    TSearchQuery* GetByDataClassName(const String& AName) const;
    // Identifiers compared ignoring case.
    TSearchQuery* GetByID(const String& AID) const;
    // Compared ignoring case.
    TSearchQuery* GetByName(const String& AName) const;

    bool IsModified() const { return fIsModified; }
    // Ignored while this collection or one above it loads; passed up to the parent's collection.
    void SetModified(bool AValue);
    bool Loading() const;

    // ---- ISearchQueriesStream ----
    // Reads the definition (JSON) into the collection; the tree ends unmodified.
    void LoadFromStream(TStream& AStream) override;
    void SaveToStream(TStream& AStream) override;
    // The clear handler, then every query goes.
    void Clear() override;
    // The definition as its JSON text (what SaveToStream writes).
    std::string ToJson();

    // Runs every top-level query in order (skipped while already running).
    void Execute();
    void CheckMustConditionNeedsValue();
    void ClearResults();

    const TSessionHandle& Session() const { return fSession; }
    TSearch* Search() const { return fSearch; }
    TSearchQuery* ParentQuery() const { return fParentQuery; }
    void SetParentQuery(TSearchQuery* AValue) { fParentQuery = AValue; }
    void SetOnBeforeQueryExecute(TQueryEvent AHandler) {
        fOnBeforeQueryExecute = std::move(AHandler);
    }
    void SetOnAfterQueryExecute(TQueryEvent AHandler) {
        fOnAfterQueryExecute = std::move(AHandler);
    }
    void SetOnClear(TCollectionEvent AHandler) { fOnClear = std::move(AHandler); }
    void SetOnDestroy(TCollectionEvent AHandler) { fOnDestroy = std::move(AHandler); }

  protected:
    void Notify(TCollectionItem* AItem, TCollectionItemNotification AAction) override;

  private:
    friend class TSearchQuery;
    TSearchQuery* AddQuery(const Ref<IDataClass>& ADataClass);

    TSessionHandle fSession;
    TSearch* fSearch = nullptr;            // not owned
    TSearchQuery* fParentQuery = nullptr;  // not owned: the query holding this collection
    bool fIsModified = false;
    std::int32_t fLoading = 0;
    bool fExecuting = false;
    TQueryEvent fOnBeforeQueryExecute, fOnAfterQueryExecute;
    TCollectionEvent fOnClear, fOnDestroy;
};

class TSearchQuery : public TCollectionItem {
    QZ_CLASSINFO(TSearchQuery)
  public:
    TSearchQuery();
    explicit TSearchQuery(TCollection* ACollection);
    // A query outside any collection (the assertion "Cannot create SearchQuery without a data
    // class!" without a class), its session the class's.
    explicit TSearchQuery(const Ref<IDataClass>& ADataClass);
    ~TSearchQuery() override;

    // Published, in order: Type, ID, Name, Label, DataClassName, SearchArchive, Condition,
    // SubQueries, MaxRecordCount, Limit, Offset, Sorting, Grouping, HavingCondition, Distinct.
    // The records class is a class reference and is never written.
    static void Describe(ClassBuilder<TSearchQuery>& b);

    TSearchQueryType GetType() const { return fType; }
    void SetType(TSearchQueryType AValue) { fType = AValue; }
    const String& GetID() const { return fID; }
    void SetID(const String& AValue) { fID = AValue; }
    const String& GetName() const { return fName; }
    void SetName(const String& AValue);
    const String& GetLabel() const { return fLabel; }
    void SetLabel(const String& AValue);
    const String& GetDataClassName() const { return fDataClassName; }
    void SetDataClassName(const String& AValue);
    bool GetSearchArchive() const { return fSearchArchive; }
    void SetSearchArchive(bool AValue);
    Ref<ICondition> GetCondition() const { return Ref<ICondition>(fCondition.get()); }
    // Made on first use.
    TSearchQueries* GetSubQueries() const;
    bool HasSubQueriesObject() const { return static_cast<bool>(fSubQueries); }
    std::int32_t GetLimit() const { return fLimit; }
    void SetLimit(std::int32_t AValue);
    std::int32_t GetOffset() const { return fOffset; }
    void SetOffset(std::int32_t AValue);
    Ref<ISorting> GetSorting() const { return Ref<ISorting>(fSorting.get()); }
    void SetSorting(const Ref<ISorting>& AValue);
    Ref<IGrouping> GetGrouping() const { return Ref<IGrouping>(fGrouping.get()); }
    void SetGrouping(const Ref<IGrouping>& AValue);
    const String& GetHavingCondition() const { return fHavingCondition; }
    void SetHavingCondition(const String& AValue);
    bool GetDistinct() const { return fDistinct; }
    void SetDistinct(bool AValue);
    const TSearchRecordsFactory& GetDataRecordsClass() const { return fDataRecordsClass; }
    void SetDataRecordsClass(TSearchRecordsFactory AValue) {
        fDataRecordsClass = std::move(AValue);
    }

    // Resolves DataClassName in the session's data classes once and keeps it.
    Ref<IDataClass> GetDataClass();
    // Clears the sub-queries; none forgets the class; another class resets the query to it with
    // its default condition.
    void SetDataClass(const Ref<IDataClass>& ADataClass);
    bool GetReadOnly();
    // The class's fields offered in searches or results (visibility bit 0 or 1), copied into a
    // list named after the class on first call and kept until Clear; none without a class.
    TClassFields* GetQueryFields();
    // The class's definition; none without a class.
    TClassDefinition* GetDataClassDefinition();
    // The list of the last run. Raises for a sub or detail query that has none.
    TDataRecords* GetRecords() const;
    TSearch* GetSearch() const;
    TSearchQueries* Queries() const;
    TSearchQuery* GetParentQuery() const;
    bool GetIsRoot() const { return GetParentQuery() == nullptr; }
    bool GetHasSubQueries() const { return fSubQueries && fSubQueries->Count() > 0; }
    String GetDisplayPath() const;
    bool GetConditionNeedsValue();
    bool GetVisibleConditionNeedsValue();
    bool GetMustConditionNeedsValue();
    // EClientError (warning) naming the query's label when a required item has no value; then
    // the sub-queries, depth first.
    void CheckMustConditionNeedsValue();
    // Runs a top-level query into a new record list of its class (read from the server).
    void Execute(bool AClearCache);
    void Clear();
    void ClearResults();
    void SetModified(bool AValue);
    void Assign(const TPersistent* ASource) override;

    const TSessionHandle& Session() const;

  private:
    friend class TSearchQueries;
    void Init();
    void Changed() { SetModified(true); }

    TSearchQueryType fType = qtNormal;
    String fID;
    String fName;
    String fLabel;
    String fDataClassName;
    bool fSearchArchive = false;
    Ref<TCondition> fCondition;
    mutable std::unique_ptr<TSearchQueries> fSubQueries;
    std::int32_t fLimit = 5000;
    std::int32_t fOffset = 0;
    Ref<TSorting> fSorting;
    Ref<TGrouping> fGrouping;
    String fHavingCondition;
    bool fDistinct = false;
    TSearchRecordsFactory fDataRecordsClass;
    TSessionHandle fOwnSession;  // a query outside any collection
    Ref<IDataClass> fDataClass;
    std::unique_ptr<TClassFields> fQueryFields;
    Ref<TDataRecords> fRecords;
    bool fExecuting = false;
    bool fQueryRecordsInitialized = false;
};

}  // namespace qz
