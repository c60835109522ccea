// A list of plain objects that frees the items it loses when it was created as their owner.
// Not thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "Common/Foundation/Core/ListSupport.h"
#include "Common/Foundation/Core/Object.h"

namespace qz {

template <class T>
using TObjectListIs = std::function<bool(T* item)>;
template <class T>
using TObjectListFor = std::function<void(T* item, std::int32_t index)>;

template <class T>
class TObjectList : public TObject {
  public:
    // An owning list frees every item it loses through Set, Delete, Remove and Clear and at its
    // destruction; a non-owning list never frees. Items added to an owning list belong to it.
    explicit TObjectList(bool objectOwner) : fObjectOwner(objectOwner) {}
    ~TObjectList() override { Clear(); }

    bool ObjectOwner() const { return fObjectOwner; }
    std::int32_t Count() const { return static_cast<std::int32_t>(fList.size()); }

    T* Get(std::int32_t index) const {
        detail::CheckIndex(index, fList.size());
        return fList[static_cast<std::size_t>(index)];
    }
    T* operator[](std::int32_t index) const { return Get(index); }

    // Storing the item already there changes nothing; otherwise the old item is let go.
    void Set(std::int32_t index, T* item) {
        detail::CheckIndex(index, fList.size());
        T*& slot = fList[static_cast<std::size_t>(index)];
        if (slot == item) return;
        T* old = std::exchange(slot, item);
        Notify(old, TCollectionNotification::cnRemoved);
        Notify(item, TCollectionNotification::cnAdded);
        FreeItem(old);
    }

    // Appends; answers the new index.
    std::int32_t Add(T* item) {
        fList.push_back(item);
        Notify(item, TCollectionNotification::cnAdded);
        return Count() - 1;
    }
    // For owning lists: hands the item over to the list.
    std::int32_t Add(std::unique_ptr<T> item) {
        QZ_ASSERT(fObjectOwner, u"Only an owning list takes over its items");
        return Add(item.release());
    }
    T* AddSelf(T* item) {
        Add(item);
        return item;
    }
    // index may be Count (append).
    void Insert(std::int32_t index, T* item) {
        if (index != Count()) detail::CheckIndex(index, fList.size());
        fList.insert(fList.begin() + index, item);
        Notify(item, TCollectionNotification::cnAdded);
    }
    T* InsertSelf(std::int32_t index, T* item) {
        Insert(index, item);
        return item;
    }

    // Lets go of every item, from the last to the first.
    void Clear() {
        while (!fList.empty()) Delete(Count() - 1);
        fList.shrink_to_fit();
    }
    void Delete(std::int32_t index) {
        detail::CheckIndex(index, fList.size());
        T* item = fList[static_cast<std::size_t>(index)];
        fList.erase(fList.begin() + index);
        Notify(item, TCollectionNotification::cnRemoved);
        FreeItem(item);
    }
    // Deletes every item the predicate accepts, scanning from the last to the first.
    void Delete(const TObjectListIs<T>& predicate) {
        for (std::int32_t i = Count() - 1; i >= 0; --i) {
            if (i < Count() && predicate(fList[static_cast<std::size_t>(i)])) Delete(i);
        }
    }

    // Calls back with (item, index) for 0 .. Count-1, Count taken at the start.
    void ForEach(const TObjectListFor<T>& callback) const {
        const std::int32_t n = Count();
        for (std::int32_t i = 0; i < n; ++i) callback(Get(i), i);
    }
    // The first item the predicate accepts, or null.
    T* Find(const TObjectListIs<T>& predicate) const {
        for (T* item : fList)
            if (predicate(item)) return item;
        return nullptr;
    }
    // By identity; -1 when absent.
    std::int32_t IndexOf(const T* item) const {
        for (std::size_t i = 0; i < fList.size(); ++i)
            if (fList[i] == item) return static_cast<std::int32_t>(i);
        return -1;
    }
    bool Exists(const T* item) const { return IndexOf(item) != -1; }

    // Removes the item and lets it go; answers its former index or -1.
    std::int32_t Remove(const T* item) {
        const std::int32_t index = IndexOf(item);
        if (index >= 0) Delete(index);
        return index;
    }
    // Removes the item without freeing it, whoever owns the list; answers its former index or
    // -1. The caller is then responsible for the item.
    std::int32_t Detach(const T* item) {
        const std::int32_t index = IndexOf(item);
        if (index >= 0) {
            T* found = fList[static_cast<std::size_t>(index)];
            fList.erase(fList.begin() + index);
            Notify(found, TCollectionNotification::cnExtracted);
        }
        return index;
    }

    void Exchange(std::int32_t i, std::int32_t j) {
        detail::CheckIndex(i, fList.size());
        detail::CheckIndex(j, fList.size());
        std::swap(fList[static_cast<std::size_t>(i)], fList[static_cast<std::size_t>(j)]);
    }
    void Move(std::int32_t from, std::int32_t to) {
        detail::CheckIndex(from, fList.size());
        detail::CheckIndex(to, fList.size());
        T* item = fList[static_cast<std::size_t>(from)];
        fList.erase(fList.begin() + from);
        fList.insert(fList.begin() + to, item);
    }
    void Sort(const TComparison<T*>& comparison) { detail::QuickSort(fList, comparison); }

    T* First() const { return Get(0); }
    T* Last() const { return Get(Count() - 1); }
    std::vector<T*> ToArray() const { return fList; }
    const std::vector<T*>& List() const { return fList; }
    std::vector<T*>* PList() { return &fList; }

    typename std::vector<T*>::const_iterator begin() const { return fList.begin(); }
    typename std::vector<T*>::const_iterator end() const { return fList.end(); }

    const TCollectionNotifyEvent<T*>& GetOnNotify() const { return fOnNotify; }
    void SetOnNotify(TCollectionNotifyEvent<T*> handler) { fOnNotify = std::move(handler); }

  private:
    void Notify(T* item, TCollectionNotification action) {
        if (fOnNotify) fOnNotify(item, action);
    }
    // The list is the owner of its items when fObjectOwner is set, so it is the one to free them.
    void FreeItem(T* item) {
        if (fObjectOwner && item) std::default_delete<T>()(item);
    }

    std::vector<T*> fList;
    bool fObjectOwner;
    TCollectionNotifyEvent<T*> fOnNotify;
};

}  // namespace qz
