/*
 * Keeps a saved search as a record whose query tree is held beside its fields. Fields are reached
 * by name, while the tree is made and loaded by the first call of Queries(). BeforeSave forces
 * that load, so the add and edit requests that follow only have to read the tree; ServerWriteDone
 * then clears its modified mark, and AfterCancel fetches the stored definition again. TSearches
 * builds these records on the search class of the session and gives each added one a name from the
 * clock.
 */
#include "Client/Records/Search.h"

#include "Client/Records/DataClass.h"
#include "Client/Records/DataClassCatalogues.h"
#include "Client/Records/DataClasses.h"
#include "Client/Records/DataRecordSave.h"
#include "Client/Records/RecordSession.h"
#include "Common/Foundation/Core/DateTime.h"
#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/Format.h"
#include "Common/Foundation/Core/VarUtils.h"
#include "Common/Foundation/Runtime/MainThread.h"

namespace qz {

namespace {

// Holds an empty function until a clock is installed, so AfterAdd tests it before calling and
// falls back to Now().
std::function<TDateTime()>& SearchClock() {
    static std::function<TDateTime()> clock;  // main thread only
    return clock;
}

// Null when the session is gone, has no class list or lacks the class; the TSearches constructor
// passes the result on as it is.
TDataClass* SearchClassOf(const TSessionHandle& AHandle) {
    TSession* session = TSession::TryFrom(AHandle);
    if (!session) return nullptr;
    Ref<TDataClasses> classes = GetDataClasses(*session);
    return classes ? classes->GetByName(u"SYS$SEARCH") : nullptr;
}

// BeforeSave changes this bit and keeps the others: FLAGS 3 becomes 0x803 with two queries, and 3
// again with one.
constexpr std::int32_t kManyQueries = 0x800;

}  // namespace

void SetSearchClock(std::function<TDateTime()> AClock) {
    SearchClock() = std::move(AClock);
}

// ---- TSearch -----------------------------------------------------------------------------------

TSearch::TSearch(const TSessionHandle& ASession, TDataClass* ADataClass, TRecords* ARecords)
    : TDataRecord(ASession, ADataClass, ARecords) {}

TSearch::~TSearch() = default;

Ref<TRecord> TSearch::CreateRecord() {
    return Ref<TRecord>(Make<TSearch>(SessionHandle(), DataClass(), Records()).get());
}

// A class without the field reads as empty text, and SetText then writes nothing, so neither
// raises for a missing field.
String TSearch::Text(const char16_t* AField) const {
    const std::int32_t at = IndexOfField(AField);
    return at < 0 ? String() : V2Str(GetValueByIndex(at));
}

void TSearch::SetText(const char16_t* AField, const String& AValue) {
    const std::int32_t at = IndexOfField(AField);
    if (at >= 0) SetValueByIndex(at, Variant(AValue));
}

String TSearch::GetName() const {
    return Text(u"NAME");
}
void TSearch::SetName(const String& AValue) {
    SetText(u"NAME", AValue);
}
String TSearch::GetLabel() const {
    return Text(u"LABEL");
}
void TSearch::SetLabel(const String& AValue) {
    SetText(u"LABEL", AValue);
}
String TSearch::GetDescription() const {
    return Text(u"DESCRIPTION");
}
void TSearch::SetDescription(const String& AValue) {
    SetText(u"DESCRIPTION", AValue);
}
String TSearch::GetCategory() const {
    return Text(u"CAT");
}
void TSearch::SetCategory(const String& AValue) {
    SetText(u"CAT", AValue);
}
// Zero stands both for a stored 0 and for a class without the field.
std::int32_t TSearch::GetMonitorTime() const {
    const std::int32_t at = IndexOfField(u"MON");
    return at < 0 ? 0 : V2Int(GetValueByIndex(at));
}
void TSearch::SetMonitorTime(std::int32_t AValue) {
    const std::int32_t at = IndexOfField(u"MON");
    if (at >= 0) SetValueByIndex(at, Variant(AValue));
}

Ref<IIcon> TSearch::GetIcon() {
    if (!fIcon) {
        Ref<ICatalogueList> catalogue = ClientSession().GetIcons();
        // The cast gives null for a missing catalogue or one of another kind; the count below is
        // then 0 and no icon is found.
        auto* icons = dynamic_cast<ISessionIcons*>(catalogue.get());
        const String name = UpperCase(Text(u"ICON"));
        // Names compare ignoring case, as the icon catalogue finds them.
        const std::int32_t count = icons ? icons->Count() : 0;
        // The test of fIcon ends the loop at the first match. With no match it stays null, so the
        // next call searches the catalogue again.
        for (std::int32_t i = 0; i < count && !fIcon; ++i)
            if (UpperCase(icons->Name(i)) == name) fIcon = icons->Icon(i);
    }
    return fIcon;
}

void TSearch::SetIcon(const Ref<IIcon>& AIcon) {
    // The icon is kept even when the class has no ICON field to store its name in.
    fIcon = AIcon;
    const std::int32_t at = IndexOfField(u"ICON");
    if (at >= 0) SetValueByIndex(at, AIcon ? Variant(AIcon->Name()) : Variant());
}

TDateTime TSearch::GetLastAccessTime() {
    AssertFailed(u"DO NOT use TSearch.GetLastAccessTime", __FILE__, __LINE__);
}

void TSearch::SetLastAccessTime(TDateTime) {
    AssertFailed(u"DO NOT use TSearch.SetLastAccessTime", __FILE__, __LINE__);
}

TSearchQueries* TSearch::Queries() {
    if (!fQueries) {
        auto queries = std::make_unique<TSearchQueries>(SessionHandle(), this);
        // Running records nothing on the search.
        queries->SetOnBeforeQueryExecute([](TSearchQuery*) {});
        // The tree must be in fQueries before the load, because RetriveQueries fills that member
        // and returns at once when it is null.
        fQueries = std::move(queries);
        try {
            RetriveQueries();
        } catch (...) {
            // An empty tree kept here would be saved over the stored definition.
            fQueries.reset();
            throw;
        }
    }
    return fQueries.get();
}

void TSearch::RetriveQueries() {
    // A new search has no stored definition to ask for. The tree is not made here, since Queries()
    // itself calls this method.
    if (IsNew() || IsNewDeleted() || !fQueries) return;
    ClientSession().SearchGetDefinition(GetID(), fQueries.get());
}

bool TSearch::IsModified() const {
    // A tree that was never loaded counts as unchanged, so asking does not cause a server request.
    return TDataRecord::IsModified() || (fQueries && fQueries->IsModified());
}

void TSearch::Assign(TRecord* ASource) {
    auto* source = dynamic_cast<TSearch*>(ASource);
    // A null source passes this test; it reaches the base method and leaves this search without a
    // tree.
    if (ASource && !source)
        throw Exception(ASource->ClassName() + u" cannot be assigned to TSearch");
    if (source) fDataRecordsClass = source->fDataRecordsClass;
    TDataRecord::Assign(ASource);
    // The member is read directly, so a source tree that was never loaded is not fetched and
    // counts as none.
    if (source && source->fQueries) {
        if (!fQueries) fQueries = std::make_unique<TSearchQueries>(SessionHandle(), this);
        // The qualified calls go round TSearchQueries: its Clear would run the fOnClear hook, and
        // its Add needs a data class, which a fresh item gets only from Assign.
        fQueries->TCollection::Clear();
        for (std::int32_t i = 0; i < source->fQueries->Count(); ++i)
            static_cast<TSearchQuery*>(fQueries->TCollection::Add())
                ->Assign(source->fQueries->Get(i));
    } else {
        fQueries.reset();
    }
}

void TSearch::BeforeSave(bool& AAllow) {
    // The edit sends the whole tree and FLAGS counts its queries: a stored search whose tree was
    // never loaded would otherwise overwrite its definition with an empty one and lose 0x800.
    // A new search makes its empty tree without asking the server.
    Queries();
    // The position is negative when the class has no FLAGS field, and it must also lie within the
    // fields this record holds.
    const std::int32_t at = DataClass()->Positions().Flags;
    if (at >= 0 && at < FieldCount()) {
        std::int32_t flags = IsValueEmpty(at) ? 0 : V2Int(GetValueByIndex(at));
        // Only top-level queries count: one query with three sub-queries gives a count of 1 and
        // clears the bit.
        if (fQueries && fQueries->Count() > 1)
            flags |= kManyQueries;
        else
            flags &= ~kManyQueries;
        // Written before the base method runs, so that it already finds the final FLAGS.
        InternalSetValueByIndex(at, Variant(flags), true);
    }
    TDataRecord::BeforeSave(AAllow);
}

void TSearch::AfterCancel() {
    TDataRecord::AfterCancel();
    // A new search keeps its tree as it stands, and a tree that was never loaded is left for
    // Queries() to fetch.
    if (IsNew() || !fQueries) return;
    fQueries->TCollection::Clear();
    RetriveQueries();
}

// The requests alone, perhaps on a pool thread: the tree was made in the prepare stage
// (BeforeSave) and is only read here.
void TSearch::ServerRecordAdd(const Ref<IParameters>& AAttributes, const TPreparedWrite&,
                              const Ref<ILogAttributes>&) {
    ClientSession().SearchAdd(GetID(), AAttributes, fQueries.get());
}

void TSearch::ServerRecordEdit(const Ref<IParameters>& AAttributes, const TPreparedWrite&, bool,
                               bool, const Ref<ILogAttributes>&) {
    // The member is passed instead of Queries(), which could make a tree and send a second request
    // from this stage.
    ClientSession().SearchEdit(GetID(), AAttributes, fQueries.get());
}

void TSearch::ServerRecordDelete(const TPreparedWrite&, const Ref<ILogAttributes>&) {
    ClientSession().SearchDelete(GetID());
}

void TSearch::ServerWriteDone(TSaveStepKind AKind) {
    QZ_ASSERT(IsMainThread(), u"Searches are completed on the main thread only");
    // A delete leaves the mark alone, because it stored no tree.
    if (AKind != TSaveStepKind::Delete && fQueries) fQueries->SetModified(false);
}

// Asks the top-level queries, each of which looks at its own condition and not at its sub-queries.
// The first call may load the tree, so it can raise; the two methods below work the same way.
bool TSearch::ConditionNeedsValue() {
    TSearchQueries* queries = Queries();
    for (std::int32_t i = 0; i < queries->Count(); ++i)
        if (queries->Get(i)->GetConditionNeedsValue()) return true;
    return false;
}

bool TSearch::VisibleConditionNeedsValue() {
    TSearchQueries* queries = Queries();
    for (std::int32_t i = 0; i < queries->Count(); ++i)
        if (queries->Get(i)->GetVisibleConditionNeedsValue()) return true;
    return false;
}

bool TSearch::MustConditionNeedsValue() {
    TSearchQueries* queries = Queries();
    for (std::int32_t i = 0; i < queries->Count(); ++i)
        if (queries->Get(i)->GetMustConditionNeedsValue()) return true;
    return false;
}

// ---- TSearches ---------------------------------------------------------------------------------

TSearches::TSearches(const TSessionHandle& ASession)
    : TDataRecords(ASession, SearchClassOf(ASession), false) {}

Ref<TRecords> TSearches::CreateRecords() {
    return Ref<TRecords>(Make<TSearches>(SessionHandle()).get());
}

Ref<TRecord> TSearches::CreateRecord() {
    return Ref<TRecord>(Make<TSearch>(SessionHandle(), DataClass(), this).get());
}

void TSearches::AfterAdd(TRecord* ARecord) {
    TDataRecords::AfterAdd(ARecord);
    auto* search = dynamic_cast<TSearch*>(ARecord);
    if (!search) return;
    const std::function<TDateTime()>& clock = SearchClock();
    // The clock is read once, so all parts of the name belong to the same moment.
    const TDateTimeParts t = DecodeDateTime(clock ? clock() : Now());
    // Only the year is padded: day 7, month 3, year 2007 at 9:05:03 gives "7-3-07:9:5:3".
    const String name =
        Format(u"%d-%d-%.2d:%d:%d:%d", {t.day, t.month, t.year % 100, t.hour, t.minute, t.second});
    // Built from the label the record already has: "Invoices" becomes "Invoices (copy)".
    const String label = search->GetLabel() + u" (copy)";
    const std::int32_t nameAt = search->IndexOfField(u"NAME");
    const std::int32_t labelAt = search->IndexOfField(u"LABEL");
    if (nameAt >= 0) search->InternalSetValueByIndex(nameAt, Variant(name), true);
    if (labelAt >= 0) search->InternalSetValueByIndex(labelAt, Variant(label), true);
}

void TSearches::Assign(TRecords* ASource) {
    // A null source is let through to the base method; only a list of another type raises.
    if (ASource && !dynamic_cast<TSearches*>(ASource))
        throw Exception(ASource->ClassName() + u" cannot be assigned to TSearches");
    TDataRecords::Assign(ASource);
}

TSearch* TSearches::GetByID(const String& AID) const {
    return Find<TSearch>(u"ID", Variant(AID), false);
}

TSearch* TSearches::GetByName(const String& AName) const {
    return Find<TSearch>(u"NAME", Variant(AName), false);
}

}  // namespace qz
