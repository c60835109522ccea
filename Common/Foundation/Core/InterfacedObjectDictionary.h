// A hash map from K to counted objects holding one reference per entry: a value stored under
// two keys holds two references, and it is destroyed when its last entry goes and nobody else
// holds it. Not thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Common/Foundation/Core/InterfacedObject.h"
#include "Common/Foundation/Core/ObjectDictionary.h"

namespace qz {

template <class K, class V, class Hash = std::hash<K>, class KeyEqual = std::equal_to<K>>
class TInterfacedObjectDictionary : public TObject {
  public:
    TInterfacedObjectDictionary() = default;
    ~TInterfacedObjectDictionary() override { Clear(); }

    std::int32_t Count() const { return static_cast<std::int32_t>(fMap.size()); }

    // Raises EDictionaryError "Duplicates not allowed" when the key is present.
    void Add(const K& key, V* value) {
        if (fMap.count(key)) throw EDictionaryError(u"Duplicates not allowed");
        auto it = fMap.emplace(key, Ref<V>(value)).first;
        ValueNotify(it->second.get(), TCollectionNotification::cnAdded);
    }
    void Add(const K& key, const Ref<V>& value) { Add(key, value.get()); }
    // The new value's reference is taken before the old one is released, so storing the value
    // the key already has keeps it alive.
    void AddOrSetValue(const K& key, V* value) {
        auto it = fMap.find(key);
        if (it == fMap.end()) {
            Add(key, value);
            return;
        }
        Ref<V> old = std::exchange(it->second, Ref<V>(value));
        ValueNotify(old.get(), TCollectionNotification::cnRemoved);
        ValueNotify(value, TCollectionNotification::cnAdded);
    }
    void AddOrSetValue(const K& key, const Ref<V>& value) { AddOrSetValue(key, value.get()); }

    // Raises EDictionaryError "Item not found" when the key is absent.
    Ref<V> Items(const K& key) const {
        auto it = fMap.find(key);
        if (it == fMap.end()) throw EDictionaryError(u"Item not found");
        return it->second;
    }
    bool TryGetValue(const K& key, Ref<V>& value) const {
        auto it = fMap.find(key);
        value = it == fMap.end() ? Ref<V>() : it->second;
        return it != fMap.end();
    }
    bool ContainsKey(const K& key) const { return fMap.count(key) != 0; }

    // Removes the entry and releases its reference once the map no longer shows it.
    void Remove(const K& key) {
        auto it = fMap.find(key);
        if (it == fMap.end()) return;
        Ref<V> old = std::move(it->second);
        fMap.erase(it);
        ValueNotify(old.get(), TCollectionNotification::cnRemoved);
    }
    // Removes the entry and hands its reference to the caller; null when the key is missing.
    Ref<V> Extract(const K& key) {
        auto it = fMap.find(key);
        if (it == fMap.end()) return nullptr;
        Ref<V> value = std::move(it->second);
        fMap.erase(it);
        ValueNotify(value.get(), TCollectionNotification::cnExtracted);
        return value;
    }
    // The map is empty before the first reference is released.
    void Clear() {
        std::vector<Ref<V>> values;
        values.reserve(fMap.size());
        for (auto& entry : fMap) values.push_back(std::move(entry.second));
        fMap.clear();
        for (const Ref<V>& value : values)
            ValueNotify(value.get(), TCollectionNotification::cnRemoved);
    }

    std::vector<K> Keys() const {
        std::vector<K> out;
        out.reserve(fMap.size());
        for (auto& entry : fMap) out.push_back(entry.first);
        return out;
    }
    auto begin() const { return fMap.begin(); }
    auto end() const { return fMap.end(); }

    // Called for every value added, removed or extracted, while the value is still alive.
    void SetOnValueNotify(TCollectionNotifyEvent<V*> handler) {
        fOnValueNotify = std::move(handler);
    }

  private:
    void ValueNotify(V* value, TCollectionNotification action) {
        if (fOnValueNotify) fOnValueNotify(value, action);
    }

    std::unordered_map<K, Ref<V>, Hash, KeyEqual> fMap;
    TCollectionNotifyEvent<V*> fOnValueNotify;
};

}  // namespace qz
