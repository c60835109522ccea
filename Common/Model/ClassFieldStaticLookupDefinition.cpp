/*
 * Keeps the fixed values a field can offer and finds the entry for a given value. The definition
 * owns one list for its whole life, the list holds the items, and an item reaches its field by
 * walking back up that chain. Setters record a change only when something differs, and ByValue
 * compares through SameValue, which bridges differing variant types.
 */
#include "Common/Model/ClassFieldStaticLookupDefinition.h"

#include "Common/Foundation/Core/VarUtils.h"
#include "Common/Model/ClassField.h"

namespace qz {

QZ_DEFINE_CLASSINFO(TClassFieldStaticLookupItem, TQzCollectionItem);
QZ_DEFINE_CLASSINFO(TClassFieldStaticLookupValues, TQzCollectionBase);
QZ_DEFINE_CLASSINFO(TClassFieldStaticLookupDefinition, TQzPersistent);

namespace {

// Equal by value: the same type compares as held; numbers compare as numbers, and a text with a
// number or a boolean as the text of the other side (a list written as JSON reads 1 back as an
// integer while code may look it up with "1" from an edit box). Empty and null equal only
// themselves.
bool SameValue(const Variant& a, const Variant& b) {
    if (a.VarType() == b.VarType()) return a == b;
    const bool aNone = a.IsEmpty() || a.IsNull();
    const bool bNone = b.IsEmpty() || b.IsNull();
    // Two sides without a value get here only when their types differ, so empty against null is
    // false. A missing value also never matches 0 or an empty text.
    if (aNone || bNone) return aNone && bNone && a.IsEmpty() == b.IsEmpty();
    if (a.IsArray() || b.IsArray() || a.IsInterface() || b.IsInterface()) return false;
    try {
        // Integer 1 and floating 1.0 match here as numbers. Integer 1 and text "1" go on to the
        // text comparison, where "01" would not match.
        if (VarTypeIsNumeric(a.BaseType()) && VarTypeIsNumeric(b.BaseType()))
            return a.AsDouble() == b.AsDouble();
        return a.AsString() == b.AsString();
    } catch (const Exception&) {
        // A failed conversion counts as unequal, so one odd item cannot stop ByValue from checking
        // the rest.
        return false;
    }
}

}  // namespace

// ---- TClassFieldStaticLookupItem ----

void TClassFieldStaticLookupItem::Describe(ClassBuilder<TClassFieldStaticLookupItem>& b) {
    b.Prop("value", &TClassFieldStaticLookupItem::GetValue, &TClassFieldStaticLookupItem::SetValue);
    b.Prop("label", &TClassFieldStaticLookupItem::GetLabel, &TClassFieldStaticLookupItem::SetLabel);
    b.Prop("image", &TClassFieldStaticLookupItem::GetImage, &TClassFieldStaticLookupItem::SetImage);
}

void TClassFieldStaticLookupItem::SetValue(const Variant& AValue) {
    // The type is compared as well, so replacing integer 1 with text "1" counts as a change.
    const bool changed = fValue.VarType() != AValue.VarType() || !(fValue == AValue);
    if (changed) SetIsModified(true);
    fValue = AValue;
}

void TClassFieldStaticLookupItem::SetLabel(const String& AValue) {
    if (fLabel == AValue) return;
    fLabel = AValue;
    SetIsModified(true);
}

void TClassFieldStaticLookupItem::SetImage(const String& AValue) {
    if (fImage == AValue) return;
    fImage = AValue;
    SetIsModified(true);
}

// Copies through the setters, so the item is marked modified only if a member really differs. A
// source of another type is left to the base class.
void TClassFieldStaticLookupItem::Assign(const TPersistent* ASource) {
    if (auto* src = dynamic_cast<const TClassFieldStaticLookupItem*>(ASource)) {
        SetValue(src->fValue);
        SetLabel(src->fLabel);
        SetImage(src->fImage);
        return;
    }
    TQzCollectionItem::Assign(ASource);
}

// Climbs from collection to definition to field; any link that is absent or of another type gives
// null.
TClassField* TClassFieldStaticLookupItem::GetParent() const {
    auto* values = dynamic_cast<const TQzCollectionBase*>(Collection());
    if (!values) return nullptr;
    auto* definition = dynamic_cast<TClassFieldStaticLookupDefinition*>(values->Parent());
    return definition ? dynamic_cast<TClassField*>(definition->Parent()) : nullptr;
}

// ---- TClassFieldStaticLookupDefinition ----

TClassFieldStaticLookupDefinition::TClassFieldStaticLookupDefinition(TObject* AParent)
    : TQzPersistent(AParent), fValues(Make<TClassFieldStaticLookupValues>(this)) {}

void TClassFieldStaticLookupDefinition::Describe(
    ClassBuilder<TClassFieldStaticLookupDefinition>& b) {
    b.Prop("values", &TClassFieldStaticLookupDefinition::GetValues);
    // The default must agree with the initial value of fFixed, or a form that leaves out defaults
    // would read back the wrong flag.
    b.Prop("fixed", &TClassFieldStaticLookupDefinition::GetFixed,
           &TClassFieldStaticLookupDefinition::SetFixed)
        .Default(1);
}

void TClassFieldStaticLookupDefinition::SetFixed(bool AValue) {
    if (fFixed == AValue) return;
    fFixed = AValue;
    SetIsModified(true);
}

void TClassFieldStaticLookupDefinition::Assign(const TPersistent* ASource) {
    TQzPersistent::Assign(ASource);
    if (auto* src = dynamic_cast<const TClassFieldStaticLookupDefinition*>(ASource)) {
        fValues->Assign(src->fValues.get());
        fFixed = src->fFixed;
    }
}

// Scans in list order, so the first of several equal values wins. With items 1 and 2, looking up
// text "2" returns the second.
TClassFieldStaticLookupItem* TClassFieldStaticLookupDefinition::ByValue(
    const Variant& AValue) const {
    for (TClassFieldStaticLookupItem* item : *fValues)
        if (SameValue(item->GetValue(), AValue)) return item;
    return nullptr;
}

}  // namespace qz
