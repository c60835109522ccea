// A hash map from K to plain objects that frees the values leaving it when it was created as
// their owner. A value leaves the map when its entry is removed, when its key gets another
// value, when the map is cleared and when it is destroyed; Extract and Detach hand values out
// without freeing them. Not thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Common/Foundation/Core/ListSupport.h"
#include "Common/Foundation/Core/Object.h"

namespace qz {

template <class K, class V, class Hash = std::hash<K>, class KeyEqual = std::equal_to<K>>
class TObjectDictionary : public TObject {
  public:
    explicit TObjectDictionary(bool valueOwner) : fValueOwner(valueOwner) {}
    ~TObjectDictionary() override { Clear(); }

    bool ValueOwner() const { return fValueOwner; }
    std::int32_t Count() const { return static_cast<std::int32_t>(fMap.size()); }

    // Raises EDictionaryError "Duplicates not allowed" when the key is present.
    void Add(const K& key, V* value) {
        if (fMap.count(key)) throw EDictionaryError(u"Duplicates not allowed");
        Insert(key, value);
    }
    // Gives the key this value; the value it had leaves the map. Storing the value the key
    // already has changes nothing.
    void AddOrSetValue(const K& key, V* value) {
        auto it = fMap.find(key);
        if (it == fMap.end()) {
            Insert(key, value);
            return;
        }
        if (it->second == value) return;
        V* old = std::exchange(it->second, value);
        Use(value, +1);
        ValueNotify(value, TCollectionNotification::cnAdded);
        Leave(old, TCollectionNotification::cnRemoved);
    }
    // Raises EDictionaryError "Item not found" when the key is absent.
    V* Items(const K& key) const {
        auto it = fMap.find(key);
        if (it == fMap.end()) throw EDictionaryError(u"Item not found");
        return it->second;
    }
    bool TryGetValue(const K& key, V*& value) const {
        auto it = fMap.find(key);
        value = it == fMap.end() ? nullptr : it->second;
        return it != fMap.end();
    }
    bool ContainsKey(const K& key) const { return fMap.count(key) != 0; }
    bool ContainsValue(const V* value) const { return fUses.count(value) != 0; }

    // Removes the entry; its value leaves the map. A missing key changes nothing.
    void Remove(const K& key) {
        auto it = fMap.find(key);
        if (it == fMap.end()) return;
        V* old = it->second;
        fMap.erase(it);
        Leave(old, TCollectionNotification::cnRemoved);
    }
    // Removes the entry and hands its value to the caller without freeing it; null when the key
    // is missing. The caller takes over a value the map owned.
    V* Extract(const K& key) {
        auto it = fMap.find(key);
        if (it == fMap.end()) return nullptr;
        V* value = it->second;
        fMap.erase(it);
        Leave(value, TCollectionNotification::cnExtracted);
        return value;
    }
    // Every value leaves the map; the map is empty before the first one is freed.
    void Clear() {
        std::vector<V*> values;
        values.reserve(fMap.size());
        for (auto& entry : fMap) values.push_back(entry.second);
        fMap.clear();
        for (V* value : values) Leave(value, TCollectionNotification::cnRemoved);
    }
    // Removes every entry holding this object (identity) without freeing it.
    void Detach(const V* value) {
        fDetaching = true;
        try {
            std::vector<K> keys;
            for (auto& entry : fMap)
                if (entry.second == value) keys.push_back(entry.first);
            for (const K& key : keys) Remove(key);
        } catch (...) {
            fDetaching = false;
            throw;
        }
        fDetaching = false;
    }

    std::vector<K> Keys() const {
        std::vector<K> out;
        out.reserve(fMap.size());
        for (auto& entry : fMap) out.push_back(entry.first);
        return out;
    }
    std::vector<V*> Values() const {
        std::vector<V*> out;
        out.reserve(fMap.size());
        for (auto& entry : fMap) out.push_back(entry.second);
        return out;
    }
    auto begin() const { return fMap.begin(); }
    auto end() const { return fMap.end(); }

    // Called for every value added, removed or extracted, before an owned value is freed.
    void SetOnValueNotify(TCollectionNotifyEvent<V*> handler) {
        fOnValueNotify = std::move(handler);
    }

  private:
    void Insert(const K& key, V* value) {
        fMap.emplace(key, value);
        Use(value, +1);
        ValueNotify(value, TCollectionNotification::cnAdded);
    }
    void Use(const V* value, int delta) {
        if (!value) return;
        auto it = fUses.emplace(value, 0).first;
        if ((it->second += delta) == 0) fUses.erase(it);
    }
    // A value left one entry. An owned value is freed only when no other entry still holds it:
    // the same object under two keys would otherwise be freed while still reachable.
    void Leave(V* value, TCollectionNotification action) {
        Use(value, -1);
        ValueNotify(value, action);
        if (fValueOwner && !fDetaching && value && action == TCollectionNotification::cnRemoved &&
            !fUses.count(value)) {
            // An owning map is the owner of its values, so it is the one to free them.
            std::default_delete<V>()(value);
        }
    }
    void ValueNotify(V* value, TCollectionNotification action) {
        if (fOnValueNotify) fOnValueNotify(value, action);
    }

    std::unordered_map<K, V*, Hash, KeyEqual> fMap;
    std::unordered_map<const V*, std::int32_t> fUses;  // how many entries hold each value
    bool fValueOwner;
    bool fDetaching = false;
    TCollectionNotifyEvent<V*> fOnValueNotify;
};

}  // namespace qz
