/*
 * Gives a bag entry its copying and its JSON text. The text can be written in two ways: by
 * _WriteProperties, straight from the fields, or from the members published by Describe. Both have
 * to agree on names and order, so a new field must be added to each.
 */
#include "Common/Model/Parameter.h"

#include "Common/Foundation/Core/VarConvert.h"
#include "Common/Foundation/Serialization/ObjectText.h"

namespace qz {

QZ_DEFINE_CLASSINFO(TParameter, Tv8Object);

void TParameter::Describe(ClassBuilder<TParameter>& b) {
    b.Prop("name", &TParameter::fName);
    b.Prop("value", &TParameter::fValue);
    b.Prop("kind", &TParameter::fKind);
}

bool TParameter::HasValue() {
    return VarHasValue(fValue);
}

// The parent is not copied: the entry stays with its own bag.
void TParameter::Assign(const Ref<IParameter>& ASource) {
    if (!ASource) {
        fName.clear();
        fValue.Clear();
        fKind.clear();
        return;
    }
    if (ASource.get() == static_cast<IParameter*>(this)) return;
    fName = ASource->GetName();
    fValue = ASource->GetValue();
    fKind = ASource->GetKind();
}

// One entry as a JSON object; the same options as the bag's text form.
String TParameter::ToString() {
    return ToString(soReadText);
}

String TParameter::ToString(TSerializationOptions AOptions) {
    return ObjectToString(this, AOptions);
}

void TParameter::FromString(const String& s) {
    StringToObject(s, this, soReadText);
}

bool TParameter::_WriteProperties(TSerializationContext& context, TSerializationHandle block) {
    if (ClassType() != &StaticClassInfo()) return false;
    const bool ignoreEmpty = context.InForce(TSerializationOption::soIgnoreEmptyValues);
    const TSerializationAtributes attr{TSerializationAtribute::saValue};
    // Where empty values are ignored, an entry named "a" with an unassigned value and no kind is
    // written with its name alone.
    if (!ignoreEmpty || !fName.empty()) context.WriteElementString(block, "name", fName, attr);
    if (!ignoreEmpty || !fValue.IsEmpty())
        context.WriteElementVariant(block, "value", fValue, attr);
    if (!ignoreEmpty || !fKind.empty()) context.WriteElementString(block, "kind", fKind, attr);
    return true;
}

}  // namespace qz
