// The group keys of a selection: a field and optionally its data class. Saved searches keep one
// as JSON in a stream.
#pragma once

#include <cstdint>

#include "Common/Foundation/Core/ClassInfo.h"
#include "Common/Foundation/Core/InterfacedObjectList.h"
#include "Common/Foundation/Serialization/Persistent.h"
#include "Common/Foundation/Core/V8Object.h"
#include "Common/Model/ISorting.h"

namespace qz {

class TGrouping;

// One group key. Its parent is the list that made it, a plain back reference that the list
// clears when it lets the item go.
class TGroupingItem : public Tv8Object, public IGroupingItem {
    QZ_CLASSINFO(TGroupingItem)
  public:
    explicit TGroupingItem(TGrouping* AParent = nullptr) : fParent(AParent) {}
    // Published: dataClass, field, in that order, through the setters.
    static void Describe(ClassBuilder<TGroupingItem>& b);

    // Each setter stores an exact change (case included) and marks the parent list modified.
    String GetDataClass() override { return fDataClass; }
    void SetDataClass(const String& Value) override;
    void SetFieldName(const String& Value) override;
    String GetFieldName() override { return fFieldName; }
    // Copies the field only, without marking anything modified.
    void Assign(const Ref<IGroupingItem>& source) override;

    const String& DataClass() const { return fDataClass; }
    const String& FieldName() const { return fFieldName; }
    TGrouping* Parent() const { return fParent; }

  private:
    friend class TGrouping;
    void Changed();

    TGrouping* fParent;  // not counted
    String fDataClass;
    String fFieldName;
};

// Holds one reference per item; its text is its items alone. Used on one thread at a time.
class TGrouping : public Tv8Object, public IListSerialization, public IGrouping {
    QZ_CLASSINFO(TGrouping)
  public:
    TGrouping();
    ~TGrouping() override;

    // ---- IGrouping ----
    Ref<IGroupingItem> Add(const String& AFieldName) override;
    // Clears, adds the source's fields in order (not their data classes) and takes over the
    // source's modified flag; a null source only clears.
    void Assign(const Ref<IGrouping>& source) override;
    // Does not mark the list modified.
    void Clear() override { fList.Clear(); }
    std::int32_t Count() override { return fList.Count(); }
    Ref<IGroupingItem> Get(std::int32_t index) override;
    Ref<IGroupingItem> Get(const String& name) override;
    // A literal name too (the script look-up by name is not reachable here).
    Ref<IGroupingItem> Get(const char16_t* name) { return Get(String(name)); }
    bool Exists(const String& name) override { return Find(name) != nullptr; }
    bool IsModified() override { return fIsModified; }
    void IsModified(bool Value) override;
    void LoadFromStream(TStream& AStream) override;
    void SaveToStream(TStream& AStream) override;

    // Puts the item at the end as it is (its parent stays); no look-up, no flag.
    Ref<IGroupingItem> Append(TGroupingItem* AItem);
    // The first item of exactly that field, or null.
    TGroupingItem* Find(const String& AFieldName) const;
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

    TInterfacedObjectList<TGroupingItem> fList;
    TNotifyEvent fOnChange;
    bool fIsModified = false;
};

}  // namespace qz
