/*
 * Holds the query tree of a search, stores it as JSON and runs it. A query owns its condition,
 * sorting and grouping, and makes a nested list of sub-queries when first asked for one. Lists and
 * queries are linked upwards, which is how a query finds its session and search, and how a
 * modified mark climbs to the root unless a list on the way is loading. Running a list first
 * checks the required values of the whole tree, then lets each query of that list open a fresh
 * record list for its data class.
 */
#include "Client/Records/SearchQuery.h"

#include "Client/Records/DataClass.h"
#include "Client/Records/DataClassCatalogues.h"
#include "Client/Records/DataClasses.h"
#include "Client/Records/DataRecordsOptions.h"
#include "Client/Records/RecordSession.h"
#include "Client/Records/Search.h"
#include "Common/Foundation/Core/BaseError.h"
#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/Stream.h"
#include "Common/Foundation/Core/Utils.h"
#include "Common/Foundation/Serialization/ObjectText.h"
#include "Common/Model/ClassFields.h"
#include "Common/Model/IParameters.h"

namespace qz {

QZ_DEFINE_ENUM_TYPE(TSearchQueryType, "qtNormal", "qtSubqry", "qtDetailSubqry");
QZ_DEFINE_CLASSINFO(TSearchQueries, TCollection);
QZ_DEFINE_CLASSINFO(TSearchQuery, TCollectionItem);

namespace {

// Written: soPreferText, soIgnoreDefaults, soIgnoreEmptyValues, soJSON; read: soPreferText,
// soJSON.
TSerializationOptions WriteOptions() {
    return {TSerializationOption::soPreferText, TSerializationOption::soIgnoreDefaults,
            TSerializationOption::soIgnoreEmptyValues, TSerializationOption::soJSON};
}
TSerializationOptions ReadOptions() {
    return {TSerializationOption::soPreferText, TSerializationOption::soJSON};
}

// Used for IDs and names; class names are compared exactly in GetByDataClassName.
bool SameText(const String& A, const String& B) {
    return UpperCase(A) == UpperCase(B);
}

// The session's class of that name; none without a session or such a class.
Ref<IDataClass> ClassNamed(const TSessionHandle& ASession, const String& AName) {
    TSession* session = TSession::TryFrom(ASession);
    if (!session || AName.empty()) return nullptr;
    Ref<TDataClasses> classes = GetDataClasses(*session);
    TDataClass* found = classes ? classes->GetByName(AName) : nullptr;
    return found ? Ref<IDataClass>(found) : nullptr;
}

}  // namespace

// ---- TSearchQueries ------------------------------------------------------------------------

TSearchQueries::TSearchQueries() : TCollection(&TSearchQuery::StaticClassInfo()) {}

TSearchQueries::TSearchQueries(TSessionHandle ASession, TSearch* ASearch)
    : TCollection(&TSearchQuery::StaticClassInfo()),
      fSession(std::move(ASession)),
      fSearch(ASearch) {}

TSearchQueries::~TSearchQueries() {
    // The hook runs while the items still exist. Clear then runs fOnClear as well, so a listener
    // on both is called twice, in this order.
    if (fOnDestroy) fOnDestroy(this);
    Clear();
}

void TSearchQueries::Notify(TCollectionItem* AItem, TCollectionItemNotification AAction) {
    TCollection::Notify(AItem, AAction);
    if (AAction != TCollectionItemNotification::cnAdded) return;
    auto* query = static_cast<TSearchQuery*>(AItem);
    // An unnamed item with ID 3 becomes "Query3". The member is set directly, because SetName
    // would report a change for a name nobody entered.
    if (query->GetName().empty()) query->fName = u"Query" + Ascii(std::to_string(query->ID()));
}

bool TSearchQueries::Loading() const {
    // Climbs through the parent queries, because only the list that reads the stream raises its
    // counter; nested lists filled by the same load have a counter of 0 themselves.
    for (const TSearchQueries* c = this; c;) {
        if (c->fLoading > 0) return true;
        c = c->fParentQuery ? c->fParentQuery->Queries() : nullptr;
    }
    return false;
}

void TSearchQueries::SetModified(bool AValue) {
    // While a load is running, the property setters would otherwise mark a freshly read tree as
    // modified.
    if (Loading()) return;
    fIsModified = AValue;
    // The value climbs to the root and does not go down: a change in a sub-query list marks that
    // list and each list above it, so the root carries the mark for the whole tree.
    if (fParentQuery)
        if (TSearchQueries* up = fParentQuery->Queries()) up->SetModified(AValue);
}

TSearchQuery* TSearchQueries::AddQuery(const Ref<IDataClass>& ADataClass) {
    QZ_ASSERT(ADataClass, u"Data class is not set to a query in (Queries.Add...)!");
    // The item joins the list before its class is set, because SetDataClass finds the search
    // through the owning list.
    auto* query = static_cast<TSearchQuery*>(TCollection::Add());
    query->SetType(fParentQuery ? qtSubqry : qtNormal);
    query->SetDataClass(ADataClass);
    SetModified(true);
    return query;
}

TSearchQuery* TSearchQueries::Add(const Ref<IDataClass>& ADataClass) {
    return AddQuery(ADataClass);
}

TSearchQuery* TSearchQueries::Add(const String& ADataClassName) {
    // A name the session does not know gives a null class, which fails the assertion in AddQuery.
    return AddQuery(ClassNamed(fSession, ADataClassName));
}

TSearchQuery* TSearchQueries::Get(std::int32_t AIndex) const {
    return static_cast<TSearchQuery*>(GetItem(AIndex));
}

TSearchQuery* TSearchQueries::GetByDataClassName(const String& AName) const {
    // Case matters here, unlike in GetByID and GetByName: "Invoice" does not find "INVOICE". With
    // duplicates the first in list order is returned.
    for (std::int32_t i = 0; i < Count(); ++i)
        if (Get(i)->GetDataClassName() == AName) return Get(i);
    return nullptr;
}

TSearchQuery* TSearchQueries::GetByID(const String& AID) const {
    for (std::int32_t i = 0; i < Count(); ++i)
        if (SameText(Get(i)->GetID(), AID)) return Get(i);
    return nullptr;
}

TSearchQuery* TSearchQueries::GetByName(const String& AName) const {
    for (std::int32_t i = 0; i < Count(); ++i)
        if (SameText(Get(i)->GetName(), AName)) return Get(i);
    return nullptr;
}

void TSearchQueries::LoadFromStream(TStream& AStream) {
    // A counter that must be lowered on both ways out; left raised, it would make SetModified
    // ignore every later change in this list and those below it.
    ++fLoading;
    try {
        StreamToObject(AStream, this, ReadOptions());
    } catch (...) {
        --fLoading;
        // Set directly, since SetModified would also clear the mark of the lists above. What was
        // read before the failure stays in this list; TSearch::Queries drops the whole tree in
        // that case.
        fIsModified = false;
        throw;
    }
    --fLoading;
    fIsModified = false;
}

void TSearchQueries::SaveToStream(TStream& AStream) {
    // The serializer writes a collection without properties of its own as a bare array; the
    // stored definition keeps its root object with "items" (the reader takes both forms).
    TMemoryStream text;
    // The text goes to memory first, because its first byte decides on the wrapping. It also means
    // that a serializer that raises has written nothing to AStream.
    ObjectToStream(this, text, WriteOptions());
    const Bytes bytes = text.Bytes();
    const bool bare = !bytes.empty() && bytes.front() == '[';
    static const char kOpen[] = "{\"items\":";
    // The text [..] becomes {"items":[..]}. The array has 10 bytes with its closing zero, so 9 are
    // written. Text that already starts with an object goes out unchanged.
    if (bare) AStream.WriteBuffer(kOpen, sizeof(kOpen) - 1);
    if (!bytes.empty()) AStream.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    if (bare) AStream.WriteBuffer("}", 1);
}

std::string TSearchQueries::ToJson() {
    TMemoryStream out;
    SaveToStream(out);
    const Bytes bytes = out.Bytes();
    return std::string(bytes.begin(), bytes.end());
}

void TSearchQueries::Clear() {
    // Called before the items go, so the listener can still read them. Code that must not trigger
    // it calls TCollection::Clear directly.
    if (fOnClear) fOnClear(this);
    TCollection::Clear();
}

void TSearchQueries::CheckMustConditionNeedsValue() {
    for (std::int32_t i = 0; i < Count(); ++i) Get(i)->CheckMustConditionNeedsValue();
}

void TSearchQueries::Execute() {
    // A hook that starts the same list again while it runs gets a silent return instead of a
    // nested run.
    if (fExecuting) return;
    fExecuting = true;
    try {
        // The whole tree is checked before the first query runs, so a value missing in the last
        // query stops the run before any records are read.
        CheckMustConditionNeedsValue();
        for (std::int32_t i = 0; i < Count(); ++i) {
            TSearchQuery* query = Get(i);
            if (fOnBeforeQueryExecute) fOnBeforeQueryExecute(query);
            // If this raises, the after-hook is not called and later queries do not run, while
            // earlier ones keep their records.
            query->Execute(true);
            if (fOnAfterQueryExecute) fOnAfterQueryExecute(query);
        }
    } catch (...) {
        fExecuting = false;
        throw;
    }
    fExecuting = false;
}

void TSearchQueries::ClearResults() {
    // Ignored during a run, so a hook cannot drop the records that are being opened.
    if (fExecuting) return;
    for (std::int32_t i = 0; i < Count(); ++i) Get(i)->ClearResults();
}

// ---- TSearchQuery --------------------------------------------------------------------------

void TSearchQuery::Describe(ClassBuilder<TSearchQuery>& b) {
    // These names are the keys of the stored definition; renaming one would part the code from the
    // definitions already saved.
    b.Prop("Type", &TSearchQuery::GetType, &TSearchQuery::SetType);
    b.Prop("ID", &TSearchQuery::GetID, &TSearchQuery::SetID);
    b.Prop("Name", &TSearchQuery::GetName, &TSearchQuery::SetName);
    b.Prop("Label", &TSearchQuery::GetLabel, &TSearchQuery::SetLabel);
    // Stands before "SubQueries" for a reason: SetDataClassName empties the sub-queries, so a
    // class name applied after them would throw away what was just read.
    b.Prop("DataClassName", &TSearchQuery::GetDataClassName, &TSearchQuery::SetDataClassName);
    b.Prop("SearchArchive", &TSearchQuery::GetSearchArchive, &TSearchQuery::SetSearchArchive);
    // This and "SubQueries" have no setter: the query keeps the objects it owns, and readers fill
    // those in place.
    b.Prop("Condition", &TSearchQuery::GetCondition);
    b.Prop("SubQueries", &TSearchQuery::GetSubQueries);
    // Two names for one value: both this and "Limit" go to fLimit, so a definition may carry
    // either, and the one applied last wins.
    b.Prop("MaxRecordCount", &TSearchQuery::GetLimit, &TSearchQuery::SetLimit);
    b.Prop("Limit", &TSearchQuery::GetLimit, &TSearchQuery::SetLimit);
    b.Prop("Offset", &TSearchQuery::GetOffset, &TSearchQuery::SetOffset);
    b.Prop("Sorting", &TSearchQuery::GetSorting, &TSearchQuery::SetSorting);
    b.Prop("Grouping", &TSearchQuery::GetGrouping, &TSearchQuery::SetGrouping);
    b.Prop("HavingCondition", &TSearchQuery::GetHavingCondition, &TSearchQuery::SetHavingCondition);
    b.Prop("Distinct", &TSearchQuery::GetDistinct, &TSearchQuery::SetDistinct);
}

TSearchQuery::TSearchQuery() : TCollectionItem(nullptr) {
    Init();
}

TSearchQuery::TSearchQuery(TCollection* ACollection) : TCollectionItem(ACollection) {
    Init();
}

TSearchQuery::TSearchQuery(const Ref<IDataClass>& ADataClass) : TCollectionItem(nullptr) {
    QZ_ASSERT(ADataClass, u"Cannot create SearchQuery without a data class!");
    // Init comes first because SetDataClass fills fCondition. The session is taken from the class,
    // since a query outside a list has no owner to ask.
    Init();
    if (auto* cls = dynamic_cast<TDataClass*>(ADataClass.get())) fOwnSession = cls->SessionHandle();
    SetDataClass(ADataClass);
}

void TSearchQuery::Init() {
    // A fresh ID for each query, until a load or Assign puts the stored or source ID in its place.
    fID = NewGuid();
    fCondition = Make<TCondition>();
    // The handlers hold a plain pointer to this query, so the destructor has to take them off
    // again.
    fCondition->SetOnChange([this](TCondition*) { Changed(); });
    fSorting = Make<TSorting>();
    fSorting->SetOnChange([this](TObject*) { Changed(); });
    fGrouping = Make<TGrouping>();
    fGrouping->SetOnChange([this](TObject*) { Changed(); });
}

TSearchQuery::~TSearchQuery() {
    // ClearResults returns early while this flag is set, which would leave the results in place.
    fExecuting = false;
    Clear();
    fRecords = nullptr;
    // The condition, sorting and grouping are reference-counted and may outlive the query; with
    // the handler left on, a later change would call into a destroyed object.
    fCondition->SetOnChange(nullptr);
    fSorting->SetOnChange(nullptr);
    fGrouping->SetOnChange(nullptr);
    fSubQueries.reset();
}

const TSessionHandle& TSearchQuery::Session() const {
    // The list's session goes first; fOwnSession serves only a query that belongs to no list.
    if (TSearchQueries* owner = Queries()) return owner->Session();
    return fOwnSession;
}

TSearchQueries* TSearchQuery::Queries() const {
    return dynamic_cast<TSearchQueries*>(Collection());
}

TSearch* TSearchQuery::GetSearch() const {
    TSearchQueries* owner = Queries();
    return owner ? owner->Search() : nullptr;
}

TSearchQuery* TSearchQuery::GetParentQuery() const {
    TSearchQueries* owner = Queries();
    return owner ? owner->ParentQuery() : nullptr;
}

void TSearchQuery::SetModified(bool AValue) {
    if (TSearchQueries* owner = Queries()) owner->SetModified(AValue);
}

TSearchQueries* TSearchQuery::GetSubQueries() const {
    // Even a const query makes its list on first demand. Code that only wants to visit existing
    // sub-queries therefore tests fSubQueries itself, so that looking does not create empty lists.
    if (!fSubQueries) {
        fSubQueries = std::make_unique<TSearchQueries>(Session(), GetSearch());
        // Without this link Loading and SetModified could not climb past the new list, and its
        // queries would have no parent for GetDisplayPath.
        fSubQueries->SetParentQuery(const_cast<TSearchQuery*>(this));
    }
    return fSubQueries.get();
}

void TSearchQuery::SetName(const String& AValue) {
    // An equal value returns before Changed, so writing back what is already there does not count
    // as a change. The simple setters below follow the same pattern.
    if (fName == AValue) return;
    fName = AValue;
    Changed();
}

void TSearchQuery::SetLabel(const String& AValue) {
    if (fLabel == AValue) return;
    fLabel = AValue;
    Changed();
}

void TSearchQuery::SetHavingCondition(const String& AValue) {
    if (fHavingCondition == AValue) return;
    fHavingCondition = AValue;
    Changed();
}

void TSearchQuery::SetDataClassName(const String& AValue) {
    if (fDataClassName == AValue) return;
    // Only the name is kept and GetDataClass looks the class up later. The condition stays, unlike
    // in SetDataClass, so a condition read from a stored definition is not replaced by the default
    // one.
    fDataClass = nullptr;
    fDataClassName = AValue;
    if (fSubQueries) fSubQueries->Clear();
    Changed();
}

void TSearchQuery::SetSearchArchive(bool AValue) {
    if (fSearchArchive == AValue) return;
    fSearchArchive = AValue;
    Changed();
}

void TSearchQuery::SetDistinct(bool AValue) {
    if (fDistinct == AValue) return;
    fDistinct = AValue;
    Changed();
}

void TSearchQuery::SetLimit(std::int32_t AValue) {
    if (fLimit == AValue) return;
    fLimit = AValue;
    Changed();
}

void TSearchQuery::SetOffset(std::int32_t AValue) {
    if (fOffset == AValue) return;
    fOffset = AValue;
    Changed();
}

void TSearchQuery::SetSorting(const Ref<ISorting>& AValue) {
    // Handing the query its own sorting skips the assignment onto itself, but Changed still runs.
    // SetGrouping does the same.
    if (AValue.get() != static_cast<ISorting*>(fSorting.get())) fSorting->Assign(AValue);
    Changed();
}

void TSearchQuery::SetGrouping(const Ref<IGrouping>& AValue) {
    if (AValue.get() != static_cast<IGrouping*>(fGrouping.get())) fGrouping->Assign(AValue);
    Changed();
}

Ref<IDataClass> TSearchQuery::GetDataClass() {
    // A failed lookup is not remembered: the next call tries again, so a class that appears later
    // is found.
    if (!fDataClass) fDataClass = ClassNamed(Session(), fDataClassName);
    return fDataClass;
}

TClassFields* TSearchQuery::GetQueryFields() {
    if (!fQueryFields) {
        Ref<IDataClass> cls = GetDataClass();
        TClassFields* fields = cls ? cls->GetFields() : nullptr;
        // Nothing is kept when the class is unknown, so a later call can still build the list.
        // Once built, it lasts until Clear.
        if (!fields) return nullptr;
        auto list = std::make_unique<TClassFields>(cls->GetName());
        for (std::int32_t i = 0; i < fields->Count(); ++i) {
            const TClassField* field = fields->Get(i);
            const TFieldVisibility visibility = field->GetVisibilityFlags();
            // Either flag is enough: a field shown only in results is listed too, although
            // SetDataClass builds no condition for it.
            if (visibility.Contains(TFieldVisibilityFlag::inSearch) ||
                visibility.Contains(TFieldVisibilityFlag::inResult))
                list->Add(field);
        }
        fQueryFields = std::move(list);
    }
    return fQueryFields.get();
}

TClassDefinition* TSearchQuery::GetDataClassDefinition() {
    Ref<IDataClass> cls = GetDataClass();
    return cls ? cls->GetDefinition() : nullptr;
}

bool TSearchQuery::GetReadOnly() {
    // A query is read-only as long as its class name cannot be resolved in the session.
    return !GetDataClass();
}

void TSearchQuery::SetDataClass(const Ref<IDataClass>& ADataClass) {
    // Sub-queries go in every case, even when the same class is set again.
    if (fSubQueries) fSubQueries->Clear();
    if (!ADataClass) {
        // Setting no class forgets the class and its name, but leaves the condition, label and
        // limit as they are.
        fDataClass = nullptr;
        fDataClassName.clear();
        return;
    }
    // Keeps the user's condition when the class is already set. This needs a resolved fDataClass:
    // with only the name known, the query is rebuilt below.
    if (fDataClass && fDataClass->GetName() == ADataClass->GetName()) return;
    // Drops the old condition, results and field list and puts the limit back to 5000, so the
    // default condition below starts from an empty one.
    Clear();
    fDataClass = nullptr;
    fDataClassName = ADataClass->GetName();
    SetName(ADataClass->GetName());
    SetLabel(ADataClass->GetLabel());
    fDataClass = ADataClass;
    if (GetIsRoot())
        if (TSearch* search = GetSearch())
            if (search->GetLabel().find(u"New Search") != String::npos && search->IsEditing())
                search->SetLabel(u"New Search on " + GetLabel());
    // The default condition: every visible non-system field of the class.
    TClassFields* fields = ADataClass->GetFields();
    for (std::int32_t i = 0; fields && i < fields->Count(); ++i) {
        const TClassField* field = fields->Get(i);
        if (field->IsSystem() ||
            !field->GetVisibilityFlags().Contains(TFieldVisibilityFlag::inSearch))
            continue;
        // The first item gets no bind word and each later one "and", so fields A, B and C read as
        // A and B and C.
        const bool first = fCondition->Count() == 0;
        Ref<IConditionItem> item = fCondition->Add();
        if (!first) item->SetBind(u"and");
        item->SetLabel(field->GetLabel());
        item->SetFieldName(field->GetName());
        const TFieldDataType type = field->GetDataType();
        // Text fields look for a part of the value, and all other types for an equal one.
        item->SetOperator(type == dtFixString || type == dtVarString ? coContaining : coEqual);
        // The parameter carries the field's name and starts as null, leaving the value open.
        item->GetParams()->Add(field->GetName(), Variant::Null());
    }
}

TDataRecords* TSearchQuery::GetRecords() const {
    // A sub or detail query without records raises, while a normal query that has not run yet just
    // returns null.
    if (fType != qtNormal && !fRecords)
        throw Exception(
            u"TSearchQuery.Records on sub or detail queries are initialized only after calling "
            u"Execute method!!!");
    return fRecords.get();
}

String TSearchQuery::GetDisplayPath() const {
    TSearchQuery* parent = GetParentQuery();
    // A sub-query "Lines" below "Invoices" gives "Invoices/Lines"; a query without a parent gives
    // its label alone.
    return parent ? parent->GetDisplayPath() + u"/" + fLabel : fLabel;
}

bool TSearchQuery::GetConditionNeedsValue() {
    return fCondition->ConditionNeedsValue();
}

bool TSearchQuery::GetVisibleConditionNeedsValue() {
    return fCondition->VisibleConditionNeedsValue();
}

bool TSearchQuery::GetMustConditionNeedsValue() {
    return fCondition->MustConditionNeedsValue();
}

void TSearchQuery::CheckMustConditionNeedsValue() {
    // The query's own condition is tested before its sub-queries, and the first one that lacks a
    // value raises with its label in the message.
    if (fCondition->MustConditionNeedsValue())
        throw EClientError(u"TSearchQuery", u"CheckMustConditionNeedsValue", -1, esWarning,
                           u"A required field in the view condition is missing (%s)!", {fLabel});
    if (fSubQueries)
        for (std::int32_t i = 0; i < fSubQueries->Count(); ++i)
            fSubQueries->Get(i)->CheckMustConditionNeedsValue();
}

void TSearchQuery::Execute(bool AClearCache) {
    if (fExecuting) return;
    // Sub and detail queries are refused here; TSearchQueries::Execute calls this for each query
    // of its list, so it is meant for a top-level list.
    QZ_ASSERT(fType == qtNormal,
              u"TSearchQuery.Execute must NOT be called on sub or detail queries!!!");
    fExecuting = true;
    try {
        if (fRecords) {
            // The old list is closed and emptied before it is let go, because someone else may
            // still hold a reference to it.
            fRecords->Close();
            if (Ref<ICondition> c = fRecords->GetCondition()) c->Clear();
            if (Ref<ISorting> s = fRecords->GetSorting()) s->Clear();
            fRecords = nullptr;
        }
        Ref<IDataClass> cls = GetDataClass();
        auto* dataClass = dynamic_cast<TDataClass*>(cls.get());
        // A top-level query must name a class that exists before anything is read.
        if (!dataClass)
            throw EClientError(u"TSearchQuery", u"Execute", -1, esError,
                               u"Data class '%s' of query '%s' does not exist!",
                               {fDataClassName, fName});
        // Stays at its default unless the search belongs to a record list, whose denied rights are
        // then handed on to the result list.
        TRights denied;
        TSearch* search = GetSearch();
        if (search)
            if (auto* list = dynamic_cast<TDataRecords*>(search->Records()))
                denied = list->DataDenyRights();
        // The query's own factory wins over the one of the search; with neither, a plain
        // TDataRecords is made.
        TSearchRecordsFactory factory = fDataRecordsClass;
        if (!factory && search) factory = search->DataRecordsClass();
        fRecords = factory ? factory(dataClass->SessionHandle(), dataClass, denied, false)
                           : Make<TDataRecords>(dataClass->SessionHandle(), dataClass, denied);
        fRecords->SetName(fName);
        fRecords->SetLabel(fLabel);
        // Limit and condition have to be in place before Open.
        fRecords->Options()->SetMaxRecordCount(fLimit);
        fRecords->GetCondition()->Assign(Ref<ICondition>(fCondition.get()));
        fQueryRecordsInitialized = true;
        // Checked here as well, because a query can be run without its list. When this raises,
        // fRecords is already set but has not been opened.
        CheckMustConditionNeedsValue();
        if (AClearCache) fRecords->ClearCache(false);
        fRecords->Open();
    } catch (...) {
        // Left set, the flag would turn every later Execute and ClearResults of this query into a
        // silent return.
        fExecuting = false;
        throw;
    }
    fExecuting = false;
}

void TSearchQuery::ClearResults() {
    if (fExecuting) return;
    // Goes down through all levels. The records are only released here, not closed, so another
    // holder of the list can go on using it.
    if (fSubQueries) fSubQueries->ClearResults();
    fRecords = nullptr;
    fQueryRecordsInitialized = false;
}

void TSearchQuery::Clear() {
    ClearResults();
    fCondition->Clear();
    if (fSubQueries) fSubQueries->Clear();
    fQueryFields.reset();
    // The class name stays, so GetDataClass can resolve the class again after a Clear.
    fDataClass = nullptr;
    fLimit = 5000;
}

void TSearchQuery::Assign(const TPersistent* ASource) {
    const auto* source = dynamic_cast<const TSearchQuery*>(ASource);
    // A source that is not a query, null included, is left to the base class.
    if (!source) {
        TCollectionItem::Assign(ASource);
        return;
    }
    // The copy takes over the ID and name of its source, replacing its own GUID and the "Query"
    // name given on adding. Members are written directly, as SetDataClassName would empty the
    // sub-queries.
    fID = source->fID;
    fName = source->fName;
    fLabel = source->fLabel;
    fType = source->fType;
    fDataClassName = source->fDataClassName;
    fCondition->Assign(Ref<ICondition>(source->fCondition.get()));
    fSorting->Assign(Ref<ISorting>(source->fSorting.get()));
    fGrouping->Assign(Ref<IGrouping>(source->fGrouping.get()));
    fHavingCondition = source->fHavingCondition;
    fLimit = source->fLimit;
    fOffset = source->fOffset;
    fDistinct = source->fDistinct;
    if (source->fSubQueries) {
        // Made on demand, then filled by this same method for each item, so the copy reaches every
        // level. The qualified calls avoid the fOnClear hook and the data class that Add needs.
        TSearchQueries* own = GetSubQueries();
        own->TCollection::Clear();
        for (std::int32_t i = 0; i < source->fSubQueries->Count(); ++i)
            static_cast<TSearchQuery*>(own->TCollection::Add())
                ->Assign(source->fSubQueries->Get(i));
    } else {
        // A source without a list leaves none here, rather than an empty one.
        fSubQueries.reset();
    }
}

}  // namespace qz
