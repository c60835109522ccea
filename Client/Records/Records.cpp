/*
 * Keeps an ordered list of records and, apart from it, the deleted ones, and reports changes to an
 * event dispatcher that exists only once somebody subscribes. Records enter through Add, Insert,
 * Append or a load; Delete takes them out through the record itself, while Remove and Clear only
 * drop them from the list. A record carries a link back to its list, and the ways out clear that
 * link if it still points here. fDataFetched tells whether the list counts as open, and operations
 * that copy many records hold an event lock meanwhile.
 */
#include "Client/Records/Records.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "Client/Engine/Binding/Binding.h"
#include "Client/Records/RecordStream.h"
#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/Format.h"
#include "Common/Foundation/Core/NamedTopologicalSort.h"
#include "Common/Foundation/Core/TopologicalSort.h"
#include "Common/Foundation/Core/VarUtils.h"
#include "Common/Foundation/Runtime/Cache.h"

namespace qz {

namespace {

// Balances an event lock taken by an operation, also when the operation raises.
class TEventLockGuard {
  public:
    // With ALock false the guard does nothing, so callers can hand their own flag straight
    // through.
    TEventLockGuard(TRecords& ARecords, bool ALock) : records_(ARecords), lock_(ALock) {
        if (lock_) records_.LockEvents_();
    }
    ~TEventLockGuard() {
        if (lock_) records_.UnlockEvents();
    }

  private:
    TRecords& records_;
    bool lock_;
};

bool SameTextAs(const String& a, const String& b, bool ACaseInsensitive) {
    return ACaseInsensitive ? SameText(a, b) : a == b;
}

// Field names of a multi-field find: commas, blanks and control characters separate; a name may
// be enclosed in double quotes.
std::vector<String> SplitFieldNames(const String& AText) {
    // The text ID, "Full Name" gives the two names ID and Full Name: the blank inside the quotes
    // is kept, the quotes are not. Empty pieces are dropped, so repeated separators do no harm.
    std::vector<String> names;
    String cur;
    bool quoted = false;
    for (char16_t c : AText) {
        if (c == u'"') {
            quoted = !quoted;
            continue;
        }
        if (!quoted && (c == u',' || c <= u' ')) {
            if (!cur.empty()) names.push_back(cur);
            cur.clear();
            continue;
        }
        cur += c;
    }
    if (!cur.empty()) names.push_back(cur);
    return names;
}

}  // namespace

// Bases are initialized before members, so the base sees the handle before fSession takes it by
// move.
TRecords::TRecords(TSessionHandle ASession, TClassFields* AFields)
    : Tv8Object(ASession), fSession(std::move(ASession)), fFields(AFields) {}

TRecords::~TRecords() {
    // Subscribers hear of the end while the records are still in place; with the dispatcher gone,
    // the removals below raise no list events.
    if (fEventDispatcher) {
        fEventDispatcher->DoDestroy(this);
        fEventDispatcher.reset();
    }
    fDeletingRecords = true;
    while (!fList.empty()) RemoveAt(fList.size() - 1);
    ClearDeletedLinks();
    std::vector<Ref<TRecord>> deleted;
    // Emptying the member first means the records are released from a local, when the list no
    // longer shows them.
    deleted.swap(fDeletedList);
}

void TRecords::ClearDeletedLinks() {
    // A record that has since joined another list keeps the link to that one.
    for (const Ref<TRecord>& rec : fDeletedList)
        if (rec && rec->Records() == this) rec->SetRecords(nullptr);
}

void TRecords::ClearDeleted() {
    ClearDeletedLinks();
    fDeletedList.clear();
}

void TRecords::ReleaseDeleted(const std::vector<Ref<TRecord>>& ARecords) {
    for (const Ref<TRecord>& rec : ARecords) {
        auto it = std::find(fDeletedList.begin(), fDeletedList.end(), rec);
        // Records that are not, or no longer, among the deleted ones are passed over.
        if (it == fDeletedList.end()) continue;
        // Holds the record across the erase, which could otherwise free it before its link is
        // cleared.
        Ref<TRecord> kept = std::move(*it);
        fDeletedList.erase(it);
        if (kept && kept->Records() == this) kept->SetRecords(nullptr);
    }
}

// The index must be valid; it is not checked here. The local reference keeps the record alive
// until its link is cleared, and no event is raised.
void TRecords::RemoveAt(std::size_t AIndex) {
    Ref<TRecord> rec = std::move(fList[AIndex]);
    fList.erase(fList.begin() + static_cast<std::ptrdiff_t>(AIndex));
    if (rec && rec->Records() == this) rec->SetRecords(nullptr);
}

std::unique_ptr<TRecordEventDispatcher> TRecords::EventDispatcherClass() {
    return std::make_unique<TRecordEventDispatcher>(this);
}

void TRecords::Open() {
    if (fEventDispatcher) fEventDispatcher->DoOpen(this);
    // Set only after the event has returned, so an exception from a subscriber does not mark the
    // list as open.
    fDataFetched = true;
}

void TRecords::Refresh(bool AClearCache) {
    if (AClearCache) Cache().DeleteData(CacheDir(), false);
    // Lowered before the reload, so the list does not count as open if Open raises. Unlike Close,
    // this path raises no close event.
    fDataFetched = false;
    Clear();
    Open();
}

void TRecords::Close() {
    // Closing a list that is not open does nothing and raises no event.
    if (!fDataFetched) return;
    fDataFetched = false;
    Clear();
    if (fEventDispatcher) fEventDispatcher->DoClose(this, false);
}

void TRecords::ClearCache(bool AForce) {
    Cache().DeleteData(CacheDir(), AForce);
}

void TRecords::Clear() {
    // An empty list raises no clear event. The deleted records are left alone here; ClearDeleted
    // drops those.
    if (fList.empty()) return;
    fDeletingRecords = true;
    try {
        while (!fList.empty()) RemoveAt(fList.size() - 1);
    } catch (...) {
        fDeletingRecords = false;
        throw;
    }
    fDeletingRecords = false;
    if (fEventDispatcher) fEventDispatcher->DoClear(this, false);
}

Ref<TRecord> TRecords::Add() {
    bool allow = true;
    BeforeAdd(allow);
    // BeforeAdd may veto, and the caller then gets an empty reference it must test. The dispatcher
    // is asked only afterwards, so subscribers hear nothing of a refused record.
    if (!allow) return {};
    if (fEventDispatcher) fEventDispatcher->DoBeforeInsert(this);
    fDataFetched = true;
    Ref<TRecord> rec = CreateRecord();
    // Every field of a new record counts as changed, including those no one sets later.
    for (std::int32_t i = 0; i < rec->FieldCount(); ++i) rec->SetChangedFlag(i, true);
    rec->InitDefaultValues();
    rec->SetEditLock(1);
    // Set silently, as the insert events below already announce the record.
    rec->SetStatusSilently(TRecordStatus::usNew);
    fList.push_back(rec);
    AfterAdd(rec.get());
    if (fEventDispatcher) fEventDispatcher->DoAfterInsert(this, rec.get());
    return rec;
}

Ref<TRecord> TRecords::Insert(std::int32_t AIndex, const Ref<TRecord>& ARecord, bool AMakeCopy,
                              bool ALockEvents) {
    TEventLockGuard guard(*this, ALockEvents);
    // An index outside the list is moved to the nearest end: with three records, -1 inserts at 0
    // and 10 inserts at 3.
    const std::size_t at = static_cast<std::size_t>(std::clamp<std::int32_t>(AIndex, 0, Count()));
    if (AMakeCopy) {
        // Follows the same steps as Add, except that the values come from the source record
        // instead of the defaults.
        bool allow = true;
        BeforeAdd(allow);
        if (!allow) return {};
        if (fEventDispatcher) fEventDispatcher->DoBeforeInsert(this);
        fDataFetched = true;
        Ref<TRecord> rec = CreateRecord();
        rec->Assign(ARecord.get());
        rec->SetEditLock(1);
        rec->SetStatusSilently(TRecordStatus::usNew);
        fList.insert(fList.begin() + static_cast<std::ptrdiff_t>(at), rec);
        AfterAdd(rec.get());
        if (fEventDispatcher) fEventDispatcher->DoAfterInsert(this, rec.get());
        return rec;
    }
    // Without a copy the given record itself is shared. It must not be null, keeps its status, and
    // is not put before BeforeAdd.
    if (fEventDispatcher) fEventDispatcher->DoBeforeInsert(this);
    fList.insert(fList.begin() + static_cast<std::ptrdiff_t>(at), ARecord);
    ARecord->SetRecords(this);
    if (fEventDispatcher) fEventDispatcher->DoAfterInsert(this, ARecord.get());
    return ARecord;
}

Ref<TRecord> TRecords::Append(const Ref<TRecord>& ARecord, bool AMakeCopy, bool ALockEvents,
                              bool AAttach) {
    TEventLockGuard guard(*this, ALockEvents);
    if (AMakeCopy) {
        // The copy is made by Add, so its insert events come before the values are assigned; a
        // veto gives an empty result.
        Ref<TRecord> rec = Add();
        if (rec) rec->Assign(ARecord.get());
        return rec;
    }
    if (fEventDispatcher) fEventDispatcher->DoBeforeInsert(this);
    fList.push_back(ARecord);
    // Without attaching, the record keeps the link it had, so a list can show records that belong
    // to another.
    if (AAttach) ARecord->SetRecords(this);
    if (fEventDispatcher) fEventDispatcher->DoAfterInsert(this, ARecord.get());
    return ARecord;
}

void TRecords::Append(TRecords* ASource, bool AMakeCopy, bool ALockEvents) {
    if (!ASource || ASource == this) return;
    // Works on a snapshot, so the loop is not disturbed if the source list changes while records
    // are appended.
    const std::vector<Ref<TRecord>> records = ASource->fList;
    for (const Ref<TRecord>& rec : records) Append(rec, AMakeCopy, true, true);
}

void TRecords::Delete(std::int32_t AIndex) {
    if (AIndex < 0 || AIndex >= Count()) return;
    // Keeps the record alive, since its own Delete may take it out of this list.
    Ref<TRecord> rec = fList[static_cast<std::size_t>(AIndex)];
    TRecords* previous = rec->Records();
    // An unattached record may point to another list; for the length of the delete it must act on
    // this one.
    rec->SetRecords(this);
    rec->Delete();
    // A record still active keeps the link it had; one that left this list keeps a link only
    // while it is kept among the deleted records (AddDeleted set it), which the list clears.
    if (IndexOf(rec.get()) >= 0) rec->SetRecords(previous);
}

void TRecords::DeleteAll() {
    // Runs from the end, so a record leaving the list does not shift those still to be visited.
    for (std::int32_t i = Count() - 1; i >= 0; --i) Delete(i);
}

void TRecords::Load(IData* AData) {
    // No data still marks the list as fetched and leaves the records it holds.
    if (!AData) {
        fDataFetched = true;
        return;
    }
    const TStringArray columns = AData->GetFields();
    auto columnOf = [&](const String& name) -> std::int32_t {
        for (std::size_t c = 0; c < columns.size(); ++c)
            if (SameText(columns[c], name)) return static_cast<std::int32_t>(c);
        return -1;
    };
    const std::int32_t fieldCount = fFields ? fFields->Count() : 0;
    // Built once for all rows. With the fields ID and Name and the columns NAME and ID it holds 1
    // and 0; a field without a column gets -1 and is not set.
    std::vector<std::int32_t> map(static_cast<std::size_t>(fieldCount));
    for (std::int32_t i = 0; i < fieldCount; ++i)
        map[static_cast<std::size_t>(i)] = columnOf(fFields->Get(i)->GetName());
    // Column names compare ignoring case, the ACL column's too; the first one counts, as in a
    // single record's load.
    const std::int32_t acl = columnOf(u"ACL");
    const String source = AData->GetSource();
    const std::int32_t rows = AData->GetRecordsCount();
    // Rows are added behind the records already held; nothing is cleared here.
    if (rows > 0) fList.reserve(fList.size() + static_cast<std::size_t>(rows));
    for (std::int32_t row = 0; row < rows; ++row) {
        bool accept = true;
        OnLoadingRecord(source, row, accept);
        if (!accept) continue;
        Ref<TRecord> rec = CreateRecord();
        for (std::int32_t i = 0; i < fieldCount && i < rec->FieldCount(); ++i) {
            const std::int32_t c = map[static_cast<std::size_t>(i)];
            if (c >= 0) rec->InternalSetValueByIndex(i, AData->GetValue(row, c), false);
        }
        if (acl >= 0) rec->SetAcl(TVarUtils::VariantToAnsiString(AData->GetValue(row, acl)));
        // Comes after the values, so that filling the record does not leave it marked as changed.
        rec->SetStatusSilently(TRecordStatus::usUnmodified);
        TRecord* loaded = rec.get();  // held by the list from here on
        fList.push_back(std::move(rec));
        loaded->CalcFieldsSafe();
        OnLoadedRecord(source, row, loaded);
    }
    fDataFetched = true;
}

void TRecords::Assign(TRecords* ASource) {
    if (!ASource || ASource == this) return;
    fSession = ASource->fSession;
    // Stands outside the event lock below, so a non-empty list still announces its clearing.
    Clear();
    fDataFetched = ASource->fDataFetched;
    {
        TEventLockGuard guard(*this, true);
        // Has to be lowered on both ways out, as it would otherwise outlast a copy that raised.
        fAssignCopyingData = true;
        try {
            for (const Ref<TRecord>& src : ASource->fList) {
                Ref<TRecord> rec = CreateRecord();
                rec->Assign(src.get());
                fList.push_back(rec);
            }
            for (const Ref<TRecord>& src : ASource->fDeletedList) {
                Ref<TRecord> rec = CreateRecord();
                rec->Assign(src.get());
                fDeletedList.push_back(rec);
            }
        } catch (...) {
            fAssignCopyingData = false;
            throw;
        }
        fAssignCopyingData = false;
    }
    // Subscribers get one open event after the lock is gone, in place of one for each copied
    // record.
    if (fDataFetched && fEventDispatcher) fEventDispatcher->DoOpen(this);
}

void TRecords::Copy(TRecords* ASource) {
    if (!ASource || ASource == this) return;
    TEventLockGuard guard(*this, true);
    fAssignCopyingData = true;
    try {
        for (const Ref<TRecord>& src : ASource->fList) {
            // Merges by identifier: a record known here is edited and overwritten, an unknown one
            // is added, and records the source does not have stay as they are.
            Ref<TRecord> rec(GetByID(src->GetID()));
            if (rec)
                rec->Edit();
            else
                rec = Add();
            // Empty when Add was vetoed; that source record is then skipped and the copy goes on.
            if (rec) rec->Copy(src.get());
        }
    } catch (...) {
        fAssignCopyingData = false;
        throw;
    }
    fAssignCopyingData = false;
}

std::int32_t TRecords::IndexOf(TRecord* ARecord) const {
    // Compares the objects themselves, not their identifiers, so a copy of a listed record is not
    // found.
    for (std::size_t i = 0; i < fList.size(); ++i)
        if (fList[i].get() == ARecord) return static_cast<std::int32_t>(i);
    return -1;
}

void TRecords::Remove(TRecord* ARecord) {
    if (!ARecord) return;
    // The list may hold the last reference; this one keeps the caller's pointer usable until the
    // removal is done.
    Ref<TRecord> hold(ARecord);
    const std::int32_t i = IndexOf(ARecord);
    if (i >= 0) RemoveAt(static_cast<std::size_t>(i));
}

void TRecords::Remove(std::int32_t AIndex) {
    if (AIndex < 0 || AIndex >= Count()) return;
    if (!fList[static_cast<std::size_t>(AIndex)]) return;
    Remove(fList[static_cast<std::size_t>(AIndex)].get());
}

void TRecords::AddDeleted(TRecord* ARecord) {
    if (!ARecord) return;
    // A counted reference of its own keeps the record alive after it has left the active list.
    fDeletedList.emplace_back(ARecord);
    ARecord->SetRecords(this);
}

void TRecords::Reverse() {
    if (fEventDispatcher) fEventDispatcher->DoBeforeSort(this);
    std::reverse(fList.begin(), fList.end());
    if (fEventDispatcher) fEventDispatcher->DoAfterSort(this);
}

void TRecords::Sort(const std::function<int(TRecord*, TRecord*)>& AComparison, bool AFireEvent) {
    if (AFireEvent && fEventDispatcher) fEventDispatcher->DoBeforeSort(this);
    try {
        // Sorts a copy that is swapped in at the end, so a comparison that raises leaves the old
        // order untouched. Records that compare equal keep their relative order.
        std::vector<Ref<TRecord>> sorted = fList;
        // A merge sort never reads outside the list, even for a comparison that contradicts itself.
        std::stable_sort(sorted.begin(), sorted.end(),
                         [&](const Ref<TRecord>& a, const Ref<TRecord>& b) {
                             return AComparison(a.get(), b.get()) < 0;
                         });
        fList.swap(sorted);
    } catch (...) {
        if (AFireEvent && fEventDispatcher) fEventDispatcher->DoAfterSort(this);
        throw;
    }
    if (AFireEvent && fEventDispatcher) fEventDispatcher->DoAfterSort(this);
}

namespace {

// Raises the after-sort event when the sort leaves, also by an exception.
class TAfterSortGuard {
  public:
    explicit TAfterSortGuard(TRecords& ARecords) : records_(ARecords) {}
    // Destructors are noexcept by default, and an exception from a subscriber would end the
    // program; this lets it reach the caller of the sort.
    ~TAfterSortGuard() noexcept(false) {
        if (TRecordEventDispatcher* d = records_.EventDispatcher()) {
            // While another exception is unwinding, a second one leaving a destructor would
            // terminate the program, so it is swallowed and the first one goes on.
            if (std::uncaught_exceptions() > 0) {
                try {
                    d->DoAfterSort(&records_);
                } catch (...) {
                }
            } else {
                d->DoAfterSort(&records_);
            }
        }
    }

  private:
    TRecords& records_;
};

}  // namespace

// Makes sure the result holds exactly the records of the list, whatever the sorter returns. For
// the list A, B, C and the order C, X, C, A, the stranger X and the second C are dropped and the
// result is C, A, B. Each record is searched for linearly, so the cost grows with the square of
// the count.
void TRecords::ReplaceOrder(const std::vector<TRecord*>& AOrder) {
    std::vector<Ref<TRecord>> sorted;
    sorted.reserve(fList.size());
    for (TRecord* r : AOrder)
        if (IndexOf(r) >= 0 && std::find(sorted.begin(), sorted.end(), r) == sorted.end())
            sorted.emplace_back(r);
    // A record the sorter did not hand back (two records of one name share a node) stays in
    // the list after the sorted ones rather than being dropped.
    for (const Ref<TRecord>& r : fList)
        if (std::find(sorted.begin(), sorted.end(), r) == sorted.end()) sorted.push_back(r);
    fList.swap(sorted);
}

void TRecords::TopologicalSort(
    const std::function<std::vector<TRecord*>(TRecord*)>& AGetDependencies) {
    if (fEventDispatcher) fEventDispatcher->DoBeforeSort(this);
    TAfterSortGuard after(*this);
    // Nodes are told apart by the record object, so equal names or identifiers do not merge them.
    TTopologicalSort<TRecord*> sorter([](TRecord* const& a, TRecord* const& b) { return a == b; });
    sorter.ReserveNodes(Count());
    // The nodes go in first, in list order, before any dependency refers to them.
    for (const Ref<TRecord>& r : fList) sorter.AddNode(r.get());
    for (const Ref<TRecord>& r : fList)
        for (TRecord* dep : AGetDependencies(r.get()))
            if (dep) sorter.AddDependency(r.get(), dep);
    // A dependency from outside the list may turn up in the order; ReplaceOrder leaves it out.
    std::vector<TRecord*> order;
    sorter.Sort(order);
    ReplaceOrder(order);
}

void TRecords::NamedTopologicalSort(
    const std::function<String(TRecord*)>& AGetName,
    const std::function<std::vector<String>(TRecord*)>& AGetDependencies) {
    // Nothing can be reordered here, and unlike TopologicalSort this returns without raising the
    // sort events.
    if (Count() <= 1) return;
    TNamedTopologicalSort<TRecord*> sorter;
    if (fEventDispatcher) fEventDispatcher->DoBeforeSort(this);
    TAfterSortGuard after(*this);
    sorter.ReserveNodes(Count());
    // The name is the key of the node, and dependencies are given by name as well, so AGetName
    // must answer the same in both loops.
    for (const Ref<TRecord>& r : fList) sorter.AddNode(AGetName(r.get()), r.get());
    for (const Ref<TRecord>& r : fList) {
        const String name = AGetName(r.get());
        for (const String& dep : AGetDependencies(r.get()))
            if (!dep.empty()) sorter.AddDependency(name, dep);
    }
    std::vector<TRecord*> order;
    sorter.Sort(order);
    ReplaceOrder(order);
}

bool TRecords::_CompareValue(const Variant& A, const Variant& B, bool ACaseInsensitive) {
    const TVarType a = A.VarType(), b = B.VarType();
    // The common bits equal a string type only if both values carry all of its bits, which picks
    // the text comparison for two strings.
    const TVarType k = a & b;
    if (k == varOleStr || k == varUString) return SameTextAs(V2Str(A), V2Str(B), ACaseInsensitive);
    if (k == varString)
        return SameTextAs(AnsiToString(A.AsAnsi()), AnsiToString(B.AsAnsi()), ACaseInsensitive);
    if (a == b) return A == B;
    constexpr TVarType kStringBits = varOleStr | varString | varUString;
    // With a string on just one side both are compared as text, so the number 5 matches the text
    // "5".
    if ((a & kStringBits) != 0 || (b & kStringBits) != 0)
        return SameTextAs(V2Str(A), V2Str(B), ACaseInsensitive);
    return A == B;
}

TRecord* TRecords::InternalFind(const std::vector<Ref<TRecord>>& AList, const String& AFieldNames,
                                const Variant& AValues, bool ACaseInsensitive) const {
    // Returns before the names are checked, so an unknown field raises only when there are records
    // to search.
    if (AList.empty()) return nullptr;
    if (AFieldNames.empty()) throw Exception(u"Fields value cannot be empty in Locate");
    if (AValues.IsArray()) {
        std::vector<std::int32_t> indices;
        for (const String& name : SplitFieldNames(AFieldNames)) {
            const std::int32_t i = fFields ? fFields->IndexOfName(name) : -1;
            if (i < 0) throw Exception(Format(u"Field %s Does not exits.", {name}));
            indices.push_back(i);
        }
        const std::int32_t low = AValues.ArrayLowBound();
        const std::int32_t high = AValues.ArrayHighBound();
        for (const Ref<TRecord>& rec : AList) {
            bool match = true;
            for (std::size_t n = 0; n < indices.size() && match; ++n) {
                // Values are counted from the array's own lower bound: with bounds 1 to 2, the
                // first name takes element 1 and the second element 2.
                const std::int32_t e = low + static_cast<std::int32_t>(n);
                // A name without a value of its own cannot match.
                match = e <= high && indices[n] < rec->FieldCount() &&
                        _CompareValue(rec->GetValueByIndex(indices[n]), AValues.GetElement(e),
                                      ACaseInsensitive);
            }
            if (match) return rec.get();
        }
        return nullptr;
    }
    // With a single value the whole text is taken as one field name and is not split.
    const std::int32_t i = fFields ? fFields->IndexOfName(AFieldNames) : -1;
    if (i < 0) throw Exception(Format(u"Field %s Does not exist.", {AFieldNames}));
    for (const Ref<TRecord>& rec : AList)
        if (i < rec->FieldCount() &&
            _CompareValue(rec->GetValueByIndex(i), AValues, ACaseInsensitive))
            return rec.get();
    return nullptr;
}

void TRecords::SaveToStream(TStream& AStream, TDataSerializationFormat AFormat, bool AMeta,
                            TClassFieldAttributes AFilter) {
    SaveRecordsToStream(*this, AStream, AFormat, AMeta, AFilter);
}

void TRecords::LoadFromStream(TStream& AStream, TDataSerializationFormat AFormat) {
    LoadRecordsFromStream(*this, AStream, AFormat);
}

TRecords* TRecords::FromVariant(const Variant& AValue) {
    // Gives null when the variant holds no record list. The pointer is not counted, so it must not
    // outlive the reference it came from.
    return dynamic_cast<TRecords*>(AValue.InterfaceObject());
}

void TRecords::JSMakeStrong(bool ARecursive) {
    Tv8ObjectHelper::MakeStrong(this);
    if (ARecursive)
        for (const Ref<TRecord>& r : fList) r->JSMakeStrong();
}

void TRecords::JSMakeWeak(bool ARecursive) {
    // Reverses the order of JSMakeStrong: the records are made weak while the list itself is still
    // strong.
    if (ARecursive)
        for (const Ref<TRecord>& r : fList) r->JSMakeWeak();
    Tv8ObjectHelper::MakeWeak(this);
}

void TRecords::Subscribe(const Ref<IBaseInterface>& ASubscriber, bool AHighPriority) {
    // Created at the first subscription; until then the null tests in this class skip the list
    // events.
    if (!fEventDispatcher) fEventDispatcher = EventDispatcherClass();
    fEventDispatcher->Subscribe(ASubscriber, AHighPriority);
}

void TRecords::Unsubscribe(const Ref<IBaseInterface>& ASubscriber) {
    if (fEventDispatcher) fEventDispatcher->Unsubscribe(ASubscriber);
}

}  // namespace qz
