// TInterfaceList guarded by a TRecursiveLightweightMREW. Reads (Count, Get, ForEach, Find,
// IndexOf, Exists, First, Last) take the lock for reading, changes take it for writing.
// ToArray, List, the iteration and the change event are not locked: the caller brackets them
// with Lock/Unlock. Callbacks of ForEach and Find run under the read lock: they must not
// change the list (the lock cannot be upgraded) and, unless their thread holds the write lock,
// must not call other locked operations of the list.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "Common/Foundation/Core/InterfaceList.h"
#include "Common/Foundation/Core/RecursiveLightweightMREW.h"

namespace qz {

template <class T>
using TThreadInterfaceListIs = std::function<bool(const Ref<T>& item)>;
template <class T>
using TThreadInterfaceListFor = std::function<void(const Ref<T>& item)>;

template <class T>
class TThreadInterfaceList : public TObject {
    using TRead = TRecursiveLightweightMREW::TReadScope;
    using TWrite = TRecursiveLightweightMREW::TWriteScope;

  public:
    TThreadInterfaceList() = default;
    ~TThreadInterfaceList() override { Clear(); }

    // Begins / ends a read (read = true) or a write (read = false) on the list's lock.
    void Lock(bool read) { read ? fLock.BeginRead() : fLock.BeginWrite(); }
    void Unlock(bool read) { read ? fLock.EndRead() : fLock.EndWrite(); }

    std::int32_t Count() {
        TRead hold(fLock);
        return fList.Count();
    }
    Ref<T> Get(std::int32_t index) {
        TRead hold(fLock);
        return fList.Get(index);
    }
    void Set(std::int32_t index, Ref<T> item) {
        TWrite hold(fLock);
        fList.Set(index, std::move(item));
    }
    std::int32_t Add(Ref<T> item) {
        TWrite hold(fLock);
        return fList.Add(std::move(item));
    }
    Ref<T> AddSelf(Ref<T> item) {
        TWrite hold(fLock);
        return fList.AddSelf(std::move(item));
    }
    void Insert(std::int32_t index, Ref<T> item) {
        TWrite hold(fLock);
        fList.Insert(index, std::move(item));
    }
    Ref<T> InsertSelf(std::int32_t index, Ref<T> item) {
        TWrite hold(fLock);
        return fList.InsertSelf(index, std::move(item));
    }
    void Clear() {
        TWrite hold(fLock);
        fList.Clear();
    }
    // An index outside 0 .. Count-1 is ignored: another thread may have removed the entry
    // since the caller looked.
    void Delete(std::int32_t index) {
        TWrite hold(fLock);
        if (index >= 0 && index < fList.Count()) fList.Delete(index);
    }
    // Deletes only the first entry from the start that the predicate accepts.
    void Delete(const TThreadInterfaceListIs<T>& predicate) {
        TWrite hold(fLock);
        fList.Delete(predicate);
    }
    // Under a read lock held for the whole walk.
    void ForEach(const TThreadInterfaceListFor<T>& callback) {
        TRead hold(fLock);
        fList.ForEach(callback);
    }
    Ref<T> Find(const TThreadInterfaceListIs<T>& predicate) {
        TRead hold(fLock);
        return fList.Find(predicate);
    }
    std::int32_t IndexOf(const T* item) {
        TRead hold(fLock);
        return fList.IndexOf(item);
    }
    std::int32_t IndexOf(const Ref<T>& item) { return IndexOf(item.get()); }
    bool Exists(const T* item) { return IndexOf(item) != -1; }
    bool Exists(const Ref<T>& item) { return IndexOf(item.get()) != -1; }
    std::int32_t Remove(const T* item) {
        TWrite hold(fLock);
        return fList.Remove(item);
    }
    std::int32_t Remove(const Ref<T>& item) { return Remove(item.get()); }
    void Exchange(std::int32_t i, std::int32_t j) {
        TWrite hold(fLock);
        fList.Exchange(i, j);
    }
    void Move(std::int32_t from, std::int32_t to) {
        TWrite hold(fLock);
        fList.Move(from, to);
    }
    // The whole sort runs under the write lock.
    void Sort(const TComparison<Ref<T>>& comparison) {
        TWrite hold(fLock);
        fList.Sort(comparison);
    }
    Ref<T> First() {
        TRead hold(fLock);
        return fList.First();
    }
    Ref<T> Last() {
        TRead hold(fLock);
        return fList.Last();
    }

    // Not locked.
    std::vector<Ref<T>> ToArray() const { return fList.ToArray(); }
    const std::vector<Ref<T>>& List() const { return fList.List(); }
    typename std::vector<Ref<T>>::const_iterator begin() const { return fList.begin(); }
    typename std::vector<Ref<T>>::const_iterator end() const { return fList.end(); }
    const TCollectionNotifyEvent<Ref<T>>& GetOnNotify() const { return fList.GetOnNotify(); }
    void SetOnNotify(TCollectionNotifyEvent<Ref<T>> handler) {
        fList.SetOnNotify(std::move(handler));
    }

    TRecursiveLightweightMREW& LockObject() { return fLock; }

  private:
    TRecursiveLightweightMREW fLock;  // guards fList
    TInterfaceList<T> fList;          // guarded by fLock
};

}  // namespace qz
