// The sort keys of a selection: a field, optionally its data class, and a direction. A read
// request carries the list as its "sort" parameter, written in place as a bare JSON array.
#pragma once

#include <cstdint>

#include "Common/Foundation/Core/ClassInfo.h"
#include "Common/Foundation/Core/InterfacedObjectList.h"
#include "Common/Foundation/Serialization/Persistent.h"
#include "Common/Foundation/Core/V8Object.h"
#include "Common/Model/ISorting.h"

namespace qz {

class TSorting;

// One sort key. Made by its list (which becomes its parent) or alone by a script (no parent:
// its setters tell nobody). The parent is a plain back reference that the list clears when it
// lets the item go, so an item that outlives its list answers to no list.
class TSortingItem : public Tv8Object, public ISortingItem {
    QZ_CLASSINFO(TSortingItem)
  public:
    explicit TSortingItem(TSorting* AParent = nullptr) : fParent(AParent) {}
    // Published: dataClass, field, sort, in that order, through the setters.
    static void Describe(ClassBuilder<TSortingItem>& b);

    // Each setter stores an exact change (case included) and marks the parent list modified.
    String GetDataClass() override { return fDataClass; }
    void SetDataClass(const String& Value) override;
    String GetField() override { return fField; }
    void SetField(const String& Value) override;
    void SetSort(const String& Value) override;
    String GetSort() override { return fSort; }
    // Stores without marking anything modified.
    void Assign(const Ref<ISortingItem>& source) override;

    const String& DataClass() const { return fDataClass; }
    const String& Field() const { return fField; }
    const String& Sort() const { return fSort; }
    TSorting* Parent() const { return fParent; }

  private:
    friend class TSorting;
    void Changed();

    TSorting* fParent;  // not counted
    String fDataClass;
    String fField;
    String fSort;
};

// Holds one reference per item. No published properties: its text is its items alone. Used on
// one thread at a time.
class TSorting : public Tv8Object, public IListSerialization, public ISorting {
    QZ_CLASSINFO(TSorting)
  public:
    TSorting();
    ~TSorting() override;

    // ---- ISorting ----
    Ref<ISortingItem> Add(const String& ADataClassName, const String& AFieldName,
                          const String& AOrder) override;
    Ref<ISortingItem> Add(const String& AFieldName, const String& AOrder) override;
    // Does not mark the list modified.
    void Clear() override { fList.Clear(); }
    // Clears, then adds every item of the source in order; a null source only clears.
    void Assign(const Ref<ISorting>& source) override;
    std::int32_t Count() override { return fList.Count(); }
    Ref<ISortingItem> Get(std::int32_t index) override;
    Ref<ISortingItem> Get(const String& name) override;
    // A literal name too (the script look-up by name is not reachable here).
    Ref<ISortingItem> Get(const char16_t* name) { return Get(String(name)); }
    bool Exists(const String& name) override { return Find(name) != nullptr; }
    bool IsModified() override { return fIsModified; }
    void IsModified(bool Value) override;
    String ToString() override;
    void FromString(const String& Value) override;

    // Puts the item at the end as it is (its parent stays); no look-up, no flag.
    Ref<ISortingItem> Append(TSortingItem* AItem);
    // The first item of that field, ignoring the case of A to Z, or null.
    TSortingItem* Find(const String& AFieldName) const;
    // The handler called with this list whenever the flag is set to true.
    void SetOnChange(TNotifyEvent AHandler) { fOnChange = std::move(AHandler); }

    // ---- IListSerialization ----
    TObject* _Add() override;
    TObject* _Items(std::int32_t index) override { return fList.GetObject(index); }
    std::int32_t _Count() override { return fList.Count(); }
    void _Clear() override { fList.Clear(); }
    bool _IsSimpleList() override { return true; }

  private:
    // The script property look-up stays reachable through IInvokable only: Get by name here
    // means an item.
    using Tv8Object::Get;

    TInterfacedObjectList<TSortingItem> fList;
    bool fIsModified = false;
    TNotifyEvent fOnChange;
};

}  // namespace qz
