/*
 * Keeps the group keys as counted items that point back to their list. A change made through an
 * item's setter travels by Changed to the list's IsModified, which sets the flag and calls
 * fOnChange. Items made by Add and _Add get this list as parent, while Append leaves the parent
 * alone, so changes to an appended item may not reach this list.
 */
#include "Common/Model/Grouping.h"

#include "Common/Foundation/Serialization/ObjectText.h"
#include "Common/Foundation/Core/Stream.h"

namespace qz {

QZ_DEFINE_CLASSINFO(TGroupingItem, Tv8Object);
QZ_DEFINE_CLASSINFO(TGrouping, Tv8Object);

void TGroupingItem::Describe(ClassBuilder<TGroupingItem>& b) {
    b.Prop("dataClass", &TGroupingItem::DataClass, &TGroupingItem::SetDataClass);
    b.Prop("field", &TGroupingItem::FieldName, &TGroupingItem::SetFieldName);
}

void TGroupingItem::Changed() {
    if (fParent) fParent->IsModified(true);
}

void TGroupingItem::SetDataClass(const String& Value) {
    if (fDataClass == Value) return;
    fDataClass = Value;
    Changed();
}

void TGroupingItem::SetFieldName(const String& Value) {
    if (fFieldName == Value) return;
    fFieldName = Value;
    Changed();
}

void TGroupingItem::Assign(const Ref<IGroupingItem>& source) {
    fFieldName = source ? source->GetFieldName() : String();
}

TGrouping::TGrouping() {
    // An item the list lets go of no longer points back to it.
    fList.SetOnNotify([this](TGroupingItem* item, TCollectionNotification action) {
        // An appended item may belong to another list, so only a back reference to this one is
        // cleared.
        if (action != TCollectionNotification::cnAdded && item && item->fParent == this)
            item->fParent = nullptr;
    });
}

TGrouping::~TGrouping() {
    // Clearing here runs the handler while the list still exists, so items referenced elsewhere
    // keep no pointer to a destroyed parent.
    fList.Clear();
}

TGroupingItem* TGrouping::Find(const String& AFieldName) const {
    return fList.Find(
        [&AFieldName](TGroupingItem* item) { return item->FieldName() == AFieldName; });
}

Ref<IGroupingItem> TGrouping::Add(const String& AFieldName) {
    // A field already present gives its existing item, so Add makes no duplicates, yet it still
    // marks the list modified.
    Ref<TGroupingItem> item(Find(AFieldName));
    if (!item) {
        item = Make<TGroupingItem>(this);
        fList.Add(item);
    }
    // For a new, non-empty name this setter already reports a change, so fOnChange runs twice:
    // here and on the next line.
    item->SetFieldName(AFieldName);
    IsModified(true);
    return Ref<IGroupingItem>(item.get());
}

void TGrouping::Assign(const Ref<IGrouping>& source) {
    if (source.get() == static_cast<IGrouping*>(this)) return;  // clearing would lose the items
    Clear();
    if (!source) return;
    const std::int32_t n = source->Count();
    for (std::int32_t i = 0; i < n; ++i) Add(source->Get(i)->GetFieldName());
    // Copied last because every Add above sets the flag; writing the field directly avoids another
    // fOnChange call.
    fIsModified = source->IsModified();
}

Ref<IGroupingItem> TGrouping::Get(std::int32_t index) {
    return Ref<IGroupingItem>(fList.GetObject(index));
}

Ref<IGroupingItem> TGrouping::Get(const String& name) {
    return Ref<IGroupingItem>(Find(name));
}

void TGrouping::IsModified(bool Value) {
    fIsModified = Value;
    // The handler runs on every true, even when the flag was already set, and never on false.
    if (Value && fOnChange) fOnChange(this);
}

Ref<IGroupingItem> TGrouping::Append(TGroupingItem* AItem) {
    if (!AItem) return Ref<IGroupingItem>();  // an empty entry would break every walk
    fList.Add(AItem);
    return Ref<IGroupingItem>(AItem);
}

void TGrouping::LoadFromStream(TStream& AStream) {
    AStream.Position(0);
    StreamToObject(AStream, this, soReadText);
}

void TGrouping::SaveToStream(TStream& AStream) {
    ObjectToStream(this, AStream, soWriteText);
}

TObject* TGrouping::_Add() {
    Ref<TGroupingItem> item = Make<TGroupingItem>(this);
    fList.Add(item);
    return item.get();
}

}  // namespace qz
