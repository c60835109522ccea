// The generic record list: the records of one field collection with the records deleted from
// it, an open flag, an event lock, lookups by field values, sorting, loading from result sets,
// assignment and copying between lists, and list events for subscribers.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "Client/Records/Record.h"

namespace qz {

class TRecords : public Tv8Object, public IEventDispatcherOwner {
  public:
    // Fields are borrowed and must outlive the list. The session is not owned: once it is gone,
    // Session().Get() raises "The session has already been closed.". The list starts closed,
    // auto-edit on, read-only off.
    TRecords(TSessionHandle ASession, TClassFields* AFields);
    // Raises the destroy event, then releases every record; records that survive elsewhere lose
    // their link to this list.
    ~TRecords() override;

    bool GetLocked() override { return GetLockEvents(); }

    // ---- overridables ----
    virtual bool GetLockEvents() const { return fLockEvents > 0; }
    virtual void Open();
    virtual void Refresh(bool AClearCache);
    virtual void Close();
    // Deleted records leave the list and lose their link to it.
    virtual void ClearDeleted();
    // Only these of the deleted records leave (a save that sent their deletions); records
    // deleted since stay for the next save.
    void ReleaseDeleted(const std::vector<Ref<TRecord>>& ARecords);
    virtual void ClearCache(bool AForce);
    virtual void BeforeAdd(bool& AAllow) {}
    virtual void AfterAdd(TRecord* ARecord) {}
    virtual void OnLoadingRecord(const String& ASource, std::int32_t AIndex, bool& AAccept) {}
    virtual void OnLoadedRecord(const String& ASource, std::int32_t AIndex, TRecord* ARecord) {}
    virtual void OnSavingRecord(std::int32_t AIndex, TRecord* ARecord, bool& AAccept) {}
    virtual Ref<TRecords> CreateRecords() = 0;
    // A new record whose list is this list (not yet in it).
    virtual Ref<TRecord> CreateRecord() = 0;
    virtual std::unique_ptr<TRecordEventDispatcher> EventDispatcherClass();
    virtual String ObjectType() const = 0;
    virtual String KeyField() const = 0;
    virtual void Assign(TRecords* ASource);
    virtual void Copy(TRecords* ASource);
    virtual Ref<TRecord> Add();
    virtual Ref<TRecord> Append(const Ref<TRecord>& ARecord, bool AMakeCopy, bool ALockEvents,
                                bool AAttach);
    virtual void Delete(std::int32_t AIndex);
    virtual void DeleteAll();
    virtual void Clear();
    virtual String CacheDir() { return String(); }
    virtual void LockEvents_() { ++fLockEvents; }
    virtual void UnlockEvents() { --fLockEvents; }
    // Appends one record per row without clearing first; raises no list event.
    virtual void Load(IData* AData);

    // ---- the rest ----
    // The list a variant carries; null for any other value.
    static TRecords* FromVariant(const Variant& AValue);
    std::int32_t Count() const { return static_cast<std::int32_t>(fList.size()); }
    std::int32_t DeletedCount() const { return static_cast<std::int32_t>(fDeletedList.size()); }
    bool HasData() const { return Count() > 0; }
    bool IsOpened() const { return fDataFetched; }
    void SetOpened(bool AValue) { fDataFetched = AValue; }
    bool ReadOnly() const { return fReadOnly; }
    void SetReadOnly(bool AValue) { fReadOnly = AValue; }
    bool AutoEdit() const { return fAutoEdit; }
    void SetAutoEdit(bool AValue) { fAutoEdit = AValue; }
    bool AssignCopyingData() const { return fAssignCopyingData; }
    const TSessionHandle& Session() const { return fSession; }
    TClassFields* Fields() const { return fFields; }
    std::int32_t IndexOf(TRecord* ARecord) const;
    Ref<TRecord> Insert(std::int32_t AIndex, const Ref<TRecord>& ARecord, bool AMakeCopy,
                        bool ALockEvents);
    // Every active record of ASource with Append(record, copy, true, true).
    void Append(TRecords* ASource, bool AMakeCopy, bool ALockEvents);
    // No hooks, events or status change; the record's link to this list is cleared.
    void Remove(TRecord* ARecord);
    void Remove(std::int32_t AIndex);
    // Appends a record read from a stream, without hooks or events.
    void AppendLoaded(const Ref<TRecord>& ARecord) { fList.push_back(ARecord); }
    // The list document in one of the record forms (RecordStreamFormat.md).
    virtual void SaveToStream(TStream& AStream, TDataSerializationFormat AFormat, bool AMeta,
                              TClassFieldAttributes AFilter);
    // Clears the list, then fills it from the document.
    virtual void LoadFromStream(TStream& AStream, TDataSerializationFormat AFormat);
    // Keeps a record deleted from this list for a later server update. The record links to this
    // list while it is kept (its later server delete runs in the list's transaction) and loses
    // the link when it leaves: ClearDeleted, or the list's destruction.
    void AddDeleted(TRecord* ARecord);
    void Reverse();
    // Not stable. The after-sort event is raised also when the comparison raises.
    void Sort(const std::function<int(TRecord*, TRecord*)>& AComparison, bool AFireEvent = true);
    // Orders records so that each follows those it depends on; a cycle raises and keeps the
    // order. The after-sort event is raised also when a step raises.
    void TopologicalSort(const std::function<std::vector<TRecord*>(TRecord*)>& AGetDependencies);
    // The same by record names; lists of 0 or 1 records are left alone without events.
    void NamedTopologicalSort(const std::function<String(TRecord*)>& AGetName,
                              const std::function<std::vector<String>(TRecord*)>& AGetDependencies);
    // The first record of AList matching; see the compare rule in Records.cpp. Raises for empty
    // field names or unknown fields.
    TRecord* InternalFind(const std::vector<Ref<TRecord>>& AList, const String& AFieldNames,
                          const Variant& AValues, bool ACaseInsensitive) const;
    void SetLockEvents(bool AValue) {
        if (AValue)
            LockEvents_();
        else
            UnlockEvents();
    }
    void Subscribe(const Ref<IBaseInterface>& ASubscriber, bool AHighPriority = false);
    void Unsubscribe(const Ref<IBaseInterface>& ASubscriber);
    TRecordEventDispatcher* EventDispatcher() const { return fEventDispatcher.get(); }
    // The list's wrapper first, then, when recursive, every active record's.
    void JSMakeStrong(bool ARecursive);
    // When recursive, every active record's wrapper first, then the list's.
    void JSMakeWeak(bool ARecursive);

    template <class T = TRecord>
    T* Get(std::int32_t AIndex) const {
        return static_cast<T*>(fList[static_cast<std::size_t>(AIndex)].get());
    }
    template <class T = TRecord>
    T* GetDeleted(std::int32_t AIndex) const {
        return static_cast<T*>(fDeletedList[static_cast<std::size_t>(AIndex)].get());
    }
    template <class T = TRecord>
    T* Find(const String& AFieldNames, const Variant& AValues, bool ACaseInsensitive) const {
        return dynamic_cast<T*>(InternalFind(fList, AFieldNames, AValues, ACaseInsensitive));
    }
    template <class T = TRecord>
    T* First() const {
        return fList.empty() ? nullptr : static_cast<T*>(fList.front().get());
    }
    template <class T = TRecord>
    T* Last() const {
        return fList.empty() ? nullptr : static_cast<T*>(fList.back().get());
    }
    // The predicate gets each record as T, or null for a record of another class.
    template <class T>
    std::int32_t IndexOf(const std::function<bool(T*)>& APredicate) const {
        for (std::size_t i = 0; i < fList.size(); ++i)
            if (APredicate(dynamic_cast<T*>(fList[i].get()))) return static_cast<std::int32_t>(i);
        return -1;
    }
    template <class T = TRecord>
    std::vector<T*> ToArray() const {
        std::vector<T*> out;
        for (const Ref<TRecord>& r : fList) out.push_back(static_cast<T*>(r.get()));
        return out;
    }
    TRecord* GetByID(const Variant& AID) const { return Find(KeyField(), AID, false); }
    const std::vector<Ref<TRecord>>& ActiveList() const { return fList; }

    // Equality of two values as finds use it (kinds compared by their codes).
    static bool _CompareValue(const Variant& A, const Variant& B, bool ACaseInsensitive);

  protected:
    // Removes the record at a position of the all-records list, clearing its list link when it
    // points here.
    void RemoveAt(std::size_t AIndex);
    // The records in the sorter's order, then any record it did not hand back.
    void ReplaceOrder(const std::vector<TRecord*>& AOrder);
    void AppendRecord(const Ref<TRecord>& ARecord) { fList.push_back(ARecord); }
    // Clears the list link of every deleted record that points here.
    void ClearDeletedLinks();

    // fList is also the active list.
    std::vector<Ref<TRecord>> fList;
    std::vector<Ref<TRecord>> fDeletedList;
    TSessionHandle fSession;
    TClassFields* fFields;
    std::unique_ptr<TRecordEventDispatcher> fEventDispatcher;
    std::int32_t fLockEvents = 0;
    bool fDataFetched = false;
    bool fReadOnly = false;
    bool fAutoEdit = true;
    bool fShareData = false;
    bool fAssignCopyData = true;
    bool fAssignCopyingData = false;
    bool fDeletingRecords = false;
};

}  // namespace qz
