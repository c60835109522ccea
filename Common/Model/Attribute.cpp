/*
 * Keeps one named value and tells its watchers when a part of it changes. The setters for type,
 * name, label and value compare first, store next and report last, so a watcher already reads the
 * new state and an equal value stays silent. A changed value also marks the list that holds the
 * attribute, reached through a weak reference. Copying from another attribute bypasses the setters
 * and so reports nothing.
 */
#include "Common/Model/Attribute.h"

#include "Common/Model/Attributes.h"

namespace qz {

QZ_DEFINE_CLASSINFO(TAttribute, Tv8Object);

void TAttribute::Describe(ClassBuilder<TAttribute>& b) {
    b.Prop("name", &TAttribute::Name, &TAttribute::SetName);
    b.Prop("value", &TAttribute::Value, &TAttribute::SetValue);
    b.Prop("oldValue", &TAttribute::OldValue, &TAttribute::SetOldValue);
}

TAttribute::TAttribute(const String& AName, const Variant& AValue, TFieldDataType AType)
    : fType(AType == dtSpec ? TypeFromVariant(AValue) : AType), fName(AName), fValue(AValue) {}

TAttribute::~TAttribute() = default;

TFieldDataType TAttribute::TypeFromVariant(const Variant& AValue) {
    const TVarType t = AValue.VarType();
    switch (t) {
        case varSmallint:
        case varInteger:
        case varShortInt:
        case varByte:
        case varWord:
            return dtInteger;
        // An unsigned 32-bit value can reach 4294967295, past the signed 32-bit range, so it is
        // grouped with the 64-bit kinds.
        case varLongWord:
        case varInt64:
        case varUInt64:
            return dtLargeint;
        case varSingle:
            return dtFloat;
        case varDouble:
            return dtDouble;
        case varCurrency:
            return dtCurrency;
        case varBoolean:
            return dtBoolean;
        case varOleStr:
        case varString:
        case varUString:
            return dtVarString;
        case varDispatch:
        case varUnknown:
        case varObject:
            return dtObject;
        default:
            if (t >= varCustomFirst && t <= varCustomLast) return dtObject;
            return dtSpec;
    }
}

void TAttribute::SetType(TFieldDataType Value) {
    if (fType == Value) return;
    fType = Value;
    Report(kAttributeTypeChanged);
}

void TAttribute::SetName(const String& Value) {
    if (SameText(fName, Value)) return;
    fName = Value;
    Report(kAttributeNameChanged);
}

void TAttribute::SetLabel(const String& Value) {
    if (fLabel == Value) return;
    fLabel = Value;
    Report(kAttributeLabelChanged);
}

void TAttribute::SetValue(const Variant& NewValue) {
    if (fValue == NewValue) return;
    fValue = NewValue;
    // Stored directly, not through SetType, so watchers hear kind 4 but no kind 3. Once taken, the
    // type stays: an attribute that became dtInteger with 5 is still dtInteger after a text is
    // set.
    if (fType == dtSpec) fType = TypeFromVariant(NewValue);
    // A list that has gone is not told.
    if (TAttributes* list = fParent.TryGet()) list->IsModified(true);
    Report(kAttributeValueChanged);
}

Ref<IAttributes> TAttribute::GetParent() {
    return Ref<IAttributes>(fParent.TryGet());
}

// The watchers and the link to the list are left as they are; only the data is copied.
void TAttribute::Assign(const Ref<IAttribute>& source) {
    if (!source) {
        fType = dtSpec;
        fName.clear();
        fLabel.clear();
        fValue.Clear();
        fOldValue.Clear();
        return;
    }
    fType = source->GetType();
    fName = source->GetName();
    fLabel = source->GetLabel();
    fValue = source->GetValue();
    fOldValue = source->GetOldValue();
}

void TAttribute::OnChange(void* ATarget, const Ref<TAttributeChange>& AHandler) {
    detail::SetWatcher(fOnChange, ATarget, AHandler);
}

Ref<TAttribute> TAttribute::NewInstance() const {
    return Make<TAttribute>();
}

void TAttribute::Report(std::int32_t AChange, const Ref<IAttribute>& AOther) {
    if (!fOnChange) return;
    // Holds the attribute during the walk, since a watcher may drop the last other reference to
    // it.
    const Ref<IAttribute> self(this);
    detail::CallWatchers(fOnChange,
                         [&](TAttributeChange& watcher) { watcher.Invoke(self, AChange, AOther); });
}

}  // namespace qz
