// The generic in-memory record: one row of values over a field collection, with the values
// from before the current edit, a changed flag per field, a status, an edit counter, hooks that
// subclasses use to refuse or extend edit, save, cancel and delete, and events for subscribers.
// The base class talks to no server; data records do that in the hooks.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Client/Records/EventDispatcher.h"
#include "Client/Records/RecordEventDispatcher.h"
#include "Client/Records/RecordStatus.h"
#include "Common/Foundation/Core/V8Object.h"
#include "Common/Foundation/Core/Variant.h"
#include "Common/Foundation/Interfaces/IData.h"
#include "Common/Model/ClassFields.h"

namespace qz {

class TRecords;
class TRecord;

// How lists hold records.
class IqrvRecord : public virtual IBaseInterface {
  public:
    virtual TRecord* GetRecord() = 0;
};

class TRecord : public Tv8Object, public IqrvRecord, public IEventDispatcherOwner {
  public:
    // Fields and list are borrowed and must outlive the record; the list link is cleared by the
    // list when the record leaves it. The session is not owned: once it is gone, Session().Get()
    // raises "The session has already been closed.". Read-only and auto-edit come from the
    // list (false and true without one); the status is usNew.
    TRecord(TSessionHandle ASession, TClassFields* AFields, TRecords* ARecords);
    ~TRecord() override;

    TRecord* GetRecord() override { return this; }
    bool GetLocked() override { return GetLockEvents(); }

    // ---- hooks and overridables ----
    virtual void CalcFields() {}
    // Every value and old value Null, every flag false; the status stays.
    virtual void Clear();
    // A new empty record of the same class with the same session, fields and list.
    virtual Ref<TRecord> CreateRecord() = 0;
    virtual void BeforeEdit() {}
    virtual void AfterEdit() {}
    virtual void BeforeSave(bool& AAllow) {}
    virtual void AfterSave(TRecordStatus APreviousStatus) {}
    virtual void BeforeDelete(bool& AAllow) {}
    virtual void AfterDelete(bool& AKeepAsDeleted) {}
    // Delete calls this one with the list the record has just left (null without a list), so
    // that a record no longer linked to its list still sees it; it calls AfterDelete.
    virtual void AfterDeleteFrom(bool& AKeepAsDeleted, TRecords* AList) {
        AfterDelete(AKeepAsDeleted);
    }
    virtual void BeforeCancel() {}
    virtual void AfterCancel() {}
    virtual void BeforeDataChange(std::int32_t AIndex, const String& AFieldName);
    virtual void AfterDataChange(std::int32_t AIndex, const String& AFieldName);
    virtual bool CalculatingFields() const { return fCalculatingFields > 0; }
    virtual void InitDefaultValues() {}
    virtual std::unique_ptr<TRecordEventDispatcher> EventDispatcherClass();
    virtual String ObjectType() const = 0;
    virtual String KeyField() const = 0;
    virtual void Assign(TRecord* ASource);
    virtual void Copy(TRecord* ASource);
    // One row of a result set; raises for no data or a row out of range.
    virtual void Load(IData* AData, std::int32_t ARecordIndex);
    // The record document in one of the record forms (RecordStreamFormat.md).
    virtual void SaveToStream(TStream& AStream, TDataSerializationFormat AFormat, bool AMeta,
                              TClassFieldAttributes AFilter);
    // Clears the record, then fills it from the document; the status stays.
    virtual void LoadFromStream(TStream& AStream, TDataSerializationFormat AFormat);
    virtual bool CheckRightSilent(const String& ARight, bool AIgnoreUnknown = false) {
        return true;
    }
    virtual bool CheckRight(const String& ARight, bool AIgnoreUnknown = false) { return true; }
    virtual bool CheckAnyRight(const std::vector<String>& ARights, bool AIgnoreUnknown = false) {
        return true;
    }
    virtual void Edit();
    virtual void Save();
    virtual void Delete();
    virtual void Cancel();
    // Whether the server is being sent this record's add (a save on its way). A record deleted
    // then counts as stored: its list keeps it among its deleted records, so that the next save
    // deletes what the add stores.
    virtual bool AddOnItsWay() const { return false; }
    virtual bool IsModified() const { return fStatus == TRecordStatus::usModified; }
    virtual bool IsChanged() const { return fStatus != TRecordStatus::usUnmodified; }
    // The list's cache folder + "ID" + key value + "\"; empty without a list.
    virtual String CacheDir();
    virtual void ClearCache(bool AForce);

    // ---- state ----
    bool IsNew() const { return fStatus == TRecordStatus::usNew; }
    bool IsDeleted() const {
        return fStatus == TRecordStatus::usDeleted || fStatus == TRecordStatus::usNewDeleted;
    }
    bool IsNewDeleted() const { return fStatus == TRecordStatus::usNewDeleted; }
    bool IsEditing() const { return fEditLock > 0; }
    TRecordStatus Status() const { return fStatus; }
    std::int32_t EditLock() const { return fEditLock; }
    // Lists set the edit counter of the records they add.
    void SetEditLock(std::int32_t AValue) { fEditLock = AValue; }
    // Lists mark every field of a record they add as changed, and set the status of records
    // they add or load without a status event.
    void SetChangedFlag(std::int32_t AIndex, bool AValue) {
        if (InRange(AIndex)) fValueChanged[static_cast<std::size_t>(AIndex)] = AValue;
    }
    void SetStatusSilently(TRecordStatus AValue) { fStatus = AValue; }

    // The record a variant carries (the native object behind an interface or script value);
    // null for any other value.
    static TRecord* FromVariant(const Variant& AValue);
    TRecords* Records() const { return fRecords; }
    // Lists set and clear their link.
    void SetRecords(TRecords* ARecords) { fRecords = ARecords; }
    const TSessionHandle& Session() const { return fSession; }
    TClassFields* Fields() const { return fFields; }
    const std::string& Acl() const { return fAcl; }
    void SetAcl(const std::string& AValue) { fAcl = AValue; }
    std::int32_t GetRecordIndex() const;
    std::int32_t FieldCount() const { return static_cast<std::int32_t>(fValues.size()); }

    Variant GetID() const;
    void SetID(const Variant& AValue);
    std::int32_t IndexOfField(const String& AName) const;
    String NameOfField(std::int32_t AIndex) const;
    Variant GetValueByIndex(std::int32_t AIndex) const;
    // The stored value itself, for readers that only look at it; AIndex must lie in the field
    // list.
    const Variant& StoredValue(std::int32_t AIndex) const {
        return fValues[static_cast<std::size_t>(AIndex)];
    }
    // Raises EClientError "Field %s Does not exist in records." for an unknown name.
    Variant GetValueByName(const String& AName) const;
    Variant GetOldValueByIndex(std::int32_t AIndex) const;
    // The by-name operations below raise the same error as GetValueByName for an unknown name.
    Variant GetOldValueByName(const String& AName) const;
    bool GetValueIsChangedByIndex(std::int32_t AIndex) const;
    bool GetValueIsChangedByName(const String& AName) const;
    bool IsValueEmpty(std::int32_t AIndex) const;
    bool IsValueEmpty(const String& AName) const;
    bool IsValueNull(std::int32_t AIndex) const { return IsValueEmpty(AIndex); }
    bool IsValueNull(const String& AName) const { return IsValueEmpty(AName); }
    std::string GetValueHash(std::int32_t AIndex) const;
    bool SetValueByIndex(std::int32_t AIndex, const Variant& AValue);
    bool SetValueByName(const String& AName, const Variant& AValue);
    // Returns whether the value changed.
    bool SetValueByIndex(std::int32_t AIndex, const Variant& AValue, bool ATrack, bool ARecalculate,
                         bool ABeforeEvent, bool AAfterEvent);
    // Stores without tracking, status change or hooks; raises the after-change event when asked.
    // The value is taken over: a caller that made it for the record moves it in, uncopied.
    void InternalSetValueByIndex(std::int32_t AIndex, Variant AValue, bool AEvent);

    bool ReadOnly() const { return fReadOnly; }
    void SetReadOnly(bool AValue) { fReadOnly = AValue; }
    bool AutoEdit() const { return fAutoEdit; }
    void SetAutoEdit(bool AValue) { fAutoEdit = AValue; }
    // false: usUnmodified; true: usModified unless new. No event.
    void SetModified(bool AValue);
    // Raises the status-changed event, which ignores the event lock.
    void SetStatus(TRecordStatus AValue);
    void SetCalculatingFields(bool AValue);
    // Raises EClientError listing every required top-level non-calculated field without value
    // (ValueRequired decides per field).
    void CheckMustFields();
    // Whether a field the definition requires must hold a value in this save; a record may
    // free a field it empties on purpose.
    virtual bool ValueRequired(std::int32_t AIndex) const { return true; }
    static void EnsureValueType(Variant& AValue, TFieldDataType ADataType, bool APreferString);
    // Leaves the list; the caller takes over the reference the list held.
    Ref<TRecord> Detach();

    bool GetLockEvents() const;
    void SetLockEvents(bool AValue);
    void LockEvents_();
    void UnlockEvents();
    void Subscribe(const Ref<IBaseInterface>& ASubscriber, bool AHighPriority = false);
    void Unsubscribe(const Ref<IBaseInterface>& ASubscriber);
    TRecordEventDispatcher* EventDispatcher() const { return fEventDispatcher.get(); }
    void CalcFieldsSafe();
    // A member of the record's script object; unassigned (and nothing written) while the record
    // has no script object.
    Variant GetJSValueByName(const String& AName);
    void SetJSValueByName(const String& AName, const Variant& AValue);
    // Hold the script wrapper strongly (counted) or release one such hold.
    void JSMakeStrong();
    void JSMakeWeak();

  protected:
    // Raises an event on the own dispatcher, then on the list's.
    template <class F>
    void Raise(F&& ACall) {
        if (fEventDispatcher) ACall(*fEventDispatcher);
        if (TRecordEventDispatcher* d = ListDispatcher(fRecords)) ACall(*d);
    }
    static TRecordEventDispatcher* ListDispatcher(TRecords* ARecords);
    bool ListAssignCopying() const;
    // The old values are kept from a record's first change on: a record read into a list has
    // none, and each of them reads as unassigned until OldValues() makes room for them all.
    const Variant& OldValueAt(std::size_t AIndex) const {
        static const Variant kUnassigned;
        return AIndex < fOldValues.size() ? fOldValues[AIndex] : kUnassigned;
    }
    std::vector<Variant>& OldValues() {
        if (fOldValues.size() != fValues.size()) fOldValues.resize(fValues.size());
        return fOldValues;
    }

    std::vector<Variant> fValues;
    std::vector<Variant> fOldValues;
    std::vector<bool> fValueChanged;
    TRecordStatus fStatus = TRecordStatus::usNew;
    std::string fAcl;
    TSessionHandle fSession;
    TRecords* fRecords;
    TClassFields* fFields;
    std::int32_t fEditLock = 0;
    std::int32_t fCalculatingFields = 0;
    bool fReadOnly = false;
    bool fAutoEdit = true;
    std::unique_ptr<TRecordEventDispatcher> fEventDispatcher;

  private:
    std::int32_t IndexOfExisting(const String& AName, const char16_t* AMethod) const;
    bool InRange(std::int32_t AIndex) const {
        return AIndex >= 0 && AIndex < static_cast<std::int32_t>(fValues.size());
    }
};

}  // namespace qz
