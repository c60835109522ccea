/*
 * Publishes the fields of a named value to the serializer and copies them from another property
 * through its interface, so the source may be any implementation.
 */
#include "Common/Model/NamedProperty.h"

namespace qz {

QZ_DEFINE_CLASSINFO(TNamedProperty, TInterfacedObject);

void TNamedProperty::Describe(ClassBuilder<TNamedProperty>& b) {
    b.Prop("name", &TNamedProperty::fName);
    b.Prop("label", &TNamedProperty::fLabel);
    b.Prop("value", &TNamedProperty::fValue);
    b.Prop("flags", &TNamedProperty::fFlags).Default(0);
}

void TNamedProperty::Assign(const Ref<INamedProperty>& ASource) {
    // A null source brings the property back to its newly created state.
    if (!ASource) {
        fName.clear();
        fLabel.clear();
        fValue.Clear();
        fFlags = 0;
        return;
    }
    if (ASource.get() == static_cast<INamedProperty*>(this)) return;
    fName = ASource->GetName();
    fLabel = ASource->GetLabel();
    fValue = ASource->GetValue();
    fFlags = ASource->GetFlags();
}

}  // namespace qz
