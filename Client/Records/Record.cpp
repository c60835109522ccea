/*
 * Holds the values of one record by field position and carries it through editing, saving,
 * cancelling and deleting. Beside each value stand a changed flag and an old value, written at the
 * first tracked change and used by Cancel to go back. Each of these steps calls a hook for derived
 * classes and raises events for subscribers; the hooks before a save or a delete can refuse it.
 * The status, the edit count and the changed flags belong together, and Save and Cancel bring them
 * back in line. Access by name raises an error for an unknown field, while access by index asserts
 * the range.
 */
#include "Client/Records/Record.h"

#include <utility>

#include "Client/Engine/Binding/Binding.h"
#include "Client/Records/RecordStream.h"
#include "Client/Records/Records.h"
#include "Common/Foundation/Core/BaseError.h"
#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/Format.h"
#include "Common/Foundation/Core/PathGuard.h"
#include "Common/Foundation/Core/VarConvert.h"
#include "Common/Foundation/Core/VarUtils.h"
#include "Common/Foundation/Crypto/Hash.h"
#include "Common/Foundation/Runtime/Cache.h"
#include "Common/Model/Data.h"

namespace qz {

TRecord::TRecord(TSessionHandle ASession, TClassFields* AFields, TRecords* ARecords)
    : Tv8Object(ASession), fSession(std::move(ASession)), fRecords(ARecords), fFields(AFields) {
    // Both switches are taken over from the list at creation; a record without a list keeps its
    // own defaults.
    if (ARecords) {
        fReadOnly = ARecords->ReadOnly();
        fAutoEdit = ARecords->AutoEdit();
    }
    // Values and flags run in parallel, one slot for each field; without a field list the record
    // has none.
    const std::size_t n = AFields ? static_cast<std::size_t>(AFields->Count()) : 0;
    fValues.resize(n);
    fValueChanged.assign(n, false);
}

// Tells the record's own subscribers, not those of the list. Derived parts are already destroyed
// here, so a subscriber can use no more than the TRecord part.
TRecord::~TRecord() {
    if (fEventDispatcher) {
        fEventDispatcher->DoDestroy(this);
        fEventDispatcher.reset();
    }
}

// Empties the values and drops what Cancel could restore, but leaves the status and the edit count
// alone and raises no event.
void TRecord::Clear() {
    std::vector<Variant>& old = OldValues();
    for (std::size_t i = 0; i < fValues.size(); ++i) {
        fValues[i] = Variant::Null();
        old[i] = Variant::Null();
        fValueChanged[i] = false;
    }
}

void TRecord::BeforeDataChange(std::int32_t AIndex, const String& AFieldName) {
    Raise([&](TRecordEventDispatcher& d) { d.DoBeforeChange(this, AIndex, AFieldName); });
}

void TRecord::AfterDataChange(std::int32_t AIndex, const String& AFieldName) {
    Raise([&](TRecordEventDispatcher& d) { d.DoAfterChange(this, AIndex, AFieldName); });
}

std::unique_ptr<TRecordEventDispatcher> TRecord::EventDispatcherClass() {
    return std::make_unique<TRecordEventDispatcher>(this);
}

TRecordEventDispatcher* TRecord::ListDispatcher(TRecords* ARecords) {
    return ARecords ? ARecords->EventDispatcher() : nullptr;
}

// While this is true, Assign and Copy leave out their change event for the single record.
bool TRecord::ListAssignCopying() const {
    return fRecords && fRecords->AssignCopyingData();
}

// Copies by position, so both records should have the same field layout. With 5 fields here and 3
// in the source, the first 3 are copied and the last 2 keep their values. Session, status, changed
// flags and old values come along; the edit count and the ACL do not.
void TRecord::Assign(TRecord* ASource) {
    if (!ASource) return;
    fSession = ASource->fSession;
    fStatus = ASource->fStatus;
    const std::size_t n = std::min(fValues.size(), ASource->fValues.size());
    for (std::size_t i = 0; i < n; ++i) {
        fValues[i] = ASource->fValues[i];
        fValueChanged[i] = ASource->fValueChanged[i];
        OldValues()[i] = ASource->OldValueAt(i);
    }
    // Index -1 with an empty name stands for the record as a whole instead of one field.
    if (!ListAssignCopying()) AfterDataChange(-1, String());
}

// Matches fields by name, so the two classes may differ; fields the source lacks keep their
// values. Unlike SetValueByIndex it neither looks at fReadOnly nor starts an edit by itself.
void TRecord::Copy(TRecord* ASource) {
    if (!ASource) return;
    for (std::int32_t i = 0; i < FieldCount(); ++i) {
        const std::int32_t j = ASource->IndexOfField(NameOfField(i));
        if (j < 0 || j >= ASource->FieldCount()) continue;
        const Variant& src = ASource->fValues[static_cast<std::size_t>(j)];
        const std::size_t k = static_cast<std::size_t>(i);
        const bool differs = TVarUtils::IsNotSame(fValues[k], src);
        fValueChanged[k] = differs;
        if (!differs) continue;
        OldValues()[k] = fValues[k];
        fValues[k] = src;
        // Only an unmodified record in editing moves to modified; a new one stays new.
        if (fStatus == TRecordStatus::usUnmodified && IsEditing())
            SetStatus(TRecordStatus::usModified);
    }
    if (!ListAssignCopying()) AfterDataChange(-1, String());
}

void TRecord::Load(IData* AData, std::int32_t ARecordIndex) {
    if (!AData) throw Exception(u"TRecord.Load called with invalid IData");
    if (ARecordIndex < 0 || ARecordIndex >= AData->GetRecordsCount())
        throw Exception(u"TRecord.Load called with invalid IData record index");
    // Read by field name, so the column order of the data does not matter. The values are written
    // directly, without change events.
    for (std::int32_t i = 0; i < FieldCount(); ++i)
        fValues[static_cast<std::size_t>(i)] = AData->GetValueByName(ARecordIndex, NameOfField(i));
    // Cleared first so that data without an ACL column does not leave the ACL of an earlier load
    // behind.
    fAcl.clear();
    const TStringArray fields = AData->GetFields();
    for (std::size_t c = 0; c < fields.size(); ++c) {
        // Field names compare ignoring case; the first column named ACL counts.
        if (SameText(fields[c], u"ACL")) {
            fAcl = TVarUtils::VariantToAnsiString(
                AData->GetValue(ARecordIndex, static_cast<std::int32_t>(c)));
            break;
        }
    }
    // Set directly, so loading raises no status event. The calculated fields come last because
    // they may depend on the values just read.
    fStatus = TRecordStatus::usUnmodified;
    CalcFieldsSafe();
}

void TRecord::SaveToStream(TStream& AStream, TDataSerializationFormat AFormat, bool AMeta,
                           TClassFieldAttributes AFilter) {
    SaveRecordToStream(*this, AStream, AFormat, AMeta, AFilter);
}

void TRecord::LoadFromStream(TStream& AStream, TDataSerializationFormat AFormat) {
    LoadRecordFromStream(*this, AStream, AFormat);
}

void TRecord::Edit() {
    BeforeEdit();
    Raise([&](TRecordEventDispatcher& d) { d.DoBeforeEdit(this); });
    // A count, not a flag: after two Edit calls it takes two calls of Save or Cancel to bring it
    // back to 0.
    ++fEditLock;
    AfterEdit();
    Raise([&](TRecordEventDispatcher& d) { d.DoAfterEdit(this); });
}

// Collects every missing field before raising one error, so two empty required fields give one
// message of two lines. Fields of another level than 0, calculated fields and those ValueRequired
// excuses are passed over.
void TRecord::CheckMustFields() {
    if (!fFields) return;
    String lines;
    for (std::int32_t i = 0; i < FieldCount() && i < fFields->Count(); ++i) {
        const TClassField* f = fFields->Get(i);
        if (!f || f->GetLevel() != 0 || f->IsCalculated() || !f->GetMust()) continue;
        if (!ValueRequired(i)) continue;
        if (!VarIsNullOrClearOrEmpty(fValues[static_cast<std::size_t>(i)])) continue;
        lines += Format(u"Field %s is missing a value\r\n", {f->GetName()});
    }
    if (!lines.empty())
        throw EClientError(ClassName(), u"CheckMustFields", -1, TErrorSeverity::esError, lines);
}

// Runs the checks, hooks and events of a save and then makes the current values the new starting
// point. A read-only record is left without any check or event.
void TRecord::Save() {
    if (fReadOnly) return;
    CheckMustFields();
    // Kept for AfterSave, which runs when the status is already unmodified and could not otherwise
    // tell a new record from a changed one.
    const TRecordStatus previous = fStatus;
    const bool wasChanged = IsChanged();
    // An unchanged record is marked modified while BeforeSave runs; a new one stays new. If the
    // hook refuses, the mark is taken back, and the edit count, values and flags stay as they
    // were.
    if (!wasChanged) SetModified(true);
    bool allow = true;
    BeforeSave(allow);
    if (!allow) {
        if (!wasChanged) SetModified(false);
        return;
    }
    Raise([&](TRecordEventDispatcher& d) { d.DoOnBeforeSave(this); });
    // Save may be called without a preceding Edit, so the count must not fall below 0.
    if (fEditLock > 0) --fEditLock;
    std::vector<Variant>& old = OldValues();
    // With the old values gone, a later Cancel goes back to this save and no further.
    for (std::size_t i = 0; i < fValues.size(); ++i) {
        old[i] = Variant::Null();
        fValueChanged[i] = false;
    }
    SetModified(false);
    AfterSave(previous);
    Raise([&](TRecordEventDispatcher& d) { d.DoOnAfterSave(this); });
}

void TRecord::Cancel() {
    // With nothing to take back, only one level of editing ends, without hooks or events.
    if (fStatus != TRecordStatus::usNew && fStatus != TRecordStatus::usModified) {
        if (fEditLock > 0) --fEditLock;
        return;
    }
    // Removing a new record from its list below may release the last reference; this one keeps the
    // record alive until the function returns.
    Ref<TRecord> self(this);
    BeforeCancel();
    Raise([&](TRecordEventDispatcher& d) { d.DoBeforeCancel(this); });
    if (fEditLock > 0) --fEditLock;
    std::vector<Variant>& old = OldValues();
    for (std::size_t i = 0; i < fValues.size(); ++i) {
        // Only tracked changes are undone. A value written without tracking has no flag set and
        // therefore stays.
        if (!fValueChanged[i]) continue;
        fValues[i] = old[i];
        old[i] = Variant::Null();
        fValueChanged[i] = false;
    }
    const bool wasNew = fStatus == TRecordStatus::usNew;
    fStatus = wasNew ? TRecordStatus::usNewDeleted : TRecordStatus::usUnmodified;
    AfterCancel();
    Raise([&](TRecordEventDispatcher& d) { d.DoAfterCancel(this); });
    if (wasNew && fRecords) {
        // The list is held in a local so that its subscribers hear of the removal whatever Remove
        // does to fRecords. The record's own dispatcher and the list's are called one by one for
        // the same reason.
        TRecords* list = fRecords;
        if (fEventDispatcher) fEventDispatcher->DoBeforeDelete(this);
        if (TRecordEventDispatcher* d = ListDispatcher(list)) d->DoBeforeDelete(this);
        list->Remove(this);
        if (fEventDispatcher) fEventDispatcher->DoAfterDelete(this);
        if (TRecordEventDispatcher* d = ListDispatcher(list)) d->DoAfterDelete(this);
    }
}

void TRecord::Delete() {
    if (IsDeleted()) return;
    // Keeps the record alive when the list gives up its reference.
    Ref<TRecord> self(this);
    bool allow = true;
    BeforeDelete(allow);
    if (!allow) return;
    Raise([&](TRecordEventDispatcher& d) { d.DoBeforeDelete(this); });
    // Read before the status changes below. A new record whose AddOnItsWay() is true does not
    // count as new, so it can still be kept among the deleted ones.
    const bool wasNew = IsNew() && !AddOnItsWay();
    TRecords* list = fRecords;
    if (list) list->Remove(this);
    fStatus = TRecordStatus::usDeleted;
    bool keep = false;
    AfterDeleteFrom(keep, list);
    if (fEventDispatcher) fEventDispatcher->DoAfterDelete(this);
    if (TRecordEventDispatcher* d = ListDispatcher(list)) d->DoAfterDelete(this);
    // The record goes among the list's deleted ones only if AfterDeleteFrom asked for it through
    // keep; a record that was still new is dropped.
    if (keep && list && !wasNew) list->AddDeleted(this);
}

String TRecord::CacheDir() {
    if (!fRecords) return String();
    // The key comes from the server: "ID" + key must be one folder below the list's, or the
    // record has no folder (and clearing its cache deletes nothing).
    const String folder = JoinUnderRoot(fRecords->CacheDir(), {u"ID" + V2Str(GetID())});
    // An empty folder must stay empty: with the slash added it would become "/", and ClearCache
    // would pass that to DeleteData.
    return folder.empty() ? String() : folder + u"/";
}

void TRecord::ClearCache(bool AForce) {
    Cache().DeleteData(CacheDir(), AForce);
}

std::int32_t TRecord::GetRecordIndex() const {
    return fRecords ? fRecords->IndexOf(const_cast<TRecord*>(this)) : -1;
}

Variant TRecord::GetID() const {
    return GetValueByName(KeyField());
}

void TRecord::SetID(const Variant& AValue) {
    SetValueByName(KeyField(), AValue);
}

std::int32_t TRecord::IndexOfField(const String& AName) const {
    return fFields ? fFields->IndexOfName(AName) : -1;
}

String TRecord::NameOfField(std::int32_t AIndex) const {
    if (!fFields || AIndex < 0 || AIndex >= fFields->Count()) return String();
    return fFields->Get(AIndex)->GetName();
}

// AMethod is the name of the calling accessor, so the error names the method that was used and not
// this helper.
std::int32_t TRecord::IndexOfExisting(const String& AName, const char16_t* AMethod) const {
    const std::int32_t i = IndexOfField(AName);
    if (!InRange(i))
        throw EClientError(ClassName(), AMethod, -1, TErrorSeverity::esError,
                           u"Field %s Does not exist in records.", {AName});
    return i;
}

Variant TRecord::GetValueByIndex(std::int32_t AIndex) const {
    QZ_ASSERT(InRange(AIndex), u"Field index out of range");
    return fValues[static_cast<std::size_t>(AIndex)];
}

Variant TRecord::GetValueByName(const String& AName) const {
    return fValues[static_cast<std::size_t>(IndexOfExisting(AName, u"GetValueByName"))];
}

Variant TRecord::GetOldValueByIndex(std::int32_t AIndex) const {
    QZ_ASSERT(InRange(AIndex), u"Field index out of range");
    return OldValueAt(static_cast<std::size_t>(AIndex));
}

Variant TRecord::GetOldValueByName(const String& AName) const {
    return OldValueAt(static_cast<std::size_t>(IndexOfExisting(AName, u"GetOldValueByName")));
}

bool TRecord::GetValueIsChangedByIndex(std::int32_t AIndex) const {
    // An index out of range counts as unchanged here, whereas the value accessors assert it.
    return InRange(AIndex) && fValueChanged[static_cast<std::size_t>(AIndex)];
}

bool TRecord::GetValueIsChangedByName(const String& AName) const {
    return fValueChanged[static_cast<std::size_t>(
        IndexOfExisting(AName, u"GetValueIsChangedByName"))];
}

bool TRecord::IsValueEmpty(std::int32_t AIndex) const {
    QZ_ASSERT(InRange(AIndex), u"Field index out of range");
    return VarIsNullOrClearOrEmpty(fValues[static_cast<std::size_t>(AIndex)]);
}

bool TRecord::IsValueEmpty(const String& AName) const {
    return IsValueEmpty(IndexOfExisting(AName, u"IsValueEmpty"));
}

std::string TRecord::GetValueHash(std::int32_t AIndex) const {
    return GetHashBytes(GetValueByIndex(AIndex));
}

bool TRecord::SetValueByIndex(std::int32_t AIndex, const Variant& AValue) {
    // The usual way to write a value: tracked, recalculated, and with the events before and after.
    return SetValueByIndex(AIndex, AValue, true, true, true, true);
}

bool TRecord::SetValueByName(const String& AName, const Variant& AValue) {
    return SetValueByIndex(IndexOfExisting(AName, u"SetValueByName"), AValue);
}

// Answers true only if the value was written; false means a read-only record or an equal value,
// and then no edit is started and no event raised. Without ATrack no old value is kept, so Cancel
// cannot bring the former value back.
bool TRecord::SetValueByIndex(std::int32_t AIndex, const Variant& AValue, bool ATrack,
                              bool ARecalculate, bool ABeforeEvent, bool AAfterEvent) {
    if (fReadOnly) return false;
    QZ_ASSERT(InRange(AIndex), u"Field index out of range");
    const std::size_t i = static_cast<std::size_t>(AIndex);
    if (TVarUtils::IsSame(fValues[i], AValue)) return false;
    const String name = NameOfField(AIndex);
    // Runs while the former value is still in place, and before an automatic edit begins.
    if (ABeforeEvent) BeforeDataChange(AIndex, name);
    // Must come before the tracking below, which works only in editing; otherwise the first change
    // would go unrecorded.
    if (fAutoEdit && !IsEditing()) Edit();
    // Only the first change saves the old value. A field going from 10 to 20 and then to 30 keeps
    // 10, and Cancel restores 10, not 20.
    if (ATrack && IsEditing() && !fValueChanged[i]) {
        OldValues()[i] = fValues[i];
        fValueChanged[i] = true;
    }
    fValues[i] = AValue;
    if (ATrack && fStatus == TRecordStatus::usUnmodified && IsEditing())
        SetStatus(TRecordStatus::usModified);
    // Recalculated before the event, so subscribers see calculated fields that fit the new value.
    if (ARecalculate) CalcFieldsSafe();
    if (AAfterEvent) AfterDataChange(AIndex, name);
    return true;
}

// Writes past the read-only switch, tracking, status and recalculation. With AEvent the
// subscribers are told, but the AfterDataChange hook is not called.
void TRecord::InternalSetValueByIndex(std::int32_t AIndex, Variant AValue, bool AEvent) {
    QZ_ASSERT(InRange(AIndex), u"Field index out of range");
    fValues[static_cast<std::size_t>(AIndex)] = std::move(AValue);
    if (AEvent) {
        const String name = NameOfField(AIndex);
        Raise([&](TRecordEventDispatcher& d) { d.DoAfterChange(this, AIndex, name); });
    }
}

// Changes the status without the event SetStatus raises. True leaves a new record new, while false
// makes even a new one unmodified.
void TRecord::SetModified(bool AValue) {
    if (!AValue)
        fStatus = TRecordStatus::usUnmodified;
    else if (fStatus != TRecordStatus::usNew)
        fStatus = TRecordStatus::usModified;
}

void TRecord::SetStatus(TRecordStatus AValue) {
    if (fStatus == AValue) return;
    const TRecordStatus previous = fStatus;
    // Set before the event, so a subscriber that asks the record finds the new status.
    fStatus = AValue;
    Raise([&](TRecordEventDispatcher& d) { d.DoUpdateStatusChanged(this, previous, AValue); });
}

// Counts, so calls may nest; each true needs its false. Until then CalcFieldsSafe calculates
// nothing.
void TRecord::SetCalculatingFields(bool AValue) {
    if (AValue)
        ++fCalculatingFields;
    else
        --fCalculatingFields;
}

void TRecord::EnsureValueType(Variant& AValue, TFieldDataType ADataType, bool APreferString) {
    TData::EnsureValueType(AValue, ADataType, APreferString);
}

Ref<TRecord> TRecord::Detach() {
    // Taken before the removal: if the list held the last reference, the record would be gone
    // before fRecords is reset and the caller gets it.
    Ref<TRecord> self(this);
    if (fRecords) {
        fRecords->Remove(this);
        fRecords = nullptr;
    }
    return self;
}

// The lock belongs to the list, so locking through one record locks the list it is in. Without a
// list the answer is false and the locking calls do nothing.
bool TRecord::GetLockEvents() const {
    return fRecords && fRecords->GetLockEvents();
}

void TRecord::SetLockEvents(bool AValue) {
    if (fRecords) fRecords->SetLockEvents(AValue);
}

void TRecord::LockEvents_() {
    if (fRecords) fRecords->LockEvents_();
}

void TRecord::UnlockEvents() {
    if (fRecords) fRecords->UnlockEvents();
}

void TRecord::Subscribe(const Ref<IBaseInterface>& ASubscriber, bool AHighPriority) {
    // Made at the first subscription, so a record nobody subscribes to carries no dispatcher of
    // its own.
    if (!fEventDispatcher) fEventDispatcher = EventDispatcherClass();
    fEventDispatcher->Subscribe(ASubscriber, AHighPriority);
}

void TRecord::Unsubscribe(const Ref<IBaseInterface>& ASubscriber) {
    if (fEventDispatcher) fEventDispatcher->Unsubscribe(ASubscriber);
}

TRecord* TRecord::FromVariant(const Variant& AValue) {
    // Gives null when the variant's object is not a record.
    return dynamic_cast<TRecord*>(AValue.InterfaceObject());
}

Variant TRecord::GetJSValueByName(const String& AName) {
    if (!js_instance()) return Variant();
    return Tv8ObjectHelper::Get<Variant>(this, AName);
}

void TRecord::SetJSValueByName(const String& AName, const Variant& AValue) {
    if (!js_instance()) return;
    Tv8ObjectHelper::Set<Variant>(this, AName, AValue);
}

void TRecord::JSMakeStrong() {
    Tv8ObjectHelper::MakeStrong(this);
}

void TRecord::JSMakeWeak() {
    Tv8ObjectHelper::MakeWeak(this);
}

void TRecord::CalcFieldsSafe() {
    // Guards against recursion: a CalcFields that writes its result with SetValueByIndex comes
    // back here and must not start over.
    if (CalculatingFields()) return;
    ++fCalculatingFields;
    try {
        CalcFields();
        Raise([&](TRecordEventDispatcher& d) { d.DoCalcFields(this); });
    } catch (...) {
        // The count must go down on an error too; left above 0, it would stop every later
        // calculation of this record.
        --fCalculatingFields;
        throw;
    }
    --fCalculatingFields;
}

}  // namespace qz
