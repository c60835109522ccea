/*
 * Turns script values into sorting, grouping and summary items. Each converter first clears its
 * output, then takes a native item as it is, sharing the same object, and otherwise builds a new
 * item from a script object's properties. A value without a usable field gives false and leaves
 * the output null. Fields given as objects, unlike names given as text, need the reader installed
 * through SetScriptFieldReader beforehand.
 */
#include "Client/Records/ScriptItems.h"

#include "Client/Engine/Binding/Binding.h"
#include "Common/Foundation/Core/VarConvert.h"
#include "Common/Foundation/Core/VarUtils.h"

namespace qz {

namespace {

// The script object a value holds, or null.
Tv8JsObject* ScriptObject(const Variant& AValue) {
    auto* object = TTypeHelper::VariantAsObject<Tv8JsObject>(AValue);
    return object && object->_v8_type == V8_TYPE_OBJECT_INTERNAL ? object : nullptr;
}

TScriptFieldReader gFieldReader = nullptr;  // set once at start-up, before any script runs

// The field of a script object's "field": its text (no data class), or a script field object's
// root class and name.
bool FieldOf(Tv8JsObject* AObject, String& ADataClass, String& AField) {
    const Variant field = AObject->Get<Variant>(u"field");
    if (VarIsNullOrEmpty(field) || (field.IsText() && V2Str(field).empty())) return false;
    if (field.IsText()) {
        ADataClass.clear();
        AField = V2Str(field);
        return true;
    }
    // A value that is not text is left to the installed reader; until one is set, such a field is
    // refused.
    return gFieldReader && gFieldReader(field, ADataClass, AField);
}

bool IsNumber(const Variant& AValue) {
    // Arrays are refused whatever their base type, so an array of numbers falls back to the
    // caller's default instead of reaching V2Int.
    return !AValue.IsArray() && VarTypeIsNumeric(AValue.BaseType());
}

template <class TItem, class IItem>
bool Native(const Variant& AValue, Ref<IItem>& AItem) {
    if (TItem* native = TTypeHelper::VariantAsObject<TItem>(AValue)) {
        AItem = Ref<IItem>(native);
        return true;
    }
    return false;
}

}  // namespace

void SetScriptFieldReader(TScriptFieldReader AReader) {
    gFieldReader = AReader;
}

bool IsSortingItem(const Variant& AValue, Ref<ISortingItem>& AItem) {
    AItem = nullptr;
    if (Native<TSortingItem>(AValue, AItem)) return true;
    Tv8JsObject* object = ScriptObject(AValue);
    String dataClass, field;
    if (!object || !FieldOf(object, dataClass, field)) return false;
    const Variant sorting = object->Get<Variant>(u"sorting");
    auto item = Make<TSortingItem>();
    // A field given as text brings no data class, so the item keeps the one it was made with.
    if (!dataClass.empty()) item->SetDataClass(dataClass);
    item->SetField(field);
    // Text is handed on as it stands; a missing or non-text value, such as the number 1, becomes
    // "asc".
    item->SetSort(sorting.IsText() ? V2Str(sorting) : String(u"asc"));
    AItem = Ref<ISortingItem>(item.get());
    return true;
}

bool IsGroupingItem(const Variant& AValue, Ref<IGroupingItem>& AItem) {
    AItem = nullptr;
    if (Native<TGroupingItem>(AValue, AItem)) return true;
    Tv8JsObject* object = ScriptObject(AValue);
    String dataClass, field;
    if (!object || !FieldOf(object, dataClass, field)) return false;
    auto item = Make<TGroupingItem>();
    if (!dataClass.empty()) item->SetDataClass(dataClass);
    item->SetFieldName(field);
    AItem = Ref<IGroupingItem>(item.get());
    return true;
}

bool IsSummaryItem(const Variant& AValue, Ref<ISummaryItem>& AItem) {
    AItem = nullptr;
    if (Native<TSummaryItem>(AValue, AItem)) return true;
    Tv8JsObject* object = ScriptObject(AValue);
    String dataClass, field;
    if (!object || !FieldOf(object, dataClass, field)) return false;
    const Variant kind = object->Get<Variant>(u"kind");
    const Variant position = object->Get<Variant>(u"position");
    const Variant format = object->Get<Variant>(u"format");
    auto item = Make<TSummaryItem>();
    if (!dataClass.empty()) item->SetDataClass(dataClass);
    item->SetField(field);
    // Only real numbers count: with {field: "Price", kind: "2"} the kind is text, so it becomes
    // skSum just as a missing one would. The position falls back to spFooter in the same way.
    item->SetKind(static_cast<TSummaryKind>(IsNumber(kind) ? V2Int(kind) : skSum));
    item->SetPosition(
        static_cast<TSummaryPosition>(IsNumber(position) ? V2Int(position) : spFooter));
    if (format.IsText()) item->SetFormat(V2Str(format));
    AItem = Ref<ISummaryItem>(item.get());
    return true;
}

}  // namespace qz
