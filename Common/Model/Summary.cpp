/*
 * Holds which summaries are wanted for which fields, without computing any of them. Add finds an
 * item by its field name and updates it, or appends a new one. Setters ignore an equal value;
 * otherwise they mark the parent list modified, which calls its change handler. Text is read and
 * written through the described properties, and reading puts new items in through _Add.
 */
#include "Common/Model/Summary.h"

#include "Common/Foundation/Serialization/ObjectText.h"

namespace qz {

QZ_DEFINE_ENUM_TYPE(TSummaryKind, "skNone", "skSum", "skMin", "skMax", "skCount", "skAverage");

QZ_DEFINE_CLASSINFO(TSummaryItem, Tv8Object);
QZ_DEFINE_CLASSINFO(TSummary, Tv8Object);

void TSummaryItem::Describe(ClassBuilder<TSummaryItem>& b) {
    b.Prop("dataClass", &TSummaryItem::DataClass, &TSummaryItem::SetDataClass);
    b.Prop("field", &TSummaryItem::Field, &TSummaryItem::SetField);
    b.Prop("kind", &TSummaryItem::Kind, &TSummaryItem::SetKind).Default(skSum);
    b.Prop("format", &TSummaryItem::Format, &TSummaryItem::SetFormat);
}

void TSummaryItem::Changed() {
    if (fParent) fParent->IsModified(true);
}

void TSummaryItem::SetDataClass(const String& Value) {
    if (fDataClass == Value) return;
    fDataClass = Value;
    Changed();
}

void TSummaryItem::SetField(const String& Value) {
    if (fField == Value) return;
    fField = Value;
    Changed();
}

void TSummaryItem::SetKind(TSummaryKind Value) {
    if (fKind == Value) return;
    fKind = Value;
    Changed();
}

void TSummaryItem::SetPosition(TSummaryPosition Value) {
    if (fPosition == Value) return;
    fPosition = Value;
    Changed();
}

void TSummaryItem::SetFormat(const String& Value) {
    if (fFormat == Value) return;
    fFormat = Value;
    Changed();
}

// Writes the members directly, so the parent is not marked modified and its handler stays silent.
// A null source sets the kind to skNone, not to skSum, the default declared in Describe.
void TSummaryItem::Assign(const Ref<ISummaryItem>& source) {
    if (!source) {
        fField.clear();
        fFormat.clear();
        fKind = skNone;
        fPosition = spFooter;
        return;
    }
    fField = source->GetField();
    fKind = source->GetKind();
    fPosition = source->GetPosition();
    fFormat = source->GetFormat();
}

TSummary::TSummary() {
    // An item the list lets go of no longer points back to it.
    fList.SetOnNotify([this](TSummaryItem* item, TCollectionNotification action) {
        // An item put in with Append may have another list as its parent, and that link is left
        // alone.
        if (action != TCollectionNotification::cnAdded && item && item->fParent == this)
            item->fParent = nullptr;
    });
}

// Cuts the back links first, so an item held elsewhere does not keep a pointer to a destroyed
// list.
TSummary::~TSummary() {
    fList.Clear();
}

// Upper and lower case count as different here: "Price" and "price" are two items.
TSummaryItem* TSummary::Find(const String& AFieldName) const {
    return fList.Find([&AFieldName](TSummaryItem* item) { return item->Field() == AFieldName; });
}

// One item per field: adding skMax for a field that has skSum changes that item and leaves no sum.
// Up to five values may change, each calling the handler at once, while later ones are still old.
Ref<ISummaryItem> TSummary::Add(const String& dataClass, const String& field, TSummaryKind kind,
                                TSummaryPosition position, const String& format) {
    Ref<TSummaryItem> item(Find(field));
    if (!item) {
        item = Make<TSummaryItem>(this);
        fList.Add(item);
    }
    item->SetDataClass(dataClass);
    item->SetField(field);
    item->SetKind(kind);
    item->SetPosition(position);
    item->SetFormat(format);
    return Ref<ISummaryItem>(item.get());
}

Ref<ISummaryItem> TSummary::Add(const String& field, TSummaryKind kind, TSummaryPosition position,
                                const String& format) {
    return Add(String(), field, kind, position, format);
}

void TSummary::Assign(const Ref<ISummary>& source) {
    if (source.get() == static_cast<ISummary*>(this)) return;  // clearing would lose the items
    Clear();
    if (!source) return;
    const std::int32_t n = source->Count();
    for (std::int32_t i = 0; i < n; ++i) {
        Ref<ISummaryItem> item = source->Get(i);
        Add(item->GetField(), item->GetKind(), item->GetPosition(), item->GetFormat());
    }
}

Ref<ISummaryItem> TSummary::Get(std::int32_t index) {
    return Ref<ISummaryItem>(fList.GetObject(index));
}

Ref<ISummaryItem> TSummary::Get(const String& name) {
    return Ref<ISummaryItem>(Find(name));
}

// Setting true calls the handler even when the flag is already true; setting false is silent.
void TSummary::IsModified(bool Value) {
    fIsModified = Value;
    if (Value && fOnChange) fOnChange(this);
}

Ref<ISummaryItem> TSummary::Append(TSummaryItem* AItem) {
    if (!AItem) return Ref<ISummaryItem>();  // an empty entry would break every walk
    fList.Add(AItem);
    return Ref<ISummaryItem>(AItem);
}

String TSummary::ToString() {
    // With empty values left out the serializer would write an empty list as "{}"; the text
    // form of a list is an array even when it has no items.
    if (fList.Count() == 0) return u"[]";
    return ObjectToString(this, soWriteText);
}

void TSummary::FromString(const String& s) {
    StringToObject(s, this, soReadText);
}

// Made with this list as parent, so values set afterwards mark it modified. A repeated field is
// not merged.
TObject* TSummary::_Add() {
    Ref<TSummaryItem> item = Make<TSummaryItem>(this);
    fList.Add(item);
    return item.get();
}

}  // namespace qz
