/*
 * Implements the possible values of an attribute and the list that holds them. A value is built
 * from separate parts or from a script object with value, label and icon. The list reports to its
 * parent attribute through Changed after Add, Delete and Clear have altered it. CheckValuesType
 * compares the stored values with the type an attribute expects and raises on the first that
 * differs.
 */
#include "Client/Applications/UIAttributeValue.h"

#include "Client/Applications/UIAttribute.h"
#include "Client/Engine/Binding/Binding.h"
#include "Common/Foundation/Core/Exception.h"
#include "Common/Foundation/Core/Format.h"
#include "Common/Foundation/Core/VarUtils.h"
#include "Common/Model/Attribute.h"

namespace qz {

QZ_DEFINE_CLASSINFO(TUIAttributeValue, Tv8Object);
QZ_DEFINE_CLASSINFO(TUIDesignPropertyValue, TUIAttributeValue);
QZ_DEFINE_CLASSINFO(TUIAttributeValues, Tv8Object);

void TUIAttributeValue::Describe(ClassBuilder<TUIAttributeValue>& b) {
    b.Prop("Value", &TUIAttributeValue::GetValue, &TUIAttributeValue::SetValue);
    b.Prop("Label", &TUIAttributeValue::GetLabel, &TUIAttributeValue::SetLabel);
    b.Prop("Icon", &TUIAttributeValue::GetIcon, &TUIAttributeValue::SetIcon);
}

// With a plain script object the label and icon arguments are ignored, even where the object lacks
// those properties.
TUIAttributeValue::TUIAttributeValue(const Variant& valueOrDictionary, const String& label,
                                     const String& icon) {
    auto* dictionary = TTypeHelper::VariantAsObject<Tv8JsObject>(valueOrDictionary);
    if (dictionary && dictionary->_v8_type == V8_TYPE_OBJECT_INTERNAL) {
        // The value is kept as text here: a number 5 in the object becomes "5", whereas a 5 passed
        // directly stays a number.
        fValue = Variant(V2Str(dictionary->Get<Variant>(u"value")));
        fLabel = V2Str(dictionary->Get<Variant>(u"label"));
        fIcon = V2Str(dictionary->Get<Variant>(u"icon"));
        return;
    }
    fValue = valueOrDictionary;
    fLabel = label;
    fIcon = icon;
}

void TUIAttributeValue::Assign(const Tv8Object* source) {
    auto* value = dynamic_cast<const TUIAttributeValue*>(source);
    if (!value) return;
    fValue = value->fValue;
    fLabel = value->fLabel;
    fIcon = value->fIcon;
}

// Any TUIAttributeValue can be the source; the identifier changes only when the source is a design
// value as well.
void TUIDesignPropertyValue::Assign(const Tv8Object* source) {
    TUIAttributeValue::Assign(source);
    if (auto* design = dynamic_cast<const TUIDesignPropertyValue*>(source))
        fJSIdentifier = design->fJSIdentifier;
}

TUIAttributeValue* TUIAttributeValues::Get(std::int32_t index) const {
    // The negative test has to precede the cast, which would turn -1 into a huge unsigned index.
    // With three entries 0 to 2 pass, while -1 and 3 raise.
    if (index < 0 || index >= Count()) throw EArgumentOutOfRange(u"Argument out of range");
    return fList[static_cast<std::size_t>(index)].get();
}

void TUIAttributeValues::Changed() {
    // A list without a parent changes silently.
    if (fParent) fParent->Report(kUIAttributePossibleValuesChanged);
}

Ref<TUIAttributeValue> TUIAttributeValues::Add(const Ref<TUIAttributeValue>& value) {
    if (fReadOnly)
        throw Exception(u"Cannot add new value, AttributeValues list is in ReadOnly state");
    fList.push_back(value);
    Changed();
    return value;
}

Ref<TUIAttributeValue> TUIAttributeValues::Add(const Variant& value, const String& label) {
    auto made = Make<TUIAttributeValue>(value, label);
    // Set before Add, so that the value already has the list's script context when the parent
    // hears of the change. The read-only test is in the other overload; if it raises, the new
    // value is released.
    made->js_context(js_context());
    return Add(made);
}

void TUIAttributeValues::Delete(std::int32_t index) {
    // Called only for its exception: erasing past the end would be undefined behaviour.
    Get(index);  // range check
    fList.erase(fList.begin() + index);
    Changed();
}

// Removes the first match only, so duplicates need repeated calls. Without a match nothing changes
// and nothing is reported.
void TUIAttributeValues::Delete(const Variant& value) {
    for (auto it = fList.begin(); it != fList.end(); ++it) {
        if (TVarUtils::IsSame((*it)->GetValue(), value)) {
            fList.erase(it);
            Changed();
            // Leaving at once is required, as erase has invalidated the iterator that the loop
            // would advance.
            return;
        }
    }
}

void TUIAttributeValues::Clear() {
    fList.clear();
    Changed();
}

bool TUIAttributeValues::HaveLabels() const {
    for (const auto& v : fList)
        if (!v->GetLabel().empty()) return true;
    return false;
}

bool TUIAttributeValues::HaveIcons() const {
    for (const auto& v : fList)
        if (!v->GetIcon().empty()) return true;
    return false;
}

// Makes new value objects, so later edits in one list do not show in the other. A null source just
// empties this list.
void TUIAttributeValues::Assign(const TUIAttributeValues* source) {
    Clear();
    if (!source) return;
    for (const auto& v : source->fList) {
        auto copy = Make<TUIAttributeValue>();
        copy->TUIAttributeValue::Assign(v.get());
        // Appended directly, because Add would raise if this list is read-only.
        fList.push_back(copy);
    }
    fReadOnly = source->fReadOnly;
}

// Types must be identical; no conversion is tried. An empty list passes.
void TUIAttributeValues::CheckValuesType(const String& attributeName, TFieldDataType type) const {
    for (const auto& v : fList) {
        const Variant& value = v->GetValue();
        // Null and empty values carry no type and are accepted for any attribute.
        if (value.IsNull() || value.IsEmpty()) continue;
        const TFieldDataType actual = TAttribute::TypeFromVariant(value);
        if (actual == type) continue;
        throw Exception(
            Format(u"AttributeValue `%s` type is invalid. Attribute `%s` expects type "
                   u"`%s`, actual AttributeValue type is `%s`.",
                   {v->GetLabel(), attributeName, DataTypeToStr(type), DataTypeToStr(actual)}));
    }
}

}  // namespace qz
