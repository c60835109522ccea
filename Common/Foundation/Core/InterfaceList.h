// A list of interface references, one reference per entry. Not thread-safe; see
// TThreadInterfaceList for the guarded form.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "Common/Foundation/Core/ListSupport.h"
#include "Common/Foundation/Core/Object.h"
#include "Common/Foundation/Core/Ref.h"

namespace qz {

template <class T>
using TInterfaceListIs = std::function<bool(const Ref<T>& item)>;
template <class T>
using TInterfaceListFor = std::function<void(const Ref<T>& item)>;

template <class T>
class TInterfaceList : public TObject {
  public:
    TInterfaceList() = default;
    ~TInterfaceList() override { Clear(); }

    std::int32_t Count() const { return static_cast<std::int32_t>(fList.size()); }

    // A counted copy of the entry.
    Ref<T> Get(std::int32_t index) const {
        detail::CheckIndex(index, fList.size());
        return fList[static_cast<std::size_t>(index)];
    }
    Ref<T> operator[](std::int32_t index) const { return Get(index); }
    void Set(std::int32_t index, Ref<T> item) {
        detail::CheckIndex(index, fList.size());
        Ref<T> old = std::exchange(fList[static_cast<std::size_t>(index)], std::move(item));
        Notify(old, TCollectionNotification::cnRemoved);
        Notify(fList[static_cast<std::size_t>(index)], TCollectionNotification::cnAdded);
    }

    std::int32_t Add(Ref<T> item) {
        fList.push_back(std::move(item));
        Notify(fList.back(), TCollectionNotification::cnAdded);
        return Count() - 1;
    }
    Ref<T> AddSelf(Ref<T> item) {
        Add(item);
        return item;
    }
    // index may be Count (append).
    void Insert(std::int32_t index, Ref<T> item) {
        if (index != Count()) detail::CheckIndex(index, fList.size());
        auto it = fList.insert(fList.begin() + index, std::move(item));
        Notify(*it, TCollectionNotification::cnAdded);
    }
    Ref<T> InsertSelf(std::int32_t index, Ref<T> item) {
        Insert(index, item);
        return item;
    }

    // Releases every entry, from the last to the first.
    void Clear() {
        while (!fList.empty()) Delete(Count() - 1);
        fList.shrink_to_fit();
    }
    // Removes the entry; its reference is dropped once the list no longer shows it, so a
    // destructor running then sees the list without it.
    void Delete(std::int32_t index) {
        detail::CheckIndex(index, fList.size());
        Ref<T> item = std::move(fList[static_cast<std::size_t>(index)]);
        fList.erase(fList.begin() + index);
        Notify(item, TCollectionNotification::cnRemoved);
    }
    // Deletes only the first entry from the start that the predicate accepts.
    void Delete(const TInterfaceListIs<T>& predicate) {
        for (std::int32_t i = 0; i < Count(); ++i) {
            if (predicate(fList[static_cast<std::size_t>(i)])) {
                Delete(i);
                return;
            }
        }
    }

    // Calls back with each item, Count taken at the start.
    void ForEach(const TInterfaceListFor<T>& callback) const {
        const std::int32_t n = Count();
        for (std::int32_t i = 0; i < n; ++i) callback(Get(i));
    }
    // A counted copy of the first entry the predicate accepts, or null.
    Ref<T> Find(const TInterfaceListIs<T>& predicate) const {
        for (const Ref<T>& item : fList)
            if (predicate(item)) return item;
        return nullptr;
    }
    // By identity; -1 when absent.
    std::int32_t IndexOf(const T* item) const {
        for (std::size_t i = 0; i < fList.size(); ++i)
            if (fList[i].get() == item) return static_cast<std::int32_t>(i);
        return -1;
    }
    std::int32_t IndexOf(const Ref<T>& item) const { return IndexOf(item.get()); }
    bool Exists(const T* item) const { return IndexOf(item) != -1; }
    bool Exists(const Ref<T>& item) const { return IndexOf(item.get()) != -1; }

    // Removes the entry; answers its former index or -1.
    std::int32_t Remove(const T* item) {
        const std::int32_t index = IndexOf(item);
        if (index >= 0) Delete(index);
        return index;
    }
    std::int32_t Remove(const Ref<T>& item) { return Remove(item.get()); }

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
    void Sort(const TComparison<Ref<T>>& comparison) { detail::QuickSort(fList, comparison); }

    Ref<T> First() const { return Get(0); }
    Ref<T> Last() const { return Get(Count() - 1); }
    std::vector<Ref<T>> ToArray() const { return fList; }
    const std::vector<Ref<T>>& List() const { return fList; }

    typename std::vector<Ref<T>>::const_iterator begin() const { return fList.begin(); }
    typename std::vector<Ref<T>>::const_iterator end() const { return fList.end(); }

    const TCollectionNotifyEvent<Ref<T>>& GetOnNotify() const { return fOnNotify; }
    void SetOnNotify(TCollectionNotifyEvent<Ref<T>> handler) { fOnNotify = std::move(handler); }

  private:
    void Notify(const Ref<T>& item, TCollectionNotification action) {
        if (fOnNotify) fOnNotify(item, action);
    }

    std::vector<Ref<T>> fList;
    TCollectionNotifyEvent<Ref<T>> fOnNotify;
};

}  // namespace qz
