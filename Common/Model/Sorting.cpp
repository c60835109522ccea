/*
 * Keeps an ordered list of sort keys, looked up by field name, and reports edits to an optional
 * change handler. A key made here points back to its list; its setters use that pointer to mark
 * the list modified, which calls the handler. The list clears the pointer when it lets a key go.
 * Reading text adds keys through _Add and fills them through the same setters.
 */
#include "Common/Model/Sorting.h"

#include "Common/Foundation/Serialization/ObjectText.h"

namespace qz {

QZ_DEFINE_CLASSINFO(TSortingItem, Tv8Object);
QZ_DEFINE_CLASSINFO(TSorting, Tv8Object);

void TSortingItem::Describe(ClassBuilder<TSortingItem>& b) {
    b.Prop("dataClass", &TSortingItem::DataClass, &TSortingItem::SetDataClass);
    b.Prop("field", &TSortingItem::Field, &TSortingItem::SetField);
    b.Prop("sort", &TSortingItem::Sort, &TSortingItem::SetSort);
}

void TSortingItem::Changed() {
    if (fParent) fParent->IsModified(true);
}

void TSortingItem::SetDataClass(const String& Value) {
    if (fDataClass == Value) return;
    fDataClass = Value;
    Changed();
}

void TSortingItem::SetField(const String& Value) {
    if (fField == Value) return;
    fField = Value;
    Changed();
}

void TSortingItem::SetSort(const String& Value) {
    if (fSort == Value) return;
    fSort = Value;
    Changed();
}

void TSortingItem::Assign(const Ref<ISortingItem>& source) {
    if (!source) {
        fDataClass.clear();
        fField.clear();
        fSort.clear();
        return;
    }
    fDataClass = source->GetDataClass();
    fField = source->GetField();
    fSort = source->GetSort();
}

TSorting::TSorting() {
    // An item the list lets go of no longer points back to it.
    fList.SetOnNotify([this](TSortingItem* item, TCollectionNotification action) {
        // Append accepts an item that belongs to another list, and that link must survive its
        // removal from this one.
        if (action != TCollectionNotification::cnAdded && item && item->fParent == this)
            item->fParent = nullptr;
    });
}

// Clearing here cuts the back links; an item held elsewhere would otherwise call a destroyed list
// from its setters.
TSorting::~TSorting() {
    fList.Clear();
}

TSortingItem* TSorting::Find(const String& AFieldName) const {
    return fList.Find(
        [&AFieldName](TSortingItem* item) { return SameText(item->Field(), AFieldName); });
}

// The field name alone is the key, so adding "Name" after "name" overwrites that item in its old
// place, data class included. Each changed value calls the handler, up to three times, so it can
// see a half-filled item.
Ref<ISortingItem> TSorting::Add(const String& ADataClassName, const String& AFieldName,
                                const String& AOrder) {
    Ref<TSortingItem> item(Find(AFieldName));
    if (!item) {
        item = Make<TSortingItem>(this);
        fList.Add(item);
    }
    item->SetDataClass(ADataClassName);
    item->SetField(AFieldName);
    item->SetSort(AOrder);
    return Ref<ISortingItem>(item.get());
}

Ref<ISortingItem> TSorting::Add(const String& AFieldName, const String& AOrder) {
    return Add(String(), AFieldName, AOrder);
}

// Fields repeated in the source, in whatever case, end as one item, since Add finds the first.
void TSorting::Assign(const Ref<ISorting>& source) {
    if (source.get() == static_cast<ISorting*>(this)) return;  // clearing would lose the items
    Clear();
    if (!source) return;
    const std::int32_t n = source->Count();
    for (std::int32_t i = 0; i < n; ++i) {
        Ref<ISortingItem> item = source->Get(i);
        Add(item->GetDataClass(), item->GetField(), item->GetSort());
    }
}

Ref<ISortingItem> TSorting::Get(std::int32_t index) {
    return Ref<ISortingItem>(fList.GetObject(index));
}

Ref<ISortingItem> TSorting::Get(const String& name) {
    return Ref<ISortingItem>(Find(name));
}

void TSorting::IsModified(bool Value) {
    fIsModified = Value;
    if (Value && fOnChange) fOnChange(this);
}

Ref<ISortingItem> TSorting::Append(TSortingItem* AItem) {
    if (!AItem) return Ref<ISortingItem>();  // an empty entry would break every walk
    fList.Add(AItem);
    return Ref<ISortingItem>(AItem);
}

String TSorting::ToString() {
    // With empty values left out the serializer would write an empty list as "{}"; the text
    // form of a list is an array even when it has no items.
    if (fList.Count() == 0) return u"[]";
    return ObjectToString(this, soWriteText);
}

void TSorting::FromString(const String& Value) {
    StringToObject(Value, this, soReadText);
}

// No look-up, so text with a repeated field keeps both items. The list's reference keeps the
// returned pointer alive.
TObject* TSorting::_Add() {
    Ref<TSortingItem> item = Make<TSortingItem>(this);
    fList.Add(item);
    return item.get();
}

}  // namespace qz
