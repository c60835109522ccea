// The aggregates of a selection: a field, its data class, a kind (sum, minimum, maximum, count,
// average), where it is shown and a display format.
#pragma once

#include <cstdint>

#include "Common/Foundation/Core/ClassInfo.h"
#include "Common/Foundation/Core/InterfacedObjectList.h"
#include "Common/Foundation/Serialization/Persistent.h"
#include "Common/Foundation/Core/V8Object.h"
#include "Common/Model/ISorting.h"

namespace qz {

class TSummary;

// One aggregate; new ones are skSum in the footer. Its parent is the list that made it, a plain
// back reference that the list clears when it lets the item go.
class TSummaryItem : public Tv8Object, public ISummaryItem {
    QZ_CLASSINFO(TSummaryItem)
  public:
    explicit TSummaryItem(TSummary* AParent = nullptr) : fParent(AParent) {}
    // Published: dataClass, field, kind (declared default skSum), format, in that order,
    // through the setters. The position is not published.
    static void Describe(ClassBuilder<TSummaryItem>& b);

    // Each setter stores a change (texts exactly, case included) and marks the parent list
    // modified.
    String GetDataClass() override { return fDataClass; }
    void SetDataClass(const String& Value) override;
    String GetField() override { return fField; }
    void SetField(const String& Value) override;
    TSummaryKind GetKind() override { return fKind; }
    void SetKind(TSummaryKind Value) override;
    TSummaryPosition GetPosition() override { return fPosition; }
    void SetPosition(TSummaryPosition Value) override;
    String GetFormat() override { return fFormat; }
    void SetFormat(const String& Value) override;
    // Copies field, kind, position and format without marking anything modified.
    void Assign(const Ref<ISummaryItem>& source) override;

    const String& DataClass() const { return fDataClass; }
    const String& Field() const { return fField; }
    TSummaryKind Kind() const { return fKind; }
    const String& Format() const { return fFormat; }
    TSummary* Parent() const { return fParent; }

  private:
    friend class TSummary;
    void Changed();

    TSummary* fParent;  // not counted
    String fDataClass;
    String fField;
    TSummaryKind fKind = skSum;
    TSummaryPosition fPosition = spFooter;
    String fFormat;
};

// Holds one reference per item; its text is its items alone. Used on one thread at a time.
class TSummary : public Tv8Object, public IListSerialization, public ISummary {
    QZ_CLASSINFO(TSummary)
  public:
    TSummary();
    ~TSummary() override;

    // ---- ISummary ----
    // The item of exactly that field, made when there is none, then given the five values.
    Ref<ISummaryItem> Add(const String& dataClass, const String& field, TSummaryKind kind,
                          TSummaryPosition position, const String& format) override;
    Ref<ISummaryItem> Add(const String& field, TSummaryKind kind, TSummaryPosition position,
                          const String& format) override;
    // Does not mark the list modified.
    void Clear() override { fList.Clear(); }
    // Clears, then adds field, kind, position and format of every source item in order (not
    // the data classes); a null source only clears.
    void Assign(const Ref<ISummary>& source) override;
    std::int32_t Count() override { return fList.Count(); }
    Ref<ISummaryItem> Get(std::int32_t index) override;
    Ref<ISummaryItem> Get(const String& name) override;
    // A literal name too (the script look-up by name is not reachable here).
    Ref<ISummaryItem> Get(const char16_t* name) { return Get(String(name)); }
    bool Exists(const String& name) override { return Find(name) != nullptr; }
    bool IsModified() override { return fIsModified; }
    void IsModified(bool Value) override;
    void FromString(const String& s) override;
    String ToString() override;

    // Puts the item at the end as it is (its parent stays); no look-up, no flag.
    Ref<ISummaryItem> Append(TSummaryItem* AItem);
    // The first item of exactly that field, or null.
    TSummaryItem* Find(const String& AFieldName) const;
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

    TInterfacedObjectList<TSummaryItem> fList;
    bool fIsModified = false;
    TNotifyEvent fOnChange;
};

}  // namespace qz
