// A list of counted objects holding exactly one reference per entry: taken on Add, Insert and
// SetObject, dropped on SetObject (old item), Delete, Remove, ExtractAt, Clear and destruction.
// Not thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "Common/Foundation/Core/InterfacedObject.h"
#include "Common/Foundation/Core/ListSupport.h"

namespace qz {

template <class T>
using TInterfacedObjectListIs = std::function<bool(T* item)>;
template <class T>
using TInterfacedObjectListFor = std::function<void(T* item, std::int32_t index)>;

template <class T>
class TInterfacedObjectList : public TObject {
  public:
    TInterfacedObjectList() = default;
    ~TInterfacedObjectList() override { Clear(); }

    std::int32_t Count() const { return static_cast<std::int32_t>(fList.size()); }
    // Room for count entries without growing again.
    void Reserve(std::int32_t count) {
        if (count > 0) fList.reserve(static_cast<std::size_t>(count));
    }

    // The item, kept alive by the list's reference.
    T* GetObject(std::int32_t index) const {
        detail::CheckIndex(index, fList.size());
        return fList[static_cast<std::size_t>(index)].get();
    }
    T* operator[](std::int32_t index) const { return GetObject(index); }
    // Takes a reference to the new item before dropping the old one, so storing the item that
    // is already there is safe.
    void SetObject(std::int32_t index, T* item) {
        detail::CheckIndex(index, fList.size());
        Ref<T> old = std::exchange(fList[static_cast<std::size_t>(index)], Ref<T>(item));
        Notify(old.get(), TCollectionNotification::cnRemoved);
        Notify(item, TCollectionNotification::cnAdded);
    }

    std::int32_t Add(T* item) {
        fList.emplace_back(item);
        Notify(item, TCollectionNotification::cnAdded);
        return Count() - 1;
    }
    std::int32_t Add(const Ref<T>& item) { return Add(item.get()); }
    // The caller's reference becomes the list's.
    std::int32_t Add(Ref<T>&& item) {
        T* added = item.get();
        fList.push_back(std::move(item));
        Notify(added, TCollectionNotification::cnAdded);
        return Count() - 1;
    }
    T* AddSelf(T* item) {
        Add(item);
        return item;
    }
    // index may be Count (append).
    void Insert(std::int32_t index, T* item) {
        if (index != Count()) detail::CheckIndex(index, fList.size());
        fList.emplace(fList.begin() + index, item);
        Notify(item, TCollectionNotification::cnAdded);
    }
    T* InsertSelf(std::int32_t index, T* item) {
        Insert(index, item);
        return item;
    }

    // Releases every entry, from the last to the first.
    void Clear() {
        while (!fList.empty()) Delete(Count() - 1);
        fList.shrink_to_fit();
    }
    // Removes the entry, then releases it.
    void Delete(std::int32_t index) {
        detail::CheckIndex(index, fList.size());
        Ref<T> item = std::move(fList[static_cast<std::size_t>(index)]);
        fList.erase(fList.begin() + index);
        Notify(item.get(), TCollectionNotification::cnRemoved);
    }
    // Deletes every entry the predicate accepts, scanning from the last to the first.
    void Delete(const TInterfacedObjectListIs<T>& predicate) {
        for (std::int32_t i = Count() - 1; i >= 0; --i) {
            if (i < Count() && predicate(fList[static_cast<std::size_t>(i)].get())) Delete(i);
        }
    }

    // Calls back with (item, index) for 0 .. Count-1, Count taken at the start.
    void ForEach(const TInterfacedObjectListFor<T>& callback) const {
        const std::int32_t n = Count();
        for (std::int32_t i = 0; i < n; ++i) callback(GetObject(i), i);
    }
    T* Find(const TInterfacedObjectListIs<T>& predicate) const {
        for (const Ref<T>& item : fList)
            if (predicate(item.get())) return item.get();
        return nullptr;
    }
    std::int32_t IndexOf(const T* item) const {
        for (std::size_t i = 0; i < fList.size(); ++i)
            if (fList[i].get() == item) return static_cast<std::int32_t>(i);
        return -1;
    }
    bool Exists(const T* item) const { return IndexOf(item) != -1; }

    // Removes and releases the item; answers its former index or -1.
    std::int32_t Remove(const T* item) {
        const std::int32_t index = IndexOf(item);
        if (index >= 0) Delete(index);
        return index;
    }
    // Removes the item without releasing it: the list's reference passes to the caller, who
    // must drop it (ReleaseAndNil, or Ref<T>::Adopt). Answers the former index or -1 (then no
    // reference passes).
    std::int32_t Detach(const T* item) {
        const std::int32_t index = IndexOf(item);
        if (index >= 0) {
            T* found = fList[static_cast<std::size_t>(index)].Detach();
            fList.erase(fList.begin() + index);
            Notify(found, TCollectionNotification::cnExtracted);
        }
        return index;
    }
    // Removes the entry and gives the list's reference to the caller: the object lives as long
    // as the returned Ref (or any other reference) does.
    Ref<T> ExtractAt(std::int32_t index) {
        detail::CheckIndex(index, fList.size());
        Ref<T> item = std::move(fList[static_cast<std::size_t>(index)]);
        fList.erase(fList.begin() + index);
        Notify(item.get(), TCollectionNotification::cnExtracted);
        return item;
    }

    void Exchange(std::int32_t i, std::int32_t j) {
        detail::CheckIndex(i, fList.size());
        detail::CheckIndex(j, fList.size());
        std::swap(fList[static_cast<std::size_t>(i)], fList[static_cast<std::size_t>(j)]);
    }
    void Move(std::int32_t from, std::int32_t to) {
        detail::CheckIndex(from, fList.size());
        detail::CheckIndex(to, fList.size());
        Ref<T> item = std::move(fList[static_cast<std::size_t>(from)]);
        fList.erase(fList.begin() + from);
        fList.insert(fList.begin() + to, std::move(item));
    }
    void Sort(const TComparison<T*>& comparison) {
        detail::QuickSort(fList, [&comparison](const Ref<T>& a, const Ref<T>& b) {
            return comparison(a.get(), b.get());
        });
    }

    T* First() const { return GetObject(0); }
    T* Last() const { return GetObject(Count() - 1); }
    std::vector<Ref<T>> ToArray() const { return fList; }
    const std::vector<Ref<T>>& List() const { return fList; }
    std::vector<Ref<T>>* PList() { return &fList; }

    typename std::vector<Ref<T>>::const_iterator begin() const { return fList.begin(); }
    typename std::vector<Ref<T>>::const_iterator end() const { return fList.end(); }

    const TCollectionNotifyEvent<T*>& GetOnNotify() const { return fOnNotify; }
    void SetOnNotify(TCollectionNotifyEvent<T*> handler) { fOnNotify = std::move(handler); }

  private:
    void Notify(T* item, TCollectionNotification action) {
        if (fOnNotify) fOnNotify(item, action);
    }

    std::vector<Ref<T>> fList;
    TCollectionNotifyEvent<T*> fOnNotify;
};

}  // namespace qz
